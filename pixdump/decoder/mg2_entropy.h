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
    // Entry of a node: next node, symbol + 256 at a leaf, 666 where no code continues.
    std::int16_t left(int node) const { return left_[node]; }
    std::int16_t right(int node) const { return right_[node]; }

    // Codes of up to 8 bits looked up at once by the next 8 bits: length 0 when the code is longer
    // or does not exist (the tree walk then decides).
    std::uint8_t fastLength(unsigned next8) const { return fastLength_[next8]; }
    std::uint8_t fastSymbol(unsigned next8) const { return fastSymbol_[next8]; }

private:
    std::int16_t left_[256];
    std::int16_t right_[256];
    std::uint8_t fastLength_[256];
    std::uint8_t fastSymbol_[256];
};

struct MG2EntropyState {
    std::uint32_t offset = 0;  // next byte to load, from the start of the subtile's bytes
    std::uint8_t current = 0;
    std::uint8_t bitPosition = 0;  // 0: bit 7 is next
    std::uint64_t count = 0;       // raster position of the next coefficient in the cell
};

// Decodes the region (inclusive, cell coordinates relative to the cell's origin) of a
// subtile cell of width cellW and height cellH into out (region width x height ints, zeroed
// by the caller). Returns the state to resume from, or none when the cell is finished.
std::optional<MG2EntropyState> decodeSubtile(const MG2HuffmanTable& table, const std::uint8_t* bytes,
                                             std::size_t size, std::int32_t* out, std::int64_t cellW,
                                             std::int64_t cellH, const MG2Rect& region,
                                             const MG2EntropyState* previous);

extern const float MG2DitherTable[128][128];

// Integers of the region (subband coordinates, row after row) into floats at out, rows `stride`
// floats apart, with the subtractive dither when the two dither offsets (x, y) are given.
void dequantizeMG2(const MG2Rect& region, const std::uint8_t* ditherOffsets, const std::int32_t* values,
                   float* out, std::int64_t stride, float step);

}  // namespace mrsid
