// Damaged MG2 files from the test writer through the decoder: an open and a full read end with
// pixels or a status, never a crash, a sanitizer report or a huge allocation.
#include "tests/pixdump/writer/mg2_read.h"
#include "tests/pixdump/writer/mg2_writer.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Neither 23 nor 19 is a multiple of the block size 8, so the image has partial blocks at its
// right and bottom edges.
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

}  // namespace

TEST(MangledMg2Files, OpenAndFullReadEndWithPixelsOrAStatus)
{
    const fs::path file = testsupport::makeTempDir("mangled-mg2") / "x.sid";
    const struct {
        const char* name;
        uint32_t bands;
        bool dither;
    } sources[] = {{"rgb", 3, false}, {"grey, dithered", 1, true}};
    // The fixed start value makes a failing case repeatable, and the increment gives each source
    // its own seed.
    std::uint32_t seed = 0x316Du;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const mangle::Tally t = mangle::feed(mangle::binary(smallFile(s.bands, s.dither), seed++, 200), size_t(64) << 20,
                                             [&](const std::string& data) {
                                                 // The temporary stream is destroyed at the end of
                                                 // this statement, so the data is flushed before the
                                                 // decoder opens the file. Truncation keeps a longer
                                                 // previous case from leaving its tail behind.
                                                 std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
                                                 return mg2read::openAndRead(file) == 0;
                                             });
        // Both counts must be positive: if nothing opened, the read path would go untested, and if
        // nothing was refused, the damage would not have reached the decoder's checks.
        EXPECT_GT(t.opened, 0);
        EXPECT_GT(t.refused, 0);
    }
}
