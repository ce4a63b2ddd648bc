/*
 * Reads an MG3 container in two stages: readFrom() walks the object headers into a directory and
 * skips the payloads, and load() decodes a payload when a lookup first reaches it and caches it in
 * its node. open() must run before the lookups, since it builds the id index, the tile list and
 * the sorted key list they search. The objects handed out belong to the directory nodes, so their
 * pointers last as long as the store. A lookup that still has to load reads the shared stream,
 * which endStreamAccess() may have closed, so beginStreamAccess() has to come first.
 */
#include "pixdump/decoder/mg3_container.h"

#include "pixdump/decoder/mg3_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

namespace mrsid {

double BigEndian::f64()
{
    // u64() has already put the bytes in the host's order, so only the bit pattern is moved;
    // memcpy does that without breaking the aliasing rules.
    const std::uint64_t bits = u64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// bytes must be 0 to 8, the size of the buffer. Width 0 consumes nothing and gives 0, which is how
// absent header fields get their value.
bool readBigEndian(ByteStream& stream, unsigned bytes, std::uint64_t& value)
{
    std::uint8_t b[8];
    if (bytes == 0) {
        value = 0;
        return true;
    }
    if (stream.read(b, bytes) != bytes)
        return false;
    value = BigEndian(b, bytes).uint(bytes);
    return true;
}

// The wildcard works on both sides. A fresh query leaves the keys and the id open, but its type
// starts at 0, which is a real type.
bool MG3ObjectHeader::matches(const MG3ObjectHeader& q) const
{
    const auto eq = [](std::int64_t a, std::int64_t b) { return a == b || a == -1 || b == -1; };
    return eq(type, q.type) && eq(keyA, q.keyA) && eq(keyB, q.keyB) && eq(id, q.id);
}

Status readMG3ObjectHeader(ByteStream& stream, MG3ObjectHeader& h)
{
    h.read = true;
    h.position = stream.tell();
    if (h.position < 0)
        return kMG3ReadError;
    std::uint8_t b[2];
    if (stream.read(b, 2) != 2)
        return kMG3ReadError;
    // The second byte packs the field sizes: two bits each for keyA and keyB as indexes into this
    // table, one bit each for extra and id, two bits for the length as a power of two. With 0x46,
    // keyA takes 1 byte, keyB and extra none, id 4 and the length 4, so without options the header
    // is 2 + 1 + 4 + 4 = 11 bytes.
    static constexpr unsigned kWidth[4] = {0, 1, 2, 4};
    std::uint64_t v;
    h.type = b[0] & 0x0f;
    if (!readBigEndian(stream, kWidth[b[1] >> 6 & 3], v))
        return kMG3ReadError;
    h.keyA = static_cast<std::int64_t>(v);
    if (!readBigEndian(stream, kWidth[b[1] >> 4 & 3], v))
        return kMG3ReadError;
    h.keyB = static_cast<std::int64_t>(v);
    if (!readBigEndian(stream, b[1] & 0x08 ? 4 : 0, v))
        return kMG3ReadError;
    h.extra = static_cast<std::uint32_t>(v);
    if (!readBigEndian(stream, b[1] & 0x04 ? 4 : 0, v))
        return kMG3ReadError;
    // An absent key or id is stored as 0, not as -1, so it does not act as a wildcard.
    h.id = static_cast<std::int64_t>(v);
    h.optionA = h.optionB = 0;
    if (b[0] & 0x40) {
        std::uint8_t o[2];
        if (stream.read(o, 2) != 2)
            return kMG3ReadError;
        h.optionA = o[0];
        h.optionB = o[1];
    }
    if (!readBigEndian(stream, 1u << (b[1] & 3), h.payloadLength))
        return kMG3ReadError;
    const std::int64_t after = stream.tell();
    if (after < 0)
        return kMG3ReadError;
    h.headerLength = after - h.position;
    // Bits 4, 5 and 7 of the first byte are not supported. They are refused only here, when h has
    // been filled completely.
    return b[0] & 0xb0 ? kMG3BadVersion : 0;
}

// --- tile properties --------------------------------------------------------------------------

Status readMG3PixelValue(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t colourCode,
                         std::optional<Pixel>& out)
{
    out.reset();
    // A 16-bit sample count, a kind byte, then the samples: kind 5 is unsigned 8-bit, 6 signed
    // 8-bit, 7 unsigned 16-bit, 8 signed 16-bit. The bytes 00 03 05 0A 14 1E give 10, 20 and 30.
    // On an error p stays where it was.
    BigEndian r(p, static_cast<std::size_t>(end - p));
    const std::uint16_t n = r.u16();
    const std::uint8_t kind = r.u8();
    if (!r.ok())
        return kMG3ReadError;
    if (kind < 5 || kind > 8) {
        // Only the 3 bytes read so far are passed, so p then points at the samples and not behind
        // them.
        p += r.position();
        return 0;
    }
    const unsigned size = kind <= 6 ? 1 : 2;
    // Tested before the Pixel is made, so a count the buffer cannot hold costs no allocation.
    if (r.remaining() < std::size_t{n} * size)
        return kMG3ReadError;
    try {
        Pixel px(mg3Colorspace(colourCode), n, static_cast<std::int32_t>(kind - 4));
        for (std::uint16_t i = 0; i < n; ++i) {
            const std::uint64_t raw = r.uint(size);
            double v = static_cast<double>(raw);
            // uint() gives the raw bits; the cast restores the sign, so 0xFF of kind 6 becomes -1
            // and not 255.
            if (kind == 6)
                v = static_cast<std::int8_t>(raw);
            else if (kind == 8)
                v = static_cast<std::int16_t>(raw);
            px.sample(i).setDouble(v);
        }
        out = std::move(px);
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    }
    p += r.position();
    return 0;
}

Status parseMG3TileProperties(const std::vector<std::uint8_t>& bytes, std::uint8_t colourCode,
                              MG3TileProperties& props)
{
    BigEndian r(bytes.data(), bytes.size());
    props.flags = r.u8();
    if (!r.ok())
        return kMG3ReadError;
    // Four flag bits are known. Each announces one optional field, and the fields follow in bit
    // order: with flags 5 the six doubles fill bytes 1 to 48 and the no-data pixel starts at byte
    // 49.
    if (props.flags > 15)
        return kMG3FormatError;
    if (props.flags & 1)
        for (double& g : props.geo)
            g = r.f64();
    if (props.flags & 2)
        props.integer = static_cast<std::int32_t>(r.u32());
    if (!r.ok())
        return kMG3ReadError;
    const std::uint8_t* p = r.here();
    const std::uint8_t* end = bytes.data() + bytes.size();
    // A pixel of an unknown kind has no known length: nothing after it can be read.
    if (props.flags & 4) {
        if (const Status s = readMG3PixelValue(p, end, colourCode, props.noData))
            return s;
        if (!props.noData)
            return 0;
    }
    if (props.flags & 8)
        return readMG3PixelValue(p, end, colourCode, props.background);
    return 0;
}

// --- store -------------------------------------------------------------------------------------

Status MG3Store::readFrom(ByteStream& stream)
{
    // Kept for load(), which reads payloads long after this call, so the stream must outlive the
    // lookups.
    stream_ = &stream;
    std::uint8_t b[8];
    if (stream.seek(0, kSeekBegin) != 0 || stream.read(b, 8) != 8)
        return kMG3ReadError;
    if (std::memcmp(b, "msid", 4) != 0)
        return kMG3BadVersion;
    std::memcpy(version_.data(), b + 4, 4);
    if (b[4] != 3 || b[5] != 0 || b[6] != 26 || static_cast<std::int8_t>(b[7]) > 116)
        return kMG3BadVersion;
    const std::int64_t here = stream.tell();
    if (here < 0 || stream.seek(0, kSeekEnd) != 0)
        return stream.lastError();
    const std::int64_t end = stream.tell();
    if (end < 0 || stream.seek(here, kSeekBegin) != 0)
        return stream.lastError();
    // A header takes at least 3 bytes, so pos advances on every pass and meets end exactly.
    // Trailing bytes too short for a header are a read error.
    for (std::int64_t pos = here; pos != end;) {
        MG3ObjectNode node;
        if (const Status s = readMG3ObjectHeader(stream, node.header))
            return s;
        node.payloadStart = node.header.position + node.header.headerLength;
        node.payloadLength = node.header.payloadLength;
        // A payload must lie inside the file: a huge length would seek backwards for ever.
        const std::uint64_t left = static_cast<std::uint64_t>(end - node.payloadStart);
        // All ones in an 8-byte length means that the payload runs to the end of the file, which
        // makes this object the last in the directory.
        const bool toEnd = node.payloadLength == kMG3ToEndOfFile;
        if (!toEnd && node.payloadLength > left)
            return kMG3ReadError;
        try {
            nodes_.push_back(std::move(node));
        } catch (const std::bad_alloc&) {
            // Thrown, not returned: open() calls readDirectory() outside its try block, so this
            // passes through to the caller of open().
            throw VODevoRirariviv(kAllocationFailed);
        }
        const MG3ObjectNode& n = nodes_.back();
        pos = toEnd ? end : n.payloadStart + static_cast<std::int64_t>(n.payloadLength);
        if (const Status s = stream.seek(pos, kSeekBegin))
            return s;
    }
    return 0;
}

Status MG3Store::open()
{
    if (opened_)
        return kMG3BadContext;
    // Set before the work starts, so a store whose open failed cannot be opened again either.
    opened_ = true;
    if (const Status s = readDirectory())
        return s;
    try {
        // Lookups by id go through a sorted index: a container of many tiles must not cost
        // a walk of the whole directory per tile.
        byId_.reserve(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            byId_.push_back({nodes_[i].header.id, i});
        // Pairs sort by id and then by node index, so nodes sharing an id stay in directory order;
        // candidates() relies on that when it merges.
        std::sort(byId_.begin(), byId_.end());
        std::unordered_set<std::int64_t> seen;
        // The first type 1 or type 7 object of an id makes the tile entry and later ones add none,
        // so isComposite() counts distinct ids.
        for (const MG3ObjectNode& n : nodes_)
            if ((n.header.type == 1 || n.header.type == 7) && seen.insert(n.header.id).second)
                tiles_.push_back({n.header.id, n.header.type == 1 ? 2 : 3});
        // With the keys and the id open, this query hits every type 2 object. Their payloads are
        // therefore all loaded during open(), and one that cannot be read makes it fail.
        MG3ObjectHeader q;
        q.type = 2;
        std::vector<MG3Object*> keyed;
        if (const Status s = findObjects(q, keyed))
            return s;
        for (const MG3Object* o : keyed)
            keyed_.push_back({o->header.keyA, o->header.keyB, o->header.id});
        std::sort(keyed_.begin(), keyed_.end());
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    }
    return 0;
}

Status MG3Store::load(MG3ObjectNode& node)
{
    if (node.loaded)
        return 0;
    ByteStream& st = *stream_;
    const MG3ObjectHeader& h = node.header;
    // The position is put back after the switch, also when decoding fails, so a lookup does not
    // disturb other reading on the stream.
    const std::int64_t saved = st.tell();
    if (saved < 0)
        return kMG3IOError;
    if (st.seek(node.payloadStart, kSeekBegin) != 0)
        return kMG3ReadError;
    std::uint64_t length = node.payloadLength;
    if (length == kMG3ToEndOfFile) {
        const std::int64_t end = streamLength(st);
        if (end < node.payloadStart || st.seek(node.payloadStart, kSeekBegin) != 0)
            return kMG3ReadError;
        length = static_cast<std::uint64_t>(end - node.payloadStart);
    }
    std::unique_ptr<MG3Object> obj;
    Status s = 0;
    std::uint64_t v = 0;
    // A break that leaves obj empty must set s first: after the status check below, obj is
    // dereferenced without a test.
    try {
        switch (h.type) {
        case 0: {
            auto o = std::make_unique<MG3RawObject>();
            // read() is given a 32-bit count, so a larger payload cannot be fetched in one call.
            if (length > 0xffffffffu) {
                s = kMG3OutOfMemory;
                break;
            }
            o->bytes.resize(static_cast<std::size_t>(length));
            if (length > 0 && st.read(o->bytes.data(), static_cast<std::uint32_t>(length)) != length)
                s = kMG3ReadError;
            obj = std::move(o);
            break;
        }
        case 1: {
            auto o = std::make_unique<MG3TileObject>();
            if (!readBigEndian(st, 8, v)) {
                s = kMG3ReadError;
                break;
            }
            constexpr std::uint64_t kForbidden = 0x1 | 0x40 | 0x7f00 | ~std::uint64_t{0x3ffff};
            if (v & kForbidden) {
                s = kMG3BadVersion;
                break;
            }
            const bool rect = v & 0x8000;
            // The optional rectangle raises the minimum from 40 to 57 bytes: four 32-bit corners
            // and one byte of level offset.
            if (length < (rect ? 57u : 40u) || !readMG3TileInfo(st, h.optionA, h.optionB, o->info)) {
                s = kMG3ReadError;
                break;
            }
            if (v & 0x20000) {
                s = kMG3BadVersion;
                break;
            }
            MG3TileInfo& info = o->info;
            info.objectValue = h.extra;
            if (rect) {
                std::uint8_t b[17];
                if (st.read(b, 17) != 17) {
                    s = kMG3ReadError;
                    break;
                }
                BigEndian r(b, 17);
                info.valid.x0 = r.u32();
                info.valid.y0 = r.u32();
                info.valid.x1 = r.u32();
                info.valid.y1 = r.u32();
                info.levelOffset = r.u8();
                // The corners are inclusive. For a 1000 x 800 tile, the rectangle 0, 0, 999, 799
                // with level offset 0 is the whole tile and region is false; another rectangle or
                // offset makes it true.
                info.region = info.levelOffset != 0 ||
                              info.valid != MG3Rect{0, 0, std::int64_t{info.width} - 1, std::int64_t{info.height} - 1};
            }
            info.prefix = v & 0x4;
            o->flags = v;
            s = info.buildSubbandTable();
            obj = std::move(o);
            break;
        }
        case 2: {
            auto o = std::make_unique<MG3KeyedObject>();
            o->payloadPosition = node.payloadStart;
            o->payloadLength = length;
            if (length < 4 || !readBigEndian(st, 4, v)) {
                s = kMG3ReadError;
                break;
            }
            // The count must fit the payload: it is allocated before anything else is checked.
            if (v > length - 4) {
                s = kMG3FormatError;
                break;
            }
            o->bytes.resize(static_cast<std::size_t>(v));
            if (v > 0 && st.read(o->bytes.data(), static_cast<std::uint32_t>(v)) != v)
                s = kMG3ReadError;
            obj = std::move(o);
            break;
        }
        case 4: {
            auto o = std::make_unique<MG3TileDataObject>();
            // Options missing from the header were stored as 0, so they pass.
            if (h.optionA != 0 || h.optionB > 1) {
                s = kMG3BadVersion;
                break;
            }
            std::uint8_t b[10];
            if (length < 10 || st.read(b, 10) != 10) {
                s = kMG3ReadError;
                break;
            }
            BigEndian r(b, 10);
            o->blockOrder = r.u8();
            o->layout = r.u8();
            o->value = r.u64();
            // Only these 10 bytes are read; the coded data stays in the file as a byte range. A
            // payload at 500 of length 110 gives [510, 610).
            o->dataStart = node.payloadStart + 10;
            o->dataEnd = node.payloadStart + static_cast<std::int64_t>(length);
            obj = std::move(o);
            break;
        }
        case 7: {
            auto o = std::make_unique<MG3EmbeddedMG2Object>();
            o->start = node.payloadStart;
            o->end = node.payloadStart + static_cast<std::int64_t>(length);
            obj = std::move(o);
            break;
        }
        default: s = kMG3BadContext; break;
        }
    } catch (const std::bad_alloc&) {
        s = kMG3OutOfMemory;
    } catch (const std::length_error&) {
        s = kMG3OutOfMemory;
    }
    // A failed seek is reported only when decoding went well, so the first error is the one
    // returned.
    if (st.seek(saved, kSeekBegin) != 0 && s == 0)
        s = kMG3IOError;
    if (s)
        return s;
    obj->header = h;
    // Set only on success: after a failure the node stays unloaded and the next lookup tries
    // again.
    node.loaded = std::move(obj);
    return 0;
}

std::vector<std::size_t> MG3Store::candidates(std::int64_t id) const
{
    std::vector<std::size_t> out;
    if (id == -1) {
        out.resize(nodes_.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = i;
        return out;
    }
    // An object without an id matches every id.
    const auto range = [&](std::int64_t v) {
        // The comparison looks at the id alone, so the node index 0 in the key plays no part.
        return std::equal_range(byId_.begin(), byId_.end(), std::make_pair(v, std::size_t{0}),
                                [](const auto& x, const auto& y) { return x.first < y.first; });
    };
    const auto [a0, a1] = range(id);
    const auto [b0, b1] = range(-1);
    // Merges the two runs by node index to get back to directory order: nodes 2 and 9 from the
    // first and node 5 from the second give 2, 5, 9.
    for (auto i = a0, j = b0; i != a1 || j != b1;)
        out.push_back(j == b1 || (i != a1 && i->second < j->second) ? (i++)->second : (j++)->second);
    return out;
}

Status MG3Store::findObjects(const MG3ObjectHeader& query, std::vector<MG3Object*>& out)
{
    // Held across load() as well, because that moves the shared stream and fills in the node.
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const std::size_t i : candidates(query.id)) {
        MG3ObjectNode& n = nodes_[i];
        if (!n.header.matches(query))
            continue;
        // On failure, out keeps the objects found before the bad one.
        if (const Status s = load(n))
            return s;
        out.push_back(n.loaded.get());
    }
    return 0;
}

Status MG3Store::findObject(const MG3ObjectHeader& query, MG3Object*& out)
{
    out = nullptr;
    const std::lock_guard<std::recursive_mutex> guard(lock_);
    MG3ObjectNode* hit = nullptr;
    for (const std::size_t i : candidates(query.id)) {
        MG3ObjectNode& n = nodes_[i];
        if (!n.header.matches(query))
            continue;
        // A second match ends the search with out still null and nothing loaded.
        if (hit)
            return 0;
        hit = &n;
    }
    if (!hit)
        return 0;
    if (const Status s = load(*hit))
        return s;
    out = hit->loaded.get();
    return 0;
}

Status MG3Store::tileEntry(std::int64_t id, MG3TileEntry& out) const
{
    for (const MG3TileEntry& e : tiles_)
        if (e.id == id) {
            out = e;
            return 0;
        }
    return kMG3BadArgument;
}

bool MG3Store::exists(std::int64_t a, std::int64_t b, std::int64_t id) const
{
    // An exact test on the list built by open(): -1 is no wildcard here.
    return std::binary_search(keyed_.begin(), keyed_.end(), std::array<std::int64_t, 3>{a, b, id});
}

Status MG3Store::findKeyed(std::int64_t a, std::int64_t b, std::int64_t id, MG3KeyedObject*& out)
{
    out = nullptr;
    if (!exists(a, b, id))
        return kMG3BadArgument;
    MG3ObjectHeader q;
    q.type = 2;
    q.keyA = a;
    q.keyB = b;
    q.id = id;
    MG3Object* o = nullptr;
    if (const Status s = findObject(q, o))
        return s;
    // The cast holds because the query asks for type 2 and load() makes an MG3KeyedObject for that
    // type.
    out = static_cast<MG3KeyedObject*>(o);
    // Null although exists() found the key means that several objects share it, and findObject()
    // does not choose between them.
    return out ? 0 : kMG3BadArgument;
}

Status MG3Store::readKeyed(std::int64_t a, std::int64_t b, std::int64_t id, ByteStream& destination)
{
    MG3KeyedObject* o = nullptr;
    if (const Status s = findKeyed(a, b, id, o))
        return s;
    // The size fits 32 bits because it came from a 4-byte count. An empty object succeeds without
    // a write; a short write gives 2002.
    const auto n = static_cast<std::uint32_t>(o->bytes.size());
    return n == 0 || destination.write(o->bytes.data(), n) == n ? 0 : 2002;
}

Status MG3Store::readTileProperties(std::int64_t id, std::uint8_t colourCode, bool& present,
                                    MG3TileProperties& props)
{
    // The properties are the type 2 object under keys 3 and 0. A tile without them gives status 0
    // and leaves props untouched.
    present = exists(3, 0, id);
    if (!present)
        return 0;
    MG3KeyedObject* o = nullptr;
    if (const Status s = findKeyed(3, 0, id, o))
        return s;
    return parseMG3TileProperties(o->bytes, colourCode, props);
}

// --- file store --------------------------------------------------------------------------------

Status MG3FileStore::open()
{
    if (const Status s = beginStreamAccess())
        return s;
    if (const Status s = MG3Store::open())
        return s;
    // readFrom() stops at the end of the file and load() restores the position, so this is the end
    // of the container.
    afterDirectory_ = stream_->tell();
    if (afterDirectory_ < 0)
        return kMG3ReadError;
    return endStreamAccess();
}

// Accesses are not counted: beginning on an open stream does nothing, and the first end closes it
// unless keepOpen_ is set.
Status MG3FileStore::beginStreamAccess() { return stream_->isOpen() ? 0 : stream_->open(); }

Status MG3FileStore::endStreamAccess() { return keepOpen_ || !stream_->isOpen() ? 0 : stream_->close(); }

// The qualifier selects the free function; the bare name would find this member.
ByteStream* MG3FileStore::duplicateStream() { return mrsid::duplicateStream(*stream_); }

}  // namespace mrsid
