// Paint cost of the engine against the size of the document: large scans, a large colour
// image and a large drawing, opened and painted into a 1920 x 1080 view.
//
//   engine_bench [work folder]
//
// Each measurement runs in a child process of its own so that its peak memory is its own.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"

namespace {

constexpr int kViewW = 1920, kViewH = 1080;

long statusKb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::string(key).size()));
    return 0;
}

double ms(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// Runs fn in a child process and prints its lines.
template <class Fn>
void inChild(Fn fn)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

void makeScan(const QString& file)
{
    // A0 at 400 dpi, 1 bit: a drawing-like grid of thin lines and some filled blocks.
    QImage img(13250, 18720, QImage::Format_Mono);
    img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    img.fill(0);
    for (int y = 0; y < img.height(); y += 97)
        std::memset(img.scanLine(y), 0xFF, std::size_t(img.bytesPerLine()));
    for (int y = 0; y < img.height(); ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < img.width(); x += 131)
            line[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    img.setDotsPerMeterX(15748);
    img.setDotsPerMeterY(15748);
    QImageWriter w(file, "tiff");
    w.setCompression(1);
    w.write(img);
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
        if (s.size() > (1 << 20)) {
            f.write(s);
            s.clear();
        }
    }
    s += "0\nENDSEC\n0\nEOF\n";
    f.write(s);
}

struct View {
    QImage screen{kViewW, kViewH, QImage::Format_RGB32};
    TRxDisplay display;

    double paint(TRxDoc& doc, double fileL, double fileT, double scale)
    {
        QElapsedTimer t;
        t.start();
        HDC dc = CreateImageDC(screen);
        display.Draw(dc, &doc, 0, 0, 0, kViewW, kViewH, fileL, fileT, scale, scale);
        DeleteDC(dc);
        return ms(t);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Pans and zooms at a detail scale: each repaint is a new view (no cached picture).
void repaints(View& v, TRxDoc& doc, double scale, double x0, double y0)
{
    std::vector<double> pan, zoom, same;
    for (int i = 0; i < 9; ++i)
        pan.push_back(v.paint(doc, x0 + i * 100 / scale, y0 + i * 50 / scale, scale));
    for (int i = 0; i < 9; ++i)
        same.push_back(v.paint(doc, x0 + 800 / scale, y0 + 400 / scale, scale));
    for (int i = 0; i < 9; ++i) {
        const double z = scale * (1.0 + 0.25 * (i + 1));
        zoom.push_back(v.paint(doc, x0, y0, z));
    }
    std::printf("  repaint after pan   (scale %.3g): %8.2f ms (median of 9)\n", scale, median(pan));
    std::printf("  repaint after zoom  (scale %.3g+): %7.2f ms (median of 9)\n", scale, median(zoom));
    std::printf("  repaint, view unchanged:          %8.2f ms (median of 9)\n", median(same));
}

void rasterCase(const char* title, const QString& file, qint64 decodedBytes)
{
    std::printf("%s\n", title);
    double decodeMs = 0;
    inChild([&] {
        const long before = statusKb("VmRSS:");
        QImageReader::setAllocationLimit(8192);
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {   // the best of three: the machine is shared
            QElapsedTimer t;
            t.start();
            QImageReader r(file);
            QImage img = r.read();
            best = std::min(best, ms(t));
        }
        std::printf("  image library decode alone:       %8.1f ms (best of 3), peak +%ld MB (decoded image %lld MB)\n",
                    best, (statusKb("VmHWM:") - before) / 1024, decodedBytes >> 20);
    });
    (void)decodeMs;
    inChild([&] {
        const long before = statusKb("VmRSS:");
        View v;
        TRxDoc doc;
        double open = 1e9, first = 1e9, w = 0, h = 0, fit = 0;
        for (int i = 0; i < 3; ++i) {   // the best of three fresh opens and first paints
            View fresh;
            QElapsedTimer t;
            t.start();
            doc.Open(file);
            open = std::min(open, ms(t));
            doc.GetRotatedExtents(0, w, h);
            fit = std::min(kViewW / w, kViewH / h);
            first = std::min(first, fresh.paint(doc, 0, 0, fit));
        }
        v.paint(doc, 0, 0, fit);
        std::printf("  open:                             %8.1f ms (best of 3)\n", open);
        std::printf("  first fitted paint:               %8.1f ms  (open + paint %.1f ms)\n", first, open + first);
        std::printf("  repaint fitted after pan:         %8.2f ms\n", v.paint(doc, 10, 10, fit));
        repaints(v, doc, 1.0, w / 3, h / 3);
        const long viewKb = long(kViewW) * kViewH * 4 / 1024 * 2;   // screen image and display cache
        std::printf("  peak memory: +%ld MB, of it the 1920 x 1080 view and its cache %ld MB; decoded image %lld MB\n",
                    (statusKb("VmHWM:") - before) / 1024, viewKb / 1024, decodedBytes >> 20);
    });
}

void drawingCase(const QString& file, int entities)
{
    std::printf("DXF drawing, %d entities\n", entities);
    inChild([&] {
        const long before = statusKb("VmRSS:");
        View v;
        TRxDoc doc;
        QElapsedTimer t;
        t.start();
        doc.Open(file);
        const double open = ms(t);
        double w, h;
        doc.GetRotatedExtents(0, w, h);
        const double fit = std::min(kViewW / w, kViewH / h);
        std::printf("  open:                             %8.1f ms (%.0f x %.0f units)\n", open, w, h);
        std::printf("  first fitted paint:               %8.1f ms\n", v.paint(doc, 0, 0, fit));
        std::printf("  repaint fitted after pan:         %8.1f ms\n", v.paint(doc, 10, 10, fit));
        repaints(v, doc, fit * 20, w / 3, h / 3);
        // The worst view: the most elements in sight without the overview picture.
        std::vector<double> mid;
        for (int i = 0; i < 9; ++i)
            mid.push_back(v.paint(doc, w / 4 + i * 20, h / 4, 4096 / std::max(w, h) * 1.02));
        std::printf("  repaint just past the overview:   %8.2f ms (median of 9)\n", median(mid));
        std::printf("  peak memory: +%ld MB\n", (statusKb("VmHWM:") - before) / 1024);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    const QString scan = dir + "/bench_scan.tif", colour = dir + "/bench_colour.jpg", dxf = dir + "/bench_200k.dxf";
    if (!QFile::exists(scan))
        inChild([&] { makeScan(scan); });
    if (!QFile::exists(colour))
        inChild([&] { makeColour(colour); });
    if (!QFile::exists(dxf))
        makeDrawing(dxf, 200000);
    rasterCase("A0 scan at 400 dpi, 13250 x 18720, 1 bit (TIFF, no compression)", scan, 13250LL * 18720 / 8);
    rasterCase("Colour image 10000 x 10000 (JPEG)", colour, 10000LL * 10000 * 4);
    drawingCase(dxf, 200000);
    return 0;
}
