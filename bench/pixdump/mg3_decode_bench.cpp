// Decode speed and peak memory of a full-resolution MG3 read against OpenJPEG on a JPEG 2000
// file of the same picture at the same ratio, one thread each, warm cache.
//   mg3_decode_bench [folder]     writes a 4096 x 4096 RGB picture as MG3 (test writer) and as
//                                 JPEG 2000 (opj_compress) losslessly and at about 10:1 and 20:1,
//                                 then decodes each file in a fresh process, best of three runs
//   mg3_decode_bench --decode F   decodes F three times in this process and reports the best run
#include "bench/pixdump/pixdump_bench.h"
#include "pixdump/decoder/mrsid_source.h"
#include "tests/pixdump/writer/mg3_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint32_t kSide = 4096;

int decodeFile(const char* path)
{
    const pixdumpbench::DecodeTiming t = pixdumpbench::timeDecode(path, 3);
    if (!t.ok)
        return 1;
    std::printf("%.3f %.3f %.1f\n", t.wall, t.cpu, t.peakKiB);
    return 0;
}

struct Run {
    bool ok = false;
    double wall = 0, cpu = 0, peakMiB = 0;
};

// Runs a program and takes its wall time, CPU time and peak memory.
Run spawn(std::vector<std::string> args, const std::string& capture = "")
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

std::uint64_t sizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void save(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--decode")
        return decodeFile(argv[2]);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const mg3writer::Image image = pixdumpbench::testImage(kSide, kSide);
    const double raw = 3.0 * kSide * kSide, mp = kSide * double(kSide) / 1e6, planesMiB = raw / 1048576.0;

    // The JPEG 2000 peer: the same picture as PPM, reversible 5/3 with the colour transform, 64 x 64
    // blocks and six resolutions, as the MG3 files below.
    const std::string ppm = dir + "/picture.ppm";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << kSide << " " << kSide << "\n255\n";
        f.write(reinterpret_cast<const char*>(image.samples.data()), static_cast<std::streamsize>(image.samples.size()));
    }
    mg3writer::Options o;
    o.levels = 5;
    o.blockSize = 64;
    const mg3writer::Written lossless = mg3writer::encodeImage(image, o);
    bool failed = false;
    std::printf("%-9s %9s %9s | %-34s | %-34s | %s\n", "ratio", "mg3", "j2k", "pixdump decoder: MP/s cpu, peak",
                "opj_decompress -threads 1: MP/s", "speed ratio");
    for (double target : {0.0, 10.0, 20.0}) {
        const std::string tag = target == 0 ? "lossless" : std::to_string(static_cast<int>(target));
        const std::string sid = dir + "/bench_" + tag + ".sid", j2k = dir + "/bench_" + tag + ".j2k";
        save(sid, target == 0 ? lossless.bytes : mg3writer::recut(lossless, target).bytes);
        // opj's -r is the ratio to the raw samples; aim at the MG3 file's actual ratio.
        const double ratio = raw / static_cast<double>(sizeOf(sid));
        std::vector<std::string> enc = {"opj_compress", "-i", ppm, "-o", j2k, "-n", "6", "-b", "64,64"};
        if (target != 0) {
            enc.push_back("-r");
            enc.push_back(std::to_string(ratio));
        }
        if (!spawn(enc).ok) {
            std::fprintf(stderr, "opj_compress failed (is libopenjp2-tools installed?)\n");
            return 1;
        }
        Run ours{}, peer{};
        ours.wall = ours.cpu = peer.wall = peer.cpu = 1e30;
        const std::string report = dir + "/decode.txt", out = dir + "/out.raw";
        {
            const Run r = spawn({argv[0], "--decode", sid}, report);
            std::ifstream f(report);
            if (!r.ok || !(f >> ours.wall >> ours.cpu >> ours.peakMiB)) {
                failed = true;
                continue;
            }
            ours.peakMiB /= 1024.0;
        }
        for (int run = 0; run < 3; ++run) {
            const Run r = spawn({"opj_decompress", "-i", j2k, "-o", out, "-threads", "1"});
            if (!r.ok) {
                failed = true;
                break;
            }
            peer.wall = std::min(peer.wall, r.wall);
            peer.cpu = std::min(peer.cpu, r.cpu);
            peer.peakMiB = r.peakMiB;
        }
        std::printf("%-9s %8.1f:1 %8.1f:1 | %6.1f MP/s, peak %6.1f MiB (%.2fx) | %6.1f MP/s, peak %6.1f MiB | %.2f\n",
                    tag.c_str(), ratio, raw / static_cast<double>(sizeOf(j2k)), mp / ours.cpu, ours.peakMiB,
                    ours.peakMiB / planesMiB, mp / peer.cpu, peer.peakMiB, peer.cpu / ours.cpu);
        std::fflush(stdout);
    }
    std::printf("output planes %.1f MiB; opj's time includes writing its raw output file\n", planesMiB);
    return failed ? 1 : 0;
}
