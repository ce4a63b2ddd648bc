#pragma once
// What the pixdump benchmarks share: the picture they code, the timed run of pixdump on a file in a
// process of its own, and the same picture and ratio through OpenJPEG's decoder beside it.
#include "pixdump/decoder/pixdump_run.h"
#include "tests/pixdump/writer/mg2_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace pixdumpbench {

constexpr std::uint32_t kSide = 4096;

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

inline double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Runs pixdump on the file `runs` times in this process (the dump goes to `out`) and prints the best
// wall and CPU seconds and this process's peak memory in KiB: the body of a `--decode` child.
inline int decodeChild(const char* path, const char* out, int runs)
{
    double wall = 1e30, cpu = 1e30;
    const char* args[] = {"pixdump", path, out};
    for (int run = 0; run < runs; ++run) {
        std::ostringstream err;
        const double c0 = cpuNow();
        const auto t0 = std::chrono::steady_clock::now();
        if (mrsid::runPixdump(3, args, err) != mrsid::kExitWritten) {
            std::fprintf(stderr, "pixdump: %s", err.str().c_str());
            return 1;
        }
        wall = std::min(wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu = std::min(cpu, cpuNow() - c0);
    }
    // The peak of this process's own memory (ru_maxrss would carry the parent's over exec).
    double peakKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            peakKiB = std::atof(line.c_str() + 6);
    std::printf("%.3f %.3f %.1f\n", wall, cpu, peakKiB);
    return 0;
}

struct Run {
    bool ok = false;
    double wall = 0, cpu = 0, peakMiB = 0;
};

// Runs a program and takes its wall time, CPU time and peak memory.
inline Run spawn(std::vector<std::string> args, const std::string& capture = "")
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!capture.empty())
        posix_spawn_file_actions_addopen(&fa, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    Run r;
    pid_t pid;
    const auto t0 = std::chrono::steady_clock::now();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        return r;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) < 0)
        return r;
    posix_spawn_file_actions_destroy(&fa);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.peakMiB = ru.ru_maxrss / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

inline std::uint64_t sizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

inline void save(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The picture as PPM, the input of the JPEG 2000 peer.
inline std::string savePicture(const mg2writer::Image& image, const std::string& dir)
{
    const std::string ppm = dir + "/picture.ppm";
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n" << image.width << " " << image.height << "\n255\n";
    f.write(reinterpret_cast<const char*>(image.samples.data()), static_cast<std::streamsize>(image.samples.size()));
    return ppm;
}

inline void printHeader()
{
    std::printf("%-12s %9s %9s | %-34s | %-34s | %s\n", "file", "mrsid", "j2k", "pixdump: MP/s cpu, peak (x planes)",
                "opj_decompress -threads 1: MP/s", "speed ratio");
}

// Runs a program and prints its wall and CPU seconds and its peak memory in KiB: the body of a
// `--peer` child. A small process of its own spawns the program, so that the peak it reads is the
// program's (a child's peak starts from the memory of the process that spawned it).
inline int peerChild(int argc, char** argv)
{
    const Run r = spawn(std::vector<std::string>(argv, argv + argc));
    if (!r.ok)
        return 1;
    std::printf("%.3f %.3f %.1f\n", r.wall, r.cpu, r.peakMiB * 1024.0);
    return 0;
}

// Runs `self mode args...` with its report in `report`: the wall, CPU seconds and peak it printed.
inline Run runChild(std::vector<std::string> args, const std::string& report)
{
    const Run r = spawn(std::move(args), report);
    Run reported;
    std::ifstream f(report);
    if (!r.ok || !(f >> reported.wall >> reported.cpu >> reported.peakMiB))
        return Run{};
    reported.peakMiB /= 1024.0;
    reported.ok = true;
    return reported;
}

// Codes the picture as JPEG 2000 at the MrSID file's ratio (losslessly when `lossless`): reversible
// 5/3 with the colour transform, 64 x 64 blocks, six resolutions. Then pixdump on the MrSID file
// (`self --decode`, a fresh process, best of three) and opj_decompress on the JPEG 2000 file (best
// of three, each through `self --peer`), one row of figures. False when a run fails.
inline bool compareWithOpenJpeg(const char* self, const std::string& tag, const std::string& sid,
                                const std::string& ppm, bool lossless, const std::string& dir)
{
    const double raw = 3.0 * kSide * kSide, mp = kSide * double(kSide) / 1e6, planesMiB = raw / 1048576.0;
    const std::string j2k = sid.substr(0, sid.rfind('.')) + ".j2k", out = dir + "/out.raw";
    // opj's -r is the ratio to the raw samples; aim at the MrSID file's actual ratio.
    const double ratio = raw / static_cast<double>(sizeOf(sid));
    std::vector<std::string> enc = {"opj_compress", "-i", ppm, "-o", j2k, "-n", "6", "-b", "64,64"};
    if (!lossless) {
        enc.push_back("-r");
        enc.push_back(std::to_string(ratio));
    }
    if (!spawn(enc).ok) {
        std::fprintf(stderr, "opj_compress failed (is libopenjp2-tools installed?)\n");
        return false;
    }
    Run peer{};
    peer.wall = peer.cpu = 1e30;
    const std::string report = dir + "/decode.txt";
    const Run ours = runChild({self, "--decode", sid, dir + "/out.rgb"}, report);
    if (!ours.ok)
        return false;
    for (int run = 0; run < 3; ++run) {
        const Run r = runChild({self, "--peer", "opj_decompress", "-i", j2k, "-o", out, "-threads", "1"}, report);
        if (!r.ok)
            return false;
        peer.wall = std::min(peer.wall, r.wall);
        peer.cpu = std::min(peer.cpu, r.cpu);
        peer.peakMiB = r.peakMiB;
    }
    std::printf("%-12s %8.1f:1 %8.1f:1 | %6.1f MP/s, peak %6.1f MiB (%.2fx) | %6.1f MP/s, peak %6.1f MiB | %.2f\n",
                tag.c_str(), ratio, raw / static_cast<double>(sizeOf(j2k)), mp / ours.cpu, ours.peakMiB,
                ours.peakMiB / planesMiB, mp / peer.cpu, peer.peakMiB, peer.cpu / ours.cpu);
    std::fflush(stdout);
    return true;
}

inline void printFooter()
{
    std::printf("output planes %.1f MiB; both times include writing the decoded picture to a file\n",
                3.0 * kSide * kSide / 1048576.0);
}

}  // namespace pixdumpbench
