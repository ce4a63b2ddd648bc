#pragma once
// What the pixdump benchmarks share: the picture they code and the timed full-resolution decode.
#include "pixdump/decoder/mrsid_source.h"
#include "tests/pixdump/writer/mg2_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace pixdumpbench {

// Smooth gradients, edges and some texture, as aerial images have.
inline mg2writer::Image testImage(std::uint32_t w, std::uint32_t h)
{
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

struct DecodeTiming {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    double wall = 1e30, cpu = 1e30;  // seconds, the best of the runs
    double peakKiB = 0;              // this process's peak memory
};

// Decodes a MrSID file at full resolution `runs` times into one set of planes.
inline DecodeTiming timeDecode(const char* path, int runs)
{
    using namespace mrsid;
    DecodeTiming t;
    MrSIDSource src(FileSpec(path), false, 1, 3);
    if (const Status s = src.open()) {
        std::fprintf(stderr, "open: %u\n", s);
        return t;
    }
    src.sizeAtMagnification(1.0, t.width, t.height);
    const std::size_t n = std::size_t{t.width} * t.height;
    std::vector<std::uint8_t> planes(3 * n);
    void* p[3] = {planes.data(), planes.data() + n, planes.data() + 2 * n};
    const auto cpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    };
    for (int run = 0; run < runs; ++run) {
        SceneBuffer buf(src.pixelInfo(), t.width, t.height, p);
        const double c0 = cpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        if (const Status s = src.readScene(Scene(0, 0, t.width, t.height, 1.0), buf)) {
            std::fprintf(stderr, "read: %u\n", s);
            return t;
        }
        t.wall = std::min(t.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        t.cpu = std::min(t.cpu, cpuNow() - c0);
    }
    // The peak of this process's own memory (ru_maxrss would carry the parent's over exec).
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            t.peakKiB = std::atof(line.c_str() + 6);
    t.ok = true;
    return t;
}

}  // namespace pixdumpbench
