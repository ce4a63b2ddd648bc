/*
 * Prints a small TIFF to the PDF printer and checks the engine's save filter tables and their
 * stored settings. The printing part opens a printer, hands it to a device context, gives that
 * context to the print object and runs StartDoc, StartPage, Print, EndPage and EndDoc in that
 * order. The finished PDF is then read back with the poppler command-line tools, which have to be
 * installed. The filter part works on a registry key under the current user that the engine is
 * started with.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include "engine/rxdoc.h"
#include "engine/rxengine.h"
#include "engine/rxprinter.h"
#include "fixtures.h"
#include "platform/ui/dialogs.h"
#include "platform/win/registry.h"
#include "tests/support/sandbox.h"

namespace {

// Blocks for up to 30 seconds. A program that cannot start, takes too long or exits with a
// non-zero code gives a null string, so a later check for expected text fails.
QString run(const QString& prog, const QStringList& args)
{
    QProcess p;
    p.start(prog, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The page rendered at 20 dpi by poppler.
QImage rasterise(const QString& pdf, int page)
{
    const QString base = pdf + QStringLiteral(".p");
    // With -singlefile the tool writes base.png with no page number added. A second page
    // overwrites the first one's file, which is harmless because QImage has already loaded the
    // pixels. If the tool fails on the first page, the image is null and the caller's assertion
    // catches it.
    run("pdftoppm", {"-r", "20", "-f", QString::number(page), "-l", QString::number(page), "-png", "-singlefile", pdf, base});
    return QImage(base + ".png");
}

TEST(RxPrinter, PrintsPagesToThePdfPrinter)
{
    const auto dir = testsupport::makeTempDir("print");
    // Set before the printer is opened; the finished PDF is looked for in this directory.
    qputenv("VELMOR_PDF_DIR", QByteArray::fromStdString(dir.string()));
    ASSERT_TRUE(ui::printerNames().contains(ui::kPdfPrinterName));
    auto qp = ui::openPrinter(ui::kPdfPrinterName);
    ASSERT_TRUE(qp);
    qp->setPageSize(QPageSize(QPageSize::A4));
    qp->setPageMargins(QMarginsF(0, 0, 0, 0));
    // The page size and margins are set first, because the move leaves qp empty.
    HDC dc = CreatePrinterDC(std::move(qp));

    const QString tif = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(tif);
    TRxDoc d;
    d.Open(tif);
    TRxPrinter pr;
    pr.SetPrintDC(dc);
    ASSERT_GT(pr.HorizontalDPI(), 0);
    const int w = pr.PrinterWidth(), h = pr.PrinterHeight();
    // Pixels divided by dpi give inches: 210 mm / 25.4 is about 8.27. Zero margins make the
    // printable width the full paper width.
    EXPECT_NEAR(double(w) / pr.HorizontalDPI(), 210 / 25.4, 0.02);
    EXPECT_NEAR(double(h) / pr.VerticalDPI(), 297 / 25.4, 0.02);

    // The folder does not matter: the output is expected as two.pdf in the temporary directory.
    pr.StartDoc(QStringLiteral("/some/folder/two.tif"));
    for (int page = 0; page < 2; ++page) {
        d.SetActivePage(page);
        pr.StartPage();
        // Page 1 (64 x 32, left half black) over the top half of the paper's width.
        const double scale = double(w) / 2 / d.Width();
        pr.Print(&d, 0, 0, 0, 0, 0, scale, scale);
        EXPECT_EQ(pr.PageTransform().map(QPointF(d.Width(), 0)), QPointF(w / 2.0, 0));
        pr.EndPage();
    }
    pr.EndDoc();
    pr.EndDoc();   // a second end changes nothing

    const QString pdf = fx::path(dir, "two.pdf");
    const QString info = run("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+2"))) << info.toStdString();
    EXPECT_TRUE(info.contains("595")) << info.toStdString();   // A4 width in points
    const QImage p1 = rasterise(pdf, 1);
    ASSERT_FALSE(p1.isNull());
    // At 20 dpi the page is about 165 x 234; the printed page 1 is 83 x 41 from the top left.
    EXPECT_LT(qGray(p1.pixel(10, 10)), 80);    // black left half
    // The black half ends near x = 41 and the image near x = 83, so x = 60 lies in the white half.
    EXPECT_GT(qGray(p1.pixel(60, 10)), 200);   // white right half
    EXPECT_GT(qGray(p1.pixel(10, 80)), 200);   // below the image: paper
    const QImage p2 = rasterise(pdf, 2);
    ASSERT_FALSE(p2.isNull());
    EXPECT_NEAR(qGray(p2.pixel(10, 10)), 128, 20);   // the grey page

    // The owner releases the context: the printer never touches it again.
    DeleteDC(dc);
    EXPECT_FALSE(pr.PrintDC());
    EXPECT_EQ(pr.PrinterWidth(), 0);
    EXPECT_THROW(pr.StartDoc("again"), EOleException);
    EXPECT_THROW(pr.Print(&d, 0, 0, 0, 0, 0, 1, 1), EOleException);
    // Ending without a job stays quiet, unlike StartDoc and Print.
    pr.EndDoc();
}

TEST(RxPrinter, PrintOutsideAJobIsAnError)
{
    auto qp = ui::openPrinter(ui::kPdfPrinterName);
    HDC dc = CreatePrinterDC(std::move(qp));
    TRxPrinter pr;
    pr.SetPrintDC(dc);
    TRxDoc d;
    // One line from (0, 0) to (1, 1): the document has something to print, so the missing StartDoc
    // is what makes the calls below throw.
    d.OpenStream(QVariant(fx::dxfWithEntities("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n")));
    EXPECT_THROW(pr.Print(&d, 0, 0, 0, 0, 0, 1, 1), EOleException);
    EXPECT_THROW(pr.StartPage(), EOleException);
    EXPECT_FALSE(ui::openPrinter("no such printer here"));
}

TEST(RxEngineFilters, TablesHaveUniqueNamesAndTheFlagsConversionNeeds)
{
    TRxEngine e;
    e.Start(HKEY_CURRENT_USER, "Software\\Vevidare\\RxFilters");
    ASSERT_EQ(e.NumRasterSaveFilters(), 5);
    ASSERT_EQ(e.NumVectorSaveFilters(), 3);
    QStringList filterNames, rasterFormats, vectorFormats;
    QString name, group, format, ext, version;
    int bits, setup, multi;
    for (int i = 0; i < e.NumRasterSaveFilters(); ++i) {
        e.GetRasterSaveFilterInfo2(i, name, group, format, ext, version, bits, setup, multi);
        filterNames << name;
        // Lower case makes the lookups and the duplicate check below ignore case.
        rasterFormats << format.toLower();
        const bool multiExpected = format == "Tagged Image File Format" || format == "Acrobat PDF";
        EXPECT_EQ(multi, multiExpected ? 1 : 0) << format.toStdString();
    }
    for (int i = 0; i < e.NumVectorSaveFilters(); ++i) {
        e.GetVectorSaveFilterInfo(i, name, group, format, ext, version, setup);
        filterNames << name;
        vectorFormats << format.toLower();
    }
    EXPECT_TRUE(rasterFormats.contains("acrobat pdf"));
    EXPECT_TRUE(vectorFormats.contains("acrobat pdf"));
    EXPECT_TRUE(vectorFormats.contains("scalable vector graphics"));
    // removeDuplicates returns how many entries it removed, so 0 means unique. Names from both
    // tables share one list because FilterSetup finds a filter by name alone; a format such as
    // Acrobat PDF may be in both tables.
    EXPECT_EQ(filterNames.removeDuplicates(), 0);
    EXPECT_EQ(rasterFormats.removeDuplicates(), 0);
    EXPECT_EQ(vectorFormats.removeDuplicates(), 0);
    // Valid indexes are 0 to 4, so 5 is the first one past the end.
    EXPECT_THROW(e.GetRasterSaveFilterInfo(5, name, group, format, ext, version, bits, setup), EOleException);
}

TEST(RxEngineFilters, FilterSetupStoresItsSettingsAndStartReadsThem)
{
    TRxEngine e;
    e.Start(HKEY_CURRENT_USER, "Software\\Vevidare\\RxFilters");
    QString pdfName, n, g, f, x, v;
    int setup = 0;
    e.GetVectorSaveFilterInfo(0, pdfName, g, f, x, v, setup);
    ASSERT_EQ(setup, 1);
    {
        // Plays the user: types a title into the dialog and accepts it. The block ends this script
        // before the next one is created.
        ui::Script<ui::ModalRequest, int> answer(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
            r.dialog->findChild<QLineEdit*>()->setText("Plan set");
            return int(ui::mrOk);
        });
        e.FilterSetup(nullptr, 10, 20, "Filter Setup", pdfName);
        ASSERT_EQ(answer.Shown().size(), 1u);
        EXPECT_EQ(answer.Shown()[0].title, "Filter Setup");
    }
    TRegistry reg(HKEY_CURRENT_USER);
    // The settings sit in a subkey named after the filter, below the key given to Start.
    ASSERT_TRUE(reg.OpenKeyReadOnly(("\\Software\\Vevidare\\RxFilters\\" + pdfName).toStdString()));
    EXPECT_EQ(reg.ReadString("Title"), "Plan set");
    e.Stop();
    e.Start(HKEY_CURRENT_USER, "Software\\Vevidare\\RxFilters");
    EXPECT_EQ(rx::engineSettings().pdfTitle, "Plan set");

    // Cancel stores nothing; a filter without settings or an unknown one is an error.
    {
        ui::Script<ui::ModalRequest, int> answer(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
            r.dialog->findChild<QLineEdit*>()->setText("other");
            return int(ui::mrCancel);
        });
        e.FilterSetup(nullptr, 0, 0, "Filter Setup", pdfName);
    }
    // The key is still open from before, so this reads the value as it stands after the cancelled
    // dialog.
    EXPECT_EQ(reg.ReadString("Title"), "Plan set");
    e.GetVectorSaveFilterInfo(1, n, g, f, x, v, setup);
    EXPECT_THROW(e.FilterSetup(nullptr, 0, 0, "x", n), EOleException);
    EXPECT_THROW(e.FilterSetup(nullptr, 0, 0, "x", "nothing"), EOleException);
}

}  // namespace
