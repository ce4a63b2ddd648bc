// End-to-end tests of the pixdump program on files made by the MG2 test writer: the command
// line, the dump layout, the exit statuses, decoded pixels against the writer's reference, and
// damaged files that must end with a status, never a crash or a hang.
#include "tests/pixdump/writer/mg2_writer.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace mg2writer;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;      // exit status, or -1
    int signal = 0;       // terminating signal, or 0
    bool timedOut = false;
    std::string errors;   // what the program wrote to stderr
};

// Sanitizer reports must not pass for one of the program's own statuses, and no single
// allocation may exceed what the image the file claims can need (bounded by 2 GiB).
std::vector<std::string> childEnvironment(uint64_t maxAllocationMb)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("ASAN_OPTIONS=", 0) != 0 && v.rfind("UBSAN_OPTIONS=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("ASAN_OPTIONS=exitcode=86:max_allocation_size_mb=" + std::to_string(maxAllocationMb));
    env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87");
    return env;
}

Outcome runPixdump(const std::vector<std::string>& args, uint64_t maxAllocationMb = 64, int timeoutSeconds = 30)
{
    const std::vector<std::string> env = childEnvironment(maxAllocationMb);
    std::vector<char*> argv{const_cast<char*>(PIXDUMP_PROGRAM)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const fs::path errFile = testsupport::makeTempDir("stderr") / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome out;
    if (posix_spawn(&pid, PIXDUMP_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        ADD_FAILURE() << "cannot start " << PIXDUMP_PROGRAM;
        return out;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int st = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            out.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!out.timedOut) {
        if (WIFEXITED(st))
            out.status = WEXITSTATUS(st);
        else if (WIFSIGNALED(st))
            out.signal = WTERMSIG(st);
    }
    std::ifstream err(errFile);
    out.errors.assign(std::istreambuf_iterator<char>(err), {});
    return out;
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// At most 64 MiB: a damaged header may claim a big image.
std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> bytes(std::min<uintmax_t>(fs::file_size(p), 64u << 20));
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

struct Dump {
    Outcome run;
    bool exists = false;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;  // the first 64 MiB
};

// 16 bytes a pixel of the image the header claims: planes, output and the decoder's strip.
uint64_t allocationBoundMb(const std::vector<uint8_t>& file)
{
    if (file.size() < 23)
        return 64;
    const uint64_t pixels = uint64_t(getU32(file, 15)) * getU32(file, 19);
    return std::min<uint64_t>(2048, 64 + (pixels >> 16));
}

// Decodes bytes through the program in a fresh folder, removed afterwards.
Dump decode(const std::vector<uint8_t>& file)
{
    const fs::path dir = testsupport::makeTempDir("e2e");
    writeFile(dir / "in.sid", file);
    Dump d;
    d.run = runPixdump({(dir / "in.sid").string(), (dir / "out.raw").string()}, allocationBoundMb(file));
    d.exists = fs::exists(dir / "out.raw");
    if (d.exists) {
        d.size = fs::file_size(dir / "out.raw");
        d.bytes = readFile(dir / "out.raw");
    }
    fs::remove_all(dir);
    return d;
}

std::string describe(const Outcome& o)
{
    std::ostringstream s;
    s << "status " << o.status << " signal " << o.signal << (o.timedOut ? " timed out" : "") << " stderr: " << o.errors;
    return s.str();
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Decodes and checks the dump's frame; the pixels are returned as an image of three bands.
Image decodeOk(const std::vector<uint8_t>& file)
{
    const Dump d = decode(file);
    Image img;
    EXPECT_EQ(d.run.status, 0) << describe(d.run);
    if (d.run.status != 0 || !d.exists || d.bytes.size() < 8) {
        ADD_FAILURE() << "no dump";
        return img;
    }
    img = Image(le32(d.bytes, 0), le32(d.bytes, 4), 3);
    EXPECT_EQ(d.bytes.size(), 8 + img.samples.size());
    if (d.bytes.size() == 8 + img.samples.size())
        std::copy(d.bytes.begin() + 8, d.bytes.end(), img.samples.begin());
    return img;
}

// Largest difference of the decoded pixels against an image of 1 or 3 bands.
int worstDifference(const Image& decoded, const Image& expected)
{
    if (decoded.width != expected.width || decoded.height != expected.height) {
        ADD_FAILURE() << "decoded " << decoded.width << "x" << decoded.height << ", expected " << expected.width << "x"
                      << expected.height;
        return 1 << 20;
    }
    int worst = 0;
    for (uint32_t y = 0; y < expected.height; ++y)
        for (uint32_t x = 0; x < expected.width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                worst = std::max(worst, std::abs(int(decoded.at(x, y, b)) -
                                                 int(expected.at(x, y, expected.bands == 1 ? 0 : b))));
    return worst;
}

Image testImage(uint32_t w, uint32_t h, uint32_t bands, uint32_t seed)
{
    Image img(w, h, bands);
    uint32_t s = seed;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t b = 0; b < bands; ++b) {
                s = s * 1103515245u + 12345u;
                const double v = 30 + 160.0 * (x + 5 * b) / w + 50.0 * std::sin(y * 0.2) + ((s >> 16) % 31) - 15;
                img.at(x, y, b) = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return img;
}

// Coefficients of a file without levels: the low band is the picture itself, so with step 1
// and no dither every decoded value is the coded integer, clamped to 0..255.
Coefficients flatCoefficients(uint32_t w, uint32_t h, uint32_t seed)
{
    Coefficients c(w, h, 1, 0);
    uint32_t s = seed;
    const int32_t escapes[] = {0, 0, 0, -1, 76, 200, 255, 256, -300, 32767, -32768, 32768, 75, -73};
    for (auto& v : c.data[0][0]) {
        s = s * 1103515245u + 12345u;
        const uint32_t r = (s >> 16) % 100;
        v = r < 40 ? 0 : r < 90 ? int32_t((s >> 8) % 256) : escapes[(s >> 4) % std::size(escapes)];
    }
    // A long zero run from the middle row on: across rows, and past 255 when the image is wide.
    const size_t start = size_t(w) * (h / 2), n = std::min<size_t>(size_t(w) * 3 + 7, c.data[0][0].size() - start);
    std::fill_n(c.data[0][0].begin() + start, n, 0);
    return c;
}

Image clampedGrey(const Coefficients& c)
{
    Image img(c.width, c.height, 1);
    for (size_t i = 0; i < img.samples.size(); ++i)
        img.samples[i] = uint8_t(std::clamp(c.data[0][0][i], 0, 255));
    return img;
}

Options noLevels()
{
    Options o;
    o.levels = 0;
    return o;
}

}  // namespace

// ---- the command line and the dump -------------------------------------------------------------

TEST(PixdumpProgram, WrongWordCountsEndWithStatusOneAndWriteNothing)
{
    const fs::path dir = testsupport::makeTempDir("args");
    Coefficients c(2, 2, 1, 0);
    writeFile(dir / "in.sid", encodeCoefficients(c, noLevels()).bytes);
    const std::string in = (dir / "in.sid").string(), out = (dir / "out.raw").string();
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {in}, {out}, {in, out, out + "2"}}) {
        const Outcome o = runPixdump(args);
        EXPECT_EQ(o.status, 1) << args.size() << " words: " << describe(o);
        EXPECT_TRUE(o.errors.empty()) << o.errors;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << args.size() << " words";
    }
}

TEST(PixdumpProgram, InputsThatDoNotOpenEndWithStatusTwoAndNoOutput)
{
    Coefficients c(2, 2, 1, 0);
    const auto valid = encodeCoefficients(c, noLevels()).bytes;
    auto withByte = [&](size_t at, uint8_t v) {
        auto b = valid;
        b[at] = v;
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"seven bytes", {'m', 's', 'i', 'd', 1, 0, 1}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
        {"generation 0", withByte(4, 0)},
        {"generation 4", withByte(4, 4)},
        {"generation 2", withByte(4, 2)},
        {"version 1.2", withByte(5, 2)},
        {"bad segment marker", withByte(encodeCoefficients(c, noLevels()).layout.subbands[0].segmentOffset + 1, 0xAD)},
    };
    for (const auto& k : cases) {
        const Dump d = decode(k.bytes);
        EXPECT_EQ(d.run.status, 2) << k.name << ": " << describe(d.run);
        EXPECT_FALSE(d.exists) << k.name;
        EXPECT_FALSE(d.run.errors.empty()) << k.name << ": a one-line message is expected";
    }
    const fs::path dir = testsupport::makeTempDir("missing");
    const Outcome o = runPixdump({(dir / "none.sid").string(), (dir / "out.raw").string()});
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_FALSE(fs::exists(dir / "out.raw"));
}

TEST(PixdumpProgram, OnePixelRgbIsElevenBytes)
{
    Coefficients c(1, 1, 3, 0);
    c.at(0, 0, 0, 0) = 100;
    c.at(1, 0, 0, 0) = 20;
    c.at(2, 0, 0, 0) = -10;
    const Written w = encodeCoefficients(c, noLevels());
    const Dump d = decode(w.bytes);
    ASSERT_EQ(d.run.status, 0) << describe(d.run);
    // 100.06 + 0.945 x 20.06 + 0.633 x -10.06 and so on.
    EXPECT_EQ(d.bytes, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 113, 100, 61}));
    const Image ref = referenceDecode(w.coefficients, noLevels());
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin() + 8, d.bytes.end()), ref.samples);
}

TEST(PixdumpProgram, DitherOfOnePixelFiles)
{
    // One grey pixel coded as +1 with step 100 is 106.0; the dither of band 0 subtracts
    // 100 x the pattern value at the subband's offsets.
    const struct {
        bool metadata;
        uint8_t ox, oy;
        uint8_t expected;
    } cases[] = {
        {false, 0, 0, 122},    // no metadata, so dithered: pattern (0, 0) = -0.164586
        {false, 1, 127, 111},  // row 127, column 1: -0.049587
        {false, 3, 1, 126},    // row 1, column 3: -0.200255
        {false, 9, 0, 106},    // outside the known values: 0
        {true, 0, 0, 106},     // "IMAGE::NO_DITHER"
    };
    for (const auto& k : cases) {
        Coefficients c(1, 1, 1, 0);
        c.at(0, 0, 0, 0) = 1;
        Options o = noLevels();
        o.step = 100.0f;
        o.writeMetadata = k.metadata;
        o.ditherOffsets = [&](uint32_t) { return std::pair<uint8_t, uint8_t>{k.ox, k.oy}; };
        const Dump d = decode(encodeCoefficients(c, o).bytes);
        ASSERT_EQ(d.run.status, 0) << describe(d.run);
        EXPECT_EQ(d.bytes, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, k.expected, k.expected, k.expected}))
            << "offsets " << int(k.ox) << "," << int(k.oy);
    }
}

TEST(PixdumpProgram, DumpLayoutOfGreyImageRepeatedIntoThreeBands)
{
    // 301 x 5: the width needs two bytes of the header.
    Coefficients c(301, 5, 1, 0);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 301; ++x)
            c.at(0, 0, x, y) = int32_t((x * 7 + y * 31) % 256);
    Options o = noLevels();
    o.blockWidth = 64;
    o.subtileWidth = 10;
    o.subtileHeight = 3;
    const Dump d = decode(encodeCoefficients(c, o).bytes);
    ASSERT_EQ(d.run.status, 0) << describe(d.run);
    ASSERT_EQ(d.bytes.size(), 8u + 3 * 301 * 5);
    EXPECT_EQ((std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + 8)), (std::vector<uint8_t>{45, 1, 0, 0, 5, 0, 0, 0}));
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 301; ++x)
            for (uint32_t k = 0; k < 3; ++k)
                ASSERT_EQ(d.bytes[8 + 3 * (y * 301 + x) + k], (x * 7 + y * 31) % 256) << x << "," << y << " band " << k;
}

TEST(PixdumpProgram, ExistingOutputIsReplacedAndKeptOnFailure)
{
    const fs::path dir = testsupport::makeTempDir("replace");
    Coefficients c(3, 2, 1, 0);
    c.at(0, 0, 2, 1) = 9;
    const Written w = encodeCoefficients(c, noLevels());
    writeFile(dir / "in.sid", w.bytes);
    writeFile(dir / "out.raw", std::vector<uint8_t>(5000, 0xEE));
    Outcome o = runPixdump({(dir / "in.sid").string(), (dir / "out.raw").string()});
    ASSERT_EQ(o.status, 0) << describe(o);
    const auto dump = readFile(dir / "out.raw");
    ASSERT_EQ(dump.size(), 8u + 18);
    EXPECT_EQ(dump.back(), 9);

    // A file that fails to decode leaves what is there alone.
    auto broken = w.bytes;
    broken[w.layout.lastPiece().subtileOffsets[0] + 1] = 0xA4;
    writeFile(dir / "in.sid", broken);
    writeFile(dir / "out.raw", {'k', 'e', 'e', 'p'});
    o = runPixdump({(dir / "in.sid").string(), (dir / "out.raw").string()});
    EXPECT_EQ(o.status, 3) << describe(o);
    EXPECT_EQ(readFile(dir / "out.raw"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST(PixdumpProgram, OutputThatCannotBeWrittenIsStatusFour)
{
    const fs::path dir = testsupport::makeTempDir("output");
    Coefficients c(2, 2, 1, 0);
    writeFile(dir / "in.sid", encodeCoefficients(c, noLevels()).bytes);
    fs::create_directory(dir / "folder");
    for (const fs::path& out : {dir / "missing" / "out.raw", dir / "folder"}) {
        const Outcome o = runPixdump({(dir / "in.sid").string(), out.string()});
        EXPECT_EQ(o.status, 4) << out << ": " << describe(o);
        EXPECT_FALSE(o.errors.empty());
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PixdumpProgram, PixelLayoutsOtherThanGreyOrRgbBytesAreStatusFive)
{
    const struct {
        const char* name;
        uint32_t bands;
        Metadata md;
    } cases[] = {
        {"four bands (CMYK)", 4, {}},
        {"two bands, multiband", 2, Metadata().u32("IMAGE::COLOR_SCHEME", 10)},
        {"16-bit grey", 1, Metadata().u32("IMAGE::DATA_TYPE", 2)},
    };
    for (const auto& k : cases) {
        Coefficients c(4, 3, k.bands, 0);
        Options o = noLevels();
        o.extraMetadata = k.md;
        const Dump d = decode(encodeCoefficients(c, o).bytes);
        EXPECT_EQ(d.run.status, 5) << k.name << ": " << describe(d.run);
        EXPECT_FALSE(d.exists) << k.name;
    }
}

// ---- pixels ----------------------------------------------------------------------------------

TEST(PixdumpDecode, EntropyDecodingIsExact)
{
    // 150 rows span three strips of the program's read, and subtiles of 50 or 23 rows are cut by
    // strip boundaries, so their decoding resumes where the previous strip stopped.
    const struct {
        const char* name;
        uint32_t w, h, block, tw, th;
        bool omitZeroPieces, emptyMarker;
    } cases[] = {
        {"one block, tall subtiles", 37, 150, 256, 37, 50, false, true},
        {"blocks and subtiles not dividing the size", 45, 150, 20, 7, 23, false, true},
        {"zero pieces left out", 30, 131, 9, 4, 5, true, false},
        {"subtiles of one row", 64, 70, 64, 64, 1, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Coefficients c = flatCoefficients(k.w, k.h, 11);
        if (k.omitZeroPieces)  // a few empty blocks
            for (uint32_t y = 0; y < 20; ++y)
                for (uint32_t x = 0; x < 20; ++x)
                    c.at(0, 0, x, y) = 0;
        Options o = noLevels();
        o.blockWidth = o.blockHeight = k.block;
        o.subtileWidth = k.tw;
        o.subtileHeight = k.th;
        o.omitZeroPieces = k.omitZeroPieces;
        o.emptySubtileMarker = k.emptyMarker;
        EXPECT_EQ(worstDifference(decodeOk(encodeCoefficients(c, o).bytes), clampedGrey(c)), 0);
    }
}

TEST(PixdumpDecode, RoundTripsOfGreyAndRgbImages)
{
    // The decoder works in single precision; the reference in double, hence one step of slack.
    // Fine steps give the picture back.
    const struct {
        uint32_t w, h, bands, levels, block, subtile;
        float step;
        bool dither;
        bool fine;
    } cases[] = {
        {61, 47, 1, 3, 16, 8, 0.1f, false, true},
        {70, 133, 3, 3, 32, 16, 0.1f, false, true},
        {45, 80, 3, 2, 64, 13, 0.05f, true, true},
        {128, 96, 3, 4, 64, 32, 6.0f, true, false},
        {33, 150, 1, 2, 10, 6, 3.0f, false, false},
        {17, 9, 3, 1, 5, 3, 1.0f, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " bands " << k.bands << " levels " << k.levels
                                        << " step " << k.step << (k.dither ? " dithered" : ""));
        Options o;
        o.levels = k.levels;
        o.blockWidth = o.blockHeight = k.block;
        o.subtileWidth = o.subtileHeight = k.subtile;
        o.step = k.step;
        o.dither = k.dither;
        const Image img = testImage(k.w, k.h, k.bands, k.w);
        const Written w = encodeImage(img, o);
        const Image decoded = decodeOk(w.bytes);
        EXPECT_LE(worstDifference(decoded, referenceDecode(w.coefficients, o)), 1);
        if (k.fine) {
            EXPECT_LE(worstDifference(decoded, img), 1);
        }
    }
}

TEST(PixdumpDecode, BlockLayoutAndTrailingBytesDoNotChangePixels)
{
    // Blocks of unequal size make one block span several cells of the block grid; the strips of
    // the program's read (64 rows) meet such blocks in cells other than their first.
    const Image img = testImage(90, 160, 3, 5);
    Options base;
    base.levels = 2;
    base.step = 2.0f;
    const Written ref = encodeImage(img, base);
    const Image expected = decodeOk(ref.bytes);

    auto uneven = [](const Subband& sb) {
        std::vector<Rect> r;
        const uint32_t cx = std::max(1u, sb.width / 3), cy = std::max(1u, sb.height / 2);
        r.push_back({0, 0, cx - 1, sb.height - 1});  // tall block on the left
        if (cx < sb.width) {
            r.push_back({cx, 0, sb.width - 1, cy - 1});
            if (cy < sb.height)
                r.push_back({cx, cy, sb.width - 1, sb.height - 1});
        }
        return r;
    };
    auto columns = [](const Subband& sb) {
        std::vector<Rect> r;
        // Narrow blocks of growing height down the left, one wide block for the rest.
        const uint32_t split = std::min(sb.width, 3u);
        uint32_t y = 0;
        for (uint32_t h = 5; y < sb.height; y += h, h += 11)
            r.push_back({0, y, split - 1, std::min(y + h, sb.height) - 1});
        if (split < sb.width)
            r.push_back({split, 0, sb.width - 1, sb.height - 1});
        return r;
    };
    const struct {
        const char* name;
        std::function<void(Options&)> set;
    } variants[] = {
        {"small square blocks", [](Options& o) { o.blockWidth = o.blockHeight = 7; }},
        {"uneven blocks", [&](Options& o) { o.blockLayout = uneven; }},
        {"column blocks", [&](Options& o) { o.blockLayout = columns; }},
        {"odd subtiles", [](Options& o) { o.subtileWidth = 5; o.subtileHeight = 37; }},
        {"zero pieces left out, no empty markers", [](Options& o) { o.omitZeroPieces = true; o.emptySubtileMarker = false; }},
        {"bytes after the last subtile", [](Options& o) { o.trailingBytes = 7; }},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        Options o = base;
        v.set(o);
        const Written w = encodeCoefficients(ref.coefficients, o);
        EXPECT_EQ(decodeOk(w.bytes).samples, expected.samples);
    }
}

TEST(PixdumpDecode, WindowsCropTheCodedImage)
{
    const Image img = testImage(75, 70, 3, 9);
    Options o;
    o.levels = 3;
    o.step = 1.5f;
    const Written full = encodeImage(img, o);
    const Image whole = decodeOk(full.bytes);

    Options crop = o;
    crop.window = Window{11, 4, 60, 69, 0};
    const Image part = decodeOk(encodeCoefficients(full.coefficients, crop).bytes);
    ASSERT_EQ(part.width, 50u);
    ASSERT_EQ(part.height, 66u);
    for (uint32_t y = 0; y < part.height; ++y)
        for (uint32_t x = 0; x < part.width; ++x)
            for (uint32_t b = 0; b < 3; ++b)
                ASSERT_EQ(part.at(x, y, b), whole.at(x + 11, y + 4, b)) << x << "," << y;

    Options half = o;
    half.window = Window{3, 2, 36, 34, 1};
    const Image small = decodeOk(encodeCoefficients(full.coefficients, half).bytes);
    EXPECT_LE(worstDifference(small, referenceDecode(full.coefficients, half)), 1);
}

TEST(PixdumpDecode, ColourMaps)
{
    const Image img = testImage(20, 12, 3, 2);
    Options o;
    o.levels = 1;
    o.step = 0.25f;
    const Written plain = encodeImage(img, o);
    const Image expected = decodeOk(plain.bytes);

    Options withMap = o;
    withMap.colourMap = std::vector<uint8_t>{0, 10, 20, 0, 11, 21, 0, 12, 22};
    EXPECT_EQ(decodeOk(encodeCoefficients(plain.coefficients, withMap).bytes).samples, expected.samples);

    withMap.colourMapBands = 1;  // a one-band map is refused when the file opens
    const Dump d = decode(encodeCoefficients(plain.coefficients, withMap).bytes);
    EXPECT_EQ(d.run.status, 2) << describe(d.run);
    EXPECT_FALSE(d.exists);
}

// ---- damaged files ---------------------------------------------------------------------------

TEST(PixdumpDamage, DamageFoundWhileDecodingIsStatusThree)
{
    Options o;
    o.levels = 1;
    o.step = 1.0f;
    o.subtileWidth = o.subtileHeight = 4;
    const Written w = encodeImage(testImage(12, 10, 1, 4), o);
    const PieceLayout& p = w.layout.subbands[0].blocks[0].pieces[0].value();
    // Pieces are read when a strip first needs their block; offsets may also be checked earlier.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool openMayFail;
    } cases[] = {
        {"piece marker", [&](auto& b) { b[p.offset + 1] = 0xAB; }, false},
        {"subtile marker", [&](auto& b) { b[p.subtileOffsets[1]] = 0x00; }, false},
        {"oversubscribed code lengths", [&](auto& b) { b[p.countsOffset] = 3; }, false},
        {"more than 256 codes", [&](auto& b) { for (int i = 0; i < 16; ++i) b[p.countsOffset + i] = 255; }, false},
        {"subtile size zero", [&](auto& b) { putU32(b, p.subtileSizeOffset, 0); }, false},
        {"subtile offset past the end", [&](auto& b) { putU32(b, p.subtileTableOffset + 4, uint32_t(b.size() + 10)); }, true},
        {"subtile offsets out of order", [&](auto& b) { putU32(b, p.subtileTableOffset + 4, p.subtileOffsets[0] - 1); }, true},
        {"piece offset past the end", [&](auto& b) { putU32(b, w.layout.subbands[0].blocks[0].recordOffset, uint32_t(b.size() + 100)); }, true},
        {"block outside its subband", [&](auto& b) { putU32(b, w.layout.subbands[1].blocks[0].recordOffset + 12, 1000); }, true},
    };
    for (const auto& k : cases) {
        auto bytes = w.bytes;
        k.damage(bytes);
        const Dump d = decode(bytes);
        if (k.openMayFail)
            EXPECT_TRUE(d.run.status == 2 || d.run.status == 3) << k.name << ": " << describe(d.run);
        else
            EXPECT_EQ(d.run.status, 3) << k.name << ": " << describe(d.run);
        EXPECT_FALSE(d.exists) << k.name;
    }
}

TEST(PixdumpDamage, CorruptBitStreamsEndWithoutHanging)
{
    // One 2 x 2 subtile coded as a single run (code 0, then one padding bits): the symbol
    // behind the code and the bits after the marker are changed. A reader that ran out of
    // bits may fail or leave the rest zero, but it must stop.
    Coefficients c(2, 2, 1, 0);
    Options o = noLevels();
    o.emptySubtileMarker = false;
    const Written w = encodeCoefficients(c, o);
    const PieceLayout& p = w.layout.lastPiece();
    ASSERT_EQ(w.bytes[p.symbolsOffset], 4);  // a run of four
    const struct {
        const char* name;
        uint8_t symbol, data;
    } cases[] = {
        {"empty runs on zero bits to the end", 0, 0x00},
        {"a run past the cell", 100, 0x7F},
        {"a 16-bit value with seven bits left", 103, 0x7F},
        {"a long run with its length missing", 106, 0x00},
    };
    for (const auto& k : cases) {
        auto bytes = w.bytes;
        bytes[p.symbolsOffset] = k.symbol;
        bytes[p.subtileOffsets[0] + 2] = k.data;
        const Dump d = decode(bytes);
        ASSERT_FALSE(d.run.timedOut || d.run.signal) << k.name << ": " << describe(d.run);
        EXPECT_TRUE(d.run.status == 0 || d.run.status == 3) << k.name << ": " << describe(d.run);
        if (d.run.status == 0) {
            EXPECT_EQ(d.bytes.size(), 8u + 12) << k.name;
        }
    }
}

TEST(PixdumpDamage, LiesInTheFileStructureAreStatusTwo)
{
    Options o;
    o.levels = 2;
    o.step = 2.0f;
    const Written w = encodeImage(testImage(20, 16, 3, 6), o);
    const FileLayout& L = w.layout;
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"block count", [&](auto& b) { putU32(b, L.subbands[3].segmentOffset + 4, 0x10000000); }},
        {"subband offset past the end", [&](auto& b) { putU32(b, L.tableOffset + 8, uint32_t(b.size() + 1)); }},
        {"level count", [&](auto& b) { putU32(b, 11, 0x40000000); }},
        {"band count", [&](auto& b) { putU32(b, 7, 0xFFFFFFFF); }},
        {"truncated offset table", [&](auto& b) { b.resize(30); }},
        {"giant image", [&](auto& b) { putU32(b, 15, 0xFFFFFFF0); putU32(b, 19, 0xFFFFFFF0); }},
        {"image beyond 2^31 rows", [&](auto& b) { putU32(b, 19, 0x80000001); }},
    };
    for (const auto& k : cases) {
        auto bytes = w.bytes;
        k.damage(bytes);
        const Dump d = decode(bytes);
        EXPECT_EQ(d.run.status, 2) << k.name << ": " << describe(d.run);
        EXPECT_FALSE(d.exists) << k.name;
    }
}

namespace {

// Small files for the sweeps: a grey file without levels and metadata, an RGB file with two
// levels, and a grey one with a window and a colour map.
Written sweepFile(int which)
{
    if (which == 0) {
        Coefficients c = flatCoefficients(6, 5, 3);
        Options o = noLevels();
        o.writeMetadata = false;
        o.subtileWidth = 4;
        o.subtileHeight = 3;
        return encodeCoefficients(c, o);
    }
    Options o;
    o.levels = 1;
    o.step = 6.0f;
    o.subtileWidth = o.subtileHeight = 3;
    o.blockWidth = o.blockHeight = 64;
    if (which == 1) {
        // Detail that quantises to zero leaves pieces and subbands out.
        o.imageProperties = false;
        o.step = 12.0f;
        o.omitZeroPieces = o.omitZeroSubbands = true;
    } else {
        o.imageProperties = false;
        o.window = Window{1, 1, 5, 4, 0};
        o.colourMap = std::vector<uint8_t>{1, 2, 3, 4, 5, 6};
        o.dither = true;
    }
    return encodeImage(testImage(which == 1 ? 6 : 7, which == 1 ? 4 : 6, which == 1 ? 3 : 1, 8), o);
}

class PixdumpSweep : public testing::TestWithParam<int> {};

}  // namespace

TEST_P(PixdumpSweep, TruncationAtEveryOffsetEndsWithAStatus)
{
    const Written w = sweepFile(GetParam());
    const Dump whole = decode(w.bytes);
    ASSERT_EQ(whole.run.status, 0) << describe(whole.run);
    for (size_t n = 0; n < w.bytes.size(); ++n) {
        const Dump d = decode(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + n));
        ASSERT_FALSE(d.run.timedOut || d.run.signal) << "cut at " << n << ": " << describe(d.run);
        if (d.run.status == 0) {
            // Only bits the decoder never needs may be missing.
            EXPECT_EQ(d.bytes, whole.bytes) << "cut at " << n;
        } else {
            EXPECT_TRUE(d.run.status == 2 || d.run.status == 3) << "cut at " << n << ": " << describe(d.run);
            EXPECT_FALSE(d.exists) << "cut at " << n;
        }
    }
}

// Each change flips either all bits or the lowest bit of one byte.
class PixdumpByteChanges : public testing::TestWithParam<std::tuple<int, uint8_t>> {};

TEST_P(PixdumpByteChanges, AtEveryOffsetEndWithAStatus)
{
    const auto [which, x] = GetParam();
    const Written w = sweepFile(which);
    int skipped = 0;
    for (size_t at = 0; at < w.bytes.size(); ++at) {
        auto bytes = w.bytes;
        bytes[at] ^= x;
        // A header that now claims a picture of millions of pixels is still a valid file, only
        // slow to decode; giant claims have a test of their own.
        if (uint64_t(getU32(bytes, 15)) * getU32(bytes, 19) > (1u << 20)) {
            ++skipped;
            continue;
        }
        const Dump d = decode(bytes);
        ASSERT_FALSE(d.run.timedOut || d.run.signal) << "byte " << at << ": " << describe(d.run);
        const int s = d.run.status;
        EXPECT_TRUE(s == 0 || s == 2 || s == 3 || s == 5) << "byte " << at << ": " << describe(d.run);
        if (s != 0) {
            EXPECT_FALSE(d.exists) << "byte " << at;
        } else {
            // Perhaps of another size, when the change was in the header.
            ASSERT_GE(d.bytes.size(), 8u) << "byte " << at;
            EXPECT_EQ(d.size, 8 + 3 * uint64_t(le32(d.bytes, 0)) * le32(d.bytes, 4)) << "byte " << at;
        }
    }
    EXPECT_LE(skipped, 4);
}

INSTANTIATE_TEST_SUITE_P(Files, PixdumpSweep, testing::Values(0, 1, 2));
INSTANTIATE_TEST_SUITE_P(Files, PixdumpByteChanges,
                         testing::Combine(testing::Values(0, 1, 2), testing::Values(uint8_t(0xFF), uint8_t(0x01))));
