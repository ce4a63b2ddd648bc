/*
 * Produces the large test files the benchmarks read: a 1-bit fax-coded TIFF, a colour JPEG and a
 * DXF drawing, all computed from fixed formulas so that runs stay comparable. Ensure builds only
 * what the folder lacks, each file in a forked child, so the memory spent on generating it does
 * not raise the caller's own peak. A file that is already there is used as it stands, so after a
 * change to a generator the old file must be deleted.
 */
#include "bench/inputs/benchinputs.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

namespace benchinputs {

// Sets all the tags before any row is written, as libtiff needs. The caller owns the handle and
// closes it with TIFFClose; null means the file could not be created.
TIFF* OpenFaxTiff(const QString& file, int w, int h, float dpi, int rowsPerStrip)
{
    TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
    if (!tif)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Zero bits are white, so a cleared row is blank paper and set bits are ink.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    return tif;
}

void makeScan(const QString& file)
{
    constexpr int w = 13250, h = 18720;
    TIFF* tif = OpenFaxTiff(file, w, h, 400.0f, 64);
    if (!tif)
        return;
    // Rounded up to whole bytes: 13250 pixels take 1657 bytes, with 6 spare bits at the end.
    std::vector<uchar> line(std::size_t(w + 7) / 8);
    for (int y = 0; y < h; ++y) {
        std::fill(line.begin(), line.end(), y % 97 == 0 ? 0xFF : 0x00);
        // The leftmost pixel is the highest bit: x = 131 sets 0x10 in byte 16.
        for (int x = 0; x < w; x += 131)
            line[std::size_t(x >> 3)] |= uchar(0x80 >> (x & 7));
        TIFFWriteScanline(tif, line.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
}

void makeColour(const QString& file)
{
    QImage img(10000, 10000, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    QImageWriter w(file, "jpeg");
    w.setQuality(85);
    w.write(img);
}

void makeDrawing(const QString& file, int entities)
{
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    QByteArray s = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    const int side = 450;   // entities on a grid of 10 m x 10 m cells of 20 units
    // Cells fill row by row: entity 451 lands at x = 20, y = 20 and, as 451 % 4 is 3, is a text.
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
        // Written out in pieces of about 1 MiB to keep the buffer small; the remainder goes out
        // with the end marker.
        if (s.size() > (1 << 20)) {
            f.write(s);
            s.clear();
        }
    }
    s += "0\nENDSEC\n0\nEOF\n";
    f.write(s);
}

void RunInChild(const std::function<void()>& fn)
{
    // Text still buffered here would be copied into the child and printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        // Skips the exit handlers and static destructors inherited from the parent.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

Files Ensure(const QString& dir)
{
    const Files f{dir + "/bench_scan_g4.tif", dir + "/bench_colour.jpg", dir + "/bench_200k.dxf"};
    if (!QFile::exists(f.scan))
        RunInChild([&] { makeScan(f.scan); });
    if (!QFile::exists(f.colour))
        RunInChild([&] { makeColour(f.colour); });
    if (!QFile::exists(f.drawing))
        RunInChild([&] { makeDrawing(f.drawing, 200000); });
    return f;
}

}  // namespace benchinputs
