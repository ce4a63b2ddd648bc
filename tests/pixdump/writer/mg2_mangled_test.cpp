// Damaged MG2 files from the test writer through the decoder: an open and a full read end with
// pixels or a status, never a crash, a sanitizer report or a huge allocation.
#include "pixdump/decoder/filespec.h"
#include "pixdump/decoder/mrsid_source.h"
#include "pixdump/decoder/scenebuffer.h"
#include "tests/pixdump/writer/mg2_writer.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Beyond this the case reads a corner only: a claimed size alone asks for the caller's buffer.
constexpr uint64_t kWholeReadPixels = 1u << 20;

std::string smallFile(uint32_t bands, bool dither)
{
    mg2writer::Image img(23, 19, bands);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            for (uint32_t b = 0; b < bands; ++b)
                img.at(x, y, b) = uint8_t((x * 11 + y * 7 + b * 40) & 0xFF);
    mg2writer::Options o;
    o.levels = 2;
    o.step = 2.0f;
    o.dither = dither;
    o.blockWidth = o.blockHeight = 8;
    o.subtileWidth = o.subtileHeight = 4;
    const auto bytes = mg2writer::encodeImage(img, o).bytes;
    return std::string(bytes.begin(), bytes.end());
}

// Status 0 with pixels, or the decoder's status.
mrsid::Status openAndRead(const fs::path& file)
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

}  // namespace

TEST(MangledMg2Files, OpenAndFullReadEndWithPixelsOrAStatus)
{
    const fs::path file = testsupport::makeTempDir("mangled-mg2") / "x.sid";
    const struct {
        const char* name;
        uint32_t bands;
        bool dither;
    } sources[] = {{"rgb", 3, false}, {"grey, dithered", 1, true}};
    std::uint32_t seed = 0x316Du;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const mangle::Tally t = mangle::feed(mangle::binary(smallFile(s.bands, s.dither), seed++, 200), size_t(64) << 20,
                                             [&](const std::string& data) {
                                                 std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
                                                 return openAndRead(file) == 0;
                                             });
        EXPECT_GT(t.opened, 0);
        EXPECT_GT(t.refused, 0);
    }
}
