// Decode speed and peak memory of a full-resolution MG2 read, one core, warm cache.
//   mg2_decode_bench [folder]     writes 4096 x 4096 RGB files at three steps, then decodes each
//                                 in a fresh process so that its peak memory is its own
//   mg2_decode_bench --decode F   decodes F twice and reports the second run
#include "bench/pixdump/pixdump_bench.h"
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
    const pixdumpbench::DecodeTiming t = pixdumpbench::timeDecode(path, 2);
    if (!t.ok)
        return 1;
    const double n = double(t.width) * t.height;
    // CPU time as well: on a busy machine the wall clock also counts waiting for a core.
    std::printf("%u x %u: wall %.3f s (%.1f MP/s), cpu %.3f s (%.1f MP/s), peak %.1f MiB (output planes %.1f MiB)\n",
                t.width, t.height, t.wall, n / t.wall / 1e6, t.cpu, n / t.cpu / 1e6, t.peakKiB / 1024.0,
                3.0 * n / 1048576.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--decode")
        return decodeFile(argv[2]);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::uint32_t size = 4096;
    const mg2writer::Image image = pixdumpbench::testImage(size, size);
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
