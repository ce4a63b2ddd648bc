/*
 * Checks the MG3 decoder by writing small coded files in memory, saving them to disk and reading
 * them back. The helpers form a miniature encoder: sample planes, optionally run through a forward
 * 5/3 transform, become raw bit planes per block, then segments, then one of three data layouts,
 * then a container. Decoding a saved file must give back the samples that went in, which the tests
 * compare band by band. Other tests pin the building blocks alone (segment headers, context
 * tables, the MQ decoder, wavelet lifting, colour lifts) against literal values. The bit plane
 * coder takes its sign flips from the library's own context table, so those literal checks support
 * the round trips.
 */
#include "mg3_fragments.h"

#include "pixdump/decoder/mg3_source.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

using namespace mrsid;
using namespace mg3test;

namespace {

// --- a raw-plane coder for tests ---------------------------------------------------------------

std::vector<std::uint8_t> segmentHeader(bool present, bool raw, std::uint64_t value, bool wide = false)
{
    std::vector<std::uint8_t> out;
    // The first byte holds the present flag (0x80), the raw flag (0x40), a continuation flag
    // (0x20) and the low five bits of the value. Later bytes carry seven bits each, lowest first.
    // A present, non-raw 65 is 2 * 32 + 1, so it becomes 0xA1 0x02.
    std::uint8_t first = static_cast<std::uint8_t>((present ? 0x80 : 0) | (raw ? 0x40 : 0) | (value & 0x1f));
    value >>= 5;
    if (!value) {
        out.push_back(first);
        return out;
    }
    out.push_back(first | 0x20);
    for (int n = 1;; ++n) {
        // The third extra byte of a narrow header is the last one possible, so it carries eight
        // value bits and no continuation flag. That gives 5 + 7 + 7 + 8 = 27 bits; a larger value
        // loses its top bits in the cast, so callers must ask for the wide form.
        if (!wide && n == 3) {
            out.push_back(static_cast<std::uint8_t>(value));
            return out;
        }
        const std::uint8_t b = value & 0x7f;
        value >>= 7;
        out.push_back(static_cast<std::uint8_t>(b | (value ? 0x80 : 0)));
        if (!value)
            return out;
    }
}

// Raw planes first..31 of one block of one band: one raster pass per plane coding significance,
// sign (XORed with the flip bit of its direct neighbours) and refinement.
std::vector<std::vector<std::uint8_t>> rawPlanes(const std::vector<std::int32_t>& c, std::uint32_t w,
                                                 std::uint32_t h, std::uint32_t first, const MG3BlockWindow* win = nullptr)
{
    // Window bounds are inclusive and relative to the block's own corner. Without a window the
    // whole block is coded.
    const std::int64_t wx0 = win ? win->x0 : 0, wx1 = win ? win->x1 : std::int64_t{w} - 1;
    const std::int64_t wy0 = win ? win->y0 : 0, wy1 = win ? win->y1 : std::int64_t{h} - 1;
    const MG3ContextTables& t = mg3ContextTables();
    std::vector<int> sig(c.size(), 0);
    // Builds the index into the sign tables: bits 0 to 3 say that the east, west, north and south
    // neighbours are significant, bits 4 to 7 that they are positive as well. A neighbour outside
    // the block counts as not significant.
    const auto k = [&](std::uint32_t x, std::uint32_t y) {
        std::uint32_t bits = 0;
        const auto look = [&](std::int64_t xx, std::int64_t yy, int sigBit, int posBit) {
            // Significance is read as it stands in the middle of the pass, so a neighbour that
            // became significant earlier in the same plane already counts. The decoder has to see
            // the same state at the same moment or the signs come out wrong.
            if (xx < 0 || yy < 0 || xx >= w || yy >= h || !sig[yy * w + xx])
                return;
            bits |= 1u << sigBit;
            if (c[yy * w + xx] > 0)
                bits |= 1u << posBit;
        };
        look(x + 1, y, 0, 4);
        look(std::int64_t{x} - 1, y, 1, 5);
        look(x, std::int64_t{y} - 1, 2, 6);
        look(x, y + 1, 3, 7);
        return bits;
    };
    std::vector<std::vector<std::uint8_t>> planes;
    for (std::uint32_t p = first; p < 32; ++p) {
        std::vector<int> bits;
        // Plane 31 is the lowest bit of the magnitude and plane 0 the highest, so plane 24 tests
        // the value 128.
        const std::uint32_t mask = 1u << (31 - p);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                if (x < wx0 || x > wx1 || y < wy0 || y > wy1)
                    continue;  // outside the block's window nothing is coded
                const std::int32_t v = c[y * w + x];
                const std::uint32_t mag = static_cast<std::uint32_t>(v < 0 ? -v : v);
                // A coefficient that is already significant has its sign on record and adds just
                // one refinement bit per plane.
                if (sig[y * w + x]) {
                    bits.push_back(mag & mask ? 1 : 0);
                    continue;
                }
                bits.push_back(mag & mask ? 1 : 0);
                if (mag & mask) {
                    // The sign bit is 1 for negative, then XORed with the flip. With no
                    // significant neighbour the flip is 0 and a negative value writes 1; with a
                    // negative east neighbour alone the index is 0x01, the flip is 1 and the same
                    // value writes 0.
                    bits.push_back((v < 0 ? 1 : 0) ^ t.xf[k(x, y)]);
                    // Set only after the sign is coded, and never for positions outside the
                    // window, so those stay insignificant for their neighbours too.
                    sig[y * w + x] = 1;
                }
            }
        // Bits are packed from the top of each byte and the last byte is padded with zeros. Nine
        // samples of 1 in plane 31 give nine pairs 1,0, that is 18 bits, stored as AA AA 80.
        std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i])
                bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | 0x80 >> (i % 8));
        planes.push_back(bytes);
    }
    return planes;
}

// A whole tile with no levels (S0 only) whose coefficients are the samples, coded raw.
struct RawTile {
    std::uint32_t width = 3, height = 3;
    std::uint16_t bands = 1, blockSize = 2;
    // Sample (x, y) of band b is samples[b][y * width + x]. The coder drops magnitude bits above
    // firstPlane without notice, so firstPlane has to be lowered along with any larger sample.
    std::vector<std::vector<std::int32_t>> samples;  // by band, row-major
    std::uint32_t firstPlane = 24;                    // 8-bit magnitudes need planes 24 to 31
};

// Either a coded plane, where body holds its bytes, or a gap, where run counts the planes left
// out. The field that does not apply stays empty or zero.
struct Segment {
    bool present;
    std::vector<std::uint8_t> body;
    std::uint64_t run;
};

// Walks the blocks in raster order and, within a block, band after band. Each block of a band
// yields one gap and then its coded planes, so with firstPlane 24 that is nine segments.
std::vector<Segment> segments(const RawTile& tile, bool prefix)
{
    std::vector<Segment> out;
    const std::uint32_t bs = tile.blockSize;
    const std::uint32_t cols = (tile.width + bs - 1) / bs, rows = (tile.height + bs - 1) / bs;
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c)
            for (std::uint16_t b = 0; b < tile.bands; ++b) {
                // Blocks at the right and bottom edge shrink to what is left of the tile: a width
                // of 7 with blocks of 2 gives four columns, the last one sample wide.
                const std::uint32_t w = std::min(bs, tile.width - c * bs), h = std::min(bs, tile.height - r * bs);
                std::vector<std::int32_t> block;
                for (std::uint32_t y = 0; y < h; ++y)
                    for (std::uint32_t x = 0; x < w; ++x)
                        block.push_back(tile.samples[b][(r * bs + y) * tile.width + c * bs + x]);
                // The gap stands for planes 0 to firstPlane - 1, so the gap and the coded planes
                // together make up 32. The decoder reports a read error when the counts do not add
                // up.
                out.push_back({false, {}, tile.firstPlane});
                for (auto& plane : rawPlanes(block, w, h, tile.firstPlane)) {
                    Segment s{true, {}, 0};
                    // The two filler bytes in front of the body are data the decoder must step
                    // over. Their values play no part in the pixels.
                    if (prefix)
                        s.body = {0xab, 0xcd};
                    s.body.insert(s.body.end(), plane.begin(), plane.end());
                    out.push_back(std::move(s));
                }
            }
    return out;
}

// The length written for a coded plane leaves out the two prefix bytes, though they do lie in the
// file. A gap writes its run in the same field with both flags clear.
std::vector<std::uint8_t> headerOf(const Segment& s, bool prefix, bool wide)
{
    return s.present ? segmentHeader(true, true, s.body.size() - (prefix ? 2 : 0), wide)
                     : segmentHeader(false, false, s.run, wide);
}

// The segment data of one layout. Layout 3 splits the sequence into chunks after every present
// segment whose index is a multiple of chunkEvery.
std::vector<std::uint8_t> segmentData(const std::vector<Segment>& segs, std::uint8_t layout, bool prefix, bool wide,
                                      std::int64_t objectHeaderLength, std::size_t chunkEvery = 5)
{
    Bytes out;
    // Layout 0 interleaves: each header is followed at once by its body, and no offsets are
    // needed.
    if (layout == 0) {
        for (const Segment& s : segs) {
            const auto hdr = headerOf(s, prefix, wide);
            out.b.insert(out.b.end(), hdr.begin(), hdr.end());
            out.b.insert(out.b.end(), s.body.begin(), s.body.end());
        }
        return out.b;
    }
    // Layout 2 keeps everything in a single chunk; layout 3 may open more.
    std::vector<std::vector<Segment>> chunks(1);
    for (std::size_t i = 0; i < segs.size(); ++i) {
        chunks.back().push_back(segs[i]);
        // Chunks are cut without regard to blocks. With nine segments per block and chunkEvery 5,
        // the first cut comes after index 5, in the middle of the first block, while index 45 is a
        // gap and makes no cut. The last test keeps an empty chunk from being opened at the end.
        if (layout == 3 && segs[i].present && i % chunkEvery == 0 && i + 1 < segs.size())
            chunks.emplace_back();
    }
    // Layout 3 is the only one that puts its chunk count in front.
    if (layout == 3)
        u64(out, chunks.size());
    const unsigned field = wide ? 8 : 4;
    for (const auto& chunk : chunks) {
        // Offsets count from 10 bytes before the chunk (the payload's start for the first chunk
        // of layout 2); the 4-byte form counts from the object header's first byte.
        Bytes bodies, headers;
        for (const Segment& s : chunk) {
            bodies.b.insert(bodies.b.end(), s.body.begin(), s.body.end());
            const auto hdr = headerOf(s, prefix, wide);
            headers.b.insert(headers.b.end(), hdr.begin(), hdr.end());
        }
        // The offset leads to the chunk's headers, which come after all its bodies. With 20 bytes
        // of bodies and a 10-byte object header the narrow form stores 4 + 20 + 10 + 10 = 44; the
        // wide form would store 8 + 20 + 10 = 38.
        const std::uint64_t offset = field + bodies.size() + 10 + (field == 4 ? objectHeaderLength : 0);
        put(out, offset, static_cast<int>(field));
        out.b.insert(out.b.end(), bodies.b.begin(), bodies.b.end());
        out.b.insert(out.b.end(), headers.b.begin(), headers.b.end());
    }
    return out.b;
}

std::string save(const std::vector<std::uint8_t>& bytes, const char* name = "img.sid")
{
    const std::string path = (testsupport::makeTempDir("mg3") / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // file is therefore complete before the path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The result of one decode. The status starts out nonzero, so a result that was never filled in
// cannot pass for a success, and planes stays empty unless a read was tried.
struct Decoded {
    Status status = 1;
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> planes;  // band-major
};

// Opens the file, asks for the size at the given magnification and reads the whole scene at that
// size in one call. The first nonzero status ends the work and is returned as it is.
Decoded decode(const std::string& path, std::int32_t stripHeight = 64, double magnification = 1.0)
{
    Decoded d;
    MrSIDSource src(FileSpec(path.c_str()), false, 1, 3);
    if ((d.status = src.open()))
        return d;
    if ((d.status = src.sizeAtMagnification(magnification, d.w, d.h)))
        return d;
    // The product is taken in 64 bits so that two large 32-bit sizes cannot wrap to a small one.
    // Files that stop here report success with planes empty, so a test that needs pixels must
    // compare planes as well as the status.
    if (std::uint64_t{d.w} * d.h > 100000) {  // damaged headers may claim any size: open only
        d.status = 0;
        return d;
    }
    src.setStripHeight(stripHeight);
    const Pixel& px = src.pixelInfo();
    const std::size_t plane = std::size_t{d.w} * d.h * px.sample(0).size();
    // The storage gets its final size before the plane pointers are taken; resizing it later would
    // leave them dangling.
    d.planes.assign(plane * px.bandCount(), 0);
    std::vector<void*> planes;
    for (std::uint16_t b = 0; b < px.bandCount(); ++b)
        planes.push_back(d.planes.data() + b * plane);
    SceneBuffer buffer(px, d.w, d.h, planes.data());
    d.status = src.readScene(Scene(0, 0, d.w, d.h, magnification), buffer);
    return d;
}

// Builds a complete file from a tile without wavelet levels, so that the stored coefficients are
// the samples themselves. The layout, prefix and wide arguments go into both the object
// description and the segment writer, which have to agree.
std::vector<std::uint8_t> rawTileFile(const RawTile& tile, std::uint8_t order, std::uint8_t layout, bool prefix,
                                      bool wide, std::uint8_t colourTransform = 1)
{
    Info info;
    info.width = tile.width;
    info.height = tile.height;
    info.levels = 0;
    info.bands = tile.bands;
    info.blockSize = tile.blockSize;
    info.colourSpace = tile.bands == 3 ? 10 : 1;
    info.colourTransform = colourTransform;
    // This flag announces the two prefix bytes that segments() puts before each body; one without
    // the other would shift the reads.
    info.flags = prefix ? 0x4 : 0;
    Obj data = dataObject(order, layout, {}, 1, 0, wide);
    // The object header: byte 0, byte 1, id, option bytes when wide, a 4-byte length.
    const std::int64_t headerLength = 2 + 4 + (wide ? 2 : 0) + 4;
    const auto segs = segmentData(segments(tile, prefix), layout, prefix, wide, headerLength);
    // The segment data goes behind the 10 bytes that already open the payload, with the order and
    // layout codes first. These are the same 10 bytes that segmentData counts in its offsets.
    data.payload.insert(data.payload.end(), segs.begin(), segs.end());
    return container({tileObject(info), data});
}

// Fills a tile with values from 0 to 255, which fit both an 8-bit sample and the default
// firstPlane. The generator's sequence is fixed by the C++ standard, so a seed gives the same tile
// everywhere.
RawTile randomTile(std::uint32_t w, std::uint32_t h, std::uint16_t bands, std::uint16_t bs, std::uint32_t seed)
{
    RawTile t;
    t.width = w;
    t.height = h;
    t.bands = bands;
    t.blockSize = bs;
    std::mt19937 rng(seed);
    t.samples.assign(bands, std::vector<std::int32_t>(std::size_t{w} * h));
    for (auto& band : t.samples)
        for (auto& v : band)
            v = static_cast<std::int32_t>(rng() % 256);
    return t;
}

// Lays the samples out as decode() returns them, all of band 0 first. The cast keeps the low eight
// bits and does not clamp, so a test with larger samples has to patch its expected values.
std::vector<std::uint8_t> flatten(const RawTile& t)
{
    std::vector<std::uint8_t> out;
    for (const auto& band : t.samples)
        for (std::int32_t v : band)
            out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// --- a forward 5/3 for tests: horizontal then vertical per level, the reverse of the decoder --

void forward1D(std::vector<std::int32_t>& x)
{
    const std::int64_t n = static_cast<std::int64_t>(x.size());
    // Reads past either end are mirrored about the end sample: index -1 gives 1 and index n gives
    // n - 2. The input needs at least two samples, as a single one has no neighbour to mirror to.
    const auto at = [&](std::int64_t i) { return x[static_cast<std::size_t>(i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i)]; };
    // The odd samples are predicted from untouched even ones, and then the even ones are updated
    // from the new odd ones; the inverse relies on that order. For 9, 12, 12, 11 the first odd
    // sample becomes 12 - half(21) = 2 and the second 11 - half(24) = -1, then the even ones
    // become 9 + quarter(4) = 10 and 12 + quarter(1) = 12.
    for (std::int64_t i = 1; i < n; i += 2)
        x[i] -= mg3HalfRound(at(i - 1) + at(i + 1));
    for (std::int64_t i = 0; i < n; i += 2)
        x[i] += mg3QuarterRound(at(i - 1) + at(i + 1));
}

// Subband coefficients (index of the subband table) of one band of a w x h image.
std::vector<std::vector<std::int32_t>> analyse(std::vector<std::int32_t> img, std::uint32_t w, std::uint32_t h,
                                               std::uint32_t levels)
{
    // Slot 0 is the coarsest low band, and level k owns slots 4k - 3 to 4k. With two levels there
    // are nine slots, the finest level in 5 to 8.
    std::vector<std::vector<std::int32_t>> bands(4 * levels + 1);
    // The finest level is split first and each round works on the low band of the one before. With
    // zero levels the loop is skipped and slot 0 is the image itself.
    for (std::uint32_t k = levels; k >= 1; --k) {
        for (std::uint32_t y = 0; y < h; ++y) {
            std::vector<std::int32_t> row(img.begin() + y * w, img.begin() + (y + 1) * w);
            forward1D(row);
            std::copy(row.begin(), row.end(), img.begin() + y * w);
        }
        // Columns follow rows because the decoder undoes columns first. The lifting steps round,
        // so swapping the two passes could change the low bits and the round trip would no longer
        // be exact.
        for (std::uint32_t x = 0; x < w; ++x) {
            std::vector<std::int32_t> col(h);
            for (std::uint32_t y = 0; y < h; ++y)
                col[y] = img[y * w + x];
            forward1D(col);
            for (std::uint32_t y = 0; y < h; ++y)
                img[y * w + x] = col[y];
        }
        // Even positions belong to the low band, so an odd size rounds up: 23 columns leave 12 low
        // and 11 high ones.
        const std::uint32_t lw = (w + 1) / 2, lh = (h + 1) / 2;
        std::vector<std::int32_t> low;
        for (int part = 0; part < 4; ++part) {  // LL (the residual: zero), HL, LH, HH
            // Bit 0 of part selects the odd columns and bit 1 the odd rows, so part 1 is high
            // horizontally only and part 2 vertically only.
            const std::uint32_t ox = part & 1, oy = part >> 1;
            std::vector<std::int32_t>& out = bands[4 * k - 3 + part];
            out.clear();
            for (std::uint32_t y = oy; y < h; y += 2)
                for (std::uint32_t x = ox; x < w; x += 2)
                    out.push_back(part == 0 ? 0 : img[y * w + x]);
            // The true low band is passed on to the next level, while its slot in the table was
            // filled with zeros above. Storing it in both places would count it twice.
            if (part == 0)
                for (std::uint32_t y = 0; y < h; y += 2)
                    for (std::uint32_t x = 0; x < w; x += 2)
                        low.push_back(img[y * w + x]);
        }
        img = low;
        w = lw;
        h = lh;
    }
    bands[0] = img;
    return bands;
}

// The raw segments of a tile whose subbands are given, blocks in the given order.
std::vector<Segment> subbandSegments(const MG3TileInfo& info, std::uint8_t orderCode,
                                     const std::vector<std::vector<std::vector<std::int32_t>>>& coeffs)
{
    std::vector<Segment> out;
    // The library's own block order drives the loop, so the segments come out in the sequence the
    // order code promises. The code must match the one written into the data object.
    const auto order = MG3BlockOrder::create(orderCode, info);
    for (std::uint64_t p = 0; p < order->total(); ++p) {
        std::uint32_t s, idx;
        order->blockAt(p, s, idx);
        const MG3Rect r = info.blockRectOf(s, idx);
        // Block rectangles include their last row and column, hence the + 1.
        const auto w = static_cast<std::uint32_t>(r.x1 - r.x0 + 1), h = static_cast<std::uint32_t>(r.y1 - r.y0 + 1);
        for (std::uint16_t b = 0; b < info.bands; ++b) {
            std::vector<std::int32_t> block;
            for (std::int64_t y = r.y0; y <= r.y1; ++y)
                for (std::int64_t x = r.x0; x <= r.x1; ++x)
                    block.push_back(coeffs[b][s][static_cast<std::size_t>(y * info.subband(s).width + x)]);
            // Planes 16 to 31 hold magnitudes up to 65535, enough for the coefficients these tests
            // make from 8-bit samples. The gap before them is 16 planes long.
            const std::uint32_t first = 16;
            out.push_back({false, {}, first});
            const MG3BlockWindow win(info, s, idx);
            for (auto& plane : rawPlanes(block, w, h, first, &win))
                out.push_back({true, plane, 0});
        }
    }
    return out;
}

}  // namespace

// Reads hand-written headers and then those of the test coder, so that the coder is tied to the
// same format. Zero bytes used together with status 0 means that more input is needed, not that
// the header is empty.
TEST(MG3SegmentTest, HeadersOfEveryLength)
{
    // The limits are the telling rows. Four narrow bytes reach 2^27 - 1 and eight wide ones 2^54 -
    // 1, from 5 + 7 * 7 bits; a continuation flag on the eighth wide byte is refused. An absent
    // segment with a run of zero is an error, as it would not advance.
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool wide;
        Status status;
        bool present, raw;
        std::uint64_t value;
        std::size_t used;
    } cases[] = {
        {{0x85}, false, 0, true, false, 5, 1},
        {{0x05}, false, 0, false, false, 5, 1},
        {{0xC3}, false, 0, true, true, 3, 1},
        {{0xA1, 0x02}, false, 0, true, false, 65, 2},
        {{0x20, 0x80, 0x80, 0x01}, false, 0, false, false, 1u << 19, 4},
        {{0x3f, 0xff, 0xff, 0xff}, false, 0, false, false, (1u << 27) - 1, 4},
        {{0x00}, false, kMG3ReadError, false, false, 0, 0},
        {{0x20, 0x80}, false, 0, false, false, 0, 0},  // cut short: more bytes needed
        {{0x3f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true, 0, false, false, (std::uint64_t{1} << 54) - 1, 8},
        {{0x3f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, true, kMG3BadContext, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        MG3SegmentHeader h;
        // Preset to a value no case expects, so a parser that leaves it alone is noticed.
        std::size_t used = 99;
        EXPECT_EQ(parseMG3SegmentHeader(c.bytes.data(), c.bytes.size(), c.wide, h, used), c.status)
            << int(c.bytes[0]) << " of " << c.bytes.size();
        if (c.status)
            continue;
        EXPECT_EQ(used, c.used) << int(c.bytes[0]);
        if (!used)
            continue;
        EXPECT_EQ(h.present, c.present);
        EXPECT_EQ(h.raw, c.raw);
        EXPECT_EQ(h.value, c.value);
    }
    // The test coder's headers read back.
    for (std::uint64_t v : {1ull, 31ull, 32ull, 4095ull, 4096ull, (1ull << 26) + 3, (1ull << 40) + 7}) {
        // From 2^27 on a value no longer fits the narrow form. The list also straddles the points
        // where a header grows: 31 and 32 between one and two bytes, 4095 and 4096 between two and
        // three.
        const bool wide = v >= (1u << 27);
        const auto bytes = segmentHeader(true, false, v, wide);
        MG3SegmentHeader h;
        std::size_t used = 0;
        ASSERT_EQ(parseMG3SegmentHeader(bytes.data(), bytes.size(), wide, h, used), 0u);
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(h.value, v);
    }
}

// Decodes single blocks from literal bytes, without the test coder, so an error shared by coder
// and decoder cannot hide here.
TEST(MG3BlockDecoderTest, HandMadeRawBlocks)
{
    // In the first case 0x1E skips 30 planes and 0xC2 announces two raw bytes. Plane 30 (B0 80)
    // makes samples 0, 1 and 6 significant as 2, -2 and 2. Plane 31 (8F 00) refines sample 0 to 3;
    // sample 4 is new there, and its sign bit 1 is flipped by the negative sample above it, which
    // gives +1.
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::vector<std::uint8_t> segments;
        std::vector<std::int32_t> want;
    } cases[] = {
        {"signs and refinement", 3, 3, {0x1E, 0xC2, 0xB0, 0x80, 0xC2, 0x8F, 0x00}, {3, -2, 0, 0, 1, -1, 2, 0, 0}},
        {"one coefficient", 1, 1, {0x1D, 0xC1, 0xC0, 0xC1, 0x00, 0xC1, 0x80}, {-5}},
        {"all ones", 3, 3, {0x1F, 0xC3, 0xAA, 0xAA, 0x80}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Planes stop at 30: odd positions of nonzero values move out by 1, even ones by 0.
        {"offset after plane 30", 2, 2, {0x1E, 0xC1, 0xFF}, {-2, 3, 2, -3}},
        {"no present plane", 2, 2, {0x1F, 0x01}, {0, 0, 0, 0}},
        // Plane 29 is absent: the planes after the gap are not decoded; 8 moves out by 4 - 1.
        {"gap ends the planes", 1, 1, {0x1C, 0xC1, 0x80, 0x01, 0xC1, 0x80, 0xC1, 0x80}, {11}},
    };
    // A 4 x 4 tile of one block serves only to construct a window; each case then shrinks that
    // window to its own size.
    MG3TileInfo info;
    info.width = info.height = 4;
    info.bands = 1;
    info.blockSize = 4;
    info.planes = 32;
    info.valid = {0, 0, 3, 3};
    ASSERT_EQ(info.buildSubbandTable(), 0u);
    for (const Case& c : cases) {
        // The block decoder alone: descriptors straight from the bytes above.
        std::vector<MG3SegmentDescriptor> desc(kMG3Planes);
        std::size_t at = 0, plane = 0;
        while (at < c.segments.size() && plane < 32) {
            MG3SegmentHeader h;
            std::size_t used = 0;
            ASSERT_EQ(parseMG3SegmentHeader(c.segments.data() + at, c.segments.size() - at, false, h, used), 0u);
            at += used;
            if (!h.present) {
                // A gap only moves the plane counter, so the descriptors it passes over keep their
                // default state.
                plane += h.value;
                continue;
            }
            // The descriptor points into the case's own bytes, which must stay alive until the
            // block is decoded.
            desc[plane] = {c.segments.data() + at, h.value, 0,
                           static_cast<std::uint8_t>(MG3SegmentDescriptor::kPresent |
                                                     (h.raw ? MG3SegmentDescriptor::kRaw : 0))};
            at += h.value;
            ++plane;
        }
        // The output starts at 77 so that a position the decoder fails to write shows up. Blocks
        // without any coded plane must be set to zero explicitly.
        std::vector<std::int32_t> out(c.w * c.h, 77);
        std::int32_t* rows[1] = {out.data()};
        MG3BlockWindow win(info, 0, 0);
        win.width = c.w;
        win.height = c.h;
        win.x1 = c.w - 1;
        win.y1 = c.h - 1;
        MG3BlockDecoder dec;
        dec.decodeBlock(win, 1, desc.data(), rows, c.w);
        EXPECT_EQ(out, c.want) << c.what;
    }
}

// Fixes chosen table entries as literals. The raw coder above reads the same flip table, so this
// check stands apart from the round trips.
TEST(MG3BlockDecoderTest, ContextTablesPinned)
{
    // Table 1 is table 0 with horizontal and vertical neighbours exchanged: a lone north neighbour
    // gives 3 in table 0 and 5 in table 1, a lone east one the reverse. Table 2 puts the diagonals
    // first, and three of them already reach context 8.
    const MG3ContextTables& t = mg3ContextTables();
    // Neighbour bits: 0x01 SE 0x02 SW 0x04 NE 0x08 NW 0x10 E 0x20 W 0x40 N 0x80 S.
    const struct {
        int table, bits, context;
    } zc[] = {
        {0, 0x00, 0}, {0, 0x01, 1}, {0, 0x03, 2}, {0, 0x40, 3}, {0, 0xC0, 4}, {0, 0x10, 5}, {0, 0x11, 6},
        {0, 0x50, 7}, {0, 0x30, 8}, {1, 0x40, 5}, {1, 0xC0, 8}, {1, 0x10, 3}, {1, 0x30, 4}, {2, 0x00, 0},
        {2, 0x10, 1}, {2, 0x50, 2}, {2, 0x01, 3}, {2, 0x11, 4}, {2, 0x31, 5}, {2, 0x03, 6}, {2, 0x13, 7},
        {2, 0x07, 8},
    };
    for (const auto& c : zc)
        EXPECT_EQ(t.zc[c.table][c.bits], c.context) << c.table << " " << c.bits;
    // Sign index bits: 0-3 E W N S significant, 4-7 the same positive.
    const struct {
        int k, context, flip;
    } sc[] = {
        {0x00, 9, 0},  {0x11, 12, 0}, {0x01, 12, 1}, {0x33, 12, 0}, {0x13, 9, 0},  {0x44, 10, 0},
        {0x04, 10, 1}, {0x55, 13, 0}, {0x05, 13, 1}, {0x15, 11, 0}, {0x45, 11, 1}, {0xCC, 10, 0},
    };
    for (const auto& c : sc) {
        EXPECT_EQ(t.sc[c.k], c.context) << c.k;
        EXPECT_EQ(t.xf[c.k], c.flip) << c.k;
    }
    // The argument is a subband slot as numbered in analyse(): 6 is high horizontally and takes
    // table 1, 8 is high both ways and takes table 2. The low band and the slots 5 and 7 share
    // table 0.
    EXPECT_EQ(mg3ZeroTableOf(0), 0);
    EXPECT_EQ(mg3ZeroTableOf(5), 0);
    EXPECT_EQ(mg3ZeroTableOf(6), 1);
    EXPECT_EQ(mg3ZeroTableOf(7), 0);
    EXPECT_EQ(mg3ZeroTableOf(8), 2);
}

TEST(MG3BlockDecoderTest, MQDecoderPublishedSequence)
{
    // The MQ coder's published test sequence: 256 bits in one context from state 0.
    const std::vector<std::uint8_t> bits = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                                            0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                                            0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    const std::vector<std::uint8_t> code = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                            0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                            0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    MQDecoder mq;
    mq.setContext(1, 0, 0);
    mq.start(code.data(), code.size());
    std::vector<std::uint8_t> got(bits.size(), 0);
    for (std::size_t i = 0; i < bits.size() * 8; ++i)
        if (mq.decode(1))
            got[i / 8] = static_cast<std::uint8_t>(got[i / 8] | 0x80 >> (i % 8));
    EXPECT_EQ(got, bits);

    // Past its end a segment reads as 0xFF after a byte that was not 0xFF and 0x7F after one that
    // was: an empty segment decodes like that string written out.
    const std::vector<std::uint8_t> ones = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F,
                                            0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};
    // The written string ends in 0x7F, so even a decoder that ran past it would carry on with the
    // same pattern. No context is set, so both start from the state of a new decoder and must
    // agree on all 64 decisions.
    MQDecoder empty, written;
    empty.start(nullptr, 0);
    written.start(ones.data(), ones.size());
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(empty.decode(i % 3), written.decode(i % 3)) << i;
}

TEST(MG3WaveletTest, OneDimensionalSynthesisAndTies)
{
    // Ties round to the even neighbour: a sum of 2 halves twice to 0.5 and gives 0, a sum of 6 to
    // 1.5 and gives 2. Forward and inverse must round alike, negative sums included, or lifting
    // loses its exactness.
    const struct {
        int s, quarter, half;
    } ties[] = {{0, 0, 0}, {2, 0, 1}, {6, 2, 3}, {-2, 0, -1}, {-6, -2, -3}, {1, 0, 0}, {3, 1, 2}, {-1, 0, 0}, {-3, -1, -2}};
    for (const auto& t : ties) {
        EXPECT_EQ(mg3QuarterRound(t.s), t.quarter) << t.s;
        EXPECT_EQ(mg3HalfRound(t.s), t.half) << t.s;
    }
    // The even samples are restored first. For 10, 2, 12, -1 they become 10 - quarter(4) = 9 and
    // 12 - quarter(1) = 12; the odd ones follow as 2 + half(21) = 12 and -1 + half(24) = 11.
    const struct {
        std::vector<std::int32_t> in, out;
    } cases[] = {{{10, 2, 12, -1}, {9, 12, 12, 11}}, {{10, 2, 12, -1, 7}, {9, 12, 12, 9, 7}}};
    for (const auto& c : cases) {
        // One spare element lies on either side of the data, and the pointer passed is that of the
        // first real sample. The positions passed with it are inclusive.
        std::vector<std::int32_t> x(c.in.size() + 2);
        std::copy(c.in.begin(), c.in.end(), x.begin() + 1);
        mg3Synthesize1D(x.data() + 1, 0, static_cast<std::int64_t>(c.in.size()) - 1, static_cast<std::int64_t>(c.in.size()));
        EXPECT_EQ(std::vector<std::int32_t>(x.begin() + 1, x.end() - 1), c.out);
    }
    // A window of a longer sequence is exact two samples in from a cut edge.
    std::mt19937 rng(7);
    std::vector<std::int32_t> full(41);
    for (auto& v : full)
        v = static_cast<std::int32_t>(rng() % 2001) - 1000;
    std::vector<std::int32_t> whole(full.size() + 2);
    std::copy(full.begin(), full.end(), whole.begin() + 1);
    mg3Synthesize1D(whole.data() + 1, 0, 40, 41);
    for (std::int64_t lo : {0, 5, 8}) {
        for (std::int64_t hi : {20, 33, 40}) {
            std::vector<std::int32_t> part(static_cast<std::size_t>(hi - lo + 3));
            std::copy(full.begin() + lo, full.begin() + hi + 1, part.begin() + 1);
            mg3Synthesize1D(part.data() + 1, lo, hi, 41);
            // At a cut edge the outermost sample lacks a neighbour, and when it is an even one the
            // error spreads to the odd sample beside it, so two are left out. For 5 to 20 the
            // samples 7 to 18 are compared; a true end of the sequence loses none.
            const std::int64_t a = lo == 0 ? 0 : lo + 2, b = hi == 40 ? 40 : hi - 2;
            for (std::int64_t i = a; i <= b; ++i)
                EXPECT_EQ(part[i - lo + 1], whole[i + 1]) << lo << ".." << hi << " at " << i;
        }
    }
}

// Checks the mapping of stored colour codes to their inverses, where codes with no inverse give
// 254, then the lifts on fixed triples and in a round trip.
TEST(MG3ColourTest, LiftsAndCodes)
{
    const struct {
        std::uint8_t stored, code;
    } codes[] = {{1, 1}, {4, 10}, {7, 10}, {10, 4}, {13, 4}, {0, 254}, {2, 254}, {255, 254}};
    for (const auto& c : codes)
        EXPECT_EQ(inverseColourCode(c.stored), c.code) << int(c.stored);
    const struct {
        bool forward;
        std::int32_t in[3], out[3];
    } cases[] = {
        {true, {10, 20, 30}, {18, -18, 2}},
        {false, {10, 20, 30}, {29, -2, 25}},
        {true, {255, 0, 0}, {76, 301, 106}},
        {false, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::int32_t v[3] = {c.in[0], c.in[1], c.in[2]};
        (c.forward ? colourLiftForward : colourLiftInverse)(v, v + 1, v + 2, 1, 1);
        EXPECT_EQ(std::vector<std::int32_t>(v, v + 3), std::vector<std::int32_t>(c.out, c.out + 3));
    }
    std::mt19937 rng(3);
    std::vector<std::int32_t> a(3000), b;
    for (auto& v : a)
        v = static_cast<std::int32_t>(rng() % (1u << 27)) - (1 << 26);
    b = a;
    // The three channels are interleaved, with a step of 3 over 1000 pixels. Values run from -2^26
    // to 2^26 - 1, and the inverse must restore them exactly, well beyond the range of 8-bit
    // samples.
    colourLiftForward(b.data(), b.data() + 1, b.data() + 2, 3, 1000);
    colourLiftInverse(b.data(), b.data() + 1, b.data() + 2, 3, 1000);
    EXPECT_EQ(a, b);
}

TEST(MG3DecodeTest, SmallestFileEndToEnd)
{
    // 3 x 3 grey, no levels, one block of raw plane 31: every sample 1.
    Info info;
    info.width = info.height = 3;
    info.levels = 0;
    Obj tile = tileObject(info), data = dataObject(5, 0, {0x1f, 0xc3, 0xaa, 0xaa, 0x80});
    // One-byte lengths shrink each object header from 10 bytes to 7. The file is then 8 bytes of
    // header, 7 + 40 for the tile and 7 + 10 + 5 for the data, 77 in all.
    tile.lengthBytes = data.lengthBytes = 1;
    const auto bytes = container({tile, data});
    ASSERT_EQ(bytes.size(), 77u);
    const Decoded d = decode(save(bytes));
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.w, 3u);
    EXPECT_EQ(d.h, 3u);
    EXPECT_EQ(d.planes, std::vector<std::uint8_t>(9, 1));

    // Cut anywhere, the file ends with a status and no crash; a cut inside the segments is a read error.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const auto cut = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(decode(save(cut)).status, 0u) << n << " bytes";
    }
}

TEST(MG3DecodeTest, LayoutsOrdersPrefixAndWideCountsGiveTheSamePixels)
{
    // With 7 x 5 samples and blocks of 2, the last column and the last row of blocks are one
    // sample thick. The segments are written in the same sequence for both orders, which fits
    // because there is only one subband.
    const RawTile tile = randomTile(7, 5, 3, 2, 11);
    const auto want = flatten(tile);
    for (std::uint8_t order : {1, 5})
        for (std::uint8_t layout : {0, 2, 3})
            for (bool prefix : {false, true})
                for (bool wide : {false, true}) {
                    const Decoded d = decode(save(rawTileFile(tile, order, layout, prefix, wide)));
                    ASSERT_EQ(d.status, 0u) << int(order) << "/" << int(layout) << " " << prefix << wide;
                    EXPECT_EQ(d.planes, want) << int(order) << "/" << int(layout) << " " << prefix << wide;
                }
}

// Coefficients beyond 16 bits in a later block of a block row: the row is kept at full width, the
// blocks before it included (a sample of 65636 is clamped to 255, not cut to 100).
TEST(MG3DecodeTest, CoefficientsBeyondSixteenBitsKeepTheirValue)
{
    RawTile tile = randomTile(6, 4, 1, 2, 11);
    // Planes 14 to 31 hold 18 bits; 65636 needs 17. The default first plane would drop the very
    // bits this test is about.
    tile.firstPlane = 14;
    tile.samples[0][4] = 65636;   // block column 2 of block row 0
    tile.samples[0][15] = -65436;  // block row 1: cut to 16 bits it would be 100
    const Decoded d = decode(save(rawTileFile(tile, 1, 0, false, false)));
    ASSERT_EQ(d.status, 0u);
    // flatten() keeps the low eight bits, which gives 100 at both changed places, so the clamped
    // values are put in by hand.
    std::vector<std::uint8_t> want = flatten(tile);
    want[4] = 255;
    want[15] = 0;
    EXPECT_EQ(d.planes, want);
}

TEST(MG3DecodeTest, MalformedCodedDataEndsWithItsStatus)
{
    const RawTile tile = randomTile(4, 4, 1, 2, 5);
    const auto good = rawTileFile(tile, 5, 0, false, false);
    // The segment data is the last thing in the file, so its start follows from its size. The
    // order and layout codes lie 10 and 9 bytes before it.
    const std::size_t dataAt = good.size() - segmentData(segments(tile, false), 0, false, false, 10).size();
    // File header 8, tile object header 10, colour-transform code at 33 of its payload; the data
    // object's header follows the 40-byte payload, its 4-byte length at 6 into it.
    constexpr std::size_t kColourAt = 8 + 10 + 33, kDataHeader = 8 + 10 + 40, kLengthAt = kDataHeader + 6;
    struct Case {
        const char* what;
        // Each edit breaks one thing. The first segment byte is normally 0x18, a gap of 24; set to
        // 0x10 the block's planes add up to 16 + 8 = 24 rather than 32. The last two bytes are a
        // whole segment, since a plane of a 2 x 2 block needs at most 8 bits and so a one-byte
        // body.
        std::function<void(std::vector<std::uint8_t>&)> edit;
        Status status;
    } cases[] = {
        {"order 2", [&](auto& b) { b[dataAt - 10] = 2; }, kMG3BadArgument},
        {"layout 1", [&](auto& b) { b[dataAt - 9] = 1; }, kMG3BadArgument},
        {"counts that do not add up", [&](auto& b) { b[dataAt] = 0x10; }, kMG3ReadError},
        {"one segment missing", [&](auto& b) { b.erase(b.end() - 2, b.end()); }, kMG3ReadError},
        {"colour step on one band", [&](auto& b) { b[kColourAt] = 10; }, kMG3FormatError},
        {"unknown colour code", [&](auto& b) { b[kColourAt] = 3; }, kMG3FormatError},
        {"extension word", [&](auto& b) { b[kColourAt + 1] = 1; }, kMG3BadArgument},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        c.edit(bytes);
        // The data object's length follows the edit.
        const auto len = static_cast<std::uint32_t>(bytes.size() - (kDataHeader + 10));
        // The length is stored with its high byte first. It is rewritten so that the shortened
        // file still has a matching object length and fails for the missing segment, not for its
        // container.
        for (int i = 0; i < 4; ++i)
            bytes[kLengthAt + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
        EXPECT_EQ(decode(save(bytes)).status, c.status) << c.what;
    }
    // The unedited file must decode, otherwise the statuses above could have some other cause.
    EXPECT_EQ(decode(save(good)).status, 0u);
}

TEST(MG3DecodeTest, WaveletLevelsRoundTripAtEveryStripHeight)
{
    const struct {
        std::uint32_t w, h;
        std::uint8_t levels;
        std::uint16_t bs;
        std::uint8_t order;
        std::uint16_t bands;
    } cases[] = {{16, 16, 2, 4, 5, 1}, {23, 17, 3, 4, 1, 1}, {13, 29, 2, 3, 1, 3}, {40, 7, 1, 8, 5, 3}};
    for (const auto& c : cases) {
        Info i;
        i.width = c.w;
        i.height = c.h;
        i.levels = c.levels;
        i.blockSize = c.bs;
        i.bands = c.bands;
        i.colourSpace = c.bands == 3 ? 10 : 1;
        // The coder needs the same tile geometry that the decoder works out from the file, so
        // these fields repeat those of the header description. If the two drift apart, the blocks
        // no longer line up.
        MG3TileInfo info;
        info.width = c.w;
        info.height = c.h;
        info.levels = c.levels;
        info.bands = c.bands;
        info.planes = 32;
        info.blockSize = c.bs;
        info.valid = {0, 0, c.w - 1, c.h - 1};
        ASSERT_EQ(info.buildSubbandTable(), 0u);
        const RawTile tile = randomTile(c.w, c.h, c.bands, c.bs, c.w * 7 + c.h);
        // Indexed by band, then subband slot, then position in that subband.
        std::vector<std::vector<std::vector<std::int32_t>>> coeffs;
        for (const auto& band : tile.samples)
            coeffs.push_back(analyse(band, c.w, c.h, c.levels));
        Obj data = dataObject(c.order, 0, {});
        const auto segs = segmentData(subbandSegments(info, c.order, coeffs), 0, false, false, 10);
        data.payload.insert(data.payload.end(), segs.begin(), segs.end());
        const std::string path = save(container({tileObject(i), data}));
        // The pixels may not depend on how the read is divided. A height of 1 puts the most strip
        // borders between wavelet neighbours, 5 divides none of the heights used, and 64 takes
        // each image in one strip.
        for (std::int32_t strip : {1, 2, 5, 16, 64}) {
            const Decoded d = decode(path, strip);
            ASSERT_EQ(d.status, 0u) << c.w << "x" << c.h << " strip " << strip;
            EXPECT_EQ(d.planes, flatten(tile)) << c.w << "x" << c.h << " L" << int(c.levels) << " strip " << strip;
        }
    }
}

TEST(MG3DecodeTest, PartialIndexGivesTheSamePixels)
{
    // Order 1 and layout 2 allow the partial index; the variable asks for it.
    const RawTile tile = randomTile(9, 11, 3, 2, 21);
    const std::string path = save(rawTileFile(tile, 1, 2, false, false));
    // The variable belongs to the whole process, so it is set just around the open and the reads
    // that need it and removed before other tests run.
    setenv("LT_MG3_MEMORY_MODEL", "partial", 1);
    MrSIDSource src(FileSpec(path.c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    const Decoded d = decode(path, 3);
    unsetenv("LT_MG3_MEMORY_MODEL");
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.planes, flatten(tile));
    // The decoder really went partial: a read through the source's context says so.
    std::vector<std::uint8_t> planes(9 * 11 * 3);
    // Each band takes 9 * 11 = 99 bytes, in the same band after band arrangement that decode()
    // returns, so the two results can be compared directly.
    void* p[3] = {planes.data(), planes.data() + 99, planes.data() + 198};
    SceneBuffer buf(src.pixelInfo(), 9, 11, p);
    setenv("LT_MG3_MEMORY_MODEL", "partial", 1);
    ASSERT_EQ(src.readScene(Scene(0, 0, 9, 11, 1.0), buf), 0u);
    unsetenv("LT_MG3_MEMORY_MODEL");
    // The cast gives null if the source inside is of another kind, hence the check before its
    // context is asked for.
    const auto* mg3 = dynamic_cast<const MG3Source*>(src.inner());
    ASSERT_NE(mg3, nullptr);
    ASSERT_NE(mg3->context(), nullptr);
    EXPECT_EQ(mg3->context()->model(), kMG3ModelPartial);
    EXPECT_EQ(planes, d.planes);
}

TEST(MG3DecodeTest, ScenesAndReducedLevels)
{
    const std::uint32_t w = 37, h = 29;
    Info i;
    i.width = w;
    i.height = h;
    i.levels = 3;
    i.blockSize = 4;
    MG3TileInfo info;
    info.width = w;
    info.height = h;
    info.levels = 3;
    info.bands = 1;
    info.planes = 32;
    info.blockSize = 4;
    info.valid = {0, 0, w - 1, h - 1};
    ASSERT_EQ(info.buildSubbandTable(), 0u);
    const RawTile tile = randomTile(w, h, 1, 4, 99);
    const std::vector<std::vector<std::vector<std::int32_t>>> coeffs = {analyse(tile.samples[0], w, h, 3)};
    Obj data = dataObject(1, 0, {});
    const auto segs = segmentData(subbandSegments(info, 1, coeffs), 0, false, false, 10);
    data.payload.insert(data.payload.end(), segs.begin(), segs.end());
    const std::string path = save(container({tileObject(i), data}));

    MrSIDSource src(FileSpec(path.c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    // Besides the full image these are a small scene off the block grid, a larger one across
    // several blocks, the very last pixel, the bottom nine rows and a single column.
    const struct {
        std::uint32_t x, y, cw, ch;
    } scenes[] = {{0, 0, w, h}, {1, 1, 5, 3}, {10, 7, 17, 13}, {36, 28, 1, 1}, {0, 20, w, 9}, {3, 0, 1, h}};
    for (const auto& sc : scenes)
        for (std::int32_t strip : {1, 4, 64}) {
            src.setStripHeight(strip);
            std::vector<std::uint8_t> out(std::size_t{sc.cw} * sc.ch);
            void* p[1] = {out.data()};
            SceneBuffer buf(src.pixelInfo(), sc.cw, sc.ch, p);
            ASSERT_EQ(src.readScene(Scene(sc.x, sc.y, sc.cw, sc.ch, 1.0), buf), 0u) << sc.x << "," << sc.y;
            // Scene sample (x, y) must be image sample (sc.x + x, sc.y + y), so an offset error in
            // either direction is seen at once.
            for (std::uint32_t y = 0; y < sc.ch; ++y)
                for (std::uint32_t x = 0; x < sc.cw; ++x)
                    ASSERT_EQ(out[y * sc.cw + x], tile.samples[0][(sc.y + y) * w + sc.x + x])
                        << "scene " << sc.x << "," << sc.y << " " << sc.cw << "x" << sc.ch << " at " << x << "," << y;
        }
    // Half size: the low band after one level, clamped to the sample range.
    const auto low = analyse(tile.samples[0], w, h, 1)[0];
    // Sizes round up at each halving, so 37 x 29 becomes 19 x 15.
    std::uint32_t lw = 0, lh = 0;
    ASSERT_EQ(src.sizeAtMagnification(0.5, lw, lh), 0u);
    ASSERT_EQ(lw, (w + 1) / 2);
    ASSERT_EQ(lh, (h + 1) / 2);
    std::vector<std::uint8_t> half(std::size_t{lw} * lh);
    void* hp[1] = {half.data()};
    SceneBuffer hbuf(src.pixelInfo(), lw, lh, hp);
    ASSERT_EQ(src.readScene(Scene(0, 0, lw, lh, 0.5), hbuf), 0u);
    // Low band values may leave the range of the samples they came from, since the update step
    // adds to them. The reader clamps to 0..255, and so does the expectation.
    for (std::size_t k = 0; k < half.size(); ++k)
        ASSERT_EQ(half[k], std::clamp(low[k], 0, 255)) << k;
    // The coarsest level of this tile is 5 x 4 and reads as the low band alone.
    const auto s0 = analyse(tile.samples[0], w, h, 3)[0];
    // Three halvings take 37 to 19, 10 and 5, and 29 to 15, 8 and 4. The matching magnification is
    // 0.125.
    std::vector<std::uint8_t> coarse(5 * 4);
    void* cp[1] = {coarse.data()};
    SceneBuffer cbuf(src.pixelInfo(), 5, 4, cp);
    ASSERT_EQ(src.readScene(Scene(0, 0, 5, 4, 0.125), cbuf), 0u);
    for (std::size_t k = 0; k < coarse.size(); ++k)
        ASSERT_EQ(coarse[k], std::clamp(s0[k], 0, 255)) << k;
    // Above the largest magnification no read starts.
    std::vector<std::uint8_t> big(4 * 4);
    void* bp[1] = {big.data()};
    SceneBuffer bbuf(src.pixelInfo(), 4, 4, bp);
    EXPECT_EQ(src.readScene(Scene(0, 0, 4, 4, std::ldexp(1.0, 21)), bbuf), kMagnificationOutOfRange);
}

TEST(MG3DecodeTest, CroppedTileGivesItsRectangle)
{
    // Only the coefficients inside each block's window are coded; inside the valid rectangle the
    // pixels are those of the whole tile.
    const std::uint32_t w = 40, h = 33;
    // First column, first row, last column, last row, with the last ones included: 26 x 25 pixels.
    const std::uint32_t rect[4] = {5, 3, 30, 27};
    Info i;
    i.width = w;
    i.height = h;
    i.levels = 2;
    i.blockSize = 4;
    i.flags = 0x8000;
    std::copy(rect, rect + 4, i.rect);
    MG3TileInfo info;
    info.width = w;
    info.height = h;
    info.levels = 2;
    info.bands = 1;
    info.planes = 32;
    info.blockSize = 4;
    info.valid = {rect[0], rect[1], rect[2], rect[3]};
    // Matches the flag and rectangle set in the header above, so that the coder computes the same
    // block windows as the decoder.
    info.region = true;
    ASSERT_EQ(info.buildSubbandTable(), 0u);
    const RawTile tile = randomTile(w, h, 1, 4, 17);
    std::vector<std::vector<std::vector<std::int32_t>>> coeffs = {analyse(tile.samples[0], w, h, 2)};
    std::size_t outside = 0;
    for (std::uint32_t s = 0; s < info.subbandCount(); ++s) {
        const MG3SubbandInfo& sb = info.subband(s);
        for (std::uint32_t idx = 0; idx < std::uint32_t{sb.blockRows} * sb.blockCols; ++idx) {
            const MG3BlockWindow win(info, s, idx);
            const MG3Rect r = info.blockRectOf(s, idx);
            for (std::int64_t y = r.y0; y <= r.y1; ++y)
                for (std::int64_t x = r.x0; x <= r.x1; ++x)
                    if (x - r.x0 < win.x0 || x - r.x0 > win.x1 || y - r.y0 < win.y0 || y - r.y0 > win.y1) {
                        // rawPlanes() skips these positions too, so clearing them changes no coded
                        // bit. What the check below needs is their number.
                        coeffs[0][s][static_cast<std::size_t>(y * sb.width + x)] = 0;
                        ++outside;
                    }
        }
    }
    // If no coefficient fell outside a window, the test would say nothing about cropping.
    ASSERT_GT(outside, 0u);
    Obj data = dataObject(5, 0, {});
    const auto segs = segmentData(subbandSegments(info, 5, coeffs), 0, false, false, 10);
    data.payload.insert(data.payload.end(), segs.begin(), segs.end());
    const Decoded d = decode(save(container({tileObject(i), data})), 5);
    ASSERT_EQ(d.status, 0u);
    ASSERT_EQ(d.w, rect[2] - rect[0] + 1);
    ASSERT_EQ(d.h, rect[3] - rect[1] + 1);
    // The decoded image starts at the rectangle's corner: its pixel (0, 0) is tile sample 3 * 40 +
    // 5 = 125.
    for (std::uint32_t y = 0; y < d.h; ++y)
        for (std::uint32_t x = 0; x < d.w; ++x)
            ASSERT_EQ(d.planes[y * d.w + x], tile.samples[0][(rect[1] + y) * w + rect[0] + x]) << x << "," << y;
}
