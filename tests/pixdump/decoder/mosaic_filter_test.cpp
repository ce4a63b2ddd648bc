/*
 * Compares MosaicFilter's output with a picture worked out separately from the same tile
 * descriptions. A list of TileSpec goes into a Provider, which makes a fresh Tile on each open and
 * counts how often each was opened and how many are out at once. Tile fills its strips from
 * tileValue(), and expected() paints the same formula in tile order over zeros, so the two
 * pictures must agree pixel for pixel. Further tests check how many tiles are held, which tiles
 * open() refuses and the estimated scene size.
 */
#include "pixdump/decoder/mosaic_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace mrsid;

namespace {

// The defaults give square pixels of size 1 with y falling down the image, hence the negative
// yRes. Colorspace and type are not constructor arguments; a test changes them on the finished
// object.
struct TileSpec {
    TileSpec(double x, double y, std::uint32_t w, std::uint32_t h, double xRes = 1, double yRes = -1,
             std::optional<std::uint8_t> noData = std::nullopt)
        : x(x), y(y), w(w), h(h), xRes(xRes), yRes(yRes), noData(noData)
    {
    }
    double x, y;  // map origin (top-left corner)
    std::uint32_t w, h;
    double xRes, yRes;
    std::optional<std::uint8_t> noData;
    std::int32_t colorspace = kColorGray;
    std::int32_t type = kUInt8;
};

// Pixel (x, y) of tile k at full resolution; never 0, the mosaic's black.
std::uint8_t tileValue(std::uint32_t k, std::int64_t x, std::int64_t y)
{
    // The remainder is 0 to 254, so adding 1 gives 1 to 255. Pixel (4, 0) of tile 1 is 1 + (40 +
    // 12) = 53.
    return static_cast<std::uint8_t>(1 + (k * 40 + 3 * x + 5 * y) % 255);
}

// A georeferenced tile; at magnification m pixel (c, r) shows full-resolution pixel (c / m, r / m).
class Tile : public SourceStage {
public:
    Tile(std::uint32_t k, const TileSpec& s) : k_(k)
    {
        RasterImage::open();
        setPixelProperties(Pixel(s.colorspace, s.colorspace == kColorRGB ? 3 : 1, s.type));
        setSize(s.w, s.h);
        setGeoPosition(GeoPosition(s.x, s.y, s.xRes, s.yRes, 0, 0));
        setMagnificationRange(0.25, 8);
        if (s.noData) {
            Pixel nd(pixelInfo());
            nd.setAll(*s.noData);
            setNoDataPixel(&nd);
        }
        // A different text per tile lets the layout test see that the mosaic joins them in tile
        // order.
        metadata()->setText(102, "tile" + std::to_string(k));
    }
    // Sizes differ by tile, so a sum that counts one tile twice and misses another is noticed: two
    // tiles must give 100 + 101 = 201.
    std::int64_t encodedSize() override { return 100 + k_; }
    Status startDecode(const Scene&) override { return 0; }
    Status finishDecode() override { return 0; }
    // Writes band 0 only, one byte per sample. The RGB and 16-bit tiles are therefore fit for
    // open() checks but not for reading.
    Status decodeStripInto(SceneBuffer& win, const Scene& strip) override
    {
        // Source pixels per output pixel: at magnification 0.5 the step is 2 and column 3 shows
        // pixel 6; at 2 it is 0.5 and columns 6 and 7 both show pixel 3.
        const double step = 1 / strip.magnification();
        for (std::uint32_t r = 0; r < win.windowHeight(); ++r)
            for (std::uint32_t c = 0; c < win.windowWidth(); ++c)
                win.bandWindow(0)[std::size_t{r} * win.totalWidth() + c] =
                    tileValue(k_, std::int64_t((strip.firstColumn() + c) * step),
                              std::int64_t((strip.firstRow() + r) * step));
        return 0;
    }

private:
    std::uint32_t k_;
};

class Provider : public MosaicTileProvider {
public:
    // The parameter hides the member and has been moved from by the time opens is sized, so the
    // size must come from this->specs.
    explicit Provider(std::vector<TileSpec> specs) : specs(std::move(specs)), opens(this->specs.size()) {}
    std::uint32_t tileCount() override { return static_cast<std::uint32_t>(specs.size()); }
    Status openTile(std::uint32_t k, std::unique_ptr<PipelineStage>& image) override
    {
        image = std::make_unique<Tile>(k, specs[k]);
        ++opens[k];
        // lent is raised before the comparison, so peak includes the tile being handed out now.
        peak = std::max(peak, ++lent);
        return 0;
    }
    // Takes ownership back and destroys the tile, so a later openTile() for the same number starts
    // from a new one.
    void closeTile(std::uint32_t, std::unique_ptr<PipelineStage> image) override
    {
        image.reset();
        --lent;
    }
    // Must stay declared before opens: members are initialised in this order and opens takes its
    // size from here.
    std::vector<TileSpec> specs;
    std::vector<int> opens;
    int lent = 0, peak = 0;
};

// The mosaic as the tiles say it must look: tiles painted in order over black, each tile pixel
// (nearest neighbour of its own grid) unless it is the tile's no-data value.
std::vector<std::uint8_t> expected(const std::vector<TileSpec>& specs, double x0, double y0, double res,
                                   std::uint32_t w, std::uint32_t h)
{
    // Since no tile pixel is 0, a 0 left in the result can only mean that no tile painted there.
    std::vector<std::uint8_t> out(std::size_t{w} * h, 0);
    for (std::uint32_t k = 0; k < specs.size(); ++k) {
        const TileSpec& s = specs[k];
        // Output pixels per tile pixel, taken from x and used for y too, so this picture holds
        // only for tiles with square pixels.
        const double scale = s.xRes / res;
        // Map y grows upwards and rows grow downwards, so the y difference is reversed: a tile top
        // at 25 under a mosaic top at 30 starts 5 rows down at resolution 1.
        const double dx = (s.x - x0) / res, dy = (y0 - s.y) / res;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // floor() and not a cast, which rounds toward zero: with scale 2 and dx 16, column
                // 15 gives -0.5, which must become -1 and be skipped rather than show tile column
                // 0.
                const double tx = std::floor((x - dx) / scale), ty = std::floor((y - dy) / scale);
                if (tx < 0 || ty < 0 || tx >= s.w || ty >= s.h)
                    continue;
                const std::uint8_t v = tileValue(k, std::int64_t(tx), std::int64_t(ty));
                // A no-data pixel is skipped, not painted black, so whatever an earlier tile put
                // there stays visible.
                if (!s.noData || v != *s.noData)
                    out[std::size_t{y} * w + x] = v;
            }
    }
    return out;
}

}  // namespace

TEST(MosaicFilterTest, AssemblesTheTilesUnderEachStrip)
{
    const struct {
        const char* what;
        std::vector<TileSpec> tiles;
    } layouts[] = {
        {"one tile", {{500, 300, 23, 17}}},
        {"same footprint twice: the later wins", {{0, 40, 20, 20}, {0, 40, 20, 20}}},
        {"a gap between two tiles", {{0, 30, 12, 30}, {20, 25, 10, 25}}},
        {"resolutions 1 and 2", {{0, 30, 16, 30}, {16, 30, 8, 15, 2, -2}}},
        {"no-data of the later tile shows the earlier",
         {{0, 30, 30, 30}, {5, 25, 20, 20, 1, -1, tileValue(1, 4, 0)}}},
    };
    // A strip of 64 rows is taller than any of these layouts and takes each in one go; 7 cuts the
    // 17-row tile into 7, 7 and 3, which tests the joins between strips.
    for (const auto& l : layouts)
        for (const std::int32_t strip : {64, 7}) {
            SCOPED_TRACE(std::string(l.what) + ", strip " + std::to_string(strip));
            Provider provider(l.tiles);
            MosaicFilter mosaic(&provider, nullptr, true, true, false);
            ASSERT_EQ(mosaic.open(), 0u);
            EXPECT_EQ(provider.lent, 0);  // given back after open
            // The bounds start inside out so that the first tile sets all four. yRes is negative,
            // so y + h * yRes is the bottom edge.
            double xMin = 1e300, yMax = -1e300, xMax = -1e300, yMin = 1e300;
            std::int64_t size = 0;
            for (std::size_t k = 0; k < l.tiles.size(); ++k) {
                const TileSpec& s = l.tiles[k];
                xMin = std::min(xMin, s.x), xMax = std::max(xMax, s.x + s.w * s.xRes);
                yMax = std::max(yMax, s.y), yMin = std::min(yMin, s.y + s.h * s.yRes);
                size += 100 + std::int64_t(k);
            }
            const GeoPosition* g = mosaic.geoPosition();
            ASSERT_TRUE(g);
            EXPECT_EQ(g->xOrigin(), xMin);
            EXPECT_EQ(g->yOrigin(), yMax);
            // The finest resolution wins: the layout mixing 1 and 2 must still come out at 1.
            EXPECT_EQ(g->xResolution(), 1);
            EXPECT_EQ(g->yResolution(), -1);
            EXPECT_EQ(mosaic.encodedSize(), size);
            ASSERT_EQ(mosaic.width(), std::uint32_t(xMax - xMin));
            ASSERT_EQ(mosaic.height(), std::uint32_t(yMax - yMin));
            std::string names;
            ASSERT_EQ(mosaic.metadata()->getText(102, names), 0u);
            EXPECT_EQ(names, l.tiles.size() == 1 ? "tile0" : "tile0, tile1");

            const std::uint32_t w = mosaic.width(), h = mosaic.height();
            // The fill is neither black nor left to chance: a gap must be written as 0 by the
            // mosaic, and a pixel it skipped would still hold 0xEE.
            std::vector<std::uint8_t> plane(std::size_t{w} * h, 0xEE);
            void* p = plane.data();
            SceneBuffer buf(mosaic.pixelInfo(), w, h, &p);
            ASSERT_EQ(mosaic.setStripHeight(strip), 0u);
            ASSERT_EQ(mosaic.readScene(Scene(0, 0, w, h, 1.0), buf), 0u);
            const auto want = expected(l.tiles, xMin, yMax, 1, w, h);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(plane[std::size_t{y} * w + x], want[std::size_t{y} * w + x]) << x << "," << y;
            // Each tile is lent once for the read, after the one look at open.
            for (const int n : provider.opens)
                EXPECT_EQ(n, 2);
        }
}

// A column of tiles read in short strips: only the tiles a strip meets are held.
TEST(MosaicFilterTest, HoldsOnlyTheTilesUnderTheStrip)
{
    // Twelve tiles stacked without gaps, tops at 120, 110 and so on down to 10, so tile i covers
    // rows 10 * i to 10 * i + 9.
    std::vector<TileSpec> column;
    for (int i = 0; i < 12; ++i)
        column.push_back({0, 120.0 - 10 * i, 9, 10});
    Provider provider(column);
    MosaicFilter mosaic(&provider, nullptr, true, true, false);
    ASSERT_EQ(mosaic.open(), 0u);
    // 6 does not divide the tile height of 10, so some strips straddle two tiles: rows 6 to 11
    // need tiles 0 and 1.
    ASSERT_EQ(mosaic.setStripHeight(6), 0u);
    std::vector<std::uint8_t> plane(9 * 120);
    void* p = plane.data();
    SceneBuffer buf(mosaic.pixelInfo(), 9, 120, &p);
    ASSERT_EQ(mosaic.readScene(Scene(0, 0, 9, 120, 1.0), buf), 0u);
    EXPECT_EQ(plane, expected(column, 0, 120, 1, 9, 120));
    EXPECT_LE(provider.peak, 3);  // a 6-row strip meets two 10-row tiles, three with touching edges
    // A scene over the lower half only asks the lower tiles.
    std::fill(provider.opens.begin(), provider.opens.end(), 0);
    // The counters were cleared just above, so what follows counts this read alone.
    std::vector<std::uint8_t> half(9 * 40);
    void* q = half.data();
    SceneBuffer hb(mosaic.pixelInfo(), 9, 40, &q);
    ASSERT_EQ(mosaic.readScene(Scene(0, 80, 9, 40, 1.0), hb), 0u);
    // The scene starts at row 80, the first row of tile 8. Tile 7 only touches its top edge and
    // must not be opened.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(provider.opens[i], i >= 8 ? 1 : 0) << i;
    EXPECT_TRUE(std::equal(half.begin(), half.end(), plane.begin() + 80 * 9));
    // A read at half magnification takes every other pixel.
    std::vector<std::uint8_t> small(5 * 60);
    // Nine columns at half size round up to five; the last one shows source column 8.
    void* r = small.data();
    SceneBuffer sb(mosaic.pixelInfo(), 5, 60, &r);
    ASSERT_EQ(mosaic.readScene(Scene(0, 0, 5, 60, 0.5), sb), 0u);
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            ASSERT_EQ(small[y * 5 + x], plane[(2 * y) * 9 + 2 * x]) << x << "," << y;
    // Tiles may still be lent when a read has ended, but not more than one strip needs.
    EXPECT_LE(provider.lent, 3);
}

TEST(MosaicFilterTest, OpenRefusesTilesThatDoNotFit)
{
    const TileSpec base{0, 10, 10, 10};
    // Returns the valid base tile and a copy moved to touch its right edge, then edited. An
    // unedited pair opens, so a refusal comes from the edit.
    auto with = [&](auto edit) {
        TileSpec s = base;
        s.x = 10;
        edit(s);
        return std::vector<TileSpec>{base, s};
    };
    // The far-apart case needs about 1e12 columns at resolution 1, more than a 32-bit width can
    // hold.
    const struct {
        const char* what;
        std::vector<TileSpec> tiles;
        // Given to the filter as its third and fourth arguments. The power-of-two cases clear the
        // first only; the one-resolution cases clear both.
        bool exact, mixed;
        // 0 means open() succeeds. A resolution of 2.01 is 0.5% away from 2 and passes, while 3
        // lies between the powers 2 and 4 and is refused.
        Status status;
    } cases[] = {
        {"no tiles", {}, true, true, 50203},
        {"y resolution of the other sign", with([](TileSpec& s) { s.yRes = 1; }), true, true, 50207},
        {"x resolution of the other sign", with([](TileSpec& s) { s.xRes = -1; }), true, true, 50206},
        {"x resolution 0", with([](TileSpec& s) { s.xRes = 0; }), true, true, 50206},
        {"y resolution not a number", with([](TileSpec& s) { s.yRes = NAN; }), true, true, 50207},
        {"another colorspace", with([](TileSpec& s) { s.colorspace = kColorRGB; }), true, true, 50017},
        {"another data type", with([](TileSpec& s) { s.type = kUInt16; }), true, true, 50016},
        {"tiles too far apart for one image", with([](TileSpec& s) { s.x = 1e12; }), true, true, 50203},
        {"x scale 3 is no power of two", with([](TileSpec& s) { s.xRes = 3; }), false, true, 50212},
        {"y scale 3 is no power of two", with([](TileSpec& s) { s.yRes = -3; }), false, true, 50213},
        {"x and y scales differ", with([](TileSpec& s) { s.xRes = 2, s.yRes = -4; }), false, true, 50206},
        {"scale 2 accepted within 1%", with([](TileSpec& s) { s.xRes = 2.01, s.yRes = -2.01; }), false, true, 0},
        {"one resolution only", with([](TileSpec& s) { s.xRes = 2, s.yRes = -2; }), false, false, 50206},
        {"one resolution only, y", with([](TileSpec& s) { s.yRes = -1.5; }), false, false, 50207},
        {"same resolution", with([](TileSpec&) {}), false, false, 0},
    };
    for (const auto& c : cases) {
        Provider provider(c.tiles);
        MosaicFilter mosaic(&provider, nullptr, c.exact, c.mixed, false);
        EXPECT_EQ(mosaic.open(), c.status) << c.what;
        // A refusal must also hand back the tiles opened before it was noticed.
        EXPECT_EQ(provider.lent, 0) << c.what;
    }
}

// The size a read would take: the tiles' own sizes for their parts, never more than the mosaic's.
TEST(MosaicFilterTest, SceneSizeIsTheTilesUnderIt)
{
    Provider provider({{0, 100, 100, 100}, {100, 100, 100, 100}, {200, 100, 20, 20}});
    MosaicFilter mosaic(&provider, nullptr, true, true, false);
    ASSERT_EQ(mosaic.open(), 0u);
    // Each tile is cut to whole KB before adding: 10000 bytes give 9 and the 400 bytes of the
    // small tile give 0, so the sum is 18, where 20400 bytes cut once would give 19.
    EXPECT_EQ(mosaic.sceneSizeInKB(Scene(0, 0, 220, 100, 1.0)), 9 + 9 + 0);
    EXPECT_EQ(mosaic.sceneSizeInKB(Scene(0, 0, 100, 100, 1.0)), 9);   // the second tile only touches it
    EXPECT_EQ(mosaic.sceneSizeInKB(Scene(200, 20, 20, 80, 1.0)), 0);  // a gap under the small tile
    // Neither opening nor estimating may leave a tile lent.
    EXPECT_EQ(provider.lent, 0);
}
