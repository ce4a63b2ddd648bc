#include "pixdump/decoder/mg2_decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace mrsid {

namespace {

constexpr double kK = 1.1496044397354126;
constexpr double kInvK = 0.8698644206960049;
constexpr float kAlpha = 1.586134433746338f;
constexpr float kBeta = 0.05298011749982834f;
constexpr float kGamma = 0.8829110860824585f;
constexpr float kDelta = 0.4435068368911743f;

[[noreturn]] void fail(Status s) { throw VODevoRirariviv(s); }

std::int64_t floorDiv2(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
std::int64_t ceilDiv2(std::int64_t v) { return -floorDiv2(-v); }

}  // namespace

// --- decoder -----------------------------------------------------------------------------

MG2Decoder::MG2Decoder(ByteStream& stream, bool dither, bool keepStreamOpen, bool cacheBlocks)
    : stream_(stream), dither_(dither), keepOpen_(keepStreamOpen), cacheBlocks_(cacheBlocks)
{
}

MG2Decoder::~MG2Decoder() = default;

Status MG2Decoder::beginStreamAccess()
{
    if (!stream_.isOpen() && stream_.open() != 0)
        return kMG2IOError;
    return 0;
}

Status MG2Decoder::endStreamAccess()
{
    if (keepOpen_ || !stream_.isOpen())
        return 0;
    return stream_.close() == 0 ? 0 : kMG2IOError;
}

std::unique_ptr<MG2Decoder> MG2Decoder::duplicate()
{
    std::unique_ptr<ByteStream> copy(duplicateStream(stream_));
    if (!copy)
        return nullptr;
    try {
        auto d = std::make_unique<MG2Decoder>(*copy, dither_, keepOpen_, cacheBlocks_);
        d->ownStream_ = std::move(copy);
        d->shared_ = shared_;
        if (d->open() != 0)
            return nullptr;
        return d;
    } catch (const VODevoRirariviv&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Status MG2Decoder::open()
{
    if (const Status s = beginStreamAccess())
        return s;
    const std::int64_t size = streamLength(stream_);
    if (size < 0 || stream_.seek(0, kSeekBegin) != 0)
        return kMG2IOError;
    if (const Status s = readMG2Header(stream_, header_))
        return s;
    if (const Status s = validateMG2Header(header_, size))
        return s;
    const std::uint32_t n = 3 * header_.levels + 1;
    readers_.clear();
    readers_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t offset = header_.table[i];
        if (!offset)
            continue;
        if (stream_.seek(offset, kSeekBegin) != 0)
            return kMG2IOError;
        std::uint8_t head[8];
        if (stream_.read(head, 8) != 8)
            return kMG2ReadError;
        if (head[0] != 0xFF || head[1] != 0xAC)
            return kMG2BadMarker;
        const std::uint32_t m = std::uint32_t{head[4]} << 24 | std::uint32_t{head[5]} << 16 |
                                std::uint32_t{head[6]} << 8 | head[7];
        if (m == 0)
            continue;
        std::int64_t end = size;
        for (std::uint32_t k = i + 1; k < n; ++k)
            if (header_.table[k]) {
                end = header_.table[k];
                break;
            }
        std::int64_t lx, ly;
        mg2SubbandLengths(header_.width, header_.height, header_.levels, i, lx, ly);
        auto reader = std::make_unique<MG2SubbandReader>(stream_, header_.bands, i, offset, lx, ly, size);
        if (const Status s = reader->readSegment(cacheBlocks_, end, head[2], head[3], m))
            return s;
        readers_[i] = std::move(reader);
    }
    return endStreamAccess();
}

// --- trees -------------------------------------------------------------------------------

namespace {

// Planes of finished strips, reused by the next ones: a strip then costs no fresh pages.
class PlanePool {
public:
    // Zeroed unless `zeroed` is false (for planes written whole).
    std::vector<float> take(std::size_t n, bool zeroed)
    {
        // The closest fit, and none much larger: a whole-strip plane lent to a small node would make
        // the next strip's large planes fresh memory.
        std::size_t best = free_.size();
        for (std::size_t i = 0; i < free_.size(); ++i)
            if (free_[i].capacity() >= n && free_[i].capacity() - n <= n / 4 &&
                (best == free_.size() || free_[i].capacity() < free_[best].capacity()))
                best = i;
        if (best == free_.size())
            return std::vector<float>(n, 0.0f);
        std::vector<float> v = std::move(free_[best]);
        free_[best] = std::move(free_.back());
        free_.pop_back();
        if (zeroed)
            v.assign(n, 0.0f);
        else
            v.resize(n);
        return v;
    }
    void give(std::vector<float>&& v)
    {
        if (v.capacity() > 0 && free_.size() < kKeep)
            free_.push_back(std::move(v));
        v = std::vector<float>();
    }

private:
    static constexpr std::size_t kKeep = 256;
    std::vector<std::vector<float>> free_;
};

thread_local PlanePool planePool;

}  // namespace

MG2SubbandNode::~MG2SubbandNode() { releasePlanes(); }

void MG2SubbandNode::releasePlanes()
{
    for (auto& p : planes)
        planePool.give(std::move(p));
    planes.clear();
}

void MG2SubbandNode::allocatePlanes(std::uint32_t bands, bool zeroed)
{
    releasePlanes();
    const std::size_t area = static_cast<std::size_t>(width() * height());
    top = rect.y0;
    planes.resize(bands);
    for (auto& p : planes)
        p = planePool.take(area, zeroed);
}

namespace {

void childRange(std::int64_t s0, std::int64_t s1, bool high, std::int64_t length, std::int64_t& start,
                std::int64_t& end)
{
    start = ceilDiv2(s0 - (high ? 5 : 3));
    end = floorDiv2(s1 + 3);
    end = std::max(end, start + 4);
    start = std::max<std::int64_t>(start, 0);
    end = std::min(end, length - 1);
}

void buildNode(MG2SubbandNode& node, std::uint32_t levels)
{
    if (node.rect.empty() || node.rect.x0 < 0 || node.rect.y0 < 0 || node.rect.x1 >= node.lengthX ||
        node.rect.y1 >= node.lengthY)
        fail(8008);
    if (node.level > static_cast<std::int32_t>(levels))
        fail(8009);
    if (node.level == static_cast<std::int32_t>(levels))
        return;
    const std::int32_t j = node.level + 1;
    for (int fy = 0; fy < 2; ++fy)
        for (int fx = 0; fx < 2; ++fx) {
            auto c = std::make_unique<MG2SubbandNode>();
            c->level = j;
            c->lengthX = (node.lengthX + (fx ? 0 : 1)) / 2;
            c->lengthY = (node.lengthY + (fy ? 0 : 1)) / 2;
            c->weight = static_cast<float>((fx ? kInvK : kK) * (fy ? kInvK : kK) * static_cast<double>(node.weight));
            childRange(node.rect.x0, node.rect.x1, fx, c->lengthX, c->rect.x0, c->rect.x1);
            childRange(node.rect.y0, node.rect.y1, fy, c->lengthY, c->rect.y0, c->rect.y1);
            if (fx || fy) {
                const std::uint32_t kind = fx && fy ? 2 : fx ? 0 : 1;
                c->sequence = j >= 1 ? 1 + 3 * (levels - static_cast<std::uint32_t>(j)) + kind : 3 * levels + 1;
                if (c->rect.empty() || c->rect.x1 >= c->lengthX || c->rect.y1 >= c->lengthY)
                    fail(8008);
            } else {
                buildNode(*c, levels);
            }
            node.child[fx][fy] = std::move(c);
        }
}

}  // namespace

std::unique_ptr<MG2SubbandNode> buildMG2Tree(const MG2Rect& rect, std::int32_t A, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t levels)
{
    if (A > static_cast<std::int32_t>(levels))
        fail(8009);
    auto root = std::make_unique<MG2SubbandNode>();
    root->level = A;
    root->rect = rect;
    if (A < 0) {
        root->lengthX = std::int64_t{width} << -A;
        root->lengthY = std::int64_t{height} << -A;
        root->weight = static_cast<float>(std::pow(1.321590367859372, A));
    } else {
        root->lengthX = mg2LowLength(width, A);
        root->lengthY = mg2LowLength(height, A);
        float w = 1.0f;
        for (std::int32_t i = 0; i < A; ++i)
            w *= 1.3215904235839844f;
        root->weight = w;
    }
    root->sequence = 0;
    buildNode(*root, levels);
    return root;
}

// --- synthesis ---------------------------------------------------------------------------

namespace {

// Whole-sample symmetric position of q in a band of n samples.
std::int64_t mirror(std::int64_t q, std::int64_t n)
{
    if (q >= 0 && q < n)
        return q;
    if (n == 1)
        return 0;
    const std::int64_t period = 2 * (n - 1);
    q = q < 0 ? -q : q;
    q %= period;
    return q >= n ? period - q : q;
}

// Where ext position q of the synthesis takes its input: a row or column of the low or the high band.
struct Source {
    bool high;
    std::int64_t index;
};

std::vector<Source> sourceMap(std::int64_t first, std::int64_t last, std::int64_t nL, std::int64_t nH,
                              std::int64_t low0, std::int64_t lowCount, std::int64_t high0, std::int64_t highCount)
{
    const std::int64_t n = nL + nH;
    std::vector<Source> map;
    map.reserve(static_cast<std::size_t>(last - first + 9));
    for (std::int64_t q = first - 4; q <= last + 4; ++q) {
        const std::int64_t m = mirror(q, n);
        Source s{(m & 1) != 0, (m & 1) ? (m - 1) / 2 - high0 : m / 2 - low0};
        if (s.index < 0 || s.index >= (s.high ? highCount : lowCount)) {
            // An even position at either end of the range is never read by the lifting steps.
            const bool unused = (q == first - 4 || q == last + 4) && !s.high;
            if (!unused || lowCount == 0)
                fail(8017);
            s.index = 0;
        }
        map.push_back(s);
    }
    return map;
}

// The longest stretch of a source map that reads the low and the high band in plain order
// (no mirrored position): bands alternating, each band's index rising by one.
struct PlainRun {
    std::size_t first = 1, last = 0, evenStart = 0, oddStart = 0;
};

PlainRun plainRun(const std::vector<Source>& map, std::int64_t firstPosition)
{
    PlainRun best;
    std::size_t i = 0;
    while (i < map.size()) {
        std::size_t j = i;
        while (j + 1 < map.size() && map[j + 1].high != map[j].high &&
               (j == i || map[j + 1].index == map[j - 1].index + 1))
            ++j;
        if (j - i + 1 > best.last - best.first + 1 || best.first > best.last)
            best = PlainRun{i, j, 0, 0};
        i = j + 1;
    }
    if (best.first > best.last || best.last - best.first < 2)
        return PlainRun{};
    const bool firstEven = ((firstPosition + static_cast<std::int64_t>(best.first)) & 1) == 0;
    best.evenStart = firstEven ? best.first : best.first + 1;
    best.oddStart = firstEven ? best.first + 1 : best.first;
    if (map[best.evenStart].high || !map[best.oddStart].high)
        return PlainRun{};
    return best;
}

// The four inverse lifting steps over ext lines (each `width` floats) for positions first-4..last+4.
// Step k updates the positions of its parity in [first-4+k, last+4-k]; line i holds position first-4+i.
// No two lines share memory. The steps run over a few columns at a time, which stay in the cache
// from one step to the next. The loops that vectorise here and below also get an AVX2 copy, chosen
// when the program loads: the same operations on eight floats at a time (no fused multiply-add), so
// the same values.
[[gnu::target_clones("avx2", "default")]] void lift(float* const* lines, std::int64_t first, std::int64_t last,
                                                    std::size_t width)
{
    const std::int64_t a = first - 4, count = last - first + 9;
    constexpr std::size_t kColumns = 256;
    for (std::size_t j0 = 0; j0 < width; j0 += kColumns) {
        const std::size_t j1 = std::min(width, j0 + kColumns);
        auto step = [&](std::int64_t k, bool even, float c, float sign) {
            // First line index >= k whose position has the wanted parity.
            std::int64_t i = k;
            if ((((a + i) & 1) == 0) != even)
                ++i;
            for (; i <= count - 1 - k; i += 2) {
                float* __restrict x = lines[i];
                const float* __restrict p = lines[i - 1];
                const float* __restrict n = lines[i + 1];
                for (std::size_t j = j0; j < j1; ++j)
                    x[j] = x[j] + sign * (c * (p[j] + n[j]));
            }
        };
        step(1, true, kDelta, -1.0f);
        step(2, false, kGamma, -1.0f);
        step(3, true, kBeta, 1.0f);
        step(4, false, kAlpha, 1.0f);
    }
}

// The lifting steps of lift() over one line held as its two parities, written out as the line's
// positions 4 .. 4 + w - 1 into o: ev has the line indices of even position (the first is evenFirst),
// od the others; count (w + 8) line indices in all. Each step is a loop over one array reading the
// other, which vectorises. The last step updates the odd line indices exactly in the output range, so
// it is done as the line is interleaved into o (the same operations, so the values of lift()).
[[gnu::target_clones("avx2", "default")]] void liftParities(float* __restrict ev, float* __restrict od,
                                                            std::size_t count, std::size_t evenFirst,
                                                            float* __restrict o, std::size_t w)
{
    const std::size_t oddFirst = 1 - evenFirst;
    // Step k updates t's line indices t0 + 2j in [k, count - 1 - k] from their neighbours in n.
    auto step = [count](float* __restrict t, std::size_t t0, const float* __restrict n, std::size_t k, float c,
                        float sign) {
        if (count < 1 + k + t0)
            return;
        const std::size_t j0 = (k - t0 + 1) / 2, j1 = (count - 1 - k - t0) / 2;
        // The line index before t[j] is n[j - 1] when t starts at index 0, n[j] when it starts at 1.
        const std::size_t back = 1 - t0;
        for (std::size_t j = j0; j <= j1; ++j)
            t[j] = t[j] + sign * (c * (n[j - back] + n[j - back + 1]));
    };
    step(ev, evenFirst, od, 1, kDelta, -1.0f);
    step(od, oddFirst, ev, 2, kGamma, -1.0f);
    step(ev, evenFirst, od, 3, kBeta, 1.0f);
    // Line index 4 + 2x is od[2 + x] when od starts at index 0 (its neighbours ev[1 + x], ev[2 + x]),
    // else ev[2 + x] (and 5 + 2x is od[2 + x], between ev[2 + x] and ev[3 + x]).
    const std::size_t pairs = w / 2;
    const auto last = [&](std::size_t x, std::size_t back) {
        return od[2 + x] + 1.0f * (kAlpha * (ev[2 + x - back] + ev[3 + x - back]));
    };
    if (oddFirst == 0) {
        for (std::size_t x = 0; x < pairs; ++x) {
            o[2 * x] = last(x, 1);
            o[2 * x + 1] = ev[2 + x];
        }
        if (w & 1)
            o[w - 1] = last(pairs, 1);
    } else {
        for (std::size_t x = 0; x < pairs; ++x) {
            o[2 * x] = ev[2 + x];
            o[2 * x + 1] = last(x, 0);
        }
        if (w & 1)
            o[w - 1] = ev[2 + pairs];
    }
}

// Scratch lines reused across nodes and strips, so a strip allocates only the planes it keeps.
thread_local std::vector<float> scratchEven, scratchOdd;
thread_local std::vector<float*> linesLow, linesHigh;
thread_local std::vector<float> copiesLow, copiesHigh;

// Where the lines of a column pass come from: rows first..last of the node from a low-in-y and a
// high-in-y child of equal x range. The lines are the children's own rows, lifted in place (the
// children are dropped once their parent is made), except where a mirrored position reads a row
// another line reads: that line is a copy. The same for every band.
struct ColumnPlan {
    std::vector<Source> map;
    std::vector<std::uint8_t> copy;  // per line
    std::size_t copies = 0, width = 0;
};

void planColumns(const MG2SubbandNode& node, const MG2SubbandNode& lo, const MG2SubbandNode& hi, Status rangeError,
                 Status widthError, ColumnPlan& plan)
{
    if (lo.rect.x0 != hi.rect.x0 || lo.rect.x1 != hi.rect.x1)
        fail(rangeError);
    if (lo.width() != hi.width())
        fail(widthError);
    plan.width = static_cast<std::size_t>(lo.width());
    plan.map = sourceMap(node.rect.y0, node.rect.y1, lo.lengthY, hi.lengthY, lo.rect.y0, lo.height(), hi.rect.y0,
                         hi.height());
    std::vector<std::uint8_t> taken[2] = {std::vector<std::uint8_t>(static_cast<std::size_t>(lo.height())),
                                          std::vector<std::uint8_t>(static_cast<std::size_t>(hi.height()))};
    // Rows a leaf's heir holds stay as they are.
    const std::int64_t kept[2] = {lo.heir ? lo.heir->rect.y0 - lo.rect.y0 : lo.height(),
                                  hi.heir ? hi.heir->rect.y0 - hi.rect.y0 : hi.height()};
    plan.copy.resize(plan.map.size());
    plan.copies = 0;
    for (std::size_t i = 0; i < plan.map.size(); ++i) {
        const Source& s = plan.map[i];
        plan.copy[i] = std::exchange(taken[s.high][static_cast<std::size_t>(s.index)], 1) | (s.index >= kept[s.high]);
        plan.copies += plan.copy[i];
    }
}

// Column pass of one band: lines[4 .. 4 + node height - 1] then hold the node's rows, child width each.
void columnPass(const MG2SubbandNode& node, MG2SubbandNode& lo, MG2SubbandNode& hi, std::size_t band,
                const ColumnPlan& plan, std::vector<float*>& lines, std::vector<float>& copies)
{
    const std::size_t w = plan.width;
    MG2SubbandNode* src[2] = {&lo, &hi};
    copies.resize(plan.copies * w);
    lines.resize(plan.map.size());
    std::size_t copy = 0;
    for (std::size_t i = 0; i < plan.map.size(); ++i) {
        MG2SubbandNode& c = *src[plan.map[i].high];
        float* row = c.rows()[band].data() + static_cast<std::size_t>(c.rect.y0 - c.top + plan.map[i].index) * w;
        if (plan.copy[i]) {
            lines[i] = &copies[copy++ * w];
            std::memcpy(lines[i], row, w * 4);
        } else {
            lines[i] = row;
        }
    }
    lift(lines.data(), node.rect.y0, node.rect.y1, w);
}

void collapseNode(MG2SubbandNode& node, std::uint32_t bands, InterruptSink* interrupt)
{
    if (node.isLeaf())
        return;
    for (int fy = 0; fy < 2; ++fy)
        for (int fx = 0; fx < 2; ++fx)
            collapseNode(*node.child[fx][fy], bands, interrupt);
    MG2SubbandNode& ll = *node.child[0][0];
    MG2SubbandNode& lh = *node.child[0][1];
    MG2SubbandNode& hl = *node.child[1][0];
    MG2SubbandNode& hh = *node.child[1][1];
    for (MG2SubbandNode* c : {&ll, &lh, &hl, &hh})
        if (c->rows().size() != bands)
            fail(8017);
    const std::int64_t w = node.width(), h = node.height();
    node.allocatePlanes(bands, false);  // every row is written below
    std::vector<std::vector<float>>& out = node.planes;
    const auto map = sourceMap(node.rect.x0, node.rect.x1, ll.lengthX, hl.lengthX, ll.rect.x0, ll.width(),
                               hl.rect.x0, hl.width());
    const PlainRun plain = plainRun(map, node.rect.x0 - 4);
    // Line index i holds position x0 - 4 + i; evenFirst is the first index of even position.
    const std::size_t count = map.size();
    const std::size_t evenFirst = ((node.rect.x0 - 4) & 1) ? 1 : 0, oddFirst = 1 - evenFirst;
    std::vector<float*>& t0 = linesLow;
    std::vector<float*>& t1 = linesHigh;
    std::vector<float>& ev = scratchEven;
    std::vector<float>& od = scratchOdd;
    ev.resize((count - evenFirst + 1) / 2);
    od.resize((count - oddFirst + 1) / 2);
    auto put = [&](std::size_t i, float v) {
        if (((i - evenFirst) & 1) == 0)
            ev[(i - evenFirst) / 2] = v;
        else
            od[(i - oddFirst) / 2] = v;
    };
    ColumnPlan planLow, planHigh;
    planColumns(node, ll, lh, 8024, 8025, planLow);
    planColumns(node, hl, hh, 8026, 8027, planHigh);
    for (std::uint32_t b = 0; b < bands; ++b) {
        columnPass(node, ll, lh, b, planLow, t0, copiesLow);
        if (interrupt && interrupt->interrupted())
            fail(kMG2Interrupt);
        columnPass(node, hl, hh, b, planHigh, t1, copiesHigh);
        if (interrupt && interrupt->interrupted())
            fail(kMG2Interrupt);
        if (t0.size() != t1.size())
            fail(8028);
        std::vector<float>& plane = out[b];
        for (std::int64_t r = 0; r < h; ++r) {
            const float* low = t0[4 + static_cast<std::size_t>(r)];
            const float* high = t1[4 + static_cast<std::size_t>(r)];
            for (std::size_t i = 0; i < plain.first; ++i)
                put(i, map[i].high ? high[map[i].index] : low[map[i].index]);
            for (std::size_t i = plain.last + 1; i < count; ++i)
                put(i, map[i].high ? high[map[i].index] : low[map[i].index]);
            // Between the mirrored ends the line is the plain interleave of the two rows.
            if (plain.first <= plain.last) {
                std::memcpy(&ev[(plain.evenStart - evenFirst) / 2], low + map[plain.evenStart].index,
                            ((plain.last - plain.evenStart) / 2 + 1) * sizeof(float));
                std::memcpy(&od[(plain.oddStart - oddFirst) / 2], high + map[plain.oddStart].index,
                            ((plain.last - plain.oddStart) / 2 + 1) * sizeof(float));
            }
            liftParities(ev.data(), od.data(), count, evenFirst, &plane[static_cast<std::size_t>(r * w)],
                         static_cast<std::size_t>(w));
        }
    }
    for (auto& row : node.child)
        for (auto& c : row)
            c.reset();
}

}  // namespace

void collapseMG2Tree(MG2SubbandNode& node, std::uint32_t bands, InterruptSink* interrupt)
{
    collapseNode(node, bands, interrupt);
}

// --- colour output -----------------------------------------------------------------------

namespace {

// Rounded and clamped to 0..max (NaN to 0), in selects the compiler can vectorise.
template <class T>
T sampleOf(float v, float max)
{
    v += 0.5f;
    v = v > 0.0f ? v : 0.0f;
    v = v > max ? max : v;
    return static_cast<T>(v);
}

// As sampleOf for bytes, as a 32-bit integer (the same value in 0..255): floats to integers and
// integers to bytes each vectorise, floats straight to bytes do not.
std::int32_t byteOf(float v)
{
    v += 0.5f;
    v = v > 0.0f ? v : 0.0f;
    v = v > 255.0f ? 255.0f : v;
    return static_cast<std::int32_t>(v);
}

thread_local std::vector<std::int32_t> byteLine;

// One row of three bands of bytes from Y and the two colour differences, through 3 * w integers in q.
[[gnu::target_clones("avx2", "default")]] void rgbBytes(const float* __restrict Yp, const float* __restrict c1p,
                                                        const float* __restrict c2p, std::int32_t* __restrict q,
                                                        std::int64_t w, std::uint8_t* const* row)
{
    std::int32_t* __restrict q0 = q;
    std::int32_t* __restrict q1 = q0 + w;
    std::int32_t* __restrict q2 = q1 + w;
    for (std::int64_t x = 0; x < w; ++x) {
        const float Y = Yp[x], c1 = c1p[x], c2 = c2p[x];
        q0[x] = byteOf(Y + 0.9452160596847534f * c1 + 0.6327160596847534f * c2);
        q1[x] = byteOf(Y - 0.28935185074806213f * c1 - 0.6018518805503845f * c2);
        q2[x] = byteOf(Y - 1.0995370149612427f * c1 + 1.7129629850387573f * c2);
    }
    for (int b = 0; b < 3; ++b) {
        const std::int32_t* __restrict in = q + b * w;
        std::uint8_t* __restrict out = row[b];
        for (std::int64_t x = 0; x < w; ++x)
            out[x] = static_cast<std::uint8_t>(in[x]);
    }
}

template <class T>
void put(std::uint8_t* row, std::int64_t x, float v, float max)
{
    const T t = sampleOf<T>(v, max);
    std::memcpy(row + x * static_cast<std::int64_t>(sizeof(T)), &t, sizeof(T));
}

template <class T>
void writeTyped(SceneBuffer& win, std::int64_t w, std::int64_t h, const std::vector<std::vector<float>>& p, float max)
{
    const std::size_t bands = p.size();
    const std::size_t stride = std::size_t{win.totalWidth()} * sizeof(T);
    for (std::int64_t y = 0; y < h; ++y) {
        const std::size_t at = static_cast<std::size_t>(y * w);
        std::uint8_t* row[4];
        for (std::size_t b = 0; b < bands; ++b)
            row[b] = win.bandWindow(b) + static_cast<std::size_t>(y) * stride;
        if (bands == 1) {
            const float* y0 = p[0].data() + at;
            for (std::int64_t x = 0; x < w; ++x)
                put<T>(row[0], x, y0[x], max);
            continue;
        }
        const float* Yp = p[0].data() + at;
        const float* c1p = p[1].data() + at;
        const float* c2p = p[2].data() + at;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            // Three bands of bytes, the usual case: in loops that vectorise.
            if (bands == 3) {
                byteLine.resize(3 * static_cast<std::size_t>(w));
                rgbBytes(Yp, c1p, c2p, byteLine.data(), w, row);
                continue;
            }
        }
        for (std::int64_t x = 0; x < w; ++x) {
            const float Y = Yp[x], c1 = c1p[x], c2 = c2p[x];
            const float r = Y + 0.9452160596847534f * c1 + 0.6327160596847534f * c2;
            const float g = Y - 0.28935185074806213f * c1 - 0.6018518805503845f * c2;
            const float bl = Y - 1.0995370149612427f * c1 + 1.7129629850387573f * c2;
            if (bands == 3) {
                put<T>(row[0], x, r, max);
                put<T>(row[1], x, g, max);
                put<T>(row[2], x, bl, max);
                continue;
            }
            const float top = 2 * max;
            const float c = std::clamp(2 * (max - r), 0.0f, top);
            const float m = std::clamp(2 * (max - g), 0.0f, top);
            const float yy = std::clamp(2 * (max - bl), 0.0f, top);
            const float t = std::min({c, m, yy});
            float k = p[3][at + static_cast<std::size_t>(x)];
            k = k > t ? t : (k > 0 ? k : 0);
            const float K = t - k;
            put<T>(row[0], x, c - K, max);
            put<T>(row[1], x, m - K, max);
            put<T>(row[2], x, yy - K, max);
            put<T>(row[3], x, K, max);
        }
    }
}

}  // namespace

Status writeMG2Strip(SceneBuffer& win, std::int64_t w, std::int64_t h, const std::vector<std::vector<float>>& p)
{
    const std::size_t bands = p.size();
    // Any other layout would leave the caller's planes unwritten and report success: refuse it.
    if ((bands != 1 && bands != 3 && bands != 4) || win.bandCount() != bands)
        return kMG2BadColorConversion;
    if (w > win.windowWidth() || h > win.windowHeight())
        return 8018;
    for (std::size_t b = 0; b < bands; ++b)
        if (p[b].size() < static_cast<std::size_t>(w * h))
            return 8017;
    switch (win.pixel().dataType()) {
    case kUInt8: writeTyped<std::uint8_t>(win, w, h, p, 255.0f); return 0;
    case kUInt16: writeTyped<std::uint16_t>(win, w, h, p, 65535.0f); return 0;
    case kFloat32:
        if (bands == 4)
            return kMG2BadColorConversion;
        writeTyped<float>(win, w, h, p, 3.4028234663852886e+38f);
        return 0;
    default: return kMG2BadColorConversion;
    }
}

// --- strip decoder -----------------------------------------------------------------------

namespace {

// Rows a leaf's planes hold beyond its rectangle, at most: decoding runs on to the end of a cell
// only when the cell ends within them.
constexpr std::int64_t kLeafSlack = 16;

// A leaf's planes, with room for the rows of a few strips: the next strips' leaves take them over
// until their rows run past the end.
void takeLeafPlanes(MG2SubbandNode& leaf, std::uint32_t bands)
{
    leaf.releasePlanes();
    leaf.planes.resize(bands);
    leaf.top = leaf.rect.y0;
    const auto size = static_cast<std::size_t>(leaf.width() * 2 * (leaf.height() + kLeafSlack));
    for (auto& p : leaf.planes)
        p = planePool.take(size, false);
}

float* rowOf(MG2SubbandNode& leaf, std::uint32_t band, std::int64_t y, std::int64_t x)
{
    return &leaf.planes[band][static_cast<std::size_t>((y - leaf.top) * leaf.width() + (x - leaf.rect.x0))];
}

// Zeroes rect r of one band of a leaf's planes, or of all of them.
void zeroRows(MG2SubbandNode& leaf, const MG2Rect& r, std::optional<std::uint32_t> band = std::nullopt)
{
    for (std::uint32_t b = 0; b < leaf.planes.size(); ++b)
        if (!band || b == *band)
            for (std::int64_t y = r.y0; y <= r.y1; ++y) {
                float* row = rowOf(leaf, b, y, r.x0);
                std::fill(row, row + r.width(), 0.0f);
            }
}

}  // namespace

MG2Rect MG2StripDecoder::stripRect(std::int64_t i) const
{
    if (clipped_.empty())
        return MG2Rect{};
    MG2Rect r{clipped_.x0, clipped_.y0 + i * stripHeight_, clipped_.x1, 0};
    r.y1 = std::min(clipped_.y1, r.y0 + stripHeight_ - 1);
    return r.empty() ? MG2Rect{} : r;
}

void MG2StripDecoder::ask()
{
    if (interrupt_ && interrupt_->interrupted())
        fail(kMG2Interrupt);
}

void MG2StripDecoder::decodeLeaves(MG2SubbandNode& node)
{
    if (node.isLeaf()) {
        decodeLeaf(node);
        return;
    }
    // Sequence order: the low band first, then the details from coarse to fine.
    decodeLeaves(*node.child[0][0]);
    decodeLeaves(*node.child[1][0]);
    decodeLeaves(*node.child[0][1]);
    decodeLeaves(*node.child[1][1]);
}

void MG2StripDecoder::carryRows(MG2SubbandNode& t, MG2SubbandNode& u, bool root)
{
    if (t.isLeaf() != u.isLeaf())
        fail(8013);
    if (!u.isLeaf()) {
        for (int fx = 0; fx < 2; ++fx)
            for (int fy = 0; fy < 2; ++fy)
                carryRows(*t.child[fx][fy], *u.child[fx][fy], false);
        return;
    }
    const std::uint32_t bands = decoder_.bands();
    if (u.rect.empty())
        return;
    if (!t.rect.empty() && u.rect.y0 <= t.lastRow) {
        // Strips run down the image over one column range.
        if (u.rect.x0 != t.rect.x0 || u.rect.x1 != t.rect.x1 || u.rect.y0 < t.rect.y0)
            fail(8014);
        if (t.planes.size() != bands)
            fail(8017);
        if (root) {
            // The root's planes are the strip's output: copied.
            takeLeafPlanes(u, bands);
            const std::int64_t room = static_cast<std::int64_t>(u.planes[0].size()) / u.width();
            u.lastRow = std::min(t.lastRow, u.rect.y0 + room - 1);
            const auto from = static_cast<std::size_t>((u.rect.y0 - t.top) * t.width());
            const auto count = static_cast<std::size_t>((u.lastRow - u.rect.y0 + 1) * u.width());
            for (std::uint32_t b = 0; b < bands; ++b)
                std::memcpy(u.planes[b].data(), t.planes[b].data() + from, count * sizeof(float));
        } else {
            u.releasePlanes();
            u.planes = std::move(t.planes);
            u.top = t.top;
            u.lastRow = t.lastRow;
            t.heir = &u;
        }
    } else {
        takeLeafPlanes(u, bands);
        u.lastRow = u.rect.y0 - 1;
    }
    if (u.sequence < neededFrom_.size())
        neededFrom_[u.sequence] = u.lastRow + 1;
}

MG2StripDecoder::OpenBlock& MG2StripDecoder::openBlock(MG2SubbandReader& reader, std::uint32_t index)
{
    auto found = open_.find(blockKey(reader, index));
    if (found != open_.end()) {
        found->second.strip = stripIndex_;
        return found->second;
    }
    OpenBlock ob;
    bool owned = false;
    if (const Status s = reader.fetchBlock(index, ob.block, owned))
        fail(s);
    if (owned)
        ob.owned.reset(ob.block);
    ob.pieces.resize(ob.block->pieces.size());
    for (std::size_t c = 0; c < ob.pieces.size(); ++c) {
        const MG2Piece* piece = ob.block->pieces[c].get();
        if (!piece)
            continue;
        auto open = std::make_unique<OpenPiece>();
        if (const Status s = open->table.build(piece->counts.data(), piece->symbols.data()))
            fail(s);
        if (const Status s = reader.pieceBytes(*piece, open->bytes))
            fail(s);
        ob.pieces[c] = std::move(open);
    }
    ob.strip = stripIndex_;
    return open_.emplace(blockKey(reader, index), std::move(ob)).first->second;
}

void MG2StripDecoder::decodeLeaf(MG2SubbandNode& leaf)
{
    if (leaf.rect.empty())
        return;
    const std::uint32_t bands = decoder_.bands();
    const std::int64_t lw = leaf.width();
    if (leaf.planes.size() != bands) {
        takeLeafPlanes(leaf, bands);
        leaf.lastRow = leaf.rect.y0 - 1;
    } else if ((leaf.rect.y1 + kLeafSlack - leaf.top + 1) * lw > static_cast<std::int64_t>(leaf.planes[0].size())) {
        // The rows of the planes taken over run out: the rows held move to their top.
        const auto from = static_cast<std::size_t>((leaf.rect.y0 - leaf.top) * lw);
        const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, leaf.lastRow - leaf.rect.y0 + 1) * lw);
        if ((leaf.height() + kLeafSlack) * lw <= static_cast<std::int64_t>(leaf.planes[0].size())) {
            for (auto& p : leaf.planes)
                std::memmove(p.data(), p.data() + from, count * sizeof(float));
            leaf.top = leaf.rect.y0;
        } else {
            // A leaf taller than the one the planes were made for: new ones.
            std::vector<std::vector<float>> held = std::move(leaf.planes);
            takeLeafPlanes(leaf, bands);
            for (std::uint32_t b = 0; b < bands; ++b) {
                std::memcpy(leaf.planes[b].data(), held[b].data() + from, count * sizeof(float));
                planePool.give(std::move(held[b]));
            }
        }
    }
    if (leaf.lastRow >= leaf.rect.y1)
        return;
    MG2Rect part{leaf.rect.x0, leaf.lastRow + 1, leaf.rect.x1, leaf.rect.y1};
    const std::uint32_t n = leaf.sequence;
    MG2SubbandReader* reader = n < 3 * decoder_.levels() + 1 ? decoder_.reader(n) : nullptr;
    if (!reader) {
        zeroRows(leaf, part);
        leaf.lastRow = part.y1;
        return;
    }
    reader->blocksMeeting(part, blocks_);
    // The rows on to the first end of a cell that the last row reaches, so that no cell is left
    // half read for the next strip to resume.
    std::int64_t cellsEnd = std::numeric_limits<std::int64_t>::max();
    for (std::uint32_t blockIndex : blocks_) {
        const OpenBlock& ob = openBlock(*reader, blockIndex);
        const MG2Rect& br = ob.block->rect;
        if (br.y1 < part.y1)
            continue;
        for (const auto& piece : ob.block->pieces)
            if (piece) {
                const std::int64_t th = piece->tileH;
                cellsEnd = std::min({cellsEnd, br.y0 + ((part.y1 - br.y0) / th + 1) * th - 1, br.y1});
            }
    }
    if (cellsEnd > part.y1 && cellsEnd - part.y1 <= kLeafSlack) {
        part.y1 = cellsEnd;
        if (!reader->tiled())
            reader->blocksMeeting(part, blocks_);
    }
    // Blocks that cover the subband once each write every value of the rows; other layouts may
    // leave some unwritten.
    if (!reader->tiled())
        zeroRows(leaf, part);
    leaf.lastRow = part.y1;
    const float levelFactor = static_cast<float>(1.0 / std::pow(1.5133282207855925, level_));
    const std::uint8_t dither[2] = {reader->ditherX(), reader->ditherY()};
    for (std::uint32_t blockIndex : blocks_) {
        OpenBlock& ob = openBlock(*reader, blockIndex);
        const MG2Rect& br = ob.block->rect;
        const MG2Rect hit = br.intersect(part);
        for (std::uint32_t c = 0; c < bands; ++c) {
            const MG2Piece* piece = ob.block->pieces[c].get();
            if (!piece) {
                if (reader->tiled())
                    zeroRows(leaf, hit, c);
                continue;
            }
            OpenPiece& open = *ob.pieces[c];
            const float step = piece->step * (levelFactor / leaf.weight);
            if (!open.dequantizer || std::bit_cast<std::uint32_t>(open.dequantizer->step()) != std::bit_cast<std::uint32_t>(step))
                open.dequantizer = dequantizerFor(step);
            const std::int64_t tw = piece->tileW, th = piece->tileH;
            const std::int64_t cols = (br.width() + tw - 1) / tw, rows = (br.height() + th - 1) / th;
            const std::int64_t r0 = (hit.y0 - br.y0) / th, r1 = (hit.y1 - br.y0) / th;
            const std::int64_t c0 = (hit.x0 - br.x0) / tw, c1 = (hit.x1 - br.x0) / tw;
            for (std::int64_t r = r0; r <= r1 && r < rows; ++r) {
                for (std::int64_t k = c0; k <= c1 && k < cols; ++k) {
                    const std::int64_t tx = br.x0 + k * tw, ty = br.y0 + r * th;
                    const MG2Rect cell{tx, ty, std::min(tx + tw - 1, br.x1), std::min(ty + th - 1, br.y1)};
                    const MG2Rect region = cell.intersect(part);
                    if (region.empty())
                        continue;
                    const std::uint32_t subtile = static_cast<std::uint32_t>(r * cols + k);
                    const std::uint8_t* bytes = nullptr;
                    std::size_t size = 0;
                    piece->subtileSpan(open.bytes, subtile, bytes, size);
                    ask();
                    const MG2EntropyState* resume =
                        open.states.empty() || !open.states[subtile] ? nullptr : &*open.states[subtile];
                    const MG2Rect rel{region.x0 - tx, region.y0 - ty, region.x1 - tx, region.y1 - ty};
                    float* at = rowOf(leaf, c, region.y0, region.x0);
                    auto stopped = decodeSubtileDequantized(open.table, bytes, size, at, lw, *open.dequantizer,
                                                            cell.width(), cell.height(), rel, resume);
                    if (stopped && open.states.empty())
                        open.states.resize(piece->subtileOffsets.size());
                    if (!open.states.empty())
                        open.states[subtile] = stopped;
                    ask();
                    if (decoder_.dither() && c == 0)
                        ditherMG2(region, dither, at, lw, step);
                }
            }
        }
        // Every row of the block decoded: no later strip reads it.
        if (br.y1 <= part.y1)
            open_.erase(blockKey(*reader, blockIndex));
    }
}

std::shared_ptr<const MG2Dequantizer> MG2StripDecoder::dequantizerFor(float step)
{
    const auto key = std::bit_cast<std::uint32_t>(step);
    auto found = dequantizers_.find(key);
    if (found != dequantizers_.end())
        return found->second;
    // A step of every piece would make a table each: the cache stays small.
    if (dequantizers_.size() >= 64)
        dequantizers_.clear();
    return dequantizers_.emplace(key, std::make_shared<const MG2Dequantizer>(step)).first->second;
}

void MG2StripDecoder::closeUnusedBlocks()
{
    // Blocks above the rows the next strip still has to decode.
    std::erase_if(open_, [this](const auto& entry) {
        const std::size_t subband = entry.first >> 32;
        return subband >= neededFrom_.size() || entry.second.block->rect.y1 < neededFrom_[subband];
    });
}

Status MG2StripDecoder::begin(const MG2Rect& codedRect, std::int32_t codedLevel, std::int32_t stripHeight)
{
    try {
        if (begun_) {
            current_.reset();
            next_.reset();
            open_.clear();
            decoder_.unlockIfShared();
            begun_ = false;
        }
        if (stripHeight < 1)
            return kInvalidArgument;
        requested_ = codedRect;
        level_ = codedLevel;
        stripHeight_ = stripHeight;
        if (const Status s = decoder_.lockIfShared())
            return s;
        begun_ = true;
        stripIndex_ = 0;
        const MG2Header& h = decoder_.header();
        clipped_ = codedRect.intersect(
            MG2Rect{0, 0, sizeAtLevel(h.width, codedLevel) - 1, sizeAtLevel(h.height, codedLevel) - 1});
        stripCount_ = clipped_.empty() ? 0 : (clipped_.y1 - clipped_.y0 + stripHeight) / stripHeight;
        return 0;
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    } catch (...) {
        return kMG2SomethingWrong;
    }
}

void MG2StripDecoder::runStrip(SceneBuffer& window, Status& status)
{
    const MG2Header& h = decoder_.header();
    const std::uint32_t bands = decoder_.bands();
    current_.reset();
    // The tree made by the last strip holds the rows it carried over; only the rest is decoded.
    current_ = next_ ? std::move(next_) : buildMG2Tree(stripRect(stripIndex_), level_, h.width, h.height, h.levels);
    decodeLeaves(*current_);
    const MG2Rect following = stripRect(stripIndex_ + 1);
    if (!following.empty()) {
        next_ = buildMG2Tree(following, level_, h.width, h.height, h.levels);
        neededFrom_.assign(3 * std::size_t{h.levels} + 1, std::numeric_limits<std::int64_t>::max());
        carryRows(*current_, *next_, true);
        closeUnusedBlocks();
    }
    collapseMG2Tree(*current_, bands, interrupt_);
    status = writeMG2Strip(window, current_->width(), current_->height(), current_->planes);
}

Status MG2StripDecoder::decodeStrip(SceneBuffer& window)
{
    try {
        const MG2Rect r = stripRect(stripIndex_);
        Status status = 0;
        if (!r.empty() && stripIndex_ < stripCount_) {
            if (const Status s = decoder_.beginStreamAccess())
                return s;
            try {
                runStrip(window, status);
            } catch (...) {
                decoder_.endStreamAccess();
                throw;
            }
            const Status e = decoder_.endStreamAccess();
            if (!status)
                status = e;
        }
        ++stripIndex_;
        return status;
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    } catch (...) {
        return kMG2SomethingWrong;
    }
}

Status MG2StripDecoder::end()
{
    current_.reset();
    next_.reset();
    open_.clear();
    if (begun_) {
        begun_ = false;
        return decoder_.unlockIfShared();
    }
    return 0;
}

}  // namespace mrsid
