#pragma once
// Metadata records of georeferenced images, made in the tests.
#include "pixdump/decoder/metadata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace georecords {

inline void u16(mrsid::MetadataStore& s, const std::string& name, std::vector<std::uint16_t> v)
{
    s.replace(mrsid::MetadataRecord(name, mrsid::kMetaUInt16, {static_cast<std::uint32_t>(v.size())}, v.data()));
}
inline void f64(mrsid::MetadataStore& s, const std::string& name, std::vector<double> v)
{
    s.replace(mrsid::MetadataRecord(name, mrsid::kMetaFloat64, {static_cast<std::uint32_t>(v.size())}, v.data()));
}
inline void text(mrsid::MetadataStore& s, const std::string& name, const std::string& t)
{
    const char* p = t.c_str();
    s.replace(mrsid::MetadataRecord(name, mrsid::kMetaAscii, {1}, &p));
}
// A north-up placement: the centre of the top-left pixel and the pixel size.
inline void placement(mrsid::MetadataStore& s, double x, double y, double xres, double yres)
{
    f64(s, "IMAGE::XY_ORIGIN", {x, y});
    f64(s, "IMAGE::X_RESOLUTION", {xres});
    f64(s, "IMAGE::Y_RESOLUTION", {yres});
}

}  // namespace georecords
