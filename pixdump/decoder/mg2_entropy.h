#pragma once
// MG2 coefficient coding: Huffman run/value symbols, resumable subtile decoding,
// dequantisation and the subtractive dither of band 0.
#include "pixdump/decoder/mg2_format.h"

#include <cstdint>
#include <optional>

namespace mrsid {

constexpr Status kMG2MissingSubtileMarker = 8021;
constexpr Status kMG2DecodeError = 8022;

class MG2HuffmanTable {
public:
    // Builds the code of 16 length counts; 8111 when the counts do not make a prefix code
    // the table can hold.
    Status build(const std::uint8_t counts[16], const std::uint8_t* symbols);

    // Codes of up to 8 bits looked up at once by the next 8 bits: length 0 when the code is longer
    // or does not exist (symbolOf then decides).
    std::uint8_t fastLength(unsigned next8) const { return fastLength_[next8]; }
    std::uint8_t fastSymbol(unsigned next8) const { return fastSymbol_[next8]; }
    // The symbol whose code is the `length` bits of code, -1 when none is.
    int symbolOf(unsigned length, std::uint32_t code) const
    {
        const std::uint32_t d = code - first_[length];
        return d < count_[length] ? symbols_[index_[length] + d] : -1;
    }

private:
    // The canonical code: per length its first code, its number of codes and where its symbols begin.
    std::uint32_t first_[17];
    std::uint16_t count_[17];
    std::uint16_t index_[17];
    std::uint8_t symbols_[256];
    std::uint8_t fastLength_[256];
    std::uint8_t fastSymbol_[256];
};

struct MG2EntropyState {
    std::uint64_t bits = 0;      // bits read ahead, the next one the most significant
    std::uint64_t count = 0;     // raster position of the next coefficient in the cell
    std::uint32_t next = 0;      // next byte to read ahead, from the start of the subtile's bytes
    std::uint8_t buffered = 0;   // how many of `bits` are read ahead
    bool pending = false;        // the last byte read ahead is 0xFF followed by a byte other than 0x00
    bool lastCode = false;       // whether the last bits read belonged to a code
};

// Decodes the region (inclusive, cell coordinates relative to the cell's origin) of a
// subtile cell of width cellW and height cellH into out (region width x height ints, zeroed
// by the caller). Returns the state to resume from, or none when the cell is finished.
std::optional<MG2EntropyState> decodeSubtile(const MG2HuffmanTable& table, const std::uint8_t* bytes,
                                             std::size_t size, std::int32_t* out, std::int64_t cellW,
                                             std::int64_t cellH, const MG2Rect& region,
                                             const MG2EntropyState* previous);

// Dequantisation by one step as dequantizeMG2 does it (without the dither), the values of the
// one-symbol codes worked out once.
class MG2Dequantizer {
public:
    explicit MG2Dequantizer(float step);
    float step() const { return step_; }
    float operator()(std::int32_t v) const;
    // The value of symbol s when s > 106 (s - 180), else 0.
    float ofSymbol(int s) const { return symbol_[s]; }

private:
    float step_, half_;
    float symbol_[256];
};

// As decodeSubtile, the values dequantised straight into out, rows `stride` floats apart; the whole
// region is written.
std::optional<MG2EntropyState> decodeSubtileDequantized(const MG2HuffmanTable& table, const std::uint8_t* bytes,
                                                        std::size_t size, float* out, std::int64_t stride,
                                                        const MG2Dequantizer& step, std::int64_t cellW,
                                                        std::int64_t cellH, const MG2Rect& region,
                                                        const MG2EntropyState* previous);

extern const float MG2DitherTable[128][128];

// Integers of the region (subband coordinates, row after row) into floats at out, rows `stride`
// floats apart, with the subtractive dither when the two dither offsets (x, y) are given.
void dequantizeMG2(const MG2Rect& region, const std::uint8_t* ditherOffsets, const std::int32_t* values,
                   float* out, std::int64_t stride, float step);

// The subtractive dither alone over dequantised floats of the region.
void ditherMG2(const MG2Rect& region, const std::uint8_t* ditherOffsets, float* out, std::int64_t stride,
               float step);

}  // namespace mrsid
