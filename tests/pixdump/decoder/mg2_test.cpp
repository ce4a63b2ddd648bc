/*
 * Tests the MG2 decoder from single Huffman codes up to whole scenes and file properties. For
 * whole files, mg2test::build makes the bytes, save writes them to a temporary directory, and the
 * test opens them through MrSIDSource, which picks the generation, or through MG2Source directly;
 * decode does the opening and reading in one go. The entropy, dequantisation and strip output
 * tests call the functions on hand-made data instead. Statuses are compared exactly, and so is the
 * phase: damaged headers and block lists must stop the open, damage inside a piece the read.
 */
#include "mg2_fragments.h"

#include "pixdump/decoder/mg2_entropy.h"
#include "pixdump/decoder/mrsid_source.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace mrsid;
using mg2test::Bytes;
using mg2test::Image;

namespace {

std::string save(const std::vector<std::uint8_t>& bytes, const char* name = "img.sid")
{
    const std::string path = (testsupport::makeTempDir("mg2") / name).string();
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before the path is handed back.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Metadata block that switches the dither off (a one-record block).
std::vector<std::uint8_t> noDitherBlock()
{
    Bytes k;
    k.u16(1).u16(0);
    k.u32(0).str("IMAGE::NO_DITHER").u32(1).u32(1).u32(1).u32(1).u8(1);
    // An empty name closes the block here, where metaBlock further down uses an EOM record.
    k.u32(0).str("");
    return k.b;
}

struct Decoded {
    // Starts as a failure, so a result that was never filled in cannot pass for a decoded one.
    Status status = 1;
    std::uint32_t w = 0, h = 0, bands = 0;
    std::vector<std::uint8_t> planes;  // band-major
};

// Opens the file, reads the whole image or the crop at full size into planes of its own and
// returns the first failing status. w and h are the image size until the read and the scene size
// after it, so callers index a crop by its own width.
Decoded decode(const std::string& path, std::int32_t stripHeight = 64, const Scene* crop = nullptr)
{
    Decoded d;
    MrSIDSource src(FileSpec(path.c_str()), false, 1, 3);
    if ((d.status = src.open()))
        return d;
    src.sizeAtMagnification(1.0, d.w, d.h);
    // The product is taken in 64 bits, because two 32-bit sizes could wrap round to a small
    // number. Such a result has status 0 and no planes.
    if (std::uint64_t{d.w} * d.h > 100000) {  // damaged headers may claim any size: open only
        d.status = 0;
        return d;
    }
    src.setStripHeight(stripHeight);
    const Scene scene = crop ? *crop : Scene(0, 0, d.w, d.h, 1.0);
    const auto sw = static_cast<std::uint32_t>(scene.integerWidth()), sh = static_cast<std::uint32_t>(scene.integerHeight());
    d.bands = src.pixelInfo().bandCount();
    d.planes.assign(std::size_t{sw} * sh * d.bands * src.pixelInfo().sample(0).size(), 0);
    std::vector<void*> planes;
    // Plane b starts b whole planes into the buffer, counted in bytes, so 16-bit samples double
    // the distance.
    for (std::uint32_t b = 0; b < d.bands; ++b)
        planes.push_back(d.planes.data() + std::size_t{b} * sw * sh * src.pixelInfo().sample(0).size());
    SceneBuffer buf(src.pixelInfo(), sw, sh, planes.data());
    d.status = src.readScene(scene, buf);
    d.w = sw;
    d.h = sh;
    return d;
}

Image randomImage(std::uint32_t bands, std::uint32_t levels, std::uint32_t w, std::uint32_t h, unsigned seed)
{
    Image im;
    im.bands = bands;
    im.levels = levels;
    im.width = w;
    im.height = h;
    im.block = 8;
    im.tileW = 5;
    im.tileH = 3;
    im.step = 2.0f;
    im.coeff = [seed](std::uint32_t c, std::uint32_t s, std::uint32_t x, std::uint32_t y) {
        // A hash of seed, band, subband and position, not a running generator: the value of a cell
        // does not depend on the order in which blocks and subtiles ask for it.
        std::uint32_t v = seed * 2654435761u ^ (c * 97 + s * 131 + x * 7919 + y * 104729);
        v ^= v >> 13;
        v *= 0x5bd1e995;
        v ^= v >> 15;
        // The low band gets 0 to 199 in band 0 and -20 to 19 in the others.
        if (s == 0)
            return static_cast<std::int32_t>(v % (c == 0 ? 200 : 40)) - (c == 0 ? 0 : 20);
        // About two cells in three are 0 and the rest lie in -30 to 30, so the detail bands hold
        // runs as well as values.
        return (v % 3 == 0) ? static_cast<std::int32_t>(v % 61) - 30 : 0;
    };
    return im;
}

// Symbol s has the 8-bit code s (254 codes).
MG2HuffmanTable byteCodes()
{
    MG2HuffmanTable t;
    std::uint8_t counts[16] = {};
    // The index is the code length less one, so entry 7 is for eight bits.
    counts[7] = 254;
    std::uint8_t sy[254];
    for (int i = 0; i < 254; ++i)
        sy[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(t.build(counts, sy), 0u);
    return t;
}

}  // namespace

// With no levels and step 1 a positive coefficient v is dequantised to v + 0.06, gains 0.5 on
// output and is cut back to v. The largest here is 22 * 11 + 10 * 3 = 272, which comes out as 255.
TEST(MG2Decode, LevelZeroPixelsAreTheCoefficients)
{
    Image im;
    im.width = 23;
    im.height = 11;
    im.metadata = noDitherBlock();
    im.coeff = [](std::uint32_t, std::uint32_t, std::uint32_t x, std::uint32_t y) {
        return static_cast<std::int32_t>((x * 11 + y * 3) % 300);  // 256..299 clamp to 255
    };
    const auto d = decode(save(mg2test::build(im).file.b));
    ASSERT_EQ(d.status, 0u);
    ASSERT_EQ(d.w, 23u);
    for (std::uint32_t y = 0; y < 11; ++y)
        for (std::uint32_t x = 0; x < 23; ++x)
            ASSERT_EQ(d.planes[y * 23 + x], std::min<std::uint32_t>((x * 11 + y * 3) % 300, 255)) << x << "," << y;
}

TEST(MG2Decode, GreyAndColourOutput)
{
    // Three bands: Y alone gives grey; a chroma value moves red and blue by its coefficients.
    Image im;
    im.bands = 3;
    im.width = 4;
    im.height = 2;
    im.metadata = noDitherBlock();
    im.coeff = [](std::uint32_t c, std::uint32_t, std::uint32_t x, std::uint32_t) {
        return c == 0 ? 100 : (c == 2 && x == 1 ? 20 : 0);
    };
    const auto d = decode(save(mg2test::build(im).file.b));
    ASSERT_EQ(d.status, 0u);
    const std::size_t n = 8;
    EXPECT_EQ(d.planes[0], 100);
    EXPECT_EQ(d.planes[n], 100);
    EXPECT_EQ(d.planes[2 * n], 100);
    // pixel 1: Y = 100.06, C2 = 20.06
    const float y = 0.5f + (100 - 0.44f), c2 = 0.5f + (20 - 0.44f);
    // For red this is 100.06 + 12.69 + 0.5 = 113.25, cut to 113; green comes to 88 and blue to
    // 134.
    EXPECT_EQ(d.planes[1], static_cast<std::uint8_t>(y + 0.6327160596847534f * c2 + 0.5f));
    EXPECT_EQ(d.planes[n + 1], static_cast<std::uint8_t>(y - 0.6018518805503845f * c2 + 0.5f));
    EXPECT_EQ(d.planes[2 * n + 1], static_cast<std::uint8_t>(y + 1.7129629850387573f * c2 + 0.5f));
}

// The dither stays on, since no metadata block is written: a crop matches only if the pattern
// follows the position in the image and not the strip or the crop. The odd size 45 x 37 makes the
// levels split unevenly.
TEST(MG2Decode, StripHeightAndCropInvariance)
{
    for (std::uint32_t bands : {1u, 3u}) {
        const Image im = randomImage(bands, 3, 45, 37, bands);
        const std::string path = save(mg2test::build(im).file.b);
        const auto full = decode(path);
        ASSERT_EQ(full.status, 0u);
        // 100 is more than the 37 rows, so that read is a single strip; 1 puts each row in a strip
        // of its own.
        for (std::int32_t h : {1, 2, 7, 16, 100}) {
            const auto other = decode(path, h);
            ASSERT_EQ(other.status, 0u) << h;
            EXPECT_EQ(other.planes, full.planes) << "strip height " << h;
        }
        // An inner part, the last row, the last column and a single pixel. The edge crops have no
        // neighbours on one side for the wavelet to use.
        for (const Scene& crop : {Scene(3, 5, 20, 17, 1), Scene(0, 36, 45, 1, 1), Scene(44, 0, 1, 37, 1),
                                  Scene(10, 10, 1, 1, 1)}) {
            for (std::int32_t h : {3, 64}) {
                const auto part = decode(path, h, &crop);
                ASSERT_EQ(part.status, 0u);
                for (std::uint32_t b = 0; b < bands; ++b)
                    for (std::uint32_t y = 0; y < part.h; ++y)
                        for (std::uint32_t x = 0; x < part.w; ++x)
                            ASSERT_EQ(part.planes[(b * part.h + y) * part.w + x],
                                      full.planes[(b * 37 + crop.firstRow() + y) * 45 + crop.firstColumn() + x])
                                << "crop " << crop.x() << "," << crop.y() << " at " << x << "," << y;
            }
        }
    }
}

TEST(MG2Decode, ConstantImageThroughTheWavelet)
{
    // Only the coarsest low band set: the synthesis must give a flat image.
    Image im;
    im.levels = 2;
    im.width = 19;
    im.height = 13;
    im.metadata = noDitherBlock();
    im.step = 1.0f;
    im.coeff = [](std::uint32_t, std::uint32_t s, std::uint32_t, std::uint32_t) { return s == 0 ? 100 : 0; };
    const auto d = decode(save(mg2test::build(im).file.b));
    ASSERT_EQ(d.status, 0u);
    // The grey level itself is not fixed by this test, only that it is the same at each pixel; the
    // check for more than 0 rules out a blank image.
    for (std::size_t i = 1; i < d.planes.size(); ++i)
        ASSERT_EQ(d.planes[i], d.planes[0]) << i;
    EXPECT_GT(d.planes[0], 0);
}

TEST(MG2Open, PropertiesAndWindow)
{
    Image im = randomImage(3, 2, 40, 30, 7);
    im.window = true;
    // Columns 2 to 17 and rows 3 to 12, counted after one halving of the 40 x 30 image. That
    // halving uses up one of the two levels, so one is left and the smallest magnification is 0.5.
    const std::uint32_t win[5] = {2, 3, 17, 12, 1};  // 16 x 10 at half resolution
    std::copy(win, win + 5, im.win);
    const std::string path = save(mg2test::build(im).file.b);
    MG2Source src(FileSpec(path.c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    EXPECT_EQ(src.width(), 16u);
    EXPECT_EQ(src.height(), 10u);
    EXPECT_EQ(src.levelCount(), 1);
    EXPECT_EQ(src.minMagnification(), 0.5);
    EXPECT_EQ(src.pixelInfo().colorspace(), kColorRGB);
    EXPECT_EQ(src.maximumPixel().sample(0).asDouble(), 255);
    EXPECT_TRUE(src.ditherFlag());
    EXPECT_STREQ(src.name(), path.c_str());
    EXPECT_EQ(src.version(), (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(src.sizeAtMagnification(0.5, w, h), 0u);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(src.setStripHeight(0), 0u);  // accepted here; refused when a read starts
    SceneBuffer buf(src.pixelInfo(), 16, 10, nullptr);
    EXPECT_EQ(src.readScene(Scene(0, 0, 16, 10, 1), buf), kInvalidArgument);
    src.setStripHeight(4);
    EXPECT_EQ(src.readScene(Scene(0, 0, 16, 10, 1), buf), 0u);
    // The same window decoded at half resolution reads a smaller image.
    SceneBuffer half(src.pixelInfo(), 8, 5, nullptr);
    EXPECT_EQ(src.readScene(Scene(0, 0, 8, 5, 0.5), half), 0u);
    // A quarter would need a second level, which the window no longer has.
    EXPECT_EQ(src.readScene(Scene(0, 0, 8, 5, 0.25), half), kMagnificationOutOfRange);
}

TEST(MG2Open, GenerationDispatchAndHeaderRules)
{
    // Bytes 0 to 3 are msid and 4 to 6 the version; bands, levels, width and height take four
    // bytes each, and the subband offsets start at 23. The segment case reads the low half of the
    // first offset, here 23 + 4 * 4 + 2 = 41, and changes the marker it finds there.
    const auto valid = mg2test::build(randomImage(1, 1, 9, 9, 1)).file.b;
    const struct {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        Status status;
    } cases[] = {
        {"valid", [](auto&) {}, 0},
        {"not msid", [](auto& b) { b[0] = 'x'; }, kInvalidMrSIDFile},
        {"generation 0", [](auto& b) { b[4] = 0; }, kInvalidMrSIDFile},
        {"generation 4", [](auto& b) { b[4] = 4; }, kInvalidMrSIDFile},
        {"generation 2", [](auto& b) { b[4] = 2; }, kMG2BadVersion},
        {"version 1.2", [](auto& b) { b[5] = 2; }, kMG2BadVersion},
        {"generation 3", [](auto& b) { b[4] = 3; }, kMG3BadVersion},
        {"short file", [](auto& b) { b.resize(7); }, 1},
        {"zero bands", [](auto& b) { b[10] = 0; }, kMG2ReadError},
        {"many levels", [](auto& b) { b[14] = 200; }, kMG2ReadError},
        {"huge width", [](auto& b) { b[15] = 0x80; }, kMG2ReadError},
        {"offset past the end", [](auto& b) { b[23] = 0x7F; }, kMG2ReadError},
        {"segment marker", [](auto& b) { b[b[26] | b[25] << 8] ^= 1; }, kMG2BadMarker},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that the edits do not add up.
        auto bytes = valid;
        c.edit(bytes);
        MrSIDSource src(FileSpec(save(bytes).c_str()), false, 1, 3);
        EXPECT_EQ(src.open(), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(src.innerKind(), 2);
        }
    }
    // The dispatcher reports a file it cannot read as invalid, the MG2 source as one that cannot
    // be opened.
    MrSIDSource missing(FileSpec("/nonexistent/a.sid"), false, 1, 3);
    EXPECT_EQ(missing.open(), kInvalidMrSIDFile);
    MG2Source direct(FileSpec("/nonexistent/a.sid"), false, 1, 3);
    EXPECT_EQ(direct.open(), kCantOpenFile);
}

TEST(MG2Open, StructureValidations)
{
    Image im = randomImage(1, 1, 12, 10, 3);
    im.block = 6;
    const mg2test::Layout L = mg2test::build(im);
    const std::size_t seg = L.segmentAt[1];
    const std::size_t rec0 = seg + 8;  // first block record: piece offset, x0, y0, x1, y1
    // A piece is a marker of 2 bytes, 16 code counts, 254 symbols, the step, the subtile width and
    // height, and then the subtile offsets. The width is thus at piece + 18 + 254 + 4 and the
    // first offset at piece + 18 + 254 + 12.
    const std::size_t piece = L.pieceAt.front();
    // open and read name the phase that has to notice the damage. In the oversubscribed case the
    // number of symbols stays at 254, but two codes of one bit use up the code space before the
    // 252 codes of two bits.
    const struct {
        const char* what;
        std::function<void(Bytes&)> edit;
        Status open, read;
    } cases[] = {
        {"block rect outside the subband", [&](Bytes& b) { b.put32(rec0 + 12, 99); }, kMG2ReadError, 0},
        {"block rect reversed", [&](Bytes& b) { b.put32(rec0 + 4, 5); b.put32(rec0 + 12, 4); }, kMG2ReadError, 0},
        {"too many blocks for the segment", [&](Bytes& b) { b.put32(seg + 4, 100000); }, kMG2ReadError, 0},
        {"offsets out of order", [&](Bytes& b) { b.put32(L.tableAt + 4, static_cast<std::uint32_t>(L.segmentAt[2] + 1)); },
         kMG2BadMarker, 0},
        {"piece marker", [&](Bytes& b) { b.b[piece + 1] = 0xAB; }, 0, kMG2BadMarker},
        {"too many codes", [&](Bytes& b) { b.b[piece + 2] = 250; }, 0, kMG2HuffmanError},
        {"oversubscribed code", [&](Bytes& b) { b.b[piece + 2] = 2; b.b[piece + 3] = 252; b.b[piece + 9] = 0; }, 0,
         kMG2HuffmanError},
        {"subtile width 0", [&](Bytes& b) { b.put32(piece + 18 + 254 + 4, 0); }, 0, kMG2ReadError},
        {"subtile offsets descend",
         [&](Bytes& b) { b.put32(piece + 18 + 254 + 12, static_cast<std::uint32_t>(L.subtileAt[1] + 1)); }, 0,
         kMG2ReadError},
        {"subtile marker", [&](Bytes& b) { b.b[L.subtileAt.front() + 1] = 0xA4; }, 0, 8021},
        {"piece offset beyond the segment", [&](Bytes& b) { b.put32(rec0 - 4 + 4, 0x7ffffff0); }, kMG2ReadError, 0},
    };
    for (const auto& c : cases) {
        Bytes bytes = L.file;
        c.edit(bytes);
        const auto d = decode(save(bytes.b));
        EXPECT_EQ(d.status, c.open ? c.open : c.read) << c.what;
    }
}

// Keeps one small valid file and its decoded planes; run writes a variant over the same path and
// decodes it. The image is only 10 x 9 because the sweeps decode once for each byte of the file.
class MG2Sweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        Image im = randomImage(3, 1, 10, 9, 5);
        im.metadata = noDitherBlock();
        valid = mg2test::build(im).file.b;
        dir = testsupport::makeTempDir("sweep").string();
        reference = run(valid);
        ASSERT_EQ(reference.status, 0u);
    }
    Decoded run(const std::vector<std::uint8_t>& bytes)
    {
        const std::string p = dir + "/x.sid";
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return decode(p);
    }
    std::vector<std::uint8_t> valid;
    std::string dir;
    Decoded reference;
};

TEST_F(MG2Sweep, TruncationAtEveryOffset)
{
    // At most two of the shortened files may decode, and those must match the reference exactly,
    // so lost data cannot pass as different pixels.
    int failures = 0;
    for (std::size_t cut = 0; cut < valid.size(); ++cut) {
        const auto d = run(std::vector<std::uint8_t>(valid.begin(), valid.begin() + cut));
        if (d.status)
            ++failures;
        else
            EXPECT_EQ(d.planes, reference.planes) << "truncated at " << cut << " but decoded differently";
    }
    // Only the padding bits of the last subtile may go unread.
    EXPECT_GE(failures, static_cast<int>(valid.size()) - 2);
}

TEST_F(MG2Sweep, ByteChangesAtEveryOffset)
{
    // A status or pixels, never a crash, a hang or an overrun (the sanitizers watch).
    int decoded = 0;
    for (std::size_t at = 0; at < valid.size(); ++at) {
        auto bytes = valid;
        // Even offsets get all bits flipped and odd ones only the lowest, so large and small
        // changes are both tried; either way the byte changes.
        bytes[at] ^= (at % 2) ? 0x01 : 0xFF;
        decoded += run(bytes).status == 0;
    }
    // Requires only that some change is refused, because a file with another coefficient can still
    // be valid.
    EXPECT_LT(decoded, static_cast<int>(valid.size()));
}

TEST(MG2Entropy, HuffmanTable)
{
    MG2HuffmanTable t;
    const std::uint8_t counts[16] = {1, 1, 1};  // 0, 10, 110
    const std::uint8_t symbols[3] = {7, 8, 9};
    ASSERT_EQ(t.build(counts, symbols), 0u);
    EXPECT_EQ(t.symbolOf(1, 0b0), 7);
    // A lone 1 is the start of a longer code, not a code itself, and 111 was never given out.
    EXPECT_EQ(t.symbolOf(1, 0b1), -1);
    EXPECT_EQ(t.symbolOf(2, 0b10), 8);
    EXPECT_EQ(t.symbolOf(3, 0b110), 9);
    EXPECT_EQ(t.symbolOf(3, 0b111), -1);
    EXPECT_EQ(t.symbolOf(4, 0b1110), -1);
    // The fast lookup takes the next eight bits at once: 110 11111 starts with the three-bit code
    // of symbol 9. Length 0 means that no code was found in them.
    EXPECT_EQ(t.fastLength(0b11011111), 3);
    EXPECT_EQ(t.fastSymbol(0b11011111), 9);
    EXPECT_EQ(t.fastLength(0b11100000), 0);
    // Three codes of one bit, where only 0 and 1 exist.
    const std::uint8_t over[16] = {3};
    EXPECT_EQ(t.build(over, symbols), kMG2HuffmanError);
    std::uint8_t many[16] = {};
    // 257 codes of 15 and 16 bits leave the code space almost empty, so it is their number alone
    // that is refused.
    many[15] = 255;
    many[14] = 2;
    std::vector<std::uint8_t> sy(257);
    EXPECT_EQ(t.build(many, sy.data()), kMG2HuffmanError);
    // A prefix code of 256 symbols whose tree needs more than the 256 nodes the table holds.
    std::uint8_t deep[16] = {};
    deep[15] = 255;
    deep[14] = 1;
    EXPECT_EQ(t.build(deep, sy.data()), kMG2HuffmanError);
}

TEST(MG2Entropy, SubtileSymbolsAndResume)
{
    const MG2HuffmanTable t = byteCodes();

    // 103 0x80 0x00: -32768; 104 0x80 0x00: 32768; 0: nothing; 3 zeros; 181: 1; 102 5: -5
    const std::vector<std::uint8_t> bytes = {0xFF, 0xA3, 103, 0x80, 0x00, 104, 0x80, 0x00, 0, 3, 181, 102, 5};
    std::int32_t out[6] = {};
    const MG2Rect whole{0, 0, 5, 0};
    // No state comes back once the last coefficient is reached. The final 102 5 is left over, as
    // the six cells are full after the 181.
    EXPECT_FALSE(decodeSubtile(t, bytes.data(), bytes.size(), out, 6, 1, whole, nullptr));
    const std::int32_t want[6] = {-32768, 32768, 0, 0, 0, 1};
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 6), std::vector<std::int32_t>(want, want + 6));

    // A 4 x 3 cell read as two regions (rows 0-1, then row 2) equals the whole cell.
    std::vector<std::int32_t> cells = {1, 0, 0, 2, 0, 0, 0, 0, 3, -4, 0, 70};
    const auto code = mg2test::codeSubtile(cells);
    std::vector<std::int32_t> top(8, 0), bottom(4, 0), all(12, 0);
    EXPECT_FALSE(decodeSubtile(t, code.data(), code.size(), all.data(), 4, 3, MG2Rect{0, 0, 3, 2}, nullptr));
    EXPECT_EQ(all, cells);
    // The state returned here is where row 2 continues. The second rectangle keeps the cell's own
    // row number, while the output pointer stands for the first cell of the region.
    auto state = decodeSubtile(t, code.data(), code.size(), top.data(), 4, 3, MG2Rect{0, 0, 3, 1}, nullptr);
    ASSERT_TRUE(state);
    EXPECT_FALSE(decodeSubtile(t, code.data(), code.size(), bottom.data(), 4, 3, MG2Rect{0, 2, 3, 2}, &*state));
    EXPECT_EQ(std::vector<std::int32_t>(top.begin(), top.end()), std::vector<std::int32_t>(cells.begin(), cells.begin() + 8));
    EXPECT_EQ(bottom, std::vector<std::int32_t>(cells.begin() + 8, cells.end()));
    // A region ending at the last row but not the last column keeps a state.
    std::int32_t one[1];
    EXPECT_TRUE(decodeSubtile(t, code.data(), code.size(), one, 4, 3, MG2Rect{1, 2, 1, 2}, nullptr));

    // Marked empty; missing marker; bits running out.
    const std::vector<std::uint8_t> empty = {0xFF, 0xA3, 0xFF, 0x01};
    std::int32_t z[2] = {9, 9};
    EXPECT_FALSE(decodeSubtile(t, empty.data(), empty.size(), z, 2, 1, MG2Rect{0, 0, 1, 0}, nullptr));
    // An empty subtile writes nothing and the 9 stays, so a caller who wants zeros has to clear
    // the buffer first.
    EXPECT_EQ(z[0], 9);
    const std::vector<std::uint8_t> noMarker = {0xFF, 0xA4, 1};
    try {
        decodeSubtile(t, noMarker.data(), noMarker.size(), z, 2, 1, MG2Rect{0, 0, 1, 0}, nullptr);
        ADD_FAILURE();
    } catch (const VODevoRirariviv& e) {
        EXPECT_EQ(e.status(), 8021u);
    }
    const std::vector<std::uint8_t> shortRun = {0xFF, 0xA3, 0};  // empty runs, then nothing
    try {
        // The symbol 0 is a run of no cells, so the data ends before the first of the two cells is
        // filled.
        decodeSubtile(t, shortRun.data(), shortRun.size(), z, 2, 1, MG2Rect{0, 0, 1, 0}, nullptr);
        ADD_FAILURE();
    } catch (const VODevoRirariviv& e) {
        EXPECT_EQ(e.status(), 8022u);
    }
}

TEST(MG2Entropy, ByteAfterAnUnstuffedFFDependsOnTheReadThatReachesIt)
{
    // 101 and 103 take 8 and 16 raw bits, 0-100 are runs, 181 is 1.
    const MG2HuffmanTable bytes = byteCodes();
    // Ones: 0 is 1, 10 ... 11111110 are 3-9, 111111110 is 10, 111111111 is 2.
    MG2HuffmanTable ones;
    // One code for each length from 1 to 8 and two of length 9. A symbol less 180 is its value, so
    // 181 is the 1, and 182, listed last, gets the code of nine 1s.
    const std::uint8_t onesCounts[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2};
    const std::uint8_t onesSymbols[10] = {181, 183, 184, 185, 186, 187, 188, 189, 190, 182};
    ASSERT_EQ(ones.build(onesCounts, onesSymbols), 0u);
    struct Case {
        const char* what;
        const MG2HuffmanTable& table;
        std::vector<std::uint8_t> bytes;
        std::vector<std::int32_t> cells;
    };
    const Case cases[] = {
        // The code 101 reaches the 0xFF: the 0x05 after it is stepped over; 255, then 181.
        {"code", bytes, {0xFF, 0xA3, 101, 0xFF, 0x05, 181}, {255, 1}},
        // The raw bits of 103 reach it: 0x05 is read as the run that follows 0x12FF.
        {"raw", bytes, {0xFF, 0xA3, 103, 0x12, 0xFF, 0x05, 181}, {0x12FF, 0, 0, 0, 0, 0}},
        // The code steps over 0x05, the raw bits reaching the second 0xFF read 0x07 next: -1, a run of 7.
        {"raw after code", bytes, {0xFF, 0xA3, 103, 0xFF, 0x05, 0xFF, 0x07, 181}, {-1, 0, 0, 0, 0, 0, 0, 0}},
        // Seven 1s; a code from the last bit of 0x01 through the first 0xFF (0x05 stepped over) uses it
        // up, so it reaches the second 0xFF too: 0x07 is stepped over, that 0xFF and the first bit of
        // 0x80 are a 2, seven 1s follow.
        {"code through", ones, {0xFF, 0xA3, 0x01, 0xFF, 0x05, 0xFF, 0x07, 0x80},
         {1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const auto w = static_cast<std::int64_t>(c.cells.size());
        std::vector<std::int32_t> out(c.cells.size(), 0);
        EXPECT_FALSE(decodeSubtile(c.table, c.bytes.data(), c.bytes.size(), out.data(), w, 1,
                                   MG2Rect{0, 0, w - 1, 0}, nullptr))
            << c.what;
        EXPECT_EQ(out, c.cells) << c.what;
        // The same through a resume after each coefficient.
        std::optional<MG2EntropyState> state;
        // Each call reads a single column and hands its state to the next; the first gets none.
        // The state has to preserve how far into a 0xFF the reading got, or the byte behind it
        // would be taken the wrong way after a resume.
        for (std::int64_t x = 0; x < w; ++x) {
            std::int32_t one = 0;
            state = decodeSubtile(c.table, c.bytes.data(), c.bytes.size(), &one, w, 1, MG2Rect{x, 0, x, 0},
                                  state ? &*state : nullptr);
            EXPECT_EQ(one, c.cells[static_cast<std::size_t>(x)]) << c.what << " " << x;
        }
    }
}

TEST(MG2Entropy, DequantisedDecodingEqualsDecodingThenDequantising)
{
    const MG2HuffmanTable t = byteCodes();
    // A 16 x 9 cell of runs and values of every size, read as rows 0-4 and 5-8.
    std::mt19937 rng(7);
    std::vector<std::int32_t> cells(16 * 9);
    for (auto& v : cells) {
        // Kinds 0 and 1 give zeros, kind 2 values that have a symbol of their own (-73 to 73), and
        // the other three values up to 30000 in size, which mostly need raw bits.
        const int kind = static_cast<int>(rng() % 6);
        v = kind < 2 ? 0 : kind == 2 ? static_cast<int>(rng() % 147) - 73 : static_cast<int>(rng() % 60001) - 30000;
    }
    const auto code = mg2test::codeSubtile(cells);
    const std::uint8_t offsets[2] = {125, 126};
    // A zero and a negative step are included because both paths must agree on them too.
    for (const float step : {2.5f, 0.0f, -3.0f}) {
        std::optional<MG2EntropyState> a, b;
        for (const MG2Rect rel : {MG2Rect{0, 0, 15, 4}, MG2Rect{0, 5, 15, 8}}) {
            // Rows two floats wider than the region, at subband position (120 + x, 1 + y): the dither
            // pattern's rows 127, 0 and 1 and its first columns fall inside.
            const std::int64_t stride = 18, h = rel.height();
            // Offset plus position modulo 128 picks the pattern cell. The rows start at 126 + 1 =
            // 127 and go on with 0; the columns start at 125 + 120 = 245, which is 117, and reach
            // 0 at x = 11.
            const MG2Rect at{120, 1 + rel.y0, 135, 1 + rel.y1};
            std::vector<std::int32_t> ints(static_cast<std::size_t>(16 * h), 0);
            std::vector<float> general(static_cast<std::size_t>(stride * h), 9.0f), fused = general;
            // One path decodes integers and then dequantises them with the dither, the other
            // writes floats straight away and dithers afterwards. Each keeps its own state for the
            // second region.
            a = decodeSubtile(t, code.data(), code.size(), ints.data(), 16, 9, rel, a ? &*a : nullptr);
            dequantizeMG2(at, offsets, ints.data(), general.data(), stride, step);
            b = decodeSubtileDequantized(t, code.data(), code.size(), fused.data(), stride, MG2Dequantizer(step), 16,
                                         9, rel, b ? &*b : nullptr);
            ditherMG2(at, offsets, fused.data(), stride, step);
            // The byte comparison also covers the two floats between rows, and would tell 0.0 from
            // -0.0.
            EXPECT_EQ(std::memcmp(general.data(), fused.data(), general.size() * sizeof(float)), 0) << step;
            EXPECT_EQ(fused[16], 9.0f);  // beyond the region's row
        }
        // The second region ends at the last cell, so neither path has anything left to resume.
        EXPECT_FALSE(a);
        EXPECT_FALSE(b);
    }
}

TEST(MG2Entropy, DequantisationAndDither)
{
    const std::int32_t v[4] = {0, 1, -2, 45};
    float out[4];
    // Null offsets switch the dither off. With step 2, 1 becomes 2.12 and -2 becomes -4.12: 0.06
    // of a step is added away from zero, and 0 stays 0.
    dequantizeMG2(MG2Rect{0, 0, 3, 0}, nullptr, v, out, 4, 2.0f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 2.0f * 0.5f + 2.0f * (1.0f - 0.4399999976158142f));
    EXPECT_EQ(out[2], 2.0f * (-2.0f + 0.4399999976158142f) - 1.0f);
    dequantizeMG2(MG2Rect{0, 0, 3, 0}, nullptr, v, out, 4, 0.0f);
    EXPECT_EQ(out[3], 0.0f);
    // Offsets wrap modulo 128: position (126, 0) with offset x 2 reads column 0 of row 0.
    const std::uint8_t offsets[2] = {2, 127};
    const std::int32_t one[1] = {0};
    float d[1];
    // The row wraps as well: 127 + 1 gives 0. The pattern value is multiplied by the step and
    // subtracted, so -0.164586 lifts the zero to about 0.658.
    dequantizeMG2(MG2Rect{126, 1, 126, 1}, offsets, one, d, 1, 4.0f);
    EXPECT_FLOAT_EQ(d[0], -4.0f * -0.164586f);
    EXPECT_EQ(MG2DitherTable[127][7], 0.108635f);
    EXPECT_EQ(MG2DitherTable[64][3], 0.0f);
    // Rows land `stride` floats apart, the dither follows them, and what lies between is left alone.
    const std::int32_t square[4] = {1, 0, 0, -2};
    float wide[6] = {7, 7, 7, 7, 7, 7};
    // An x offset of 2 puts the two columns at 2 and 3 of the pattern, a y offset of 127 puts the
    // rows at 127 and 0.
    dequantizeMG2(MG2Rect{0, 0, 1, 1}, offsets, square, wide, 3, 2.0f);
    EXPECT_EQ(wide[0], 2.0f * 0.5f + 2.0f * (1.0f - 0.4399999976158142f) - 2.0f * MG2DitherTable[127][2]);
    EXPECT_EQ(wide[1], 0.0f - 2.0f * MG2DitherTable[127][3]);
    EXPECT_EQ(wide[2], 7.0f);
    EXPECT_EQ(wide[3], 0.0f - 2.0f * MG2DitherTable[0][2]);
    EXPECT_EQ(wide[4], 2.0f * (-2.0f + 0.4399999976158142f) - 1.0f - 2.0f * MG2DitherTable[0][3]);
    EXPECT_EQ(wide[5], 7.0f);
}

namespace {

// A metadata block of the given records, each (name, file type code, dimensions, big-endian payload).
struct MetaRecord {
    std::string name;
    std::uint32_t code;
    std::vector<std::uint32_t> dims;
    // Must already be big-endian and as long as code and dims call for; metaBlock copies it
    // unchanged.
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> metaBlock(const std::vector<MetaRecord>& records)
{
    Bytes k;
    k.u16(1).u16(0);
    for (const auto& r : records) {
        // The count is the product of the dimensions and so agrees with them; without dimensions
        // it is 1.
        std::uint32_t count = 1;
        for (auto d : r.dims)
            count *= d;
        k.u32(0).str(r.name).u32(r.code).u32(count).u32(static_cast<std::uint32_t>(r.dims.size()));
        for (auto d : r.dims)
            k.u32(d);
        k.b.insert(k.b.end(), r.payload.begin(), r.payload.end());
    }
    k.u32(0).str("IMAGE::EOM").u32(1).u32(1).u32(1).u32(1).u8(0);
    return k.b;
}

std::vector<std::uint8_t> be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
std::vector<std::uint8_t> be64(double d)
{
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    std::vector<std::uint8_t> out;
    for (int s = 56; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
    return out;
}

}  // namespace

TEST(MG2Properties, FromMetadata)
{
    // check runs only after an open with status 0, and is null in the cases where the open has to
    // fail.
    const struct {
        const char* what;
        std::uint32_t bands;
        std::vector<MetaRecord> records;
        Status status;
        std::function<void(MG2Source&)> check;
    } cases[] = {
        {"no metadata", 3, {}, 0,
         [](MG2Source& s) {
             EXPECT_EQ(s.pixelInfo().colorspace(), kColorRGB);
             EXPECT_EQ(s.backgroundPixel(), nullptr);
             EXPECT_EQ(s.noDataPixel(), nullptr);
             EXPECT_EQ(s.colorMap(), nullptr);
             EXPECT_TRUE(s.implicitGeo());
             EXPECT_EQ(s.maximumPixel().sample(0).asDouble(), 255);
         }},
        {"four bands are CMYK", 4, {}, 0, [](MG2Source& s) { EXPECT_EQ(s.pixelInfo().colorspace(), kColorCMYK); }},
        {"two bands need a colour scheme", 2, {}, kUnsupportedColorspace, nullptr},
        {"multiband scheme", 2, {{"IMAGE::COLOR_SCHEME", 3, {1}, be32(10)}}, 0,
         [](MG2Source& s) { EXPECT_EQ(s.pixelInfo().colorspace(), kColorMultiband); }},
        {"unknown scheme", 1, {{"IMAGE::COLOR_SCHEME", 3, {1}, be32(7)}}, kInvalidArgument, nullptr},
        {"unknown data type", 1, {{"IMAGE::DATA_TYPE", 3, {1}, be32(99)}}, kInvalidArgument, nullptr},
        {"16-bit data", 1, {{"IMAGE::DATA_TYPE", 3, {1}, be32(2)}}, 0,
         [](MG2Source& s) {
             EXPECT_EQ(s.pixelInfo().dataType(), kUInt16);
             EXPECT_EQ(s.maximumPixel().sample(0).asDouble(), 65535);
         }},
        {"16-bit with only NO_DATA_VALUE has no background", 1,
         {{"IMAGE::DATA_TYPE", 3, {1}, be32(2)}, {"IMAGE::NO_DATA_VALUE", 2, {1}, {0, 7}}}, 0,
         [](MG2Source& s) { EXPECT_EQ(s.backgroundPixel(), nullptr); }},
        {"background and no-data", 3,
         {{"IMAGE::NO_DATA_VALUE", 1, {3}, {1, 2, 3}}, {"IMAGE::TRANSPARENT_DATA_VALUE", 1, {3}, {9, 8, 7}}}, 0,
         [](MG2Source& s) {
             ASSERT_NE(s.backgroundPixel(), nullptr);
             EXPECT_EQ(s.backgroundPixel()->sample(2).asDouble(), 3);
             ASSERT_NE(s.noDataPixel(), nullptr);
             EXPECT_EQ(s.noDataPixel()->sample(0).asDouble(), 9);
         }},
        {"short background vector gives zeros", 3, {{"IMAGE::NO_DATA_VALUE", 1, {2}, {5, 6}}}, 0,
         [](MG2Source& s) {
             // Two values for three bands give a pixel of zeros rather than no pixel or a partly
             // filled one.
             ASSERT_NE(s.backgroundPixel(), nullptr);
             EXPECT_EQ(s.backgroundPixel()->sample(0).asDouble(), 0);
         }},
        {"background not a vector", 3, {{"IMAGE::NO_DATA_VALUE", 1, {1, 3}, {1, 2, 3}}}, kMetaBadFormat, nullptr},
        {"dynamic range", 1,
         {{"IMAGE::DYNAMIC_RANGE_WINDOW", 7, {1}, be64(256)}, {"IMAGE::DYNAMIC_RANGE_LEVEL", 7, {1}, be64(127.5)}}, 0,
         [](MG2Source& s) {
             // Level 127.5 with (256 - 1) / 2 = 127.5 on either side spans 0 to 255.
             EXPECT_EQ(s.minimumPixel().sample(0).asDouble(), 0);
             EXPECT_EQ(s.maximumPixel().sample(0).asDouble(), 255);
         }},
        {"range of window 1 falls back", 1,
         {{"IMAGE::DYNAMIC_RANGE_WINDOW", 7, {1}, be64(1)}, {"IMAGE::DYNAMIC_RANGE_LEVEL", 7, {1}, be64(0)}}, 0,
         [](MG2Source& s) { EXPECT_EQ(s.maximumPixel().sample(0).asDouble(), 255); }},
        {"three-band colour map", 1, {{"IMAGE::INPUT_LUT", 1, {3, 2}, {10, 11, 20, 21, 30, 31}}}, 0,
         [](MG2Source& s) {
             ASSERT_NE(s.colorMap(), nullptr);
             EXPECT_EQ(s.colorMap()->entryCount(), 2u);
             // The table stays in band order: index 3 is the second entry of the second band.
             EXPECT_EQ(static_cast<const std::uint8_t*>(s.colorMap()->data())[3], 21);
         }},
        {"one-band colour map is refused", 1, {{"IMAGE::INPUT_LUT", 1, {1, 4}, {1, 2, 3, 4}}}, kInvalidArgument, nullptr},
        {"colour map of 32-bit integers", 1, {{"IMAGE::INPUT_LUT", 3, {3, 1}, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}}},
         kReaderUnsupportedDatatype, nullptr},
        {"georeferenced", 1,
         {{"IMAGE::XY_ORIGIN", 7, {2}, [] {
               // The origin is one vector of two doubles, so the two byte strings are joined: x
               // 500, then y 900.
               auto a = be64(500), b = be64(900);
               a.insert(a.end(), b.begin(), b.end());
               return a;
           }()},
          {"IMAGE::X_RESOLUTION", 7, {1}, be64(2)},
          {"IMAGE::Y_RESOLUTION", 7, {1}, be64(3)}},
         0,
         [](MG2Source& s) {
             EXPECT_FALSE(s.implicitGeo());
             // The block holds 3; the sign is turned on the way to the GeoPosition, so y falls as
             // the row number grows.
             EXPECT_EQ(s.geoPosition()->yResolution(), -3.0);
             EXPECT_EQ(s.geoPosition()->xOrigin(), 500.0);
         }},
        {"no dither", 1, {{"IMAGE::NO_DITHER", 1, {1}, {1}}}, 0, [](MG2Source& s) { EXPECT_FALSE(s.ditherFlag()); }},
    };
    for (const auto& c : cases) {
        Image im;
        im.bands = c.bands;
        im.width = 5;
        im.height = 4;
        // With no records the file has no metadata block at all, not an empty one.
        if (!c.records.empty())
            im.metadata = metaBlock(c.records);
        const std::string path = save(mg2test::build(im).file.b);
        MG2Source src(FileSpec(path.c_str()), false, 1, 3);
        EXPECT_EQ(src.open(), c.status) << c.what;
        if (c.status == 0 && c.check) {
            // Names the case in failures raised inside the lambda, which does not see c.
            SCOPED_TRACE(c.what);
            c.check(src);
        }
    }
}

TEST(MG2Open, DamagedMetadataKeepsEarlierRecords)
{
    Image im;
    im.width = 3;
    im.height = 3;
    auto block = metaBlock({{"IMAGE::NO_DITHER", 1, {1}, {1}}, {"USER::CREDIT", 5, {1}, {'a', 'b', 0}}});
    block.erase(block.end() - 40, block.end());  // the end record and the second record's text are cut off
    // The cut takes the 32 bytes of the end record, the 3 of the text, the dimension and the last
    // byte of the dimension count. The subband segment follows directly in the file, so the 0xFF
    // of its marker stands where that byte was and makes the count 255.
    im.metadata = block;
    MG2Source src(FileSpec(save(mg2test::build(im).file.b).c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    EXPECT_FALSE(src.ditherFlag());
    EXPECT_FALSE(src.metadata()->has(std::string("USER::CREDIT")));
}

TEST(MG2Decode, MagnifiedAndInterruptedReads)
{
    const Image im = randomImage(1, 2, 12, 10, 9);
    const std::string path = save(mg2test::build(im).file.b);
    MrSIDSource src(FileSpec(path.c_str()), false, 1, 3);
    ASSERT_EQ(src.open(), 0u);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(src.sizeAtMagnification(2.0, w, h), 0u);
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 20u);
    SceneBuffer big(src.pixelInfo(), 24, 20, nullptr);
    EXPECT_EQ(src.readScene(Scene(0, 0, 24, 20, 2.0), big), 0u);

    // The subtile decoding asks the sink too: the read stops inside its only strip.
    struct Stop : InterruptSink {
        // Five calls pass and the sixth is the first to ask for a stop.
        Status interrupted() override { return ++calls > 5 ? 1 : 0; }
        int calls = 0;
    } stop;
    MrSIDSource fresh(FileSpec(path.c_str()), false, 1, 3);
    ASSERT_EQ(fresh.open(), 0u);
    fresh.setInterruptSink(&stop);
    SceneBuffer buf(fresh.pixelInfo(), 12, 10, nullptr);
    EXPECT_EQ(fresh.readScene(Scene(0, 0, 12, 10, 1.0), buf), kMG2Interrupt);
    EXPECT_GE(stop.calls, 6);  // the end of the read asks it once more
}

TEST(MG2Output, WriteStripByLayout)
{
    // 65534.6 reaches 65535 through the added 0.5, without the clamp that catches 70000.
    const std::vector<std::vector<float>> grey = {{-3.0f, 10.4f, 70000.0f, 65534.6f}};
    // No planes are passed in, so the buffer holds its own, which the checks read through plane.
    SceneBuffer u16(Pixel(kColorGray, 1, kUInt16), 4, 1, nullptr);
    ASSERT_EQ(writeMG2Strip(u16, 4, 1, grey), 0u);
    const auto* v = static_cast<const std::uint16_t*>(u16.plane(0));
    EXPECT_EQ(v[0], 0);  // negative values become 0
    EXPECT_EQ(v[1], 10);
    EXPECT_EQ(v[2], 65535);  // clamped at the maximum
    EXPECT_EQ(v[3], 65535);
    SceneBuffer f32(Pixel(kColorGray, 1, kFloat32), 4, 1, nullptr);
    ASSERT_EQ(writeMG2Strip(f32, 4, 1, grey), 0u);
    EXPECT_EQ(static_cast<const float*>(f32.plane(0))[1], 10.9f);  // float keeps the + 0.5

    // Four bands: CMYK with the black taken out of the three colour values.
    const std::vector<std::vector<float>> cmyk = {{100.0f}, {0.0f}, {0.0f}, {40.0f}};
    SceneBuffer c8(Pixel(kColorCMYK, 4, kUInt8), 1, 1, nullptr);
    ASSERT_EQ(writeMG2Strip(c8, 1, 1, cmyk), 0u);
    // R = G = B = 100: c = m = y = 2 (255 - 100) = 310, clamped to 255 on output; k = 40, K = 270.
    const std::uint8_t want[4] = {40, 40, 40, 255};
    // The three colours come to 310 - 270 = 40, and K itself is cut from 270 to 255.
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(*static_cast<const std::uint8_t*>(c8.plane(b)), want[b]) << b;
    SceneBuffer cf(Pixel(kColorCMYK, 4, kFloat32), 1, 1, nullptr);
    EXPECT_EQ(writeMG2Strip(cf, 1, 1, cmyk), kMG2BadColorConversion);
    EXPECT_EQ(*static_cast<const float*>(cf.plane(0)), 0.0f);  // nothing written
    // Layouts without a colour conversion are refused instead of leaving the planes unset.
    SceneBuffer two(Pixel(kColorMultiband, 2, kUInt8), 1, 1, nullptr);
    EXPECT_EQ(writeMG2Strip(two, 1, 1, {{1.0f}, {2.0f}}), kMG2BadColorConversion);
    SceneBuffer s16(Pixel(kColorGray, 1, kSInt16), 1, 1, nullptr);
    EXPECT_EQ(writeMG2Strip(s16, 1, 1, {{1.0f}}), kMG2BadColorConversion);
}

TEST(MG2Open, WorldFileBesideTheImage)
{
    Image im;
    im.width = 4;
    im.height = 4;
    const std::string path = save(mg2test::build(im).file.b, "geo.sid");
    // Replaces the three letters of the extension, so geo.sid gets geo.sdw in the same directory.
    std::ofstream(path.substr(0, path.size() - 3) + "sdw") << "0.5 0 0 -0.5 1000 2000\n";
    // The second argument turns the world file lookup on. The file is there for both sources, but
    // only this one uses it.
    MG2Source withWorld(FileSpec(path.c_str()), true, 1, 3);
    ASSERT_EQ(withWorld.open(), 0u);
    ASSERT_NE(withWorld.geoPosition(), nullptr);
    EXPECT_EQ(withWorld.geoPosition()->xOrigin(), 1000.0);
    EXPECT_EQ(withWorld.geoPosition()->yResolution(), -0.5);
    EXPECT_FALSE(withWorld.implicitGeo());
    MG2Source without(FileSpec(path.c_str()), false, 1, 3);
    ASSERT_EQ(without.open(), 0u);
    EXPECT_TRUE(without.implicitGeo());
    // Without a georeference the y origin is the number of the last row, 4 - 1 = 3.
    EXPECT_EQ(without.geoPosition()->yOrigin(), 3.0);
}

TEST(MG2DecoderTest, DuplicateReadsThroughAStreamOfItsOwn)
{
    const std::string path = save(mg2test::build(randomImage(3, 2, 21, 17, 4)).file.b, "dup.sid");
    std::unique_ptr<ByteStream> stream(openReadStream(FileSpec(path.c_str())));
    ASSERT_NE(stream, nullptr);
    // Declared outside the inner scope so that it is still there after the original is gone.
    std::unique_ptr<MG2Decoder> copy;
    {
        // The original works on the caller's stream, so it has to be gone before that stream is
        // reset.
        MG2Decoder original(*stream, true, false, false);
        ASSERT_EQ(original.open(), 0u);
        copy = original.duplicate();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->bands(), original.bands());
        EXPECT_EQ(copy->levels(), original.levels());
        EXPECT_EQ(copy->header().width, original.header().width);
        EXPECT_EQ(copy->header().table, original.header().table);
        EXPECT_TRUE(copy->dither());
    }
    // The copy outlives the original and reads its subbands through its own stream.
    stream.reset();
    ASSERT_NE(copy->reader(0), nullptr);
    EXPECT_EQ(copy->beginStreamAccess(), 0u);
    EXPECT_EQ(copy->endStreamAccess(), 0u);
    // A stream that cannot be made again gives no copy.
    std::unique_ptr<ByteStream> again(openReadStream(FileSpec(path.c_str())));
    MG2Decoder second(*again, false, true, false);
    ASSERT_EQ(second.open(), 0u);
    // The second decoder keeps its open stream; what fails is opening the path again for the copy.
    std::filesystem::remove(path);
    EXPECT_EQ(second.duplicate(), nullptr);
}
