#include "pixdump/decoder/mg2_entropy.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    for (unsigned v = 0; v < 256; ++v) {
        fastLength_[v] = 0;
        fastSymbol_[v] = 0;
        int node = 0;
        for (int len = 1; len <= 8; ++len) {
            const int e = ((v >> (8 - len)) & 1) ? right[node] : left[node];
            if (e > 255) {
                if (e <= 511) {
                    fastLength_[v] = static_cast<std::uint8_t>(len);
                    fastSymbol_[v] = static_cast<std::uint8_t>(e - 256);
                }
                break;
            }
            node = e;
        }
    }
    return 0;
}

namespace {

// Bits from the most significant down; a stuffed byte after 0xFF is stepped over. A byte beyond
// the fetched data may be loaded (the reader loads eagerly) but never consumed.
class BitReader {
public:
    BitReader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), size_(size) {}

    void resume(const MG2EntropyState& s)
    {
        offset_ = s.offset;
        current_ = s.current;
        bit_ = s.bitPosition;
        missing_ = offset_ > size_;
    }
    void start(std::uint32_t offset, std::uint8_t current, bool missing)
    {
        offset_ = offset;
        current_ = current;
        bit_ = 0;
        missing_ = missing;
    }
    MG2EntropyState save(std::uint64_t count) const
    {
        return MG2EntropyState{offset_, current_, static_cast<std::uint8_t>(bit_), count};
    }

    // symbolMode: whether the bit belongs to a Huffman code (stuffing is stepped over unconditionally).
    unsigned bit(bool symbolMode)
    {
        if (missing_)
            throw VODevoRirariviv(kMG2DecodeError);
        const unsigned b = (current_ >> (7 - bit_)) & 1u;
        if (++bit_ == 8)
            load(symbolMode);
        return b;
    }

    // The next 8 bits a symbol would read, when the data holds them.
    bool peekSymbolByte(unsigned& v) const
    {
        if (missing_)
            return false;
        if (bit_ == 0) {
            v = current_;
            return true;
        }
        if (offset_ >= size_)
            return false;
        v = ((unsigned{current_} << bit_) | (unsigned{p_[offset_]} >> (8 - bit_))) & 0xFFu;
        return true;
    }

    // Consumes n (at most 8) peeked bits of a symbol, exactly as n single reads would.
    void skipSymbolBits(unsigned n)
    {
        while (n > 0) {
            const unsigned take = std::min(n, 8 - bit_);
            bit_ += take;
            n -= take;
            if (bit_ == 8)
                load(true);
        }
    }

    std::uint32_t bits(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit(false);
        return v;
    }

private:
    void load(bool symbolMode)
    {
        bit_ = 0;
        if (offset_ >= size_) {
            missing_ = true;
            current_ = 0;
            offset_ = static_cast<std::uint32_t>(size_) + 1;  // marks the current byte missing in a saved state
            return;
        }
        current_ = p_[offset_++];
        if (current_ == 0xFF) {
            if (symbolMode)
                offset_ = std::min<std::uint32_t>(offset_ + 1, static_cast<std::uint32_t>(size_));
            else if (offset_ < size_ && p_[offset_] == 0x00)
                ++offset_;
        }
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::uint32_t offset_ = 0;
    std::uint8_t current_ = 0;
    unsigned bit_ = 0;
    bool missing_ = false;
};

int decodeSymbol(const MG2HuffmanTable& t, BitReader& in)
{
    unsigned next8;
    if (in.peekSymbolByte(next8)) {
        if (const unsigned len = t.fastLength(next8)) {
            in.skipSymbolBits(len);
            return t.fastSymbol(next8);
        }
    }
    // Bit by bit: a path no code takes fails as the data running out does.
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= 16; ++length) {
        code = code << 1 | in.bit(true);
        if (const int s = t.symbolOf(length, code); s >= 0)
            return s;
    }
    throw VODevoRirariviv(kMG2DecodeError);
}

}  // namespace

std::optional<MG2EntropyState> decodeSubtile(const MG2HuffmanTable& table, const std::uint8_t* bytes,
                                             std::size_t size, std::int32_t* out, std::int64_t d,
                                             std::int64_t cellH, const MG2Rect& region,
                                             const MG2EntropyState* previous)
{
    BitReader in(bytes, size);
    std::uint64_t count = 0;
    if (previous) {
        in.resume(*previous);
        count = previous->count;
    } else {
        if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xA3)
            throw VODevoRirariviv(kMG2MissingSubtileMarker);
        if (size >= 3 && bytes[2] == 0xFF) {
            if (size < 4 || bytes[3] != 0x00)
                return std::nullopt;  // marked empty: the region stays zero
            in.start(4, 0xFF, false);
        } else {
            in.start(3, size >= 3 ? bytes[2] : 0, size < 3);
        }
    }
    const std::int64_t rw = region.width();
    const std::uint64_t last = static_cast<std::uint64_t>(region.y1 * d + region.x1);
    const std::uint64_t width = static_cast<std::uint64_t>(d);
    // The raster position as row and column, kept beside the count (no division per coefficient).
    std::uint64_t row = count / width, col = count % width;
    while (count <= last) {
        const int s = decodeSymbol(table, in);
        std::int64_t value = 0;
        std::uint64_t run = 0;
        bool isValue = true;
        if (s <= 100) {
            run = static_cast<std::uint64_t>(s);
            isValue = false;
        } else if (s == 101) {
            value = in.bits(8);
        } else if (s == 102) {
            value = -static_cast<std::int64_t>(in.bits(8));
        } else if (s == 103) {
            value = static_cast<std::int16_t>(in.bits(16));
        } else if (s == 104) {
            value = -static_cast<std::int64_t>(static_cast<std::int16_t>(in.bits(16)));
        } else if (s == 105) {
            run = in.bits(8);
            isValue = false;
        } else if (s == 106) {
            run = in.bits(16);
            isValue = false;
        } else {
            value = s - 180;
        }
        if (!isValue) {
            count += run;
            col += run;
            if (col >= width) {
                row += col / width;
                col %= width;
            }
            continue;
        }
        const auto r = static_cast<std::int64_t>(row), c = static_cast<std::int64_t>(col);
        if (r >= region.y0 && r <= region.y1 && c >= region.x0 && c <= region.x1)
            out[(r - region.y0) * rw + (c - region.x0)] = static_cast<std::int32_t>(value);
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

void dequantizeMG2(const MG2Rect& region, const std::uint8_t* dither, const std::int32_t* values, float* out,
                   std::int64_t stride, float s)
{
    const std::int64_t w = region.width(), h = region.height();
    const float offset = 0.4399999976158142f;
    const float half = s * 0.5f;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::int32_t* in = values + y * w;
        float* o = out + y * stride;
        if (s == 0.0f) {
            std::fill(o, o + w, 0.0f);
            continue;
        }
        for (std::int64_t x = 0; x < w; ++x) {
            // Both forms computed, one chosen by bit masks (0 gives +0.0): the loop vectorises.
            const std::int32_t v = in[x];
            const float f = static_cast<float>(v);
            const float pos = half + s * (f - offset);
            const float neg = s * (f + offset) - half;
            const std::uint32_t takePos = 0u - static_cast<std::uint32_t>(v > 0);
            const std::uint32_t takeNeg = 0u - static_cast<std::uint32_t>(v < 0);
            o[x] = std::bit_cast<float>((std::bit_cast<std::uint32_t>(pos) & takePos) |
                                        (std::bit_cast<std::uint32_t>(neg) & takeNeg));
        }
    }
    if (!dither || s == 0.0f)
        return;
    for (std::int64_t y = region.y0; y <= region.y1; ++y) {
        const float* row = MG2DitherTable[static_cast<std::uint64_t>(y + dither[1]) & 127u];
        float* o = out + (y - region.y0) * stride;
        std::int64_t col = static_cast<std::int64_t>(static_cast<std::uint64_t>(region.x0 + dither[0]) & 127u);
        // In runs up to the pattern's right edge, then from its column 0 again.
        for (std::int64_t x = 0; x < w; col = 0) {
            const std::int64_t n = std::min(w - x, 128 - col);
            for (std::int64_t k = 0; k < n; ++k)
                o[x + k] -= s * row[col + k];
            x += n;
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
