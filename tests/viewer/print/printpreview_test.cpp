/*
 * Drives the advanced print frame with its preview switched on, and compares the area shown there
 * with where the ink lands in the printed PDF. The Preview fixture writes a document, shows the
 * frame and checks the preview box; the tests then drag, type or click, repaint, and read the area
 * back in screen pixels from PrintArea or in document units from PrintAreaWorld. The main test
 * also prints with the settings the frame hands out and measures the PDF with pfx::findLines. The
 * engine is switched by a global call, so the fixture turns it off again when it is destroyed.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>

#include <cmath>

#include "engine/rxdoc.h"
#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/framepentable.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"

namespace {

using ui::Script;

const QString kPdf = QString::fromLatin1(ui::kPdfPrinterName);

// button is the one that changed and held those still down: a move passes NoButton with the left
// one held, a release the left one with none held. sendEvent delivers at once, so the event can
// live on the stack.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A shown advanced frame with the PDF printer, a setting on A4 and "Preview" checked for a file.
struct Preview {
    // env and source are initialised from dir, so it stays first. frame comes last, which builds
    // it with the printer folder already set and destroys it before the rest.
    std::filesystem::path dir;
    testsupport::ScopedEnv env;
    QString source;
    TFraPrintAdvanced frame;

    Preview(const char* name, void (*write)(const QString&), const TPrintSetting& ps)
        : dir(testsupport::makeTempDir("preview")), env("VELMOR_PDF_DIR", dir.c_str()),
          source(QString::fromStdString((dir / name).string()))
    {
        // The file is written before the frame learns its name, so it exists when the click on the
        // preview box opens it.
        write(source);
        frame.resize(760, 620);
        frame.show();
        frame.PrinterInfo(kPdf);
        frame.ShowPrintSettings(ps, false);
        frame.SetFilename(source);
        frame.PageControl->setCurrentWidget(frame.TabOptions);
        frame.cbxPreview->click();
        paint();
    }
    ~Preview()
    {
        // The document is closed while the engine is still on. The frame itself is destroyed after
        // this body, when the engine is already off.
        frame.OnDeactivate();
        SetRxEngineEnabled(false);
    }
    TFraCViewImg& image() { return *frame.FraViewBtn->FraCViewImg1; }
    void paint()
    {
        // Pending layout and update events go first, then the viewport is painted at once, so an
        // area read after this call is up to date.
        QCoreApplication::processEvents();
        image().viewport()->repaint();
    }
    // Presses inside the drawn area and the viewport, moves in steps, lets go.
    void drag(int dx, int dy, int steps)
    {
        const TRect a = viewmath::Normalized(frame.PrintArea());
        // The area can reach beyond the viewport, so the press goes to the middle of the part they
        // share: an area from -100 to 700 in a viewport from 0 to 499 is pressed at 249.
        const QRect vp = image().viewport()->rect();
        const QPoint from((std::max(a.Left, vp.left()) + std::min(a.Right, vp.right())) / 2,
                          (std::max(a.Top, vp.top()) + std::min(a.Bottom, vp.bottom())) / 2);
        QWidget* w = image().viewport();
        mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // Multiplying before dividing makes the last step land on the full distance: 37 in 3 steps
        // gives 12, 24 and 37.
        for (int i = 1; i <= steps; ++i)
            mouse(w, QEvent::MouseMove, from + QPoint(dx * i / steps, dy * i / steps), Qt::NoButton, Qt::LeftButton);
        mouse(w, QEvent::MouseButtonRelease, from + QPoint(dx, dy), Qt::LeftButton, Qt::NoButton);
        paint();
    }
    QString printed() const
    {
        // QDir::Time puts the newest file first, so front() is the latest print.
        const QStringList pdfs = QDir(QString::fromStdString(dir.string())).entryList({"*.pdf"}, QDir::Files, QDir::Time);
        return pdfs.isEmpty() ? QString() : QString::fromStdString((dir / pdfs.front().toStdString()).string());
    }
};

// The test that matters most: the print lands where the preview showed the area, after a scale,
// an offset and a drag, for a scan (world Y down) and a drawing (world Y up).
TEST(PrintPreview, PrintsWhereThePreviewShowedTheDraggedArea)
{
    // paperMmPerUnit turns document units into millimetres on paper. A pixel of the 300 dpi scan
    // at 2:1 takes 2 * 25.4 / 300 mm; the fitted drawing is limited by its width, 40 units on 210
    // mm, and its height of 20 units then needs 105 mm. The search square of 3 units around (10,
    // 5) keeps out the frame, whose nearest line is 5 units away. The scan has no other lines, so
    // its whole paper can be searched.
    const struct {
        const char* what;
        const char* name;
        void (*write)(const QString&);
        int dividend, divisor, offsetX, offsetY, dx, dy;
        QPointF mark;           // the known mark: where the two lines cross, document units
        double paperMmPerUnit;  // at the case's scale
        double regionUnits;     // half the searched square around the mark; 0: the whole paper
        bool fit;
    } cases[] = {
        {"scan at 2:1", "lined.png", pfx::writeLinedScan, 2, 1, -10, 5, 37, 23, {151.5, 201.5}, 2 * 25.4 / 300, 0, false},
        {"drawing at 2:1", "lined.dxf", pfx::writeLinedDrawing, 2, 1, -15, 20, -25, 31, {10, 5}, 2, 3, false},
        // Fitting prints from the offsets alone: the drag's whole millimetres place the page, and
        // the preview, placed again from them, shows where.
        {"drawing fitted", "lined.dxf", pfx::writeLinedDrawing, 1, 1, 0, 0, 19, 27, {10, 5}, 210 / 40., 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting ps;
        ps.SetPaperSize(9);
        ps.SetPaperFormat("A4");
        ps.SetDocumentScale(TPrintScale(c.dividend, c.divisor));
        ps.SetDocumentOffsetX(c.offsetX);
        ps.SetDocumentOffsetY(c.offsetY);
        ps.SetFitToPaper(c.fit);
        Preview p(c.name, c.write, ps);
        ASSERT_TRUE(p.frame.cbxPreview->isChecked());
        ASSERT_TRUE(p.frame.PrintAreaWorld());
        const double z = p.image().FZoomScale;
        ASSERT_GT(z, 0);
        IRxDoc* doc = p.image().RxDoc();
        // Dividing screen pixels by z gives document units, and paperMmPerUnit turns those into
        // millimetres. The tolerance below is one screen pixel in millimetres plus half a
        // millimetre, as the edges are whole pixels.
        const TRect before = viewmath::Normalized(p.frame.PrintArea());
        // The area is the paper at the scale: 210 x 297 mm.
        EXPECT_NEAR((before.Right - before.Left) / z * c.paperMmPerUnit, 210, 1 / z * c.paperMmPerUnit + 0.5);
        EXPECT_NEAR((before.Bottom - before.Top) / z * c.paperMmPerUnit, 297, 1 / z * c.paperMmPerUnit + 0.5);

        p.drag(c.dx, c.dy, 3);
        const TRect after = viewmath::Normalized(p.frame.PrintArea());
        // The place may differ by one pixel of rounding, but the size must stay exactly the same:
        // a drag moves the area and does not scale it.
        EXPECT_NEAR(after.Left - before.Left, c.dx, 1);
        EXPECT_NEAR(after.Top - before.Top, c.dy, 1);
        EXPECT_EQ(after.Right - after.Left, before.Right - before.Left);
        EXPECT_EQ(after.Bottom - after.Top, before.Bottom - before.Top);
        EXPECT_TRUE(p.frame.HasChanged());
        if (c.fit) {
            // Placed again from the whole millimetres, the area stays within half a millimetre.
            const PreviewArea dragged = *p.frame.PrintAreaWorld();
            p.frame.UpdatePreview();
            p.paint();
            const PreviewArea placed = *p.frame.PrintAreaWorld();
            EXPECT_LE(std::abs(placed.X - dragged.X) * c.paperMmPerUnit, 0.5 + 1e-9);
            EXPECT_LE(std::abs(placed.Y - dragged.Y) * c.paperMmPerUnit, 0.5 + 1e-9);
        }
        // The area is read again here because the fitted case has just been placed anew, and what
        // counts is what the preview shows last.
        const TRect shownArea = viewmath::Normalized(p.frame.PrintArea());

        // Where the preview shows the mark inside the area, in millimetres of paper.
        double mx = 0, my = 0, ox = 0, oy = 0;
        doc->WorldToScreen(c.mark.x(), c.mark.y(), mx, my);
        const QPointF shown((mx - shownArea.Left) / z * c.paperMmPerUnit, (my - shownArea.Top) / z * c.paperMmPerUnit);
        // The offset edits show the area's place from the page's upper left corner in mm.
        const bool yDown = doc->type_() < 3;
        double minX = 0, minY = 0, minZ = 0, maxX = 0, maxY = 0, maxZ = 0;
        doc->GetMediaExtents(minX, minY, minZ, maxX, maxY, maxZ);
        doc->WorldToScreen(minX, yDown ? minY : maxY, ox, oy);
        EXPECT_NEAR(p.frame.edOffsetX->text().toInt(), (shownArea.Left - ox) / z * c.paperMmPerUnit, 0.6);
        // Screen Y grows downwards and the offset grows upwards, hence the sign: an area 10 mm
        // below the page's top reads -10. The 0.6 allows for whole millimetres in the edit and
        // whole pixels on the screen.
        EXPECT_NEAR(p.frame.edOffsetY->text().toInt(), -(shownArea.Top - oy) / z * c.paperMmPerUnit, 0.6);

        TPrintSetting out;
        ASSERT_TRUE(p.frame.GetPrintSettings(out));
        // An area on show travels to the printing code in the start positions, so they must not be
        // 0 here.
        EXPECT_NE(out.PrinterStartPosX(), 0);
        EXPECT_NE(out.PrinterStartPosY(), 0);
        EXPECT_EQ(out.FitToPaper(), c.fit);
        // The print opens the file in a document of its own, apart from the one the preview is
        // displaying.
        TRxDoc printDoc;
        printDoc.Open(p.source);
        ASSERT_TRUE(GetPrintModule()->Print(&printDoc, kPdf, out, QString()));
        const QString pdf = p.printed();
        ASSERT_FALSE(pdf.isEmpty());
        const double r = c.regionUnits * c.paperMmPerUnit;
        // The region is centred on the place the preview promised: at 2:1 the drawing gives r = 6,
        // a square of 12 mm, and the fitted one 15.75, a square of 31.5 mm. findLines answers from
        // the paper's corner, so its result compares directly with shown.
        const pfx::LineAt at = r > 0 ? pfx::findLines(pdf, 1, shown.x() - r, shown.y() - r, 2 * r, 2 * r, 300)
                                     : pfx::findLines(pdf, 1, 0, 0, 210, 297, 300);
        EXPECT_NEAR(at.x, shown.x(), 0.5);
        EXPECT_NEAR(at.y, shown.y(), 0.5);
    }
}

TEST(PrintPreview, AHorizontalMoveAloneAndAPressOutsideTheAreaMoveNothing)
{
    TPrintSetting ps;
    ps.SetDocumentScale(TPrintScale(4, 1));
    Preview p("lined.dxf", pfx::writeLinedDrawing, ps);
    const TRect before = p.frame.PrintArea();
    // With dy at 0 the press lies inside the area, so it is the purely horizontal movement that
    // leaves the area and the offset unchanged.
    p.drag(20, 0, 2);
    EXPECT_EQ(p.frame.PrintArea(), before);
    EXPECT_EQ(p.frame.edOffsetX->text(), "0");
    const TRect a = viewmath::Normalized(before);
    QWidget* w = p.image().viewport();
    // The press is one pixel outside the upper left corner and the move goes 9 pixels inwards, so
    // a drag must be decided by where it began, not by where the pointer gets to.
    const QPoint outside(a.Left - 1, a.Top - 1);
    mouse(w, QEvent::MouseButtonPress, outside, Qt::LeftButton, Qt::LeftButton);
    mouse(w, QEvent::MouseMove, outside + QPoint(9, 9), Qt::NoButton, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, outside + QPoint(9, 9), Qt::LeftButton, Qt::NoButton);
    p.paint();
    EXPECT_EQ(p.frame.PrintArea(), before);
    EXPECT_FALSE(p.frame.HasChanged());
}

TEST(PrintPreview, TypedOffsetsAndOptionsMoveTheAreaAsThePrintWould)
{
    TPrintSetting ps;
    Preview p("lined.dxf", pfx::writeLinedDrawing, ps);
    ASSERT_TRUE(p.frame.PrintAreaWorld());
    const PreviewArea start = *p.frame.PrintAreaWorld();
    EXPECT_NEAR(start.W, 210, 1e-9);   // mm drawing at 1:1
    p.frame.edOffsetX->setText("12");
    p.frame.edOffsetY->setText("-3");
    p.paint();
    EXPECT_TRUE(p.frame.HasChanged());
    EXPECT_NEAR(p.frame.PrintAreaWorld()->X, start.X + 12, 1e-9);
    // World Y grows upwards in a drawing, so -3 moves the area 3 units down; at 1:1 in millimetres
    // one unit is one millimetre.
    EXPECT_NEAR(p.frame.PrintAreaWorld()->Y, start.Y - 3, 1e-9);
    p.frame.cbUnits->setCurrentIndex(2);   // inch
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test emits it.
    emit p.frame.cbUnits->activated(2);
    p.paint();
    // The paper is still 210 mm wide, but a unit is now an inch, which makes it about 8.27 units.
    EXPECT_NEAR(p.frame.PrintAreaWorld()->W, 210 / 25.4, 1e-9);
    // A scale the print refuses shows no area.
    p.frame.rbScaleFree->click();
    p.frame.edDivisor->setText("0");
    p.frame.UpdatePreview();
    p.paint();
    EXPECT_FALSE(p.frame.PrintAreaWorld());
}

TEST(PrintPreview, ShowsThePenTableAndTheMarkupAsTheyWillPrint)
{
    TPrintSetting ps;
    ps.SetUsePenTable(true);
    // One pen with a number other than 0 is enough to tell the copied table from an empty one.
    ps.PenTable().AddPen(7)->SetColor(0x0000FF);
    Preview p("lined.dxf", pfx::writeLinedDrawing, ps);
    EXPECT_TRUE(p.image().RxDisp_UsePenTable());
    ASSERT_EQ(p.image().PenTable().Count(), 1);
    EXPECT_EQ(p.image().PenTable().Pen(0)->Number(), 7);
    // The pen tab's choice reaches the preview when the options are shown again.
    p.frame.PageControl->setCurrentWidget(p.frame.TabPen);
    p.frame.FraPenTable->cxUsePenTable->click();
    p.frame.PageControl->setCurrentWidget(p.frame.TabOptions);
    EXPECT_FALSE(p.image().RxDisp_UsePenTable());
    // The pen table click may have marked the frame as changed, so the flag is cleared to show
    // that the markup box sets it by itself.
    p.frame.SetHasChanged(false);
    p.frame.cbxPrintRedlines->click();
    EXPECT_TRUE(p.image().RedlinesVisible());
    EXPECT_TRUE(p.frame.HasChanged());
    p.frame.cbxPrintRedlines->click();
    EXPECT_FALSE(p.image().RedlinesVisible());
}

TEST(PrintPreview, UncheckingKeepsTheDocumentAndDeactivationClosesIt)
{
    TPrintSetting ps;
    Preview p("lined.png", pfx::writeLinedScan, ps);
    ASSERT_TRUE(p.image().RxDoc());
    // The fixture has already checked the box, so this click unchecks it.
    p.frame.cbxPreview->click();
    EXPECT_FALSE(p.frame.pnlPreview->isVisible());
    EXPECT_TRUE(p.image().RxDoc());
    TPrintSetting out;
    p.frame.GetPrintSettings(out);
    EXPECT_EQ(out.PrinterStartPosX(), 0);   // an unseen area is not handed to printing
    // The fixture's destructor calls OnDeactivate once more, so it has to bear being called with
    // the document already closed.
    p.frame.OnDeactivate();
    EXPECT_FALSE(p.image().RxDoc());
    EXPECT_FALSE(p.frame.cbxPreview->isChecked());
}

TEST(PrintPreview, ADocumentThatCannotOpenSaysSo)
{
    TPrintSetting ps;
    // The Preview fixture would write the file and open it, so the frame is set up by hand here,
    // with a folder that exists and a file in it that does not.
    const std::filesystem::path dir = testsupport::makeTempDir("nopreview");
    TFraPrintAdvanced frame;
    frame.show();
    frame.ShowPrintSettings(ps, false);
    frame.SetFilename(QString::fromStdString((dir / "missing.dxf").string()));
    frame.PageControl->setCurrentWidget(frame.TabOptions);
    // The message comes up inside the click, so its answer has to be queued first.
    Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    frame.cbxPreview->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Could not find document to show preview of.");
    EXPECT_FALSE(frame.cbxPreview->isChecked());
    EXPECT_FALSE(frame.pnlPreview->isVisible());
    // There is no fixture here to switch the engine off, so the test does it for those that
    // follow.
    SetRxEngineEnabled(false);
}

}  // namespace
