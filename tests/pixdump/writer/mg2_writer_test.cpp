// Checks of the MG2 test writer that need no decoder: the byte layout, the coded symbol
// streams read back by a small reader kept here, the Huffman tables, and the transform.
#include "tests/pixdump/writer/mg2_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

using namespace mg2writer;

namespace {

// Deterministic test pictures: a gradient with some texture.
Image testImage(uint32_t w, uint32_t h, uint32_t bands, uint32_t seed = 1)
{
    // The generator's state carries on from sample to sample, so a picture depends on its size and
    // band count as well as on the seed. The same arguments give the same picture on every run.
    Image img(w, h, bands);
    uint32_t s = seed;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t b = 0; b < bands; ++b) {
                // Unsigned arithmetic wraps modulo 2^32, which makes this recurrence well defined
                // and repeatable.
                s = s * 1103515245u + 12345u;
                // The leading doubles keep the divisions from truncating, and subtracting 10 from
                // a double centres the texture on -10..10. With several bands the sum can pass
                // 255: at x = 30, b = 2, w = 31 the first two terms alone give about 253, hence
                // the clamp below.
                const double v = 40 + 150.0 * (x + b * 7) / w + 50.0 * y / h + ((s >> 16) % 21) - 10;
                img.at(x, y, b) = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return img;
}

// Big-endian read. The checked at() turns an offset outside the file into an exception, which
// fails the test instead of reading stray memory.
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }

// Reads a subtile's symbol stream back into the coefficients of its cell, following the
// format's bit rules (stuffed byte after 0xFF).
std::vector<int32_t> readSubtile(const std::vector<uint8_t>& file, uint32_t piece, uint32_t from, uint32_t to,
                                 size_t cellSize)
{
    // The length is part of the key because codes of different lengths can share a number: 0 and
    // 00 are both zero as integers.
    std::map<std::pair<int, uint32_t>, int> codes;  // (length, code) -> symbol
    uint32_t code = 0;
    size_t k = 0;
    // Codes are rebuilt canonically: they count upwards within a length, and a zero bit is
    // appended when moving to the next length. With one code of length 1 and one of length 2, the
    // first symbol gets 0, the counter goes to 1 and is shifted to 2, so the second gets 10. The
    // counts start 2 bytes into the piece and the symbols 18 bytes in.
    for (int L = 1; L <= 16; ++L) {
        for (int i = 0; i < file.at(piece + 2 + L - 1); ++i)
            codes[{L, code++}] = file.at(piece + 18 + k++);
        code <<= 1;
    }
    EXPECT_EQ(be16(file, from), 0xFFA3);
    std::vector<int32_t> out(cellSize, 0);
    // In coded data a 0xFF is followed by a stuffed zero, so 0xFF with a non-zero byte after it
    // cannot be the start of a symbol stream and can serve as the empty mark.
    if (file.at(from + 2) == 0xFF && file.at(from + 3) != 0)
        return out;  // marked empty
    size_t pos = from + 2;
    int bit = 0;
    // Delivers one bit, highest bit of each byte first. The stuffed byte is stepped over as soon
    // as the last bit of a 0xFF is taken, so the following call starts on real data. Inside a code
    // the step is unconditional; inside extra bits it is taken only if the next byte is zero.
    auto next = [&](bool inSymbol) {
        // Keeps a damaged or short stream from running on into the bytes of the next subtile.
        if (pos >= to)
            throw std::out_of_range("past the subtile");
        const uint8_t byte = file[pos];
        const int v = (byte >> (7 - bit)) & 1;
        if (++bit == 8) {
            bit = 0;
            ++pos;
            if (byte == 0xFF && (inSymbol || (pos < to && file[pos] == 0)))
                ++pos;
        }
        return v;
    };
    // Extra bits come highest first and may straddle bytes, so they are gathered one at a time
    // through the same stuffing logic as the codes.
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | uint32_t(next(false));
        return v;
    };
    size_t count = 0;
    // The stream has no end symbol; decoding stops once the cell is covered. The one bits that pad
    // the last byte are therefore never taken for a code.
    while (count < cellSize) {
        uint32_t c = 0;
        int len = 0, sym = -1;
        // The codes are prefix-free, so the first match while lengthening the code is the right
        // one and no longer candidate needs checking.
        while (sym < 0) {
            c = c << 1 | uint32_t(next(true));
            ++len;
            // No code is longer than 16 bits, so a 17th bit means the prefix belongs to no symbol.
            // Without this limit, a bad stream would be read up to its end before failing.
            if (len > 16)
                throw std::runtime_error("no such code");
            auto it = codes.find({len, c});
            if (it != codes.end())
                sym = it->second;
        }
        // Symbols 0 to 100 are zero runs of that length, 105 and 106 are longer runs counted in 8
        // or 16 extra bits, and 101 to 104 carry a value in extra bits. The rest are values offset
        // by 180: 107 is -73, 181 is 1 and 255 is 75. Symbol 104 negates a signed 16-bit number,
        // so 0x8000 reads as -32768 and yields 32768, which 103 cannot express.
        if (sym <= 100)
            count += size_t(sym);
        else if (sym == 101)
            out.at(count++) = int32_t(bits(8));
        else if (sym == 102)
            out.at(count++) = -int32_t(bits(8));
        else if (sym == 103)
            out.at(count++) = int16_t(bits(16));
        else if (sym == 104)
            out.at(count++) = -int32_t(int16_t(bits(16)));
        else if (sym == 105)
            count += bits(8);
        else if (sym == 106)
            count += bits(16);
        else
            out.at(count++) = sym - 180;
    }
    // Runs only advance the count, as the cell is already zero, so an overlong run would otherwise
    // go unnoticed. An overlong value is caught earlier by out.at().
    EXPECT_EQ(count, cellSize) << "a run went past the cell";
    return out;
}

// Walks the whole file as a reader would and checks it against the reported layout and the
// coefficients; returns the number of subtiles read.
size_t walkAndCheck(const Written& w)
{
    const auto& f = w.bytes;
    const FileLayout& L = w.layout;
    // The fields follow the 4-byte signature and the 3 version bytes, which is why the first of
    // them sits at the odd offset 7.
    const uint32_t B = getU32(f, 7), N = getU32(f, 11);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "msid");
    EXPECT_EQ(B, w.coefficients.bands);
    EXPECT_EQ(N, w.coefficients.levels);
    EXPECT_EQ(getU32(f, 15), w.coefficients.width);
    EXPECT_EQ(getU32(f, 19), w.coefficients.height);
    EXPECT_EQ(L.size, f.size());
    // One entry for the low band and three for each level, so N = 2 gives 7 entries and N = 0
    // still gives one.
    std::vector<uint32_t> table(3 * N + 1);
    for (uint32_t i = 0; i <= 3 * N; ++i)
        table[i] = getU32(f, 23 + 4 * i);
    size_t subtiles = 0;
    for (uint32_t i = 0; i <= 3 * N; ++i) {
        const SubbandLayout& sl = L.subbands.at(i);
        EXPECT_EQ(table[i], sl.segmentOffset);
        if (table[i] == 0)
            continue;
        // A segment does not store its length. It ends where the next present subband starts, or
        // at the end of the file; zero entries belong to absent subbands and must be passed over.
        uint32_t segmentEnd = uint32_t(f.size());
        for (uint32_t j = i + 1; j <= 3 * N; ++j)
            if (table[j] != 0) {
                segmentEnd = table[j];
                break;
            }
        const uint32_t S = table[i];
        EXPECT_EQ(be16(f, S), 0xFFAC);
        // The block count comes after the 2-byte marker and the two dither offsets.
        const uint32_t M = getU32(f, S + 4);
        EXPECT_EQ(M, sl.blocks.size());
        // First piece offsets of the blocks, then the segment end.
        std::vector<uint32_t> firsts;
        // A block record is B piece offsets followed by four rectangle corners, hence the stride
        // of 4 * (B + 4) bytes: 20 for one band, 28 for three. A block without pieces keeps 0
        // here, which lets the end search below pass over it.
        for (uint32_t b = 0; b < M; ++b) {
            uint32_t first = 0;
            for (uint32_t c = 0; c < B && first == 0; ++c)
                first = getU32(f, S + 8 + b * 4 * (B + 4) + 4 * c);
            firsts.push_back(first);
        }
        for (uint32_t b = 0; b < M; ++b) {
            const uint32_t rec = S + 8 + b * 4 * (B + 4);
            const BlockLayout& bl = sl.blocks[b];
            EXPECT_EQ(rec, bl.recordOffset);
            // The corners are inclusive, so the largest allowed value is the subband's size minus
            // one.
            const Rect r{getU32(f, rec + 4 * B), getU32(f, rec + 4 * B + 4), getU32(f, rec + 4 * B + 8),
                         getU32(f, rec + 4 * B + 12)};
            EXPECT_EQ(r.x0, bl.rect.x0);
            EXPECT_EQ(r.y1, bl.rect.y1);
            EXPECT_LE(r.x1, sl.band.width - 1);
            EXPECT_LE(r.y1, sl.band.height - 1);
            for (uint32_t c = 0; c < B; ++c) {
                const uint32_t P = getU32(f, rec + 4 * c);
                if (P == 0) {
                    EXPECT_FALSE(bl.pieces[c].has_value());
                    continue;
                }
                // End of the piece: a later band of this block, else the next block that has
                // data, else the segment end.
                uint32_t end = 0;
                // Zero doubles as "not found yet". That is unambiguous, because offset 0 is the
                // file signature and can never be a piece. The three searches must stay in this
                // order, since the nearest following piece ends this one.
                for (uint32_t d = c + 1; d < B && end == 0; ++d)
                    end = getU32(f, rec + 4 * d);
                for (uint32_t nb = b + 1; nb < M && end == 0; ++nb)
                    end = firsts[nb];
                if (end == 0)
                    end = segmentEnd;
                const PieceLayout& pl = *bl.pieces[c];
                EXPECT_EQ(P, pl.offset);
                EXPECT_EQ(end, pl.end);
                EXPECT_EQ(be16(f, P), 0xFFAA);
                uint32_t codes = 0;
                double kraft = 0;
                // Adds up how many symbols follow and what share of the code space they use. The
                // sum is exact, since each term is a multiple of 2^-16, so the strict comparison
                // below needs no tolerance.
                for (int len = 1; len <= 16; ++len) {
                    codes += f.at(P + 1 + len);
                    kraft += f.at(P + 1 + len) * std::ldexp(1.0, -len);
                }
                EXPECT_LT(kraft, 1.0);  // one code stays unused
                // The symbol list varies in length, so what follows is found relative to its end:
                // the step at +0, the subtile width and height at +4 and +8, and the subtile
                // offsets from +12.
                const uint32_t after = P + 18 + codes;
                EXPECT_EQ(after, pl.stepOffset);
                const uint32_t tw = getU32(f, after + 4), th = getU32(f, after + 8);
                // Subtiles restart at each block's corner and the last row and column may be cut
                // short, so both counts round up. An 8 x 8 block with 5 x 5 subtiles has 2 x 2 = 4
                // of them.
                const uint32_t n = ((r.height() + th - 1) / th) * ((r.width() + tw - 1) / tw);
                EXPECT_EQ(n, pl.subtileOffsets.size());
                // Coefficients are stored per whole subband, not per block. The cell rectangles
                // are in subband coordinates too, so they index the plane without adding the
                // block's corner.
                const auto& plane = w.coefficients.data[c][i];
                for (uint32_t t = 0; t < n; ++t) {
                    const uint32_t at = getU32(f, after + 12 + 4 * t);
                    // Offset +16 is the entry after this one. The last subtile has no successor in
                    // the table and runs to the end of the piece.
                    const uint32_t to = t + 1 < n ? getU32(f, after + 16 + 4 * t) : end;
                    EXPECT_EQ(at, pl.subtileOffsets[t]);
                    EXPECT_LT(at, to);
                    const Rect& cell = pl.subtileRects[t];
                    const auto got = readSubtile(f, P, at, to, size_t(cell.width()) * cell.height());
                    size_t k = 0;
                    for (uint32_t y = cell.y0; y <= cell.y1; ++y)
                        for (uint32_t x = cell.x0; x <= cell.x1; ++x, ++k)
                            EXPECT_EQ(got[k], plane[size_t(y) * sl.band.width + x])
                                << "subband " << i << " band " << c << " at " << x << "," << y;
                    ++subtiles;
                }
            }
        }
    }
    // Callers check this count, because a walk that found no subtile would pass every comparison
    // above.
    return subtiles;
}

}  // namespace

TEST(Mg2Writer, TinyFileIsLaidOutByteByByte)
{
    // With no levels there is a single subband, of the size of the image, so one coefficient is
    // the whole content.
    Coefficients c(1, 1, 1, 0);
    c.at(0, 0, 0, 0) = 1;
    Options o;
    o.writeMetadata = false;
    o.subtileWidth = o.subtileHeight = 1;
    // Pins the two dither bytes of the segment header, which the expected bytes spell out.
    o.ditherOffsets = [](uint32_t) { return std::pair<uint8_t, uint8_t>{0, 0}; };
    const Written w = encodeCoefficients(c, o);
    // The offsets add up as follows: 23 header bytes and one table entry reach 27, the end marker
    // 29. The segment's 8 bytes and one 20-byte block record lead to the piece at 57. Its 18 bytes
    // of marker and counts, 1 symbol, 4 step bytes, 8 size bytes and one table entry lead to the
    // subtile at 92, whose 3 bytes end the file at 95.
    const std::vector<uint8_t> expected = {
        'm', 's', 'i', 'd', 1, 0, 1,        // signature, version 1.0.1
        0, 0, 0, 1, 0, 0, 0, 0,             // one band, no levels
        0, 0, 0, 1, 0, 0, 0, 1,             // 1 x 1
        0, 0, 0, 29,                        // subband 0 at 29
        0xFF, 0xD3,                         // end of header
        0xFF, 0xAC, 0, 0, 0, 0, 0, 1,       // segment: dither 0/0, one block
        0, 0, 0, 57, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // piece at 57, rect 0,0,0,0
        0xFF, 0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // one code of length 1
        181,                                // its symbol: the value +1
        0x3F, 0x80, 0, 0,                   // step 1.0
        0, 0, 0, 1, 0, 0, 0, 1,             // 1 x 1 subtiles
        0, 0, 0, 92,                        // the subtile
        0xFF, 0xA3, 0x7F,                   // code 0, padded with ones
    };
    EXPECT_EQ(w.bytes, expected);
    EXPECT_EQ(w.layout.lastPiece().subtileOffsets.at(0), 92u);
    EXPECT_EQ(w.layout.lastPiece().end, 95u);
}

TEST(Mg2Writer, LayoutMatchesTheBytesAndEverySubtileReadsBack)
{
    // The sizes are chosen so that blocks and subtiles leave remainders: 45 x 37 with blocks of 8
    // and subtiles of 5 gives short cells at the edges of blocks as well as of subbands.
    struct Case {
        const char* name;
        uint32_t w, h, bands, levels, block, subtile;
        bool omitZero;
    } cases[] = {
        {"grey, blocks not dividing the size", 45, 37, 1, 3, 8, 5, false},
        {"rgb, one block per subband", 33, 20, 3, 2, 64, 16, false},
        {"rgb, zero pieces and subbands left out", 40, 24, 3, 2, 6, 4, true},
        {"no levels", 17, 9, 1, 0, 5, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Options o;
        o.levels = k.levels;
        o.blockWidth = o.blockHeight = k.block;
        o.subtileWidth = o.subtileHeight = k.subtile;
        o.step = 4.0f;
        o.omitZeroPieces = o.omitZeroSubbands = k.omitZero;
        Image img = testImage(k.w, k.h, k.bands);
        if (k.omitZero)  // flat picture: most detail is zero
            std::fill(img.samples.begin(), img.samples.end(), 100);
        const Written w = encodeImage(img, o);
        // Even the flat picture must leave something to read, since its low band is not zero.
        EXPECT_GT(walkAndCheck(w), 0u);
        // The last subtile of the file runs to its very end.
        const PieceLayout& last = w.layout.lastPiece();
        EXPECT_EQ(last.end, w.bytes.size());
        EXPECT_EQ(be16(w.bytes, last.subtileOffsets.back()), 0xFFA3);
    }
}

TEST(Mg2Writer, EverySymbolKindCodesAndReadsBack)
{
    // One subband of 300 x 300 so that zero runs go beyond 255 and 65535.
    Coefficients c(300, 300, 1, 0);
    // Both sides of each change of coding: 75 and -73 are the last values a symbol holds by
    // itself, 255 and -255 the last with 8 extra bits, and 32768 fits only the negated 16-bit
    // form.
    const int32_t values[] = {1, -1, 75, -73, 76, -74, 255, -255, 256, -256, 32767, -32768, 32768, 100, -100};
    uint32_t x = 0;
    for (int32_t v : values) {
        c.at(0, 0, x, 0) = v;
        // Leaves two zeros between neighbours, so short runs alternate with the values.
        x += 3;
    }
    c.at(0, 0, 120, 0) = 7;   // run of 101 before it... and a run of 200 after
    // This is position 321 in raster order and the 7 is at 120, so 200 zeros lie between them.
    // That is more than the 100 a plain run symbol can hold.
    c.at(0, 0, 21, 1) = 9;    // run crossing a row
    // The 89677 zeros before this last position exceed the 65535 of a 16-bit run, so the run has
    // to be split over several symbols.
    c.at(0, 0, 299, 299) = -5;  // after a run of more than 65535
    Options o;
    // A single cell for the whole subband keeps the long runs in one piece, as runs do not
    // continue across subtiles; it is also why exactly one subtile is expected.
    o.subtileWidth = o.subtileHeight = 300;
    o.blockWidth = o.blockHeight = 300;
    const Written w = encodeCoefficients(c, o);
    EXPECT_EQ(walkAndCheck(w), 1u);

    // Seven coefficients make six symbols, since the two leading zeros merge into one run. 5
    // becomes 180 + 5 = 185, while 200 is above 75 and goes into 8 extra bits. -300 is stored as
    // its 16-bit two's complement, 65236.
    const auto syms = detail::symbolize({0, 0, 5, 0, 200, -300, 32768});
    ASSERT_EQ(syms.size(), 6u);
    EXPECT_EQ(syms[0].value, 2);
    EXPECT_EQ(syms[1].value, 185);
    EXPECT_EQ(syms[2].value, 1);
    EXPECT_EQ(syms[3].value, 101);
    EXPECT_EQ(syms[3].extra, 200u);
    EXPECT_EQ(syms[4].value, 103);
    EXPECT_EQ(syms[4].extra, uint32_t(uint16_t(-300)));
    EXPECT_EQ(syms[5].value, 104);
    EXPECT_EQ(syms[5].extra, 0x8000u);
    // One more than the largest magnitude the 16-bit forms can carry must be refused, not wrapped.
    EXPECT_THROW(detail::symbolize({32769}), std::range_error);
}

TEST(Mg2Writer, HuffmanTablesStayWithinSixteenBitsAndStuffFFBytes)
{
    // Fibonacci frequencies make an unlimited Huffman code far deeper than 16.
    std::array<uint64_t, 256> freq{};
    // The sum of the first Fibonacci numbers stays just below a later one, so each merge adds only
    // one more symbol and the tree degenerates into a chain, up to 39 levels deep for 40 symbols.
    uint64_t a = 1, b = 1;
    for (int s = 0; s < 40; ++s) {
        freq[s] = a;
        // The pair is built from the old values before either variable is assigned, so a and b
        // advance together.
        std::tie(a, b) = std::pair{b, a + b};
    }
    // The order matters: the first pass sees 40 used symbols, then the second fills the remaining
    // entries in place so that all 256 need a code.
    for (const bool all : {false, true}) {
        if (all)
            for (auto& f : freq)
                f = f ? f : 3;
        const auto spec = detail::buildHuffman(freq);
        size_t n = 0;
        double kraft = 0;
        for (int L = 1; L <= 16; ++L) {
            n += spec.counts[L - 1];
            kraft += spec.counts[L - 1] * std::ldexp(1.0, -L);
        }
        EXPECT_EQ(n, all ? 256u : 40u);
        EXPECT_EQ(spec.symbols.size(), n);
        EXPECT_LT(kraft, 1.0);
    }
    // Two symbols: codes 0 and 10; a byte of ones becomes FF 00.
    std::array<uint64_t, 256> two{};
    two[2] = 10;
    two[105] = 1;
    const auto spec = detail::buildHuffman(two);
    EXPECT_EQ(spec.counts[0], 1);
    EXPECT_EQ(spec.counts[1], 1);
    EXPECT_EQ(spec.symbols, (std::vector<uint8_t>{2, 105}));
    // Five codes 0, then 10, then eight one bits make 15 bits: 00000101 and 1111111. The padding
    // bit completes the second byte to 0xFF, so the stuffed zero is needed even at the very end of
    // the stream.
    const auto bytes = detail::packSymbols(spec, {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0},
                                                  {105, 0xFF, 8}});
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x05, 0xFF, 0x00}));
}

TEST(Mg2Writer, WaveletLinesInvertExactly)
{
    // Starts at 1 to cover the line with no high part, and takes both odd and even lengths, whose
    // symmetric extension differs at the far end.
    for (size_t n = 1; n <= 40; ++n) {
        std::vector<double> x(n), t(n), back(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = std::sin(double(i) * 1.7) * 100 + double(i);
        detail::forward97(x.data(), n, t.data());
        detail::inverse97(t.data(), n, back.data());
        for (size_t i = 0; i < n; ++i)
            EXPECT_NEAR(back[i], x[i], 1e-9) << "n " << n << " i " << i;
    }
    // A constant line has no detail, and its low band gains sqrt(2 / K^2).
    std::vector<double> flat(11, 50.0), t(11);
    detail::forward97(flat.data(), flat.size(), t.data());
    // Eleven samples split into 6 low and 5 high values. The gain is about 1.2302, so a flat 50
    // becomes about 61.51 in the low part.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(t[i], 50.0 * std::sqrt(1.5133282207855925), 1e-4);
    for (size_t i = 6; i < 11; ++i)
        EXPECT_NEAR(t[i], 0.0, 1e-4);
}

TEST(Mg2Writer, QuantisationErrorStaysWithinTheStep)
{
    for (double x = -40; x <= 40; x += 0.013) {
        // Value 1 dequantises to 0.5 + 1 - 0.44 = 1.06 steps, so the switch from 0 to 1 lies
        // halfway, at 0.53, and that is also the largest error there. The checks at 0.52 and 0.54
        // sit on either side of it.
        const int32_t v = detail::quantize(x);
        EXPECT_LE(std::fabs(detail::dequantize(v, 1.0) - x), 0.53 + 1e-9) << x;
    }
    EXPECT_EQ(detail::quantize(0.52), 0);
    EXPECT_EQ(detail::quantize(0.54), 1);
    // The constant is a float widened to double, and the expectation must do the same: 0.44 as a
    // double differs by more than this comparison tolerates.
    EXPECT_DOUBLE_EQ(detail::dequantize(1, 100.0), 100.0 * 0.5 + 100.0 * (1 - double(0.44f)));
    EXPECT_EQ(detail::dequantize(5, 0.0), 0.0);
}

TEST(Mg2Writer, ReferenceDecodeOfEncodedImages)
{
    // Fine steps give the picture back exactly; coarse ones stay within a bound that grows
    // with the step.
    struct Case {
        uint32_t w, h, bands, levels;
        float step;
        bool dither;
        int maxError;
    } cases[] = {
        {23, 19, 1, 3, 0.05f, false, 0}, {31, 17, 3, 2, 0.05f, false, 0}, {31, 17, 3, 2, 0.05f, true, 0},
        {40, 40, 1, 3, 4.0f, false, 8},  {40, 40, 3, 3, 8.0f, true, 24},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " bands " << k.bands << " step " << k.step);
        Options o;
        o.levels = k.levels;
        o.step = k.step;
        o.dither = k.dither;
        const Image img = testImage(k.w, k.h, k.bands, 7);
        const Written w = encodeImage(img, o);
        // The coefficients are bare integers; the step and dither settings come from the options,
        // so the same options must be passed as for encoding.
        const Image back = referenceDecode(w.coefficients, o);
        ASSERT_EQ(back.samples.size(), img.samples.size());
        int worst = 0;
        for (size_t i = 0; i < img.samples.size(); ++i)
            worst = std::max(worst, std::abs(int(back.samples[i]) - int(img.samples[i])));
        EXPECT_LE(worst, k.maxError);
        // Guards against a step that is silently ignored: an exact result would satisfy the upper
        // bound as well.
        if (k.maxError > 0) {
            EXPECT_GT(worst, 0) << "a coarse step should lose something";
        }
    }
}

TEST(Mg2Writer, WindowsCropTheCodedImage)
{
    Options o;
    o.levels = 3;
    o.step = 0.5f;
    const Image img = testImage(48, 40, 3, 3);
    const Written w = encodeImage(img, o);
    const Image full = referenceDecode(w.coefficients, o);

    Options cropped = o;
    // The corners are inclusive, so the result is 30 - 5 + 1 = 26 wide and 38 - 7 + 1 = 32 high.
    cropped.window = Window{5, 7, 30, 38, 0};
    const Image part = referenceDecode(w.coefficients, cropped);
    ASSERT_EQ(part.width, 26u);
    ASSERT_EQ(part.height, 32u);
    for (uint32_t y = 0; y < part.height; ++y)
        for (uint32_t x = 0; x < part.width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                ASSERT_EQ(part.at(x, y, b), full.at(x + 5, y + 7, b));

    // Half resolution: close to the 2 x 2 means of the picture.
    Options half = o;
    // At level offset 1 the 48 x 40 image is 24 x 20, and the corners count in those reduced
    // pixels.
    half.window = Window{0, 0, 23, 19, 1};
    const Image small = referenceDecode(w.coefficients, half);
    ASSERT_EQ(small.width, 24u);
    double total = 0;
    // The outermost pixels are left out, which is why the total is divided by (width - 2) *
    // (height - 2).
    for (uint32_t y = 1; y + 1 < small.height; ++y)
        for (uint32_t x = 1; x + 1 < small.width; ++x) {
            const int mean = (img.at(2 * x, 2 * y, 0) + img.at(2 * x + 1, 2 * y, 0) + img.at(2 * x, 2 * y + 1, 0) +
                              img.at(2 * x + 1, 2 * y + 1, 0)) / 4;
            total += std::abs(mean - int(small.at(x, y, 0)));
        }
    EXPECT_LT(total / ((small.width - 2) * (small.height - 2)), 4.0);
    // Column 24 is one past the last column, 23, of the half-size image, though it would be valid
    // at full size.
    EXPECT_THROW(referenceDecode(w.coefficients, [&] { Options b = o; b.window = Window{0, 0, 24, 19, 1}; return b; }()),
                 std::invalid_argument);
}

TEST(Mg2Writer, MetadataBlockAndHeaderSegments)
{
    Metadata md;
    md.f64("IMAGE::X_RESOLUTION", {1.0});
    // After the block header, a record is four zero bytes, the zero-terminated name, type, count,
    // number of dimensions, the dimensions and the big-endian payload. Without the end record,
    // four zero bytes and an empty name close the block.
    EXPECT_EQ(md.encode(false), (std::vector<uint8_t>{
                                    0, 1, 0, 0,                                  // block header
                                    0, 0, 0, 0, 'I', 'M', 'A', 'G', 'E', ':', ':', 'X', '_', 'R', 'E', 'S', 'O', 'L',
                                    'U', 'T', 'I', 'O', 'N', 0, 0, 0, 0, 7,      // 64-bit float
                                    0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,          // count 1, dims [1]
                                    0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0,                               // empty name
                                }));
    md.f64("IMAGE::X_RESOLUTION", {2.0});  // replaces
    EXPECT_EQ(md.records().size(), 1u);

    Coefficients c(4, 4, 1, 1);
    Options o;
    o.window = Window{1, 0, 2, 3, 0};
    o.colourMap = std::vector<uint8_t>{1, 2, 3, 4, 5, 6};
    const Written w = encodeCoefficients(c, o);
    const auto& f = w.bytes;
    const FileLayout& L = w.layout;
    // One level means four table entries of 4 bytes each after the 23 header bytes.
    EXPECT_EQ(L.firstSegmentMarkerOffset, 23u + 4 * 4);
    EXPECT_EQ(be16(f, L.firstSegmentMarkerOffset), 0xFFD0);
    EXPECT_EQ(getU32(f, L.metadataPointerOffset), L.metadataOffset);
    // The reported window offset points past its marker, hence the -2. The five values take 20
    // bytes, so the next marker follows at +20, and +8 is the third value, x1.
    EXPECT_EQ(be16(f, L.windowOffset - 2), 0xFFD2);
    EXPECT_EQ(getU32(f, L.windowOffset + 8), 2u);
    EXPECT_EQ(be16(f, L.windowOffset + 20), 0xFFD3);
    EXPECT_EQ(be16(f, L.metadataOffset), 0xFFD1);
    // A string built from the range keeps the zero bytes, so names can be searched with their
    // terminator and a longer name with the same start does not match.
    const std::string block(f.begin() + L.metadataOffset, f.begin() + L.metadataEnd);
    for (const char* name : {"IMAGE::WIDTH", "IMAGE::COLOR_SCHEME", "IMAGE::NO_DITHER", "IMAGE::INPUT_LUT", "IMAGE::EOM"})
        EXPECT_NE(block.find(std::string(name) + '\0'), std::string::npos) << name;
    // The colour map is [3, 2].
    const size_t lut = block.find("IMAGE::INPUT_LUT") + 17;
    EXPECT_EQ(getU32(f, L.metadataOffset + lut), 1u);
    EXPECT_EQ(getU32(f, L.metadataOffset + lut + 4), 6u);
    EXPECT_EQ(getU32(f, L.metadataOffset + lut + 12), 3u);
    EXPECT_EQ(getU32(f, L.metadataOffset + lut + 16), 2u);
    EXPECT_EQ(L.subbands.at(0).segmentOffset, L.metadataEnd);
    // All-zero coefficients: every subtile carries the empty marker.
    for (const auto& sb : L.subbands)
        for (const auto& b : sb.blocks)
            for (const auto& p : b.pieces)
                for (uint32_t t : p->subtileOffsets)
                    EXPECT_EQ(getU32(f, t), 0xFFA3FF01u);
}
