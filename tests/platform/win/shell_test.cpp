/*
 * Checks the folder lookups, file attributes, file deletion and system names that the program
 * takes from a POSIX system. Folder tests steer the result through environment variables set for a
 * scope, and file tests work in sandbox folders and change mode bits directly. Attribute and
 * delete calls report failure by their return value, while TempFolder throws EOSError when the
 * folder it would use is unacceptable.
 */
#include "platform/win/exceptions.h"
#include "platform/win/fileattr.h"
#include "platform/win/folders.h"
#include "platform/win/sysinfo.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ScopedEnv;

TEST(SpecialFolders, AppDataFollowTheXdgVariablesAndTheirDefaults)
{
    {
        ScopedEnv data("XDG_DATA_HOME", "/x/data");
        EXPECT_EQ(win::UserAppDataFolder(), "/x/data");
    }
    {
        // A relative value is ignored, and the default is built from HOME.
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(win::UserAppDataFolder(), "/h/.local/share");
    }
    struct { const char* dirs; const char* expected; } cases[] = {
        {"/a/share:/b/share", "/a/share"},
        {"rel:/b/share", "/b/share"},
        {"", "/usr/local/share"},
        {nullptr, "/usr/local/share"},
    };
    for (const auto& c : cases) {
        // A null entry leaves the variable unset, which must act like an empty one. Otherwise the
        // first absolute folder in the list wins, so "rel:/b/share" gives /b/share.
        ScopedEnv dirs("XDG_DATA_DIRS", c.dirs);
        EXPECT_EQ(win::CommonAppDataFolder(), c.expected) << (c.dirs ? c.dirs : "(unset)");
    }
}

TEST(SpecialFolders, TempFolderIsPrivateAndRefusesAForeignOrOpenFolder)
{
    namespace fs = std::filesystem;
    fs::path runtime = testsupport::makeTempDir("runtime");
    // The mode is set explicitly because the runtime folder is accepted here only when it is
    // closed to others.
    chmod(runtime.c_str(), 0700);
    fs::path tmp = testsupport::makeTempDir("tmp");
    // This keeps the fallback folder inside the sandbox, so the test can open it up and replace it
    // without touching the user's real one.
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
        EXPECT_EQ(win::TempFolder(), runtime.string());
    }
    // A runtime folder others can enter is not used; a private one of our own is made instead.
    chmod(runtime.c_str(), 0755);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
    std::string own = win::TempFolder();
    // The name contains the effective user id, so users sharing a temporary folder get separate
    // ones.
    EXPECT_EQ(own, (tmp / ("velmor-" + std::to_string(geteuid()))).string());
    struct stat st{};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(win::TempFolder(), own);   // the second call finds it
    // Someone opened it up (or planted it): refused rather than used.
    chmod(own.c_str(), 0777);
    EXPECT_THROW(win::TempFolder(), EOSError);
    // The folder must go first, since a symbolic link cannot be created under a name that exists.
    fs::remove(own);
    fs::create_directory_symlink(runtime, own);
    EXPECT_THROW(win::TempFolder(), EOSError);
}

TEST(FileAttributes, ReadOnlyComesFromTheModeBitsWhoeverAsks)
{
    auto dir = testsupport::makeTempDir("attr");
    std::string file = (dir / "f.txt").string();
    std::ofstream(file) << "x";
    EXPECT_EQ(win::FileGetAttr(file), win::faArchive);
    EXPECT_FALSE(win::FileIsReadOnly(file));

    ASSERT_TRUE(win::FileSetAttr(file, win::faReadOnly));
    struct stat st{};
    stat(file.c_str(), &st);
    // Read-only means that owner, group and others have all lost their write bit.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // Root could still write it, yet it reads as read-only all the same.
    EXPECT_TRUE(win::FileIsReadOnly(file));
    EXPECT_EQ(win::FileGetAttr(file), win::faArchive | win::faReadOnly);

    // Group write alone is not read-only.
    chmod(file.c_str(), 0464);
    // Mode 0464 lets the owner only read, but the group's write bit is enough.
    EXPECT_FALSE(win::FileIsReadOnly(file));

    // Attributes replace the old set, so leaving out faReadOnly makes the file writable again.
    ASSERT_TRUE(win::FileSetAttr(file, win::faArchive));
    EXPECT_FALSE(win::FileIsReadOnly(file));

    EXPECT_EQ(win::FileGetAttr(dir.string()) & win::faDirectory, win::faDirectory);
    EXPECT_EQ(win::FileGetAttr((dir / "missing").string()), -1);
    EXPECT_FALSE(win::FileSetAttr((dir / "missing").string(), 0));
}

TEST(FileAttributes, DeleteFileRemovesFilesButNeverFolders)
{
    auto dir = testsupport::makeTempDir("del");
    std::string file = (dir / "f.txt").string();
    std::ofstream(file) << "x";
    // Removing a name needs write permission on the folder, not on the file, so a read-only file
    // still goes.
    win::FileSetAttr(file, win::faReadOnly);
    EXPECT_TRUE(win::DeleteFile(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(win::DeleteFile(file));
    EXPECT_FALSE(win::DeleteFile(dir.string()));
    EXPECT_TRUE(std::filesystem::exists(dir));
}

TEST(SystemInfo, NamesAndVersion)
{
    EXPECT_FALSE(win::UserName().empty());
    std::string host = win::ComputerName();
    EXPECT_FALSE(host.empty());
    // Only the host part is wanted, without a domain behind a dot.
    EXPECT_EQ(host.find('.'), std::string::npos);
    // The build's project version, always in four parts.
    EXPECT_EQ(win::ProgramFileVersion(), "1.0.0.0");
}

}  // namespace
