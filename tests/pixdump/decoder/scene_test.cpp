/*
 * Checks the building blocks of a read without opening any image file: scenes with real-valued
 * edges, the arithmetic between resolution levels, typed samples and pixels, and the buffers that
 * receive them. Scenes turn into whole pixels by rounding, and levels scale sizes and positions by
 * powers of two. A SceneBuffer owns its planes or works on the caller's, and a window shares the
 * planes of its parent. That is why the buffer tests write through a window and then look at the
 * parent's memory.
 */
#include "pixdump/decoder/scene.h"
#include "pixdump/decoder/scenebuffer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

using namespace mrsid;

// The expected widths follow from rounding both edges, not the width. From 0.4 to 10.6 gives
// columns 0 to 11 and width 11, while from 0.6 to 10.8 gives 1 to 11 and width 10, although both
// scenes are 10.2 wide.
TEST(SceneTest, IntegerExtent)
{
    const struct {
        double x, w;
        int first, width;
    } cases[] = {{0.4, 10.2, 0, 11}, {0.6, 10.2, 1, 10}, {0, 5, 0, 5}, {-0.4, 3, 0, 3}, {-0.6, 3, -1, 3}};
    for (const auto& c : cases) {
        const Scene s(c.x, 0, c.w, 1, 1.0);
        EXPECT_EQ(s.firstColumn(), c.first) << c.x;
        EXPECT_EQ(s.integerWidth(), c.width) << c.x;
        EXPECT_EQ(s.lastColumn(), c.first + c.width - 1);
    }
    EXPECT_EQ(Scene().magnification(), -1.0);
    Scene huge(1e300, 0, 1e300, 1, 1);
    EXPECT_EQ(huge.firstColumn(), INT32_MAX);  // saturates, never undefined
}

TEST(SceneTest, Intersect)
{
    Scene a(0, 0, 10, 10, 1);
    // intersect() changes the scene it is called on, so the refusals work on copies and leave a as
    // it was.
    EXPECT_FALSE(Scene(a).intersect(Scene(10, 0, 5, 5, 1)));      // shares an edge only
    // An overlap of a billionth of a pixel counts as none.
    EXPECT_FALSE(Scene(a).intersect(Scene(10 - 1e-9, 0, 5, 5, 1)));
    Scene b(a);
    // Rows -3 to 3 are cut to 0 to 3 and columns 5 to 15 to 5 to 10. The result keeps the
    // magnification of the scene being cut, 1, not the other's 0.5.
    ASSERT_TRUE(b.intersect(Scene(5, -3, 10, 6, 0.5)));
    EXPECT_EQ(b, Scene(5, 0, 5, 3, 1));
    // The right edge 0.4 + 2.5 = 2.9 goes to 3 and the bottom edge 1.6 + 3.49 = 5.09 to 5, so the
    // rounded scene is 3 x 3 at (0, 2).
    Scene r(0.4, 1.6, 2.5, 3.49, 1);
    r.round();
    EXPECT_EQ(r, Scene(0, 2, 3, 3, 1));
}

// Sizes and positions round differently. A size rounds away from zero, so that a partial pixel
// still counts: 1001 halves to 501 and -1001 to -501. A position rounds down, also below zero: 5
// goes to 2 and -3 to -2.
TEST(LevelArithmetic, Table)
{
    EXPECT_EQ(magnificationToLevel(1.0), 0);
    EXPECT_EQ(magnificationToLevel(0.5), 1);
    EXPECT_EQ(magnificationToLevel(0.25), 2);
    EXPECT_EQ(magnificationToLevel(0.7), 1);
    EXPECT_EQ(magnificationToLevel(2.0), -1);
    EXPECT_EQ(levelToMagnification(3), 0.125);
    EXPECT_EQ(sizeAtLevel(1001, 1), 501);
    EXPECT_EQ(sizeAtLevel(1000, 1), 500);
    EXPECT_EQ(sizeAtLevel(3, -2), 12);
    EXPECT_EQ(sizeAtLevel(-1001, 1), -501);
    EXPECT_EQ(sizeAtLevel(0, 3), 0);
    EXPECT_EQ(positionAtLevel(-1, 1), -1);
    EXPECT_EQ(positionAtLevel(-2, 1), -1);
    EXPECT_EQ(positionAtLevel(-3, 1), -2);
    EXPECT_EQ(positionAtLevel(5, 1), 2);
    EXPECT_EQ(positionAtLevel(5, -1), 10);
    // Doubling 2^30 gives 2^31, one more than a signed 32-bit integer holds; one less doubles to
    // 2^31 - 2 and still fits.
    EXPECT_TRUE(levelOverflows(std::int64_t{1} << 30, -1));
    EXPECT_FALSE(levelOverflows((std::int64_t{1} << 30) - 1, -1));
    EXPECT_FALSE(levelOverflows(std::int64_t{1} << 30, 0));
}

TEST(PixelTest, TypesChannelsAndCompatibility)
{
    EXPECT_EQ(dataTypeSize(kUInt8), 1u);
    EXPECT_EQ(dataTypeSize(kSInt16), 2u);
    EXPECT_EQ(dataTypeSize(kFloat32), 4u);
    EXPECT_EQ(dataTypeSize(kSInt64), 8u);
    EXPECT_EQ(dataTypeSize(11), 8u);
    EXPECT_EQ(dataTypeSize(12), 16u);
    // A type number past the known ones has size 0 and is not an error here.
    EXPECT_EQ(dataTypeSize(13), 0u);
    EXPECT_EQ(dataTypeMinimum(kFloat32), FLT_MIN);  // smallest positive normal, not the most negative
    EXPECT_EQ(dataTypeMaximum(kUInt16), 65535);

    const Pixel rgb(kColorRGB, 3, kUInt8);
    EXPECT_EQ(rgb.bytesPerPixel(), 3u);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(rgb.sample(b).channel(), 1 + b);
        EXPECT_EQ(rgb.sample(b).as8(), 0);
    }
    const Pixel cmyk(kColorCMYK, 5, kUInt16);
    EXPECT_EQ(cmyk.sample(3).channel(), 7);
    EXPECT_EQ(cmyk.sample(4).channel(), 9);  // beyond the table: a default sample
    EXPECT_EQ(cmyk.sample(4).dataType(), kUInt8);
    // A pixel reports a common type only when its bands share one; here the fifth band is 8-bit
    // and the rest 16-bit.
    EXPECT_EQ(cmyk.dataType(), 0);            // bands differ

    // Each pair differs in one property, so the status names that property; the last pair differs
    // in none and gives 0.
    EXPECT_EQ(rgb.compatible(Pixel(kColorRGB, 3, kUInt16)), kMismatchDatatype);
    EXPECT_EQ(rgb.compatible(Pixel(kColorThreeBands, 3, kUInt8)), kMismatchColorspace);
    EXPECT_EQ(Pixel(kColorMultiband, 2, kUInt8).compatible(Pixel(kColorMultiband, 3, kUInt8)), kMismatchBands);
    EXPECT_EQ(rgb.compatible(Pixel(kColorRGB, 3, kUInt8)), 0u);

    Pixel p(kColorGray, 1, kSInt16);
    p.setMinimum();
    EXPECT_EQ(p.sample(0).asDouble(), -32768);
    p.setMaximum();
    EXPECT_EQ(p.sample(0).asDouble(), 32767);
    Sample lo(kSInt16);
    lo.setDouble(-5);
    // The sample stands at the type's maximum, so the first value taken replaces it. This is how a
    // running minimum is meant to start.
    p.sample(0).takeMin(lo);
    EXPECT_EQ(p.sample(0).asDouble(), -5);
}

// Goes from a buffer that allocates its own zeroed planes, through a window over the caller's
// memory, to a copy between buffers of different sizes.
TEST(SceneBufferTest, OwnedPlanesWindowsAndCopies)
{
    SceneBuffer owned(Pixel(kColorMultiband, 2, kUInt16), 10, 4, nullptr);
    EXPECT_EQ(owned.sampleSize(1), 2u);
    // One plane is 10 * 4 samples of 2 bytes, hence 80 bytes.
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(static_cast<std::uint8_t*>(owned.plane(1))[i], 0);

    // A window at (0, 16) over a 5 x 40 buffer writes rows 16 to 31 of the parent's planes.
    std::vector<std::uint8_t> plane(5 * 40, 0);
    void* planes[1] = {plane.data()};
    SceneBuffer parent(Pixel(kColorGray, 1, kUInt8), 5, 40, planes);
    SceneBuffer win(parent, 0, 16, 5, 16);
    // Row 16 of a plane 5 bytes wide starts at byte 80. The fill below takes its scene relative to
    // the window, so row 0 there is row 16 of the parent, and only bytes 80 to 159 change.
    EXPECT_EQ(win.bandWindow(0), plane.data() + 80);
    EXPECT_EQ(win.fill(Scene(0, 0, 5, 16, 1), [] {
                  Pixel v(kColorGray, 1, kUInt8);
                  v.setAll(7);
                  return v;
              }()),
              0u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(plane[i], (i >= 80 && i < 160) ? 7 : 0) << i;
    // The window would end at row 30 + 11 = 41 of 40; with ten rows it ends exactly at the edge
    // and fits.
    EXPECT_FALSE(parent.windowFits(0, 30, 5, 11));
    EXPECT_TRUE(parent.windowFits(0, 30, 5, 10));

    // Plain copy into an offset window of a larger buffer.
    SceneBuffer src(Pixel(kColorRGB, 3, kUInt8), 2, 2, nullptr);
    const std::uint8_t inter[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    src.importInterleaved(inter);
    EXPECT_EQ(static_cast<std::uint8_t*>(src.plane(1))[3], 11);
    SceneBuffer big(Pixel(kColorRGB, 3, kUInt8), 4, 3, nullptr);
    SceneBuffer dst(big, 1, 1, 3, 2);
    ASSERT_EQ(dst.copyFrom(src), 0u);
    const auto* g = static_cast<std::uint8_t*>(big.plane(1));
    // The source's green samples 2, 5, 8, 11 land at column 1 of rows 1 and 2. The window is three
    // wide and the source two, so the last column keeps its zeros.
    const std::uint8_t wantG[12] = {0, 0, 0, 0, 0, 2, 5, 0, 0, 8, 11, 0};
    EXPECT_EQ(std::memcmp(g, wantG, 12), 0);
    // The destination must be at least as large as the source.
    SceneBuffer tiny(big, 0, 0, 1, 1);
    EXPECT_EQ(tiny.copyFrom(src), kInvalidArgument);
}

TEST(SceneBufferTest, TransparentCopy)
{
    SceneBuffer src(Pixel(kColorRGB, 3, kUInt8), 3, 1, nullptr);
    // Three pixels: exactly black, one step off black in blue only, and bright.
    const std::uint8_t s[9] = {0, 0, 0, 0, 0, 1, 200, 200, 200};
    src.importInterleaved(s);
    Pixel black(kColorRGB, 3, kUInt8);

    SceneBuffer exact(Pixel(kColorRGB, 3, kUInt8), 3, 1, nullptr);
    const std::uint8_t d[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    exact.importInterleaved(d);
    ASSERT_EQ(exact.copyFrom(src, &black), 0u);
    EXPECT_EQ(static_cast<std::uint8_t*>(exact.plane(0))[0], 9);  // exactly black: left alone
    EXPECT_EQ(static_cast<std::uint8_t*>(exact.plane(2))[1], 1);  // near black: copied
    EXPECT_EQ(static_cast<std::uint8_t*>(exact.plane(0))[2], 200);

    // Tolerant: near-black source over a bright destination is not copied (s small, d large).
    SceneBuffer tol(Pixel(kColorRGB, 3, kUInt8), 3, 1, nullptr);
    tol.importInterleaved(d);
    // With a tolerance of 1.0 the second pixel, which is off by 1, counts as black too, so the
    // destination keeps its 9. The bright pixel is still copied.
    ASSERT_EQ(tol.copyFrom(src, &black, 1.0), 0u);
    EXPECT_EQ(static_cast<std::uint8_t*>(tol.plane(2))[1], 9);
    EXPECT_EQ(static_cast<std::uint8_t*>(tol.plane(0))[2], 200);

    SceneBuffer s32(Pixel(kColorGray, 1, kSInt32), 1, 1, nullptr);
    SceneBuffer d32(Pixel(kColorGray, 1, kSInt32), 1, 1, nullptr);
    // The transparent copy does not take 32-bit integers, even when both buffers have the same
    // type and size.
    EXPECT_EQ(d32.copyFrom(s32, &s32.pixel()), kUnsupportedDatatype);
}

TEST(GrowableBufferTest, Resize)
{
    GrowableBuffer b;
    EXPECT_TRUE(b.resize(10));
    EXPECT_TRUE(b.grew());
    b.fill(0xAB);
    EXPECT_EQ(b.data()[9], 0xAB);
    EXPECT_TRUE(b.resize(5));
    // grew() speaks of the latest resize only: going from 10 to 5 fits in what is there, while
    // size() still reports the 5 asked for.
    EXPECT_FALSE(b.grew());
    EXPECT_EQ(b.size(), 5u);
}
