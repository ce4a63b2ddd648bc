#pragma once
#include <filesystem>

namespace testsupport {

// Every test process runs in a private folder: HOME, the XDG folders and the registry
// hives point into it, so no test touches the user's files or another test's.
const std::filesystem::path& sandboxDir();

// A fresh empty folder below the sandbox, unique within the process.
std::filesystem::path makeTempDir(const char* tag = "tmp");

}  // namespace testsupport
