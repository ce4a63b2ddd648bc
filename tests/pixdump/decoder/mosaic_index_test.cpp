/*
 * Checks MosaicTileIndex, a spatial index from rectangles to tile ids, against a linear scan. The
 * first test fills a plain list alongside the index and puts the same queries to both, then
 * removes tiles and repeats them against what is left. The second uses a few fixed rectangles for
 * touching edges, stopping a search early, removal and bounds.
 */
#include "pixdump/decoder/mosaic_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace mrsid;

namespace {

struct Tile {
    IndexRect rect;
    std::uint32_t id;
};

std::vector<std::uint32_t> hits(const MosaicTileIndex& index, const IndexRect& query)
{
    std::vector<std::uint32_t> out;
    // A visitor returning 0 lets the search go on. The order of the ids is the tree's own, hence
    // the sort below; duplicates are kept, so a tile reported twice fails the comparison.
    EXPECT_EQ(index.search(query, [&](std::uint32_t t) {
        out.push_back(t);
        return Status(0);
    }),
              0u);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint32_t> bruteForce(const std::vector<Tile>& tiles, const IndexRect& query)
{
    std::vector<std::uint32_t> out;
    for (const Tile& t : tiles)
        if (t.rect.overlaps(query))
            out.push_back(t.id);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Grids (the mosaic's usual case, with shared edges) and scattered overlapping tiles, of sizes
// that leave the root a leaf, split it once and build several levels.
TEST(MosaicTileIndexTest, SearchMatchesEveryOverlapThroughInsertAndRemove)
{
    const struct {
        int count;
        bool grid;
    } cases[] = {{1, true}, {10, true}, {11, true}, {64, true}, {400, true}, {37, false}, {900, false}};
    for (const auto& c : cases) {
        std::mt19937 rng(unsigned(c.count));
        std::uniform_real_distribution<double> pos(-500, 500), size(0, 80);
        std::vector<Tile> tiles;
        MosaicTileIndex index;
        for (int i = 0; i < c.count; ++i) {
            IndexRect r;
            if (c.grid) {
                // Twenty columns of 100 x 50 cells: i = 25 gives column 5, row 1 and the rectangle
                // 500,50 to 600,100.
                const int col = i % 20, row = i / 20;
                r = {col * 100.0, row * 50.0, col * 100.0 + 100, row * 50.0 + 50};
            } else {
                r.xMin = pos(rng), r.yMin = pos(rng);
                r.xMax = r.xMin + size(rng), r.yMax = r.yMin + size(rng);
            }
            tiles.push_back({r, std::uint32_t(i * 3 + 1)});
            ASSERT_EQ(index.insert(r, tiles.back().id), 0u);
        }
        ASSERT_TRUE(index.wellFormed()) << c.count;
        IndexRect all = tiles[0].rect;
        for (const Tile& t : tiles)
            all = {std::min(all.xMin, t.rect.xMin), std::min(all.yMin, t.rect.yMin), std::max(all.xMax, t.rect.xMax),
                   std::max(all.yMax, t.rect.yMax)};
        EXPECT_EQ(index.bounds(), all) << c.count;

        // The point 100,50 is the corner where tiles 0, 1, 20 and 21 meet in the grids of 64 and
        // 400, so all four must be found; the point at -1e9 lies outside every tile.
        std::vector<IndexRect> queries = {all, {100, 50, 100, 50}, {0, 0, 0, 0}, {-1e9, -1e9, -1e9, -1e9}};
        for (int q = 0; q < 60; ++q) {
            const double x = pos(rng) + 500, y = pos(rng) + 200;
            queries.push_back({x, y, x + size(rng) * 3, y + size(rng)});
        }
        for (const IndexRect& q : queries)
            ASSERT_EQ(hits(index, q), bruteForce(tiles, q)) << c.count << " at " << q.xMin << "," << q.yMin;

        // Remove every other tile: the rest stay found, the removed are gone, the tree stays sound.
        std::vector<Tile> kept;
        // Even positions go and odd ones stay, so the one-tile case ends with an empty index that
        // must still answer the queries.
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (i % 2) {
                kept.push_back(tiles[i]);
                continue;
            }
            ASSERT_EQ(index.remove(tiles[i].rect, tiles[i].id), 0u);
            ASSERT_TRUE(index.wellFormed()) << c.count << " after removing " << i;
        }
        for (const IndexRect& q : queries)
            ASSERT_EQ(hits(index, q), bruteForce(kept, q)) << c.count;
        EXPECT_EQ(index.remove(tiles[0].rect, tiles[0].id), 50203u);  // already gone
    }
}

TEST(MosaicTileIndexTest, TouchingEdgeIsAHitAndVisitorStops)
{
    MosaicTileIndex index;
    ASSERT_EQ(index.insert({0, 0, 10, 10}, 7), 0u);
    ASSERT_EQ(index.insert({10, 0, 20, 10}, 8), 0u);
    ASSERT_EQ(index.insert({30, 30, 40, 40}, 9), 0u);
    EXPECT_EQ(hits(index, {10, 10, 15, 15}), (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(hits(index, {20.000001, 0, 29.9, 50}), std::vector<std::uint32_t>{});
    int calls = 0;
    // All three tiles overlap, but the visitor returns 42 on its second call: search hands that
    // status back and makes no third call.
    EXPECT_EQ(index.search({0, 0, 100, 100}, [&](std::uint32_t) { return Status(++calls == 2 ? 42 : 0); }), 42u);
    EXPECT_EQ(calls, 2);
    // A rectangle that overlaps but names another tile removes nothing.
    EXPECT_EQ(index.remove({0, 0, 10, 10}, 9), 50203u);
    // The rectangle need only overlap the tile with that id: a point inside tile 9 is enough, and
    // the bounds then shrink.
    EXPECT_EQ(index.remove({35, 35, 35, 35}, 9), 0u);
    EXPECT_EQ(index.bounds(), (IndexRect{0, 0, 20, 10}));
    EXPECT_EQ(MosaicTileIndex().bounds(), IndexRect{});
}
