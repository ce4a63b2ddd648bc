/*
 * Tests resampling and tile placement on their own, without a mosaic around them. The kernel tests
 * pass a few hand-filled samples straight to ResampleKernel; the filter tests put a ResampleFilter
 * or TilePlacementFilter over a PatternSource, whose values follow from pixel position, so each
 * expected pixel is recomputed from its coordinates. Image provides output planes filled with a
 * marker value, which shows the pixels a filter left alone. Each filter is opened first, then
 * given its strip height, then read.
 */
#include "pixdump/decoder/mosaic_placement.h"
#include "pixdump/decoder/mosaic_resample.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

using namespace mrsid;

namespace {

// Pixel (x, y) of band b at full resolution is (7x + 13y + 50b) mod 256; at a magnification
// below one the source shows every (1 / m)-th pixel. It counts the reads it was asked for.
class PatternSource : public SourceStage {
public:
    // The top magnification is fixed at 1. Passing a minMag below 1 lets a filter ask the source
    // itself for a reduced picture, which changes the mode ResampleFilter picks.
    PatternSource(std::uint32_t w, std::uint32_t h, std::uint16_t bands = 1, double minMag = 1.0)
    {
        RasterImage::open();
        setSize(w, h);
        setPixelProperties(Pixel(bands == 3 ? kColorRGB : kColorGray, bands, kUInt8));
        setMagnificationRange(minMag, 1.0);
    }
    // Static, so the tests can work out expected pixels without a source. The 50 between bands
    // makes swapped bands show up as wrong values.
    static std::uint8_t value(std::int64_t x, std::int64_t y, int band)
    {
        return static_cast<std::uint8_t>((7 * x + 13 * y + 50 * band) & 0xFF);
    }
    std::int64_t encodedSize() override { return 0; }
    Status startDecode(const Scene&) override
    {
        // Counted once per started decode, not per strip, so a test can tell into how many
        // separate reads a filter divided its work.
        ++reads;
        return 0;
    }
    Status finishDecode() override { return 0; }
    Status decodeStripInto(SceneBuffer& win, const Scene& strip) override
    {
        // Source pixels per output pixel: 2 at magnification 0.5, where column 3 shows pixel 6.
        const double step = 1 / strip.magnification();
        // The window may be part of a wider buffer, so rows are totalWidth() apart although only
        // windowWidth() samples are written in each.
        for (std::uint16_t b = 0; b < win.bandCount(); ++b)
            for (std::uint32_t r = 0; r < win.windowHeight(); ++r)
                for (std::uint32_t c = 0; c < win.windowWidth(); ++c)
                    win.bandWindow(b)[std::size_t{r} * win.totalWidth() + c] =
                        value(std::int64_t((strip.firstColumn() + c) * step),
                              std::int64_t((strip.firstRow() + r) * step), b);
        return 0;
    }
    int reads = 0;
};

// Filters write through buffer and the tests read through at(); both reach the same memory because
// ptrs points into planes. Resizing a plane after construction would leave those pointers
// dangling.
struct Image {
    Image(const Pixel& pixel, std::uint32_t w, std::uint32_t h, std::uint8_t fill)
        : w(w), h(h), planes(pixel.bandCount(), std::vector<std::uint8_t>(std::size_t{w} * h, fill))
    {
        for (auto& p : planes)
            ptrs.push_back(p.data());
        buffer = std::make_unique<SceneBuffer>(pixel, w, h, ptrs.data());
    }
    std::uint8_t at(std::uint32_t x, std::uint32_t y, int band = 0) const { return planes[band][y * w + x]; }
    std::uint32_t w, h;
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<void*> ptrs;
    std::unique_ptr<SceneBuffer> buffer;
};

}  // namespace

TEST(ResampleKernelTest, MadeForEveryNumericTypeAndMethod)
{
    // before and after are the neighbours a method needs around a sample position: none for
    // nearest, the next one for linear, and one before to two after for cubic.
    const struct {
        int method, before, after;
    } methods[] = {{ResampleKernel::kNearest, 0, 0}, {ResampleKernel::kLinear, 0, 1}, {ResampleKernel::kCubic, -1, 2}};
    for (const auto& m : methods)
        for (std::int32_t type = kUInt8; type <= kSInt64; ++type) {
            const auto k = ResampleKernel::make(Pixel(kColorGray, 1, type), m.method);
            // Relies on the type codes being consecutive: those up to kFloat64 must give a kernel,
            // the later ones up to kSInt64 null.
            ASSERT_EQ(k != nullptr, type <= kFloat64) << type;
            if (k) {
                EXPECT_EQ(k->before(), m.before);
                EXPECT_EQ(k->after(), m.after);
            }
        }
    // An unknown method number must give null, not some default kernel.
    EXPECT_EQ(ResampleKernel::make(Pixel(kColorGray, 1, kUInt8), 0), nullptr);
    EXPECT_EQ(ResampleKernel::make(Pixel(kColorGray, 1, kUInt8), 4), nullptr);
}

// One source row [s0 s1 s2 s3] sampled at x = 1.5 (between s1 and s2).
TEST(ResampleKernelTest, RowValuesClampAndTruncate)
{
    // The cubic results fit midpoint weights of -1/8, 5/8, 5/8, -1/8. 100 at both ends gives -25,
    // which kSInt8 keeps and kUInt8 raises to 0; 255 in the two middle samples gives 318.75, cut
    // to 255. Nearest yields s1 at 1.5, so the position is truncated, not rounded.
    const struct {
        std::int32_t type;
        int method;
        double s[4];
        double expected;
    } cases[] = {
        {kUInt8, ResampleKernel::kNearest, {10, 20, 30, 40}, 20},
        {kUInt8, ResampleKernel::kLinear, {10, 20, 31, 40}, 25},      // 25.5 truncated
        {kSInt16, ResampleKernel::kLinear, {0, -20, -31, 0}, -25},    // toward zero
        {kFloat32, ResampleKernel::kLinear, {0, -20, -31, 0}, -25.5},  // floats keep their value, unclamped
        {kUInt8, ResampleKernel::kCubic, {0, 0, 255, 255}, 127},
        {kSInt8, ResampleKernel::kCubic, {100, 0, 0, 100}, -25},
        {kUInt8, ResampleKernel::kCubic, {100, 0, 0, 100}, 0},
        {kUInt8, ResampleKernel::kCubic, {0, 255, 255, 0}, 255},
        {kFloat32, ResampleKernel::kCubic, {100, 0, 0, 100}, FLT_MIN},  // clamped up to the smallest normal
        {kFloat64, ResampleKernel::kCubic, {100, 0, 0, 100}, DBL_MIN},
    };
    for (const auto& c : cases) {
        const Pixel pixel(kColorGray, 1, c.type);
        const auto kernel = ResampleKernel::make(pixel, c.method);
        ASSERT_TRUE(kernel);
        // With no plane pointers given, the buffers bring their own memory.
        SceneBuffer src(pixel, 4, 1, nullptr), out(pixel, 1, 1, nullptr);
        for (int i = 0; i < 4; ++i) {
            Sample v(c.type);
            v.setDouble(c.s[i]);
            // bandWindow() is a byte pointer, so the offset is scaled by the sample size and the
            // value copied as raw bytes.
            std::memcpy(src.bandWindow(0) + i * v.size(), v.bytes(), v.size());
        }
        kernel->resampleOne(out, {0, 0, 1, 1}, src, {0, 0, 4, 1}, 1.5, 0, 1, 1);
        double got = 0;
        // The default reads a double, so a table row with a type not listed here needs its own
        // case.
        switch (c.type) {
        case kUInt8: got = *out.bandWindow(0); break;
        case kSInt8: got = *reinterpret_cast<std::int8_t*>(out.bandWindow(0)); break;
        case kSInt16: got = *reinterpret_cast<std::int16_t*>(out.bandWindow(0)); break;
        case kFloat32: got = *reinterpret_cast<float*>(out.bandWindow(0)); break;
        default: got = *reinterpret_cast<double*>(out.bandWindow(0)); break;
        }
        EXPECT_EQ(got, c.expected) << c.type << " method " << c.method;
    }
}

TEST(ResampleKernelTest, TwoBuffersStackAndRowsClamp)
{
    const Pixel pixel(kColorGray, 1, kUInt8);
    const auto kernel = ResampleKernel::make(pixel, ResampleKernel::kNearest);
    SceneBuffer a(pixel, 3, 2, nullptr), b(pixel, 3, 2, nullptr), out(pixel, 3, 6, nullptr);
    // The value ranges 0 to 5 and 100 to 105 show which buffer each output row came from.
    for (int i = 0; i < 6; ++i)
        a.bandWindow(0)[i] = std::uint8_t(i), b.bandWindow(0)[i] = std::uint8_t(100 + i);
    // Rows from -1 (clamped to the first) to 4 (clamped to the last of the four stacked rows).
    kernel->resampleTwo(out, {0, 0, 3, 6}, a, b, {0, 0, 3, 4}, 0, -1, 1, 1);
    // Output row r asks for stacked row r - 1: r = 3 gets row 2, the first row of b, and r = 5
    // asks for row 4 and gets row 3.
    const std::uint8_t expected[6][3] = {{0, 1, 2}, {0, 1, 2}, {3, 4, 5}, {100, 101, 102}, {103, 104, 105},
                                         {103, 104, 105}};
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out.bandWindow(0)[r * 3 + c], expected[r][c]) << r << "," << c;
}

// Every mode of the resampler against the nearest-neighbour picture computed here (scales whose
// steps are exact in binary, so the expected source pixel is plain).
TEST(ResampleFilterTest, ModesGiveNearestNeighbourPicture)
{
    // Each case fixes the mode as well as the picture. A 10-row source under 16-row strips is
    // expected in a single strip; at scale 0.2, where 16 output rows span 80 source rows, the
    // filter is expected to go row by row.
    const struct {
        std::uint32_t w, h;
        double xScale, yScale;
        double minMag;
        std::int32_t strip;
        int mode;
    } cases[] = {
        {40, 50, 1, 1, 1, 16, ResampleFilter::kPassThrough},
        {40, 50, 2, 2, 1, 16, ResampleFilter::kStrips},
        {40, 50, 4, 0.5, 1, 7, ResampleFilter::kStrips},
        {40, 50, 0.5, 0.5, 1, 16, ResampleFilter::kStrips},
        {40, 10, 2, 4, 1, 16, ResampleFilter::kSingleStrip},
        {40, 50, 0.2, 0.2, 1, 16, ResampleFilter::kRowByRow},
        {40, 50, 0.5, 0.5, 0.25, 16, ResampleFilter::kPassThrough},  // read at the source's magnification 0.5
    };
    for (const auto& c : cases) {
        PatternSource src(c.w, c.h, 1, c.minMag);
        ResampleFilter filter(&src, c.xScale, 0.5, 1, false);
        // The constructor takes a single scale. The 4 x 0.5 and 2 x 4 cases need separate ones,
        // set before open() so that the width and height read below reflect them.
        filter.setScales(c.xScale, c.yScale);
        ASSERT_EQ(filter.open(), 0u);
        ASSERT_EQ(filter.setStripHeight(c.strip), 0u);
        const std::uint32_t ow = filter.width(), oh = filter.height();
        EXPECT_EQ(ow, std::uint32_t(std::ceil(c.w * c.xScale)));
        EXPECT_EQ(oh, std::uint32_t(std::ceil(c.h * c.yScale)));
        Image out(filter.pixelInfo(), ow, oh, 0xEE);
        // This read is started and ended only to learn the mode; readScene() afterwards does a
        // complete read of its own.
        ASSERT_EQ(filter.beginRead(Scene(0, 0, ow, oh, 1.0)), 0u) << c.xScale;
        EXPECT_EQ(filter.mode(), c.mode) << c.xScale;
        ASSERT_EQ(filter.endRead(), 0u);
        ASSERT_EQ(filter.readScene(Scene(0, 0, ow, oh, 1.0), *out.buffer), 0u);
        for (std::uint32_t y = 0; y < oh; ++y)
            for (std::uint32_t x = 0; x < ow; ++x) {
                // Truncation picks the source pixel: at scale 4, output columns 0 to 3 all show
                // column 0. The minimum keeps the index inside the source at the far edge.
                const double sx = std::min<double>(std::trunc(x / c.xScale), c.w - 1);
                const double sy = std::min<double>(std::trunc(y / c.yScale), c.h - 1);
                ASSERT_EQ(out.at(x, y), PatternSource::value(std::int64_t(sx), std::int64_t(sy), 0))
                    << "scale " << c.xScale << "x" << c.yScale << " at " << x << "," << y;
            }
    }
}

TEST(ResampleFilterTest, GeoAndMagnificationRangeFollowTheScale)
{
    PatternSource src(10, 10, 1, 0.25);
    ASSERT_EQ(src.setGeoPosition(GeoPosition(100, 200, 2, -2, 0.5, 0.25)), 0u);
    ResampleFilter filter(&src, 2, 0.125, 1, false);
    ASSERT_EQ(filter.open(), 0u);
    // Doubling the size halves what one pixel covers, so resolution goes from 2 to 1 and rotation
    // from 0.5 to 0.25, while the origin stays put.
    const GeoPosition* g = filter.geoPosition();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->xResolution(), 1);
    EXPECT_EQ(g->yResolution(), -1);
    EXPECT_EQ(g->xRotation(), 0.25);
    EXPECT_EQ(g->xOrigin(), 100);
    EXPECT_EQ(filter.minMagnification(), 0.125);  // given is smaller than 0.25 x 2
    EXPECT_EQ(filter.maxMagnification(), 2);
    // The constructor accepts a zero scale; the refusal comes from open().
    ResampleFilter bad(&src, 0, 1, 1, false);
    EXPECT_EQ(bad.open(), 50203u);
}

// Tiles at offsets inside strips, on strip edges, ending on a strip edge, partly and wholly
// outside the mosaic: the mosaic shows the tile where it lies and keeps its pixels elsewhere.
TEST(TilePlacementFilterTest, TilePixelsLandAtTheirOffset)
{
    const struct {
        double x, y;
        std::uint32_t tw, th;
        std::int32_t strip;
        // The tile at (5, 3) has 20 rows: 3 to 15 come as a piece of 13, then 16 to 22 as a piece
        // of 7. A tile that starts on a strip edge or above the mosaic, or fits within its first
        // strip, takes one read, and one wholly below takes none.
        int expectedReads;  // a tile starting inside a strip is read as a short piece, then the rest
    } cases[] = {
        {0, 0, 30, 32, 16, 1}, {5, 3, 20, 20, 16, 2}, {5, 16, 20, 16, 16, 1}, {0, 10, 10, 22, 16, 2},
        {-4, -7, 20, 20, 8, 1}, {50, 30, 30, 30, 16, 2}, {0, 200, 10, 10, 16, 0}, {3, 3, 4, 5, 16, 1},
    };
    for (const auto& c : cases) {
        PatternSource src(c.tw, c.th, 3);
        TilePlacementFilter place(&src, 64, 48, c.x, c.y, nullptr, nullptr, false);
        ASSERT_EQ(place.open(), 0u);
        ASSERT_EQ(place.setStripHeight(c.strip), 0u);
        // Nothing is given as background here, so pixels outside the tile must still hold this
        // fill after the read.
        Image out(place.pixelInfo(), 64, 48, 0xEE);
        ASSERT_EQ(place.readScene(Scene(0, 0, 64, 48, 1.0), *out.buffer), 0u) << c.x << "," << c.y;
        EXPECT_EQ(src.reads, c.expectedReads) << c.x << "," << c.y;
        for (int b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < 48; ++y)
                for (std::uint32_t x = 0; x < 64; ++x) {
                    // All offsets in the table are whole numbers, so the tile coordinates are
                    // exact and no rounding rule comes into play.
                    const double tx = x - c.x, ty = y - c.y;
                    const bool inside = tx >= 0 && ty >= 0 && tx < c.tw && ty < c.th;
                    ASSERT_EQ(out.at(x, y, b), inside ? PatternSource::value(std::int64_t(tx), std::int64_t(ty), b) : 0xEE)
                        << "tile at " << c.x << "," << c.y << " pixel " << x << "," << y << " band " << b;
                }
    }
}

TEST(TilePlacementFilterTest, NoDataIsTransparentAndGeoIsTheMosaics)
{
    PatternSource src(20, 20);
    ASSERT_EQ(src.setGeoPosition(GeoPosition(1000, 2000, 2, -2, 0, 0)), 0u);
    Pixel noData(kColorGray, 1, kUInt8);
    noData.setAll(PatternSource::value(3, 0, 0));  // 21: appears at (3,0), (16,1), ...
    TilePlacementFilter place(&src, 40, 40, 10, 6, nullptr, &noData, false);
    ASSERT_EQ(place.open(), 0u);
    ASSERT_EQ(place.setStripHeight(16), 0u);
    const GeoPosition* g = place.geoPosition();
    ASSERT_TRUE(g);
    // The tile lies 10 columns and 6 rows inside the mosaic at resolution 2, so the mosaic's
    // corner is 1000 - 20 and 2000 + 12.
    EXPECT_EQ(g->xOrigin(), 980);
    EXPECT_EQ(g->yOrigin(), 2012);
    Image out(place.pixelInfo(), 40, 40, 0xEE);
    ASSERT_EQ(place.readScene(Scene(0, 0, 40, 40, 1.0), *out.buffer), 0u);
    // Counts the no-data pixels met, so the test cannot pass without having checked at least one
    // transparent pixel.
    int transparent = 0;
    for (std::uint32_t ty = 0; ty < 20; ++ty)
        for (std::uint32_t tx = 0; tx < 20; ++tx) {
            const std::uint8_t v = PatternSource::value(tx, ty, 0);
            transparent += v == noData.sample(0).as8();
            ASSERT_EQ(out.at(tx + 10, ty + 6), v == noData.sample(0).as8() ? 0xEE : v) << tx << "," << ty;
        }
    EXPECT_GT(transparent, 0);
}

TEST(TilePlacementFilterTest, OpenRejectsWhatItCannotPlace)
{
    // Replaces the properties set by the base constructor, which could not produce pairings such
    // as RGB with one band. Only open() is called on it, so the byte-wise decoding never meets the
    // wider types.
    struct Odd : PatternSource {
        Odd(std::int32_t cs, std::uint16_t bands, std::int32_t type) : PatternSource(4, 4)
        {
            setPixelProperties(Pixel(cs, bands, type));
        }
    };
    // Sample type and band layout are refused with different codes: 50201 for the type, 50215 for
    // a colorspace and band count that cannot be placed. Five multiband bands pass, while
    // kColorThreeBands is refused even with three.
    const struct {
        std::int32_t cs;
        std::uint16_t bands;
        std::int32_t type;
        Status expected;
    } cases[] = {{kColorGray, 1, kUInt32, 50201u}, {kColorGray, 1, kFloat64, 50201u}, {kColorRGB, 1, kUInt8, 50215u},
                 {kColorGray, 3, kUInt8, 50215u},  {kColorThreeBands, 3, kUInt8, 50215u},
                 {kColorMultiband, 5, kUInt16, 0}, {kColorCMYK, 4, kSInt16, 0}};
    for (const auto& c : cases) {
        Odd src(c.cs, c.bands, c.type);
        TilePlacementFilter place(&src, 8, 8, 0, 0, nullptr, nullptr, false);
        EXPECT_EQ(place.open(), c.expected) << c.cs << "/" << c.bands << "/" << c.type;
    }
    // The background and no-data pixels must match the tile: another colorspace gives 50017 and
    // another sample type 50016, whichever of the two arguments carries it.
    PatternSource gray(4, 4);
    const Pixel rgb(kColorRGB, 3, kUInt8), wide(kColorGray, 1, kUInt16);
    TilePlacementFilter wrongBackground(&gray, 8, 8, 0, 0, &rgb, nullptr, false);
    EXPECT_EQ(wrongBackground.open(), 50017u);
    TilePlacementFilter wrongNoData(&gray, 8, 8, 0, 0, nullptr, &wide, false);
    EXPECT_EQ(wrongNoData.open(), 50016u);
}
