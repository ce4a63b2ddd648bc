#pragma once
// The pixdump program: decodes a MrSID image at full resolution into a raw RGB dump
// (width and height as 32-bit little-endian, then three bytes a pixel, row by row).
#include <ostream>

namespace mrsid {

enum PixdumpExit : int {
    kExitWritten = 0,
    kExitUsage = 1,
    kExitOpen = 2,
    kExitDecode = 3,
    kExitOutput = 4,
    kExitLayout = 5,
};

// argv[1] is the input, argv[2] the output; messages for failures after the word count go to err.
int runPixdump(int argc, const char* const* argv, std::ostream& err);

}  // namespace mrsid
