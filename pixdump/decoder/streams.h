/*
 * Puts files, windows onto other streams and memory behind one abstract interface, so code holding
 * a ByteStream can read, write and seek without knowing where the bytes live. Each implementation
 * is default-constructed and gets its source through init; open and close are separate calls. The
 * file streams and the memory stream keep their own handle or flag to tell whether they are open,
 * while a window asks its inner stream. The free functions at the end deal in ByteStream pointers
 * and references, so their callers need not name a concrete class.
 */
#pragma once
// Byte streams with 64-bit positions: files, windows onto other streams, growable memory.
#include "pixdump/decoder/filespec.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace mrsid {

// These are not the C library's numbers. SEEK_END is commonly 2, the value of kSeekBegin here, so
// an origin must be translated before it reaches fseek or lseek.
enum SeekOrigin : int { kSeekBegin = 2, kSeekCurrent = 3, kSeekEnd = 4 };

constexpr Status kStreamNotInitialized = 145003;
constexpr Status kStreamInvalidArgs = 145011;
constexpr Status kStreamInvalidState = 145012;
constexpr Status kStreamOutOfMemory = 145013;

class ByteStream {
public:
    // Virtual, so deleting through a ByteStream pointer also runs the destructor of the concrete
    // stream.
    virtual ~ByteStream() = default;
    virtual bool isEOF() = 0;
    virtual bool isOpen() = 0;
    virtual Status open() = 0;
    virtual Status close() = 0;
    // The count is 32 bits wide although positions have 64, so a transfer of 4 GiB or more takes
    // several calls.
    virtual std::uint32_t read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t write(const void* buffer, std::uint32_t count) = 0;
    virtual Status seek(std::int64_t offset, int origin) = 0;
    virtual std::int64_t tell() = 0;
    virtual ByteStream* duplicate() = 0;
    virtual Status lastError() = 0;
    virtual const char* uri() = 0;
};

// Over the C standard file functions; seek offsets limited to 32 bits.
class StdioFileStream : public ByteStream {
public:
    StdioFileStream() = default;
    ~StdioFileStream() override;
    Status init(const char* ansiPath, const char* mode);
    Status init(const FileSpec& path, const char* mode);
    Status initUtf8(const char* utf8Path, const char* mode);
    Status init(const char16_t* path, const char16_t* mode);

    bool isEOF() override;
    bool isOpen() override { return file_ != nullptr; }
    Status open() override;
    Status close() override;
    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    Status seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    ByteStream* duplicate() override;
    // Constant, whatever happened before; it equals the value MemoryStream starts with. Judge a
    // call by its own result.
    Status lastError() override { return 1; }
    const char* uri() override { return uri_.c_str(); }

private:
    std::FILE* file_ = nullptr;
    // C requires a reposition or a flush between reading and writing the same update-mode FILE, so
    // the kind of the last operation has to be remembered.
    int lastOp_ = 1;  // 1 none or seek, 2 read, 3 write
    // file_ is null both before init and while closed; this flag lets the two states be told
    // apart.
    bool initialised_ = false;
    FileSpec path_;
    std::string mode_;
    std::string uri_;
};

// Over a POSIX file descriptor; full 64-bit positions.
class Win32FileStream : public ByteStream {
public:
    Win32FileStream() = default;
    ~Win32FileStream() override;
    Status init(const char* ansiPath, const char* mode);
    Status init(const FileSpec& path, const char* mode);

    bool isEOF() override { return eof_; }
    bool isOpen() override { return fd_ >= 0; }
    Status open() override;
    Status close() override;
    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    Status seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    ByteStream* duplicate() override;
    Status lastError() override { return 1; }
    const char* uri() override { return uri_.c_str(); }

private:
    // -1 rather than 0, because 0 is a valid descriptor; isOpen relies on this.
    int fd_ = -1;
    // A bare descriptor has no end-of-file indicator as a FILE has, so the stream keeps its own.
    bool eof_ = false;
    bool initialised_ = false;
    FileSpec path_;
    std::string mode_;
    std::string uri_;
};

// The window [start, end) of an inner stream.
class SubStream : public ByteStream {
public:
    SubStream() = default;
    ~SubStream() override;
    // Both bounds are positions in inner: start 100 and end 150 give 50 bytes, the last at 149.
    // With ownsInner false, inner must outlive this window, which holds just a raw pointer to it.
    Status init(ByteStream* inner, std::int64_t start, std::int64_t end, bool ownsInner);

    bool isEOF() override { return eof_; }
    // The window has no open state of its own: closing the inner stream elsewhere closes the
    // window too. The null test covers a window before init.
    bool isOpen() override { return inner_ && inner_->isOpen(); }
    Status open() override;
    Status close() override;
    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    Status seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    ByteStream* duplicate() override;
    Status lastError() override { return 1; }
    const char* uri() override { return "lt_substream:"; }

private:
    void release();

    ByteStream* inner_ = nullptr;
    bool ownsInner_ = false;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    // Kept apart from the inner stream's flag, since the window can end long before the inner
    // stream does.
    bool eof_ = false;
};

// A growable stream in memory.
class MemoryStream : public ByteStream {
public:
    using AllocFn = void* (*)(std::size_t);
    using FreeFn = void (*)(void*);
    using ReallocFn = void* (*)(void*, std::size_t);

    MemoryStream() = default;
    ~MemoryStream() override;
    // The three functions must belong to one allocator, because a block obtained from one is
    // handed to the others.
    Status init(std::uint32_t initialSize, AllocFn alloc, FreeFn free, ReallocFn realloc, float growthFactor);
    Status init(std::uint32_t initialSize, float growthFactor);

    bool isEOF() override { return eof_; }
    bool isOpen() override { return open_; }
    Status open() override;
    Status close() override;
    std::uint32_t read(void* buffer, std::uint32_t count) override;
    std::uint32_t write(const void* buffer, std::uint32_t count) override;
    Status seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    ByteStream* duplicate() override;
    Status lastError() override { return lastError_; }
    const char* uri() override { return "lt_dynamicmemstream:"; }

    // Fetch this again after a write: growing the buffer may move the block and leave an older
    // pointer dangling. Null as long as nothing is allocated.
    const std::uint8_t* data() const { return data_; }
    std::int64_t length() const { return length_; }

private:
    bool grow(std::int64_t need);

    std::uint8_t* data_ = nullptr;
    std::uint32_t initialSize_ = 0;
    std::int64_t capacity_ = 0;
    // Bytes of content, as opposed to capacity_, the bytes allocated; the two differ once the
    // buffer grows ahead of need.
    std::int64_t length_ = 0;
    // -1 can be no real offset, so a new stream, whose open_ is false, has no position that could
    // pass for the start.
    std::int64_t position_ = -1;
    bool open_ = false;
    AllocFn alloc_ = nullptr;
    FreeFn free_ = nullptr;
    ReallocFn realloc_ = nullptr;
    Status lastError_ = 1;
    bool eof_ = false;
    float growth_ = 1.6f;
};

struct FileInfo {
    std::uint64_t size = 0;
    bool isDirectory = false;
    std::int64_t created = 0, accessed = 0, written = 0;  // seconds since 1970-01-01 UTC
};

ByteStream* openReadStream(const FileSpec& path);
ByteStream* openLargeReadStream(const FileSpec& path);
ByteStream* newMemoryStream();
// Binds to a ByteStream* variable itself, so the function can change the caller's pointer. A
// variable of type SubStream* or a temporary does not compile here.
Status closeStream(ByteStream*& stream);
std::int64_t streamLength(ByteStream& stream);
ByteStream* duplicateStream(ByteStream& stream);
// Destination comes first, as in memcpy; both parameters have the same type, so the compiler does
// not catch a swap.
Status copyStream(ByteStream& destination, ByteStream& source, std::uint64_t count);
std::uint64_t fileSizeOf(const FileSpec& path);
bool fileExists(const FileSpec& path);
bool isDirectory(const FileSpec& path);
int fileInfo(const FileSpec& path, FileInfo& info);

// Opens a reader's stream for a file: the large-file stream above 0x7ffffffe bytes.
ByteStream* openReadStreamBySize(const FileSpec& path);

}  // namespace mrsid
