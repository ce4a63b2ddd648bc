/*
 * Reads the big-endian structure of an MG2 file, from the file header down to the bytes of one
 * subtile, and works out subband and window sizes per level. readMG2Header fills an MG2Header,
 * which validateMG2Header then tests against the stream's size. For a subband, readSegment must
 * succeed first: it sets up the rectangles, order and piece offsets that blocksMeeting and
 * fetchBlock use. fetchBlock parses pieces through readPiece; pieceBytes then loads a piece's
 * coded bytes and subtileSpan finds a subtile in them. The reading methods move one shared stream.
 */
#include "pixdump/decoder/mg2_format.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mrsid {

MG2Rect MG2Rect::intersect(const MG2Rect& o) const
{
    MG2Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    // Corners are inclusive, so rectangles that do not meet give crossed corners; these are
    // replaced by the default rectangle, and callers get one form of empty result.
    return r.empty() ? MG2Rect{} : r;
}

namespace {

// A short read counts as a failure, so a truncated file is reported instead of leaving part of the
// buffer unset.
bool readBytes(ByteStream& s, void* out, std::uint32_t n) { return s.read(out, n) == n; }

bool readU32(ByteStream& s, std::uint32_t& v)
{
    std::uint8_t b[4];
    if (!readBytes(s, b, 4))
        return false;
    v = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    return true;
}

std::uint32_t be32(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

Status readMG2Header(ByteStream& s, MG2Header& h)
{
    std::uint8_t sig[4];
    if (!readBytes(s, sig, 4))
        return kMG2ReadError;
    if (std::memcmp(sig, "msid", 4) != 0)
        return kMG2NotMG2;
    if (!readBytes(s, h.version, 3))
        return kMG2ReadError;
    // Versions up to 1.1 pass, whatever the third byte holds; 1.2 and 2.0 are refused.
    if (h.version[0] > 1 || (h.version[0] == 1 && h.version[1] > 1))
        return kMG2BadVersion;
    if (!readU32(s, h.bands) || !readU32(s, h.levels) || !readU32(s, h.width) || !readU32(s, h.height))
        return kMG2ReadError;
    // The table is sized from the file: bound the level count before allocating it.
    if (h.levels > 31)
        return kMG2ReadError;
    // One entry for subband 0 and three for each level: 5 levels give 16 entries, and the limit of
    // 31 levels gives 94, or 376 bytes.
    const std::uint32_t n = 3 * h.levels + 1;
    std::vector<std::uint8_t> raw(std::size_t{n} * 4);
    if (!readBytes(s, raw.data(), static_cast<std::uint32_t>(raw.size())))
        return kMG2ReadError;
    h.table.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        h.table[i] = be32(&raw[std::size_t{i} * 4]);
    std::uint8_t m[2];
    if (!readBytes(s, m, 2))
        return kMG2ReadError;
    // The two optional sections are recognised in this order. Each one, once read, loads the
    // marker after it into m, so the next test looks at the right bytes whether or not the section
    // was there.
    if (m[0] == 0xFF && m[1] == 0xD0) {
        if (!readU32(s, h.metadataOffset) || !readBytes(s, m, 2))
            return kMG2ReadError;
    }
    if (m[0] == 0xFF && m[1] == 0xD2) {
        for (std::uint32_t& w : h.window)
            if (!readU32(s, w))
                return kMG2ReadError;
        h.hasWindow = true;
        if (!readBytes(s, m, 2))
            return kMG2ReadError;
    }
    if (m[0] == 0xFF && m[1] == 0xD3)
        h.dataStart = s.tell();
    return 0;
}

std::int64_t mg2LowLength(std::int64_t n, std::int32_t level)
{
    // Halves rounding up once per level, so a length of 5 becomes 3, then 2, and a length of 1
    // stays 1. A level of 0 or less returns n unchanged.
    for (std::int32_t i = 0; i < level; ++i)
        n = (n + 1) / 2;
    return n;
}

void mg2SubbandLengths(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t index,
                       std::int64_t& lx, std::int64_t& ly)
{
    if (index == 0) {
        lx = mg2LowLength(width, static_cast<std::int32_t>(levels));
        ly = mg2LowLength(height, static_cast<std::int32_t>(levels));
        return;
    }
    // Indices run from the coarsest level to the finest: with 3 levels, 1 to 3 belong to level 3,
    // 4 to 6 to level 2 and 7 to 9 to level 1.
    const std::uint32_t level = levels - (index - 1) / 3;  // the level the subband belongs to
    const std::uint32_t kind = (index - 1) % 3;            // 0 high x, 1 high y, 2 both
    const std::int64_t px = mg2LowLength(width, static_cast<std::int32_t>(level) - 1);
    const std::int64_t py = mg2LowLength(height, static_cast<std::int32_t>(level) - 1);
    // The parent length is split into a low part rounded up and a high part rounded down, so the
    // two add up to it: 5 gives 3 low and 2 high.
    lx = (kind == 1) ? (px + 1) / 2 : px / 2;
    ly = (kind == 0) ? (py + 1) / 2 : py / 2;
}

Status validateMG2Header(const MG2Header& h, std::int64_t streamSize)
{
    if (h.bands == 0 || h.bands > 255 || h.width == 0 || h.height == 0 || h.width > 0x7fffffffu ||
        h.height > 0x7fffffffu)
        return kMG2ReadError;
    // An offset of 0 is let through here; any other must lie before the end of the stream.
    for (std::uint32_t off : h.table)
        if (off != 0 && off >= streamSize)
            return kMG2ReadError;
    if (h.metadataOffset >= streamSize && h.metadataOffset != 0)
        return kMG2ReadError;
    if (h.hasWindow) {
        const auto [x0, y0, x1, y1, L] = h.window;
        // L is tested first, so the sizes below are worked out for a level the file has. The
        // window's corners are inclusive and measured at level L, not at full size.
        if (L > h.levels || x1 < x0 || y1 < y0 || x1 >= mg2LowLength(h.width, static_cast<std::int32_t>(L)) ||
            y1 >= mg2LowLength(h.height, static_cast<std::int32_t>(L)))
            return kMG2ReadError;
    }
    return 0;
}

MG2Window mg2WindowAtLevel(const MG2Header& h, std::int32_t a)
{
    // Without a window the whole image at level 0 stands in. The level a is relative to the
    // window's own level L, which is why the limits further down use a + L.
    const std::int64_t x0 = h.hasWindow ? h.window[0] : 0, y0 = h.hasWindow ? h.window[1] : 0;
    const std::int64_t x1 = h.hasWindow ? h.window[2] : std::int64_t{h.width} - 1;
    const std::int64_t y1 = h.hasWindow ? h.window[3] : std::int64_t{h.height} - 1;
    const std::int32_t L = h.hasWindow ? static_cast<std::int32_t>(h.window[4]) : 0;
    MG2Window w{};
    std::int64_t fx, fy;
    if (a < 0) {
        const int sh = -a;
        w.x0 = x0 << sh;
        w.y0 = y0 << sh;
        // The far edge is inclusive, so the length is scaled and 1 taken off: 10 to 19 with a = -1
        // becomes 20 to 39.
        fx = w.x0 + ((x1 - x0 + 1) << sh) - 1;
        fy = w.y0 + ((y1 - y0 + 1) << sh) - 1;
    } else {
        w.x0 = x0 >> a;
        w.y0 = y0 >> a;
        // The extent is shifted, not the far corner: 11 to 20 with a = 1 starts at 5 and ends at 5
        // + (9 >> 1) = 9. A full width of 5 gives 0 to 2, which is 3 positions, the same rounding
        // up as in mg2LowLength.
        fx = w.x0 + ((x1 - x0) >> a);
        fy = w.y0 + ((y1 - y0) >> a);
    }
    fx = std::min(fx, sizeAtLevel(h.width, a + L) - 1);
    fy = std::min(fy, sizeAtLevel(h.height, a + L) - 1);
    w.width = fx - w.x0 + 1;
    w.height = fy - w.y0 + 1;
    return w;
}

std::int64_t MG2Piece::subtileLength(std::size_t i) const
{
    // The last subtile has no successor and runs to the end of the piece.
    const std::int64_t next = i + 1 < subtileOffsets.size() ? subtileOffsets[i + 1] : end;
    return next - subtileOffsets[i];
}

void MG2Piece::subtileSpan(const std::vector<std::uint8_t>& bytes, std::size_t i, const std::uint8_t*& at,
                           std::size_t& size) const
{
    // The bytes must begin at the piece's first subtile, as pieceBytes loads them, so file offsets
    // become buffer offsets by subtracting the first one.
    const std::size_t from = subtileOffsets[i] - subtileOffsets.front();
    // Two bytes past the subtile are included where the buffer has them. With offsets 100 and 140,
    // an end of 200 and 102 bytes loaded, subtile 0 gets 42 bytes from 0 and subtile 1 gets 62
    // from 40.
    const std::size_t want = static_cast<std::size_t>(subtileLength(i)) + 2;
    at = bytes.data() + std::min(from, bytes.size());
    size = from < bytes.size() ? std::min(want, bytes.size() - from) : 0;
}

MG2SubbandReader::MG2SubbandReader(ByteStream& stream, std::uint32_t bands, std::uint32_t index,
                                   std::int64_t offset, std::int64_t lengthX, std::int64_t lengthY,
                                   std::int64_t streamSize)
    : stream_(stream), bands_(bands), index_(index), offset_(offset), lengthX_(lengthX), lengthY_(lengthY),
      streamSize_(streamSize)
{
}

Status MG2SubbandReader::readSegment(bool cacheBlocks, std::int64_t segmentEnd, std::uint8_t ditherX,
                                     std::uint8_t ditherY, std::uint32_t m)
{
    ditherX_ = ditherX;
    ditherY_ = ditherY;
    segmentEnd_ = segmentEnd;
    // A record is one piece offset per band and four rectangle corners, 4 bytes each: 28 bytes for
    // 3 bands. fetchBlock uses the same layout.
    const std::int64_t recordSize = 4 * (std::int64_t{bands_} + 4);
    // Every record must lie inside the segment: this bounds the tables below by the file's size.
    if (segmentEnd <= offset_ || 8 + std::int64_t{m} * recordSize > segmentEnd - offset_)
        return kMG2ReadError;
    if (stream_.seek(offset_ + 8, kSeekBegin) != 0)
        return kMG2IOError;
    std::vector<std::uint8_t> records(static_cast<std::size_t>(std::int64_t{m} * recordSize));
    if (!records.empty() && !readBytes(stream_, records.data(), static_cast<std::uint32_t>(records.size())))
        return kMG2ReadError;
    rects_.resize(m);
    firstPiece_.assign(std::size_t{m} + 1, 0);
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::uint8_t* r = &records[std::size_t{i} * static_cast<std::size_t>(recordSize)];
        // Keeps the block's first offset that is not 0; a block without pieces keeps 0, which the
        // search in fetchBlock passes over.
        for (std::uint32_t b = 0; b < bands_ && !firstPiece_[i]; ++b)
            firstPiece_[i] = be32(r + 4 * b);
        const std::uint8_t* q = r + 4 * bands_;
        MG2Rect rect{be32(q), be32(q + 4), be32(q + 8), be32(q + 12)};
        if (rect.empty() || rect.x1 >= lengthX_ || rect.y1 >= lengthY_)
            return kMG2ReadError;
        rects_[i] = rect;
    }
    // The extra entry lets the last piece of the last block find its end.
    firstPiece_[m] = segmentEnd;
    order_.resize(m);
    for (std::uint32_t i = 0; i < m; ++i)
        order_[i] = i;
    // blocksMeeting depends on the ascending y0 to stop early, and the tiling test below on the
    // ascending x0 within a row.
    std::stable_sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return rects_[a].y0 != rects_[b].y0 ? rects_[a].y0 < rects_[b].y0 : rects_[a].x0 < rects_[b].x0;
    });
    // Rows of blocks of one height each, every row a run of blocks from the first column to the last.
    tiled_ = m > 0;
    std::int64_t y = 0;
    for (std::uint32_t i = 0; i < m && tiled_;) {
        const MG2Rect& first = rects_[order_[i]];
        std::int64_t x = 0;
        // The first block of a row always matches itself, so i advances on each pass of the outer
        // loop.
        for (; i < m && rects_[order_[i]].y0 == first.y0; ++i) {
            const MG2Rect& b = rects_[order_[i]];
            tiled_ = tiled_ && b.x0 == x && b.y1 == first.y1;
            x = b.x1 + 1;
        }
        tiled_ = tiled_ && first.y0 == y && x == lengthX_;
        y = first.y1 + 1;
    }
    tiled_ = tiled_ && y == lengthY_;
    cache_ = cacheBlocks;
    if (cache_)
        cached_.resize(m);
    return 0;
}

void MG2SubbandReader::blocksMeeting(const MG2Rect& r, std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (r.empty())
        return;
    for (std::uint32_t i : order_) {
        const MG2Rect& b = rects_[i];
        // Later blocks in the order start at this row or below, so none of them can meet r.
        if (b.y0 > r.y1)
            break;
        if (b.y1 >= r.y0 && b.x0 <= r.x1 && b.x1 >= r.x0)
            out.push_back(i);
    }
}

Status MG2SubbandReader::readPiece(std::int64_t offset, std::int64_t end, const MG2Rect& rect, MG2Piece& p)
{
    // The end comes from other offsets in the file, so it may lie before the start; such a piece
    // is refused here before any seek.
    if (offset < offset_ || end <= offset || end > segmentEnd_ || end > streamSize_)
        return kMG2ReadError;
    if (stream_.seek(offset, kSeekBegin) != 0)
        return kMG2IOError;
    std::uint8_t head[18];
    if (!readBytes(stream_, head, 18))
        return kMG2ReadError;
    if (head[0] != 0xFF || head[1] != 0xAA)
        return kMG2BadMarker;
    unsigned total = 0;
    for (int i = 0; i < 16; ++i) {
        p.counts[i] = head[2 + i];
        total += head[2 + i];
    }
    // More codes than the decoding table can hold: refused before anything is read for them.
    if (total > 256)
        return kMG2HuffmanError;
    std::int64_t pos = offset + 18;
    p.symbols.resize(total);
    if (total && !readBytes(stream_, p.symbols.data(), total))
        return kMG2ReadError;
    pos += total;
    std::uint8_t tail[12];
    if (!readBytes(stream_, tail, 12))
        return kMG2ReadError;
    pos += 12;
    // The step is stored as the bits of a 32-bit float; copying them keeps the value, where a cast
    // would convert the integer.
    const std::uint32_t stepBits = be32(tail);
    std::memcpy(&p.step, &stepBits, 4);
    p.tileW = be32(tail + 4);
    p.tileH = be32(tail + 8);
    if (p.tileW == 0 || p.tileH == 0)
        return kMG2ReadError;
    // Partial tiles at the right and bottom count too: a width of 100 with tiles of 16 gives 7
    // columns.
    const std::int64_t cols = (rect.width() + p.tileW - 1) / p.tileW;
    const std::int64_t rows = (rect.height() + p.tileH - 1) / p.tileH;
    const std::int64_t n = cols * rows;
    // The offset table must fit in the piece, which bounds the allocation below.
    if (n * 4 > end - pos)
        return kMG2ReadError;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(n * 4));
    if (!readBytes(stream_, raw.data(), static_cast<std::uint32_t>(raw.size())))
        return kMG2ReadError;
    pos += n * 4;
    p.subtileOffsets.resize(static_cast<std::size_t>(n));
    // Starting from the end of the table keeps the first subtile out of the header. Equal offsets
    // are allowed and give a subtile of length 0.
    std::int64_t prev = pos;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint32_t off = be32(&raw[static_cast<std::size_t>(i * 4)]);
        // Subtiles follow the header in order and stay inside the piece.
        if (off < prev || off > end)
            return kMG2ReadError;
        p.subtileOffsets[static_cast<std::size_t>(i)] = off;
        prev = off;
    }
    p.end = end;
    return 0;
}

// The index is a record number below the count given to readSegment. On success, owned tells
// whether the caller must delete the block or the reader's cache keeps it; on failure neither
// output is set.
Status MG2SubbandReader::fetchBlock(std::uint32_t index, MG2Block*& block, bool& owned)
{
    if (cache_ && cached_[index]) {
        block = cached_[index].get();
        owned = false;
        return 0;
    }
    // The record is read again because readSegment keeps one piece offset per block, not one per
    // band.
    const std::int64_t recordSize = 4 * (std::int64_t{bands_} + 4);
    if (stream_.seek(offset_ + 8 + index * recordSize, kSeekBegin) != 0)
        return kMG2IOError;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(recordSize));
    if (!readBytes(stream_, rec.data(), static_cast<std::uint32_t>(rec.size())))
        return kMG2ReadError;
    auto b = std::make_unique<MG2Block>();
    b->index = index;
    b->rect = rects_[index];
    b->pieces.resize(bands_);
    for (std::uint32_t c = 0; c < bands_; ++c) {
        const std::int64_t off = be32(&rec[4 * c]);
        if (!off)
            continue;
        // The piece ends where the next data of this block or of a later block begins.
        std::int64_t end = 0;
        // With band offsets 100, 0 and 300 and a next block starting at 500, band 0 ends at 300
        // and band 2 at 500.
        for (std::uint32_t k = c + 1; k < bands_ && !end; ++k)
            end = be32(&rec[4 * k]);
        for (std::size_t k = index + 1; k < firstPiece_.size() && !end; ++k)
            end = firstPiece_[k];
        auto piece = std::make_unique<MG2Piece>();
        // An early return frees the half-built block and leaves the cache entry empty, so a later
        // call tries again.
        if (const Status s = readPiece(off, end, b->rect, *piece))
            return s;
        b->pieces[c] = std::move(piece);
    }
    if (cache_) {
        cached_[index] = std::move(b);
        block = cached_[index].get();
        owned = false;
    } else {
        block = b.release();
        owned = true;
    }
    return 0;
}

Status MG2SubbandReader::pieceBytes(const MG2Piece& piece, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (piece.subtileOffsets.empty())
        return 0;
    // The last subtile of a file ends at the file's end: take what the file holds.
    const std::int64_t start = piece.subtileOffsets.front();
    // The 2 bytes past the end are those subtileSpan adds to the last subtile; they are dropped
    // where the stream stops sooner.
    const std::int64_t n = std::min(piece.end + 2, streamSize_) - start;
    if (n < 0)
        return kMG2ReadError;
    out.resize(static_cast<std::size_t>(n));
    if (stream_.seek(start, kSeekBegin) != 0)
        return kMG2IOError;
    if (n > 0 && !readBytes(stream_, out.data(), static_cast<std::uint32_t>(n)))
        return kMG2ReadError;
    return 0;
}

}  // namespace mrsid
