/*
 * Drives the stream classes through one interface: two file streams, a window onto another stream,
 * and a growing memory buffer, followed by the helper functions that copy, close, measure and open
 * them. A file stream goes through init, then open, before it can be read, and the shared file
 * tests run once for each of the two kinds. Test files hold a byte pattern derived from the
 * offset, so a value read back shows where it came from. A window reads at its inner stream's
 * current position, so moving the inner stream affects it.
 */
#include "pixdump/decoder/streams.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace mrsid;

namespace {

// The byte at offset i is i & 0xFF, so offset 990 holds 222. The stream's destructor flushes the
// file before the caller opens it.
std::string writeFile(const std::string& name, std::size_t n)
{
    const std::string path = (testsupport::makeTempDir("streams") / name).string();
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < n; ++i)
        out.put(static_cast<char>(i & 0xFF));
    return path;
}

// init is called through the concrete type, so each branch keeps a typed pointer while the
// unique_ptr already owns the object. A failed EXPECT does not stop the helper, which still
// returns the stream.
std::unique_ptr<ByteStream> openFile(const std::string& path, bool large, const char* mode = "rb")
{
    std::unique_ptr<ByteStream> s;
    if (large) {
        auto* w = new Win32FileStream;
        s.reset(w);
        EXPECT_EQ(w->init(FileSpec(path.c_str()), mode), 0u);
    } else {
        auto* f = new StdioFileStream;
        s.reset(f);
        EXPECT_EQ(f->init(FileSpec(path.c_str()), mode), 0u);
    }
    EXPECT_EQ(s->open(), 0u);
    return s;
}

}  // namespace

// The parameter selects the class under test: false gives StdioFileStream, true gives
// Win32FileStream.
class FileStreams : public ::testing::TestWithParam<bool> {};

TEST_P(FileStreams, ReadSeekTellAndEnd)
{
    const std::string path = writeFile("a.bin", 1000);
    auto s = openFile(path, GetParam());
    EXPECT_TRUE(s->isOpen());
    EXPECT_EQ(s->open(), kStreamInvalidState);
    std::vector<std::uint8_t> buf(2000);
    EXPECT_EQ(s->read(buf.data(), 10), 10u);
    EXPECT_EQ(buf[9], 9);
    EXPECT_EQ(s->tell(), 10);
    EXPECT_EQ(s->seek(-10, kSeekEnd), 0u);
    // The seek left the position at 990 of 1000, so a request for 100 bytes returns the 10 that
    // remain and sets the end flag.
    EXPECT_EQ(s->read(buf.data(), 100), 10u);
    EXPECT_TRUE(s->isEOF());
    EXPECT_EQ(buf[0], 990 & 0xFF);
    // An origin that is none of the known constants gives the generic failure 1.
    EXPECT_EQ(s->seek(5, 99), 1u);
    EXPECT_EQ(streamLength(*s), 1000);
    EXPECT_EQ(s->seek(7, kSeekBegin), 0u);
    EXPECT_EQ(streamLength(*s), 1000);
    EXPECT_EQ(s->tell(), 7);  // the length query keeps the position
    // A duplicate is the same kind over the same data, closed.
    std::unique_ptr<ByteStream> d(s->duplicate());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->isOpen());
    EXPECT_STREQ(d->uri(), ("file://" + path).c_str());
    // Unlike duplicate(), which returns a closed stream, duplicateStream also carries over the
    // position.
    std::unique_ptr<ByteStream> d2(duplicateStream(*s));
    ASSERT_TRUE(d2);
    EXPECT_EQ(d2->tell(), 7);
    EXPECT_EQ(s->close(), 0u);
    // Closed: reads and seeks fail cleanly.
    EXPECT_EQ(s->read(buf.data(), 4), 0u);
    EXPECT_NE(s->seek(0, kSeekBegin), 0u);
    EXPECT_LT(s->tell(), 0);
}

TEST_P(FileStreams, ReadAfterWriteKeepsPosition)
{
    const std::string path = writeFile("b.bin", 100);
    auto s = openFile(path, GetParam(), "r+b");
    const std::uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(s->write(data, 3), 3u);
    std::uint8_t b = 0;
    // C stdio demands a seek or flush between a write and a read on an update stream. None is made
    // here, so the class has to handle the switch itself and go on at offset 3, where the byte is
    // 3.
    EXPECT_EQ(s->read(&b, 1), 1u);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(s->seek(0, kSeekBegin), 0u);
    std::uint8_t back[4];
    EXPECT_EQ(s->read(back, 4), 4u);
    EXPECT_EQ(back[0], 0xAA);
    EXPECT_EQ(back[2], 0xCC);
    EXPECT_EQ(back[3], 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileStreams, ::testing::Values(false, true));

TEST(FileStreamsInit, ArgumentsAndState)
{
    StdioFileStream s;
    EXPECT_EQ(s.open(), kStreamNotInitialized);
    // The cast selects the text overload, as a bare nullptr could also convert to other pointer
    // types.
    EXPECT_EQ(s.init(static_cast<const char*>(nullptr), "rb"), kStreamInvalidArgs);
    EXPECT_EQ(s.init(FileSpec("/x"), nullptr), kStreamInvalidArgs);
    // A path without any text is refused, while the empty string below is accepted.
    EXPECT_EQ(s.init(FileSpec(), "rb"), kStreamInvalidArgs);
    EXPECT_EQ(s.init("", "rb"), 0u);  // an empty text is accepted
    EXPECT_EQ(s.init("rel\\a.sid", "rb"), 0u);
    EXPECT_STREQ(s.uri(), "rel/a.sid");
    EXPECT_NE(s.open(), 0u);  // missing file
    Win32FileStream w;
    // init accepts both a path that does not exist and this mode; failure appears at open.
    EXPECT_EQ(w.init(FileSpec("/nonexistent/x"), "a"), 0u);
    EXPECT_EQ(w.open(), 1u);  // append modes are not offered
}

TEST(FileStreamsInit, StdioSeekOffsetsAre32Bit)
{
    const std::string path = writeFile("c.bin", 10);
    auto s = openFile(path, false);
    // 2147483648 is one more than a signed 32-bit offset can hold, and the next case is one below
    // the minimum. Both are refused as arguments, before any seek.
    EXPECT_EQ(s->seek(std::int64_t{1} << 31, kSeekBegin), kStreamInvalidArgs);
    EXPECT_EQ(s->seek(-(std::int64_t{1} << 31) - 1, kSeekCurrent), kStreamInvalidArgs);
    EXPECT_EQ(s->seek(-(std::int64_t{1} << 31), kSeekCurrent), 1u);  // accepted, the seek itself fails
    EXPECT_EQ(s->seek(-1, kSeekBegin), 1u);
}

TEST(FileStreamsInit, LargeFileBeyond4GiB)
{
    const std::string path = (testsupport::makeTempDir("sparse") / "big.bin").string();
    // The offset is 4294979641; cut to 32 bits it would be 12345, so code that loses the high bits
    // lands in the wrong place.
    const std::int64_t far = (std::int64_t{1} << 32) + 12345;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        const char tail[4] = {'T', 'A', 'I', 'L'};
        // Writing only at the far offset leaves a hole before it, which file systems with sparse
        // files do not store.
        ASSERT_EQ(::pwrite(fd, tail, 4, far), 4);
        ::close(fd);
    }
    EXPECT_EQ(fileSizeOf(FileSpec(path.c_str())), static_cast<std::uint64_t>(far + 4));
    std::unique_ptr<ByteStream> s(openReadStreamBySize(FileSpec(path.c_str())));
    ASSERT_TRUE(s);
    // This size must select the large-file class; the 33-byte file in the last test must select
    // the stdio one.
    EXPECT_NE(dynamic_cast<Win32FileStream*>(s.get()), nullptr);
    EXPECT_EQ(streamLength(*s), far + 4);
    EXPECT_EQ(s->seek(far, kSeekBegin), 0u);
    EXPECT_EQ(s->tell(), far);
    char buf[8] = {};
    EXPECT_EQ(s->read(buf, 8), 4u);
    EXPECT_TRUE(s->isEOF());
    EXPECT_EQ(std::string(buf, 4), "TAIL");
    // A window at the far end reads only within it.
    SubStream sub;
    // The end of a window is exclusive: from far + 1 up to far + 3 it holds the two bytes "AI".
    ASSERT_EQ(sub.init(s.get(), far + 1, far + 3, false), 0u);
    ASSERT_EQ(sub.open(), 0u);
    EXPECT_EQ(sub.read(buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "AI");
}

TEST(SubStreamTest, Window)
{
    const std::string path = writeFile("d.bin", 1000);
    auto inner = openFile(path, true);
    SubStream s;
    // A start beyond the end is refused with 1, and the same object can then be initialised
    // properly.
    EXPECT_EQ(s.init(inner.get(), 200, 100, false), 1u);
    ASSERT_EQ(s.init(inner.get(), 100, 200, false), 0u);
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.tell(), 0);
    std::vector<std::uint8_t> buf(300);
    // The window covers offsets 100 to 199, so 100 of the 150 bytes asked for arrive, and the
    // first has the value 100.
    EXPECT_EQ(s.read(buf.data(), 150), 100u);
    EXPECT_TRUE(s.isEOF());
    EXPECT_EQ(buf[0], 100);
    // A position equal to the window's length is valid and reads nothing; one past it is refused.
    EXPECT_EQ(s.seek(101, kSeekBegin), kStreamInvalidArgs);
    EXPECT_EQ(s.seek(100, kSeekBegin), 0u);
    EXPECT_EQ(s.read(buf.data(), 1), 0u);
    EXPECT_EQ(s.seek(-1, kSeekBegin), kStreamInvalidArgs);
    EXPECT_EQ(s.seek(-5, kSeekEnd), 0u);
    // Position 95 of the window is offset 195 of the file. Adding this count to a 32-bit position
    // would wrap, so the limit has to come from the bytes left.
    EXPECT_EQ(s.read(buf.data(), 0xFFFFFFFFu), 5u);  // a huge count reads what the window holds
    EXPECT_EQ(buf[0], 195);
    // The inner stream moved outside the window (a shared stream): nothing is read.
    ASSERT_EQ(inner->seek(500, kSeekBegin), 0u);
    EXPECT_EQ(s.read(buf.data(), 10), 0u);
    // Offset 10 lies before the window's start, as 500 lay beyond its end; both sides must be
    // checked.
    ASSERT_EQ(inner->seek(10, kSeekBegin), 0u);
    EXPECT_EQ(s.read(buf.data(), 10), 0u);
    EXPECT_STREQ(s.uri(), "lt_substream:");
    std::unique_ptr<ByteStream> d(s.duplicate());
    ASSERT_TRUE(d);
    // This duplicate accepts a seek without open(), unlike those of the file and memory streams.
    // Seeking first puts the inner position back inside the window.
    ASSERT_EQ(d->seek(0, kSeekBegin), 0u);
    EXPECT_EQ(d->read(buf.data(), 1), 1u);
    EXPECT_EQ(buf[0], 100);
}

TEST(MemoryStreamTest, GrowthGapsAndBounds)
{
    MemoryStream m;
    // The second argument must be above 1.0 and below 2.5; 2.0 is accepted.
    EXPECT_EQ(m.init(16, 1.0f), kStreamInvalidArgs);
    EXPECT_EQ(m.init(16, 2.5f), kStreamInvalidArgs);
    ASSERT_EQ(m.init(4, 2.0f), 0u);
    EXPECT_FALSE(m.isOpen());
    std::uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(m.write(b, 4), 0u);  // closed
    ASSERT_EQ(m.open(), 0u);
    // Seeking past the end is allowed and does not change the length. The write then fills the gap
    // with zeros, giving 10 + 4 = 14 bytes.
    ASSERT_EQ(m.seek(10, kSeekBegin), 0u);
    EXPECT_EQ(m.write(b, 4), 4u);
    EXPECT_EQ(m.length(), 14);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(m.data()[i], 0);
    EXPECT_EQ(m.data()[10], 1);
    // A position before the data is refused; -1 exactly gives the generic failure.
    EXPECT_EQ(m.seek(-1, kSeekBegin), 1u);
    // 14 - 20 gives position -6, which is reported as a bad argument, not with the generic 1.
    EXPECT_EQ(m.seek(-20, kSeekEnd), kStreamInvalidArgs);
    EXPECT_EQ(m.seek(std::int64_t{1} << 31, kSeekBegin), kStreamInvalidArgs);
    EXPECT_EQ(m.seek(-4, kSeekEnd), 0u);
    std::uint8_t r[8] = {};
    EXPECT_EQ(m.read(r, 8), 4u);
    EXPECT_TRUE(m.isEOF());
    EXPECT_EQ(r[3], 4);
    EXPECT_EQ(m.read(r, 1), 0u);
    // Beyond the end: reading returns nothing and leaves the position at the length.
    ASSERT_EQ(m.seek(100, kSeekBegin), 0u);
    EXPECT_EQ(m.read(r, 1), 0u);
    EXPECT_EQ(m.tell(), 14);
    // A need above 2 GiB fails with the memory status and the data stays.
    ASSERT_EQ(m.seek(0x7ffffff0, kSeekBegin), 0u);
    std::vector<std::uint8_t> big(64);
    // 0x7ffffff0 + 64 is 48 bytes above 2 GiB. The write itself returns just 0, so the cause has
    // to be read from lastError().
    EXPECT_EQ(m.write(big.data(), 64), 0u);
    EXPECT_EQ(m.lastError(), kStreamOutOfMemory);
    EXPECT_EQ(m.length(), 14);
    std::unique_ptr<ByteStream> d(m.duplicate());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->isOpen());
    ASSERT_EQ(d->open(), 0u);
    ASSERT_EQ(d->seek(10, kSeekBegin), 0u);
    EXPECT_EQ(d->read(r, 4), 4u);
    EXPECT_EQ(r[0], 1);
    EXPECT_STREQ(m.uri(), "lt_dynamicmemstream:");
    EXPECT_EQ(m.close(), 0u);
    EXPECT_EQ(m.tell(), -1);
}

TEST(StreamFunctions, CopyCloseAndFileQueries)
{
    std::unique_ptr<ByteStream> src(newMemoryStream());
    std::unique_ptr<ByteStream> dst(newMemoryStream());
    std::vector<std::uint8_t> data(200000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    // newMemoryStream returns a stream that is already open, so no open() comes before this write.
    ASSERT_EQ(src->write(data.data(), static_cast<std::uint32_t>(data.size())), data.size());
    // The write left the source at its end, and the copy starts from the current position.
    ASSERT_EQ(src->seek(0, kSeekBegin), 0u);
    EXPECT_EQ(copyStream(*dst, *src, 150000), 0u);
    EXPECT_EQ(streamLength(*dst), 150000);
    auto* mem = static_cast<MemoryStream*>(dst.get());
    EXPECT_EQ(mem->data()[149999], data[149999]);

    // closeStream takes the pointer by reference and sets it to null, so ownership is released
    // first; a second call with null returns 0.
    ByteStream* p = src.release();
    EXPECT_EQ(closeStream(p), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(closeStream(p), 0u);

    const auto dir = testsupport::makeTempDir("q");
    const std::string f = writeFile("e.bin", 33);
    EXPECT_TRUE(fileExists(FileSpec(f.c_str())));
    EXPECT_FALSE(isDirectory(FileSpec(f.c_str())));
    EXPECT_TRUE(isDirectory(FileSpec(dir.c_str())));
    // A missing file gives all ones, which keeps it distinct from an empty file of size 0.
    EXPECT_EQ(fileSizeOf(FileSpec((dir / "none").c_str())), ~std::uint64_t{0});
    EXPECT_FALSE(fileExists(FileSpec((dir / "none").c_str())));
    FileInfo info;
    EXPECT_EQ(fileInfo(FileSpec(f.c_str()), info), 0);
    EXPECT_EQ(info.size, 33u);
    EXPECT_GT(info.written, 0);
    std::unique_ptr<ByteStream> small(openReadStreamBySize(FileSpec(f.c_str())));
    EXPECT_NE(dynamic_cast<StdioFileStream*>(small.get()), nullptr);
    EXPECT_EQ(openReadStream(FileSpec((dir / "none").c_str())), nullptr);
}
