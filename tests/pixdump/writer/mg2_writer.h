#pragma once
// Test-only writer of MG2 (MrSID generation 2) files.
//
// It is written from the file format alone and shares no code with the decoder, so that a
// round trip through the decoder really checks both sides. It can encode an 8-bit image
// (forward 9/7 wavelet, weighting, quantisation, run/value Huffman coding) or write given
// integer coefficients directly, and it reports where every structure landed in the file so
// that tests can damage exactly the byte they mean.
//
// Readings this writer commits to, which a reader must share:
// - A piece that is the last of its block ends at the first non-zero piece offset of the
//   following block records (blocks without any piece are passed over), else at the segment end.
// - Every 0xFF byte of a subtile's bit stream is followed by a stuffed 0x00; the last byte is
//   padded with one bits; an all-zero subtile may be written as FF A3 FF 01 (no data).
// - The symbols of a subtile cover its cell exactly: the last zero run ends at the cell's end.
// - The last subtile of the file ends at the end of the file (no trailing bytes by default).
// - The dither pattern holds the values the format gives and 0.0 everywhere else.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mg2writer {

// Inclusive rectangle, as the file stores it.
struct Rect {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint32_t width() const { return x1 - x0 + 1; }
    uint32_t height() const { return y1 - y0 + 1; }
};

// Samples interleaved: samples[(y * width + x) * bands + b].
struct Image {
    uint32_t width = 0, height = 0, bands = 1;
    std::vector<uint8_t> samples;

    Image() = default;
    Image(uint32_t w, uint32_t h, uint32_t b) : width(w), height(h), bands(b), samples(size_t(w) * h * b) {}
    uint8_t& at(uint32_t x, uint32_t y, uint32_t b) { return samples[(size_t(y) * width + x) * bands + b]; }
    uint8_t at(uint32_t x, uint32_t y, uint32_t b) const { return samples[(size_t(y) * width + x) * bands + b]; }
};

// One subband of the decomposition. Index order: 0 is the low band of the coarsest level N,
// then for each level from N down to 1: high-x/low-y, low-x/high-y, high-x/high-y.
struct Subband {
    uint32_t index = 0;
    uint32_t level = 0;  // decomposition level the band belongs to (1..N; N for the low band)
    bool highX = false, highY = false;
    uint32_t width = 0, height = 0;
    double weight = 1.0;  // the decoder divides the step by this
};
std::vector<Subband> subbands(uint32_t width, uint32_t height, uint32_t levels);

// Integer coefficients per band and subband (row-major, subband width x height).
struct Coefficients {
    uint32_t width = 0, height = 0, bands = 1, levels = 0;
    std::vector<std::vector<std::vector<int32_t>>> data;  // [band][subband index]

    Coefficients() = default;
    Coefficients(uint32_t w, uint32_t h, uint32_t b, uint32_t levels);  // all zero
    int32_t& at(uint32_t band, uint32_t subband, uint32_t x, uint32_t y);
};

// The binary metadata block. Element type codes are those of the block itself.
enum class MetaType : uint32_t { U8 = 1, U16 = 2, U32 = 3, Ascii = 5, F32 = 6, F64 = 7, S8 = 8, S16 = 9, S32 = 10 };

class Metadata {
public:
    struct Record {
        std::string name;
        uint32_t typeCode = 0;
        uint32_t count = 0;
        std::vector<uint32_t> dims;
        std::vector<uint8_t> payload;  // encoded elements, big-endian
    };

    Metadata& u8(const std::string& name, std::vector<uint8_t> values, std::vector<uint32_t> dims = {});
    Metadata& u16(const std::string& name, uint16_t value);
    Metadata& u32(const std::string& name, uint32_t value);
    Metadata& f64(const std::string& name, std::vector<double> values);
    Metadata& ascii(const std::string& name, const std::string& text);
    // Anything, including records a reader must refuse.
    Metadata& raw(Record r);

    bool has(const std::string& name) const;
    const std::vector<Record>& records() const { return records_; }

    // 0xFF 0xD1 is not part of the block; the container writes it.
    std::vector<uint8_t> encode(bool endWithEom = true) const;

private:
    std::vector<Record> records_;
};

struct Window {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, levelOffset = 0;
};

struct Options {
    uint32_t levels = 3;
    // Blocks of each subband, in coefficients of that subband (edge blocks are smaller).
    uint32_t blockWidth = 64, blockHeight = 64;
    uint32_t subtileWidth = 16, subtileHeight = 16;
    // Quantisation step of the weighted coefficients; stepFor overrides it per subband and band.
    float step = 1.0f;
    std::function<float(const Subband&, uint32_t band)> stepFor;
    // Custom block rectangles of a subband; they need not be equal in size.
    std::function<std::vector<Rect>(const Subband&)> blockLayout;
    // Subtractive dither of band 0; without it the file carries "IMAGE::NO_DITHER".
    bool dither = false;
    std::function<std::pair<uint8_t, uint8_t>(uint32_t subband)> ditherOffsets;

    std::array<uint8_t, 3> version{1, 0, 1};
    bool writeMetadata = true;       // 0xFF 0xD0 pointer and the block
    bool imageProperties = true;     // WIDTH, HEIGHT, COLOR_SCHEME, DATA_TYPE records
    bool endWithEom = true;          // else the block ends with an empty name
    Metadata extraMetadata;          // appended after the image properties
    std::optional<std::vector<uint8_t>> colourMap;  // "IMAGE::INPUT_LUT", band-major
    uint32_t colourMapBands = 3;
    std::optional<Window> window;    // 0xFF 0xD2
    bool writeDataStart = true;      // 0xFF 0xD3

    bool emptySubtileMarker = true;  // an all-zero subtile is written as FF A3 FF 01
    bool omitZeroPieces = false;     // piece offset 0 for an all-zero band of a block
    bool omitZeroSubbands = false;   // table offset 0 for an all-zero subband
    uint32_t trailingBytes = 0;      // bytes after the last subtile
};

struct PieceLayout {
    uint32_t offset = 0;          // the 0xFF 0xAA marker
    uint32_t countsOffset = 0;    // 16 code-length counts
    uint32_t symbolsOffset = 0;
    uint32_t stepOffset = 0;
    uint32_t subtileSizeOffset = 0;   // TW, then TH
    uint32_t subtileTableOffset = 0;
    uint32_t end = 0;             // one past the last byte of the piece
    std::vector<uint32_t> subtileOffsets;
    std::vector<Rect> subtileRects;  // in subband coordinates
    std::vector<bool> subtileEmpty;  // written with the empty marker
};

struct BlockLayout {
    uint32_t recordOffset = 0;
    Rect rect;
    std::vector<std::optional<PieceLayout>> pieces;  // per band
};

struct SubbandLayout {
    Subband band;
    uint32_t segmentOffset = 0;  // 0: absent
    uint8_t ditherX = 0, ditherY = 0;
    std::vector<BlockLayout> blocks;
};

struct FileLayout {
    uint32_t tableOffset = 23;
    uint32_t firstSegmentMarkerOffset = 0;  // the pair right after the table
    uint32_t metadataPointerOffset = 0;     // the u32 after 0xFF 0xD0; 0 when absent
    uint32_t windowOffset = 0;              // the five u32 after 0xFF 0xD2; 0 when absent
    uint32_t metadataOffset = 0;            // the 0xFF 0xD1 marker; 0 when absent
    uint32_t metadataEnd = 0;
    std::vector<SubbandLayout> subbands;
    uint32_t size = 0;

    // The piece whose data is last in the file.
    const PieceLayout& lastPiece() const;
};

struct Written {
    std::vector<uint8_t> bytes;
    FileLayout layout;
    Coefficients coefficients;
};

// Forward transform, quantisation and coding of an image (bands 1 or 3).
Written encodeImage(const Image& image, const Options& options);
// The given coefficients, coded as they stand (options.levels is taken from them).
Written encodeCoefficients(const Coefficients& coefficients, const Options& options);

// What a decoder following the format must produce for these coefficients at full
// resolution of the file's image (window and level offset applied), computed in double
// precision over the whole frame: band values rounded as the format's colour output does.
Image referenceDecode(const Coefficients& coefficients, const Options& options);

// Building blocks, exposed for the writer's own tests.
namespace detail {
// One line of the 9/7 transform with whole-sample symmetric extension, in double precision.
// Forward: x (n samples) -> low ((n + 1) / 2) then high (n / 2) in out.
void forward97(const double* x, size_t n, double* out);
void inverse97(const double* lowThenHigh, size_t n, double* x);

// Dequantised value of v for step s.
double dequantize(int32_t v, double s);
int32_t quantize(double x);  // x in units of the step

// The format's dither pattern: the values it gives, 0.0 elsewhere.
double ditherValue(uint32_t row, uint32_t column);

struct Symbol {
    uint8_t value = 0;
    uint32_t extra = 0;
    uint8_t extraBits = 0;
};
// Run/value symbols of one subtile cell in raster order.
std::vector<Symbol> symbolize(const std::vector<int32_t>& cell);

// Code lengths (at most 16) for the given frequencies of 256 symbols: the 16 counts and the
// symbols in code order.
struct HuffmanSpec {
    std::array<uint8_t, 16> counts{};
    std::vector<uint8_t> symbols;
};
HuffmanSpec buildHuffman(const std::array<uint64_t, 256>& frequencies);

// Bits of the symbols with the 0xFF 0x00 stuffing, the last byte padded with ones.
std::vector<uint8_t> packSymbols(const HuffmanSpec& spec, const std::vector<Symbol>& symbols);
}  // namespace detail

// Helpers for damaging files.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace mg2writer
