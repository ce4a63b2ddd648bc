/*
 * Checks the status catalogue, the recording of statuses into a context, the path type with its
 * UTF-8 and UTF-16 conversions, and the recursive mutex. The record calls write through the shared
 * pointer statusData: with null there they do nothing, and with a context set they collect records
 * that endStatus moves from building to finished. A test that sets the pointer has to clear it
 * again, because another one requires it to be null on entry. Path edits take pathMutex
 * themselves, so the mutex tests also cover editing a path while the caller already holds that
 * lock.
 */
#include "pixdump/decoder/filespec.h"
#include "pixdump/decoder/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace mrsid;

TEST(Status, CatalogueTexts)
{
    // The same text may stand under several codes, as "unsupported datatype" does for 50001, 50201
    // and 50602, so a text does not identify its code. The %F in 50613 is expected back
    // unexpanded: statusMessage returns the raw catalogue text.
    const struct {
        Status code;
        const char* text;
    } rows[] = {
        {0, "Success"}, {1, "Failure"}, {3010, "critical section initialization failure"},
        {3020, "mutex close error"}, {3021, "mutex lock error"}, {3022, "mutex unlock error"},
        {3100, "locale could not be set"}, {145003, "stream not initialized"}, {145011, "invalid arguments"},
        {145012, "stream in invalid state"}, {145013, "out of memory"}, {50001, "unsupported datatype"},
        {50003, "invalid argument to function"}, {50006, "error reading file"},
        {50010, "error in world file name"}, {50012, "scene larger than 2GB"},
        {50013, "invalid or empty scene specified"}, {50014, "specified scene out of range of image"},
        {50015, "scene magnification out of range"}, {50016, "impedance mismatch - datatype"},
        {50017, "impedance mismatch - colorspace"}, {50018, "impedance mismatch - number of bands"},
        {50019, "unsupported colorspace"}, {50021, "datatype mismatch"}, {50026, "error reading metadata"},
        {50027, "specified scene size differs from buffer size"}, {50201, "unsupported datatype"},
        {50203, "invalid argument"}, {50206, "incompatible X resolutions"}, {50207, "incompatible Y resolutions"},
        {50212, "incompatible X resolutions - not scalable"}, {50213, "incompatible Y resolutions - not scalable"},
        {50215, "unsupported colorspace"}, {50216, "memory allocation failed"},
        {50232, "invalid or empty scene specified"}, {50501, "internal error"}, {50503, "tag not found"},
        {50504, "duplicate tag"}, {50505, "internal error - from old Metadata"},
        {50507, "bad format for given tag"}, {50601, "unsupported colorspace"}, {50602, "unsupported datatype"},
        {50603, "invalid memory model"}, {50605, "error reading metadata"}, {50607, "invalid mrsid file format"},
        {50612, "unknown tile image format"}, {50613, "can't open file: %F"}, {51305, "invalid DOQ metadata"},
        {51306, "GDAL_DATA not set"}, {8001, "mg2d internal error"}, {8008, "mg2d internal error"},
        {8009, "mg2d internal error"}, {8011, "mg2d internal error"}, {8021, "mg2d internal error"},
        {8023, "mg2d internal error"}, {8028, "mg2d internal error"}, {8022, "Error decoding image"},
        {8040, "Interrupt"}, {8101, "mg2 read error"}, {8103, "mg2 i/o error"}, {8104, "not a MG2 file"},
        {8105, "unsupported version of mg2"}, {8106, "bad mg2 file marker"},
        {8114, "mg2 something went very wrong"}, {8117, "support is larger than the image"},
        {8118, "bad color space conversion"}, {2001, "mg3 read error"}, {2002, "mg3 write error"},
        {2004, "mg3 IO error"}, {2005, "mg3 format error"}, {2006, "mg3 bad version"},
        {2009, "mg3 bad argument"}, {2010, "mg3 bad context"}, {2012, "mg3 out of memory"},
        {2014, "mg3 NOTREACHED"}, {2015, "mg3 status invalid"}, {2020, "mg3 integer overflow"},
    };
    for (const auto& r : rows) {
        const char* text = statusMessage(r.code);
        // An unknown code yields null, and the ASSERT ends the test at the first such row and
        // prints its code.
        ASSERT_NE(text, nullptr) << r.code;
        EXPECT_STREQ(text, r.text) << r.code;
    }
    // The rows above hold just some codes of this range. The loop covers the rest, such as 8012,
    // and skips 8022, which has a text of its own.
    for (Status code = 8011; code <= 8028; ++code) {
        if (code != 8022) {
            EXPECT_STREQ(statusMessage(code), "mg2d internal error") << code;
        }
    }
    // Allocation failure has no row; base rows are not failure texts.
    EXPECT_EQ(statusMessage(8), nullptr);
    EXPECT_EQ(statusMessage(145000), nullptr);
}

TEST(Status, CodesUniqueExceptCoreBaseAndMax)
{
    // A multiset keeps repeated codes, so count() can reveal them; a set would hide a duplicate.
    std::multiset<std::int32_t> codes;
    for (std::size_t i = 0; i < StatusMessageCount; ++i)
        codes.insert(StatusMessageTable[i].code);
    for (std::int32_t c : codes)
        EXPECT_EQ(codes.count(c), c == 50000 ? 2u : 1u) << c;
}

TEST(Status, RecordsWithoutContextDoNothing)
{
    // With a context still set, the calls below would record into it and the test would prove
    // nothing, so it stops here.
    ASSERT_EQ(statusData, nullptr);
    pushStatus(50613);
    addStatusString("x");
    addStatusFileSpec(FileSpec("/a.sid"));
    endStatus();
    EXPECT_EQ(statusData, nullptr);
}

TEST(Status, RecordsWithContext)
{
    StatusData ctx;
    // The context lives on this stack frame, so the shared pointer must not outlast the test.
    statusData = &ctx;
    pushStatus(50613);
    addStatusFileSpec(FileSpec("/data/a.sid"));
    // A null string still produces a record, which keeps its place in the order with a null text.
    addStatusString(nullptr);
    // Records stay out of finished until endStatus, so a reader of finished does not see a
    // half-built group.
    EXPECT_TRUE(ctx.finished.empty());
    endStatus();
    // Cleared before the ASSERT below, which returns from the test on failure and would otherwise
    // leave the pointer aimed at a dead object.
    statusData = nullptr;
    ASSERT_EQ(ctx.finished.size(), 3u);
    // The kind number tells which class a record may be cast to: 2 for a status, 7 for a path, 6
    // for a string. The order is that of the calls.
    EXPECT_EQ(ctx.finished[0]->kind(), 2);
    EXPECT_EQ(static_cast<RecordStatus&>(*ctx.finished[0]).code(), 50613u);
    EXPECT_EQ(ctx.finished[1]->kind(), 7);
    EXPECT_STREQ(static_cast<RecordFileSpec&>(*ctx.finished[1]).fileSpec().utf8(), "/data/a.sid");
    EXPECT_EQ(ctx.finished[2]->kind(), 6);
    EXPECT_EQ(static_cast<RecordString&>(*ctx.finished[2]).text(), nullptr);
    EXPECT_TRUE(ctx.building.empty());
}

TEST(FileSpecTest, JoinExtensionAbsolute)
{
    FileSpec a;
    a.join("/data/", "img.sid");
    EXPECT_STREQ(a.utf8(), "/data/img.sid");
    // Trailing slashes of the first part collapse into one separator, so "/data/", "/data//" and
    // "/data" give the same result.
    a.join("/data//", "img.sid");
    EXPECT_STREQ(a.utf8(), "/data/img.sid");
    a.join("/data", "sub", "img.sid");
    EXPECT_STREQ(a.utf8(), "/data/sub/img.sid");
    // A null part ends the list: "ignored" is not appended, and no slash is added after "/data".
    a.join("/data", nullptr, "ignored");
    EXPECT_STREQ(a.utf8(), "/data");
    a.join("///", "x");  // the removal stops at the start of the text
    EXPECT_STREQ(a.utf8(), "/x");

    // The search for the dot is not confined to the last path component, so a dot in a directory
    // name counts.
    EXPECT_EQ(FileSpec("/dir.v2/image").extension(), "v2/image");
    EXPECT_EQ(FileSpec("img").extension(), "");
    FileSpec b("img");
    b.replaceExtension("sdw");
    // Without an extension to replace, the dot is added along with the new text.
    EXPECT_STREQ(b.utf8(), "img.sdw");
    FileSpec c("/x/a.sid");
    // A null extension removes the old text but keeps the dot.
    c.replaceExtension(nullptr);
    EXPECT_STREQ(c.utf8(), "/x/a.");

    EXPECT_TRUE(FileSpec("/a.sid").isAbsolute());
    EXPECT_FALSE(FileSpec("a.sid").isAbsolute());

    FileSpec empty;
    // An unset path returns null rather than "" from its text getters, so callers must check
    // before using the pointer; extension() still returns an empty string.
    EXPECT_EQ(empty.utf8(), nullptr);
    EXPECT_EQ(empty.wide(), nullptr);
    EXPECT_EQ(empty.ansi(), nullptr);
    EXPECT_EQ(empty.extension(), "");
}

TEST(FileSpecTest, UnicodeForms)
{
    // The three characters take two, three and four bytes in UTF-8; the last one becomes a
    // surrogate pair in UTF-16, so the round trip covers each multi-byte length.
    const char* path = "/tmp/\xC3\xA5\xE6\x97\xA5\xF0\x9F\x98\x80.sid";  // å, 日, 😀
    FileSpec f(path);
    EXPECT_STREQ(f.utf8(), path);
    EXPECT_STREQ(f.ansi(), path);
    const std::u16string wide = f.wide();
    EXPECT_EQ(wide, u"/tmp/\u00e5\u65e5\U0001F600.sid");
    FileSpec g(wide.c_str());
    EXPECT_STREQ(g.utf8(), path);
    // A copy carries the text, and assignment replaces it.
    FileSpec h(g);
    EXPECT_STREQ(h.utf8(), path);
    h = FileSpec("/other");
    EXPECT_STREQ(h.utf8(), "/other");
}

TEST(FileSpecTest, StrictConversionsStopAtIllFormedInput)
{
    const struct {
        const char* in;
        std::u16string prefix;
    } cases[] = {
        {"ab\xC0\xAF", u"ab"},            // overlong
        {"a\xED\xA0\x80z", u"a"},         // surrogate
        {"a\xF4\x90\x80\x80", u"a"},      // above U+10FFFF
        {"ab\xE6\x97", u"ab"},            // truncated
        {"\xFF", u""},
    };
    for (const auto& c : cases) {
        // Starts as true, so a false afterwards can only come from the conversion. The text before
        // the first bad sequence is still returned.
        bool ok = true;
        EXPECT_EQ(utf8ToUtf16(c.in, &ok), c.prefix) << c.in;
        EXPECT_FALSE(ok);
    }
    bool ok = true;
    // A low surrogate with no high one before it stops the conversion, so "b" is lost; the next
    // case ends on an unpaired high surrogate. The explicit std::u16string makes + append a
    // character instead of moving a pointer.
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"a") + char16_t(0xDC00) + u"b", &ok), "a");
    EXPECT_FALSE(ok);
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800), &ok), "a");
    EXPECT_FALSE(ok);
    // A path of bytes that are not UTF-8 is kept whole, never cut to a prefix.
    EXPECT_STREQ(FileSpec("/tmp/a\xFF.sid").utf8(), "/tmp/a\xFF.sid");
}

TEST(MutexTest, RecursiveLockAndClose)
{
    Mutex m(0);
    EXPECT_EQ(m.lock(), 0u);
    EXPECT_EQ(m.lock(), 0u);
    // Each lock needs its own unlock, hence two of them before close.
    EXPECT_EQ(m.unlock(), 0u);
    EXPECT_EQ(m.unlock(), 0u);
    EXPECT_EQ(m.close(), 0u);
    // After close the lock attempt reports 3021, the catalogue's "mutex lock error", instead of
    // blocking.
    EXPECT_EQ(m.lock(), 3021u);
    {
        ScopedLock a(pathMutex);
        // The second lock is taken by the same thread; a mutex that is not recursive would hang
        // here.
        ScopedLock b(pathMutex);
        FileSpec f("/x.sid");
        f.replaceExtension("sdw");  // takes pathMutex again while it is held
        EXPECT_STREQ(f.utf8(), "/x.sdw");
    }
    // Callers must get one shared object from every call, or they would not exclude each other.
    EXPECT_EQ(&geoMutex(), &geoMutex());
}
