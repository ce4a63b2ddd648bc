// Outlook messages (.msg).
#include "platform/mail/mailitem.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // EMailError is the expected answer to a bad message; any other exception escapes and stops
    // the run as a finding.
    try {
        (void)mail::readMsgFile(fuzz::put("message.msg", data, size));
    } catch (const EMailError&) {
    }
    return 0;
}
