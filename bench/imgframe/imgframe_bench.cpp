// Cost of painting the image frame at 1920 x 1080 over a large raster: the first paint of a
// view, a paint with the view unchanged (what a markup tool's mouse move asks for), a paint
// after a small pan, and rubber-band moves.
//
//   imgframe_bench [work folder]
#include "engine/rxdoc.h"
#include "viewer/view/fracviewimg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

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
    frame.resize(1920, 1080);
    frame.show();
    QApplication::processEvents();
    frame.SetDoc(&doc);
    frame.DoZoomExtents();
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
    return 0;
}
