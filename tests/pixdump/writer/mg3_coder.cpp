// Coding building blocks of the MG3 test writer: rounding and the 5/3 lifting, the colour
// lifting, the block order, the MQ coder and the bit-plane pass of one code block.
#include "tests/pixdump/writer/mg3_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <stdexcept>

namespace mg3writer::detail {

// ---- rounding and the 5/3 lifting -------------------------------------------------------------

namespace {

// C++ division truncates toward zero, so a nonzero remainder with operands of opposite sign leaves
// the quotient one too high. For -5 / 4 the division gives -1 with remainder -1, and the
// correction yields -2. The divisor must not be zero.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

// Floor division by a shift, then up by one when the remainder is above half, or exactly half
// with an odd quotient.
int32_t quarterRound(int32_t s)
{
    // The right shift floors negative values as well, and the mask gives the matching remainder 0
    // to 3. Ties go to the even result: s = 6 gives q = 1, r = 2 and rounds to 2, s = 10 gives q =
    // 2, r = 2 and stays 2, s = -2 gives q = -1, r = 2 and rounds to 0.
    const int32_t q = s >> 2, r = s & 3;
    return q + ((r > 2 || (r == 2 && (q & 1))) ? 1 : 0);
}

// Halves with ties to even. The increment needs both an odd s, meaning a remainder of one half,
// and an odd floor quotient: 3 becomes 2, while 5 stays at 2.
int32_t halfRound(int32_t s)
{
    const int32_t q = s >> 1;
    return q + (s & q & 1);
}

// Whole-sample symmetric extension: x[-1] = x[1], x[n] = x[n-2]. `lines` parallel lines whose
// samples lie `lineStep` apart, sample i of a line at i * stride.
namespace {

// Lifts in place and leaves the two halves interleaved, low-pass at even and high-pass at odd
// indices. For {1, 5, 2} the forward predict makes the middle 5 - halfRound(3) = 3, then the
// update adds quarterRound(6) = 2 to both ends, giving {3, 3, 4}. The inverse subtracts the same
// 2s first and then adds back the same halfRound(3).
template <bool Forward>
void lift53(int32_t* x, size_t n, size_t stride, size_t lines, size_t lineStep)
{
    // The mirrored neighbour of sample 0 is sample 1, so a line of one sample would read outside
    // the data.
    if (n < 2)
        throw std::invalid_argument("5/3 line shorter than 2");
    // One step writes samples of one parity and reads just the other parity, so the result doesn't
    // depend on the order in which samples are visited and no copy is needed.
    auto step = [&](size_t first, bool predict) {
        for (size_t i = first; i < n; i += 2) {
            int32_t* c = x + i * stride;
            const int32_t* l = x + (i > 0 ? i - 1 : 1) * stride;
            const int32_t* r = x + (i + 1 < n ? i + 1 : i - 1) * stride;
            for (size_t j = 0, o = 0; j < lines; ++j, o += lineStep) {
                const int32_t d = predict ? halfRound(l[o] + r[o]) : quarterRound(l[o] + r[o]);
                // Predict subtracts in the forward direction and adds in the inverse; update does
                // the opposite. Both directions compute d from identical neighbours, which makes
                // the rounding cancel exactly.
                c[o] += (Forward == predict) ? -d : d;
            }
        }
    };
    // The inverse must undo the steps in reverse order: the even samples have to be restored
    // before the odd ones can be predicted from them.
    if (Forward) {
        step(1, true);
        step(0, false);
    } else {
        step(0, false);
        step(1, true);
    }
}

}  // namespace

void forward53(int32_t* x, size_t n, size_t stride, size_t lines, size_t lineStep)
{
    lift53<true>(x, n, stride, lines, lineStep);
}

void inverse53(int32_t* x, size_t n, size_t stride, size_t lines, size_t lineStep)
{
    lift53<false>(x, n, stride, lines, lineStep);
}

// ---- colour lifting (Q14 constants, halves rounded up) ------------------------------------------

namespace {
// Adding half of 16384 before the floor rounds to nearest with ties upward, for negative input
// too: 8192 gives 1 and -8192 gives 0. A truncating division would break that symmetry around zero
// shifts.
int64_t q14(int64_t x) { return floorDiv(x + 8192, 16384); }
}  // namespace

// Works on differences from c1 through a chain of lifting steps, each adding a rounded function of
// values the inverse can recover. The transform is therefore exactly reversible despite the
// rounding. Equal inputs make both differences zero: (100, 100, 100) becomes (100, 0, 0). Products
// are formed in 64 bits because the constants would overflow 32.
std::array<int32_t, 3> colourForward(int32_t c0, int32_t c1, int32_t c2)
{
    const int64_t u = int64_t(c0) - c1, v = int64_t(c2) - c1;
    const int64_t d = u + q14(-22640 * v);
    const int64_t e = v + q14(19309 * d);
    const int64_t g = c1 + q14(24279 * v - 11469 * u);
    const int64_t d2 = d + g;
    const int64_t g2 = g + q14(19637 * e) - d2;
    return {int32_t(d2), int32_t(e), int32_t(g2)};
}

std::array<int32_t, 3> colourInverse(int32_t c0, int32_t c1, int32_t c2)
{
    // Undoes colourForward from its last step backwards. g comes first because c0 - g is the
    // forward d, which is needed to recover v (here e), and that in turn is needed to recover u
    // (here b). Reordering these lines would break the exact round trip.
    const int64_t g = int64_t(c2) + c0 - q14(19637 * int64_t(c1));
    const int64_t e = c1 - q14(19309 * (c0 - g));
    const int64_t b = c0 - g - q14(-22640 * e);
    const int64_t g2 = g - q14(24279 * e - 11469 * b);
    return {int32_t(b + g2), int32_t(g2), int32_t(e + g2)};
}

// ---- block order ------------------------------------------------------------------------------

BlockOrder::BlockOrder(uint8_t code, uint32_t width, uint32_t height, uint32_t levels, uint32_t blockSize)
    : code_(code), levels_(levels), bs_(blockSize)
{
    if (code != 1 && code != 5)
        throw std::invalid_argument("block order code");
    if (blockSize == 0)
        throw std::invalid_argument("block size 0");
    const uint32_t n = levels, count = 4 * n + 1;
    const auto table = subbands(width, height, levels, blockSize);
    // Running block counts: before_[s] is the number of blocks in the subbands ahead of s, with
    // the grand total in the extra last entry.
    before_.assign(count + 1, 0);
    for (uint32_t s = 0; s < count; ++s) {
        before_[s + 1] = before_[s] + table[s].blockRows * table[s].blockColumns;
        tableCols_.push_back(table[s].blockColumns);
    }
    count_ = before_[count];
    // Code 5, or an image without decomposition levels, is numbered subband by subband in raster
    // order, for which the counts above are enough. The tables below serve the interleaved order
    // of code 1.
    if (code == 5 || n == 0)
        return;

    hgt_.assign(count, 0);
    cols_.assign(count, 0);
    full_.assign(count, 0);
    poff_.assign(count, 0);
    unit_.assign(n + 1, 0);
    uint32_t h = height, w = width;
    for (uint32_t k = n; k >= 1; --k) {
        // Walks from the finest level n down to 1. The low half takes the extra line or column of
        // an odd size, so a height of 255 splits into 128 and 127. Bands 4k-2 and 4k are high-pass
        // horizontally, 4k-1 and 4k vertically.
        const uint32_t ch = (h + 1) / 2, fh = h / 2, cw = (w + 1) / 2, fw = w / 2;
        hgt_[4 * k - 3] = hgt_[4 * k - 2] = ch;
        hgt_[4 * k - 1] = hgt_[4 * k] = fh;
        cols_[4 * k - 3] = cols_[4 * k - 1] = (cw - 1) / bs_ + 1;
        cols_[4 * k - 2] = cols_[4 * k] = (fw - 1) / bs_ + 1;
        // Number of blocks in one block row taken across the four bands of level k, the unit by
        // which ordinal() counts whole rows.
        unit_[k] = cols_[4 * k - 3] + cols_[4 * k - 2] + cols_[4 * k - 1] + cols_[4 * k];
        h = ch;
        w = cw;
    }
    // Subband 0 has the size of band 1 and travels with level 1, so its columns are added to that
    // level's row unit.
    hgt_[0] = hgt_[1];
    cols_[0] = cols_[1];
    unit_[1] += cols_[0];
    uint32_t partial = 0;
    for (uint32_t s = 0; s < count; ++s) {
        // Block rows of full height are interleaved between levels. A shorter bottom row is kept
        // out of that and goes behind all full rows, in subband order, with poff_ as its offset
        // there.
        full_[s] = hgt_[s] / bs_;
        fullTotal_ += full_[s] * cols_[s];
        poff_[s] = partial;
        if (hgt_[s] % bs_ != 0)
            partial += cols_[s];
    }
}

// Computes the position of block (r, c) of subband s directly, without building the sequence. For
// a full row under code 1 it adds the blocks ahead of it in its own level, then the block rows of
// finer and coarser levels that come first. The caller must pass indices that lie within the
// subband.
uint32_t BlockOrder::ordinal(uint32_t s, uint32_t r, uint32_t c) const
{
    const uint32_t n = levels_;
    if (code_ == 5 || n == 0)
        return before_[s] + r * tableCols_[s] + c;
    if (r >= full_[s])
        return fullTotal_ + poff_[s] + c;
    // i is the level and g the place within it: 1 to 4 for bands 4i-3 to 4i, and 0 for subband 0,
    // which is put in level 1 by the extra one. Subband 6, for example, gives i = 2 and g = 2.
    const uint32_t i = (s + 3 + (s == 0 ? 1 : 0)) / 4;
    const uint32_t g = s + 4 - 4 * i;
    uint32_t ord = unit_[i] * r + c;
    // Within one block row of a level the bands follow in index order, with subband 0 leading in
    // level 1, so the columns of the bands ahead are added.
    if (i == 1 && g > 0)
        ord += cols_[0];
    if (g > 1)
        ord += cols_[4 * i - 3];
    if (g > 2)
        ord += cols_[4 * i - 2];
    if (g > 3)
        ord += cols_[4 * i - 1];
    // Last line the block row covers in its band. A vertically high-pass row counts as ending one
    // line later if the low-pass band beside it still has such a line. This shift decides its
    // place against other levels.
    uint32_t e0 = (r + 1) * bs_ - 1;
    if (g > 2 && e0 + 1 < hgt_[s - 2])
        ++e0;
    uint32_t e = e0;
    for (uint32_t k = i + 1; k <= n; ++k) {
        // Converts the line to a count of lines needed one level finer, capped at the band height.
        // With 64-line blocks, row 0 of level 1 gives e0 = 63 and 2 * 63 + 3 = 129, so two block
        // rows of level 2 precede it if that band is tall enough.
        e = std::min(2 * e + 3, hgt_[4 * k - 3]);
        ord += (e / bs_) * unit_[k];
        // On an exact block boundary the high-pass bands are one line behind, so their last
        // counted row is taken back. At the bottom this applies if they are shorter: with heights
        // 128 and 127 and 64-line blocks, the low bands have two full rows but the high bands just
        // one.
        if (e % bs_ == 0 && (e < hgt_[4 * k - 3] || hgt_[4 * k - 1] < hgt_[4 * k - 3]))
            ord -= cols_[4 * k - 1] + cols_[4 * k];
    }
    e = e0;
    for (uint32_t k = i - 1; k >= 1; --k) {
        // Fewer than three lines reach no line of the coarser level, and the unsigned subtraction
        // below would wrap.
        if (e < 3)
            break;
        e = (e - 3) / 2;
        const uint32_t t = e + 1;
        ord += (t / bs_) * unit_[k];
        if (t % bs_ == 0)
            ord -= cols_[4 * k - 1] + cols_[4 * k];
    }
    return ord;
}

// ---- MQ coder ---------------------------------------------------------------------------------

const QeEntry kQe[47] = {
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

// The band passes use contexts 0 to 8 for zero coding, 9 to 13 for signs and 14 to 16 for
// refinement. State 46 leads back to itself in kQe, so context 18 never adapts. Encoder and
// decoder must start from identical states.
void resetContexts(std::array<MqContext, 19>& cx)
{
    for (auto& c : cx)
        c = {0, 0};
    cx[0].state = 4;
    cx[17].state = 3;
    cx[18].state = 46;
}

// The placeholder byte gives byteOut() a previous byte to inspect from the start; finish() drops
// it again.
MqEncoder::MqEncoder() { out_.push_back(0); }

void MqEncoder::byteOut()
{
    // After a 0xFF the next byte carries seven new bits, and its top bit receives a possible
    // carry. The carry therefore never has to travel back through the 0xFF.
    if (out_.back() == 0xFF) {
        out_.push_back(uint8_t(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
    }
    // Bit 27 is a carry into the byte already written. If that turns it into 0xFF, the stuffing
    // rule applies to the next byte at once; otherwise the cast and mask below discard the carry
    // bit.
    if (c_ >= 0x8000000) {
        ++out_.back();
        if (out_.back() == 0xFF) {
            c_ &= 0x7FFFFFF;
            out_.push_back(uint8_t(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
            return;
        }
    }
    out_.push_back(uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
}

std::vector<uint8_t> MqEncoder::finish()
{
    // Chooses a value inside the final interval [c, c + a) with as many trailing 1-bits as fit,
    // since the decoder supplies 1-bits after the end of the data. The two byteOut() calls then
    // push out the remaining significant bits.
    const uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top)
        c_ -= 0x8000;
    c_ <<= ct_;
    byteOut();
    c_ <<= ct_;
    byteOut();
    if (out_[0] != 0)
        throw std::logic_error("MQ carry into the byte before the segment");
    std::vector<uint8_t> bytes(out_.begin() + 1, out_.end());
    // A final 0xFF is redundant: MqDecoder::next() returns the same byte once the data runs out.
    if (!bytes.empty() && bytes.back() == 0xFF)
        bytes.pop_back();
    return bytes;
}

MqDecoder::MqDecoder(const uint8_t* data, size_t length) : data_(data), length_(length)
{
    // Primes the register so that the 16 bits compared in decode() are in its upper half. byteIn()
    // has to follow the first next() because it looks at last_ to detect a stuffed byte.
    c_ = uint32_t(next()) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
}

uint8_t MqDecoder::next()
{
    // Past the end: 1-bits for ever (0xFF, or 0x7F after a 0xFF).
    const uint8_t b = pos_ < length_ ? data_[pos_] : (last_ == 0xFF ? 0x7F : 0xFF);
    if (pos_ < length_)
        ++pos_;
    last_ = b;
    return b;
}

void MqDecoder::byteIn()
{
    // The flag must be saved before next() replaces last_. After a 0xFF the byte is placed one bit
    // higher and counts as seven bits, matching the stuffing done by byteOut().
    const bool afterFF = last_ == 0xFF;
    const uint32_t b = next();
    if (afterFF) {
        c_ += b << 9;
        ct_ = 7;
    } else {
        c_ += b << 8;
        ct_ = 8;
    }
}

// Splits the interval by the estimate qe, picks the part holding the code value, and adapts the
// context just when renormalisation is needed. Encoder and decoder stay in step as long as they
// present the same contexts in the same order.
int MqDecoder::decode(MqContext& cx)
{
    const QeEntry& q = kQe[cx.state];
    a_ -= q.qe;
    int d;
    if ((c_ >> 16) < q.qe) {
        // Conditional exchange: when the remaining interval has become smaller than qe, the two
        // parts swap meaning and this one stands for the more probable symbol. The branch at the
        // other part applies the mirrored test.
        if (a_ < q.qe) {
            d = cx.mps;
            cx.state = q.nmps;
        } else {
            d = 1 - cx.mps;
            if (q.sw)
                cx.mps ^= 1;
            cx.state = q.nlps;
        }
        a_ = q.qe;
    } else {
        c_ -= uint32_t(q.qe) << 16;
        if ((a_ & 0x8000) != 0)
            return cx.mps;
        if (a_ < q.qe) {
            d = 1 - cx.mps;
            if (q.sw)
                cx.mps ^= 1;
            cx.state = q.nlps;
        } else {
            d = cx.mps;
            cx.state = q.nmps;
        }
    }
    // Doubles the interval until bit 15 is set again, fetching a byte whenever the available bits
    // are used up.
    do {
        if (ct_ == 0)
            byteIn();
        a_ <<= 1;
        c_ <<= 1;
        --ct_;
    } while ((a_ & 0x8000) == 0);
    return d;
}

// ---- context tables ---------------------------------------------------------------------------

namespace {

// Layout of a flag word: bits 0 to 3 mark significant diagonal neighbours, 4 to 7 significant
// direct neighbours, 8 to 11 which of those are positive, 12 and 13 the coefficient's own state.
// The low byte thus indexes the zero-coding tables, and bits 4 to 11 the sign tables.
constexpr uint32_t kSigE = 0x10, kSigW = 0x20, kSigN = 0x40, kSigS = 0x80;
constexpr uint32_t kPosE = 0x100, kPosW = 0x200, kPosN = 0x400, kPosS = 0x800;
constexpr uint32_t kRefined = 0x1000, kSignificant = 0x2000;

int zcLowPass(int h, int v, int d)
{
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

int zcDiagonal(int hv, int d)
{
    if (d >= 3)
        return 8;
    if (d == 2)
        return hv >= 1 ? 7 : 6;
    if (d == 1)
        return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
    return hv >= 2 ? 2 : hv;
}

// Gives 0 for an insignificant neighbour, otherwise 1 or -1 by its sign.
int contribution(uint32_t k, uint32_t sig, uint32_t pos)
{
    return (k & sig) == 0 ? 0 : (k & pos) != 0 ? 1 : -1;
}

// Sign context and flip bit for the neighbour bits k = (flags >> 4) & 0xFF.
std::pair<uint8_t, uint8_t> signOf(uint32_t k)
{
    // Neighbourhoods that are negatives of each other share a context, and the flip bit tells them
    // apart. If just the east neighbour is significant and negative, k = 1, h = -1 and v = 0,
    // giving context 12 with flip 1.
    const uint32_t f = k << 4;
    const int h = std::clamp(contribution(f, kSigE, kPosE) + contribution(f, kSigW, kPosW), -1, 1);
    const int v = std::clamp(contribution(f, kSigN, kPosN) + contribution(f, kSigS, kPosS), -1, 1);
    if (h == 0)
        return {uint8_t(v == 0 ? 9 : 10), uint8_t(v < 0 ? 1 : 0)};
    const uint8_t ctx = uint8_t(v == h ? 13 : v == 0 ? 12 : 11);
    return {ctx, uint8_t(h < 0 ? 1 : 0)};
}

struct Tables {
    std::array<std::array<uint8_t, 256>, 3> zc{};  // low-pass/LH, HL, HH
    std::array<uint8_t, 256> sc{}, xf{};
    Tables()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            const int h = ((n & kSigE) != 0) + ((n & kSigW) != 0);
            const int v = ((n & kSigN) != 0) + ((n & kSigS) != 0);
            const int d = std::popcount(n & 0x0Fu);
            zc[0][n] = uint8_t(zcLowPass(h, v, d));
            // The HL band uses the low-pass rule with horizontal and vertical counts exchanged.
            zc[1][n] = uint8_t(zcLowPass(v, h, d));
            zc[2][n] = uint8_t(zcDiagonal(h + v, d));
            const auto [ctx, flip] = signOf(n);
            sc[n] = ctx;
            xf[n] = flip;
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

const std::array<uint8_t, 256>& zcTableOf(uint32_t subband)
{
    // Subband 0 needs its own test: 0 - 1 wraps in unsigned arithmetic and would select the HH
    // table.
    if (subband == 0)
        return tables().zc[0];
    switch ((subband - 1) % 4) {
    case 1:
        return tables().zc[1];
    case 3:
        return tables().zc[2];
    default:
        return tables().zc[0];
    }
}

// Flag updates when the coefficient at index i becomes significant.
void markSignificant(uint32_t* f, size_t i, size_t stride, bool negative, bool diagonals)
{
    // Neighbours are marked from their own point of view: the cell to the left gets the east bit.
    // Diagonal bits are merely counted by the tables, so their individual positions carry no
    // meaning. The border cells absorb writes beyond the block edge.
    f[i] |= kSignificant;
    f[i - 1] |= kSigE;
    f[i + 1] |= kSigW;
    f[i - stride] |= kSigS;
    f[i + stride] |= kSigN;
    if (diagonals) {
        f[i - stride - 1] |= 0x01;
        f[i - stride + 1] |= 0x02;
        f[i + stride - 1] |= 0x04;
        f[i + stride + 1] |= 0x08;
    }
    if (!negative) {
        f[i - 1] |= kPosE;
        f[i + 1] |= kPosW;
        f[i - stride] |= kPosS;
        f[i + stride] |= kPosN;
    }
}

// What the passes over one band of a block share: its zero-coding table, the flag words with
// their two-cell border, and the MQ contexts (reset once per block and band).
struct PassState {
    PassState(uint32_t width, uint32_t height, uint32_t subband)
        : zc(zcTableOf(subband)), t(tables()), stride(size_t(width) + 4), flags(stride * (size_t(height) + 4), 0)
    {
        resetContexts(cx);
    }
    const std::array<uint8_t, 256>& zc;
    const Tables& t;
    // Must stay declared before flags, whose initialiser uses it; members are initialised in
    // declaration order.
    size_t stride;
    std::vector<uint32_t> flags;
    std::array<MqContext, 19> cx;
};

// Packs bits from the most significant end and fills the last byte with zeros. finish() moves the
// buffer out, so it is meant to be called once.
class RawWriter {
public:
    void put(int bit)
    {
        cur_ = uint8_t(cur_ << 1 | (bit & 1));
        if (++n_ == 8) {
            bytes_.push_back(cur_);
            cur_ = 0;
            n_ = 0;
        }
    }
    std::vector<uint8_t> finish()
    {
        if (n_ > 0)
            bytes_.push_back(uint8_t(cur_ << (8 - n_)));
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

// Counterpart of RawWriter. It keeps a reference, so the byte vector must outlive it. Reading past
// the end throws, whereas the MQ decoder continues with 1-bits.
class RawReader {
public:
    explicit RawReader(const std::vector<uint8_t>& b) : bytes_(b) {}
    int get()
    {
        if (pos_ >= bytes_.size() * 8)
            throw std::out_of_range("raw plane shorter than its pass");
        const int bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return bit;
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

}  // namespace

uint8_t zeroContext(uint32_t subband, uint32_t neighbourhood) { return zcTableOf(subband)[neighbourhood & 0xFF]; }
uint8_t signContext(uint32_t k) { return tables().sc[k & 0xFF]; }
uint8_t signFlip(uint32_t k) { return tables().xf[k & 0xFF]; }

// ---- one band of one block --------------------------------------------------------------------

namespace {

// The window clipped to the block; empty windows come back as x0 = 1, x1 = 0.
Window clipped(const Window& w, uint32_t width, uint32_t height)
{
    // For a zero width or height the subtraction wraps to a huge limit, which the explicit zero
    // tests below catch. The bounds are inclusive, so the pair 1, 0 makes loops and inside tests
    // fail without special handling.
    Window c{w.x0, std::min(w.x1, width - 1), w.y0, std::min(w.y1, height - 1)};
    if (c.x0 > c.x1 || c.y0 > c.y1 || width == 0 || height == 0)
        return {1, 0, 1, 0};
    return c;
}

}  // namespace

CodedBand encodeBand(const int32_t* values, uint32_t width, uint32_t height, uint32_t subband, uint32_t lastPlane,
                     const std::function<bool(uint32_t plane)>& raw, const Window& window)
{
    const Window win = clipped(window, width, height);
    CodedBand out;
    const size_t count = size_t(width) * height;
    std::vector<uint32_t> mag(count);
    uint32_t maxMag = 0;
    for (size_t i = 0; i < count; ++i) {
        // Widening before taking the absolute value keeps the most negative int32_t defined; its
        // magnitude 2^31 is then rejected.
        mag[i] = uint32_t(std::llabs(int64_t(values[i])));
        if (mag[i] > 0x7FFFFFFFu)
            throw std::invalid_argument("coefficient beyond 31 bits");
        const uint32_t x = uint32_t(i % width), y = uint32_t(i / width);
        const bool inside = x >= win.x0 && x <= win.x1 && y >= win.y0 && y <= win.y1;
        // The passes visit just the window, so a nonzero value outside would be lost without
        // notice.
        if (!inside && mag[i] != 0)
            throw std::invalid_argument("coefficient outside the decode window");
        maxMag = std::max(maxMag, mag[i]);
    }
    if (maxMag == 0)
        return out;
    // Plane p has weight 2^(31 - p), and coding starts at the top bit of the largest magnitude. A
    // maximum of 5 gives first = 29, so planes 29, 30 and 31 carry the weights 4, 2 and 1.
    const uint32_t first = 31 - uint32_t(std::bit_width(maxMag) - 1);
    const uint32_t last = std::min<uint32_t>(lastPlane, 31);
    if (last < first)
        return out;
    out.first = first;
    out.last = last;

    // Flags and contexts live across the planes of the band, while every MQ segment gets a fresh
    // coder. A raw plane updates the flags but leaves the contexts untouched.
    PassState st(width, height, subband);
    for (uint32_t p = first; p <= last; ++p) {
        const uint32_t m = 1u << (31 - p);
        Segment seg;
        seg.plane = p;
        seg.raw = raw && raw(p);
        // One raster pass; `put` is the plane's coder (raw bits or MQ), instantiated for each.
        auto pass = [&](auto&& put) {
            for (uint32_t y = win.y0; y <= win.y1; ++y) {
                uint32_t* f = &st.flags[(size_t(y) + 2) * st.stride + 2];
                const uint32_t* mg = &mag[size_t(y) * width];
                const int32_t* val = values + size_t(y) * width;
                for (uint32_t x = win.x0; x <= win.x1; ++x) {
                    const uint32_t fx = f[x];
                    const int bit = (mg[x] & m) != 0;
                    if (fx & kSignificant) {
                        // The first refinement uses context 14 or 15, depending on whether a
                        // neighbour is significant; later ones use 16.
                        put(bit, (fx & kRefined) ? 16 : (fx & 0xFF) ? 15 : 14);
                        f[x] |= kRefined;
                        continue;
                    }
                    put(bit, st.zc[fx & 0xFF]);
                    if (!bit)
                        continue;
                    const uint32_t k = (fx >> 4) & 0xFF;
                    const bool negative = val[x] < 0;
                    // The sign follows directly after the bit that makes a coefficient
                    // significant, XORed with the predicted flip, in raw planes as well. The
                    // neighbours are marked afterwards, so later coefficients of this same pass
                    // already see it.
                    put(int(negative) ^ st.t.xf[k], st.t.sc[k]);
                    // Raw planes leave the diagonal bits unset, and they stay unset for these
                    // coefficients in later planes. decodeBand() must do the same or its contexts
                    // would diverge.
                    markSignificant(f, x, st.stride, negative, !seg.raw);
                }
            }
        };
        if (seg.raw) {
            RawWriter rw;
            pass([&](int bit, int) { rw.put(bit); });
            seg.bytes = rw.finish();
        } else {
            MqEncoder mq;
            pass([&](int bit, int ctx) { mq.encode(bit, st.cx[size_t(ctx)]); });
            seg.bytes = mq.finish();
        }
        out.segments.push_back(std::move(seg));
    }
    return out;
}

std::vector<int32_t> decodeBand(const CodedBand& band, uint32_t width, uint32_t height, uint32_t subband,
                                const Window& window)
{
    const Window win = clipped(window, width, height);
    const size_t count = size_t(width) * height;
    std::vector<int32_t> out(count, 0);
    // An all-zero or fully truncated band has no segments and decodes to zeros.
    if (band.first > band.last || band.segments.empty())
        return out;
    std::vector<uint32_t> mag(count, 0);
    std::vector<uint8_t> negative(count, 0);
    PassState st(width, height, subband);
    // Repeats the encoder's pass step by step, rebuilding the same flags and contexts from the
    // decoded bits. Segments must therefore be in plane order.
    for (const Segment& seg : band.segments) {
        const uint32_t m = 1u << (31 - seg.plane);
        MqDecoder mq(seg.bytes.data(), seg.bytes.size());
        RawReader rr(seg.bytes);
        auto get = [&](int ctx) { return seg.raw ? rr.get() : mq.decode(st.cx[ctx]); };
        for (uint32_t y = win.y0; y <= win.y1; ++y) {
            for (uint32_t x = win.x0; x <= win.x1; ++x) {
                const size_t fi = (size_t(y) + 2) * st.stride + x + 2, vi = size_t(y) * width + x;
                const uint32_t f = st.flags[fi];
                if (f & kSignificant) {
                    if (get((f & kRefined) ? 16 : (f & 0xFF) ? 15 : 14))
                        mag[vi] |= m;
                    st.flags[fi] |= kRefined;
                    continue;
                }
                if (!get(st.zc[f & 0xFF]))
                    continue;
                mag[vi] |= m;
                const uint32_t k = (f >> 4) & 0xFF;
                negative[vi] = uint8_t(get(st.t.sc[k]) ^ st.t.xf[k]);
                markSignificant(st.flags.data(), fi, st.stride, negative[vi] != 0, !seg.raw);
            }
        }
    }
    const uint32_t last = band.segments.back().plane;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t vi = size_t(y) * width + x;
            int64_t v = mag[vi];
            // Fills in the planes that were not coded with about half their range, alternating by
            // raster index because the midpoint falls between two integers. With last = 29, h = 2,
            // so a magnitude of 4 becomes 5 at even and 6 at odd indices. Zeros stay zero.
            if (v != 0 && last != 31) {
                const int64_t h = int64_t(1) << (30 - last);
                v += ((size_t(y) * width + x) & 1) ? h : h - 1;
            }
            out[vi] = int32_t(negative[vi] ? -v : v);
        }
    }
    return out;
}

namespace {

// Span [a, b] of the valid rectangle in a subband `shift` levels down (inclusive; may be empty).
std::pair<int64_t, int64_t> bandWindow(int shift, bool high, int64_t n, int64_t a, int64_t b)
{
    if (shift == 0)
        return {a, b};
    // Scales the span to the band with a margin of one coefficient, then clips it to the band. For
    // n = 100, shift = 2 and span 40 to 59, the low band gives 10 to 15 and the high band 9 to 15.
    const int64_t start = std::max<int64_t>(0, (a >> shift) - (high ? 1 : 0));
    // A high band has fewer coefficients for some sizes; taking off half a step before the shift
    // yields its last index.
    const int64_t nn = high ? n - (int64_t(1) << (shift - 1)) : n;
    const int64_t end = b == 0 ? 0 : std::min(((b - 1) >> shift) + 1, (nn - 1) >> shift);
    return {start, end};
}

}  // namespace

Window decodeWindow(uint32_t levels, uint32_t width, uint32_t height, const ValidRect& valid, uint32_t subband,
                    uint32_t bx, uint32_t by, uint32_t bw, uint32_t bh)
{
    // Subband 0 has the geometry of band 1. Bands 1 to 4 are the coarsest level and get the
    // largest shift, which shrinks by one per finer level and by the level offset.
    const uint32_t t = subband == 0 ? 1 : subband;
    const int shift = int(levels) - int((t - 1) / 4) - int(valid.levelOffset);
    if (shift < 0)
        throw std::invalid_argument("level offset beyond what the writer supports");
    const bool highX = t % 2 == 0, highY = ((t - 1) & 2) == 2;
    const uint32_t f = valid.levelOffset;
    // Image size after dropping f levels, rounded up: a width of 101 with f = 1 becomes 51. The
    // valid rectangle is measured against this reduced size.
    const int64_t nw = f ? ((int64_t(width) - 1) >> f) + 1 : width;
    const int64_t nh = f ? ((int64_t(height) - 1) >> f) + 1 : height;
    // Block-local span [start', end'] of a band span; an empty one as 1, 0.
    auto local = [](std::pair<int64_t, int64_t> span, uint32_t origin, uint32_t size) {
        const int64_t start = std::max<int64_t>(0, span.first - origin);
        const int64_t end = std::min<int64_t>(span.second - origin, int64_t(size) - 1);
        using Span = std::pair<uint32_t, uint32_t>;
        return end < start ? Span{1, 0} : Span{uint32_t(start), uint32_t(end)};
    };
    const auto xs = local(bandWindow(shift, highX, nw, valid.x0, valid.x1), bx, bw);
    const auto ys = local(bandWindow(shift, highY, nh, valid.y0, valid.y1), by, bh);
    return {xs.first, xs.second, ys.first, ys.second};
}

// Predicts what decodeBand() returns for a coefficient v coded down to lastPlane, so the mask and
// the alternating half step must match that function. For v = -13 and lastPlane = 29 the magnitude
// is cut to 12, giving -13 at even and -14 at odd raster indices.
int32_t truncated(int32_t v, uint32_t lastPlane, uint32_t x, uint32_t y, uint32_t blockWidth)
{
    if (lastPlane >= 31)
        return v;
    int64_t mag = std::llabs(int64_t(v));
    mag &= ~((int64_t(1) << (31 - lastPlane)) - 1);
    if (mag == 0)
        return 0;
    const int64_t h = int64_t(1) << (30 - lastPlane);
    mag += ((size_t(y) * blockWidth + x) & 1) ? h : h - 1;
    return int32_t(v < 0 ? -mag : mag);
}

// ---- segment headers --------------------------------------------------------------------------

std::vector<uint8_t> segmentHeader(bool present, bool raw, uint64_t value, bool wide)
{
    if (!present && value == 0)
        throw std::invalid_argument("absent run of 0");
    // The limits follow from the layout: 5 bits in the first byte plus seven groups of 7 make 54
    // in wide form, and 5 + 7 + 7 + 8 make 27 otherwise.
    const uint64_t limit = wide ? (uint64_t(1) << 54) : (uint64_t(1) << 27);
    if (value >= limit)
        throw std::invalid_argument("segment header value too large");
    std::vector<uint8_t> out;
    uint8_t first = uint8_t((present ? 0x80 : 0) | (raw ? 0x40 : 0) | (value & 0x1F));
    uint64_t rest = value >> 5;
    out.push_back(first);
    for (int i = 1; rest != 0; ++i) {
        // The continuation flag is set on the previous byte once another one is known to follow;
        // it is bit 5 in the first byte and bit 7 later. A present, non-raw value of 1000 gives
        // 0x88 for the low bits, which becomes 0xA8, followed by 0x1F.
        out[size_t(i) - 1] |= uint8_t(i == 1 ? 0x20 : 0x80);
        // The fourth byte of the narrow form is always the last, so it needs no flag and uses all
        // eight bits for the value.
        if (!wide && i == 3) {
            out.push_back(uint8_t(rest));
            break;
        }
        out.push_back(uint8_t(rest & 0x7F));
        rest >>= 7;
    }
    return out;
}

}  // namespace mg3writer::detail
