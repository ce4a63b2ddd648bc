#include "engine/tifflzw.h"

#include <algorithm>
#include <cstring>

namespace rx {
namespace {

constexpr std::uint32_t kClear = 256, kEnd = 257, kFirst = 258;
// The table starts again before a code would need 13 bits, whichever way a reader counts.
constexpr std::uint32_t kLimit = 4094;
// Under half full at the most (3836 entries): short probes.
constexpr int kSlotBits = 13;
constexpr std::uint32_t kSlots = 1u << kSlotBits;

inline std::uint32_t slotOf(std::uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

// Codes packed most significant bit first.
struct BitWriter {
    std::uint8_t* p;
    std::uint64_t acc = 0;
    int n = 0;
    void put(std::uint32_t code, int bits)
    {
        acc = acc << bits | code;
        n += bits;
        while (n >= 8) {
            n -= 8;
            *p++ = std::uint8_t(acc >> n);
        }
    }
    void flush()
    {
        if (n > 0)
            *p++ = std::uint8_t(acc << (8 - n));
        n = 0;
    }
};

}  // namespace

TiffLzwCoder::TiffLzwCoder() : table_(kSlots) {}

void TiffLzwCoder::codeStrip(const std::uint8_t* rows, int count, std::size_t rowBytes, std::ptrdiff_t stride,
                             int samples, std::vector<std::uint8_t>& out)
{
    const std::size_t total = rowBytes * std::size_t(std::max(count, 0));
    // At most a code of 12 bits a byte, a clear code every 3836 codes, the first clear and the end.
    const std::size_t start = out.size();
    out.resize(start + total * 3 / 2 + total / 2048 + 16);
    BitWriter bits{out.data() + start};
    std::uint32_t* table = table_.data();
    std::memset(table, 0, kSlots * sizeof *table);
    std::uint32_t next = kFirst;
    int width = 9;
    // A reader adds each entry one code later than this side: it widens its codes when its next
    // entry is 2^width - 1, so the next code written here is wider once this side's is 2^width.
    auto added = [&] {
        if (++next == kLimit) {
            bits.put(kClear, width);
            std::memset(table, 0, kSlots * sizeof *table);
            next = kFirst;
            width = 9;
        } else if (next == 1u << width) {
            ++width;
        }
    };
    bits.put(kClear, width);
    const std::size_t step = std::size_t(std::max(samples, 1));
    row_.resize(rowBytes);
    std::uint32_t omega = 0;
    bool begun = false;
    for (int r = 0; r < count && rowBytes > 0; ++r) {
        const std::uint8_t* src = rows + std::ptrdiff_t(r) * stride;
        std::uint8_t* d = row_.data();
        const std::size_t first = std::min(step, rowBytes);
        std::memcpy(d, src, first);
        for (std::size_t i = first; i < rowBytes; ++i)
            d[i] = std::uint8_t(src[i] - src[i - step]);
        std::size_t i = 0;
        if (!begun) {
            omega = d[0];
            i = 1;
            begun = true;
        }
        for (; i < rowBytes; ++i) {
            const std::uint32_t k = d[i], key = omega << 8 | k;
            std::uint32_t slot = slotOf(key), e;
            while ((e = table[slot]) != 0 && e >> 12 != key)
                slot = (slot + 1) & (kSlots - 1);
            if (e != 0) {
                omega = e & 0xFFF;
                continue;
            }
            bits.put(omega, width);
            table[slot] = key << 12 | next;
            added();
            omega = k;
        }
    }
    if (begun) {
        bits.put(omega, width);
        added();   // the reader's entry for that last code, before it reads the end code
    }
    bits.put(kEnd, width);
    bits.flush();
    out.resize(std::size_t(bits.p - out.data()));
}

}  // namespace rx
