#pragma once
// GeoTIFF keys to a WKT coordinate system and back, through the GeoTIFF library.
#include "pixdump/decoder/geotiff_tags.h"

#include <string>

namespace mrsid {

// The WKT of the GeoTIFF keys in the metadata (or of its own WKT normalised through keys when it has
// no keys). 0 with wkt set, 51306 without GDAL_DATA, 8 when out of memory, else 1.
Status geoTIFFToWKT(const MetadataStore& store, std::string& wkt);

// The WKT of the keys in a tag list.
Status wktFromGeoTIFFTags(const TiffTagList& tags, std::string& wkt);

// The GeoTIFF keys that stand for a WKT, written into the tag list.
Status wktToGeoTIFFTags(const std::string& wkt, TiffTagList& tags);

}  // namespace mrsid
