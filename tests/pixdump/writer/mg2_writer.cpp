/*
 * Writes MG2 image files for tests and computes, separately, the pixels a reader should get from
 * them. An image goes through colour transform, wavelet analysis, weighting, dither and
 * quantisation, and the resulting coefficients are then serialised as subbands, blocks, pieces and
 * Huffman-coded subtiles. Offsets not yet known are written as zero and patched later, and the
 * positions are also recorded in a layout that tests can use to find fields. The reference decoder
 * starts from the coefficients, not from the bytes, so it needs the same step and dither options
 * as the encoder.
 */
#include "mg2_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>
#include <tuple>
#include <stdexcept>

namespace mg2writer {

namespace {

// Scaling constant of the wavelet and the lifting coefficients of the synthesis.
constexpr double kK = 1.1496044397354126;
// The four factors are stored positive; forward97 and inverse97 supply the signs, and each step of
// one must carry the opposite sign in the other.
constexpr double kAlpha = 1.586134433746338;
constexpr double kBeta = 0.05298011749982834;
constexpr double kGamma = 0.8829110860824585;
constexpr double kDelta = 0.4435068368911743;
// Gain of the low band per level (2 / K^2); reduced-resolution output is divided by it.
constexpr double kLevelGain = 1.5133282207855925;

// Colour output of a three-band file: RGB from Y, C1, C2.
constexpr double kColour[3][3] = {
    {1.0, 0.9452160596847534, 0.6327160596847534},
    {1.0, -0.28935185074806213, -0.6018518805503845},
    {1.0, -1.0995370149612427, 1.7129629850387573},
};

void putU16BE(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void putU32BE(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// File positions are stored in 32 bits, so a larger one is refused instead of being cut off.
uint32_t checkedOffset(size_t v)
{
    if (v > 0xffffffffu)
        throw std::length_error("MG2 file beyond 4 GiB");
    return uint32_t(v);
}

// The low half gets the extra sample of an odd length: 7 splits into 4 low and 3 high, and 1 into
// 1 and 0.
uint32_t halve(uint32_t n, bool high) { return high ? n / 2 : (n + 1) / 2; }

// Rounds up at every level, as the low half does: 150 gives 75, 38, 19. A length of at least 1
// never drops to 0.
uint32_t lengthAtLevel(uint32_t n, uint32_t level)
{
    for (uint32_t i = 0; i < level; ++i)
        n = (n + 1) / 2;
    return n;
}

// Whole-sample symmetric extension of index i into 0..n-1.
size_t mirror(long long i, size_t n)
{
    // One sample would give a period of 0 and a division by zero below.
    if (n == 1)
        return 0;
    // For n = 5 the period is 8: index -1 becomes 7 and folds to 1, index 5 folds to 3. The end
    // samples are not repeated.
    const long long period = 2 * (static_cast<long long>(n) - 1);
    i %= period;
    // The remainder of a negative number is negative or zero in C++, so it is moved into
    // 0..period-1.
    if (i < 0)
        i += period;
    if (i >= static_cast<long long>(n))
        i = period - i;
    return size_t(i);
}

// One lifting step over the samples of one parity: x[i] += f * (x[i-1] + x[i+1]).
void lift(double* x, size_t n, size_t first, double f)
{
    // The period is even, so mirroring keeps the parity of an index and both neighbours have the
    // parity this step does not write. Updating in place therefore reads unchanged values, and the
    // same step with -f undoes it.
    for (size_t i = first; i < n; i += 2)
        x[i] += f * (x[mirror(static_cast<long long>(i) - 1, n)] + x[mirror(static_cast<long long>(i) + 1, n)]);
}

// The wish for no dither is expressed by a metadata record. Without metadata it cannot be stated,
// so such a file is dithered whatever the option says.
bool dithered(const Options& o) { return o.dither || !o.writeMetadata; }

// Column offset first, row offset second. Encoder, container and reference all take the offsets
// from here, so they agree.
std::pair<uint8_t, uint8_t> ditherOffsetsOf(const Options& o, uint32_t subband)
{
    // Without a callback, subband 4 for example gets 153 % 128 = 25 and 367 % 128 = 111.
    if (o.ditherOffsets)
        return o.ditherOffsets(subband);
    // Varied offsets so that the pattern's wrap-around is exercised.
    return {uint8_t((subband * 37 + 5) % 128), uint8_t((subband * 91 + 3) % 128)};
}

// The single source of the quantiser step, used for quantising, for the value stored in the piece
// and for the reference.
float stepOf(const Options& o, const Subband& sb, uint32_t band)
{
    return o.stepFor ? o.stepFor(sb, band) : o.step;
}

// A custom layout is passed on as it is; encodeCoefficients rejects blocks that leave the subband,
// while gaps and overlaps are allowed.
std::vector<Rect> blocksOf(const Options& o, const Subband& sb)
{
    if (o.blockLayout)
        return o.blockLayout(sb);
    std::vector<Rect> out;
    if (sb.width == 0 || sb.height == 0)
        return out;
    // A size of 0 would keep the loops below from advancing.
    if (o.blockWidth == 0 || o.blockHeight == 0)
        throw std::invalid_argument("block size 0");
    // Blocks at the right and bottom edges are clipped. Corners are inclusive, so a width of 20
    // with blocks of 9 gives 0..8, 9..17 and 18..19.
    for (uint32_t y = 0; y < sb.height; y += o.blockHeight)
        for (uint32_t x = 0; x < sb.width; x += o.blockWidth)
            out.push_back({x, y, std::min(x + o.blockWidth, sb.width) - 1, std::min(y + o.blockHeight, sb.height) - 1});
    return out;
}

// Planes of one band by subband, in double precision.
using BandPlanes = std::vector<std::vector<double>>;

// Analysis of one band. Each level filters rows, then columns, stores the three high subbands and
// goes on with the low-low part, which ends up at index 0.
BandPlanes forwardPlane(std::vector<double> cur, uint32_t width, uint32_t height, uint32_t levels)
{
    BandPlanes bands(3 * size_t(levels) + 1);
    uint32_t cw = width, ch = height;
    std::vector<double> line, out;
    for (uint32_t j = 1; j <= levels; ++j) {
        const uint32_t lw = halve(cw, false), hw = halve(cw, true);
        const uint32_t lh = halve(ch, false), hh = halve(ch, true);
        // Rows: low and high halves of every row.
        std::vector<double> lowX(size_t(lw) * ch), highX(size_t(hw) * ch);
        // The scratch row is resized at every level because the column pass leaves it with the
        // column length.
        out.resize(cw);
        for (uint32_t y = 0; y < ch; ++y) {
            detail::forward97(&cur[size_t(y) * cw], cw, out.data());
            std::copy_n(out.begin(), lw, lowX.begin() + size_t(y) * lw);
            std::copy_n(out.begin() + lw, hw, highX.begin() + size_t(y) * hw);
        }
        // Columns of both halves.
        auto columns = [&](const std::vector<double>& src, uint32_t w, std::vector<double>& low,
                           std::vector<double>& high) {
            // The low and high results have lh and hh rows of the same width. A half of width 0,
            // which a level one sample wide produces, simply gives empty planes.
            low.assign(size_t(w) * lh, 0.0);
            high.assign(size_t(w) * hh, 0.0);
            line.resize(ch);
            out.resize(ch);
            for (uint32_t x = 0; x < w; ++x) {
                for (uint32_t y = 0; y < ch; ++y)
                    line[y] = src[size_t(y) * w + x];
                detail::forward97(line.data(), ch, out.data());
                for (uint32_t y = 0; y < lh; ++y)
                    low[size_t(y) * w + x] = out[y];
                for (uint32_t y = 0; y < hh; ++y)
                    high[size_t(y) * w + x] = out[lh + y];
            }
        };
        // Subbands are numbered from the coarsest level: with three levels, level 3 starts at 1,
        // level 2 at 4 and level 1 at 7.
        const size_t base = 1 + 3 * size_t(levels - j);
        std::vector<double> ll;
        // The order within a level is high in x, high in y, high in both, matching the flags in
        // subbands().
        columns(lowX, lw, ll, bands[base + 1]);
        columns(highX, hw, bands[base], bands[base + 2]);
        // The sizes shrink only after both column passes, because the lambda refers to ch, lh and
        // hh and not to copies of them.
        cur = std::move(ll);
        cw = lw;
        ch = lh;
    }
    bands[0] = std::move(cur);
    return bands;
}

// Synthesis of levels N down to stopLevel + 1; the result is the low band at stopLevel.
std::vector<double> inversePlane(BandPlanes bands, uint32_t width, uint32_t height, uint32_t levels,
                                 uint32_t stopLevel)
{
    // If stopLevel equals levels the loop does not run and the stored low band is the result.
    std::vector<double> cur = std::move(bands[0]);
    std::vector<double> line, out;
    for (uint32_t j = levels; j > stopLevel; --j) {
        // Sizes are worked out again from the full image, since halving cannot be reversed: a low
        // length of 19 may come from 37 or 38.
        const uint32_t cw = lengthAtLevel(width, j - 1), ch = lengthAtLevel(height, j - 1);
        const uint32_t lw = halve(cw, false), hw = halve(cw, true);
        const uint32_t lh = halve(ch, false), hh = halve(ch, true);
        const size_t base = 1 + 3 * size_t(levels - j);
        // Columns are joined before rows, the reverse of the analysis. The line holds the low half
        // first, then the high half, as inverse97 expects.
        auto columns = [&](const std::vector<double>& low, const std::vector<double>& high, uint32_t w) {
            std::vector<double> dst(size_t(w) * ch);
            line.resize(ch);
            out.resize(ch);
            for (uint32_t x = 0; x < w; ++x) {
                for (uint32_t y = 0; y < lh; ++y)
                    line[y] = low[size_t(y) * w + x];
                for (uint32_t y = 0; y < hh; ++y)
                    line[lh + y] = high[size_t(y) * w + x];
                detail::inverse97(line.data(), ch, out.data());
                for (uint32_t y = 0; y < ch; ++y)
                    dst[size_t(y) * w + x] = out[y];
            }
            return dst;
        };
        const std::vector<double> lowX = columns(cur, bands[base + 1], lw);
        const std::vector<double> highX = columns(bands[base], bands[base + 2], hw);
        cur.assign(size_t(cw) * ch, 0.0);
        line.resize(cw);
        out.resize(cw);
        for (uint32_t y = 0; y < ch; ++y) {
            std::copy_n(lowX.begin() + size_t(y) * lw, lw, line.begin());
            std::copy_n(highX.begin() + size_t(y) * hw, hw, line.begin() + lw);
            // The finished row goes straight into the next low band; lowX and highX were built
            // beforehand, so overwriting cur loses nothing.
            detail::inverse97(line.data(), cw, &cur[size_t(y) * cw]);
        }
    }
    return cur;
}

// Verifies that the nested vectors have the shapes subbands() gives. The encoder and the reference
// then index them without bounds checks.
void checkCoefficients(const Coefficients& c)
{
    if (c.bands < 1 || c.width < 1 || c.height < 1)
        throw std::invalid_argument("empty coefficients");
    const auto sbs = subbands(c.width, c.height, c.levels);
    if (c.data.size() != c.bands)
        throw std::invalid_argument("band count differs");
    for (const auto& band : c.data) {
        if (band.size() != sbs.size())
            throw std::invalid_argument("subband count differs");
        for (const Subband& sb : sbs)
            if (band[sb.index].size() != size_t(sb.width) * sb.height)
                throw std::invalid_argument("subband size differs");
    }
}

Metadata imageMetadata(const Coefficients& c, const Options& o)
{
    Metadata md;
    if (o.imageProperties) {
        // Window corners are inclusive, hence the + 1. With a window the metadata states the
        // window's size, while the file header keeps the coded size.
        const uint32_t w = o.window ? o.window->x1 - o.window->x0 + 1 : c.width;
        const uint32_t h = o.window ? o.window->y1 - o.window->y0 + 1 : c.height;
        md.u32("IMAGE::WIDTH", w).u32("IMAGE::HEIGHT", h);
        if (c.bands == 1 || c.bands == 3)
            md.u32("IMAGE::COLOR_SCHEME", c.bands == 1 ? 3u : 0u);
        md.u32("IMAGE::DATA_TYPE", 0).u16("IMAGE::BITS_PER_SAMPLE", 8);
    }
    if (!o.dither)
        md.u8("IMAGE::NO_DITHER", {1});
    if (o.colourMap) {
        // The map is described as bands by entries; the lower bound of 1 avoids dividing by zero
        // when no band count is given.
        const uint32_t entries = uint32_t(o.colourMap->size() / std::max(1u, o.colourMapBands));
        md.u8("IMAGE::INPUT_LUT", *o.colourMap, {o.colourMapBands, entries});
    }
    // Added last, so that a record of the same name replaces the one generated above and a test
    // can override any property.
    for (const auto& r : o.extraMetadata.records())
        md.raw(r);
    return md;
}

struct PieceBytes {
    std::vector<uint8_t> header;  // marker .. TH, without the subtile table
    // One entry per subtile, row by row, with its marker; the same order as the rectangles in the
    // layout.
    std::vector<std::vector<uint8_t>> subtiles;
    // Rectangles and empty flags are set by buildPiece; the file offsets follow in
    // encodeCoefficients, once the position of the piece is known.
    PieceLayout layout;
};

// Codes one band of one block. All subtiles share one Huffman table, so they are first turned into
// symbols and counted, and only then packed.
PieceBytes buildPiece(const std::vector<int32_t>& plane, const Subband& sb, const Rect& block, float step,
                      const Options& o)
{
    const uint32_t tw = o.subtileWidth, th = o.subtileHeight;
    if (tw == 0 || th == 0)
        throw std::invalid_argument("subtile size 0");
    PieceBytes p;
    std::vector<std::vector<detail::Symbol>> symbols;
    std::array<uint64_t, 256> freq{};
    // The counters have 64 bits because a subtile size near 2^32 would make a 32-bit one wrap and
    // never pass the block's end.
    for (uint64_t ty = block.y0; ty <= block.y1; ty += th) {
        for (uint64_t tx = block.x0; tx <= block.x1; tx += tw) {
            const Rect cell{uint32_t(tx), uint32_t(ty), uint32_t(std::min<uint64_t>(tx + tw - 1, block.x1)),
                            uint32_t(std::min<uint64_t>(ty + th - 1, block.y1))};
            std::vector<int32_t> values;
            values.reserve(size_t(cell.width()) * cell.height());
            bool allZero = true;
            for (uint32_t y = cell.y0; y <= cell.y1; ++y)
                for (uint32_t x = cell.x0; x <= cell.x1; ++x) {
                    values.push_back(plane[size_t(y) * sb.width + x]);
                    allZero = allZero && values.back() == 0;
                }
            // An empty subtile adds no symbols to the statistics. If the whole piece is empty,
            // buildHuffman gets all-zero frequencies and returns a minimal table.
            const bool empty = allZero && o.emptySubtileMarker;
            p.layout.subtileRects.push_back(cell);
            p.layout.subtileEmpty.push_back(empty);
            symbols.push_back(empty ? std::vector<detail::Symbol>{} : detail::symbolize(values));
            for (const auto& s : symbols.back())
                ++freq[s.value];
        }
    }
    const detail::HuffmanSpec spec = detail::buildHuffman(freq);
    for (size_t i = 0; i < symbols.size(); ++i) {
        std::vector<uint8_t> bytes{0xFF, 0xA3};
        // The pair FF 01 cannot be mistaken for coded data, because packSymbols puts a 00 after
        // every FF it emits.
        if (p.layout.subtileEmpty[i]) {
            bytes.push_back(0xFF);
            bytes.push_back(0x01);
        } else {
            const auto bits = detail::packSymbols(spec, symbols[i]);
            bytes.insert(bytes.end(), bits.begin(), bits.end());
        }
        p.subtiles.push_back(std::move(bytes));
    }
    auto& h = p.header;
    // Layout: 2 marker bytes, 16 code counts, the symbols, then step, subtile width and subtile
    // height at 4 bytes each. encodeCoefficients derives its field offsets from these sizes.
    h = {0xFF, 0xAA};
    h.insert(h.end(), spec.counts.begin(), spec.counts.end());
    h.insert(h.end(), spec.symbols.begin(), spec.symbols.end());
    uint32_t stepBits;
    // The step is stored as the bit pattern of the float, not as a converted number.
    std::memcpy(&stepBits, &step, 4);
    putU32BE(h, stepBits);
    putU32BE(h, tw);
    putU32BE(h, th);
    return p;
}

}  // namespace

// ---- geometry ---------------------------------------------------------------------------

std::vector<Subband> subbands(uint32_t width, uint32_t height, uint32_t levels)
{
    std::vector<Subband> out(3 * size_t(levels) + 1);
    // Entry 0 is the low band. With no levels it is the image itself with weight 1.
    out[0] = {0, levels, false, false, lengthAtLevel(width, levels), lengthAtLevel(height, levels),
              std::pow(kK, 2.0 * levels)};
    // Counts down to 1 and stops at 0, so the unsigned counter does not wrap.
    for (uint32_t j = levels; j >= 1; --j) {
        const uint32_t pw = lengthAtLevel(width, j - 1), ph = lengthAtLevel(height, j - 1);
        const size_t base = 1 + 3 * size_t(levels - j);
        const bool flags[3][2] = {{true, false}, {false, true}, {true, true}};
        for (int k = 0; k < 3; ++k) {
            Subband& sb = out[base + k];
            sb.index = uint32_t(base + k);
            sb.level = j;
            sb.highX = flags[k][0];
            sb.highY = flags[k][1];
            sb.width = halve(pw, sb.highX);
            sb.height = halve(ph, sb.highY);
            // The lifting steps leave out the scaling, so it is gathered here: a factor K per low
            // direction and 1/K per high one, on top of the low passes of the finer levels. At
            // level 1 the two mixed subbands get 1 and the diagonal one 1/K^2; level 2 is K^2
            // times that.
            sb.weight = std::pow(kK, 2.0 * (j - 1)) * (sb.highX ? 1 / kK : kK) * (sb.highY ? 1 / kK : kK);
        }
    }
    return out;
}

// Starts with all coefficients zero. Subbands without samples keep an empty vector, so subband
// numbers can still be used as indices.
Coefficients::Coefficients(uint32_t w, uint32_t h, uint32_t b, uint32_t n) : width(w), height(h), bands(b), levels(n)
{
    const auto sbs = subbands(w, h, n);
    data.assign(b, {});
    for (auto& band : data)
        for (const Subband& sb : sbs)
            band.emplace_back(size_t(sb.width) * sb.height, 0);
}

// Works out the subband sizes on every call, which is slow; the loops in this file index data
// directly. Band, subband and the combined position are bounds-checked, so x must itself lie
// within the row.
int32_t& Coefficients::at(uint32_t band, uint32_t subband, uint32_t x, uint32_t y)
{
    const auto sbs = subbands(width, height, levels);
    return data.at(band).at(subband).at(size_t(y) * sbs.at(subband).width + x);
}

// Searches backwards, as pieces are written in order of subband, block and band. Omitted pieces
// are empty entries and are passed over; a file with none at all is an error.
const PieceLayout& FileLayout::lastPiece() const
{
    for (auto sb = subbands.rbegin(); sb != subbands.rend(); ++sb)
        for (auto b = sb->blocks.rbegin(); b != sb->blocks.rend(); ++b)
            for (auto p = b->pieces.rbegin(); p != b->pieces.rend(); ++p)
                if (*p)
                    return **p;
    throw std::logic_error("file without pieces");
}

// ---- metadata ---------------------------------------------------------------------------

Metadata& Metadata::u8(const std::string& name, std::vector<uint8_t> values, std::vector<uint32_t> dims)
{
    // Braced initialisers are evaluated left to right, so the sizes are read before the values are
    // moved out in the last position. Without dimensions the record is one-dimensional.
    Record r{name, uint32_t(MetaType::U8), uint32_t(values.size()), dims.empty() ? std::vector<uint32_t>{uint32_t(values.size())} : dims,
             std::move(values)};
    return raw(std::move(r));
}

Metadata& Metadata::u16(const std::string& name, uint16_t value)
{
    Record r{name, uint32_t(MetaType::U16), 1, {1}, {}};
    putU16BE(r.payload, value);
    return raw(std::move(r));
}

Metadata& Metadata::u32(const std::string& name, uint32_t value)
{
    Record r{name, uint32_t(MetaType::U32), 1, {1}, {}};
    putU32BE(r.payload, value);
    return raw(std::move(r));
}

Metadata& Metadata::f64(const std::string& name, std::vector<double> values)
{
    Record r{name, uint32_t(MetaType::F64), uint32_t(values.size()), {uint32_t(values.size())}, {}};
    // The bit pattern is written upper half first, which gives eight big-endian bytes per value.
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        putU32BE(r.payload, uint32_t(bits >> 32));
        putU32BE(r.payload, uint32_t(bits));
    }
    return raw(std::move(r));
}

Metadata& Metadata::ascii(const std::string& name, const std::string& text)
{
    // The count is 1 for the whole string, whatever its length; the terminating zero is part of
    // the payload.
    Record r{name, uint32_t(MetaType::Ascii), 1, {1}, {text.begin(), text.end()}};
    r.payload.push_back(0);
    return raw(std::move(r));
}

// Keeps at most one record per name. A replaced record moves to the end, so the order of the
// records follows the last call for each name.
Metadata& Metadata::raw(Record r)
{
    records_.erase(std::remove_if(records_.begin(), records_.end(), [&](const Record& x) { return x.name == r.name; }),
                   records_.end());
    records_.push_back(std::move(r));
    return *this;
}

bool Metadata::has(const std::string& name) const
{
    return std::any_of(records_.begin(), records_.end(), [&](const Record& r) { return r.name == name; });
}

std::vector<uint8_t> Metadata::encode(bool endWithEom) const
{
    std::vector<uint8_t> out;
    putU16BE(out, 1);
    putU16BE(out, 0);
    // Record layout: a zero word, the name with its terminating zero, type, count, number of
    // dimensions, the dimensions, then the payload, which is already big-endian.
    auto record = [&](const Record& r) {
        putU32BE(out, 0);
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.push_back(0);
        putU32BE(out, r.typeCode);
        putU32BE(out, r.count);
        putU32BE(out, uint32_t(r.dims.size()));
        for (uint32_t d : r.dims)
            putU32BE(out, d);
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    };
    for (const auto& r : records_)
        record(r);
    // The list ends either with an explicit end record or with a record whose name is empty.
    if (endWithEom) {
        record({"IMAGE::EOM", uint32_t(MetaType::U8), 1, {1}, {0}});
    } else {
        putU32BE(out, 0);
        out.push_back(0);  // empty name
    }
    return out;
}

// ---- transform, quantisation, dither --------------------------------------------------------

namespace detail {

// Four lifting steps alternate between odd and even samples. They run on a copy, so the input
// stays as it is.
void forward97(const double* x, size_t n, double* out)
{
    std::vector<double> s(x, x + n);
    // A single sample has no neighbours and passes through unchanged, here and in the inverse.
    if (n > 1) {
        lift(s.data(), n, 1, -kAlpha);
        lift(s.data(), n, 0, -kBeta);
        lift(s.data(), n, 1, kGamma);
        lift(s.data(), n, 0, kDelta);
    }
    const size_t low = (n + 1) / 2;
    // Separates the parities: for n = 5, samples 0, 2, 4 go to 0..2 and samples 1, 3 go to 3..4.
    for (size_t i = 0; i < n; ++i)
        out[(i % 2 == 0) ? i / 2 : low + i / 2] = s[i];
}

// Puts the samples back in alternating order, then undoes the forward steps last to first with
// opposite signs. The two buffers must not overlap, since x is filled while the input is still
// being read.
void inverse97(const double* lowThenHigh, size_t n, double* x)
{
    const size_t low = (n + 1) / 2;
    for (size_t i = 0; i < n; ++i)
        x[i] = lowThenHigh[(i % 2 == 0) ? i / 2 : low + i / 2];
    if (n > 1) {
        lift(x, n, 0, -kDelta);
        lift(x, n, 1, -kGamma);
        lift(x, n, 0, kBeta);
        lift(x, n, 1, kAlpha);
    }
}

double dequantize(int32_t v, double s)
{
    // The constant is widened from float, so it carries the float's rounding and is not exactly
    // 0.44.
    const double q = double(0.44f);
    if (s == 0.0 || v == 0)
        return 0.0;
    // With s = 1, a value of 1 gives 0.5 + 0.56 = 1.06 and -1 gives -1.06; larger values follow in
    // steps of s.
    return v > 0 ? s * 0.5 + s * (v - q) : s * (v + q) - s * 0.5;
}

int32_t quantize(double x)
{
    const double a = std::fabs(x);
    // Reconstruction points are 0 and +-(k + 0.06); decide at the midpoints.
    double q = std::floor(a + 0.44);
    // The first gap is wider than the others, from 0 to 1.06, so its midpoint is 0.53. The floor
    // above would round up only from 0.56.
    if (q == 0 && a >= 0.53)
        q = 1;
    // Written as a negated comparison so that a NaN is refused too. The limit is the largest
    // magnitude symbolize can code for either sign.
    if (!(q <= 32768))
        throw std::range_error("coefficient beyond what MG2 codes; use a larger step");
    return x < 0 ? -int32_t(q) : int32_t(q);
}

// The pattern repeats every 128 rows and columns and is nonzero only in the first eight columns of
// rows 0, 1 and 127. Callers add the subband's offsets to the position first.
double ditherValue(uint32_t row, uint32_t column)
{
    static const double rows[3][8] = {
        {-0.164586, 0.124951, -0.201814, 0.185233, 0.038652, 0.142900, 0.096097, -0.065617},
        {0.178876, 0.144467, 0.039238, -0.200255, 0.164084, 0.123598, 0.204186, 0.006071},
        {-0.170580, -0.049587, 0.011963, 0.203462, 0.084265, -0.155961, 0.238809, 0.108635},
    };
    row %= 128;
    column %= 128;
    if (column >= 8)
        return 0.0;
    if (row == 0 || row == 1)
        return rows[row][column];
    return row == 127 ? rows[2][column] : 0.0;
}

// Turns a subtile into symbols: runs of zeros, small values coded directly, and larger ones as a
// symbol followed by raw bits.
std::vector<Symbol> symbolize(const std::vector<int32_t>& cell)
{
    std::vector<Symbol> out;
    uint64_t run = 0;
    auto flushRun = [&] {
        // Runs up to 100 are their own symbol, up to 255 take 8 extra bits and longer ones 16. A
        // run of 70000 becomes 65535 and then 4465.
        while (run > 0) {
            if (run <= 100) {
                out.push_back({uint8_t(run), 0, 0});
                run = 0;
            } else if (run <= 255) {
                out.push_back({105, uint32_t(run), 8});
                run = 0;
            } else {
                const uint64_t part = std::min<uint64_t>(run, 65535);
                out.push_back({106, uint32_t(part), 16});
                run -= part;
            }
        }
    };
    for (int32_t v : cell) {
        // Zeros are only counted; the run is written before the next nonzero value or at the end.
        if (v == 0) {
            ++run;
            continue;
        }
        flushRun();
        // Adding 180 maps -73..75 to 107..255, clear of the run symbols and the escapes 101 to
        // 106. The value 32768 has its own symbol because it does not fit the signed 16 bits used
        // by 103.
        if (v >= -73 && v <= 75)
            out.push_back({uint8_t(v + 180), 0, 0});
        else if (v > 0 && v <= 255)
            out.push_back({101, uint32_t(v), 8});
        else if (v < 0 && v >= -255)
            out.push_back({102, uint32_t(-v), 8});
        else if (v >= -32768 && v <= 32767)
            out.push_back({103, uint32_t(uint16_t(int16_t(v))), 16});
        else if (v == 32768)
            out.push_back({104, 0x8000, 16});
        else
            throw std::range_error("coefficient beyond what MG2 codes");
    }
    // Zeros at the end are coded as well, so the symbols account for every coefficient of the
    // subtile.
    flushRun();
    return out;
}

HuffmanSpec buildHuffman(const std::array<uint64_t, 256>& frequencies)
{
    // Huffman code lengths with one reserved code (symbol 256), limited to 16 bits the way
    // JPEG does it, so that no code is all ones.
    struct Node {
        uint64_t freq;
        int parent;
    };
    std::vector<Node> nodes;
    std::vector<int> live;
    // Leaves are created in ascending symbol order and take the lowest node numbers; symbolOf maps
    // them back to symbols.
    for (int s = 0; s < 256; ++s)
        if (frequencies[s] > 0) {
            live.push_back(int(nodes.size()));
            nodes.push_back({frequencies[s], -1});
        }
    std::vector<int> symbolOf(nodes.size());
    for (size_t i = 0, k = 0; k < 256; ++k)
        if (frequencies[k] > 0)
            symbolOf[i++] = int(k);
    HuffmanSpec spec;
    if (nodes.empty()) {
        // A piece without data still carries a table a reader can build.
        spec.counts[0] = 1;
        spec.symbols = {0};
        return spec;
    }
    // The reserved code counts as a leaf, so even a piece with a single symbol builds a tree with
    // two leaves and gives that symbol one bit.
    const int leaves = int(nodes.size()) + 1;
    const int dummy = int(nodes.size());
    symbolOf.push_back(256);
    live.push_back(dummy);
    nodes.push_back({0, -1});
    // Least frequent first; the reserved code has frequency 0 and sinks deepest.
    using Entry = std::pair<uint64_t, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    for (int i : live)
        heap.push({nodes[i].freq, i});
    // Entries compare by frequency and then by node number, so ties are resolved the same way on
    // every run.
    while (heap.size() > 1) {
        const Entry a = heap.top();
        heap.pop();
        const Entry b = heap.top();
        heap.pop();
        nodes.push_back({a.first + b.first, -1});
        nodes[a.second].parent = nodes[b.second].parent = int(nodes.size()) - 1;
        heap.push({a.first + b.first, int(nodes.size()) - 1});
    }
    std::vector<int> depth(leaves, 0);
    // The code length of a leaf is the number of steps up to the root, whose parent is -1.
    for (int i = 0; i < leaves; ++i)
        for (int p = nodes[i].parent; p >= 0; p = nodes[p].parent)
            ++depth[i];
    std::vector<int> order(leaves);
    for (int i = 0; i < leaves; ++i)
        order[i] = i;
    // Shorter codes first, then by symbol. The reserved code is at the greatest depth and has the
    // highest number, 256, so it comes last.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (depth[a] != depth[b])
            return depth[a] < depth[b];
        return symbolOf[a] < symbolOf[b];
    });
    std::vector<int> bits(std::max(33, leaves + 2), 0);
    for (int i = 0; i < leaves; ++i)
        ++bits[depth[i]];
    // Takes two codes of the excess length i: their shared prefix serves one of them at i - 1, and
    // a shorter code of length j is split into two of length j + 1 for itself and the other. The
    // number of codes and the used code space stay the same. Only the counts change, since symbols
    // are assigned to lengths in sorted order.
    for (int i = int(bits.size()) - 1; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int longest = 16;
    while (bits[longest] == 0)
        --longest;
    // The code space is filled completely, so the last of the longest codes is all ones; removing
    // it leaves that pattern unused.
    bits[longest] -= 1;  // the reserved code, last in order
    for (int L = 1; L <= 16; ++L) {
        // The file stores each count in one byte.
        if (bits[L] > 255)
            throw std::range_error("too many codes of one length");
        spec.counts[L - 1] = uint8_t(bits[L]);
    }
    for (int i : order)
        if (i != dummy)
            spec.symbols.push_back(uint8_t(symbolOf[i]));
    return spec;
}

// Assigns the codes by counting up within a length and shifting left for the next. With one code
// of length 1 and one of length 2 they are 0 and 10, and 11 stays unused.
std::vector<uint8_t> packSymbols(const HuffmanSpec& spec, const std::vector<Symbol>& symbols)
{
    std::array<uint32_t, 256> code{};
    std::array<uint8_t, 256> length{};
    uint32_t c = 0;
    size_t k = 0;
    for (int L = 1; L <= 16; ++L) {
        for (int i = 0; i < spec.counts[L - 1]; ++i, ++k) {
            code[spec.symbols.at(k)] = c++;
            length[spec.symbols.at(k)] = uint8_t(L);
        }
        c <<= 1;
    }
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int used = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1u);
            if (++used == 8) {
                out.push_back(uint8_t(acc));
                // A zero byte after FF keeps the coded data from looking like a marker.
                if (acc == 0xFF)
                    out.push_back(0x00);
                acc = 0;
                used = 0;
            }
        }
    };
    for (const Symbol& s : symbols) {
        // Reached only if the table was built from other symbols than those being packed.
        if (length[s.value] == 0)
            throw std::logic_error("symbol without code");
        put(code[s.value], length[s.value]);
        put(s.extra, s.extraBits);
    }
    // Fills the last byte with ones. As no code is all ones, the padding cannot be read as a
    // further symbol.
    if (used > 0)
        put(0xFF, 8 - used);
    return out;
}

}  // namespace detail

// ---- container --------------------------------------------------------------------------------

Written encodeCoefficients(const Coefficients& coefficients, const Options& options)
{
    // Writes front to back and patches earlier fields once their targets are placed. Shapes are
    // checked first because the loops below index directly.
    checkCoefficients(coefficients);
    const Coefficients& c = coefficients;
    const uint32_t B = c.bands, N = c.levels;
    Written w;
    w.coefficients = c;
    FileLayout& L = w.layout;
    std::vector<uint8_t>& out = w.bytes;

    out = {'m', 's', 'i', 'd', options.version[0], options.version[1], options.version[2]};
    putU32BE(out, B);
    putU32BE(out, N);
    putU32BE(out, c.width);
    putU32BE(out, c.height);
    L.tableOffset = uint32_t(out.size());
    // One 4-byte offset per subband, 40 bytes for three levels. An entry stays zero if its subband
    // is not written.
    out.resize(out.size() + 4 * (3 * size_t(N) + 1), 0);
    L.firstSegmentMarkerOffset = uint32_t(out.size());
    if (options.writeMetadata) {
        out.push_back(0xFF);
        out.push_back(0xD0);
        L.metadataPointerOffset = uint32_t(out.size());
        // Placeholder, overwritten with the metadata offset further down.
        putU32BE(out, 0);
    }
    if (options.window) {
        out.push_back(0xFF);
        out.push_back(0xD2);
        L.windowOffset = uint32_t(out.size());
        const Window& win = *options.window;
        for (uint32_t v : {win.x0, win.y0, win.x1, win.y1, win.levelOffset})
            putU32BE(out, v);
    }
    if (options.writeDataStart) {
        out.push_back(0xFF);
        out.push_back(0xD3);
    }
    if (options.writeMetadata) {
        L.metadataOffset = uint32_t(out.size());
        putU32(out, L.metadataPointerOffset, L.metadataOffset);
        out.push_back(0xFF);
        out.push_back(0xD1);
        const auto block = imageMetadata(c, options).encode(options.endWithEom);
        out.insert(out.end(), block.begin(), block.end());
        L.metadataEnd = uint32_t(out.size());
    }

    for (const Subband& sb : subbands(c.width, c.height, N)) {
        SubbandLayout sl;
        sl.band = sb;
        bool allZero = true;
        for (uint32_t b = 0; b < B; ++b)
            allZero = allZero && std::all_of(c.data[b][sb.index].begin(), c.data[b][sb.index].end(),
                                             [](int32_t v) { return v == 0; });
        // A skipped subband still gets a layout entry, so the position in the layout equals the
        // subband number.
        if ((allZero && options.omitZeroSubbands) || sb.width == 0 || sb.height == 0) {
            L.subbands.push_back(std::move(sl));
            continue;
        }
        const auto rects = blocksOf(options, sb);
        std::tie(sl.ditherX, sl.ditherY) = ditherOffsetsOf(options, sb.index);
        sl.segmentOffset = checkedOffset(out.size());
        putU32(out, L.tableOffset + 4 * sb.index, sl.segmentOffset);
        out.insert(out.end(), {0xFF, 0xAC, sl.ditherX, sl.ditherY});
        putU32BE(out, uint32_t(rects.size()));
        // A block record holds one piece offset per band and four corners: 28 bytes for three
        // bands.
        const size_t recordSize = 4 * (size_t(B) + 4);
        const size_t recordsAt = out.size();
        // All records come before the first piece, so their space is reserved now and filled in as
        // the pieces are placed.
        out.resize(out.size() + recordSize * rects.size(), 0);
        for (size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            // Corners are inclusive and unsigned, so these tests also catch a corner that wrapped
            // below zero.
            if (r.x1 < r.x0 || r.y1 < r.y0 || r.x1 >= sb.width || r.y1 >= sb.height)
                throw std::invalid_argument("block outside its subband");
            BlockLayout bl;
            bl.recordOffset = uint32_t(recordsAt + i * recordSize);
            bl.rect = r;
            for (uint32_t b = 0; b < B; ++b) {
                const auto& plane = c.data[b][sb.index];
                bool zero = true;
                for (uint32_t y = r.y0; y <= r.y1 && zero; ++y)
                    for (uint32_t x = r.x0; x <= r.x1 && zero; ++x)
                        zero = plane[size_t(y) * sb.width + x] == 0;
                // The record keeps offset 0 for this band, and an empty entry keeps the pieces
                // numbered by band.
                if (zero && options.omitZeroPieces) {
                    bl.pieces.emplace_back();
                    continue;
                }
                PieceBytes p = buildPiece(plane, sb, r, stepOf(options, sb, b), options);
                PieceLayout& pl = p.layout;
                pl.offset = checkedOffset(out.size());
                // The counts follow the 2-byte marker and the symbols follow the 16 counts; the
                // step sits 12 bytes before the header's end.
                pl.countsOffset = pl.offset + 2;
                pl.symbolsOffset = pl.offset + 18;
                pl.stepOffset = pl.offset + uint32_t(p.header.size()) - 12;
                pl.subtileSizeOffset = pl.stepOffset + 4;
                pl.subtileTableOffset = pl.offset + uint32_t(p.header.size());
                out.insert(out.end(), p.header.begin(), p.header.end());
                // The subtile table comes between the header and the subtile data, so the first
                // subtile starts 4 bytes per subtile later. The table holds positions from the
                // start of the file.
                size_t at = out.size() + 4 * p.subtiles.size();
                for (const auto& s : p.subtiles) {
                    pl.subtileOffsets.push_back(checkedOffset(at));
                    putU32BE(out, uint32_t(at));
                    at += s.size();
                }
                for (const auto& s : p.subtiles)
                    out.insert(out.end(), s.begin(), s.end());
                pl.end = checkedOffset(out.size());
                putU32(out, bl.recordOffset + 4 * b, pl.offset);
                bl.pieces.push_back(std::move(pl));
            }
            for (int k = 0; k < 4; ++k)
                putU32(out, bl.recordOffset + 4 * (B + k), std::array{r.x0, r.y0, r.x1, r.y1}[k]);
            sl.blocks.push_back(std::move(bl));
        }
        L.subbands.push_back(std::move(sl));
    }
    // Zero bytes after the last piece belong to the recorded file size but to no piece.
    out.resize(out.size() + options.trailingBytes, 0);
    L.size = checkedOffset(out.size());
    return w;
}

Written encodeImage(const Image& image, const Options& options)
{
    if (image.bands != 1 && image.bands != 3)
        throw std::invalid_argument("bands must be 1 or 3");
    if (image.width == 0 || image.height == 0 || image.samples.size() != size_t(image.width) * image.height * image.bands)
        throw std::invalid_argument("bad image");
    const size_t n = size_t(image.width) * image.height;
    std::vector<std::vector<double>> planes(image.bands, std::vector<double>(n));
    if (image.bands == 1) {
        for (size_t i = 0; i < n; ++i)
            planes[0][i] = image.samples[i];
    } else {
        // Y, C1, C2 from RGB: the inverse of the colour output matrix.
        const auto& m = kColour;
        // Inverts the matrix from its determinant and cofactors. Taking the remaining rows and
        // columns in cyclic order below gives each cofactor its sign without a separate factor.
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        double inv[3][3];
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                const int r1 = (col + 1) % 3, r2 = (col + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[r][col] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        // Samples are interleaved, three per pixel. The results stay in double precision and may
        // be negative.
        for (size_t i = 0; i < n; ++i)
            for (int r = 0; r < 3; ++r)
                planes[r][i] = inv[r][0] * image.samples[3 * i] + inv[r][1] * image.samples[3 * i + 1] +
                               inv[r][2] * image.samples[3 * i + 2];
    }
    Coefficients c(image.width, image.height, image.bands, options.levels);
    const auto sbs = subbands(image.width, image.height, options.levels);
    for (uint32_t b = 0; b < image.bands; ++b) {
        BandPlanes bands = forwardPlane(std::move(planes[b]), image.width, image.height, options.levels);
        for (const Subband& sb : sbs) {
            const double step = stepOf(options, sb, b);
            // The negated comparison refuses NaN along with zero and negative steps, since the
            // step is divided by below.
            if (!(step > 0) || !std::isfinite(step))
                throw std::invalid_argument("step must be positive");
            const auto [ox, oy] = ditherOffsetsOf(options, sb.index);
            for (uint32_t y = 0; y < sb.height; ++y)
                for (uint32_t x = 0; x < sb.width; ++x) {
                    // Expresses the coefficient in quantiser steps. The reference multiplies by
                    // step / weight, the exact counterpart.
                    double v = bands[sb.index][size_t(y) * sb.width + x] * sb.weight / step;
                    // Dither goes into the first band only and is added in units of the step
                    // before rounding; the reference subtracts the same amount afterwards.
                    if (b == 0 && dithered(options))
                        v += detail::ditherValue(y + oy, x + ox);
                    c.data[b][sb.index][size_t(y) * sb.width + x] = detail::quantize(v);
                }
        }
    }
    return encodeCoefficients(c, options);
}

// Decodes the whole plane in double precision and then cuts out the window, so it serves as a
// yardstick and not as a fast decoder.
Image referenceDecode(const Coefficients& coefficients, const Options& options)
{
    checkCoefficients(coefficients);
    const Coefficients& c = coefficients;
    // Window corners count pixels of the reduced image at the window's level; without a window the
    // whole image at full size is meant.
    const Window win = options.window.value_or(Window{0, 0, c.width - 1, c.height - 1, 0});
    if (win.levelOffset > c.levels)
        throw std::invalid_argument("level offset above the level count");
    const uint32_t cw = lengthAtLevel(c.width, win.levelOffset), ch = lengthAtLevel(c.height, win.levelOffset);
    if (win.x1 < win.x0 || win.y1 < win.y0 || win.x1 >= cw || win.y1 >= ch)
        throw std::invalid_argument("window outside the coded image");
    const auto sbs = subbands(c.width, c.height, c.levels);
    // Each omitted level leaves the low band too large by the gain, so level 2 output is divided
    // by it twice.
    const double scale = std::pow(kLevelGain, -double(win.levelOffset));
    std::vector<std::vector<double>> planes;
    for (uint32_t b = 0; b < c.bands; ++b) {
        BandPlanes bands(sbs.size());
        for (const Subband& sb : sbs) {
            const double s = double(stepOf(options, sb, b)) / sb.weight;
            const auto [ox, oy] = ditherOffsetsOf(options, sb.index);
            auto& dst = bands[sb.index];
            dst.resize(size_t(sb.width) * sb.height);
            for (uint32_t y = 0; y < sb.height; ++y)
                for (uint32_t x = 0; x < sb.width; ++x) {
                    double v = detail::dequantize(c.data[b][sb.index][size_t(y) * sb.width + x], s);
                    // Subtracted even where the stored coefficient is zero, since the encoder
                    // added it there too. A subband with step 0 stays zero.
                    if (b == 0 && dithered(options) && s != 0.0)
                        v -= s * detail::ditherValue(y + oy, x + ox);
                    dst[size_t(y) * sb.width + x] = v;
                }
        }
        planes.push_back(inversePlane(std::move(bands), c.width, c.height, c.levels, win.levelOffset));
    }
    Image img(win.x1 - win.x0 + 1, win.y1 - win.y0 + 1, c.bands == 1 ? 1 : 3);
    auto toByte = [](double v) {
        // Adding a half and cutting off rounds to nearest: 17.5 becomes 18. The limits are applied
        // before the conversion, as an out-of-range double has no defined byte value.
        v += 0.5;
        return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
    };
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            // The plane spans the full reduced width, so rows are cw apart even if the window is
            // narrower.
            const size_t i = size_t(win.y0 + y) * cw + win.x0 + x;
            if (c.bands == 1) {
                img.at(x, y, 0) = toByte(planes[0][i] * scale);
            } else {
                for (int r = 0; r < 3; ++r)
                    img.at(x, y, r) = toByte((kColour[r][0] * planes[0][i] + kColour[r][1] * planes[1][i] +
                                              kColour[r][2] * planes[2][i]) * scale);
            }
        }
    return img;
}

// Overwrites four existing bytes, big-endian, and throws if they reach past the end; it never
// makes the vector longer.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = uint8_t(value >> (24 - 8 * i));
}

// Reads what putU32 stores, with the same bounds check.
uint32_t getU32(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | bytes.at(offset + i);
    return v;
}

}  // namespace mg2writer
