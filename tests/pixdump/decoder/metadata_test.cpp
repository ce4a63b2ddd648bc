/*
 * Exercises the metadata store, the reader that fills it from a binary block, and the
 * georeferencing that rests on world files and metadata tags. Block strings together big-endian
 * fields, streamOf turns them into a rewound memory stream, and MetadataBlockReader moves the
 * records into a MetadataStore that the tests query by tag number or by name. Damaged blocks must
 * end in a status while the records read before the damage stay in the store. The later tests take
 * GeoPosition through text files and metadata, and watch the sign of the y resolution.
 */
#include "pixdump/decoder/geo.h"
#include "pixdump/decoder/metadata.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace mrsid;

namespace {

// A metadata block laid out byte by byte, big-endian.
struct Block {
    std::vector<std::uint8_t> b;
    Block& u16(std::uint16_t v)
    {
        b.push_back(v >> 8);
        b.push_back(v & 0xFF);
        return *this;
    }
    Block& u32(std::uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Block& str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    Block& raw(std::initializer_list<std::uint8_t> bytes)
    {
        b.insert(b.end(), bytes);
        return *this;
    }
    // Writes a record's head only: a zero word, the name with its NUL, the type code, the value
    // count, the number of dimensions and the dimensions. The caller has to append the payload
    // right after it. The count is passed apart from the dimensions so that a test can make the
    // two disagree.
    Block& record(const std::string& name, std::uint32_t code, std::uint32_t count,
                  std::vector<std::uint32_t> dims)
    {
        u32(0).str(name).u32(code).u32(count).u32(static_cast<std::uint32_t>(dims.size()));
        for (auto d : dims)
            u32(d);
        return *this;
    }
};

std::unique_ptr<MemoryStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    auto s = std::make_unique<MemoryStream>();
    s->init(16, 1.5f);
    s->open();
    s->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // A reader starts at the stream's current position, so the stream has to go back to the start
    // after the write.
    s->seek(0, kSeekBegin);
    return s;
}

Block sampleBlock()
{
    Block k;
    k.u16(1).u16(0);
    k.record("IMAGE::SOM", 3, 1, {1}).u32(0);
    k.record("IMAGE::X_RESOLUTION", 7, 1, {1}).raw({0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    k.record("IMAGE::INPUT_NAME", 5, 1, {1}).str("scan.tif");
    // Two by three gives the six values of the count. 0xFFFF tests that the type is signed, since
    // it must come back as -1.
    k.record("TEST::TestArray", 9, 6, {2, 3}).u16(0xFFFF).u16(1).u16(2).u16(3).u16(4).u16(5);
    k.record("IMAGE::BITS_PER_SAMPLE", 2, 1, {}).u16(12);
    k.record("IMAGE::EOM", 3, 1, {1}).u32(0);
    return k;
}

}  // namespace

TEST(MetadataTags, Table)
{
    EXPECT_STREQ(metadataTagName(0), "(invalid)");
    EXPECT_STREQ(metadataTagName(113), "IMAGE::WIDTH");
    EXPECT_STREQ(metadataTagName(903), "IMAGE::STATISTICS:STANDARD_DEVIATION");
    EXPECT_STREQ(metadataTagName(10000), "");
    // Three kinds of missing name are kept apart: 0 has a placeholder text, 10000 an empty string
    // and 136 no string at all. Looking up 136 in a store is then a plain not-found.
    EXPECT_EQ(metadataTagName(136), nullptr);
    MetadataStore store;
    EXPECT_FALSE(store.has(136));
    const MetadataRecord* r = nullptr;
    EXPECT_EQ(store.find(136, r), kMetaTagNotFound);
}

TEST(MetadataStoreTest, AddRemoveTyped)
{
    MetadataStore s;
    ASSERT_EQ(s.setScalar(113, kMetaUInt32, std::uint32_t{640}), 0u);
    ASSERT_EQ(s.setText(137, "WKT"), 0u);
    // On a little-endian machine these four bytes are the number 1, which getScalar reads back
    // further down in place of the 640 that was removed.
    const MetadataRecord dup = MetadataRecord::scalar(113, kMetaUInt32, "\1\0\0\0");
    EXPECT_EQ(s.add(dup), kMetaDuplicateTag);
    EXPECT_EQ(s.count(), 2u);
    EXPECT_EQ(s.remove(113), 0u);
    EXPECT_EQ(s.remove(113), kMetaTagNotFound);
    EXPECT_EQ(s.add(dup), 0u);
    const MetadataRecord* last = nullptr;
    ASSERT_EQ(s.get(1, last), 0u);
    EXPECT_EQ(last->name(), "IMAGE::WIDTH");  // placed last
    EXPECT_EQ(s.get(2, last), kMetaTagNotFound);
    std::uint32_t w = 0;
    EXPECT_EQ(s.getScalar(113, kMetaUInt32, w), 0u);
    EXPECT_EQ(w, 1u);
    double d = 0;
    // The type has to match exactly; an integer is not converted to double.
    EXPECT_EQ(s.getScalar(113, kMetaFloat64, d), kDatatypeMismatch);
    std::string t;
    EXPECT_EQ(s.getText(137, t), 0u);
    EXPECT_EQ(t, "WKT");

    MetadataStore other;
    // Tag 114 is new to s and comes first, 113 is already there and comes second, so an addAll
    // that added as it went would leave 114 behind.
    other.setScalar(114, kMetaUInt32, std::uint32_t{2});
    other.setScalar(113, kMetaUInt32, std::uint32_t{3});
    EXPECT_EQ(s.addAll(other), kMetaDuplicateTag);
    EXPECT_FALSE(s.has(114));  // nothing added when one fails
    other.remove(113);
    EXPECT_EQ(s.addAll(other), 0u);
    EXPECT_TRUE(s.has(114));
}

TEST(MetadataBlock, RoundTrip)
{
    MetadataStore store;
    auto in = streamOf(sampleBlock().b);
    ASSERT_EQ(MetadataBlockReader(store, *in).read(), 0u);
    EXPECT_FALSE(store.has(std::string("IMAGE::SOM")));
    EXPECT_FALSE(store.has(std::string("IMAGE::EOM")));
    EXPECT_EQ(store.count(), 4u);
    double xres = 0;
    EXPECT_EQ(store.getScalar(126, kMetaFloat64, xres), 0u);
    EXPECT_EQ(xres, 1.0);
    std::string name;
    EXPECT_EQ(store.getText(102, name), 0u);
    EXPECT_EQ(name, "scan.tif");
    const MetadataRecord* arr = nullptr;
    ASSERT_EQ(store.find(std::string("TEST::TestArray"), arr), 0u);
    EXPECT_EQ(arr->type(), kMetaSInt16);
    EXPECT_EQ(arr->dimensions(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(arr->valueAsDouble(0), -1);
    EXPECT_EQ(arr->valueAsDouble(5), 5);
    std::uint16_t bits = 0;
    EXPECT_EQ(store.getScalar(130, kMetaUInt16, bits), 0u);
    EXPECT_EQ(bits, 12);
    // A second block replaces records of the same name.
    Block again;
    // This block starts with 0 and ends with an empty name instead of an EOM record. The bytes 40
    // 00 and six zeros are the double 2.0. Unlike MetadataStore::add, which refuses a tag it
    // already holds, the reader overwrites, so the count stays at 4.
    again.u16(0).u16(0).record("IMAGE::X_RESOLUTION", 7, 1, {1}).raw({0x40, 0, 0, 0, 0, 0, 0, 0}).u32(0).str("");
    auto in2 = streamOf(again.b);
    ASSERT_EQ(MetadataBlockReader(store, *in2).read(), 0u);
    EXPECT_EQ(store.getScalar(126, kMetaFloat64, xres), 0u);
    EXPECT_EQ(xres, 2.0);
    EXPECT_EQ(store.count(), 4u);
}

TEST(MetadataBlock, TruncatedAtEveryOffsetKeepsThePrefix)
{
    const std::vector<std::uint8_t> full = sampleBlock().b;
    std::size_t lastCount = 0;
    // The full length is left out, because an undamaged block returns 0. A longer prefix holds at
    // least the complete records of a shorter one, so the count cannot drop; the longest cut
    // damages only the EOM record and leaves four.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        MetadataStore store;
        auto in = streamOf(std::vector<std::uint8_t>(full.begin(), full.begin() + cut));
        EXPECT_EQ(MetadataBlockReader(store, *in).read(), kMetaOldMetadata) << cut;
        EXPECT_GE(store.count(), lastCount) << cut;  // records before the damage stay
        lastCount = store.count();
    }
    EXPECT_EQ(lastCount, 4u);
}

TEST(MetadataBlock, LyingAndBadFields)
{
    // Each block must leave the store empty. In the overflow case 0x10000 cubed is 2^48, which is
    // 0 in 32 bits and would agree with the claimed count of 0. The huge count asks for 2^31 bytes
    // of doubles where three bytes follow.
    const struct {
        const char* what;
        Block block;
    } cases[] = {
        {"first value 2", Block().u16(2).u16(0)},
        {"bad type code", Block().u16(0).u16(0).record("A", 4, 1, {1}).u32(0)},
        {"eleven dimensions", Block().u16(0).u16(0).record("A", 1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}).raw({0})},
        {"count differs from dimensions", Block().u16(0).u16(0).record("A", 1, 3, {2}).raw({1, 2, 3})},
        {"huge count", Block().u16(0).u16(0).record("A", 7, 0x10000000, {0x10000000}).raw({1, 2, 3})},
        {"dimension product overflows", Block().u16(0).u16(0).record("A", 1, 0, {0x10000, 0x10000, 0x10000})},
        {"text without NUL", Block().u16(0).u16(0).record("A", 5, 1, {1}).raw({'a', 'b'})},
        {"name without NUL", Block().u16(0).u16(0).u32(0).raw({'A', 'B'})},
        {"many texts, few bytes", Block().u16(0).u16(0).record("A", 5, 1000000, {1000000}).raw({0, 0})},
    };
    for (const auto& c : cases) {
        MetadataStore store;
        auto in = streamOf(c.block.b);
        EXPECT_EQ(MetadataBlockReader(store, *in).read(), kMetaOldMetadata) << c.what;
        EXPECT_EQ(store.count(), 0u) << c.what;
    }
    // A long name is taken whole, never cut.
    const std::string longName(300, 'N');
    Block ok;
    ok.u16(0).u16(0).record(longName, 1, 1, {1}).raw({7}).u32(0).str("");
    MetadataStore store;
    auto in = streamOf(ok.b);
    ASSERT_EQ(MetadataBlockReader(store, *in).read(), 0u);
    EXPECT_TRUE(store.has(longName));
}

TEST(WorldFiles, ExtensionAndParsing)
{
    // The first and last letters of a three-letter extension are kept with their case and a w is
    // added: TIf gives Tfw. An extension of one letter, or none, gives xxx.
    const struct {
        const char* path;
        const char* ext;
    } names[] = {{"img.sid", "sdw"}, {"IMG.SID", "SDW"}, {"img.Sid", "Sdw"}, {"img.x", "xxx"}, {"img", "xxx"},
                 {"a.TIf", "Tfw"}};
    for (const auto& n : names) {
        char out[4];
        ASSERT_EQ(worldFileExtension(FileSpec(n.path), out), 0u);
        EXPECT_STREQ(out, n.ext) << n.path;
    }
    EXPECT_EQ(worldFileExtension(FileSpec("a.sid"), nullptr), kWorldFileName);

    // The six numbers are x resolution, y change per column, x change per row, y resolution and
    // the two origins. Text after the sixth is ignored; fewer than six, or a word among them, is a
    // read error.
    const struct {
        const char* text;
        Status status;
    } files[] = {{"2 0.5 0.25 -2 100 200", 0},
                 {"2\n0.5\n0.25\r\n-2\n100\n200\n", 0},
                 {"  +2 5e-1 0.25 -2.0 1e2 200 trailing", 0},
                 {"2 0.5 0.25 -2 100", kErrorReadingFile},
                 {"2 0.5 x -2 100 200", kErrorReadingFile},
                 {"", kErrorReadingFile}};
    for (const auto& f : files) {
        auto s = streamOf(std::vector<std::uint8_t>(f.text, f.text + std::strlen(f.text)));
        GeoPosition g;
        ASSERT_EQ(readWorldFile(*s, g), f.status) << f.text;
        if (f.status)
            continue;
        EXPECT_EQ(g.xResolution(), 2);
        EXPECT_EQ(g.yResolution(), -2);
        EXPECT_EQ(g.xOrigin(), 100);
        double x, y;
        // One row down adds the third number to x, 100 + 0.25; one column right adds the second to
        // y, 200 + 0.5.
        g.pixelToWorld(0, 1, 1.0, x, y);
        EXPECT_EQ(x, 100.25);
        g.pixelToWorld(1, 0, 1.0, x, y);
        EXPECT_EQ(y, 200.5);
    }

    const auto dir = testsupport::makeTempDir("world");
    {
        std::ofstream(dir / "img.sdw") << "1 0 0 -1 10 20\n";
    }
    GeoPosition g;
    bool found = false;
    EXPECT_EQ(findWorldFile(FileSpec((dir / "img.sid").c_str()), true, g, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(g.yOrigin(), 20);
    // A missing world file is not an error: the status stays 0 and found, still true from the call
    // before, is set back to false.
    EXPECT_EQ(findWorldFile(FileSpec((dir / "other.sid").c_str()), true, g, found), 0u);
    EXPECT_FALSE(found);
}

TEST(GeoMetadata, RoundTripAndMissingKeys)
{
    GeoPosition g(10, 20, 0.5, -0.25, 0.1, 0.2, "LOCAL_CS[\"x\"]");
    MetadataStore store;
    ASSERT_EQ(geoPositionToMetadata(g, store), 0u);
    double yres = 0;
    store.getScalar(127, kMetaFloat64, yres);
    EXPECT_EQ(yres, 0.25);  // kept positive in the metadata
    GeoPosition back;
    bool found = false;
    ASSERT_EQ(metadataToGeoPosition(store, back, found), 0u);
    ASSERT_TRUE(found);
    EXPECT_EQ(back.yResolution(), -0.25);
    EXPECT_EQ(back.xRotation(), 0.1);
    EXPECT_STREQ(back.wkt(), "LOCAL_CS[\"x\"]");
    // The scene starts at column 2, row 4 of the half-size image, so the x offset is (1.0 + 0.4) /
    // 0.5 = 2.8 and the origin 12.8. A pixel then covers 0.5 / 0.5 = 1 unit.
    const GeoPosition placed = back.placementOf(Scene(2, 4, 10, 10, 0.5));
    EXPECT_DOUBLE_EQ(placed.xOrigin(), 10 + (2 * 0.5 + 4 * 0.1) / 0.5);
    EXPECT_DOUBLE_EQ(placed.xResolution(), 1.0);

    MetadataStore partial;
    const double origin[2] = {1, 2};
    partial.setVector(124, kMetaFloat64, 2, origin);
    partial.setScalar(126, kMetaFloat64, 0.0);
    GeoPosition none;
    ASSERT_EQ(georeferenceFromMetadata(partial, none, found), 0u);
    EXPECT_FALSE(found);
    partial.setScalar(127, kMetaFloat64, -3.0);
    ASSERT_EQ(georeferenceFromMetadata(partial, none, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(none.xResolution(), 1.0);  // 0 becomes 1
    EXPECT_EQ(none.yResolution(), -3.0);
    EXPECT_EQ(none.wkt(), nullptr);  // no maker installed: no WKT
    // A tag that is present with the wrong type is reported as an error, not treated as missing.
    partial.setScalar(126, kMetaFloat32, 1.0f);
    EXPECT_EQ(metadataToGeoPosition(partial, none, found), kDatatypeMismatch);
}
