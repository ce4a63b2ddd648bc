// Scans drawn reduced: the raster draw methods, and the one pen of a 1-bit scan.
#include <gtest/gtest.h>

#include <QBuffer>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int kSide = 2400, kLines = 60, kSpacing = 40;

// A 1-bit scan with kLines one-pixel black lines across and as many down.
QString gridScan()
{
    QImage scan(kSide, kSide, QImage::Format_Mono);
    scan.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    scan.fill(0);
    for (int i = 0; i < kLines; ++i) {
        const int at = 7 + i * kSpacing;
        for (int t = 0; t < kSide; ++t) {
            scan.setPixel(t, at, 1);
            scan.setPixel(at, t, 1);
        }
    }
    const QString file = fx::path(testsupport::makeTempDir("scan"), "grid.png");
    EXPECT_TRUE(scan.save(file));
    return file;
}

QImage draw(TRxDoc& d, int method, double scale)
{
    const int side = int(std::ceil(kSide * scale));
    QImage img(side, side, QImage::Format_RGB32);
    TRxDisplay disp;
    disp.SetRasterDrawMethod(method);
    HDC dc = CreateImageDC(img);
    disp.Draw(dc, &d, 0, 0, 0, side, side, 0, 0, scale, scale);
    DeleteDC(dc);
    return img;
}

// Runs of pixels darker than the paper along a row (across) or a column (down).
int inkRuns(const QImage& img, int at, bool across)
{
    int runs = 0;
    bool in = false;
    for (int t = 0; t < (across ? img.width() : img.height()); ++t) {
        const bool ink = qGray(across ? img.pixel(t, at) : img.pixel(at, t)) < 250;
        runs += ink && !in;
        in = ink;
    }
    return runs;
}

TEST(RasterDrawMethods, PreserveBlackKeepsEveryLineAtAnyReduction)
{
    TRxDoc d;
    d.Open(gridScan());
    for (const double reduction : {1.5, 3.0, 5.5, 12.0, 17.0}) {
        SCOPED_TRACE(reduction);
        const QImage img = draw(d, 2, 1 / reduction);
        // Between two lines, so only the lines of the other direction are met: each of them is
        // black where it falls, not a grey of its share of the pixel.
        const int between = int((7 + kSpacing / 2) / reduction);
        int across = 0, down = 0;
        for (int i = 0; i < kLines; ++i) {
            const int at = int((7 + i * kSpacing) / reduction);
            int darkest[2] = {255, 255};
            for (int t = std::max(0, at - 1); t <= std::min(img.width() - 1, at + 1); ++t) {
                darkest[0] = std::min(darkest[0], qGray(img.pixel(t, between)));
                darkest[1] = std::min(darkest[1], qGray(img.pixel(between, t)));
            }
            across += darkest[0] < 20;
            down += darkest[1] < 20;
        }
        EXPECT_EQ(across, kLines);
        EXPECT_EQ(down, kLines);
        if (reduction < 16) {   // apart by more than two pixels: separate lines on the screen
            EXPECT_EQ(inkRuns(img, between, true), kLines);
        }
    }
}

TEST(RasterDrawMethods, NormalSamplesAntiAliasingGivesGreys)
{
    TRxDoc d;
    d.Open(gridScan());
    const double scale = 1 / 12.0;
    const int between = int((7 + kSpacing / 2) * scale);
    const QImage normal = draw(d, 0, scale);
    EXPECT_LT(inkRuns(normal, between, true), kLines);   // sampling misses lines

    const QImage smooth = draw(d, 1, scale);
    EXPECT_EQ(inkRuns(smooth, between, true), kLines);
    int greys = 0, black = 0;
    for (int x = 0; x < smooth.width(); ++x) {
        const int g = qGray(smooth.pixel(x, between));
        greys += g >= 20 && g < 250;
        black += g < 20;
    }
    EXPECT_GE(greys, kLines);   // a line is the grey of its share of the pixel
    EXPECT_EQ(black, 0);
}

TEST(RasterDrawMethods, OneBitScanHasOnePenThatRecoloursItsInk)
{
    TRxDoc d;
    d.Open(gridScan());
    ASSERT_EQ(d.NumPens(), 1);
    int no, style;
    double width;
    std::int32_t colour;
    d.GetPenInfo(0, no, style, width, colour);
    EXPECT_EQ(colour, 0x000000);
    d.SetPenTableIndex(0, -1, -1, 0x0000FF);   // red
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        const QImage img = draw(d, method, method == 0 ? 1.0 : 1 / 3.0);
        const int at = method == 0 ? 7 : 2;   // on the first line down
        const QColor c = img.pixelColor(at, 100);
        EXPECT_GT(c.red() - c.green(), 50);   // red, or a mix of red and the white paper
        EXPECT_EQ(c.green(), c.blue());
        EXPECT_EQ(img.pixelColor(at + 5, 101), QColor(Qt::white));
    }
    d.RestorePenTable();
    d.GetPenInfo(0, no, style, width, colour);
    EXPECT_EQ(colour, 0x000000);

    const QString colourFile = fx::path(testsupport::makeTempDir("colour"), "c.png");
    ASSERT_TRUE(fx::boxImage(40, 24, QRect(4, 4, 12, 7)).save(colourFile));
    TRxDoc colourImage;
    colourImage.Open(colourFile);
    EXPECT_EQ(colourImage.NumPens(), 0);
}

TEST(RasterFiles, FarTooSmallForTheClaimedImageIsRefusedBeforeDecoding)
{
    // A small GIF claiming 12336 x 20539 pixels, and a TIFF claiming 16000 x 16000 uncompressed.
    QByteArray gif = fx::gifOf(fx::boxImage(40, 24, QRect(4, 4, 12, 7)));
    const auto le16 = [](QByteArray& b, int at, int v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    le16(gif, 6, 12336);
    le16(gif, 8, 20539);
    const int descriptor = int(gif.indexOf(',', 13));
    ASSERT_GT(descriptor, 0);
    le16(gif, descriptor + 5, 12336);
    le16(gif, descriptor + 7, 20539);

    QByteArray tif;
    {
        QBuffer b(&tif);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(fx::boxImage(40, 24, QRect(4, 4, 12, 7)).save(&b, "TIFF"));
    }
    // The width and length entries of the first directory (short or long values).
    const int ifd = int(quint8(tif[4]) | quint8(tif[5]) << 8 | quint8(tif[6]) << 16 | quint8(tif[7]) << 24);
    const int entries = quint8(tif[ifd]) | quint8(tif[ifd + 1]) << 8;
    for (int i = 0; i < entries; ++i) {
        const int e = ifd + 2 + 12 * i;
        const int tag = quint8(tif[e]) | quint8(tif[e + 1]) << 8;
        if (tag == 256 || tag == 257) {
            tif[e + 2] = 4;   // a long
            tif[e + 3] = 0;
            le16(tif, e + 8, 16000);
            le16(tif, e + 10, 0);
        }
    }
    for (const QByteArray& file : {gif, tif}) {
        TRxDoc d;
        try {
            d.OpenStream(QVariant(file));
            ADD_FAILURE() << "opened";
        } catch (const EOleException& e) {
            EXPECT_NE(std::string(e.what()).find("too small"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(d.IsOpen());
    }
}

}  // namespace
