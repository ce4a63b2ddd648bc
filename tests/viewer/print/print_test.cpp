/*
 * Prints documents through the print module to the PDF printer and inspects the files that come
 * out. Each test makes a temporary folder, points the printer at it through an environment
 * variable, writes one source document there and opens it. Positions are measured by finding known
 * lines in the PDF, so scale, alignment and offsets are checked on the finished page. Further
 * tests cover page ranges, failures that must leave no job behind, the prompt for a file name and
 * the settings of the device context.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>

#include "engine/rxdoc.h"
#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/printercatalog.h"

namespace {

using ui::Script;

const QString kPdf = QString::fromLatin1(ui::kPdfPrinterName);
constexpr double kA4W = 210, kA4H = 297;

// A folder for the PDF printer's files and one document written into it by write.
struct Printed {
    // The members are initialised in this order, and it matters: env and source both need the
    // folder, and doc is opened in the constructor body once the source file has been written.
    std::filesystem::path dir;
    testsupport::ScopedEnv env;
    QString source;
    TRxDoc doc;
    // write is a plain function pointer, so a lambda passed here cannot capture anything.
    Printed(const char* tag, const char* name, void (*write)(const QString&))
        : dir(testsupport::makeTempDir(tag)), env("VELMOR_PDF_DIR", dir.c_str()), source(file(name))
    {
        write(source);
        doc.Open(source);
    }
    QStringList files() const { return QDir(QString::fromStdString(dir.string())).entryList({"*.pdf"}, QDir::Files); }
    QString file(const QString& name) const { return QString::fromStdString((dir / name.toStdString()).string()); }
    // The n-th file the PDF printer wrote for the document (from 1).
    QString nth(int n) const
    {
        // A repeated print does not replace the earlier file: lined.png gives lined.pdf first and
        // lined (2).pdf next.
        const QString base = QFileInfo(source).completeBaseName();
        return file(n == 1 ? base + ".pdf" : QStringLiteral("%1 (%2).pdf").arg(base).arg(n));
    }
};

// A4 portrait, the PDF printer's paper number for it.
void a4(TPrintSetting& ps)
{
    ps.SetPaperSize(9);
    ps.SetPaperOrientation(1);
}

struct PlaceCase {
    const char* what;
    void (*set)(TPrintSetting&);
    double x, y;   // expected line centres in mm from the paper's top left
};

TEST(Print, PlacesTheScanOnPaper)
{
    Printed out("place", "lined.png", pfx::writeLinedScan);
    const double w = pfx::kScanWidthMm, h = pfx::kScanHeightMm, lx = pfx::kScanLineX, ly = pfx::kScanLineY;
    // Fitting scales both axes by the one factor kA4W / w, because the width is what limits it. A
    // negative X offset moves the scan to the right, hence lx + 10.
    const PlaceCase cases[] = {
        {"1:1 top left", [](TPrintSetting&) {}, lx, ly},
        {"1:2", [](TPrintSetting& ps) { ps.SetDocumentScale(TPrintScale(1, 2)); }, lx / 2, ly / 2},
        {"offsets -10 mm and 20 mm", [](TPrintSetting& ps) { ps.SetDocumentOffsetX(-10), ps.SetDocumentOffsetY(20); },
         lx + 10, ly + 20},
        {"fit: the width fills the paper", [](TPrintSetting& ps) { ps.SetFitToPaper(true); }, lx * kA4W / w,
         ly * kA4W / w},
        {"centred and middle",
         [](TPrintSetting& ps) { ps.SetDocumentAlignHorizontal(alhCenter), ps.SetDocumentAlignVertical(alvMiddle); },
         (kA4W - w) / 2 + lx, (kA4H - h) / 2 + ly},
        {"right and bottom",
         [](TPrintSetting& ps) { ps.SetDocumentAlignHorizontal(alhRight), ps.SetDocumentAlignVertical(alvBottom); },
         kA4W - w + lx, kA4H - h + ly},
    };
    int n = 0;
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting ps;
        a4(ps);
        c.set(ps);
        ASSERT_TRUE(GetPrintModule()->Print(&out.doc, kPdf, ps, QString()));
        // Each case adds a file to the same folder, so n has to go up once for each print.
        const QString pdf = out.nth(++n);
        ASSERT_TRUE(QFile::exists(pdf)) << out.files().join(", ").toStdString();
        const QSizeF size = pfx::pageSizePoints(pdf);
        // PDF page sizes are in points, 72 to the inch, which makes A4 about 595.3 x 841.9.
        EXPECT_NEAR(size.width(), kA4W / 25.4 * 72, 0.5);
        EXPECT_NEAR(size.height(), kA4H / 25.4 * 72, 0.5);
        const pfx::LineAt at = pfx::findLines(pdf, 1, 0, 0, kA4W, kA4H, 150);
        EXPECT_NEAR(at.x, c.x, 0.5);
        EXPECT_NEAR(at.y, c.y, 0.5);
        // The 1-bit scan reaches the PDF as a 1-bit image.
        EXPECT_EQ(pfx::imageBits(pdf), QList<int>{1});
    }
}

TEST(Print, TheScanReachesThePdfFileAsItsOwnPixelsInGroup4)
{
    Printed out("g4", "lined.png", pfx::writeLinedScan);
    TPrintSetting ps;
    a4(ps);
    ASSERT_TRUE(GetPrintModule()->Print(&out.doc, kPdf, ps, QString()));
    const QString pdf = out.nth(1);
    QProcess list;
    list.start("pdfimages", {"-list", pdf});
    ASSERT_TRUE(list.waitForFinished(30000));
    const QStringList f = QString::fromLocal8Bit(list.readAllStandardOutput()).split('\n').value(2).simplified().split(' ');
    // A missing line splits into one empty field, so this stops the test before the indexes below
    // run past the end.
    ASSERT_GT(f.size(), 8);
    EXPECT_EQ(QStringList({f[3], f[4], f[7], f[8]}).join(' ').toStdString(), "600 300 1 ccitt");
    QProcess extract;
    // The last argument is a prefix to which pdfimages adds a number and the extension, so the
    // first image becomes img-000.png.
    extract.start("pdfimages", {"-png", pdf, out.file("img")});
    ASSERT_TRUE(extract.waitForFinished(30000));
    const QImage back(out.file("img-000.png")), scan(out.source);
    // The sizes must agree first, since the loop reads both images by the scan's coordinates.
    ASSERT_EQ(back.size(), scan.size());
    // Pixels are compared as dark or light around a grey of 128, so a mere difference in pixel
    // format between the two images does not count.
    int differ = 0;
    for (int y = 0; y < scan.height(); ++y)
        for (int x = 0; x < scan.width(); ++x)
            differ += (qGray(back.pixel(x, y)) < 128) != (qGray(scan.pixel(x, y)) < 128);
    EXPECT_EQ(differ, 0);
}

TEST(Print, PlacesTheDrawingAtScaleInEachUnit)
{
    Printed out("drawing", "lined.dxf", pfx::writeLinedDrawing);
    struct {
        const char* what;
        TDrawingUnit unit;
        int divisor;
        double mmPerUnit;
    } cases[] = {
        {"mm 1:1", duMM, 1, 1},
        {"inch 1:10: 2.54 mm a unit", duInch, 10, 2.54},
        {"m 1:500: 2 mm a unit", duM, 500, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting ps;
        a4(ps);
        ps.SetDrawingUnit(c.unit);
        ps.SetDocumentScale(TPrintScale(1, c.divisor));
        ps.SetDocumentOffsetX(-20);   // 20 mm from the paper's left edge
        ps.SetDocumentOffsetY(30);
        ASSERT_TRUE(GetPrintModule()->Print(&out.doc, kPdf, ps, QString()));
        const QString pdf = out.nth(++n);
        // In the inch case u is 2.54 mm: the search starts 22.54 mm from the left, and the lines
        // are expected at 20 + 25.4 = 45.4 mm across and 30 + 38.1 = 68.1 mm down.
        const double u = c.mmPerUnit;
        // Inside the frame, so its edges stay out of the region.
        const pfx::LineAt at = pfx::findLines(pdf, 1, 20 + u, 30 + u, 38 * u, 18 * u, 300);
        EXPECT_NEAR(at.x, 20 + 10 * u, 0.5);
        EXPECT_NEAR(at.y, 30 + 15 * u, 0.5);
        // Vector paths and real text: no image, and the text can be read back.
        EXPECT_TRUE(pfx::imageBits(pdf).isEmpty());
        EXPECT_TRUE(pfx::run("pdftotext", {pdf, "-"}).contains("Velmor"));
    }
}

TEST(Print, SendsOnlyThePagesInRangeAndEndsOnTheFirst)
{
    Printed out("range", "paged.tif", [](const QString& f) { pfx::writePagedTiff(f, 3); });
    ASSERT_EQ(out.doc.Pages(), 3);
    // A range selects pages but does not order them: "3;1" prints page 1 and then page 3.
    struct {
        const char* range;
        QList<double> lines;   // the line of each printed page, mm from the left
    } cases[] = {
        {"2", {60 * 25.4 / 300}},
        {"3;1", {30 * 25.4 / 300, 90 * 25.4 / 300}},
        {"1-2", {30 * 25.4 / 300, 60 * 25.4 / 300}},
        {"", {30 * 25.4 / 300, 60 * 25.4 / 300, 90 * 25.4 / 300}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        TPrintSetting ps;
        a4(ps);
        ps.SetRange(c.range);
        // Starting on the last page shows that Print itself goes back to the first. Active pages
        // count from 0, while a range counts from 1.
        out.doc.SetActivePage(2);
        ASSERT_TRUE(GetPrintModule()->Print(&out.doc, kPdf, ps, QString()));
        EXPECT_EQ(out.doc.ActivePage(), 0);
        const QString pdf = out.nth(++n);
        ASSERT_EQ(pfx::pageCount(pdf), c.lines.size());
        // Each line is expected two pixels, about 0.17 mm, to the right of its listed position.
        // The lines of neighbouring pages are 2.54 mm apart, so a wrong page cannot pass within
        // 0.2 mm.
        for (int p = 0; p < c.lines.size(); ++p)
            EXPECT_NEAR(pfx::findLines(pdf, p + 1, 0, 0, 50, 20, 300).x, c.lines[p] + 2 * 25.4 / 300, 0.2) << p;
    }
}

TEST(Print, FailuresAreShownAndStartNoJob)
{
    Printed out("fail", "lined.png", pfx::writeLinedScan);
    struct {
        const char* what;
        QString printer;
        void (*set)(TPrintSetting&);
    } cases[] = {
        {"no such printer", "No such printer", [](TPrintSetting&) {}},
        {"a range that is no range", kPdf, [](TPrintSetting& ps) { ps.SetRange("x"); }},
        {"spaces around the dash", kPdf, [](TPrintSetting& ps) { ps.SetRange("2 - 4"); }},
        {"an open span", kPdf, [](TPrintSetting& ps) { ps.SetRange("3-"); }},
        {"no placement: divisor 0", kPdf, [](TPrintSetting& ps) { ps.SetDocumentScale(TPrintScale(1, 0)); }},
        {"an offset past the Integer range", kPdf, [](TPrintSetting& ps) { ps.SetDocumentOffsetX(2147483647); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Print reports a failure in a single message box and returns false; the caller gets no
        // exception.
        Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::IDOK});
        TPrintSetting ps;
        c.set(ps);
        EXPECT_FALSE(GetPrintModule()->Print(&out.doc, c.printer, ps, QString()));
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_TRUE(boxes.Shown()[0].text.startsWith("Error printing document: " + out.source + "\nMessage: "))
            << boxes.Shown()[0].text.toStdString();
        // The cases share one folder, so a file left by an earlier one would fail here too. Ranges
        // and placement therefore have to be checked before the printer writes anything.
        EXPECT_TRUE(out.files().isEmpty()) << out.files().join(", ").toStdString();
        // The shared module must not hold on to a device context after a failure, or the next
        // print would start with it.
        EXPECT_FALSE(GetPrintModule()->RxPrinter.PrintDC());
    }
}

TEST(Print, InteractivePrintAsksForThePdfFile)
{
    Printed out("ask", "lined.png", pfx::writeLinedScan);
    // A module of its own keeps the Interactive flag out of the shared one that the other tests
    // print with.
    TdmoPrint module;
    module.Interactive = true;
    TPrintSetting ps;
    {
        // The empty result acts as a cancelled dialog: Print returns false and writes nothing. The
        // name offered is the document's own with the pdf extension, in the printer's folder.
        Script<ui::FileRequest, ui::FileResult> cancel(ui::FileDialogs(), {ui::FileResult{}});
        EXPECT_FALSE(module.Print(&out.doc, kPdf, ps, QString()));
        ASSERT_EQ(cancel.Shown().size(), 1u);
        EXPECT_EQ(cancel.Shown()[0].kind, ui::FileRequest::Save);
        EXPECT_EQ(cancel.Shown()[0].fileName, out.file("lined.pdf"));
        EXPECT_TRUE(out.files().isEmpty());
    }
    const QString chosen = out.file("chosen.pdf");
    Script<ui::FileRequest, ui::FileResult> pick(ui::FileDialogs(), {ui::FileResult{true, {chosen}, 1}});
    EXPECT_TRUE(module.Print(&out.doc, kPdf, ps, QString()));
    // The chosen path takes the place of the printer's own naming, so no lined.pdf may appear
    // beside it.
    EXPECT_EQ(out.files(), QStringList{"chosen.pdf"});
    EXPECT_EQ(pfx::pageCount(chosen), 1);
}

TEST(Print, SettingsReachTheDeviceContext)
{
    Printed out("dc", "lined.png", pfx::writeLinedScan);
    TdmoPrint module;
    TPrintSetting ps;
    ps.SetPaperSize(8);   // A3
    ps.SetPaperOrientation(2);
    ps.SetCopies(3);
    HDC dc = module.PrintDCwithSettings(kPdf, ps);
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->printer()->pageLayout().pageSize().id(), QPageSize::A3);
    EXPECT_EQ(dc->printer()->pageLayout().orientation(), QPageLayout::Landscape);
    EXPECT_EQ(dc->printer()->copyCount(), 3);
    // An unknown printer gives a null context, which callers have to test for before using it.
    EXPECT_FALSE(module.PrintDCwithSettings("No such printer", ps));

    // Replacing the context releases the old one: the printer never keeps a dangling one.
    module.RxPrinter.SetPrintDC(dc);
    // The handle is deleted from outside RxPrinter, which must then report no context instead of
    // the deleted one.
    DeleteDC(dc);
    EXPECT_FALSE(module.RxPrinter.PrintDC());
}

}  // namespace
