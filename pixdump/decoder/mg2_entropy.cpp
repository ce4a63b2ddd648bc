#include "pixdump/decoder/mg2_entropy.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace mrsid {

Status MG2HuffmanTable::build(const std::uint8_t counts[16], const std::uint8_t* symbols)
{
    // The code tree is built to check the counts as a table of 256 nodes holds them (an entry: next
    // node, symbol + 256 at a leaf, 666 where no code continues); decoding uses the canonical form.
    std::int16_t left[256], right[256];
    for (int i = 0; i < 256; ++i)
        left[i] = right[i] = 666;
    int nodes = 1;
    std::uint32_t code = 0;
    int symbolIndex = 0;
    unsigned total = 0;
    for (int L = 1; L <= 16; ++L)
        total += counts[L - 1];
    if (total > 256)
        return kMG2HuffmanError;
    first_[0] = count_[0] = index_[0] = 0;
    for (int L = 1; L <= 16; ++L) {
        first_[L] = code;
        count_[L] = counts[L - 1];
        index_[L] = static_cast<std::uint16_t>(symbolIndex);
        for (int k = 0; k < counts[L - 1]; ++k) {
            if (code >= (1u << L))
                return kMG2HuffmanError;  // more codes of this length than fit: not a prefix code
            int node = 0;
            for (int bit = L - 1; bit >= 0; --bit) {
                std::int16_t* entry = ((code >> bit) & 1) ? &right[node] : &left[node];
                if (bit == 0) {
                    if (*entry != 666)
                        return kMG2HuffmanError;
                    symbols_[symbolIndex] = symbols[symbolIndex];
                    *entry = static_cast<std::int16_t>(symbols[symbolIndex++] + 256);
                    break;
                }
                if (*entry == 666) {
                    if (nodes >= 256)
                        return kMG2HuffmanError;
                    *entry = static_cast<std::int16_t>(nodes++);
                } else if (*entry >= 256) {
                    return kMG2HuffmanError;
                }
                node = *entry;
            }
            ++code;
        }
        code <<= 1;
    }
    // Each code of up to 8 bits fills the entries its bits begin.
    std::memset(fastLength_, 0, sizeof fastLength_);
    std::memset(fastSymbol_, 0, sizeof fastSymbol_);
    for (unsigned L = 1; L <= 8; ++L)
        for (unsigned k = 0; k < count_[L]; ++k) {
            const unsigned from = (first_[L] + k) << (8 - L), to = from + (1u << (8 - L));
            std::memset(fastLength_ + from, static_cast<int>(L), to - from);
            std::memset(fastSymbol_ + from, symbols_[index_[L] + k], to - from);
        }
    return 0;
}

namespace {

// Bits from the most significant down, read ahead into 64 bits; the 0x00 stuffed after a 0xFF is
// stepped over. A 0xFF followed by another byte is the only place where the kind of read matters:
// crossing into it from the byte before, a code steps over the byte after it, a raw read does not.
// Reading ahead stops at such a 0xFF until the read that crosses into it is known.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), size_(size) {}

    void resume(const MG2EntropyState& s)
    {
        bits_ = s.bits;
        n_ = s.buffered;
        next_ = s.next;
        pending_ = s.pending;
        lastCode_ = s.lastCode;
    }
    // The first byte of the bits (none when the data ends before it) and where the next one lies.
    void start(std::uint32_t next, int first)
    {
        next_ = next;
        if (first >= 0) {
            bits_ = std::uint64_t(first) << 56;
            n_ = 8;
        }
    }
    MG2EntropyState save(std::uint64_t count) const
    {
        return MG2EntropyState{bits_, count, next_, static_cast<std::uint8_t>(n_), pending_, lastCode_};
    }

    [[gnu::always_inline]] int symbol(const MG2HuffmanTable& t)
    {
        if (n_ < 32)
            refill();
        // A code of up to 8 bits within the bits at hand (those beyond them are zeros here).
        const unsigned v = static_cast<unsigned>(bits_ >> 56);
        const unsigned len = t.fastLength(v);
        if (len != 0 && len <= n_) {
            consume(len, true);
            return t.fastSymbol(v);
        }
        return longSymbol(t);
    }

    [[gnu::always_inline]] std::uint32_t bits(unsigned n)
    {
        if (n_ < n)
            return take(n, false);
        const auto v = static_cast<std::uint32_t>(bits_ >> (64 - n));
        consume(n, false);
        return v;
    }

private:
    [[gnu::always_inline]] int longSymbol(const MG2HuffmanTable& t)
    {
        if (n_ >= 16) {
            // No code of up to 8 bits starts these bits: the longer ones, in canonical form.
            for (unsigned length = 9; length <= 16; ++length)
                if (const int s = t.symbolOf(length, static_cast<std::uint32_t>(bits_ >> (64 - length))); s >= 0) {
                    consume(length, true);
                    return s;
                }
            throw VODevoRirariviv(kMG2DecodeError);
        }
        // Near the end of the data, bit by bit: a path no code takes fails as the data running out does.
        std::uint32_t code = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            code = code << 1 | take(1, true);
            if (const int s = t.symbolOf(length, code); s >= 0)
                return s;
        }
        throw VODevoRirariviv(kMG2DecodeError);
    }

    [[gnu::always_inline]] std::uint32_t take(unsigned n, bool symbol)
    {
        std::uint32_t v = 0;
        while (n > 0) {
            if (n_ == 0) {
                refill();
                if (n_ == 0)
                    throw VODevoRirariviv(kMG2DecodeError);
            }
            const unsigned k = std::min(n, n_);
            v = v << k | static_cast<std::uint32_t>(bits_ >> (64 - k));
            consume(k, symbol);
            n -= k;
        }
        return v;
    }

    [[gnu::always_inline]] void consume(unsigned k, bool symbol)
    {
        bits_ <<= k;
        n_ -= k;
        lastCode_ = symbol;
        // The byte before a pending 0xFF is used up: this read decides what follows the 0xFF.
        if (pending_ && n_ <= 8) {
            pending_ = false;
            if (symbol)
                ++next_;
        }
    }

    [[gnu::always_inline]] void refill()
    {
        while (n_ <= 56 && !pending_ && next_ < size_) {
            if (next_ + 8 <= size_) {
                std::uint64_t w;
                std::memcpy(&w, p_ + next_, 8);
                if constexpr (std::endian::native == std::endian::little)
                    w = __builtin_bswap64(w);
                const std::uint64_t x = ~w;  // a 0xFF byte of w is a zero byte of x
                if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
                    const unsigned k = (64 - n_) >> 3;
                    bits_ |= (k == 8 ? w : w & ~(~std::uint64_t{0} >> (8 * k))) >> n_;
                    n_ += 8 * k;
                    next_ += k;
                    return;
                }
            }
            const std::uint8_t b = p_[next_++];
            bits_ |= std::uint64_t{b} << (56 - n_);
            n_ += 8;
            if (b == 0xFF && next_ < size_) {
                if (p_[next_] == 0x00)
                    ++next_;
                else if (n_ > 8)
                    pending_ = true;
                else if (lastCode_)
                    ++next_;  // the byte before was used up by the last read: it decided
            }
        }
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::uint64_t bits_ = 0;
    unsigned n_ = 0;
    std::uint32_t next_ = 0;
    bool pending_ = false;
    bool lastCode_ = false;  // whether the last bits read belonged to a code
};

// Run/value symbols of the cell up to the region's last coefficient; put(row, column, value) for
// each value inside the region (coordinates relative to the region).
// Starts the reader at the subtile's first bits or where the previous decoding stopped; false when
// the subtile is marked empty (its region stays zero).
// Inlined: the reader's state then stays in registers through the decoding loop.
[[gnu::always_inline]] inline bool begin(BitReader& in, const std::uint8_t* bytes, std::size_t size,
                                         const MG2EntropyState* previous, std::uint64_t& count)
{
    if (previous) {
        in.resume(*previous);
        count = previous->count;
        return true;
    }
    count = 0;
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xA3)
        throw VODevoRirariviv(kMG2MissingSubtileMarker);
    if (size >= 3 && bytes[2] == 0xFF) {
        if (size < 4 || bytes[3] != 0x00)
            return false;
        in.start(4, 0xFF);
    } else {
        in.start(3, size >= 3 ? bytes[2] : -1);
    }
    return true;
}

template <class Put>
std::optional<MG2EntropyState> decodeCell(const MG2HuffmanTable& table, const std::uint8_t* bytes, std::size_t size,
                                          std::int64_t d, std::int64_t cellH, const MG2Rect& region,
                                          const MG2EntropyState* previous, Put put)
{
    BitReader in(bytes, size);
    std::uint64_t count = 0;
    if (!begin(in, bytes, size, previous, count))
        return std::nullopt;
    const std::uint64_t last = static_cast<std::uint64_t>(region.y1 * d + region.x1);
    const std::uint64_t width = static_cast<std::uint64_t>(d);
    // The raster position as row and column, kept beside the count (no division per coefficient).
    std::uint64_t row = count / width, col = count % width;
    while (count <= last) {
        const int s = in.symbol(table);
        std::int64_t value;
        if (s > 106) {
            value = s - 180;
        } else if (s <= 100 || s >= 105) {
            const std::uint64_t run = s <= 100 ? static_cast<std::uint64_t>(s) : in.bits(s == 105 ? 8 : 16);
            count += run;
            col += run;
            if (col >= width) {
                row += col / width;
                col %= width;
            }
            continue;
        } else if (s == 101) {
            value = in.bits(8);
        } else if (s == 102) {
            value = -static_cast<std::int64_t>(in.bits(8));
        } else if (s == 103) {
            value = static_cast<std::int16_t>(in.bits(16));
        } else {
            value = -static_cast<std::int64_t>(static_cast<std::int16_t>(in.bits(16)));
        }
        const auto r = static_cast<std::int64_t>(row), c = static_cast<std::int64_t>(col);
        if (r >= region.y0 && r <= region.y1 && c >= region.x0 && c <= region.x1)
            put(r - region.y0, c - region.x0, static_cast<std::int32_t>(value));
        ++count;
        if (++col == width) {
            col = 0;
            ++row;
        }
    }
    if (region.y1 == cellH - 1 && region.x1 == d - 1)
        return std::nullopt;
    return in.save(count);
}

constexpr float kDequantOffset = 0.4399999976158142f;

// One value dequantised; 0 gives +0.0. Both forms computed, one chosen by bit masks: loops vectorise.
inline float dequantized(std::int32_t v, float s, float half)
{
    const float f = static_cast<float>(v);
    const float pos = half + s * (f - kDequantOffset);
    const float neg = s * (f + kDequantOffset) - half;
    const std::uint32_t takePos = 0u - static_cast<std::uint32_t>(v > 0);
    const std::uint32_t takeNeg = 0u - static_cast<std::uint32_t>(v < 0);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(pos) & takePos) |
                                (std::bit_cast<std::uint32_t>(neg) & takeNeg));
}

}  // namespace

std::optional<MG2EntropyState> decodeSubtile(const MG2HuffmanTable& table, const std::uint8_t* bytes,
                                             std::size_t size, std::int32_t* out, std::int64_t d,
                                             std::int64_t cellH, const MG2Rect& region,
                                             const MG2EntropyState* previous)
{
    const std::int64_t rw = region.width();
    return decodeCell(table, bytes, size, d, cellH, region, previous,
                      [out, rw](std::int64_t r, std::int64_t c, std::int32_t v) { out[r * rw + c] = v; });
}

namespace {

thread_local std::vector<float> denseRows;

// Where decodeRows puts the value at raster position `at` from the region's start: rows of the
// region one after the other, and one slot past them for values before the region and runs.
struct DenseRows {
    float* dense;
    std::uint64_t area;
    float& operator()(std::uint64_t at, bool isValue) const { return dense[isValue && at < area ? at : area]; }
};

// As DenseRows straight into the caller's rows of 16 values, `stride` floats apart.
struct Rows16 {
    float* out;
    std::uint64_t area, stride;
    float* spare;
    float& operator()(std::uint64_t at, bool isValue) const
    {
        return *(isValue && at < area ? out + (at >> 4) * stride + (at & 15) : spare);
    }
};

// decodeCell for a region of whole cell rows, values dequantised: the raster position alone says
// whether a value lies in the region, so the loop stores without branching.
template <class Slot>
std::optional<MG2EntropyState> decodeRows(const MG2HuffmanTable& table, const std::uint8_t* bytes, std::size_t size,
                                          std::int64_t d, std::int64_t cellH, const MG2Rect& region,
                                          const MG2EntropyState* previous, const Slot& slot, const MG2Dequantizer& dq)
{
    BitReader in(bytes, size);
    std::uint64_t count = 0;
    if (!begin(in, bytes, size, previous, count))
        return std::nullopt;
    const auto base = static_cast<std::uint64_t>(region.y0 * d), area = static_cast<std::uint64_t>(region.height() * d);
    // The position from the region's start, negative before it: one value kept instead of three.
    auto at = static_cast<std::int64_t>(count - base);
    while (at < static_cast<std::int64_t>(area)) {
        const int s = in.symbol(table);
        float value = dq.ofSymbol(s);
        std::uint64_t run = static_cast<std::uint64_t>(s);
        bool isValue = s > 106;
        if (static_cast<unsigned>(s - 101) < 6u) [[unlikely]] {
            isValue = s <= 104;
            if (s == 101)
                value = dq(static_cast<std::int32_t>(in.bits(8)));
            else if (s == 102)
                value = dq(-static_cast<std::int32_t>(in.bits(8)));
            else if (s == 103)
                value = dq(static_cast<std::int16_t>(in.bits(16)));
            else if (s == 104)
                value = dq(-static_cast<std::int32_t>(static_cast<std::int16_t>(in.bits(16))));
            else
                run = in.bits(s == 105 ? 8 : 16);
        }
        slot(static_cast<std::uint64_t>(at), isValue) = value;  // positions before the region wrap past its end
        at += isValue ? 1 : static_cast<std::int64_t>(run);
    }
    if (region.y1 == cellH - 1)
        return std::nullopt;
    return in.save(static_cast<std::uint64_t>(at) + base);
}

}  // namespace

MG2Dequantizer::MG2Dequantizer(float step) : step_(step), half_(step * 0.5f)
{
    for (int s = 0; s < 256; ++s)
        symbol_[s] = s > 106 ? dequantized(s - 180, step_, half_) : 0.0f;
}

float MG2Dequantizer::operator()(std::int32_t v) const { return dequantized(v, step_, half_); }

std::optional<MG2EntropyState> decodeSubtileDequantized(const MG2HuffmanTable& table, const std::uint8_t* bytes,
                                                        std::size_t size, float* out, std::int64_t stride,
                                                        const MG2Dequantizer& dq, std::int64_t d, std::int64_t cellH,
                                                        const MG2Rect& region, const MG2EntropyState* previous)
{
    const std::int64_t rw = region.width(), rh = region.height();
    // A zero step makes every value 0.
    const bool zero = dq.step() == 0.0f;
    if (!zero && region.x0 == 0 && region.x1 == d - 1) {
        const auto area = static_cast<std::uint64_t>(rw * rh);
        if (d == 16) {
            // Rows of 16 values, the usual width: zeroed and written where they lie.
            for (std::int64_t y = 0; y < rh; ++y)
                std::memset(out + y * stride, 0, 16 * sizeof(float));
            float spare = 0;
            return decodeRows(table, bytes, size, d, cellH, region, previous,
                              Rows16{out, area, static_cast<std::uint64_t>(stride), &spare}, dq);
        }
        denseRows.assign(area + 1, 0.0f);
        auto state = decodeRows(table, bytes, size, d, cellH, region, previous, DenseRows{denseRows.data(), area}, dq);
        for (std::int64_t y = 0; y < rh; ++y)
            std::memcpy(out + y * stride, denseRows.data() + y * rw, static_cast<std::size_t>(rw) * sizeof(float));
        return state;
    }
    for (std::int64_t y = 0; y < rh; ++y)
        std::fill(out + y * stride, out + y * stride + rw, 0.0f);
    if (zero)
        return decodeCell(table, bytes, size, d, cellH, region, previous,
                          [](std::int64_t, std::int64_t, std::int32_t) {});
    return decodeCell(table, bytes, size, d, cellH, region, previous,
                      [out, stride, &dq](std::int64_t r, std::int64_t c, std::int32_t v) { out[r * stride + c] = dq(v); });
}

void dequantizeMG2(const MG2Rect& region, const std::uint8_t* dither, const std::int32_t* values, float* out,
                   std::int64_t stride, float s)
{
    const std::int64_t w = region.width(), h = region.height();
    const float half = s * 0.5f;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int32_t* in = values + y * w;
        float* o = out + y * stride;
        if (s == 0.0f) {
            std::fill(o, o + w, 0.0f);
            continue;
        }
        for (std::int64_t x = 0; x < w; ++x)
            o[x] = dequantized(in[x], s, half);
    }
    if (dither)
        ditherMG2(region, dither, out, stride, s);
}

namespace {

// The rows of the dither pattern that hold a value other than 0, and the columns up to its last one.
struct DitherExtent {
    bool row[128] = {};
    std::int64_t columns = 0;
    DitherExtent()
    {
        for (std::int64_t y = 0; y < 128; ++y)
            for (std::int64_t x = 0; x < 128; ++x)
                if (MG2DitherTable[y][x] != 0.0f) {
                    row[y] = true;
                    columns = std::max(columns, x + 1);
                }
    }
};

}  // namespace

void ditherMG2(const MG2Rect& region, const std::uint8_t* dither, float* out, std::int64_t stride, float s)
{
    if (s == 0.0f)
        return;
    static const DitherExtent extent;
    const std::int64_t w = region.width();
    // With a positive finite step the pattern's zeros change nothing (x - +0.0 is x): only its
    // other values are visited.
    const bool sparse = s > 0.0f && s <= std::numeric_limits<float>::max();
    const std::int64_t columns = sparse ? extent.columns : 128;
    for (std::int64_t y = region.y0; y <= region.y1; ++y) {
        const std::uint64_t patternRow = static_cast<std::uint64_t>(y + dither[1]) & 127u;
        if (sparse && !extent.row[patternRow])
            continue;
        const float* row = MG2DitherTable[patternRow];
        float* o = out + (y - region.y0) * stride;
        std::int64_t col = static_cast<std::int64_t>(static_cast<std::uint64_t>(region.x0 + dither[0]) & 127u);
        // In runs up to the pattern's right edge, then from its column 0 again.
        for (std::int64_t x = 0; x < w; col = 0) {
            const std::int64_t n = std::min(w - x, columns - col);
            for (std::int64_t k = 0; k < n; ++k)
                o[x + k] -= s * row[col + k];
            x += 128 - col;
        }
    }
}

// The values the format gives; the others are 0.
const float MG2DitherTable[128][128] = {
    {-0.164586f, 0.124951f, -0.201814f, 0.185233f, 0.038652f, 0.142900f, 0.096097f, -0.065617f},
    {0.178876f, 0.144467f, 0.039238f, -0.200255f, 0.164084f, 0.123598f, 0.204186f, 0.006071f},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {-0.170580f, -0.049587f, 0.011963f, 0.203462f, 0.084265f, -0.155961f, 0.238809f, 0.108635f},
};

}  // namespace mrsid
