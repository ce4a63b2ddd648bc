#pragma once
// Named, typed metadata records of an image, the tag table, and the reader of the binary
// metadata block that MG2 and MG3 files carry.
#include "pixdump/decoder/streams.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mrsid {

enum MetadataType : std::int32_t {
    kMetaUInt8 = 1,
    kMetaSInt8 = 2,
    kMetaUInt16 = 3,
    kMetaSInt16 = 4,
    kMetaUInt32 = 5,
    kMetaSInt32 = 6,
    kMetaUInt64 = 7,
    kMetaSInt64 = 8,
    kMetaFloat32 = 9,
    kMetaFloat64 = 10,
    kMetaAscii = 11,
};

constexpr Status kMetaInternal = 50501;
constexpr Status kMetaTagNotFound = 50503;
constexpr Status kMetaDuplicateTag = 50504;
constexpr Status kMetaOldMetadata = 50505;
constexpr Status kMetaBadFormat = 50507;
constexpr Status kDatatypeMismatch = 50021;

std::uint32_t metadataElementSize(std::int32_t type);

struct MetadataTag {
    std::int32_t number;
    const char* name;
};
extern const MetadataTag MetadataTagTable[];
extern const std::size_t MetadataTagCount;
// The tag's name, or null when the number is not in the table.
const char* metadataTagName(std::int32_t number);

class MetadataRecord {
public:
    // Data holds element size x product of the dimensions bytes (texts: that many C strings).
    MetadataRecord(std::string name, std::int32_t type, std::vector<std::uint32_t> dims, const void* data);
    static MetadataRecord scalar(std::int32_t tag, std::int32_t type, const void* data);
    static MetadataRecord vector(std::int32_t tag, std::int32_t type, std::uint32_t count, const void* data);

    const std::string& name() const { return name_; }
    std::int32_t type() const { return type_; }
    const std::vector<std::uint32_t>& dimensions() const { return dims_; }
    std::uint64_t elementCount() const;
    bool isScalar() const { return dims_.size() == 1 && dims_[0] == 1; }
    bool isVector() const { return dims_.size() == 1; }
    const void* data() const { return type_ == kMetaAscii ? nullptr : bytes_.data(); }
    const std::vector<std::string>& texts() const { return texts_; }
    double valueAsDouble(std::uint64_t index) const;

private:
    std::string name_;
    std::int32_t type_;
    std::vector<std::uint32_t> dims_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::string> texts_;
};

class MetadataStore {
public:
    Status add(const MetadataRecord& record);
    Status addAll(const MetadataStore& other);
    Status find(const std::string& name, const MetadataRecord*& out) const;
    Status find(std::int32_t tag, const MetadataRecord*& out) const;
    bool has(const std::string& name) const;
    bool has(std::int32_t tag) const;
    Status remove(const std::string& name);
    Status remove(std::int32_t tag);
    void clear() { records_.clear(); }
    std::size_t count() const { return records_.size(); }
    Status get(std::size_t index, const MetadataRecord*& out) const;
    // Removes a record of the same name first.
    Status replace(const MetadataRecord& record);

    // Typed access by tag number: 50021 when the record has another type.
    template <class T>
    Status getScalar(std::int32_t tag, std::int32_t type, T& out) const;
    Status getVector(std::int32_t tag, std::int32_t type, const MetadataRecord*& out) const;
    template <class T>
    Status setScalar(std::int32_t tag, std::int32_t type, T value);
    Status setVector(std::int32_t tag, std::int32_t type, std::uint32_t count, const void* data);
    Status getText(std::int32_t tag, std::string& out) const;
    Status setText(std::int32_t tag, const std::string& text);

private:
    std::vector<std::unique_ptr<MetadataRecord>> records_;
};

template <class T>
Status MetadataStore::getScalar(std::int32_t tag, std::int32_t type, T& out) const
{
    const MetadataRecord* r = nullptr;
    if (const Status s = find(tag, r))
        return s;
    if (r->type() != type || !r->isScalar() || metadataElementSize(type) != sizeof(T))
        return kDatatypeMismatch;
    std::memcpy(&out, r->data(), sizeof(T));
    return 0;
}

template <class T>
Status MetadataStore::setScalar(std::int32_t tag, std::int32_t type, T value)
{
    try {
        return replace(MetadataRecord::scalar(tag, type, &value));
    } catch (const VODevoRirariviv& e) {
        return e.status();
    }
}

class MetadataReader {
public:
    explicit MetadataReader(MetadataStore& store) : store_(store) {}
    virtual ~MetadataReader() = default;
    virtual Status read() = 0;

protected:
    MetadataStore& store_;
};

// Reads the binary block at the stream's current position; every length is checked against
// what is left in the stream before anything is allocated.
class MetadataBlockReader : public MetadataReader {
public:
    MetadataBlockReader(MetadataStore& store, ByteStream& stream) : MetadataReader(store), stream_(stream) {}
    Status read() override;

private:
    ByteStream& stream_;
};

}  // namespace mrsid
