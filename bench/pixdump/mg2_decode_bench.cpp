// Speed and peak memory of pixdump on MG2 files against OpenJPEG on JPEG 2000 files of the same
// picture at the same ratio, one thread each, warm cache.
//   mg2_decode_bench [folder]         writes a 4096 x 4096 RGB picture as MG2 (test writer) at three
//                                     quantisation steps, and as JPEG 2000 (opj_compress) at each
//                                     file's ratio, then runs each decoder on each file in fresh
//                                     processes
//   mg2_decode_bench --decode F OUT   runs pixdump on F twice in this process, reports the best
//   mg2_decode_bench --peer PROG ...  runs PROG ..., reports its times and peak
#include "bench/pixdump/pixdump_bench.h"
#include "tests/pixdump/writer/mg2_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace pixdumpbench;
    if (argc == 4 && std::string(argv[1]) == "--decode")
        return decodeChild(argv[2], argv[3], 2);
    if (argc > 2 && std::string(argv[1]) == "--peer")
        return peerChild(argc - 2, argv + 2);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const mg2writer::Image image = testImage(kSide, kSide);
    const std::string ppm = savePicture(image, dir);
    bool failed = false;
    printHeader();
    for (float step : {4.0f, 16.0f, 48.0f}) {
        const std::string tag = std::to_string(static_cast<int>(step));
        const std::string sid = dir + "/mg2bench_" + tag + ".sid";
        if (sizeOf(sid) == 0) {
            mg2writer::Options o;
            o.levels = 5;
            o.step = step;
            o.dither = true;
            save(sid, mg2writer::encodeImage(image, o).bytes);
        }
        failed |= !compareWithOpenJpeg(argv[0], "mg2 step " + tag, sid, ppm, false, dir);
    }
    printFooter();
    return failed ? 1 : 0;
}
