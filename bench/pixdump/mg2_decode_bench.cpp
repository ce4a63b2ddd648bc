// Decode speed and peak memory of a full-resolution MG2 read, one core, warm cache.
//   mg2_decode_bench [folder]     writes 4096 x 4096 RGB files at three steps, then decodes each
//                                 in a fresh process so that its peak memory is its own
//   mg2_decode_bench --decode F   decodes F twice and reports the second run
#include "pixdump/decoder/mrsid_source.h"
#include "tests/pixdump/writer/mg2_writer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

int decodeFile(const char* path)
{
    using namespace mrsid;
    MrSIDSource src(FileSpec(path), false, 1, 3);
    if (const Status s = src.open()) {
        std::fprintf(stderr, "open: %u\n", s);
        return 1;
    }
    std::uint32_t w = 0, h = 0;
    src.sizeAtMagnification(1.0, w, h);
    const std::size_t n = std::size_t{w} * h;
    std::vector<std::uint8_t> planes(3 * n);
    void* p[3] = {planes.data(), planes.data() + n, planes.data() + 2 * n};
    double seconds = 0, cpu = 0;
    auto cpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    };
    for (int run = 0; run < 2; ++run) {
        SceneBuffer buf(src.pixelInfo(), w, h, p);
        const double c0 = cpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        if (const Status s = src.readScene(Scene(0, 0, w, h, 1.0), buf)) {
            std::fprintf(stderr, "read: %u\n", s);
            return 1;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = cpuNow() - c0;
    }
    // The peak of this process's own memory (ru_maxrss would carry the parent's over exec).
    double peakKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            peakKiB = std::atof(line.c_str() + 6);
    // CPU time as well: on a busy machine the wall clock also counts waiting for a core.
    std::printf("%u x %u: wall %.3f s (%.1f MP/s), cpu %.3f s (%.1f MP/s), peak %.1f MiB (output planes %.1f MiB)\n",
                w, h, seconds, n / seconds / 1e6, cpu, n / cpu / 1e6, peakKiB / 1024.0, 3.0 * n / 1048576.0);
    return 0;
}

mg2writer::Image testImage(std::uint32_t w, std::uint32_t h)
{
    // Smooth gradients, edges and some texture, as aerial images have.
    mg2writer::Image im(w, h, 3);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const double t = 0.5 + 0.25 * std::sin(x / 37.0) * std::cos(y / 53.0) + 0.2 * (((x / 97) + (y / 89)) % 2);
            const int n = static_cast<int>((noise >> 16) % 17) - 8;
            for (std::uint32_t b = 0; b < 3; ++b) {
                const int v = static_cast<int>(t * (180 + 30 * b)) + n + static_cast<int>((x ^ y) % 23);
                im.at(x, y, b) = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return im;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--decode")
        return decodeFile(argv[2]);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::uint32_t size = 4096;
    const mg2writer::Image image = testImage(size, size);
    bool failed = false;
    for (float step : {4.0f, 16.0f, 48.0f}) {
        const std::string path = dir + "/mg2bench_" + std::to_string(static_cast<int>(step)) + ".sid";
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            mg2writer::Options o;
            o.levels = 5;
            o.step = step;
            o.dither = true;
            const auto written = mg2writer::encodeImage(image, o);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(written.bytes.data()),
                       static_cast<std::streamsize>(written.bytes.size()));
            stat(path.c_str(), &st);
        }
        std::printf("step %-4g ratio %5.1f:1  ", step, 3.0 * size * size / static_cast<double>(st.st_size));
        std::fflush(stdout);
        pid_t pid;
        char* args[] = {argv[0], const_cast<char*>("--decode"), const_cast<char*>(path.c_str()), nullptr};
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ) != 0)
            return 1;
        int status = 0;
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failed = true;
    }
    return failed ? 1 : 0;
}
