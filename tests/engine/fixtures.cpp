/*
 * Builds the inputs the engine tests read: images painted or generated in memory, a GIF and DXF
 * text assembled as bytes, and JPEG and TIFF files written to disk. The image helpers feed the
 * rest, so the noise image becomes the large JPEG and a painted image can be passed on to the GIF
 * writer. Content is fixed, with a constant seed for the noise, so expected values in tests can be
 * worked out by hand. Failure to open an output file surfaces as std::runtime_error, which stops
 * the test that asked for it.
 */
#include "fixtures.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <random>
#include <tiffio.h>

#include "tests/support/sandbox.h"

namespace fx {

QString path(const std::filesystem::path& dir, const char* name)
{
    return QString::fromStdString((dir / name).string());
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A failed open short-circuits the write; a short or failed write (-1) differs from the data
    // size and throws as well.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write fixture");
}

QImage boxImage(int w, int h, const QRect& r, QImage::Format format)
{
    // Painting happens in RGB32 and the conversion comes last, because QPainter cannot paint on
    // indexed formats such as Indexed8.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(r, Qt::black);
    // Painting has to end before img is returned or converted, so that no active painter still
    // holds it.
    p.end();
    return format == QImage::Format_RGB32 ? img : img.convertToFormat(format);
}

QImage noiseImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB888);
    // mt19937 yields the same sequence on every platform for a given seed, so each call with the
    // same size gives identical pixels.
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        // Counts bytes, three per pixel. Rows are fetched one at a time because QImage pads them
        // to 4 bytes: 5 pixels take 15 bytes of a 16-byte row.
        for (int x = 0; x < 3 * w; ++x)
            p[x] = uchar(rng() >> 24);
    }
    return img;
}

QString largeNoiseJpeg()
{
    // The static initialiser runs once, even with concurrent callers. If it throws, the static
    // stays uninitialised and the next call tries again.
    static const QString file = [] {
        const QString f = path(testsupport::makeTempDir("bigjpeg"), "large.jpg");
        QImageWriter w(f, "jpeg");
        w.setQuality(90);
        if (!w.write(noiseImage(4096, 4096)))
            throw std::runtime_error("cannot write fixture");
        return f;
    }();
    return file;
}

QByteArray gifOf(const QImage& img)
{
    QByteArray g("GIF89a");
    // GIF stores 16-bit numbers low byte first: 300 becomes 2C 01.
    auto u16 = [&](int v) { g.append(char(v & 0xFF)).append(char(v >> 8)); };
    u16(img.width());
    u16(img.height());
    g.append(char(0x80)).append('\0').append('\0');   // global table of 2 colours
    // The explicit length 6 is needed because the literal holds zero bytes; without it, append
    // would stop after the first colour.
    g.append("\xFF\xFF\xFF\x00\x00\x00", 6);           // 0 white, 1 black
    g.append(',');
    u16(0);
    u16(0);
    u16(img.width());
    u16(img.height());
    g.append('\0').append(char(2));   // LZW minimum code size 2: 3-bit codes
    // A clear code before every pair of pixels keeps the codes at 3 bits.
    QByteArray bits;
    quint32 acc = 0;
    int n = 0;
    // Packs 3-bit codes from the low bit up and emits each full byte. Codes 4, 1, 0 give 4 + (1 <<
    // 3) = 0x0C after nine bits, with one bit carried over in acc.
    auto code = [&](int c) {
        acc |= quint32(c) << n;
        n += 3;
        while (n >= 8) {
            bits.append(char(acc & 0xFF));
            acc >>= 8;
            n -= 8;
        }
    };
    // Pixels form one row-major sequence, so with an odd width a pair spans two rows.
    std::vector<int> px;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            px.push_back(qGray(img.pixel(x, y)) < 128 ? 1 : 0);
    // With minimum size 2, code 4 clears the table, 5 ends the data and 6 is the first free entry.
    // The first pixel after a clear adds no entry and the second adds only 6, so the table never
    // grows enough to need 4-bit codes. Pixels 1, 0, 1 are coded as 4 1 0 4 1, then 5.
    for (std::size_t i = 0; i < px.size(); i += 2) {
        code(4);
        code(px[i]);
        if (i + 1 < px.size())
            code(px[i + 1]);
    }
    code(5);
    if (n > 0)
        bits.append(char(acc & 0xFF));
    // A sub-block's length is one byte, so it carries at most 255 bytes: 600 bytes split into 255,
    // 255 and 90. The zero length written after the loop ends the list.
    for (qsizetype i = 0; i < bits.size(); i += 255) {
        const QByteArray block = bits.mid(i, 255);
        g.append(char(block.size())).append(block);
    }
    g.append('\0').append(';');
    return g;
}

void writeTwoPageTiff(const QString& path)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        throw std::runtime_error("cannot write tiff");
    // Page 1: 64 x 32, 1 bit, 300 dpi, black left half.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // All 32 rows share one strip. They must be written in order, since Group 4 codes each row
    // against the one above.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32);
    unsigned char row[8];
    for (int y = 0; y < 32; ++y) {
        for (int i = 0; i < 8; ++i)
            row[i] = i < 4 ? 0xFF : 0x00;   // min-is-white: 1 = black
        TIFFWriteScanline(t, row, uint32_t(y), 0);
    }
    // Finishes page 1 and starts an empty directory, so page 2 has to set its tags afresh.
    TIFFWriteDirectory(t);
    // Page 2: 20 x 10 grey, 100 dpi, uncompressed.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 10);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 10);
    unsigned char grey[20];
    for (int y = 0; y < 10; ++y) {
        for (int i = 0; i < 20; ++i)
            grey[i] = 128;
        TIFFWriteScanline(t, grey, uint32_t(y), 0);
    }
    TIFFWriteDirectory(t);
    TIFFClose(t);
}

QByteArray dxfWithEntities(const QByteArray& entities, const QByteArray& blocks)
{
    // Both arguments must be complete group code and value lines ending in a newline, because
    // "0\nENDSEC" follows them directly. Empty blocks leave a valid, empty BLOCKS section.
    return "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
           "0\nSECTION\n2\nBLOCKS\n" + blocks + "0\nENDSEC\n"
           "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

QByteArray layeredDxf()
{
    // Layouts find their space by handle: group 330 of a LAYOUT names a BLOCK_RECORD's group 5.
    // Sheet B points at 23, *Paper_Space0, whose circle stands in BLOCKS; Sheet A points at 1B,
    // *Paper_Space, whose solid stands in ENTITIES marked 67 = 1. Sheet B comes first in the file
    // but has tab order 2, so file order and tab order differ. The DOOR line has colour 0, by
    // block, so it follows each INSERT; the second INSERT doubles the size, and its line runs from
    // x 60 to 80.
    return "999\nwritten by the engine tests\n"
           "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
           "0\nSECTION\n2\nTABLES\n"
           "0\nTABLE\n2\nLAYER\n70\n4\n"
           "0\nLAYER\n2\n0\n70\n0\n62\n7\n"
           "0\nLAYER\n2\nWALLS\n70\n0\n62\n1\n"
           "0\nLAYER\n2\nHIDDEN\n70\n0\n62\n-3\n"
           "0\nLAYER\n2\nFROZEN\n70\n1\n62\n5\n"
           "0\nENDTAB\n"
           "0\nTABLE\n2\nBLOCK_RECORD\n"
           "0\nBLOCK_RECORD\n5\n1F\n2\n*Model_Space\n"
           "0\nBLOCK_RECORD\n5\n1B\n2\n*Paper_Space\n"
           "0\nBLOCK_RECORD\n5\n23\n2\n*Paper_Space0\n"
           "0\nBLOCK_RECORD\n5\n30\n2\nDOOR\n"
           "0\nENDTAB\n"
           "0\nENDSEC\n"
           "0\nSECTION\n2\nBLOCKS\n"
           "0\nBLOCK\n8\n0\n2\nDOOR\n70\n0\n10\n0\n20\n0\n"
           "0\nLINE\n8\n0\n62\n0\n10\n0\n20\n0\n11\n10\n21\n0\n"
           "0\nARC\n8\n0\n10\n0\n20\n0\n40\n10\n50\n0\n51\n90\n"
           "0\nENDBLK\n"
           "0\nBLOCK\n8\n0\n2\n*Paper_Space0\n70\n0\n10\n0\n20\n0\n"
           "0\nCIRCLE\n8\n0\n10\n50\n20\n50\n40\n5\n"
           "0\nENDBLK\n"
           "0\nENDSEC\n"
           "0\nSECTION\n2\nENTITIES\n"
           "0\nLINE\n8\nWALLS\n10\n0\n20\n0\n11\n100\n21\n0\n"
           "0\nLWPOLYLINE\n8\nWALLS\n90\n3\n70\n0\n10\n100\n20\n0\n10\n100\n20\n50\n10\n0\n20\n50\n"
           "0\nCIRCLE\n8\n0\n62\n3\n10\n50\n20\n25\n40\n10\n"
           "0\nTEXT\n8\n0\n10\n10\n20\n40\n40\n5\n1\nPlan\n"
           "0\nLINE\n8\nHIDDEN\n10\n0\n20\n10\n11\n100\n21\n10\n"
           "0\nLINE\n8\nFROZEN\n10\n0\n20\n20\n11\n100\n21\n20\n"
           "0\nINSERT\n8\nWALLS\n2\nDOOR\n10\n20\n20\n0\n"
           "0\nINSERT\n8\n0\n62\n4\n2\nDOOR\n10\n60\n20\n0\n41\n2\n42\n2\n"
           "0\nSOLID\n8\n0\n67\n1\n10\n0\n20\n0\n11\n30\n21\n0\n12\n0\n22\n20\n13\n30\n23\n20\n"
           "0\nENDSEC\n"
           "0\nSECTION\n2\nOBJECTS\n"
           "0\nLAYOUT\n5\n40\n100\nAcDbPlotSettings\n100\nAcDbLayout\n1\nModel\n71\n0\n330\n1F\n"
           "0\nLAYOUT\n5\n41\n100\nAcDbPlotSettings\n100\nAcDbLayout\n1\nSheet B\n71\n2\n330\n23\n"
           "0\nLAYOUT\n5\n42\n100\nAcDbPlotSettings\n100\nAcDbLayout\n1\nSheet A\n71\n1\n330\n1B\n"
           "0\nENDSEC\n"
           "0\nEOF\n";
}

}  // namespace fx
