#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <tiffio.h>

#include "engine/rxconverter.h"
#include "engine/rxdoc.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

QString pdfInfo(const QString& pdf)
{
    QProcess p;
    p.start("pdfinfo", {pdf});
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// "colour bpc enc" of each image in a PDF, as pdfimages lists them (e.g. "gray 1 ccitt").
QStringList pdfImages(const QString& pdf)
{
    QProcess p;
    p.start("pdfimages", {"-list", pdf});
    p.waitForFinished(30000);
    QStringList images;
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].simplified().split(' ');
        if (f.size() > 9)
            images << f[5] + ' ' + f[7] + ' ' + f[8];
    }
    return images;
}

int tiffBits(const QString& file, int page)
{
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "r");
    if (!t)
        return -1;
    uint16_t bits = 0, spp = 1;
    if (TIFFSetDirectory(t, uint16_t(page))) {
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    }
    TIFFClose(t);
    return bits * spp;
}

class Converter : public ::testing::Test {
protected:
    std::filesystem::path dir = testsupport::makeTempDir("convert");
    TRxDoc raster;
    TRxConverter conv;
    void SetUp() override
    {
        // 40 x 20 with a black square top left.
        const QString src = fx::path(dir, "src.png");
        ASSERT_TRUE(fx::boxImage(40, 20, QRect(0, 0, 10, 10)).save(src));
        raster.Open(src);
    }
};

TEST_F(Converter, RasterFiltersWriteReadableFilesOfTheDepthAsked)
{
    struct Case { const char* format; const char* file; int bits; int storedBits; };
    const Case cases[] = {
        {"Tagged Image File Format", "a1.tif", 1, 1},
        {"Tagged Image File Format", "a4.tif", 4, 4},
        {"Tagged Image File Format", "a8.tif", 8, 8},
        {"Tagged Image File Format", "a24.tif", 24, 24},
        {"Windows Bitmap Format", "a.bmp", 8, 8},
        {"Windows Bitmap Format", "a1.bmp", 1, 1},
        {"JPEG File Interchange Format", "a.jpg", 24, 24},
        {"Portable Network Graphics Format", "a.png", 24, 24},
        {"Portable Network Graphics Format", "a4.png", 4, 8},   // 16 colours in an 8-bit palette
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString out = fx::path(dir, c.file);
        // 80 x 40 dots: the page fits exactly at 2 dots a pixel.
        conv.RasterFileFit(out, &raster, c.format, 80, 40, c.bits, 0xFFFFFF, 150);
        QImageReader r(out);
        QImage img = r.read();
        ASSERT_FALSE(img.isNull()) << r.errorString().toStdString();
        EXPECT_EQ(img.size(), QSize(80, 40));
        if (QByteArray(c.file).endsWith(".tif")) {
            EXPECT_EQ(tiffBits(out, 0), c.storedBits);
        } else if (QByteArray(c.file).endsWith(".jpg")) {
            EXPECT_EQ(img.depth(), 32);
        } else {
            EXPECT_EQ(img.depth() == 1 ? 1 : img.depth() == 8 ? 8 : 24, c.storedBits);
        }
        EXPECT_LT(qGray(img.pixel(5, 5)), 60);     // the square
        EXPECT_GT(qGray(img.pixel(60, 30)), 200);  // the white rest
        EXPECT_EQ(std::lround(img.dotsPerMeterX() * 0.0254), 150);
    }
    // Fitting keeps the aspect and centres: 40 x 20 into 40 x 40 leaves bands at top and bottom.
    const QString fit = fx::path(dir, "fit.png");
    conv.RasterFileFit(fit, &raster, "Portable Network Graphics Format", 40, 40, 24, 0x0000FF, 96);
    const QImage img(fit);
    EXPECT_EQ(img.pixelColor(20, 2), QColor(255, 0, 0));   // background
    EXPECT_LT(qGray(img.pixel(2, 12)), 60);                // the square, moved down by 10
}

TEST_F(Converter, MultiPageSavesCarryEveryPage)
{
    const QString tif = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(tif);
    TRxDoc d;
    d.Open(tif);
    const QString outTif = fx::path(dir, "out.tif");
    conv.RasterFileMP(outTif, &d, "Tagged Image File Format", 64, 32, 1, 0xFFFFFF, 300, 0, 0, 0, 0, 0);
    QImageReader r(outTif);
    EXPECT_EQ(r.imageCount(), 2);
    EXPECT_EQ(tiffBits(outTif, 1), 1);
    const QImage p0 = r.read();
    ASSERT_FALSE(p0.isNull());
    EXPECT_LT(qGray(p0.pixel(5, 5)), 60);   // left half black
    EXPECT_GT(qGray(p0.pixel(60, 5)), 200);
    EXPECT_EQ(d.ActivePage(), 0);

    const QString pdf = fx::path(dir, "out.pdf");
    conv.RasterFileMP(pdf, &d, "Acrobat PDF", 300, 150, 24, 0xFFFFFF, 300, 0, 0, 0, 0, 0);
    const QString info = pdfInfo(pdf);
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+2"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+72 x 36 pts"))) << info.toStdString();

    // At a transform: 1 dot a pixel from (32, 0): the right, white half only.
    const QString part = fx::path(dir, "part.png");
    conv.RasterFileMP(part, &d, "Portable Network Graphics Format", 32, 32, 24, 0xFFFFFF, 300, 0, 32, 0, 1, 1);
    EXPECT_GT(qGray(QImage(part).pixel(5, 5)), 200);
}

TEST_F(Converter, PdfPagesKeepTheirDepthWithoutLoss)
{
    // A 1-bit page stays 1-bit; greys and colours are stored losslessly (the source is no JPEG).
    struct Case { int bits; const char* images; };
    const Case cases[] = {{1, "gray 1 image"}, {8, "rgb 8 image"}, {24, "rgb 8 image"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const QString pdf = fx::path(dir, ("d" + std::to_string(c.bits) + ".pdf").c_str());
        conv.RasterFileMP(pdf, &raster, "Acrobat PDF", 80, 40, c.bits, 0xFFFFFF, 150, 0, 0, 0, 0, 0);
        EXPECT_EQ(pdfImages(pdf), QStringList{c.images});
    }
}

TEST_F(Converter, VectorFiltersWriteDrawingsAtTheirSize)
{
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nLINE\n62\n1\n10\n0\n20\n0\n11\n100\n21\n0\n0\nLINE\n62\n1\n10\n0\n20\n50\n11\n100\n21\n50\n"
        "0\nCIRCLE\n62\n5\n10\n50\n20\n25\n40\n20\n")));   // 100 x 50 mm
    const QString pdf = fx::path(dir, "v.pdf");
    conv.VectorSave(pdf, &d, "Acrobat PDF");
    const QString info = pdfInfo(pdf);
    // 100 x 50 mm are 283.46 x 141.73 points; the PDF stores whole points.
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+283 x 142 pts"))) << info.toStdString();

    const QString svg = fx::path(dir, "v.svg");
    conv.VectorSave(svg, &d, "Scalable Vector Graphics");
    QSvgRenderer r(svg);
    ASSERT_TRUE(r.isValid());
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    r.render(&p);
    p.end();
    // Lines are thin and smoothed: look for the strongest colour near where each must be.
    auto strongest = [&](int y0, int y1, auto score) {
        int best = -999;
        for (int y = y0; y <= y1; ++y)
            best = std::max(best, score(img.pixelColor(100, y)));
        return best;
    };
    EXPECT_GT(strongest(96, 99, [](QColor c) { return c.red() - c.blue(); }), 60);    // bottom line, red
    EXPECT_GT(strongest(8, 12, [](QColor c) { return c.blue() - c.red(); }), 60);     // circle top, blue
    EXPECT_LT(strongest(40, 60, [](QColor c) { return 255 - qGray(c.rgb()); }), 10); // nothing between

    // The plot file reads back as the same drawing: 40 units a mm, pens from the colours.
    const QString plt = fx::path(dir, "v.plt");
    conv.VectorSave(plt, &d, "HPGL Plot File");
    TRxDoc back;
    back.Open(plt);
    EXPECT_NEAR(back.Width(), 4000, 1);
    EXPECT_NEAR(back.Height(), 2000, 1);
    EXPECT_EQ(back.NumPens(), 2);

    // A plot file saved at 1016 units an inch keeps its coordinates; rotated, it turns.
    const QString plt2 = fx::path(dir, "v2.plt");
    conv.VectorSaveTransform(plt2, &back, "HPGL Plot File", 1016, 1.0, 90);
    TRxDoc turned;
    turned.Open(plt2);
    EXPECT_NEAR(turned.Width(), 2000, 1);
    EXPECT_NEAR(turned.Height(), 4000, 1);
}

TEST_F(Converter, RefusesWhatCannotBeWritten)
{
    const QString out = fx::path(dir, "no.png");
    EXPECT_THROW(conv.VectorSave(fx::path(dir, "r.svg"), &raster, "Scalable Vector Graphics"), EOleException);
    EXPECT_THROW(conv.RasterFileFit(out, &raster, "Portable Network Graphics Format", 56174, 39733, 24, 0, 300),
                 EOleException);
    EXPECT_THROW(conv.RasterFileFit(out, &raster, "Portable Network Graphics Format", 0, 10, 24, 0, 300), EOleException);
    EXPECT_THROW(conv.RasterFileFit(out, &raster, "No Such Format", 10, 10, 24, 0, 300), EOleException);
    EXPECT_THROW(conv.RasterFileFit(out, &raster, "Portable Network Graphics Format", 10, 10, 7, 0, 300), EOleException);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_THROW(conv.RasterFileFit(fx::path(dir, "missing/dir/x.png"), &raster, "Portable Network Graphics Format",
                                    10, 10, 24, 0, 300),
                 EOleException);
    TRxDoc closed;
    EXPECT_THROW(conv.RasterFileFit(out, &closed, "Portable Network Graphics Format", 10, 10, 24, 0, 300), EOleException);
}

}  // namespace
