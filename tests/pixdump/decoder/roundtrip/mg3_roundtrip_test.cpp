// MG3 files of the independent test writer through the decoder and pixdump: lossless files come
// back bit-exact, lossy ones exactly as the writer's own reference decode, whatever the layout,
// order, plane kind, colour code, memory model, strip height or scene; damaged files end with a
// status.
#include "pixdump/decoder/mg3_source.h"
#include "pixdump/decoder/pixdump_run.h"
#include "tests/pixdump/decoder/roundtrip/open_and_read.h"
#include "tests/pixdump/writer/mg3_writer.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace mrsid;
namespace fs = std::filesystem;

namespace {

// The same arguments give the same picture, so a failing case can be repeated. A wave whose phase
// shifts by one radian per band keeps the bands apart, a 9 x 6 pixel checkerboard adds hard edges,
// and noise fills the low bits. The wave and board stay within 38 to 248 and the noise adds -8 to
// 7, so samples run from 30 to 255 at the widest.
mg3writer::Image picture(std::uint32_t w, std::uint32_t h, std::uint32_t bands, std::uint32_t seed = 1)
{
    mg3writer::Image im(w, h, bands);
    std::uint32_t noise = seed;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t b = 0; b < bands; ++b) {
                // A linear congruential step in unsigned arithmetic, which wraps modulo 2^32
                // without undefined behaviour. Its state runs on across bands, pixels and rows, so
                // changing the loop order changes the picture.
                noise = noise * 1103515245u + 12345u;
                const double t = 128 + 90 * std::sin(x / 5.0 + b) * std::cos(y / 7.0) + ((x / 9 + y / 6) % 2) * 30;
                // The top four bits of the state give 0 to 15, and taking 8 away centres them near
                // zero.
                im.at(x, y, b) = static_cast<std::uint8_t>(std::clamp(static_cast<int>(t) + int(noise >> 28) - 8, 0, 255));
            }
    return im;
}

std::string save(const std::vector<std::uint8_t>& bytes, const char* name = "t.sid")
{
    const fs::path path = testsupport::makeTempDir("mg3rt") / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a reader opens the returned path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// The image is filled only when the status is 0, so callers assert the status before they compare
// samples.
struct Read {
    // Starts as a failure, so a result that was never assigned cannot pass for a good read.
    Status status = 1;
    mg3writer::Image image;
};

// The scene (x, y, w, h) at a magnification, interleaved like the writer's pictures.
Read read(const std::string& path, double mag = 1.0, std::int32_t strip = 64, const Scene* scene = nullptr,
          std::int32_t memoryModel = 1)
{
    Read r;
    MrSIDSource src(FileSpec(path.c_str()), false, memoryModel, 3);
    // The assignment inside the condition is intended: a nonzero status is kept in the result and
    // ends the read at once.
    if ((r.status = src.open()))
        return r;
    std::uint32_t w = 0, h = 0;
    if ((r.status = src.sizeAtMagnification(mag, w, h)))
        return r;
    // Without a scene the whole image is read, at the size the source reports for this
    // magnification.
    const Scene sc = scene ? *scene : Scene(0, 0, w, h, mag);
    const auto sw = static_cast<std::uint32_t>(sc.integerWidth()), sh = static_cast<std::uint32_t>(sc.integerHeight());
    const std::uint16_t bands = src.pixelInfo().bandCount();
    // One block holds the bands one after another, band b starting at b * sw * sh. It must stay
    // alive and unresized while the pointers taken from it below are in use.
    std::vector<std::uint8_t> planes(std::size_t{sw} * sh * bands);
    std::vector<void*> p;
    for (std::uint16_t b = 0; b < bands; ++b)
        p.push_back(planes.data() + std::size_t{b} * sw * sh);
    src.setStripHeight(strip);
    SceneBuffer buf(src.pixelInfo(), sw, sh, p.data());
    if ((r.status = src.readScene(sc, buf)))
        return r;
    r.image = mg3writer::Image(sw, sh, bands);
    // Turns the planes into the writer's interleaved order. At 45 x 37, band 1 of pixel (2, 1)
    // comes from 1 * 1665 + 1 * 45 + 2 = 1712.
    for (std::uint32_t y = 0; y < sh; ++y)
        for (std::uint32_t x = 0; x < sw; ++x)
            for (std::uint16_t b = 0; b < bands; ++b)
                r.image.at(x, y, b) = planes[std::size_t{b} * sw * sh + std::size_t{y} * sw + x];
    return r;
}

// Cuts the expected pixels of a scene out of a full reference decode. It checks no bounds, so x0 +
// w and y0 + h must not pass the image's width and height.
mg3writer::Image crop(const mg3writer::Image& im, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h)
{
    mg3writer::Image out(w, h, im.bands);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t b = 0; b < im.bands; ++b)
                out.at(x, y, b) = im.at(x0 + x, y0 + y, b);
    return out;
}

// Holds the variable for one scope. The guard has to outlive the reads it is meant to steer, and
// its end removes the variable, so the reads after the scope run without it.
struct EnvGuard {
    explicit EnvGuard(const char* value) { setenv("LT_MG3_MEMORY_MODEL", value, 1); }
    ~EnvGuard() { unsetenv("LT_MG3_MEMORY_MODEL"); }
};

// Used only to label failures; the default branch stands for the mixed kind.
const char* kindName(mg3writer::PlaneKind k)
{
    switch (k) {
    case mg3writer::PlaneKind::Mq: return "mq";
    case mg3writer::PlaneKind::Raw: return "raw";
    case mg3writer::PlaneKind::Bypass: return "bypass";
    default: return "mixed";
    }
}

}  // namespace

// Runs two decoders in lockstep over the same bytes and compares them symbol by symbol. The
// writer's decoder is handed its context by the caller, while the other one takes an index and
// keeps its own states, so both must begin from freshly reset contexts.
TEST(MG3RoundTrip, MQDecoderAgreesWithTheWritersOnAnyBytes)
{
    // Random strings, strings rich in 0xFF and short ones read far past their end, in contexts that
    // are either shared by long runs or switched on every symbol, so every state, both exchanges and
    // shifts over several bytes at once come up.
    std::mt19937 rng(22);
    for (int round = 0; round < 300; ++round) {
        // A round divisible by 3 gets 0 to 5 bytes, the others up to 399. Since 3000 symbols are
        // asked for either way, a short or empty string makes the decoders run on past its end.
        std::vector<std::uint8_t> code(rng() % (round % 3 == 0 ? 6 : 400));
        // In rounds 1, 5, 9 and so on about a third of the bytes are forced to 0xFF, the value
        // after which MQ coding stuffs a bit.
        for (auto& b : code)
            b = round % 4 == 1 && rng() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
        mg3writer::detail::MqDecoder want(code.data(), code.size());
        std::array<mg3writer::detail::MqContext, 19> contexts;
        mg3writer::detail::resetContexts(contexts);
        MQDecoder got;
        got.start(code.data(), code.size());
        int cx = 0;
        for (int i = 0; i < 3000; ++i) {
            // Even rounds draw a new context for each symbol, odd ones for about one symbol in
            // sixteen. The draw gives 0 to 16, so the last two of the 19 contexts stay unused
            // here.
            if (round % 2 == 0 || rng() % 16 == 0)
                cx = static_cast<int>(rng() % 17);
            // An assertion, not an expectation: once the decoders disagree, their states differ
            // and later symbols say nothing more.
            ASSERT_EQ(got.decode(cx), want.decode(contexts[cx])) << "round " << round << " symbol " << i;
        }
    }
}

// Writes and reads 48 files: two pictures, two orders, three layouts and four plane kinds. The
// sides 45 and 37 are no multiples of the block size 8 or of 2^3, so there are partial blocks at
// the edges and odd sizes to halve.
TEST(MG3RoundTrip, LosslessEveryOrderLayoutAndPlaneKind)
{
    const mg3writer::Image grey = picture(45, 37, 1), rgb = picture(45, 37, 3, 7);
    using K = mg3writer::PlaneKind;
    for (const mg3writer::Image* im : {&grey, &rgb})
        for (std::uint8_t order : {1, 5})
            for (std::uint8_t layout : {0, 2, 3})
                for (K kind : {K::Mq, K::Raw, K::Bypass, K::Mixed}) {
                    // Built anew for each file, so a switch set for one layout does not carry over
                    // to the next.
                    mg3writer::Options o;
                    o.levels = 3;
                    o.blockSize = 8;
                    o.blockOrder = order;
                    o.layout = layout;
                    o.planes = kind;
                    o.chunkBlocks = 5;
                    // The prefix is written only with layout 2, and wide counts only with layout 3
                    // and mixed planes, so the other combinations cover the files without them.
                    o.prefix = layout == 2;
                    o.wideCounts = layout == 3 && kind == K::Mixed;
                    const auto w = mg3writer::encodeImage(*im, o);
                    const Read r = read(save(w.bytes));
                    ASSERT_EQ(r.status, 0u) << im->bands << " bands, order " << int(order) << ", layout " << int(layout)
                                            << ", " << kindName(kind);
                    EXPECT_EQ(r.image.samples, im->samples) << im->bands << " bands, order " << int(order)
                                                            << ", layout " << int(layout) << ", " << kindName(kind);
                }
}

// The original cannot be the yardstick once data is dropped, so the writer's own decode of the
// same file is. The match must be exact, which ties the decoder to the same rounding and
// reconstruction.
TEST(MG3RoundTrip, LossyMatchesTheReferenceDecode)
{
    const mg3writer::Image rgb = picture(64, 48, 3, 3);
    for (double ratio : {6.0, 12.0, 25.0})
        for (std::uint8_t layout : {0, 2}) {
            mg3writer::Options o;
            o.levels = 4;
            o.blockSize = 16;
            o.layout = layout;
            o.blockOrder = layout == 2 ? 1 : 5;
            o.targetRatio = ratio;
            const auto w = mg3writer::encodeImage(rgb, o);
            const Read r = read(save(w.bytes));
            ASSERT_EQ(r.status, 0u) << ratio;
            EXPECT_EQ(r.image.samples, mg3writer::referenceDecode(w).samples) << "ratio " << ratio;
            // Guards the test itself: if the ratio dropped nothing, the comparison above would
            // show no more than the lossless test does.
            EXPECT_NE(r.image.samples, rgb.samples) << "ratio " << ratio << " dropped nothing";
        }
}

// Each colour code is tried with and without the low-band residual, and all ten files must come
// back unchanged. The second part then narrows the sample range.
TEST(MG3RoundTrip, ColourCodesResidualsAndSampleRange)
{
    const mg3writer::Image rgb = picture(33, 30, 3, 5);
    for (std::uint8_t code : {1, 4, 7, 10, 13})
        for (bool residual : {false, true}) {
            mg3writer::Options o;
            o.levels = 2;
            o.blockSize = 8;
            o.colourCode = code;
            o.residualLow = residual;
            const auto w = mg3writer::encodeImage(rgb, o);
            const Read r = read(save(w.bytes));
            ASSERT_EQ(r.status, 0u) << int(code);
            EXPECT_EQ(r.image.samples, rgb.samples) << "colour code " << int(code) << (residual ? ", residual" : "");
        }
    // Samples are clamped to the tile's own range, not the type's.
    mg3writer::Options o;
    o.levels = 2;
    o.blockSize = 8;
    // The range lies inside the 30 to 255 that picture() can reach, so both bounds can come into
    // play: a sample of 35 has to come back as 40 and one of 230 as 200.
    o.sampleMin = 40;
    o.sampleMax = 200;
    const auto w = mg3writer::encodeImage(rgb, o);
    const Read r = read(save(w.bytes));
    ASSERT_EQ(r.status, 0u);
    for (std::size_t i = 0; i < rgb.samples.size(); ++i)
        ASSERT_EQ(r.image.samples[i], std::clamp<int>(rgb.samples[i], 40, 200)) << i;
}

// One lossy file is read in many ways, and each result is held against a single reference decode.
// Memory model, strip height and scene may change how the data is fetched, but not one sample.
TEST(MG3RoundTrip, MemoryModelsStripsScenesAndLevels)
{
    const mg3writer::Image rgb = picture(70, 53, 3, 9);
    mg3writer::Options o;
    o.levels = 3;
    o.blockSize = 8;
    o.blockOrder = 1;
    o.layout = 2;
    o.targetRatio = 8;
    const auto w = mg3writer::encodeImage(rgb, o);
    const std::string path = save(w.bytes);
    const auto full = mg3writer::referenceDecode(w);
    for (const char* model : {"partial", "full", "default"}) {
        // Declared inside the loop, so the variable is removed before the next model is set and
        // before the read that follows the loop.
        const EnvGuard env(model);
        // With blocks of 8, a height of 5 puts strip borders inside blocks, 16 puts them on block
        // borders, and 64 takes the 53 rows in one strip.
        for (std::int32_t strip : {1, 5, 16, 64}) {
            const Read r = read(path, 1.0, strip);
            ASSERT_EQ(r.status, 0u) << model << " strip " << strip;
            EXPECT_EQ(r.image.samples, full.samples) << model << " strip " << strip;
        }
    }
    // Setting 2 asks for the partial index without the variable.
    const Read partial = read(path, 1.0, 7, nullptr, 2);
    ASSERT_EQ(partial.status, 0u);
    EXPECT_EQ(partial.image.samples, full.samples);

    // The first and the last pixel, a scene that starts and ends inside blocks, one that touches
    // the right and bottom edges (1 + 69 = 70, 40 + 13 = 53), and three columns, 7 to 9, that
    // straddle a multiple of 8 over the full height.
    const struct {
        std::uint32_t x, y, w, h;
    } scenes[] = {{0, 0, 1, 1}, {69, 52, 1, 1}, {13, 9, 31, 17}, {1, 40, 69, 13}, {7, 0, 3, 53}};
    for (const auto& s : scenes)
        for (std::int32_t strip : {3, 64}) {
            const Scene scene(s.x, s.y, s.w, s.h, 1.0);
            const Read r = read(path, 1.0, strip, &scene);
            ASSERT_EQ(r.status, 0u) << s.x << "," << s.y;
            EXPECT_EQ(r.image.samples, crop(full, s.x, s.y, s.w, s.h).samples) << s.x << "," << s.y << " " << s.w << "x" << s.h;
        }
    // Reduced levels, and magnifications above 1 as further levels with zero detail bands.
    for (int f : {-2, -1, 1, 2, 3}) {
        const auto want = mg3writer::referenceDecode(w, 0, f);
        // Level f is asked for as 2^-f: level 3 is magnification 0.125 and level -2 is 4.0.
        const Read r = read(path, std::ldexp(1.0, -f), 4);
        ASSERT_EQ(r.status, 0u) << "level " << f;
        EXPECT_EQ(r.image.width, want.width);
        EXPECT_EQ(r.image.height, want.height);
        EXPECT_EQ(r.image.samples, want.samples) << "level " << f;
    }
}

// Damages one field at a time in a good file. The offsets come from the writer's own record of the
// tile, so the edits follow the fields if the options above change.
TEST(MG3RoundTrip, MalformedFilesEndWithTheirStatus)
{
    mg3writer::Options o;
    o.levels = 2;
    o.blockSize = 8;
    o.layout = 2;
    const auto w = mg3writer::encodeImage(picture(30, 26, 3), o);
    const mg3writer::TileLayout& t = w.layout.tiles[0];
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    const auto put = [](std::uint64_t at, std::uint64_t v, unsigned width) -> Edit {
        // Captures by value, because the edit runs long after put() has returned and its
        // parameters are gone.
        return [=](std::vector<std::uint8_t>& b) { mg3writer::putBE(b, at, v, width); };
    };
    // A nonzero open status means the damage is found at open, and the read column is then not
    // looked at. With 0 the file must open, and the damage shows only in reading.
    const struct {
        const char* what;
        Edit edit;
        Status open, read;
    } cases[] = {
        {"version 3.0.26.117", put(7, 117, 1), kMG3BadVersion, 0},
        {"signature", put(0, 'X', 1), kInvalidMrSIDFile, 0},
        {"forbidden tile flag", put(t.info.flags, 0x100, 8), kMG3BadVersion, 0},
        {"block size 0", put(t.info.blockSize, 0, 2), kMG3FormatError, 0},
        {"level 1 under 3 x 3", put(t.info.levels, 5, 1), kMG3FormatError, 0},
        {"format byte 0", put(t.info.format, 0, 1), kMG3ReadError, 0},
        {"colour space 2", put(t.info.colourSpace, 2, 1), kUnsupportedColorspace, 0},
        {"sample bits 24", put(t.info.sampleBits, 24, 1), kReaderUnsupportedDatatype, 0},
        {"block order 3", put(t.blockOrderOffset, 3, 1), 0, kMG3BadArgument},
        {"layout 1", put(t.layoutOffset, 1, 1), 0, kMG3BadArgument},
        {"colour code 2", put(t.info.colourTransform, 2, 1), 0, kMG3FormatError},
        {"extension byte", put(t.info.extensionB, 1, 1), 0, kMG3BadArgument},
        {"headers past the end", put(t.dataStart, 0xffffff, 4), 0, kMG3ReadError},
        {"last object one byte past the file", put(t.data.lengthFieldOffset, t.data.payloadLength + 1, t.data.lengthWidth),
         kMG3ReadError, 0},
        {"no coded-data object", put(t.data.headerOffset, 0x00, 1), 0, kMG3BadContext},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so edits do not pile up.
        auto bytes = w.bytes;
        c.edit(bytes);
        MrSIDSource src(FileSpec(save(bytes).c_str()), false, 1, 3);
        ASSERT_EQ(src.open(), c.open) << c.what;
        if (c.open)
            continue;
        EXPECT_EQ(read(save(bytes)).status, c.read) << c.what;
    }
    // The segment data cut anywhere after its offset field: the index scan stops at the object's end.
    for (std::uint64_t cut = t.dataStart + 4; cut < t.data.end(); cut += 7) {
        auto bytes = w.bytes;
        bytes.resize(static_cast<std::size_t>(cut));
        // The length field is shortened along with the file. Otherwise the object would run past
        // the end of the file, which is the case already in the table, and the cut segment data
        // would not be what is tested.
        mg3writer::putBE(bytes, t.data.lengthFieldOffset, cut - t.data.payloadOffset, t.data.lengthWidth);
        EXPECT_EQ(read(save(bytes)).status, kMG3ReadError) << "cut at " << cut;
    }
}

// The dump is an 8-byte header and three samples per pixel, here 8 + 21 * 17 * 3 = 1079 bytes. A
// grey picture has the same size, its one sample repeated three times.
TEST(MG3RoundTrip, PixdumpWritesTheDumpOrNothing)
{
    const mg3writer::Image rgb = picture(21, 17, 3), grey = picture(21, 17, 1);
    const fs::path dir = testsupport::makeTempDir("mg3pd");
    for (const mg3writer::Image* im : {&rgb, &grey}) {
        mg3writer::Options o;
        o.levels = 2;
        o.blockSize = 4;
        const std::string in = save(mg3writer::encodeImage(*im, o).bytes, im->bands == 3 ? "rgb.sid" : "grey.sid");
        const std::string out = (dir / "out.raw").string();
        const char* argv[] = {"pixdump", in.c_str(), out.c_str()};
        std::ostringstream err;
        ASSERT_EQ(runPixdump(3, argv, err), kExitWritten) << err.str();
        std::ifstream f(out, std::ios::binary);
        const std::vector<std::uint8_t> dump((std::istreambuf_iterator<char>(f)), {});
        // Must hold before the bytes are indexed below.
        ASSERT_EQ(dump.size(), 8u + 21 * 17 * 3);
        EXPECT_EQ(dump[0], 21);
        EXPECT_EQ(dump[4], 17);
        for (std::size_t p = 0; p < 21u * 17; ++p)
            for (std::uint32_t b = 0; b < 3; ++b)
                ASSERT_EQ(dump[8 + 3 * p + b], im->samples[p * im->bands + (im->bands == 3 ? b : 0)]) << p;
        // Removed so that the second picture cannot pass on the dump of the first.
        fs::remove(out);
    }
    // A damaged file: status 2 at open, 3 in decoding; no output either way.
    mg3writer::Options o;
    o.levels = 2;
    o.blockSize = 4;
    auto w = mg3writer::encodeImage(rgb, o);
    const std::string out = (dir / "bad.raw").string();
    auto openFail = w.bytes;
    // The same byte and value as the bad version in the malformed files test, so this copy is
    // refused at open.
    openFail[7] = 117;
    auto decodeFail = w.bytes;
    // The files here use block orders 1 and 5. An order of 9 passes open and fails only once
    // decoding starts.
    mg3writer::putBE(decodeFail, w.layout.tiles[0].blockOrderOffset, 9, 1);
    const std::pair<std::vector<std::uint8_t>*, int> bad[] = {{&openFail, kExitOpen}, {&decodeFail, kExitDecode}};
    for (const auto& [bytes, exit] : bad) {
        const std::string in = save(*bytes, "bad.sid");
        const char* argv[] = {"pixdump", in.c_str(), out.c_str()};
        std::ostringstream err;
        EXPECT_EQ(runPixdump(3, argv, err), exit);
        EXPECT_FALSE(err.str().empty());
        EXPECT_FALSE(fs::exists(out));
    }
}

using roundtrip::openAndRead;

// Pixels are not compared, since damage may change them unnoticed; each file only has to end in a
// status. The three sources differ in bands, order, layout and plane kind to lead the damage
// through different paths.
TEST(MG3RoundTrip, DamagedFilesEndWithPixelsOrAStatus)
{
    const fs::path file = testsupport::makeTempDir("mangled-mg3") / "x.sid";
    using K = mg3writer::PlaneKind;
    const struct {
        const char* name;
        std::uint32_t bands;
        std::uint8_t order, layout;
        K kind;
    } sources[] = {{"rgb, order 5, layout 0, mq", 3, 5, 0, K::Mq},
                   {"grey, order 1, layout 2, mixed", 1, 1, 2, K::Mixed},
                   {"rgb, order 1, layout 3, bypass", 3, 1, 3, K::Bypass}};
    std::uint32_t seed = 0x3A3u;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        mg3writer::Options o;
        o.levels = 2;
        o.blockSize = 8;
        o.blockOrder = s.order;
        o.layout = s.layout;
        o.planes = s.kind;
        o.chunkBlocks = 3;
        const auto bytes = mg3writer::encodeImage(picture(23, 19, s.bands), o).bytes;
        // The seed moves on with each source, so the three do not share one, yet a rerun damages
        // them in the same way.
        const mangle::Tally t = mangle::feed(mangle::binary(std::string(bytes.begin(), bytes.end()), seed++, 200),
                                             std::size_t(64) << 20, [&](const std::string& data) {
                                                 // One path is reused for all the damaged files. The
                                                 // temporary stream closes it before openAndRead()
                                                 // opens it.
                                                 std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
                                                 return openAndRead(file) == 0;
                                             });
        // Both outcomes must turn up: a sweep where nothing opens, or nothing is refused, would
        // exercise only one side.
        EXPECT_GT(t.opened, 0);
        EXPECT_GT(t.refused, 0);
    }
}

TEST(MG3RoundTrip, ValidRectanglesGiveTheirPartOfThePicture)
{
    const mg3writer::Image rgb = picture(50, 41, 3, 13);
    // The first two rectangles have offset 0, and 49 and 40 are the last column and row of the 50
    // x 41 picture. The other two have offset 1, where 24 is the last column of a picture halved
    // to 25 columns.
    const struct {
        mg3writer::ValidRect rect;
    } cases[] = {{{4, 3, 37, 30, 0}}, {{0, 0, 49, 40, 0}}, {{1, 2, 20, 17, 1}}, {{11, 0, 24, 19, 1}}};
    for (const auto& c : cases)
        for (std::uint8_t layout : {0, 2}) {
            mg3writer::Options o;
            o.levels = 3;
            o.blockSize = 8;
            o.layout = layout;
            o.blockOrder = layout == 2 ? 1 : 5;
            o.valid = c.rect;
            const auto w = mg3writer::encodeImage(rgb, o);
            const std::string path = save(w.bytes);
            for (int level : {0, 1}) {
                // The expected size comes from the reference decode as well, since a valid
                // rectangle can make the image smaller than the picture that was encoded.
                const auto want = mg3writer::referenceDecode(w, 0, level);
                const Read r = read(path, std::ldexp(1.0, -level), 5);
                ASSERT_EQ(r.status, 0u) << c.rect.x0 << "," << c.rect.y0 << " offset " << int(c.rect.levelOffset);
                EXPECT_EQ(r.image.width, want.width);
                EXPECT_EQ(r.image.height, want.height);
                EXPECT_EQ(r.image.samples, want.samples)
                    << c.rect.x0 << "," << c.rect.y0 << ".." << c.rect.x1 << "," << c.rect.y1 << " offset "
                    << int(c.rect.levelOffset) << " level " << level << " layout " << int(layout);
            }
        }
}
