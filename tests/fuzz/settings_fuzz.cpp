// Settings documents (XML): what loads can be saved and loaded again.
#include "tests/fuzz/fuzz_support.h"
#include "viewer/services/xmlnode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    XmlDocument doc;
    try {
        doc.LoadFromXml(fuzz::bytes(data, size));
    } catch (const EDOMParseError&) {
        // Refused input is a normal result; only text that loaded goes on to the round trip.
        return 0;
    }
    // A separate document takes the saved text. The check is that it loads, not that both are
    // equal.
    XmlDocument again;
    try {
        again.LoadFromXml(doc.Xml());
    } catch (const EDOMParseError& e) {
        qFatal("a settings document that loaded saves text that does not: %s", e.what());
    }
    return 0;
}
