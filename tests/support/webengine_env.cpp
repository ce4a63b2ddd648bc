// Linked into the test programs that start the browser engine of the web view.
#include <cstdlib>
#include <unistd.h>

// Chromium inside the engine frees some of its objects through a base class of another size;
// that is none of ours, and would stop every test of the program.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {

// The engine refuses to run its sandbox as root, and the tests run as whoever runs them.
const bool sandboxOffForRoot = [] {
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    return true;
}();

}  // namespace
