/*
 * Checks the printer frame on the built-in PDF printer: choosing a printer fills its papers, a
 * print setting goes in and comes back out, and the Properties button edits the setup kept for the
 * printer itself. That setup lives outside the frame and supplies the starting paper each time the
 * printer is chosen, so a test that changes it has to put it back. An unknown printer name leaves
 * the frame empty and makes Properties report an error.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/frameprinter.h"
#include "viewer/print/pagesetupdialog.h"

namespace {

using ui::Script;

const QString kPdf = QString::fromLatin1(ui::kPdfPrinterName);

TEST(TFraPrinter, ShowsThePdfPrinterWithItsPapers)
{
    TFraPrinter frame;
    frame.SetActivePrinter(kPdf);
    EXPECT_EQ(frame.lbPrinter->text(), kPdf);
    EXPECT_EQ(frame.lbPort->text(), ui::pdfPrinterFolder());
    // Every paper a file can take: a list far longer than a screen.
    ASSERT_GT(frame.cbxPaperFormat->count(), 100);
    // The combo box and Papers() run in parallel, one entry for each paper.
    EXPECT_EQ(frame.cbxPaperFormat->count(), int(frame.Papers().size()));
    EXPECT_EQ(frame.PaperFormat(), "A4");
    EXPECT_EQ(frame.PaperSize(), 9);
    // Sizes are in tenths of a millimetre: A4 is 210 x 297 mm, hence 2100 x 2970.
    EXPECT_EQ(frame.CurrentPaperSize(), QPoint(2100, 2970));
    frame.SetPaperSize(8);
    EXPECT_EQ(frame.PaperFormat(), "A3");
    EXPECT_EQ(frame.CurrentPaperSize(), QPoint(2970, 4200));
}

TEST(TFraPrinter, AnUnknownPrinterLeavesEverythingEmpty)
{
    TFraPrinter frame;
    // A known printer comes first, so the empty fields below show that old contents are cleared.
    frame.SetActivePrinter(kPdf);
    frame.SetActivePrinter("No such printer");
    EXPECT_EQ(frame.lbPrinter->text(), "No such printer");
    EXPECT_TRUE(frame.lbPort->text().isEmpty());
    EXPECT_EQ(frame.cbxPaperFormat->count(), 0);
    // With index -1 Qt shows the placeholder text in place of an entry.
    EXPECT_EQ(frame.cbxPaperFormat->currentIndex(), -1);
    EXPECT_EQ(frame.cbxPaperFormat->placeholderText(), "Not selected");
}

TEST(TFraPrinter, SettingsRoundTrip)
{
    TFraPrinter frame;
    frame.SetActivePrinter(kPdf);
    // Paper number and name go in as a pair, and the pair coming out must agree with itself even
    // where the input did not: 31999 with "A5" comes back as 11 with "A5".
    struct {
        int copies, paper;
        const char* format;
        int orientation;
        const char* range;
        int paperOut;
        const char* formatOut;
    } cases[] = {
        {3, 8, "A3", 2, "2-3", 8, "A3"},
        {1, 9, "A4", 1, "", 9, "A4"},
        // A number the printer does not know and a name it does: the name wins.
        {2, 31999, "A5", 1, "1;4", 11, "A5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TPrintSetting in;
        in.SetCopies(c.copies);
        in.SetPaperSize(c.paper);
        in.SetPaperFormat(c.format);
        in.SetPaperOrientation(c.orientation);
        in.SetRange(c.range);
        frame.ShowPrintSettings(in);
        EXPECT_FALSE(frame.HasChanged());
        // An empty range stands for all pages; any other text selects the pages button.
        EXPECT_EQ(frame.rbRangeAll->isChecked(), QString(c.range).isEmpty());
        TPrintSetting out;
        frame.GetPrintSettings(out);
        EXPECT_EQ(out.Copies(), c.copies);
        EXPECT_EQ(out.PaperSize(), c.paperOut);
        EXPECT_EQ(out.PaperFormat(), c.formatOut);
        EXPECT_EQ(out.PaperOrientation(), c.orientation);
        EXPECT_EQ(out.Range(), c.range);
    }
    // "All" gives an empty range whatever the edit still holds.
    frame.edPrintPages->setText("5");
    frame.rbRangeAll->setChecked(true);
    EXPECT_TRUE(frame.Range().isEmpty());
    // Typing in the pages edit chooses "Pages:".
    frame.edPrintPages->setFocus();
    // Raised by hand, since Qt emits textEdited only for typing.
    frame.edPrintPages->textEdited("7");
    EXPECT_TRUE(frame.rbRangePages->isChecked());

    // Showing a setting clears the change flag, so the new copy count alone must raise it.
    frame.ShowPrintSettings(TPrintSetting());
    frame.spCopies->setValue(4);
    EXPECT_TRUE(frame.HasChanged());
    frame.SetHasChanged(true);
    EXPECT_TRUE(frame.HasChanged());
    frame.SetHasChanged(false);
    EXPECT_FALSE(frame.HasChanged());
}

TEST(TFraPrinter, PropertiesSetThePrintersOwnSetup)
{
    TFraPrinter frame;
    frame.SetActivePrinter(kPdf);
    Script<ui::ModalRequest, int> setup(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
        auto* d = qobject_cast<TFrmPageSetup*>(r.dialog);
        if (!d)
            return int(ui::mrCancel);
        d->cbxPaper->setCurrentIndex(d->cbxPaper->findText("A3"));
        d->rbLandscape->setChecked(true);
        return int(ui::mrOk);
    });
    frame.btnProperties->click();
    ASSERT_EQ(setup.Shown().size(), 1u);
    // Read back by printer name, independent of the frame, to show the dialog's choice was really
    // stored.
    const PrinterSetup stored = ReadPrinterSetup(kPdf);
    EXPECT_EQ(stored.paperNumber, 8);
    EXPECT_EQ(stored.orientation, 2);
    // The printer starts from it: the frame shows its paper, a context has it before a setting applies.
    frame.SetActivePrinter(kPdf);
    EXPECT_EQ(frame.PaperFormat(), "A3");
    const std::unique_ptr<QPrinter> p = OpenConfiguredPrinter(kPdf);
    // The pointer is empty if the printer cannot be opened, so the test stops before using it.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pageLayout().pageSize().id(), QPageSize::A3);
    EXPECT_EQ(p->pageLayout().orientation(), QPageLayout::Landscape);
    // The stored setup outlives this test; left at A3 landscape, it would break the tests that
    // expect the printer to start with A4.
    WritePrinterSetup(kPdf, PrinterSetup{});

    Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    frame.SetActivePrinter("No such printer");
    // No setup exists for an unknown printer, so the click ends in a message instead of the setup
    // dialog.
    frame.btnProperties->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Failed to get printer information");
}

TEST(TFraPrinter, ReadOnlyDisablesAllButProperties)
{
    TFraPrinter frame;
    frame.SetActivePrinter(kPdf);
    frame.SetIsReadOnly(true);
    for (QWidget* w : std::initializer_list<QWidget*>{frame.rbRangeAll, frame.edPrintPages, frame.spCopies,
                                                      frame.cbxPaperFormat, frame.rbPortrait, frame.rbLandscape})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // Properties changes the printer's stored setup rather than the print setting, and stays
    // usable in read-only mode.
    EXPECT_TRUE(frame.btnProperties->isEnabled());
    frame.SetIsReadOnly(false);
    // Clearing read-only leaves the controls disabled.
    EXPECT_FALSE(frame.spCopies->isEnabled());
}

}  // namespace
