#include "engine/rxrender.h"

#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/rxdoc.h"
#include "engine/rxengine.h"

namespace rx {

double axisScale(const QTransform& t)
{
    const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
    return std::min(sx, sy);
}

bool rasterOnGrid(const QTransform& w2d, bool smooth)
{
    // Enlarged, anti-aliasing smooths through the painter; the other methods pick the page pixel
    // under each device pixel.
    return (axisScale(w2d) < 1 || !smooth) && w2d.m12() == 0 && w2d.m21() == 0 && w2d.m11() > 0 && w2d.m22() > 0 &&
        w2d.type() != QTransform::TxProject;
}

bool inverseOf(const QTransform& t, QTransform& out)
{
    const double det = t.m11() * t.m22() - t.m12() * t.m21();
    if (!(det != 0) || !std::isfinite(det) || t.type() == QTransform::TxProject)
        return false;
    const double a = t.m22() / det, b = -t.m12() / det, c = -t.m21() / det, d = t.m11() / det;
    out = QTransform(a, b, c, d, -(t.dx() * a + t.dy() * c), -(t.dx() * b + t.dy() * d));
    return true;
}

struct LabelLines {
    std::vector<TextLine> lines;
    std::vector<QList<quint32>> glyphs;   // per line; empty: drawn as text
};

// The lines of one layout's labels in one text font. The bands of a paint and the threads that
// prepare labels share it: a label is laid out by the first that meets it and published under
// the lock; a published one is read without it.
struct LabelSet {
    std::uint64_t stamp = 0;
    const VectorLayout* layout = nullptr;
    QString family;
    std::size_t count = 0;
    std::unique_ptr<std::atomic<const LabelLines*>[]> labels;   // by text of the layout
    std::mutex mutex;
    std::vector<std::unique_ptr<const LabelLines>> made;
    std::atomic<bool> prepared{false};   // every label an element shows is there
};

// The set of the layout a display drew last; a set still used elsewhere stays whole when
// another takes its place.
struct LabelCache {
    std::mutex mutex;
    std::shared_ptr<LabelSet> set;
};

struct LabelWork {
    std::shared_ptr<const VectorModel> model;   // holds the layout while the work runs
    const VectorLayout* layout = nullptr;
    QString family;
    std::shared_ptr<LabelSet> set;
    mutable std::mutex mutex;
    mutable QRectF focus;   // world: where the paints look now
    mutable std::atomic<std::uint64_t> moved{0};
    mutable std::atomic<int> done{0};   // parts that ran to their end
};

std::shared_ptr<LabelCache> makeLabelCache() { return std::make_shared<LabelCache>(); }

namespace {

// The text measure of this thread and the raw fonts it drew labels with, by pixel size (made
// anew when the font family changes; the sizes are kept across paints, a few dozen at most).
struct ThreadText {
    std::unique_ptr<TextMeasure> measure;
    QString family;
    std::map<int, QRawFont> raw;
};

ThreadText& threadText(const QString& family)
{
    static thread_local ThreadText text;
    if (!text.measure || family != text.family) {
        text.measure = std::make_unique<TextMeasure>(family);
        text.family = family;
        text.raw.clear();
    }
    return text;
}

const QRawFont& rawFontOf(ThreadText& text, int px)
{
    constexpr std::size_t kKeptSizes = 48;
    auto raw = text.raw.find(px);
    if (raw == text.raw.end()) {
        if (text.raw.size() >= kKeptSizes)
            text.raw.clear();
        QFont f = text.measure->font();
        f.setPixelSize(px);
        raw = text.raw.emplace(px, QRawFont::fromFont(f)).first;
    }
    return raw->second;
}

// The cache's set for a layout in a font, made anew for any other.
std::shared_ptr<LabelSet> setFor(LabelCache& cache, std::uint64_t stamp, const VectorLayout& lay, const QString& family)
{
    std::lock_guard lock(cache.mutex);
    std::shared_ptr<LabelSet>& s = cache.set;
    if (!s || s->stamp != stamp || s->layout != &lay || s->family != family || s->count != lay.texts.size()) {
        s = std::make_shared<LabelSet>();
        s->stamp = stamp;
        s->layout = &lay;
        s->family = family;
        s->count = lay.texts.size();
        s->labels = std::make_unique<std::atomic<const LabelLines*>[]>(lay.texts.size());
    }
    return s;
}

LabelLines layOut(const TextItem& t, const TextMeasure& m)
{
    LabelLines l;
    l.lines = layoutText(t, m);
    for (const TextLine& line : l.lines)
        l.glyphs.push_back(t.underline ? QList<quint32>() : m.glyphs(line.text));
    return l;
}

const LabelLines& labelOf(LabelSet& set, std::uint32_t at, const TextItem& t, const TextMeasure& m)
{
    if (const LabelLines* l = set.labels[at].load(std::memory_order_acquire))
        return *l;
    auto l = std::make_unique<const LabelLines>(layOut(t, m));
    std::lock_guard lock(set.mutex);
    if (const LabelLines* first = set.labels[at].load(std::memory_order_relaxed))
        return *first;   // laid out by another thread meanwhile: the same lines
    set.labels[at].store(l.get(), std::memory_order_release);
    set.made.push_back(std::move(l));
    return *set.made.back();
}

}  // namespace

std::shared_ptr<const LabelWork> labelsToPrepare(const TRxDoc& doc, const std::shared_ptr<LabelCache>& cache,
                                                 const QRectF& first)
{
    const std::shared_ptr<const VectorModel> model = doc.vectorModel();
    if (!cache || !model)
        return nullptr;
    const VectorLayout& lay = model->layouts[std::size_t(doc.ActiveLayoutIndex())];
    const QString family = engineSettings().textFamily;
    std::shared_ptr<LabelSet> set = setFor(*cache, doc.RenderStamp(), lay, family);
    if (set->prepared)
        return nullptr;
    auto work = std::make_shared<LabelWork>();
    work->model = model;
    work->layout = &lay;
    work->family = family;
    work->set = std::move(set);
    work->focus = first;
    return work;
}

bool sameLabels(const LabelWork& a, const LabelWork& b) { return a.set == b.set; }

void focusLabels(const LabelWork& work, const QRectF& world)
{
    std::lock_guard lock(work.mutex);
    work.focus = world;
    ++work.moved;
}

void prepareLabels(const LabelWork& work, int k, int n, const std::function<bool()>& more)
{
    const VectorLayout& lay = *work.layout;
    const TextMeasure& m = *threadText(work.family).measure;
    std::size_t made = 0;
    auto layOutOne = [&](const Prim& e) {
        if (++made % 16 == 0 && !more())
            return false;
        labelOf(*work.set, e.extra, lay.texts[e.extra], m);
        return true;
    };
    std::uint64_t seen = ~std::uint64_t(0);
    std::size_t rest = std::size_t(k);
    while (rest < lay.prims.size()) {
        if (const std::uint64_t now = work.moved.load(); now != seen) {
            // Those where the paints look now first (again each time they look elsewhere).
            seen = now;
            QRectF focus;
            {
                std::lock_guard lock(work.mutex);
                focus = work.focus;
            }
            for (std::size_t i = std::size_t(k); i < lay.prims.size() && work.moved.load() == seen; i += std::size_t(n))
                if (const Prim& e = lay.prims[i]; e.type == Prim::Text && e.box.intersects(focus) && !layOutOne(e))
                    return;
            continue;
        }
        for (const std::size_t end = std::min(lay.prims.size(), rest + 64 * std::size_t(n)); rest < end; rest += std::size_t(n))
            if (const Prim& e = lay.prims[rest]; e.type == Prim::Text && !layOutOne(e))
                return;
    }
    if (work.done.fetch_add(1) + 1 == n)
        work.set->prepared = true;
}

double penWidthOnDevice(const Pen& pen, const RenderOptions& o)
{
    const double w = o.usePenTable ? pen.widthMm * o.penPixelsPerMm : 0;
    return w >= 1.5 ? w : 0.0;
}

namespace {

// Device rows of a page drawn at a time: a band, not the whole view, is held.
constexpr int kBandRows = 64;

void renderRaster(QPainter& p, const RasterPyramid& pyr, const QTransform& w2d, const QRect& clip,
                  const RenderOptions& o, RasterPyramid::Reduce how, bool smooth, QRgb ink)
{
    const QRectF visible = w2d.inverted().mapRect(QRectF(clip)).intersected(QRectF(QPointF(0, 0), QSizeF(pyr.size())));
    if (visible.isEmpty())
        return;
    const auto oneInk = [&](QImage& img, const QRect& r) {
        if (!(o.mono && pyr.isMono()))
            return;
        // One colour for the ink, the background stays.
        const QRgb monoInk = ui::ColorRefToQColor(o.monoColor).rgb();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(line[x]) < 128)
                    line[x] = monoInk;
        }
    };
    QPaintDevice* dev = p.device();
    if (rasterOnGrid(w2d, smooth) && dev && dev->devType() == QInternal::Image && dev->devicePixelRatio() == 1 &&
        !p.viewTransformEnabled()) {
        // A page on an image, not turned: computed on the device's own pixels, so a paint costs
        // the device's pixels, not the level's.
        auto* image = static_cast<QImage*>(dev);
        QRect area = pyr.onDevice(w2d) & clip & image->rect();
        if (!o.only.isEmpty())
            area &= o.only;
        if (area.isEmpty())
            return;
        if (o.directLines && pyr.isOpaque() &&
            (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied)) {
            // The display's own picture: written in place, nothing else is held.
            pyr.drawOnDevice(w2d, area, how, ink, *image, area.topLeft(), o.standIn);
            oneInk(*image, area);
            return;
        }
        // Elsewhere through the painter (which lays a page with alpha over what is there), a band
        // of rows at a time.
        QImage band(area.width(), std::min(kBandRows, area.height()),
                    pyr.isOpaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
        if (band.isNull())
            fail(QStringLiteral("Not enough memory to draw the image."));
        p.save();
        p.setWorldTransform(QTransform());
        for (int y = area.top(); y <= area.bottom(); y += kBandRows) {
            const QRect rows(area.left(), y, area.width(), std::min(kBandRows, area.bottom() + 1 - y));
            const QRect part(QPoint(0, 0), rows.size());
            pyr.drawOnDevice(w2d, rows, how, ink, band, QPoint(0, 0), o.standIn);
            oneInk(band, part);
            p.drawImage(rows.topLeft(), band, part);
        }
        p.restore();
        return;
    }
    RasterPyramid::View v = pyr.view(visible, axisScale(w2d), how, ink, o.standIn);
    if (v.image.isNull())
        return;
    QImage& sub = v.image;
    if (sub.format() != QImage::Format_RGB32 && sub.format() != QImage::Format_ARGB32_Premultiplied)
        sub = sub.convertToFormat(QImage::Format_RGB32);
    if (sub.isNull())
        fail(QStringLiteral("Not enough memory to draw the image."));
    oneInk(sub, sub.rect());
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.setWorldTransform(v.imageToBase * w2d);
    p.drawImage(QPointF(0, 0), sub);
    p.restore();
}

// Liang-Barsky: the part of the segment a..b inside the rectangle [x0, x1) x [y0, y1).
bool clipSegment(double& ax, double& ay, double& bx, double& by, double x0, double y0, double x1, double y1)
{
    double t0 = 0, t1 = 1;
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy}, q[4] = {ax - x0, x1 - ax, ay - y0, y1 - ay};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    if (!(t0 <= t1))
        return false;
    const double sx = ax, sy = ay;
    ax = sx + t0 * dx;
    ay = sy + t0 * dy;
    bx = sx + t1 * dx;
    by = sy + t1 * dy;
    return true;
}

// One-pixel lines set straight into an image's pixels (pairs of world points), inside `area`:
// a paint of many short lines costs their pixels rather than a painter call each.
void setLines(QImage& img, const QRect& area, const QTransform& t, const std::vector<QPointF>& pts, QRgb c)
{
    if (area.isEmpty())
        return;
    // A hair inside the right and bottom edges, so that a floor stays in the area.
    const double x0 = area.left(), y0 = area.top(), x1 = area.right() + 0.999, y1 = area.bottom() + 0.999;
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    for (std::size_t i = 0; i + 1 < pts.size(); i += 2) {
        double ax = t.m11() * pts[i].x() + t.m21() * pts[i].y() + t.dx();
        double ay = t.m12() * pts[i].x() + t.m22() * pts[i].y() + t.dy();
        double bx = t.m11() * pts[i + 1].x() + t.m21() * pts[i + 1].y() + t.dx();
        double by = t.m12() * pts[i + 1].x() + t.m22() * pts[i + 1].y() + t.dy();
        double cax = ax, cay = ay, cbx = bx, cby = by;
        if (!std::isfinite(ax + ay + bx + by))
            continue;
        if (std::min(ax, bx) >= x0 + 1 && std::max(ax, bx) <= x1 - 1 && std::min(ay, by) >= y0 + 1 &&
            std::max(ay, by) <= y1 - 1) {
            // Well inside: what the clip would give for its whole length (t from 0 to 1).
            cbx = ax + (bx - ax);
            cby = ay + (by - ay);
        } else if (!clipSegment(cax, cay, cbx, cby, x0, y0, x1, y1)) {
            continue;
        }
        // Along the major axis one pixel per column (or row), the other coordinate where the
        // exact line crosses that column's centre: a 45 degree line stays without a jog. The
        // pixels follow the whole line and the clipped part only bounds the columns, so a part
        // of the view drawn alone, or the view moved by whole pixels, sets the same pixels.
        const bool steep = std::fabs(by - ay) > std::fabs(bx - ax);
        if (steep) {
            std::swap(ax, ay);
            std::swap(bx, by);
            std::swap(cax, cay);
            std::swap(cbx, cby);
        }
        if (ax > bx) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        if (cax > cbx)
            std::swap(cax, cbx);
        const QRect major = steep ? QRect(area.top(), area.left(), area.height(), area.width()) : area;
        const int from = std::clamp(int(std::floor(std::clamp(cax, -1.0, 1e9))), major.left(), major.right());
        const int to = std::clamp(int(std::floor(std::clamp(cbx, -1.0, 1e9))), major.left(), major.right());
        const double slope = bx > ax ? (by - ay) / (bx - ax) : 0;
        for (int u = from; u <= to; ++u) {
            const double v = ay + (std::clamp(u + 0.5, ax, bx) - ax) * slope;
            if (!(v >= major.top() && v < major.bottom() + 1))
                continue;   // the line is outside the area there
            const int w = int(std::floor(v));
            const int x = steep ? w : u, y = steep ? u : w;
            reinterpret_cast<QRgb*>(bits + y * bpl)[x] = c;
        }
    }
}

void setDots(QImage& img, const QRect& area, const QTransform& t, const std::vector<QPointF>& pts, QRgb c)
{
    for (const QPointF& w : pts) {
        const QPointF d = t.map(w);
        if (!(d.x() >= area.left() && d.x() < area.right() + 1 && d.y() >= area.top() && d.y() < area.bottom() + 1))
            continue;
        reinterpret_cast<QRgb*>(img.scanLine(int(d.y())))[int(d.x())] = c;
    }
}

// The part of an infinite line (or ray) through the rectangle, false when it misses it.
bool clipInfinite(const QPointF& base, const QPointF& dir, bool ray, const QRectF& r, QLineF& out)
{
    double t0 = ray ? 0 : -1e300, t1 = 1e300;
    const double p[2] = {base.x(), base.y()}, d[2] = {dir.x(), dir.y()};
    const double lo[2] = {r.left(), r.top()}, hi[2] = {r.right(), r.bottom()};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (p[k] < lo[k] || p[k] > hi[k])
                return false;
            continue;
        }
        double a = (lo[k] - p[k]) / d[k], b = (hi[k] - p[k]) / d[k];
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    if (!(t0 <= t1))
        return false;
    out = QLineF(base + dir * t0, base + dir * t1);
    return true;
}

// A file or printer device (PDF, SVG) keeps what it is given: there an arc goes as a few curves
// rather than as hundreds of segments, and a polyline as one connected path.
bool isVectorDevice(const QPainter& p)
{
    const QPaintEngine* e = p.paintEngine();
    return e && (e->type() == QPaintEngine::Pdf || e->type() == QPaintEngine::SVG);
}

void addPolyline(QPainterPath& path, const QPointF* pts, std::uint32_t n, bool closed)
{
    if (n < 2)
        return;
    path.moveTo(pts[0]);
    for (std::uint32_t k = 1; k < n; ++k)
        path.lineTo(pts[k]);
    if (closed && n > 2)
        path.closeSubpath();
}

// The arc from a0 to a1 degrees counter-clockwise in world units; the path counts its angles
// the other way round (its y axis points down).
void addArc(QPainterPath& path, const Prim& e, double a0, double a1)
{
    const QRectF box(e.cx - e.r, e.cy - e.r, 2 * e.r, 2 * e.r);
    if (!std::isfinite(box.left() + box.top() + box.width() + a0 + a1))
        return;
    path.arcMoveTo(box, -a0);
    path.arcTo(box, -a0, -(a1 - a0));
}

void renderVector(QPainter& p, const TRxDoc& doc, const QTransform& w2d, const QRect& clip,
                  const RenderOptions& o)
{
    const VectorModel& vm = *doc.vector();
    const VectorLayout& lay = vm.layouts[std::size_t(doc.ActiveLayoutIndex())];
    const double scale = axisScale(w2d);
    QTransform d2w;
    if (!inverseOf(w2d, d2w))
        return;
    const QRectF visible = d2w.mapRect(QRectF(clip).adjusted(-2, -2, 2, 2));
    const QRectF wanted = o.only.isEmpty() ? visible : d2w.mapRect(QRectF(clip & o.only).adjusted(-2, -2, 2, 2));
    const auto& pens = doc.pens();
    const auto& layers = doc.layers();
    const QColor bg = ui::ColorRefToQColor(o.background);
    const QColor contrast = qGray(bg.rgb()) > 127 ? QColor(Qt::black) : QColor(Qt::white);

    // What is in sight, drawn in the drawing's own order (a wipeout hides what came before it).
    std::vector<std::uint32_t> order;
    lay.index.query(wanted, [&](std::uint32_t i) {
        const Prim& e = lay.prims[i];
        if (e.layer >= 0 && std::size_t(e.layer) < layers.size() && !layers[std::size_t(e.layer)].state)
            return;
        if (!(e.flags & Prim::Infinite) && !e.box.intersects(wanted) && !(e.box.width() == 0 || e.box.height() == 0))
            return;
        order.push_back(i);
    });
    std::sort(order.begin(), order.end());

    p.save();
    p.setWorldTransform(w2d);
    p.setRenderHint(QPainter::Antialiasing, false);
    const bool vectorDevice = isVectorDevice(p);
    const bool svgDevice = vectorDevice && p.paintEngine()->type() == QPaintEngine::SVG;
    if (vectorDevice)
        p.setBrush(Qt::NoBrush);   // the gathered paths are stroked only
    const QString family = engineSettings().textFamily;
    ThreadText& text = threadText(family);
    const TextMeasure& measure = *text.measure;
    int currentPen = -2, currentClip = -1;
    auto colourOf = [&](int pen) {
        if (o.mono)
            return ui::ColorRefToQColor(o.monoColor);
        QColor c = pen >= 0 && std::size_t(pen) < pens.size() ? ui::ColorRefToQColor(pens[std::size_t(pen)].color) : QColor(Qt::black);
        if (!o.keepDrawColors && c == bg)
            c = contrast;
        return c;
    };
    // Only a width of its own (pen table or lineweight) is physical; else one device pixel (0).
    auto widthOf = [&](int pen) {
        return pen >= 0 && std::size_t(pen) < pens.size() ? penWidthOnDevice(pens[std::size_t(pen)], o) : 0.0;
    };
    auto usePen = [&](int pen) {
        if (pen == currentPen)
            return;
        currentPen = pen;
        QPen qp(colourOf(pen));
        qp.setCosmetic(true);
        qp.setWidthF(widthOf(pen));
        qp.setCapStyle(Qt::RoundCap);
        qp.setJoinStyle(Qt::RoundJoin);
        p.setPen(qp);
    };
    // A viewport's elements are drawn inside its frame: a clip saved on top of the caller's.
    auto useClip = [&](int c) {
        if (c == currentClip)
            return;
        if (currentClip >= 0)
            p.restore();
        currentClip = c;
        currentPen = -2;
        if (c < 0 || std::size_t(c) >= lay.clips.size())
            return;
        p.save();
        QPainterPath path;
        path.addPolygon(lay.clips[std::size_t(c)]);
        p.setClipPath(path, Qt::IntersectClip);
    };
    auto ringsPath = [&](const Prim& e) {
        QPainterPath path;
        path.setFillRule((e.flags & Prim::Winding) ? Qt::WindingFill : Qt::OddEvenFill);
        const QPointF* pts = lay.pts.data() + e.first;
        if (e.rings == 0) {
            path.addPolygon(QPolygonF(QList<QPointF>(pts, pts + e.count)));
        } else {
            std::uint32_t at = 0;
            for (std::uint32_t k = 0; k < e.rings && at < e.count; ++k) {
                const std::uint32_t n = std::min(lay.ringSizes[e.ring0 + k], e.count - at);
                path.addPolygon(QPolygonF(QList<QPointF>(pts + at, pts + at + n)));
                path.closeSubpath();
                at += n;
            }
        }
        path.closeSubpath();
        return path;
    };
    // Lines and dots are gathered by pen and drawn with one call each: a paint of many small
    // elements costs their points, not a painter state change apiece. Anything filled, a text
    // or an image first draws what was gathered, so the drawing's order holds where it shows.
    // A vector device gathers one path a pen instead of the lines.
    struct Batch {
        std::vector<QPointF> lines, dots;
        QPainterPath path;
    };
    std::vector<Batch> batches(pens.size() + 1);
    std::vector<int> gathered;
    QImage* direct = nullptr;
    if (o.directLines && p.device() && p.device()->devType() == QInternal::Image) {
        direct = static_cast<QImage*>(p.device());
        if (direct->format() != QImage::Format_RGB32 && direct->format() != QImage::Format_ARGB32_Premultiplied)
            direct = nullptr;
    }
    const QRect pixels = clip & (direct ? direct->rect() : QRect());
    const QTransform toDevice = p.deviceTransform();
    bool labelTransform = false;   // a label's transform is set, not the drawing's
    auto flush = [&] {
        if (labelTransform) {
            p.setWorldTransform(w2d);
            labelTransform = false;
        }
        for (int k : gathered) {
            Batch& b = batches[std::size_t(k)];
            const int pen = std::size_t(k) < pens.size() ? k : -1;
            if (direct && currentClip < 0 && widthOf(pen) == 0) {
                const QRgb c = colourOf(pen).rgb() | 0xFF000000u;
                setLines(*direct, pixels, toDevice, b.lines, c);
                setDots(*direct, pixels, toDevice, b.dots, c);
                b.lines.clear();
                b.dots.clear();
                continue;
            }
            usePen(pen);
            if (!b.lines.empty())
                p.drawLines(b.lines.data(), int(b.lines.size() / 2));
            if (!b.dots.empty())
                p.drawPoints(b.dots.data(), int(b.dots.size()));
            if (!b.path.isEmpty())
                p.drawPath(b.path);
            b.lines.clear();
            b.dots.clear();
            b.path.clear();
        }
        gathered.clear();
    };
    // Lines set into pixels are drawn in the drawing's order: what was gathered is drawn when an
    // element of another such pen comes. So where lines of two pens cross the later one shows,
    // and a part of the view drawn alone (only the elements near it) sets the pixels that a
    // paint of the whole view sets there.
    std::size_t lastPen = batches.size();
    auto batchOf = [&](int pen) -> Batch& {
        const std::size_t k = pen >= 0 && std::size_t(pen) < pens.size() ? std::size_t(pen) : pens.size();
        if (k != lastPen && !gathered.empty() && direct && currentClip < 0 && widthOf(pen) == 0)
            flush();
        lastPen = k;
        Batch& b = batches[k];
        if (b.lines.empty() && b.dots.empty() && b.path.isEmpty())
            gathered.push_back(int(k));
        return b;
    };
    auto addPath = [](std::vector<QPointF>& to, const QPointF* pts, std::uint32_t n, bool closed) {
        for (std::uint32_t k = 0; k + 1 < n; ++k) {
            to.push_back(pts[k]);
            to.push_back(pts[k + 1]);
        }
        if (closed && n > 2) {
            to.push_back(pts[n - 1]);
            to.push_back(pts[0]);
        }
    };
    std::vector<QPointF> arc;
    std::map<int, std::vector<QPointF>> circleTurns;   // cosine and sine by step of a circle of n steps
    QGlyphRun run;
    // A label's lines and their glyphs: kept by the display between its paints while the
    // drawing and the text font stay (laying out and looking up glyphs cost a third of a label).
    const std::shared_ptr<LabelSet> kept = o.labels ? setFor(*o.labels, doc.RenderStamp(), lay, family) : nullptr;
    LabelLines scratch;
    auto labelLines = [&](std::uint32_t at, const TextItem& t) -> const LabelLines& {
        if (kept)
            return labelOf(*kept, at, t, measure);
        scratch = layOut(t, measure);
        return scratch;
    };
    for (std::uint32_t i : order) {
        const Prim& e = lay.prims[i];
        if (e.clip != currentClip) {
            flush();
            useClip(e.clip);
        }
        const double devW = e.box.width() * scale, devH = e.box.height() * scale;
        if (devW < 1 && devH < 1 && e.type != Prim::Text && e.type != Prim::Image && !(e.flags & Prim::Infinite)) {
            // Below a pixel an element is a dot.
            batchOf(e.pen).dots.push_back(e.box.center());
            continue;
        }
        switch (e.type) {
        case Prim::Polyline: {
            const QPointF* pts = lay.pts.data() + e.first;
            std::vector<QPointF>& to = batchOf(e.pen).lines;
            if (e.flags & Prim::Infinite) {
                QLineF l;
                if (e.count >= 2 && clipInfinite(pts[0], pts[1] - pts[0], e.flags & Prim::Ray, visible, l)) {
                    to.push_back(l.p1());
                    to.push_back(l.p2());
                }
            } else if (e.flags & Prim::Segments) {
                to.insert(to.end(), pts, pts + (e.count & ~1u));
            } else if (e.count == 1) {
                batchOf(e.pen).dots.push_back(pts[0]);
            } else if (vectorDevice) {
                addPolyline(batchOf(e.pen).path, pts, e.count, e.closed);
            } else {
                addPath(to, pts, e.count, e.closed);
            }
            break;
        }
        case Prim::Polygon: {
            flush();
            usePen(e.pen);
            const bool wipe = e.flags & Prim::Background;
            const bool outlined = !wipe && (!o.fillPolygons || !(e.flags & Prim::Winding));
            if (o.fillPolygons || wipe)
                p.fillPath(ringsPath(e), wipe ? bg : colourOf(e.pen));
            if (!outlined)
                break;
            // The outline keeps a thin area visible; one pixel wide it is drawn as the lines are.
            if (vectorDevice || (direct && currentClip < 0 && widthOf(e.pen) == 0)) {
                const QPointF* pts = lay.pts.data() + e.first;
                Batch& to = batchOf(e.pen);
                for (std::uint32_t k = 0, at = 0; at < e.count && k < std::max(e.rings, 1u); ++k) {
                    const std::uint32_t n = e.rings == 0 ? e.count : std::min(lay.ringSizes[e.ring0 + k], e.count - at);
                    if (vectorDevice)
                        addPolyline(to.path, pts + at, n, true);
                    else
                        addPath(to.lines, pts + at, n, true);
                    at += n;
                }
            } else {
                p.drawPath(ringsPath(e));
            }
            break;
        }
        case Prim::Point:
            batchOf(e.pen).dots.push_back(lay.pts[e.first]);
            break;
        case Prim::Circle:
        case Prim::Arc: {
            double a0 = e.type == Prim::Arc ? e.a0 : 0, a1 = e.type == Prim::Arc ? e.a1 : 360;
            while (a1 <= a0)
                a1 += 360;
            if (vectorDevice) {
                addArc(batchOf(e.pen).path, e, a0, a1);
                break;
            }
            const double devR = e.r * scale;
            // Clamped as a double: a radius far beyond the screen would overflow an int.
            const double want = std::ceil((a1 - a0) / 360.0 * 2 * M_PI * devR / 3.0);
            const int n = std::isfinite(want) ? int(std::clamp(want, 8.0, 1440.0)) : 8;
            auto angle = [&](int k) { return (a0 + (a1 - a0) * k / n) * M_PI / 180.0; };
            // A whole circle of n steps turns through the same angles as every other: their
            // cosines and sines are taken once per paint.
            std::vector<QPointF>* turns = nullptr;
            if (e.type == Prim::Circle) {
                turns = &circleTurns[n];
                for (int k = int(turns->size()); k <= n; ++k)
                    turns->push_back(QPointF(std::cos(angle(k)), std::sin(angle(k))));
            }
            arc.resize(std::size_t(n) + 1);
            for (int k = 0; k <= n; ++k) {
                const QPointF turn = turns ? (*turns)[std::size_t(k)] : QPointF(std::cos(angle(k)), std::sin(angle(k)));
                arc[std::size_t(k)] = QPointF(e.cx + e.r * turn.x(), e.cy + e.r * turn.y());
            }
            addPath(batchOf(e.pen).lines, arc.data(), std::uint32_t(n + 1), false);
            break;
        }
        case Prim::Text: {
            const TextItem& t = lay.texts[e.extra];
            const double hDev = t.height * scale;
            if (hDev < 1.5)
                break;
            flush();
            usePen(e.pen);
            const QPointF at = w2d.map(QPointF(e.cx, e.cy));
            const double ar = t.angle * M_PI / 180.0;
            const QPointF dir = w2d.map(QPointF(e.cx + std::cos(ar), e.cy + std::sin(ar))) - at;
            // The font's em from the cap height; drawn at a whole pixel size and scaled the rest.
            const double em = std::min(hDev * measure.emPerCap(), 20000.0);
            const int px = std::max(1, int(std::lround(em)));
            // Each line's transform is set whole (the steps a painter's translate, rotate and
            // scale take, on a matrix of its own): a save and restore per label cost more than
            // its glyphs, and the restored pen is set up anew for the next.
            QTransform label;
            label.translate(at.x(), at.y());
            label.rotate(std::atan2(dir.y(), dir.x()) * 180.0 / M_PI);
            const double k = em / px;
            const LabelLines& lines = labelLines(e.extra, t);
            for (std::size_t n = 0; n < lines.lines.size(); ++n) {
                const TextLine& l = lines.lines[n];
                const QList<quint32>& glyphs = lines.glyphs[n];
                QTransform line = label;
                line.translate(l.origin.x() * scale, -l.origin.y() * scale);
                line.scale(k * t.widthFactor, k);
                p.setWorldTransform(line);
                labelTransform = true;
                // Qt's SVG writer turns a glyph run into outlines: there a label stays text.
                if (glyphs.isEmpty() || svgDevice) {
                    QFont f = measure.font();
                    f.setPixelSize(px);
                    f.setUnderline(t.underline);
                    p.setFont(f);
                    p.drawText(QPointF(0, 0), l.text);
                } else {
                    // Shaped once and placed by this size's advances, as drawText places them:
                    // a paint of thousands of labels no longer shapes each one.
                    const QRawFont& raw = rawFontOf(text, px);
                    QList<QPointF> positions = raw.advancesForGlyphIndexes(glyphs);
                    QPointF pen;
                    for (QPointF& place : positions)   // each advance becomes its glyph's place
                        pen += std::exchange(place, pen);
                    run.setRawFont(raw);
                    run.setGlyphIndexes(glyphs);
                    run.setPositions(positions);
                    p.drawGlyphRun(QPointF(0, 0), run);
                }
            }
            break;
        }
        case Prim::Image: {
            const ImageItem& im = lay.images[e.extra];
            flush();
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, o.rasterMethod == 1);
            p.setWorldTransform(im.pixelToWorld * w2d);
            p.drawImage(QPointF(0, 0), im.image);
            p.restore();
            break;
        }
        }
    }
    flush();
    useClip(-1);
    p.restore();
}

}  // namespace

namespace {
template <class Content>
void frame(QPainter& p, const TRxDoc& doc, const QTransform& w2d, const QRect& clip, const RenderOptions& o,
           Content content)
{
    if (!doc.IsOpen() || clip.isEmpty())
        return;
    p.save();
    p.setClipRect(clip, Qt::IntersectClip);
    if (o.fillBackground)
        p.fillRect(clip, ui::ColorRefToQColor(o.background));
    content();
    if (o.showExtents) {
        QPen pen(Qt::DashLine);
        pen.setColor(qGray(ui::ColorRefToQColor(o.background).rgb()) > 127 ? Qt::darkGray : Qt::lightGray);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(w2d.map(QPolygonF(doc.WorldExtents())));
    }
    p.restore();
}
}  // namespace

void render(QPainter& p, const TRxDoc& doc, const QTransform& w2d, const QRect& clip, const RenderOptions& o)
{
    frame(p, doc, w2d, clip, o, [&] {
        if (doc.raster()) {
            const auto how = o.rasterMethod == 2 ? RasterPyramid::Reduce::Ink
                : o.rasterMethod == 1            ? RasterPyramid::Reduce::Average
                                                 : RasterPyramid::Reduce::Sample;
            // A 1-bit scan draws its ink in its one pen.
            const QRgb ink = doc.pens().empty() ? qRgb(0, 0, 0) : ui::ColorRefToQColor(doc.pens()[0].color).rgb();
            renderRaster(p, *doc.raster(), w2d, clip, o, how, o.rasterMethod == 1, ink);
        }
        else if (doc.vector())
            renderVector(p, doc, w2d, clip, o);
    });
}

void renderPicture(QPainter& p, const TRxDoc& doc, const RasterPyramid& picture, const QTransform& worldToPicture,
                   const QTransform& w2d, const QRect& clip, const RenderOptions& o)
{
    // Lines stay visible when the picture shrinks: the colour farthest from the background wins.
    RenderOptions po = o;
    po.mono = false;
    const bool lightBack = qGray(ui::ColorRefToQColor(o.background).rgb()) > 127;
    const auto how = lightBack ? RasterPyramid::Reduce::Ink : RasterPyramid::Reduce::Light;
    frame(p, doc, w2d, clip, o, [&] { renderRaster(p, picture, worldToPicture.inverted() * w2d, clip, po, how, false, qRgb(0, 0, 0)); });
}

QImage inkIsZero(const QImage& image)
{
    QImage out = image.convertToFormat(QImage::Format_Mono);
    if (out.isNull())
        fail(QStringLiteral("Not enough memory for the 1-bit image."));
    if (out.colorCount() == 2 && qGray(out.color(0)) > qGray(out.color(1)))
        out.invertPixels();
    out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    return out;
}

}  // namespace rx
