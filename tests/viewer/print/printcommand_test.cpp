#include "viewer/print/printcommand.h"

#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/formprintdialog.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/print/frameprinter.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <functional>

namespace {

using FileScript = ui::Script<ui::FileRequest, ui::FileResult>;
using MessageScript = ui::Script<ui::MessageRequest, int>;
using ModalScript = ui::Script<ui::ModalRequest, int>;

int clickOk(QDialog& d)
{
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("OK"))
            b->click();
    return d.result() == QDialog::Accepted ? ui::mrOk : ui::mrCancel;
}

// A shown viewer frame with a drawing open, the print command installed and a folder for the
// PDF printer.
class PrintCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallPrintDialogEntries();
        TVelmorViewerRegister reg;
        reg.SetPrintSettingsLocal(QString());
        reg.SetPrintSettingsCommon(QString());
        reg.SetCurrPrintSetting(QString());
        reg.SetCurrPrinter(QString::fromLatin1(ui::kPdfPrinterName));
        drawing = pfx::path(dir, "lined.dxf");
        pfx::writeLinedDrawing(drawing);
        frame = std::make_unique<TFraCViewBtn>(nullptr, true);
        frame->resize(800, 600);
        frame->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(frame->FileOpen(drawing));
    }
    void TearDown() override
    {
        frame.reset();
        CommandEntries().Reset();
        SetRxEngineEnabled(false);
    }
    QStringList printed() const { return QDir(QString::fromStdString(dir.string())).entryList({"*.pdf"}, QDir::Files); }

    // Runs the print command; the print dialog is answered by act, the PDF file's question with target.
    int print(const std::function<int(TFrmPrintDialog&)>& act, const QString& target, int* asked = nullptr)
    {
        int shown = 0;
        ModalScript dialogs(ui::ModalDialogs(), [&](const ui::ModalRequest& r) -> int {
            auto* d = qobject_cast<TFrmPrintDialog*>(r.dialog);
            if (!d)
                return ui::mrCancel;
            ++shown;
            EXPECT_EQ(FrmPrintDialog, d);
            d->show();
            const int result = act(*d);
            d->hide();
            return result;
        });
        FileScript files(ui::FileDialogs(), [&](const ui::FileRequest&) {
            return ui::FileResult{true, {target}, 1};
        });
        frame->acPrint->trigger();
        if (asked)
            *asked = int(files.Shown().size());
        EXPECT_EQ(FrmPrintDialog, nullptr);
        return shown;
    }

    std::filesystem::path dir = testsupport::makeTempDir("cmd");
    testsupport::ScopedEnv env{"VELMOR_PDF_DIR", dir.c_str()};
    QString drawing;
    std::unique_ptr<TFraCViewBtn> frame;
};

}  // namespace

// The drawing (frame 40 x 20 units, a vertical line at x 10 and a horizontal one 15 below the
// top) printed at 1:1 in mm with the offsets typed into the dialog: the lines land where the
// offsets put them, on the paper the dialog chose.
TEST_F(PrintCommand, PrintsTheOpenDocumentWithTheDialogsSetting)
{
    const QString target = pfx::path(dir, "chosen.pdf");
    int asked = 0;
    const int shown = print(
        [](TFrmPrintDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Print");
            TFraPrintAdvanced& a = *d.FraPrintAdvanced;
            a.FraPrinter->SetPaperFormat("A4");
            a.FraPrinter->SetOrientation(1);
            a.rbScaleFree->click();
            a.edDividend->setText("1");
            a.edDivisor->setText("1");
            a.edOffsetX->setText("-20");
            a.edOffsetY->setText("30");
            return clickOk(d);
        },
        target, &asked);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(asked, 1) << "the print command asks where the PDF printer writes";
    ASSERT_EQ(printed(), QStringList{"chosen.pdf"});
    const QSizeF page = pfx::pageSizePoints(target);
    EXPECT_NEAR(page.width(), 595.28, 1);
    EXPECT_NEAR(page.height(), 841.89, 1);
    const pfx::LineAt at = pfx::findLines(target, 1, 21, 31, 38, 18, 300);
    EXPECT_NEAR(at.x, 30, 0.5);
    EXPECT_NEAR(at.y, 45, 0.5);
}

TEST_F(PrintCommand, CancelAndRefusedValuesPrintNothing)
{
    int asked = 0;
    EXPECT_EQ(print([](TFrmPrintDialog&) { return int(ui::mrCancel); }, pfx::path(dir, "x.pdf"), &asked), 1);
    EXPECT_EQ(asked, 0);
    // A range that is no page list keeps the dialog open; the user then cancels.
    MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
    print(
        [](TFrmPrintDialog& d) {
            d.FraPrintAdvanced->FraPrinter->SetRange("1-");
            EXPECT_EQ(clickOk(d), ui::mrCancel);
            return int(ui::mrCancel);
        },
        pfx::path(dir, "y.pdf"), &asked);
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "'1-' is not a valid page range");
    EXPECT_TRUE(printed().isEmpty());
}

// An unchanged OK stores "nothing" as the latest values: the next print of a named setting in
// inches with offsets and markup shows that setting as it is, not zeros over it.
TEST_F(PrintCommand, AnUnchangedOkLeavesTheNamedSettingAsItIs)
{
    const QString local = pfx::path(dir, "local.xml");
    {
        XmlDocument xml;
        TPrintSetting ps;
        ps.SetName("Inch plan");
        ps.SetDrawingUnit(duInch);
        ps.SetDocumentOffsetX(5);
        ps.SetDocumentOffsetY(7);
        ps.SetPrintRedlines(true);
        ps.XML(GetPrintConfiguration(xml).PrintSettings().Add());
        xml.SaveToFile(local);
    }
    TVelmorViewerRegister reg;
    reg.SetPrintSettingsLocal(local);
    reg.SetCurrPrintSetting("Inch plan");
    // What an unchanged OK leaves: the three marks, and zeros in the values without one.
    reg.SetOrientation(-1);
    reg.SetPaperSize(-1);
    reg.SetFitToPaper(-1);
    reg.SetDrawingUnit(0);
    reg.SetDocumentOffsetX(0);
    reg.SetDocumentOffsetY(0);
    reg.SetPrintRedlines(false);
    for (int round = 0; round < 2; ++round) {
        print(
            [round](TFrmPrintDialog& d) {
                const TFraPrintAdvanced& a = *d.FraPrintAdvanced;
                EXPECT_EQ(d.ActivePrintSetting(), "Inch plan") << round;
                EXPECT_EQ(a.DrawingUnit(), duInch) << round;
                EXPECT_EQ(a.edOffsetX->text(), "5") << round;
                EXPECT_EQ(a.edOffsetY->text(), "7") << round;
                EXPECT_TRUE(a.cbxPrintRedlines->isChecked()) << round;
                return clickOk(d);
            },
            pfx::path(dir, round ? "inch1.pdf" : "inch0.pdf"));
        EXPECT_EQ(reg.Orientation(), -1) << round;
        EXPECT_EQ(reg.PaperSize(), -1) << round;
        EXPECT_EQ(reg.FitToPaper(), -1) << round;
    }
    reg.SetPrintSettingsLocal(QString());
}

// The viewer frame's deactivation reaches the dialog it is showing and closes the preview's
// document; without a dialog it does nothing.
TEST_F(PrintCommand, DeactivatingTheFrameClosesThePreviewOfItsDialog)
{
    frame->Deactivate();
    print(
        [this](TFrmPrintDialog& d) {
            TFraPrintAdvanced& a = *d.FraPrintAdvanced;
            a.PageControl->setCurrentWidget(a.TabOptions);
            a.cbxPreview->click();
            EXPECT_TRUE(a.FraViewBtn->FraCViewImg1->RxDoc());
            frame->Deactivate();
            EXPECT_FALSE(a.FraViewBtn->FraCViewImg1->RxDoc());
            EXPECT_FALSE(a.cbxPreview->isChecked());
            return int(ui::mrCancel);
        },
        pfx::path(dir, "none.pdf"));
    EXPECT_TRUE(frame->FileOpened());
}
