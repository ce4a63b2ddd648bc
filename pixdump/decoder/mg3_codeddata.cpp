/*
 * Turns the segment sequence of an MG3 tile into rows of subband coefficients. Creating the
 * coded-data object walks the headers once and builds a block index: an entry per block, or a
 * start and presence bits per block row. A fetch looks its block up there, reads the headers
 * again, loads the bodies and fills descriptors for the block decoder. The subband source fetches
 * a block row at a time, keeps it as one stripe per subband and serves rows from it. Scan and
 * fetch share one header walk, so both count segments and body positions alike.
 */
#include "pixdump/decoder/mg3_codeddata.h"

#include "pixdump/decoder/mg3_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mrsid {

namespace {

// Both ways a resize can throw become a status, since sizes here can come from file data and the
// callers report errors by return value.
template <class V>
Status sized(V& v, std::size_t n)
{
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    } catch (const std::length_error&) {
        return kMG3OutOfMemory;
    }
    return 0;
}

}  // namespace

// The first byte holds the present, raw and continue flags and the low five value bits; later
// bytes add higher bits, seven at a time. Hex A3 02 is present, not raw, with value 3 | 2 << 5 =
// 67 and used = 2. A narrow header carries up to 5 + 7 + 7 + 8 = 27 value bits, a wide one 5 + 7 *
// 7 = 54.
Status parseMG3SegmentHeader(const std::uint8_t* p, std::size_t avail, bool wide, MG3SegmentHeader& h,
                             std::size_t& used)
{
    used = 0;
    if (avail == 0)
        return 0;
    h.present = p[0] & 0x80;
    h.raw = p[0] & 0x40;
    std::uint64_t v = p[0] & 0x1f;
    bool more = p[0] & 0x20;
    std::size_t n = 1;
    unsigned shift = 5;
    const std::size_t maxBytes = wide ? 8 : 4;
    while (more) {
        if (n == maxBytes)
            return kMG3BadContext;  // a wide header goes on past its eighth byte
        // The input ends inside the header: the status is 0 but used stays 0 and h.value is not
        // written, so callers must test used.
        if (n >= avail)
            return 0;
        const std::uint8_t b = p[n++];
        if (!wide && n == 4) {
            v |= std::uint64_t{b} << shift;  // the fourth byte gives all eight bits and ends the header
            more = false;
        } else {
            v |= std::uint64_t{b & 0x7fu} << shift;
            more = b & 0x80;
            shift += 7;
        }
    }
    // A run of zero absent segments would leave the walk's segment number unchanged. Refusing it
    // means that an accepted header moves the walk on by at least one segment.
    if (!h.present && v == 0)
        return kMG3ReadError;
    h.value = v;
    used = n;
    return 0;
}

// --- buffered reader ---------------------------------------------------------------------------

void MG3BufferedReader::reset(std::int64_t position, std::int64_t end)
{
    // Moves the window but keeps the buffer, so going back to a position that is still buffered
    // costs no stream read.
    pos_ = position;
    end_ = end;
}

// Tries to have want bytes buffered at pos_, reloading from there if they are not. A zero status
// does not promise them: near end_ or after a short read bufLen_ is smaller, and the callers check
// it.
Status MG3BufferedReader::fill(std::size_t want)
{
    if (pos_ >= bufStart_ && pos_ + static_cast<std::int64_t>(want) <= bufStart_ + static_cast<std::int64_t>(bufLen_))
        return 0;
    // The buffer is allocated at its first use, so a reader that makes only large direct reads
    // does without it.
    if (buf_.size() < size_)
        if (const Status s = sized(buf_, size_))
            return s;
    const std::int64_t left = end_ - pos_;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size_)));
    if (stream_.seek(pos_, kSeekBegin) != 0)
        return kMG3ReadError;
    bufStart_ = pos_;
    bufLen_ = n ? stream_.read(buf_.data(), static_cast<std::uint32_t>(n)) : 0;
    return 0;
}

Status MG3BufferedReader::header(bool wide, MG3SegmentHeader& h)
{
    if (pos_ >= end_)
        return kMG3ReadError;
    // Asks for the longest possible header, but the parser is then limited to what the buffer and
    // the window hold, so a shorter header at the very end of the window still parses.
    if (const Status s = fill(wide ? 8 : 4))
        return s;
    const std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
    const std::size_t avail = std::min<std::size_t>(bufLen_ - at, static_cast<std::size_t>(end_ - pos_));
    std::size_t used = 0;
    if (const Status s = parseMG3SegmentHeader(buf_.data() + at, avail, wide, h, used))
        return s;
    if (used == 0)
        return kMG3ReadError;
    // The position moves only once a whole header is parsed; after an error it still points at the
    // header's first byte.
    pos_ += static_cast<std::int64_t>(used);
    return 0;
}

Status MG3BufferedReader::bytes(void* out, std::size_t n)
{
    if (static_cast<std::uint64_t>(end_ - pos_) < n)
        return kMG3ReadError;
    // Requests of up to half the buffer go through it. Larger ones are read straight into out and
    // leave the buffer and bufStart_ as they were, so the buffered bytes stay usable.
    if (n <= size_ / 2) {
        if (const Status s = fill(n))
            return s;
        const std::size_t at = static_cast<std::size_t>(pos_ - bufStart_);
        if (bufLen_ < at + n)
            return kMG3ReadError;
        std::memcpy(out, buf_.data() + at, n);
    } else {
        auto* o = static_cast<std::uint8_t*>(out);
        if (stream_.seek(pos_, kSeekBegin) != 0)
            return kMG3ReadError;
        for (std::size_t done = 0; done < n;) {
            // A stream read takes a 32-bit count, so long reads go in parts of at most 1 GiB; 2.5
            // GiB takes three calls.
            const auto part = static_cast<std::uint32_t>(std::min<std::size_t>(n - done, 1u << 30));
            if (stream_.read(o + done, part) != part)
                return kMG3ReadError;
            done += part;
        }
    }
    pos_ += static_cast<std::int64_t>(n);
    return 0;
}

// --- coded data ----------------------------------------------------------------------------------

Status MG3CodedData::create(const MG3TileInfo& info, const MG3TileDataObject& object, std::uint8_t optionB,
                            std::int64_t objectHeaderLength, std::int32_t model, ByteStream& stream,
                            std::unique_ptr<MG3CodedData>& out)
{
    if (model != kMG3ModelFull && model != kMG3ModelPartial)
        return kMG3StatusInvalid;
    if (object.layout != 0 && object.layout != 2 && object.layout != 3)
        return kMG3BadArgument;
    std::unique_ptr<MG3CodedData> d;
    try {
        d.reset(new MG3CodedData(info));
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    }
    d->model_ = model;
    d->wide_ = optionB == 1;
    d->layout_ = object.layout;
    d->start_ = object.dataStart;
    d->end_ = object.dataEnd;
    d->headerLength_ = objectHeaderLength;
    d->perBlock_ = std::uint64_t{info.bands} * info.planes;
    // The order must exist before the scan, because record asks it which block a sequence number
    // belongs to.
    d->order_ = MG3BlockOrder::create(object.blockOrder, info);
    if (!d->order_)
        return kMG3BadArgument;
    try {
        const std::uint32_t n = info.subbandCount();
        // The full model keeps an entry per block, so a fetch can go straight to the block's first
        // header. The partial model keeps one record per block row and walks on from there, which
        // takes less memory but more header reads.
        if (model == kMG3ModelFull) {
            d->full_.resize(n);
            for (std::uint32_t s = 0; s < n; ++s)
                d->full_[s].resize(std::size_t{info.subband(s).blockRows} * info.subband(s).blockCols);
        } else {
            d->rows_.resize(n);
            for (std::uint32_t s = 0; s < n; ++s)
                d->rows_[s].resize(info.subband(s).blockRows);
        }
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    } catch (const std::length_error&) {
        return kMG3OutOfMemory;
    }
    if (const Status s = d->scan(stream))
        return s;
    // The caller's pointer is replaced only after a complete scan; on failure it keeps its old
    // value.
    out = std::move(d);
    return 0;
}

// Reads the header at w and moves w past it and its body. A present segment advances the number by
// one, a run by its length, and body is set only for a present segment. The walker carries the
// whole state, so a copy taken before the call is enough to read the same header again.
Status MG3CodedData::readHeader(MG3BufferedReader& r, Walker& w, MG3SegmentHeader& h, std::int64_t& body)
{
    // During the scan the current chunk is the newest in chunks_, so this step cannot happen
    // before its headerEnd is known. It serves later walks that cross into the next chunk.
    if (layout_ != 0 && w.headerPos >= chunks_[w.chunk].headerEnd && w.chunk + 1 < chunks_.size()) {
        ++w.chunk;
        w.headerPos = chunks_[w.chunk].headerStart;
        w.bodyPos = chunks_[w.chunk].bodyStart;
    }
    if (r.position() != w.headerPos)
        r.reset(w.headerPos, end_);
    if (const Status s = r.header(wide_, h))
        return s;
    w.headerPos = r.position();
    if (h.present) {
        // The header's value leaves out the two prefix bytes: a value of 10 with a prefix occupies
        // 12 bytes.
        const std::uint64_t size = h.value + (info_.prefix ? 2 : 0);
        body = layout_ == 0 ? w.headerPos : w.bodyPos;
        // Inline bodies may run to the end of the object, while separate bodies lie ahead of their
        // chunk's headers and must stop there. Comparing size with the room left avoids adding an
        // unchecked size to a position.
        const std::int64_t limit = layout_ == 0 ? end_ : chunks_[w.chunk].headerStart;
        if (body > limit || size > static_cast<std::uint64_t>(limit - body))
            return kMG3ReadError;  // a body outside its part of the object
        if (layout_ == 0) {
            w.headerPos += static_cast<std::int64_t>(size);
            r.reset(w.headerPos, end_);
        } else {
            w.bodyPos += static_cast<std::int64_t>(size);
        }
        w.segment += 1;
    } else {
        w.segment += h.value;
    }
    return 0;
}

// Notes where a block's first present segment lies. The scan calls it in rising segment order, so
// comparing with the last block is enough to pass over the block's later segments. With 3 bands
// and 8 planes perBlock_ is 24, and segment 53 is segment 5 of block 2.
Status MG3CodedData::record(std::uint64_t segment, const Walker& at, std::int64_t bodyPos)
{
    const std::uint64_t block = segment / perBlock_;
    if (block == lastBlock_)
        return 0;
    lastBlock_ = block;
    std::uint32_t s, idx;
    order_->blockAt(block, s, idx);
    if (model_ == kMG3ModelFull) {
        full_[s][idx] = {at.headerPos, bodyPos, at.chunk, static_cast<std::uint32_t>(segment % perBlock_)};
        return 0;
    }
    const std::uint32_t cols = info_.subband(s).blockCols;
    Row& row = rows_[s][idx / cols];
    // The first present block met in a row becomes the row's start. The walker state saved is the
    // one from before its header was read, so locate can begin there and read that header again.
    if (row.headerPos < 0) {
        row.headerPos = at.headerPos;
        row.bodyPos = at.bodyPos;
        row.segment = segment;
        if (const Status st = sized(row.present, (cols + 7) / 8))
            return st;
    }
    const std::uint32_t c = idx % cols;
    // One bit per block column, lowest bit first: column 10 is bit 2 of byte 1.
    row.present[c >> 3] = static_cast<std::uint8_t>(row.present[c >> 3] | 1u << (c & 7));
    return 0;
}

// Steps over the bodies without reading them and carries the segment number on from chunk to
// chunk. Unless layout 3 announces zero chunks, the headers must account for exactly total
// segments, neither fewer nor more.
Status MG3CodedData::scan(ByteStream& stream)
{
    const std::uint64_t total = info_.totalBlocks * perBlock_;
    MG3BufferedReader r(stream, 256 * 1024);
    const unsigned field = wide_ ? 8 : 4;
    std::uint64_t chunkCount = 1;
    std::int64_t c = start_;
    if (layout_ == 3) {
        std::uint8_t b[8];
        r.reset(c, end_);
        if (const Status s = r.bytes(b, 8))
            return s;
        chunkCount = BigEndian(b, 8).u64();
        if (chunkCount == 0)
            return 0;  // no coded data: every block is zero
        c += 8;
    }
    Walker w{start_, 0, 0, 0};
    for (std::uint64_t k = 0; k < chunkCount && w.segment < total; ++k) {
        // Layout 0 is handled as one chunk whose headers start at start_; its bodyStart of 0 is
        // not used, since inline bodies take their position from the header walk.
        Chunk ch{start_, end_, 0};
        if (layout_ != 0) {
            std::uint8_t b[8];
            r.reset(c, end_);
            if (const Status s = r.bytes(b, field))
                return s;
            const std::uint64_t offset = BigEndian(b, field).uint(field);
            ch.bodyStart = c + field;
            // The 8-byte offset counts from the payload's start, the 4-byte one from the object
            // header's first byte; in a chunk of layout 3 the same from the chunk's first byte.
            const std::int64_t base = c - 10 - (field == 4 ? headerLength_ : 0);
            // The headers must start inside the object and not before the first body byte. The
            // offset is compared with the room left before it is added, so a huge value cannot
            // overflow the signed sum.
            if (offset > static_cast<std::uint64_t>(end_ - base) || base + static_cast<std::int64_t>(offset) < ch.bodyStart)
                return kMG3ReadError;
            ch.headerStart = base + static_cast<std::int64_t>(offset);
        }
        try {
            chunks_.push_back(ch);
        } catch (const std::bad_alloc&) {
            return kMG3OutOfMemory;
        }
        const std::uint32_t ci = static_cast<std::uint32_t>(chunks_.size() - 1);
        w.chunk = ci;
        w.headerPos = ch.headerStart;
        w.bodyPos = ch.bodyStart;
        r.reset(w.headerPos, end_);
        while (w.segment < total) {
            // readHeader moves w on, so the number and position of the header about to be read
            // have to be kept here for record.
            const Walker at = w;
            MG3SegmentHeader h;
            std::int64_t body = 0;
            if (const Status s = readHeader(r, w, h, body))
                return s;
            if (w.segment > total)
                return kMG3ReadError;  // a run past the last block
            if (h.present)
                if (const Status s = record(at.segment, at, body))
                    return s;
            // A chunk of layout 3 but the last ends with the header whose body fills its bodies up;
            // the last one runs to the end of the sequence.
            if (layout_ == 3 && k + 1 < chunkCount && w.bodyPos >= ch.headerStart)
                break;
        }
        // Later walks need this end to know when to step to the next chunk, and the next chunk
        // begins here too. With bodies at 100 to 160 and headers at 160 to 190, the next chunk
        // starts at 190.
        chunks_[ci].headerEnd = w.headerPos;
        c = w.headerPos;
    }
    return w.segment == total ? 0 : kMG3ReadError;
}

std::uint64_t MG3CodedData::presentBlocks() const
{
    // Only the index of the chosen model is filled, so adding up both gives the right count for
    // either.
    std::uint64_t n = 0;
    for (const auto& sb : full_)
        for (const MG3BlockEntry& e : sb)
            n += e.headerPos >= 0;
    for (const auto& sb : rows_)
        for (const Row& row : sb)
            for (std::uint8_t b : row.present)
                n += static_cast<std::uint64_t>(__builtin_popcount(b));
    return n;
}

// Sets w to just before the header of the block's first present segment, so that the caller reads
// that header itself. When present comes back false, w is not to be used.
Status MG3CodedData::locate(std::uint32_t s, std::uint32_t idx, MG3BufferedReader& r, Walker& w, bool& present)
{
    const MG3SubbandInfo& sb = info_.subband(s);
    const std::uint64_t first = order_->ordinal(s, idx / sb.blockCols, idx % sb.blockCols) * perBlock_;
    if (model_ == kMG3ModelFull) {
        const MG3BlockEntry& e = full_[s][idx];
        present = e.headerPos >= 0;
        w = {e.headerPos, e.bodyPos, e.chunk, first + e.firstSegment};
        return 0;
    }
    const std::uint32_t rowIndex = idx / sb.blockCols, c = idx % sb.blockCols;
    const Row& row = rows_[s][rowIndex];
    present = row.headerPos >= 0 && (row.present[c >> 3] >> (c & 7) & 1);
    if (!present)
        return 0;
    // found_ is shared by all fetches on this object, so the lock covers the walk as well as the
    // update. The full model returned above and only reads its index.
    const std::lock_guard<std::mutex> guard(findLock_);
    w = {row.headerPos, row.bodyPos, 0, row.segment};
    // The last spot found shortens the walk if it is in the same row and not past this block's
    // first number. For first = 480 a spot at segment 456 is taken; one at 504 is not, and the
    // walk starts from the row's beginning.
    if (found_.subband == s && found_.row == rowIndex && found_.at.segment <= first)
        w = found_.at;
    // Walk forward to the block's first present segment (layout 2: one chunk).
    r.reset(w.headerPos, end_);
    for (;;) {
        const Walker at = w;
        MG3SegmentHeader h;
        std::int64_t body = 0;
        if (const Status st = readHeader(r, w, h, body))
            return st;
        // Present segments of earlier blocks are passed over. With first = 48 and 24 segments a
        // block, 47 is skipped and one from 48 to 71 is the answer.
        if (h.present && at.segment >= first) {
            if (at.segment >= first + perBlock_)
                return kMG3ReadError;  // the presence map and the headers disagree
            w = at;
            found_ = {s, rowIndex, at};
            return 0;
        }
    }
}

// Works in two passes: the headers give positions and sizes, then body is sized once and filled.
// The descriptors point into body, so it must not be resized after they are set.
Status MG3CodedData::fetch(std::uint32_t s, std::uint32_t idx, MG3BufferedReader& r,
                           std::vector<MG3SegmentDescriptor>& desc, std::vector<std::uint8_t>& body)
{
    const std::size_t descCount = std::size_t{info_.bands} * kMG3Planes;
    if (desc.size() != descCount)
        if (const Status st = sized(desc, descCount))
            return st;
    // desc is reused from block to block; without this, planes absent here would keep the last
    // block's flags and pointers.
    std::fill(desc.begin(), desc.end(), MG3SegmentDescriptor{});
    Walker w{};
    bool present = false;
    if (const Status st = locate(s, idx, r, w, present))
        return st;
    if (!present)
        return 0;
    const MG3SubbandInfo& sb = info_.subband(s);
    const std::uint64_t first = order_->ordinal(s, idx / sb.blockCols, idx % sb.blockCols) * perBlock_;
    const std::uint64_t end = first + perBlock_;
    struct Piece {
        std::size_t desc;
        std::int64_t pos;
        std::uint64_t size;
    };
    Piece pieces[64];
    std::vector<Piece> more;
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    r.reset(w.headerPos, end_);
    // A run of absent segments may reach past the block's end into later blocks; that just ends
    // the loop.
    while (w.segment < end) {
        const std::uint64_t at = w.segment - first;
        MG3SegmentHeader h;
        std::int64_t pos = 0;
        if (const Status st = readHeader(r, w, h, pos))
            return st;
        if (!h.present)
            continue;
        // The sequence counts info_.planes per band, the descriptor table kMG3Planes. With 10
        // planes, segment 23 is band 2, plane 3, and goes to slot 2 * kMG3Planes + 3.
        const std::uint32_t band = static_cast<std::uint32_t>(at / info_.planes);
        const std::uint32_t plane = static_cast<std::uint32_t>(at % info_.planes);
        const std::size_t di = std::size_t{band} * kMG3Planes + plane;
        desc[di].flags = static_cast<std::uint8_t>(MG3SegmentDescriptor::kPresent |
                                                   (h.raw ? MG3SegmentDescriptor::kRaw : 0));
        desc[di].length = h.value;
        const Piece p{di, pos, h.value + (info_.prefix ? 2 : 0)};
        // The first 64 pieces need no allocation; piece 64 goes to more[0].
        if (count < 64)
            pieces[count] = p;
        else
            try {
                more.push_back(p);
            } catch (const std::bad_alloc&) {
                return kMG3OutOfMemory;
            }
        ++count;
        bytes += p.size;
    }
    if (const Status st = sized(body, static_cast<std::size_t>(bytes)))
        return st;
    // Bodies that follow each other are read in one go.
    std::size_t off = 0;
    for (std::size_t i = 0; i < count;) {
        const Piece& p0 = i < 64 ? pieces[i] : more[i - 64];
        std::size_t j = i + 1;
        std::uint64_t run = p0.size;
        // Separate bodies lie back to back within a chunk, so one read can cover many. Inline
        // bodies have a header between them, so there each run is a single piece.
        while (j < count) {
            const Piece& pj = j < 64 ? pieces[j] : more[j - 64];
            if (pj.pos != p0.pos + static_cast<std::int64_t>(run))
                break;
            run += pj.size;
            ++j;
        }
        r.reset(p0.pos, end_);
        if (run > 0)
            if (const Status st = r.bytes(body.data() + off, static_cast<std::size_t>(run)))
                return st;
        for (std::size_t k = i; k < j; ++k) {
            const Piece& pk = k < 64 ? pieces[k] : more[k - 64];
            MG3SegmentDescriptor& d = desc[pk.desc];
            const std::uint8_t* data = body.data() + off;
            if (info_.prefix) {
                d.prefix = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
                d.flags |= MG3SegmentDescriptor::kPrefixRead;
                data += 2;
            }
            // An empty body gets a null pointer, even if its prefix was read; otherwise data
            // points past the prefix and length does not count it.
            d.data = d.length ? data : nullptr;
            off += static_cast<std::size_t>(pk.size);
        }
        i = j;
    }
    return 0;
}

// --- subband source ----------------------------------------------------------------------------

MG3SubbandSource::MG3SubbandSource(const MG3TileInfo& info, MG3CodedData& data, ByteStream& stream)
    : info_(info), data_(data), colour_(inverseColourCode(info.colourTransform)), reader_(stream, 64 * 1024)
{
    stripes_.resize(info.subbandCount());
    widened_.resize(info.subbandCount());
}

void MG3SubbandSource::clear()
{
    // Replacing the whole stripe also clears valid, so the next row of the subband is decoded
    // again.
    for (Stripe& s : stripes_)
        s = Stripe{};
}

// Moves a stripe to 32 bits for good, until its next refill. Assigning an empty vector gives the
// 16-bit memory back, which clear() would not do.
Status MG3SubbandSource::widen(Stripe& st)
{
    if (const Status e = sized(st.data, st.narrow.size()))
        return e;
    std::copy(st.narrow.begin(), st.narrow.end(), st.data.begin());
    st.narrow = std::vector<std::int16_t>();
    st.wide = true;
    return 0;
}

// Decodes the block columns c0 to c1 of the block row at y0, for all bands. The caller sets the
// stripe's geometry first.
Status MG3SubbandSource::refill(std::uint32_t s, Stripe& st)
{
    // Stays false until the last block is stored, so after a failure part way row does not serve a
    // half-filled stripe but decodes again.
    st.valid = false;
    st.wide = false;
    st.data = std::vector<std::int32_t>();
    const std::size_t plane = std::size_t{st.width} * st.height;
    if (const Status e = sized(st.narrow, plane * info_.bands))
        return e;
    std::vector<std::int32_t*> rows(info_.bands);
    const std::uint32_t blockRow = st.y0 / info_.blockSize;
    for (std::uint32_t c = st.c0; c <= st.c1; ++c) {
        const std::uint32_t idx = info_.blockIndexOf(s, blockRow, c);
        if (const Status e = data_.fetch(s, idx, reader_, desc_, body_))
            return e;
        // Decoded and its colour step undone on a block of its own, then stored as the stripe holds it.
        const MG3BlockWindow win(info_, s, idx);
        const std::size_t area = std::size_t{win.width} * win.height;
        if (const Status e = sized(block_, area * info_.bands))
            return e;
        for (std::uint16_t b = 0; b < info_.bands; ++b)
            rows[b] = block_.data() + b * area;
        decoder_.decodeBlock(win, info_.bands, desc_.data(), rows.data(), win.width);
        if (colour_ != 1)
            inverseColourTransform(colour_, rows.data(), area);
        const std::size_t at = std::size_t{c} * info_.blockSize - st.x0;
        // The block is clipped to the stripe, whose first column c0 lands at 0.
        const std::uint32_t h = std::min(win.height, st.height), w = std::min<std::uint32_t>(win.width, st.width - at);
        std::uint32_t outside = 0;  // the high halves of the values offset by 2^15: 0 when all fit
        if (!st.wide) {
            for (std::uint16_t b = 0; b < info_.bands; ++b)
                for (std::uint32_t y = 0; y < h; ++y) {
                    const std::int32_t* from = rows[b] + std::size_t{y} * win.width;
                    std::int16_t* to = st.narrow.data() + b * plane + std::size_t{y} * st.width + at;
                    for (std::uint32_t x = 0; x < w; ++x) {
                        // Adding 32768 maps the 16-bit range to 0 to 65535, whose high half is 0:
                        // 32767 gives 65535 >> 16 = 0, while 32768 gives 1 and -32769 gives 65535.
                        outside |= (static_cast<std::uint32_t>(from[x]) + 32768u) >> 16;
                        to[x] = static_cast<std::int16_t>(from[x]);
                    }
                }
            // The casts above have already cut this block's large values. widen copies them as
            // they are, and the pass below writes the block again in full; earlier blocks all
            // fitted and are exact.
            if (outside)
                if (const Status e = widen(st))
                    return e;
        }
        if (st.wide)
            for (std::uint16_t b = 0; b < info_.bands; ++b)
                for (std::uint32_t y = 0; y < h; ++y) {
                    const std::int32_t* from = rows[b] + std::size_t{y} * win.width;
                    std::copy(from, from + w, st.data.data() + b * plane + std::size_t{y} * st.width + at);
                }
    }
    st.valid = true;
    return 0;
}

// Both ends of the range x0 to x1 are included. A stripe is reused while the rows stay in its
// block row and the range touches the same block columns; otherwise it is decoded anew.
Status MG3SubbandSource::row(std::uint32_t s, std::uint32_t r, std::uint32_t x0, std::uint32_t x1,
                             const std::int32_t** out)
{
    if (s >= info_.subbandCount())
        return 0;
    const MG3SubbandInfo& sb = info_.subband(s);
    if (x1 >= sb.width || r >= sb.height || x0 > x1)
        return kMG3BadArgument;
    Stripe& st = stripes_[s];
    const std::uint32_t bs = info_.blockSize;
    const std::uint32_t c0 = x0 / bs, c1 = x1 / bs;
    const bool sameColumns = st.valid && st.c0 == c0 && st.c1 == c1;
    if (!(sameColumns && r >= st.y0 && r < st.y0 + st.height)) {
        st.c0 = c0;
        st.c1 = c1;
        // The stripe is widened to whole blocks and cut at the subband's edge. With blocks of 64,
        // row 130 and columns 70 to 200 give y0 = 128, x0 = 64 and, in a subband at least 256
        // wide, a width of 192.
        st.y0 = r - r % bs;
        st.height = std::min(st.y0 + bs, sb.height) - st.y0;
        st.x0 = c0 * bs;
        st.width = std::min((c1 + 1) * bs, sb.width) - st.x0;
        if (const Status e = refill(s, st))
            return e;
    }
    const std::size_t plane = std::size_t{st.width} * st.height;
    const std::size_t first = std::size_t{r - st.y0} * st.width + (x0 - st.x0);
    // A wide stripe already holds the output type, so the pointers go straight into it.
    if (st.wide) {
        for (std::uint16_t b = 0; b < info_.bands; ++b)
            out[b] = st.data.data() + b * plane + first;
        return 0;
    }
    const std::size_t n = x1 - x0 + 1;
    // The widened copy has a buffer for each subband, so serving a row of one subband leaves the
    // pointers handed out for another intact.
    std::vector<std::int32_t>& row = widened_[s];
    if (const Status e = sized(row, n * info_.bands))
        return e;
    for (std::uint16_t b = 0; b < info_.bands; ++b) {
        const std::int16_t* from = st.narrow.data() + b * plane + first;
        std::copy(from, from + n, row.begin() + static_cast<std::ptrdiff_t>(b * n));
        out[b] = row.data() + b * n;
    }
    return 0;
}

}  // namespace mrsid
