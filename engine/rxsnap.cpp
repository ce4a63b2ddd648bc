/*
 * Turns a screen position into the drawing point it snaps to. The position is mapped back to world
 * units to query the layout's index, and the points of each primitive found there are mapped
 * forward again, so that closeness is judged in pixels at every zoom. Two running bests are kept,
 * one for plain nearest points and one for the other kinds; the nearest one is used only when the
 * other stayed empty.
 */
#include "engine/rxsnap.h"

#include <QLineF>
#include <cmath>
#include <limits>

#include "engine/rxdoc.h"
#include "engine/rxmodel.h"
#include "engine/rxrender.h"

namespace rx {
namespace {

// Projects p onto the line and clamps t to the segment: for a (0,0), b (10,0) and p (14,3), t is
// 140/100, clamped to 1, which gives b. A segment without length returns a, as the division would
// fail.
QPointF nearestOnSegment(const QPointF& a, const QPointF& b, const QPointF& p)
{
    const QPointF d = b - a;
    const double len2 = QPointF::dotProduct(d, d);
    if (len2 <= 0)
        return a;
    const double t = std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0);
    return a + d * t;
}

double angleOf(const QPointF& c, const QPointF& p) { return std::atan2(p.y() - c.y(), p.x() - c.x()) * 180.0 / M_PI; }

// Both angles are measured from a0, so an arc may cross 0 degrees: with a0 350 and a1 20 the span
// is 30, and a = 10 becomes 20 and lies on it. Equal ends, or ends 360 apart, count as a full
// circle.
bool angleOnArc(double a, double a0, double a1)
{
    auto norm = [](double v) { v = std::fmod(v, 360.0); return v < 0 ? v + 360.0 : v; };
    a = norm(a - a0);
    const double span = norm(a1 - a0);
    return span == 0 ? true : a <= span;
}

QPointF onCircle(const Prim& p, double deg)
{
    const double r = deg * M_PI / 180.0;
    return QPointF(p.cx + p.r * std::cos(r), p.cy + p.r * std::sin(r));
}

}  // namespace

SnapResult findSnap(const TRxDoc& doc, const QTransform& w2s, int kinds, int tolerancePx, const QPointF& screen)
{
    SnapResult best;
    const VectorModel* vm = doc.vector();
    if (!vm)
        return best;
    const VectorLayout& lay = vm->layouts[std::size_t(doc.ActiveLayoutIndex())];
    QTransform s2w;
    if (!inverseOf(w2s, s2w))
        return best;
    const QPointF w = s2w.map(screen);
    const double scale = std::sqrt(std::fabs(w2s.determinant()));
    if (!(scale > 0))
        return best;
    // Half a pixel wider than the tolerance, so the search loses no point at its edge; consider()
    // makes the exact test. Tolerance 5 at scale 2 gives 2.75 world units.
    const double tolW = (tolerancePx + 0.5) / scale;
    const double tol2 = double(tolerancePx) * tolerancePx + 1e-9;
    double bestSpecific = std::numeric_limits<double>::max(), bestNearest = bestSpecific;
    QPointF nearestPt;
    auto consider = [&](int kind, const QPointF& world) {
        if (!(kinds & kind))
            return;
        const QPointF s = w2s.map(world);
        const double d2 = QPointF::dotProduct(s - screen, s - screen);
        if (d2 > tol2)
            return;
        if (kind == snapNearest) {
            if (d2 < bestNearest) {
                bestNearest = d2;
                nearestPt = s;
            }
        } else if (d2 < bestSpecific) {
            // The comparison is strict, so the first of two equally close points stays: the end of
            // an open polyline is reported as an endpoint, not as the vertex offered after it.
            bestSpecific = d2;
            best.kind = kind;
            best.screen = s;
        }
    };
    const auto& layers = doc.layers();
    lay.index.query(QRectF(w.x() - tolW, w.y() - tolW, 2 * tolW, 2 * tolW), [&](std::uint32_t i) {
        const Prim& p = lay.prims[i];
        // Only a layer found in the list can hide a primitive; one with an index outside the list
        // stays available.
        if (p.layer >= 0 && std::size_t(p.layer) < layers.size() && !layers[std::size_t(p.layer)].state)
            return;
        if (!p.box.adjusted(-tolW, -tolW, tolW, tolW).contains(w))
            return;
        switch (p.type) {
        case Prim::Polyline:
        case Prim::Polygon: {
            const QPointF* pts = lay.pts.data() + p.first;
            const std::uint32_t n = p.count;
            if (n == 0)
                return;
            const bool closed = p.closed || p.type == Prim::Polygon;
            if (!closed) {
                consider(snapEndpoint, pts[0]);
                consider(snapEndpoint, pts[n - 1]);
            }
            for (std::uint32_t k = 0; k < n; ++k)
                consider(snapVertex, pts[k]);
            // A closed outline has one more segment, from the last point back to the first. n is
            // at least 1 here, so n - 1 cannot wrap around.
            const std::uint32_t segs = closed ? n : n - 1;
            for (std::uint32_t k = 0; k < segs; ++k) {
                const QPointF& a = pts[k];
                const QPointF& b = pts[(k + 1) % n];
                consider(snapMidpoint, (a + b) / 2);
                consider(snapNearest, nearestOnSegment(a, b, w));
            }
            break;
        }
        case Prim::Circle:
        case Prim::Arc: {
            consider(snapCenter, QPointF(p.cx, p.cy));
            const QPointF c(p.cx, p.cy);
            const double a = angleOf(c, w);
            if (p.type == Prim::Arc) {
                consider(snapEndpoint, onCircle(p, p.a0));
                consider(snapEndpoint, onCircle(p, p.a1));
                double a1 = p.a1;
                // Brings the end past the start before halving: 350 to 20 becomes 350 to 380, with
                // its middle at 365, which is 5 degrees. Without this the middle would be 185,
                // opposite the arc.
                while (a1 < p.a0)
                    a1 += 360;
                consider(snapMidpoint, onCircle(p, (p.a0 + a1) / 2));
                if (angleOnArc(a, p.a0, p.a1))
                    consider(snapNearest, onCircle(p, a));
            } else {
                consider(snapNearest, onCircle(p, a));
            }
            break;
        }
        case Prim::Point:
            if (p.count)
                consider(snapVertex, lay.pts[p.first]);
            break;
        default:
            break;
        }
    });
    if (!best.kind && bestNearest < std::numeric_limits<double>::max()) {
        best.kind = snapNearest;
        best.screen = nearestPt;
    }
    return best;
}

}  // namespace rx
