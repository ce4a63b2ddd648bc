#include "engine/rxdisplay.h"

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/rxdoc.h"

TRxDoc& rxDocOf(IRxDoc* doc)
{
    auto* d = dynamic_cast<TRxDoc*>(doc);
    if (!d)
        rx::fail(QStringLiteral("The document is not an engine document."));
    return *d;
}

namespace {

constexpr int kOverviewSide = 4096;
constexpr std::size_t kOverviewFrom = 20000;   // elements; smaller drawings are drawn directly
// A picture is drawn in bands of rows at once, one on each of the paint's threads (the caller's
// one of them), none less than kBandRows high.
constexpr int kBandRows = 32;

int bandsFor(int rows) { return std::max(1, std::min(rx::paintThreads(), rows / kBandRows)); }

// The top left `size` of a store of 32-bit pixels, the store made anew when it is too small:
// the device's size at once when it had been made before, so that a picture that grows step by
// step (zooming in from a fit) does not paint into new, untouched memory on every step.
QImage topLeftOf(QImage& store, const QSize& size, const QSize& device)
{
    if (store.width() < size.width() || store.height() < size.height())
        store = QImage(store.isNull() ? size : size.expandedTo(device), QImage::Format_RGB32);
    if (store.isNull())
        rx::fail(QStringLiteral("Not enough memory to draw."));
    return QImage(store.bits(), size.width(), size.height(), store.bytesPerLine(), QImage::Format_RGB32);
}

bool sameOptions(const rx::RenderOptions& a, const rx::RenderOptions& b)
{
    const bool pens = a.usePenTable == b.usePenTable &&
        (!a.usePenTable || std::fabs(a.penPixelsPerMm - b.penPixelsPerMm) <= 1e-9 * std::fabs(a.penPixelsPerMm));
    return a.background == b.background && a.fillBackground == b.fillBackground && pens &&
        a.showExtents == b.showExtents && a.rasterMethod == b.rasterMethod &&
        a.keepDrawColors == b.keepDrawColors && a.mono == b.mono && a.monoColor == b.monoColor &&
        a.fillPolygons == b.fillPolygons;
}

// `to` is `from` moved by whole device pixels (up to rounding), by less than the view.
bool wholePixelMove(const QTransform& from, const QTransform& to, const QSize& view, QPoint& by)
{
    if (from.m11() != to.m11() || from.m12() != to.m12() || from.m21() != to.m21() || from.m22() != to.m22() ||
        to.type() == QTransform::TxProject)
        return false;
    const double dx = to.dx() - from.dx(), dy = to.dy() - from.dy();
    const double rx = std::round(dx), ry = std::round(dy);
    if (!(std::fabs(dx - rx) < 1e-6 && std::fabs(dy - ry) < 1e-6 && std::fabs(rx) < view.width() &&
          std::fabs(ry) < view.height()))
        return false;
    by = QPoint(int(rx), int(ry));
    return true;
}

// World to overview picture pixels.
QTransform overviewFrame(const TRxDoc& doc, double ovScale)
{
    return doc.PageFrame() * QTransform::fromScale(ovScale, ovScale);
}

// Moves the pixels of a 32-bit image by `by`; what comes into view keeps its old pixels.
void scroll(QImage& img, const QPoint& by)
{
    const int w = img.width(), h = img.height();
    const int x0 = std::max(0, by.x()), x1 = std::min(w, w + by.x());
    if (x0 >= x1)
        return;
    auto move = [&](int y) {
        std::memmove(img.scanLine(y) + 4 * x0, img.constScanLine(y - by.y()) + 4 * (x0 - by.x()), std::size_t(x1 - x0) * 4);
    };
    if (by.y() > 0)
        for (int y = h - 1; y >= by.y(); --y)
            move(y);
    else
        for (int y = 0; y < h + by.y(); ++y)
            move(y);
}
}  // namespace

// Runs job(0) on the caller and job(k) on thread k, each once, and returns when all have run
// (the first exception a job raised is raised again). Between such runs a job may run on
// every thread in the background: it calls carryOn(k) between its steps, which draws a band
// that waits for that thread and tells when the job is to stop (the display goes). The
// threads live as long as the display: what they keep per thread (the text measure, Qt's
// glyphs) serves every paint.
struct TRxDisplay::Bands {
    explicit Bands(int workers) : seen(std::size_t(workers) + 1, 0)
    {
        for (int k = 1; k <= workers; ++k)
            threads.emplace_back([this, k] { work(k); });
    }
    ~Bands()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
            cancel = true;
        }
        wake.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
    int size() const { return int(threads.size()) + 1; }
    void run(int n, const std::function<void(int)>& job)
    {
        {
            std::lock_guard lock(mutex);
            this->job = &job;
            count = n;
            left = n - 1;
            error = nullptr;
            round.fetch_add(1);
        }
        wake.notify_all();
        std::exception_ptr own;
        try {
            job(0);
        } catch (...) {
            own = std::current_exception();
        }
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return left == 0; });
        this->job = nullptr;
        if (own)
            std::rethrow_exception(own);
        if (error)
            std::rethrow_exception(error);
    }
    // Nothing when a job runs in the background already. What it throws is dropped (the
    // paints do that work themselves then).
    void background(std::function<void(int)> job)
    {
        std::lock_guard lock(mutex);
        if (running > 0 || threads.empty())
            return;   // with no thread of its own nothing would run it, nor let it go
        held = std::move(job);
        running = size() - 1;
        ++backRound;
        wake.notify_all();
    }
    bool busy()
    {
        std::lock_guard lock(mutex);
        return running > 0;
    }
    // Stops the background job and waits for it.
    void finish()
    {
        std::unique_lock lock(mutex);
        cancel = true;
        idle.wait(lock, [&] { return running == 0; });
        cancel = false;
    }
    // On thread k, from the background job: false when it is to stop (finish, or the display
    // goes).
    bool carryOn(int k)
    {
        if (round.load() != seen[std::size_t(k)]) {
            std::unique_lock lock(mutex);
            runBand(k, lock);
        }
        return !cancel.load(std::memory_order_relaxed);
    }

private:
    // With the lock held: thread k's band of the last run, once.
    void runBand(int k, std::unique_lock<std::mutex>& lock)
    {
        if (seen[std::size_t(k)] == round.load())
            return;
        seen[std::size_t(k)] = round.load();
        if (k >= count)
            return;
        const std::function<void(int)>& mine = *job;
        lock.unlock();
        std::exception_ptr failed;
        try {
            mine(k);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        if (failed && !error)
            error = failed;
        if (--left == 0)
            done.notify_all();
    }
    void work(int k)
    {
        std::uint64_t back = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || round.load() != seen[std::size_t(k)] || backRound != back; });
            if (stop)
                return;
            if (round.load() != seen[std::size_t(k)]) {
                runBand(k, lock);
                continue;
            }
            back = backRound;
            lock.unlock();
            try {
                held(k);
            } catch (...) {
            }
            lock.lock();
            if (--running == 0) {
                held = nullptr;   // nor what it holds (a drawing's model) is kept
                idle.notify_all();
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done, idle;
    const std::function<void(int)>* job = nullptr;
    int count = 0, left = 0;
    std::atomic<std::uint64_t> round{0};
    std::vector<std::uint64_t> seen;   // by thread: the last run it looked at (its own only)
    std::function<void(int)> held;     // the background job
    int running = 0;                   // threads still in it
    std::uint64_t backRound = 0;
    bool stop = false;
    std::atomic<bool> cancel{false};
    std::exception_ptr error;
    std::vector<std::thread> threads;
};

TRxDisplay::TRxDisplay() = default;
// The threads go first: a job in the background may still write into the band stores.
TRxDisplay::~TRxDisplay() { bands_.reset(); }

TRxDisplay::Bands& TRxDisplay::threads()
{
    if (!bands_)
        bands_ = std::make_unique<Bands>(rx::paintThreads() - 1);
    return *bands_;
}

// Whether a view of a large drawing is painted from its overview picture.
bool TRxDisplay::overviewFor(const TRxDoc& doc, const QTransform& t, double& ovScale) const
{
    const rx::VectorModel* vm = doc.vector();
    const rx::VectorLayout* lay = vm ? &vm->layouts[std::size_t(doc.ActiveLayoutIndex())] : nullptr;
    if (!lay || lay->prims.size() < kOverviewFrom)
        return false;
    const QRectF e = doc.WorldExtents();
    ovScale = kOverviewSide / std::max(e.width(), e.height());
    const double s = rx::axisScale(t);
    return s > 0 && s <= ovScale;
}

// A picture moved by whole pixels matches a paint of the moved view when every pixel depends
// only on the elements near it and on its place: a raster page or the overview picture drawn on
// the device's pixel grid; elements drawn one by one with no viewport clip, no embedded image,
// no endless line, no pen wider than a pixel.
bool TRxDisplay::movable(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o) const
{
    if (doc.raster())
        return rx::rasterOnGrid(t, o.rasterMethod == 1);
    double ovScale = 0;
    if (overviewFor(doc, t, ovScale))
        return rx::rasterOnGrid(overviewFrame(doc, ovScale).inverted() * t, false);
    return elementWise(doc, o);
}

bool TRxDisplay::elementWise(const TRxDoc& doc, const rx::RenderOptions& o) const
{
    if (!doc.vector())
        return false;
    const rx::VectorLayout& lay = doc.vector()->layouts[std::size_t(doc.ActiveLayoutIndex())];
    if (!lay.clips.empty() || !lay.images.empty() || lay.endless)
        return false;
    for (const rx::Pen& pen : doc.pens())
        if (rx::penWidthOnDevice(pen, o) > 0)
            return false;
    return true;
}

// What the next paints of a drawing need, made in the background after a paint: the labels'
// lines and glyphs (they do not depend on the zoom; those in sight first) and, for a drawing
// drawn in bands, the bands' stores at the device's size, touched once (a paint into new
// memory pays a page fault every few rows).
void TRxDisplay::prepare(const TRxDoc& doc, const QTransform& t, const QRect& clip, const QSize& device,
                         const rx::RenderOptions& o)
{
    QTransform d2w;
    if (!doc.vector() || !rx::inverseOf(t, d2w))
        return;
    std::shared_ptr<const rx::LabelWork> labels = rx::labelsToPrepare(doc, labels_, d2w.mapRect(QRectF(clip)));
    const int bands = bandsFor(device.height());
    std::vector<QImage>& stores = cache_.bandStores;
    const bool fresh = elementWise(doc, o) && bands > 1 &&
        (stores.size() < std::size_t(bands - 1) ||
         std::any_of(stores.begin(), stores.end(), [&](const QImage& s) { return s.width() < device.width() || s.height() < device.height(); }));
    if (!labels && !fresh)
        return;
    Bands& workers = threads();
    if (workers.busy()) {
        const std::shared_ptr<const rx::LabelWork> running = preparing_.lock();
        if (!labels || (running && rx::sameLabels(*labels, *running))) {
            if (running)   // it goes on, first where this paint looked
                rx::focusLabels(*running, d2w.mapRect(QRectF(clip)));
            return;
        }
        workers.finish();   // it lays out another drawing's labels
    }
    preparing_ = labels;
    std::vector<std::pair<uchar*, qsizetype>> touch;
    if (fresh) {
        stores.resize(std::size_t(bands - 1));
        for (QImage& store : stores)
            if (store.width() < device.width() || store.height() < device.height())
                if (store = QImage(device, QImage::Format_RGB32); !store.isNull())
                    touch.emplace_back(store.bits(), store.sizeInBytes());
    }
    const int parts = workers.size() - 1;
    workers.background([labels, touch, parts, &workers](int k) {
        const std::function<bool()> more = [&workers, k] { return workers.carryOn(k); };
        if (std::size_t(k - 1) < touch.size()) {
            constexpr qsizetype kStep = 256 << 10;
            const auto [bits, bytes] = touch[std::size_t(k - 1)];
            for (qsizetype at = 0; at < bytes && more(); at += kStep)
                std::memset(bits + at, 0xFF, std::size_t(std::min(kStep, bytes - at)));
        }
        if (labels)
            rx::prepareLabels(*labels, k - 1, parts, more);
    });
}

void TRxDisplay::paint(QPainter& p, TRxDoc& doc, const QTransform& t, const QRect& clip, const rx::RenderOptions& o)
{
    double ovScale = 0;
    if (!overviewFor(doc, t, ovScale)) {
        rx::render(p, doc, t, clip, o);
        return;
    }
    const Overview& ov = overviewOf(doc, t, o, ovScale, p.font());
    rx::renderPicture(p, doc, *ov.picture, ov.frame, t, clip, o);
}

// The overview picture for a paint at t, made first when the drawing or what it is drawn with
// has changed.
const TRxDisplay::Overview& TRxDisplay::overviewOf(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o,
                                                   double ovScale, const QFont& font)
{
    const QRectF e = doc.WorldExtents();
    const double s = rx::axisScale(t);
    rx::RenderOptions po = o;
    po.penPixelsPerMm = o.penPixelsPerMm * ovScale / s;
    po.showExtents = false;
    po.fillBackground = true;
    po.directLines = true;
    Overview& ov = overview_;
    if (ov.doc != &doc || ov.stamp != doc.RenderStamp() || !sameOptions(ov.opt, po) || !ov.picture) {
        const QTransform frame = overviewFrame(doc, ovScale);
        QImage pic(std::max(1, int(std::ceil(e.width() * ovScale))), std::max(1, int(std::ceil(e.height() * ovScale))),
                   QImage::Format_RGB32);
        if (pic.isNull())
            rx::fail(QStringLiteral("Not enough memory to draw."));
        {
            QPainter pp(&pic);
            pp.setFont(font);
            rx::render(pp, doc, frame, pic.rect(), po);
        }
        ov.picture = std::make_shared<rx::RasterPyramid>(std::move(pic));
        ov.frame = frame;
        ov.doc = &doc;
        ov.stamp = doc.RenderStamp();
        ov.opt = po;
    }
    return ov;
}

// A view of the overview picture in bands of rows at once, when the picture is drawn on the
// device's own pixels (not turned, no extents drawn over it): each pixel comes from its own
// place only, so a band drawn alone, clipped to its rows, sets what the whole view sets there.
// Every band paints through an image of its own over the picture's rows.
bool TRxDisplay::paintOverviewBands(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o, int n,
                                    const QFont& font)
{
    double ovScale = 0;
    if (o.showExtents || !overviewFor(doc, t, ovScale))
        return false;
    const Overview& ov = overviewOf(doc, t, o, ovScale, font);
    QTransform toPicture;
    if (!rx::inverseOf(ov.frame, toPicture))
        return false;
    if (!rx::rasterOnGrid(toPicture * t, false) || !ov.picture->isOpaque())
        return false;
    Bands& bands = threads();
    n = std::min(n, bands.size());
    Cached& c = cache_;
    const QSize size = c.image.size();
    uchar* const picture = c.image.bits();
    const qsizetype stride = c.image.bytesPerLine();
    bands.run(n, [&](int k) {
        const int top = size.height() * k / n, bottom = size.height() * (k + 1) / n;
        QImage rows(picture, size.width(), size.height(), stride, QImage::Format_RGB32);
        QPainter ip(&rows);
        rx::renderPicture(ip, doc, *ov.picture, ov.frame, t, QRect(0, top, size.width(), bottom - top), o);
    });
    return true;
}

// The picture drawn in horizontal bands at once. Each band is drawn as a pan draws what comes
// into view: through the whole view's clip and transform, only the elements near the band, so
// its pixels are those of a paint of the whole view. The caller's thread draws the first band
// into the picture, the others each into a store of their own (a band's elements reach beyond
// it), and once every band is drawn each copies its rows into the picture. The document is not
// changed while they run (the caller waits for all of them).
void TRxDisplay::paintBands(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o, int n)
{
    Cached& c = cache_;
    const QSize size = c.image.size();
    Bands& bands = threads();
    n = std::min(n, bands.size());
    const auto small = [&](const QImage& s) { return s.width() < size.width() || s.height() < size.height(); };
    if (c.bandStores.size() < std::size_t(n - 1) || std::any_of(c.bandStores.begin(), c.bandStores.end(), small))
        bands.finish();   // stores are made here: none is touched in the background any more
    if (c.bandStores.size() < std::size_t(n - 1))
        c.bandStores.resize(std::size_t(n - 1));
    std::vector<QImage> into;
    for (int k = 1; k < n; ++k)
        into.push_back(topLeftOf(c.bandStores[std::size_t(k - 1)], size, size));
    uchar* const picture = c.image.bits();   // taken here: the threads only write rows of it
    const qsizetype stride = c.image.bytesPerLine();
    const QColor background = ui::ColorRefToQColor(o.background);
    const QRect view(QPoint(0, 0), size);
    std::latch drawn(n);
    std::atomic<bool> failed{false};
    bands.run(n, [&](int k) {
        const int top = size.height() * k / n, bottom = size.height() * (k + 1) / n;
        QImage& image = k == 0 ? c.image : into[std::size_t(k - 1)];
        std::exception_ptr error;
        try {
            QPainter ip(&image);
            ip.fillRect(QRect(0, top, size.width(), bottom - top), background);
            rx::RenderOptions only = o;
            only.fillBackground = false;
            only.only = QRect(0, top, size.width(), bottom - top);
            rx::render(ip, doc, t, view, only);
        } catch (...) {
            error = std::current_exception();
            failed = true;
        }
        drawn.arrive_and_wait();   // the first band's elements reach into the others' rows
        if (k > 0 && !failed)
            for (int y = top; y < bottom; ++y)
                std::memcpy(picture + y * stride, image.constScanLine(y), std::size_t(size.width()) * 4);
        if (error)
            std::rethrow_exception(error);
    });
}

QString TRxDisplay::Version() const { return QStringLiteral("Velmor document engine 1.0"); }

void TRxDisplay::Draw(const HDC& hDC, IRxDoc* pDoc, double dRotation, int lDspL, int lDspT, int lDspW,
                      int lDspH, double dFileL, double dFileT, double dXScale, double dYScale)
{
    if (!hDC || !hDC->painter())
        rx::fail(QStringLiteral("The device context cannot be drawn on."));
    TRxDoc& doc = rxDocOf(pDoc);
    if (!doc.IsOpen())
        rx::fail(QStringLiteral("No document is open."));
    if (!(dXScale > 0) || !(dYScale > 0) || !std::isfinite(dXScale) || !std::isfinite(dYScale))
        rx::fail(QStringLiteral("The scale must be positive."));
    QPainter& p = *hDC->painter();
    const QTransform t = doc.ViewTransform(dRotation, lDspL, lDspT, dFileL, dFileT, dXScale, dYScale);

    rx::RenderOptions o = opt_;
    o.labels = labels_;
    const double unitsPerMm = doc.IsVector() ? doc.vector()->unitsPerMm : doc.DPI() / 25.4;
    o.penPixelsPerMm = unitsPerMm * penTableScale_ / 10.0;

    QRect clip(lDspL, lDspT, lDspW, lDspH);
    if (QPaintDevice* dev = p.device())
        clip &= QRect(0, 0, dev->width(), dev->height());
    const bool plain = p.worldTransform().isIdentity();
    if (plain && p.hasClipping())
        clip &= p.clipBoundingRect().toAlignedRect();
    last_ = t;
    doc.SetLastDrawTransform(t);
    drawnPixels_ = std::int64_t(clip.width()) * clip.height();
    if (clip.isEmpty())
        return;

    if (!plain || hDC->kind() == ui::DeviceContext::Kind::Printer) {
        paint(p, doc, t, clip, o);
        return;
    }
    o.standIn = true;   // the screen does not wait for a decode: the document tells when to repaint
    Cached& c = cache_;
    const bool same = c.doc == &doc && c.stamp == doc.RenderStamp() && c.rect == clip && sameOptions(c.opt, o) &&
        !c.image.isNull();
    QPoint by;
    if (same && c.transform == t) {
        drawnPixels_ = 0;
    } else if (same && c.movable && wholePixelMove(c.transform, t, clip.size(), by)) {
        // A pan: the picture moves and only what came into view is drawn. The parts are drawn
        // whole-view (same clip, same transform as a paint there) into an image of their own,
        // then copied, so they match a fresh paint pixel for pixel.
        const QTransform moved = c.transform * QTransform::fromTranslate(by.x(), by.y());
        const int w = clip.width(), h = clip.height();
        c.doc = nullptr;   // a paint that fails leaves no half-moved picture to show again
        scroll(c.image, by);
        std::vector<QRect> parts;
        if (by.y() != 0)
            parts.push_back(by.y() > 0 ? QRect(0, 0, w, by.y()) : QRect(0, h + by.y(), w, -by.y()));
        const int top = std::max(0, by.y()), rows = h - std::abs(by.y());
        if (by.x() != 0)
            parts.push_back(by.x() > 0 ? QRect(0, top, by.x(), rows) : QRect(w + by.x(), top, -by.x(), rows));
        if (c.part.size() != c.image.size())
            c.part = QImage(c.image.size(), QImage::Format_RGB32);
        if (c.part.isNull())
            rx::fail(QStringLiteral("Not enough memory to draw."));
        drawnPixels_ = 0;
        for (const QRect& r : parts) {
            {
                QPainter ip(&c.part);
                ip.setFont(p.font());
                ip.fillRect(r, ui::ColorRefToQColor(o.background));
                rx::RenderOptions only = o;
                only.directLines = true;
                only.fillBackground = false;
                only.only = r;
                paint(ip, doc, moved * QTransform::fromTranslate(-clip.x(), -clip.y()), QRect(QPoint(0, 0), clip.size()), only);
            }
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(c.image.scanLine(y) + 4 * r.left(), c.part.constScanLine(y) + 4 * r.left(), std::size_t(r.width()) * 4);
            drawnPixels_ += std::int64_t(r.width()) * r.height();
        }
        c.transform = moved;
        c.doc = &doc;
    } else {
        c.doc = nullptr;
        if (c.image.size() != clip.size() || !c.image.isDetached()) {   // else its pixels are painted over
            c.image = QImage();
            c.image = topLeftOf(c.store, clip.size(), p.device() ? QSize(p.device()->width(), p.device()->height()) : clip.size());
        }
        const bool moves = movable(doc, t, o);
        // Taken before the paint: a level that comes while it is drawn makes the next one draw anew.
        const std::uint64_t stamp = doc.RenderStamp();
        rx::RenderOptions direct = o;
        direct.directLines = true;
        const QTransform toPicture = t * QTransform::fromTranslate(-clip.x(), -clip.y());
        // A drawing drawn element by element, moved by whole pixels unchanged, is drawn in bands
        // of rows with stores of their own; the overview picture in bands clipped to their rows.
        double ovScale = 0;
        const int bands = bandsFor(clip.height());
        if (moves && bands > 1 && elementWise(doc, o) && !overviewFor(doc, t, ovScale)) {
            paintBands(doc, toPicture, direct, bands);
        } else if (bands < 2 || !paintOverviewBands(doc, toPicture, direct, bands, p.font())) {
            QPainter ip(&c.image);
            ip.setFont(p.font());
            paint(ip, doc, toPicture, QRect(QPoint(0, 0), clip.size()), direct);
        }
        c.doc = &doc;
        c.stamp = stamp;
        c.transform = t;
        c.rect = clip;
        c.opt = o;
        c.movable = moves;
    }
    p.drawImage(clip.topLeft(), c.image);
    prepare(doc, t, clip, p.device() ? QSize(p.device()->width(), p.device()->height()) : clip.size(), o);
}
