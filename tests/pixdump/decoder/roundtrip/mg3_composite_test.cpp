// Composite MG3 files of the test writers (MG3 tiles and an embedded MG2 image) through the
// decoder and pixdump, against the picture assembled here from the tiles' own decodes; hostile
// composites end with a status.
#include "pixdump/decoder/mg3_composite.h"
#include "pixdump/decoder/pixdump_run.h"
#include "tests/pixdump/decoder/roundtrip/open_and_read.h"
#include "tests/pixdump/writer/mg3_writer.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace mrsid;
namespace fs = std::filesystem;
using mg3writer::Image;

namespace {

fs::path write(const std::vector<std::uint8_t>& bytes, const char* name)
{
    const fs::path path = testsupport::makeTempDir("composite") / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

Image gradient(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    Image im(w, h, 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t b = 0; b < 3; ++b)
                im.at(x, y, b) = static_cast<std::uint8_t>(40 + (seed * 37 + x * (5 + b) + y * (3 + 2 * b)) % 200);
    return im;
}

struct Read {
    Status status = 1;
    Image image;
};

// The whole image at a magnification, interleaved.
Read readAll(const fs::path& file, std::int32_t strip, double mag = 1.0)
{
    Read r;
    MrSIDSource src(FileSpec(file.c_str()), false, 1, 3);
    if ((r.status = src.open()))
        return r;
    std::uint32_t w = 0, h = 0;
    if ((r.status = src.sizeAtMagnification(mag, w, h)))
        return r;
    const std::uint16_t bands = src.pixelInfo().bandCount();
    std::vector<std::uint8_t> planes(std::size_t{w} * h * bands);
    std::vector<void*> p;
    for (std::uint16_t b = 0; b < bands; ++b)
        p.push_back(planes.data() + std::size_t{b} * w * h);
    src.setStripHeight(strip);
    SceneBuffer buf(src.pixelInfo(), w, h, p.data());
    if ((r.status = src.readScene(Scene(0, 0, w, h, mag), buf)))
        return r;
    r.image = Image(w, h, bands);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint16_t b = 0; b < bands; ++b)
                r.image.at(x, y, b) = planes[std::size_t{b} * w * h + std::size_t{y} * w + x];
    return r;
}

// The file read at that strip height and magnification is the picture, pixel for pixel.
void expectRead(const fs::path& file, std::int32_t strip, double mag, const Image& want)
{
    SCOPED_TRACE("strip " + std::to_string(strip) + ", magnification " + std::to_string(mag));
    const Read r = readAll(file, strip, mag);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.image.width, want.width);
    ASSERT_EQ(r.image.height, want.height);
    for (std::uint32_t y = 0; y < want.height; ++y)
        for (std::uint32_t x = 0; x < want.width; ++x)
            for (std::uint32_t b = 0; b < 3; ++b)
                ASSERT_EQ(r.image.at(x, y, b), want.at(x, y, b)) << x << "," << y << " band " << b;
}

struct Placed {
    Image pixels;           // the tile as it lands in the mosaic's grid
    std::uint32_t dx, dy;   // its offset there
    std::array<int, 3> noData;
};

// Tiles painted in order over black: a tile pixel equal to its no-data value (black when it
// has none) is left out, and so is one near that value over a pixel that is not: squared
// distance within theta (three bands x 16 over the magnification) and not more than twice the
// underlying pixel's.
Image assemble(std::uint32_t w, std::uint32_t h, const std::vector<Placed>& tiles, double theta = 48)
{
    Image out(w, h, 3);
    for (const Placed& t : tiles)
        for (std::uint32_t y = 0; y < t.pixels.height; ++y)
            for (std::uint32_t x = 0; x < t.pixels.width; ++x) {
                double s = 0, d = 0;
                bool srcIsNoData = true, dstIsNoData = true;
                for (std::uint32_t b = 0; b < 3; ++b) {
                    const int sv = t.pixels.at(x, y, b), dv = out.at(t.dx + x, t.dy + y, b);
                    srcIsNoData = srcIsNoData && sv == t.noData[b];
                    dstIsNoData = dstIsNoData && dv == t.noData[b];
                    s += double(sv - t.noData[b]) * (sv - t.noData[b]);
                    d += double(dv - t.noData[b]) * (dv - t.noData[b]);
                }
                const bool copy = !srcIsNoData && (dstIsNoData || s > theta || d < theta || s > 2 * d);
                if (copy)
                    for (std::uint32_t b = 0; b < 3; ++b)
                        out.at(t.dx + x, t.dy + y, b) = t.pixels.at(x, y, b);
            }
    return out;
}

mg3writer::TileProperties geoAt(double x, double y, double res)
{
    mg3writer::TileProperties p;
    p.geo = std::array<double, 6>{x, y, 0, 0, res, -res};
    return p;
}

// Three columns and two rows of 20 x 16 cells: an embedded MG2 tile at the top middle, a gap of
// three columns before the right column, the bottom-left tile at half the resolution, and the
// bottom-right tile reaching six rows up over the top-right one, with its no-data value in and
// around the overlap.
struct Composite {
    mg3writer::Written written;
    std::vector<std::uint8_t> mg2;
    std::vector<Image> images;
};

Composite composite()
{
    Composite c;
    const struct {
        double x, y, res;
        std::uint32_t w, h;
    } cells[] = {{1000, 2000, 1, 20, 16}, {1020, 2000, 1, 20, 16}, {1043, 2000, 1, 20, 16},
                 {1000, 1984, 2, 10, 8},  {1020, 1984, 1, 20, 16}, {1043, 1990, 1, 20, 22}};
    std::vector<mg3writer::TileInput> tiles;
    for (std::uint32_t k = 0; k < 6; ++k) {
        Image im = gradient(cells[k].w, cells[k].h, k);
        mg3writer::TileInput t{im, {}, {}};
        t.options.levels = 1;
        t.options.blockSize = 8;
        t.options.tileId = k + 1;
        t.options.properties = geoAt(cells[k].x, cells[k].y, cells[k].res);
        if (k == 5) {
            t.options.properties->noData = mg3writer::PixelValue{5, {7, 7, 7}};
            for (std::uint32_t y = 0; y < 8; ++y)
                for (std::uint32_t x = 0; x < 20; ++x) {
                    const std::uint8_t v = (x + y) % 3 == 0 ? 7 : (x + y) % 3 == 1 ? 9 : im.at(x, y, 0);
                    for (std::uint32_t b = 0; b < 3; ++b)
                        im.at(x, y, b) = v == 9 ? std::uint8_t(7 + 2 - b) : v;
                }
        }
        if (k == 1) {
            mg2writer::Options o;
            o.levels = 2;
            c.mg2 = mg2writer::encodeImage(im, o).bytes;
            t.mg2 = c.mg2;
        }
        t.image = im;
        c.images.push_back(im);
        tiles.push_back(t);
    }
    c.written = mg3writer::encodeTiles(tiles);
    return c;
}

}  // namespace

TEST(MG3Composite, PixdumpGivesTheTilesAssembled)
{
    const Composite c = composite();
    const fs::path file = write(c.written.bytes, "mosaic.sid");

    // The same picture from the tiles on their own: the MG3 writer's decodes (the coarse tile
    // at twice its resolution) and the MG2 tile decoded as a file of its own.
    const Read mg2 = readAll(write(c.mg2, "tile.sid"), 64);
    ASSERT_EQ(mg2.status, 0u);
    const std::uint32_t at[6][2] = {{0, 0}, {20, 0}, {43, 0}, {0, 16}, {20, 16}, {43, 10}};
    std::vector<Placed> placed;
    for (std::size_t k = 0; k < 6; ++k) {
        Placed p{k == 1 ? mg2.image : mg3writer::referenceDecode(c.written, k, k == 3 ? -1 : 0), at[k][0], at[k][1],
                 k == 5 ? std::array<int, 3>{7, 7, 7} : std::array<int, 3>{0, 0, 0}};
        ASSERT_EQ(p.pixels.width, 20u) << k;
        placed.push_back(p);
    }
    const Image want = assemble(63, 32, placed);

    for (const std::int32_t strip : {64, 5})
        expectRead(file, strip, 1.0, want);

    const fs::path out = file.parent_path() / "mosaic.raw";
    const std::string in = file.string(), o = out.string();
    const char* argv[] = {"pixdump", in.c_str(), o.c_str()};
    std::ostringstream err;
    ASSERT_EQ(runPixdump(3, argv, err), kExitWritten) << err.str();
    std::ifstream f(out, std::ios::binary);
    const std::vector<std::uint8_t> dump((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(dump.size(), 8u + 63 * 32 * 3);
    EXPECT_EQ(dump[0], 63);
    EXPECT_EQ(dump[4], 32);
    EXPECT_TRUE(std::equal(want.samples.begin(), want.samples.end(), dump.begin() + 8));

    MrSIDSource src(FileSpec(file.c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    EXPECT_EQ(src.innerKind(), 4);
    const GeoPosition* g = src.geoPosition();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->xOrigin(), 1000);
    EXPECT_EQ(g->yOrigin(), 2000);
    EXPECT_EQ(g->xResolution(), 1);
    EXPECT_EQ(g->yResolution(), -1);
}

// At half resolution every tile gives its own half-resolution decode (the coarse tile its full
// one), placed at its offset halved and rounded, with a wider tolerance around no-data.
TEST(MG3Composite, HalfResolutionGivesTheTilesAtHalfResolution)
{
    const Composite c = composite();
    const Read mg2 = readAll(write(c.mg2, "tile.sid"), 64, 0.5);
    ASSERT_EQ(mg2.status, 0u);
    const std::uint32_t at[6][2] = {{0, 0}, {10, 0}, {22, 0}, {0, 8}, {10, 8}, {22, 5}};
    std::vector<Placed> placed;
    for (std::size_t k = 0; k < 6; ++k)
        placed.push_back({k == 1 ? mg2.image : mg3writer::referenceDecode(c.written, k, k == 3 ? 0 : 1), at[k][0],
                          at[k][1], k == 5 ? std::array<int, 3>{7, 7, 7} : std::array<int, 3>{0, 0, 0}});
    const Image want = assemble(32, 16, placed, 96);
    const fs::path file = write(c.written.bytes, "mosaic.sid");
    for (const std::int32_t strip : {64, 3})
        expectRead(file, strip, 0.5, want);
}

namespace {

std::uint64_t doubleBits(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

}  // namespace

// Geo values no mosaic can be made of: a status at open, never an absurd image.
TEST(MG3Composite, HostileGeoValuesEndWithAStatus)
{
    const Composite c = composite();
    const fs::path file = testsupport::makeTempDir("hostile") / "x.sid";
    const auto value = [&](std::size_t tile, unsigned k) {
        return c.written.layout.tiles[tile].properties->payloadOffset + 4 + 1 + 8 * k;
    };
    const struct {
        const char* what;
        std::size_t tile;
        unsigned k;  // 0 x origin, 1 y origin, 4 x resolution, 5 y resolution
        double v;
        Status status;
    } cases[] = {
        {"negative x resolution", 2, 4, -1, kIncompatibleXResolutions},
        {"positive y resolution", 4, 5, 1, kIncompatibleYResolutions},
        {"zero x resolution", 0, 4, 0, kIncompatibleXResolutions},
        {"infinite y resolution", 5, 5, -INFINITY, kIncompatibleYResolutions},
        {"x origin not a number", 3, 0, NAN, kFilterInvalidArgument},
        {"a tile far outside", 4, 0, 1e12, kFilterInvalidArgument},
        {"a tile at the end of the doubles", 1, 1, 1e308, kFilterInvalidArgument},
        {"resolution of a billionth", 2, 4, 1e-9, kFilterInvalidArgument},
        {"resolution three times the others", 4, 4, 3, 0},
    };
    for (const auto& h : cases) {
        auto bytes = c.written.bytes;
        mg3writer::putBE(bytes, value(h.tile, h.k), doubleBits(h.v), 8);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_EQ(roundtrip::openAndRead(file), h.status) << h.what;
    }
    // pixdump says so and writes nothing.
    auto far = c.written.bytes;
    mg3writer::putBE(far, value(4, 0), doubleBits(1e12), 8);
    const fs::path in = write(far, "far.sid"), out = in.parent_path() / "far.raw";
    const std::string i = in.string(), o = out.string();
    const char* argv[] = {"pixdump", i.c_str(), o.c_str()};
    std::ostringstream err;
    EXPECT_EQ(runPixdump(3, argv, err), kExitOpen);
    EXPECT_NE(err.str().find("invalid argument (status 50203)"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(out));
}

TEST(MG3Composite, DamagedCompositesEndWithPixelsOrAStatus)
{
    const Composite c = composite();
    const fs::path file = testsupport::makeTempDir("mangled-composite") / "x.sid";
    const std::string good(c.written.bytes.begin(), c.written.bytes.end());
    const mangle::Tally t =
        mangle::feed(mangle::binary(good, 0x23Cu, 400), std::size_t(64) << 20, [&](const std::string& data) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
            return roundtrip::openAndRead(file) == 0;
        });
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}

// Thousands of small tiles: side by side the read shows each at its place, piled on one spot
// the last one wins; either way the open and the read end.
TEST(MG3Composite, ThousandsOfTilesSideBySideAndPiled)
{
    constexpr std::uint32_t kCols = 60, kRows = 50, kSide = 4;
    for (const bool piled : {false, true}) {
        SCOPED_TRACE(piled ? "piled" : "side by side");
        std::vector<mg3writer::TileInput> tiles;
        for (std::uint32_t k = 0; k < kCols * kRows; ++k) {
            mg3writer::TileInput t{gradient(kSide, kSide, k), {}, {}};
            t.options.levels = 1;
            t.options.blockSize = 4;
            t.options.tileId = k + 1;
            const double x = piled ? 0 : double(k % kCols * kSide), y = piled ? 0 : -double(k / kCols * kSide);
            t.options.properties = geoAt(x, y, 1);
            tiles.push_back(t);
        }
        const fs::path file = write(mg3writer::encodeTiles(tiles).bytes, "many.sid");
        const Read r = readAll(file, 64);
        ASSERT_EQ(r.status, 0u);
        ASSERT_EQ(r.image.width, piled ? kSide : kCols * kSide);
        ASSERT_EQ(r.image.height, piled ? kSide : kRows * kSide);
        for (std::uint32_t y = 0; y < r.image.height; ++y)
            for (std::uint32_t x = 0; x < r.image.width; ++x) {
                const std::uint32_t k = piled ? kCols * kRows - 1 : y / kSide * kCols + x / kSide;
                for (std::uint32_t b = 0; b < 3; ++b)
                    ASSERT_EQ(r.image.at(x, y, b), tiles[k].image.at(x % kSide, y % kSide, b)) << x << "," << y;
            }
    }
}
