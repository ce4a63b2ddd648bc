/*
 * Runs pixdump's entry function in process on small MG2 images and checks its exit code, error
 * text and output file. An image description is built into file bytes, written to a temporary
 * directory, passed to pixdump by path, and the dump is read back. A good dump is the width and
 * height as four little-endian bytes each, then the samples of each pixel side by side, three per
 * pixel. The failing runs must leave no output behind.
 */
#include "mg2_fragments.h"

#include "pixdump/decoder/pixdump_run.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace mrsid;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> noDither()
{
    mg2test::Bytes k;
    // This block and the one in metadataWithDataType share a layout: they differ in the key, in
    // the number right after it (1 here, 3 there) and in the width of the value, one byte here and
    // four there.
    k.u16(1).u16(0).u32(0).str("IMAGE::NO_DITHER").u32(1).u32(1).u32(1).u32(1).u8(1).u32(0).str("");
    return k.b;
}

std::vector<std::uint8_t> metadataWithDataType(std::uint32_t code)
{
    mg2test::Bytes k;
    k.u16(1).u16(0).u32(0).str("IMAGE::DATA_TYPE").u32(3).u32(1).u32(1).u32(1).u32(code).u32(0).str("");
    return k.b;
}

void write(const fs::path& p, const std::vector<std::uint8_t>& b)
{
    // Opening truncates an existing file, and the temporary stream closes at the end of the
    // statement, so the bytes are on file before pixdump opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that can't be opened reads as an empty vector, so callers check the content or size
// before indexing into it.
std::vector<std::uint8_t> read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// args is held by value because argv points into its strings until runPixdump returns. The program
// name is added here, so callers pass only the words after it. err is overwritten on each call,
// even when nothing was printed.
int run(std::vector<std::string> args, std::string* err = nullptr)
{
    std::vector<const char*> argv{"pixdump"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::ostringstream e;
    const int rc = runPixdump(static_cast<int>(argv.size()), argv.data(), e);
    if (err)
        *err = e.str();
    return rc;
}

mg2test::Image rgbImage(std::uint32_t w, std::uint32_t h)
{
    mg2test::Image im;
    im.bands = 3;
    im.width = w;
    im.height = h;
    im.metadata = noDither();
    // Y only: every band gets the coefficient, so pixel (x, y) = (x + 10 y) in all three bands.
    im.coeff = [](std::uint32_t c, std::uint32_t, std::uint32_t x, std::uint32_t y) {
        // Pixel (6, 2) gets 6 + 20 + 1 = 27. Up to ten columns wide, no two pixels share a value,
        // so swapped rows and columns would show.
        return c == 0 ? static_cast<std::int32_t>(x + 10 * y + 1) : 0;
    };
    return im;
}

}  // namespace

TEST(Pixdump, WordCount)
{
    const auto dir = testsupport::makeTempDir("cli");
    const fs::path in = dir / "a.sid", out = dir / "out.rgb";
    write(in, mg2test::build(rgbImage(2, 2)).file.b);
    std::string err;
    // None, one and three words: pixdump takes exactly an input and an output.
    const std::vector<std::vector<std::string>> wrong = {{}, {in.string()}, {in.string(), out.string(), "x"}};
    for (const auto& args : wrong) {
        EXPECT_EQ(run(args, &err), kExitUsage) << args.size();
        EXPECT_TRUE(err.empty());
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Pixdump, OneByOneAndLayout)
{
    const auto dir = testsupport::makeTempDir("cli");
    write(dir / "one.sid", mg2test::build(rgbImage(1, 1)).file.b);
    ASSERT_EQ(run({(dir / "one.sid").string(), (dir / "one.rgb").string()}), kExitWritten);
    EXPECT_EQ(read(dir / "one.rgb"), (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1}));

    write(dir / "wh.sid", mg2test::build(rgbImage(7, 3)).file.b);
    const fs::path out = dir / "wh.rgb";
    write(out, std::vector<std::uint8_t>(5000, 0xEE));  // an existing output is replaced
    ASSERT_EQ(run({(dir / "wh.sid").string(), out.string()}), kExitWritten);
    const auto d = read(out);
    // 71 bytes, far fewer than the 5000 written before, so a tail left from the old file would
    // fail here.
    ASSERT_EQ(d.size(), 8u + 3 * 7 * 3);
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.begin() + 8), (std::vector<std::uint8_t>{7, 0, 0, 0, 3, 0, 0, 0}));
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 7; ++x)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(d[8 + 3 * (y * 7 + x) + k], x + 10 * y + 1);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // Octal 0044 is read permission for group and others; either bit is enough.
    EXPECT_NE(st.st_mode & 0044, 0u);  // an ordinary file, not the private temporary
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".rgb."), std::string::npos) << "temporary left: " << e.path();
}

TEST(Pixdump, GreyIsRepeatedIntoThreeBands)
{
    const auto dir = testsupport::makeTempDir("cli");
    mg2test::Image im;
    im.width = 3;
    im.height = 2;
    im.metadata = noDither();
    im.coeff = [](std::uint32_t, std::uint32_t, std::uint32_t x, std::uint32_t y) {
        // With three columns this is 50 plus the pixel's index in row order, which the loop below
        // relies on: (2, 1) is pixel 5 and holds 55.
        return static_cast<std::int32_t>(50 + x + 3 * y);
    };
    write(dir / "g.sid", mg2test::build(im).file.b);
    ASSERT_EQ(run({(dir / "g.sid").string(), (dir / "g.rgb").string()}), kExitWritten);
    const auto d = read(dir / "g.rgb");
    ASSERT_EQ(d.size(), 8u + 18);
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(d[8 + 3 * i + k], 50 + i);
}

TEST(Pixdump, FailuresWriteNothing)
{
    const auto dir = testsupport::makeTempDir("cli");
    write(dir / "text.sid", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    auto mg3 = mg2test::build(rgbImage(2, 2)).file.b;
    mg3[4] = 3;
    write(dir / "mg3.sid", mg3);
    mg2test::Image wide = rgbImage(2, 2);
    wide.metadata = metadataWithDataType(2);  // 16-bit samples do not fit a byte dump
    write(dir / "u16.sid", mg2test::build(wide).file.b);
    auto damaged = mg2test::build(rgbImage(9, 9));
    // The header is left intact, so the file must still open and fail only later, with
    // kExitDecode.
    damaged.file.b[damaged.subtileAt[0] + 1] = 0;  // subtile marker gone: decode fails
    write(dir / "bad.sid", damaged.file.b);
    {
        auto b = mg2test::build(rgbImage(2, 2)).file.b;
        b[15] = 0x7f;  // width 0x7f000002, height 2: far more than memory
        b[19] = 0x40;
        write(dir / "huge.sid", b);
    }
    // The exit code tells which stage gave up: opening, the check of the sample layout, or
    // decoding. The message need only contain the given text.
    const struct {
        const char* input;
        int exit;
        const char* message;
    } cases[] = {
        {"missing.sid", kExitOpen, "can't open file: "},
        {"text.sid", kExitOpen, "invalid mrsid file format"},
        {"mg3.sid", kExitOpen, "mg3"},
        {"u16.sid", kExitLayout, "bands"},
        {"bad.sid", kExitDecode, "status 8021"},
        {"huge.sid", kExitDecode, "memory"},
    };
    for (const auto& c : cases) {
        // Each case has its own output name, such as text.sid.rgb, so the check that nothing was
        // written can't be confused by another case.
        const fs::path out = dir / (std::string(c.input) + ".rgb");
        std::string err;
        EXPECT_EQ(run({(dir / c.input).string(), out.string()}, &err), c.exit) << c.input;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.input << ": " << err;
        // Exactly one newline: a failure is reported as a single line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(fs::exists(out)) << c.input;
    }
    // An output that cannot be created.
    write(dir / "ok.sid", mg2test::build(rgbImage(2, 2)).file.b);
    std::string err;
    // The input is good and the parent directories don't exist, so only the output can fail, and
    // pixdump must not create them.
    EXPECT_EQ(run({(dir / "ok.sid").string(), (dir / "no" / "such" / "dir.rgb").string()}, &err), kExitOutput);
    EXPECT_FALSE(err.empty());
}
