/*
 * Turns the coded segments of one block into 32-bit coefficients for each band, and holds the
 * integer colour lifting applied to decoded samples. decodeBlock zeroes a band's area, finds its
 * run of present planes and hands them to decodePlane from the most significant down, which runs
 * one pass per plane with either MQ or raw bits. Coefficients build up as sign and magnitude in
 * the output itself, while flags_ holds the neighbourhood state that selects contexts. Flags and
 * MQ contexts last for all planes of a band and are reset for the next, so plane order matters.
 */
#include "pixdump/decoder/mg3_blocks.h"

#include <algorithm>
#include <cstring>

namespace mrsid {

// --- MQ decoder --------------------------------------------------------------------------------

namespace {

struct MQQeEntry {
    std::uint16_t qe;
    // Next state after an MPS and after an LPS; a nonzero swap makes an LPS also flip which symbol
    // is the MPS.
    std::uint8_t nmps, nlps, swap;
};

// The probability states of the published MQ coder.
constexpr MQQeEntry kMQQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

constexpr std::uint32_t packed(int state, int mps)
{
    std::uint32_t shift = 0;
    // Ends for every state because no Qe in the table is zero; the smallest, 0x0001, needs a shift
    // of 15.
    while ((kMQQe[state].qe << shift & 0x8000) == 0)
        ++shift;
    return kMQQe[state].qe | static_cast<std::uint32_t>(state * 2 + mps) << 16 | shift << 24;
}

// Precomputes both successors of each state and MPS pair, so the decoder adapts with one load and
// a shift by 0 or 32. Entry 0 (state 0, MPS 0) has 0x02023401 in its low half, state 1 with MPS 0,
// and 0x02033401 in its high half, where the swap has turned the MPS to 1.
constexpr std::array<std::uint64_t, 94> buildNext()
{
    std::array<std::uint64_t, 94> t{};
    for (int i = 0; i < 47; ++i)
        for (int mps = 0; mps < 2; ++mps) {
            const MQQeEntry& q = kMQQe[i];
            t[i * 2 + mps] = packed(q.nmps, mps) | std::uint64_t{packed(q.nlps, q.swap ? 1 - mps : mps)} << 32;
        }
    return t;
}

}  // namespace

constexpr std::array<std::uint64_t, 94> kMQNext = buildNext();

void MQDecoder::setContext(int cx, std::uint8_t state, std::uint8_t mps) { cx_[cx] = packed(state, mps); }

void MQDecoder::resetContexts()
{
    for (int cx = 0; cx < kContexts; ++cx)
        setContext(cx, 0, 0);
    // These three contexts start away from state 0. State 46 has itself as both successors, so
    // context 18 keeps its probability.
    setContext(0, 4, 0);
    setContext(17, 3, 0);
    setContext(18, 46, 0);
}

// --- context tables ----------------------------------------------------------------------------

namespace {

// Layout of a coefficient's state word. The low byte tells which neighbours are significant, the
// next four bits which of the direct ones are positive, then come the coefficient's own two bits.
// buildTables and the shifts in pass rely on these positions, so they must change together.
constexpr std::uint32_t kSE = 0x01, kSW = 0x02, kNE = 0x04, kNW = 0x08, kE = 0x10, kW = 0x20, kN = 0x40, kS = 0x80,
                        kEPos = 0x100, kWPos = 0x200, kNPos = 0x400, kSPos = 0x800, kRefined = 0x1000,
                        kSignificant = 0x2000;

// Maps counts of significant neighbours (h and v 0 to 2, d 0 to 4) to labels 0 to 8. Table 1
// exchanges h and v, table 2 ranks diagonals first. For h=1, v=0, d=2, table 0 gives 6 but table 1
// gives 3.
int zeroContext(int h, int v, int d, int table)
{
    if (table == 1)
        std::swap(h, v);
    if (table == 2) {
        const int hv = h + v;
        if (d >= 3)
            return 8;
        if (d == 2)
            return hv >= 1 ? 7 : 6;
        if (d == 1)
            return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
        return hv >= 2 ? 2 : hv;
    }
    if (h == 2)
        return 8;
    if (h == 1)
        return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2)
        return 4;
    if (v == 1)
        return 3;
    return d >= 2 ? 2 : d;
}

MG3ContextTables buildTables()
{
    MG3ContextTables t{};
    for (int f = 0; f < 256; ++f) {
        const int h = (f >> 4 & 1) + (f >> 5 & 1), v = (f >> 6 & 1) + (f >> 7 & 1);
        const int d = (f & 1) + (f >> 1 & 1) + (f >> 2 & 1) + (f >> 3 & 1);
        for (int z = 0; z < 3; ++z) {
            t.zc[z][f] = static_cast<std::uint8_t>(zeroContext(h, v, d, z));
            t.pass[z][f] = t.zc[z][f];
            t.pass[z][f | 0x100] = t.zc[z][f];  // refined but not significant: cannot happen
            // The first refinement of a coefficient depends on whether it has a significant
            // neighbour; with the refined bit set, later ones all share label 16.
            t.pass[z][f | 0x200] = static_cast<std::uint8_t>(f ? 15 : 14);
            t.pass[z][f | 0x300] = 16;
        }
        // k: bits 0-3 east, west, north, south significant; bits 4-7 the same neighbours positive.
        const auto contrib = [f](int sig, int pos) { return f >> sig & 1 ? (f >> pos & 1 ? 1 : -1) : 0; };
        const int hc = std::clamp(contrib(0, 4) + contrib(1, 5), -1, 1);
        const int vc = std::clamp(contrib(2, 6) + contrib(3, 7), -1, 1);
        const int hs = hc < 0 ? -hc : hc;
        const int vs = hc < 0 ? -vc : vc;  // the table is symmetric under negating both
        // Negating both contributions maps to the same label, 9 to 13, and xf records that the
        // decoded sign must be flipped. With a negative west neighbour alone, f is 2, hc is -1 and
        // vc 0, giving label 12 and xf 1.
        t.sc[f] = static_cast<std::uint8_t>(hs == 1 ? 12 + vs : 9 + (vs != 0 ? 1 : 0));
        t.xf[f] = static_cast<std::uint8_t>(hc < 0 || (hc == 0 && vc < 0) ? 1 : 0);
    }
    return t;
}

}  // namespace

const MG3ContextTables& mg3ContextTables()
{
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe.
    static const MG3ContextTables tables = buildTables();
    return tables;
}

int mg3ZeroTableOf(std::uint32_t s)
{
    // Index 0 stands apart; the rest repeat in groups of four, so 2 and 6 use table 1, 4 and 8 use
    // table 2.
    if (s == 0)
        return 0;
    switch ((s - 1) % 4) {
    case 1: return 1;
    case 3: return 2;
    default: return 0;
    }
}

// --- block decoder -----------------------------------------------------------------------------

// Raw bits most significant first; bits past the segment read as 0.
class RawBits {
public:
    explicit RawBits(const MG3SegmentDescriptor& d) : p_(d.data), bits_(d.data ? d.length * 8 : 0) {}
    int next()
    {
        if (at_ >= bits_)
            return 0;
        const int b = p_[at_ >> 3] >> (7 - (at_ & 7)) & 1;
        ++at_;
        return b;
    }

private:
    const std::uint8_t* p_;
    std::uint64_t bits_;
    std::uint64_t at_ = 0;
};

void MG3BlockDecoder::decodePlane(const MG3SegmentDescriptor& d, std::uint32_t mask, std::int32_t* out,
                                  std::size_t stride)
{
    if (d.flags & MG3SegmentDescriptor::kRaw) {
        RawBits bits(d);
        pass<true>(bits, mask, out, stride);
    } else {
        RawBits none(MG3SegmentDescriptor{});
        // start reloads the code registers for this segment but leaves the contexts as the
        // previous plane adapted them.
        mq_.start(d.data, d.length);
        pass<false>(none, mask, out, stride);
    }
}

// Visits the window row by row. Neighbour flags are updated at once, so a coefficient that becomes
// significant already affects the contexts of those after it in the same plane.
template <bool raw>
void MG3BlockDecoder::pass(RawBits& bits, std::uint32_t mask, std::int32_t* out, std::size_t stride)
{
    const MG3ContextTables& t = mg3ContextTables();
    const std::uint8_t* labels = labels_;
    const std::ptrdiff_t fw = fw_;
    MQDecoder mq = mq_;  // a local copy, out of reach of the stores below
    const std::ptrdiff_t span = x1_ - x0_ + 1;
    for (std::int64_t y = y0_; y <= y1_; ++y) {
        // Both rows are walked from their ends by one index counting up to 0.
        std::uint32_t* const fEnd = flags_.data() + (y + 2) * fw + 2 + x1_ + 1;
        auto* const cEnd = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * stride + x1_ + 1);
        for (std::ptrdiff_t i = -span; i != 0; ++i) {
            std::uint32_t* const f = fEnd + i;
            std::uint32_t* const c = cEnd + i;
            const std::uint32_t w = *f;
            const std::uint32_t significant = w >> 13 & 1;
            // Significant coefficients are refined, the others coded for significance: one context
            // lookup for both, and the refinement taken without a branch.
            const std::uint32_t bit = raw ? bits.next() : mq.decode(labels[(w & 0xFF) | (w >> 4 & 0x300)]);
            *f = w | (w >> 1 & kRefined);
            *c |= mask & (0u - (bit & significant));
            if (!bit || significant)
                continue;
            *c |= mask;
            // Bits 4 to 11 of the state word, moved down to the index layout of sc and xf.
            const std::uint32_t k = w >> 4 & 0xFF;
            const int sign = (raw ? bits.next() : mq.decode(t.sc[k])) ^ t.xf[k];
            if (sign)
                *c |= 0x80000000u;
            *f = w | kSignificant;
            // Each neighbour records this coefficient from its own side: the one to the left gains
            // an east neighbour. The two-cell border around the block keeps these stores inside
            // flags_ without edge tests.
            f[-1] |= kE | (sign ? 0u : kEPos);
            f[1] |= kW | (sign ? 0u : kWPos);
            f[-fw] |= kS | (sign ? 0u : kSPos);
            f[fw] |= kN | (sign ? 0u : kNPos);
            // Diagonal bits feed the label lookup, which a raw pass does not make; its sign flip
            // depends on the four direct neighbours.
            if constexpr (!raw) {
                f[-fw - 1] |= kSE;
                f[-fw + 1] |= kSW;
                f[fw - 1] |= kNE;
                f[fw + 1] |= kNW;
            }
        }
    }
    // Hands the adapted contexts back for the next plane.
    mq_ = mq;
}

void MG3BlockDecoder::decodeBlock(const MG3BlockWindow& win, std::uint16_t bands, const MG3SegmentDescriptor* desc,
                                  std::int32_t* const* rows, std::size_t stride)
{
    const std::uint32_t w = win.width, h = win.height;
    fw_ = w + 4;
    labels_ = mg3ContextTables().pass[mg3ZeroTableOf(win.subband)];
    x0_ = win.x0, x1_ = win.x1, y0_ = win.y0, y1_ = win.y1;
    for (std::uint16_t b = 0; b < bands; ++b) {
        std::int32_t* out = rows[b];
        // Clears just the block's width in each row, as stride may span neighbouring blocks. Bands
        // without segments and coefficients outside the window stay zero.
        for (std::uint32_t y = 0; y < h; ++y)
            std::memset(out + std::size_t{y} * stride, 0, std::size_t{w} * sizeof(std::int32_t));
        const MG3SegmentDescriptor* d = desc + std::size_t{b} * kMG3Planes;
        // Planes start at 1: a segment at plane 0 would land in the sign bit.
        std::uint32_t first = 1;
        while (first < kMG3Planes && !(d[first].flags & MG3SegmentDescriptor::kPresent))
            ++first;
        if (first >= kMG3Planes)
            continue;
        std::uint32_t last = first;
        // Decoding stops at the first gap, so a present plane beyond it is ignored.
        while (last + 1 < kMG3Planes && d[last + 1].flags & MG3SegmentDescriptor::kPresent)
            ++last;
        if (x1_ < x0_ || y1_ < y0_)
            continue;
        flags_.assign(std::size_t{fw_} * (h + 4), 0);
        mq_.resetContexts();
        for (std::uint32_t p = first; p <= last; ++p)
            decodePlane(d[p], 1u << (31 - p), out, stride);
        // Sign-magnitude to two's complement with the reconstruction offset, without branches (the
        // signs and zeros of a block are coin tosses to a predictor). The arithmetic wraps as 32 bits.
        const std::uint32_t half = last == 31 ? 0 : 1u << (30 - last);
        // The offset alternates between half - 1 and half by the parity of y * w + x. With last =
        // 28 the lowest bit is worth 8 and half is 4, so a magnitude of 8 becomes 11 at even
        // positions and 12 at odd ones; zeros stay zero.
        const std::uint32_t even = half ? half - 1 : 0, odd = half ? 1 : 0;
        for (std::int64_t y = y0_; y <= y1_; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * stride);
            const auto parity = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * w);
            for (std::int64_t x = x0_; x <= x1_; ++x) {
                const std::uint32_t v = row[x], m = v & 0x7FFFFFFF, negative = 0u - (v >> 31);
                const std::uint32_t offset = (even + ((parity + static_cast<std::uint32_t>(x)) & odd)) & (0u - (m != 0));
                row[x] = ((m + offset) ^ negative) - negative;
            }
        }
    }
}

// --- colour step -------------------------------------------------------------------------------

std::uint8_t inverseColourCode(std::uint8_t stored)
{
    // Codes 4 and 10 trade places because each lifting undoes the other.
    switch (stored) {
    case 1: return 1;
    case 4:
    case 7: return 10;
    case 10:
    case 13: return 4;
    default: return 254;
    }
}

namespace {

// x / 16384 rounded to the nearest integer, halves up.
inline std::int64_t q14(std::int64_t x) { return (x + 8192) >> 14; }

}  // namespace

// Replaces each triple in place, with 64-bit intermediates so the products do not overflow. The
// samples 100, 50, 50 give u=50, v=0, d=50, e=59, g=15 and are stored as 65, 59, 21.
void colourLiftForward(std::int32_t* p0, std::int32_t* p1, std::int32_t* p2, std::size_t step, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, p0 += step, p1 += step, p2 += step) {
        const std::int64_t c0 = *p0, c1 = *p1, c2 = *p2;
        const std::int64_t u = c0 - c1, v = c2 - c1;
        const std::int64_t d = u + q14(-22640 * v);
        const std::int64_t e = v + q14(19309 * d);
        const std::int64_t g = c1 + q14(24279 * v - 11469 * u);
        const std::int64_t d2 = d + g;
        const std::int64_t g2 = g + q14(19637 * e) - d2;
        *p0 = static_cast<std::int32_t>(d2);
        *p1 = static_cast<std::int32_t>(e);
        *p2 = static_cast<std::int32_t>(g2);
    }
}

void colourLiftInverse(std::int32_t* p0, std::int32_t* p1, std::int32_t* p2, std::size_t step, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, p0 += step, p1 += step, p2 += step) {
        const std::int64_t c0 = *p0, c1 = *p1, c2 = *p2;
        // A zero triple maps to itself, so skipping it changes nothing.
        if ((c0 | c1 | c2) == 0)
            continue;
        // Recomputes the forward step's rounded terms in reverse order and subtracts them, which
        // makes the round trip exact despite rounding. From 65, 59, 21 it finds g=15, e=0, b=50
        // and g2=50, restoring 100, 50, 50.
        const std::int64_t g = c2 + c0 - q14(19637 * c1);
        const std::int64_t e = c1 - q14(19309 * (c0 - g));
        const std::int64_t b = c0 - g - q14(-22640 * e);
        const std::int64_t g2 = g - q14(24279 * e - 11469 * b);
        *p0 = static_cast<std::int32_t>(b + g2);
        *p1 = static_cast<std::int32_t>(g2);
        *p2 = static_cast<std::int32_t>(e + g2);
    }
}

void inverseColourTransform(std::uint8_t code, std::int32_t* const* bands, std::size_t count)
{
    // Any code other than 10 and 4, including 254, leaves the samples as they are.
    if (code == 10)
        colourLiftForward(bands[0], bands[1], bands[2], 1, count);
    else if (code == 4)
        colourLiftInverse(bands[0], bands[1], bands[2], 1, count);
}

}  // namespace mrsid
