#pragma once
// Reads the GeoTIFF keys and the placement of a GeoTIFF file into metadata records as an image's
// metadata holds them, straight from the file's tags.
#include "pixdump/decoder/metadata.h"

#include <string>

bool readGeoTiffFileAsMetadata(const std::string& path, mrsid::MetadataStore& store);
