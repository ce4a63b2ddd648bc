// DXF drawings (text form): layers, blocks and inserts, model space and paper-space layouts.
#include <QFileInfo>
#include <QImageReader>
#include <QHash>
#include <QLineF>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "engine/rxmodel.h"

namespace rx {
namespace {

// Groups are views into the file's bytes, which outlive the reader: no copy per value.
struct Group {
    int code;
    QByteArrayView value;
};
using Record = std::vector<Group>;   // one entity or object: its groups after the 0 group
struct Entity {
    QByteArrayView type;
    Record groups;
    std::vector<Entity> vertices;   // POLYLINE
};

class Tokens {
public:
    explicit Tokens(const QByteArray& d) : d_(d) {}
    bool next(Group& g)
    {
        if (pos_ >= d_.size())
            return false;
        const QByteArrayView code = line().trimmed();
        if (pos_ >= d_.size() && code.isEmpty())
            return false;
        bool ok = false;
        const int c = code.toInt(&ok);
        if (!ok || c < 0 || c > 1071)
            fail(QStringLiteral("The DXF file is damaged near line %1.").arg(lineNo_));
        if (pos_ >= d_.size())
            fail(QStringLiteral("The DXF file ends early."));
        g.code = c;
        g.value = line();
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
        pos_ = end + 1;
        ++lineNo_;
        return l;
    }
    const QByteArray& d_;
    qsizetype pos_ = 0;
    int lineNo_ = 0;
};

double num(QByteArrayView v)
{
    bool ok = false;
    const double d = v.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > 1e12)
        fail(QStringLiteral("The DXF file holds an invalid number: %1").arg(QString::fromLatin1(v.toByteArray().left(40))));
    return d;
}

int inum(QByteArrayView v)
{
    const double d = num(v);
    if (d < -2147483648.0 || d > 2147483647.0)
        fail(QStringLiteral("The DXF file holds an invalid number: %1").arg(QString::fromLatin1(v.toByteArray().left(40))));
    return int(d);
}

const QByteArrayView* groupOf(const Record& r, int code)
{
    for (const Group& g : r)
        if (g.code == code)
            return &g.value;
    return nullptr;
}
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
QString sget(const Record& r, int code)
{
    const QByteArrayView* v = groupOf(r, code);
    return v ? QString::fromUtf8(*v) : QString();
}

QString plainMText(QString t)
{
    // Formatting codes: paragraphs become blanks, groups and switches go.
    t.replace(QLatin1String("\\P"), QLatin1String(" "));
    QString out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            continue;
        if (c == QLatin1Char('\\') && i + 1 < t.size()) {
            const QChar k = t[i + 1];
            if (k == QLatin1Char('\\') || k == QLatin1Char('{') || k == QLatin1Char('}')) {
                out += k;
                ++i;
                continue;
            }
            const qsizetype semi = t.indexOf(QLatin1Char(';'), i);
            if (QStringLiteral("fFHhCcTtQqWwAap").contains(k) && semi > 0) {
                i = semi;
                continue;
            }
            ++i;   // one-letter switches (\L \l \O \o \K \k ...)
            continue;
        }
        out += c;
    }
    return out;
}

// The box of an arc: its ends and the quadrant points it passes.
QRectF arcBox(const Prim& p)
{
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
    for (double q = std::ceil(a0 / 90) * 90; q < a1; q += 90)
        at(q);
    return boundsOf(pts.data(), pts.size());
}

// A polyline's arc segments as points: a bulge is the tangent of a quarter of the arc's angle,
// positive counter-clockwise, and belongs to the segment that starts at its vertex.
std::vector<QPointF> withBulges(const std::vector<QPointF>& pts, const std::vector<double>& bulges, bool closed)
{
    if (std::all_of(bulges.begin(), bulges.end(), [](double b) { return b == 0; }))
        return pts;
    std::vector<QPointF> out;
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(pts[i]);
        const double b = bulges[i];
        if (b == 0 || (!closed && i + 1 == n))
            continue;
        const QPointF p1 = pts[i], p2 = pts[(i + 1) % n];
        const QPointF d = p2 - p1;
        if (QPointF::dotProduct(d, d) == 0 || std::fabs(b) > 1e6)
            continue;
        const double theta = 4 * std::atan(b);
        const QPointF centre = (p1 + p2) / 2 + QPointF(-d.y(), d.x()) * ((1 - b * b) / (4 * b));
        const double r = std::hypot(p1.x() - centre.x(), p1.y() - centre.y());
        const double a1 = std::atan2(p1.y() - centre.y(), p1.x() - centre.x());
        const int steps = std::clamp(int(std::ceil(std::fabs(theta) / (M_PI / 36))), 2, 72);
        if (out.size() + std::size_t(steps) > kMaxPoints)
            fail(QStringLiteral("The drawing is too large."));
        for (int k = 1; k < steps; ++k) {
            const double a = a1 + theta * k / steps;
            out.emplace_back(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        }
    }
    return out;
}

struct Block {
    QPointF base;
    std::vector<Entity> entities;
};

class Reader {
public:
    Reader(const QByteArray& d, const ProgressFn& p, const std::function<QString(const QString&)>& ref)
        : tok_(d), size_(d.size()), progress_(p), resolveRef_(ref)
    {
    }

    std::shared_ptr<VectorModel> run()
    {
        auto m = std::make_shared<VectorModel>();
        m_ = m.get();
        m_->format = QStringLiteral("DXF");
        layerIndex(QStringLiteral("0"));
        Group g;
        bool eof = false;
        while (next(g)) {
            if (g.code != 0)
                continue;
            if (g.value == "EOF") {
                eof = true;
                break;
            }
            if (g.value != "SECTION")
                continue;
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
        if (!eof)
            fail(QStringLiteral("The DXF file ends early."));
        build();
        return m;
    }

private:
    bool next(Group& g)
    {
        if (pending_) {
            g = *pending_;
            pending_.reset();
            return true;
        }
        if (!tok_.next(g))
            return false;
        if ((++groups_ & 0x3FFF) == 0 && progress_ && progress_(int(qint64(tok_.pos()) * 90 / std::max<qint64>(size_, 1))))
            fail(QStringLiteral("Opening was aborted."));
        return true;
    }

    // Groups up to the next 0 group (kept for the caller).
    Record record()
    {
        Record r;
        Group g;
        while (next(g)) {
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
                if (t == "EOF")
                    pending_ = g;
                return std::nullopt;
            }
            return t;
        }
        return std::nullopt;
    }

    // Entities up to ENDSEC or ENDBLK; POLYLINE gathers its VERTEX records.
    std::vector<Entity> section(const char* end = "ENDSEC")
    {
        std::vector<Entity> out;
        while (const auto rec = nextRecordType(end)) {
            const QByteArrayView type = *rec;
            Entity e{type, record(), {}};
            if (type == "VERTEX" && !out.empty() && out.back().type == "POLYLINE" && inPolyline_) {
                if (out.back().vertices.size() >= kMaxPoints)
                    fail(QStringLiteral("The drawing is too large."));
                out.back().vertices.push_back(std::move(e));
                continue;
            }
            if (type == "SEQEND") {
                inPolyline_ = false;
                continue;
            }
            inPolyline_ = type == "POLYLINE";
            if (out.size() >= kMaxPrimitives)
                fail(QStringLiteral("The drawing is too large."));
            out.push_back(std::move(e));
        }
        inPolyline_ = false;
        return out;
    }

    void header()
    {
        Group g;
        while (next(g)) {
            if (g.code == 0 && g.value.trimmed() == "ENDSEC")
                return;
            if (g.code == 9 && g.value.trimmed() == "$INSUNITS") {
                Group v;
                if (next(v) && v.code == 70) {
                    switch (inum(v.value)) {
                    case 1: m_->unitsPerMm = 1 / 25.4; break;
                    case 2: m_->unitsPerMm = 1 / 304.8; break;
                    case 5: m_->unitsPerMm = 0.1; break;
                    case 6: m_->unitsPerMm = 0.001; break;
                    case 7: m_->unitsPerMm = 0.000001; break;
                    case 14: m_->unitsPerMm = 0.01; break;
                    default: m_->unitsPerMm = 1; break;
                    }
                }
            }
        }
    }

    void tables()
    {
        while (const auto rec = nextRecordType()) {
            const QByteArrayView t = *rec;
            // TABLE heads and entries alike: the entry's own type tells them apart.
            const Record r = record();
            if (t == "LAYER") {
                const QString name = sget(r, 2).trimmed();
                if (name.isEmpty())
                    continue;
                const int idx = layerIndex(name);
                const int colour = iget(r, 62, 7);
                const int flags = iget(r, 70, 0);
                Layer& l = m_->layers[std::size_t(idx)];
                l.color = aciColor(std::abs(colour % 256));
                l.state = (colour < 0 || (flags & 1)) ? 0 : 1;
                layerAci_[idx] = std::abs(colour % 256);
            } else if (t == "BLOCK_RECORD") {
                if (const QByteArrayView* h = groupOf(r, 5))
                    recordName_[h->trimmed().toByteArray().toUpper()] = sget(r, 2).trimmed();
            }
        }
    }

    void blocks()
    {
        while (const auto rec = nextRecordType()) {
            const QByteArrayView t = *rec;
            if (t != "BLOCK")
                continue;
            const Record r = record();
            const QString name = sget(r, 2).trimmed();
            Block b;
            b.base = QPointF(dget(r, 10), dget(r, 20));
            if ((iget(r, 70, 0) & 4) && !sget(r, 1).isEmpty())
                resolveRef_(sget(r, 1));   // an external drawing: asked for, not drawn
            b.entities = section("ENDBLK");
            blocks_[name.toUpper()] = std::move(b);
        }
    }

    void objects()
    {
        while (const auto rec = nextRecordType()) {
            const QByteArrayView t = *rec;
            const Record r = record();
            if (t == "LAYOUT") {
                LayoutDef l;
                bool inLayout = false;
                for (const Group& x : r) {
                    if (x.code == 100)
                        inLayout = x.value.trimmed() == "AcDbLayout";
                    else if (x.code == 1 && inLayout)
                        l.name = QString::fromUtf8(x.value).trimmed();
                    else if (x.code == 71 && inLayout)
                        l.tab = inum(x.value);
                    else if (x.code == 330 && inLayout)
                        l.record = x.value.trimmed().toByteArray().toUpper();
                }
                if (!l.name.isEmpty() && l.name.compare(QLatin1String("Model"), Qt::CaseInsensitive) != 0)
                    layouts_.push_back(l);
            } else if (t == "IMAGEDEF") {
                if (const QByteArrayView* h = groupOf(r, 5))
                    imageDefs_[h->trimmed().toByteArray().toUpper()] = sget(r, 1);
            }
        }
    }

    int layerIndex(const QString& name)
    {
        const QString key = name.toUpper();
        auto it = layerByName_.find(key);
        if (it != layerByName_.end())
            return it->second;
        if (m_->layers.size() >= 65536)
            fail(QStringLiteral("The drawing has too many layers."));
        m_->layers.push_back({name, aciColor(7), 1});
        layerAci_[int(m_->layers.size() - 1)] = 7;
        return layerByName_[key] = int(m_->layers.size() - 1);
    }

    struct Ctx {
        QTransform t;
        int aci = 7;       // colour of the insert for BYBLOCK
        int layer = 0;     // layer of the insert for layer 0
        int depth = 0;
    };

    void emitEntity(const Entity& e, const Ctx& ctx, VectorLayout& out)
    {
        const Record& r = e.groups;
        int layer = layerIndex(sget(r, 8).trimmed().isEmpty() ? QStringLiteral("0") : sget(r, 8).trimmed());
        if (ctx.depth > 0 && layer == 0)
            layer = ctx.layer;
        int aci = iget(r, 62, 256);
        if (aci == 256)
            aci = layerAci_[layer];
        else if (aci == 0)
            aci = ctx.aci;
        aci = std::clamp(std::abs(std::clamp(aci, -255, 255)), 1, 255);
        penUsed_.insert(aci);
        const int lw = iget(r, 370, -1);
        if (lw > 0 && lw <= 211 && !penWidth_.count(aci))
            penWidth_[aci] = lw / 100.0;

        Prim p;
        p.pen = aci;   // ACI for now; turned into pen indices at the end
        p.layer = layer;
        const QTransform& t = ctx.t;
        auto addPoly = [&](std::vector<QPointF> pts, bool closed, Prim::Type type) {
            if (pts.empty())
                return;
            for (QPointF& q : pts)
                q = t.map(q);
            p.type = type;
            p.closed = closed;
            add(out, p, pts);
        };
        const QByteArrayView type = e.type;
        if (type == "LINE") {
            addPoly({{dget(r, 10), dget(r, 20)}, {dget(r, 11), dget(r, 21)}}, false, Prim::Polyline);
        } else if (type == "LWPOLYLINE") {
            std::vector<QPointF> pts;
            std::vector<double> bulges;
            double x = 0;
            bool haveX = false;
            for (const Group& g : r) {
                if (g.code == 10) {
                    x = num(g.value);
                    haveX = true;
                } else if (g.code == 20 && haveX) {
                    pts.emplace_back(x, num(g.value));
                    bulges.push_back(0);
                    haveX = false;
                    if (pts.size() > kMaxPoints)
                        fail(QStringLiteral("The drawing is too large."));
                } else if (g.code == 42 && !bulges.empty()) {
                    bulges.back() = num(g.value);
                }
            }
            const bool closed = iget(r, 70, 0) & 1;
            addPoly(withBulges(pts, bulges, closed), closed, Prim::Polyline);
        } else if (type == "POLYLINE") {
            std::vector<QPointF> pts;
            std::vector<double> bulges;
            for (const Entity& v : e.vertices) {
                pts.emplace_back(dget(v.groups, 10), dget(v.groups, 20));
                bulges.push_back(dget(v.groups, 42));
            }
            const bool closed = iget(r, 70, 0) & 1;
            addPoly(withBulges(pts, bulges, closed), closed, Prim::Polyline);
        } else if (type == "SOLID" || type == "TRACE") {
            std::vector<QPointF> pts{{dget(r, 10), dget(r, 20)}, {dget(r, 11), dget(r, 21)}, {dget(r, 13), dget(r, 23)},
                                     {dget(r, 12), dget(r, 22)}};
            addPoly(std::move(pts), true, Prim::Polygon);
        } else if (type == "POINT") {
            addPoly({{dget(r, 10), dget(r, 20)}}, false, Prim::Point);
        } else if (type == "CIRCLE" || type == "ARC") {
            const bool arc = type == "ARC";
            const double cx = dget(r, 10), cy = dget(r, 20), rad = std::fabs(dget(r, 40));
            // Angles name directions: reduced to one turn, the sweeps below stay a few steps.
            double a0 = arc ? std::fmod(dget(r, 50), 360) : 0, a1 = arc ? std::fmod(dget(r, 51), 360) : 360;
            const double det = t.determinant();
            const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
            if (det > 0 && std::fabs(sx - sy) <= 1e-9 * std::max(sx, sy) && std::fabs(t.m11() * t.m21() + t.m12() * t.m22()) < 1e-9 * sx * sy) {
                const double rot = std::atan2(t.m12(), t.m11()) * 180 / M_PI;
                const QPointF c = t.map(QPointF(cx, cy));
                p.type = arc ? Prim::Arc : Prim::Circle;
                p.cx = c.x();
                p.cy = c.y();
                p.r = rad * sx;
                p.a0 = a0 + rot;
                p.a1 = a1 + rot;
                p.box = arc ? arcBox(p) : QRectF(p.cx - p.r, p.cy - p.r, 2 * p.r, 2 * p.r);
                add(out, p, {});
            } else {
                // Scaled unevenly or mirrored: as a polyline.
                while (a1 <= a0)
                    a1 += 360;
                std::vector<QPointF> pts;
                const int n = 72;
                for (int k = 0; k <= n; ++k) {
                    const double a = (a0 + (a1 - a0) * k / n) * M_PI / 180;
                    pts.emplace_back(cx + rad * std::cos(a), cy + rad * std::sin(a));
                }
                addPoly(std::move(pts), false, Prim::Polyline);
            }
        } else if (type == "TEXT" || type == "MTEXT") {
            QString text;
            if (type == "MTEXT") {
                for (const Group& g : r)
                    if (g.code == 3)
                        text += QString::fromUtf8(g.value);
                text = plainMText(text + sget(r, 1));
            } else {
                text = sget(r, 1);
            }
            if (text.trimmed().isEmpty())
                return;
            double angle = dget(r, 50);
            if (type == "MTEXT" && groupOf(r, 11) && !groupOf(r, 50))
                angle = std::atan2(dget(r, 21), dget(r, 11)) * 180 / M_PI;
            // Alignment: TEXT anchors at the second point unless left on the baseline; MTEXT
            // has an attachment point 1..9 (top left .. bottom right).
            int hAlign = 0, vAlign = 0;
            QPointF anchor(dget(r, 10), dget(r, 20));
            if (type == "TEXT") {
                hAlign = iget(r, 72, 0);
                vAlign = iget(r, 73, 0);
                if (hAlign == 4) {   // "middle": centred both ways
                    hAlign = 1;
                    vAlign = 2;
                }
                hAlign = hAlign >= 0 && hAlign <= 2 ? hAlign : 0;
                vAlign = vAlign >= 0 && vAlign <= 3 ? vAlign : 0;
                if ((hAlign || vAlign) && groupOf(r, 11))
                    anchor = QPointF(dget(r, 11), dget(r, 21));
            } else {
                const int a = std::clamp(iget(r, 71, 1), 1, 9);
                hAlign = (a - 1) % 3;
                vAlign = 3 - (a - 1) / 3;
            }
            const QPointF at = t.map(anchor);
            const double s = std::sqrt(std::fabs(t.determinant()));
            const double h = std::fabs(dget(r, 40, 1)) * s;
            const double rot = std::atan2(t.m12(), t.m11()) * 180 / M_PI;
            p.type = Prim::Text;
            p.cx = at.x();
            p.cy = at.y();
            p.extra = std::uint32_t(out.texts.size());
            out.texts.push_back({text, h, angle + rot, hAlign, vAlign});
            // The box from an estimate of the text's width, moved as the alignment moves it.
            const double len = h * 0.7 * text.size();
            const double ar = (angle + rot) * M_PI / 180;
            const QPointF along(std::cos(ar), std::sin(ar)), up(-std::sin(ar), std::cos(ar));
            const QPointF o = at - along * (len * hAlign / 2) - up * (vAlign == 3 ? h : vAlign == 2 ? h / 2 : 0);
            const QPointF corners[4] = {o - up * (h * 0.3), o + along * len - up * (h * 0.3), o + up * h,
                                        o + along * len + up * h};
            p.box = boundsOf(corners, 4);
            add(out, p, {});
        } else if (type == "INSERT") {
            const QString name = sget(r, 2).trimmed().toUpper();
            auto it = blocks_.find(name);
            if (it == blocks_.end())
                return;
            if (ctx.depth >= kMaxInsertDepth)
                fail(QStringLiteral("The drawing nests its blocks too deeply."));
            if (expanding_.count(name))
                fail(QStringLiteral("The block %1 inserts itself.").arg(sget(r, 2).trimmed()));
            // Nested inserts multiply: refuse a block too large before drawing any of it.
            if (out.prims.size() + elementsOf(name, 0) > kMaxPrimitives)
                fail(QStringLiteral("The drawing is too large."));
            const double sx = dget(r, 41, 1), sy = dget(r, 42, 1);
            QTransform m = QTransform::fromTranslate(-it->second.base.x(), -it->second.base.y());
            m *= QTransform::fromScale(sx, sy);
            QTransform rot;
            rot.rotate(dget(r, 50));
            m *= rot;
            m *= QTransform::fromTranslate(dget(r, 10), dget(r, 20));
            Ctx inner{m * t, aci, layer, ctx.depth + 1};
            expanding_.insert(name);
            for (const Entity& c : it->second.entities)
                emitEntity(c, inner, out);
            expanding_.erase(name);
        } else if (type == "IMAGE") {
            image(r, t, p, out);
        }
    }

    // Elements a block expands to, counted once per block.
    double elementsOf(const QString& name, int depth)
    {
        if (auto it = counted_.find(name); it != counted_.end())
            return it->second;
        auto b = blocks_.find(name);
        if (b == blocks_.end())
            return 0;
        if (depth >= kMaxInsertDepth || counting_.count(name))
            fail(QStringLiteral("The block %1 inserts itself.").arg(name));
        counting_.insert(name);
        double n = 0;
        for (const Entity& e : b->second.entities)
            n += e.type == "INSERT" ? elementsOf(sget(e.groups, 2).trimmed().toUpper(), depth + 1) : 1;
        counting_.erase(name);
        return counted_[name] = n;
    }

    void image(const Record& r, const QTransform& t, Prim p, VectorLayout& out)
    {
        const QByteArrayView* h = groupOf(r, 340);
        if (!h)
            return;
        auto def = imageDefs_.find(h->trimmed().toByteArray().toUpper());
        if (def == imageDefs_.end() || def->second.isEmpty())
            return;
        const QString file = resolveRef_(def->second);
        if (file.isEmpty())
            return;
        QImageReader reader(file);
        const QSize s = reader.size();
        if (!s.isValid() || qint64(s.width()) * s.height() > (qint64(1) << 26))
            return;   // a missing or oversized reference is left out, the drawing still opens
        QImage img;
        if (!reader.read(&img) || img.isNull())
            return;
        const QPointF ins(dget(r, 10), dget(r, 20)), u(dget(r, 11), dget(r, 21)), v(dget(r, 12), dget(r, 22));
        const double ph = img.height();
        // Pixel rows run down from the top; the image's V vector points up.
        QTransform px(u.x(), u.y(), -v.x(), -v.y(), ins.x() + v.x() * ph, ins.y() + v.y() * ph);
        px *= t;
        p.type = Prim::Image;
        p.extra = std::uint32_t(out.images.size());
        p.box = px.mapRect(QRectF(0, 0, img.width(), img.height()));
        out.images.push_back({std::move(img), px});
        add(out, p, {});
    }

    void add(VectorLayout& out, Prim p, const std::vector<QPointF>& pts)
    {
        if (out.prims.size() >= kMaxPrimitives || out.pts.size() + pts.size() > kMaxPoints)
            fail(QStringLiteral("The drawing is too large."));
        if (!pts.empty()) {
            p.first = std::uint32_t(out.pts.size());
            p.count = std::uint32_t(pts.size());
            p.box = boundsOf(pts.data(), pts.size());
            out.pts.insert(out.pts.end(), pts.begin(), pts.end());
        }
        out.prims.push_back(p);
    }

    void fill(VectorLayout& out, const std::vector<Entity>& src, int space)
    {
        Ctx ctx;
        std::size_t n = 0;
        for (const Entity& e : src) {
            const int paper = iget(e.groups, 67, 0);
            if (space >= 0 && paper != space)
                continue;
            emitEntity(e, ctx, out);
            if ((++n & 0x3FFF) == 0 && progress_ && progress_(90 + int(n * 9 / std::max<std::size_t>(src.size(), 1))))
                fail(QStringLiteral("Opening was aborted."));
        }
    }

    void build()
    {
        VectorLayout model;
        model.name = QStringLiteral("Model");
        fill(model, entities_, 0);
        if (auto it = blocks_.find(QStringLiteral("*MODEL_SPACE")); it != blocks_.end())
            fill(model, it->second.entities, -1);
        m_->layouts.push_back(std::move(model));

        std::stable_sort(layouts_.begin(), layouts_.end(), [](const LayoutDef& a, const LayoutDef& b) { return a.tab < b.tab; });
        bool paperUsed = false;
        for (const LayoutDef& def : layouts_) {
            VectorLayout l;
            l.name = def.name;
            const QString block = recordName_.count(def.record) ? recordName_[def.record].toUpper() : QString();
            if (block == QLatin1String("*PAPER_SPACE")) {
                fill(l, entities_, 1);
                paperUsed = true;
            }
            if (auto it = blocks_.find(block); !block.isEmpty() && it != blocks_.end())
                fill(l, it->second.entities, -1);
            m_->layouts.push_back(std::move(l));
        }
        if (!paperUsed) {
            VectorLayout l;
            l.name = QStringLiteral("Layout1");
            fill(l, entities_, 1);
            if (!l.prims.empty())
                m_->layouts.push_back(std::move(l));
        }

        // Pens: one per colour number used, in ascending order.
        std::map<int, int> index;
        for (int aci : penUsed_) {
            index[aci] = int(m_->pens.size());
            const auto w = penWidth_.find(aci);
            m_->pens.push_back({aci, 0, w != penWidth_.end() ? w->second : 0.25, aciColor(aci)});
        }
        if (m_->pens.empty())
            m_->pens.push_back({7, 0, 0.25, aciColor(7)});
        for (VectorLayout& l : m_->layouts) {
            for (Prim& p : l.prims)
                p.pen = index.count(p.pen) ? index[p.pen] : 0;
            l.finish();
        }
    }

    struct LayoutDef {
        QString name;
        int tab = 0;
        QByteArray record;
    };

    Tokens tok_;
    qint64 size_;
    const ProgressFn& progress_;
    const std::function<QString(const QString&)>& resolveRef_;
    VectorModel* m_ = nullptr;
    std::optional<Group> pending_;
    std::size_t groups_ = 0;
    bool inPolyline_ = false;
    std::vector<Entity> entities_;
    std::map<QString, Block> blocks_;
    std::map<QString, int> layerByName_;
    std::map<int, int> layerAci_;
    std::map<QByteArray, QString> recordName_;
    std::map<QByteArray, QString> imageDefs_;
    std::vector<LayoutDef> layouts_;
    std::set<QString> expanding_, counting_;
    std::map<QString, double> counted_;
    std::set<int> penUsed_;
    std::map<int, double> penWidth_;
};

}  // namespace

std::shared_ptr<VectorModel> readDxf(const QByteArray& data, const ProgressFn& progress,
                                     const std::function<QString(const QString&)>& resolveRef)
{
    return Reader(data, progress, resolveRef).run();
}

}  // namespace rx
