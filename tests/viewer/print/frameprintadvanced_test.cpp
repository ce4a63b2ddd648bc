/*
 * Checks how the advanced print frame turns a print setting into widget states and back, and how
 * the latest values in the registry are laid over it. ShowPrintSettings fills the widgets,
 * GetPrintSettings reads them into another setting, and the two are compared. Its second argument
 * decides whether stored values are loaded on top. StoreSettings depends on the change flag: an
 * unchanged frame writes marker values that a later load takes for nothing stored. The registry
 * key is shared between the tests, so the fixture clears it before each one.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "platform/ui/dialogs.h"
#include "platform/win/registry.h"
#include "viewer/print/framepentable.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/print/frameprinter.h"
#include "viewer/services/vmregister.h"

namespace {

using ui::Script;

const QString kPdf = QString::fromLatin1(ui::kPdfPrinterName);

// Deletes the key for the current user, so values stored by one test cannot be loaded by the next.
void clearLatestValues() { TRegistry(HKEY_CURRENT_USER).DeleteKey(vmreg::kPrintSettingsKey.toStdString()); }

QStringList items(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Prepares a frame on the PDF printer with no latest values stored. The frame is a member and so
// already constructed when SetUp runs; the key is cleared before the printer is set and before a
// test body loads anything.
class AdvancedFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearLatestValues();
        frame.PrinterInfo(kPdf);
    }
    TFraPrintAdvanced frame;
};

TEST_F(AdvancedFrame, StartsWithItsTabsListsAndChoices)
{
    ASSERT_EQ(frame.PageControl->count(), 3);
    EXPECT_EQ(frame.PageControl->tabText(0), "Printer");
    EXPECT_EQ(frame.PageControl->tabText(1), "Options");
    EXPECT_EQ(frame.PageControl->tabText(2), "Pen");
    EXPECT_EQ(frame.PageControl->currentWidget(), frame.TabPrinter);
    const QStringList scales = items(frame.cbxScaleList);
    ASSERT_EQ(scales.size(), 19);
    EXPECT_TRUE(scales.front().startsWith("100:1"));
    EXPECT_TRUE(scales.back().startsWith("1:1000"));
    // The trailing space matters: without it "1:10" or "1:1000" would match as well.
    EXPECT_TRUE(frame.cbxScaleList->currentText().startsWith("1:1 "));
    EXPECT_TRUE(frame.rbScaleFromList->isChecked());
    EXPECT_FALSE(frame.edDividend->isEnabled());
    EXPECT_EQ(items(frame.cbUnits), (QStringList{"mm", "m", "inch"}));
    // Three vertical times three horizontal positions, row by row: index = 3 * vertical +
    // horizontal, so bottom center is 3 * 2 + 1 = 7.
    ASSERT_EQ(frame.cbxAlignment->count(), 9);
    EXPECT_EQ(frame.cbxAlignment->itemText(7), "Bottom center");
    EXPECT_FALSE(frame.cbxAlignment->itemIcon(7).isNull());
    EXPECT_EQ(frame.edOffsetX->text(), "0");
    // No document, no preview.
    EXPECT_FALSE(frame.cbxPreview->isEnabled());
    frame.SetFilename("/some/plan.dxf");
    EXPECT_TRUE(frame.cbxPreview->isEnabled());
    frame.SetFilename(QString());
    EXPECT_FALSE(frame.cbxPreview->isEnabled());
    // The frame is never shown in this test, so isVisible() would be false for any child;
    // isVisibleTo tells whether the button itself is hidden.
    EXPECT_FALSE(frame.rbDisplayedPortion->isVisibleTo(&frame));
}

TEST_F(AdvancedFrame, ShowsASettingAndGivesItBack)
{
    // Each row names the radio button that must end up checked, as a pointer to member. The
    // alignment index follows from the two alignments: top right is 3 * 0 + 2 = 2 and middle left
    // 3 * 1 + 0 = 3. The factor is never set on the input; it comes from the unit: 1 for mm, 25
    // for inch, 1000 for m.
    struct {
        const char* what;
        int dividend, divisor;
        bool fit;
        TAlignVert vert;
        TAlignHor hor;
        TDrawingUnit unit;
        QRadioButton* TFraPrintAdvanced::*checked;
        int alignIndex, factor;
    } cases[] = {
        {"1:3 is no list entry: scaled", 1, 3, false, alvTop, alhRight, duMM, &TFraPrintAdvanced::rbScaleFree, 2, 1},
        {"1:4 is one: standard", 1, 4, false, alvBottom, alhCenter, duInch, &TFraPrintAdvanced::rbScaleFromList, 7, 25},
        {"fit to paper", 1, 1, true, alvMiddle, alhLeft, duM, &TFraPrintAdvanced::rbFitToPaper, 3, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting in;
        in.SetDocumentScale(TPrintScale(c.dividend, c.divisor));
        in.SetFitToPaper(c.fit);
        in.SetDocumentAlignVertical(c.vert);
        in.SetDocumentAlignHorizontal(c.hor);
        in.SetDocumentOffsetX(12);
        in.SetDocumentOffsetY(-7);
        in.SetDrawingUnit(c.unit);
        in.SetUsePenTable(true);
        // The same frame serves all rows, so the count of 1 below also shows that pens from the
        // row before are replaced, not added to.
        in.PenTable().AddPen(4)->SetWidth(0.5);
        in.SetPrintRedlines(true);
        in.SetPaperSize(8);
        in.SetPaperFormat("A3");
        // With false the stored latest values are left out and the setting is shown as it is.
        frame.ShowPrintSettings(in, false);
        // Filling the widgets from a setting must not count as a change by the user.
        EXPECT_FALSE(frame.HasChanged());
        // The parentheses are needed because -> binds tighter than .*.
        EXPECT_TRUE((frame.*c.checked)->isChecked());
        EXPECT_EQ(frame.edDividend->text(), QString::number(c.dividend));
        EXPECT_EQ(frame.edDivisor->text(), QString::number(c.divisor));
        // The two edits show the scale in every row but can be typed in only when the free scale
        // is chosen.
        EXPECT_EQ(frame.edDividend->isEnabled(), c.checked == &TFraPrintAdvanced::rbScaleFree);
        EXPECT_EQ(frame.cbxAlignment->currentIndex(), c.alignIndex);
        EXPECT_TRUE(frame.FraPenTable->UsePenTable());

        // A fresh setting, so values that match the input must have travelled through the widgets.
        TPrintSetting out;
        EXPECT_TRUE(frame.GetPrintSettings(out));
        EXPECT_EQ(out.DocumentScale().Dividend(), c.dividend);
        EXPECT_EQ(out.DocumentScale().Divisor(), c.divisor);
        EXPECT_EQ(out.DocumentScale().Factor(), c.factor);
        EXPECT_EQ(out.FitToPaper(), c.fit);
        EXPECT_EQ(out.DocumentAlignVertical(), c.vert);
        EXPECT_EQ(out.DocumentAlignHorizontal(), c.hor);
        EXPECT_EQ(out.DocumentOffsetX(), 12);
        EXPECT_EQ(out.DocumentOffsetY(), -7);
        EXPECT_EQ(out.DrawingUnit(), c.unit);
        EXPECT_TRUE(out.UsePenTable());
        // Stops here on an empty table, before Pen(0) is read.
        ASSERT_EQ(out.PenTable().Count(), 1);
        EXPECT_EQ(out.PenTable().Pen(0)->Number(), 4);
        EXPECT_TRUE(out.PrintRedlines());
        EXPECT_EQ(out.PaperSize(), 8);
        // Without a preview there is no start position.
        EXPECT_EQ(out.PrinterStartPosX(), 0);
        EXPECT_EQ(out.PrinterStartPosY(), 0);
    }
}

TEST_F(AdvancedFrame, ChoicesMarkChangesAndAnAlignmentResetsTheOffsets)
{
    TPrintSetting in;
    in.SetDocumentOffsetX(5);
    in.SetDocumentOffsetY(6);
    frame.ShowPrintSettings(in, false);
    ASSERT_FALSE(frame.HasChanged());
    frame.cbxAlignment->setCurrentIndex(4);
    // Selecting by code does not emit activated, so the user's choice is signalled by hand; it
    // takes the offsets from 5 and 6 to 0.
    emit frame.cbxAlignment->activated(4);
    EXPECT_EQ(frame.edOffsetX->text(), "0");
    EXPECT_EQ(frame.edOffsetY->text(), "0");
    EXPECT_TRUE(frame.HasChanged());
    frame.SetHasChanged(true);   // writing True does nothing
    frame.SetHasChanged(false);
    EXPECT_FALSE(frame.HasChanged());

    frame.rbScaleFree->click();
    EXPECT_TRUE(frame.edDividend->isEnabled());
    EXPECT_FALSE(frame.cbxScaleList->isEnabled());
    EXPECT_TRUE(frame.HasChanged());
    // The flag is cleared so that the next change has to raise it by itself.
    frame.SetHasChanged(false);
    // The printer and pen-table frames' changes count as the frame's.
    frame.FraPrinter->spCopies->setValue(3);
    EXPECT_TRUE(frame.HasChanged());
    frame.SetHasChanged(false);
    // Clearing the flag passes down to the printer frame; otherwise its own flag would keep the
    // whole frame marked as changed.
    EXPECT_FALSE(frame.FraPrinter->HasChanged());
}

TEST_F(AdvancedFrame, TheNumberEditsTakeDigitsAndMinusOnly)
{
    frame.show();
    // The divisor edit is disabled until the free scale is chosen, and a disabled widget ignores
    // key events.
    frame.rbScaleFree->click();
    for (QLineEdit* e : {frame.edOffsetX, frame.edDivisor}) {
        e->clear();
        QTest::keyClicks(e, "1a-2.5,x 3");
        // The filter drops "a", ".", ",", "x" and the space but does not look at the position of
        // the minus. A text such as "1-253" can therefore be typed, and the scale is checked only
        // when it is read.
        EXPECT_EQ(e->text(), "1-253");
        // Control keys must get through the filter, or the text could not be corrected.
        QTest::keyClick(e, Qt::Key_Backspace);
        EXPECT_EQ(e->text(), "1-25");
    }
}

TEST_F(AdvancedFrame, AScaleThatIsNoPositiveIntegerIsRefused)
{
    TPrintSetting in;
    // 1:3 is not in the scale list, so the frame reads the scale from the two edits.
    in.SetDocumentScale(TPrintScale(1, 3));
    frame.ShowPrintSettings(in, false);
    // A lone minus, zero, a negative number, empty text and a number beyond the 32-bit limit of
    // 2147483647.
    for (const char* divisor : {"-", "0", "-2", "", "99999999999"}) {
        SCOPED_TRACE(divisor);
        frame.edDivisor->setText(divisor);
        TPrintSetting out;
        // 7:9 appears nowhere in the frame, so finding it afterwards proves the scale was not
        // written.
        out.SetDocumentScale(TPrintScale(7, 9));
        out.SetPrintRedlines(false);
        frame.cbxPrintRedlines->setChecked(true);
        // The scale stays as it was; everything else is filled.
        EXPECT_FALSE(frame.GetPrintSettings(out));
        EXPECT_EQ(out.DocumentScale().Dividend(), 7);
        EXPECT_EQ(out.DocumentScale().Divisor(), 9);
        EXPECT_TRUE(out.PrintRedlines());
        Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
        // GetPrintSettings refuses by its return value; it is CheckPrintScale that shows the error
        // box and brings the Options tab to the front.
        EXPECT_FALSE(frame.CheckPrintScale());
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
        EXPECT_EQ(frame.PageControl->currentWidget(), frame.TabOptions);
    }
    frame.edDivisor->setText("3");
    EXPECT_TRUE(frame.CheckPrintScale());
}

TEST_F(AdvancedFrame, ReadOnlyKeepsOnlyTheRedlinesChoice)
{
    // Read-only reaches the embedded pen table and printer frames as well.
    frame.SetIsReadOnly(true);
    EXPECT_FALSE(frame.rbFitToPaper->isEnabled());
    EXPECT_FALSE(frame.cbxAlignment->isEnabled());
    EXPECT_FALSE(frame.edOffsetX->isEnabled());
    EXPECT_FALSE(frame.cbUnits->isEnabled());
    EXPECT_FALSE(frame.FraPenTable->cxUsePenTable->isEnabled());
    EXPECT_FALSE(frame.FraPrinter->spCopies->isEnabled());
    EXPECT_TRUE(frame.cbxPrintRedlines->isEnabled());
    frame.SetIsReadOnly(false);   // re-enables nothing
    EXPECT_FALSE(frame.rbFitToPaper->isEnabled());
}

// A named setting that differs from the frame's start in every value with a latest value.
void namedSetting(TPrintSetting& ps)
{
    ps.SetDrawingUnit(duInch);
    ps.SetDocumentOffsetX(15);
    ps.SetDocumentOffsetY(25);
    ps.SetPrintRedlines(true);
    ps.SetCollate(true);
    ps.SetDocumentScale(TPrintScale(1, 50));
    ps.SetPaperSize(8);
    ps.SetPaperFormat("A3");
    // Orientation 2 is landscape and 1 is portrait.
    ps.SetPaperOrientation(2);
}

TEST_F(AdvancedFrame, NothingStoredLeavesANamedSettingAsItIs)
{
    int fired = 0;
    // The handler tells the host that a stored value replaced a shown one, so it must stay silent
    // throughout this test.
    frame.SetOnLoadRegSettings([&](QObject* sender) {
        EXPECT_EQ(sender, &frame);
        ++fired;
    });
    // A fresh registry and the values an unchanged dialog stores both mean "nothing stored".
    for (const bool storedUnchanged : {false, true}) {
        SCOPED_TRACE(storedUnchanged);
        if (storedUnchanged) {
            // An unchanged frame stores markers instead of its values: -1 for orientation and fit,
            // 0 for the unit and a divisor of 2. Loading has to recognise the same markers, so
            // both sides must be changed together.
            frame.SetHasChanged(false);
            frame.StoreSettings();
            TVelmorViewerRegister reg;
            EXPECT_EQ(reg.Orientation(), -1);
            EXPECT_EQ(reg.FitToPaper(), -1);
            EXPECT_EQ(reg.DrawingUnit(), 0);
            EXPECT_EQ(reg.DocumentScaleDivisor(), 2);
            EXPECT_FALSE(reg.PrintRedlines());
        }
        TPrintSetting named;
        namedSetting(named);
        // With true the latest values are loaded after the setting is shown; here none may win
        // over it.
        frame.ShowPrintSettings(named, true);
        EXPECT_EQ(fired, 0);
        TPrintSetting out;
        ASSERT_TRUE(frame.GetPrintSettings(out));
        EXPECT_EQ(out.DrawingUnit(), duInch);
        EXPECT_EQ(out.DocumentOffsetX(), 15);
        EXPECT_EQ(out.DocumentOffsetY(), 25);
        EXPECT_TRUE(out.PrintRedlines());
        EXPECT_EQ(out.DocumentScale().Divisor(), 50);
        EXPECT_EQ(out.PaperSize(), 8);
        EXPECT_EQ(out.PaperOrientation(), 2);
    }
}

TEST_F(AdvancedFrame, StoredLatestValuesShowOverASettingAndTellTheHost)
{
    // The user's last choices: 1:3 scaled, bottom right, offsets, m, no markup, A5 portrait.
    TPrintSetting last;
    last.SetDocumentScale(TPrintScale(1, 3));
    last.SetDocumentAlignVertical(alvBottom);
    last.SetDocumentAlignHorizontal(alhRight);
    last.SetDrawingUnit(duM);
    last.SetPaperSize(11);
    last.SetPaperFormat("A5");
    frame.ShowPrintSettings(last, false);
    // Typed after the setting is shown, so the frame counts as changed. Without that StoreSettings
    // would write the markers and the load below would find nothing.
    frame.edOffsetX->setText("-4");
    frame.edOffsetY->setText("9");
    ASSERT_TRUE(frame.HasChanged());
    frame.StoreSettings();

    int fired = 0;
    frame.SetOnLoadRegSettings([&](QObject*) { ++fired; });
    TPrintSetting named;
    namedSetting(named);
    frame.ShowPrintSettings(named, true);
    // Only that the host was told is fixed here, not how often.
    EXPECT_GT(fired, 0);
    EXPECT_TRUE(frame.rbScaleFree->isChecked());
    EXPECT_TRUE(frame.edDivisor->isEnabled());
    EXPECT_FALSE(frame.HasChanged());
    TPrintSetting out;
    ASSERT_TRUE(frame.GetPrintSettings(out));
    EXPECT_EQ(out.DocumentScale().Dividend(), 1);
    EXPECT_EQ(out.DocumentScale().Divisor(), 3);
    EXPECT_EQ(out.DocumentAlignVertical(), alvBottom);
    EXPECT_EQ(out.DocumentAlignHorizontal(), alhRight);
    EXPECT_EQ(out.DocumentOffsetX(), -4);
    EXPECT_EQ(out.DocumentOffsetY(), 9);
    EXPECT_EQ(out.DrawingUnit(), duM);
    EXPECT_FALSE(out.PrintRedlines());   // stored False unchecks the named setting's markup
    EXPECT_FALSE(out.Collate());
    EXPECT_EQ(out.PaperSize(), 11);
    // The last setting never set an orientation, so its default, portrait, replaces the named
    // setting's 2.
    EXPECT_EQ(out.PaperOrientation(), 1);

    // Loading again changes nothing shown; only the scale, compared with what "nothing
    // stored" writes rather than with the shown one, tells the host again.
    fired = 0;
    frame.LoadSettings();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(frame.edDivisor->text(), "3");
    EXPECT_EQ(frame.edOffsetX->text(), "-4");
}

TEST_F(AdvancedFrame, AStoredHalfScaleIsNotTakenForAValue)
{
    // A stored 1:2 is what "nothing stored" writes: the shown scale stays, whatever it is.
    TVelmorViewerRegister reg;
    // Orientation, paper and fit hold real values here, so the scale is the one entry that looks
    // unset.
    reg.SetOrientation(1);
    reg.SetPaperSize(9);
    reg.SetFitToPaper(0);
    reg.SetDocumentScaleDividend(1);
    reg.SetDocumentScaleDivisor(2);
    TPrintSetting named;
    named.SetDocumentScale(TPrintScale(1, 20));
    frame.ShowPrintSettings(named, true);
    EXPECT_TRUE(frame.rbScaleFromList->isChecked());
    TPrintSetting out;
    ASSERT_TRUE(frame.GetPrintSettings(out));
    // The divisor stays 20 rather than becoming the stored 2.
    EXPECT_EQ(out.DocumentScale().Divisor(), 20);
}

TEST_F(AdvancedFrame, AStoredNoFitKeepsAScaleThatIsNoListEntry)
{
    TVelmorViewerRegister reg;
    reg.SetOrientation(1);
    reg.SetPaperSize(9);
    // 0 is a real "no" and overrides the setting's true; -1 would have left it alone.
    reg.SetFitToPaper(0);
    TPrintSetting named;
    named.SetFitToPaper(true);
    named.SetDocumentScale(TPrintScale(1, 3));
    frame.ShowPrintSettings(named, true);
    // With fit switched off the frame has to pick a scale mode again, and 1:3 is not in the list,
    // so the free scale must be chosen and its edits enabled.
    EXPECT_TRUE(frame.rbScaleFree->isChecked());
    EXPECT_TRUE(frame.edDivisor->isEnabled());
    TPrintSetting out;
    EXPECT_TRUE(frame.GetPrintSettings(out));
    EXPECT_FALSE(out.FitToPaper());
    EXPECT_EQ(out.DocumentScale().Divisor(), 3);
    EXPECT_TRUE(frame.CheckPrintScale());
}

}  // namespace
