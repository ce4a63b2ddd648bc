/*
 * Builds small MG3 files in memory, opens them through the store, and compares statuses and
 * decoded fields with expected values worked out by hand. The container tests send bytes through a
 * memory stream into MG3FileStore::open, then query the directory with an MG3ObjectHeader that
 * serves as a search key. The later tests skip the file and fill an MG3TileInfo directly; its
 * dimensions must be set before buildSubbandTable, and the block geometry, memory estimate and
 * block orders are read only after that call succeeds. The memory model test also changes an
 * environment variable that belongs to the whole process, so it unsets it again before other code
 * can read it.
 */
#include "mg3_fragments.h"

#include "pixdump/decoder/mg3_container.h"
#include "pixdump/decoder/mg3_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace mrsid;
using namespace mg3test;

namespace {

// Keeps the stream and the store reading from it together. The store is given the address of the
// stream member, so a copied or moved MemStore would hold a store that still points at the old
// stream.
struct MemStore {
    MemoryStream stream;
    // Declared after stream because members are built in declaration order and destroyed in
    // reverse, so the stream outlives the store.
    MG3FileStore store{&stream, true};
    // Starts out nonzero, so it cannot pass for success (0) before open has returned its own
    // status.
    Status status = 1;
    explicit MemStore(const std::vector<std::uint8_t>& bytes)
    {
        stream.init(0, 1.6f);
        stream.open();
        if (!bytes.empty())
            stream.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // Writing left the position at the end, so the stream goes back to the first byte before
        // the store reads the file header.
        stream.seek(0, kSeekBegin);
        status = store.open();
    }
};

// Looks up a type 1 object by id. A status of 0 does not promise an object: the result is null
// when an id has two tile objects, so callers check the pointer. The cast is unchecked and relies
// on type 1 objects being MG3TileObject.
MG3TileObject* tileOf(MG3Store& store, std::int64_t id)
{
    MG3ObjectHeader q;
    q.type = 1;
    q.id = id;
    MG3Object* o = nullptr;
    EXPECT_EQ(store.findObject(q, o), 0u);
    return static_cast<MG3TileObject*>(o);
}

}  // namespace

TEST(MG3ContainerTest, FileHeaderVersionsAndTruncation)
{
    // With no objects, the container is just the 8-byte file header, which is why the first object
    // elsewhere sits at position 8.
    const auto header = container({});
    // The last header byte is compared as a signed value: 0 passes, 200 reads as -56 and passes,
    // and 117 is too high. A 27 in place of 26 or a wrong fourth letter gives a version error,
    // while a 7-byte file ends before the header is complete and gives a read error.
    struct Case {
        std::vector<std::uint8_t> bytes;
        Status status;
    } cases[] = {
        {header, 0},
        {container({}, 0), 0},
        {container({}, 200), 0},  // read as a signed byte: negative passes
        {container({}, 117), kMG3BadVersion},
        {{'m', 's', 'i', 'd', 3, 0, 27, 1}, kMG3BadVersion},
        {{'m', 's', 'i', 'X', 3, 0, 26, 116}, kMG3BadVersion},
        {{'m', 's', 'i', 'd', 3, 0, 26}, kMG3ReadError},
    };
    // Each case gets its own MemStore, since a second open on the same store is refused.
    for (const Case& c : cases) {
        MemStore m(c.bytes);
        EXPECT_EQ(m.status, c.status) << c.bytes.size() << " bytes, last " << int(c.bytes.back());
    }
    MemStore empty(header);
    // A header with nothing behind it is a valid file, so the checks expect empty lists rather
    // than an error.
    EXPECT_TRUE(empty.store.directory().empty());
    EXPECT_TRUE(empty.store.tileList().empty());
    EXPECT_FALSE(empty.store.exists(3, 0, 1));
    EXPECT_EQ(empty.store.open(), kMG3BadContext);  // a store opens once
}

TEST(MG3ContainerTest, ObjectHeaderFieldWidths)
{
    // The lengthBytes argument sets how many bytes hold the payload length, so the same object can
    // be written with a short or a long header.
    const auto obj = [](std::uint8_t type, std::uint32_t a, std::uint32_t b, std::uint32_t id, std::uint32_t extra,
                        bool options, std::vector<std::uint8_t> payload, int lengthBytes) {
        Obj o;
        o.type = type;
        o.keyA = a;
        o.keyB = b;
        o.id = id;
        o.extra = extra;
        if (options)
            o.options = std::make_pair(std::uint8_t{1}, std::uint8_t{2});
        o.payload = std::move(payload);
        o.lengthBytes = lengthBytes;
        return o;
    };
    // The expected headerLength is two fixed bytes plus whichever fields are present. Fields that
    // are zero take no room, keys take 1, 2 or 4 bytes depending on their value, and id and extra
    // take 4 each. For keys 7 and 300 with a 2-byte length this gives 2 + 1 + 2 + 2 = 7. The
    // option pair adds 2 bytes.
    struct Case {
        Obj obj;
        std::int64_t keyA, keyB, id;
        std::uint32_t extra;
        std::int64_t headerLength;
    } cases[] = {
        {obj(0, 0, 0, 0, 0, false, {1, 2}, 1), 0, 0, 0, 0, 3},
        {obj(2, 7, 300, 0, 0, false, {0, 0, 0, 0, 0}, 2), 7, 300, 0, 0, 7},
        {obj(5, 70000, 1, 9, 0xdeadbeef, false, {}, 4), 70000, 1, 9, 0xdeadbeef, 2 + 4 + 1 + 4 + 4 + 4},
        {obj(3, 0, 0, 4, 0, true, {9}, 8), 0, 0, 4, 0, 2 + 4 + 2 + 8},
    };
    for (const Case& c : cases) {
        MemStore m(container({c.obj}));
        ASSERT_EQ(m.status, 0u);
        // ASSERT rather than EXPECT, because the next line indexes the directory and would read
        // out of bounds if it were empty.
        ASSERT_EQ(m.store.directory().size(), 1u);
        const MG3ObjectNode& n = m.store.directory()[0];
        EXPECT_EQ(n.header.type, c.obj.type);
        EXPECT_EQ(n.header.keyA, c.keyA);
        EXPECT_EQ(n.header.keyB, c.keyB);
        EXPECT_EQ(n.header.id, c.id);
        EXPECT_EQ(n.header.extra, c.extra);
        EXPECT_EQ(n.header.headerLength, c.headerLength);
        EXPECT_EQ(n.header.position, 8);
        // The payload follows its header directly, so the start is the object's position, 8, plus
        // the header length.
        EXPECT_EQ(n.payloadStart, 8 + c.headerLength);
        EXPECT_EQ(n.payloadLength, c.obj.payload.size());
        if (c.obj.options) {
            EXPECT_EQ(n.header.optionA, 1);
            EXPECT_EQ(n.header.optionB, 2);
        }
    }
}

TEST(MG3ContainerTest, MalformedDirectoriesEndWithTheirStatus)
{
    Obj big;
    big.type = 0;
    big.payload = {1, 2, 3};
    big.length = 4;  // one byte more than the file holds
    Obj huge = big;
    huge.lengthBytes = 8;
    huge.length = 0x8000000000000000ull;  // would seek backwards as a signed offset
    Obj badBits;
    // Puts a bit in the first object byte that the directory reader refuses, so opening fails
    // before any payload matters.
    badBits.type = 0x10;
    Obj keyedTooLong = keyedObject(3, 1, {1, 2});
    // The payload starts with a 4-byte count, highest byte first, followed by the two data bytes.
    // Index 3 is the lowest byte of that count.
    keyedTooLong.payload[3] = 200;  // claims 200 bytes in a 6-byte payload
    Obj shortKeyed;
    shortKeyed.type = 2;
    // Two bytes cannot hold the 4-byte count, so this ends as a read error, whereas a complete
    // count that is too large is a format error.
    shortKeyed.payload = {0, 0};
    Obj truncatedHeader;
    truncatedHeader.type = 1;
    truncatedHeader.id = 5;
    auto cut = container({truncatedHeader});
    // Dropping the last 3 bytes makes the stream end inside the object header.
    cut.resize(cut.size() - 3);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Status status;
    } cases[] = {
        {"payload past the end", container({big}), kMG3ReadError},
        {"length of 2^63", container({huge}), kMG3ReadError},
        {"reserved bit in byte 0", container({badBits}), kMG3BadVersion},
        {"keyed count beyond its payload", container({keyedTooLong}), kMG3FormatError},
        {"keyed payload without a count", container({shortKeyed}), kMG3ReadError},
        {"object header cut short", cut, kMG3ReadError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemStore(c.bytes).status, c.status) << c.what;

    Obj last;
    last.type = 0;
    // This object takes its length from the end of the file instead of a length field, so it has
    // to be the last one in the container.
    last.toEnd = true;
    last.payload = {1, 2, 3, 4, 5};
    MemStore toEnd(container({keyedObject(1, 1, {}), last}));
    ASSERT_EQ(toEnd.status, 0u);
    ASSERT_EQ(toEnd.store.directory().size(), 2u);
    MG3ObjectHeader q;
    q.type = 0;
    MG3Object* raw = nullptr;
    ASSERT_EQ(toEnd.store.findObject(q, raw), 0u);
    ASSERT_NE(raw, nullptr);
    // All five bytes must come back, which shows that the open-ended length was resolved to
    // exactly the rest of the file.
    EXPECT_EQ(static_cast<MG3RawObject*>(raw)->bytes, last.payload);
}

TEST(MG3ContainerTest, TileListLookupsAndProperties)
{
    Info info;
    Obj mg2;
    mg2.type = 7;
    mg2.id = 2;
    mg2.payload = {1, 2, 3};
    Obj mg2First = mg2;
    mg2First.id = 3;
    // The first byte, 0x04, announces a no-data value and no background. A pixel value follows:
    // band count 0, 3, then sample kind 5 for 8-bit unsigned, then three zero samples.
    const std::vector<std::uint8_t> props = {0x04, 0x00, 0x03, 0x05, 0x00, 0x00, 0x00};
    MemStore m(container({tileObject(info, 1), mg2, tileObject(info, 2), tileObject(info, 4), tileObject(info, 4),
                          mg2First, tileObject(info, 3), keyedObject(3, 1, props), keyedObject(3, 4, {16})}));
    ASSERT_EQ(m.status, 0u);
    const std::vector<MG3TileEntry>& tiles = m.store.tileList();
    ASSERT_EQ(tiles.size(), 4u);
    // Entries stand in order of first appearance, so id 4 comes before id 3. The two tiles with id
    // 4 share one entry. Ids 2 and 3, where a type 7 object comes before the type 1 object, are
    // listed once with kind 3; ids with type 1 objects only have kind 2.
    const std::pair<std::int64_t, std::int32_t> want[] = {{1, 2}, {2, 3}, {4, 2}, {3, 3}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tiles[i].id, want[i].first);
        EXPECT_EQ(tiles[i].kind, want[i].second);
    }
    EXPECT_TRUE(m.store.isComposite());
    MG3TileEntry e;
    // The list has four entries with ids 1 to 4, so 9 is out of range whether taken as an index or
    // as an id.
    EXPECT_EQ(m.store.tileEntry(9, e), kMG3BadArgument);
    EXPECT_NE(tileOf(m.store, 1), nullptr);
    EXPECT_EQ(tileOf(m.store, 4), nullptr);  // two objects for one id: not unique

    bool present = false;
    MG3TileProperties p;
    ASSERT_EQ(m.store.readTileProperties(1, 10, present, p), 0u);
    EXPECT_TRUE(present);
    ASSERT_TRUE(p.noData);
    EXPECT_EQ(p.noData->bandCount(), 3);
    EXPECT_EQ(p.noData->colorspace(), kColorRGB);
    EXPECT_EQ(p.noData->dataType(), kUInt8);
    EXPECT_FALSE(p.background);
    MG3TileProperties bad;
    // The properties of id 4 consist of the single byte 16, which the parser rejects.
    EXPECT_EQ(m.store.readTileProperties(4, 10, present, bad), kMG3FormatError);
    // Having no properties is not an error: the call returns 0 and reports the absence through
    // present, so callers must test both.
    EXPECT_EQ(m.store.readTileProperties(2, 10, present, bad), 0u);
    EXPECT_FALSE(present);
    MemoryStream out;
    out.init(0, 1.6f);
    out.open();
    EXPECT_EQ(m.store.readKeyed(1, 0, 1, out), kMG3BadArgument);
    EXPECT_EQ(m.store.readKeyed(3, 0, 1, out), 0u);
    // Seven is the size of props, so the 4-byte count in front of the data is not copied to the
    // output.
    EXPECT_EQ(out.length(), 7);
}

TEST(MG3ContainerTest, PixelValuesOfEveryKind)
{
    // A pixel value is a 2-byte band count, a kind byte, then the samples, with high bytes first.
    // For example 0, 1, 7, 0x12, 0x34 is one 16-bit unsigned band of 0x1234, and 0x80, 0x00 under
    // kind 8 is -32768.
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int32_t type;
        std::vector<double> samples;
    } cases[] = {
        {{0, 2, 5, 7, 250}, kUInt8, {7, 250}},
        {{0, 2, 6, 0xff, 0x80}, kSInt8, {-1, -128}},
        {{0, 1, 7, 0x12, 0x34}, kUInt16, {0x1234}},
        {{0, 1, 8, 0x80, 0x00}, kSInt16, {-32768}},
        {{0, 1, 9, 1, 2}, kDataNone, {}},  // unknown kind: no pixel, no error
    };
    for (const Case& c : cases) {
        const std::uint8_t* p = c.bytes.data();
        std::optional<Pixel> px;
        ASSERT_EQ(readMG3PixelValue(p, c.bytes.data() + c.bytes.size(), 5, px), 0u);
        ASSERT_EQ(px.has_value(), c.type != kDataNone);
        // Success does not imply a pixel, so the optional has to be tested before it is
        // dereferenced.
        if (!px)
            continue;
        EXPECT_EQ(px->dataType(), c.type);
        EXPECT_EQ(px->colorspace(), kColorMultiband);
        ASSERT_EQ(px->bandCount(), c.samples.size());
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(px->sample(i).asDouble(), c.samples[i]);
    }
    // Three 8-bit bands are announced but only two samples follow, so the reader has to stop at
    // the end pointer.
    const std::vector<std::uint8_t> shortValue = {0, 3, 5, 1, 2};
    const std::uint8_t* p = shortValue.data();
    std::optional<Pixel> px;
    EXPECT_EQ(readMG3PixelValue(p, p + shortValue.size(), 1, px), kMG3ReadError);
}

TEST(MG3TileInfoTest, RecordsAndTheirRefusals)
{
    struct Case {
        const char* what;
        Info info;
        Status status;
    };
    // Returns a default Info with one change applied, so each case differs from the accepted
    // "plain" record only in the fields it names.
    const auto with = [](auto change) {
        Info i;
        change(i);
        return i;
    };
    // Rectangles are left, top, right, bottom with inclusive edges: on the 8-wide tile, right = 7
    // is accepted and 8 is not. Flag 0x8000 brings the rectangle into the record. For the width
    // limit, 4 halves to 2 at level 1 and is refused, while 6 halves to 3 and passes.
    const Case cases[] = {
        {"plain", Info{}, 0},
        {"block size 0", with([](Info& i) { i.blockSize = 0; }), kMG3FormatError},
        {"no bands", with([](Info& i) { i.bands = 0; }), kMG3FormatError},
        {"33 planes", with([](Info& i) { i.planes = 33; }), kMG3FormatError},
        {"2 x 8 image", with([](Info& i) { i.width = 2; }), kMG3FormatError},
        {"level 1 under 3 wide", with([](Info& i) { i.levels = 2; i.width = 4; }), kMG3FormatError},
        {"level 1 exactly 3 wide", with([](Info& i) { i.levels = 2; i.width = 6; }), 0},
        {"minimum above maximum", with([](Info& i) { i.min = 1; i.max = 0; }), kMG3FormatError},
        {"65536 block columns", with([](Info& i) { i.width = 65537 * 2; i.blockSize = 1; i.levels = 0; }),
         kMG3FormatError},
        {"format byte 0", with([](Info& i) { i.format = 0; }), kMG3ReadError},
        {"format byte 6", with([](Info& i) { i.format = 6; }), kMG3ReadError},
        {"forbidden flag 0x1", with([](Info& i) { i.flags = 1; }), kMG3BadVersion},
        {"forbidden flag 0x20000", with([](Info& i) { i.flags = 0x20000; }), kMG3BadVersion},
        {"forbidden flag bit 40", with([](Info& i) { i.flags = 1ull << 40; }), kMG3BadVersion},
        {"allowed flags", with([](Info& i) { i.flags = 0x2 | 0x80 | 0x10000 | 0x4; }), 0},
        {"valid rectangle", with([](Info& i) { i.flags = 0x8000; i.rect[2] = 7; i.rect[3] = 5; }), 0},
        {"rectangle past the tile", with([](Info& i) { i.flags = 0x8000; i.rect[2] = 8; i.rect[3] = 5; }),
         kMG3FormatError},
        {"level offset past the levels", with([](Info& i) { i.flags = 0x8000; i.rect[2] = i.rect[3] = 7; i.levelOffset = 2; }),
         kMG3FormatError},
    };
    for (const Case& c : cases) {
        MemStore m(container({tileObject(c.info)}));
        ASSERT_EQ(m.status, 0u) << c.what;  // the payload is read on the first lookup
        MG3ObjectHeader q;
        // Only the type is set in the query, which is enough to find the single tile in the store.
        q.type = 1;
        MG3Object* o = nullptr;
        EXPECT_EQ(m.store.findObject(q, o), c.status) << c.what;
    }
    Obj withOption = tileObject(Info{});
    // The tile record itself is the plain one accepted above, so the read error comes from the
    // option bytes alone.
    withOption.options = std::make_pair(0, 1);
    MemStore opt(container({withOption}));
    MG3ObjectHeader q;
    q.type = 1;
    MG3Object* o = nullptr;
    EXPECT_EQ(opt.store.findObject(q, o), kMG3ReadError);

    Info cropped;
    // Combines 0x8000 and 0x4, so region and prefix must both be reported from one record.
    cropped.flags = 0x8004;
    cropped.rect[0] = 1;
    cropped.rect[2] = 7;
    cropped.rect[3] = 7;
    MemStore m(container({tileObject(cropped)}));
    const MG3TileObject* t = tileOf(m.store, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->info.region);
    EXPECT_TRUE(t->info.prefix);
    EXPECT_EQ(t->info.valid, (MG3Rect{1, 0, 7, 7}));
}

TEST(MG3TileInfoTest, SubbandTableOfOddSizes)
{
    MG3TileInfo info;
    info.width = 5;
    info.height = 3;
    info.levels = 1;
    info.bands = 1;
    info.blockSize = 2;
    info.valid = {0, 0, 4, 2};
    ASSERT_EQ(info.buildSubbandTable(), 0u);
    // Each row is width, height, block rows, block columns. The low half of an odd size gets the
    // extra sample: 5 splits into 3 and 2, and 3 into 2 and 1. Block counts round up, so a width
    // of 3 with blocks of 2 needs 2 columns. The blocks add up to 2 + 2 + 1 + 2 + 1 = 8.
    const std::uint32_t want[5][4] = {{3, 2, 1, 2}, {3, 2, 1, 2}, {2, 2, 1, 1}, {3, 1, 1, 2}, {2, 1, 1, 1}};
    for (std::uint32_t s = 0; s < 5; ++s) {
        EXPECT_EQ(info.subband(s).width, want[s][0]) << s;
        EXPECT_EQ(info.subband(s).height, want[s][1]) << s;
        EXPECT_EQ(info.subband(s).blockRows, want[s][2]) << s;
        EXPECT_EQ(info.subband(s).blockCols, want[s][3]) << s;
    }
    EXPECT_EQ(info.totalBlocks, 8u);
    // Subband 3 is 3 by 1, so its second block covers only column 2 and row 0, and the inclusive
    // rectangle has equal start and end.
    const MG3Rect edge = info.blockRectOf(3, 1);  // the last column is one sample wide
    EXPECT_EQ(edge, (MG3Rect{2, 0, 2, 0}));
    std::uint32_t w, h;
    // Subband 0 is 3 by 2: block 1 keeps the full height of 2 but has just one column left.
    info.blockSizeOf(0, 1, w, h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 2u);
}

TEST(MG3MemoryModelTest, SettingsVariableAndEstimate)
{
    std::int32_t m = 0;
    // Maps the caller's setting to the internal model number. Settings 3 and 4 both end at model
    // 2, and values outside 1 to 4 are refused.
    const std::pair<std::int32_t, std::int32_t> settings[] = {{1, 4}, {2, 3}, {3, 2}, {4, 2}};
    for (auto [setting, model] : settings) {
        ASSERT_EQ(mg3InternalModel(setting, m), 0u);
        EXPECT_EQ(m, model);
    }
    EXPECT_EQ(mg3InternalModel(0, m), kMG3InvalidMemoryModel);
    EXPECT_EQ(mg3InternalModel(5, m), kMG3InvalidMemoryModel);

    // Matching is case-sensitive and looks only at a prefix: 6 characters for "partial", 4 for
    // "full" and 7 for "default". That is why "partiaX" matches but "defaul" does not. The 9 is no
    // valid model, so getting it back shows that the argument was passed through unchanged.
    const std::pair<const char*, std::int32_t> values[] = {
        {"partial", 3}, {"partiaX", 3}, {"partia", 3}, {"full", 2}, {"fullest", 2},
        {"default", 4}, {"defaults", 4}, {"Full", 9}, {"defaul", 9}, {"", 9},
    };
    for (auto [value, model] : values) {
        setenv("LT_MG3_MEMORY_MODEL", value, 1);
        EXPECT_EQ(applyMemoryModelVariable(9), model) << value;
    }
    // Needed before the chooseMemoryModel calls below as well, because that function reads the
    // same variable.
    unsetenv("LT_MG3_MEMORY_MODEL");
    EXPECT_EQ(applyMemoryModelVariable(9), 9);

    MG3TileInfo info;
    info.width = info.height = 8;
    info.levels = 1;
    info.bands = 2;
    info.planes = 32;
    info.blockSize = 4;
    info.valid = {0, 0, 7, 7};
    ASSERT_EQ(info.buildSubbandTable(), 0u);  // 5 blocks
    // The terms are planes, blocks, bands and 8, plus a constant: 2560 + 11814. The second
    // argument then adds 1.7 per unit, so 1000 adds 1700.
    EXPECT_EQ(estimateTileMemory(info, 0), 32 * 5 * 2 * 8 + 11814);
    EXPECT_EQ(estimateTileMemory(info, 1000), 32 * 5 * 2 * 8 + 1700 + 11814);
    EXPECT_EQ(estimateTileMemory(info, 0x7fffffffffffffffull), INT64_MAX);  // saturates
    EXPECT_EQ(estimateTileMemory(info, 0x8000000000000000ull), INT64_MIN + 11814);

    // Partial only for order 1, layout 2 and option byte A 0; a huge estimate asks for it.
    info.blockOrder = 1;
    info.layout = 2;
    // Solves the estimate for the size at which it reaches 0x10000000, or 268435456. This gives
    // 157894756, whose estimate is about 3 above the limit; 4 less gives an estimate about 4 below
    // it. The two calls that follow therefore test both sides of the switch.
    const std::uint64_t big = static_cast<std::uint64_t>((0x10000000 - 11814 - 2560) / 3.4 * 2) + 2;
    EXPECT_EQ(chooseMemoryModel(4, info, big, 0), kMG3ModelPartial);
    EXPECT_EQ(chooseMemoryModel(4, info, big - 4, 0), kMG3ModelFull);
    EXPECT_EQ(chooseMemoryModel(4, info, 0, 0), kMG3ModelFull);
    // Model 3 asks for partial whatever the size, but an option byte of 1 still forces full.
    EXPECT_EQ(chooseMemoryModel(3, info, 0, 1), kMG3ModelFull);
    // Each pair breaks one of the two conditions and keeps the other, so neither can be dropped
    // unnoticed.
    for (auto [order, layout] : {std::pair{5, 2}, {1, 0}, {1, 3}}) {
        info.blockOrder = static_cast<std::uint8_t>(order);
        info.layout = static_cast<std::uint8_t>(layout);
        EXPECT_EQ(chooseMemoryModel(3, info, 0, 0), kMG3ModelFull) << order << "/" << layout;
    }
    info.blockOrder = 1;
    info.layout = 2;
    EXPECT_EQ(chooseMemoryModel(3, info, 0, 0), kMG3ModelPartial);
    // The variable wins over the model passed in: the same call returned partial one line earlier.
    setenv("LT_MG3_MEMORY_MODEL", "full", 1);
    EXPECT_EQ(chooseMemoryModel(3, info, 0, 0), kMG3ModelFull);
    unsetenv("LT_MG3_MEMORY_MODEL");
}

namespace {

// Makes a one-band tile whose valid rectangle covers the whole image, with the subband table
// already built. It uses EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns one.
MG3TileInfo orderInfo(std::uint32_t w, std::uint32_t h, std::uint8_t levels, std::uint16_t bs)
{
    MG3TileInfo info;
    info.width = w;
    info.height = h;
    info.levels = levels;
    info.bands = 1;
    info.planes = 32;
    info.blockSize = bs;
    info.valid = {0, 0, w - 1, h - 1};
    EXPECT_EQ(info.buildSubbandTable(), 0u);
    return info;
}

// The blocks of a sequence as (subband, block index), position by position.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sequence(const MG3BlockOrder& order)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint64_t p = 0; p < order.total(); ++p) {
        std::uint32_t s, i;
        order.blockAt(p, s, i);
        out.emplace_back(s, i);
    }
    return out;
}

}  // namespace

TEST(MG3BlockOrderTest, InterleavedOrderIsAPermutation)
{
    // A fixed seed makes the 300 sizes the same on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so they are shifted
        // out before the remainder is taken.
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 300; ++i) {
        // Block sizes run from 2 to 64, levels from 1 to 4, and both dimensions from 17 to 513,
        // which mixes odd sizes with partly filled edge blocks.
        const std::uint16_t bs = static_cast<std::uint16_t>(2 + next(63));
        const std::uint8_t levels = static_cast<std::uint8_t>(1 + next(4));
        const std::uint32_t w = 17 + next(497), h = 17 + next(497);
        const MG3TileInfo info = orderInfo(w, h, levels, bs);
        const auto order = MG3BlockOrder::create(1, info);
        ASSERT_NE(order, nullptr) << w << "x" << h << " L" << int(levels) << " bs" << bs;
        ASSERT_EQ(order->total(), info.totalBlocks);
        // Collects the position of each block. The loops visit every block once, so if two shared
        // a position the set would end up smaller than totalBlocks.
        std::set<std::uint64_t> seen;
        for (std::uint32_t s = 0; s < info.subbandCount(); ++s)
            for (std::uint32_t r = 0; r < info.subband(s).blockRows; ++r)
                for (std::uint32_t c = 0; c < info.subband(s).blockCols; ++c) {
                    const std::uint64_t p = order->ordinal(s, r, c);
                    // Despite its likeness to bs, bs2 receives a subband number, not a block size.
                    std::uint32_t bs2, idx;
                    order->blockAt(p, bs2, idx);
                    ASSERT_EQ(bs2, s);
                    // ordinal takes a row and a column while blockAt returns a flat index within
                    // the subband, so blockIndexOf is needed to compare them.
                    ASSERT_EQ(idx, info.blockIndexOf(s, r, c));
                    seen.insert(p);
                }
        ASSERT_EQ(seen.size(), info.totalBlocks);
    }
}

TEST(MG3BlockOrderTest, LiteralSequences)
{
    using Seq = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // One level: S0, LL, HL, LH, HH block row by block row.
    const MG3TileInfo six = orderInfo(6, 6, 1, 2);
    const Seq sixWant = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1},
                         {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
    const auto o6 = MG3BlockOrder::create(1, six);
    ASSERT_NE(o6, nullptr);
    // The subbands are 3 high with blocks of 2: their partial second rows come last.
    EXPECT_EQ(sequence(*o6), sixWant);

    // Two levels: the finest level's blocks first, then S0 and level 1.
    const MG3TileInfo eight = orderInfo(8, 8, 2, 2);
    const auto o8 = MG3BlockOrder::create(1, eight);
    ASSERT_NE(o8, nullptr);
    const Seq got8 = sequence(*o8);
    // The finest level has four 4 by 4 subbands of 4 blocks each, and the five subbands below it
    // are 2 by 2 with one block each: 16 + 5 = 21.
    ASSERT_EQ(got8.size(), 21u);
    // Only membership in subbands 5 to 8 is checked for the first 16 positions, not their exact
    // order.
    for (std::size_t p = 0; p < 16; ++p)
        EXPECT_GE(got8[p].first, 5u) << p;
    const Seq tail = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    EXPECT_EQ(Seq(got8.begin() + 16, got8.end()), tail);

    // Order 5 and a tile without levels: row-major subband by subband.
    const auto flat = MG3BlockOrder::create(5, eight);
    ASSERT_NE(flat, nullptr);
    const Seq gotFlat = sequence(*flat);
    ASSERT_EQ(gotFlat.size(), 21u);
    EXPECT_EQ(gotFlat[0], (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    // Subbands 0 to 4 hold one block each and fill positions 0 to 4, so subband 5 starts at 5.
    // Subband 8 is the last and ends at position 20 with its block 3.
    EXPECT_EQ(gotFlat[5], (std::pair<std::uint32_t, std::uint32_t>{5, 0}));
    EXPECT_EQ(gotFlat[20], (std::pair<std::uint32_t, std::uint32_t>{8, 3}));
    // Without levels there is a single subband of 5 by 5, which blocks of 2 divide into 3 rows and
    // 3 columns. Codes 1 and 5 must then agree, as there is nothing to interleave.
    const MG3TileInfo single = orderInfo(5, 5, 0, 2);
    for (std::uint8_t code : {1, 5}) {
        const auto o = MG3BlockOrder::create(code, single);
        ASSERT_NE(o, nullptr);
        const Seq got = sequence(*o);
        ASSERT_EQ(got.size(), 9u);
        for (std::uint32_t i = 0; i < 9; ++i)
            EXPECT_EQ(got[i], (std::pair<std::uint32_t, std::uint32_t>{0, i}));
    }
    // An order code that create does not support yields a null pointer, so callers must check the
    // result before using it.
    EXPECT_EQ(MG3BlockOrder::create(2, eight), nullptr);
}
