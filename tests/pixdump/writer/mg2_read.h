#pragma once
// An MG2 file through the decoder as a reader of damaged files uses it: open, then a full read
// (a corner only of a large image).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "pixdump/decoder/filespec.h"
#include "pixdump/decoder/mrsid_source.h"
#include "pixdump/decoder/scenebuffer.h"

namespace mg2read {

// Beyond this the case reads a corner only: a claimed size alone asks for the caller's buffer.
inline constexpr uint64_t kWholeReadPixels = 1u << 20;

// Status 0 with pixels, or the decoder's status.
inline mrsid::Status openAndRead(const std::filesystem::path& file)
{
    mrsid::FileSpec spec(file.c_str());
    mrsid::MrSIDSource src(spec, false, 1, 3);
    mrsid::Status s = src.open();
    if (s != 0)
        return s;
    if ((s = src.setStripHeight(7)) != 0)
        return s;
    uint32_t w = 0, h = 0;
    if ((s = src.sizeAtMagnification(1.0, w, h)) != 0)
        return s;
    if (uint64_t(w) * h > kWholeReadPixels) {
        w = std::min<uint32_t>(w, 64);
        h = std::min<uint32_t>(h, 64);
    }
    const mrsid::Pixel& px = src.pixelInfo();
    // A damaged data type may widen the samples: room for the widest sample in every plane.
    std::vector<std::vector<uint8_t>> planes(px.bandCount(), std::vector<uint8_t>(size_t(w) * h * px.bytesPerPixel()));
    std::vector<void*> ptrs;
    for (auto& p : planes)
        ptrs.push_back(p.data());
    mrsid::SceneBuffer buf(px, w, h, ptrs.data());
    return src.readScene(mrsid::Scene(0, 0, w, h, 1.0), buf);
}

}  // namespace mg2read
