// HPGL plot files: 40 plotter units a millimetre, Y up, pens chosen by SP.
#include <QPointF>
#include <cmath>
#include <map>

#include "engine/rxmodel.h"

namespace rx {
namespace {

constexpr double kUnitsPerMm = 40.0;

COLORREF plotterPen(int no)
{
    static const COLORREF table[8] = {0x000000, 0x000000, 0x0000FF, 0x00C000,
                                      0x00C0C0, 0xFF0000, 0xFF00FF, 0xC0C000};
    return no >= 0 && no < 8 ? table[no] : 0;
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

    void flush()
    {
        if (path_.size() >= 2) {
            if (lay_->pts.size() + path_.size() > kMaxPoints)
                fail(QStringLiteral("The plot file is too large."));
            Prim p;
            p.type = Prim::Polyline;
            p.pen = pen(currentPen_);
            p.first = std::uint32_t(lay_->pts.size());
            p.count = std::uint32_t(path_.size());
            p.box = boundsOf(path_.data(), path_.size());
            push(p);
            lay_->pts.insert(lay_->pts.end(), path_.begin(), path_.end());
        }
        path_.clear();
    }

    void moveTo(const QPointF& q)
    {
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

    void command(const QByteArray& c)
    {
        if (c == "PU" || c == "PD" || c == "PA" || c == "PR") {
            if (c == "PU") {
                down_ = false;
                flush();
            } else if (c == "PD") {
                down_ = true;
            } else {
                relative_ = c == "PR";
            }
            double x, y;
            while (number(x)) {
                if (!number(y))
                    fail(QStringLiteral("The plot file holds an odd coordinate list."));
                moveTo(relative_ ? at_ + QPointF(x, y) : QPointF(x, y));
            }
        } else if (c == "SP") {
            double n = 0;
            flush();
            currentPen_ = number(n) ? int(n) : 0;
            if (currentPen_ > 0)
                pen(currentPen_);
        } else if (c == "IN") {
            flush();
            down_ = relative_ = false;
            at_ = QPointF();
        } else if (c == "CI") {
            double r = 0;
            if (number(r) && r != 0) {
                flush();
                Prim p;
                p.type = Prim::Circle;
                p.pen = pen(currentPen_);
                p.cx = at_.x();
                p.cy = at_.y();
                p.r = std::fabs(r);
                p.box = QRectF(p.cx - p.r, p.cy - p.r, 2 * p.r, 2 * p.r);
                push(p);
            }
        } else if (c == "LB") {
            // Label text up to ETX.
            const qsizetype end = d_.indexOf('\x03', pos_);
            const qsizetype stop = end < 0 ? d_.size() : end;
            const QString text = QString::fromLatin1(d_.mid(pos_, stop - pos_));
            pos_ = end < 0 ? d_.size() : end + 1;
            if (!text.isEmpty()) {
                flush();
                Prim p;
                p.type = Prim::Text;
                p.pen = pen(currentPen_);
                p.cx = at_.x();
                p.cy = at_.y();
                p.extra = std::uint32_t(lay_->texts.size());
                const double h = 0.375 * 10 * kUnitsPerMm;   // default character height 3.75 mm
                lay_->texts.push_back({text, h, 0});
                p.box = QRectF(at_.x(), at_.y(), h * 0.6 * text.size(), h);
                push(p);
            }
            return;
        }
        endCommand();
    }

    const QByteArray& d_;
    VectorModel& m_;
    const ProgressFn& progress_;
    VectorLayout* lay_ = nullptr;
    qsizetype pos_ = 0;
    bool down_ = false, relative_ = false;
    int currentPen_ = 1;
    QPointF at_;
    std::vector<QPointF> path_;
    std::map<int, int> penIndex_;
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
