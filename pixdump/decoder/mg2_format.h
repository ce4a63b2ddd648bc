#pragma once
// The MG2 file structure: header, image window, subband segments, block records and pieces.
#include "pixdump/decoder/scene.h"
#include "pixdump/decoder/streams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace mrsid {

constexpr Status kMG2ReadError = 8101;
constexpr Status kMG2IOError = 8103;
constexpr Status kMG2NotMG2 = 8104;
constexpr Status kMG2BadVersion = 8105;
constexpr Status kMG2BadMarker = 8106;
constexpr Status kMG2HuffmanError = 8111;

// Inclusive rectangle; empty when x1 < x0 or y1 < y0 (stored as 0, 1, -1, 0).
struct MG2Rect {
    std::int64_t x0 = 0, y0 = 1, x1 = -1, y1 = 0;
    bool empty() const { return x1 < x0 || y1 < y0; }
    std::int64_t width() const { return x1 - x0 + 1; }
    std::int64_t height() const { return y1 - y0 + 1; }
    MG2Rect intersect(const MG2Rect& o) const;
};

struct MG2Header {
    std::uint8_t version[3] = {1, 0, 1};
    std::uint32_t bands = 0, levels = 0, width = 0, height = 0;
    std::vector<std::uint32_t> table;  // 3N + 1 subband offsets
    std::uint32_t metadataOffset = 0;
    bool hasWindow = false;
    std::uint32_t window[5] = {0, 1, 0xffffffffu, 0, 0};  // x0, y0, x1, y1, level offset
    std::int64_t dataStart = 0;
};

// Reads the header at the stream's current position.
Status readMG2Header(ByteStream& stream, MG2Header& header);

// Checks the numbers of a header before anything is sized from them.
Status validateMG2Header(const MG2Header& header, std::int64_t streamSize);

// Length of a band along one axis: the coded length n at level 0, halved per level.
std::int64_t mg2LowLength(std::int64_t n, std::int32_t level);
// Lengths of subband index i in x and y.
void mg2SubbandLengths(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t index,
                       std::int64_t& lx, std::int64_t& ly);

// The image window at level a, mapped into the coded image at level a + L.
struct MG2Window {
    std::int64_t x0, y0, width, height;
};
MG2Window mg2WindowAtLevel(const MG2Header& header, std::int32_t level);

struct MG2Piece {
    std::array<std::uint8_t, 16> counts{};
    std::vector<std::uint8_t> symbols;
    float step = 0;
    std::uint32_t tileW = 0, tileH = 0;
    std::vector<std::uint32_t> subtileOffsets;
    std::int64_t end = 0;
    std::int64_t subtileLength(std::size_t i) const;
    // Subtile i within the bytes pieceBytes read: its two following bytes included, as far as they go.
    void subtileSpan(const std::vector<std::uint8_t>& bytes, std::size_t i, const std::uint8_t*& at,
                     std::size_t& size) const;
};

struct MG2Block {
    std::uint32_t index = 0;
    MG2Rect rect;
    std::vector<std::unique_ptr<MG2Piece>> pieces;  // one per band, null where absent
};

class MG2SubbandReader {
public:
    MG2SubbandReader(ByteStream& stream, std::uint32_t bands, std::uint32_t index, std::int64_t offset,
                     std::int64_t lengthX, std::int64_t lengthY, std::int64_t streamSize);

    // Reads the block records; blocks must lie inside the subband.
    Status readSegment(bool cacheBlocks, std::int64_t segmentEnd, std::uint8_t ditherX, std::uint8_t ditherY,
                       std::uint32_t blockCount);
    // The block; owned says whether the caller must delete it.
    Status fetchBlock(std::uint32_t index, MG2Block*& block, bool& owned);
    // Blocks whose rectangle meets r, in row then column order of their top-left corners.
    void blocksMeeting(const MG2Rect& r, std::vector<std::uint32_t>& out) const;
    // The piece's subtiles and the two bytes after it, as far as the file holds them, in one read:
    // out[0] is the first subtile's first byte.
    Status pieceBytes(const MG2Piece& piece, std::vector<std::uint8_t>& out);

    std::uint32_t index() const { return index_; }
    std::uint8_t ditherX() const { return ditherX_; }
    std::uint8_t ditherY() const { return ditherY_; }
    std::uint32_t blockCount() const { return static_cast<std::uint32_t>(rects_.size()); }
    // Whether the blocks cover the subband once each: decoding then writes every coefficient.
    bool tiled() const { return tiled_; }

private:
    Status readPiece(std::int64_t offset, std::int64_t end, const MG2Rect& rect, MG2Piece& piece);

    ByteStream& stream_;
    std::uint32_t bands_, index_;
    std::int64_t offset_, lengthX_, lengthY_, streamSize_;
    std::int64_t segmentEnd_ = 0;
    std::uint8_t ditherX_ = 0, ditherY_ = 0;
    std::vector<MG2Rect> rects_;
    std::vector<std::int64_t> firstPiece_;  // M + 1 entries; the last is the segment end
    std::vector<std::uint32_t> order_;      // blocks sorted by top-left corner
    bool tiled_ = false;
    bool cache_ = false;
    std::vector<std::unique_ptr<MG2Block>> cached_;
};

}  // namespace mrsid
