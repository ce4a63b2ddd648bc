// Speed and peak memory of pixdump on MG3 files against OpenJPEG on JPEG 2000 files of the same
// picture at the same ratio, one thread each, warm cache.
//   mg3_decode_bench [folder]         writes a 4096 x 4096 RGB picture as MG3 (test writer) and as
//                                     JPEG 2000 (opj_compress) losslessly and at about 10:1 and 20:1,
//                                     then runs each decoder on each file in fresh processes
//   mg3_decode_bench --decode F OUT   runs pixdump on F three times in this process, reports the best
//   mg3_decode_bench --peer PROG ...  runs PROG ..., reports its times and peak
#include "bench/pixdump/pixdump_bench.h"
#include "tests/pixdump/writer/mg3_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace pixdumpbench;
    if (argc == 4 && std::string(argv[1]) == "--decode")
        return decodeChild(argv[2], argv[3], 3);
    if (argc > 2 && std::string(argv[1]) == "--peer")
        return peerChild(argc - 2, argv + 2);
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const mg3writer::Image image = testImage(kSide, kSide);
    const std::string ppm = savePicture(image, dir);
    // 64 x 64 blocks and five levels, as the JPEG 2000 files.
    mg3writer::Options o;
    o.levels = 5;
    o.blockSize = 64;
    const mg3writer::Written lossless = mg3writer::encodeImage(image, o);
    bool failed = false;
    printHeader();
    for (double target : {0.0, 10.0, 20.0}) {
        const std::string tag = target == 0 ? "lossless" : std::to_string(static_cast<int>(target));
        const std::string sid = dir + "/bench_" + tag + ".sid";
        save(sid, target == 0 ? lossless.bytes : mg3writer::recut(lossless, target).bytes);
        failed |= !compareWithOpenJpeg(argv[0], "mg3 " + tag, sid, ppm, target == 0, dir);
    }
    printFooter();
    return failed ? 1 : 0;
}
