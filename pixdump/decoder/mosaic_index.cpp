/*
 * Keeps tile rectangles in a height-balanced R-tree, so a search descends just into nodes whose
 * cover meets the rectangle asked for. Insertion goes down to the child that grows least, splits
 * full nodes and hands the new sibling upward; a split root adds a level. Removal cuts out
 * underfull nodes and puts their entries back through the same insertion. Leaves thus stay on
 * level 0, and each inner entry keeps the exact cover of its child.
 */
#include "pixdump/decoder/mosaic_index.h"

#include <algorithm>
#include <new>
#include <vector>

namespace mrsid {

namespace {

// Spherical volume: the area of the circle round the rectangle.
double volume(const IndexRect& r)
{
    // A flat rectangle still gets a volume: 4 wide and 0 high gives 3.141593 * 16 / 4, about
    // 12.57, where a plain area of 0 would hide its reach.
    const double dx = r.xMax - r.xMin, dy = r.yMax - r.yMin;
    return 3.141593 * (dx * dx + dy * dy) / 4;
}

IndexRect combine(const IndexRect& a, const IndexRect& b)
{
    return {std::min(a.xMin, b.xMin), std::min(a.yMin, b.yMin), std::max(a.xMax, b.xMax), std::max(a.yMax, b.yMax)};
}

template <class Entries>
IndexRect cover(const Entries& entries, int count)
{
    IndexRect r = entries[0].rect;
    for (int i = 1; i < count; ++i)
        r = combine(r, entries[i].rect);
    return r;
}

}  // namespace

MosaicTileIndex::MosaicTileIndex() : root_(std::make_unique<Node>()) {}
MosaicTileIndex::~MosaicTileIndex() = default;

IndexRect MosaicTileIndex::bounds() const
{
    return root_->count ? cover(root_->entries, root_->count) : IndexRect{};
}

Status MosaicTileIndex::searchIn(const Node& node, const IndexRect& rect, const Visitor& visit)
{
    for (int i = 0; i < node.count; ++i) {
        const Entry& e = node.entries[i];
        if (!e.rect.overlaps(rect))
            continue;
        // The visitor runs in the middle of the walk over live nodes, so it must not insert or
        // remove; its first non-zero value unwinds the whole recursion.
        if (const Status s = node.level ? searchIn(*e.child, rect, visit) : visit(e.tile))
            return s;
    }
    return 0;
}

Status MosaicTileIndex::search(const IndexRect& rect, const Visitor& visit) const
{
    return searchIn(*root_, rect, visit);
}

Status MosaicTileIndex::insert(const IndexRect& rect, std::uint32_t tile)
{
    try {
        insertEntry(Entry{rect, nullptr, tile}, 0);
    } catch (const std::bad_alloc&) {
        return 8;
    }
    return 0;
}

void MosaicTileIndex::insertEntry(Entry entry, int level)
{
    std::unique_ptr<Node> sibling = insertInto(*root_, entry, level);
    if (!sibling)
        return;
    auto root = std::make_unique<Node>();
    root->level = root_->level + 1;
    root->count = 2;
    // Both covers are taken before the nodes move into the new root. Growing at the top deepens
    // the whole tree at once, so the leaves stay level.
    root->entries[0].rect = cover(root_->entries, root_->count);
    root->entries[1].rect = cover(sibling->entries, sibling->count);
    root->entries[0].child = std::move(root_);
    root->entries[1].child = std::move(sibling);
    root_ = std::move(root);
}

// Adds the entry at the given level below node; returns the new sibling when node had to split.
std::unique_ptr<MosaicTileIndex::Node> MosaicTileIndex::insertInto(Node& node, Entry& entry, int level)
{
    if (node.level == level) {
        if (node.count < kCapacity) {
            node.entries[node.count++] = std::move(entry);
            return nullptr;
        }
        return split(node, entry);
    }
    int best = 0;
    double bestGrowth = 0, bestVolume = 0;
    for (int i = 0; i < node.count; ++i) {
        const double v = volume(node.entries[i].rect);
        const double growth = volume(combine(node.entries[i].rect, entry.rect)) - v;
        // Least growth wins and a tie goes to the smaller cover: a rectangle inside both a 2 by 2
        // and a 10 by 10 entry grows neither, so the 2 by 2 one (6.28 against 157.08) takes it.
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && v < bestVolume)) {
            best = i;
            bestGrowth = growth;
            bestVolume = v;
        }
    }
    Entry& chosen = node.entries[best];
    std::unique_ptr<Node> sibling = insertInto(*chosen.child, entry, level);
    // Needed after a split too, since the child has then given entries away and may cover less.
    chosen.rect = cover(chosen.child->entries, chosen.child->count);
    if (!sibling)
        return nullptr;
    // Braced initialisers run left to right, so the cover is read before sibling is moved from.
    // The call below adds at this node's own level and may split it in turn.
    Entry up{cover(sibling->entries, sibling->count), std::move(sibling), 0};
    return insertInto(node, up, node.level);
}

// Quadratic split of the node's full entries plus one: node keeps one group, the result holds the other.
std::unique_ptr<MosaicTileIndex::Node> MosaicTileIndex::split(Node& node, Entry& extra)
{
    constexpr int total = kCapacity + 1;
    // With 11 entries and a minimum of 4, a group may hold 7. Once one does, the loop below gives
    // the rest to the other, which so reaches 4.
    constexpr int maxGroup = total - kMinFill;
    std::vector<Entry> all;
    all.reserve(total);
    for (int i = 0; i < node.count; ++i)
        all.push_back(std::move(node.entries[i]));
    all.push_back(std::move(extra));

    // These defaults stand when no pair beats -1: eleven equal 4 by 4 rectangles each waste about
    // -25.13.
    int seedA = 0, seedB = 1;
    double worst = -1;
    for (int i = 0; i < total; ++i)
        for (int j = i + 1; j < total; ++j) {
            const double waste = volume(combine(all[i].rect, all[j].rect)) - volume(all[i].rect) - volume(all[j].rect);
            if (waste > worst) {
                worst = waste;
                seedA = i;
                seedB = j;
            }
        }
    std::vector<int> group(total, -1);
    group[seedA] = 0;
    group[seedB] = 1;
    IndexRect covers[2] = {all[seedA].rect, all[seedB].rect};
    int sizes[2] = {1, 1};
    for (int placed = 2; placed < total; ++placed) {
        int pick = -1, into = 0;
        if (sizes[0] == maxGroup || sizes[1] == maxGroup) {
            into = sizes[0] == maxGroup ? 1 : 0;
            pick = int(std::find(group.begin(), group.end(), -1) - group.begin());
        } else {
            double bestDiff = -1;
            for (int i = 0; i < total; ++i) {
                if (group[i] != -1)
                    continue;
                const double g0 = volume(combine(covers[0], all[i].rect)) - volume(covers[0]);
                const double g1 = volume(combine(covers[1], all[i].rect)) - volume(covers[1]);
                const double diff = g0 > g1 ? g0 - g1 : g1 - g0;
                // Takes the entry for which the choice of group matters most; equal growth goes to
                // the smaller group, then to group 0.
                if (diff > bestDiff) {
                    bestDiff = diff;
                    pick = i;
                    into = g0 < g1 ? 0 : g1 < g0 ? 1 : (sizes[0] <= sizes[1] ? 0 : 1);
                }
            }
        }
        group[pick] = into;
        covers[into] = combine(covers[into], all[pick].rect);
        ++sizes[into];
    }

    auto sibling = std::make_unique<Node>();
    sibling->level = node.level;
    node.count = 0;
    for (int i = 0; i < total; ++i) {
        Node& target = group[i] == 0 ? node : *sibling;
        target.entries[target.count++] = std::move(all[i]);
    }
    return sibling;
}

Status MosaicTileIndex::remove(const IndexRect& rect, std::uint32_t tile)
{
    std::vector<std::unique_ptr<Node>> orphans;
    if (!removeFrom(*root_, rect, tile, orphans))
        return 50203;
    try {
        // Entries go back at their orphan's own level, because their children sit one level below
        // it. This has to precede the root's collapse, which could leave the tree too low for
        // them.
        for (auto& orphan : orphans)
            for (int i = 0; i < orphan->count; ++i)
                insertEntry(std::move(orphan->entries[i]), orphan->level);
    } catch (const std::bad_alloc&) {
        return 8;
    }
    while (root_->level > 0 && root_->count == 1)
        root_ = std::move(root_->entries[0].child);
    if (root_->level > 0 && root_->count == 0)
        root_ = std::make_unique<Node>();
    return 0;
}

// Removes the leaf entry; underfull nodes on the way back up are cut out and handed back as orphans.
bool MosaicTileIndex::removeFrom(Node& node, const IndexRect& rect, std::uint32_t tile,
                                 std::vector<std::unique_ptr<Node>>& orphans)
{
    for (int i = 0; i < node.count; ++i) {
        Entry& e = node.entries[i];
        // The given rectangle just steers the descent: a leaf entry matches on overlap and tile
        // number, even when its stored rectangle differs.
        if (!e.rect.overlaps(rect))
            continue;
        if (node.level == 0) {
            if (e.tile != tile)
                continue;
        } else {
            if (!removeFrom(*e.child, rect, tile, orphans))
                continue;
            if (e.child->count >= kMinFill) {
                e.rect = cover(e.child->entries, e.child->count);
                return true;
            }
            // A child left with 3 entries leaves the tree whole and its slot is closed up below;
            // the caller then checks this node's count likewise.
            orphans.push_back(std::move(e.child));
        }
        for (int j = i + 1; j < node.count; ++j)
            node.entries[j - 1] = std::move(node.entries[j]);
        node.entries[--node.count] = Entry{};
        return true;
    }
    return false;
}

bool MosaicTileIndex::wellFormedAt(const Node& node, bool root, int level)
{
    if (node.level != level || node.count > kCapacity || (!root && node.count < kMinFill))
        return false;
    if (level == 0)
        return true;
    for (int i = 0; i < node.count; ++i) {
        const Entry& e = node.entries[i];
        // Exact comparison of doubles works because covers come from min and max alone, with no
        // arithmetic.
        if (!e.child || !wellFormedAt(*e.child, false, level - 1) ||
            !(e.rect == cover(e.child->entries, e.child->count)))
            return false;
    }
    return true;
}

bool MosaicTileIndex::wellFormed() const
{
    return wellFormedAt(*root_, true, root_->level);
}

}  // namespace mrsid
