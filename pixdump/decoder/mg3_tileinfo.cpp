/*
 * Parses a tile's fixed big-endian record and derives the geometry that decoding works with:
 * subband sizes, their block grids and the part of each block that a cropped view needs. The
 * record is parsed first, then buildSubbandTable() validates it and fills the table. Block
 * rectangles and windows may be asked for only after that, because they index the table. The
 * remaining functions map type and colour codes and choose a memory model, using the block total
 * that the table step computes.
 */
#include "pixdump/decoder/mg3_tileinfo.h"

#include "pixdump/decoder/mg3_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace mrsid {

namespace {

// A framework type of kDataNone marks a kind that has no counterpart there, and bytes is the
// storage per sample, so 24 stored bits take 4.
struct SampleKind {
    std::uint8_t storedBits;
    std::int32_t type;
    std::int32_t framework;
    std::uint32_t bytes;
};

// Stored sample bits to internal type, framework type and storage; the significant bits of a
// type are its stored bits.
constexpr SampleKind kSampleKinds[] = {
    {8, kMG3U8, kUInt8, 1},       {7, kMG3S8, kSInt8, 1},       {16, kMG3U16, kUInt16, 2},
    {15, kMG3S16, kSInt16, 2},    {32, kMG3U32, kUInt32, 4},    {31, kMG3S32, kSInt32, 4},
    {64, kMG3U64, kDataNone, 8},  {63, kMG3S64, kDataNone, 8},  {24, kMG3Bits24, kDataNone, 4},
    {48, kMG3Bits48, kDataNone, 8},
};

const SampleKind* kindOfType(std::int32_t t)
{
    for (const SampleKind& k : kSampleKinds)
        if (k.type == t)
            return &k;
    return nullptr;
}

}  // namespace

// Needs an exact match, with signed kinds one bit below their unsigned partner: 16 gives kMG3U16,
// 15 gives kMG3S16 and 12 gives kMG3None.
std::int32_t mg3SampleTypeOf(std::uint8_t bits)
{
    for (const SampleKind& k : kSampleKinds)
        if (k.storedBits == bits)
            return k.type;
    return kMG3None;
}

std::int32_t mg3FrameworkType(std::int32_t t)
{
    const SampleKind* k = kindOfType(t);
    return k ? k->framework : kDataNone;
}

std::uint32_t mg3BytesPerSample(std::int32_t t)
{
    const SampleKind* k = kindOfType(t);
    return k ? k->bytes : 0;
}

// Zero means an unknown code, which MG3Source reports as an unsupported colour space.
// mg3ColourSpaceCode() maps the same four pairs back.
std::int32_t mg3Colorspace(std::uint8_t code)
{
    switch (code) {
    case 1: return kColorGray;
    case 5: return kColorMultiband;
    case 10: return kColorRGB;
    case 11: return kColorCMYK;
    default: return 0;
    }
}

std::uint8_t mg3ColourSpaceCode(std::int32_t cs)
{
    switch (cs) {
    case kColorRGB: return 10;
    case kColorCMYK: return 11;
    case kColorGray: return 1;
    case kColorMultiband: return 5;
    default: return 0;
    }
}

// Accepts a record only when both options are zero, all 32 bytes arrive and the format is 1 to 5.
// The format is tested last, so info may already be filled in when this returns false.
bool readMG3TileInfo(ByteStream& stream, std::uint8_t optionA, std::uint8_t optionB, MG3TileInfo& info)
{
    std::uint8_t b[32];
    if (optionA != 0 || optionB != 0 || stream.read(b, sizeof b) != sizeof b)
        return false;
    BigEndian r(b, sizeof b);
    // These reads follow the record's layout, and their widths add up to the 32 bytes; moving one
    // shifts every field after it.
    info.width = r.u32();
    info.height = r.u32();
    info.levels = r.u8();
    info.bands = r.u16();
    info.planes = r.u8();
    info.blockSize = r.u16();
    const std::uint8_t bits = r.u8();
    info.sampleType = mg3SampleTypeOf(bits);
    info.significantBits = info.sampleType == kMG3None ? 0 : bits;
    // The limits are signed values in unsigned fields: 0xffffff80 becomes -128.
    info.sampleMin = static_cast<std::int32_t>(r.u32());
    info.sampleMax = static_cast<std::int32_t>(r.u32());
    info.colourSpace = r.u8();
    info.reserved = r.u8();
    info.colourTransform = r.u8();
    info.extensionA = r.u32();
    info.extensionB = r.u8();
    info.format = r.u8();
    info.valid = {0, 0, std::int64_t{info.width} - 1, std::int64_t{info.height} - 1};
    return info.format >= 1 && info.format <= 5;
}

// Refuses bad records through its Status, but an allocation failure leaves as an exception, so
// callers need to handle both.
Status MG3TileInfo::buildSubbandTable()
{
    // Everything below divides by the block size, indexes 32 planes, and mirrors at level edges:
    // a record that breaks these is refused before any of it runs.
    constexpr std::uint32_t kMaxSide = 0x7fffffff;
    if (blockSize == 0 || bands == 0 || planes > 32 || width < 3 || height < 3 || width > kMaxSide ||
        height > kMaxSide || sampleMin > sampleMax || levelOffset > levels)
        return kMG3FormatError;
    // The coarsest level the synthesis builds is at least 3 x 3.
    if (levels > 0 && (sizeAtLevel(width, levels - 1) < 3 || sizeAtLevel(height, levels - 1) < 3))
        return kMG3FormatError;
    if (valid.x0 < 0 || valid.y0 < 0 || valid.x1 < valid.x0 || valid.y1 < valid.y0 || valid.x1 >= width ||
        valid.y1 >= height)
        return kMG3FormatError;
    try {
        subbands.assign(subbandCount(), MG3SubbandInfo{});
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
    std::uint32_t w = width, h = height;
    // Goes from the finest level to the coarsest, halving each time. Low-pass sides round up and
    // high-pass sides round down, so a width of 101 splits into 51 and 50. Entry 4k-3 is low-pass
    // both ways, and its size feeds the next level: 101 x 80 with two levels gives 51 x 40, then
    // 26 x 20.
    for (std::uint32_t k = levels; k >= 1; --k) {
        subbands[4 * k] = {w >> 1, h >> 1, 0, 0};
        subbands[4 * k - 1] = {(w + 1) >> 1, h >> 1, 0, 0};
        subbands[4 * k - 2] = {w >> 1, (h + 1) >> 1, 0, 0};
        subbands[4 * k - 3] = {(w + 1) >> 1, (h + 1) >> 1, 0, 0};
        w = subbands[4 * k - 3].width;
        h = subbands[4 * k - 3].height;
    }
    subbands[0] = {w, h, 0, 0};
    totalBlocks = 0;
    for (MG3SubbandInfo& sb : subbands) {
        // Rounds up so that a partial last block counts: a width of 51 with blocks of 32 gives 2
        // columns.
        const std::uint64_t rows = (std::uint64_t{sb.height} + blockSize - 1) / blockSize;
        const std::uint64_t cols = (std::uint64_t{sb.width} + blockSize - 1) / blockSize;
        // The counts are stored in 16 bits, so larger grids are refused before the casts.
        if (rows > 0xffff || cols > 0xffff)
            return kMG3FormatError;
        sb.blockRows = static_cast<std::uint16_t>(rows);
        sb.blockCols = static_cast<std::uint16_t>(cols);
        totalBlocks += rows * cols;
    }
    return 0;
}

void MG3TileInfo::blockSizeOf(std::uint32_t s, std::uint32_t index, std::uint32_t& w, std::uint32_t& h) const
{
    const MG3Rect r = blockRectOf(s, index);
    w = static_cast<std::uint32_t>(r.x1 - r.x0 + 1);
    h = static_cast<std::uint32_t>(r.y1 - r.y0 + 1);
}

// Corners are inclusive subband coordinates, cut at the subband's edge: in a subband 51 wide with
// blocks of 32, column 1 spans 32 to 50, which is 19 samples.
MG3Rect MG3TileInfo::blockRectOf(std::uint32_t s, std::uint32_t index) const
{
    std::uint32_t row, col;
    blockRowColumnOf(s, index, row, col);
    const std::int64_t x0 = std::int64_t{col} * blockSize, y0 = std::int64_t{row} * blockSize;
    return {x0, y0, std::min<std::int64_t>(x0 + blockSize, subbands[s].width) - 1,
            std::min<std::int64_t>(y0 + blockSize, subbands[s].height) - 1};
}

void bandWindow(std::int32_t s, bool highPass, std::int64_t n, std::int64_t a, std::int64_t b, std::int64_t& start,
                std::int64_t& end)
{
    if (s <= 0) {
        start = a;
        end = b;
        return;
    }
    // Widens the span by neighbouring samples that the synthesis filter reaches, then limits it to
    // the band. With s = 1, n = 101, a = 10 and b = 20, the low-pass span is 5 to 10 and the
    // high-pass span 4 to 10. Lowering n for high-pass makes the last index 49, not 50.
    start = std::max<std::int64_t>(0, (a >> s) - (highPass ? 1 : 0));
    const std::int64_t np = highPass ? n - (std::int64_t{1} << (s - 1)) : n;
    end = b == 0 ? 0 : std::min<std::int64_t>(((b - 1) >> s) + 1, (np - 1) >> s);
}

MG3BlockWindow::MG3BlockWindow(const MG3TileInfo& info, std::uint32_t sb, std::uint32_t index)
    : subband(sb), blockIndex(index)
{
    const MG3Rect r = info.blockRectOf(sb, index);
    width = static_cast<std::uint32_t>(r.x1 - r.x0 + 1);
    height = static_cast<std::uint32_t>(r.y1 - r.y0 + 1);
    x0 = 0, y0 = 0, x1 = width - 1, y1 = height - 1;
    if (!info.region)
        return;
    // Subband 0 has the size and position of subband 1, so it borrows that number. With two levels
    // and no offset, subbands 1 to 4 get shift 2 and 5 to 8 get shift 1.
    const std::uint32_t t = sb == 0 ? 1 : sb;
    const std::int32_t shift =
        static_cast<std::int32_t>(info.levels) - static_cast<std::int32_t>((t - 1) / 4) - info.levelOffset;
    // Even subbands are high-pass across, and the last two of each group of four are high-pass
    // down: 6 is high-pass across only, 7 down only, 8 both.
    const bool hx = t % 2 == 0, hy = ((t - 1) & 2) == 2;
    const std::int64_t nw = sizeAtLevel(info.width, info.levelOffset), nh = sizeAtLevel(info.height, info.levelOffset);
    std::int64_t sx, ex, sy, ey;
    // The span ends are inclusive: x1 goes in, the last needed subband sample comes out.
    bandWindow(shift, hx, nw, info.valid.x0, info.valid.x1, sx, ex);
    bandWindow(shift, hy, nh, info.valid.y0, info.valid.y1, sy, ey);
    const auto local = [](std::int64_t s, std::int64_t e, std::int64_t origin, std::int64_t size, std::int64_t& lo,
                          std::int64_t& hi) {
        lo = std::max<std::int64_t>(0, s - origin);
        hi = std::min<std::int64_t>(e - origin, size - 1);
        // A span that misses the block becomes 1 to 0, whose inclusive length is zero: span 5 to
        // 10 against a block at origin 32 ends at -22 and lands here.
        if (hi < lo)
            lo = 1, hi = 0;
    };
    local(sx, ex, r.x0, width, x0, x1);
    local(sy, ey, r.y0, height, y0, y1);
}

// --- memory model -------------------------------------------------------------------------------

Status mg3InternalModel(std::int32_t setting, std::int32_t& model)
{
    switch (setting) {
    case 1: model = kMG3ModelDefault; return 0;
    case 2: model = kMG3ModelPartial; return 0;
    case 3:
    case 4: model = kMG3ModelFull; return 0;
    // An unknown setting leaves model unchanged.
    default: return kMG3InvalidMemoryModel;
    }
}

// The environment variable overrides the argument, and "default" brings back the choice by size.
// An unset or unmatched value keeps the argument.
std::int32_t applyMemoryModelVariable(std::int32_t model)
{
    const char* v = std::getenv("LT_MG3_MEMORY_MODEL");
    if (!v)
        return model;
    if (std::strncmp(v, "partial", 6) == 0)
        return kMG3ModelPartial;
    if (std::strncmp(v, "full", 4) == 0)
        return kMG3ModelFull;
    if (std::strncmp(v, "default", 7) == 0)
        return kMG3ModelDefault;
    return model;
}

std::int64_t estimateTileMemory(const MG3TileInfo& info, std::uint64_t dataValue)
{
    const std::uint32_t p = static_cast<std::uint32_t>(
        std::uint64_t{info.planes} * static_cast<std::uint32_t>(info.totalBlocks) * info.bands);
    // For example, 8 planes, 100 blocks, 3 bands and a dataValue of 3000 give 2400 * 8 + 3400 =
    // 22600, and 34414 with the constant added at the end.
    const double q = static_cast<double>(static_cast<std::int64_t>(dataValue)) * 3.4 / info.bands;
    const double e = static_cast<double>(p) * 8.0 + q;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    std::int64_t v;
    // Limits the value before the cast, because converting a double outside the 64-bit range is
    // undefined. The addition below saturates for the same reason.
    if (!(e > -kLimit))
        v = std::numeric_limits<std::int64_t>::min();
    else if (!(e < kLimit))
        v = std::numeric_limits<std::int64_t>::max();
    else
        v = static_cast<std::int64_t>(e);
    return v > std::numeric_limits<std::int64_t>::max() - 11814 ? std::numeric_limits<std::int64_t>::max() : v + 11814;
}

std::int32_t chooseMemoryModel(std::int32_t model, const MG3TileInfo& info, std::uint64_t dataValue,
                               std::uint8_t optionA)
{
    std::int32_t m = applyMemoryModelVariable(model);
    // The default is settled by size: an estimate of 268435456 or more selects partial. The
    // unsigned cast makes a negative estimate count as large.
    if (m == kMG3ModelDefault)
        m = static_cast<std::uint64_t>(estimateTileMemory(info, dataValue)) >= 0x10000000u ? kMG3ModelPartial
                                                                                          : kMG3ModelFull;
    // Partial is kept only for block order 1 with layout 2 and option A zero. Other tiles fall
    // back to full, even when the environment variable asked for partial.
    if (m == kMG3ModelPartial && !(info.blockOrder == 1 && info.layout == 2 && optionA == 0))
        m = kMG3ModelFull;
    return m;
}

}  // namespace mrsid
