/*
 * Turns an image's metadata records into GeoTIFF tags held in memory. buildGeoTIFFTags walks the
 * records, converts those whose names stand for a key into a sorted key list, and then derives the
 * tags that place the raster on the ground. That order matters, because the raster type among the
 * keys decides whether the origin is moved by half a pixel. writeGeoKeyTags finally packs the keys
 * into a directory plus two shared pools, one of doubles and one of text. Both lists stay sorted
 * by number, which their binary searches depend on.
 */
#include "pixdump/decoder/geotiff_tags.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>

namespace mrsid {

namespace {

constexpr std::int32_t kTagXYOrigin = 124, kTagXRes = 126, kTagYRes = 127, kTagXRot = 129, kTagYRot = 135;
constexpr std::uint16_t kRasterTypeKey = 1025, kRasterPixelIsArea = 1;

// Gives 0.0 when the tag is missing, holds text or has too few elements, so a partly filled set of
// position records still yields numbers.
double scalarOrZero(const MetadataStore& store, std::int32_t tag, std::uint64_t index = 0)
{
    const MetadataRecord* r = nullptr;
    if (store.find(tag, r) || !r || r->type() == kMetaAscii || r->elementCount() <= index)
        return 0.0;
    return r->valueAsDouble(index);
}

// The key id a record stands for, 0 when it is not a key record, -1 when its id is not a key id.
int keyIdOf(const std::string& name)
{
    static constexpr std::string_view prefix = "GEOTIFF_NUM::";
    if (name.starts_with(prefix)) {
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        const char* end = first;
        // Stops at the first character that is not a digit and ignores the rest, so
        // "GEOTIFF_NUM::3072::Name" gives 3072.
        while (end != last && *end >= '0' && *end <= '9')
            ++end;
        unsigned long id = 0;
        const auto [p, ec] = std::from_chars(first, end, id);
        // Key ids are 16-bit and 0 is not one of them. "GEOTIFF_NUM::70000" or a name without
        // digits gives -1, which makes buildGeoTIFFTags fail instead of dropping the record.
        if (ec != std::errc() || p == first || id == 0 || id > 65535)
            return -1;
        return static_cast<int>(id);
    }
    // These three names carry no number, so each is mapped to the GeoTIFF id of the key it names.
    if (name == "GEO::ModelTypeGeoKey")
        return 1024;
    if (name == "GEO::ProjectedCSTypeGeoKey")
        return 3072;
    if (name == "GEO::PCSCitationGeoKey")
        return 3073;
    return 0;
}

Status keyFromRecord(const MetadataRecord& r, std::uint16_t id, GeoKey& key)
{
    key = GeoKey{id, 0, {}, {}, {}};
    const std::uint64_t n = r.elementCount();
    // The directory stores a value count in 16 bits. Refusing 0 also guarantees that
    // writeGeoKeyTags can take front() of a short key.
    if (n == 0 || n > 65535)
        return 1;
    switch (r.type()) {
    case kMetaUInt16: {
        key.type = kTiffShort;
        key.shorts.resize(n);
        std::memcpy(key.shorts.data(), r.data(), n * sizeof(std::uint16_t));
        return 0;
    }
    case kMetaFloat64: {
        key.type = kTiffDouble;
        key.doubles.resize(n);
        std::memcpy(key.doubles.data(), r.data(), n * sizeof(double));
        return 0;
    }
    case kMetaAscii:
        // Just the first text becomes the key's value, so there has to be one.
        if (r.texts().empty())
            return 1;
        key.type = kTiffAscii;
        key.text = r.texts().front();
        // The text ends at its NUL; the '|' separators of the parameter tag must stay unambiguous.
        key.text = key.text.substr(0, key.text.find('\0'));
        return 0;
    default:
        return 1;
    }
}

}  // namespace

std::uint32_t tiffFieldSize(std::uint16_t type)
{
    switch (type) {
    case kTiffShort:
    case kTiffSShort:
        return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
        return 4;
    case kTiffRational:
    case kTiffSRational:
    case kTiffDouble:
        return 8;
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
        return 1;
    default:
        return 0;
    }
}

// count is in values, not bytes: 3 doubles copy 24 bytes from values. A type TIFF does not define
// has size 0, so nothing is copied for it.
void TiffTagList::set(std::uint16_t number, std::uint16_t type, std::uint32_t count, const void* values)
{
    TiffTag tag{number, type, count, {}};
    // Widened before the multiplication so that the product is not cut to 32 bits where size_t is
    // larger.
    const std::size_t bytes = std::size_t(count) * tiffFieldSize(type);
    tag.values.resize(bytes);
    if (bytes)
        std::memcpy(tag.values.data(), values, bytes);
    // Finds the first tag whose number is not smaller. That is either the tag to replace or the
    // place where an insertion keeps the order.
    const auto at = std::lower_bound(tags_.begin(), tags_.end(), number,
                                     [](const TiffTag& t, std::uint16_t n) { return t.number < n; });
    if (at != tags_.end() && at->number == number)
        *at = std::move(tag);
    else
        tags_.insert(at, std::move(tag));
}

void TiffTagList::setDoubles(std::uint16_t number, const std::vector<double>& values)
{
    set(number, kTiffDouble, static_cast<std::uint32_t>(values.size()), values.data());
}

// Null when the tag is absent. The pointer aims into the list and holds only until the next set,
// which may move the elements.
const TiffTag* TiffTagList::find(std::uint16_t number) const
{
    const auto at = std::lower_bound(tags_.begin(), tags_.end(), number,
                                     [](const TiffTag& t, std::uint16_t n) { return t.number < n; });
    return at != tags_.end() && at->number == number ? &*at : nullptr;
}

// The last key set wins: when GEO::ProjectedCSTypeGeoKey and a GEOTIFF_NUM record for 3072 both
// exist, the later one in the store stands.
void GeoKeyList::set(GeoKey key)
{
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key.id,
                                     [](const GeoKey& k, std::uint16_t id) { return k.id < id; });
    if (at != keys_.end() && at->id == key.id)
        *at = std::move(key);
    else
        keys_.insert(at, std::move(key));
}

// Looks at names alone and converts nothing, so true does not promise that buildGeoTIFFTags will
// succeed. Records that cannot be fetched are passed over.
bool hasGeoTIFFKeys(const MetadataStore& store)
{
    for (std::size_t i = 0; i < store.count(); ++i) {
        const MetadataRecord* r = nullptr;
        if (store.get(i, r) == 0 && r &&
            (r->name().starts_with("GEOTIFF_NUM::") || r->name().starts_with("GEOTIFF_CHAR::")))
            return true;
    }
    return false;
}

// No keys means no tags and still 0. The tags are set after every key has been packed, so a key
// that does not fit leaves the list as it was.
Status writeGeoKeyTags(const GeoKeyList& keys, TiffTagList& tags)
{
    const std::size_t n = keys.keys().size();
    if (n == 0)
        return 0;
    // Four shorts of header and four for each key must stay within a 16-bit count, which allows
    // 16382 keys (65532 shorts).
    if (4 + 4 * n > 65535)
        return 1;
    // The header holds the directory version 1, the key revision 1.0 as two numbers, and the
    // number of keys.
    std::vector<std::uint16_t> dir{1, 1, 0, static_cast<std::uint16_t>(n)};
    std::vector<double> doubles;
    std::string ascii;
    for (const GeoKey& k : keys.keys()) {
        switch (k.type) {
        // The 0 in the second place says that the fourth number is the value itself and not an
        // offset: key 1024 with value 1 becomes 1024, 0, 1, 1.
        case kTiffShort:
            // Only the first value fits a key stored in the directory itself.
            dir.insert(dir.end(), {k.id, 0, 1, k.shorts.front()});
            break;
        case kTiffDouble:
            if (doubles.size() > 65535 || k.doubles.size() > 65535)
                return 1;
            // Count and offset are in doubles, not bytes. After a key with 3 doubles the next one
            // starts at offset 3.
            dir.insert(dir.end(), {k.id, kTagGeoDoubleParams, static_cast<std::uint16_t>(k.doubles.size()),
                                   static_cast<std::uint16_t>(doubles.size())});
            doubles.insert(doubles.end(), k.doubles.begin(), k.doubles.end());
            break;
        case kTiffAscii:
            if (ascii.size() > 65535 || k.text.size() + 1 > 65535)
                return 1;
            // The count includes the closing '|': "NAD27" takes 6 characters, and the next text
            // starts 6 further on.
            dir.insert(dir.end(), {k.id, kTagGeoAsciiParams, static_cast<std::uint16_t>(k.text.size() + 1),
                                   static_cast<std::uint16_t>(ascii.size())});
            ascii += k.text;
            ascii += '|';
            break;
        default:
            return 1;
        }
    }
    if (doubles.size() > std::numeric_limits<std::uint32_t>::max() || ascii.size() + 1 > 65536)
        return 1;
    try {
        tags.set(kTagGeoKeyDirectory, kTiffShort, static_cast<std::uint32_t>(dir.size()), dir.data());
        if (!doubles.empty())
            tags.setDoubles(kTagGeoDoubleParams, doubles);
        // The extra one counts the NUL that ends the whole pool, which c_str supplies.
        if (!ascii.empty())
            tags.set(kTagGeoAsciiParams, kTiffAscii, static_cast<std::uint32_t>(ascii.size() + 1), ascii.c_str());
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return 0;
}

Status buildGeoTIFFTags(const MetadataStore& store, TiffTagList& tags, bool& keysFound)
{
    keysFound = false;
    GeoKeyList keys;
    try {
        for (std::size_t i = 0; i < store.count(); ++i) {
            const MetadataRecord* r = nullptr;
            // A record that cannot be fetched is skipped, whereas one that names a key but cannot
            // become one ends the build.
            if (store.get(i, r) || !r)
                continue;
            const int id = keyIdOf(r->name());
            if (id == 0)
                continue;
            if (id < 0)
                return 1;
            GeoKey key;
            if (const Status s = keyFromRecord(*r, static_cast<std::uint16_t>(id), key))
                return s;
            keys.set(std::move(key));
        }

        // One of these records is enough to write the position tags; those that are missing count
        // as 0.
        if (store.has(kTagXYOrigin) || store.has(kTagXRes) || store.has(kTagYRes) || store.has(kTagXRot) ||
            store.has(kTagYRot)) {
            double x0 = scalarOrZero(store, kTagXYOrigin, 0), y0 = scalarOrZero(store, kTagXYOrigin, 1);
            // Rows run down the image while northing runs up, so the vertical step is negated
            // here.
            const double xres = scalarOrZero(store, kTagXRes), yres = -scalarOrZero(store, kTagYRes);
            const double xrot = scalarOrZero(store, kTagXRot), yrot = scalarOrZero(store, kTagYRot);
            std::uint16_t rasterType = kRasterPixelIsArea;
            for (const GeoKey& k : keys.keys())
                if (k.id == kRasterTypeKey && k.type == kTiffShort)
                    rasterType = k.shorts.front();
            // With x origin 500000 and step 2 the corner is 499999. For y origin 4000000 and a
            // stored step of 2, yres is -2, so subtracting its half gives 4000001, up and to the
            // left of the centre.
            if (rasterType == kRasterPixelIsArea) {
                // The metadata places pixel centres; pixel-is-area tie points name the corner.
                x0 -= xres / 2;
                y0 -= yres / 2;
            }
            // Scale and tie point cannot express rotation, so a 4 by 4 matrix in row order is
            // written instead: x = xres * column + xrot * row + x0, and y = yrot * column + yres *
            // row + y0.
            if (xrot != 0 || yrot != 0)
                tags.setDoubles(kTagModelTransformation,
                                {xres, xrot, 0, x0, yrot, yres, 0, y0, 0, 0, 0, 0, 0, 0, 0, 1});
            else {
                // The scale tag wants a positive vertical size, so the sign is turned back. The
                // tie point then binds raster position 0, 0 to x0, y0.
                tags.setDoubles(kTagModelPixelScale, {xres, -yres, 0});
                tags.setDoubles(kTagModelTiepoint, {0, 0, 0, x0, y0, 0});
            }
        }
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    } catch (const VODevoRirariviv& e) {
        // The exception carries a status of its own, which is handed on so that callers see a code
        // and not a throw.
        return e.status();
    }
    keysFound = !keys.keys().empty();
    return writeGeoKeyTags(keys, tags);
}

}  // namespace mrsid
