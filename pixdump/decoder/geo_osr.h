#pragma once
// Coordinate systems from DOQ codes and from the IMG projection records, through GDAL's
// spatial-reference interface.
#include "pixdump/decoder/metadata.h"

#include <string>

namespace mrsid {

// 0 with wkt set; 51306 without GDAL_DATA, 3100 when the numeric locale cannot be switched,
// 8 when out of memory, 51305 for DOQ codes that name no coordinate system.
Status doqToWKT(const MetadataStore& store, std::string& wkt);
// As doqToWKT; 1 for IMG records that give no WKT.
Status imgToWKT(const MetadataStore& store, std::string& wkt);

// Metres per unit of an IMG units text (case-insensitive), 1.0 for a text not in the table.
double imgUnitFactor(const char* units);
// The state-plane zone of an IMG zone code, 0 when the code is not in the table.
int imgStatePlaneZone(int imgZone);

}  // namespace mrsid
