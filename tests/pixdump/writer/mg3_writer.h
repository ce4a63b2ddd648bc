#pragma once
// Test-only writer of MG3 (MrSID generation 3) files.
//
// Written from the file format alone and sharing no code with the decoder, so that a round
// trip through the decoder checks both sides. It encodes 8-bit grey or RGB images: forward
// 5/3 wavelet, the colour step in the wavelet domain, code blocks coded bit plane by bit plane
// (MQ, raw or mixed planes, leading zero planes trimmed, trailing planes dropped for lossy
// files), the segment sequence in block order 1 or 5 and layout 0, 2 or 3, and the container
// objects around it. It reports where every structure landed, so tests can patch exact bytes,
// and it has a reference decode of its own that works from the coded bytes it wrote.
//
// Readings this writer commits to, which a reader must share:
// - The file header is 8 bytes ("msid" and the four version bytes); the first object starts
//   at offset 8.
// - A new MQ coder starts for every plane; the contexts are reset once per block and band and
//   carry across its planes. A coder is flushed the standard way and a final 0xFF is dropped.
// - A raw plane's sign bit is XORed with the sign context's flip bit, as on an MQ plane. Raw
//   planes are padded to whole bytes, most significant bit first, unused bits 0.
// - Every residual low band LL_k is added at full resolution (LL_1 included).
// - Stored colour code 10/13: the reader applies the inverse lifting, so this writer applies
//   the forward lifting; 4/7 the other way round. Applied to every subband.
// - Layout 2: the bodies start right after the offset field; the 8-byte offset counts from the
//   payload's start, the 4-byte one from the object header's first byte.
// - Layout 3: each chunk is a layout-2 chunk whose own offset field takes the place of "where
//   the data starts" (so its base is that field's position minus 10, minus the object header
//   length in the 4-byte form). A chunk holds whole present segments: its header scan ends once
//   the running body position has reached the chunk's headers, and the next chunk's offset
//   field follows the last header. Absent runs after a chunk's last body open the next chunk.
//   The last chunk's headers run until the segment sequence is complete. A chunk count of 0
//   means no coded data at all.
// - A valid rectangle's corners are inclusive, in the coordinates of the image at the level
//   offset; in the decode-window rule the span end is the inclusive x1 (y1) and so is the end it
//   gives. Only each block's window is coded.
// - The image and every synthesised level (all but S0) are at least 3 x 3 samples; the writer
//   refuses smaller ones.

#include "tests/pixdump/writer/mg2_writer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mg3writer {

// Interleaved 8-bit samples; the same picture type as the MG2 writer's.
using Image = mg2writer::Image;
// The binary metadata block (the keyed block (1, 0, tile id) carries it unchanged).
using Metadata = mg2writer::Metadata;

constexpr uint32_t kPlaneCount = 32;

// One entry of the subband table: index 0 is the coarsest low band S0; level k (1 coarsest ..
// L finest) owns 4k-3 LL (residual), 4k-2 HL, 4k-1 LH, 4k HH.
struct Subband {
    uint32_t index = 0;
    uint32_t level = 0;  // 0 for S0
    bool highX = false, highY = false;
    uint32_t width = 0, height = 0;
    uint32_t blockRows = 0, blockColumns = 0;
};
std::vector<Subband> subbands(uint32_t width, uint32_t height, uint32_t levels, uint32_t blockSize);

enum class PlaneKind {
    Mq,      // every plane arithmetic-coded
    Raw,     // every plane raw
    Bypass,  // the first four coded planes of a band MQ, the rest raw
    Mixed,   // MQ and raw planes alternating, starting with MQ
};

// The valid-data rectangle (tile flag 0x8000), inclusive corners in the coordinates of the
// image at the level offset; level offsets 0 and 1 only.
struct ValidRect {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t levelOffset = 0;
};

// The part of a block a reader decodes, block-local, inclusive; empty when x0 > x1 or y0 > y1.
struct Window {
    uint32_t x0 = 0, x1 = UINT32_MAX, y0 = 0, y1 = UINT32_MAX;
};

// Block coordinates: subband index and block index within it (row-major).
struct BlockRef {
    uint32_t subband = 0, block = 0;
};

// Keyed block (3, 0, tile id).
struct PixelValue {
    uint8_t kind = 5;  // 5 u8, 6 s8, 7 u16, 8 s16
    std::vector<int32_t> samples;
};
struct TileProperties {
    // x origin, y origin, two unused values, x resolution, y resolution.
    std::optional<std::array<double, 6>> geo;
    std::optional<int32_t> integer;
    std::optional<PixelValue> noData, background;
};

struct Options {
    uint32_t levels = 3;
    uint32_t blockSize = 32;
    uint8_t blockOrder = 5;    // 1 or 5
    uint8_t layout = 0;        // 0, 2 or 3
    bool wideCounts = false;   // tile data option byte B = 1: long segment headers, 8-byte offsets
    bool prefix = false;       // tile flag 0x4: a 16-bit prefix before every present body
    uint8_t colourCode = 0;    // stored colour-transform code; 0: 1 for grey, 10 for RGB
    PlaneKind planes = PlaneKind::Mq;
    // Overrides planes: true makes that plane of that band of that block raw (called from
    // several threads).
    std::function<bool(const BlockRef&, uint32_t band, uint32_t plane)> rawPlane;

    // Lossy coding: the last plane kept per subband (31 keeps all). When it is not set and
    // targetRatio > 0, planes are dropped level-weighted until the file is about that many
    // times smaller than the raw samples.
    std::function<uint32_t(uint32_t subband)> lastPlane;
    double targetRatio = 0;

    // The low band of every level is split: LL_k carries half of it as a residual.
    bool residualLow = false;
    // Layout 3: a chunk ends after the last present segment of every this many blocks.
    uint32_t chunkBlocks = 0;
    // Layout 3 with no coded data at all (chunk count 0); every coefficient must be zero.
    bool emptyChunks = false;
    // Absent runs of the segment sequence are split into runs of at most this many.
    uint64_t maxRun = 0;

    int32_t sampleMin = 0, sampleMax = 255;
    uint64_t tileFlags = 0;        // extra flag bits (0x2, 0x80, 0x10000 are allowed)
    std::optional<uint64_t> dataValue;  // the tile data object's 64-bit value; default: data size
    uint32_t tileId = 1;
    std::optional<Metadata> metadata;
    std::optional<TileProperties> properties;
    std::optional<ValidRect> valid;  // only coefficients in each block's decode window are coded

    unsigned threads = 0;  // block coding threads; 0: the machine's, at most 8 (same bytes)
    bool keepStored = true;  // false frees TileCode::stored after coding (no expectedCoefficients then)

    std::array<uint8_t, 4> version{3, 0, 26, 116};
    uint8_t lengthWidth = 0;       // payload length field of every object: 0 smallest, 1, 2, 4, 8
    uint8_t keyWidth = 0;          // both key fields of every object: 0 smallest (absent for 0), 1, 2, 4
    uint32_t extraValue = 0;       // written in every object header when not 0
    bool lastObjectToEnd = false;  // the last object's length is all ones (runs to the end)
};

// Coefficients of one tile: [band][subband] row-major, subband width x height.
struct Coefficients {
    uint32_t width = 0, height = 0, bands = 1, levels = 0;
    std::vector<std::vector<std::vector<int32_t>>> data;
};

// The coded form of one block: per band the planes first..last (both 0 when nothing is coded).
struct Segment {
    uint32_t plane = 0;
    bool raw = false;
    std::vector<uint8_t> bytes;
};
struct CodedBand {
    uint32_t first = 32, last = 31;  // as a reader derives them
    std::vector<Segment> segments;   // planes first..last in order
};
struct CodedBlock {
    BlockRef ref;
    uint32_t x0 = 0, y0 = 0, width = 0, height = 0;  // in subband coordinates
    uint32_t ordinal = 0;                            // position in the block order
    Window window;                                   // the decode window (whole block without a rectangle)
    std::vector<CodedBand> bands;
};

// ---- where things landed (absolute file offsets) ----

struct ObjectLayout {
    uint8_t type = 0;
    uint32_t keyA = 0, keyB = 0, id = 0;
    uint64_t headerOffset = 0, headerLength = 0;
    uint64_t lengthFieldOffset = 0;
    uint32_t lengthWidth = 0;
    uint64_t payloadOffset = 0, payloadLength = 0;
    uint64_t end() const { return payloadOffset + payloadLength; }
};

struct TileInfoLayout {
    uint64_t flags = 0, width = 0, height = 0, levels = 0, bands = 0, planes = 0, blockSize = 0, sampleBits = 0,
             sampleMin = 0, sampleMax = 0, colourSpace = 0, reserved = 0, colourTransform = 0, extensionA = 0,
             extensionB = 0, format = 0;
    uint64_t validRect = 0, levelOffset = 0;  // 0 without flag 0x8000
};

struct SegmentLayout {
    bool present = false, raw = false;
    BlockRef block;           // where the segment (or the run) starts
    uint32_t band = 0, plane = 0;
    uint64_t count = 1;       // segments covered (an absent run covers several)
    uint64_t headerOffset = 0;
    uint32_t headerLength = 0;
    uint64_t bodyOffset = 0;  // the prefix when there is one, else the data
    uint64_t dataLength = 0;  // without the prefix
    uint32_t chunk = 0;
};

struct ChunkLayout {
    uint64_t offsetField = 0;  // position of the offset field
    uint64_t bodies = 0, headers = 0, end = 0;
};

struct TileLayout {
    ObjectLayout tile, data;  // an embedded MG2 tile: tile is its type-7 object, data stays empty
    std::optional<ObjectLayout> metadata, properties;
    TileInfoLayout info;
    uint64_t blockOrderOffset = 0, layoutOffset = 0, valueOffset = 0;
    uint64_t dataStart = 0;         // first byte after the 64-bit value
    uint64_t chunkCountOffset = 0;  // layout 3
    std::vector<ChunkLayout> chunks;  // layouts 2 and 3
    std::vector<SegmentLayout> segments;  // in sequence order
    // Per block in block order: index into segments of its first present segment, or -1.
    std::vector<int64_t> firstPresent;
};

struct FileLayout {
    std::vector<ObjectLayout> objects;  // in file order
    std::vector<TileLayout> tiles;
    uint64_t size = 0;
};

struct TileCode {
    Options options;
    uint32_t width = 0, height = 0, bands = 1;
    std::vector<Subband> table;
    Coefficients stored;    // what was coded (after the colour step), all planes; data empty
                            // when options.keepStored is false
    std::vector<CodedBlock> blocks;  // in block order
    std::vector<uint32_t> lastPlanes;  // per subband
    std::vector<uint8_t> embeddedMG2;  // not empty: a type-7 tile holding this MG2 file, nothing coded here
};

struct Written {
    std::vector<uint8_t> bytes;
    FileLayout layout;
    std::vector<TileCode> tiles;
    double ratio() const;  // raw samples over file size
};

struct TileInput {
    Image image;
    Options options;  // version and the object header form (widths, extra value, run to end): first tile's
    // Not empty: the tile is this complete MG2 file, written as an embedded MG2 object (type 7,
    // keys 0) with its tile properties when options has them; image then only gives its size.
    std::vector<uint8_t> mg2;
};

// One tile in a container.
Written encodeImage(const Image& image, const Options& options = {});
// Several tiles (their ids must differ), objects in tile order.
Written encodeTiles(const std::vector<TileInput>& tiles);
// An image cut into cols x rows tiles (ids 1.. in row order), each tile an MG3 tile with its
// tile properties carrying geo values: x origin = x0 + column start x xRes, y origin = y0 + row
// start x yRes (yRes negative: rows go down), so that the tiles placed by their origins give the
// image back. Tile sizes differ by at most one sample; `options` applies to every tile (its
// properties' geo values are replaced, its tileId ignored).
Written encodeMosaic(const Image& image, uint32_t cols, uint32_t rows, const Options& options = {},
                     double x0 = 1000.0, double y0 = 2000.0, double xRes = 1.0, double yRes = -1.0);
// The tile of a mosaic at column c, row r: its rectangle in the image.
struct MosaicCell {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
MosaicCell mosaicCell(const Image& image, uint32_t cols, uint32_t rows, uint32_t c, uint32_t r);

// The same coding with more planes dropped to reach targetRatio (no coding again): one
// lossless encoding serves several ratios. Planes dropped before stay dropped.
Written recut(const Written& written, double targetRatio);
// The given coefficients coded as they stand (no transform, no colour step).
Written encodeCoefficients(const Coefficients& coefficients, const Options& options);

// What a reader's block decoding must produce for a tile: the stored coefficients with the
// dropped planes cleared and the reconstruction offset added.
Coefficients expectedCoefficients(const TileCode& tile);

// What a reader must output for a tile, decoded from the coded bytes the writer produced:
// block decoding, the inverse colour step, the inverse 5/3 over the whole frame, clamping.
// level k > 0 gives the image k levels down (R_(L-k) + LL_(L-k+1); the low band alone at the
// coarsest level); k < 0 a magnification of 2^-k: further levels with zero detail bands. With a
// valid rectangle, k counts from the tile's own level offset and the result is the rectangle
// (start and size mapped to that level).
Image referenceDecode(const Written& written, size_t tile = 0, int32_t level = 0);
// The same from given coefficients (in the stored domain, after block decoding).
Image referenceInverse(const Coefficients& coefficients, uint8_t colourCode, int32_t min, int32_t max,
                       int32_t level = 0);

// Building blocks, exposed for the writer's own tests.
namespace detail {

int32_t quarterRound(int32_t s);  // s / 4, nearest, ties to even
int32_t halfRound(int32_t s);     // s / 2, nearest, ties to even
// Lines of n samples (sample i at i * stride), whole-sample symmetric extension; even
// positions low, odd positions high. `lines` lines side by side, lineStep apart.
void forward53(int32_t* x, size_t n, size_t stride = 1, size_t lines = 1, size_t lineStep = 1);
void inverse53(int32_t* x, size_t n, size_t stride = 1, size_t lines = 1, size_t lineStep = 1);

std::array<int32_t, 3> colourForward(int32_t c0, int32_t c1, int32_t c2);
std::array<int32_t, 3> colourInverse(int32_t c0, int32_t c1, int32_t c2);

// Block order 1 (or 5) ordinal of block r, c of subband s.
class BlockOrder {
public:
    BlockOrder(uint8_t code, uint32_t width, uint32_t height, uint32_t levels, uint32_t blockSize);
    uint32_t ordinal(uint32_t s, uint32_t r, uint32_t c) const;
    uint32_t total() const { return count_; }

private:
    uint8_t code_;
    uint32_t levels_, bs_, count_ = 0, fullTotal_ = 0;
    std::vector<uint32_t> hgt_, cols_, full_, poff_, unit_, before_, tableCols_;
};

// The published MQ coder (19 contexts).
struct MqContext {
    uint8_t state = 0, mps = 0;
};
struct QeEntry {
    uint16_t qe;
    uint8_t nmps, nlps, sw;
};
extern const QeEntry kQe[47];

class MqEncoder {
public:
    MqEncoder();
    void encode(int bit, MqContext& cx)
    {
        const QeEntry& q = kQe[cx.state];
        a_ -= q.qe;
        if (bit == cx.mps) {
            if ((a_ & 0x8000) != 0) {
                c_ += q.qe;
                return;
            }
            if (a_ < q.qe)
                a_ = q.qe;
            else
                c_ += q.qe;
            cx.state = q.nmps;
        } else {
            if (a_ < q.qe)
                c_ += q.qe;
            else
                a_ = q.qe;
            if (q.sw)
                cx.mps ^= 1;
            cx.state = q.nlps;
        }
        do {
            a_ <<= 1;
            c_ <<= 1;
            if (--ct_ == 0)
                byteOut();
        } while ((a_ & 0x8000) == 0);
    }
    std::vector<uint8_t> finish();  // flush; a final 0xFF is dropped

private:
    void byteOut();
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 12;
    std::vector<uint8_t> out_;  // out_[0] is the byte before the first one (never written)
};
class MqDecoder {
public:
    MqDecoder(const uint8_t* data, size_t length);
    int decode(MqContext& cx);

private:
    uint8_t next();
    void byteIn();
    const uint8_t* data_;
    size_t length_, pos_ = 0;
    uint8_t last_ = 0;
    uint32_t a_ = 0x8000, c_ = 0;
    int ct_ = 0;
};
void resetContexts(std::array<MqContext, 19>& cx);

// The 256-entry context tables indexed by a flag word's neighbour bits.
uint8_t zeroContext(uint32_t subband, uint32_t neighbourhood);
uint8_t signContext(uint32_t k);
uint8_t signFlip(uint32_t k);

// One band of one block: values row-major width x height (block-local). Codes planes
// first..min(last, 31) and returns them; raw(plane) chooses the plane kind.
// Only the window's coefficients are coded (the others must be zero).
CodedBand encodeBand(const int32_t* values, uint32_t width, uint32_t height, uint32_t subband, uint32_t lastPlane,
                     const std::function<bool(uint32_t plane)>& raw, const Window& window = {});
// Decodes it back the way a reader does (sign-magnitude to two's complement, the
// reconstruction offset after dropped planes).
std::vector<int32_t> decodeBand(const CodedBand& band, uint32_t width, uint32_t height, uint32_t subband,
                                const Window& window = {});
// The decode window of a block at (bx, by), bw x bh, of subband `subband` of a tile of
// width x height with `levels` levels and the given valid rectangle.
Window decodeWindow(uint32_t levels, uint32_t width, uint32_t height, const ValidRect& valid, uint32_t subband,
                    uint32_t bx, uint32_t by, uint32_t bw, uint32_t bh);
// The value a reader reconstructs from v with planes after lastPlane dropped, at block
// position (x, y) of a block of the given width.
int32_t truncated(int32_t v, uint32_t lastPlane, uint32_t x, uint32_t y, uint32_t blockWidth);

// Segment header bytes: present (with raw flag and length) or an absent run.
std::vector<uint8_t> segmentHeader(bool present, bool raw, uint64_t value, bool wide);

}  // namespace detail

// Big-endian helpers for patching files.
void putBE(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, unsigned width);
uint64_t getBE(const std::vector<uint8_t>& bytes, uint64_t offset, unsigned width);

}  // namespace mg3writer
