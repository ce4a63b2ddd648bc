#include <gtest/gtest.h>

#include <tiffio.h>

#include <QString>
#include <cstring>
#include <random>
#include <vector>

#include "engine/tifflzw.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

struct Strip {
    const char* what;
    std::vector<uint8_t> bytes;   // rows of `width` pixels of `samples` bytes, one after the other
    int width, samples;
};

void setFields(TIFF* t, const Strip& s, int rows)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
}

// Each strip coded on its own page of a TIFF file (LZW, horizontal predictor): libtiff must read
// its bytes back, and its own coder must have coded them into the same bytes.
void expectAsLibtiff(const std::vector<Strip>& strips)
{
    const auto dir = testsupport::makeTempDir("lzw");
    const QString ours = fx::path(dir, "ours.tif"), theirs = fx::path(dir, "libtiff.tif");
    TIFF* o = TIFFOpen(ours.toLocal8Bit().constData(), "w");
    TIFF* l = TIFFOpen(theirs.toLocal8Bit().constData(), "w");
    ASSERT_TRUE(o && l);
    rx::TiffLzwCoder coder;
    for (const Strip& s : strips) {
        const std::size_t rowBytes = std::size_t(s.width) * std::size_t(s.samples);
        const int rows = int(s.bytes.size() / rowBytes);
        setFields(o, s, rows);
        setFields(l, s, rows);
        std::vector<uint8_t> coded, copy = s.bytes;
        coder.codeStrip(s.bytes.data(), rows, rowBytes, std::ptrdiff_t(rowBytes), s.samples, coded);
        ASSERT_GE(TIFFWriteRawStrip(o, 0, coded.data(), tmsize_t(coded.size())), 0) << s.what;
        ASSERT_GE(TIFFWriteEncodedStrip(l, 0, copy.data(), tmsize_t(copy.size())), 0) << s.what;
        ASSERT_TRUE(TIFFWriteDirectory(o) && TIFFWriteDirectory(l)) << s.what;
    }
    TIFFClose(o);
    TIFFClose(l);

    TIFFSetErrorHandler(nullptr);
    o = TIFFOpen(ours.toLocal8Bit().constData(), "r");
    l = TIFFOpen(theirs.toLocal8Bit().constData(), "r");
    ASSERT_TRUE(o && l);
    for (const Strip& s : strips) {
        SCOPED_TRACE(s.what);
        std::vector<uint8_t> back(s.bytes.size() + 16, 0xA5);
        EXPECT_EQ(TIFFReadEncodedStrip(o, 0, back.data(), tmsize_t(s.bytes.size())), tmsize_t(s.bytes.size()));
        back.resize(s.bytes.size());
        EXPECT_TRUE(back == s.bytes);
        std::vector<uint8_t> a(std::size_t(TIFFRawStripSize(o, 0))), b(std::size_t(TIFFRawStripSize(l, 0)));
        TIFFReadRawStrip(o, 0, a.data(), tmsize_t(a.size()));
        TIFFReadRawStrip(l, 0, b.data(), tmsize_t(b.size()));
        EXPECT_TRUE(a == b) << a.size() << " bytes, libtiff's " << b.size();
        if (&s != &strips.back()) {
            ASSERT_TRUE(TIFFReadDirectory(o) && TIFFReadDirectory(l));
        }
    }
    TIFFClose(o);
    TIFFClose(l);
}

std::vector<uint8_t> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rnd(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t& v : b)
        v = uint8_t(rnd());
    return b;
}

// n bytes whose differences (predictor 2, one byte a pixel) have no two neighbouring pairs
// alike, so each is a code of its own: a, a+1, a, a+2, ..., a, 255, then from a+1 on.
std::vector<uint8_t> codePerByte(std::size_t n)
{
    std::vector<uint8_t> d;
    for (int a = 0; a < 255 && d.size() < n; ++a)
        for (int b = a + 1; b <= 255; ++b)
            d.insert(d.end(), {uint8_t(a), uint8_t(b)});
    d.resize(n);
    for (std::size_t i = 1; i < n; ++i)
        d[i] = uint8_t(d[i] + d[i - 1]);
    return d;
}

TEST(TiffLzw, CodesAsLibtiffDoesAndLibtiffReadsItBack)
{
    std::vector<Strip> strips;
    // Strips that end on each side of every change of code width (the end code after code 254,
    // 766 and 1790), of the table's restart (code 3836) and of the first widening after it.
    for (const std::size_t codes : {254u, 766u, 1790u, 3836u, 4090u})
        for (std::size_t n = codes - 3; n <= codes + 3; ++n)
            strips.push_back({"around a change of code width", codePerByte(n), int(n), 1});
    for (std::size_t n = 1; n <= 4; ++n)
        strips.push_back({"a few bytes", randomBytes(n, 7), int(n), 1});
    strips.push_back({"noise through many restarts", randomBytes(300000, 1), 1000, 3});
    // One value: strings grow long before the table fills.
    strips.push_back({"one colour", std::vector<uint8_t>(3 * 40000, 200), 4000, 3});
    std::vector<uint8_t> gradient;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 333; ++x)
            for (const int v : {x, y * 5, x + y})
                gradient.push_back(uint8_t(v));
    strips.push_back({"gradient rows, predicted", gradient, 333, 3});
    expectAsLibtiff(strips);
}

TEST(TiffLzw, RowsAreTakenAtTheirStrideAndLeftAlone)
{
    // Three rows of 5 RGB pixels, 16 bytes apart with a filler byte: coded as 15 bytes each.
    std::vector<uint8_t> padded(48, 0xEE), packed;
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 15; ++i)
            packed.push_back(padded[std::size_t(y * 16 + i)] = uint8_t(y * 40 + i * 7));
    const std::vector<uint8_t> before = padded;
    rx::TiffLzwCoder coder;
    std::vector<uint8_t> a{1, 2, 3}, b{1, 2, 3};   // coded bytes are appended
    coder.codeStrip(padded.data(), 3, 15, 16, 3, a);
    coder.codeStrip(packed.data(), 3, 15, 15, 3, b);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(padded == before);
    expectAsLibtiff({{"packed rows", packed, 5, 3}});
}

}  // namespace
