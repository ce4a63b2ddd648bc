#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <tiffio.h>

#include "engine/rxconverter.h"
#include "engine/rxdoc.h"
#include "engine/rxrender.h"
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

// The pixels of a 24-bit TIFF page as libtiff decodes them, and its strip fields.
struct RgbTiff {
    QImage image;
    uint16_t compression = 0, predictor = 0;
    uint32_t rowsPerStrip = 0;
};

RgbTiff readRgbTiff(const QString& file)
{
    RgbTiff r;
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "r");
    if (!t)
        return r;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &r.predictor);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &r.rowsPerStrip);
    if (bits == 8 && spp == 3) {
        QImage img(int(w), int(h), QImage::Format_RGB888);
        bool ok = true;
        for (uint32_t y = 0; y < h && ok; ++y)
            ok = TIFFReadScanline(t, img.scanLine(int(y)), y, 0) >= 0;
        if (ok)
            r.image = img;
    }
    TIFFClose(t);
    return r;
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
    // A 1-bit page stays 1-bit (Group 4); greys and colours are stored losslessly (the source is no JPEG).
    struct Case { int bits; const char* images; };
    const Case cases[] = {{1, "gray 1 ccitt"}, {8, "index 8 image"}, {24, "rgb 8 image"}};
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

// A 1-bit Group 4 TIFF of w x h at 300 dpi, black from column x0 on in rows y0 to y1, in strips
// of `rowsPerStrip` rows.
void writeFaxTiff(const QString& file, int w, int h, int x0, int y0, int y1, int rowsPerStrip)
{
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "w");
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(std::size_t(w + 7) / 8);
    for (int y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        if (y >= y0 && y < y1)
            for (int x = x0; x < w; ++x)
                row[std::size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}

// Whether a pixel of a 1-bit min-is-white TIFF page is black, read with libtiff row by row.
struct FaxRows {
    explicit FaxRows(const QString& file) : t(TIFFOpen(file.toLocal8Bit().constData(), "r")) {}
    ~FaxRows()
    {
        if (t)
            TIFFClose(t);
    }
    bool black(int x, int y)
    {
        std::vector<uint8_t> row(std::size_t(TIFFScanlineSize(t)));
        // Fax strips are read from their start: rows in order.
        while (next <= y)
            TIFFReadScanline(t, row.data(), uint32_t(next++), 0), last = row;
        return last[std::size_t(x / 8)] & (0x80 >> (x % 8));
    }
    TIFF* t;
    int next = 0;
    std::vector<uint8_t> last;
};

TEST_F(Converter, PagesAboveOneCanvasAreDrawnInBandsThatMeetExactly)
{
    // 16500 x 16500 dots (above 2^28) at 1 bit: the 40 x 20 page fits at 412.5 dots a pixel,
    // centred, so its 10 x 10 square covers columns 0-4124 and rows 4125-8249. Bands of 508
    // rows meet at rows 4572 and 8128 inside it.
    const QString out = fx::path(dir, "big.tif");
    conv.RasterFileFit(out, &raster, "Tagged Image File Format", 16500, 16500, 1, 0xFFFFFF, 300);
    FaxRows rows(out);
    ASSERT_TRUE(rows.t);
    uint32_t w = 0, h = 0;
    TIFFGetField(rows.t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(rows.t, TIFFTAG_IMAGELENGTH, &h);
    EXPECT_EQ(w, 16500u);
    EXPECT_EQ(h, 16500u);
    struct Probe { int x, y; bool black; };
    // Away from the square's edges, which the smooth scaling of the page shades.
    const Probe probes[] = {{100, 4000, false}, {100, 4250, true},   {4000, 4571, true},  {4000, 4572, true},
                            {4250, 4571, false}, {4250, 4572, false}, {100, 8127, true},   {100, 8128, true},
                            {100, 8000, true},   {100, 8400, false},  {16000, 16499, false}};
    for (const Probe& p : probes)
        EXPECT_EQ(rows.black(p.x, p.y), p.black) << p.x << "," << p.y;

    // Several bands at 8 bits share one colour table: red above, blue below, as drawn; the
    // second band (from row 16777) has blue only.
    QImage halves(10, 400, QImage::Format_RGB32);
    halves.fill(Qt::red);
    for (int y = 200; y < 400; ++y)
        for (int x = 0; x < 10; ++x)
            halves.setPixel(x, y, qRgb(0, 0, 255));
    const QString src = fx::path(dir, "halves.png");
    ASSERT_TRUE(halves.save(src));
    TRxDoc doc;
    doc.Open(src);
    const QString tall = fx::path(dir, "tall.tif");
    conv.RasterFileFit(tall, &doc, "Tagged Image File Format", 500, 20000, 8, 0xFFFFFF, 300);
    EXPECT_EQ(tiffBits(tall, 0), 8);
    const QImage back(tall);
    ASSERT_EQ(back.size(), QSize(500, 20000));
    for (int y : {100, 9990})
        EXPECT_EQ(back.pixel(250, y), qRgb(255, 0, 0)) << y;
    for (int y : {10010, 16776, 16777, 19900})
        EXPECT_EQ(back.pixel(250, y), qRgb(0, 0, 255)) << y;
}

TEST_F(Converter, AFaxPageAtItsOwnSizeGoesIntoPdfAsItsOwnGroup4Data)
{
    struct Case {
        const char* what;
        int rowsPerStrip, width, height;
        const char* images;
    };
    const Case cases[] = {
        {"one strip at its size", 500, 400, 500, "gray 1 ccitt"},
        {"scaled: drawn and coded", 500, 800, 1000, "gray 1 ccitt"},
        {"several strips: drawn and coded", 64, 400, 500, "gray 1 ccitt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString src = fx::path(dir, "fax.tif");
        writeFaxTiff(src, 400, 500, 100, 200, 300, c.rowsPerStrip);
        TRxDoc doc;
        doc.Open(src);
        const QString pdf = fx::path(dir, "fax.pdf");
        conv.RasterFileMP(pdf, &doc, "Acrobat PDF", c.width, c.height, 1, 0xFFFFFF, 300, 0, 0, 0, 0, 0);
        EXPECT_EQ(pdfImages(pdf), QStringList{c.images});
        const QString info = pdfInfo(pdf);
        EXPECT_TRUE(info.contains(QRegularExpression(
            QStringLiteral("Page size:\\s+%1 x %2 pts").arg(c.width * 72 / 300.0).arg(c.height * 72 / 300.0))))
            << info.toStdString();
        // As poppler draws it: black from a third of the width on, in the band of rows 200-299.
        QProcess p;
        p.start("pdftoppm", {"-r", "300", "-gray", "-singlefile", pdf, fx::path(dir, "fax")});
        ASSERT_TRUE(p.waitForFinished(30000));
        const QImage page(fx::path(dir, "fax.pgm"));
        ASSERT_FALSE(page.isNull());
        const double s = c.width / 400.0;
        EXPECT_LT(qGray(page.pixel(int(150 * s), int(250 * s))), 60);
        EXPECT_GT(qGray(page.pixel(int(50 * s), int(250 * s))), 200);
        EXPECT_GT(qGray(page.pixel(int(150 * s), int(150 * s))), 200);
        doc.Close();
    }
}

TEST_F(Converter, APageAtItsOwnSizeGoesOutAsTheDisplayPaintsIt)
{
    // Odd widths: rows of three bytes a pixel are padded in memory, not in the file.
    QImage colour(37, 23, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, qRgb(x * 7, y * 11, (x * y) & 255));
    struct Case {
        const char* file;
        QImage image;
        const char* format;
    };
    const Case cases[] = {
        {"colour.jpg", colour, "jpeg"},
        {"grey.jpg", colour.convertToFormat(QImage::Format_Grayscale8), "jpeg"},
        {"colour.png", colour, "png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString src = fx::path(dir, c.file);
        ASSERT_TRUE(QImageWriter(src, c.format).write(c.image));
        TRxDoc doc;
        doc.Open(src);
        const QString out = fx::path(dir, "own.tif");
        conv.RasterFileFit(out, &doc, "Tagged Image File Format", 37, 23, 24, 0x00FF00, 96);
        const RgbTiff back = readRgbTiff(out);
        ASSERT_FALSE(back.image.isNull());
        EXPECT_EQ(back.compression, COMPRESSION_LZW);
        EXPECT_EQ(back.predictor, PREDICTOR_HORIZONTAL);
        // What the display's renderer paints of the page at one dot a pixel.
        QImage painted(37, 23, QImage::Format_RGB32);
        painted.fill(Qt::green);
        {
            QPainter p(&painted);
            rx::render(p, doc, QTransform(), painted.rect(), rx::RenderOptions());
        }
        EXPECT_EQ(back.image, painted.convertToFormat(QImage::Format_RGB888));
        // The same pixels in the other formats that take the page's rows.
        const QString png = fx::path(dir, "own.png");
        conv.RasterFileFit(png, &doc, "Portable Network Graphics Format", 37, 23, 24, 0x00FF00, 96);
        EXPECT_EQ(QImage(png).convertToFormat(QImage::Format_RGB888), back.image);
    }
}

TEST_F(Converter, TrueColourTiffStripsFollowEachOtherAcrossBands)
{
    // 500 x 20001 goes in bands of 16777 rows that end inside a strip; every row differs, so a
    // strip lost, doubled or out of order shows, as would a short last strip cut or padded.
    QImage src(500, 20001, QImage::Format_RGB888);
    for (int y = 0; y < src.height(); ++y) {
        uchar* line = src.scanLine(y);
        for (int x = 0; x < src.width(); ++x) {
            line[3 * x] = uchar(y);
            line[3 * x + 1] = uchar(y >> 8);
            line[3 * x + 2] = uchar(x);
        }
    }
    const QString file = fx::path(dir, "rows.bmp");
    ASSERT_TRUE(src.save(file));
    TRxDoc doc;
    doc.Open(file);
    const QString out = fx::path(dir, "rows.tif");
    conv.RasterFileFit(out, &doc, "Tagged Image File Format", 500, 20001, 24, 0xFFFFFF, 96);
    const RgbTiff back = readRgbTiff(out);
    ASSERT_FALSE(back.image.isNull());
    EXPECT_NE(16777 % back.rowsPerStrip, 0u);
    EXPECT_NE(20001 % back.rowsPerStrip, 0u);
    EXPECT_EQ(back.image, src);
    EXPECT_FALSE(QFile::exists(out + ".partial"));
}

}  // namespace
