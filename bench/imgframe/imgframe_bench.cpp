// Cost of painting the image frame at 1920 x 1080: first over a large raster (the first paint
// of a view, a paint with the view unchanged as a markup tool's mouse move asks for, a small pan,
// rubber-band moves), then a scripted wheel-zoom and drag-pan sequence (20 steps each) on the
// A0 1-bit scan, the 10000 x 10000 colour JPEG and the 200,000-entity drawing, and the drag again
// at the zoom of the slowest wheel step, with the worst single repaint against the 16 ms a user
// feels.
//
//   imgframe_bench [work folder] [scan|jpeg|dxf|raster]   (the second picks one case, for profiling)
#include "bench/inputs/benchinputs.h"
#include "engine/rxdoc.h"
#include "viewer/view/fracviewimg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr double kFrameBudgetMs = 16;

double ms(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

template <class Step>
void timed(const char* what, int runs, Step&& step)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < runs; ++i)
        step(i);
    std::printf("%-40s %9.2f ms each\n", what, ms(t) / runs);
}

// A frame of 1920 x 1080 on screen showing the whole document.
void showFitted(TFraCViewImg& frame, TRxDoc& doc)
{
    frame.resize(1920, 1080);
    frame.show();
    QApplication::processEvents();
    frame.SetDoc(&doc);
    frame.DoZoomExtents();
}

double timedPaint(TFraCViewImg& frame)
{
    QElapsedTimer t;
    t.start();
    frame.viewport()->repaint();
    return ms(t);
}

struct Worst {
    double ms = 0;
    int step = -1;
    double zoom = 0;
    void add(double value, int at, double z)
    {
        if (value > ms) {
            ms = value;
            step = at;
            zoom = z;
        }
    }
};

// The wheel turns 10 notches in about a point the pointer wanders over, 10 back out, then the
// view is dragged 20 times; every step is one repaint, as the frame's mouse handlers do it.
void userSequence(const char* title, const QString& file)
{
    TRxDoc doc;
    QElapsedTimer t;
    t.start();
    doc.Open(file);
    const double open = ms(t);
    TFraCViewImg frame;
    showFitted(frame, doc);
    const double first = timedPaint(frame);
    std::vector<double> zoomSteps, panSteps;
    Worst worstZoom, worstPan;
    for (int i = 0; i < 20; ++i) {
        const int x = 700 + 25 * i, y = 400 + 12 * i;
        frame.DoZoomPoint(x, y, i < 10 ? 25 : -25);
        const double p = timedPaint(frame);
        zoomSteps.push_back(p);
        worstZoom.add(p, i + 1, frame.FZoomScale);
    }
    frame.DoZoomPoint(960, 540, 25);
    frame.DoZoomPoint(960, 540, 25);
    frame.viewport()->repaint();
    for (int i = 0; i < 20; ++i) {
        frame.DoPan(i % 10 < 5 ? 60 : -40, 35);
        const double p = timedPaint(frame);
        panSteps.push_back(p);
        worstPan.add(p, i + 1, frame.FZoomScale);
    }
    // The same drag where the wheel found its slowest paint: a pan there shows what moving a
    // view costs when drawing it anew costs the most.
    while (frame.FZoomScale < worstZoom.zoom * 0.999)
        frame.DoZoomPoint(960, 540, 25);
    frame.viewport()->repaint();
    std::vector<double> slowPanSteps;
    Worst worstSlowPan;
    for (int i = 0; i < 20; ++i) {
        frame.DoPan(i % 10 < 5 ? 60 : -40, 35);
        const double p = timedPaint(frame);
        slowPanSteps.push_back(p);
        worstSlowPan.add(p, i + 1, frame.FZoomScale);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double worst = std::max({worstZoom.ms, worstPan.ms, worstSlowPan.ms});
    std::printf("%s\n", title);
    std::printf("  open %.0f ms, first fitted paint %.1f ms\n", open, first);
    std::printf("  wheel zoom, 20 steps: median %6.2f ms, worst %6.2f ms (step %d, zoom %.4g)\n", median(zoomSteps),
                worstZoom.ms, worstZoom.step, worstZoom.zoom);
    std::printf("  drag pan,   20 steps: median %6.2f ms, worst %6.2f ms (step %d)\n", median(panSteps), worstPan.ms,
                worstPan.step);
    std::printf("  drag pan at zoom %.4g, 20 steps: median %6.2f ms, worst %6.2f ms (step %d)\n", frame.FZoomScale,
                median(slowPanSteps), worstSlowPan.ms, worstSlowPan.step);
    std::printf("  worst repaint %.2f ms: %s the %.0f ms target\n", worst, worst <= kFrameBudgetMs ? "within" : "MISSES",
                kFrameBudgetMs);
}

void largeRaster(const QString& dir)
{
    const QString file = dir + QStringLiteral("/imgframe_bench.png");
    {
        QImage img(8000, 6000, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        for (int i = 0; i < 6000; i += 25)
            p.drawLine(0, i, 8000, 6000 - i);
        p.end();
        img.save(file);
    }
    TRxDoc doc;
    QElapsedTimer t;
    t.start();
    doc.Open(file);
    std::printf("%-40s %9.2f ms\n", "open 8000 x 6000", ms(t));

    TFraCViewImg frame;
    showFitted(frame, doc);
    auto paint = [&] { frame.viewport()->repaint(); };
    timed("first paint, whole document", 1, [&](int) { paint(); });
    timed("paint, view unchanged", 50, [&](int) { paint(); });
    frame.DoZoomUnscaled();
    timed("first paint, unscaled", 1, [&](int) { paint(); });
    timed("paint after a pan of 10 px", 20, [&](int) {
        frame.DoPan(10, 10);
        paint();
    });
    timed("rubber band move and paint", 50, [&](int i) {
        frame.DrawZoomWindow(TRect{100, 100, 400 + i * 10, 300 + i * 5});
        paint();
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    // The frame stores its background colour when it goes: keep that out of the user's settings.
    if (qEnvironmentVariableIsEmpty("VELMOR_REGISTRY_DIR"))
        qputenv("VELMOR_REGISTRY_DIR", (dir + QStringLiteral("/imgframe_bench_registry")).toLocal8Bit());
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    if (wanted("raster"))
        largeRaster(dir);

    const benchinputs::Files in = benchinputs::Ensure(dir);
    if (wanted("scan"))
        userSequence("A0 scan at 400 dpi, 13250 x 18720, 1 bit", in.scan);
    if (wanted("jpeg"))
        userSequence("Colour image 10000 x 10000 (JPEG)", in.colour);
    if (wanted("dxf"))
        userSequence("DXF drawing, 200000 entities", in.drawing);
    return 0;
}
