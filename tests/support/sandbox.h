#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// Every test process runs in a private folder: HOME, the XDG folders and the registry
// hives point into it, so no test touches the user's files or another test's.
const std::filesystem::path& sandboxDir();

// A fresh empty folder below the sandbox, unique within the process.
std::filesystem::path makeTempDir(const char* tag = "tmp");

// Sets (nullptr: unsets) an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* var, const char* value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    const char* var_;
    std::optional<std::string> old_;
};

}  // namespace testsupport
