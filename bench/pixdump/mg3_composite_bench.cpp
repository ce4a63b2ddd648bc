// Decode speed and peak memory of a composite MG3 image against decoding its tiles one by one:
// a 4 x 4 composite of 2048 x 2048 RGB tiles (test writer, about 10:1) read at full resolution
// strip by strip, and each of its tiles read the same way through a single-tile source over the
// same file. Both in a fresh process of their own, best of two runs, the strips handed on and
// dropped (no output file), so the figures are the decoding's alone.
//   mg3_composite_bench [folder]          writes the composite, runs both and reports MP/s, the
//                                         ratio and the working memory against one strip's tiles
//   mg3_composite_bench --composite F     the composite whole
//   mg3_composite_bench --tiles F         every tile of F on its own
#include "bench/pixdump/pixdump_bench.h"
#include "pixdump/decoder/mg3_source.h"
#include "tests/pixdump/writer/mg3_writer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kTile = 2048, kGrid = 4;
constexpr std::int32_t kStrip = 64;

double peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6);
    return 0;
}

// The image whole at full resolution, one strip buffer reused for every strip.
mrsid::Status readByStrips(mrsid::PipelineStage& image)
{
    using namespace mrsid;
    if (const Status s = image.setStripHeight(kStrip))
        return s;
    const std::uint32_t w = image.width();
    std::vector<std::uint8_t> planes(std::size_t{3} * w * kStrip);
    void* p[3] = {planes.data(), planes.data() + std::size_t{w} * kStrip, planes.data() + std::size_t{2} * w * kStrip};
    SceneBuffer strip(image.pixelInfo(), w, kStrip, p);
    return image.readSceneByStrips(Scene(0, 0, w, image.height(), 1.0), strip,
                                   [](const SceneBuffer&, std::uint32_t) { return Status{0}; });
}

// Prints the best CPU seconds of two runs and the process's peak memory in KiB.
int child(const char* mode, const char* path)
{
    using namespace mrsid;
    double best = 1e30;
    for (int run = 0; run < 2; ++run) {
        Status s = 0;
        const double c0 = pixdumpbench::cpuNow();
        if (std::string(mode) == "--composite") {
            MrSIDSource src(FileSpec(path), false, 1, 3);
            s = src.open();
            if (!s)
                s = readByStrips(src);
        } else {
            ByteStream* stream = openReadStreamBySize(FileSpec(path));
            if (!stream)
                return 1;
            MG3FileStore store(stream, false);
            s = store.open();
            for (std::size_t k = 0; !s && k < store.tileList().size(); ++k) {
                MG3Source tile(store, store.tileList()[k].id, nullptr, false, 1, 3);
                s = tile.open();
                if (!s)
                    s = readByStrips(tile);
            }
            closeStream(stream);
        }
        if (s) {
            std::fprintf(stderr, "%s: status %u\n", mode, s);
            return 1;
        }
        best = std::min(best, pixdumpbench::cpuNow() - c0);
    }
    std::printf("%.3f %.1f\n", best, peakKiB());
    return 0;
}

bool measure(const char* self, const char* mode, const std::string& file, const std::string& report, double& cpu,
             double& peak)
{
    if (!pixdumpbench::spawn({self, mode, file}, report).ok)
        return false;
    std::ifstream f(report);
    return static_cast<bool>(f >> cpu >> peak);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::string(argv[1]) == "--tiles" || std::string(argv[1]) == "--composite"))
        return child(argv[1], argv[2]);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";

    // One picture cut into the grid; each tile georeferenced at its place, ids in row order.
    const auto t0 = std::chrono::steady_clock::now();
    mg3writer::Options o;
    o.levels = 5;
    o.blockSize = 64;
    o.keepStored = false;
    o.targetRatio = 10;
    const std::string file = dir + "/composite.sid";
    double fileRatio = 0, fileMiB = 0;
    {
        const mg3writer::Written w =
            mg3writer::encodeMosaic(pixdumpbench::testImage(kTile * kGrid, kTile * kGrid), kGrid, kGrid, o);
        pixdumpbench::save(file, w.bytes);
        fileRatio = w.ratio();
        fileMiB = w.bytes.size() / 1048576.0;
    }
    std::printf("composite of %u x %u tiles of %u x %u RGB, %.1f MiB (%.1f:1), written in %.0f s\n", kGrid, kGrid,
                kTile, kTile, fileMiB, fileRatio,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    double tilesCpu = 0, tilesPeak = 0, compCpu = 0, compPeak = 0;
    const std::string report = dir + "/decode.txt";
    if (!measure(argv[0], "--tiles", file, report, tilesCpu, tilesPeak) ||
        !measure(argv[0], "--composite", file, report, compCpu, compPeak)) {
        std::fprintf(stderr, "a decode failed\n");
        return 1;
    }
    const double mp = double(kTile) * kTile * kGrid * kGrid / 1e6;
    std::printf("tiles one by one: %6.1f MP/s cpu, peak %6.1f MiB\n", mp / tilesCpu, tilesPeak / 1024);
    std::printf("composite       : %6.1f MP/s cpu, peak %6.1f MiB\n", mp / compCpu, compPeak / 1024);
    // One tile open at a time against the composite, which holds the tiles under a strip: a row of
    // the grid.
    std::printf("speed ratio composite / tiles %.3f; composite peak %.2f x one strip's %u tiles\n",
                tilesCpu / compCpu, compPeak / (kGrid * tilesPeak), kGrid);
    return 0;
}
