/*
 * Implements byte streams over a stdio file, a POSIX descriptor, a window of another stream and a
 * growable memory buffer, with helpers that open, copy, measure and duplicate them. A stream is
 * set up by init, which for files only records path and mode, and becomes usable after open. Reads
 * and writes return byte counts, while the other operations mostly return a status with 0 for
 * success. A window keeps no position of its own: it works through the position of its inner
 * stream, which other users may move. Functions that return a stream pointer hand ownership to the
 * caller and use null for failure.
 */
#include "pixdump/decoder/streams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mrsid {

namespace {

bool fitsInt32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

std::string makeUri(const FileSpec& path)
{
    std::string u = path.isAbsolute() ? std::string("file://") + path.utf8() : std::string(path.utf8());
    for (char& c : u)
        if (c == '\\')
            c = '/';
    return u;
}

// Gives -1 for an unknown origin, which callers test before they seek.
int whence(int origin)
{
    switch (origin) {
    case kSeekBegin: return SEEK_SET;
    case kSeekCurrent: return SEEK_CUR;
    case kSeekEnd: return SEEK_END;
    default: return -1;
    }
}

// A second stream over the same file, opened by its own init; nullptr when that fails.
template <class Stream>
ByteStream* reopened(const FileSpec& path, const std::string& mode)
{
    auto* s = new (std::nothrow) Stream;
    if (!s)
        return nullptr;
    // Only init runs here, so the new stream comes back closed and the caller must open it.
    if (s->init(path, mode.c_str()) != 0) {
        delete s;
        return nullptr;
    }
    return s;
}

}  // namespace

// --- StdioFileStream ---------------------------------------------------------------------

StdioFileStream::~StdioFileStream()
{
    if (file_)
        std::fclose(file_);
}

Status StdioFileStream::init(const char* ansiPath, const char* mode)
{
    if (!ansiPath || !mode)
        return kStreamInvalidArgs;
    return init(FileSpec(ansiPath), mode);
}

Status StdioFileStream::initUtf8(const char* utf8Path, const char* mode)
{
    if (!utf8Path || !mode)
        return kStreamInvalidArgs;
    FileSpec spec;
    spec.join(utf8Path);
    return init(spec, mode);
}

// The converted mode lives in a local string, which is enough because the called init stores its
// own copy.
Status StdioFileStream::init(const char16_t* path, const char16_t* mode)
{
    if (!path || !mode)
        return kStreamInvalidArgs;
    const std::string m = utf16ToUtf8(mode);
    return init(FileSpec(path), m.c_str());
}

// Does not touch the disk, so a missing file shows up only in open. Bad arguments are refused
// before the old file is closed, which leaves the stream as it was.
Status StdioFileStream::init(const FileSpec& path, const char* mode)
{
    if (path.empty() || !mode)
        return kStreamInvalidArgs;
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    path_ = path;
    mode_ = mode;
    uri_ = makeUri(path_);
    // lastOp_ is 1 after init, open or a seek, 2 after a read and 3 after a write. Read and write
    // use it to notice a change of direction.
    lastOp_ = 1;
    initialised_ = true;
    return 0;
}

Status StdioFileStream::open()
{
    if (file_)
        return kStreamInvalidState;
    if (!initialised_)
        return kStreamNotInitialized;
    // At most ten mode characters, as the wide mode buffer allows.
    const std::string mode = mode_.substr(0, 10);
    file_ = std::fopen(path_.ansi(), mode.c_str());
    if (!file_) {
        // errno values would read as decoder statuses (8 is "allocation failed"): one generic failure.
        return 1;
    }
    lastOp_ = 1;
    return 0;
}

Status StdioFileStream::close()
{
    if (!file_)
        return 0;
    const int r = std::fclose(file_);
    // Cleared even when fclose fails, since the FILE may not be used again after that call.
    file_ = nullptr;
    return r == 0 ? 0 : 1;
}

// True only once a read has run into the end; standing exactly at the end is not enough.
bool StdioFileStream::isEOF() { return file_ && std::feof(file_); }

std::uint32_t StdioFileStream::read(void* buffer, std::uint32_t count)
{
    if (!file_ || !buffer)
        return 0;
    // C requires a positioning call between a write and a following read on the same FILE. Seeking
    // by zero meets that rule without moving the position.
    if (lastOp_ == 3)
        fseeko(file_, 0, SEEK_CUR);
    lastOp_ = 2;
    return static_cast<std::uint32_t>(std::fread(buffer, 1, count, file_));
}

std::uint32_t StdioFileStream::write(const void* buffer, std::uint32_t count)
{
    if (!file_ || !buffer)
        return 0;
    // The same rule in the other direction: a read must be followed by a positioning call before a
    // write.
    if (lastOp_ == 2)
        fseeko(file_, 0, SEEK_CUR);
    lastOp_ = 3;
    return static_cast<std::uint32_t>(std::fwrite(buffer, 1, count, file_));
}

Status StdioFileStream::seek(std::int64_t offset, int origin)
{
    // Offsets are held to 32 bits here, so 2147483648 is refused. Win32FileStream::seek has no
    // such limit.
    if (!fitsInt32(offset))
        return kStreamInvalidArgs;
    const int w = whence(origin);
    if (w < 0)
        return 1;
    if (!file_)
        return kStreamInvalidState;
    lastOp_ = 1;
    return fseeko(file_, static_cast<off_t>(offset), w) == 0 ? 0 : 1;
}

std::int64_t StdioFileStream::tell()
{
    if (!file_)
        return -1;
    return static_cast<std::int64_t>(ftello(file_));
}

// The copy opens the file by path again, so it has its own position and shares no handle with this
// stream.
ByteStream* StdioFileStream::duplicate()
{
    return reopened<StdioFileStream>(path_, mode_);
}

// --- Win32FileStream (POSIX descriptor) -------------------------------------------------

Win32FileStream::~Win32FileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Status Win32FileStream::init(const char* ansiPath, const char* mode)
{
    if (!ansiPath || !mode)
        return kStreamInvalidArgs;
    return init(FileSpec(ansiPath), mode);
}

Status Win32FileStream::init(const FileSpec& path, const char* mode)
{
    if (path.empty() || !mode)
        return kStreamInvalidArgs;
    if (fd_ >= 0) {
        ::close(fd_);
        // -1 marks a closed stream. Tests use >= 0 because descriptor 0 is valid.
        fd_ = -1;
    }
    path_ = path;
    mode_ = mode;
    uri_ = makeUri(path_);
    initialised_ = true;
    return 0;
}

Status Win32FileStream::open()
{
    if (fd_ >= 0)
        return kStreamInvalidState;
    if (!initialised_)
        return kStreamNotInitialized;
    eof_ = false;
    // The letter r is looked for before w, and b has no effect: "rb" gives O_RDONLY, "r+b" gives
    // O_RDWR, and "w" creates or empties the file for writing. A mode with neither letter, such as
    // "a", fails with 1.
    const bool plus = mode_.find('+') != std::string::npos;
    int flags = O_CLOEXEC;
    if (mode_.find('r') != std::string::npos)
        flags |= plus ? O_RDWR : O_RDONLY;
    else if (mode_.find('w') != std::string::npos)
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    else
        return 1;
    fd_ = ::open(path_.ansi(), flags, 0666);
    return fd_ >= 0 ? 0 : 1;
}

Status Win32FileStream::close()
{
    if (fd_ < 0)
        return 0;
    const int r = ::close(fd_);
    // Reset whatever close returned, so a later call cannot close a number that the system has
    // since given to another file.
    fd_ = -1;
    return r == 0 ? 0 : 1;
}

std::uint32_t Win32FileStream::read(void* buffer, std::uint32_t count)
{
    if (fd_ < 0 || !buffer)
        return 0;
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    // The system may deliver fewer bytes than asked, so the loop goes on until count is met, the
    // file ends or an error occurs. Each call is capped: a count of 0xffffffff takes at least
    // three, of 0x7ffff000, 0x7ffff000 and 0x1fff bytes.
    while (done < count) {
        const std::size_t chunk = std::min<std::uint32_t>(count - done, 0x7ffff000u);
        const ssize_t r = ::read(fd_, p + done, chunk);
        // A signal interrupted the call before any data moved, so the same chunk is tried again.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::uint32_t>(r);
    }
    // A read that stops exactly at the last byte does not set the flag; it takes one that comes up
    // short.
    if (done < count)
        eof_ = true;
    return done;
}

std::uint32_t Win32FileStream::write(const void* buffer, std::uint32_t count)
{
    eof_ = false;
    if (fd_ < 0 || !buffer)
        return 0;
    auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t chunk = std::min<std::uint32_t>(count - done, 0x7ffff000u);
        const ssize_t r = ::write(fd_, p + done, chunk);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::uint32_t>(r);
    }
    // A result below count tells the caller that the write stopped early; the bytes counted have
    // already been handed to the system.
    return done;
}

Status Win32FileStream::seek(std::int64_t offset, int origin)
{
    const int w = whence(origin);
    if (w < 0)
        return 1;
    eof_ = false;
    if (fd_ < 0)
        return kStreamInvalidState;
    return ::lseek(fd_, static_cast<off_t>(offset), w) < 0 ? 1 : 0;
}

std::int64_t Win32FileStream::tell()
{
    if (fd_ < 0)
        return -1;
    return static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

ByteStream* Win32FileStream::duplicate()
{
    return reopened<Win32FileStream>(path_, mode_);
}

// --- SubStream ---------------------------------------------------------------------------

SubStream::~SubStream() { release(); }

// The inner stream is closed even when it is only borrowed, but deleted only when owned. Closing
// comes first because it needs the object alive.
void SubStream::release()
{
    if (!inner_)
        return;
    close();
    if (ownsInner_)
        delete inner_;
    inner_ = nullptr;
    ownsInner_ = false;
}

// The window covers start up to but not including end, and may be empty. On failure the caller
// keeps ownership of inner. The old inner stream is released first, so an owned one must not be
// passed in again.
Status SubStream::init(ByteStream* inner, std::int64_t start, std::int64_t end, bool ownsInner)
{
    release();
    inner_ = inner;
    start_ = start;
    end_ = end;
    eof_ = false;
    if (!inner || end < start || start < 0) {
        inner_ = nullptr;
        return 1;
    }
    ownsInner_ = ownsInner;
    return 0;
}

Status SubStream::open()
{
    eof_ = false;
    if (!inner_)
        return kStreamNotInitialized;
    // A shared inner stream may already be open, and opening it twice can fail, as the file
    // streams here do. The seek to the window start happens in both cases.
    if (!inner_->isOpen()) {
        const Status s = inner_->open();
        if (s != 0)
            return s;
    }
    return inner_->seek(start_, kSeekBegin);
}

Status SubStream::close() { return inner_ ? inner_->close() : 0; }

std::uint32_t SubStream::read(void* buffer, std::uint32_t count)
{
    if (!inner_)
        return 0;
    const std::int64_t p = inner_->tell();
    // A shared inner stream may have been moved outside the window: read nothing then.
    if (p < start_ || p > end_) {
        // A negative position means tell failed, which is not reported as end of data.
        eof_ = p >= 0;
        return 0;
    }
    // With a window of 100 to 150 and the inner stream at 140, a read of 20 would reach 160. It is
    // cut to the 10 bytes left and marks the end; a read of 10 fits and does not.
    if (p + static_cast<std::int64_t>(count) <= end_) {
        const std::uint32_t n = inner_->read(buffer, count);
        eof_ = n < count;
        return n;
    }
    eof_ = true;
    return inner_->read(buffer, static_cast<std::uint32_t>(end_ - p));
}

std::uint32_t SubStream::write(const void* buffer, std::uint32_t count)
{
    eof_ = false;
    if (!inner_)
        return 0;
    const std::int64_t p = inner_->tell();
    if (p < start_ || p > end_)
        return 0;
    // Writes are cut at the window's end too, so they cannot spill into bytes behind it.
    if (p + static_cast<std::int64_t>(count) > end_)
        count = static_cast<std::uint32_t>(end_ - p);
    return inner_->write(buffer, count);
}

Status SubStream::seek(std::int64_t offset, int origin)
{
    if (!inner_)
        return kStreamNotInitialized;
    std::int64_t base;
    switch (origin) {
    case kSeekBegin: base = start_; break;
    case kSeekCurrent: {
        base = inner_->tell();
        if (base < 0)
            return inner_->lastError();
        break;
    }
    case kSeekEnd: base = end_; break;
    default: return 1;
    }
    eof_ = false;
    std::int64_t target;
    // Offsets use the full 64 bits, so the sum is checked for overflow before the range. The end
    // itself is allowed: in a window of 100 to 150, an offset of 0 from the end goes to 150, and
    // tell then gives 50.
    if (__builtin_add_overflow(base, offset, &target) || target < start_ || target > end_)
        return kStreamInvalidArgs;
    return inner_->seek(target, kSeekBegin);
}

std::int64_t SubStream::tell()
{
    if (!inner_)
        return -1;
    const std::int64_t p = inner_->tell();
    return p < 0 ? p : p - start_;
}

// The copy borrows the same inner stream, so the two share one position and one open state, and
// the copy must not outlive that stream.
ByteStream* SubStream::duplicate()
{
    auto* s = new (std::nothrow) SubStream;
    if (!s)
        return nullptr;
    if (s->init(inner_, start_, end_, false) != 0) {
        delete s;
        return nullptr;
    }
    return s;
}

// --- MemoryStream ------------------------------------------------------------------------

MemoryStream::~MemoryStream()
{
    if (data_)
        (free_ ? free_ : std::free)(data_);
}

// A null hook falls back to its C library counterpart. The hooks must belong together, since a
// block from one is later handed to another.
Status MemoryStream::init(std::uint32_t initialSize, AllocFn alloc, FreeFn freeFn, ReallocFn reallocFn,
                          float growthFactor)
{
    if (open_)
        return kStreamInvalidState;
    alloc_ = alloc;
    free_ = freeFn;
    realloc_ = reallocFn;
    return init(initialSize, growthFactor);
}

Status MemoryStream::init(std::uint32_t initialSize, float growthFactor)
{
    if (open_)
        return kStreamInvalidState;
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (!(growthFactor > 1.0f && growthFactor <= 2.0f))
        return kStreamInvalidArgs;
    growth_ = growthFactor;
    if (data_) {
        (free_ ? free_ : std::free)(data_);
        data_ = nullptr;
    }
    capacity_ = 0;
    // With size 0 no buffer exists until the first write, and grow then allocates it.
    if (initialSize > 0) {
        data_ = static_cast<std::uint8_t*>((alloc_ ? alloc_ : std::malloc)(initialSize));
        if (!data_)
            return kStreamOutOfMemory;
        capacity_ = initialSize;
    }
    initialSize_ = initialSize;
    length_ = 0;
    position_ = 0;
    eof_ = false;
    return 0;
}

Status MemoryStream::open()
{
    // Opening an open stream keeps its position. Reopening a closed one starts again at 0 with the
    // old data still there.
    if (open_)
        return 0;
    position_ = 0;
    open_ = true;
    eof_ = false;
    return 0;
}

Status MemoryStream::close()
{
    if (open_) {
        // Makes tell report -1 while closed; buffer and length are kept.
        position_ = -1;
        open_ = false;
    }
    return 0;
}

std::uint32_t MemoryStream::read(void* buffer, std::uint32_t count)
{
    lastError_ = 1;
    if (!open_ || !buffer)
        return 0;
    // After a seek past the end, the position is pulled back to the end, so a following write
    // appends without a gap. This return also keeps an empty stream from using a null buffer.
    if (position_ >= length_) {
        position_ = length_;
        eof_ = true;
        return 0;
    }
    const std::int64_t avail = length_ - position_;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(count, avail));
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    eof_ = n < count;
    return n;
}

bool MemoryStream::grow(std::int64_t need)
{
    if (need > 0x7fffffff)
        return false;
    if (need <= capacity_)
        return true;
    // Grows by the factor or to the need, whichever is larger. From 4096 at 1.6, a need of 5000
    // gives 6553 and a need of 10000 gives 10000. The limit of 0x7fffffff holds for both.
    std::int64_t newCap = static_cast<std::int64_t>(static_cast<double>(capacity_) * growth_);
    newCap = std::max(newCap, need);
    newCap = std::min<std::int64_t>(newCap, 0x7fffffff);
    std::uint8_t* p;
    // A custom alloc without a custom realloc must not have its block passed to std::realloc, so
    // that case allocates, copies and frees by hand.
    if (realloc_ || !alloc_) {
        p = static_cast<std::uint8_t*>((realloc_ ? realloc_ : std::realloc)(data_, static_cast<std::size_t>(newCap)));
    } else {
        p = static_cast<std::uint8_t*>(alloc_(static_cast<std::size_t>(newCap)));
        if (p && data_) {
            std::memcpy(p, data_, static_cast<std::size_t>(capacity_));
            (free_ ? free_ : std::free)(data_);
        }
    }
    // The old buffer is still valid and still in data_ here, so a failed growth loses no data.
    if (!p)
        return false;
    data_ = p;
    capacity_ = newCap;
    return true;
}

std::uint32_t MemoryStream::write(const void* buffer, std::uint32_t count)
{
    lastError_ = 1;
    if (!open_ || !buffer)
        return 0;
    eof_ = false;
    if (!grow(position_ + static_cast<std::int64_t>(count))) {
        lastError_ = kStreamOutOfMemory;
        return 0;
    }
    // A seek may have left a gap behind the data, whose bytes were never set. With length 10,
    // position 15 and 5 bytes to write, bytes 10 to 14 become zero and the length becomes 20.
    if (position_ > length_)
        std::memset(data_ + length_, 0, static_cast<std::size_t>(position_ - length_));
    // With count 0 on a stream that has no buffer yet, data_ is null and must not reach memcpy.
    if (count)
        std::memcpy(data_ + position_, buffer, count);
    position_ += count;
    length_ = std::max(length_, position_);
    return count;
}

Status MemoryStream::seek(std::int64_t offset, int origin)
{
    if (!fitsInt32(offset))
        return kStreamInvalidArgs;
    std::int64_t base;
    switch (origin) {
    case kSeekBegin: base = 0; break;
    case kSeekCurrent: base = position_; break;
    case kSeekEnd: base = length_; break;
    default: return 1;
    }
    eof_ = false;
    // A target past the end is allowed, and the buffer grows only on a write. With length 10, an
    // offset of -10 from the end gives 0, -11 returns 1 and -12 returns kStreamInvalidArgs.
    const std::int64_t target = base + offset;
    if (target == -1)
        return 1;
    // A position before the data would make reads and writes leave the buffer.
    if (target < 0)
        return kStreamInvalidArgs;
    position_ = target;
    return 0;
}

std::int64_t MemoryStream::tell()
{
    lastError_ = 1;
    return position_;
}

ByteStream* MemoryStream::duplicate()
{
    auto* s = new (std::nothrow) MemoryStream;
    if (!s) {
        lastError_ = kStreamOutOfMemory;
        return nullptr;
    }
    // The hooks are copied before the buffer is allocated, so the copy later frees its block with
    // the matching function.
    s->alloc_ = alloc_;
    s->free_ = free_;
    s->realloc_ = realloc_;
    s->growth_ = growth_;
    s->initialSize_ = initialSize_;
    if (capacity_ > 0) {
        s->data_ = static_cast<std::uint8_t*>((alloc_ ? alloc_ : std::malloc)(static_cast<std::size_t>(capacity_)));
        if (!s->data_) {
            delete s;
            lastError_ = kStreamOutOfMemory;
            return nullptr;
        }
        // The copy gets the full capacity, but only the written bytes are copied. It starts
        // closed, unlike its source perhaps, and open sets its position to 0.
        if (length_ > 0)
            std::memcpy(s->data_, data_, static_cast<std::size_t>(length_));
    }
    s->capacity_ = capacity_;
    s->length_ = length_;
    s->position_ = -1;
    s->open_ = false;
    s->lastError_ = 1;
    return s;
}

// --- free functions ----------------------------------------------------------------------

namespace {
template <class S>
ByteStream* openRead(const FileSpec& path)
{
    auto* s = new (std::nothrow) S;
    if (!s)
        return nullptr;
    if (s->init(path, "rb") != 0 || s->open() != 0) {
        delete s;
        return nullptr;
    }
    return s;
}
}  // namespace

ByteStream* openReadStream(const FileSpec& path) { return openRead<StdioFileStream>(path); }
ByteStream* openLargeReadStream(const FileSpec& path) { return openRead<Win32FileStream>(path); }

ByteStream* openReadStreamBySize(const FileSpec& path)
{
    // A missing file has size ~0, which becomes -1 here and selects the stdio stream, whose open
    // then fails and gives null. Files of 2147483647 bytes or more take the descriptor stream.
    const auto size = static_cast<std::int64_t>(fileSizeOf(path));
    return size > 0x7ffffffe ? openLargeReadStream(path) : openReadStream(path);
}

ByteStream* newMemoryStream()
{
    auto* s = new (std::nothrow) MemoryStream;
    if (!s)
        return nullptr;
    if (s->init(4096, 1.6f) != 0 || s->open() != 0) {
        delete s;
        return nullptr;
    }
    return s;
}

// The stream is deleted even when its close fails, and the status is still returned. Setting the
// pointer to null makes a second call harmless.
Status closeStream(ByteStream*& stream)
{
    if (!stream)
        return 0;
    const Status s = stream->close();
    delete stream;
    stream = nullptr;
    return s;
}

// Finds the length by seeking to the end and then puts the position back. A closed stream gives
// -1, as does one whose position cannot be restored.
std::int64_t streamLength(ByteStream& stream)
{
    const std::int64_t here = stream.tell();
    if (here < 0 || stream.seek(0, kSeekEnd) != 0)
        return -1;
    const std::int64_t length = stream.tell();
    if (stream.seek(here, kSeekBegin) != 0 || length < 0)
        return -1;
    return length;
}

ByteStream* duplicateStream(ByteStream& stream)
{
    ByteStream* d = stream.duplicate();
    if (!d || !stream.isOpen())
        return d;
    // Taken before the copy is opened, because a SubStream copy shares the inner position and its
    // open moves that to the window start.
    const std::int64_t here = stream.tell();
    if (here < 0 || d->open() != 0 || d->seek(here, kSeekBegin) != 0) {
        d->close();
        delete d;
        return nullptr;
    }
    return d;
}

// Copies in pieces: 70000 bytes go as 65536 and 4464. A source that ends early counts as success,
// and the caller is not told how many bytes were copied.
Status copyStream(ByteStream& destination, ByteStream& source, std::uint64_t count)
{
    std::vector<std::uint8_t> chunk(65536);
    std::uint64_t left = count;
    while (left > 0) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, chunk.size()));
        const std::uint32_t got = source.read(chunk.data(), want);
        if (got == 0)
            return 0;
        if (got < want && !source.isEOF())
            return source.lastError();
        if (destination.write(chunk.data(), got) < got)
            return destination.lastError();
        left -= got;
    }
    return 0;
}

namespace {
bool statOf(const FileSpec& path, struct stat& st)
{
    return !path.empty() && ::stat(path.ansi(), &st) == 0;
}
}  // namespace

std::uint64_t fileSizeOf(const FileSpec& path)
{
    struct stat st {};
    // The largest 64-bit value stands for failure, since 0 is the size of a real empty file.
    return statOf(path, st) ? static_cast<std::uint64_t>(st.st_size) : ~std::uint64_t{0};
}

// True for directories as well as files.
bool fileExists(const FileSpec& path)
{
    struct stat st {};
    return statOf(path, st);
}

bool isDirectory(const FileSpec& path)
{
    struct stat st {};
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

int fileInfo(const FileSpec& path, FileInfo& info)
{
    struct stat st {};
    // Returns a system errno value, not a decoder status. The fallback of 1 keeps the result
    // nonzero when errno is 0, as can happen with an empty path, which never reaches stat. On
    // failure info is left untouched.
    if (!statOf(path, st))
        return errno ? errno : 1;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.created = st.st_ctime;  // no birth time in stat: the status-change time stands in
    info.accessed = st.st_atime;
    info.written = st.st_mtime;
    return 0;
}

}  // namespace mrsid
