// HPGL plot files: 40 plotter units a millimetre, Y up, pens chosen by SP.
// User units (IP/SC) are turned into plotter units as they are read, so the model holds the
// plot as the plotter would have drawn it: arcs as their chords, line types as their dashes.
#include <QPointF>
#include <array>
#include <cmath>
#include <map>

#include "engine/rxmodel.h"

namespace rx {
namespace {

constexpr double kUnitsPerMm = 40.0;
constexpr double kUnitsPerCm = 400.0;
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
// (a dash of 0 is a dot).
struct Pattern {
    int n;
    std::array<double, 8> part;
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

    int pen(int no)
    {
        auto it = penIndex_.find(no);
        if (it != penIndex_.end())
            return it->second;
        if (m_.pens.size() >= 4096)
            fail(QStringLiteral("The plot file uses too many pens."));
        m_.pens.push_back({no, 0, 0.35, plotterPen(no)});
        return penIndex_[no] = int(m_.pens.size() - 1);
    }

    void push(const Prim& p)
    {
        if (lay_->prims.size() >= kMaxPrimitives)
            fail(QStringLiteral("The plot file is too large."));
        lay_->prims.push_back(p);
    }

    void pushPoints(Prim p, const QPointF* pts, std::size_t n)
    {
        if (lay_->pts.size() + n > kMaxPoints)
            fail(QStringLiteral("The plot file is too large."));
        p.pen = pen(currentPen_);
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
        const Pattern* pat = linePattern(lineType_);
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

    void moveTo(const QPointF& q)
    {
        check(q);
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
        const int n = std::max(1, int(std::ceil(std::fabs(sweep) / chordAngle(chord))));
        for (int k = 1; k <= n; ++k) {
            const double a = a0 + sweep * M_PI / 180.0 * k / n;
            moveTo(toPlotter(centreUser + QPointF(r * std::cos(a), r * std::sin(a))));
        }
    }

    static double chordAngle(double c) { return std::clamp(std::fabs(c), 0.5, 180.0); }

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
        int lineNo = 0;
        qsizetype from = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool lineEnd = i == text.size() || text[i] == '\r' || text[i] == '\n';
            if (!lineEnd)
                continue;
            const QString s = QString::fromLatin1(text.mid(from, i - from));
            if (!s.isEmpty() && charHeight_ > 0) {
                Prim p;
                p.type = Prim::Text;
                p.pen = pen(currentPen_);
                p.cx = at_.x();
                p.cy = at_.y();
                p.extra = std::uint32_t(lay_->texts.size());
                lay_->texts.push_back({s, charHeight_, direction_});
                const QPointF run = along * (1.5 * charWidth_ * s.size());
                const QPointF up = -down * charHeight_;
                const QPointF box[4] = {at_, at_ + run, at_ + up, at_ + run + up};
                p.box = boundsOf(box, 4);
                push(p);
                at_ += along * (1.5 * charWidth_ * s.size());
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

    void command(const QByteArray& c)
    {
        double v[8] = {};
        if (c == "PU" || c == "PD" || c == "PA" || c == "PR") {
            if (c == "PU") {
                down_ = false;
                flush();
            } else if (c == "PD") {
                down_ = true;
                if (path_.empty())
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
                const int n = int(std::ceil(360.0 / chordAngle(v[1] == 0 ? 5 : v[1])));
                std::vector<QPointF> ring;
                ring.reserve(std::size_t(n) + 1);
                for (int k = 0; k <= n; ++k) {
                    const double a = 2 * M_PI * k / n;
                    const QPointF q = toPlotter(centre + QPointF(v[0] * std::cos(a), v[0] * std::sin(a)));
                    check(q);
                    ring.push_back(q);
                }
                stroke(ring);   // the pen stays at the centre, a path being drawn goes on
            }
        } else if (c == "AA" || c == "AR") {
            v[3] = 5;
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
        }
        endCommand();
    }

    static constexpr int kSolid = -1000;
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
    std::map<int, int> penIndex_;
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
