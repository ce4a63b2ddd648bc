#pragma once
// What the damage sweeps of MrSID files do with each damaged file: open it and read it whole at
// full resolution (a corner only when it claims more than a megapixel: a claimed size alone
// must not ask for the caller's buffer).
#include "pixdump/decoder/mrsid_source.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace roundtrip {

inline mrsid::Status openAndRead(const std::filesystem::path& file)
{
    using namespace mrsid;
    MrSIDSource src(FileSpec(file.c_str()), false, 1, 3);
    Status s = src.open();
    if (s != 0)
        return s;
    if ((s = src.setStripHeight(7)) != 0)
        return s;
    std::uint32_t w = 0, h = 0;
    if ((s = src.sizeAtMagnification(1.0, w, h)) != 0)
        return s;
    if (std::uint64_t(w) * h > (1u << 20)) {
        w = std::min<std::uint32_t>(w, 64);
        h = std::min<std::uint32_t>(h, 64);
    }
    const Pixel& px = src.pixelInfo();
    std::vector<std::vector<std::uint8_t>> planes(px.bandCount(),
                                                  std::vector<std::uint8_t>(std::size_t(w) * h * px.bytesPerPixel()));
    std::vector<void*> ptrs;
    for (auto& p : planes)
        ptrs.push_back(p.data());
    SceneBuffer buf(px, w, h, ptrs.data());
    return src.readScene(Scene(0, 0, w, h, 1.0), buf);
}

}  // namespace roundtrip
