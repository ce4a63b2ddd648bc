/*
 * Maps the coded blocks of a tile to their places in the data and back. create() accepts order
 * codes 1 and 5 and prepares the tables; ordinal() then turns a block into its place and blockAt()
 * reverses that. Code 5, and code 1 on a tile without levels, run subband after subband using the
 * sums in before_. Code 1 with levels mixes block rows of different levels, so buildInterleaved()
 * works out each place once and stores the reverse table.
 */
#include "pixdump/decoder/mg3_order.h"

#include <algorithm>
#include <new>

namespace mrsid {

std::unique_ptr<MG3BlockOrder> MG3BlockOrder::create(std::uint8_t code, const MG3TileInfo& info)
{
    if (code != 1 && code != 5)
        return nullptr;
    try {
        std::unique_ptr<MG3BlockOrder> o(new MG3BlockOrder(info));
        o->code_ = code;
        const std::uint32_t n = info.subbandCount();
        o->before_.resize(n + 1);
        for (std::uint32_t s = 0; s < n; ++s) {
            const MG3SubbandInfo& sb = info.subband(s);
            // before_[s] counts the blocks in front of subband s: subbands of 1, 1 and 2 blocks
            // give 0, 1, 2, 4.
            o->before_[s + 1] = o->before_[s] + std::uint64_t{sb.blockRows} * sb.blockCols;
        }
        o->total_ = o->before_[n];
        if (code == 1 && info.levels > 0 && !o->buildInterleaved())
            return nullptr;
        return o;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

bool MG3BlockOrder::buildInterleaved()
{
    const std::uint32_t n = info_.levels, count = info_.subbandCount();
    const std::int64_t bs = info_.blockSize;
    hgt_.assign(count, 0);
    cols_.assign(count, 0);
    full_.assign(count, 0);
    poff_.assign(count, 0);
    unit_.assign(n + 1, 0);
    std::int64_t h = info_.height, w = info_.width;
    // Works from level n down, the larger half passing to the next level: height 101 splits into
    // 51 and 50, then 51 into 26 and 25.
    for (std::uint32_t k = n; k >= 1; --k) {
        const std::int64_t hc = (h + 1) / 2, hf = h / 2, wc = (w + 1) / 2, wf = w / 2;
        hgt_[4 * k - 3] = hgt_[4 * k - 2] = hc;
        hgt_[4 * k - 1] = hgt_[4 * k] = hf;
        cols_[4 * k - 3] = cols_[4 * k - 1] = (wc - 1) / bs + 1;
        cols_[4 * k - 2] = cols_[4 * k] = (wf - 1) / bs + 1;
        h = hc;
        w = wc;
    }
    hgt_[0] = hgt_[1];
    cols_[0] = cols_[1];
    for (std::uint32_t s = 0; s < count; ++s)
        full_[s] = hgt_[s] / bs;
    for (std::uint32_t k = 1; k <= n; ++k)
        unit_[k] = cols_[4 * k - 3] + cols_[4 * k - 2] + cols_[4 * k - 1] + cols_[4 * k];
    unit_[1] += cols_[0];
    fullTotal_ = 0;
    std::int64_t partial = 0;
    for (std::uint32_t s = 0; s < count; ++s) {
        fullTotal_ += full_[s] * cols_[s];
        // Block rows cut short by the subband's height go behind all full ones, in subband order;
        // poff_ is each subband's start in that tail.
        poff_[s] = partial;
        if (hgt_[s] % bs != 0)
            partial += cols_[s];
    }
    // The inverse is a table: every ordinal must land on a free place below the total, which also
    // proves the tables describe this tile.
    if (total_ > (std::uint64_t{1} << 28))
        return false;
    inverse_.assign(static_cast<std::size_t>(total_), Block{0xffff, 0});
    for (std::uint32_t s = 0; s < count; ++s) {
        const MG3SubbandInfo& sb = info_.subband(s);
        for (std::uint32_t r = 0; r < sb.blockRows; ++r)
            for (std::uint32_t c = 0; c < sb.blockCols; ++c) {
                const std::uint64_t p = interleavedOrdinal(s, r, c);
                if (p >= total_ || inverse_[p].subband != 0xffff)
                    return false;
                inverse_[p] = {static_cast<std::uint16_t>(s), info_.blockIndexOf(s, r, c)};
            }
    }
    return true;
}

std::uint64_t MG3BlockOrder::interleavedOrdinal(std::uint32_t s, std::uint32_t r, std::uint32_t c) const
{
    const std::int64_t n = info_.levels, bs = info_.blockSize;
    if (r >= full_[s])
        return static_cast<std::uint64_t>(fullTotal_ + poff_[s] + c);
    // Level i and position g within it: s = 0 gives 1 and 0, s = 4 gives 1 and 4, s = 5 gives 2
    // and 1.
    const std::int64_t i = (s + 3 + (s == 0 ? 1 : 0)) / 4;
    const std::int64_t g = s - 4 * i + 4;
    std::int64_t ord = unit_[i] * r + c;
    if (i == 1 && g > 0)
        ord += cols_[0];
    if (g > 1)
        ord += cols_[4 * i - 3];
    if (g > 2)
        ord += cols_[4 * i - 2];
    if (g > 3)
        ord += cols_[4 * i - 1];
    std::int64_t e0 = (std::int64_t{r} + 1) * bs - 1;
    if (g > 2 && e0 + 1 < hgt_[s - 2])
        ++e0;
    std::int64_t e = e0;
    for (std::int64_t k = i + 1; k <= n; ++k) {
        // Counts block rows of higher levels that come first: with 64-row blocks, e = 63 becomes
        // 129, so 129 / 64 = 2 rows precede.
        e = std::min(2 * e + 3, hgt_[4 * k - 3]);
        ord += (e / bs) * unit_[k];
        if (e % bs == 0 && (e < hgt_[4 * k - 3] || hgt_[4 * k - 1] < hgt_[4 * k - 3]))
            ord -= cols_[4 * k - 1] + cols_[4 * k];
    }
    e = e0;
    for (std::int64_t k = i - 1; k >= 1; --k) {
        if (e < 3)
            break;
        // The inverse step for lower levels: 191 becomes 94, t is 95, and 95 / 64 = 1 row
        // precedes.
        e = (e - 3) / 2;
        const std::int64_t t = e + 1;
        ord += (t / bs) * unit_[k];
        if (t % bs == 0)
            ord -= cols_[4 * k - 1] + cols_[4 * k];
    }
    return static_cast<std::uint64_t>(ord);
}

std::uint64_t MG3BlockOrder::ordinal(std::uint32_t s, std::uint32_t r, std::uint32_t c) const
{
    if (code_ == 1 && info_.levels > 0)
        return interleavedOrdinal(s, r, c);
    return before_[s] + info_.blockIndexOf(s, r, c);
}

void MG3BlockOrder::blockAt(std::uint64_t p, std::uint32_t& s, std::uint32_t& index) const
{
    if (!inverse_.empty()) {
        s = inverse_[p].subband;
        index = inverse_[p].index;
        return;
    }
    // p must be below total_. upper_bound passes over empty subbands: with before_ 0, 1, 1, 3,
    // place 1 belongs to subband 2.
    s = static_cast<std::uint32_t>(std::upper_bound(before_.begin(), before_.end(), p) - before_.begin()) - 1;
    index = static_cast<std::uint32_t>(p - before_[s]);
}

}  // namespace mrsid
