#include "engine/rxmodel.h"

#include "engine/rxengine.h"

#include <QColor>
#include <QFileInfo>
#include <QGlyphRun>
#include <QTextLayout>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <future>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rx {

void fail(const QString& message) { throw EOleException(message.toStdString()); }

int paintThreads() { return std::clamp(int(std::thread::hardware_concurrency()), 1, 4); }

int cellOf(double offset, double cellSize, int cells)
{
    // Clamped as a double: a far point (or NaN) would overflow the conversion to int.
    const double c = std::floor(offset / cellSize);
    if (!(c >= 0))
        return 0;
    return c >= cells - 1 ? cells - 1 : int(c);
}

// ---------------------------------------------------------------------------------------------
void GridIndex::build(const std::vector<Prim>& prims, const QRectF& extents)
{
    area_ = extents.isValid() ? extents : QRectF(0, 0, 1, 1);
    const std::size_t n = prims.size();
    const double w = std::max(area_.width(), 1e-9), h = std::max(area_.height(), 1e-9);
    const double cells = std::clamp(double(n) / 4.0, 1.0, 2048.0 * 2048.0);
    cols_ = std::clamp(int(std::ceil(std::sqrt(cells * w / h))), 1, 2048);
    rows_ = std::clamp(int(std::ceil(cells / cols_)), 1, 2048);
    cw_ = w / cols_;
    ch_ = h / rows_;
    start_.assign(std::size_t(cols_) * rows_ + 1, 0);
    items_.clear();
    big_.clear();
    stamp_.assign(n, 0);
    epoch_ = 0;

    auto span = [&](const QRectF& b, int& c0, int& r0, int& c1, int& r1) {
        c0 = cellOf(b.left() - area_.left(), cw_, cols_);
        c1 = cellOf(b.right() - area_.left(), cw_, cols_);
        r0 = cellOf(b.top() - area_.top(), ch_, rows_);
        r1 = cellOf(b.bottom() - area_.top(), ch_, rows_);
    };
    constexpr long kBigCells = 64;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::uint32_t> fill;
        if (pass == 1) {
            for (std::size_t i = 1; i < start_.size(); ++i)
                start_[i] += start_[i - 1];
            items_.resize(start_.back());
            fill.assign(start_.begin(), start_.end() - 1);
        }
        for (std::size_t i = 0; i < n; ++i) {
            int c0, r0, c1, r1;
            span(prims[i].box, c0, r0, c1, r1);
            if ((prims[i].flags & Prim::Infinite) || long(c1 - c0 + 1) * (r1 - r0 + 1) > kBigCells) {
                if (pass == 0)
                    big_.push_back(std::uint32_t(i));
                continue;
            }
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c) {
                    const std::size_t cell = std::size_t(r) * cols_ + c;
                    if (pass == 0)
                        ++start_[cell + 1];
                    else
                        items_[fill[cell]++] = std::uint32_t(i);
                }
        }
    }
}

void GridIndex::query(const QRectF& r, const std::function<void(std::uint32_t)>& fn) const
{
    std::lock_guard lock(*mutex_);
    if (++epoch_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        epoch_ = 1;
    }
    for (std::uint32_t i : big_)
        fn(i);
    if (start_.empty() || !r.intersects(area_.adjusted(-cw_, -ch_, cw_, ch_)))
        return;
    const int c0 = cellOf(r.left() - area_.left(), cw_, cols_);
    const int c1 = cellOf(r.right() - area_.left(), cw_, cols_);
    const int r0 = cellOf(r.top() - area_.top(), ch_, rows_);
    const int r1 = cellOf(r.bottom() - area_.top(), ch_, rows_);
    for (int row = r0; row <= r1; ++row)
        for (int c = c0; c <= c1; ++c) {
            const std::size_t cell = std::size_t(row) * cols_ + c;
            for (std::uint32_t k = start_[cell]; k < start_[cell + 1]; ++k) {
                const std::uint32_t i = items_[k];
                if (stamp_[i] == epoch_)
                    continue;
                stamp_[i] = epoch_;
                fn(i);
            }
        }
}

QRectF boundsOf(const QPointF* pts, std::size_t n)
{
    if (n == 0)
        return QRectF();
    double x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
    for (std::size_t i = 1; i < n; ++i) {
        x0 = std::min(x0, pts[i].x());
        x1 = std::max(x1, pts[i].x());
        y0 = std::min(y0, pts[i].y());
        y1 = std::max(y1, pts[i].y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

QRectF unite(const QRectF& a, const QRectF& b)
{
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

TextMeasure::TextMeasure() : TextMeasure(engineSettings().textFamily) {}

TextMeasure::TextMeasure(const QString& family)
{
    if (!family.isEmpty())
        font_.setFamily(family);
    // Measured large so that hinting rounds little; no kerning, so that a line measures as the
    // sum of its letters, as it is drawn.
    font_.setKerning(false);
    font_.setPixelSize(1000);
    metrics_ = std::make_shared<QFontMetricsF>(font_);
    raw_ = std::make_shared<QRawFont>(QRawFont::fromFont(font_));
    plainPairs_ = std::make_shared<QHash<quint32, bool>>();
    latin_ = std::make_shared<std::array<float, 0x250>>();
    latin_->fill(-1);
    const double cap = metrics_->capHeight();
    if (cap > 0) {
        unit_ = 1 / cap;
        descent_ = metrics_->descent() / cap;
        emPerCap_ = 1000 / cap;
    }
}

QList<quint32> TextMeasure::glyphs(const QString& line) const
{
    if (line.isEmpty() || !raw_->isValid())
        return {};
    for (const QChar c : line)
        if (c.unicode() < 0x20 || c.unicode() >= 0x0590 || c.isMark() || c.isSurrogate())
            return {};
    QList<quint32> g = raw_->glyphIndexesForString(line);
    if (g.size() != line.size() || g.contains(0u))   // a character the font lacks comes from another
        return {};
    for (qsizetype i = 0; i + 1 < line.size(); ++i)
        if (!plainPair(line[i], line[i + 1]))
            return {};
    return g;
}

bool TextMeasure::plainPair(QChar a, QChar b) const
{
    const quint32 key = (quint32(a.unicode()) << 16) | b.unicode();
    if (const auto it = plainPairs_->constFind(key); it != plainPairs_->cend())
        return *it;
    const QString pair = QString(a) + b;
    QTextLayout layout(pair, font_);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    const bool plain = runs.size() == 1 && runs.front().glyphIndexes() == raw_->glyphIndexesForString(pair);
    plainPairs_->insert(key, plain);
    return plain;
}

double TextMeasure::advance(const QString& line) const
{
    // Texts of Latin letters are measured letter by letter (tens of thousands of labels open
    // in a blink); any other script is shaped as a whole.
    double w = 0;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u >= latin_->size())
            return metrics_->horizontalAdvance(line) * unit_;
        float& a = (*latin_)[u];
        if (a < 0)
            a = float(metrics_->horizontalAdvance(c));
        w += a;
    }
    return w * unit_;
}

std::vector<TextLine> layoutText(const TextItem& t, const TextMeasure& m, QRectF* box)
{
    std::vector<TextLine> lines;
    const double h = t.height;
    double y = 0, maxW = 0;
    for (const QString& s : t.text.split(QLatin1Char('\n'))) {
        const double w = m.advance(s) * h * t.widthFactor;
        lines.push_back({s, QPointF(-w * t.hAlign / 2, y), w});
        maxW = std::max(maxW, w);
        y -= t.lineSpacing > 0 ? t.lineSpacing : h * 5 / 3;
    }
    const double last = lines.back().origin.y();
    const double desc = m.descent() * h;
    // Top: the cap line of the first line; bottom: the descender of the last; middle: between.
    const double dy = t.vAlign == 3 ? -h : t.vAlign == 2 ? -(h + last) / 2 : t.vAlign == 1 ? desc - last : 0;
    for (TextLine& l : lines)
        l.origin.ry() += dy;
    if (box)
        *box = QRectF(QPointF(-maxW * t.hAlign / 2, last + dy - desc), QPointF(-maxW * t.hAlign / 2 + maxW, h + dy));
    return lines;
}

HatchLines::HatchLines(const std::vector<std::vector<QPointF>>& rings) : rings_(rings)
{
    std::vector<QPointF> all;
    for (const auto& r : rings)
        all.insert(all.end(), r.begin(), r.end());
    box_ = boundsOf(all.data(), all.size());
}

bool HatchLines::family(QPointF base, double angle, QPointF offset, const std::vector<double>& dashes,
                        std::vector<QPointF>& out)
{
    constexpr std::size_t kMaxLines = 20000, kMaxSegments = 400000;
    const QRectF& box = box_;
    const QPointF d(std::cos(angle), std::sin(angle)), n(-d.y(), d.x());
    const double spacing = QPointF::dotProduct(offset, n);
    if (std::fabs(spacing) < 1e-12 * std::max({box.width(), box.height(), 1.0}))
        return true;
    double lo = 1e300, hi = -1e300;
    for (const QPointF& q : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
        const double s = QPointF::dotProduct(q - base, n) / spacing;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    if (hi - lo > double(kMaxLines - lines_))
        return false;
    double period = 0;
    for (double x : dashes)
        period += std::fabs(x);
    for (double k = std::ceil(lo); k <= hi; ++k) {
        ++lines_;
        const QPointF p0 = base + offset * k;
        cuts_.clear();
        for (const auto& r : rings_)
            for (std::size_t i = 0; i < r.size(); ++i) {
                const QPointF a = r[i], b = r[(i + 1) % r.size()];
                const double sa = QPointF::dotProduct(a - p0, n), sb = QPointF::dotProduct(b - p0, n);
                if ((sa > 0) == (sb > 0))
                    continue;
                cuts_.push_back(QPointF::dotProduct(a - p0, d) + QPointF::dotProduct(b - a, d) * sa / (sa - sb));
            }
        std::sort(cuts_.begin(), cuts_.end());
        for (std::size_t i = 0; i + 1 < cuts_.size(); i += 2) {
            const double t0 = cuts_[i], t1 = cuts_[i + 1];
            auto seg = [&](double a, double b) { out.push_back(p0 + d * a); out.push_back(p0 + d * b); };
            if (dashes.empty() || period <= 0) {
                seg(t0, t1);
                continue;
            }
            // The dashes start at the line's own base point (the family's shift is in it).
            double s = std::floor(t0 / period) * period;
            while (s < t1) {
                for (double len : dashes) {
                    const double e = s + std::fabs(len);
                    if (len > 0 && e > t0 && s < t1)
                        seg(std::max(s, t0), std::min(e, t1));
                    else if (len == 0 && s >= t0 && s <= t1)
                        seg(s, s);   // a dot
                    s = e;
                }
                if (out.size() > 2 * kMaxSegments)
                    return false;
            }
        }
    }
    return true;
}

void VectorLayout::finish(const std::vector<Layer>& layers)
{
    QRectF ext;
    bool any = false;
    endless = false;
    for (const Prim& p : prims) {
        endless = endless || (p.flags & Prim::Infinite);
        if ((p.flags & Prim::Infinite) || (p.layer >= 0 && std::size_t(p.layer) < layers.size() && layers[std::size_t(p.layer)].frozen))
            continue;
        ext = any ? unite(ext, p.box) : p.box;
        any = true;
    }
    if (!any)
        ext = QRectF(0, 0, 1, 1);
    if (ext.width() <= 0)
        ext.setWidth(1);
    if (ext.height() <= 0)
        ext.setHeight(1);
    extents = ext;
    index.build(prims, extents);
}

// ---------------------------------------------------------------------------------------------
namespace {

struct MonoLuts {
    std::array<std::uint8_t, 256> orPairs{}, andPairs{};
    MonoLuts()
    {
        for (int b = 0; b < 256; ++b) {
            int o = 0, a = 0;
            for (int i = 0; i < 4; ++i) {
                const int hi = (b >> (7 - 2 * i)) & 1, lo = (b >> (6 - 2 * i)) & 1;
                o |= (hi | lo) << (3 - i);
                a |= (hi & lo) << (3 - i);
            }
            orPairs[b] = std::uint8_t(o);
            andPairs[b] = std::uint8_t(a);
        }
    }
};
const MonoLuts& luts()
{
    static const MonoLuts l;
    return l;
}

// Row bytes of a mono image with the bits past the width cleared to `pad`.
void monoRow(const QImage& img, int y, std::vector<std::uint8_t>& out, bool pad)
{
    const int bytes = (img.width() + 7) / 8;
    out.assign(img.constScanLine(y), img.constScanLine(y) + bytes);
    const int tail = img.width() % 8;
    if (tail) {
        const std::uint8_t keep = std::uint8_t(0xFF << (8 - tail));
        out.back() = pad ? std::uint8_t(out.back() | ~keep) : std::uint8_t(out.back() & keep);
    }
    out.push_back(pad ? 0xFF : 0x00);   // the odd last column pairs with padding
}

// Half the size, a pixel inked where any of its 2 x 2 block is: thin lines survive.
QImage reduceMono(const QImage& src, bool inkIsOne)
{
    const int w = std::max(1, (src.width() + 1) / 2), h = std::max(1, (src.height() + 1) / 2);
    QImage dst(w, h, QImage::Format_Mono);
    if (dst.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    dst.setColorTable(src.colorTable());
    const MonoLuts& l = luts();
    // Padding never counts as ink.
    const bool pad = !inkIsOne;
    std::vector<std::uint8_t> a, b;
    for (int y = 0; y < h; ++y) {
        monoRow(src, std::min(2 * y, src.height() - 1), a, pad);
        std::uint8_t* d = dst.scanLine(y);
        const int outBytes = (w + 7) / 8;
        monoRow(src, std::min(2 * y + 1, src.height() - 1), b, pad);
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = inkIsOne ? (a[i] | b[i]) : (a[i] & b[i]);
        const auto& lut = inkIsOne ? l.orPairs : l.andPairs;
        for (int o = 0; o < outBytes; ++o) {
            const std::size_t i0 = std::size_t(2 * o), i1 = i0 + 1;
            const std::uint8_t b0 = i0 < a.size() ? a[i0] : a.back();
            const std::uint8_t b1 = i1 < a.size() ? a[i1] : a.back();
            d[o] = std::uint8_t((lut[b0] << 4) | lut[b1]);
        }
    }
    return dst;
}

// Mono to grey at 1/2^k straight from the page: the share of ink in each block of 2^k x 2^k
// mixes the two colours. One pass over the page, whatever the level.
QImage monoToGrey(const QImage& src, int k)
{
    const int step = 1 << k, sw = src.width(), sh = src.height();
    const int w = (sw + step - 1) / step, h = (sh + step - 1) / step;
    QImage dst(w, h, QImage::Format_Grayscale8);
    if (dst.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    const int g0 = qGray(src.color(0)), g1 = qGray(src.color(1));
    std::vector<int> ones(static_cast<std::size_t>(w));
    std::vector<std::uint8_t> row;
    for (int y = 0; y < h; ++y) {
        std::fill(ones.begin(), ones.end(), 0);
        const int r0 = y * step, r1 = std::min(sh, r0 + step);
        for (int r = r0; r < r1; ++r) {
            monoRow(src, r, row, false);   // bits past the width count as zero
            for (int x = 0; x < w; ++x) {
                const int first = x * step;
                if (step >= 8) {
                    for (int byte = first >> 3; byte < std::min((first + step) >> 3, int(row.size())); ++byte)
                        ones[std::size_t(x)] += std::popcount(row[std::size_t(byte)]);
                } else {
                    const int bits = (row[std::size_t(first >> 3)] >> (8 - (first & 7) - step)) & ((1 << step) - 1);
                    ones[std::size_t(x)] += std::popcount(unsigned(bits));
                }
            }
        }
        uchar* d = dst.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int n = (r1 - r0) * (std::min(sw, (x + 1) * step) - x * step);
            d[x] = uchar((g1 * ones[std::size_t(x)] + g0 * (n - ones[std::size_t(x)]) + n / 2) / n);
        }
    }
    return dst;
}

// Grey and 24-bit images, a byte a channel: each channel of a 2 x 2 block reduced by op.
template <class Op>
QImage bytesHalf(const QImage& src, Op op)
{
    const int bpp = src.format() == QImage::Format_Grayscale8 ? 1 : 3;
    const int w = std::max(1, (src.width() + 1) / 2), h = std::max(1, (src.height() + 1) / 2);
    QImage dst(w, h, src.format());
    if (dst.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    const int sw = src.width(), sh = src.height();
    for (int y = 0; y < h; ++y) {
        const uchar* a = src.constScanLine(std::min(2 * y, sh - 1));
        const uchar* b = src.constScanLine(std::min(2 * y + 1, sh - 1));
        uchar* d = dst.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x * bpp, x1 = std::min(2 * x + 1, sw - 1) * bpp;
            for (int c = 0; c < bpp; ++c)
                d[x * bpp + c] = uchar(op(a[x0 + c], a[x1 + c], b[x0 + c], b[x1 + c]));
        }
    }
    return dst;
}

bool byteChannels(const QImage& img)
{
    return img.format() == QImage::Format_Grayscale8 || img.format() == QImage::Format_RGB888;
}

QImage averageHalf(const QImage& src)
{
    if (byteChannels(src))
        return bytesHalf(src, [](int p0, int p1, int p2, int p3) { return (p0 + p1 + p2 + p3 + 2) >> 2; });
    const int w = std::max(1, (src.width() + 1) / 2), h = std::max(1, (src.height() + 1) / 2);
    QImage dst(w, h, src.format());
    if (dst.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    const int sw = src.width(), sh = src.height();
    const int pairs = sw / 2;   // full 2 x 2 blocks; an odd last column pairs with itself
    for (int y = 0; y < h; ++y) {
        const quint32* a = reinterpret_cast<const quint32*>(src.constScanLine(std::min(2 * y, sh - 1)));
        const quint32* b = reinterpret_cast<const quint32*>(src.constScanLine(std::min(2 * y + 1, sh - 1)));
        quint32* d = reinterpret_cast<quint32*>(dst.scanLine(y));
        auto avg = [](quint32 p0, quint32 p1, quint32 p2, quint32 p3) {
            constexpr quint32 m = 0x00FF00FFu;
            const quint32 rb = (p0 & m) + (p1 & m) + (p2 & m) + (p3 & m) + 0x00020002u;
            const quint32 ag = ((p0 >> 8) & m) + ((p1 >> 8) & m) + ((p2 >> 8) & m) + ((p3 >> 8) & m) + 0x00020002u;
            return ((rb >> 2) & m) | (((ag >> 2) & m) << 8);
        };
        for (int x = 0; x < pairs; ++x)
            d[x] = avg(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
        if (pairs < w)
            d[pairs] = avg(a[sw - 1], a[sw - 1], b[sw - 1], b[sw - 1]);
    }
    return dst;
}

// The darkest (or brightest) of two pixels, channel by channel.
template <bool Darkest>
quint32 extremeBytes(quint32 a, quint32 b)
{
#if defined(__SSE2__)
    const __m128i x = _mm_cvtsi32_si128(int(a)), y = _mm_cvtsi32_si128(int(b));
    return quint32(_mm_cvtsi128_si32(Darkest ? _mm_min_epu8(x, y) : _mm_max_epu8(x, y)));
#else
    quint32 r = 0;
    for (int s = 0; s < 32; s += 8) {
        const quint32 p = (a >> s) & 0xFFu, q = (b >> s) & 0xFFu;
        r |= (Darkest ? std::min(p, q) : std::max(p, q)) << s;
    }
    return r;
#endif
}

// Per channel the darkest (or brightest) of each 2 x 2 block: thin lines survive the reduction.
QImage extremeHalf(const QImage& src, bool darkest)
{
    if (byteChannels(src))
        return bytesHalf(src, [darkest](int p0, int p1, int p2, int p3) {
            return darkest ? std::min({p0, p1, p2, p3}) : std::max({p0, p1, p2, p3});
        });
    const int w = std::max(1, (src.width() + 1) / 2), h = std::max(1, (src.height() + 1) / 2);
    QImage dst(w, h, src.format());
    if (dst.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    const int sw = src.width(), sh = src.height();
    auto pick = [darkest](quint32 a, quint32 b) { return darkest ? extremeBytes<true>(a, b) : extremeBytes<false>(a, b); };
    for (int y = 0; y < h; ++y) {
        const quint32* a = reinterpret_cast<const quint32*>(src.constScanLine(std::min(2 * y, sh - 1)));
        const quint32* b = reinterpret_cast<const quint32*>(src.constScanLine(std::min(2 * y + 1, sh - 1)));
        quint32* d = reinterpret_cast<quint32*>(dst.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x, x1 = std::min(2 * x + 1, sw - 1);
            d[x] = pick(pick(a[x0], a[x1]), pick(b[x0], b[x1]));
        }
    }
    return dst;
}

}  // namespace

namespace {
// The page as the pyramid keeps it: 1 bit with two colours, 8 or 24 bits a byte a channel, or
// 32 bits.
QImage normalised(QImage base)
{
    if (base.isNull())
        fail(QStringLiteral("The image could not be decoded."));
    if (base.depth() == 1) {
        if (base.format() != QImage::Format_Mono)
            base = base.convertToFormat(QImage::Format_Mono);
        if (base.colorCount() < 2)
            base.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    } else if (base.hasAlphaChannel()) {
        if (base.format() != QImage::Format_ARGB32_Premultiplied)
            base = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (!byteChannels(base) && base.format() != QImage::Format_RGB32) {
        base = base.convertToFormat(QImage::Format_RGB32);
    }
    if (base.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    return base;
}
}  // namespace

RasterPyramid::RasterPyramid(QImage base, Reduced reduced)
    : base_(normalised(std::move(base))), reduced_(std::move(reduced)), size_(base_.size()), format_(base_.format())
{
    baseReady_ = true;
    mono_ = base_.format() == QImage::Format_Mono;
    inkIsOne_ = mono_ && qGray(base_.color(1)) < qGray(base_.color(0));
    for (auto& c : levels_)
        c.resize(std::size_t(maxLevel()));
}

RasterPyramid::RasterPyramid(QSize size, QImage::Format format, QImage coarse,
                             std::function<QImage(const Continue&)> decode, Reduced reduced)
    : reduced_(std::move(reduced)), size_(size), format_(format), background_(true)
{
    for (auto& c : levels_)
        c.resize(std::size_t(maxLevel()));
    if (maxLevel() < kReducedLevels || coarse.size() != levelSize(kReducedLevels) || coarse.format() != format_)
        fail(QStringLiteral("The image decoded differs from what its header said."));
    levels_[int(Reduce::Average)][kReducedLevels - 1] = std::move(coarse);
    thread_ = std::thread([this, d = std::move(decode)]() mutable { work(std::move(d)); });
}

RasterPyramid::~RasterPyramid()
{
    if (!background_)
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RasterPyramid::setOnReady(std::function<void()> ready)
{
    std::lock_guard lock(mutex_);
    onReady_ = std::move(ready);
}

bool RasterPyramid::standingIn() const
{
    std::lock_guard lock(mutex_);
    return stoodIn_;
}

// The decoding thread: the page, with the level a view asks for decoded in between, then the
// levels views ask for until the pyramid goes.
void RasterPyramid::work(std::function<QImage(const Continue&)> decode)
{
    const Continue more = [this] {
        decodeWanted([this] {
            std::lock_guard lock(mutex_);
            return !stop_;
        });
        std::lock_guard lock(mutex_);
        return !stop_;
    };
    QImage b;
    QString error;
    try {
        b = normalised(decode(more));
        if (b.size() != size_ || b.format() != format_)
            fail(QStringLiteral("The image decoded differs from what its header said."));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("The image could not be decoded.");
    }
    decode = nullptr;   // lets go of what it holds (the file's bytes)
    Lock lock(mutex_);
    if (stop_)
        return;
    if (error.isEmpty())
        base_ = std::move(b);
    else
        baseError_ = error;
    baseReady_ = true;
    arrived(lock);
    for (;;) {
        lock.lock();
        changed_.wait(lock, [this] { return stop_ || (wanted_ >= 1 && !decodedLocked(wanted_, Reduce::Average)); });
        if (stop_)
            return;
        lock.unlock();
        decodeWanted([this] {
            std::lock_guard l(mutex_);
            return !stop_;
        });
    }
}

// Decodes the reduced level last asked for, unless it is there.
void RasterPyramid::decodeWanted(const Continue& more)
{
    int k = 0;
    {
        std::lock_guard lock(mutex_);
        k = wanted_;
        if (stop_ || k < 1 || k > kReducedLevels || decodedLocked(k, Reduce::Average))
            return;
    }
    QImage lev;
    try {
        if (reduced_)
            lev = reduced_(k, more);
    } catch (...) {
        lev = QImage();   // reduced from the base instead
    }
    Lock lock(mutex_);
    if (stop_)
        return;
    if (lev.size() == levelSize(k) && lev.format() == format_)
        levels_[int(Reduce::Average)][std::size_t(k - 1)] = std::move(lev);
    else
        failed_[k - 1] = true;
    if (wanted_ == k)
        wanted_ = -1;
    arrived(lock);
}

// A level came (under the lock, which it releases): waits end, a view that stood in repaints.
void RasterPyramid::arrived(Lock& lock)
{
    ++generation_;
    const bool tell = std::exchange(stoodIn_, false);
    const std::function<void()> ready = tell ? onReady_ : nullptr;
    lock.unlock();
    changed_.notify_all();
    if (ready)
        ready();
}

const QImage& RasterPyramid::base() const
{
    Lock lock(mutex_);
    return baseLocked(lock);
}

const QImage& RasterPyramid::baseLocked(Lock& lock) const
{
    changed_.wait(lock, [this] { return baseReady_; });
    if (!baseError_.isEmpty())
        fail(baseError_);
    return base_;
}

int RasterPyramid::maxLevel() const
{
    int k = 0;
    for (int w = size_.width(), h = size_.height(); w > 1 && h > 1; w = (w + 1) / 2, h = (h + 1) / 2)
        ++k;
    return k;
}

QSize RasterPyramid::levelSize(int k) const
{
    const int step = 1 << k;
    return QSize((size_.width() + step - 1) / step, (size_.height() + step - 1) / step);
}

// Whether level k can be had without waiting for the decoding thread.
bool RasterPyramid::decodedLocked(int k, Reduce how) const
{
    k = std::clamp(k, 0, maxLevel());
    if (!background_)
        return true;
    if (k == 0)
        return baseReady_;
    if (!levels_[int(how)][std::size_t(k - 1)].isNull())
        return true;
    if (how != Reduce::Average)
        return baseReady_;   // reduced from the page
    if (k > kReducedLevels)
        return true;   // from the coarse level, which is always there
    return failed_[k - 1] && baseReady_;
}

// The level that stands in for level k (of kind how) while it is decoded: k itself when it is
// there, else the finest coarser one of mixed pixels that is; asks the decoding thread for k.
int RasterPyramid::standInLocked(int k, Reduce& how) const
{
    if (decodedLocked(k, how))
        return k;
    wanted_ = how == Reduce::Average ? k : 0;   // the other kinds are reduced from the page
    stoodIn_ = true;
    changed_.notify_all();
    int j = how == Reduce::Average ? k + 1 : k;
    how = Reduce::Average;
    while (j < kReducedLevels && !decodedLocked(j, how))   // the coarse level is always there
        ++j;
    return j;
}

// The level that serves a view of kind how at level k: k itself, or with standIn (the screen)
// while k is decoded the coarser one that stands in for it (k and how then name that one).
bool RasterPyramid::serving(int& k, Reduce& how, bool standIn) const
{
    if (!standIn || !background_)
        return false;
    Lock lock(mutex_);
    const int exact = k;
    const Reduce exactHow = how;
    k = standInLocked(k, how);
    return k != exact || how != exactHow;
}

const QImage& RasterPyramid::level(int k, Reduce how) const
{
    k = std::clamp(k, 0, maxLevel());
    Lock lock(mutex_);
    return levelLocked(k, how, lock);
}

const QImage& RasterPyramid::levelLocked(int k, Reduce how, Lock& lock) const
{
    if (k == 0)
        return baseLocked(lock);
    QImage& lev = levels_[int(how)][std::size_t(k - 1)];
    if (!lev.isNull())
        return lev;
    if (background_ && how == Reduce::Average && k <= kReducedLevels) {
        // The decoding thread makes it: wait, unless its decode gave nothing.
        wanted_ = k;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !lev.isNull() || failed_[k - 1]; });
        if (!lev.isNull())
            return lev;
    }
    if (mono_ && how == Reduce::Average) {
        lev = monoToGrey(baseLocked(lock), k);   // each level from the page: no chain of large grey levels
    } else if (how == Reduce::Average && reduced_ && k <= kReducedLevels && !background_) {
        lev = reduced_(k, {});
        if (lev.size() != levelSize(k) || lev.format() != format_)
            lev = averageHalf(levelLocked(k - 1, how, lock));
    } else {
        const QImage& prev = levelLocked(k - 1, how, lock);
        lev = mono_ ? reduceMono(prev, inkIsOne_) : how == Reduce::Average ? averageHalf(prev)
                                                                                  : extremeHalf(prev, how == Reduce::Ink);
    }
    return lev;
}

namespace {

// Source pixel runs [first[i], first[i + 1]) for each of n output pixels over `span` pixels.
std::vector<int> runs(int origin, int span, int n)
{
    std::vector<int> first(std::size_t(n) + 1);
    for (int i = 0; i <= n; ++i)
        first[std::size_t(i)] = origin + int(std::floor(double(span) * i / n));
    for (int i = 1; i <= n; ++i)   // every output pixel reads at least one source pixel
        first[std::size_t(i)] = std::max(first[std::size_t(i)], std::min(first[std::size_t(i - 1)] + 1, origin + span));
    return first;
}

// Runs of source pixels reduced to one pixel each, each the mean, darkest or brightest of the
// source pixels it covers, per channel: output column i covers the columns [xs[i], xs[i + 1])
// counted from the row's first pixel, output row j the rows [ys[j], ys[j + 1]); a run is at
// least one pixel. row(y) gives row y from its first pixel, B bytes a pixel: 4 (a QRgb; its
// bytes combine alike in any order) or 3 (RGB888). The rows of a run are combined first, over
// contiguous bytes, then the columns of each run: a view costs a pass over its source pixels,
// not a call per pixel. Output row j goes to to + j * stride, 32 bits a pixel.
template <int B, class Row>
void resample(const std::vector<int>& xs, const std::vector<int>& ys, RasterPyramid::Reduce how, Row row, uchar* to,
              qsizetype stride)
{
    const QSize out(int(xs.size()) - 1, int(ys.size()) - 1);
    const bool mean = how == RasterPyramid::Reduce::Average, dark = how == RasterPyramid::Reduce::Ink;
    const std::size_t n = std::size_t(std::max(xs.back(), xs[xs.size() - 2] + 1)) * B;
    std::vector<quint32> sum(mean ? n : 0);
    std::vector<uchar> ext(mean ? 0 : n);
    for (int oy = 0; oy < out.height(); ++oy) {
        const int y0 = ys[std::size_t(oy)], y1 = std::max(ys[std::size_t(oy) + 1], y0 + 1);
        const uchar* first = row(y0);
        if (mean) {
            std::copy(first, first + n, sum.begin());
            for (int y = y0 + 1; y < y1; ++y) {
                const uchar* p = row(y);
                for (std::size_t i = 0; i < n; ++i)
                    sum[i] += p[i];
            }
        } else {
            std::copy(first, first + n, ext.begin());
            for (int y = y0 + 1; y < y1; ++y) {
                const uchar* p = row(y);
                if (dark)
                    for (std::size_t i = 0; i < n; ++i)
                        ext[i] = std::min(ext[i], p[i]);
                else
                    for (std::size_t i = 0; i < n; ++i)
                        ext[i] = std::max(ext[i], p[i]);
            }
        }
        uchar* d = to + oy * stride;
        if constexpr (B == 4) {
            if (!mean) {   // the extreme of a run, four channels at once
                const quint32* e = reinterpret_cast<const quint32*>(ext.data());
                quint32* o = reinterpret_cast<quint32*>(d);
                for (int ox = 0; ox < out.width(); ++ox) {
                    const int x0 = xs[std::size_t(ox)], x1 = std::max(xs[std::size_t(ox) + 1], x0 + 1);
                    quint32 a = e[x0];
                    for (int x = x0 + 1; x < x1; ++x)
                        a = dark ? extremeBytes<true>(a, e[x]) : extremeBytes<false>(a, e[x]);
                    o[ox] = a;
                }
                continue;
            }
        }
        const auto put = [d](int ox, const quint32* acc) {
            if constexpr (B == 4) {
                for (int c = 0; c < 4; ++c)
                    d[4 * ox + c] = uchar(acc[c]);
            } else {
                reinterpret_cast<QRgb*>(d)[ox] = qRgb(int(acc[0]), int(acc[1]), int(acc[2]));
            }
        };
        if (!mean) {   // 24 bits: the extreme of a run channel by channel
            for (int ox = 0; ox < out.width(); ++ox) {
                const int x0 = xs[std::size_t(ox)], x1 = std::max(xs[std::size_t(ox) + 1], x0 + 1);
                quint32 acc[B];
                for (int c = 0; c < B; ++c)
                    acc[c] = ext[std::size_t(x0) * B + std::size_t(c)];
                for (int x = x0 + 1; x < x1; ++x)
                    for (int c = 0; c < B; ++c) {
                        const quint32 v = ext[std::size_t(x) * B + std::size_t(c)];
                        acc[c] = dark ? std::min(acc[c], v) : std::max(acc[c], v);
                    }
                put(ox, acc);
            }
            continue;
        }
        const quint32 rows = quint32(y1 - y0);
        for (int ox = 0; ox < out.width(); ++ox) {
            const int x0 = xs[std::size_t(ox)], x1 = std::max(xs[std::size_t(ox) + 1], x0 + 1);
            quint32 acc[B] = {};
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < B; ++c)
                    acc[c] += sum[std::size_t(x) * B + std::size_t(c)];
            const quint32 count = rows * quint32(x1 - x0), half = count / 2;
            // Runs are mostly 1 or 2 pixels: a power of two divides by a shift.
            if ((count & (count - 1)) == 0) {
                const int shift = std::countr_zero(count);
                for (quint32& a : acc)
                    a = (a + half) >> shift;
            } else {
                for (quint32& a : acc)
                    a = (a + half) / count;
            }
            put(ox, acc);
        }
    }
}

}  // namespace

// The pixels of a level at a grid of places: sampled, output pixel (i, j) is the level pixel
// (xs[i], ys[j]); else it combines the runs [xs[i], xs[i + 1]) x [ys[j], ys[j + 1]) (see
// resample). Columns and rows are the level's own. Output row j goes to to + j * stride, 32 bits
// a pixel (the level's own 32-bit format, else RGB32).
// The colours of a grey level. Grey levels of a 1-bit page are shares of ink: they mix its
// paper and ink colours.
std::array<QRgb, 256> RasterPyramid::greyColours(QRgb ink) const
{
    std::array<QRgb, 256> grey;
    const QImage* b = mono_ ? &base() : nullptr;   // a 1-bit page is always decoded
    const int g0 = b ? qGray(b->color(0)) : 0, g1 = b ? qGray(b->color(1)) : 255;
    const QRgb c0 = b ? (inkIsOne_ ? b->color(0) : ink) : qRgb(0, 0, 0);
    const QRgb c1 = b ? (inkIsOne_ ? ink : b->color(1)) : qRgb(255, 255, 255);
    for (int g = 0; g < 256; ++g) {
        const double f = g1 == g0 ? 0 : std::clamp(double(g - g0) / (g1 - g0), 0.0, 1.0);
        const auto mix = [f](int a, int z) { return int(std::lround(a + (z - a) * f)); };
        grey[std::size_t(g)] = qRgb(mix(qRed(c0), qRed(c1)), mix(qGreen(c0), qGreen(c1)), mix(qBlue(c0), qBlue(c1)));
    }
    return grey;
}

void RasterPyramid::atPlaces(const QImage& lev, std::vector<int> xs, const std::vector<int>& ys, bool sampled,
                             Reduce how, QRgb ink, uchar* to, qsizetype stride) const
{
    QRgb table[2] = {0, 0};
    if (lev.format() == QImage::Format_Mono) {
        table[0] = lev.color(0) | 0xFF000000u;
        table[1] = lev.color(1) | 0xFF000000u;
        table[inkIsOne_ ? 1 : 0] = ink | 0xFF000000u;
    }
    if (sampled && lev.format() == QImage::Format_Mono) {
        // Byte and bit of each column once, not per row.
        std::vector<std::pair<int, uchar>> at(xs.size());
        for (std::size_t ox = 0; ox < xs.size(); ++ox)
            at[ox] = {xs[ox] >> 3, uchar(0x80 >> (xs[ox] & 7))};
        for (std::size_t oy = 0; oy < ys.size(); ++oy) {
            const uchar* line = lev.constScanLine(ys[oy]);
            QRgb* d = reinterpret_cast<QRgb*>(to + qsizetype(oy) * stride);
            for (std::size_t ox = 0; ox < at.size(); ++ox)
                d[ox] = table[(line[at[ox].first] & at[ox].second) != 0];
        }
        return;
    }
    if (sampled) {
        const int bytes = lev.depth() / 8;
        for (int& x : xs)   // the byte of each column once, not per row
            x *= bytes;
        // 24 bits: a pixel is read as four bytes, but not past the row's end.
        std::size_t whole = xs.size();
        while (bytes == 3 && whole > 0 && xs[whole - 1] + 4 > lev.bytesPerLine())
            --whole;
        const std::array<QRgb, 256> grey = bytes == 1 ? greyColours(ink) : std::array<QRgb, 256>{};
        for (std::size_t oy = 0; oy < ys.size(); ++oy) {
            QRgb* d = reinterpret_cast<QRgb*>(to + qsizetype(oy) * stride);
            if (oy > 0 && ys[oy] == ys[oy - 1]) {   // enlarged: the row above again
                std::memcpy(d, to + qsizetype(oy - 1) * stride, xs.size() * 4);
                continue;
            }
            const uchar* line = lev.constScanLine(ys[oy]);
            if (bytes == 3) {
                for (std::size_t ox = 0; ox < whole; ++ox)
                    d[ox] = 0xFF000000u | qFromBigEndian<quint32>(line + xs[ox]) >> 8;
                for (std::size_t ox = whole; ox < xs.size(); ++ox) {
                    const uchar* p = line + xs[ox];
                    d[ox] = qRgb(p[0], p[1], p[2]);
                }
            } else if (bytes == 1) {
                for (std::size_t ox = 0; ox < xs.size(); ++ox)
                    d[ox] = grey[line[xs[ox]]];
            } else {
                for (std::size_t ox = 0; ox < xs.size(); ++ox)
                    std::memcpy(d + ox, line + xs[ox], 4);
            }
        }
        return;
    }
    const int x0 = xs.front();
    for (int& x : xs)
        x -= x0;
    const int n = std::max(xs.back(), xs[xs.size() - 2] + 1);
    if (lev.format() == QImage::Format_Mono) {
        std::vector<QRgb> line(static_cast<std::size_t>(n));
        resample<4>(xs, ys, how, [&](int y) {
            const uchar* bits = lev.constScanLine(y);
            for (int x = 0; x < n; ++x) {
                const int sx = x0 + x;
                line[std::size_t(x)] = table[(bits[sx >> 3] >> (7 - (sx & 7))) & 1];
            }
            return reinterpret_cast<const uchar*>(line.data());
        }, to, stride);
    } else if (lev.format() == QImage::Format_Grayscale8) {
        const std::array<QRgb, 256> grey = greyColours(ink);
        std::vector<QRgb> line(static_cast<std::size_t>(n));
        resample<4>(xs, ys, how, [&](int y) {
            const uchar* g = lev.constScanLine(y) + x0;
            for (int x = 0; x < n; ++x)
                line[std::size_t(x)] = grey[g[x]];
            return reinterpret_cast<const uchar*>(line.data());
        }, to, stride);
    } else if (lev.format() == QImage::Format_RGB888) {
        resample<3>(xs, ys, how, [&](int y) { return lev.constScanLine(y) + 3 * x0; }, to, stride);
    } else {
        resample<4>(xs, ys, how, [&](int y) { return lev.constScanLine(y) + 4 * x0; }, to, stride);
    }
}

RasterPyramid::View RasterPyramid::view(const QRectF& visible, double scale, Reduce how, QRgb ink, bool standIn) const
{
    // A 1-bit page sampled is read straight from the page: that costs the device's pixels only.
    const bool sampled = mono_ && (how == Reduce::Sample || how == Reduce::Light);
    int k = 0;
    if (scale > 0 && scale < 1 && !sampled)   // the finest level not finer than the device
        k = int(std::floor(std::log2(1.0 / scale) + 1e-9));
    k = std::clamp(k, 0, maxLevel());
    Reduce from = how == Reduce::Sample ? Reduce::Average : how;
    View v;
    v.standIn = serving(k, from, standIn);
    const QImage& lev = level(k, from);
    const double fx = double(size_.width()) / lev.width(), fy = double(size_.height()) / lev.height();
    QRect src(int(std::floor(visible.left() / fx)) - 1, int(std::floor(visible.top() / fy)) - 1, 0, 0);
    src.setRight(int(std::ceil(visible.right() / fx)) + 1);
    src.setBottom(int(std::ceil(visible.bottom() / fy)) + 1);
    src = src.intersected(lev.rect());
    if (src.isEmpty())
        return v;
    // What is left of the reduction after the level: below a device pixel a level pixel is
    // merged with its neighbours unless sampling was asked for.
    const double rest = std::min(scale * fx, scale * fy);
    QSize out = src.size();
    if ((how != Reduce::Sample || sampled) && rest < 0.999)
        // Not more pixels than the device shows: the painter then only enlarges, never drops one.
        out = QSize(std::max(1, int(std::floor(src.width() * scale * fx))),
                    std::max(1, int(std::floor(src.height() * scale * fy))));
    if (out == src.size() && lev.format() == QImage::Format_RGB888) {
        // Converted straight from the level into the painter's format: no 24-bit copy of the
        // region on the way (at a zoom just past a level that is twice the device's pixels).
        const QImage region(lev.constScanLine(src.y()) + 3 * qsizetype(src.x()), src.width(), src.height(),
                            lev.bytesPerLine(), QImage::Format_RGB888);
        v.image = region.convertToFormat(QImage::Format_RGB32);
        if (v.image.isNull())
            fail(QStringLiteral("Not enough memory to draw the image."));
    } else if (out == src.size() && lev.format() != QImage::Format_Grayscale8 && lev.format() != QImage::Format_Mono) {
        v.image = lev.copy(src);
        if (v.image.isNull())
            fail(QStringLiteral("Not enough memory to draw the image."));
    } else {
        const bool own32 = lev.depth() == 32;
        v.image = QImage(out, own32 ? lev.format() : QImage::Format_RGB32);
        if (v.image.isNull())
            fail(QStringLiteral("Not enough memory to draw the image."));
        std::vector<int> xs, ys;
        const bool pick = lev.format() == QImage::Format_Mono && (sampled || out == src.size());
        if (pick) {
            for (int ox = 0; ox < out.width(); ++ox)
                xs.push_back(src.x() + int((ox + 0.5) * src.width() / out.width()));
            for (int oy = 0; oy < out.height(); ++oy)
                ys.push_back(src.y() + int((oy + 0.5) * src.height() / out.height()));
        } else {
            xs = runs(src.x(), src.width(), out.width());
            ys = runs(src.y(), src.height(), out.height());
        }
        atPlaces(lev, std::move(xs), ys, pick, how, ink, v.image.bits(), v.image.bytesPerLine());
    }
    v.imageToBase = QTransform::fromScale(double(src.width()) / out.width() * fx, double(src.height()) / out.height() * fy) *
        QTransform::fromTranslate(src.x() * fx, src.y() * fy);
    return v;
}

QRect RasterPyramid::onDevice(const QTransform& toDevice) const
{
    // The device pixels whose centres fall on the page.
    const double sx = toDevice.m11(), sy = toDevice.m22();
    const auto first = [](double at) { return int(std::clamp(std::ceil(at - 0.5), -1e9, 1e9)); };
    return QRect(QPoint(first(toDevice.dx()), first(toDevice.dy())),
                 QPoint(first(toDevice.dx() + size_.width() * sx) - 1, first(toDevice.dy() + size_.height() * sy) - 1));
}

void RasterPyramid::drawOnDevice(const QTransform& toDevice, const QRect& area, Reduce how, QRgb ink, QImage& into,
                                 QPoint at, bool standIn) const
{
    if (!QRect(at, area.size()).isValid() || !into.rect().contains(QRect(at, area.size())) || into.depth() != 32)
        fail(QStringLiteral("The page cannot be drawn into this image."));
    const double sx = toDevice.m11(), sy = toDevice.m22();
    if (!(sx > 0) || !(sy > 0) || toDevice.m12() != 0 || toDevice.m21() != 0 ||
        toDevice.type() == QTransform::TxProject || area.isEmpty() || !onDevice(toDevice).contains(area))
        fail(QStringLiteral("The page cannot be drawn at this transform."));
    // Enlarged on both axes, a device pixel lies within one page pixel or two: the one under its
    // centre, as for sampling. A 1-bit page is sampled from the page itself (that costs the
    // device's pixels), a colour page from its level of mixed pixels.
    const bool fromPage = std::min(sx, sy) >= 1 || (mono_ && (how == Reduce::Sample || how == Reduce::Light));
    // The finest level whose pixels are not larger than the device's along either axis.
    int k = fromPage ? 0 : std::clamp(int(std::floor(std::log2(1.0 / std::max(sx, sy)) + 1e-9)), 0, maxLevel());
    Reduce from = fromPage || how == Reduce::Sample ? Reduce::Average : how;
    const bool stoodIn = serving(k, from, standIn);
    const QImage& lev = level(k, from);
    const double unit = double(1 << k);
    // A coarser level standing in can have pixels larger than the device's: sampled, as enlarged.
    const bool sampled = fromPage || how == Reduce::Sample || (stoodIn && std::min(sx, sy) * unit > 1);
    // Each place from the device pixel's own position only, never from its neighbours: a band
    // drawn alone reads what the whole view reads there.
    const auto places = [&](int first, int n, double s, double d, int levelSize) {
        std::vector<int> v(std::size_t(n) + (sampled ? 0 : 1));
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double p = (first + int(i) + (sampled ? 0.5 : 0.0) - d) / s / unit;
            v[i] = int(std::clamp(std::floor(p), 0.0, double(sampled ? levelSize - 1 : levelSize)));
        }
        return v;
    };
    const std::vector<int> xs = places(area.x(), area.width(), sx, toDevice.dx(), lev.width());
    const std::vector<int> ys = places(area.y(), area.height(), sy, toDevice.dy(), lev.height());
    uchar* const to = into.scanLine(at.y()) + 4 * qsizetype(at.x());
    const qsizetype stride = into.bytesPerLine();
    // Combining blocks reads up to four level pixels a device pixel, most of them from memory: a
    // large area is split into slices of rows drawn on threads of their own (a pixel depends on
    // its own place only, so the slices meet as bands do).
    constexpr qsizetype kSlicePixels = 1 << 18;
    const int slices =
        sampled ? 1 : std::clamp(int(qsizetype(area.width()) * area.height() / kSlicePixels), 1, paintThreads());
    const auto slice = [&](int j) {
        const int r0 = area.height() * j / slices, r1 = area.height() * (j + 1) / slices;
        atPlaces(lev, xs, std::vector<int>(ys.begin() + r0, ys.begin() + r1 + 1), false, how, ink, to + r0 * stride,
                 stride);
    };
    if (slices == 1) {
        atPlaces(lev, xs, ys, sampled, how, ink, to, stride);
        return;
    }
    std::vector<std::future<void>> others;
    for (int j = 1; j < slices; ++j)
        others.push_back(std::async(std::launch::async, slice, j));
    std::exception_ptr error;
    try {
        slice(0);
    } catch (...) {
        error = std::current_exception();
    }
    for (std::future<void>& f : others) {   // all end before the level or the image may go
        try {
            f.get();
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------------------------
QString sniffFormat(const QByteArray& head, const QString& fileName)
{
    if (head.startsWith("\x89PNG"))
        return QStringLiteral("PNG");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("JPEG");
    if (head.startsWith("BM"))
        return QStringLiteral("BMP");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QStringLiteral("GIF");
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("TIFF");
    // A text DXF starts with group 0 and SECTION, possibly after a comment (999) or a UTF-8
    // byte-order mark; a binary one with its sentinel.
    if (head.startsWith("AutoCAD Binary DXF\r\n\x1a"))
        return QStringLiteral("DXF");
    const QByteArray t = (head.startsWith("\xEF\xBB\xBF") ? head.mid(3) : head).left(512).trimmed();
    if ((t.startsWith("0") || t.startsWith("999")) && t.contains("SECTION"))
        return QStringLiteral("DXF");
    const QByteArray hp = t.left(3).toUpper();
    if (t.startsWith("\x1b") || hp.startsWith("IN") || hp.startsWith("SP") || hp.startsWith("PU") ||
        hp.startsWith("DF") || hp.startsWith("PS"))
        return QStringLiteral("HPGL");
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("plt") || ext == QLatin1String("hpgl") || ext == QLatin1String("hgl"))
        return QStringLiteral("HPGL");
    return QString();
}

COLORREF aciColor(int aci)
{
    // The nine named colours, the grey ramp and the hue wheel of the 256 entries.
    static const COLORREF named[10] = {0x000000, 0x0000FF, 0x00FFFF, 0x00FF00, 0xFFFF00,
                                       0xFF0000, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
    if (aci >= 0 && aci <= 9)
        return named[aci];
    if (aci >= 250 && aci <= 255) {
        static const int grey[6] = {51, 91, 132, 173, 214, 255};
        const int g = grey[aci - 250];
        return COLORREF(g) | (COLORREF(g) << 8) | (COLORREF(g) << 16);
    }
    if (aci < 10 || aci > 249)
        return 0;
    const int hue = (aci - 10) / 10 * 15;   // 24 hues
    const int shade = (aci - 10) % 10;      // even: full, odd: half saturation; darker by pairs
    static const double value[5] = {1.0, 0.8, 0.6, 0.5, 0.3};
    const double v = value[shade / 2];
    const double s = (shade % 2) ? 0.5 : 1.0;
    const QColor c = QColor::fromHsvF(hue / 360.0, s, v);
    return ui::QColorToColorRef(c);
}

}  // namespace rx
