// Raster images of every format the engine opens, from a stream as the clipboard gives them.
#include "tests/fuzz/document_draw.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    fuzz::openAndDraw([&](TRxDoc& d) { d.OpenStream(QVariant(bytes)); });
    return 0;
}
