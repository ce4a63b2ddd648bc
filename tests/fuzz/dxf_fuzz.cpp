// DXF drawings, text or binary.
#include "tests/fuzz/document_draw.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input goes through a file, so the path-based Open is exercised here rather than
    // OpenStream, which the raster target uses.
    const QString file = fuzz::put("drawing.dxf", data, size);
    fuzz::openAndDraw([&](TRxDoc& d) { d.Open(file); });
    return 0;
}
