/*
 * Checks how a source stage carries out a read, with a synthetic source in place of a real
 * decoder. readScene() checks the request, starts the decode, asks for the scene strip by strip
 * from the top and finishes the decode, also when a strip fails or the read is interrupted. Each
 * synthetic pixel follows from its position in the image, so a strip written to the wrong place
 * shows up as wrong values. The source's counters and recorded strips let the tests see which
 * calls were made. Further tests cover image properties with their metadata, and scene checks.
 */
#include "pixdump/decoder/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace mrsid;

namespace {

// A gray source whose pixel (x, y) is (x + 3y) mod 256; it records the strips it was asked for.
class SyntheticSource : public SourceStage {
public:
    // Opens and describes the image in the constructor, so a test can read from the source
    // straight away.
    SyntheticSource(std::uint32_t w, std::uint32_t h)
    {
        RasterImage::open();
        setSize(w, h);
        setPixelProperties(Pixel(kColorGray, 1, kUInt8));
    }
    std::int64_t encodedSize() override { return 0; }
    Status startDecode(const Scene&) override
    {
        ++starts;
        return 0;
    }
    Status finishDecode() override
    {
        ++finishes;
        return finishStatus;
    }
    Status decodeStripInto(SceneBuffer& win, const Scene& strip) override
    {
        // Recorded before the failure check, so a strip that fails is counted as well: with failAt
        // 2 the list ends with three entries.
        strips.push_back(strip);
        if (failAt >= 0 && static_cast<int>(strips.size()) - 1 == failAt)
            return 8022;
        std::uint8_t* p = win.bandWindow(0);
        // Rows are a full buffer width apart, not a window width, since the window may be part of
        // a larger buffer. The value uses image coordinates: the first pixel of a crop at (13, 9)
        // is 13 + 3 * 9 = 40.
        for (std::uint32_t r = 0; r < win.windowHeight(); ++r)
            for (std::uint32_t c = 0; c < win.windowWidth(); ++c)
                p[std::size_t{r} * win.totalWidth() + c] =
                    static_cast<std::uint8_t>(strip.firstColumn() + c + 3 * (strip.firstRow() + r));
        return 0;
    }
    std::vector<Scene> strips;
    // failAt counts strips from 0, and a negative value lets all of them succeed.
    int starts = 0, finishes = 0, failAt = -1;
    Status finishStatus = 0;
};

struct Recorder : ProgressSink {
    Status progress(float f) override
    {
        seen.push_back(f);
        return 0;
    }
    std::vector<float> seen;
};

struct Interrupter : InterruptSink {
    // Counts its own calls and asks for a stop from call number stopAt onwards.
    Status interrupted() override { return ++calls >= stopAt ? 8040 : 0; }
    int calls = 0, stopAt = 1000;
};

}  // namespace

TEST(ReadProtocol, StripHeightsGiveTheSamePixels)
{
    for (std::int32_t h : {1, 7, 64, 100}) {
        SyntheticSource src(37, 100);
        ASSERT_EQ(src.setStripHeight(h), 0u);
        // Filled with 0xEE rather than 0, so that a byte the read leaves out stands out against
        // nearly all expected values.
        std::vector<std::uint8_t> plane(37 * 100, 0xEE);
        void* planes[1] = {plane.data()};
        SceneBuffer buf(src.pixelInfo(), 37, 100, planes);
        ASSERT_EQ(src.readScene(Scene(0, 0, 37, 100, 1.0), buf), 0u) << h;
        // The strip count is the height divided by the strip height, rounded up: 100, 15, 2 and 1
        // strips for the four heights.
        EXPECT_EQ(src.strips.size(), static_cast<std::size_t>((100 + h - 1) / h));
        for (std::uint32_t y = 0; y < 100; ++y)
            for (std::uint32_t x = 0; x < 37; ++x)
                ASSERT_EQ(plane[y * 37 + x], static_cast<std::uint8_t>(x + 3 * y)) << h;
        EXPECT_EQ(src.storedScene(), nullptr);  // nothing stored between reads
    }
}

// No strip height is set, so the default of 16 applies: six strips of 16 rows and a last one of 4.
// Progress is reported once at the start, once per strip with the share of rows before it, and
// once at the end, nine values in all. The first two are therefore both 0.
TEST(ReadProtocol, ProgressAndLastStrip)
{
    SyntheticSource src(10, 100);
    Recorder rec;
    src.setProgressSink(&rec);
    std::vector<std::uint8_t> plane(1000);
    void* planes[1] = {plane.data()};
    SceneBuffer buf(src.pixelInfo(), 10, 100, planes);
    ASSERT_EQ(src.readScene(Scene(0, 0, 10, 100, 1.0), buf), 0u);
    ASSERT_EQ(src.strips.size(), 7u);
    EXPECT_EQ(src.strips.back().height(), 4.0);
    ASSERT_EQ(rec.seen.size(), 9u);
    EXPECT_EQ(rec.seen.front(), 0.0f);
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(rec.seen[1 + i], 16.0f * i / 100);
    EXPECT_EQ(rec.seen.back(), 1.0f);
}

TEST(ReadProtocol, Refusals)
{
    SyntheticSource src(10, 10);
    std::vector<std::uint8_t> plane(100);
    void* planes[1] = {plane.data()};
    SceneBuffer buf(src.pixelInfo(), 10, 10, planes);
    // One column too few for the scene. The count of starts shows that the refusal comes before
    // any decoding.
    SceneBuffer narrow(buf, 0, 0, 9, 10);
    EXPECT_EQ(src.readScene(Scene(0, 0, 10, 10, 1.0), narrow), kSceneBufferSize);
    EXPECT_EQ(src.starts, 0);
    EXPECT_EQ(src.readScene(Scene(0, 0, 10, 10, 0.5), buf), kMagnificationOutOfRange);
    EXPECT_EQ(src.readScene(Scene(20, 0, 5, 5, 1.0), buf), kEmptyScene);
    // -0.6 rounds to column -1, outside the image, whereas -0.4 below rounds to column 0 and is
    // accepted.
    EXPECT_EQ(src.readScene(Scene(-0.6, 0, 10, 10, 1.0), buf), kSceneOutOfRange);
    EXPECT_EQ(src.readScene(Scene(-0.4, 0, 10, 10, 1.0), buf), 0u);  // within half a pixel
    SceneBuffer rgb(Pixel(kColorRGB, 3, kUInt8), 10, 10, nullptr);
    EXPECT_EQ(src.readScene(Scene(0, 0, 10, 10, 1.0), rgb), kMismatchColorspace);
    // A strip height below one row is refused before anything is decoded.
    src.setStripHeight(0);
    // A read has succeeded by now, so the count is no longer 0 and is compared with its value
    // before the refusals.
    const int starts = src.starts;
    EXPECT_EQ(src.readScene(Scene(0, 0, 10, 10, 1.0), buf), kInvalidArgument);
    src.setStripHeight(-3);
    EXPECT_EQ(src.readScene(Scene(0, 0, 10, 10, 1.0), buf), kInvalidArgument);
    EXPECT_EQ(src.starts, starts);
}

TEST(ReadProtocol, FailuresStillEndTheRead)
{
    SyntheticSource src(10, 40);
    src.setStripHeight(8);
    std::vector<std::uint8_t> plane(400);
    void* planes[1] = {plane.data()};
    SceneBuffer buf(src.pixelInfo(), 10, 40, planes);
    src.failAt = 2;
    src.finishStatus = 77;  // dropped: the strip's status wins
    EXPECT_EQ(src.readScene(Scene(0, 0, 10, 40, 1.0), buf), 8022u);
    // The decode was started, so it has to be finished once even though the third strip failed.
    EXPECT_EQ(src.finishes, 1);
    EXPECT_EQ(src.strips.size(), 3u);

    SyntheticSource src2(10, 40);
    src2.setStripHeight(8);
    Interrupter stop;
    stop.stopAt = 3;  // begin, strip 0, strip 1
    src2.setInterruptSink(&stop);
    EXPECT_EQ(src2.readScene(Scene(0, 0, 10, 40, 1.0), buf), 8040u);
    // The third call comes after strip 1 has been decoded, so two strips are recorded and the
    // other three are never asked for.
    EXPECT_EQ(src2.strips.size(), 2u);
    EXPECT_EQ(src2.finishes, 1);

    // Here the strips succeed, so nothing hides the status of finishDecode() and it becomes the
    // result of the read.
    SyntheticSource src3(10, 40);
    src3.finishStatus = 5;
    EXPECT_EQ(src3.readScene(Scene(0, 0, 10, 40, 1.0), buf), 5u);
    EXPECT_NE(src3.storedScene(), nullptr);  // a failed finish keeps the scene
}

// A crop read whole into a window, and read again strip by strip: each strip comes at the top of
// a one-strip buffer with its row in the scene; a taker's status ends the read, and a strip buffer
// narrower than the scene or lower than a strip is refused.
TEST(ReadProtocol, CropIntoAWindowAndStripByStrip)
{
    SyntheticSource src(50, 50);
    src.setStripHeight(7);
    std::vector<std::uint8_t> whole(20 * 30, 0), plane(20 * 7, 0);
    void* planes[2] = {whole.data(), plane.data()};
    const auto expectCrop = [&] {
        for (std::uint32_t y = 0; y < 30; ++y)
            for (std::uint32_t x = 0; x < 20; ++x)
                ASSERT_EQ(whole[y * 20 + x], static_cast<std::uint8_t>(13 + x + 3 * (9 + y)));
    };
    SceneBuffer buf(src.pixelInfo(), 20, 30, &planes[0]);
    ASSERT_EQ(src.readScene(Scene(13, 9, 20, 30, 1.0), buf), 0u);
    expectCrop();

    // Cleared so that the second comparison cannot pass on the pixels left by the first read.
    std::fill(whole.begin(), whole.end(), 0);
    SceneBuffer strip(src.pixelInfo(), 20, 7, &planes[1]);
    std::vector<std::uint32_t> rows;
    // Copies each strip from the top of the strip buffer to its row in the whole crop. The strip's
    // own height is used because the last of the five has only 30 - 28 = 2 rows.
    const auto take = [&](const SceneBuffer& s, std::uint32_t row) -> Status {
        EXPECT_EQ(s.bandWindow(0), plane.data());
        rows.push_back(row);
        for (std::uint32_t y = 0; y < s.windowHeight(); ++y)
            for (std::uint32_t x = 0; x < 20; ++x)
                whole[(row + y) * 20 + x] = s.bandWindow(0)[y * s.totalWidth() + x];
        // rows is never cleared between the reads. The first gives five strips and goes through;
        // the next one reaches seven entries at its second strip and stops there.
        return rows.size() == 7 ? 31 : 0;
    };
    ASSERT_EQ(src.readSceneByStrips(Scene(13, 9, 20, 30, 1.0), strip, take), 0u);
    EXPECT_EQ(rows, (std::vector<std::uint32_t>{0, 7, 14, 21, 28}));
    expectCrop();

    // This scene has 50 rows while the target holds 30. The stop at the second strip keeps the
    // copying within rows 0 to 13, so moving the stop to a later strip needs a larger target.
    EXPECT_EQ(src.readSceneByStrips(Scene(13, 0, 20, 50, 1.0), strip, take), 31u);  // its second strip
    EXPECT_EQ(rows.size(), 7u);
    // One finish for the whole read, one for the read by strips and one for the read that the
    // taker ended.
    EXPECT_EQ(src.finishes, 3);
    SceneBuffer narrow(strip, 0, 0, 19, 7);
    EXPECT_EQ(src.readSceneByStrips(Scene(13, 9, 20, 30, 1.0), narrow, take), kSceneBufferSize);
    SceneBuffer low(strip, 0, 0, 20, 6);
    EXPECT_EQ(src.readSceneByStrips(Scene(13, 9, 20, 30, 1.0), low, take), kSceneBufferSize);
}

// Setting a property must leave its trace in the metadata store, and copying the properties must
// carry the store along. The steps build on each other, so the copy at the end sees the size,
// background and position set before.
TEST(RasterImageTest, PropertiesRecordMetadata)
{
    SyntheticSource src(8, 6);
    MetadataStore& md = *src.metadata();
    std::uint32_t v = 99;
    EXPECT_EQ(md.getScalar(113, kMetaUInt32, v), 0u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(md.getScalar(116, kMetaUInt32, v), 0u);
    EXPECT_EQ(v, 3u);  // grayscale
    EXPECT_EQ(md.getScalar(133, kMetaUInt32, v), 0u);
    EXPECT_EQ(v, 0u);  // unsigned 8-bit
    ASSERT_NE(src.geoPosition(), nullptr);
    EXPECT_TRUE(src.implicitGeo());
    // Without a position of its own the image gets an implicit one, whose y origin is the height
    // less one: 6 - 1 = 5.
    EXPECT_EQ(src.geoPosition()->yOrigin(), 5.0);
    EXPECT_EQ(src.maximumPixel().sample(0).asDouble(), 255);

    Pixel bg(kColorGray, 1, kUInt8);
    bg.setAll(12);
    ASSERT_EQ(src.setBackgroundPixel(&bg), 0u);
    EXPECT_TRUE(md.has(std::string("IMAGE::NO_DATA_VALUE")));
    std::vector<std::uint8_t> plane(48, 0);
    void* planes[1] = {plane.data()};
    SceneBuffer buf(src.pixelInfo(), 8, 6, planes);
    ASSERT_EQ(src.fillWithBackground(Scene(0, 0, 8, 6, 1), buf), 0u);
    EXPECT_EQ(plane[47], 12);
    EXPECT_EQ(src.backgroundFillPixel().sample(0).asDouble(), 12);

    ASSERT_EQ(src.setGeoPosition(GeoPosition(100, 200, 2, -2, 0, 0)), 0u);
    EXPECT_FALSE(src.implicitGeo());
    double yres = 0;
    EXPECT_EQ(md.getScalar(127, kMetaFloat64, yres), 0u);
    // The position was given a y resolution of -2, and the metadata holds its magnitude.
    EXPECT_EQ(yres, 2.0);

    std::uint32_t bits = 0;
    // With nothing recorded the width of the data type counts, 16 bits. The values set next bring
    // it to 10 bits, as 1024 is 2^10, and the entry 130 then overrides them with 12 although they
    // are still there.
    EXPECT_EQ(src.bitsPerSample(kUInt16, bits), 0u);
    EXPECT_EQ(bits, 16u);
    ASSERT_EQ(md.setScalar(107, kMetaFloat64, 1024.0), 0u);
    ASSERT_EQ(md.setScalar(108, kMetaFloat64, 511.5), 0u);
    EXPECT_EQ(src.bitsPerSample(kUInt16, bits), 0u);
    EXPECT_EQ(bits, 10u);
    ASSERT_EQ(md.setScalar(130, kMetaUInt16, std::uint16_t{12}), 0u);
    EXPECT_EQ(src.bitsPerSample(kUInt16, bits), 0u);
    EXPECT_EQ(bits, 12u);

    // A map with one band is refused, while three bands with two entries are taken and stored with
    // the dimensions 3 and 2, bands first.
    Pixel lutEntry(kColorRGB, 1, kUInt8);
    ColorMap oneBand(lutEntry, 4);
    EXPECT_EQ(src.setColorMap(&oneBand), kInvalidArgument);
    ColorMap rgbMap(Pixel(kColorRGB, 3, kUInt8), 2);
    ASSERT_EQ(src.setColorMap(&rgbMap), 0u);
    const MetadataRecord* lut = nullptr;
    ASSERT_EQ(md.find(104, lut), 0u);
    EXPECT_EQ(lut->dimensions(), (std::vector<std::uint32_t>{3, 2}));

    // Starts as 1 x 1, so the width of 8 can only come from the copied properties.
    SyntheticSource copy(1, 1);
    ASSERT_EQ(copy.copyImageProperties(src), 0u);
    EXPECT_EQ(copy.width(), 8u);
    EXPECT_EQ(copy.metadata()->count(), md.count());
    ASSERT_NE(copy.backgroundPixel(), nullptr);
    EXPECT_EQ(copy.geoPosition()->xOrigin(), 100.0);
}

TEST(SceneChecks, ModesAgainstTheImage)
{
    SyntheticSource src(10, 8);
    Scene out;
    // Mode 1 returns the scene as it is, even where it leaves the image. Mode 2 accepts only a
    // scene wholly inside, and mode 3 cuts it to the image: columns -5 to 25 become 0 to 10. An
    // unknown mode gives status 2.
    const struct {
        Scene in;
        int mode;
        double dx;
        Status status;
        Scene want;
    } cases[] = {
        {Scene(-5, 0, 30, 3, 1), 1, 0, 0, Scene(-5, 0, 30, 3, 1)},
        {Scene(0, 0, 10, 8, 1), 2, 0, 0, Scene(0, 0, 10, 8, 1)},
        {Scene(0, 0, 10, 8, 1), 2, 1, kEmptyScene, Scene()},
        {Scene(0, 0, 10, 8, 0.5), 2, 0, kEmptyScene, Scene()},  // outside the magnification range
        {Scene(-5, 2, 30, 3, 1), 3, 0, 0, Scene(0, 2, 10, 3, 1)},
        {Scene(4, 2, 3, 3, 1), 3, 10, kEmptyScene, Scene()},
        {Scene(0, 0, 1, 1, 1), 9, 0, 2, Scene()},
    };
    for (const auto& c : cases) {
        out = Scene();
        EXPECT_EQ(src.setScene(c.in, c.mode, out, c.dx, 0), c.status) << c.mode;
        // The output scene is compared only on success; want is just a placeholder in the refused
        // cases.
        if (c.status == 0) {
            EXPECT_EQ(out, c.want) << c.mode;
        }
    }
    // 1024 columns by 2.9 rows of one byte give 2, not 3: the fraction is dropped rather than
    // rounded.
    EXPECT_EQ(src.sceneSizeInKB(Scene(0, 0, 1024, 2.9, 1)), 2);
}
