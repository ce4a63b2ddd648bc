/*
 * Makes the benchmarks' inputs from nothing but arithmetic, so the same arguments give the same
 * pixels and entities on each run. The scan goes through libtiff one row at a time, the drawing is
 * put together as DXF text, and neither is ever held whole in memory. The functions share no
 * state; only the platform choice depends on order, since Qt reads that variable when the
 * application object is constructed.
 */
#include "bench/support/benchinputs.h"

#include <QFile>
#include <tiffio.h>

#include <vector>

namespace bench {

void useOffscreenPlatform()
{
    // A variable that is set but empty counts as unset here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString workFolder(int argc, char** argv)
{
    return argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
}

void makeScan(const QString& file)
{
    constexpr int w = 13250, h = 18720;
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
    if (!tif)
        return;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 400.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 400.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // 13250 pixels need 1657 bytes, which leaves 6 padding bits at the end of the row.
    std::vector<uchar> line(std::size_t(w + 7) / 8);
    for (int y = 0; y < h; ++y) {
        std::fill(line.begin(), line.end(), y % 97 == 0 ? 0xFF : 0x00);
        // One black pixel every 131 columns makes the vertical lines. Column 131 is byte 16, bit 3
        // from the left, so the mask is 0x10.
        for (int x = 0; x < w; x += 131)
            line[std::size_t(x >> 3)] |= uchar(0x80 >> (x & 7));
        TIFFWriteScanline(tif, line.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
}

void makeDrawing(const QString& file, int entities)
{
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    QByteArray s = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    const int side = 450;   // entities on a grid of 10 m x 10 m cells of 20 units
    // Entity 451 falls in column 1 of row 1, so its cell starts at (20, 20), and 451 % 4 = 3 makes
    // it the text R451 at (22, 22).
    for (int i = 0; i < entities; ++i) {
        const double x = (i % side) * 20.0, y = (i / side) * 20.0;
        switch (i % 4) {
        case 0:
            s += "0\nLINE\n8\nA\n62\n1\n10\n" + QByteArray::number(x) + "\n20\n" + QByteArray::number(y) + "\n11\n" +
                QByteArray::number(x + 15) + "\n21\n" + QByteArray::number(y + 12) + "\n";
            break;
        case 1:
            s += "0\nCIRCLE\n8\nB\n62\n3\n10\n" + QByteArray::number(x + 8) + "\n20\n" + QByteArray::number(y + 8) +
                "\n40\n6\n";
            break;
        case 2:
            s += "0\nLWPOLYLINE\n8\nA\n62\n5\n90\n4\n70\n1\n10\n" + QByteArray::number(x) + "\n20\n" +
                QByteArray::number(y) + "\n10\n" + QByteArray::number(x + 16) + "\n20\n" + QByteArray::number(y) +
                "\n10\n" + QByteArray::number(x + 16) + "\n20\n" + QByteArray::number(y + 16) + "\n10\n" +
                QByteArray::number(x) + "\n20\n" + QByteArray::number(y + 16) + "\n";
            break;
        default:
            s += "0\nTEXT\n8\nT\n10\n" + QByteArray::number(x + 2) + "\n20\n" + QByteArray::number(y + 2) +
                "\n40\n3\n1\nR" + QByteArray::number(i) + "\n";
            break;
        }
        // Written out after each mebibyte or so, which keeps memory flat for any number of
        // entities; the rest goes out after the loop.
        if (s.size() > (1 << 20)) {
            f.write(s);
            s.clear();
        }
    }
    s += "0\nENDSEC\n0\nEOF\n";
    f.write(s);
}

}  // namespace bench
