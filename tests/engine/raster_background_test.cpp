// A large page decoded by a thread of its own: paints on screen never wait for it, a coarser
// level stands in and a repaint follows when the finer one has come; going away stops it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxmodel.h"
#include "engine/rxrender.h"
#include "fixtures.h"

using rx::RasterPyramid;

namespace {

using Reduce = RasterPyramid::Reduce;

QImage levelOf(const QImage& page, int k)
{
    const int step = 1 << k;
    return page.scaled((page.width() + step - 1) / step, (page.height() + step - 1) / step, Qt::IgnoreAspectRatio,
                       Qt::FastTransformation)
        .convertToFormat(QImage::Format_RGB888);
}

// A decode held until the test opens it (or 10 s have passed, so that a view that waits for it
// fails instead of hanging); it asks to go on as a real one does between rows.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> stopSeen{false};

    // Waits for the gate while more() says go on; false when told to stop.
    bool pass(const RasterPyramid::Continue& more)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (!more()) {
                stopSeen = true;
                return false;
            }
            std::unique_lock lock(m);
            if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return open; }) ||
                std::chrono::steady_clock::now() > until)
                return true;
        }
    }
    void release()
    {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    void add()
    {
        {
            std::lock_guard lock(m);
            ++calls;
        }
        cv.notify_all();
    }
    bool waitFor(int n)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
    }
    int count()
    {
        std::lock_guard lock(m);
        return calls;
    }
};

// The pyramid the gate holds back, and the same page decoded at once to compare with.
struct Pages {
    QImage page = fx::noiseImage(1024, 768);
    Gate gate;
    Counter ready;
    std::shared_ptr<RasterPyramid> held, whole;

    Pages()
    {
        const QImage p = page;
        auto reduced = [p](int k, const RasterPyramid::Continue&) { return levelOf(p, k); };
        held = std::make_shared<RasterPyramid>(page.size(), page.format(), levelOf(page, RasterPyramid::kReducedLevels),
                                               [this, p](const RasterPyramid::Continue& more) {
                                                   return gate.pass(more) ? p : QImage();
                                               },
                                               reduced);
        held->setOnReady([this] { ready.add(); });
        whole = std::make_shared<RasterPyramid>(page, reduced);
    }
};

const QRectF kVisible(100, 60, 700, 500);

void expectSameView(const RasterPyramid::View& a, const RasterPyramid::View& b)
{
    EXPECT_FALSE(a.standIn);
    EXPECT_EQ(a.imageToBase, b.imageToBase);
    ASSERT_EQ(a.image.size(), b.image.size());
    EXPECT_TRUE(a.image == b.image);
}

TEST(RasterBackground, AViewStandsInWithACoarserLevelAndTheExactOneFollows)
{
    Pages t;
    // The page is held back: on screen the coarse level stands in, scaled up, at once.
    for (const double scale : {1.0, 0.3}) {
        SCOPED_TRACE(scale);
        const RasterPyramid::View v = t.held->view(kVisible, scale, Reduce::Sample, 0, true);
        EXPECT_TRUE(v.standIn);
        EXPECT_EQ(v.imageToBase.m11(), 8.0);
        const QPoint at = v.imageToBase.map(QPointF(0, 0)).toPoint() / 8;
        const QImage coarse = levelOf(t.page, RasterPyramid::kReducedLevels);
        EXPECT_TRUE(v.image.convertToFormat(QImage::Format_RGB888) == coarse.copy(QRect(at, v.image.size())));
    }
    // The half level the last view asked for is decoded while the page is still held, and the
    // pyramid says so once.
    ASSERT_TRUE(t.ready.waitFor(1));
    expectSameView(t.held->view(kVisible, 0.3, Reduce::Sample, 0, true), t.whole->view(kVisible, 0.3, Reduce::Sample, 0));
    EXPECT_EQ(t.ready.count(), 1);
    EXPECT_FALSE(t.held->standingIn());
    // Print and conversion wait for the level they need: decoded in between as well.
    expectSameView(t.held->view(kVisible, 0.2, Reduce::Average, 0), t.whole->view(kVisible, 0.2, Reduce::Average, 0));
    // Preserve black is reduced from the page: the mixed coarse level stands in meanwhile.
    EXPECT_TRUE(t.held->view(kVisible, 0.3, Reduce::Ink, 0, true).standIn);
    EXPECT_TRUE(t.held->view(kVisible, 1.0, Reduce::Sample, 0, true).standIn);
    EXPECT_TRUE(t.held->standingIn());
    t.gate.release();
    ASSERT_TRUE(t.ready.waitFor(2));
    for (const Reduce how : {Reduce::Sample, Reduce::Ink, Reduce::Average})
        for (const double scale : {1.0, 0.3, 0.04}) {
            SCOPED_TRACE(scale);
            expectSameView(t.held->view(kVisible, scale, how, 0, true), t.whole->view(kVisible, scale, how, 0));
        }
    EXPECT_TRUE(t.held->base() == t.whole->base());
    EXPECT_EQ(t.ready.count(), 2);
}

TEST(RasterBackground, GoingAwayStopsTheDecodeAndTellsNobody)
{
    // Held in the page's decode, and in a reduced decode that only ends when told to stop.
    for (const bool inReduced : {false, true}) {
        SCOPED_TRACE(inReduced);
        Gate gate, reducing;
        std::atomic<int> readies{0};
        const QImage page = fx::noiseImage(512, 512);
        auto pyr = std::make_unique<RasterPyramid>(
            page.size(), page.format(), levelOf(page, RasterPyramid::kReducedLevels),
            [&](const RasterPyramid::Continue& more) { return gate.pass(more) ? page : QImage(); },
            [&](int k, const RasterPyramid::Continue& more) { return reducing.pass(more) ? levelOf(page, k) : QImage(); });
        pyr->setOnReady([&] { ++readies; });
        EXPECT_TRUE(pyr->view(kVisible, inReduced ? 0.3 : 1.0, Reduce::Sample, 0, true).standIn);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QElapsedTimer t;
        t.start();
        pyr.reset();
        EXPECT_LT(t.elapsed(), 2000);
        EXPECT_TRUE((inReduced ? reducing : gate).stopSeen);
        EXPECT_EQ(readies, 0);
    }
}

QImage displayed(TRxDisplay& disp, TRxDoc& d, double scale)
{
    QImage img(640, 400, QImage::Format_RGB32);
    HDC dc = CreateImageDC(img);
    disp.Draw(dc, &d, 0, 0, 0, img.width(), img.height(), 500, 700, scale, scale);
    DeleteDC(dc);
    return img;
}

bool processEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(RasterBackground, DocumentRepaintAfterTheDecodeEqualsAPaintOfTheDecodedPage)
{
    for (const double scale : {0.3, 1.0}) {
        SCOPED_TRACE(scale);
        TRxDoc d;
        int refined = 0;
        d.OnRefined = [&](TRxDoc& sender) {
            EXPECT_EQ(&sender, &d);
            ++refined;
        };
        d.Open(fx::largeNoiseJpeg());
        TRxDisplay disp;
        const QImage first = displayed(disp, d, scale);
        ASSERT_TRUE(processEventsUntil([&] { return refined > 0; }));
        QImage shown = displayed(disp, d, scale);
        for (int more = 1; d.raster()->standingIn(); ++more) {   // the page came after a finer level
            ASSERT_TRUE(processEventsUntil([&] { return refined > more; }));
            shown = displayed(disp, d, scale);
        }
        // The same view of a document whose page is decoded, as print does it (waiting).
        TRxDoc e;
        e.Open(fx::largeNoiseJpeg());
        QImage ref(shown.size(), QImage::Format_RGB32);
        {
            QPainter p(&ref);
            rx::render(p, e, e.ViewTransform(0, 0, 0, 500, 700, scale, scale), ref.rect(), rx::RenderOptions());
        }
        EXPECT_TRUE(shown == ref);
        EXPECT_FALSE(first == ref);   // what stood in was the coarser level
    }
}

TEST(RasterBackground, ClosingOrDroppingTheDocumentWhileItsPageIsDecodedIsSafe)
{
    int refined = 0;
    {
        TRxDoc d;
        d.OnRefined = [&](TRxDoc&) { ++refined; };
        d.Open(fx::largeNoiseJpeg());
        TRxDisplay disp;
        displayed(disp, d, 0.3);
        d.Close();
        EXPECT_FALSE(d.IsOpen());
        d.Open(fx::largeNoiseJpeg());
        displayed(disp, d, 1.0);
    }   // gone with its page decoding and maybe a repaint queued
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(refined, 0);
}

}  // namespace
