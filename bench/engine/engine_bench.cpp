// Paint cost of the engine against the size of the document: large scans, a large colour
// image and a large drawing, opened and painted into a 1920 x 1080 view. The raster cases run
// beside a peer in the same run (libtiff decoding every strip, djpeg) and print the ratios.
//
//   engine_bench [work folder]
//
// Each measurement runs in a child process of its own so that its peak memory is its own.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <sys/resource.h>
#include <tiffio.h>
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/inputs/benchinputs.h"
#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxmodel.h"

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

// Runs fn in a child process and prints its lines; returns the numbers fn gives back.
template <class Fn>
std::vector<double> inChild(Fn fn)
{
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<double> out;
        if constexpr (std::is_void_v<decltype(fn())>)
            fn();
        else
            out = fn();
        std::fflush(stdout);
        if (!out.empty() && write(fds[1], out.data(), out.size() * sizeof(double)) < 0)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::vector<double> got;
    double v;
    while (read(fds[0], &v, sizeof v) == ssize_t(sizeof v))
        got.push_back(v);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got;
}

// The peers: libtiff decoding every strip of a TIFF page into one buffer, in a child of ours;
// djpeg decoding a JPEG, as a program of its own. Each gives {best ms of 3, peak MB}.
std::vector<double> libtiffDecode(const QString& file)
{
    return inChild([&] {
        const long before = statusKb("VmRSS:");
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "r");
            if (!tif)
                return std::vector<double>{};
            const tmsize_t strip = TIFFStripSize(tif);
            const uint32_t strips = TIFFNumberOfStrips(tif);
            std::vector<uchar> image(std::size_t(strip) * strips);
            for (uint32_t s = 0; s < strips; ++s)
                if (TIFFReadEncodedStrip(tif, s, image.data() + std::size_t(s) * strip, strip) < 0)
                    return std::vector<double>{};
            TIFFClose(tif);
            best = std::min(best, ms(t));
        }
        return std::vector<double>{best, (statusKb("VmHWM:") - before) / 1024.0};
    });
}

std::vector<double> djpegDecode(const QString& file)
{
    double best = 1e9;
    long peakKb = 0;
    const QByteArray name = QFile::encodeName(file);
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("djpeg", "djpeg", "-outfile", "/dev/null", name.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage use{};
        if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return {};
        best = std::min(best, ms(t));
        peakKb = std::max(peakKb, long(use.ru_maxrss));
    }
    return {best, peakKb / 1024.0};
}

// A0 at 400 dpi, 1 bit, Group 4 in strips of 64 rows as scanners write it: a drawing-like grid
// of thin lines.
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

// peer: {ms, peak MB} of the reference decode; decodedBytes: the size the memory goal is put in.
bool rasterCase(const char* title, const QString& file, const char* peerName, const std::vector<double>& peer,
                qint64 decodedBytes)
{
    std::printf("%s\n", title);
    if (peer.size() != 2) {
        std::printf("  %s failed\n", peerName);
        return false;
    }
    std::printf("  %-33s %8.1f ms (best of 3), peak %.0f MB\n", (std::string(peerName) + ":").c_str(), peer[0], peer[1]);
    const std::vector<double> ours = inChild([&] {
        View v;
        v.screen.fill(Qt::white);   // the screen image is the device's, not ours: in the baseline
        TRxDoc doc;
        const long before = statusKb("VmRSS:");
        double open = 1e9, first = 1e9, w = 0, h = 0, fit = 0;
        for (int i = 0; i < 3; ++i) {   // the best of three fresh opens and first paints
            TRxDisplay fresh;
            QElapsedTimer t;
            t.start();
            doc.Open(file);
            open = std::min(open, ms(t));
            doc.GetRotatedExtents(0, w, h);
            fit = std::min(kViewW / w, kViewH / h);
            QElapsedTimer p;
            p.start();
            HDC dc = CreateImageDC(v.screen);
            fresh.Draw(dc, &doc, 0, 0, 0, kViewW, kViewH, 0, 0, fit, fit);
            DeleteDC(dc);
            first = std::min(first, ms(p));
        }
        const double peakMb = (statusKb("VmHWM:") - before) / 1024.0;
        // A page decoded in the background is not all there yet: the peak once it is.
        doc.raster()->base();
        std::printf("  peak memory once the page is decoded: +%.0f MB\n", (statusKb("VmHWM:") - before) / 1024.0);
        v.paint(doc, 0, 0, fit);
        std::printf("  open:                             %8.1f ms (best of 3)\n", open);
        std::printf("  first fitted paint:               %8.1f ms  (open + paint %.1f ms)\n", first, open + first);
        std::printf("  repaint fitted after pan:         %8.2f ms\n", v.paint(doc, 10, 10, fit));
        // Zooming in from the fit right after the open: the first paint past each level boundary
        // (a coarser level stands in while the one it needs is decoded), and the time from the
        // zoom until its exact level is on screen, repainted when the document says it has come.
        double boundary = 0, exact = 0;
        int refined = 0;
        doc.OnRefined = [&](TRxDoc&) { ++refined; };
        for (double s = std::exp2(std::floor(std::log2(fit)) + 1); s <= 1.0; s *= 2) {
            QElapsedTimer z;
            z.start();
            boundary = std::max(boundary, v.paint(doc, w / 3, h / 3, s * 1.01));
            while (doc.raster()->standingIn() && z.elapsed() < 20000) {
                for (const int seen = refined; refined == seen && z.elapsed() < 20000;)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                v.paint(doc, w / 3, h / 3, s * 1.01);
            }
            exact = std::max(exact, ms(z));
        }
        std::printf("  first paint past a level boundary: %7.2f ms (slowest)\n", boundary);
        std::printf("  zoom to its exact level on screen: %7.2f ms (slowest)\n", exact);
        repaints(v, doc, 1.0, w / 3, h / 3);
        std::printf("  peak memory of open and paint: +%.0f MB (its display cache of the view %ld MB)\n", peakMb,
                    long(kViewW) * kViewH * 4 >> 20);
        std::printf("  peak memory after the zooms:   +%.0f MB\n", (statusKb("VmHWM:") - before) / 1024.0);
        return std::vector<double>{open + first, peakMb};
    });
    if (ours.size() != 2)
        return false;
    const double decodedMb = double(decodedBytes) / (1 << 20);
    std::printf("  open + first paint: %.2f x %s;  peak: %.2f x the decoded size (%.1f MB)\n", ours[0] / peer[0], peerName,
                ours[1] / decodedMb, decodedMb);
    return true;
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
    const QString scan = dir + "/bench_scan_g4.tif", colour = dir + "/bench_colour.jpg", dxf = dir + "/bench_200k.dxf";
    if (!QFile::exists(scan))
        inChild([&] { benchinputs::makeScan(scan); });
    if (!QFile::exists(colour))
        inChild([&] { benchinputs::makeColour(colour); });
    if (!QFile::exists(dxf))
        benchinputs::makeDrawing(dxf, 200000);
    bool ok = rasterCase("A0 scan at 400 dpi, 13250 x 18720, 1 bit (TIFF, Group 4)", scan, "libtiff, all strips",
                         libtiffDecode(scan), (13250LL + 7) / 8 * 18720);
    ok = rasterCase("Colour image 10000 x 10000 (JPEG)", colour, "djpeg", djpegDecode(colour), 10000LL * 10000 * 3) && ok;
    drawingCase(dxf, 200000);
    return ok ? 0 : 1;
}
