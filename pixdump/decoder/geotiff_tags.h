#pragma once
// The TIFF tags a GeoTIFF file would hold, built in memory from an image's metadata so that the
// GeoTIFF library can read them as if they came from a file.
#include "pixdump/decoder/metadata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mrsid {

enum TiffFieldType : std::uint16_t {
    kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5, kTiffSByte = 6,
    kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9, kTiffSRational = 10, kTiffFloat = 11, kTiffDouble = 12,
};

constexpr std::uint16_t kTagModelPixelScale = 33550, kTagModelTiepoint = 33922, kTagModelTransformation = 34264,
                        kTagGeoKeyDirectory = 34735, kTagGeoDoubleParams = 34736, kTagGeoAsciiParams = 34737;

// Bytes of one value of a TIFF field type; 0 for a type TIFF does not define.
std::uint32_t tiffFieldSize(std::uint16_t type);

struct TiffTag {
    std::uint16_t number;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> values;  // count x field size bytes

    template <class T>
    const T* as() const { return reinterpret_cast<const T*>(values.data()); }
};

// Sorted by tag number; adding a tag that exists replaces it.
class TiffTagList {
public:
    void set(std::uint16_t number, std::uint16_t type, std::uint32_t count, const void* values);
    void setDoubles(std::uint16_t number, const std::vector<double>& values);
    const TiffTag* find(std::uint16_t number) const;
    const std::vector<TiffTag>& tags() const { return tags_; }

private:
    std::vector<TiffTag> tags_;
};

struct GeoKey {
    std::uint16_t id;
    std::uint16_t type;  // kTiffShort, kTiffAscii or kTiffDouble
    std::vector<std::uint16_t> shorts;
    std::vector<double> doubles;
    std::string text;  // without its NUL
};

// Sorted by key id; a new key replaces one with the same id.
class GeoKeyList {
public:
    void set(GeoKey key);
    const std::vector<GeoKey>& keys() const { return keys_; }

private:
    std::vector<GeoKey> keys_;
};

bool hasGeoTIFFKeys(const MetadataStore& store);

// The model tags and the keys of the metadata. 1 when a record cannot become a key (wrong value type,
// no value, an id outside 1..65535) or the keys do not fit the tags. keysFound tells whether any key
// was found, so the caller can fall back to the metadata's WKT.
Status buildGeoTIFFTags(const MetadataStore& store, TiffTagList& tags, bool& keysFound);

// Writes the key directory and the double and ASCII parameter tags of the keys.
Status writeGeoKeyTags(const GeoKeyList& keys, TiffTagList& tags);

}  // namespace mrsid
