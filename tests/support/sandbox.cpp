/*
 * Creates one temporary folder for the process on first use and numbered folders below it, and
 * changes environment variables for a scope. The environment belongs to the whole process, so
 * nested ScopedEnv objects for one variable must end in reverse order.
 */
#include "tests/support/sandbox.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testsupport {

const std::filesystem::path& sandboxDir()
{
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot create the test sandbox");
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

std::filesystem::path makeTempDir(const char* tag)
{
    static std::atomic<int> counter{0};
    auto dir = sandboxDir() / (std::string(tag) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

ScopedEnv::ScopedEnv(const char* var, const char* value) : var_(var)
{
    // Copied at once, because setenv may invalidate the pointer from getenv. An empty old_ means
    // the variable was unset.
    if (const char* old = std::getenv(var))
        old_ = old;
    if (value)
        setenv(var, value, 1);
    else
        unsetenv(var);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(var_, old_->c_str(), 1);
    else
        unsetenv(var_);
}

}  // namespace testsupport
