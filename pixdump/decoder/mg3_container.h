#pragma once
// The MG3 container: an 8-byte file header and a flat sequence of objects (header + payload).
// Tiles, their coded data, metadata and properties are separate objects tied by a tile id. The
// directory holds only headers; a payload is read the first time a lookup hits its object.
#include "pixdump/decoder/mg3_tileinfo.h"
#include "pixdump/decoder/streams.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mrsid {

constexpr std::uint64_t kMG3ToEndOfFile = ~std::uint64_t{0};

// Also a query: type, keys and id of -1 match anything.
struct MG3ObjectHeader {
    std::int32_t type = 0;
    std::int64_t keyA = -1, keyB = -1, id = -1;
    std::uint32_t extra = 0;
    std::uint8_t optionA = 255, optionB = 255;
    bool read = false;
    std::int64_t position = 0, headerLength = 0;
    std::uint64_t payloadLength = 0;

    bool matches(const MG3ObjectHeader& query) const;
};

// Reads one object header at the stream's position.
Status readMG3ObjectHeader(ByteStream& stream, MG3ObjectHeader& header);

class MG3Object {
public:
    virtual ~MG3Object() = default;
    MG3ObjectHeader header;
};

class MG3RawObject : public MG3Object {
public:
    std::vector<std::uint8_t> bytes;
};

class MG3TileObject : public MG3Object {
public:
    std::uint64_t flags = 0;
    MG3TileInfo info;
};

class MG3KeyedObject : public MG3Object {
public:
    std::vector<std::uint8_t> bytes;
    std::int64_t payloadPosition = 0;
    std::uint64_t payloadLength = 0;
};

class MG3TileDataObject : public MG3Object {
public:
    std::uint8_t blockOrder = 0, layout = 0;
    std::uint64_t value = 0;
    std::int64_t dataStart = 0, dataEnd = 0;  // the segment data, [start, end)
};

class MG3EmbeddedMG2Object : public MG3Object {
public:
    std::int64_t start = 0, end = 0;
};

struct MG3ObjectNode {
    MG3ObjectHeader header;
    std::int64_t payloadStart = 0;
    std::uint64_t payloadLength = 0;  // kMG3ToEndOfFile: to the end of the file
    std::unique_ptr<MG3Object> loaded;
};

struct MG3TileEntry {
    std::int64_t id = 0;
    std::int32_t kind = 0;  // 2 MG3 tile, 3 embedded MG2 image
};

struct MG3TileProperties {
    std::uint8_t flags = 0;
    double geo[6] = {0, 0, 0, 0, 0, 0};  // x origin, y origin, two unused, x resolution, y resolution
    std::int32_t integer = 0;
    std::optional<Pixel> noData, background;
    bool hasGeo() const { return flags & 1; }
};

// A pixel value of the container; an unknown kind gives no pixel and no error.
Status readMG3PixelValue(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t colourCode,
                         std::optional<Pixel>& out);
Status parseMG3TileProperties(const std::vector<std::uint8_t>& bytes, std::uint8_t colourCode,
                              MG3TileProperties& props);

class MG3Store {
public:
    virtual ~MG3Store() = default;
    Status open();

    // The one object matching the query, loaded; null (status 0) for none or several.
    Status findObject(const MG3ObjectHeader& query, MG3Object*& out);
    Status findObjects(const MG3ObjectHeader& query, std::vector<MG3Object*>& out);
    Status tileEntry(std::int64_t id, MG3TileEntry& out) const;
    const std::vector<MG3TileEntry>& tileList() const { return tiles_; }
    bool isComposite() const { return tiles_.size() > 1; }
    bool exists(std::int64_t keyA, std::int64_t keyB, std::int64_t id) const;
    Status readKeyed(std::int64_t keyA, std::int64_t keyB, std::int64_t id, ByteStream& destination);
    Status readTileProperties(std::int64_t id, std::uint8_t colourCode, bool& present, MG3TileProperties& props);
    const std::array<std::uint8_t, 4>& version() const { return version_; }
    const std::vector<MG3ObjectNode>& directory() const { return nodes_; }

    virtual Status beginStreamAccess() = 0;
    virtual Status endStreamAccess() = 0;
    // A stream of its own over the container, positioned like the original; null on failure.
    virtual ByteStream* duplicateStream() = 0;

protected:
    virtual Status readDirectory() = 0;
    // File header and every object header of the stream.
    Status readFrom(ByteStream& stream);

private:
    Status findKeyed(std::int64_t keyA, std::int64_t keyB, std::int64_t id, MG3KeyedObject*& out);
    // The nodes a query with this id may match, in directory order.
    std::vector<std::size_t> candidates(std::int64_t id) const;
    Status load(MG3ObjectNode& node);

    bool opened_ = false;
    ByteStream* stream_ = nullptr;
    std::vector<MG3ObjectNode> nodes_;
    std::array<std::uint8_t, 4> version_{};
    std::vector<MG3TileEntry> tiles_;
    std::vector<std::array<std::int64_t, 3>> keyed_;  // sorted
    std::vector<std::pair<std::int64_t, std::size_t>> byId_;  // (id, node), sorted
    std::recursive_mutex lock_;
};

class MG3FileStore : public MG3Store {
public:
    MG3FileStore(ByteStream* stream, bool keepStreamOpen) : stream_(stream), keepOpen_(keepStreamOpen) {}
    Status open();
    Status beginStreamAccess() override;
    Status endStreamAccess() override;
    ByteStream* duplicateStream() override;

protected:
    Status readDirectory() override { return readFrom(*stream_); }

private:
    ByteStream* stream_;
    bool keepOpen_;
    std::int64_t afterDirectory_ = 0;
};

}  // namespace mrsid
