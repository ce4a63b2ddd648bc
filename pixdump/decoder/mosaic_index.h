#pragma once
// Spatial index of a composite image's tiles: an R-tree (quadratic split) over tile rectangles,
// so a strip read finds the tiles under it without walking every tile.
#include "pixdump/decoder/status.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace mrsid {

struct IndexRect {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool overlaps(const IndexRect& o) const  // closed intervals: a shared edge overlaps
    {
        return xMin <= o.xMax && o.xMin <= xMax && yMin <= o.yMax && o.yMin <= yMax;
    }
    bool operator==(const IndexRect&) const = default;
};

class MosaicTileIndex {
public:
    // Returns non-zero to stop the search; that value is then the search's result.
    using Visitor = std::function<Status(std::uint32_t tile)>;

    MosaicTileIndex();
    ~MosaicTileIndex();
    MosaicTileIndex(const MosaicTileIndex&) = delete;
    MosaicTileIndex& operator=(const MosaicTileIndex&) = delete;

    IndexRect bounds() const;
    Status search(const IndexRect& rect, const Visitor& visit) const;
    Status insert(const IndexRect& rect, std::uint32_t tile);  // 8 when memory runs out
    Status remove(const IndexRect& rect, std::uint32_t tile);  // 50203 when no such entry

    // Every node within its fill limits, leaves all on level 0, covers exact (a check for tests).
    bool wellFormed() const;

    static constexpr int kCapacity = 10;
    static constexpr int kMinFill = 4;

private:
    struct Node;
    struct Entry {
        IndexRect rect;
        std::unique_ptr<Node> child;  // null in a leaf
        std::uint32_t tile = 0;
    };
    struct Node {
        int level = 0;
        int count = 0;
        std::array<Entry, kCapacity> entries;
    };

    void insertEntry(Entry entry, int level);
    std::unique_ptr<Node> insertInto(Node& node, Entry& entry, int level);
    std::unique_ptr<Node> split(Node& node, Entry& extra);
    bool removeFrom(Node& node, const IndexRect& rect, std::uint32_t tile, std::vector<std::unique_ptr<Node>>& orphans);
    static Status searchIn(const Node& node, const IndexRect& rect, const Visitor& visit);
    static bool wellFormedAt(const Node& node, bool root, int level);

    std::unique_ptr<Node> root_;
};

}  // namespace mrsid
