// The image frame over a page still being decoded: it paints at once from a coarser level and
// repaints by itself when the level it needs has come.
#include "viewer/view/fracviewimg.h"

#include "engine/rxdoc.h"
#include "engine/rxmodel.h"
#include "tests/engine/fixtures.h"
#include "viewer/services/vmregister.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// The levels of the page that had come when the widget's last paint began.
struct Paints : QObject {
    const rx::RasterPyramid* page = nullptr;
    std::uint64_t seen = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            seen = page->generation();
        return false;
    }
};

QImage shot(TFraCViewImg& frame) { return frame.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(ImageFrameRefine, RepaintsByItselfWhenTheLevelItNeedsHasCome)
{
    TVelmorViewerRegister().SetBackgroundColor(-1);
    TRxDoc doc, decoded;
    decoded.Open(fx::largeNoiseJpeg());
    doc.Open(fx::largeNoiseJpeg());
    TFraCViewImg frame, fresh;
    for (TFraCViewImg* f : {&frame, &fresh}) {
        f->resize(500, 400);
        f->show();
    }
    QApplication::processEvents();
    // Fitted, a page comes from its coarse level; zoomed in, from a level decoded only when a
    // view first needs it.
    fresh.SetDoc(&decoded);
    fresh.DoZoomExtents();
    fresh.DoZoomPoint(250, 200, 60);
    // That document's level decoded, as print waits for it.
    decoded.raster()->view(QRectF(0, 0, 1, 1), fresh.FZoomScale, rx::RasterPyramid::Reduce::Sample, 0);
    frame.SetDoc(&doc);
    frame.DoZoomExtents();
    frame.DoZoomPoint(250, 200, 60);
    const std::uint64_t at = doc.raster()->generation();
    QApplication::processEvents();   // the paint the zoom asked for
    const QImage first = shot(frame);
    Paints paints;
    paints.page = doc.raster();
    frame.viewport()->installEventFilter(&paints);
    // No paint asked for from here on: those after a level came are the frame's own. The page
    // can come before the level the view needs (its repaint still stands in): wait until the
    // view stands in no more, then for the repaint its level asked for, if one is on its way.
    QElapsedTimer t;
    t.start();
    while ((paints.seen <= at || doc.raster()->standingIn()) && t.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(paints.seen, at);
    ASSERT_FALSE(doc.raster()->standingIn());
    const std::uint64_t came = doc.raster()->generation();
    t.restart();
    while (paints.seen < came && t.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const QImage exact = shot(fresh);
    EXPECT_TRUE(shot(frame) == exact);
    EXPECT_FALSE(first == exact);
}

}  // namespace
