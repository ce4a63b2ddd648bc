#pragma once
// The inverse 5/3 wavelet of MG3 tiles, streamed: each level produces its rows on demand from the
// rows of the coarser level and from subband rows, keeping only a few rows per level. Vertical
// steps first, then horizontal; every level's LL band is a residual added to the coarser level.
#include "pixdump/decoder/mg3_codeddata.h"

#include <memory>
#include <vector>

namespace mrsid {

// The 1-D steps' rounding: s / 4 and s / 2 to the nearest integer, ties to even.
inline std::int32_t mg3QuarterRound(std::int32_t s) { return (s >> 2) + (((s | (s >> 2)) & (s >> 1)) & 1); }
inline std::int32_t mg3HalfRound(std::int32_t s) { return (s >> 1) + ((s & (s >> 1)) & 1); }

// One 1-D synthesis in place over x[lo..hi] of a sequence of length n whose even positions are
// low-pass (positions counted from 0). x must have room for one sample before and after. Only
// samples at least two away from an edge that is not an end of the sequence come out exact.
void mg3Synthesize1D(std::int32_t* x, std::int64_t lo, std::int64_t hi, std::int64_t n);

class MG3Synthesis {
public:
    // a levels above S0 give the level-(L - f) image (f = levels - a); region in its coordinates.
    // Null when that image is under 3 x 3, the region is not inside it, or memory fails.
    static std::unique_ptr<MG3Synthesis> create(const MG3TileInfo& info, std::uint32_t a, const MG3Rect& region);
    ~MG3Synthesis();

    // Row y of the region's level image, columns region.x0..x1, for every band: out[b][i] is column
    // x0 + i. Rows must come in increasing order.
    Status row(std::int64_t y, MG3SubbandSource& source, const std::int32_t** out);

    struct Level;

private:
    MG3Synthesis() = default;
    std::vector<std::unique_ptr<Level>> levels_;  // index k = 1..a; 0 unused
    const MG3TileInfo* info_ = nullptr;
    std::uint32_t a_ = 0;
    MG3Rect region_;
    std::uint16_t bands_ = 0;
    std::vector<std::int32_t> out_;
};

}  // namespace mrsid
