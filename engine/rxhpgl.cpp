// HPGL plot files: 40 plotter units a millimetre, Y up, pens chosen by SP.
// User units (IP/SC) are turned into plotter units as they are read, so the model holds the
// plot as the plotter would have drawn it: arcs as their chords, line types as their dashes,
// fills as areas or hatch lines. Each pen number drawn in another colour (PC) or width (PW)
// is a pen of its own in the model, so a pen table still finds it by its number.
#include <QPointF>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

#include "engine/rxmodel.h"

namespace rx {
namespace {

constexpr double kUnitsPerMm = 40.0;
constexpr double kUnitsPerCm = 400.0;
constexpr double kDefaultPenMm = 0.35;
// Pen numbers PC and PW may name; pens of the model, past which a new number refuses the plot.
constexpr int kMaxPenNumber = 32767;
constexpr std::size_t kMaxPens = 4096;
// Past this a coordinate means a damaged file, not a plot.
constexpr double kMaxCoordinate = 1e10;
// A dashed path repeats its pattern at most this often; a finer one is drawn solid.
constexpr double kMaxPatternRepeats = 100000;

COLORREF plotterPen(int no)
{
    static const COLORREF table[8] = {0x000000, 0x000000, 0x0000FF, 0x00C000,
                                      0x00C0C0, 0xFF0000, 0xFF00FF, 0xC0C000};
    return no >= 0 && no < 8 ? table[no] : 0;
}

// Line types 1..8: dash and gap lengths in percent of the pattern, starting with a dash
// (a dash of 0 is a dot). UL may give a type up to 20 parts of its own.
struct Pattern {
    int n;
    std::array<double, 20> part;
};
const Pattern* linePattern(int type)
{
    static const Pattern patterns[8] = {{2, {0, 100}},
                                        {2, {50, 50}},
                                        {2, {70, 30}},
                                        {4, {80, 10, 0, 10}},
                                        {4, {70, 10, 10, 10}},
                                        {6, {50, 10, 10, 10, 10, 10}},
                                        {6, {70, 10, 0, 10, 0, 10}},
                                        {8, {50, 10, 0, 10, 10, 10, 0, 10}}};
    const int t = std::abs(type);
    return t >= 1 && t <= 8 ? &patterns[t - 1] : nullptr;
}

class Parser {
public:
    Parser(const QByteArray& d, VectorModel& m, const ProgressFn& pr) : d_(d), m_(m), progress_(pr) {}

    void run()
    {
        m_.layouts.emplace_back();
        lay_ = &m_.layouts.back();
        lay_->name = QStringLiteral("Model");
        std::size_t commands = 0;
        while (pos_ < d_.size()) {
            const char c = d_[pos_];
            if (c == 0x1b) {   // device control sequences: ESC up to a letter or ':'
                ++pos_;
                while (pos_ < d_.size() && !std::isalpha(uchar(d_[pos_])) && d_[pos_] != ':')
                    ++pos_;
                ++pos_;
                continue;
            }
            if (!std::isalpha(uchar(c))) {
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= d_.size() || !std::isalpha(uchar(d_[pos_ + 1]))) {
                ++pos_;
                continue;
            }
            const QByteArray cmd = d_.mid(pos_, 2).toUpper();
            pos_ += 2;
            command(cmd);
            if ((++commands & 0xFFFF) == 0 && progress_ && progress_(int(qint64(pos_) * 99 / d_.size())))
                fail(QStringLiteral("Opening was aborted."));
        }
        flush();
        if (m_.pens.empty())
            pen(1);
        if (skippedCount_ > 0)
            qWarning("HPGL: %lld damaged instructions skipped, the first: %s", qlonglong(skippedCount_),
                     qPrintable(m_.skipped.front()));
        lay_->finish();
    }

private:
    bool number(double& v)
    {
        while (pos_ < d_.size() && (d_[pos_] == ' ' || d_[pos_] == ',' || d_[pos_] == '\n' || d_[pos_] == '\r' || d_[pos_] == '\t'))
            ++pos_;
        const qsizetype start = pos_;
        if (pos_ < d_.size() && (d_[pos_] == '-' || d_[pos_] == '+'))
            ++pos_;
        while (pos_ < d_.size() && (std::isdigit(uchar(d_[pos_])) || d_[pos_] == '.'))
            ++pos_;
        if (pos_ == start)
            return false;
        bool ok = false;
        v = d_.mid(start, pos_ - start).toDouble(&ok);
        if (!ok || !std::isfinite(v) || std::fabs(v) > 1e9)
            fail(QStringLiteral("The plot file holds an invalid number."));
        return true;
    }

    // Up to n numbers of the instruction; returns how many there were.
    int numbers(double* v, int n)
    {
        int k = 0;
        while (k < n && number(v[k]))
            ++k;
        return k;
    }

    void endCommand()
    {
        while (pos_ < d_.size() && d_[pos_] != ';' && !std::isalpha(uchar(d_[pos_])))
            ++pos_;
        if (pos_ < d_.size() && d_[pos_] == ';')
            ++pos_;
    }

    // An instruction left out: the plot is drawn without it.
    void skip(const QByteArray& instruction, const QString& why)
    {
        if (m_.skipped.size() < 20)
            m_.skipped.push_back(QStringLiteral("%1: %2").arg(QString::fromLatin1(instruction), why));
        ++skippedCount_;
    }

    COLORREF colourOf(int no) const
    {
        const auto it = colours_.find(no);
        return it != colours_.end() ? it->second : plotterPen(no);
    }
    double widthOf(int no) const
    {
        const auto it = widths_.find(no);
        return it != widths_.end() ? it->second : allWidths_;
    }

    // The model's pen for a pen number as it stands (its colour and width).
    int pen(int no) { return pen(no, colourOf(no), widthOf(no)); }
    int pen(int no, COLORREF colour, double widthMm)
    {
        const auto key = std::make_tuple(no, colour, widthMm);
        auto it = penIndex_.find(key);
        if (it != penIndex_.end())
            return it->second;
        if (m_.pens.size() >= kMaxPens) {
            // Past the limit another colour or width of a pen draws as the pen's first one.
            const auto first = firstPen_.find(no);
            if (first == firstPen_.end())
                fail(QStringLiteral("The plot file uses too many pens."));
            if (!penLimitTold_)
                skip("PC/PW", QStringLiteral("more pen colours and widths than %1").arg(kMaxPens));
            penLimitTold_ = true;
            return first->second;
        }
        m_.pens.push_back({no, 0, widthMm, colour});
        const int index = int(m_.pens.size() - 1);
        firstPen_.emplace(no, index);
        return penIndex_[key] = index;
    }

    void push(const Prim& p)
    {
        if (lay_->prims.size() >= kMaxPrimitives)
            fail(QStringLiteral("The plot file is too large."));
        lay_->prims.push_back(p);
    }

    void pushPoints(Prim p, const QPointF* pts, std::size_t n, int penIndex = -1)
    {
        if (lay_->pts.size() + n > kMaxPoints)
            fail(QStringLiteral("The plot file is too large."));
        p.pen = penIndex >= 0 ? penIndex : pen(currentPen_);
        p.first = std::uint32_t(lay_->pts.size());
        p.count = std::uint32_t(n);
        p.box = boundsOf(pts, n);
        push(p);
        lay_->pts.insert(lay_->pts.end(), pts, pts + n);
    }

    void dot(const QPointF& q)
    {
        Prim p;
        p.type = Prim::Point;
        pushPoints(p, &q, 1);
    }

    void line(const std::vector<QPointF>& pts)
    {
        Prim p;
        p.type = Prim::Polyline;
        pushPoints(p, pts.data(), pts.size());
    }

    // The path in the current line type: solid, dots at its points, or dashes.
    void stroke(const std::vector<QPointF>& path)
    {
        if (lineType_ == 0) {
            for (const QPointF& q : path)
                dot(q);
            return;
        }
        const int t = std::abs(lineType_);
        const Pattern* pat = t >= 1 && t <= 8 && userPatterns_[std::size_t(t - 1)].n > 0 ? &userPatterns_[std::size_t(t - 1)]
                                                                                          : linePattern(lineType_);
        const double diag = std::hypot(p2_.x() - p1_.x(), p2_.y() - p1_.y());
        const double length = lineMode_ == 1 ? lineLength_ * kUnitsPerMm : lineLength_ / 100.0 * diag;
        double total = 0;
        for (std::size_t i = 1; i < path.size(); ++i)
            total += std::hypot(path[i].x() - path[i - 1].x(), path[i].y() - path[i - 1].y());
        if (!pat || !(length > 0) || total / length > kMaxPatternRepeats) {
            line(path);
            return;
        }
        const bool adaptive = lineType_ < 0;
        // The pattern runs on over corners; an adaptive one fits whole patterns into each line.
        int part = 0;
        double left = pat->part[0] / 100.0 * length;   // of the current part
        std::vector<QPointF> dash;
        auto on = [&] { return part % 2 == 0; };
        auto startPart = [&](const QPointF& at, double plen) {
            left = pat->part[std::size_t(part)] / 100.0 * plen;
            if (on() && left == 0)
                dot(at);
            else if (on())
                dash.assign(1, at);
        };
        auto endPart = [&] {
            if (on() && dash.size() >= 2)
                line(dash);
            dash.clear();
        };
        startPart(path.front(), length);
        for (std::size_t i = 1; i < path.size(); ++i) {
            const QPointF a = path[i - 1], b = path[i];
            const double seg = std::hypot(b.x() - a.x(), b.y() - a.y());
            double plen = length;
            if (adaptive && seg == 0)
                continue;
            if (adaptive) {
                plen = seg / std::max(1.0, std::round(seg / length));
                endPart();
                part = 0;
                startPart(a, plen);
            }
            double done = 0;
            while (seg - done > left) {
                done += left;
                const QPointF at = a + (b - a) * (done / seg);
                if (on())
                    dash.push_back(at);
                endPart();
                part = (part + 1) % pat->n;
                startPart(at, plen);
            }
            left -= seg - done;
            if (on() && !dash.empty())
                dash.push_back(b);
        }
        endPart();
    }

    void flush()
    {
        if (path_.size() >= 2)
            stroke(path_);
        else if (dotPending_)
            dot(at_);
        dotPending_ = false;
        path_.clear();
    }

    void check(const QPointF& q) const
    {
        if (!(std::fabs(q.x()) <= kMaxCoordinate) || !(std::fabs(q.y()) <= kMaxCoordinate))
            fail(QStringLiteral("The plot file holds a coordinate out of range."));
    }

    // User units to plotter units, and back.
    QPointF toPlotter(const QPointF& u) const
    {
        return scaled_ ? QPointF(p1_.x() + (u.x() - umin_.x()) * sx_, p1_.y() + (u.y() - umin_.y()) * sy_) : u;
    }
    QPointF toUser(const QPointF& q) const
    {
        return scaled_ ? QPointF(umin_.x() + (q.x() - p1_.x()) / sx_, umin_.y() + (q.y() - p1_.y()) / sy_) : q;
    }
    QPointF deltaToPlotter(double dx, double dy) const
    {
        return scaled_ ? QPointF(dx * sx_, dy * sy_) : QPointF(dx, dy);
    }

    static bool inRange(const QPointF& q)
    {
        return std::fabs(q.x()) <= kMaxCoordinate && std::fabs(q.y()) <= kMaxCoordinate;
    }

    void moveTo(const QPointF& q)
    {
        check(q);
        if (polygonMode_) {   // into the polygon buffer; a pen-up move starts the next subpolygon
            if (down_) {
                if (buffered_ >= kMaxPoints)
                    fail(QStringLiteral("The plot file is too large."));
                if (ring_.empty())
                    ring_.push_back(at_);
                ring_.push_back(q);
                ++buffered_;
            } else {
                closeRing();
            }
            at_ = q;
            return;
        }
        if (down_) {
            if (path_.size() >= kMaxPoints)
                fail(QStringLiteral("The plot file is too large."));
            if (path_.empty())
                path_.push_back(at_);
            path_.push_back(q);
        } else {
            flush();
        }
        at_ = q;
    }

    // An arc around a centre in user units from the current point: its chords, drawn when
    // the pen is down, and the pen at its end.
    void arc(const QPointF& centreUser, double sweep, double chord)
    {
        const QPointF from = toUser(at_);
        const double r = std::hypot(from.x() - centreUser.x(), from.y() - centreUser.y());
        const double a0 = std::atan2(from.y() - centreUser.y(), from.x() - centreUser.x());
        sweep = std::clamp(sweep, -360.0, 360.0);
        const int n = chords(sweep, r, chord);
        for (int k = 1; k <= n; ++k) {
            const double a = a0 + sweep * M_PI / 180.0 * k / n;
            moveTo(toPlotter(centreUser + QPointF(r * std::cos(a), r * std::sin(a))));
        }
    }

    // Chords of an arc of `sweep` degrees and radius r by the tolerance of the instruction (0:
    // none given, 5 degrees): a chord angle in degrees, or after CT1 the farthest a chord may
    // lie from the arc, in the radius's units.
    int chords(double sweep, double r, double tolerance) const
    {
        double angle = 5;
        if (tolerance != 0 && !deviation_)
            angle = std::fabs(tolerance);
        else if (tolerance != 0)
            angle = std::fabs(tolerance) >= std::fabs(r) ? 180 : 2 * std::acos(1 - std::fabs(tolerance / r)) * 180 / M_PI;
        return std::max(1, int(std::ceil(std::fabs(sweep) / std::clamp(angle, 0.5, 180.0))));
    }

    // A cubic Bezier curve from the pen as chords no farther than half a plotter unit from it.
    bool bezier(const QPointF& p1, const QPointF& p2, const QPointF& p3)
    {
        if (!inRange(p1) || !inRange(p2) || !inRange(p3))
            return false;
        const QPointF p0 = at_, d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
        // Chords of 1/n of a cubic stray at most 6 m / (8 n^2) from it, m its largest second difference.
        const double m = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
        const int n = int(std::clamp(std::ceil(std::sqrt(6 * m / (8 * 0.5))), 1.0, 1000.0));
        for (int k = 1; k <= n; ++k) {
            const double t = double(k) / n, u = 1 - t;
            moveTo(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
        }
        return true;
    }

    // The polygon buffer: closed subpolygons in plotter units.
    void closeRing()
    {
        if (ring_.size() >= 2)
            rings_.push_back(std::move(ring_));
        ring_.clear();
    }

    // A rectangle from the pen to a corner in user units, into the polygon buffer.
    bool rectangle(const QPointF& cornerUser)
    {
        const QPointF a = toUser(at_);
        const QPointF ring[4] = {toPlotter(a), toPlotter(QPointF(cornerUser.x(), a.y())), toPlotter(cornerUser),
                                 toPlotter(QPointF(a.x(), cornerUser.y()))};
        return loadBuffer(std::vector<QPointF>(ring, ring + 4));
    }

    // A wedge about the pen: radius r (negative: turned half round), from `start` through
    // `sweep` degrees; a full turn is a circle.
    bool wedge(double r, double start, double sweep, double tolerance)
    {
        if (r < 0) {
            r = -r;
            start += 180;
        }
        sweep = std::clamp(sweep, -360.0, 360.0);
        const QPointF centre = toUser(at_);
        const bool full = std::fabs(sweep) >= 360;
        const int n = chords(sweep, r, tolerance);
        std::vector<QPointF> ring;
        ring.reserve(std::size_t(n) + 2);
        if (!full)
            ring.push_back(at_);
        for (int k = 0; k <= n - full; ++k) {
            const double a = (start + sweep * k / n) * M_PI / 180.0;
            ring.push_back(toPlotter(centre + QPointF(r * std::cos(a), r * std::sin(a))));
        }
        return loadBuffer(std::move(ring));
    }

    bool loadBuffer(std::vector<QPointF> ring)
    {
        for (const QPointF& q : ring)
            if (!inRange(q))
                return false;
        flush();
        ring_.clear();
        rings_.assign(1, std::move(ring));
        return true;
    }

    // EP: the subpolygons outlined in the line type, each closed.
    void edgeBuffer()
    {
        flush();
        for (const auto& ring : rings_) {
            std::vector<QPointF> path = ring;
            path.push_back(ring.front());
            stroke(path);
        }
    }

    // FP, RA, RR, WG: the subpolygons filled in the fill type.
    void fillBuffer(bool winding)
    {
        flush();
        std::vector<std::vector<QPointF>> rings;
        for (const auto& ring : rings_)
            if (ring.size() >= 3)
                rings.push_back(ring);
        if (rings.empty())
            return;
        if (fillType_ == 3 || fillType_ == 4) {
            const FillLines& f = fillLines_[fillType_ - 3];
            const double diag = std::hypot(p2_.x() - p1_.x(), p2_.y() - p1_.y());
            const double spacing = f.spacing > 0 ? f.spacing * (scaled_ ? std::fabs(sx_) : 1) : diag / 100;
            HatchLines hatch(rings);
            std::vector<QPointF> seg;
            bool ok = spacing > 0;
            for (int k = 0; ok && k <= fillType_ - 3; ++k) {
                const double a = (f.angle + 90 * k) * M_PI / 180.0;
                ok = hatch.family(p1_, a, QPointF(-std::sin(a), std::cos(a)) * spacing, {}, seg);
            }
            if (ok) {   // else too dense to draw line by line: the area filled
                if (!seg.empty()) {
                    Prim p;
                    p.type = Prim::Polyline;
                    p.flags = Prim::Segments;
                    pushPoints(p, seg.data(), seg.size());
                }
                return;
            }
        }
        int penIndex = -1;
        if (fillType_ == 10) {   // shading: the pen's colour mixed with the paper's white
            const COLORREF c = colourOf(currentPen_);
            const double level = std::clamp(shading_, 0.0, 100.0) / 100.0;
            auto mix = [&](int shift) {
                const double v = double((c >> shift) & 0xFF);
                return COLORREF(std::lround(255 - (255 - v) * level)) << shift;
            };
            penIndex = pen(currentPen_, mix(0) | mix(8) | mix(16), widthOf(currentPen_));
        }
        std::vector<QPointF> all;
        for (const auto& ring : rings)
            all.insert(all.end(), ring.begin(), ring.end());
        Prim p;
        p.type = Prim::Polygon;
        p.closed = true;
        p.flags = winding ? Prim::Winding : 0;
        if (rings.size() > 1) {
            p.ring0 = std::uint32_t(lay_->ringSizes.size());
            p.rings = std::uint32_t(rings.size());
            for (const auto& ring : rings)
                lay_->ringSizes.push_back(std::uint32_t(ring.size()));
        }
        pushPoints(p, all.data(), all.size(), penIndex);
    }

    void scale(const double* v, int n)
    {
        scaled_ = false;
        if (n < 4)
            return;
        const int type = n > 4 ? int(v[4]) : 0;
        umin_ = QPointF(v[0], v[2]);
        if (type == 2) {   // factors: user unit to plotter units
            sx_ = v[1];
            sy_ = v[3];
        } else {
            if (v[1] == v[0] || v[3] == v[2])
                return;
            sx_ = (p2_.x() - p1_.x()) / (v[1] - v[0]);
            sy_ = (p2_.y() - p1_.y()) / (v[3] - v[2]);
            if (type == 1) {   // isotropic, placed by the left and bottom percentages
                const double s = std::min(std::fabs(sx_), std::fabs(sy_));
                const double left = n > 5 ? v[5] : 50, bottom = n > 6 ? v[6] : 50;
                const double spareX = (std::fabs(sx_) - s) * std::fabs(v[1] - v[0]);
                const double spareY = (std::fabs(sy_) - s) * std::fabs(v[3] - v[2]);
                sx_ = std::copysign(s, sx_);
                sy_ = std::copysign(s, sy_);
                umin_ -= QPointF(spareX * left / 100 / sx_, spareY * bottom / 100 / sy_);
            }
        }
        scaled_ = std::isfinite(sx_) && std::isfinite(sy_) && sx_ != 0 && sy_ != 0;
    }

    void label()
    {
        qsizetype end = d_.indexOf(terminator_, pos_);
        const qsizetype stop = end < 0 ? d_.size() : end;
        if (end >= 0 && terminatorShown_)
            ++end;
        QByteArray text = d_.mid(pos_, (end < 0 ? stop : end) - pos_);
        pos_ = end < 0 ? d_.size() : stop + 1;
        flush();
        // The character cell: 1.5 widths on, 2 heights down a line.
        const double a = direction_ * M_PI / 180.0;
        const QPointF along(std::cos(a), std::sin(a)), down(std::sin(a), -std::cos(a));
        const QPointF lineStart = at_;
        // Each line placed about the pen by the label origin: left, centre or right (h) and
        // bottom, middle or top (v); 11 to 19 keep half a character off the pen.
        const int origin = labelOrigin_ > 10 ? labelOrigin_ - 10 : labelOrigin_;
        const int h = (origin - 1) / 3, v = (origin - 1) % 3;
        const bool off = labelOrigin_ > 10;
        const double offAlong = off ? (1 - h) * 0.5 * charWidth_ : 0, offUp = off ? (1 - v) * 0.5 * charHeight_ : 0;
        const double boxUp = offUp - v * 0.5 * charHeight_;
        int lineNo = 0;
        qsizetype from = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool lineEnd = i == text.size() || text[i] == '\r' || text[i] == '\n';
            if (!lineEnd)
                continue;
            const QString s = QString::fromLatin1(text.mid(from, i - from));
            if (!s.isEmpty() && charHeight_ > 0) {
                const double run = 1.5 * charWidth_ * s.size();
                const double shift = offAlong - run * h / 2;
                const QPointF anchor = at_ + along * offAlong - down * offUp;
                Prim p;
                p.type = Prim::Text;
                p.pen = pen(currentPen_);
                p.cx = anchor.x();
                p.cy = anchor.y();
                p.extra = std::uint32_t(lay_->texts.size());
                TextItem t{s, charHeight_, direction_};
                t.hAlign = h;
                t.vAlign = v == 0 ? 0 : v == 1 ? 2 : 3;
                lay_->texts.push_back(t);
                const QPointF start = at_ + along * shift - down * boxUp, up = -down * charHeight_;
                const QPointF box[4] = {start, start + along * run, start + up, start + along * run + up};
                p.box = boundsOf(box, 4);
                push(p);
                at_ += along * (shift + run);
            }
            if (i < text.size() && text[i] == '\r')
                at_ = lineStart + down * (2 * charHeight_ * lineNo);
            else if (i < text.size()) {
                ++lineNo;
                at_ += down * (2 * charHeight_);
            }
            from = i + 1;
        }
        check(at_);
    }

    // One number of an encoded polyline: digits low first, base 64 (bytes 63 to 126, the last
    // one 191 to 254) or after the 7 flag base 32 (63 to 94, the last 95 to 126), the sign in
    // the lowest bit. Other bytes in between are passed over; false at the instruction's end.
    bool encoded(double& v, bool sevenBit)
    {
        double raw = 0, weight = 1;
        while (pos_ < d_.size() && d_[pos_] != ';' && d_[pos_] != 0x1b) {
            const int u = uchar(d_[pos_++]);
            const bool last = sevenBit ? u >= 95 && u <= 126 : u >= 191 && u <= 254;
            if (!last && (u < 63 || u > (sevenBit ? 94 : 126)))
                continue;
            raw += (u - (last ? (sevenBit ? 95 : 191) : 63)) * weight;
            weight *= sevenBit ? 32 : 64;
            if (last) {
                const double half = std::floor(raw / 2);
                v = weight > 0x1p53 ? NAN : std::fmod(raw, 2) != 0 ? -half : half;
                return true;
            }
        }
        return false;
    }

    // PE: flags and encoded numbers up to ';'. A pair is a move relative to the pen with the
    // pen down, unless '<' (pen up) or '=' (absolute) comes before it; ':' selects a pen, '>'
    // gives the fractional bits of the coordinates that follow. The pen stays as its last move
    // left it.
    void encodedPolyline()
    {
        bool sevenBit = false, up = false, absolute = false;
        double unit = 1;
        while (pos_ < d_.size() && d_[pos_] != 0x1b) {
            const char c = d_[pos_];
            if (c == ';') {
                ++pos_;
                return;
            }
            if (c == ':' || c == '>') {
                ++pos_;
                double v = 0;
                if (!encoded(v, sevenBit))
                    continue;
                if (c == ':' && v >= 0 && v <= kMaxPenNumber) {
                    flush();
                    currentPen_ = int(v);
                    pen(currentPen_);
                } else if (c == '>' && std::fabs(v) <= 26) {
                    unit = std::ldexp(1.0, -int(v));
                } else {
                    skip("PE", c == ':' ? QStringLiteral("pen %1").arg(v) : QStringLiteral("%1 fractional bits").arg(v));
                }
                continue;
            }
            if (uchar(c) < 63) {   // the other flags; spaces and line ends are passed over
                sevenBit = sevenBit || c == '7';
                up = up || c == '<';
                absolute = absolute || c == '=';
                ++pos_;
                continue;
            }
            double x = 0, y = 0;
            if (!encoded(x, sevenBit) || !encoded(y, sevenBit))
                continue;   // a lone last coordinate is left out
            const QPointF q = absolute ? toPlotter(QPointF(x * unit, y * unit)) : at_ + deltaToPlotter(x * unit, y * unit);
            if (!std::isfinite(x + y) || !inRange(q)) {
                // The moves after it would go astray: the rest of the instruction is left out.
                skip("PE", QStringLiteral("a coordinate out of range"));
                while (pos_ < d_.size() && d_[pos_] != ';' && d_[pos_] != 0x1b)
                    ++pos_;
                continue;
            }
            down_ = !up;
            moveTo(q);
            up = absolute = false;
        }
    }

    COLORREF rgb(const double* v) const
    {
        COLORREF c = 0;
        for (int i = 0; i < 3; ++i) {
            const double b = range_[std::size_t(2 * i)], w = range_[std::size_t(2 * i + 1)];
            const double t = w != b ? (v[i] - b) / (w - b) : 1;
            c |= COLORREF(std::lround(std::clamp(t, 0.0, 1.0) * 255)) << (8 * i);
        }
        return c;
    }

    double diagonal() const { return std::hypot(p2_.x() - p1_.x(), p2_.y() - p1_.y()); }

    void command(const QByteArray& c)
    {
        double v[8] = {};
        if (c == "PU" || c == "PD" || c == "PA" || c == "PR") {
            if (c == "PU") {
                down_ = false;
                flush();
            } else if (c == "PD") {
                down_ = true;
                if (path_.empty() && !polygonMode_)
                    dotPending_ = true;   // a pen put down marks the paper even where it stays
            } else {
                relative_ = c == "PR";
            }
            // A lone last coordinate is left out; what came before is drawn.
            while (numbers(v, 2) == 2)
                moveTo(relative_ ? at_ + deltaToPlotter(v[0], v[1]) : toPlotter(QPointF(v[0], v[1])));
        } else if (c == "SP") {
            flush();
            currentPen_ = numbers(v, 1) ? int(v[0]) : 0;
            if (currentPen_ > 0)
                pen(currentPen_);
        } else if (c == "IN" || c == "DF") {
            flush();
            if (c == "IN") {
                down_ = false;
                at_ = QPointF();
                p1_ = kP1;
                p2_ = kP2;
            }
            if (c == "IN") {
                allWidths_ = kDefaultPenMm;
                widths_.clear();
                relativeWidths_ = false;
                colours_.clear();
                range_ = kRange;
            }
            polygonMode_ = false;
            rings_.clear();
            ring_.clear();
            buffered_ = 0;
            fillType_ = 1;
            fillLines_ = {};
            shading_ = 100;
            labelOrigin_ = 1;
            deviation_ = false;
            userPatterns_ = {};
            relative_ = scaled_ = false;
            lineType_ = kSolid;
            lineLength_ = 4;
            lineMode_ = 0;
            charWidth_ = 0.285 * kUnitsPerCm;
            charHeight_ = 0.375 * kUnitsPerCm;
            direction_ = 0;
            terminator_ = '\x03';
            terminatorShown_ = false;
        } else if (c == "IP") {
            const int n = numbers(v, 4);
            if (n == 0) {
                p1_ = kP1;
                p2_ = kP2;
            } else if (n >= 2) {
                const QPointF shift = n == 2 ? QPointF(v[0], v[1]) - p1_ : QPointF();
                p1_ = QPointF(v[0], v[1]);
                p2_ = n == 4 ? QPointF(v[2], v[3]) : p2_ + shift;
            }
            scaled_ = false;
        } else if (c == "SC") {
            const int n = numbers(v, 7);
            scale(v, n);
        } else if (c == "CI") {
            if (numbers(v, 2) >= 1 && v[0] != 0) {
                const QPointF centre = toUser(at_);
                const int n = chords(360, v[0], v[1]);
                std::vector<QPointF> ring;
                ring.reserve(std::size_t(n) + 1);
                for (int k = 0; k <= n; ++k) {
                    const double a = 2 * M_PI * k / n;
                    const QPointF q = toPlotter(centre + QPointF(v[0] * std::cos(a), v[0] * std::sin(a)));
                    check(q);
                    ring.push_back(q);
                }
                if (polygonMode_) {   // a subpolygon of its own
                    closeRing();
                    ring.pop_back();
                    buffered_ += ring.size();
                    if (buffered_ > kMaxPoints)
                        fail(QStringLiteral("The plot file is too large."));
                    rings_.push_back(std::move(ring));
                } else {
                    stroke(ring);   // the pen stays at the centre, a path being drawn goes on
                }
            }
        } else if (c == "AA" || c == "AR") {
            if (numbers(v, 4) >= 3) {
                const QPointF centre = c == "AA" ? QPointF(v[0], v[1]) : toUser(at_) + QPointF(v[0], v[1]);
                arc(centre, v[2], v[3]);
            }
        } else if (c == "LT") {
            flush();   // the path so far keeps the line type it was drawn in
            const int n = numbers(v, 3);
            lineType_ = n > 0 ? int(v[0]) : kSolid;
            if (n > 1 && v[1] > 0)
                lineLength_ = v[1];
            lineMode_ = n > 2 ? int(v[2]) : 0;
        } else if (c == "SI" || c == "SR") {
            const bool relative = c == "SR";
            if (numbers(v, 2) < 2) {
                v[0] = relative ? 0.75 : 0.285;
                v[1] = relative ? 1.5 : 0.375;
            }
            charWidth_ = relative ? v[0] / 100 * std::fabs(p2_.x() - p1_.x()) : v[0] * kUnitsPerCm;
            charHeight_ = relative ? v[1] / 100 * std::fabs(p2_.y() - p1_.y()) : v[1] * kUnitsPerCm;
            charWidth_ = std::fabs(charWidth_);
            charHeight_ = std::fabs(charHeight_);
        } else if (c == "DI" || c == "DR") {
            if (numbers(v, 2) == 2 && (v[0] != 0 || v[1] != 0)) {
                const double run = c == "DR" ? v[0] * (p2_.x() - p1_.x()) : v[0];
                const double rise = c == "DR" ? v[1] * (p2_.y() - p1_.y()) : v[1];
                direction_ = std::atan2(rise, run) * 180.0 / M_PI;
            } else {
                direction_ = 0;
            }
        } else if (c == "DT") {
            // The character right after the mnemonic ends labels from now on.
            terminator_ = '\x03';
            terminatorShown_ = false;
            if (pos_ < d_.size() && d_[pos_] != ';' && d_[pos_] != '\0' && d_[pos_] != '\n' && d_[pos_] != 0x1b) {
                terminator_ = d_[pos_++];
                // Mode 0 prints the terminator, 1 (the default here) does not.
                terminatorShown_ = numbers(v, 1) == 1 && v[0] == 0 && uchar(terminator_) >= 0x20;
            }
        } else if (c == "LB") {
            label();
            return;
        } else if (c == "BZ" || c == "BR") {
            // Three points a curve; BR's are relative to the curve's start. A last curve of fewer
            // numbers is left out.
            while (numbers(v, 6) == 6) {
                QPointF q[3];
                for (int k = 0; k < 3; ++k)
                    q[k] = c == "BR" ? at_ + deltaToPlotter(v[2 * k], v[2 * k + 1]) : toPlotter(QPointF(v[2 * k], v[2 * k + 1]));
                if (!bezier(q[0], q[1], q[2])) {
                    skip(c, QStringLiteral("a curve out of range"));
                    break;
                }
            }
        } else if (c == "UL") {
            // A line type of the plot's own: up to 20 dash and gap lengths, in proportion.
            double parts[21] = {}, more = 0;
            const int n = numbers(parts, 21);
            const bool tooMany = n == 21 && number(more);
            const int t = n > 0 ? int(parts[0]) : 0;
            double sum = 0;
            bool negative = false;
            for (int k = 1; k < n; ++k) {
                sum += parts[k];
                negative = negative || parts[k] < 0;
            }
            if (n == 0) {
                userPatterns_ = {};
            } else if (t < 1 || t > 8 || tooMany || negative || (n > 1 && !(sum > 0))) {
                skip(c, QStringLiteral("line type %1 of %2 lengths").arg(parts[0]).arg(n - 1));
            } else {
                Pattern& p = userPatterns_[std::size_t(t - 1)];
                p = Pattern{n - 1, {}};
                for (int k = 1; k < n; ++k)
                    p.part[std::size_t(k - 1)] = parts[k] / sum * 100;
            }
        } else if (c == "LO") {
            const int o = numbers(v, 1) ? int(v[0]) : 1;
            if ((o >= 1 && o <= 9) || (o >= 11 && o <= 19) || o == 21)
                labelOrigin_ = o == 21 ? 1 : o;
            else
                skip(c, QStringLiteral("label origin %1").arg(v[0]));
        } else if (c == "PE") {
            encodedPolyline();
            return;
        } else if (c == "PW") {
            // A width in millimetres, or after WU1 in percent of the P1-P2 diagonal; one pen's or all.
            const int n = numbers(v, 2);
            const double w = n > 0 ? v[0] : relativeWidths_ ? 0.1 : kDefaultPenMm;
            const double mm = relativeWidths_ ? w / 100 * diagonal() / kUnitsPerMm : w;
            if (!(mm >= 0 && mm <= kMaxPenMm) || (n > 1 && !(v[1] >= 0 && v[1] <= kMaxPenNumber))) {
                skip(c, QStringLiteral("width %1 of pen %2").arg(w).arg(n > 1 ? v[1] : -1));
            } else {
                flush();
                if (n > 1) {
                    widths_[int(v[1])] = mm;
                } else {
                    allWidths_ = mm;
                    widths_.clear();
                }
            }
        } else if (c == "WU") {
            flush();
            relativeWidths_ = numbers(v, 1) == 1 && v[0] == 1;
            allWidths_ = relativeWidths_ ? 0.1 / 100 * diagonal() / kUnitsPerMm : kDefaultPenMm;
            widths_.clear();
        } else if (c == "PC") {
            const int n = numbers(v, 4);
            flush();
            if (n == 0)
                colours_.clear();
            else if (!(v[0] >= 0 && v[0] <= kMaxPenNumber))
                skip(c, QStringLiteral("pen %1").arg(v[0]));
            else if (n < 4)
                colours_.erase(int(v[0]));
            else
                colours_[int(v[0])] = rgb(v + 1);
        } else if (c == "CR") {
            const int n = numbers(v, 6);
            if (n == 0)
                range_ = kRange;
            else if (n == 6)
                std::copy(v, v + 6, range_.begin());
            else
                skip(c, QStringLiteral("%1 of the 6 range ends").arg(n));
        } else if (c == "CT") {
            deviation_ = numbers(v, 1) == 1 && v[0] == 1;
        } else if (c == "EA" || c == "ER" || c == "RA" || c == "RR") {
            if (polygonMode_) {
                skip(c, QStringLiteral("a rectangle in polygon mode"));
            } else if (numbers(v, 2) < 2) {
                skip(c, QStringLiteral("a corner without its coordinates"));
            } else {
                const QPointF corner = c[1] == 'R' ? toUser(at_) + QPointF(v[0], v[1]) : QPointF(v[0], v[1]);
                if (!rectangle(corner))
                    skip(c, QStringLiteral("a corner out of range"));
                else if (c[0] == 'E')
                    edgeBuffer();
                else
                    fillBuffer(true);
            }
        } else if (c == "EW" || c == "WG") {
            const int n = numbers(v, 4);
            if (polygonMode_)
                skip(c, QStringLiteral("a wedge in polygon mode"));
            else if (n < 3)
                skip(c, QStringLiteral("a wedge without its radius and angles"));
            else if (v[0] != 0 && !wedge(v[0], v[1], v[2], v[3]))
                skip(c, QStringLiteral("a wedge out of range"));
            else if (v[0] != 0 && c == "EW")
                edgeBuffer();
            else if (v[0] != 0)
                fillBuffer(true);
        } else if (c == "PM") {
            const int mode = numbers(v, 1) ? int(v[0]) : 0;
            if (mode == 0) {
                flush();
                dotPending_ = false;   // the point where the pen went down starts the polygon
                rings_.clear();
                ring_.clear();
                buffered_ = 0;
                polygonMode_ = true;
            } else if ((mode == 1 || mode == 2) && polygonMode_) {
                closeRing();
                polygonMode_ = mode == 1;
            } else {
                skip(c, QStringLiteral("mode %1 outside polygon mode").arg(v[0]));
            }
        } else if (c == "FP" || c == "EP") {
            if (polygonMode_)
                skip(c, QStringLiteral("the polygon buffer drawn in polygon mode"));
            else if (c == "EP")
                edgeBuffer();
            else
                fillBuffer(numbers(v, 1) == 1 && v[0] == 1);
        } else if (c == "FT") {
            const int n = numbers(v, 3);
            const int type = n > 0 ? int(v[0]) : 1;
            if (type == 1 || type == 2 || type == 11) {   // solid; a raster pattern is drawn solid
                fillType_ = 1;
            } else if (type == 3 || type == 4) {   // hatching: spacing (0: 1 % of P1-P2), angle
                fillType_ = type;
                FillLines& f = fillLines_[std::size_t(type - 3)];
                if (n > 1)
                    f.spacing = std::fabs(v[1]);
                if (n > 2)
                    f.angle = std::fmod(v[2], 360);
            } else if (type == 10) {   // shading in percent
                fillType_ = 10;
                if (n > 1)
                    shading_ = v[1];
            } else {
                skip(c, QStringLiteral("fill type %1").arg(v[0]));
            }
        }
        endCommand();
    }

    static constexpr int kSolid = -1000;
    static constexpr double kMaxPenMm = 1000;
    static constexpr std::array<double, 6> kRange{0, 255, 0, 255, 0, 255};
    struct FillLines {
        double spacing = 0, angle = 0;
    };
    // The scaling points of a plot that sets none: an A4 sheet across.
    static constexpr QPointF kP1{0, 0};
    static constexpr QPointF kP2{297 * kUnitsPerMm, 210 * kUnitsPerMm};

    const QByteArray& d_;
    VectorModel& m_;
    const ProgressFn& progress_;
    VectorLayout* lay_ = nullptr;
    qsizetype pos_ = 0;
    bool down_ = false, relative_ = false, dotPending_ = false;
    int currentPen_ = 1;
    QPointF at_;
    std::vector<QPointF> path_;
    std::map<std::tuple<int, COLORREF, double>, int> penIndex_;
    std::map<int, int> firstPen_;   // the model's first pen of a pen number
    bool penLimitTold_ = false;
    // Pen colours (PC, in the colour range CR) and widths (PW, in millimetres) set so far.
    std::map<int, COLORREF> colours_;
    std::map<int, double> widths_;
    double allWidths_ = kDefaultPenMm;
    bool relativeWidths_ = false;
    std::array<double, 6> range_ = kRange;
    // Polygon mode (PM) and the polygon buffer that EP and FP draw.
    bool polygonMode_ = false;
    std::vector<std::vector<QPointF>> rings_;
    std::vector<QPointF> ring_;
    std::size_t buffered_ = 0;
    int fillType_ = 1;
    std::array<FillLines, 2> fillLines_{};   // FT 3 and 4
    double shading_ = 100;
    int labelOrigin_ = 1;
    std::array<Pattern, 8> userPatterns_{};   // UL; n = 0: the type's own
    bool deviation_ = false;   // CT1: chord tolerances are distances
    std::size_t skippedCount_ = 0;
    // Scaling: P1/P2 in plotter units; user units from umin_ at sx_/sy_ plotter units each.
    QPointF p1_ = kP1, p2_ = kP2, umin_;
    bool scaled_ = false;
    double sx_ = 1, sy_ = 1;
    int lineType_ = kSolid, lineMode_ = 0;
    double lineLength_ = 4;   // percent of the P1-P2 diagonal (mode 1: millimetres)
    double charWidth_ = 0.285 * kUnitsPerCm, charHeight_ = 0.375 * kUnitsPerCm, direction_ = 0;
    char terminator_ = '\x03';
    bool terminatorShown_ = false;
};

}  // namespace

std::shared_ptr<VectorModel> readHpgl(const QByteArray& data, const ProgressFn& progress)
{
    auto m = std::make_shared<VectorModel>();
    m->unitsPerMm = kUnitsPerMm;
    m->format = QStringLiteral("HPGL");
    Parser(data, *m, progress).run();
    return m;
}

}  // namespace rx
