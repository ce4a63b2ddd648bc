/*
 * Exercises TRegistry against hive files on disk, from typed values and key handling to damaged,
 * unwritable and concurrently written hives. The fixture points the registry at a fresh folder
 * through an environment variable, so each test starts without keys. Tests usually write through
 * one object and read through another, which shows that the data reached the shared store and not
 * just the writer's memory. A false return stands for a key that cannot be opened, an
 * ERegistryException for a failed read or write.
 */
#include "platform/win/exceptions.h"
#include "platform/win/registry.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable has to be set before a test builds its first TRegistry, and the last
        // argument, 1, replaces a value left by the test before. Forked children inherit it.
        dir_ = testsupport::makeTempDir("registry");
        setenv("VELMOR_REGISTRY_DIR", dir_.c_str(), 1);
    }
    std::filesystem::path dir_;
};

TEST_F(RegistryTest, TypedValuesRoundTripAndNamesIgnoreCase)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Kestrin\\Velmor viewer\\Settings", true));
    reg.WriteString("CopyFolder", "/tmp/copies");
    reg.WriteInteger("SnapTolerance", -12);
    reg.WriteBool("SnapEnabled", true);
    reg.WriteFloat("Scale", 2.5);
    reg.CloseKey();

    TRegistry other;
    ASSERT_TRUE(other.OpenKeyReadOnly("\\SOFTWARE\\kestrin\\VELMOR VIEWER\\settings"));
    // The path comes back as the caller spelled it, without the leading backslash, and not in the
    // case the key was created with.
    EXPECT_EQ(other.CurrentPath(), "SOFTWARE\\kestrin\\VELMOR VIEWER\\settings");
    EXPECT_EQ(other.ReadString("copyfolder"), "/tmp/copies");
    EXPECT_EQ(other.ReadInteger("SNAPTOLERANCE"), -12);
    EXPECT_TRUE(other.ReadBool("SnapEnabled"));
    EXPECT_DOUBLE_EQ(other.ReadFloat("Scale"), 2.5);
    // A float is stored as the eight bytes of a double, and a bool as a DWORD like an integer.
    EXPECT_EQ(other.GetDataSize("Scale"), 8);
    EXPECT_EQ(other.GetDataType("SnapEnabled"), REG_DWORD);
    // Names keep the case they were created with, values list in creation order.
    EXPECT_EQ(other.GetValueNames(), (std::vector<std::string>{"CopyFolder", "SnapTolerance", "SnapEnabled", "Scale"}));
}

TEST_F(RegistryTest, MissingAndMistypedValues)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("\\Software\\Nothing", false));
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Nothing"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
    EXPECT_EQ(reg.ReadString("missing"), "");
    // A missing string reads as empty, but a missing integer throws, so callers need ValueExists
    // or a handler before reading numbers that may be absent.
    EXPECT_THROW(reg.ReadInteger("missing"), ERegistryException);
    reg.WriteString("text", "12");
    reg.WriteBinaryData("short", {1, 2, 3});
    reg.WriteInteger("seven", 7);
    // Reads do not convert between types: the text "12" is no integer, three bytes are too few for
    // a double, and the integer 7 is no string. A bool is the exception, since it shares the
    // integer's type and 7 counts as true.
    EXPECT_THROW(reg.ReadInteger("text"), ERegistryException);
    EXPECT_THROW(reg.ReadFloat("short"), ERegistryException);
    EXPECT_THROW(reg.ReadString("seven"), ERegistryException);
    EXPECT_TRUE(reg.ReadBool("seven"));
    reg.WriteExpandString("expand", "%HOME%/x");
    // The stored text comes back as written, with the variable left unexpanded.
    EXPECT_EQ(reg.ReadString("expand"), "%HOME%/x");
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesWrites)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\A", true));
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\A"));
    EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
    EXPECT_FALSE(reg.ValueExists("x"));
}

TEST_F(RegistryTest, KeysNestRelativeAndDeleteRecursively)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Root\\Pens", true));
    // Without a leading backslash the name is taken below the open key, so Root\Pens plus b gives
    // Root\Pens\b.
    ASSERT_TRUE(reg.OpenKey("b", true));  // relative to the open key
    EXPECT_EQ(reg.CurrentPath(), "Root\\Pens\\b");
    reg.WriteInteger("Color", 1);
    reg.CloseKey();
    for (const char* k : {"\\Root\\Pens\\a", "\\Root\\Pens\\C", "\\Root\\Pens\\a\\deep"})
        ASSERT_TRUE(reg.CreateKey(k));
    ASSERT_TRUE(reg.OpenKey("\\Root\\Pens", false));
    // The keys were created in the order b, a, C and are listed sorted without regard to case. A
    // plain byte comparison would put C first.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_TRUE(reg.HasSubKeys());
    // The relative name refers to the open key Root\Pens, and the subkey deep goes along with its
    // parent.
    EXPECT_TRUE(reg.DeleteKey("a"));
    EXPECT_FALSE(reg.KeyExists("\\Root\\Pens\\a\\deep"));
    EXPECT_TRUE(reg.DeleteKey("\\Root"));
    EXPECT_FALSE(reg.KeyExists("\\Root\\Pens\\b"));
    // Deleting a key that is already gone returns false instead of throwing.
    EXPECT_FALSE(reg.DeleteKey("\\Root"));
}

TEST_F(RegistryTest, ClassesRootLivesInTheMachineHive)
{
    TRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey("\\Software\\Classes\\CLSID\\{X}\\InprocServer32", true));
    machine.WriteString("", "/opt/x.so");
    TRegistry classes(HKEY_CLASSES_ROOT);
    // The classes root is a view of Software\Classes in the machine hive, so the Software\Classes
    // prefix is left out here. The lower-case {x} still finds {X}.
    ASSERT_TRUE(classes.OpenKeyReadOnly("\\CLSID\\{x}\\InprocServer32"));
    EXPECT_EQ(classes.ReadString(""), "/opt/x.so");
    TRegistry user(HKEY_CURRENT_USER);
    EXPECT_FALSE(user.KeyExists("\\Software\\Classes\\CLSID"));
}

TEST_F(RegistryTest, DamagedHiveIsAnErrorAndStaysUntouched)
{
    const std::string file = win::hiveFile(HKEY_CURRENT_USER);
    const std::string junk = "this is not a database, but somebody's data\n";
    // The temporary stream is closed at the end of this statement, so the whole junk file is on
    // disk before the registry looks at it.
    std::ofstream(file, std::ios::binary) << junk << std::string(4096, 'x');
    TRegistry reg;
    EXPECT_THROW(reg.OpenKey("\\Software", true), ERegistryException);
    EXPECT_THROW(reg.KeyExists("\\Software"), ERegistryException);
    std::ifstream in(file, std::ios::binary);
    std::string head(junk.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, junk);
}

TEST_F(RegistryTest, UnwritableHiveSkipsCreationButReads)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    {
        // The block destroys this writer before the hive loses its write permission, so the checks
        // below start with a fresh object.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\K", true));
        reg.WriteInteger("v", 3);
    }
    chmod(win::hiveFile(HKEY_CURRENT_USER).c_str(), 0400);
    TRegistry reg;
    // A key that would have to be created is reported by false, whereas the write to an existing
    // key below throws.
    EXPECT_FALSE(reg.OpenKey("\\New", true));
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    EXPECT_EQ(reg.ReadInteger("v"), 3);
    EXPECT_THROW(reg.WriteInteger("v", 4), ERegistryException);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kWrites = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The parent has opened no TRegistry in this test yet, so the children do not inherit an
        // open one from it.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            try {
                for (int i = 0; i < kWrites; ++i) {
                    TRegistry reg;
                    if (!reg.OpenKey("\\Shared\\P" + std::to_string(p), true))
                        ++failures;
                    else
                        reg.WriteInteger("v" + std::to_string(i), i);
                    // All children compete for this one key, while each has its own P key above. A
                    // failed open is not counted here, but the missing value would show in the
                    // parent's total.
                    TRegistry common;
                    if (common.OpenKey("\\Shared", true))
                        common.WriteInteger("p" + std::to_string(p) + "_" + std::to_string(i), p);
                }
            } catch (const std::exception& e) {
                fprintf(stderr, "child %d: %s\n", p, e.what());
                // Children leave through _exit so that they neither run the remaining tests nor
                // flush the parent's copied output buffers. Status 2 means an exception, 1 a key
                // that did not open, 0 success.
                _exit(2);
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Shared"));
    // Value names carry both process and index, from p0_0 to p3_149, so no child overwrites
    // another's and 4 * 150 = 600 must remain.
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<std::size_t>(kProcesses * kWrites));
    for (int p = 0; p < kProcesses; ++p) {
        TRegistry sub;
        ASSERT_TRUE(sub.OpenKeyReadOnly("\\Shared\\P" + std::to_string(p)));
        EXPECT_EQ(sub.GetValueNames().size(), static_cast<std::size_t>(kWrites));
        EXPECT_EQ(sub.ReadInteger("v" + std::to_string(kWrites - 1)), kWrites - 1);
    }
}

}  // namespace
