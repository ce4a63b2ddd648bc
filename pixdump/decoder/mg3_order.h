#pragma once
// The order in which an MG3 tile's coded data visits its code blocks. Order 5 is subband by
// subband; order 1 interleaves the block rows of all levels so that a top-to-bottom decoder
// meets the blocks roughly when it needs them, with every partial last block row at the end.
#include "pixdump/decoder/mg3_tileinfo.h"

#include <memory>
#include <vector>

namespace mrsid {

class MG3BlockOrder {
public:
    // Null for a code other than 1 and 5, or when the order's tables cannot be built.
    static std::unique_ptr<MG3BlockOrder> create(std::uint8_t code, const MG3TileInfo& info);

    std::uint64_t total() const { return total_; }
    // Position of block (s, row, column) in the sequence.
    std::uint64_t ordinal(std::uint32_t s, std::uint32_t row, std::uint32_t col) const;
    // The block at a position below total().
    void blockAt(std::uint64_t position, std::uint32_t& s, std::uint32_t& index) const;

private:
    explicit MG3BlockOrder(const MG3TileInfo& info) : info_(info) {}
    std::uint64_t interleavedOrdinal(std::uint32_t s, std::uint32_t row, std::uint32_t col) const;
    bool buildInterleaved();

    struct Block {
        std::uint16_t subband;
        std::uint32_t index;
    };
    const MG3TileInfo& info_;
    std::uint8_t code_ = 5;
    std::uint64_t total_ = 0;
    std::vector<std::uint64_t> before_;  // order 5: blocks of the subbands before s
    // Order 1 tables, by subband (hgt, cols, full, poff) and by level (unit).
    std::vector<std::int64_t> hgt_, cols_, full_, poff_, unit_;
    std::int64_t fullTotal_ = 0;
    std::vector<Block> inverse_;
};

}  // namespace mrsid
