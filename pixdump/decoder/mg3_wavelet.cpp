/*
 * Rebuilds rows of one image level from subband rows, pulling only what a requested row needs. A
 * request enters at MG3Synthesis::row, goes to levelRow of the finest level, and falls through
 * evenRow, highRow and lowRow; lowRow calls levelRow of the next coarser level, so the recursion
 * ends at subband 0. Rows already built are found in four-row rings by row number, which is why
 * neighbouring requests share work. Column windows are fixed in create, widened by the filter's
 * reach at each level. Pointers handed back lead into rings, the output buffer or the source's own
 * storage, so a caller uses them before asking for more rows.
 */
#include "pixdump/decoder/mg3_wavelet.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mrsid {

namespace {

// Wrapping 32-bit arithmetic: damaged data may overflow, and must not be undefined.
inline std::int32_t add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

// Undoes the even (low-pass) samples first, since the odd step reads the finished even ones. With
// 10, 4, 20, 0 and n = 4, the evens become 10 - 2 = 8 and 20 - 1 = 19, then the odds become 4 + 14
// = 18 (13.5 goes to the even 14) and 0 + 19 = 19.
void mg3Synthesize1D(std::int32_t* x, std::int64_t lo, std::int64_t hi, std::int64_t n)
{
    // p[i] is position lo + i; p[-1] and p[hi - lo + 1] are the extension samples.
    std::int32_t* p = x;
    const std::int64_t len = hi - lo + 1;
    // A single sample has no neighbour to mirror, and p[1] or p[len - 2] would lie outside it.
    if (n == 1)
        return;
    // At a true end of the sequence the missing neighbour is the mirrored one. At an inner edge it
    // is unknown and taken as 0, which spoils up to two samples there; create widens its windows
    // to keep those out of the result.
    p[-1] = lo == 0 ? p[1] : 0;
    p[len] = hi == n - 1 ? p[len - 2] : 0;
    // Index of the first even position: for lo = 3 this starts at i = 1, which is position 4.
    for (std::int64_t i = lo & 1; i < len; i += 2) {
        const std::int32_t s = add(p[i - 1], p[i + 1]);
        if (s)
            p[i] = sub(p[i], mg3QuarterRound(s));
    }
    // Mirrored again because for even n the sample p[len - 2] is an even position that the loop
    // above has just changed. p[-1] needs no refresh: with lo = 0 the odd loop starts at i = 1 and
    // does not read it.
    p[len] = hi == n - 1 ? p[len - 2] : 0;
    for (std::int64_t i = (lo & 1) ^ 1; i < len; i += 2) {
        const std::int32_t s = add(p[i - 1], p[i + 1]);
        if (s)
            p[i] = add(p[i], mg3HalfRound(s));
    }
}

// A ring of four rows for every band, found by their row number.
class RowRing {
public:
    Status init(std::uint16_t bands, std::size_t width)
    {
        bands_ = bands;
        width_ = width + 2;  // one extension sample on each side
        try {
            data_.assign(std::size_t{4} * bands * width_, 0);
        } catch (const std::bad_alloc&) {
            return kMG3OutOfMemory;
        }
        // Row numbers start at 0, so -1 marks a slot as empty.
        std::fill(std::begin(tag_), std::end(tag_), -1);
        return 0;
    }
    bool has(std::int64_t y) const { return tag_[y & 3] == y; }
    // The row's sample 0 of a band (its extension sample sits before it).
    std::int32_t* at(std::int64_t y, std::uint16_t band)
    {
        return data_.data() + (static_cast<std::size_t>(y & 3) * bands_ + band) * width_ + 1;
    }
    // Displaces the row four before it: row 6 takes slot 2 from row 2. Callers claim only after
    // their inputs were read without error, so a failed read does not leave a row marked as
    // present.
    void claim(std::int64_t y) { tag_[y & 3] = y; }

private:
    std::uint16_t bands_ = 0;
    std::size_t width_ = 0;
    std::vector<std::int32_t> data_;
    std::int64_t tag_[4];
};

// One level's column window and row caches. Index 0 of a cached row is column lo, and a row passes
// from low and high to even and then to out.
struct MG3Synthesis::Level {
    std::uint32_t k = 0;
    std::int64_t width = 0, height = 0;  // N_k
    std::int64_t lo = 0, hi = 0;         // columns held in every row
    RowRing low, high, even, out;        // L(m), H(m), vertical even rows, finished rows
    Level* coarser = nullptr;            // null: the level above is S0
    std::vector<std::int32_t> zeros;     // the detail rows of a level beyond the tile's own

    // Subband columns: low-pass from lo / 2, high-pass from (lo - 1) / 2.
    std::int64_t lowFirst() const { return lo >> 1; }
    // The subband spans cover the window and may start one sample early. For lo = 3 and hi = 8 the
    // low band gives 1 to 4 (columns 2 to 8) and the high band 1 to 3 (columns 3 to 7).
    std::int64_t lowLast() const { return hi >> 1; }
    std::int64_t highFirst() const { return lo > 0 ? (lo - 1) >> 1 : 0; }
    // For hi = 0 this is -1, below highFirst, which tells the row builders that the window has no
    // odd column.
    std::int64_t highLast() const { return (hi - 1) >> 1; }
};

// Defined here because destroying the levels needs the complete Level type.
MG3Synthesis::~MG3Synthesis() = default;

std::unique_ptr<MG3Synthesis> MG3Synthesis::create(const MG3TileInfo& info, std::uint32_t a, const MG3Rect& region)
{
    // Levels beyond the tile's own (magnifications above 1) have zero detail bands.
    if (a > info.levels + 30u || info.bands == 0)
        return nullptr;
    // Negative when the requested image is larger than the tile's own full size.
    const std::int32_t f = static_cast<std::int32_t>(info.levels) - static_cast<std::int32_t>(a);
    const std::int64_t w = sizeAtLevel(info.width, f);
    const std::int64_t h = sizeAtLevel(info.height, f);
    if (w < 3 || h < 3 || w > 0x7fffffff || h > 0x7fffffff || region.x0 < 0 || region.y0 < 0 || region.x1 >= w || region.y1 >= h ||
        region.x1 < region.x0 || region.y1 < region.y0)
        return nullptr;
    std::unique_ptr<MG3Synthesis> syn;
    try {
        syn.reset(new MG3Synthesis);
        // Only the address is kept, so the tile info must outlive this object.
        syn->info_ = &info;
        syn->a_ = a;
        syn->region_ = region;
        syn->bands_ = info.bands;
        syn->out_.resize(static_cast<std::size_t>(region.x1 - region.x0 + 1) * info.bands);
        syn->levels_.resize(a + 1);
        std::int64_t need0 = region.x0, need1 = region.x1;
        // Goes from the finest level down because a level's window follows from what the next
        // finer one reads.
        for (std::uint32_t k = a; k >= 1; --k) {
            auto lv = std::make_unique<Level>();
            lv->k = k;
            lv->width = sizeAtLevel(info.width, static_cast<std::int32_t>(info.levels) - static_cast<std::int32_t>(k));
            lv->height = sizeAtLevel(info.height, static_cast<std::int32_t>(info.levels) - static_cast<std::int32_t>(k));
            // Two extra columns on each side keep the inexact edge samples outside the needed
            // span. For a need of 100 to 199 the window is 98 to 201, so the coarser level must
            // deliver 49 to 100 and itself holds 47 to 102.
            lv->lo = std::max<std::int64_t>(0, need0 - 2);
            lv->hi = std::min<std::int64_t>(lv->width - 1, need1 + 2);
            const auto width = static_cast<std::size_t>(lv->hi - lv->lo + 1);
            if (lv->low.init(info.bands, width) || lv->high.init(info.bands, width) ||
                lv->even.init(info.bands, width) || lv->out.init(info.bands, width))
                return nullptr;
            // Long enough for the longest span read, width / 2 + 1 samples. That the vector is not
            // empty is also what bandRow tests to recognise such a level.
            if (k > info.levels)
                lv->zeros.assign(width / 2 + 2, 0);
            need0 = lv->lowFirst();
            need1 = lv->lowLast();
            syn->levels_[k] = std::move(lv);
        }
        // Linked in a second pass, as the coarser level did not exist yet when the finer one was
        // made. Level 1 keeps its null pointer and reads subband 0.
        for (std::uint32_t k = 2; k <= a; ++k)
            syn->levels_[k]->coarser = syn->levels_[k - 1].get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
    return syn;
}

namespace {

// The per-band pointers of one source row and the column its first sample stands for.
struct Rows {
    const std::int32_t* p[4];
    std::vector<const std::int32_t*> many;
    // Points into this object's own storage, so a Rows must be passed by reference; a copy would
    // still point into the original.
    const std::int32_t** ptr;
    std::int64_t origin = 0;
    explicit Rows(std::uint16_t bands) : ptr(p)
    {
        if (bands > 4) {
            many.resize(bands);
            ptr = many.data();
        }
    }
};

// Declared ahead because lowRow calls it for the coarser level, while it reaches lowRow itself
// through evenRow.
Status levelRow(MG3Synthesis::Level* lv, const MG3TileInfo& info, std::int64_t y, MG3SubbandSource& src, Rows& out);

// Row m of subband s over columns first..last; zeros for a level beyond the tile's own.
Status bandRow(MG3Synthesis::Level* lv, const MG3TileInfo& info, std::uint32_t s, std::int64_t m, std::int64_t first,
               std::int64_t last, MG3SubbandSource& src, Rows& out)
{
    out.origin = first;
    if (!lv->zeros.empty()) {
        for (std::uint16_t b = 0; b < info.bands; ++b)
            out.ptr[b] = lv->zeros.data();
        return 0;
    }
    // lowRow fetches up to three rows of different subbands before it reads them, so the source
    // must keep a row of one subband valid while another subband is asked for.
    return src.row(s, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
                   out.ptr);
}

// Row m of L(k): low_k = R_(k-1) + LL_k at even columns, HL_k at odd columns.
Status lowRow(MG3Synthesis::Level* lv, const MG3TileInfo& info, std::int64_t m, MG3SubbandSource& src)
{
    if (lv->low.has(m))
        return 0;
    const std::uint16_t bands = info.bands;
    const std::uint32_t k = lv->k;
    Rows prev(bands), ll(bands), hl(bands);
    if (lv->coarser) {
        // Row m of this low band is finished row m of the coarser level, before that level's
        // residual is added.
        if (const Status s = levelRow(lv->coarser, info, m, src, prev))
            return s;
    } else {
        if (const Status s = src.row(0, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(lv->lowFirst()),
                                     static_cast<std::uint32_t>(lv->lowLast()), prev.ptr))
            return s;
        prev.origin = lv->lowFirst();
    }
    if (const Status s = bandRow(lv, info, 4 * k - 3, m, lv->lowFirst(), lv->lowLast(), src, ll))
        return s;
    const bool haveHigh = lv->highLast() >= lv->highFirst();
    if (haveHigh)
        if (const Status s = bandRow(lv, info, 4 * k - 2, m, lv->highFirst(), lv->highLast(), src, hl))
            return s;
    lv->low.claim(m);
    const std::int64_t lo = lv->lo, hi = lv->hi;
    for (std::uint16_t b = 0; b < bands; ++b) {
        // The pointers are shifted by their first column so that the loops can index by image
        // column.
        std::int32_t* d = lv->low.at(m, b) - lo;
        const std::int32_t* p = prev.ptr[b] - prev.origin;
        const std::int32_t* l = ll.ptr[b] - ll.origin;
        // First even column at or after lo: for lo = 3 it is 4, read from subband sample 2.
        for (std::int64_t x = lo + (lo & 1); x <= hi; x += 2)
            d[x] = add(p[x >> 1], l[x >> 1]);
        if (haveHigh) {
            const std::int32_t* q = hl.ptr[b] - hl.origin;
            // First odd column at or after lo: for lo = 4 it is 5, also subband sample 2.
            for (std::int64_t x = lo | 1; x <= hi; x += 2)
                d[x] = q[x >> 1];
        }
    }
    return 0;
}

// Row m of H(k): LH_k at even columns, HH_k at odd columns.
Status highRow(MG3Synthesis::Level* lv, const MG3TileInfo& info, std::int64_t m, MG3SubbandSource& src)
{
    if (lv->high.has(m))
        return 0;
    const std::uint16_t bands = info.bands;
    const std::uint32_t k = lv->k;
    Rows lh(bands), hh(bands);
    if (const Status s = bandRow(lv, info, 4 * k - 1, m, lv->lowFirst(), lv->lowLast(), src, lh))
        return s;
    if (lv->highLast() >= lv->highFirst())
        if (const Status s = bandRow(lv, info, 4 * k, m, lv->highFirst(), lv->highLast(), src, hh))
            return s;
    lv->high.claim(m);
    const std::int64_t lo = lv->lo, hi = lv->hi;
    for (std::uint16_t b = 0; b < bands; ++b) {
        std::int32_t* d = lv->high.at(m, b) - lo;
        const std::int32_t* e = lh.ptr[b] - lh.origin;
        for (std::int64_t x = lo + (lo & 1); x <= hi; x += 2)
            d[x] = e[x >> 1];
        if (lv->highLast() >= lv->highFirst()) {
            const std::int32_t* q = hh.ptr[b] - hh.origin;
            for (std::int64_t x = lo | 1; x <= hi; x += 2)
                d[x] = q[x >> 1];
        }
    }
    return 0;
}

// Even row 2m after the vertical update: L(m) - round((H(m - 1) + H(m)) / 4), mirrored at the ends.
Status evenRow(MG3Synthesis::Level* lv, const MG3TileInfo& info, std::int64_t m, MG3SubbandSource& src)
{
    if (lv->even.has(m))
        return 0;
    const std::int64_t highRows = lv->height / 2;
    // The high band has height / 2 rows, and a missing neighbour is replaced by the nearest one.
    // With height 5 there are high rows 0 and 1: m = 0 uses row 0 twice, m = 2 uses row 1 twice.
    const std::int64_t up = m - 1 < 0 ? 0 : m - 1;
    const std::int64_t down = m >= highRows ? highRows - 1 : m;
    if (const Status s = lowRow(lv, info, m, src))
        return s;
    if (const Status s = highRow(lv, info, up, src))
        return s;
    if (const Status s = highRow(lv, info, down, src))
        return s;
    lv->even.claim(m);
    const std::size_t n = static_cast<std::size_t>(lv->hi - lv->lo + 1);
    for (std::uint16_t b = 0; b < info.bands; ++b) {
        const std::int32_t* l = lv->low.at(m, b);
        const std::int32_t* h0 = lv->high.at(up, b);
        const std::int32_t* h1 = lv->high.at(down, b);
        std::int32_t* d = lv->even.at(m, b);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t s = add(h0[i], h1[i]);
            d[i] = s ? sub(l[i], mg3QuarterRound(s)) : l[i];
        }
    }
    return 0;
}

// An even row is the vertical even row alone; an odd row is H(m) plus half the sum of the even
// rows around it. The horizontal step follows on the result.
Status levelRow(MG3Synthesis::Level* lv, const MG3TileInfo& info, std::int64_t y, MG3SubbandSource& src, Rows& out)
{
    out.origin = lv->lo;
    if (!lv->out.has(y)) {
        const std::int64_t m = y >> 1;
        const std::size_t n = static_cast<std::size_t>(lv->hi - lv->lo + 1);
        if (const Status s = evenRow(lv, info, m, src))
            return s;
        const bool odd = y & 1;
        // The last odd row of an even height has no even row below and uses the one above twice:
        // with height 6, y = 5 gives m = 2 and next = 2.
        const std::int64_t next = 2 * m + 2 <= lv->height - 1 ? m + 1 : m;
        if (odd) {
            if (const Status s = highRow(lv, info, m, src))
                return s;
            if (const Status s = evenRow(lv, info, next, src))
                return s;
        }
        lv->out.claim(y);
        for (std::uint16_t b = 0; b < info.bands; ++b) {
            std::int32_t* d = lv->out.at(y, b);
            const std::int32_t* e0 = lv->even.at(m, b);
            if (odd) {
                const std::int32_t* h = lv->high.at(m, b);
                const std::int32_t* e1 = lv->even.at(next, b);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int32_t s = add(e0[i], e1[i]);
                    d[i] = s ? add(h[i], mg3HalfRound(s)) : h[i];
                }
            } else {
                // Copied, not transformed in place, because the odd rows above and below still
                // need this row without its horizontal step.
                std::memcpy(d, e0, n * sizeof *d);
            }
            mg3Synthesize1D(d, lv->lo, lv->hi, lv->width);
        }
    }
    for (std::uint16_t b = 0; b < info.bands; ++b)
        out.ptr[b] = lv->out.at(y, b);
    return 0;
}

}  // namespace

Status MG3Synthesis::row(std::int64_t y, MG3SubbandSource& src, const std::int32_t** out)
{
    if (y < region_.y0 || y > region_.y1)
        return kMG3BadArgument;
    const MG3TileInfo& info = *info_;
    const std::size_t n = static_cast<std::size_t>(region_.x1 - region_.x0 + 1);
    Rows r(bands_);
    if (a_ == 0) {
        // The coarsest level is the low band alone.
        if (const Status s = src.row(0, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(region_.x0),
                                     static_cast<std::uint32_t>(region_.x1), r.ptr))
            return s;
        for (std::uint16_t b = 0; b < bands_; ++b)
            out[b] = r.ptr[b];
        return 0;
    }
    if (const Status s = levelRow(levels_[a_].get(), info, y, src, r))
        return s;
    // At full size or above there is no further residual, so the ring row itself is returned,
    // moved past the margin columns.
    if (a_ >= info.levels) {
        for (std::uint16_t b = 0; b < bands_; ++b)
            out[b] = r.ptr[b] + (region_.x0 - r.origin);
        return 0;
    }
    // A reduced level adds the next level's low-band residual.
    Rows ll(bands_);
    // The LL band of level a + 1 is as large as this level's image, so the row and columns carry
    // over unchanged. For a = 2 it is subband 9.
    if (const Status s = src.row(4 * (a_ + 1) - 3, static_cast<std::uint32_t>(y),
                                 static_cast<std::uint32_t>(region_.x0), static_cast<std::uint32_t>(region_.x1), ll.ptr))
        return s;
    for (std::uint16_t b = 0; b < bands_; ++b) {
        // The sum goes to out_, not into the ring, whose rows stay free of the residual. The next
        // call overwrites it.
        std::int32_t* d = out_.data() + b * n;
        const std::int32_t* s0 = r.ptr[b] + (region_.x0 - r.origin);
        for (std::size_t i = 0; i < n; ++i)
            d[i] = add(s0[i], ll.ptr[b][i]);
        out[b] = d;
    }
    return 0;
}

}  // namespace mrsid
