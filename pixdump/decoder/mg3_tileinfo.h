#pragma once
// The image record of an MG3 tile: size, wavelet levels, code blocks, bands, sample type and
// range, colour codes; the subband table derived from it and the block geometry every codec step
// uses. Also the memory model that chooses a tile's block index.
#include "pixdump/decoder/scene.h"
#include "pixdump/decoder/streams.h"

#include <cstdint>
#include <vector>

namespace mrsid {

constexpr Status kMG3ReadError = 2001;
constexpr Status kMG3IOError = 2004;
constexpr Status kMG3FormatError = 2005;
constexpr Status kMG3BadVersion = 2006;
constexpr Status kMG3BadArgument = 2009;
constexpr Status kMG3BadContext = 2010;
constexpr Status kMG3OutOfMemory = 2012;
constexpr Status kMG3NotReached = 2014;
constexpr Status kMG3StatusInvalid = 2015;
constexpr Status kMG3IntegerOverflow = 2020;
constexpr Status kMG3InvalidMemoryModel = 50603;

// Internal sample types.
enum MG3SampleType : std::int32_t {
    kMG3None = 0,
    kMG3U8 = 5,
    kMG3S8 = 6,
    kMG3U16 = 7,
    kMG3S16 = 8,
    kMG3U32 = 9,
    kMG3S32 = 10,
    kMG3U64 = 11,
    kMG3S64 = 12,
    kMG3Bits24 = 13,
    kMG3Bits48 = 14,
};

std::int32_t mg3SampleTypeOf(std::uint8_t storedBits);
// The framework data type of an internal sample type, kDataNone when there is none.
std::int32_t mg3FrameworkType(std::int32_t sampleType);
std::uint32_t mg3BytesPerSample(std::int32_t sampleType);
// The colorspace of a stored colour-space code, 0 when there is none; and back.
std::int32_t mg3Colorspace(std::uint8_t code);
std::uint8_t mg3ColourSpaceCode(std::int32_t colorspace);

struct MG3SubbandInfo {
    std::uint32_t width = 0, height = 0;
    std::uint16_t blockRows = 0, blockCols = 0;
};

struct MG3Rect {
    std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool operator==(const MG3Rect&) const = default;
};

class MG3TileInfo {
public:
    std::uint32_t objectValue = 0;
    std::uint8_t levels = 0;
    std::uint32_t width = 0, height = 0;
    std::uint16_t blockSize = 0, bands = 0;
    std::uint8_t planes = 0;
    std::uint8_t significantBits = 0;
    std::int32_t sampleType = kMG3None;
    std::int32_t sampleMin = 0, sampleMax = 0;
    std::uint8_t colourSpace = 0, reserved = 0, colourTransform = 0, extensionB = 0, format = 0;
    std::uint32_t extensionA = 0;
    std::vector<MG3SubbandInfo> subbands;
    std::uint64_t totalBlocks = 0;
    MG3Rect valid;
    std::uint8_t levelOffset = 0;
    bool region = false;
    bool prefix = false;
    std::uint8_t blockOrder = 0, layout = 5;

    // Checks the geometry a decoder relies on (2005 when it does not hold) and builds the table.
    Status buildSubbandTable();
    std::uint32_t subbandCount() const { return 4u * levels + 1; }
    const MG3SubbandInfo& subband(std::uint32_t s) const { return subbands[s]; }

    std::uint32_t blockIndexOf(std::uint32_t s, std::uint32_t row, std::uint32_t col) const
    {
        return row * subbands[s].blockCols + col;
    }
    void blockRowColumnOf(std::uint32_t s, std::uint32_t index, std::uint32_t& row, std::uint32_t& col) const
    {
        row = index / subbands[s].blockCols;
        col = index % subbands[s].blockCols;
    }
    void blockSizeOf(std::uint32_t s, std::uint32_t index, std::uint32_t& w, std::uint32_t& h) const;
    MG3Rect blockRectOf(std::uint32_t s, std::uint32_t index) const;
};

// The body of an image-info record after the tile flags. False on a short read, a non-zero option
// byte of the object header or a format byte outside 1..5.
bool readMG3TileInfo(ByteStream& stream, std::uint8_t optionA, std::uint8_t optionB, MG3TileInfo& info);

// The span of a subband (inclusive ends) that the span a..b of the image at the level offset needs.
void bandWindow(std::int32_t shift, bool highPass, std::int64_t n, std::int64_t a, std::int64_t b,
                std::int64_t& start, std::int64_t& end);

// Which part of a block is coded: inclusive, x0 = 1 / x1 = 0 when empty in that direction.
struct MG3BlockWindow {
    MG3BlockWindow(const MG3TileInfo& info, std::uint32_t subband, std::uint32_t blockIndex);
    std::uint32_t subband, blockIndex;
    std::uint32_t width, height;
    std::int64_t x0, x1, y0, y1;
};

// --- memory model -------------------------------------------------------------------------------

constexpr std::int32_t kMG3ModelDefault = 4, kMG3ModelPartial = 3, kMG3ModelFull = 2;

// The internal model of a source's setting; 50603 outside 1 to 4.
Status mg3InternalModel(std::int32_t setting, std::int32_t& model);
std::int32_t applyMemoryModelVariable(std::int32_t model);
// Saturates at the ends of the 64-bit range instead of overflowing.
std::int64_t estimateTileMemory(const MG3TileInfo& info, std::uint64_t dataValue);
// The model a tile decodes with, from the context's model and its coded-data codes.
std::int32_t chooseMemoryModel(std::int32_t model, const MG3TileInfo& info, std::uint64_t dataValue,
                               std::uint8_t optionA);

}  // namespace mrsid
