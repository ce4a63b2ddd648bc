/*
 * Checks how a source name becomes a target path, how the raster size is worked out, and what a
 * batch does with good, damaged and already converted files. The fixture switches the engine on
 * and creates an empty output folder, so a listing of it shows just what a run left there. The
 * batch tests fill a TConvertJob, hook the module's events with lambdas that record into local
 * variables, and compare ConvertFiles' return value with those events and the files on disk. The
 * job holds a plain pointer to its settings, which must therefore outlive the run.
 */
#include "viewer/print/dmoconvert.h"

#include "engine/rxdoc.h"
#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

TEST(ConvertDestination, OnlyTheDocumentsNamePartGoesIntoTheFolder)
{
    struct Case { const char* localName; const char* expected; };
    // Both slash styles end the folder part, so ..\..\boot.ini keeps only boot. Only the last
    // extension is replaced, archive.v2.dxf giving archive.v2.tif, and a leading dot belongs to
    // the name. A path with no name part left gives an empty string instead of a target.
    const Case cases[] = {
        {"/data/plans/plan.dwg", "/out/plan.tif"},
        {"C:\\work\\plan.dwg", "/out/plan.tif"},
        {"../../etc/passwd", "/out/passwd.tif"},
        {"..\\..\\boot.ini", "/out/boot.tif"},
        {"/x/archive.v2.dxf", "/out/archive.v2.tif"},
        {"/x/noextension", "/out/noextension.tif"},
        {"/x/.hidden", "/out/.hidden.tif"},
        {"/x/..", ""},
        {"/x/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertDestination("/out", c.localName, "tif"), c.expected) << c.localName;
        EXPECT_EQ(ConvertDestination("/out/", c.localName, "tif"), c.expected) << c.localName;
    }
}

class ConvertModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRxEngineEnabled(true);   // as the program starts it; the multi-page filters come from the engine
        dir = testsupport::makeTempDir("convert");
        out = pfx::path(dir, "out");
        ASSERT_TRUE(QDir().mkpath(out));
    }
    QStringList outputs() const { return QDir(out).entryList(QDir::Files, QDir::Name); }

    std::filesystem::path dir;
    QString out;
    TdmoConvert module;
};

TEST_F(ConvertModule, RasterSizeFromTheDocumentTheAspectRatioAndTheOrientation)
{
    const QString scan = pfx::path(dir, "scan.png");   // 600 x 300 pixels at 300 dpi
    pfx::writeLinedScan(scan);
    TRxDoc doc;
    doc.Open(scan);
    struct Case {
        const char* what;
        bool useDocumentSize, aspect, portrait;
        int width, height, dpi;
        QSize expected;
    };
    // The scan is 600 / 300 = 2 inches wide, so 100 dpi gives 200 x 100 and the 1024 x 768 is
    // ignored. With the 2 to 1 aspect ratio kept, a height of 600 gives a width of 1200 and a
    // width of 500 a height of 250; the side set to 1 is replaced.
    const Case cases[] = {
        {"document size at 100 dpi, no swap", true, false, true, 1024, 768, 100, QSize(200, 100)},
        {"portrait swaps", false, false, true, 1024, 768, 100, QSize(768, 1024)},
        {"landscape keeps", false, false, false, 1024, 768, 100, QSize(1024, 768)},
        {"width from the aspect ratio", false, true, false, 1, 600, 100, QSize(1200, 600)},
        {"height from the aspect ratio", false, true, false, 500, 1, 100, QSize(500, 250)},
    };
    for (const Case& c : cases) {
        TSaveAsSetting s;
        s.SetUseDocumentSize(c.useDocumentSize);
        s.SetMaintainAspectRatio(c.aspect);
        s.SetIsPortrait(c.portrait);
        s.SetWidth(c.width);
        s.SetHeight(c.height);
        s.Setdpi(c.dpi);
        int bpp = 0, dpi = 0;
        EXPECT_EQ(ConvertRasterSize(doc, s, bpp, dpi), c.expected) << c.what;
        EXPECT_EQ(dpi, c.dpi) << c.what;
    }
}

TEST_F(ConvertModule, ABatchReportsTheDamagedFileAndConvertsTheOthersWithNothingHalfWritten)
{
    const QString scan = pfx::path(dir, "scan.png");
    pfx::writeLinedScan(scan);
    const QString paged = pfx::path(dir, "paged.tif");
    pfx::writePagedTiff(paged, 3);
    const QString damaged = pfx::path(dir, "damaged.tif");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A TIFF header whose first directory claims 65535 entries and ends at once.
        static const char bytes[] = "II*\0\x08\0\0\0\xff\xff garbage";
        // The data holds null bytes, so its length comes from the array; a string length would
        // stop after three characters. The 1 taken off is the closing null.
        f.write(bytes, sizeof bytes - 1);
    }
    TSaveAsSetting setting;
    setting.SetUseDocumentSize(true);
    setting.Setdpi(150);
    TConvertJob job;
    // The damaged file sits in the middle: a converted paged.tif then proves that the run went on
    // after the error.
    job.files = {scan, damaged, paged};
    job.folder = out;
    job.format = "Tagged Image File Format";
    job.extension = "tif";
    job.setting = &setting;

    QStringList errors, converted;
    module.OnError = [&](const QString& file, const QString& message, bool&) {
        errors << file;
        EXPECT_FALSE(message.isEmpty());
    };
    module.OnDocumentConverted = [&](const QString&, const QString& destination) { converted << destination; };
    EXPECT_EQ(module.ConvertFiles(job), 2);
    EXPECT_EQ(errors, QStringList{damaged});
    EXPECT_EQ(converted, QStringList({out + "/scan.tif", out + "/paged.tif"}));
    EXPECT_EQ(outputs(), QStringList({"paged.tif", "scan.tif"}));   // no partial file left
    // Read back by libtiff's own tool: every page of the paged file, at 1 bit.
    const QString info = pfx::run("tiffinfo", {out + "/paged.tif"});
    EXPECT_EQ(info.count("Bits/Sample: 1"), 3) << info.toStdString();
    // 600 x 300 pixels at 300 dpi become half as many each way at 150 dpi.
    EXPECT_EQ(QImageReader(out + "/scan.tif").size(), QSize(300, 150));

    // Kept targets are skipped without a converted event; abort at the second file ends the run.
    converted.clear();
    MessageScript boxes(ui::MessageBoxes(), std::vector<int>{ui::mrNo});
    int progress = 0;
    // False for the first file and true for the second, so the run stops before it asks about
    // paged.tif and one scripted answer is enough.
    module.OnFileProgress = [&](const QString&, bool& abort) { abort = ++progress == 2; };
    EXPECT_EQ(module.ConvertFiles(job), 0);
    EXPECT_EQ(progress, 2);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "File '" + out + "/scan.tif' already exists. Overwrite?");
    EXPECT_TRUE(converted.isEmpty());
}

TEST_F(ConvertModule, DrawingsToVectorFilesAndAScanRefusedAsOne)
{
    const QString drawing = pfx::path(dir, "lines.dxf");
    pfx::writeLinedDrawing(drawing);
    const QString scan = pfx::path(dir, "scan.png");
    pfx::writeLinedScan(scan);
    QStringList errors;
    module.OnError = [&](const QString& file, const QString& message, bool&) {
        errors << file;
        EXPECT_EQ(message, "Could not convert " + scan + " to vector file.\nDocument has invalid format.");
    };
    TConvertJob job;
    job.files = {scan, drawing};
    job.folder = out;
    job.rasterize = false;
    job.format = "Acrobat PDF";
    job.extension = "pdf";
    EXPECT_EQ(module.ConvertFiles(job), 1);
    EXPECT_EQ(errors, QStringList{scan});
    EXPECT_EQ(pfx::pageCount(out + "/lines.pdf"), 1);
    // A PDF of a drawing counts its units as millimetres: 40 x 20 mm.
    const QSizeF page = pfx::pageSizePoints(out + "/lines.pdf");
    // With 72 points to an inch of 25.4 mm, 40 mm is about 113.4 points and 20 mm about 56.7; half
    // a point is left for rounding.
    EXPECT_NEAR(page.width(), 40 * 72 / 25.4, 0.5);
    EXPECT_NEAR(page.height(), 20 * 72 / 25.4, 0.5);

    job.files = {drawing};
    job.format = "Scalable Vector Graphics";
    job.extension = "svg";
    EXPECT_EQ(module.ConvertFiles(job), 1);
    EXPECT_TRUE(QFile(out + "/lines.svg").size() > 0);
}

}  // namespace
