/*
 * Checks what a TRxDoc reports after it opens raster data, and what is left of it after an open
 * fails. The tests write or encode small images, hand them over as a file name, a byte array or a
 * device, and read size, resolution, page data and type back. With a two-page TIFF the active page
 * decides the size and resolution the document reports. Bad input must surface as EOleException,
 * and a failed open on a document already in use must leave it closed, not showing the former
 * image.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <cstring>

#include "engine/rxdoc.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

struct Info {
    QString name, comp;
    int dpi = 0;
    double scale = 0, tx = 0, ty = 0, w = 0, h = 0;
};
// The index counts from 0. An exception from GetPageInfo passes through, which the out-of-range
// check relies on.
Info pageInfo(TRxDoc& d, int i)
{
    Info p;
    d.GetPageInfo(i, p.name, p.comp, p.dpi, p.scale, p.tx, p.ty, p.w, p.h);
    return p;
}

TEST(RxDocRaster, OpensEachImageFormatWithSizeDpiAndKind)
{
    const auto dir = testsupport::makeTempDir("raster");
    QImage img = fx::boxImage(40, 30, QRect(0, 0, 10, 10));
    img.setDotsPerMeterX(7874);   // 200 dpi
    img.setDotsPerMeterY(7874);
    struct Case { const char* file; const char* fmt; QImage::Format f; const char* check; };
    const Case cases[] = {{"a.png", "png", QImage::Format_RGB32, "PNG"},
                          {"a.jpg", "jpeg", QImage::Format_RGB32, "JPEG"},
                          {"a.bmp", "bmp", QImage::Format_RGB32, "BMP"},
                          {"a.gif", "gif", QImage::Format_Indexed8, "GIF"},
                          {"mono.png", "png", QImage::Format_Mono, "PNG"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = fx::path(dir, c.file);
        // Qt reads GIF but has no writer for it, so the fixture builds those bytes.
        if (QByteArray(c.fmt) == "gif")
            fx::writeFile(file, fx::gifOf(img));
        else
            ASSERT_TRUE(QImageWriter(file, c.fmt).write(img.convertToFormat(c.f)));
        TRxDoc d;
        QString format;
        int preview = -1;
        // Check runs before Open, on a document that holds nothing yet. Starting preview at -1
        // makes the expected 0 prove that it was written.
        d.Check(file, format, preview);
        EXPECT_EQ(format, c.check);
        EXPECT_EQ(preview, 0);
        d.Open(file);
        EXPECT_EQ(d.type_(), 1);
        EXPECT_EQ(d.Pages(), 1);
        EXPECT_EQ(d.Width(), 40);
        EXPECT_EQ(d.Height(), 30);
        EXPECT_EQ(d.NumLayers(), 0);
        EXPECT_EQ(d.NumPens(), c.f == QImage::Format_Mono ? 1 : 0);   // a 1-bit page's ink
        EXPECT_EQ(d.LocalName(), file);
        const Info p = pageInfo(d, 0);
        EXPECT_EQ(p.scale, 1.0);
        EXPECT_EQ(p.w, 40);
        EXPECT_GT(p.dpi, 0);
        // 7874 dots per metre times 0.0254 is 199.9996, so the resolution has to be rounded;
        // cutting it off would give 199.
        if (QByteArray(c.fmt) != "gif" && QByteArray(c.fmt) != "bmp") {
            EXPECT_EQ(p.dpi, 200);
        }
        double s, tx, ty;
        d.GetScalingInfo(s, tx, ty);
        EXPECT_EQ(s, 1.0);
    }
}

TEST(RxDocRaster, TwoPageTiffGivesPagesWithTheirOwnInfo)
{
    const auto dir = testsupport::makeTempDir("tiff");
    const QString file = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(file);
    TRxDoc d;
    d.Open(file);
    EXPECT_EQ(d.type_(), 2);
    EXPECT_EQ(d.Pages(), 2);
    const Info p0 = pageInfo(d, 0), p1 = pageInfo(d, 1);
    EXPECT_EQ(p0.dpi, 300);
    EXPECT_EQ(p0.comp, "CCITT Group 4");
    EXPECT_EQ(p0.w, 64);
    EXPECT_EQ(p1.dpi, 100);
    EXPECT_EQ(p1.comp, "None");
    EXPECT_EQ(p1.h, 10);
    // Reading the info of page 1 above must not activate it: the document still reports the first
    // page.
    EXPECT_EQ(d.DPI(), 300);
    EXPECT_EQ(d.Width(), 64);
    d.SetActivePage(1);
    EXPECT_EQ(d.ActivePage(), 1);
    EXPECT_EQ(d.Width(), 20);
    EXPECT_EQ(d.DPI(), 100);
    EXPECT_THROW(d.SetActivePage(2), EOleException);
    EXPECT_THROW(pageInfo(d, -1), EOleException);
}

TEST(RxDocRaster, OpenStreamTakesBytesDevicesAndPaths)
{
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    fx::boxImage(8, 6, QRect(0, 0, 1, 1)).save(&b, "PNG");
    b.close();
    TRxDoc d;
    d.OpenStream(QVariant(png));
    EXPECT_EQ(d.Width(), 8);
    // The device is handed over unopened, and the document still holds the image from the bytes,
    // so this also covers opening over an open document.
    QBuffer dev(&png);
    d.OpenStream(QVariant::fromValue(static_cast<QObject*>(&dev)));
    EXPECT_EQ(d.Height(), 6);
    EXPECT_THROW(d.OpenStream(QVariant(42)), EOleException);
    EXPECT_THROW(d.OpenStream(QVariant(QByteArray("not an image at all"))), EOleException);
    // The device open above had succeeded; the two failures must not leave its image behind.
    EXPECT_FALSE(d.IsOpen());
}

TEST(RxDocRaster, DamagedFilesFailWithEngineErrors)
{
    const auto dir = testsupport::makeTempDir("bad");
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    fx::boxImage(64, 64, QRect(3, 3, 9, 9)).save(&b, "PNG");
    const QString tif = fx::path(dir, "t.tif");
    fx::writeTwoPageTiff(tif);
    QFile tf(tif);
    ASSERT_TRUE(tf.open(QIODevice::ReadOnly));
    const QByteArray tiff = tf.readAll();
    auto encoded = [](const char* format) {
        QByteArray bytes;
        QBuffer out(&bytes);
        out.open(QIODevice::WriteOnly);
        fx::boxImage(48, 40, QRect(5, 5, 20, 9)).save(&out, format);
        return bytes;
    };
    const QByteArray gif = fx::gifOf(fx::boxImage(48, 40, QRect(5, 5, 20, 9)));
    for (const QByteArray& good : {png, tiff, encoded("JPEG"), encoded("BMP"), gif}) {
        // Cut at several places and flip bytes: always an error or a clean open, never a crash.
        for (int cut : {8, 20, int(good.size() / 2), int(good.size() - 3)}) {
            // A new document for each attempt keeps one damaged input from affecting the next.
            TRxDoc d;
            try {
                d.OpenStream(QVariant(good.left(cut)));
            } catch (const EOleException&) {
            }
        }
        // One byte is damaged per attempt, in steps of 7 to keep the run short. If the open still
        // succeeds, the image must at least have a width.
        for (int i = 0; i < good.size(); i += 7) {
            QByteArray bad = good;
            bad[i] = char(bad[i] ^ 0x5A);
            TRxDoc d;
            try {
                d.OpenStream(QVariant(bad));
                EXPECT_GT(d.Width(), 0);
            } catch (const EOleException&) {
            }
        }
    }
    // A header that claims 60000 x 60000 pixels of 24 bits: refused before anything is allocated.
    QByteArray huge = encoded("BMP");
    // A BMP header holds the width at byte 18 and the height at byte 22, four bytes each. The
    // claim comes to 60000 * 60000 * 3 = 10.8 billion bytes.
    const qint32 side = 60000;
    std::memcpy(huge.data() + 18, &side, 4);
    std::memcpy(huge.data() + 22, &side, 4);
    TRxDoc h;
    EXPECT_THROW(h.OpenStream(QVariant(huge)), EOleException);

    TRxDoc d;
    EXPECT_THROW(d.Open(fx::path(dir, "missing.png")), EOleException);
    // The PNG signature and header chunk take 8 + 8 + 13 = 29 bytes before the checksum, so 30
    // bytes end one byte into it.
    EXPECT_THROW(d.OpenStream(QVariant(png.left(30))), EOleException);
}

TEST(RxDocRaster, ProgressIsReportedAndAbortEndsTheOpen)
{
    const auto dir = testsupport::makeTempDir("progress");
    const QString file = fx::path(dir, "p.png");
    ASSERT_TRUE(fx::boxImage(10, 10, QRect()).save(file));
    TRxDoc d;
    std::vector<int> seen;
    d.OnProgress = [&](TRxDoc&, int v, bool&) { seen.push_back(v); };
    d.Open(file);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // The abort is raised at the first report. The document was open from the run before, so the
    // checks below also show that the old image is dropped.
    d.OnProgress = [](TRxDoc&, int, bool& abort) { abort = true; };
    EXPECT_THROW(d.Open(file), EOleException);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.type_(), 0);
}

}  // namespace
