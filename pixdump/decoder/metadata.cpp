/*
 * Keeps an image's metadata as named, typed records and fills a store with them from a binary
 * block. The store knows records by name alone: a tag number is first turned into its name through
 * the table, then looked up like any other name. Block data runs through a bounded reader, is
 * checked and put in host order, becomes a record that owns its values, and enters the store by
 * replacing a record of the same name. Record construction reports trouble by throwing, while the
 * store's setters and the block reader turn that into a status.
 */
#include "pixdump/decoder/metadata.h"

#include <cstring>
#include <new>

namespace mrsid {

// An unknown type gives 0, so a record of such a type holds no bytes whatever its dimensions. The
// 4 for texts is not the size of a stored text: texts are kept as strings, and the block reader
// uses its own minimum for them.
std::uint32_t metadataElementSize(std::int32_t type)
{
    switch (type) {
    case kMetaUInt8: case kMetaSInt8: return 1;
    case kMetaUInt16: case kMetaSInt16: return 2;
    case kMetaUInt32: case kMetaSInt32: case kMetaFloat32: case kMetaAscii: return 4;
    case kMetaUInt64: case kMetaSInt64: case kMetaFloat64: return 8;
    default: return 0;
    }
}

// The last entry is an ordinary one, not an end mark, since the length is taken with sizeof:
// looking up 10000 finds an empty name, not null.
const MetadataTag MetadataTagTable[] = {
    {0, "(invalid)"}, {2, "TEST::TestScalar"}, {3, "TEST::TestVector"}, {4, "TEST::TestArray"},
    {10, "IMAGE::SOM"}, {11, "IMAGE::EOM"}, {100, "IMAGE::INPUT_FORMAT"}, {101, "IMAGE::CREATION_DATE"},
    {102, "IMAGE::INPUT_NAME"}, {103, "IMAGE::NO_DATA_VALUE"}, {104, "IMAGE::INPUT_LUT"},
    {105, "IMAGE::NO_DITHER"}, {106, "IMAGE::INPUT_FILE_SIZE"}, {107, "IMAGE::DYNAMIC_RANGE_WINDOW"},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL"}, {109, "IMAGE::TARGET_COMPRESSION_RATIO"},
    {110, "IMAGE::COMPRESSION_WEIGHT"}, {111, "IMAGE::COMPRESSION_KWEIGHT"}, {112, "IMAGE::COMPRESSION_GAMMA"},
    {113, "IMAGE::WIDTH"}, {114, "IMAGE::HEIGHT"}, {115, "IMAGE::COMPRESSION_BLOCK_SIZE"},
    {116, "IMAGE::COLOR_SCHEME"}, {117, "IMAGE::COMPRESSION_NLEV"}, {118, "IMAGE::COMPRESSION_VERSION"},
    {119, "IMAGE::DEFAULT_DATA_VALUE"}, {120, "IMAGE::TRANSPARENT_DATA_VALUE"}, {124, "IMAGE::XY_ORIGIN"},
    {125, "IMAGE::Z_ORIGIN"}, {126, "IMAGE::X_RESOLUTION"}, {127, "IMAGE::Y_RESOLUTION"},
    {128, "IMAGE::Z_RESOLUTION"}, {129, "IMAGE::X_ROTATION"}, {130, "IMAGE::BITS_PER_SAMPLE"},
    {131, "IMAGE::HORIZONTAL_UNITS"}, {132, "IMAGE::VERTICAL_UNITS"}, {133, "IMAGE::DATA_TYPE"},
    {134, "IMAGE::Z_UNITS"}, {135, "IMAGE::Y_ROTATION"}, {137, "IMAGE::WKT"},
    {138, "IMAGE::ENCODING_APPLICATION"}, {139, "IMAGE::LTI_ESDK_VERSION"}, {200, "GEO::PCSCitationGeoKey"},
    {201, "GEO::HORIZONTAL_DATUM"}, {202, "GEO::ModelTypeGeoKey"}, {203, "GEO::ProjectedCSTypeGeoKey"},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE"}, {300, "USGS::QUADCOMMENT:"}, {301, "USGS::QUADRECT:"},
    {400, "IMG::CLASSNAME:"}, {401, "IMG::HORIZONTAL_UNITS"}, {402, "IMG::TIME_STAMP"},
    {403, "IMG::PROJECTION:NAME"}, {404, "IMG::PROJECTION:TYPE"}, {405, "IMG::PROJECTION:PARAMETERS"},
    {406, "IMG::SPHEROID:NAME"}, {407, "IMG::BYTE_ORDER"}, {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS"},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS"}, {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED"},
    {411, "IMG::SPHEROID:RADIUS"}, {412, "IMG::STATISTICS:MEAN"}, {413, "IMG::STATISTICS:MEDIAN"},
    {414, "IMG::STATISTICS:MODE"}, {415, "IMG::STATISTICS:STDDEV"}, {416, "IMG::PROJECTION:NUMBER"},
    {417, "IMG::PROJECTION:ZONE"}, {500, "ICC::Profile"}, {501, "PShop::ImageResources"},
    {600, "USER::COMPANY_NAME"}, {601, "USER::COPYRIGHT"}, {602, "USER::CREDIT"}, {603, "USER::SUMMARY"},
    {604, "USER::KEYWORDS"}, {605, "USER::COMMENTS"}, {606, "USER::IMAGE_ID"}, {607, "USER::IMAGING_DATE"},
    {608, "USER::IMAGING_TIME"}, {609, "USER::SOURCE_DEVICE"}, {610, "USER::SCAN_INFO"},
    {611, "USER::GEOGRAPHIC_LOCATION"}, {700, "ASCII::COMMENT"}, {800, "GDAL::COORDINATE_SYSTEM"},
    {900, "IMAGE::STATISTICS:MIN"}, {901, "IMAGE::STATISTICS:MAX"}, {902, "IMAGE::STATISTICS:MEAN"},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"}, {10000, ""},
};
const std::size_t MetadataTagCount = sizeof(MetadataTagTable) / sizeof(MetadataTagTable[0]);

const char* metadataTagName(std::int32_t number)
{
    for (std::size_t i = 0; i < MetadataTagCount; ++i)
        if (MetadataTagTable[i].number == number)
            return MetadataTagTable[i].name;
    return nullptr;
}

// Copies the data, so the caller's buffer may go once this returns. Null data gives zeroed values
// or empty texts, and a null pointer among the texts gives an empty text. The handlers belong to
// the whole constructor and turn a failed or impossibly large allocation into the status exception
// that callers catch.
MetadataRecord::MetadataRecord(std::string name, std::int32_t type, std::vector<std::uint32_t> dims,
                               const void* data)
try : name_(std::move(name)), type_(type), dims_(std::move(dims)) {
    const std::uint64_t n = elementCount();
    if (type_ == kMetaAscii) {
        texts_.reserve(n);
        const auto* texts = static_cast<const char* const*>(data);
        for (std::uint64_t i = 0; i < n; ++i)
            texts_.emplace_back(texts && texts[i] ? texts[i] : "");
    } else {
        bytes_.assign(n * metadataElementSize(type_), 0);
        if (data && !bytes_.empty())
            std::memcpy(bytes_.data(), data, bytes_.size());
    }
} catch (const std::bad_alloc&) {
    throw VODevoRirariviv(kAllocationFailed);
} catch (const std::length_error&) {
    throw VODevoRirariviv(kAllocationFailed);
}

namespace {
// Throws where metadataTagName returns null, so a record built by number cannot end up without a
// name from the table.
std::string tagName(std::int32_t tag)
{
    const char* n = metadataTagName(tag);
    if (!n)
        throw VODevoRirariviv(kMetaTagNotFound);
    return n;
}
}  // namespace

MetadataRecord MetadataRecord::scalar(std::int32_t tag, std::int32_t type, const void* data)
{
    return MetadataRecord(tagName(tag), type, {1}, data);
}

MetadataRecord MetadataRecord::vector(std::int32_t tag, std::int32_t type, std::uint32_t count, const void* data)
{
    return MetadataRecord(tagName(tag), type, {count}, data);
}

// The product starts at 1, so no dimensions count as one element, while a single zero dimension
// makes the record empty.
std::uint64_t MetadataRecord::elementCount() const
{
    std::uint64_t n = 1;
    for (std::uint32_t d : dims_)
        n *= d;
    return n;
}

// The index is flat over all dimensions. Texts, an index past the end and unknown types give 0,
// which a caller cannot tell from a stored 0. 64-bit integers beyond 2^53 may be rounded.
double MetadataRecord::valueAsDouble(std::uint64_t i) const
{
    if (type_ == kMetaAscii || i >= elementCount())
        return 0;
    // For 16-bit values, index 3 starts at byte 6. The bytes are copied out by memcpy because the
    // buffer is a plain byte array, not an array of the element type.
    const std::uint8_t* p = bytes_.data() + i * metadataElementSize(type_);
    auto get = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v);
    };
    switch (type_) {
    case kMetaUInt8: return get(std::uint8_t{});
    case kMetaSInt8: return get(std::int8_t{});
    case kMetaUInt16: return get(std::uint16_t{});
    case kMetaSInt16: return get(std::int16_t{});
    case kMetaUInt32: return get(std::uint32_t{});
    case kMetaSInt32: return get(std::int32_t{});
    case kMetaUInt64: return get(std::uint64_t{});
    case kMetaSInt64: return get(std::int64_t{});
    case kMetaFloat32: return get(float{});
    case kMetaFloat64: return get(double{});
    default: return 0;
    }
}

// Refuses a name already present, which keeps names unique and lets find stop at its first match.
// The store keeps its own copy of the record.
Status MetadataStore::add(const MetadataRecord& record)
{
    if (has(record.name()))
        return kMetaDuplicateTag;
    try {
        records_.push_back(std::make_unique<MetadataRecord>(record));
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    } catch (const VODevoRirariviv& e) {
        return e.status();
    }
    return 0;
}

Status MetadataStore::addAll(const MetadataStore& other)
{
    // All names are checked before the first record is added, so a duplicate leaves this store
    // unchanged.
    for (const auto& r : other.records_) {
        if (!r)
            return kMetaInternal;
        if (has(r->name()))
            return kMetaDuplicateTag;
    }
    for (const auto& r : other.records_)
        if (const Status s = add(*r))
            return s;
    return 0;
}

// The pointer handed out refers to the store's own record. It outlives later additions, as each
// record has its own allocation, but not the removal or replacement of that record or a clear. On
// failure out is left as it was.
Status MetadataStore::find(const std::string& name, const MetadataRecord*& out) const
{
    for (const auto& r : records_)
        if (r->name() == name) {
            out = r.get();
            return 0;
        }
    return kMetaTagNotFound;
}

// A record whose name is not in the table can be reached by name or index, never by number.
Status MetadataStore::find(std::int32_t tag, const MetadataRecord*& out) const
{
    const char* n = metadataTagName(tag);
    return n ? find(std::string(n), out) : kMetaTagNotFound;
}

bool MetadataStore::has(const std::string& name) const
{
    const MetadataRecord* r = nullptr;
    return find(name, r) == 0;
}

bool MetadataStore::has(std::int32_t tag) const
{
    const MetadataRecord* r = nullptr;
    return find(tag, r) == 0;
}

Status MetadataStore::remove(const std::string& name)
{
    for (auto it = records_.begin(); it != records_.end(); ++it)
        if ((*it)->name() == name) {
            records_.erase(it);
            return 0;
        }
    return kMetaTagNotFound;
}

Status MetadataStore::remove(std::int32_t tag)
{
    const char* n = metadataTagName(tag);
    return n ? remove(std::string(n)) : kMetaTagNotFound;
}

// Indices follow the order of insertion and shift down when an earlier record is removed.
Status MetadataStore::get(std::size_t index, const MetadataRecord*& out) const
{
    if (index >= records_.size())
        return kMetaTagNotFound;
    out = records_[index].get();
    return 0;
}

Status MetadataStore::replace(const MetadataRecord& record)
{
    // The result is ignored because a missing record is no error here. A replaced record goes to
    // the end of the store, so indices held across this call may point to other records.
    remove(record.name());
    return add(record);
}

Status MetadataStore::getVector(std::int32_t tag, std::int32_t type, const MetadataRecord*& out) const
{
    const MetadataRecord* r = nullptr;
    if (const Status s = find(tag, r))
        return s;
    // A single element also passes as a vector, since only the number of dimensions is tested, not
    // the length.
    if (r->type() != type || !r->isVector())
        return kDatatypeMismatch;
    out = r;
    return 0;
}

Status MetadataStore::setVector(std::int32_t tag, std::int32_t type, std::uint32_t count, const void* data)
{
    try {
        return replace(MetadataRecord::vector(tag, type, count, data));
    } catch (const VODevoRirariviv& e) {
        return e.status();
    }
}

Status MetadataStore::getText(std::int32_t tag, std::string& out) const
{
    const MetadataRecord* r = nullptr;
    if (const Status s = find(tag, r))
        return s;
    if (r->type() != kMetaAscii || !r->isScalar())
        return kDatatypeMismatch;
    // A scalar text record has exactly one element, so the first text exists.
    out = r->texts()[0];
    return 0;
}

Status MetadataStore::setText(std::int32_t tag, const std::string& text)
{
    // The record constructor takes an array of C strings, so the address of this one pointer
    // serves as an array of length one. The text is kept only up to its first NUL.
    const char* p = text.c_str();
    try {
        return replace(MetadataRecord::scalar(tag, kMetaAscii, &p));
    } catch (const VODevoRirariviv& e) {
        return e.status();
    }
}

// --- binary block --------------------------------------------------------------------------

namespace {

// Reads from the stream, never more than what is left in it.
class BoundedReader {
public:
    explicit BoundedReader(ByteStream& s) : s_(s)
    {
        const std::int64_t here = s.tell();
        const std::int64_t length = streamLength(s);
        // If the position or length cannot be had, nothing counts as left and reads of one byte or
        // more fail.
        left_ = here >= 0 && length >= here ? length - here : 0;
    }
    std::int64_t left() const { return left_; }
    bool bytes(void* out, std::uint32_t n)
    {
        if (n > left_)
            return false;
        if (s_.read(out, n) != n)
            return false;
        left_ -= n;
        return true;
    }
    bool u16(std::uint16_t& v)
    {
        std::uint8_t b[2];
        if (!bytes(b, 2))
            return false;
        // High byte first: 0x01 0x02 gives 258, on any host.
        v = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        std::uint8_t b[4];
        if (!bytes(b, 4))
            return false;
        v = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
        return true;
    }
    // A NUL-terminated text; the NUL must come before the stream ends.
    bool text(std::string& out)
    {
        out.clear();
        char c;
        while (bytes(&c, 1)) {
            if (c == '\0')
                return true;
            out += c;
        }
        return false;
    }

private:
    ByteStream& s_;
    std::int64_t left_;
};

// The codes in the file are numbered differently from MetadataType: file code 2 is a 16-bit
// unsigned value, which is 3 in the enum. 0 marks a code that is not handled, and the reader then
// gives up, as it could not tell how many bytes to pass over.
std::int32_t recordTypeOf(std::uint32_t fileCode)
{
    switch (fileCode) {
    case 1: return kMetaUInt8;
    case 2: return kMetaUInt16;
    case 3: return kMetaUInt32;
    case 5: return kMetaAscii;
    case 6: return kMetaFloat32;
    case 7: return kMetaFloat64;
    case 8: return kMetaSInt8;
    case 9: return kMetaSInt16;
    case 10: return kMetaSInt32;
    default: return 0;
    }
}

}  // namespace

// Records stored before a failure stay in the store, so an error status does not mean that nothing
// was added.
Status MetadataBlockReader::read()
{
    try {
        BoundedReader in(stream_);
        std::uint16_t first = 0, second = 0;
        // The first number is compared as signed: 2 is refused, 0xFFFF counts as -1 and passes.
        // The second must be present but its value is not looked at.
        if (!in.u16(first) || !in.u16(second) || static_cast<std::int16_t>(first) > 1)
            return kMetaOldMetadata;
        for (;;) {
            std::uint32_t unused = 0;
            std::string name;
            if (!in.u32(unused) || !in.text(name))
                return kMetaOldMetadata;
            // An empty name ends the block normally, with nothing more read after it.
            if (name.empty())
                return 0;
            std::uint32_t code = 0, count = 0, dimCount = 0;
            if (!in.u32(code) || !in.u32(count) || !in.u32(dimCount))
                return kMetaOldMetadata;
            const std::int32_t type = recordTypeOf(code);
            if (type == 0 || dimCount > 10)
                return kMetaOldMetadata;
            std::vector<std::uint32_t> dims(dimCount);
            std::uint64_t product = 1;
            for (std::uint32_t& d : dims) {
                if (!in.u32(d))
                    return kMetaOldMetadata;
                // Checked after each factor, so the 64-bit product cannot wrap: both factors fit
                // in 32 bits. 65536 x 65536 is 4294967296, one too many, and is refused.
                product *= d;
                if (product > 0xffffffffu)
                    return kMetaOldMetadata;
            }
            // The data size follows the dimensions: a count that disagrees would read past them.
            if (product != count)
                return kMetaOldMetadata;
            // A text takes at least its NUL, so one byte each is the least that count texts can
            // need. This bounds the resize below by the bytes left in the stream.
            const std::uint32_t esize = type == kMetaAscii ? 1 : metadataElementSize(type);
            if (std::uint64_t{count} * esize > static_cast<std::uint64_t>(in.left()))
                return kMetaOldMetadata;
            std::vector<std::uint8_t> values;
            std::vector<std::string> texts;
            std::vector<const char*> textPtrs;
            if (type == kMetaAscii) {
                texts.resize(count);
                for (std::string& t : texts)
                    if (!in.text(t))
                        return kMetaOldMetadata;
                // Pointers are taken only once every text is read, because a string may move its
                // characters while it grows.
                for (const std::string& t : texts)
                    textPtrs.push_back(t.c_str());
            } else {
                values.resize(std::size_t{count} * esize);
                if (!values.empty() && !in.bytes(values.data(), static_cast<std::uint32_t>(values.size())))
                    return kMetaOldMetadata;
                // Big-endian in the file: each element to host order.
                for (std::size_t i = 0; i + esize <= values.size(); i += esize)
                    for (std::uint32_t a = 0, b = esize - 1; a < b; ++a, --b)
                        std::swap(values[i + a], values[i + b]);
            }
            // The two marker names are tested only after their values have been read, so that
            // skipping IMAGE::SOM leaves the stream at the start of the next record. Neither is
            // stored.
            if (name == "IMAGE::EOM")
                return 0;
            if (name == "IMAGE::SOM")
                continue;
            // No dimensions means one element, as the product above stayed 1. Writing it as {1}
            // makes isScalar true, which the typed getters rely on.
            if (dims.empty())
                dims.push_back(1);
            const void* data = type == kMetaAscii ? static_cast<const void*>(textPtrs.data()) : values.data();
            // When a name occurs twice in the block, the later record wins.
            if (const Status s = store_.replace(MetadataRecord(name, type, dims, data)))
                return s;
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while reading or building a record is reported as unreadable
        // metadata, but a failure inside the store's add comes back with its own status.
        return kMetaOldMetadata;
    } catch (const VODevoRirariviv&) {
        return kMetaOldMetadata;
    }
}

}  // namespace mrsid
