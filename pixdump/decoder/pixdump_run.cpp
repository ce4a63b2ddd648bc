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

std::string describe(Status s, const char* input)
{
    const char* text = statusMessage(s);
    std::string t = text ? text : "decoder status";
    const std::size_t f = t.find("%F");
    if (f != std::string::npos)
        t.replace(f, 2, input);
    return t + " (status " + std::to_string(s) + ")";
}

// Writes the whole block to a new file beside the output and renames it over the output, so a
// failure never leaves a partial dump and an existing output is replaced only by a complete one.
bool writeAtomically(const char* path, const std::uint8_t* data, std::size_t size, std::string& error)
{
    std::string tmp = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, std::min<std::size_t>(size - done, 1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "short write";
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path) != 0) {
        error = std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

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
    std::size_t planeBytes = 0, outBytes = 0;
    if (__builtin_mul_overflow(n, 3u, &planeBytes) || __builtin_add_overflow(planeBytes, 8u, &outBytes)) {
        err << "pixdump: " << input << ": image too large\n";
        return kExitDecode;
    }
    // The planes and the dump must fit in memory: a lying header must not reach the OOM killer.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 &&
        static_cast<long double>(planeBytes) + outBytes > static_cast<long double>(pages) * pageSize) {
        err << "pixdump: " << input << ": image of " << w << " x " << h << " pixels does not fit in memory\n";
        return kExitDecode;
    }
    std::unique_ptr<std::uint8_t[]> planes(new (std::nothrow) std::uint8_t[planeBytes]());
    if (!planes) {
        err << "pixdump: " << input << ": out of memory\n";
        return kExitDecode;
    }
    void* planePtrs[3] = {planes.get(), planes.get() + n, planes.get() + 2 * n};
    {
        SceneBuffer buffer(pixel, w, h, planePtrs);
        const Scene scene(0.0, 0.0, static_cast<double>(w), static_cast<double>(h), 1.0);
        if (const Status s = source.readScene(scene, buffer)) {
            err << "pixdump: " << input << ": " << describe(s, input) << "\n";
            return kExitDecode;
        }
    }
    if (gray) {
        std::memcpy(planes.get() + n, planes.get(), n);
        std::memcpy(planes.get() + 2 * n, planes.get(), n);
    }
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[outBytes]);
    if (!out) {
        err << "pixdump: " << input << ": out of memory\n";
        return kExitDecode;
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(w >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    const std::uint8_t* p0 = planes.get();
    const std::uint8_t* p1 = p0 + n;
    const std::uint8_t* p2 = p1 + n;
    std::uint8_t* o = out.get() + 8;
    for (std::uint64_t i = 0; i < n; ++i) {
        o[3 * i] = p0[i];
        o[3 * i + 1] = p1[i];
        o[3 * i + 2] = p2[i];
    }
    planes.reset();
    std::string error;
    if (!writeAtomically(output, out.get(), outBytes, error)) {
        err << "pixdump: " << output << ": " << error << "\n";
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
