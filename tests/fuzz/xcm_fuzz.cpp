// Markup files (.xcm): what reads can be written and read again.
#include <cstdlib>

#include "engine/rxredline_xcm.h"
#include "platform/win/exceptions.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    rx::markup::Layer layer;
    try {
        layer = rx::markup::parseXcm(fuzz::bytes(data, size), QStringLiteral("fuzz"));
    } catch (const EOleException&) {
        // Input that is not valid markup ends here as a normal result.
        return 0;
    }
    // Whatever the parser accepted, the serializer must write in a form the parser accepts again.
    // The second layer is dropped, so a changed value would go unnoticed; a refusal aborts through
    // qFatal.
    try {
        rx::markup::parseXcm(rx::markup::serializeXcm(layer), QStringLiteral("saved"));
    } catch (const EOleException& e) {
        qFatal("a markup file that read saves text that does not: %s", e.what());
    }
    return 0;
}
