/*
 * Draws marks with QPainter and answers where they lie. ViewMap converts between world and device;
 * markPath() gives a mark's outline in world units, and both the painting of lines and shapes and
 * the picking in markDistance() start from it, so the two must be changed together. paintMark()
 * skips marks that cannot reach the device, then branches by type. Fonts and decoded pictures are
 * kept in static caches without a lock, so calls must come from one thread at a time.
 */
#include "engine/rxredline_paint.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "platform/ui/colorref.h"
#include "platform/ui/locale.h"

namespace rx::markup {

namespace {

// Text is laid out at this pixel size and scaled, so glyphs follow zoom and rotation.
constexpr double kTextRef = 100;
constexpr std::uint32_t kNoteColor = 0xC0FFFF;   // pale yellow

// A vector of no length gives (1, 0), so an arrow whose ends coincide still gets a direction
// instead of a division by zero.
QPointF unit(QPointF v)
{
    const double len = std::hypot(v.x(), v.y());
    return len > 0 ? v / len : QPointF(1, 0);
}

QFont qfont(const Font& f)
{
    QFont q(f.name.isEmpty() ? QStringLiteral("Arial") : f.name);
    // The mark's own height is left out here; textToWorld() or drawLabel() brings it in.
    q.setPixelSize(int(kTextRef));
    q.setItalic(f.italic != 0);
    q.setUnderline(f.underline != 0);
    // A weight of 0 or less means normal, 400; others are held to the 100 to 900 range, so 1000
    // becomes 900.
    q.setWeight(QFont::Weight(std::clamp(f.weight <= 0 ? 400 : f.weight, 100, 900)));
    return q;
}

// Fonts and their metrics are costly to make; a markup uses few of them.
struct FontEntry {
    Font key;
    QFont font;
    QFontMetricsF metrics;
};

// A deque, since adding at the back and removing at the front leave references to the other
// entries valid. The entry made first is dropped at 16, so a returned reference should not be kept
// for long.
const FontEntry& fontFor(const Font& f)
{
    static std::deque<FontEntry> cache;
    for (const FontEntry& e : cache)
        if (e.key == f)
            return e;
    if (cache.size() >= 16)
        cache.pop_front();
    const QFont q = qfont(f);
    cache.push_back({f, q, QFontMetricsF(q)});
    return cache.back();
}

QString shownText(const Mark& m)
{
    if (m.type == dtLink) {
        // A link shows only the file name, "a.pdf" for "docs/a.pdf"; a target ending in a slash
        // has none and is shown whole.
        const QString name = QFileInfo(m.text).fileName();
        return name.isEmpty() ? m.text : name;
    }
    return m.text;
}

bool hasBox(const Mark& m)
{
    return m.type == dtText || m.type == dtLink;
}

// Text box in text units (y down), the text's own origin at (0, 0).
QRectF textRect(const Mark& m)
{
    const QFontMetricsF& fm = fontFor(m.font).metrics;
    const QStringList lines = shownText(m).split('\n');
    double w = 0;
    for (const QString& l : lines)
        w = std::max(w, fm.horizontalAdvance(l));
    const double pad = kTextRef * 0.2;
    // Room for the widest line, at least 50 units, plus a padding of 20 on each side, so even an
    // empty text has a box 90 wide that can be picked.
    return QRectF(0, 0, std::max(w, kTextRef * 0.5) + 2 * pad, double(lines.size()) * fm.lineSpacing() + 2 * pad);
}

// Text units to world: scaled to the font height, y turned so text reads upright on screen.
QTransform textToWorld(const Mark& m, const ViewMap& view)
{
    // World units per text unit: a height of 20 document units gives 0.2.
    const double s = fontHeightWorld(m, view) / kTextRef;
    const QPointF a = m.points.front();
    return QTransform(s, 0, 0, view.yUp() ? -s : s, a.x(), a.y());
}

QPainterPath rectFamily(const Mark& m)
{
    QPainterPath path;
    // Normalized, since the shape may have been dragged in any direction.
    const QRectF r = QRectF(m.points[0], m.points[1]).normalized();
    switch (m.subType) {
    case rcRounded: {
        const double rad = std::min(r.width(), r.height()) / 8;
        path.addRoundedRect(r, rad, rad);
        break;
    }
    case rcOval:
        path.addEllipse(r);
        break;
    case rcBubble: {
        // A revision cloud: arcs bulging outwards along each edge.
        const double side = std::max(std::min(r.width(), r.height()) / 4, 1e-9);
        // Edge e runs from c[e] to the next corner and out[e] points away from the rectangle
        // there, so the two tables must stay in step.
        const QPointF c[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        const QPointF out[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        path.moveTo(c[0]);
        for (int e = 0; e < 4; ++e) {
            const QPointF a = c[e], b = c[(e + 1) % 4];
            // Arcs per edge, at least one: a rectangle of 80 by 40 has a side of 10, giving 8 arcs
            // on the long edges and 4 on the short ones.
            const int n = std::clamp(int(std::lround(QLineF(a, b).length() / side)), 1, 200);
            for (int i = 0; i < n; ++i) {
                const QPointF p0 = a + (b - a) * (double(i) / n);
                const QPointF p1 = a + (b - a) * (double(i + 1) / n);
                const double chord = QLineF(p0, p1).length();
                // A quadratic curve reaches half way to its control point, so a chord of 10 bulges
                // by 3.
                path.quadTo((p0 + p1) / 2 + out[e] * chord * 0.6, p1);
            }
        }
        path.closeSubpath();
        break;
    }
    default:
        path.addRect(r);
    }
    return path;
}

// A Catmull-Rom spline written as cubic Bezier pieces: it passes through every point, with the
// tangent at each taken from its two neighbours. One or two points have no bend and give a plain
// line.
QPainterPath curveThrough(const std::vector<QPointF>& pts, bool closed)
{
    QPainterPath path;
    const std::size_t n = pts.size();
    path.moveTo(pts[0]);
    if (n < 3) {
        for (std::size_t i = 1; i < n; ++i)
            path.lineTo(pts[i]);
        return path;
    }
    // Neighbours beyond the ends wrap round on a closed curve and repeat the end point on an open
    // one. The remainder of a negative number is negative in C++, hence n is added: -1 of 4
    // becomes 3.
    auto at = [&](std::ptrdiff_t i) {
        if (closed)
            return pts[std::size_t((i % std::ptrdiff_t(n) + std::ptrdiff_t(n)) % std::ptrdiff_t(n))];
        return pts[std::size_t(std::clamp<std::ptrdiff_t>(i, 0, std::ptrdiff_t(n) - 1))];
    };
    // A closed curve has one piece more, from the last point back to the first.
    const std::ptrdiff_t segments = closed ? std::ptrdiff_t(n) : std::ptrdiff_t(n) - 1;
    for (std::ptrdiff_t i = 0; i < segments; ++i) {
        const QPointF p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        path.cubicTo(p1 + (p2 - p0) / 6, p2 - (p3 - p1) / 6, p2);
    }
    if (closed)
        path.closeSubpath();
    return path;
}

QPolygonF devicePolygon(const QPainterPath& worldPath, const ViewMap& view)
{
    return view.toScreen().map(worldPath).toFillPolygon();
}

QPen markPen(const Mark& m, const ViewMap& view)
{
    // The width is in pixels, so this pen fits drawing in device space; paintText() converts it
    // for its frames.
    QPen pen(toQColor(m.color, m.marker != 0), lineWidthPixels(m, view));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

double headLength(double penPx)
{
    // Grows with the pen but never below 12 pixels: a pen of 1 gives 12, a pen of 5 gives 20.
    return std::max(12.0, penPx * 4);
}

// Arrow head at `tip` pointing away from `from`, in device space.
void drawHead(QPainter& p, QPointF from, QPointF tip, double len, bool filled)
{
    const QPointF d = unit(tip - from);
    const QPointF n(-d.y(), d.x());
    const QPointF base = tip - d * len;
    const QPolygonF head{base + n * len * 0.4, tip, base - n * len * 0.4};
    // A filled head is a triangle in the pen's colour; an open one is two strokes meeting at the
    // tip, without a base line.
    if (filled) {
        p.save();
        p.setBrush(p.pen().color());
        p.drawPolygon(head);
        p.restore();
    } else {
        p.drawPolyline(head);
    }
}

void drawTick(QPainter& p, QPointF at, QPointF along, double len)
{
    const QPointF d = unit(along);
    const QPointF n(-d.y(), d.x());
    p.drawLine(at + n * len / 2, at - n * len / 2);
}

void drawLabel(QPainter& p, const Mark& m, const ViewMap& view, QPointF at, const QString& label)
{
    QFont f = qfont(m.font);
    // Labels are drawn in device space, so they stay level when the view is rotated, and between 8
    // and 400 pixels so they stay readable at any zoom.
    f.setPixelSize(std::clamp(int(std::lround(fontHeightWorld(m, view) / view.pixel())), 8, 400));
    p.save();
    p.setFont(f);
    p.setPen(toQColor(m.color, m.marker != 0));
    const QFontMetricsF fm(f);
    // Centred on the point, with the baseline raised so that the descenders end 4 pixels above it.
    p.drawText(at + QPointF(-fm.horizontalAdvance(label) / 2, -fm.descent() - 4), label);
    p.restore();
}

void paintText(QPainter& p, const Mark& m, const ViewMap& view, std::uint32_t backColor)
{
    const QRectF box = textRect(m);
    // Qt applies the left factor first: text units to world, then world to device.
    const QTransform toDevice = textToWorld(m, view) * view.toScreen();
    if (m.subType == txTextArrow && m.points.size() >= 2) {
        // From the point of the box nearest to the tip.
        const QPolygonF b = toDevice.map(QPolygonF(box));
        const QPointF tip = view.screen(m.points[1]);
        // Tries the four corners and the four edge middles. The polygon of a rectangle repeats its
        // first corner as a fifth point, so the indexes wrap at 4.
        QPointF start = b[0];
        for (int i = 0; i < 4; ++i)
            for (const QPointF& c : {b[i], (b[i] + b[(i + 1) % 4]) / 2})
                if (QLineF(c, tip).length() < QLineF(start, tip).length())
                    start = c;
        const QPen pen = markPen(m, view);
        p.setPen(pen);
        p.drawLine(start, tip);
        drawHead(p, start, tip, headLength(pen.widthF()), true);
    }
    p.save();
    p.setTransform(toDevice, true);
    // The painter now works in text units, so the pen is converted: 2 pixels with a font 20 pixels
    // high become 10 units, which the scale of 0.2 turns back into 2 pixels. The lower bound keeps
    // the divisor above zero.
    const double penWidth = lineWidthPixels(m, view) * kTextRef / std::max(fontHeightWorld(m, view) / view.pixel(), 1e-9);
    QPen framePen(toQColor(m.color, m.marker != 0), penWidth);
    // A note has a fixed frame and fill and a link has no frame; the alternative is not consulted
    // for either.
    if (m.subType == txNote || m.type == dtLink) {
        p.setPen(framePen);
        p.setBrush(m.subType == txNote && m.type == dtText ? QBrush(toQColor(kNoteColor)) : Qt::NoBrush);
        if (m.type == dtText)
            p.drawRect(box);
    } else if (m.alternative >= 1 && m.alternative <= 6) {
        // Alternatives 1 to 3 are outlines, 4 to 6 the same shapes filled with the background
        // colour: 5 gives shape 1, rounded and filled.
        const int shape = (m.alternative - 1) % 3;   // rectangle, rounded, talk bubble
        const bool edged = m.alternative >= 4;
        QPainterPath frame;
        if (shape == 0) {
            frame.addRect(box);
        } else {
            const double r = box.height() / 4;
            frame.addRoundedRect(box, r, r);
            if (shape == 2) {
                QPainterPath tail;
                const double x = box.left() + box.width() / 5;
                // The tail begins one unit inside the box so that the two overlap and united()
                // merges them into one outline.
                tail.addPolygon(QPolygonF{{x, box.bottom() - 1}, {x - box.height() / 3, box.bottom() + box.height() / 2},
                                          {x + box.height() / 3, box.bottom() - 1}});
                frame = frame.united(tail);
            }
        }
        p.setPen(framePen);
        p.setBrush(edged ? QBrush(toQColor(backColor)) : Qt::NoBrush);
        p.drawPath(frame);
    }
    const FontEntry& font = fontFor(m.font);
    // A copy, so that underlining a link does not alter the cached font.
    QFont f = font.font;
    f.setUnderline(m.font.underline != 0 || m.type == dtLink);
    p.setFont(f);
    p.setPen(toQColor(m.color, m.marker != 0));
    const double pad = kTextRef * 0.2;
    const QFontMetricsF& fm = font.metrics;
    // drawText() takes the baseline, which lies one ascent below the padding.
    double y = pad + fm.ascent();
    for (const QString& line : shownText(m).split('\n')) {
        p.drawText(QPointF(pad, y), line);
        y += fm.lineSpacing();
    }
    p.restore();
}

// Pictures decoded once: a paint follows every mouse move. An entry holds its bytes, so their
// address cannot be reused by other bytes while the entry lives.
const QImage& decodedPicture(const QByteArray& png)
{
    struct Entry {
        QByteArray bytes;
        QImage image;
    };
    static std::vector<Entry> cache;
    constexpr qint64 kMaxPixels = 64ll << 20;
    // Compares address and size, not content, which keeps a lookup cheap; copies of a QByteArray
    // share their bytes and so find the same entry.
    for (std::size_t i = 0; i < cache.size(); ++i)
        if (cache[i].bytes.constData() == png.constData() && cache[i].bytes.size() == png.size()) {
            // Brings the entry to the front, so the least recently used ones gather at the end.
            std::rotate(cache.begin(), cache.begin() + std::ptrdiff_t(i), cache.begin() + std::ptrdiff_t(i) + 1);
            return cache.front().image;
        }
    Entry e{png, QImage()};
    // Bytes that cannot be decoded leave a null image, which is cached as well, so they are not
    // tried again at each paint; paintPicture() tests for it.
    e.image.loadFromData(png, "PNG");
    qint64 pixels = qint64(e.image.width()) * e.image.height();
    std::size_t keep = 0;
    // Keeps the most recently used entries, at most eight, while their pixels and the new
    // picture's stay within the limit of about 67 million. A new one of 40 million with entries of
    // 20 and 10 keeps only the first. The new picture itself is stored whatever its size.
    while (keep < cache.size() && keep < 8) {
        pixels += qint64(cache[keep].image.width()) * cache[keep].image.height();
        if (pixels > kMaxPixels)
            break;
        ++keep;
    }
    cache.resize(keep);
    cache.insert(cache.begin(), std::move(e));
    return cache.front().image;
}

void paintPicture(QPainter& p, const Mark& m, const ViewMap& view)
{
    const QImage& img = decodedPicture(m.image);
    if (img.isNull())
        return;
    const QRectF r = QRectF(m.points[0], m.points[1]).normalized();
    // The image's top row goes to the top of the screen whichever way world Y runs.
    const double sx = r.width() / img.width();
    const double sy = r.height() / img.height();
    // The bottom of a QRectF is its largest y, which is the upper edge on screen when world Y runs
    // up; the rows then count downwards from there.
    const QTransform imageToWorld = view.yUp() ? QTransform(sx, 0, 0, -sy, r.left(), r.bottom())
                                               : QTransform(sx, 0, 0, sy, r.left(), r.top());
    p.save();
    p.setTransform(imageToWorld * view.toScreen(), true);
    p.drawImage(QPointF(0, 0), img);
    p.restore();
}

}  // namespace

ViewMap::ViewMap(const QTransform& worldToDevice) : toScreen_(worldToDevice)
{
    bool ok = false;
    toWorld_ = worldToDevice.inverted(&ok);
    // The determinant is the area in square pixels of one world unit squared, and negative when
    // the map mirrors. Scales of 4 and -4 give -16: a pixel is 0.25 units and Y runs up.
    const double det = worldToDevice.m11() * worldToDevice.m22() - worldToDevice.m12() * worldToDevice.m21();
    valid_ = ok && std::isfinite(det) && std::abs(det) > 1e-300;
    // An invalid map gets a pixel of 1, so code dividing by it still has a usable number.
    pixel_ = valid_ ? 1 / std::sqrt(std::abs(det)) : 1;
    yUp_ = det < 0;
}

double lineWidthPixels(const Mark& m, const ViewMap& view)
{
    const double px = m.screenRelative ? m.lineSize : m.lineSize / view.pixel();
    // At least one pixel, so thin lines stay visible when zoomed out. A width of 3 units at 0.25
    // units per pixel gives 12.
    return std::clamp(px, 1.0, 2000.0);
}

double fontHeightWorld(const Mark& m, const ViewMap& view)
{
    // A height of 0 or less falls back to 20. For a screen-relative mark the value is in pixels
    // and is turned into world units here.
    const double h = m.font.height > 0 ? m.font.height : 20;
    return m.screenRelative ? h * view.pixel() : h;
}

QColor toQColor(std::uint32_t c, bool marker)
{
    QColor q = ui::ColorRefToQColor(c);
    if (marker)
        q.setAlpha(110);
    return q;
}

// The outline in world units, empty for a mark without points. A rectangle or picture with a
// single point falls through to the plain line at the end, since its shape needs two corners.
QPainterPath markPath(const Mark& m, const ViewMap& view)
{
    QPainterPath path;
    if (m.points.empty())
        return path;
    if (hasBox(m)) {
        path.addPolygon(textToWorld(m, view).map(QPolygonF(textRect(m))));
        path.closeSubpath();
        // The arrow is a second subpath, so the mark can also be picked by its line.
        if (m.subType == txTextArrow && m.type == dtText && m.points.size() >= 2) {
            path.moveTo(m.points[0]);
            path.lineTo(m.points[1]);
        }
        return path;
    }
    if (m.type == dtRectangles && m.points.size() >= 2)
        return rectFamily(m);
    if (m.type == dtPicture && m.points.size() >= 2) {
        path.addRect(QRectF(m.points[0], m.points[1]).normalized());
        return path;
    }
    if (m.type == dtLines && m.subType == lnPolycurve)
        return curveThrough(m.points, m.isClosed());
    path.moveTo(m.points[0]);
    for (std::size_t i = 1; i < m.points.size(); ++i)
        path.lineTo(m.points[i]);
    if (m.isClosed())
        path.closeSubpath();
    return path;
}

double markDistance(const Mark& m, QPointF world, const ViewMap& view)
{
    const QPainterPath path = markPath(m, view);
    // Filled shapes, text boxes and pictures are hit anywhere inside; others only near their
    // outline.
    const bool solid = m.isFilled() || hasBox(m) || m.type == dtPicture;
    if (solid && path.contains(world))
        return 0;
    double best = std::numeric_limits<double>::infinity();
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        if (poly.size() == 1)
            best = std::min(best, QLineF(world, poly[0]).length());
        for (qsizetype i = 1; i < poly.size(); ++i)
            best = std::min(best, distanceToSegment(world, poly[i - 1], poly[i]));
    }
    // A path of a lone point may yield no polygon, so the point is measured directly.
    if (m.points.size() == 1)
        best = std::min(best, QLineF(world, m.points[0]).length());
    const double halfLine = m.screenRelative ? m.lineSize * view.pixel() / 2 : m.lineSize / 2;
    return std::max(0.0, best - halfLine);
}

QRectF worldBounds(const Mark& m, const ViewMap& view)
{
    if (m.points.empty())
        return {};
    // A text's box reaches beyond its points, so the bounds come from the path, which includes the
    // arrow.
    if (hasBox(m))
        return markPath(m, view).boundingRect();
    double x0 = m.points[0].x(), x1 = x0, y0 = m.points[0].y(), y1 = y0;
    for (const QPointF& q : m.points) {
        x0 = std::min(x0, q.x());
        x1 = std::max(x1, q.x());
        y0 = std::min(y0, q.y());
        y1 = std::max(y1, q.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// An empty result means the mark has no measure; setStatus() and deviceBounds() rely on that.
QString measureLabel(const Mark& m)
{
    if (m.type == dtArrows && m.subType == arDimension && m.points.size() >= 2) {
        const double len = QLineF(m.points[0], m.points[1]).length() * m.dimensionScale;
        return ui::FloatToStrF(len, 2) + ' ' + m.dimensionName;
    }
    if (m.type == dtLines && m.subType == lnArea && m.points.size() >= 3) {
        // The scale applies to both directions: an area of 10 with a scale of 2 reads 40.
        const double area = polygonArea(m.points) * m.dimensionScale * m.dimensionScale;
        return ui::FloatToStrF(area, 2) + ' ' + m.dimensionName + QChar(0x00B2);
    }
    return {};
}

// Device rectangle a mark may paint into: its points (or text box), widened by the pen, the
// arrow heads and the measure label.
QRectF deviceBounds(const Mark& m, const ViewMap& view)
{
    const QRectF r = view.toScreen().mapRect(worldBounds(m, view));
    const double pen = lineWidthPixels(m, view);
    // The label's width is allowed for roughly, as 20 times its font size, with the same limits as
    // in drawLabel(): 20 pixels give 400.
    const double label = measureLabel(m).isEmpty() ? 0 : std::clamp(fontHeightWorld(m, view) / view.pixel(), 8.0, 400.0) * 20;
    // For a pen of 1 without a label this is 1 + 24 + 8 = 33 pixels.
    const double margin = pen + headLength(pen) * 2 + label + 8;
    return r.adjusted(-margin, -margin, margin, margin);
}

void paintMark(QPainter& p, const Mark& m, const ViewMap& view, std::uint32_t backColor, bool selected)
{
    if (m.points.empty() || !view.valid())
        return;
    // Marks outside the device cost nothing, so a large markup pans and zooms as fast as a small.
    if (const QPaintDevice* d = p.device()) {
        // The bounds are in the painter's own coordinates, so the device rectangle is mapped back
        // into them. If that transform has no inverse, the mark is painted without the test.
        bool ok = false;
        const QTransform back = p.worldTransform().inverted(&ok);
        if (ok && !deviceBounds(m, view).intersects(back.mapRect(QRectF(0, 0, d->width(), d->height()))))
            return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen = markPen(m, view);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (m.type) {
    case dtText:
    case dtLink:
        paintText(p, m, view, backColor);
        break;
    case dtPicture:
        if (m.points.size() >= 2)
            paintPicture(p, m, view);
        break;
    case dtArrows: {
        if (m.points.size() < 2)
            break;
        const QPointF a = view.screen(m.points[0]), b = view.screen(m.points[1]);
        const double head = headLength(pen.widthF());
        p.drawLine(a, b);
        if (m.subType == arArrow) {
            // Alternatives 1 and 3 fill the head, 2 and 3 put one at both ends, and 0 is a single
            // open head at the second point.
            const bool filled = m.alternative == 1 || m.alternative == 3;
            drawHead(p, a, b, head, filled);
            if (m.alternative >= 2)
                drawHead(p, b, a, head, filled);
        } else {
            // The ends of a dimension line: 1 gives dots, 0 ticks, 2 ticks with open heads, 3
            // ticks with filled heads.
            if (m.alternative == 1) {
                p.setBrush(pen.color());
                p.drawEllipse(a, head * 0.3, head * 0.3);
                p.drawEllipse(b, head * 0.3, head * 0.3);
                p.setBrush(Qt::NoBrush);
            } else {
                drawTick(p, a, b - a, head * 1.5);
                drawTick(p, b, b - a, head * 1.5);
                if (m.alternative >= 2) {
                    drawHead(p, a, b, head, m.alternative == 3);
                    drawHead(p, b, a, head, m.alternative == 3);
                }
            }
            drawLabel(p, m, view, (a + b) / 2, measureLabel(m));
        }
        break;
    }
    default: {
        const QPainterPath device = view.toScreen().map(markPath(m, view));
        // An area is hatched in its own colour, alternative 3 is filled with the background
        // colour, and what remains is filled with the mark's colour.
        if (m.isFilled()) {
            QBrush brush(pen.color());
            if (m.type == dtLines && m.subType == lnArea)
                brush.setStyle(Qt::BDiagPattern);
            else if (m.alternative == 3)
                brush = QBrush(toQColor(backColor));
            p.setBrush(brush);
        }
        // "Filled" without an outline keeps the edge the fill colour.
        p.drawPath(device);
        if (m.type == dtLines && m.subType == lnArea) {
            const QPolygonF poly = devicePolygon(markPath(m, view), view);
            // The label sits at the centre of the bounding box, which for a hollow shape may lie
            // outside the outline.
            drawLabel(p, m, view, poly.boundingRect().center(), measureLabel(m));
        }
    }
    }
    // Grips are drawn last and in device space, so they lie over the mark and keep their 6 pixels
    // at any zoom.
    if (selected) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        for (const QPointF& w : m.points) {
            const QPointF s = view.screen(w);
            p.drawRect(QRectF(s.x() - 3, s.y() - 3, 6, 6));
        }
    }
    p.restore();
}

}  // namespace rx::markup
