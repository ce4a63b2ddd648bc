#pragma once
// What the coordinate-system makers share of GDAL. Kept in a header of its own because the GeoTIFF
// library's private headers and GDAL's headers cannot meet in one source file.
#include "pixdump/decoder/status.h"

#include <string>

namespace mrsid {

constexpr Status kGdalDataNotSet = 51306;
constexpr Status kInvalidDOQ = 51305;
constexpr Status kLocaleNotSet = 3100;

// Loads GDAL and the GeoTIFF library on first use and binds the calls the makers use: 0, else 51306
// (without the libraries there is no coordinate-system data either).
Status loadGeoLibraries();
// Binds the GeoTIFF calls from the two loaded libraries; false when one is missing.
bool bindGeoTiffCalls(void* gdalLibrary, void* geoTiffLibrary);
// 0 when the libraries are loaded and the GDAL_DATA option names an existing folder, else 51306.
Status checkGdalData();
// Copies a non-empty text GDAL allocated into out and frees it: 0, 1 for no text, 8 out of memory.
Status takeGdalText(char* text, std::string& out);

// Keeps GDAL's diagnostics off stderr while it lives: pixdump prints nothing of its own.
class GdalQuiet {
public:
    GdalQuiet();
    ~GdalQuiet();
    GdalQuiet(const GdalQuiet&) = delete;
    GdalQuiet& operator=(const GdalQuiet&) = delete;
};

}  // namespace mrsid
