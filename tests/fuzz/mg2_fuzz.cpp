// MG2 images through the decoder: open, then a full read (a corner of a large image).
#include "tests/fuzz/fuzz_support.h"
#include "tests/pixdump/writer/mg2_read.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)mg2read::openAndRead(fuzz::put("image.sid", data, size).toStdString());
    return 0;
}
