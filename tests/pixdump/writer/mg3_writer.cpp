// The MG3 test writer: transform, colour step, block coding, segment sequence and container.
#include "tests/pixdump/writer/mg3_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace mg3writer {

namespace {

using detail::BlockOrder;

// Appends the low width bytes of v, highest byte first, so files come out alike on any host. A
// width of 0 appends nothing, which is how objectHeader leaves out a zero key. Bits above the
// width are dropped silently; callers check ranges where that matters.
void put(std::vector<uint8_t>& out, uint64_t v, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putDouble(std::vector<uint8_t>& out, double d)
{
    uint64_t bits = 0;
    // Copying the bits and sending them through put gives the same big-endian order as the
    // integers; appending the double's memory directly would depend on the host.
    std::memcpy(&bits, &d, sizeof bits);
    put(out, bits, 8);
}

bool inside(const Window& w, uint32_t x, uint32_t y) { return x >= w.x0 && x <= w.x1 && y >= w.y0 && y <= w.y1; }

// There is no three-byte form: 300 takes 2 bytes, but 70000 already takes 4. Zero takes none, so a
// zero key is absent from the header.
unsigned widthFor(uint64_t v) { return v == 0 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 4; }

// Packs a key width of 0, 1, 2 or 4 bytes into the two-bit code used in the second header byte.
unsigned widthCode(unsigned w) { return w == 0 ? 0 : w == 1 ? 1 : w == 2 ? 2 : 3; }

uint32_t colourSpaceOf(uint32_t bands) { return bands == 1 ? 1 : bands == 3 ? 10 : 5; }

uint8_t colourCodeOf(const Options& o, uint32_t bands)
{
    // Zero means "choose for me". Three bands then get 10, which readerLift maps to the inverse
    // step, and any other band count gets 1, which has no step, since applyLift refuses to work on
    // fewer than three bands.
    if (o.colourCode != 0)
        return o.colourCode;
    return bands == 3 ? 10 : 1;
}

// Sizes of the reconstruction at every level: n[k] for k = 0..L (n[L] the tile).
std::vector<std::pair<uint32_t, uint32_t>> levelSizes(uint32_t w, uint32_t h, uint32_t levels)
{
    std::vector<std::pair<uint32_t, uint32_t>> n(levels + 1);
    n[levels] = {w, h};
    // Each level halves the one above and rounds up, because the even positions go to the low
    // band. A width of 13 with two levels gives 13, 7, 4. With no levels the loop does not run and
    // n[0] is the tile itself.
    for (uint32_t k = levels; k >= 1; --k)
        n[k - 1] = {(n[k].first + 1) / 2, (n[k].second + 1) / 2};
    return n;
}

void checkGeometry(uint32_t w, uint32_t h, uint32_t levels, uint32_t blockSize, uint32_t bands)
{
    if (bands == 0)
        throw std::invalid_argument("no bands");
    // The tile info stores the block size in two bytes, so a larger one could not be written.
    if (blockSize == 0 || blockSize > 0xFFFF)
        throw std::invalid_argument("block size");
    if (levels > 30)
        throw std::invalid_argument("too many levels");
    // The image and every synthesised level (N_1 .. N_L) are at least 3 x 3; S0 may be smaller.
    const auto n = levelSizes(w, h, levels);
    // Sizes only shrink towards n[0], so testing n[1] covers every synthesised level. A width of 5
    // with two levels gives 5, 3, 2 and passes: n[1] is 3, and the 2 belongs to S0.
    const auto& coarsest = n[levels == 0 ? 0 : 1];
    if (coarsest.first < 3 || coarsest.second < 3)
        throw std::invalid_argument("a level smaller than 3 x 3");
}

// The decoder's colour step for a stored code, and the writer's (its opposite).
enum class Lift { None, Forward, Inverse };
// Gives the direction the reader runs for a code. tileOf applies the opposite before coding, and
// referenceInverse applies this one, so a new code must be added here for both sides to agree.
Lift readerLift(uint8_t code)
{
    switch (code) {
    case 1:
        return Lift::None;
    case 4:
    case 7:
        return Lift::Forward;
    case 10:
    case 13:
        return Lift::Inverse;
    default:
        throw std::invalid_argument("colour code without a step");
    }
}

// Works in place on coefficients, not pixels, and covers every subband, including the residual low
// bands. Bands after the third are left alone. It relies on the first three bands having equally
// sized subbands.
void applyLift(Coefficients& c, Lift lift)
{
    if (lift == Lift::None)
        return;
    if (c.bands < 3)
        throw std::invalid_argument("colour step needs three bands");
    for (size_t s = 0; s < c.data[0].size(); ++s) {
        auto &b0 = c.data[0][s], &b1 = c.data[1][s], &b2 = c.data[2][s];
        for (size_t i = 0; i < b0.size(); ++i) {
            // Sparse coefficients make all-zero triples common before the inverse step, and they
            // are left as they are. The shortcut is limited to Inverse, so the forward step visits
            // every triple.
            if (lift == Lift::Inverse && b0[i] == 0 && b1[i] == 0 && b2[i] == 0)
                continue;
            const auto t = lift == Lift::Forward ? detail::colourForward(b0[i], b1[i], b2[i])
                                                 : detail::colourInverse(b0[i], b1[i], b2[i]);
            b0[i] = t[0];
            b1[i] = t[1];
            b2[i] = t[2];
        }
    }
}

// Data is indexed by band, then by subband number as laid out by subbands(), with each subband
// stored row by row. There are 4 * levels + 1 subbands per band, all zero at first.
Coefficients emptyCoefficients(uint32_t w, uint32_t h, uint32_t bands, uint32_t levels, uint32_t blockSize)
{
    Coefficients c;
    c.width = w;
    c.height = h;
    c.bands = bands;
    c.levels = levels;
    const auto table = subbands(w, h, levels, blockSize);
    c.data.assign(bands, {});
    for (auto& band : c.data)
        for (const auto& sb : table)
            band.emplace_back(size_t(sb.width) * sb.height, 0);
    return c;
}

// Forward 5/3 of every band, rows then columns, finest level first.
Coefficients forwardTransform(const Image& image, const Options& o)
{
    const uint32_t w = image.width, h = image.height, L = o.levels;
    // The block size affects just the block counts in the subband table, not the subband sizes, so
    // any nonzero value would do here; subbands() throws on zero.
    Coefficients c = emptyCoefficients(w, h, image.bands, L, std::max<uint32_t>(1, o.blockSize));
    for (uint32_t b = 0; b < image.bands; ++b) {
        uint32_t cw = w, ch = h;
        std::vector<int32_t> cur(size_t(w) * h);
        // Image samples are interleaved by band, so band b of pixel i lies at i * bands + b.
        for (size_t i = 0; i < cur.size(); ++i)
            cur[i] = image.samples[i * image.bands + b];
        for (uint32_t k = L; k >= 1; --k) {
            // Rows come before columns here, and synthesize undoes columns before rows. Integer
            // lifting rounds at each step, so swapping the order on one side alone would break
            // exact reconstruction.
            for (uint32_t y = 0; y < ch; ++y)
                detail::forward53(&cur[size_t(y) * cw], cw);
            detail::forward53(cur.data(), ch, cw, cw, 1);  // every column at once
            const uint32_t lw = (cw + 1) / 2, lh = (ch + 1) / 2, hw = cw / 2;
            auto& ll = c.data[b][4 * k - 3];
            auto& hl = c.data[b][4 * k - 2];
            auto& lh_ = c.data[b][4 * k - 1];
            auto& hhb = c.data[b][4 * k];
            std::vector<int32_t> low(size_t(lw) * lh);
            for (uint32_t y = 0; y < ch; ++y) {
                for (uint32_t x = 0; x < cw; ++x) {
                    const int32_t v = cur[size_t(y) * cw + x];
                    // After the in-place transform even positions hold low values and odd ones
                    // high values. The parity of y and x therefore picks the subband: for example
                    // row 2, column 5 goes to hl at row 1, column 2.
                    if (y % 2 == 0 && x % 2 == 0)
                        low[size_t(y / 2) * lw + x / 2] = v;
                    else if (y % 2 == 0)
                        hl[size_t(y / 2) * hw + x / 2] = v;
                    else if (x % 2 == 0)
                        lh_[size_t(y / 2) * lw + x / 2] = v;
                    else
                        hhb[size_t(y / 2) * hw + x / 2] = v;
                }
            }
            // Splits each low value into two parts that the reader adds together again: 7 becomes
            // 3 in ll and 4 carried on, and -7 becomes -3 and -4. Without the option ll stays zero
            // and the whole value is carried on.
            if (o.residualLow) {
                for (size_t i = 0; i < low.size(); ++i) {
                    ll[i] = low[i] / 2;
                    low[i] -= ll[i];
                }
            }
            cur = std::move(low);
            cw = lw;
            ch = lh;
        }
        // What is left after the last level is the coarsest low band. With no levels it is the
        // untransformed band itself.
        c.data[b][0] = std::move(cur);
    }
    return c;
}

// One entry of the segment sequence: either a single coded plane, or a run of count absent planes
// whose block, band and plane name the first of them. The data pointer refers to bytes owned by
// the TileCode, which must outlive the items and stay unchanged meanwhile.
struct Item {
    bool present = false, raw = false;
    uint64_t count = 1;
    BlockRef block;
    uint32_t band = 0, plane = 0, blockPos = 0;
    const std::vector<uint8_t>* data = nullptr;
};

// Walks all planes in stored order (block position, then band, then plane) and folds consecutive
// absent planes into runs. A run may cross from one band or block into the next, so a reader has
// to count planes to know where it is.
std::vector<Item> sequenceOf(const TileCode& tile)
{
    const Options& o = tile.options;
    // A run count has to fit its header field: 54 bits in the wide form, 27 in the narrow one. The
    // maxRun option can only lower that limit, and a longer run continues in a further item.
    const uint64_t runLimit = std::min<uint64_t>(o.maxRun ? o.maxRun : UINT64_MAX,
                                                 o.wideCounts ? (uint64_t(1) << 54) - 1 : (uint64_t(1) << 27) - 1);
    std::vector<Item> items;
    for (uint32_t pos = 0; pos < tile.blocks.size(); ++pos) {
        const CodedBlock& cb = tile.blocks[pos];
        for (uint32_t b = 0; b < tile.bands; ++b) {
            const CodedBand& band = cb.bands[b];
            for (uint32_t p = 0; p < kPlaneCount; ++p) {
                // Segments are contiguous from band.first, so plane p is found at p - first. With
                // first at 28, planes 0 to 27 join a run and plane 28 takes segments[0]. The
                // emptiness test comes first because a band without segments has no index to use.
                if (!band.segments.empty() && p >= band.first && p <= band.last) {
                    const Segment& seg = band.segments[p - band.first];
                    items.push_back({true, seg.raw, 1, cb.ref, b, p, pos, &seg.bytes});
                } else if (!items.empty() && !items.back().present && items.back().count < runLimit) {
                    ++items.back().count;
                } else {
                    items.push_back({false, false, 1, cb.ref, b, p, pos, nullptr});
                }
            }
        }
    }
    return items;
}

// Chunks of the sequence: [begin, end) item ranges. A chunk ends after a present segment.
std::vector<std::pair<size_t, size_t>> chunksOf(const std::vector<Item>& items, const Options& o)
{
    std::vector<std::pair<size_t, size_t>> chunks;
    // With no chunks nothing would carry the segments, so a present item is refused here; the
    // absent runs are simply not written.
    if (o.layout == 3 && o.emptyChunks) {
        for (const Item& it : items)
            if (it.present)
                throw std::invalid_argument("an empty chunk list needs all-zero coefficients");
        return chunks;
    }
    size_t begin = 0;
    if (o.layout == 3 && o.chunkBlocks > 0) {
        size_t lastPresent = SIZE_MAX;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].present)
                continue;
            // Cuts when two successive present segments belong to different groups of chunkBlocks
            // blocks. With chunkBlocks at 2, presents in blocks 1 and 2 fall in groups 0 and 1, so
            // the chunk ends after block 1's segment and the absent run between them opens the
            // next chunk.
            if (lastPresent != SIZE_MAX &&
                items[i].blockPos / o.chunkBlocks != items[lastPresent].blockPos / o.chunkBlocks) {
                chunks.push_back({begin, lastPresent + 1});
                begin = lastPresent + 1;
            }
            lastPresent = i;
        }
    }
    // The last chunk takes everything left, trailing absent runs included. When no splitting was
    // asked for it is the only chunk and covers the whole sequence.
    chunks.push_back({begin, items.size()});
    return chunks;
}

// Object header bytes for the given fields; the length field's position within them.
struct HeaderBytes {
    std::vector<uint8_t> bytes;
    size_t lengthField = 0;
    unsigned lengthWidth = 0;
};

// The file-wide header form (field widths, extra value) comes from the first tile's options.
HeaderBytes objectHeader(uint8_t type, uint32_t keyA, uint32_t keyB, uint32_t id, bool options, uint8_t optA,
                         uint8_t optB, uint64_t length, const Options& form, bool toEnd)
{
    HeaderBytes h;
    unsigned lw = form.lengthWidth;
    if (toEnd)
        lw = 8;
    else if (lw == 0)
        lw = length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFFFFu ? 4 : 8;
    // The 8-byte case is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t maxOf = lw == 8 ? UINT64_MAX : (uint64_t(1) << (8 * lw)) - 1;
    if (length > maxOf)
        throw std::invalid_argument("payload length does not fit its field");
    // A fixed keyWidth makes both keys take that many bytes even when they are zero; otherwise
    // each key takes the least width that holds it.
    const unsigned wa = form.keyWidth ? form.keyWidth : widthFor(keyA);
    const unsigned wb = form.keyWidth ? form.keyWidth : widthFor(keyB);
    if (wa < widthFor(keyA) || wb < widthFor(keyB))
        throw std::invalid_argument("key does not fit its field");
    h.bytes.push_back(uint8_t(type | (options ? 0x40 : 0)));
    // From the top: two bits for the width of key A, two for key B, one for the extra value, one
    // for the id, and two for the length width. Key A 3, no key B, id 5 and length 300 give 0x40 +
    // 0x04 + 0x01 = 0x45.
    h.bytes.push_back(uint8_t(widthCode(wa) << 6 | widthCode(wb) << 4 | (form.extraValue ? 0x08 : 0) |
                              (id ? 0x04 : 0) | (lw == 1 ? 0 : lw == 2 ? 1 : lw == 4 ? 2 : 3)));
    put(h.bytes, keyA, wa);
    put(h.bytes, keyB, wb);
    if (form.extraValue)
        put(h.bytes, form.extraValue, 4);
    // An id of 0 is not written at all, so it cannot be told apart from having no id. encodeMosaic
    // numbers its tiles from 1.
    if (id)
        put(h.bytes, id, 4);
    if (options) {
        h.bytes.push_back(optA);
        h.bytes.push_back(optB);
    }
    // The position is noted before the length is written, so the layout can point at the field
    // itself.
    h.lengthField = h.bytes.size();
    h.lengthWidth = lw;
    // All ones stands for "up to the end of the file"; the true length then appears only in the
    // layout.
    put(h.bytes, toEnd ? UINT64_MAX : length, lw);
    return h;
}

std::vector<uint8_t> pixelValue(const PixelValue& p)
{
    std::vector<uint8_t> out;
    put(out, p.samples.size(), 2);
    out.push_back(p.kind);
    const unsigned w = (p.kind == 7 || p.kind == 8) ? 2 : 1;
    // Going through uint32_t keeps the two's complement bits, of which put writes the low bytes:
    // -1 becomes FFFF for kinds 7 and 8, and FF for the others.
    for (int32_t s : p.samples)
        put(out, uint64_t(uint32_t(s)), w);
    return out;
}

// One flag byte, then the parts that are set, in the order of their flag bits. Nothing else marks
// which parts follow, so the order of the appends below has to match the flags.
std::vector<uint8_t> propertiesPayload(const TileProperties& p)
{
    std::vector<uint8_t> body;
    uint8_t flags = 0;
    if (p.geo)
        flags |= 1;
    if (p.integer)
        flags |= 2;
    if (p.noData)
        flags |= 4;
    if (p.background)
        flags |= 8;
    body.push_back(flags);
    if (p.geo)
        for (double d : *p.geo)
            putDouble(body, d);
    if (p.integer)
        put(body, uint32_t(*p.integer), 4);
    if (p.noData) {
        const auto v = pixelValue(*p.noData);
        body.insert(body.end(), v.begin(), v.end());
    }
    if (p.background) {
        const auto v = pixelValue(*p.background);
        body.insert(body.end(), v.begin(), v.end());
    }
    return body;
}

// Collects the file bytes and, alongside them, the absolute offsets of every object. It keeps a
// reference to the first tile's options, which must outlive it, and needs the exact object count
// in advance, since the last object may use a different length form.
class FileBuilder {
public:
    FileBuilder(const Options& first, size_t objectCount) : form_(first), remaining_(objectCount)
    {
        bytes_.insert(bytes_.end(), {'m', 's', 'i', 'd'});
        bytes_.insert(bytes_.end(), first.version.begin(), first.version.end());
    }

    // Appends an object; fix(headerLength, payload) may patch the payload once the header is known.
    ObjectLayout add(uint8_t type, uint32_t keyA, uint32_t keyB, uint32_t id, bool options, uint8_t optB,
                     std::vector<uint8_t> payload,
                     const std::function<void(uint64_t headerLength, std::vector<uint8_t>&)>& fix = {})
    {
        // Counts down on each call, so objectCount must equal the number of add calls; otherwise
        // the wrong object, or none, would get the open-ended length.
        const bool last = --remaining_ == 0;
        const HeaderBytes h =
            objectHeader(type, keyA, keyB, id, options, 0, optB, payload.size(), form_, last && form_.lastObjectToEnd);
        // The header already holds the payload's length at this point, so fix may overwrite bytes
        // but must not change the size.
        if (fix)
            fix(h.bytes.size(), payload);
        ObjectLayout o;
        o.type = type;
        o.keyA = keyA;
        o.keyB = keyB;
        o.id = id;
        // Taken before anything is appended, so the current size is the object's start in the
        // file; the other offsets follow from it.
        o.headerOffset = bytes_.size();
        o.headerLength = h.bytes.size();
        o.lengthFieldOffset = o.headerOffset + h.lengthField;
        o.lengthWidth = h.lengthWidth;
        o.payloadOffset = o.headerOffset + o.headerLength;
        o.payloadLength = payload.size();
        bytes_.insert(bytes_.end(), h.bytes.begin(), h.bytes.end());
        bytes_.insert(bytes_.end(), payload.begin(), payload.end());
        layout_.objects.push_back(o);
        return o;
    }

    std::vector<uint8_t>& bytes() { return bytes_; }
    FileLayout& layout() { return layout_; }

private:
    std::vector<uint8_t> bytes_;
    FileLayout layout_;
    const Options& form_;
    size_t remaining_;
};

// The tile info payload and its field offsets relative to the payload.
std::vector<uint8_t> tileInfoPayload(const TileCode& t, TileInfoLayout& rel)
{
    const Options& o = t.options;
    std::vector<uint8_t> p;
    auto field = [&](uint64_t& at, uint64_t v, unsigned w) {
        at = p.size();
        put(p, v, w);
    };
    field(rel.flags, o.tileFlags | (o.prefix ? 0x4 : 0) | (o.valid ? 0x8000 : 0), 8);
    field(rel.width, t.width, 4);
    field(rel.height, t.height, 4);
    // The level count comes from the coefficients, since those decide how many subbands are
    // actually coded.
    field(rel.levels, t.stored.levels, 1);
    field(rel.bands, t.bands, 2);
    field(rel.planes, kPlaneCount, 1);
    field(rel.blockSize, o.blockSize, 2);
    field(rel.sampleBits, 8, 1);
    field(rel.sampleMin, uint32_t(o.sampleMin), 4);
    field(rel.sampleMax, uint32_t(o.sampleMax), 4);
    field(rel.colourSpace, colourSpaceOf(t.bands), 1);
    field(rel.reserved, 0, 1);
    field(rel.colourTransform, colourCodeOf(o, t.bands), 1);
    field(rel.extensionA, 0, 4);
    field(rel.extensionB, 0, 1);
    field(rel.format, 1, 1);
    // The fixed fields fill 40 bytes, so the rectangle starts at offset 40 and the level offset at
    // 56. The 0x8000 flag above is set under the same condition.
    if (o.valid) {
        rel.validRect = p.size();
        for (uint32_t v : {o.valid->x0, o.valid->y0, o.valid->x1, o.valid->y1})
            put(p, v, 4);
        field(rel.levelOffset, o.valid->levelOffset, 1);
    }
    return p;
}

void shift(TileInfoLayout& l, uint64_t by)
{
    for (uint64_t* f : {&l.flags, &l.width, &l.height, &l.levels, &l.bands, &l.planes, &l.blockSize, &l.sampleBits,
                        &l.sampleMin, &l.sampleMax, &l.colourSpace, &l.reserved, &l.colourTransform, &l.extensionA,
                        &l.extensionB, &l.format})
        *f += by;
    // Zero means no rectangle was written. A real one can't be at 0, because the fixed fields come
    // before it, and without this test an absent one would turn into a plausible offset.
    if (l.validRect) {
        l.validRect += by;
        l.levelOffset += by;
    }
}

// The coded-data payload; positions in the layout are relative to the payload until shifted.
std::vector<uint8_t> tileDataPayload(const TileCode& t, TileLayout& tl, std::vector<size_t>& offsetFields)
{
    const Options& o = t.options;
    std::vector<uint8_t> p;
    tl.blockOrderOffset = 0;
    p.push_back(o.blockOrder);
    tl.layoutOffset = 1;
    p.push_back(o.layout);
    tl.valueOffset = 2;
    put(p, 0, 8);
    tl.dataStart = p.size();

    const std::vector<Item> items = sequenceOf(t);
    // Holds, for each block, the index of its first present segment in tl.segments, or -1 for a
    // block with none.
    tl.firstPresent.assign(t.blocks.size(), -1);
    auto record = [&](const Item& it, uint64_t headerAt, size_t headerLength, uint64_t bodyAt, uint32_t chunk) {
        SegmentLayout s;
        s.present = it.present;
        s.raw = it.raw;
        s.block = it.block;
        s.band = it.band;
        s.plane = it.plane;
        s.count = it.count;
        s.headerOffset = headerAt;
        s.headerLength = uint32_t(headerLength);
        s.bodyOffset = bodyAt;
        // Neither this length nor the one in the segment header counts the two prefix bytes,
        // although bodyOffset points at the prefix when there is one.
        s.dataLength = it.present ? it.data->size() : 0;
        s.chunk = chunk;
        if (it.present && tl.firstPresent[it.blockPos] < 0)
            tl.firstPresent[it.blockPos] = int64_t(tl.segments.size());
        tl.segments.push_back(s);
    };
    auto body = [&](const Item& it) {
        // The prefix has the plane in its high byte and the band in its low byte: plane 30 of band
        // 2 gives 0x1E02.
        if (o.prefix)
            put(p, (it.plane << 8 | it.band) & 0xFFFF, 2);
        p.insert(p.end(), it.data->begin(), it.data->end());
    };

    if (o.layout == 0) {
        for (const Item& it : items) {
            // The same header field holds the byte count for a present segment and the number of
            // planes for an absent run.
            const auto h = detail::segmentHeader(it.present, it.raw, it.present ? it.data->size() : it.count,
                                                 o.wideCounts);
            const uint64_t at = p.size();
            p.insert(p.end(), h.begin(), h.end());
            record(it, at, h.size(), p.size(), 0);
            if (it.present)
                body(it);
        }
        return p;
    }
    if (o.layout != 2 && o.layout != 3)
        throw std::invalid_argument("layout code");
    const auto chunks = chunksOf(items, o);
    if (o.layout == 3) {
        tl.chunkCountOffset = p.size();
        put(p, chunks.size(), 8);
    }
    const unsigned offsetWidth = o.wideCounts ? 8 : 4;
    for (uint32_t c = 0; c < chunks.size(); ++c) {
        ChunkLayout cl;
        // Each chunk is an offset field, then all its bodies, then all its headers. The offset
        // stays zero for now because the narrow form depends on the object header's length, which
        // add computes.
        cl.offsetField = p.size();
        offsetFields.push_back(p.size());
        put(p, 0, offsetWidth);
        cl.bodies = p.size();
        std::vector<uint64_t> bodies;
        for (size_t i = chunks[c].first; i < chunks[c].second; ++i) {
            // Absent items get an entry too, although they write no body, so that bodies[i -
            // first] still matches item i in the header loop.
            bodies.push_back(p.size());
            if (items[i].present)
                body(items[i]);
        }
        cl.headers = p.size();
        for (size_t i = chunks[c].first; i < chunks[c].second; ++i) {
            const Item& it = items[i];
            const auto h = detail::segmentHeader(it.present, it.raw, it.present ? it.data->size() : it.count,
                                                 o.wideCounts);
            record(it, p.size(), h.size(), bodies[i - chunks[c].first], c);
            p.insert(p.end(), h.begin(), h.end());
        }
        cl.end = p.size();
        tl.chunks.push_back(cl);
    }
    return p;
}

// Called once, after the payload has its place in the file; a second call would move everything
// again. The firstPresent entries are indices, not offsets, and stay as they are.
void shift(TileLayout& tl, uint64_t by, uint8_t layout)
{
    tl.blockOrderOffset += by;
    tl.layoutOffset += by;
    tl.valueOffset += by;
    tl.dataStart += by;
    if (layout == 3)
        tl.chunkCountOffset += by;
    for (auto& c : tl.chunks) {
        c.offsetField += by;
        c.bodies += by;
        c.headers += by;
        c.end += by;
    }
    for (auto& s : tl.segments) {
        s.headerOffset += by;
        s.bodyOffset += by;
    }
}

}  // namespace

// ---- public pieces ----------------------------------------------------------------------------

std::vector<Subband> subbands(uint32_t width, uint32_t height, uint32_t levels, uint32_t blockSize)
{
    if (blockSize == 0)
        throw std::invalid_argument("block size 0");
    std::vector<Subband> t(4 * size_t(levels) + 1);
    uint32_t w = width, h = height;
    // Runs from the finest level down, since each level's size is the low band of the one above. A
    // 13 x 9 tile with one level gives 7 x 5, 6 x 5, 7 x 4 and 6 x 4, and subband 0 is again 7 x
    // 5.
    for (uint32_t k = levels; k >= 1; --k) {
        t[4 * k] = {4 * k, k, true, true, w >> 1, h >> 1, 0, 0};
        t[4 * k - 1] = {4 * k - 1, k, false, true, (w + 1) >> 1, h >> 1, 0, 0};
        t[4 * k - 2] = {4 * k - 2, k, true, false, w >> 1, (h + 1) >> 1, 0, 0};
        t[4 * k - 3] = {4 * k - 3, k, false, false, (w + 1) >> 1, (h + 1) >> 1, 0, 0};
        w = t[4 * k - 3].width;
        h = t[4 * k - 3].height;
    }
    t[0] = {0, 0, false, false, w, h, 0, 0};
    for (auto& sb : t) {
        // Rounds up, so a partial block at the edge counts as a block, while an empty subband gets
        // none.
        sb.blockRows = (sb.height + blockSize - 1) / blockSize;
        sb.blockColumns = (sb.width + blockSize - 1) / blockSize;
    }
    return t;
}

double Written::ratio() const
{
    // Counts one byte per sample, and the size is that of the whole file, headers included.
    double raw = 0;
    for (const auto& t : tiles)
        raw += double(t.width) * t.height * t.bands;
    return bytes.empty() ? 0 : raw / double(bytes.size());
}

// Overwrites bytes in place and never grows the file, so every recorded offset stays valid. Only
// the low width bytes of the value are kept.
void putBE(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, unsigned width)
{
    if (offset + width > bytes.size())
        throw std::out_of_range("patch beyond the file");
    for (unsigned i = 0; i < width; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * (width - 1 - i)));
}

uint64_t getBE(const std::vector<uint8_t>& bytes, uint64_t offset, unsigned width)
{
    if (offset + width > bytes.size())
        throw std::out_of_range("read beyond the file");
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v = v << 8 | bytes[offset + i];
    return v;
}

// Works out what a reader should recover from the kept planes, starting from the original
// coefficients: each value is truncated after its subband's last plane and is zero outside the
// decode window. It needs keepStored, because codeTile otherwise empties the data.
Coefficients expectedCoefficients(const TileCode& t)
{
    if (t.stored.data.empty())
        throw std::invalid_argument("the coefficients were not kept");
    Coefficients c = t.stored;
    for (const CodedBlock& cb : t.blocks) {
        const uint32_t last = t.lastPlanes[cb.ref.subband];
        const uint32_t sw = t.table[cb.ref.subband].width;
        for (uint32_t b = 0; b < t.bands; ++b) {
            auto& v = c.data[b][cb.ref.subband];
            for (uint32_t y = 0; y < cb.height; ++y)
                for (uint32_t x = 0; x < cb.width; ++x) {
                    int32_t& s = v[size_t(cb.y0 + y) * sw + cb.x0 + x];
                    s = inside(cb.window, x, y) ? detail::truncated(s, last, x, y, cb.width) : 0;
                }
        }
    }
    return c;
}

namespace {

// Drops planes one subband at a time, finest and diagonal bands first (about one bit per level
// of the 5/3's gain), until the file is about targetRatio times smaller than the samples.
void dropToRatio(TileCode& t)
{
    // Works on an estimate: 200 bytes for the file, one per block, and two per segment for its
    // header, plus two for a prefix. The finished file is not measured, so its ratio comes only
    // near the target.
    const Options& o = t.options;
    const size_t count = t.table.size();
    std::vector<std::array<double, 32>> bytesAt(count);
    for (auto& a : bytesAt)
        a.fill(0);
    double size = 200;
    for (const CodedBlock& cb : t.blocks) {
        size += 1;
        for (const CodedBand& band : cb.bands)
            for (const Segment& s : band.segments) {
                const double n = double(s.bytes.size()) + 2 + (o.prefix ? 2 : 0);
                bytesAt[cb.ref.subband][s.plane] += n;
                size += n;
            }
    }
    const double raw = double(t.width) * t.height * t.bands;
    auto miss = [&](double s) { return std::fabs(std::log(raw / s / o.targetRatio)); };
    std::vector<uint32_t> weight(count), drop(count, 0);
    for (const Subband& sb : t.table) {
        // Two points per level away from the finest, plus one for a band high in one direction and
        // two for a low band. Each dropped plane also costs two points, so a coarser level loses
        // its first plane when the finer one is about to lose its second.
        uint32_t w = 2 * (t.stored.levels - sb.level);
        if (!sb.highX && !sb.highY)
            w += 2;
        else if (!(sb.highX && sb.highY))
            w += 1;
        weight[sb.index] = w;
    }
    while (raw / size < o.targetRatio) {
        size_t next = count;
        // Takes the subband with the lowest cost, and the lower index on a tie. With one level the
        // order starts 4, 2, 3 (costs 0, 1, 1), and then subband 1 wins over 4 at cost 2. The
        // limit of 31 leaves each subband its plane 0.
        for (size_t s = 0; s < count; ++s)
            if (drop[s] < 31 && (next == count || 2 * drop[s] + weight[s] < 2 * drop[next] + weight[next]))
                next = s;
        if (next == count)
            break;
        const double after = size - bytesAt[next][31 - drop[next]];
        // Stops short when the next drop would pass the target and land farther from it. With raw
        // 1000, target 10 and size 105, a drop to 80 would move the ratio from 9.5 to 12.5, so the
        // plane is kept.
        if (raw / after >= o.targetRatio && miss(after) > miss(size))
            break;
        size = after;
        ++drop[next];
    }
    for (size_t s = 0; s < count; ++s)
        t.lastPlanes[s] = 31 - drop[s];
}

// Codes every band of one block with all its planes (the decode window's coefficients).
void codeBlock(const TileCode& t, CodedBlock& cb)
{
    const Options& o = t.options;
    const Subband& sb = t.table[cb.ref.subband];
    std::vector<int32_t> buf(size_t(cb.width) * cb.height);
    for (uint32_t b = 0; b < t.bands; ++b) {
        const auto& v = t.stored.data[b][sb.index];
        // Coefficients outside the window are zeroed before the magnitude is measured, so they
        // cannot add leading planes to the block.
        for (uint32_t y = 0; y < cb.height; ++y)
            for (uint32_t x = 0; x < cb.width; ++x)
                buf[size_t(y) * cb.width + x] =
                    inside(cb.window, x, y) ? v[size_t(cb.y0 + y) * sb.width + cb.x0 + x] : 0;
        uint32_t maxMag = 0;
        // Widening to 64 bits first keeps the most negative int32_t from overflowing when its sign
        // is removed.
        for (int32_t x : buf)
            maxMag = std::max(maxMag, uint32_t(std::llabs(int64_t(x))));
        // Plane 31 is the lowest bit, so the first plane needed follows from the bit width of the
        // largest magnitude: 5 has three bits, which gives 32 - 3 = 29 and planes 29 to 31. An
        // all-zero band gives 32, past the last plane.
        const uint32_t first = maxMag ? 32 - uint32_t(std::bit_width(maxMag)) : 32;
        auto raw = [&](uint32_t plane) {
            // The callback overrides the planes option. It may be called from several threads at
            // once, so it must not change shared state without a lock.
            if (o.rawPlane)
                return o.rawPlane(cb.ref, b, plane);
            switch (o.planes) {
            case PlaneKind::Mq:
                return false;
            case PlaneKind::Raw:
                return true;
            case PlaneKind::Bypass:
                // The first four coded planes use MQ and the rest are raw: with first at 20, raw
                // coding starts at plane 24.
                return plane >= first + 4;
            case PlaneKind::Mixed:
                return (plane - first) % 2 == 1;
            }
            return false;
        };
        cb.bands.push_back(detail::encodeBand(buf.data(), cb.width, cb.height, sb.index, 31, raw, cb.window));
    }
}

void cutPlanes(TileCode& t);

// Codes every block of a tile with all planes, then drops planes as the options ask.
TileCode codeTile(Coefficients stored, const Options& o)
{
    TileCode t;
    t.options = o;
    t.width = stored.width;
    t.height = stored.height;
    t.bands = stored.bands;
    t.table = subbands(t.width, t.height, stored.levels, o.blockSize);
    t.stored = std::move(stored);
    // The caller's options may name another level count, notably through encodeCoefficients, so
    // the copy is brought in line with the data.
    t.options.levels = t.stored.levels;
    const uint32_t bs = o.blockSize;
    if (o.valid) {
        const ValidRect& r = *o.valid;
        if (r.levelOffset > 1 || r.levelOffset > t.stored.levels)
            throw std::invalid_argument("level offset");
        // The rectangle is given at the resolution levelOffset steps below full size, so it is
        // tested against that level. Both corners are inclusive, hence the >= comparisons.
        const auto n = levelSizes(t.width, t.height, t.stored.levels)[t.stored.levels - r.levelOffset];
        if (r.x0 > r.x1 || r.y0 > r.y1 || r.x1 >= n.first || r.y1 >= n.second)
            throw std::invalid_argument("valid rectangle outside the image");
    }
    const BlockOrder order(o.blockOrder, t.width, t.height, t.stored.levels, bs);

    t.blocks.resize(order.total());
    std::vector<bool> used(order.total(), false);
    for (const Subband& sb : t.table) {
        for (uint32_t r = 0; r < sb.blockRows; ++r) {
            for (uint32_t c = 0; c < sb.blockColumns; ++c) {
                const uint32_t pos = order.ordinal(sb.index, r, c);
                // Checks that the chosen order gives each block its own place. A repeated position
                // would overwrite one block and leave another uncoded.
                if (pos >= used.size() || used[pos])
                    throw std::logic_error("block order is not a permutation");
                used[pos] = true;
                CodedBlock& cb = t.blocks[pos];
                // The reference names the block by its place in the subband, while ordinal is its
                // place in the file.
                cb.ref = {sb.index, r * sb.blockColumns + c};
                cb.ordinal = pos;
                cb.x0 = c * bs;
                cb.y0 = r * bs;
                // Blocks in the last column and row are cut to what remains: a subband 70 wide
                // with blocks of 32 ends in a block 6 wide.
                cb.width = std::min(bs, sb.width - cb.x0);
                cb.height = std::min(bs, sb.height - cb.y0);
                if (o.valid)
                    cb.window = detail::decodeWindow(t.stored.levels, t.width, t.height, *o.valid, sb.index, cb.x0,
                                                     cb.y0, cb.width, cb.height);
            }
        }
    }

    // Blocks are coded independently, so several threads give the same bytes.
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    // Each thread takes the next uncoded position from the atomic counter, so no block is coded
    // twice. An exception leaving a thread would end the program, so it is kept and rethrown after
    // the joins; setting next to the end makes the other threads stop.
    auto work = [&] {
        try {
            for (size_t pos; (pos = next++) < t.blocks.size();)
                codeBlock(t, t.blocks[pos]);
        } catch (...) {
            const std::lock_guard<std::mutex> g(failureLock);
            failure = std::current_exception();
            next = t.blocks.size();
        }
    };
    // hardware_concurrency may return 0 when it cannot tell, and the clamp turns that into one
    // thread.
    const unsigned threads = o.threads ? o.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    // The calling thread works too, so one fewer is started. With 64 blocks or fewer no thread is
    // started at all.
    for (unsigned i = 1; i < threads && t.blocks.size() > 64; ++i)
        pool.emplace_back(work);
    work();
    for (auto& th : pool)
        th.join();
    if (failure)
        std::rethrow_exception(failure);
    cutPlanes(t);
    // Only the sample vectors go; the level count in t.stored is still needed for the tile info
    // and for decoding. Without the data, expectedCoefficients throws, but recut still works
    // because it uses the coded segments.
    if (!o.keepStored)
        t.stored.data.clear();
    return t;
}

// Trims already coded planes from the end of each band without coding anything again, which is why
// recut can call it on a finished tile. An explicit lastPlane choice takes precedence over
// targetRatio, and with neither set no further planes go.
void cutPlanes(TileCode& t)
{
    const Options& o = t.options;
    // Planes to keep per subband; a second cut never keeps planes a first one dropped.
    const std::vector<uint32_t> before =
        t.lastPlanes.empty() ? std::vector<uint32_t>(t.table.size(), 31) : t.lastPlanes;
    t.lastPlanes.assign(t.table.size(), 31);
    if (o.lastPlane) {
        for (const Subband& sb : t.table)
            t.lastPlanes[sb.index] = std::min<uint32_t>(31, o.lastPlane(sb.index));
    } else if (o.targetRatio > 0) {
        dropToRatio(t);
    }
    // Planes removed earlier no longer exist, so the limit may only go down; expectedCoefficients
    // also truncates by it.
    for (size_t i = 0; i < t.lastPlanes.size(); ++i)
        t.lastPlanes[i] = std::min(t.lastPlanes[i], before[i]);
    for (CodedBlock& cb : t.blocks) {
        const uint32_t last = t.lastPlanes[cb.ref.subband];
        for (CodedBand& band : cb.bands) {
            while (!band.segments.empty() && band.segments.back().plane > last)
                band.segments.pop_back();
            if (band.segments.empty()) {
                // A first above last marks an empty range, so sequenceOf reports every plane of
                // the band as absent.
                band.first = 32;
                band.last = 31;
            } else {
                band.last = band.segments.back().plane;
            }
        }
    }
}

// A keyed block: its byte count, then the bytes.
std::vector<uint8_t> keyedPayload(const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> p;
    put(p, block.size(), 4);
    p.insert(p.end(), block.begin(), block.end());
    return p;
}

Written assemble(std::vector<TileCode> tiles)
{
    // Must agree with the add calls below, because FileBuilder finds the last object by counting.
    // A plain tile has info and data plus optional metadata and properties, so one with properties
    // alone makes 3; an embedded MG2 tile has one object plus optional properties, and its
    // metadata option is not used.
    size_t objects = 0;
    for (const TileCode& t : tiles)
        objects += t.embeddedMG2.empty() ? 2 + (t.options.metadata ? 1 : 0) + (t.options.properties ? 1 : 0)
                                         : 1 + (t.options.properties ? 1 : 0);
    FileBuilder fb(tiles.front().options, objects);
    for (TileCode& t : tiles) {
        const Options& o = t.options;
        TileLayout tl;
        if (!t.embeddedMG2.empty()) {
            tl.tile = fb.add(7, 0, 0, o.tileId, false, 0, t.embeddedMG2);
            if (o.properties)
                tl.properties = fb.add(2, 3, 0, o.tileId, false, 0, keyedPayload(propertiesPayload(*o.properties)));
            fb.layout().tiles.push_back(std::move(tl));
            continue;
        }
        TileInfoLayout info;
        tl.tile = fb.add(1, 0, 0, o.tileId, false, 0, tileInfoPayload(t, info));
        shift(info, tl.tile.payloadOffset);
        tl.info = info;
        if (o.metadata)
            tl.metadata = fb.add(2, 1, 0, o.tileId, false, 0, keyedPayload(o.metadata->encode()));
        if (o.properties)
            tl.properties = fb.add(2, 3, 0, o.tileId, false, 0, keyedPayload(propertiesPayload(*o.properties)));
        std::vector<size_t> offsetFields;
        std::vector<uint8_t> payload = tileDataPayload(t, tl, offsetFields);
        // By default the value is the number of payload bytes after the ten-byte start; dataValue
        // replaces it with whatever the caller wants stored.
        const uint64_t value = o.dataValue ? *o.dataValue : uint64_t(payload.size() - tl.dataStart);
        putBE(payload, tl.valueOffset, value, 8);
        const unsigned offsetWidth = o.wideCounts ? 8 : 4;
        auto fix = [&](uint64_t headerLength, std::vector<uint8_t>& p) {
            // Headers lie at P0 - 10 + offset, P0 being the chunk's offset field; the 4-byte form
            // counts the object header too.
            for (size_t c = 0; c < tl.chunks.size(); ++c) {
                // Say the first layout 2 chunk has its 4-byte offset field at 10 and 50 bytes of
                // bodies: the headers start at 64 and base is 0, so off is 64. An object header of
                // 9 bytes raises it to 73.
                const uint64_t base = tl.chunks[c].offsetField - 10;
                uint64_t off = tl.chunks[c].headers - base;
                if (offsetWidth == 4) {
                    off += headerLength;
                    if (off > 0xFFFFFFFFu)
                        throw std::length_error("4-byte segment offset overflows");
                }
                putBE(p, offsetFields[c], off, offsetWidth);
            }
        };
        // The option bytes are present only with wide counts, where the second one is 1. add calls
        // fix while the offsets in tl are still relative to the payload, so shift has to come
        // afterwards.
        tl.data = fb.add(4, 0, 0, o.tileId, o.wideCounts, o.wideCounts ? 1 : 0, std::move(payload), fix);
        shift(tl, tl.data.payloadOffset, o.layout);
        fb.layout().tiles.push_back(std::move(tl));
    }
    Written w;
    w.bytes = std::move(fb.bytes());
    w.layout = std::move(fb.layout());
    // The size is read from w.bytes because fb's vector has already been moved from.
    w.layout.size = w.bytes.size();
    w.tiles = std::move(tiles);
    return w;
}

TileCode tileOf(const Image& image, const Options& o)
{
    if (image.samples.size() != size_t(image.width) * image.height * image.bands)
        throw std::invalid_argument("image samples do not match its size");
    checkGeometry(image.width, image.height, o.levels, o.blockSize, image.bands);
    Coefficients c = forwardTransform(image, o);
    // The reader applies readerLift(code); the writer applies its opposite.
    const Lift lift = readerLift(colourCodeOf(o, image.bands));
    // For code 10 the reader runs the inverse step, so the forward one is applied here. It runs on
    // the coefficients after the transform, and referenceInverse undoes it before synthesis.
    applyLift(c, lift == Lift::Forward ? Lift::Inverse : lift == Lift::Inverse ? Lift::Forward : Lift::None);
    return codeTile(std::move(c), o);
}

}  // namespace

Written encodeImage(const Image& image, const Options& options) { return encodeTiles({{image, options, {}}}); }

Written encodeTiles(const std::vector<TileInput>& tiles)
{
    if (tiles.empty())
        throw std::invalid_argument("no tiles");
    std::vector<TileCode> coded;
    for (const TileInput& t : tiles) {
        // Every object of a tile carries the tile's id, so two tiles with the same one could not
        // be told apart in the file.
        for (const TileCode& c : coded)
            if (c.options.tileId == t.options.tileId)
                throw std::invalid_argument("two tiles with one id");
        if (t.mg2.empty()) {
            coded.push_back(tileOf(t.image, t.options));
            continue;
        }
        // The MG2 bytes are embedded as given and the image's samples are not read. The sizes are
        // kept so that Written::ratio counts this tile.
        TileCode c;
        c.options = t.options;
        c.width = t.image.width;
        c.height = t.image.height;
        c.bands = t.image.bands;
        c.embeddedMG2 = t.mg2;
        coded.push_back(std::move(c));
    }
    return assemble(std::move(coded));
}

MosaicCell mosaicCell(const Image& image, uint32_t cols, uint32_t rows, uint32_t c, uint32_t r)
{
    if (cols == 0 || rows == 0 || c >= cols || r >= rows)
        throw std::invalid_argument("mosaic cell");
    // Neighbouring cells compute their common edge with the same formula, so they leave no gap and
    // no overlap: 10 pixels in 3 parts are cut at 0, 3, 6 and 10. The 64-bit product avoids
    // overflow on large images.
    auto cut = [](uint32_t n, uint32_t parts, uint32_t i) { return uint32_t(uint64_t(n) * i / parts); };
    MosaicCell m;
    m.x = cut(image.width, cols, c);
    m.y = cut(image.height, rows, r);
    m.width = cut(image.width, cols, c + 1) - m.x;
    m.height = cut(image.height, rows, r + 1) - m.y;
    return m;
}

// Codes each cell as a tile of its own, row by row. Every cell must meet the size rules in
// checkGeometry, so too many columns or rows for the image make it throw, and zero of either ends
// in the "no tiles" error.
Written encodeMosaic(const Image& image, uint32_t cols, uint32_t rows, const Options& options, double x0, double y0,
                     double xRes, double yRes)
{
    std::vector<TileInput> tiles;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const MosaicCell m = mosaicCell(image, cols, rows, c, r);
            TileInput t{Image(m.width, m.height, image.bands), options, {}};
            for (uint32_t y = 0; y < m.height; ++y)
                std::copy_n(&image.samples[(size_t(m.y + y) * image.width + m.x) * image.bands],
                            size_t(m.width) * image.bands, &t.image.samples[size_t(y) * m.width * image.bands]);
            t.options.tileId = r * cols + c + 1;
            // Other properties from the caller are kept in every tile; only geo is replaced. With
            // x0 at 100 and xRes at 2, a cell starting at pixel 3 gets 106 as its first value.
            TileProperties p = options.properties.value_or(TileProperties{});
            p.geo = std::array<double, 6>{x0 + m.x * xRes, y0 + m.y * yRes, 0, 0, xRes, yRes};
            t.options.properties = p;
            tiles.push_back(std::move(t));
        }
    }
    return encodeTiles(tiles);
}

// Makes a smaller file from blocks that are already coded, leaving the input unchanged. Planes can
// only be removed, so asking for a lower ratio than the file already has brings nothing back.
Written recut(const Written& written, double targetRatio)
{
    std::vector<TileCode> tiles = written.tiles;
    for (TileCode& t : tiles) {
        if (!t.embeddedMG2.empty())
            continue;
        // A plane choice left over from the first encoding would take precedence over the ratio in
        // cutPlanes.
        t.options.lastPlane = {};
        t.options.targetRatio = targetRatio;
        cutPlanes(t);
    }
    return assemble(std::move(tiles));
}

// Codes the coefficients exactly as given, with neither the transform nor the colour step. The
// colour code is still written to the tile info, so the caller must supply values that already
// suit it.
Written encodeCoefficients(const Coefficients& coefficients, const Options& options)
{
    checkGeometry(coefficients.width, coefficients.height, coefficients.levels, options.blockSize,
                  coefficients.bands);
    const auto table = subbands(coefficients.width, coefficients.height, coefficients.levels, options.blockSize);
    if (coefficients.data.size() != coefficients.bands)
        throw std::invalid_argument("coefficient bands");
    // codeBlock indexes these vectors without bounds checks, so each one has to match the subband
    // table first.
    for (const auto& band : coefficients.data) {
        if (band.size() != table.size())
            throw std::invalid_argument("coefficient subbands");
        for (size_t s = 0; s < table.size(); ++s)
            if (band[s].size() != size_t(table[s].width) * table[s].height)
                throw std::invalid_argument("coefficient subband size");
    }
    std::vector<TileCode> coded;
    coded.push_back(codeTile(coefficients, options));
    return assemble(std::move(coded));
}

// ---- reference decode -------------------------------------------------------------------------

namespace {

// One synthesis level: the low band (already with its residual) and the three detail bands
// (null: zero) interleaved into w x h, then every column and every row.
std::vector<int32_t> synthesize(const std::vector<int32_t>& low, uint32_t w, uint32_t h, const std::vector<int32_t>* hl,
                                const std::vector<int32_t>* lh, const std::vector<int32_t>* hh)
{
    // Even columns come from the low side, which is one wider when w is odd: a width of 5 takes 3
    // low and 2 high values per row.
    const uint32_t lw = (w + 1) / 2, hw = w / 2;
    std::vector<int32_t> x(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        const size_t j = size_t(y / 2);
        for (uint32_t i = 0; i < w; ++i) {
            int32_t v;
            if (y % 2 == 0 && i % 2 == 0)
                v = low[j * lw + i / 2];
            else if (y % 2 == 0)
                v = hl ? (*hl)[j * hw + i / 2] : 0;
            else if (i % 2 == 0)
                v = lh ? (*lh)[j * lw + i / 2] : 0;
            else
                v = hh ? (*hh)[j * hw + i / 2] : 0;
            x[size_t(y) * w + i] = v;
        }
    }
    detail::inverse53(x.data(), h, w, w, 1);  // every column at once
    for (uint32_t y = 0; y < h; ++y)
        detail::inverse53(&x[size_t(y) * w], w);
    return x;
}

}  // namespace

// A positive level stops that many synthesis steps early, and a negative one doubles the size that
// many times beyond the tile. Colour is undone first, on the coefficients, to mirror tileOf.
Image referenceInverse(const Coefficients& coefficients, uint8_t colourCode, int32_t min, int32_t max, int32_t level)
{
    Coefficients c = coefficients;
    applyLift(c, readerLift(colourCode));
    const uint32_t L = c.levels;
    if (level > int32_t(L))
        throw std::invalid_argument("level beyond the levels");
    const uint32_t down = uint32_t(std::max(level, 0)), up = uint32_t(std::max(-level, 0));
    if (up > 8)
        throw std::invalid_argument("magnification too large");
    const uint32_t a = L - down;
    const auto n = levelSizes(c.width, c.height, L);
    const uint32_t ow = n[a].first << up, oh = n[a].second << up;
    Image out(ow, oh, c.bands);
    for (uint32_t b = 0; b < c.bands; ++b) {
        std::vector<int32_t> r = c.data[b][0];
        // On entering step k, r has the size n[k-1], the same as the residual band of level k,
        // which must be added before the two are synthesised to n[k].
        for (uint32_t k = 1; k <= a; ++k) {
            const auto& ll = c.data[b][4 * k - 3];
            for (size_t i = 0; i < r.size(); ++i)
                r[i] += ll[i];
            r = synthesize(r, n[k].first, n[k].second, &c.data[b][4 * k - 2], &c.data[b][4 * k - 1], &c.data[b][4 * k]);
        }
        // A reduced image stops before the step that would have added the next residual, so it is
        // added here: with three levels and level 1, a is 2 and the residual is subband 9. At a =
        // 0 the coarsest band is used without it.
        if (down > 0 && a > 0) {
            const auto& ll = c.data[b][4 * (a + 1) - 3];
            for (size_t i = 0; i < r.size(); ++i)
                r[i] += ll[i];
        }
        // Magnification above 1: further levels with zero detail bands.
        for (uint32_t j = 1; j <= up; ++j)
            r = synthesize(r, n[a].first << j, n[a].second << j, nullptr, nullptr, nullptr);
        for (size_t i = 0; i < r.size(); ++i) {
            // The tile's sample range is applied first, then the byte range, so a range wider than
            // 0 to 255 still fits an 8-bit sample.
            const int32_t v = std::clamp(std::clamp(r[i], min, max), 0, 255);
            out.samples[i * c.bands + b] = uint8_t(v);
        }
    }
    return out;
}

// Decodes from the coded segments rather than the stored coefficients, so it shows the effect of
// dropped planes and windows and works without keepStored.
Image referenceDecode(const Written& written, size_t tile, int32_t level)
{
    const TileCode& t = written.tiles.at(tile);
    if (!t.embeddedMG2.empty())
        throw std::invalid_argument("an embedded MG2 tile: decode it with the MG2 writer's reference");
    Coefficients c = emptyCoefficients(t.width, t.height, t.bands, t.stored.levels, t.options.blockSize);
    for (const CodedBlock& cb : t.blocks) {
        const uint32_t sw = t.table[cb.ref.subband].width;
        for (uint32_t b = 0; b < t.bands; ++b) {
            const auto v = detail::decodeBand(cb.bands[b], cb.width, cb.height, cb.ref.subband, cb.window);
            auto& dst = c.data[b][cb.ref.subband];
            for (uint32_t y = 0; y < cb.height; ++y)
                std::copy_n(&v[size_t(y) * cb.width], cb.width, &dst[size_t(cb.y0 + y) * sw + cb.x0]);
        }
    }
    if (!t.options.valid)
        return referenceInverse(c, colourCodeOf(t.options, t.bands), t.options.sampleMin, t.options.sampleMax, level);
    // The rectangle of the image at the tile's level offset plus the asked one.
    const ValidRect& r = *t.options.valid;
    // The rectangle's coordinates already belong to the level levelOffset steps down, so the two
    // levels add up; their sum must not exceed the tile's level count.
    const Image frame = referenceInverse(c, colourCodeOf(t.options, t.bands), t.options.sampleMin,
                                         t.options.sampleMax, int32_t(r.levelOffset) + level);
    // Start and size of the rectangle at that level (positions round down, sizes up).
    auto at = [&](uint32_t v, bool size) -> uint32_t {
        if (level <= 0)
            return v << uint32_t(-level);
        // At level 2 a start of 13 becomes 3, while a size of 13 becomes (12 >> 2) + 1 = 4.
        return size ? ((v - 1) >> level) + 1 : v >> level;
    };
    const uint32_t x0 = at(r.x0, false), y0 = at(r.y0, false);
    const uint32_t w = at(r.x1 - r.x0 + 1, true), h = at(r.y1 - r.y0 + 1, true);
    // Doubling a rounded-up size can pass the real edge. For a tile 13 wide and level offset 1, a
    // full rectangle is 7 wide; at level -1 it becomes 14, while the frame is 13.
    if (x0 + w > frame.width || y0 + h > frame.height)
        throw std::invalid_argument("the rectangle leaves the image at that level");
    Image out(w, h, t.bands);
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(&frame.samples[(size_t(y0 + y) * frame.width + x0) * t.bands], size_t(w) * t.bands,
                    &out.samples[size_t(y) * w * t.bands]);
    return out;
}

}  // namespace mg3writer
