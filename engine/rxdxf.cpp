// DXF drawings (text and binary form): layers, blocks and inserts, model space and paper-space
// layouts with their viewports, external references.
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLineF>
#include <QStringDecoder>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "engine/rxdxf_text.h"
#include "engine/rxmodel.h"

namespace rx {
namespace {

// A value that cannot be read: the entity holding it is skipped, the drawing still opens.
struct BadValue {
    // Goes into the model's list of skipped records behind the record's type, by way of note();
    // elementsOf() alone catches the error and drops the text.
    QString what;
};

// Groups are views into the file's bytes, which outlive the reader: no copy per value.
struct Group {
    // Between 0 and 1071: Tokens refuses a file with any other code.
    int code;
    // Kept as written but for a trailing carriage return, since blanks can belong to a text.
    // Names, handles and numbers are trimmed where they are used.
    QByteArrayView value;
};
using Record = std::vector<Group>;   // one entity or object: its groups after the 0 group
struct Entity {
    // Trimmed, and a view like the group values, so an Entity is valid only as long as the bytes
    // the reader was given.
    QByteArrayView type;
    Record groups;
    std::vector<Entity> children;   // VERTEX of a POLYLINE, ATTRIB of an INSERT
};

constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";   // and a NUL: 22 bytes

// The value kind of a group code in binary files.
enum class Kind { Text, Double, Int16, Int32, Int64, Bool, Bytes };
// In a binary file the kind decides how many bytes a value takes, so one code in the wrong range
// would put every later group out of step. For example 40 takes eight bytes, 70 two, and 8, which
// no range covers, runs to the next NUL.
Kind kindOf(int c)
{
    if ((c >= 10 && c <= 59) || (c >= 110 && c <= 149) || (c >= 210 && c <= 239) || (c >= 460 && c <= 469) ||
        (c >= 1010 && c <= 1059))
        return Kind::Double;
    if ((c >= 60 && c <= 79) || (c >= 170 && c <= 179) || (c >= 270 && c <= 289) || (c >= 370 && c <= 389) ||
        (c >= 400 && c <= 409) || (c >= 1060 && c <= 1070))
        return Kind::Int16;
    if ((c >= 90 && c <= 99) || (c >= 420 && c <= 429) || (c >= 440 && c <= 459) || c == 1071)
        return Kind::Int32;
    if (c >= 160 && c <= 169)
        return Kind::Int64;
    if (c >= 290 && c <= 299)
        return Kind::Bool;
    if ((c >= 310 && c <= 319) || c == 1004)
        return Kind::Bytes;
    return Kind::Text;
}

// A binary drawing as the text form, so that one reader serves both.
QByteArray binaryToText(const QByteArray& d)
{
    const qsizetype n = d.size();
    // The first group follows the 22 bytes of the sentinel, its NUL included.
    qsizetype i = 22;
    // Newer files write two-byte group codes: the first group is 0 "SECTION".
    const bool wide = n > 23 && d[22] == 0 && d[23] == 0;
    QByteArray out;
    out.reserve(n * 2);
    // Called before a read of known length, while i still stands at the start of the value, so
    // nothing past the end of the array is touched.
    auto need = [&](qsizetype k) {
        if (i + k > n)
            fail(QStringLiteral("The binary DXF file ends early."));
    };
    // The argument's value is not used; its type picks the width and the sign. integer(qint16())
    // reads two bytes and moves i by two.
    auto integer = [&](auto zero) {
        need(sizeof zero);
        const auto v = qFromLittleEndian<decltype(zero)>(d.constData() + i);
        i += qsizetype(sizeof zero);
        return v;
    };
    while (i < n) {
        int code;
        if (wide) {
            code = integer(quint16());
        } else {
            code = quint8(d[i++]);
            // In the one-byte form 255 announces a two-byte code. Code 1071 is stored as FF 2F 04.
            if (code == 255)
                code = integer(quint16());
        }
        out += QByteArray::number(code);
        out += '\n';
        switch (kindOf(code)) {
        case Kind::Text: {
            const qsizetype e = d.indexOf('\0', i);
            if (e < 0)
                fail(QStringLiteral("The binary DXF file ends early."));
            QByteArray v = d.mid(i, e - i);
            // In the text form a line feed ends the value. One left inside a string would add a
            // line and turn the rest of the file's codes into values and its values into codes.
            v.replace('\n', ' ');
            out += v;
            i = e + 1;
            break;
        }
        case Kind::Double: {
            need(8);
            double v;
            std::memcpy(&v, d.constData() + i, 8);
            v = qFromLittleEndian(v);
            i += 8;
            // Seventeen significant digits bring a double back exactly when num() parses the text
            // again.
            out += QByteArray::number(v, 'g', 17);
            break;
        }
        case Kind::Int16:
            out += QByteArray::number(integer(qint16()));
            break;
        case Kind::Int32:
            out += QByteArray::number(integer(qint32()));
            break;
        case Kind::Int64:
            out += QByteArray::number(integer(qint64()));
            break;
        case Kind::Bool:
            need(1);
            out += QByteArray::number(quint8(d[i++]));
            break;
        case Kind::Bytes: {
            need(1);
            // One length byte, then that many raw bytes. They become two hex digits each, the way
            // the text form writes them.
            const int len = quint8(d[i++]);
            need(len);
            out += d.mid(i, len).toHex().toUpper();
            i += len;
            break;
        }
        }
        out += '\n';
        // The text can grow larger than the binary input, so its size is checked after each group
        // and not just the size of the file.
        if (out.size() > kMaxVectorFileBytes * 2)
            fail(QStringLiteral("The drawing is too large."));
    }
    return out;
}

class Tokens {
public:
    // Holds a reference to the bytes, not a copy: the array must outlive the Tokens object and
    // each Group taken from it.
    explicit Tokens(const QByteArray& d) : d_(d)
    {
        if (d_.startsWith("\xEF\xBB\xBF"))   // a UTF-8 byte-order mark
            pos_ = 3;
    }
    // Reads one pair of lines, the code and then its value. Returns false at the end of the bytes;
    // a code that is not a number from 0 to 1071 ends the reading with an error, because the
    // pairing of lines can no longer be relied on.
    bool next(Group& g)
    {
        if (pos_ >= d_.size())
            return false;
        const QByteArrayView code = line().trimmed();
        // A last blank line is the end of the file, not a damaged code.
        if (pos_ >= d_.size() && code.isEmpty())
            return false;
        bool ok = false;
        const int c = code.toInt(&ok);
        if (!ok || c < 0 || c > 1071)
            fail(QStringLiteral("The DXF file is damaged near line %1.").arg(lineNo_));
        // line() leaves pos_ one past the size when it finds no line feed. A code whose line feed
        // is the file's last byte therefore still passes, with an empty value, while one without a
        // line feed stops here.
        if (pos_ > d_.size())
            return false;   // a code without its value at the very end: what came before stays
        g.code = c;
        g.value = line();
        // Files with CR LF line ends leave the CR on the value. Nothing else is trimmed, so
        // leading blanks of a text survive.
        if (g.value.endsWith('\r'))
            g.value.chop(1);
        return true;
    }
    qsizetype pos() const { return pos_; }

private:
    QByteArrayView line()
    {
        const qsizetype e = d_.indexOf('\n', pos_);
        const qsizetype end = e < 0 ? d_.size() : e;
        const QByteArrayView l(d_.constData() + pos_, end - pos_);
        // Without a closing line feed this becomes size + 1, which next() tells apart from a line
        // that ended exactly at the end.
        pos_ = end + 1;
        ++lineNo_;
        return l;
    }
    const QByteArray& d_;
    qsizetype pos_ = 0;
    int lineNo_ = 0;
};

[[noreturn]] void bad(QByteArrayView v)
{
    // The first 40 bytes are enough to find the value and keep the message short, however long the
    // damaged line is.
    throw BadValue{QStringLiteral("an invalid number: %1").arg(QString::fromLatin1(v.toByteArray().left(40)))};
}

// Refuses text that is no number, infinities, NaN and magnitudes above 1e12, so later geometry
// works on finite values of a bounded size. The BadValue costs the one record that holds the
// number.
double num(QByteArrayView v)
{
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > 1e12)
        bad(v);
    return d;
}

int inum(QByteArrayView v)
{
    const double d = num(v);
    if (d < -2147483648.0 || d > 2147483647.0)
        bad(v);
    return int(d);
}

// Finds the first group with the code, or null. The pointer leads into the record, so the record
// must stay in place while it is used. Codes that repeat, such as the vertices of a polyline, need
// a loop or a Cursor instead.
const QByteArrayView* groupOf(const Record& r, int code)
{
    for (const Group& g : r)
        if (g.code == code)
            return &g.value;
    return nullptr;
}
// The default stands in for a missing group only. A group that is there but cannot be read throws
// BadValue.
double dget(const Record& r, int code, double def = 0)
{
    const QByteArrayView* v = groupOf(r, code);
    return v ? num(*v) : def;
}
int iget(const Record& r, int code, int def)
{
    const QByteArrayView* v = groupOf(r, code);
    return v ? inum(*v) : def;
}
// The Y of a point has the code of its X plus 10: 10 with 20, 11 with 21. Each half takes its own
// default when missing.
QPointF pget(const Record& r, int code, QPointF def = {})
{
    return QPointF(dget(r, code, def.x()), dget(r, code + 10, def.y()));
}

// Reads the groups of a record in order, for entities whose codes repeat (hatch boundaries).
class Cursor {
public:
    // Keeps a reference to the record and starts at position `at`, so the record must outlive the
    // cursor.
    Cursor(const Record& r, std::size_t at) : r_(r), i_(at) {}
    bool at(int code) const { return i_ < r_.size() && r_[i_].code == code; }
    // Strict: the next group must have this code, otherwise BadValue is thrown and the cursor
    // stays where it is. Optional groups are therefore tested with at() before they are taken.
    QByteArrayView take(int code)
    {
        if (!at(code))
            throw BadValue{QStringLiteral("group %1 missing").arg(code)};
        return r_[i_++].value;
    }
    double d(int code) { return num(take(code)); }
    int i(int code) { return inum(take(code)); }
    // X is read in a statement of its own. As two arguments of one call the reads could run in
    // either order and swap the coordinates.
    QPointF p(int code) { const double x = d(code); return QPointF(x, d(code + 10)); }
    double opt(int code, double def) { return at(code) ? d(code) : def; }
    // Stops at the end of the record when the code does not come, so done() has to be asked before
    // reading on.
    void skipTo(int code)
    {
        while (i_ < r_.size() && r_[i_].code != code)
            ++i_;
    }
    bool done() const { return i_ >= r_.size(); }

private:
    const Record& r_;
    std::size_t i_;
};

// The box of an arc: its ends and the quadrant points it passes.
QRectF arcBox(const Prim& p)
{
    // Angles are in degrees and the arc runs counter-clockwise. An end at or below the start is
    // raised by whole turns, so equal angles mean a full circle.
    double a0 = p.a0, a1 = p.a1;
    while (a1 <= a0)
        a1 += 360;
    std::vector<QPointF> pts;
    auto at = [&](double deg) {
        const double r = deg * M_PI / 180;
        pts.emplace_back(p.cx + p.r * std::cos(r), p.cy + p.r * std::sin(r));
    };
    at(a0);
    at(a1);
    // From 30 to 200 degrees this adds the points at 90 and 180; 270 lies beyond the end. Without
    // them the box would cut off the bulging part of the arc.
    for (double q = std::ceil(a0 / 90) * 90; q < a1; q += 90)
        at(q);
    return boundsOf(pts.data(), pts.size());
}

// Bounds a point list while it is being built. The total of a layout is checked again in add().
void limitPoints(std::size_t n)
{
    if (n > kMaxPoints)
        fail(QStringLiteral("The drawing is too large."));
}

// A polyline's arc segments as points: a bulge is the tangent of a quarter of the arc's angle,
// positive counter-clockwise, and belongs to the segment that starts at its vertex. `widths`
// (start and end width of each segment), when given, follows the points out.
std::vector<QPointF> withBulges(const std::vector<QPointF>& pts, const std::vector<double>& bulges, bool closed,
                                std::vector<std::pair<double, double>>* widths = nullptr)
{
    // Straight polylines go back unchanged. With widths the loop still runs even when there are no
    // bulges, because the widths have to be rebuilt as one pair per piece for wideOutline().
    const bool anyBulge = !std::all_of(bulges.begin(), bulges.end(), [](double b) { return b == 0; });
    if (!anyBulge && !widths)
        return pts;
    std::vector<QPointF> out;
    std::vector<std::pair<double, double>> outW;
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(pts[i]);
        const std::size_t from = out.size() - 1;
        const double b = bulges[i];
        // The last vertex of an open polyline starts no segment, so its bulge and width are
        // ignored. For a closed one the index wraps round to the first vertex.
        const bool last = !closed && i + 1 == n;
        const QPointF p1 = pts[i], p2 = pts[(i + 1) % n];
        const QPointF d = p2 - p1;
        // Two equal points give no chord to set an arc on, and a bulge beyond 1e6 is not turned
        // into an arc: both are left as straight segments.
        if (b != 0 && !last && QPointF::dotProduct(d, d) > 0 && std::fabs(b) <= 1e6) {
            const double theta = 4 * std::atan(b);
            // The centre lies on the perpendicular through the middle of the chord. From (0,0) to
            // (2,0) with bulge 1 the factor is 0, so the centre is (1,0), the radius 1 and the
            // angle half a turn; the arc passes below the chord through (1,-1).
            const QPointF centre = (p1 + p2) / 2 + QPointF(-d.y(), d.x()) * ((1 - b * b) / (4 * b));
            const double r = std::hypot(p1.x() - centre.x(), p1.y() - centre.y());
            const double a1 = std::atan2(p1.y() - centre.y(), p1.x() - centre.x());
            // Pieces of about five degrees, from 2 to 72 per arc. Only the points between the ends
            // are added here, as the end vertex comes with the next turn of the outer loop.
            const int steps = std::clamp(int(std::ceil(std::fabs(theta) / (M_PI / 36))), 2, 72);
            limitPoints(out.size() + std::size_t(steps));
            for (int k = 1; k < steps; ++k) {
                const double a = a1 + theta * k / steps;
                out.emplace_back(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
            }
        }
        if (widths && !last) {
            // The segment's width runs linearly over its pieces.
            const auto [w0, w1] = (*widths)[i];
            // The segment's start vertex and its added points, which is also its number of pieces.
            // A width running from 0 to 8 over four pieces gives 0-2, 2-4, 4-6 and 6-8.
            const std::size_t pieces = out.size() - from;
            for (std::size_t k = 0; k < pieces; ++k)
                outW.emplace_back(w0 + (w1 - w0) * double(k) / pieces, w0 + (w1 - w0) * double(k + 1) / pieces);
        }
    }
    // The caller's vector is overwritten: it went in with one pair per vertex and comes out with
    // one per straight piece of the returned line.
    if (widths)
        *widths = std::move(outW);
    return out;
}

// The projection on the drawing plane of an object coordinate system (arbitrary axis rule).
QTransform ocsOf(const Record& r, double elevation)
{
    // A record without a normal gets (0, 0, 1), for which the plane is the drawing plane itself
    // and the result is the identity.
    double nx = dget(r, 210, 0), ny = dget(r, 220, 0), nz = dget(r, 230, 1);
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A normal without a length gives no direction to divide by; the entity is then taken as lying
    // in the drawing plane.
    if (!(len > 1e-12))
        return QTransform();
    nx /= len;
    ny /= len;
    nz /= len;
    // Seen from above, the elevation of such a plane does not move anything, so it can be left
    // out.
    if (nx == 0 && ny == 0 && nz > 0)
        return QTransform();
    auto cross = [](const double a[3], const double b[3], double o[3]) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
        const double l = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        for (int k = 0; k < 3; ++k)
            o[k] /= l;
    };
    // The X axis is a cross product with world Y when the normal is within 1/64 of the Z axis,
    // otherwise with world Z, so the two vectors are not parallel and the division by length
    // holds. A normal of (0, 0, -1) gives X = (-1, 0) and Y = (0, 1): the point (3, 2) lands at
    // (-3, 2).
    const double n[3] = {nx, ny, nz}, wy[3] = {0, 1, 0}, wz[3] = {0, 0, 1};
    double ax[3], ay[3];
    cross(std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64 ? wy : wz, n, ax);
    cross(n, ax, ay);
    // The Z row of the axes is dropped, which is the view from above. On a tilted plane the
    // elevation shifts the origin along the normal, and its X and Y share becomes the translation.
    return QTransform(ax[0], ax[1], ay[0], ay[1], nx * elevation, ny * elevation);
}

// Points of an elliptic arc from parameter t0 to t1 (radians, t1 > t0).
std::vector<QPointF> ellipsePoints(const QPointF& c, const QPointF& major, const QPointF& minor, double t0, double t1)
{
    // Steps of about two degrees, at least 4 and at most 360. Both ends are included, so n steps
    // give n + 1 points and a full ellipse repeats its first point at the end.
    const int n = std::clamp(int(std::ceil((t1 - t0) / (2 * M_PI) * 180)), 4, 360);
    std::vector<QPointF> pts;
    pts.reserve(std::size_t(n) + 1);
    for (int k = 0; k <= n; ++k) {
        const double t = t0 + (t1 - t0) * k / n;
        pts.push_back(c + major * std::cos(t) + minor * std::sin(t));
    }
    return pts;
}

// Points along a B-spline (de Boor), rational when weights are given.
std::vector<QPointF> splinePoints(int degree, const std::vector<double>& knots, const std::vector<QPointF>& ctrl,
                                  const std::vector<double>& weights)
{
    const std::size_t n = ctrl.size();
    const int p = degree;
    // A valid spline has one knot per control point plus degree + 1 more: a cubic with 4 control
    // points needs 8. Degrees above 16 are refused with the rest.
    if (p < 1 || n < std::size_t(p) + 1 || knots.size() != n + std::size_t(p) + 1 || p > 16)
        return ctrl;   // not a valid spline: its control polygon
    for (std::size_t k = 1; k < knots.size(); ++k)
        if (knots[k] < knots[k - 1])
            return ctrl;
    // Weights count only when there is one for each control point; otherwise the curve is drawn
    // without them.
    const bool rational = weights.size() == n;
    // The curve is defined between these two knots. For a cubic with 4 control points and knots 0
    // 0 0 0 1 1 1 1 they are knots[3] = 0 and knots[4] = 1.
    const double lo = knots[std::size_t(p)], hi = knots[n];
    if (!(hi > lo))
        return ctrl;
    // Sixteen steps for each knot span, within 16 to 4096 whatever the number of control points.
    const int steps = int(std::clamp<std::size_t>((n - std::size_t(p)) * 16, 16, 4096));
    limitPoints(std::size_t(steps));
    std::vector<QPointF> out;
    std::vector<double> dx(std::size_t(p) + 1), dy(dx.size()), dw(dx.size());
    for (int s = 0; s <= steps; ++s) {
        const double u = lo + (hi - lo) * s / steps;
        std::size_t k = std::size_t(p);
        // Finds the span that holds u. It stops at n - 1, so the last sample, where u equals the
        // end knot, is computed in the last span and not beyond it.
        while (k + 1 < n && knots[k + 1] <= u)
            ++k;
        for (int j = 0; j <= p; ++j) {
            const std::size_t i = k - std::size_t(p) + std::size_t(j);
            const double w = rational ? weights[i] : 1;
            // Coordinates are carried multiplied by their weight and divided by the blended weight
            // at the end. Without weights all of them are 1 and the division changes nothing.
            dx[std::size_t(j)] = ctrl[i].x() * w;
            dy[std::size_t(j)] = ctrl[i].y() * w;
            dw[std::size_t(j)] = w;
        }
        // De Boor's blending, in place: j runs downwards so that entry J - 1 still holds the value
        // of the previous round when J is computed.
        for (int r = 1; r <= p; ++r)
            for (int j = p; j >= r; --j) {
                const std::size_t i = k - std::size_t(p) + std::size_t(j);
                const double den = knots[i + std::size_t(p) + 1 - std::size_t(r)] - knots[i];
                // Repeated knots make the interval empty; the factor 0 then avoids a division by
                // zero.
                const double a = den > 0 ? (u - knots[i]) / den : 0;
                const std::size_t J = std::size_t(j);
                dx[J] = (1 - a) * dx[J - 1] + a * dx[J];
                dy[J] = (1 - a) * dy[J - 1] + a * dy[J];
                dw[J] = (1 - a) * dw[J - 1] + a * dw[J];
            }
        const double w = dw[std::size_t(p)];
        out.emplace_back(w != 0 ? dx[std::size_t(p)] / w : dx[std::size_t(p)], w != 0 ? dy[std::size_t(p)] / w : dy[std::size_t(p)]);
    }
    return out;
}

// A smooth curve through fit points (Catmull-Rom), for splines stored by their fit points only.
std::vector<QPointF> throughPoints(const std::vector<QPointF>& fit)
{
    // Two points or fewer are returned as they are, since a span needs its neighbours; at() below
    // also relies on there being at least two.
    const std::size_t n = fit.size();
    if (n < 3)
        return fit;
    limitPoints(n * 16);
    std::vector<QPointF> out;
    auto at = [&](std::ptrdiff_t i) {
        // Beyond the ends: the end point mirrored, so the curve leaves along its first chord.
        if (i < 0)
            return fit[0] * 2 - fit[1];
        if (std::size_t(i) >= n)
            return fit[n - 1] * 2 - fit[n - 2];
        return fit[std::size_t(i)];
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const QPointF p0 = at(std::ptrdiff_t(i) - 1), p1 = at(std::ptrdiff_t(i)), p2 = at(std::ptrdiff_t(i) + 1),
                      p3 = at(std::ptrdiff_t(i) + 2);
        for (int k = 0; k < 16; ++k) {
            const double t = k / 16.0, t2 = t * t, t3 = t2 * t;
            // Gives p1 at t = 0 and would give p2 at t = 1. The sixteen samples stop at 15/16,
            // because the next span starts with p2; the very last point is added after the loop.
            out.push_back((p1 * 2 + (p2 - p0) * t + (p0 * 2 - p1 * 5 + p2 * 4 - p3) * t2 + (p1 * 3 - p0 - p2 * 3 + p3) * t3) * 0.5);
        }
    }
    out.push_back(fit.back());
    return out;
}

// Quads along a wide polyline, filled together by the non-zero rule.
std::vector<std::vector<QPointF>> wideOutline(const std::vector<QPointF>& pts, const std::vector<std::pair<double, double>>& widths)
{
    std::vector<std::vector<QPointF>> rings;
    // There is one pair of widths per segment. A closed line has as many segments as points, and
    // the index of the end point wraps round for the last.
    for (std::size_t i = 0; i < widths.size() && i + 1 <= pts.size(); ++i) {
        const QPointF a = pts[i], b = pts[(i + 1) % pts.size()];
        const QPointF d = b - a;
        const double len = std::hypot(d.x(), d.y());
        // A piece without length has no direction to lay its width across.
        if (len == 0)
            continue;
        const QPointF nrm(-d.y() / len, d.x() / len);
        const double w0 = widths[i].first / 2, w1 = widths[i].second / 2;
        // Counter-clockwise whatever the direction, so that overlaps never cancel.
        rings.push_back({a - nrm * w0, b - nrm * w1, b + nrm * w1, a + nrm * w0});
    }
    return rings;
}

// Hatch boundaries as closed rings, in the hatch's own plane.
std::vector<std::vector<QPointF>> hatchRings(Cursor& c, int paths)
{
    // On entry the cursor stands at the 92 of the first boundary. Groups are taken strictly in
    // order, so each optional one has to be consumed even when its value is not needed, or the
    // next take() throws and the hatch is skipped.
    std::vector<std::vector<QPointF>> rings;
    std::size_t total = 0;
    for (int k = 0; k < paths; ++k) {
        const int flags = c.i(92);
        std::vector<QPointF> ring;
        if (flags & 2) {   // a polyline
            const bool bulged = c.i(72) != 0;
            if (c.at(73))
                c.i(73);   // closed or not, a boundary is a ring
            const int n = c.i(93);
            if (n < 0 || std::size_t(n) > kMaxPoints)
                throw BadValue{QStringLiteral("a hatch boundary of %1 vertices").arg(n)};
            std::vector<QPointF> pts;
            std::vector<double> bulges;
            for (int v = 0; v < n; ++v) {
                pts.push_back(c.p(10));
                // A vertex may leave out its bulge even when the boundary announces bulges; the
                // segment is then straight.
                bulges.push_back(bulged && c.at(42) ? c.d(42) : 0);
            }
            ring = withBulges(pts, bulges, true);
        } else {
            const int edges = c.i(93);
            if (edges < 0 || std::size_t(edges) > kMaxPoints)
                throw BadValue{QStringLiteral("a hatch boundary of %1 edges").arg(edges)};
            for (int e = 0; e < edges; ++e) {
                std::vector<QPointF> part;
                switch (c.i(72)) {
                case 1:
                    // The elements of a braced list are evaluated from left to right, which
                    // reading from a cursor depends on.
                    part = {c.p(10), c.p(11)};
                    break;
                case 2: {
                    const QPointF ctr = c.p(10);
                    // The angles are reduced to one turn, so the loop below ends after a step or
                    // two. A full circle stored as 0 to 360 becomes 0 to 0, and the loop makes it
                    // 0 to 2 pi again.
                    const double r = c.d(40), a0 = std::fmod(c.d(50), 360), a1 = std::fmod(c.d(51), 360);
                    const bool ccw = c.at(73) ? c.i(73) != 0 : true;
                    double s0 = a0 * M_PI / 180, s1 = a1 * M_PI / 180;
                    while (s1 <= s0)
                        s1 += 2 * M_PI;
                    part = ellipsePoints(ctr, QPointF(r, 0), QPointF(0, r), s0, s1);
                    // Stored as 0 to 90, such an edge runs from 0 down to -90 degrees. Its first
                    // point stays first, so it still joins the edge before it.
                    if (!ccw)   // clockwise edges store their angles mirrored
                        for (QPointF& q : part)
                            q.setY(2 * ctr.y() - q.y());
                    break;
                }
                case 3: {
                    const QPointF ctr = c.p(10), major = c.p(11);
                    const double ratio = c.d(40), a0 = std::fmod(c.d(50), 360), a1 = std::fmod(c.d(51), 360);
                    const bool ccw = c.at(73) ? c.i(73) != 0 : true;
                    double s0 = a0 * M_PI / 180, s1 = a1 * M_PI / 180;
                    while (s1 <= s0)
                        s1 += 2 * M_PI;
                    // The major axis turned by a quarter and shortened. Negating it for a
                    // clockwise edge mirrors the ellipse across its major axis and so reverses the
                    // way the points run.
                    const QPointF minor = QPointF(-major.y(), major.x()) * ratio;
                    part = ellipsePoints(ctr, major, ccw ? minor : -minor, s0, s1);
                    break;
                }
                case 4: {
                    const int degree = c.i(94);
                    // 73 and 74 are read to move past them; whether the spline is rational follows
                    // from the weights found with its points.
                    if (c.at(73))
                        c.i(73);
                    if (c.at(74))
                        c.i(74);
                    const int nk = c.i(95), nc = c.i(96);
                    // Checked before the loops, so a damaged count cannot make them grow the lists
                    // without bound.
                    if (nk < 0 || nc < 0 || std::size_t(nk) + std::size_t(nc) > kMaxPoints)
                        throw BadValue{QStringLiteral("a hatch spline of %1 knots").arg(nk)};
                    std::vector<double> knots, weights;
                    std::vector<QPointF> ctrl;
                    for (int q = 0; q < nk; ++q)
                        knots.push_back(c.d(40));
                    for (int q = 0; q < nc; ++q) {
                        ctrl.push_back(c.p(10));
                        if (c.at(42))
                            weights.push_back(c.d(42));
                    }
                    part = splinePoints(degree, knots, ctrl, weights);
                    // Fit points are stepped over, as the curve has been computed from its control
                    // points. The same goes for the points under 12 and 13 below.
                    if (c.at(97)) {
                        const int nf = c.i(97);
                        for (int q = 0; q < nf && c.at(11); ++q)
                            c.p(11);
                    }
                    for (int code : {12, 13})
                        if (c.at(code))
                            c.p(code);
                    break;
                }
                default:
                    throw BadValue{QStringLiteral("an unknown hatch edge")};
                }
                // Edges follow each other; a shared end point is kept once.
                if (!ring.empty() && !part.empty() && QLineF(ring.back(), part.front()).length() < 1e-9)
                    ring.pop_back();
                // The edges end up as one run of points. A gap between two edges is bridged by a
                // straight line, since the ring is filled as a polygon.
                ring.insert(ring.end(), part.begin(), part.end());
                limitPoints(ring.size());
            }
        }
        // Handles of the objects the boundary was made from. They are not used, but must be
        // consumed to reach the next boundary's 92.
        if (c.at(97)) {
            const int refs = c.i(97);
            for (int q = 0; q < refs && c.at(330); ++q)
                c.take(330);
        }
        total += ring.size();
        limitPoints(total);
        // Fewer than three points enclose no area, so the ring is dropped without a note.
        if (ring.size() >= 3)
            rings.push_back(std::move(ring));
    }
    return rings;
}

// Pattern lines of a hatch clipped to its rings (odd-even), as segment pairs; false when the
// pattern is too dense to draw as lines.
bool patternSegments(Cursor& c, const std::vector<std::vector<QPointF>>& rings, std::vector<QPointF>& out)
{
    // The cursor must stand at group 78, the number of line families. Each family is then read as
    // angle, base point, offset, dash count and dashes, in that order.
    HatchLines hatch(rings);
    const int families = c.i(78);
    for (int f = 0; f < families; ++f) {
        const double ang = c.d(53) * M_PI / 180;
        const double bx = c.d(43), by = c.d(44), ox = c.d(45), oy = c.d(46);
        const int nd = c.i(79);
        if (nd < 0 || nd > 64)
            throw BadValue{QStringLiteral("a hatch pattern of %1 dashes").arg(nd)};
        std::vector<double> dashes;
        for (int k = 0; k < nd; ++k)
            dashes.push_back(c.d(49));
        // On false `out` may hold the lines of earlier families; the caller ignores it and fills
        // the area instead.
        if (!hatch.family(QPointF(bx, by), ang, QPointF(ox, oy), dashes, out))
            return false;
    }
    return true;
}

struct Block {
    // The point that lands on the insertion point: insert() moves it to the origin before scaling
    // and turning. expand() does not apply it, so the block of a DIMENSION is drawn at its own
    // coordinates.
    QPointF base;
    std::vector<Entity> entities;
    std::shared_ptr<VectorModel> xref;   // an external drawing shown in its place
    QString name;
};

// Works in two passes. run() reads the sections into raw records and lookup tables, and build()
// then turns the records into drawing elements. The order matters because entities refer to things
// stored after them, such as layouts and image definitions in OBJECTS. One Reader reads one
// drawing, and the bytes, the progress function and the hooks are held by reference.
class Reader {
public:
    Reader(const QByteArray& d, const ProgressFn& p, const DxfHooks& hooks)
        : tok_(d), size_(d.size()), progress_(p), hooks_(hooks)
    {
    }

    std::shared_ptr<VectorModel> run()
    {
        auto m = std::make_shared<VectorModel>();
        m_ = m.get();
        m_->format = QStringLiteral("DXF");
        // Layer "0" is created first so that it has index 0. emitSafe() and style() test for that
        // index when a block's entity takes over the layer of its insert.
        layerIndex(QStringLiteral("0"));
        Group g;
        while (next(g)) {
            // Groups between sections are passed over until the next 0 group.
            if (g.code != 0)
                continue;
            if (g.value.trimmed() == "EOF")
                break;
            if (g.value.trimmed() != "SECTION")
                continue;
            // The name must follow at once; without it there is no telling how to read what comes
            // next.
            if (!next(g) || g.code != 2)
                fail(QStringLiteral("The DXF file is damaged: a section without a name."));
            const QByteArrayView name = g.value.trimmed();
            if (name == "HEADER")
                header();
            else if (name == "TABLES")
                tables();
            else if (name == "BLOCKS")
                blocks();
            else if (name == "ENTITIES")
                entities_ = section();
            else if (name == "OBJECTS")
                objects();
            else
                section();
        }
        // A missing end (EOF, ENDSEC) loses nothing that was read.
        build();
        // note() stores the first reason it is given, so front() exists whenever the count is
        // above zero.
        if (skippedCount_ > 0)
            qWarning("DXF: %lld damaged records skipped, the first: %s", qlonglong(skippedCount_),
                     qPrintable(m_->skipped.front()));
        return m;
    }

private:
    bool next(Group& g)
    {
        // One group can be handed back by setting pending_. record() does so with the 0 group that
        // ends it, and that group then opens the next record.
        if (pending_) {
            g = *pending_;
            pending_.reset();
            return true;
        }
        if (!tok_.next(g))
            return false;
        // Asks once in 16384 groups, to keep the cost low. Reading fills 0 to 90 per cent by
        // position in the file; fill() reports the rest. A result other than zero aborts.
        if ((++groups_ & 0x3FFF) == 0 && progress_ && progress_(int(qint64(tok_.pos()) * 90 / std::max<qint64>(size_, 1))))
            fail(QStringLiteral("Opening was aborted."));
        return true;
    }

    void note(QByteArrayView type, const QString& what)
    {
        // The list keeps the first 20 reasons, so a badly damaged file does not flood it; the
        // count goes on.
        if (m_->skipped.size() < 20)
            m_->skipped.push_back(QStringLiteral("%1: %2").arg(QString::fromLatin1(type.toByteArray().left(40)), what));
        ++skippedCount_;
    }

    // Strings: UTF-8 from 2007 on, else the drawing's code page.
    QString str(QByteArrayView v)
    {
        // Without a usable code page, bytes that happen to be valid UTF-8 are taken as such, and
        // anything else is read as windows-1252. Plain ASCII gives the same text either way.
        if (utf8_ || (!codePage_.isValid() && v.isValidUtf8()))
            return QString::fromUtf8(v);
        QStringDecoder& d = codePage_.isValid() ? codePage_ : western_;
        // One decoder serves many strings, so an incomplete character at the end of one must not
        // leak into the next.
        d.resetState();
        return d.decode(v);
    }
    // Empty when the group is missing. The text is not trimmed, which callers looking for a name
    // do themselves.
    QString sget(const Record& r, int code)
    {
        const QByteArrayView* v = groupOf(r, code);
        return v ? str(*v) : QString();
    }

    // Groups up to the next 0 group (kept for the caller).
    Record record()
    {
        Record r;
        Group g;
        while (next(g)) {
            // The 0 group belongs to the next record, so it is put back. At the end of the file
            // the record is simply what was read so far.
            if (g.code == 0) {
                pending_ = g;
                break;
            }
            if (r.size() > 1'000'000)
                fail(QStringLiteral("The DXF file holds an oversized record."));
            r.push_back(std::move(g));
        }
        return r;
    }

    // The type of the next record of a section; nothing at ENDSEC, at `end` or at EOF (which
    // stays for the caller).
    std::optional<QByteArrayView> nextRecordType(const char* end = "ENDSEC")
    {
        Group g;
        while (next(g)) {
            if (g.code != 0)
                continue;
            const QByteArrayView t = g.value.trimmed();
            if (t == end || t == "ENDSEC" || t == "EOF") {
                // EOF is put back so that the loops around this one end too: a block list cut off
                // inside a block passes it on from section() to blocks() and then to run(). The
                // other end marks are consumed.
                if (t == "EOF")
                    pending_ = g;
                return std::nullopt;
            }
            return t;
        }
        return std::nullopt;
    }

    // Entities up to ENDSEC or ENDBLK; POLYLINE gathers its VERTEX and INSERT its ATTRIB records.
    std::vector<Entity> section(const char* end = "ENDSEC")
    {
        // INSERT, ATTRIB, ATTRIB, SEQEND comes out as one entity with two children. A child record
        // that does not follow its parent is kept as an entity of its own.
        std::vector<Entity> out;
        bool inSequence = false;
        while (const auto rec = nextRecordType(end)) {
            const QByteArrayView type = *rec;
            Entity e{type, record(), {}};
            if (inSequence && !out.empty() &&
                ((type == "VERTEX" && out.back().type == "POLYLINE") || (type == "ATTRIB" && out.back().type == "INSERT"))) {
                if (out.back().children.size() >= kMaxPoints)
                    fail(QStringLiteral("The drawing is too large."));
                out.back().children.push_back(std::move(e));
                continue;
            }
            if (type == "SEQEND") {
                inSequence = false;
                continue;
            }
            // Only POLYLINE and INSERT open a sequence; any other entity closes it, so a missing
            // SEQEND does no harm.
            inSequence = type == "POLYLINE" || type == "INSERT";
            if (out.size() >= kMaxPrimitives)
                fail(QStringLiteral("The drawing is too large."));
            out.push_back(std::move(e));
        }
        return out;
    }

    void header()
    {
        Group g;
        while (next(g)) {
            if (g.code == 0 && g.value.trimmed() == "ENDSEC")
                return;
            if (g.code != 9)
                continue;
            const QByteArrayView name = g.value.trimmed();
            Group v;
            if (!next(v))
                return;
            // The variable has no value. The group already belongs to the next variable or to the
            // end of the section, so it is put back and looked at again.
            if (v.code == 0 || v.code == 9) {
                pending_ = v;
                continue;
            }
            try {
                if (name == "$INSUNITS" && v.code == 70) {
                    // Drawing units per millimetre. With 1 the unit is the inch, so a millimetre
                    // is 1/25.4, about 0.039 units. Any code not listed is treated as millimetres.
                    switch (inum(v.value)) {
                    case 1: m_->unitsPerMm = 1 / 25.4; break;
                    case 2: m_->unitsPerMm = 1 / 304.8; break;
                    case 5: m_->unitsPerMm = 0.1; break;
                    case 6: m_->unitsPerMm = 0.001; break;
                    case 7: m_->unitsPerMm = 0.000001; break;
                    case 14: m_->unitsPerMm = 0.01; break;
                    default: m_->unitsPerMm = 1; break;
                    }
                } else if (name == "$ACADVER") {
                    // Version marks have the same length, so comparing them as bytes orders them:
                    // AC1015 is below AC1021, AC1032 above.
                    utf8_ = v.value.trimmed().toByteArray() >= QByteArray("AC1021");
                } else if (name == "$DWGCODEPAGE") {
                    // The names are rewritten to ones the decoder looks up: ANSI_1252 becomes
                    // windows-1252, DOS850 becomes cp850. An unknown name leaves the decoder
                    // invalid, and str() then uses its fallback.
                    QByteArray cp = v.value.trimmed().toByteArray().toUpper();
                    if (cp.startsWith("ANSI_"))
                        cp = "windows-" + cp.mid(5);
                    else if (cp.startsWith("DOS"))
                        cp = "cp" + cp.mid(3);
                    codePage_ = QStringDecoder(cp.constData());
                } else if (name == "$DIMASZ") {
                    arrowSize_ = std::fabs(num(v.value));
                } else if (name == "$DIMSCALE") {
                    // A scale of zero would make the arrowheads vanish, so it counts as 1.
                    arrowScale_ = std::fabs(num(v.value)) > 0 ? std::fabs(num(v.value)) : 1;
                }
            } catch (const BadValue& b) {
                note(name, b.what);
            }
        }
    }

    void tables()
    {
        while (const auto rec = nextRecordType()) {
            const QByteArrayView t = *rec;
            // TABLE heads and entries alike: the entry's own type tells them apart.
            const Record r = record();
            try {
                if (t == "LAYER") {
                    const QString name = sget(r, 2).trimmed();
                    if (name.isEmpty())
                        continue;
                    // Returns the existing entry for layer 0 or for a name listed twice, whose
                    // properties are then overwritten.
                    const int idx = layerIndex(name);
                    const int colour = iget(r, 62, 7);
                    const int flags = iget(r, 70, 0);
                    // Taken after layerIndex(), which may grow the vector and move its elements.
                    Layer& l = m_->layers[std::size_t(idx)];
                    // A negative colour marks a layer that is switched off: -3 gives colour 3 and
                    // state 0. The remainder is taken before abs(), which keeps the result within
                    // 0 to 255.
                    const int aci = int(std::abs(qint64(colour) % 256));
                    l.color = aciColor(aci);
                    l.frozen = flags & 1;
                    l.state = (colour < 0 || l.frozen) ? 0 : 1;
                    layerAci_[idx] = aci;
                    // -3 stands for the default lineweight, which style() turns into no width.
                    layerWeight_[idx] = iget(r, 370, -3);
                    // Viewports list their frozen layers by handle. Handles are upper-cased both
                    // here and at the lookup, so their spelling does not matter.
                    if (const QByteArrayView* h = groupOf(r, 5))
                        layerByHandle_[h->trimmed().toByteArray().toUpper()] = idx;
                } else if (t == "BLOCK_RECORD") {
                    // Links a layout to its sheet: LAYOUT names a block record by handle, and the
                    // entities lie in the block of this name.
                    if (const QByteArrayView* h = groupOf(r, 5))
                        recordName_[h->trimmed().toByteArray().toUpper()] = sget(r, 2).trimmed();
                } else if (t == "STYLE") {
                    for (int code : {3, 4}) {
                        const QString font = sget(r, code).trimmed();
                        // insert() reports whether the name is new, so the hook is called once per
                        // font, whatever its upper and lower case.
                        if (!font.isEmpty() && fontsChecked_.insert(font.toLower()).second && hooks_.checkFont)
                            hooks_.checkFont(font);
                    }
                }
            } catch (const BadValue& b) {
                note(t, b.what);
            }
        }
    }

    void blocks()
    {
        while (const auto rec = nextRecordType()) {
            if (*rec != "BLOCK")
                continue;
            const Record r = record();
            Block b;
            b.name = sget(r, 2).trimmed();
            int flags = 0;
            // A damaged base point or flag does not cost the block: it is noted, and the values
            // not yet read keep their zeros.
            try {
                b.base = pget(r, 10);
                flags = iget(r, 70, 0);
            } catch (const BadValue& e) {
                note("BLOCK", e.what);
            }
            // Bit 4 marks an external reference, and group 1 holds its path. With no drawing
            // found, xref stays null and the block's own entities are drawn.
            if ((flags & 4) && !sget(r, 1).isEmpty())
                b.xref = externalDrawing(sget(r, 1));
            // Read for external references as well, because the cursor has to get past ENDBLK.
            b.entities = section("ENDBLK");
            // Names are matched without regard to case, and a later block of the same name
            // replaces the earlier one.
            blocks_[b.name.toUpper()] = std::move(b);
        }
    }

    // A drawing referenced by a block: read on its own, shown where the block is inserted.
    std::shared_ptr<VectorModel> externalDrawing(const QString& ref)
    {
        // A reference the hook cannot resolve is left out without a note; the failures below are
        // noted. In each case null is returned and this drawing still opens.
        const QString file = hooks_.resolveRef ? hooks_.resolveRef(ref) : QString();
        if (file.isEmpty())
            return nullptr;
        // Also ends a ring of drawings that refer to each other, since each level passes on a
        // higher depth.
        if (hooks_.depth >= 4) {
            note("XREF", QStringLiteral("%1 nests references too deeply").arg(ref));
            return nullptr;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxVectorFileBytes) {
            note("XREF", QStringLiteral("%1 cannot be read").arg(file));
            return nullptr;
        }
        const QByteArray data = f.readAll();
        // The first 512 bytes are enough to tell the format; a file in any other one is not handed
        // to the DXF reader.
        if (sniffFormat(data.left(512), file) != QLatin1String("DXF")) {
            note("XREF", QStringLiteral("%1 is not a drawing this reader knows").arg(file));
            return nullptr;
        }
        DxfHooks inner = hooks_;
        ++inner.depth;
        try {
            // Read without a progress function, since its percentages would run against those of
            // the outer drawing.
            return readDxf(data, nullptr, inner);
        } catch (const EOleException& e) {
            note("XREF", QString::fromStdString(e.what()));
            return nullptr;
        }
    }

    void objects()
    {
        while (const auto rec = nextRecordType()) {
            const QByteArrayView t = *rec;
            const Record r = record();
            try {
                if (t == "LAYOUT") {
                    LayoutDef l;
                    bool inLayout = false;
                    // A LAYOUT record has several parts, each opened by a 100 group, and the same
                    // codes mean different things in them. Only groups inside AcDbLayout are
                    // taken; a 330 before that part, for instance, names another object.
                    for (const Group& x : r) {
                        if (x.code == 100)
                            inLayout = x.value.trimmed() == "AcDbLayout";
                        else if (x.code == 1 && inLayout)
                            l.name = str(x.value).trimmed();
                        else if (x.code == 71 && inLayout)
                            l.tab = inum(x.value);
                        else if (x.code == 330 && inLayout)
                            l.record = x.value.trimmed().toByteArray().toUpper();
                    }
                    // Model space is left out because build() creates its layout itself and puts
                    // it first.
                    if (!l.name.isEmpty() && l.name.compare(QLatin1String("Model"), Qt::CaseInsensitive) != 0)
                        layouts_.push_back(l);
                } else if (t == "IMAGEDEF") {
                    if (const QByteArrayView* h = groupOf(r, 5))
                        imageDefs_[h->trimmed().toByteArray().toUpper()] = sget(r, 1);
                }
            } catch (const BadValue& b) {
                note(t, b.what);
            }
        }
    }

    int layerIndex(const QString& name)
    {
        // Finds a layer or creates it, so an entity may name a layer missing from the table; it is
        // then shown in colour 7. Layers are only appended, so an index once given out stays
        // valid.
        const QString key = name.toUpper();
        auto it = layerByName_.find(key);
        if (it != layerByName_.end())
            return it->second;
        if (m_->layers.size() >= 65536)
            fail(QStringLiteral("The drawing has too many layers."));
        m_->layers.push_back({name, aciColor(7), 1, false});
        layerAci_[int(m_->layers.size() - 1)] = 7;
        return layerByName_[key] = int(m_->layers.size() - 1);
    }

    // How an entity is seen from where it is drawn. The top level uses the defaults; each insert,
    // dimension and viewport builds its own from the one around it, so nesting needs no undoing.
    struct Ctx {
        // From the entity's coordinates to those of the layout. In products with QTransform the
        // left factor applies first.
        QTransform t;
        int aci = 7;       // colour of the insert for BYBLOCK
        int layer = 0;     // layer of the insert for layer 0
        int depth = 0;
        // Index into the clips of the layout being filled; -1 means no clipping.
        int clip = -1;     // the viewport shown through
        // Points to a set local to viewport(), valid while that call runs.
        const std::set<int>* frozen = nullptr;   // layers frozen in that viewport
    };

    void emitSafe(const Entity& e, const Ctx& ctx, VectorLayout& out)
    {
        // Layers frozen in a viewport are left out before anything is computed. Inside a block, an
        // entity on layer 0 is judged by the layer of its insert, as in style().
        if (ctx.frozen && !ctx.frozen->empty()) {
            const QString name = sget(e.groups, 8).trimmed();
            const int layer = layerIndex(name.isEmpty() ? QStringLiteral("0") : name);
            if (ctx.frozen->count(ctx.depth > 0 && layer == 0 ? ctx.layer : layer))
                return;
        }
        // The line between a damaged entity and a failed file: BadValue costs this one entity,
        // while errors raised by fail() are meant to end the reading and are not caught here.
        try {
            emitEntity(e, ctx, out);
        } catch (const BadValue& b) {
            note(e.type, b.what);
        }
    }

    // The pen (ACI for now) and layer of an entity.
    void style(const Record& r, const Ctx& ctx, Prim& p)
    {
        const QString layerName = sget(r, 8).trimmed();
        int layer = layerIndex(layerName.isEmpty() ? QStringLiteral("0") : layerName);
        // Inside a block, layer 0 means the layer of the insert; at the top level it is a layer
        // like the others.
        if (ctx.depth > 0 && layer == 0)
            layer = ctx.layer;
        // 256, also assumed when the group is missing, takes the colour of the layer, and 0 that
        // of the insert. The context holds a colour already resolved, so this works through
        // several levels of blocks.
        int aci = iget(r, 62, 256);
        if (aci == 256)
            aci = layerAci_[layer];
        else if (aci == 0)
            aci = ctx.aci;
        // The inner clamp comes first because abs() of the smallest int overflows. The outer one
        // turns a 0 into 1, so the result is a colour number from 1 to 255.
        aci = std::clamp(std::abs(std::clamp(aci, -255, 255)), 1, 255);
        // Recorded even if the entity draws nothing in the end, so the pen table may list a colour
        // without elements.
        penUsed_.insert(aci);
        // In hundredths of a millimetre: 25 gives 0.25. -1 asks for the weight of the layer. Pens
        // are shared by colour, so the first positive weight met for a colour sets the width for
        // all its lines.
        int lw = iget(r, 370, -1);
        if (lw == -1)
            lw = layerWeight_.count(layer) ? layerWeight_[layer] : -3;
        if (lw > 0 && lw <= 211 && !penWidth_.count(aci))
            penWidth_[aci] = lw / 100.0;
        p.pen = aci;   // turned into pen indices at the end
        p.layer = layer;
        p.clip = ctx.clip;
    }

    void emitEntity(const Entity& e, const Ctx& ctx, VectorLayout& out)
    {
        const Record& r = e.groups;
        Prim p;
        // Comes first because the branches pass p on: the drawing branches as the style of their
        // elements, INSERT and DIMENSION as the colour and layer their contents inherit. A type
        // without a branch draws nothing and is not noted.
        style(r, ctx, p);
        const QTransform& t = ctx.t;
        // The transform is a parameter because entities differ: lines and points are stored in
        // world coordinates, while solids, circles and flat polylines lie in their own plane and
        // need ocsOf() first.
        auto addPoly = [&](std::vector<QPointF> pts, bool closed, Prim::Type type, const QTransform& m) {
            if (pts.empty())
                return;
            for (QPointF& q : pts)
                q = m.map(q);
            p.type = type;
            p.closed = closed;
            add(out, p, pts);
        };
        const QByteArrayView type = e.type;
        if (type == "LINE") {
            addPoly({pget(r, 10), pget(r, 11)}, false, Prim::Polyline, t);
        } else if (type == "LWPOLYLINE") {
            lwPolyline(r, t, p, out);
        } else if (type == "POLYLINE") {
            polyline(e, t, p, out);
        } else if (type == "SOLID" || type == "TRACE") {
            // The last two corners are stored crosswise. Taken as 10, 11, 12, 13, a square would
            // become a bow tie; with 13 before 12 the outline runs round.
            addPoly({pget(r, 10), pget(r, 11), pget(r, 13), pget(r, 12)}, true, Prim::Polygon, ocsOf(r, dget(r, 30)) * t);
        } else if (type == "3DFACE") {
            // Four corners; bits 1, 2, 4, 8 of 70 hide the edges from each corner.
            const QPointF c[4] = {pget(r, 10), pget(r, 11), pget(r, 12), pget(r, 13)};
            const int hidden = iget(r, 70, 0);
            std::vector<QPointF> seg;
            // A triangle repeats its third corner as the fourth; comparing the corners drops that
            // edge without length.
            for (int k = 0; k < 4; ++k)
                if (!(hidden & (1 << k)) && c[k] != c[(k + 1) % 4]) {
                    seg.push_back(c[k]);
                    seg.push_back(c[(k + 1) % 4]);
                }
            p.flags = Prim::Segments;
            addPoly(std::move(seg), false, Prim::Polyline, t);
        } else if (type == "POINT") {
            addPoly({pget(r, 10)}, false, Prim::Point, t);
        } else if (type == "CIRCLE" || type == "ARC") {
            const bool arc = type == "ARC";
            // Angles name directions: reduced to one turn, the sweeps below stay a few steps.
            addArc(pget(r, 10), std::fabs(dget(r, 40)), arc ? std::fmod(dget(r, 50), 360) : 0,
                   arc ? std::fmod(dget(r, 51), 360) : 360, !arc, ocsOf(r, dget(r, 30)) * t, p, out);
        } else if (type == "ELLIPSE") {
            const QPointF c = pget(r, 10), major = pget(r, 11);
            const double nz = dget(r, 230, 1), nx = dget(r, 210, 0), ny = dget(r, 220, 0);
            const double mz = dget(r, 31, 0);
            // The minor axis: the normal crossed with the major axis, shortened by the ratio.
            const QPointF minor = QPointF(ny * mz - nz * major.y(), nz * major.x() - nx * mz) * dget(r, 40, 1);
            // A whole ellipse is stored as 0 to 2 pi. The remainder makes both ends 0 and the loop
            // restores the full turn; for other values it keeps the loop short.
            double t0 = std::fmod(dget(r, 41, 0), 2 * M_PI), t1 = std::fmod(dget(r, 42, 2 * M_PI), 2 * M_PI);
            while (t1 <= t0)
                t1 += 2 * M_PI;
            addPoly(ellipsePoints(c, major, minor, t0, t1), false, Prim::Polyline, t);
        } else if (type == "SPLINE") {
            spline(r, t, p, out);
        } else if (type == "TEXT" || type == "MTEXT" || type == "ATTRIB") {
            if (type == "ATTRIB" && (iget(r, 70, 0) & 1))
                return;   // invisible
            text(r, type == "MTEXT", type == "ATTRIB", t, p, out);
        } else if (type == "INSERT") {
            insert(e, ctx, p, out);
        } else if (type == "DIMENSION") {
            // The dimension's picture is a block of its own, drawn in place.
            Ctx inner{ocsOf(r, 0) * t, p.pen, p.layer, ctx.depth + 1, ctx.clip, ctx.frozen};
            // Drawn with the dimension's resolved colour and layer to inherit, one level deeper,
            // so the checks for depth and for self-insertion in expand() apply.
            expand(sget(r, 2).trimmed(), inner, out);
        } else if (type == "LEADER") {
            leader(r, t, p, out);
        } else if (type == "HATCH") {
            hatch(r, t, p, out);
        } else if (type == "XLINE" || type == "RAY") {
            const QPointF base = pget(r, 10), dir = pget(r, 11, QPointF(1, 0));
            if (dir.isNull())
                return;
            // The two points give a place and a direction, not an extent. The flag also keeps
            // add() from dropping the line when these points lie outside a viewport.
            p.flags = Prim::Infinite | (type == "RAY" ? Prim::Ray : 0);
            addPoly({base, base + dir}, false, Prim::Polyline, t);
        } else if (type == "WIPEOUT") {
            wipeout(r, t, p, out);
        } else if (type == "IMAGE") {
            image(r, t, p, out);
        } else if (type == "VIEWPORT") {
            viewport(r, ctx, p, out);
        }
    }

    // A circle or arc; through a similarity it stays one, otherwise it becomes an elliptic polyline.
    void addArc(QPointF c, double rad, double a0, double a1, bool circle, const QTransform& t, Prim p, VectorLayout& out)
    {
        // Lengths of the mapped unit axes. A transform counts as a similarity when they are equal
        // and at right angles, within a relative 1e-9; a mirror passes too and is dealt with
        // below.
        const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
        const bool similar = std::fabs(sx - sy) <= 1e-9 * std::max(sx, sy) &&
            std::fabs(t.m11() * t.m21() + t.m12() * t.m22()) < 1e-9 * sx * sy && sx > 0;
        if (similar) {
            const QPointF mc = t.map(c);
            p.type = circle ? Prim::Circle : Prim::Arc;
            p.cx = mc.x();
            p.cy = mc.y();
            p.r = rad * sx;
            if (!circle) {
                // The mapped ends give the angles; a mirror turns the sweep round.
                auto angleOf = [&](double deg) {
                    const QPointF q = t.map(c + QPointF(std::cos(deg * M_PI / 180), std::sin(deg * M_PI / 180)) * rad) - mc;
                    return std::atan2(q.y(), q.x()) * 180 / M_PI;
                };
                const double b0 = angleOf(a0), b1 = angleOf(a1);
                // An arc runs counter-clockwise from a0 to a1. Mirrored at the Y axis, an arc from
                // 0 to 90 has its ends at 180 and 90; exchanged, they give 90 to 180, the right
                // quarter and not the other three.
                const bool mirrored = t.determinant() < 0;
                p.a0 = mirrored ? b1 : b0;
                p.a1 = mirrored ? b0 : b1;
                // A full sweep keeps its turn.
                if (std::fabs(std::fmod(a1 - a0, 360)) < 1e-12 && a1 != a0)
                    p.a1 = p.a0 + 360;
            }
            // A circle or arc hands add() no points, so its box must be set here.
            p.box = circle ? QRectF(p.cx - p.r, p.cy - p.r, 2 * p.r, 2 * p.r) : arcBox(p);
            add(out, p, {});
            return;
        }
        // Sampled in its own plane and mapped point by point, which is right for any affine
        // transform.
        while (a1 <= a0)
            a1 += 360;
        std::vector<QPointF> pts = ellipsePoints(c, QPointF(rad, 0), QPointF(0, rad), a0 * M_PI / 180, a1 * M_PI / 180);
        for (QPointF& q : pts)
            q = t.map(q);
        p.type = Prim::Polyline;
        add(out, p, pts);
    }

    void lwPolyline(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        std::vector<QPointF> pts;
        std::vector<double> bulges;
        std::vector<std::pair<double, double>> widths;
        const double constant = dget(r, 43, 0);
        double x = 0;
        bool haveX = false, wide = constant > 0;
        // Groups are read in order: 42, 40 and 41 belong to the vertex before them, and X waits
        // for the Y that completes it. Widths start from the constant one in 43, and one positive
        // width makes the whole polyline wide.
        for (const Group& g : r) {
            if (g.code == 10) {
                x = num(g.value);
                haveX = true;
            } else if (g.code == 20 && haveX) {
                pts.emplace_back(x, num(g.value));
                bulges.push_back(0);
                widths.emplace_back(constant, constant);
                haveX = false;
                limitPoints(pts.size());
            } else if (g.code == 42 && !bulges.empty()) {
                bulges.back() = num(g.value);
            } else if ((g.code == 40 || g.code == 41) && !widths.empty()) {
                const double w = std::fabs(num(g.value));
                (g.code == 40 ? widths.back().first : widths.back().second) = w;
                wide = wide || w > 0;
            }
        }
        const bool closed = iget(r, 70, 0) & 1;
        // The elevation of this type is in 38, not in the Z of a point.
        emitPolyline(pts, bulges, wide ? &widths : nullptr, closed, ocsOf(r, dget(r, 38)) * t, p, out);
    }

    void emitPolyline(const std::vector<QPointF>& pts, const std::vector<double>& bulges,
                      std::vector<std::pair<double, double>>* widths, bool closed, const QTransform& t, Prim p,
                      VectorLayout& out)
    {
        if (pts.empty())
            return;
        // bulges must have an entry for each point, and so must widths, which this call replaces
        // by widths per piece.
        std::vector<QPointF> line = withBulges(pts, bulges, closed, widths);
        if (widths) {
            // A wide polyline is the area its width sweeps.
            auto rings = wideOutline(line, *widths);
            // The outline is built in the polyline's own plane and mapped afterwards, so the
            // widths scale with the insert or viewport it is seen through.
            for (auto& ring : rings)
                for (QPointF& q : ring)
                    q = t.map(q);
            p.flags = Prim::Winding;
            addRings(out, p, rings);
            return;
        }
        for (QPointF& q : line)
            q = t.map(q);
        p.type = Prim::Polyline;
        p.closed = closed;
        add(out, p, line);
    }

    void polyline(const Entity& e, const QTransform& t, Prim p, VectorLayout& out)
    {
        const Record& r = e.groups;
        const int flags = iget(r, 70, 0);
        // 16 marks a polygon mesh and 64 a polyface mesh; their vertices are no line to follow.
        if (flags & (16 | 64)) {
            mesh(e, flags, t, p, out);
            return;
        }
        std::vector<QPointF> pts;
        std::vector<double> bulges;
        std::vector<std::pair<double, double>> widths;
        // Widths for the vertices that do not give their own.
        const double w0 = std::fabs(dget(r, 40, 0)), w1 = std::fabs(dget(r, 41, 0));
        bool wide = false;
        for (const Entity& v : e.children) {
            pts.push_back(pget(v.groups, 10));
            bulges.push_back(dget(v.groups, 42));
            widths.emplace_back(std::fabs(dget(v.groups, 40, w0)), std::fabs(dget(v.groups, 41, w1)));
            wide = wide || widths.back().first > 0 || widths.back().second > 0;
        }
        // A 3D polyline lies in world coordinates; a 2D one in its own plane.
        const QTransform m = (flags & 8) ? t : ocsOf(r, dget(r, 30)) * t;
        emitPolyline(pts, bulges, wide && !(flags & 8) ? &widths : nullptr, flags & 1, m, p, out);
    }

    // Polygon and polyface meshes as their edges.
    void mesh(const Entity& e, int flags, const QTransform& t, Prim p, VectorLayout& out)
    {
        std::vector<QPointF> verts, seg;
        std::vector<std::array<int, 4>> faces;
        for (const Entity& v : e.children) {
            // In a polyface mesh a vertex flagged 128 without 64 is no point but a face: its
            // groups 71 to 74 number up to four vertices.
            const int vf = iget(v.groups, 70, 0);
            if ((flags & 64) && (vf & 128) && !(vf & 64))
                faces.push_back({iget(v.groups, 71, 0), iget(v.groups, 72, 0), iget(v.groups, 73, 0), iget(v.groups, 74, 0)});
            else
                verts.push_back(t.map(pget(v.groups, 10)));
        }
        auto edge = [&](std::size_t a, std::size_t b) {
            seg.push_back(verts[a]);
            seg.push_back(verts[b]);
            limitPoints(seg.size());
        };
        if (flags & 64) {
            for (const auto& f : faces) {
                // The first zero ends the face, so a triangle has n = 3 and its last edge goes
                // back to the first vertex.
                int n = 0;
                while (n < 4 && f[std::size_t(n)] != 0)
                    ++n;
                for (int k = 0; k < n; ++k) {
                    const int a = f[std::size_t(k)], b = f[std::size_t((k + 1) % n)];
                    // Vertex numbers start at 1. The face 1, 2, -3, 0 draws the edges 1-2 and 2-3,
                    // and hides the one from 3 back to 1. Numbers beyond the list are passed over.
                    const std::size_t ia = std::size_t(std::abs(a)) - 1, ib = std::size_t(std::abs(b)) - 1;
                    if (a > 0 && ia < verts.size() && ib < verts.size())   // a negative index hides the edge
                        edge(ia, ib);
                }
            }
        } else {
            const int m = iget(e.groups, 71, 0), n = iget(e.groups, 72, 0);
            // The two counts must be covered by the vertices read, or at() would index past the
            // list.
            if (m <= 0 || n <= 0 || std::size_t(m) * std::size_t(n) > verts.size())
                throw BadValue{QStringLiteral("a mesh of %1 x %2 vertices").arg(m).arg(n)};
            // Vertices are stored row by row: in a mesh of 3 by 4 the vertex (2, 1) is number 9.
            // Bit 32 of the flags joins the ends of each row, bit 1 the last row to the first.
            auto at = [&](int i, int j) { return std::size_t(i) * std::size_t(n) + std::size_t(j); };
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) {
                    if (j + 1 < n || (flags & 32))
                        edge(at(i, j), at(i, (j + 1) % n));
                    if (i + 1 < m || (flags & 1))
                        edge(at(i, j), at((i + 1) % m, j));
                }
        }
        if (seg.empty())
            return;
        p.type = Prim::Polyline;
        p.flags = Prim::Segments;
        add(out, p, seg);
    }

    void spline(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        std::vector<double> knots, weights;
        std::vector<QPointF> ctrl, fit;
        double x = 0;
        int xCode = 0;
        for (const Group& g : r) {
            if (g.code == 40)
                knots.push_back(num(g.value));
            else if (g.code == 41)
                weights.push_back(num(g.value));
            else if (g.code == 10 || g.code == 11) {
                x = num(g.value);
                // Remembers which kind of point the X opened, so a 20 completes only a 10 and a 21
                // only an 11. It is cleared afterwards, and a stray Y is ignored.
                xCode = g.code;
            } else if ((g.code == 20 || g.code == 21) && xCode == g.code - 10) {
                (g.code == 20 ? ctrl : fit).emplace_back(x, num(g.value));
                xCode = 0;
            }
            limitPoints(knots.size() + ctrl.size() + fit.size());
        }
        const int degree = iget(r, 71, 3);
        // Control points take precedence; the fit points are used when there are fewer than two of
        // them.
        std::vector<QPointF> pts = ctrl.size() >= 2 ? splinePoints(degree, knots, ctrl, weights) : throughPoints(fit);
        for (QPointF& q : pts)
            q = t.map(q);
        p.type = Prim::Polyline;
        p.closed = (iget(r, 70, 0) & 1) && ctrl.size() < 2;
        add(out, p, pts);
    }

    void text(const Record& r, bool mtext, bool attrib, const QTransform& t, Prim p, VectorLayout& out)
    {
        TextItem item;
        QString s;
        if (mtext) {
            // A long text is split: the 3 groups hold its beginning, in order, and group 1 its
            // end.
            for (const Group& g : r)
                if (g.code == 3)
                    s += str(g.value);
            s = mtextPlain(s + sget(r, 1));
        } else {
            s = controlCodes(sget(r, 1), &item.underline);
        }
        if (s.trimmed().isEmpty())
            return;
        double h = std::fabs(dget(r, 40, 1));
        double angle = dget(r, 50);
        QPointF anchor = pget(r, 10);
        // The insertion point of an MTEXT is in world coordinates; the other kinds add their own
        // plane below.
        QTransform m = t;
        if (mtext) {
            // The direction can come as an angle or as a vector; the vector counts when there is
            // no angle.
            if (groupOf(r, 11) && !groupOf(r, 50))
                angle = std::atan2(dget(r, 21), dget(r, 11)) * 180 / M_PI;
            // Attachment point 1..9: top left .. bottom right.
            const int a = std::clamp(iget(r, 71, 1), 1, 9);
            // Point 5, the middle, gives hAlign 1 and vAlign 2; point 7, bottom left, gives 0 and
            // 1. These are the numbers a TEXT uses for its own alignment, so both kinds share what
            // follows.
            item.hAlign = (a - 1) % 3;
            item.vAlign = 3 - (a - 1) / 3;
            // Lines stand five thirds of the text height apart, times the factor in 44: a height
            // of 3 gives 5.
            item.lineSpacing = h * 5 / 3 * std::clamp(dget(r, 44, 1), 0.25, 4.0);
            const double width = std::fabs(dget(r, 41, 0));
            const auto lines = wrapLines(s, width, [&](const QString& l) { return measure_.advance(l) * h; });
            s = QStringList(lines.begin(), lines.end()).join(QLatin1Char('\n'));
        } else {
            m = ocsOf(r, dget(r, 30)) * t;
            item.widthFactor = std::clamp(std::fabs(dget(r, 41, 1)), 0.01, 100.0);
            // An attribute keeps its vertical alignment in 74 (73 is its field length).
            int hAlign = iget(r, 72, 0), vAlign = iget(r, attrib ? 74 : 73, 0);
            const bool second = groupOf(r, 11) != nullptr;
            if ((hAlign == 3 || hAlign == 5) && second) {
                // Aligned and fitted: the text fills its baseline from the first to the second point;
                // aligned keeps the glyph shapes, fitted keeps the height.
                const QPointF d = pget(r, 11) - anchor;
                const double len = std::hypot(d.x(), d.y());
                // measure_ works in text heights of 1, so the width is scaled by height and width
                // factor. If the text is 10 long and the points are 20 apart, aligned doubles the
                // height and fitted the width factor.
                const double natural = measure_.advance(s) * h * item.widthFactor;
                if (len > 0 && natural > 0) {
                    angle = std::atan2(d.y(), d.x()) * 180 / M_PI;
                    if (hAlign == 3)
                        h *= len / natural;
                    else
                        item.widthFactor *= len / natural;
                }
                // The text now starts at the first point, so the alignment is cleared and the
                // anchor is not moved to the second below.
                hAlign = vAlign = 0;
            } else if (hAlign == 4) {   // "middle": centred both ways
                hAlign = 1;
                vAlign = 2;
            }
            item.hAlign = hAlign >= 0 && hAlign <= 2 ? hAlign : 0;
            item.vAlign = vAlign >= 0 && vAlign <= 3 ? vAlign : 0;
            // With any alignment other than left on the baseline, the second point is the anchor.
            if ((item.hAlign || item.vAlign) && second)
                anchor = pget(r, 11);
        }
        const QPointF at = m.map(anchor);
        // The mean scale of the transform: factors of 2 and 8 give 4. Height and line spacing
        // follow it, and the direction is found by mapping a second point.
        const double scale = std::sqrt(std::fabs(m.determinant()));
        const double ar = angle * M_PI / 180;
        const QPointF dir = m.map(anchor + QPointF(std::cos(ar), std::sin(ar))) - at;
        item.text = s;
        item.height = h * scale;
        item.lineSpacing *= scale;
        item.angle = std::atan2(dir.y(), dir.x()) * 180 / M_PI;
        p.type = Prim::Text;
        p.cx = at.x();
        p.cy = at.y();
        // The index this text will have in the layout's list. It is appended only if add() keeps
        // the element, so that index and list stay in step.
        p.extra = std::uint32_t(out.texts.size());
        QRectF local;
        // Gives a box about the anchor in the text's own axes. Its corners are turned into place
        // to get the upright box that culling needs.
        layoutText(item, measure_, &local);
        const double rr = item.angle * M_PI / 180;
        const QPointF along(std::cos(rr), std::sin(rr)), up(-std::sin(rr), std::cos(rr));
        const QPointF corners[4] = {at + along * local.left() + up * local.top(), at + along * local.right() + up * local.top(),
                                    at + along * local.left() + up * local.bottom(), at + along * local.right() + up * local.bottom()};
        p.box = boundsOf(corners, 4);
        if (add(out, p, {}))
            out.texts.push_back(std::move(item));
    }

    void insert(const Entity& e, const Ctx& ctx, const Prim& p, VectorLayout& out)
    {
        const Record& r = e.groups;
        const QString name = sget(r, 2).trimmed();
        // An unknown block draws nothing, but the attributes of the insert still appear.
        auto it = blocks_.find(name.toUpper());
        if (it != blocks_.end()) {
            const double sx = dget(r, 41, 1), sy = dget(r, 42, 1), rot = dget(r, 50);
            const int cols = std::max(1, iget(r, 70, 1)), rows = std::max(1, iget(r, 71, 1));
            const double dc = dget(r, 44, 0), dr = dget(r, 45, 0);
            // Checked for the whole grid before the first copy. An empty block counts as one
            // element, so a huge grid of nothing is refused as well and not looped through.
            if (double(cols) * rows * std::max(1.0, elementsOf(name.toUpper(), 0)) > double(kMaxPrimitives))
                fail(QStringLiteral("The drawing is too large."));
            const QTransform ocs = ocsOf(r, dget(r, 30)) * ctx.t;
            QTransform turn;
            turn.rotate(rot);
            for (int row = 0; row < rows; ++row)
                for (int col = 0; col < cols; ++col) {
                    // The grid of a multiple insert runs along the insert's rotation.
                    const QPointF at = pget(r, 10) + turn.map(QPointF(col * dc, row * dr));
                    // The order is fixed: base point to the origin, scale, turn, move to the
                    // place, and then the plane of the insert and the context. Turning before
                    // scaling would shear blocks with unequal factors.
                    QTransform m = QTransform::fromTranslate(-it->second.base.x(), -it->second.base.y());
                    m *= QTransform::fromScale(sx, sy);
                    m *= turn;
                    m *= QTransform::fromTranslate(at.x(), at.y());
                    expand(name, Ctx{m * ocs, p.pen, p.layer, ctx.depth + 1, ctx.clip, ctx.frozen}, out);
                }
        }
        // Attribute values stand where they were placed, not in the block's frame.
        for (const Entity& a : e.children)
            emitSafe(a, ctx, out);
    }

    void expand(const QString& blockName, const Ctx& inner, VectorLayout& out)
    {
        const QString name = blockName.toUpper();
        auto it = blocks_.find(name);
        if (it == blocks_.end())
            return;
        if (inner.depth > kMaxInsertDepth)
            fail(QStringLiteral("The drawing nests its blocks too deeply."));
        // Holds the blocks on the way down to this one. A name is removed when its block is done,
        // so using a block twice side by side is fine and only a loop fails.
        if (expanding_.count(name))
            fail(QStringLiteral("The block %1 inserts itself.").arg(blockName));
        // Nested inserts multiply: refuse a block too large before drawing any of it.
        if (out.prims.size() + elementsOf(name, 0) > kMaxPrimitives)
            fail(QStringLiteral("The drawing is too large."));
        // The external drawing takes the place of the block's own entities.
        if (it->second.xref) {
            copyDrawing(*it->second.xref, it->second.name, inner, out);
            return;
        }
        expanding_.insert(name);
        for (const Entity& c : it->second.entities)
            emitSafe(c, inner, out);
        expanding_.erase(name);
    }

    // Elements a block expands to, counted once per block.
    double elementsOf(const QString& name, int depth)
    {
        // Results are kept per block. Without that, blocks nesting each other several times would
        // be counted again along every path.
        if (auto it = counted_.find(name); it != counted_.end())
            return it->second;
        auto b = blocks_.find(name);
        if (b == blocks_.end())
            return 0;
        if (b->second.xref)
            return counted_[name] = double(b->second.xref->layouts.front().prims.size());
        if (depth >= kMaxInsertDepth || counting_.count(name))
            fail(QStringLiteral("The block %1 inserts itself.").arg(name));
        counting_.insert(name);
        // A double, because nested grids multiply beyond what an integer holds. It is an estimate:
        // each entity other than an insert or dimension counts as one, and attributes are left
        // out. add() keeps the exact limit.
        double n = 0;
        for (const Entity& e : b->second.entities) {
            if (e.type == "INSERT") {
                double grid = 1;
                try {
                    // A grid that cannot be read counts as one copy.
                    grid = double(std::max(1, iget(e.groups, 70, 1))) * std::max(1, iget(e.groups, 71, 1));
                } catch (const BadValue&) {
                }
                n += grid * elementsOf(sget(e.groups, 2).trimmed().toUpper(), depth + 1);
            } else if (e.type == "DIMENSION") {
                n += elementsOf(sget(e.groups, 2).trimmed().toUpper(), depth + 1);
            } else {
                n += 1;
            }
        }
        counting_.erase(name);
        return counted_[name] = n;
    }

    // The model space of an external drawing, mapped into this one; its layers keep their names
    // behind the block's.
    void copyDrawing(const VectorModel& x, const QString& blockName, const Ctx& ctx, VectorLayout& out)
    {
        const VectorLayout& src = x.layouts.front();
        const QTransform& t = ctx.t;
        std::vector<int> layerMap;
        for (const Layer& l : x.layers) {
            // Layer WALLS of the block PLAN becomes PLAN|WALLS, so it does not mix with a layer
            // WALLS of this drawing.
            const int idx = layerIndex(blockName + QLatin1Char('|') + l.name);
            Layer& mine = m_->layers[std::size_t(idx)];
            mine.color = l.color;
            mine.state = l.state;
            mine.frozen = l.frozen;
            layerMap.push_back(idx);
        }
        for (const Prim& s : src.prims) {
            // The copy still holds positions in the source's lists; add() and addRings() replace
            // them with positions in this layout.
            Prim p = s;
            // The source is finished, so its pens are indices into its own table. They go back to
            // colour numbers here, because build() turns the pens of this drawing into indices at
            // the end.
            p.pen = s.pen >= 0 && std::size_t(s.pen) < x.pens.size() ? x.pens[std::size_t(s.pen)].no : 7;
            penUsed_.insert(p.pen);
            p.layer = s.layer >= 0 && std::size_t(s.layer) < layerMap.size() ? layerMap[std::size_t(s.layer)] : 0;
            p.clip = ctx.clip;
            std::vector<QPointF> pts(src.pts.begin() + s.first, src.pts.begin() + s.first + s.count);
            for (QPointF& q : pts)
                q = t.map(q);
            switch (s.type) {
            case Prim::Circle:
            case Prim::Arc: {
                // The source angles are already in its world.
                addArc(QPointF(s.cx, s.cy), s.r, s.a0, s.a1, s.type == Prim::Circle, t, p, out);
                continue;
            }
            case Prim::Text: {
                // The text was laid out in the source's world; height, spacing and direction are
                // carried over by the same rules as in text().
                TextItem item = src.texts[s.extra];
                const QPointF at = t.map(QPointF(s.cx, s.cy));
                const double ar = item.angle * M_PI / 180;
                const QPointF dir = t.map(QPointF(s.cx, s.cy) + QPointF(std::cos(ar), std::sin(ar))) - at;
                const double sc = std::sqrt(std::fabs(t.determinant()));
                item.height *= sc;
                item.lineSpacing *= sc;
                item.angle = std::atan2(dir.y(), dir.x()) * 180 / M_PI;
                p.cx = at.x();
                p.cy = at.y();
                p.box = t.mapRect(s.box);
                p.extra = std::uint32_t(out.texts.size());
                if (add(out, p, {}))
                    out.texts.push_back(std::move(item));
                continue;
            }
            case Prim::Image: {
                ImageItem im = src.images[s.extra];
                // Chains the two steps: pixel to the source's world, then that world to this
                // layout.
                im.pixelToWorld *= t;
                p.box = t.mapRect(s.box);
                p.extra = std::uint32_t(out.images.size());
                if (add(out, p, {}))
                    out.images.push_back(std::move(im));
                continue;
            }
            default:
                break;
            }
            if (s.rings > 0) {
                std::vector<std::vector<QPointF>> rings;
                std::size_t at = 0;
                for (std::uint32_t k = 0; k < s.rings; ++k) {
                    // Rings lie one after the other in the points: sizes 4 and 3 mean points 0 to
                    // 3 and 4 to 6.
                    const std::uint32_t n = src.ringSizes[s.ring0 + k];
                    rings.emplace_back(pts.begin() + std::ptrdiff_t(at), pts.begin() + std::ptrdiff_t(at + n));
                    at += n;
                }
                addRings(out, p, rings);
            } else {
                add(out, p, pts);
            }
        }
    }

    void leader(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        std::vector<QPointF> pts;
        for (std::size_t k = 0; k < r.size(); ++k)
            if (r[k].code == 10) {
                // A cursor at each 10 takes that vertex with its own Y, where pget() would return
                // the first vertex again and again.
                Cursor v(r, k);
                pts.push_back(v.p(10));
                limitPoints(pts.size());
            }
        if (pts.empty())
            return;
        // A mapped copy; the original points are kept, because the arrowhead is measured in
        // drawing units and mapped afterwards.
        std::vector<QPointF> line = pts;
        for (QPointF& q : line)
            q = t.map(q);
        p.type = Prim::Polyline;
        add(out, p, line);
        const double size = arrowSize_ * arrowScale_;
        if (iget(r, 71, 1) == 0 || pts.size() < 2 || !(size > 0))
            return;
        // A closed filled arrowhead at the first vertex, pointing away from the second.
        const QPointF d = pts[0] - pts[1];
        const double len = std::hypot(d.x(), d.y());
        if (len == 0)
            return;
        const QPointF u = d / len, n(-u.y(), u.x());
        // The head is as long as the arrow size and a third as wide: a size of 0.18 gives a base
        // of 0.06, half of it on each side.
        const QPointF back = pts[0] - u * size;
        Prim head = p;
        head.type = Prim::Polygon;
        head.closed = true;
        add(out, head, {t.map(pts[0]), t.map(back + n * (size / 6)), t.map(back - n * (size / 6))});
    }

    void hatch(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        std::size_t at = 0;
        // Reading starts at 91 because the groups before it hold the elevation point under codes
        // that the boundaries use again.
        while (at < r.size() && r[at].code != 91)
            ++at;
        if (at == r.size())
            return;
        Cursor c(r, at);
        const int paths = c.i(91);
        if (paths < 0 || std::size_t(paths) > kMaxPoints)
            throw BadValue{QStringLiteral("a hatch of %1 boundaries").arg(paths)};
        // The rings stay in the hatch's own plane for now, since the pattern's angles and offsets
        // are given there. What results from the clipping is mapped later.
        std::vector<std::vector<QPointF>> rings = hatchRings(c, paths);
        if (rings.empty())
            return;
        const QTransform m = ocsOf(r, dget(r, 30)) * t;
        const bool solid = iget(r, 70, 0) == 1;
        std::vector<QPointF> seg;
        bool asLines = false;
        if (!solid) {
            // Steps over the style groups between boundaries and pattern. A hatch without pattern
            // lines is filled like a solid one.
            c.skipTo(78);
            asLines = !c.done() && patternSegments(c, rings, seg);
        }
        if (asLines) {
            // The pattern has no line inside the area: nothing is drawn, rather than a filled
            // area.
            if (seg.empty())
                return;
            for (QPointF& q : seg)
                q = m.map(q);
            p.type = Prim::Polyline;
            p.flags = Prim::Segments;
            add(out, p, seg);
            return;
        }
        // Solid, or a pattern too dense to draw line by line: the area filled.
        for (auto& ring : rings)
            for (QPointF& q : ring)
                q = m.map(q);
        addRings(out, p, rings);
    }

    void wipeout(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        // The insertion point and the vectors of one pixel along a row and up a column; group 23
        // below is the height in pixels.
        const QPointF ins = pget(r, 10), u = pget(r, 11), v = pget(r, 12);
        const double h = dget(r, 23, 1);
        std::vector<QPointF> px;
        for (std::size_t k = 0; k < r.size(); ++k)
            if (r[k].code == 14) {
                Cursor c(r, k);
                px.push_back(c.p(14));
                limitPoints(px.size());
            }
        if (px.size() == 2) {   // a rectangle by two corners
            const QPointF a = px[0], b = px[1];
            px = {a, QPointF(b.x(), a.y()), b, QPointF(a.x(), b.y())};
        }
        if (px.size() < 3)
            return;
        // Boundary points are in pixels about the image's corner pixel centre, rows running down.
        std::vector<QPointF> ring;
        for (const QPointF& q : px)
            ring.push_back(t.map(ins + u * (q.x() + 0.5) + v * (h - (q.y() + 0.5))));
        p.type = Prim::Polygon;
        p.closed = true;
        p.flags = Prim::Background;
        add(out, p, ring);
    }

    void image(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        const QByteArrayView* h = groupOf(r, 340);
        if (!h)
            return;
        // The definitions come from OBJECTS, which is why images can be built only after all
        // sections are read.
        auto def = imageDefs_.find(h->trimmed().toByteArray().toUpper());
        if (def == imageDefs_.end() || def->second.isEmpty())
            return;
        const QString file = hooks_.resolveRef ? hooks_.resolveRef(def->second) : QString();
        if (file.isEmpty())
            return;
        QImageReader reader(file);
        // The size is asked for before decoding, so a huge picture costs no memory. The limit is
        // 2^26 pixels, 8192 by 8192.
        const QSize s = reader.size();
        if (!s.isValid() || qint64(s.width()) * s.height() > (qint64(1) << 26))
            return;   // a missing or oversized reference is left out, the drawing still opens
        QImage img;
        if (!reader.read(&img) || img.isNull())
            return;
        const QPointF ins = pget(r, 10), u = pget(r, 11), v = pget(r, 12);
        // Pixel row 0 lands at ins + v * ph and row ph at ins, so the picture stands upright with
        // its lower left corner on the insertion point.
        const double ph = img.height();
        // Pixel rows run down from the top; the image's V vector points up.
        QTransform px(u.x(), u.y(), -v.x(), -v.y(), ins.x() + v.x() * ph, ins.y() + v.y() * ph);
        px *= t;
        p.type = Prim::Image;
        p.extra = std::uint32_t(out.images.size());
        p.box = px.mapRect(QRectF(0, 0, img.width(), img.height()));
        if (add(out, p, {}))
            out.images.push_back({std::move(img), px});
    }

    // A window of a sheet onto model space: the model drawn again through the viewport's view,
    // clipped to its frame.
    void viewport(const Record& r, const Ctx& ctx, Prim p, VectorLayout& out)
    {
        // model_ is null while model space itself is being filled, so viewports are drawn on
        // sheets only.
        if (!model_ || ctx.depth > 0 || iget(r, 68, 1) == 0 || iget(r, 69, 2) == 1)
            return;   // off, or the sheet's own view
        const QPointF centre = pget(r, 10), viewCentre = pget(r, 12), target = pget(r, 17);
        const double w = std::fabs(dget(r, 40)), h = std::fabs(dget(r, 41)), viewH = std::fabs(dget(r, 45));
        if (!(w > 0) || !(h > 0) || !(viewH > 0))
            return;
        // Sheet units per model unit: a frame 200 high showing 100000 units of the model gives
        // 0.002, a scale of 1 to 500.
        const double scale = h / viewH;
        QTransform turn;
        turn.rotate(dget(r, 51));
        // Model coordinates go through these steps from left to right: target to the origin,
        // twist, centre of the view to the origin, scale, then to the frame's centre on the sheet.
        const QTransform view = QTransform::fromTranslate(-target.x(), -target.y()) * turn *
            QTransform::fromTranslate(-viewCentre.x(), -viewCentre.y()) * QTransform::fromScale(scale, scale) *
            QTransform::fromTranslate(centre.x(), centre.y()) * ctx.t;
        const QRectF frame(centre.x() - w / 2, centre.y() - h / 2, w, h);
        // Clipped to an outline of its own when it names one (the outline draws itself), else
        // to its frame, which is its border on its own layer.
        QPolygonF outline = (iget(r, 90, 0) & 0x10000) ? outlineOf(r) : QPolygonF();
        if (outline.size() < 3) {
            outline = QPolygonF(frame);
            p.type = Prim::Polyline;
            p.closed = true;
            add(out, p, {ctx.t.map(frame.topLeft()), ctx.t.map(frame.topRight()), ctx.t.map(frame.bottomRight()),
                         ctx.t.map(frame.bottomLeft())});
        }
        out.clips.push_back(ctx.t.map(outline));
        // Kept parallel to out.clips: entry k is the box of clip k, which add() uses to drop what
        // cannot be seen.
        clipBoxes_.push_back(out.clips.back().boundingRect());
        std::set<int> frozen;
        for (const Group& g : r)
            if (g.code == 341)
                if (auto it = layerByHandle_.find(g.value.trimmed().toByteArray().toUpper()); it != layerByHandle_.end())
                    frozen.insert(it->second);
        Ctx inner;
        inner.t = view;
        // The clip just appended; each element drawn from here on carries its index.
        inner.clip = int(out.clips.size() - 1);
        inner.frozen = &frozen;
        for (const Entity* e : *model_)
            emitSafe(*e, inner, out);
    }

    // The clipping outline a viewport names (340): a polyline or circle of the sheet.
    QPolygonF outlineOf(const Record& r)
    {
        const QByteArrayView* h = groupOf(r, 340);
        if (!h)
            return {};
        // Built at the first request, as few drawings name an outline. The pointers stay good
        // because the entity and block lists no longer change once build() runs.
        if (entityByHandle_.empty()) {
            for (const Entity& e : entities_)
                indexHandle(e);
            for (const auto& [name, b] : blocks_)
                for (const Entity& e : b.entities)
                    indexHandle(e);
        }
        auto it = entityByHandle_.find(h->trimmed().toByteArray().toUpper());
        if (it == entityByHandle_.end())
            return {};
        const Entity& e = *it->second;
        // Any other type leaves the list empty, and the caller then clips to the frame.
        std::vector<QPointF> pts;
        if (e.type == "LWPOLYLINE") {
            for (std::size_t k = 0; k < e.groups.size(); ++k)
                if (e.groups[k].code == 10) {
                    Cursor c(e.groups, k);
                    pts.push_back(c.p(10));
                }
        } else if (e.type == "POLYLINE") {
            for (const Entity& v : e.children)
                pts.push_back(pget(v.groups, 10));
        } else if (e.type == "CIRCLE") {
            const double rad = std::fabs(dget(e.groups, 40));
            pts = ellipsePoints(pget(e.groups, 10), QPointF(rad, 0), QPointF(0, rad), 0, 2 * M_PI);
        }
        limitPoints(pts.size());
        return QPolygonF(QList<QPointF>(pts.begin(), pts.end()));
    }
    void indexHandle(const Entity& e)
    {
        if (const QByteArrayView* h = groupOf(e.groups, 5))
            entityByHandle_[h->trimmed().toByteArray().toUpper()] = &e;
    }

    // Adds an element; false when it lies outside the viewport it is seen through.
    bool add(VectorLayout& out, Prim p, const std::vector<QPointF>& pts)
    {
        // Elements enter a layout here and nowhere else, so the limits on elements and points are
        // kept in this one place.
        if (out.prims.size() >= kMaxPrimitives || out.pts.size() + pts.size() > kMaxPoints)
            fail(QStringLiteral("The drawing is too large."));
        // With points the box is computed here; without them the caller must have set it.
        if (!pts.empty())
            p.box = boundsOf(pts.data(), pts.size());
        if (p.clip >= 0 && !(p.flags & Prim::Infinite)) {
            const QRectF& c = clipBoxes_[std::size_t(p.clip)];
            // Compared by hand and with strict signs, because a level or upright line has a box
            // without height or width, which QRectF::intersects() counts as empty.
            const double l = std::max(c.left(), p.box.left()), rt = std::min(c.right(), p.box.right());
            const double tp = std::max(c.top(), p.box.top()), b = std::min(c.bottom(), p.box.bottom());
            if (l > rt || tp > b)
                return false;
            // The box shrinks to the visible part, while the points are stored whole; the element
            // carries the clip index for cutting them.
            p.box = QRectF(QPointF(l, tp), QPointF(rt, b));
        }
        if (!pts.empty()) {
            p.first = std::uint32_t(out.pts.size());
            p.count = std::uint32_t(pts.size());
            out.pts.insert(out.pts.end(), pts.begin(), pts.end());
        }
        out.prims.push_back(p);
        return true;
    }

    // A filled area of one or more rings (odd-even unless the prim asks for the non-zero rule).
    void addRings(VectorLayout& out, Prim p, const std::vector<std::vector<QPointF>>& rings)
    {
        std::vector<QPointF> all;
        for (const auto& ring : rings)
            all.insert(all.end(), ring.begin(), ring.end());
        if (all.empty())
            return;
        p.type = Prim::Polygon;
        p.closed = true;
        // A single ring needs no entry in the ring table and leaves the count at zero.
        if (rings.size() > 1) {
            p.ring0 = std::uint32_t(out.ringSizes.size());
            p.rings = std::uint32_t(rings.size());
        }
        // Sizes are appended only for an element that was kept, so ring0 of the next one still
        // points at its own.
        if (!add(out, p, all) || rings.size() < 2)
            return;
        for (const auto& ring : rings)
            out.ringSizes.push_back(std::uint32_t(ring.size()));
    }

    void fill(VectorLayout& out, const std::vector<Entity>& src, int space)
    {
        Ctx ctx;
        std::size_t n = 0;
        for (const Entity& e : src) {
            // Group 67 is 1 for paper space and missing or 0 for model space. `space` selects one
            // of them, and -1 takes everything, for entities that lie in a block of their own.
            int paper = 0;
            try {
                paper = iget(e.groups, 67, 0);
            } catch (const BadValue& b) {
                note(e.type, b.what);
                continue;
            }
            if (space >= 0 && paper != space)
                continue;
            emitSafe(e, ctx, out);
            if ((++n & 0x3FFF) == 0 && progress_ && progress_(90 + int(n * 9 / std::max<std::size_t>(src.size(), 1))))
                fail(QStringLiteral("Opening was aborted."));
        }
    }

    void build()
    {
        // Model space: the entities outside paper space and those of the model's block.
        std::vector<const Entity*> model;
        // Viewports draw model space again, so its entities are listed once as pointers. They lead
        // into entities_ and blocks_, which must not change until all layouts are done.
        for (const Entity& e : entities_) {
            const QByteArrayView* v = groupOf(e.groups, 67);
            if (!v || v->trimmed() != "1")
                model.push_back(&e);
        }
        if (auto it = blocks_.find(QStringLiteral("*MODEL_SPACE")); it != blocks_.end())
            for (const Entity& e : it->second.entities)
                model.push_back(&e);
        VectorLayout ml;
        ml.name = QStringLiteral("Model");
        fill(ml, entities_, 0);
        if (auto it = blocks_.find(QStringLiteral("*MODEL_SPACE")); it != blocks_.end())
            fill(ml, it->second.entities, -1);
        // Model space must be the first layout: copyDrawing() and elementsOf() take the front one
        // of an external drawing.
        m_->layouts.push_back(std::move(ml));
        // Set only now, after model space is filled, and cleared before the local list goes away.
        model_ = &model;

        // Sheets in the order of their tabs; a stable sort keeps those with the same number in
        // file order.
        std::stable_sort(layouts_.begin(), layouts_.end(), [](const LayoutDef& a, const LayoutDef& b) { return a.tab < b.tab; });
        bool paperUsed = false;
        for (const LayoutDef& def : layouts_) {
            VectorLayout l;
            l.name = def.name;
            // Clip indices start again at 0 with each layout, so the boxes of the previous one
            // must go.
            clipBoxes_.clear();
            const QString block = recordName_.count(def.record) ? recordName_[def.record].toUpper() : QString();
            // The entities of this one sheet lie in the ENTITIES section, marked by group 67;
            // other sheets have all of theirs in a block.
            if (block == QLatin1String("*PAPER_SPACE")) {
                fill(l, entities_, 1);
                paperUsed = true;
            }
            if (auto it = blocks_.find(block); !block.isEmpty() && it != blocks_.end())
                fill(l, it->second.entities, -1);
            m_->layouts.push_back(std::move(l));
        }
        // No layout claimed the paper-space entities, as in a file without layout objects. They
        // get a sheet of their own, but only if something is drawn on it.
        if (!paperUsed) {
            VectorLayout l;
            l.name = QStringLiteral("Layout1");
            clipBoxes_.clear();
            fill(l, entities_, 1);
            if (!l.prims.empty())
                m_->layouts.push_back(std::move(l));
        }
        model_ = nullptr;

        // Pens: one per colour number used, in ascending order. A line without a lineweight
        // has no width of its own: it is drawn one device pixel wide.
        std::map<int, int> index;
        for (int aci : penUsed_) {
            // Up to here the elements carry colour numbers. With colours 1, 3 and 7 in use the
            // pens are 0, 1 and 2, and an element in colour 3 ends up with pen 1.
            index[aci] = int(m_->pens.size());
            const auto w = penWidth_.find(aci);
            m_->pens.push_back({aci, 0, w != penWidth_.end() ? w->second : 0.0, aciColor(aci)});
        }
        // An empty drawing still gets one pen, so that index 0 exists.
        if (m_->pens.empty())
            m_->pens.push_back({7, 0, 0.0, aciColor(7)});
        for (VectorLayout& l : m_->layouts) {
            for (Prim& p : l.prims)
                p.pen = index.count(p.pen) ? index[p.pen] : 0;
            // Comes last, when pens and layers have their final values.
            l.finish(m_->layers);
        }
    }

    struct LayoutDef {
        QString name;
        int tab = 0;
        // Handle of the sheet's block record, looked up in recordName_.
        QByteArray record;
    };

    Tokens tok_;
    qint64 size_;
    const ProgressFn& progress_;
    const DxfHooks& hooks_;
    VectorModel* m_ = nullptr;
    // At most one group put back; it must be taken by next() before another can be stored.
    std::optional<Group> pending_;
    std::size_t groups_ = 0;
    std::size_t skippedCount_ = 0;
    bool utf8_ = false;
    QStringDecoder codePage_;
    QStringDecoder western_{"windows-1252"};
    double arrowSize_ = 0.18, arrowScale_ = 1;
    TextMeasure measure_;
    std::vector<Entity> entities_;
    const std::vector<const Entity*>* model_ = nullptr;
    std::vector<QRectF> clipBoxes_;
    std::map<QString, Block> blocks_;
    std::map<QString, int> layerByName_;
    std::map<int, int> layerAci_;
    std::map<int, int> layerWeight_;
    std::map<QByteArray, int> layerByHandle_;
    std::map<QByteArray, const Entity*> entityByHandle_;
    std::map<QByteArray, QString> recordName_;
    std::map<QByteArray, QString> imageDefs_;
    std::vector<LayoutDef> layouts_;
    std::set<QString> expanding_, counting_, fontsChecked_;
    std::map<QString, double> counted_;
    std::set<int> penUsed_;
    // In millimetres by colour number; a colour missing here gets width 0 in the pen table.
    std::map<int, double> penWidth_;
};

}  // namespace

std::shared_ptr<VectorModel> readDxf(const QByteArray& data, const ProgressFn& progress, const DxfHooks& hooks)
{
    if (data.startsWith(QByteArray(kBinarySentinel, 22))) {
        // A named variable because the Reader keeps views into this text for the whole of run().
        const QByteArray text = binaryToText(data);
        return Reader(text, progress, hooks).run();
    }
    return Reader(data, progress, hooks).run();
}

}  // namespace rx
