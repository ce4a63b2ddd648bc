/*
 * Starts the test programs: it points the user folders and the registry into the sandbox, adds a
 * listener that gives each test its own registry folder, and runs the tests. The environment has
 * to be set first, since later code reads its paths from there.
 */
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#ifdef VELMOR_TEST_WITH_QT
#include <QApplication>
#endif

namespace {

void pointEnvironmentIntoSandbox()
{
    namespace fs = std::filesystem;
    const fs::path& box = testsupport::sandboxDir();
    const struct { const char* var; const char* sub; } dirs[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"VELMOR_REGISTRY_DIR", "registry"},
    };
    for (const auto& d : dirs) {
        fs::path p = box / d.sub;
        fs::create_directories(p);
        setenv(d.var, p.c_str(), 1);
    }
    // The XDG rules ask for a runtime folder that only its owner can enter, and create_directories
    // leaves the mode to the umask.
    chmod((box / "runtime").c_str(), 0700);
    fs::path common = box / "common";
    fs::create_directories(common);
    setenv("XDG_DATA_DIRS", common.c_str(), 1);
}

// ctest runs every test in a process of its own; a run of the whole binary gets the same
// fresh registry per test, so stored choices (units, last settings) never reach the next test.
class FreshRegistryPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        namespace fs = std::filesystem;
        // A parameterized test has a slash in its name, which gives nested folders.
        const fs::path p = testsupport::sandboxDir() / "registry" /
                           (std::string(test.test_suite_name()) + "." + test.name());
        fs::create_directories(p);
        setenv("VELMOR_REGISTRY_DIR", p.c_str(), 1);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    pointEnvironmentIntoSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRegistryPerTest);
#ifdef VELMOR_TEST_WITH_QT
    // Has to be set before QApplication reads it; a platform chosen by the caller is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#endif
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    // A failed run keeps its sandbox for inspection. With ec, a failed removal does not throw.
    if (rc == 0)
        std::filesystem::remove_all(testsupport::sandboxDir(), ec);
    return rc;
}
