// Reads of files made by the MG2 test writer through the decoder library: strip heights,
// memory models and scenes must not change a single pixel, and reduced resolution follows the
// writer's reference.
#include "pixdump/decoder/filespec.h"
#include "pixdump/decoder/mrsid_source.h"
#include "pixdump/decoder/scenebuffer.h"
#include "tests/pixdump/writer/mg2_writer.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace mg2writer;
namespace fs = std::filesystem;

namespace {

// Deterministic test picture: a smooth wave per band plus pseudo-random noise. The generator state
// runs on through rows, columns and bands, so changing the loop order changes the samples; the
// same arguments give the same image again.
Image testImage(uint32_t w, uint32_t h, uint32_t bands, uint32_t seed)
{
    Image img(w, h, bands);
    uint32_t s = seed;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t b = 0; b < bands; ++b) {
                // Unsigned arithmetic wraps modulo 2^32, which is well defined. The noise is taken
                // from bit 16 upwards because the low bits of such a generator repeat after short
                // periods.
                s = s * 1103515245u + 12345u;
                // The noise term lies in -20..20 and the wave in -90..90, so values stay within
                // 18..238 and the clamp is only a guard.
                const double v = 128 + 90 * std::sin(x * 0.11 + b) * std::cos(y * 0.07) + ((s >> 16) % 41) - 20;
                img.at(x, y, b) = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return img;
}

// Writes the bytes to image.sid in a temporary directory. The stream is a temporary, so it is
// flushed and closed at the end of the statement, before any reader opens the returned path.
fs::path store(const std::vector<uint8_t>& bytes)
{
    const fs::path p = testsupport::makeTempDir("mg2") / "image.sid";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

// Outcome of one read. The status starts nonzero so that a result nobody filled in does not pass
// for success; each plane holds one band, row by row, width * height samples.
struct Read {
    mrsid::Status status = 1;
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> planes;
};

// An aggregate, so the order of the fields matters to the tests: How{7} sets the strip height and
// keeps the other defaults, How{64, 4, 3} sets all three.
struct How {
    int32_t stripHeight = 64;
    int32_t memoryModel = 1;
    int32_t streamUsage = 3;
};

// A scene of the file at magnification m (the whole image when w is 0), into u8 planes.
Read readScene(const fs::path& file, const How& how, double m = 1.0, double x = 0, double y = 0, double w = 0,
               double h = 0)
{
    // Every failing step returns at once with its status and leaves the planes empty, so callers
    // check the status before they touch the pixels.
    Read r;
    mrsid::FileSpec spec(file.c_str());
    mrsid::MrSIDSource src(spec, false, how.memoryModel, how.streamUsage);
    if ((r.status = src.open()) != 0)
        return r;
    if ((r.status = src.setStripHeight(how.stripHeight)) != 0)
        return r;
    // A width of 0 asks for the whole image; its size depends on the magnification, so it is taken
    // from the opened source.
    if (w == 0) {
        uint32_t iw = 0, ih = 0;
        if ((r.status = src.sizeAtMagnification(m, iw, ih)) != 0)
            return r;
        w = iw;
        h = ih;
    }
    r.width = uint32_t(w);
    r.height = uint32_t(h);
    const mrsid::Pixel& px = src.pixelInfo();
    // The planes get their final size before their addresses are collected. Resizing them
    // afterwards would leave the pointers given to the scene buffer dangling.
    r.planes.assign(px.bandCount(), std::vector<uint8_t>(size_t(r.width) * r.height));
    std::vector<void*> ptrs;
    for (auto& p : r.planes)
        ptrs.push_back(p.data());
    mrsid::SceneBuffer buf(px, r.width, r.height, ptrs.data());
    r.status = src.readScene(mrsid::Scene(x, y, w, h, m), buf);
    return r;
}

// Stripe-crossing blocks of unequal size.
std::vector<Rect> unevenBlocks(const Subband& sb)
{
    // Block heights run 3, 7, 15, 31, so rows start at y = 0, 3, 10, 25, 56. Each row is cut in
    // two after 1 + y % 5 columns: after 1 column at y = 0, after 4 at y = 3. The encoder asks for
    // a layout only for subbands with samples, which keeps split at 1 or more.
    std::vector<Rect> r;
    uint32_t y = 0;
    for (uint32_t h = 3; y < sb.height; y += h, h = h * 2 + 1) {
        const uint32_t y1 = std::min(y + h, sb.height) - 1;
        const uint32_t split = std::min(sb.width, 1 + (y % 5));
        r.push_back({0, y, split - 1, y1});
        if (split < sb.width)
            r.push_back({split, y, sb.width - 1, y1});
    }
    return r;
}

}  // namespace

TEST(Mg2Read, StripHeightsAndMemoryModelsGiveIdenticalPixels)
{
    const struct {
        const char* name;
        uint32_t w, h, bands, levels;
        bool uneven;
    } files[] = {
        {"rgb, dithered, uneven blocks", 70, 150, 3, 3, true},
        {"grey, square blocks", 53, 97, 1, 2, false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        Options o;
        o.levels = f.levels;
        o.step = 3.0f;
        o.dither = true;
        // The subtiles do not divide the blocks evenly: a block 9 wide is cut into 6 + 3 columns,
        // and a subtile height of 11 exceeds the block. For the uneven file the layout function
        // replaces this block size.
        o.blockWidth = o.blockHeight = 9;
        o.subtileWidth = 6;
        o.subtileHeight = 11;
        if (f.uneven)
            o.blockLayout = unevenBlocks;
        const fs::path file = store(encodeImage(testImage(f.w, f.h, f.bands, f.w), o).bytes);
        // The reference is read with the default strip height of 64, so the other settings are
        // compared with a read that itself takes several strips.
        const Read ref = readScene(file, How{});
        ASSERT_EQ(ref.status, 0u);
        // The heights include a single row, odd sizes that do not line up with the blocks, and
        // 149, 150 and 1000: one row short of the taller file, exactly its height, and far beyond
        // it.
        for (const How how : {How{1}, How{2}, How{7}, How{16}, How{63}, How{149}, How{150}, How{1000},
                              How{64, 4, 3}, How{64, 1, 2}, How{5, 4, 2}}) {
            const Read r = readScene(file, how);
            ASSERT_EQ(r.status, 0u) << "strip height " << how.stripHeight;
            EXPECT_EQ(r.planes, ref.planes) << "strip height " << how.stripHeight << " memory model " << how.memoryModel
                                            << " stream usage " << how.streamUsage;
        }
    }
}

TEST(Mg2Read, ScenesAreCropsOfTheWholeImage)
{
    Options o;
    o.levels = 3;
    o.step = 2.0f;
    o.blockWidth = o.blockHeight = 12;
    o.subtileWidth = o.subtileHeight = 5;
    const fs::path file = store(encodeImage(testImage(66, 81, 3, 4), o).bytes);
    const Read whole = readScene(file, How{});
    ASSERT_EQ(whole.status, 0u);
    // Scenes touch the first and the last pixel, the right edge (40 + 26 = 66), the bottom edge
    // (70 + 11 = 81) and an inner area one pixel short of each border, with strips down to a
    // single row.
    const struct {
        uint32_t x, y, w, h;
        int32_t strip;
    } scenes[] = {
        {0, 0, 1, 1, 64},   {65, 80, 1, 1, 64}, {13, 27, 20, 31, 7}, {1, 1, 64, 79, 16},
        {40, 0, 26, 81, 3}, {0, 70, 66, 11, 4}, {31, 9, 2, 60, 1},
    };
    for (const auto& s : scenes) {
        const Read r = readScene(file, How{s.strip}, 1.0, s.x, s.y, s.w, s.h);
        ASSERT_EQ(r.status, 0u) << s.x << "," << s.y << " " << s.w << "x" << s.h;
        // Each scene pixel is compared with the whole image at the scene's offset; 66 is the width
        // of the whole image and so its row length.
        for (size_t b = 0; b < r.planes.size(); ++b)
            for (uint32_t y = 0; y < s.h; ++y)
                for (uint32_t x = 0; x < s.w; ++x)
                    ASSERT_EQ(r.planes[b][size_t(y) * s.w + x], whole.planes[b][size_t(s.y + y) * 66 + s.x + x])
                        << "scene " << s.x << "," << s.y << " " << s.w << "x" << s.h << " at " << x << "," << y;
    }
}

TEST(Mg2Read, ReducedResolutionFollowsTheReference)
{
    Options o;
    o.levels = 3;
    o.step = 1.0f;
    const Image img = testImage(60, 44, 3, 2);
    const Written w = encodeImage(img, o);
    const fs::path file = store(w.bytes);
    for (const uint32_t level : {1u, 2u}) {
        // Level 1 is magnification 0.5 and level 2 is 0.25, so 60 x 44 becomes 30 x 22 and 15 x
        // 11.
        const Read r = readScene(file, How{}, std::ldexp(1.0, -int(level)));
        ASSERT_EQ(r.status, 0u) << "level " << level;
        // The reference takes steps and dither from the options, not from the file, so it must
        // start from the same options the file was written with; only the window is added.
        Options at = o;
        at.window = Window{0, 0, r.width - 1, r.height - 1, level};
        const Image ref = referenceDecode(w.coefficients, at);
        ASSERT_EQ(ref.width, r.width);
        ASSERT_EQ(ref.height, r.height);
        // The largest difference over all samples is collected, and one grey level is tolerated
        // for rounding.
        int worst = 0;
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                for (uint32_t b = 0; b < 3; ++b)
                    worst = std::max(worst, std::abs(int(r.planes[b][size_t(y) * r.width + x]) - int(ref.at(x, y, b))));
        EXPECT_LE(worst, 1) << "level " << level;
    }
}

// GDAL and the GeoTIFF library cost a process about 30 MiB: they are loaded only once an image's
// coordinate system has to be made, and then the coordinate system is still made.
TEST(Mg2Read, GeoLibrariesAreLoadedOnlyForAnImageWithACoordinateSystem)
{
    // Linux lists the files mapped into the process here, so a library loaded at run time shows up
    // by name.
    const auto loaded = [] {
        std::ifstream maps("/proc/self/maps");
        const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        return all.find("libgdal") != std::string::npos;
    };
    Options o;
    o.levels = 2;
    const Image img = testImage(40, 30, 3, 5);
    const fs::path plain = store(encodeImage(img, o).bytes);
    // In a child of its own: another test of this process may have loaded them already.
    EXPECT_EXIT(
        {
            const bool before = loaded();
            const Read r = readScene(plain, How{});
            std::exit(before || r.status != 0 || loaded() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");

    // Set after the child process has run; the last argument replaces a value already in the
    // environment.
    setenv("GDAL_DATA", "/usr/share/gdal", 1);
    o.extraMetadata.f64("IMAGE::XY_ORIGIN", {500005.0, 4000005.0})
        .f64("IMAGE::X_RESOLUTION", {10.0})
        .f64("IMAGE::Y_RESOLUTION", {10.0})
        .u16("GEO::ProjectedCSTypeGeoKey", 26915)
        .u16("GEO::HORIZONTAL_DATUM", 4)
        .u16("IMAGE::HORIZONTAL_UNITS", 1);
    mrsid::MrSIDSource src(mrsid::FileSpec(store(encodeImage(img, o).bytes).c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    // Both pointers are asserted before the text is searched, since building a string from a null
    // pointer is undefined.
    ASSERT_NE(src.geoPosition(), nullptr);
    ASSERT_NE(src.geoPosition()->wkt(), nullptr);
    EXPECT_NE(std::string(src.geoPosition()->wkt()).find("UTM zone 15N"), std::string::npos)
        << src.geoPosition()->wkt();
    EXPECT_TRUE(loaded());
}

TEST(Mg2Read, BlocksThatLeaveGapsOrOverlapDecodeAsTheirCoefficients)
{
    // Left out blocks and left out pieces decode as zero coefficients (an earlier strip's values must
    // not show through there); blocks that overlap give their shared coefficients once. Each against
    // a file whose blocks tile every subband and have all their pieces.
    Options o;
    o.levels = 3;
    o.step = 2.0f;
    o.dither = true;
    o.subtileWidth = 6;
    o.subtileHeight = 5;
    const uint32_t edge = 16;
    const Coefficients full = encodeImage(testImage(90, 120, 3, 5), o).coefficients;
    // Blocks start every 16 samples and reach grow samples further right and down, clipped to the
    // subband. With grow 5 the first block covers 0..20 and the next starts at 16, so five columns
    // are shared. With gaps, every third diagonal of blocks is dropped.
    auto grid = [&](const Subband& sb, uint32_t grow, bool gaps) {
        std::vector<Rect> r;
        for (uint32_t y = 0; y < sb.height; y += edge)
            for (uint32_t x = 0; x < sb.width; x += edge)
                if (!gaps || (x / edge + y / edge) % 3 != 1)
                    r.push_back({x, y, std::min(x + edge + grow, sb.width) - 1, std::min(y + edge + grow, sb.height) - 1});
        return r;
    };
    // Zeroes exactly the coefficients that lie in the blocks grid() drops; both use the same
    // diagonal test and must be changed together.
    Coefficients holed = full;
    for (const Subband& sb : subbands(90, 120, o.levels))
        for (uint32_t y = 0; y < sb.height; ++y)
            for (uint32_t x = 0; x < sb.width; ++x)
                if ((x / edge + y / edge) % 3 == 1)
                    for (uint32_t b = 0; b < 3; ++b)
                        holed.at(b, sb.index, x, y) = 0;
    // The coefficients here are those the reader must arrive at, which is what the fully tiled
    // comparison file stores.
    const struct {
        const char* name;
        const Coefficients& coefficients;
        uint32_t grow;
        bool gaps, omitZeroPieces;
    } cases[] = {{"gaps", holed, 0, true, false}, {"overlaps", full, 5, false, false}, {"pieces left out", holed, 0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options tiled = o, other = o;
        tiled.blockLayout = [&](const Subband& sb) { return grid(sb, 0, false); };
        other.blockLayout = [&](const Subband& sb) { return grid(sb, c.grow, c.gaps); };
        other.omitZeroPieces = c.omitZeroPieces;
        const fs::path expectedFile = store(encodeCoefficients(c.coefficients, tiled).bytes);
        // The gaps file is written from the full coefficients: the dropped ones are nonzero but
        // lie in no block. Leaving out pieces needs blocks that are zero, hence the holed set
        // there.
        const fs::path file = store(encodeCoefficients(c.omitZeroPieces ? holed : full, other).bytes);
        for (const int32_t strip : {7, 64}) {
            const Read expected = readScene(expectedFile, How{strip}), r = readScene(file, How{strip});
            ASSERT_EQ(expected.status, 0u);
            ASSERT_EQ(r.status, 0u);
            EXPECT_EQ(r.planes, expected.planes) << "strip height " << strip;
        }
    }
}
