#include "pixdump/decoder/pixdump_run.h"

#include "pixdump/decoder/mrsid_source.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mrsid {

namespace {

// One row of three bands into the dump's pixel order. The bands and the row never overlap: said
// so, the loop vectorises (with an AVX2 copy chosen when the program loads, where the CPU has it).
[[gnu::target_clones("avx2", "default")]] void interleave(const std::uint8_t* __restrict b0,
                                                          const std::uint8_t* __restrict b1,
                                                          const std::uint8_t* __restrict b2,
                                                          std::uint8_t* __restrict o, std::size_t w)
{
    for (std::size_t x = 0; x < w; ++x) {
        o[3 * x] = b0[x];
        o[3 * x + 1] = b1[x];
        o[3 * x + 2] = b2[x];
    }
}

// Rows per decoded strip: the MG2 decoder's working planes grow with the strip height. MG2 strips
// are taller: each strip lifts the margin lines of every level again, and its planes stay small.
constexpr std::int32_t kDumpStripRows = 32;
constexpr std::int32_t kDumpStripRowsMG2 = 64;

std::string describe(Status s, const char* input)
{
    const char* text = statusMessage(s);
    std::string t = text ? text : "decoder status";
    const std::size_t f = t.find("%F");
    if (f != std::string::npos)
        t.replace(f, 2, input);
    return t + " (status " + std::to_string(s) + ")";
}

// A new file beside the output, written as the dump comes and renamed over the output once
// complete: a failure never leaves a partial dump, and an existing output is replaced only by a
// complete one. The first failure is kept; later writes do nothing.
class DumpFile {
public:
    explicit DumpFile(const char* path) : path_(path), tmp_(std::string(path) + ".XXXXXX")
    {
        fd_ = ::mkstemp(tmp_.data());
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return;
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    ~DumpFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(tmp_.c_str());
        }
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size)
    {
        std::size_t done = 0;
        while (error_.empty() && done < size) {
            const ssize_t n = ::write(fd_, data + done, std::min<std::size_t>(size - done, 1u << 30));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error_ = n < 0 ? std::strerror(errno) : "short write";
            else
                done += static_cast<std::size_t>(n);
        }
    }
    bool commit()
    {
        if (!error_.empty())
            return false;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 || ::rename(tmp_.c_str(), path_) != 0) {
            error_ = std::strerror(errno);
            ::unlink(tmp_.c_str());
            return false;
        }
        return true;
    }
    const std::string& error() const { return error_; }

private:
    const char* path_;
    std::string tmp_;
    int fd_ = -1;
    std::string error_;
};

int decodeAndWrite(const char* input, const char* output, std::ostream& err)
{
    const FileSpec path(input);
    MrSIDSource source(path, false, 1, 3);
    if (const Status s = source.open()) {
        // The generation test cannot tell a missing file from a foreign one: say which it was.
        if (s == kInvalidMrSIDFile && ::access(input, R_OK) != 0)
            err << "pixdump: " << describe(kCantOpenFile, input) << "\n";
        else
            err << "pixdump: " << input << ": " << describe(s, input) << "\n";
        return kExitOpen;
    }
    std::uint32_t w = 0, h = 0;
    if (const Status s = source.sizeAtMagnification(1.0, w, h)) {
        err << "pixdump: " << input << ": " << describe(s, input) << "\n";
        return kExitOpen;
    }
    const Pixel& pixel = source.pixelInfo();
    const bool rgb = pixel.bandCount() == 3 && pixel.dataType() == kUInt8;
    const bool gray = pixel.bandCount() == 1 && pixel.dataType() == kUInt8;
    if (!rgb && !gray) {
        err << "pixdump: " << input << ": " << pixel.bandCount()
            << " bands of this sample type cannot be written as 8-bit RGB\n";
        return kExitLayout;
    }
    const std::uint64_t n = std::uint64_t{w} * h;
    std::size_t outBytes = 0;
    if (__builtin_mul_overflow(n, 3u, &outBytes) || __builtin_add_overflow(outBytes, 8u, &outBytes)) {
        err << "pixdump: " << input << ": image too large\n";
        return kExitDecode;
    }
    // Dumps stay limited to the size of memory: a lying header must not fill the disk.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 && static_cast<long double>(outBytes) > static_cast<long double>(pages) * pageSize) {
        err << "pixdump: " << input << ": image of " << w << " x " << h << " pixels does not fit in memory\n";
        return kExitDecode;
    }
    // Strips are decoded into planes of one strip, interleaved and written to the dump as they come.
    const bool mg2 = dynamic_cast<MG2Source*>(source.inner()) != nullptr;
    if (const Status s = source.setStripHeight(mg2 ? kDumpStripRowsMG2 : kDumpStripRows)) {
        err << "pixdump: " << input << ": " << describe(s, input) << "\n";
        return kExitDecode;
    }
    const std::uint32_t rows = std::min<std::uint32_t>(h, static_cast<std::uint32_t>(std::max(1, source.stripHeight())));
    const std::size_t stripSamples = std::size_t{w} * rows;
    std::unique_ptr<std::uint8_t[]> strip(new (std::nothrow) std::uint8_t[stripSamples * 3]());
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[stripSamples * 3]);
    if (!out || !strip) {
        err << "pixdump: " << input << ": out of memory\n";
        return kExitDecode;
    }
    // A failure to write is told only once the decode went through: a decoding error comes first.
    DumpFile dump(output);
    std::uint8_t header[8];
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(w >> (8 * i));
        header[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    dump.write(header, 8);
    void* stripPlanes[3] = {strip.get(), strip.get() + stripSamples, strip.get() + 2 * stripSamples};
    {
        SceneBuffer buffer(pixel, w, rows, stripPlanes);
        const Scene scene(0.0, 0.0, static_cast<double>(w), static_cast<double>(h), 1.0);
        const auto take = [&](const SceneBuffer& s, std::uint32_t) -> Status {
            const std::size_t stride = s.totalWidth();
            // A grey image is repeated into the three bands.
            const std::uint8_t* p0 = s.bandWindow(0);
            const std::uint8_t* p1 = rgb ? s.bandWindow(1) : p0;
            const std::uint8_t* p2 = rgb ? s.bandWindow(2) : p0;
            const std::size_t w = s.windowWidth();
            for (std::uint32_t y = 0; y < s.windowHeight(); ++y)
                interleave(p0 + y * stride, p1 + y * stride, p2 + y * stride, out.get() + y * w * 3, w);
            dump.write(out.get(), std::size_t{s.windowHeight()} * w * 3);
            return 0;
        };
        if (const Status s = source.readSceneByStrips(scene, buffer, take)) {
            err << "pixdump: " << input << ": " << describe(s, input) << "\n";
            return kExitDecode;
        }
    }
    if (!dump.commit()) {
        err << "pixdump: " << output << ": " << dump.error() << "\n";
        return kExitOutput;
    }
    return kExitWritten;
}

}  // namespace

int runPixdump(int argc, const char* const* argv, std::ostream& err)
{
    if (argc != 3)
        return kExitUsage;
    try {
        return decodeAndWrite(argv[1], argv[2], err);
    } catch (const VODevoRirariviv& e) {
        err << "pixdump: " << argv[1] << ": " << describe(e.status(), argv[1]) << "\n";
        return kExitDecode;
    } catch (const std::bad_alloc&) {
        err << "pixdump: " << argv[1] << ": out of memory\n";
        return kExitDecode;
    }
}

}  // namespace mrsid
