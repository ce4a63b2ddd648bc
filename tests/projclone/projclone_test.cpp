/*
 * Checks the project copy tool at three depths and compares its printed text, exit status and side
 * effects. Cases without a fixture cover bad arguments and a missing kernel registration.
 * ProjcloneFake registers a scripted kernel module, which records each call and can be told to
 * fail, so the tests can pin the exact call order. ProjcloneReal runs against a test database and
 * looks at the stored items afterwards. runProjclone calls the entry function in this process,
 * while runBinary starts the built program and reads its output through a pipe.
 */
#include "projclone/projclone.h"

#include "kernel/kernel_interfaces.h"
#include "platform/com/guid.h"
#include "platform/win/registry.h"
#include "tests/kernel/kernel_fixture.h"
#include "tests/projclone/fake_kernel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Items;
using Calls = std::vector<std::string>;

// From runBinary, a status of -1 means that the pipe could not be made or that the program did not
// exit normally.
struct Result {
    int status;
    std::string out;
};

// The arguments come by value so that the program name can go in front, as in a real argv. The
// pointers are collected only after that insertion, because inserting moves the strings.
Result runProjclone(std::vector<std::string> args)
{
    args.insert(args.begin(), "Projclone");
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    // A real argv ends with a null pointer that argc does not count: for A and B argc is 3 and
    // argv has four entries.
    argv.push_back(nullptr);
    std::ostringstream out;
    const int status = projclone::run(static_cast<int>(args.size()), argv.data(), out);
    return {status, out.str()};
}

// The empty value name is the key's default value, which is where COM looks up a server's module
// path. A failed ASSERT leaves only this helper, not the test that called it.
void registerKernelModule(const std::string& path)
{
    TRegistry reg(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("CLSID\\" + com::GuidToString(CLSID_Kernel) + "\\InprocServer32", true));
    reg.WriteString("", path);
}

// Comes first in every expected output, on failing runs too.
const std::string kVersion = "Projclone version 1.0\n";

TEST(Projclone, TooFewArgumentsShowTheSyntax)
{
    // No name and one name, both short of the required two.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"A"}}) {
        const Result r = runProjclone(args);
        EXPECT_EQ(r.out, kVersion +
                             "\n"
                             "Error: Invalid number of arguments.\n"
                             "Syntax:\n"
                             "  Projclone <source project> <destination project>\n");
        EXPECT_EQ(r.status, 1);
    }
}

// Needs a registry without an entry for CLSID_Kernel. The kernel cannot be created, so the names A
// and B play no part.
TEST(Projclone, AnUnregisteredKernelIsReported)
{
    const Result r = runProjclone({"A", "B"});
    EXPECT_EQ(r.out, kVersion + "Error 80040154:\nClass not registered\n");
    EXPECT_EQ(r.status, 1);
}

class ProjcloneFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerKernelModule(FAKE_KERNEL_MODULE);
        // The same handle the run time gets, so the script is the one the server reads.
        void* module = dlopen(FAKE_KERNEL_MODULE, RTLD_NOW | RTLD_LOCAL);
        // The handle is not closed, so the module stays loaded and script_ stays valid after a run
        // gives up its own reference to the module.
        ASSERT_TRUE(module) << dlerror();
        auto fake = reinterpret_cast<FakeKernelFunc>(dlsym(module, "FakeKernel"));
        ASSERT_TRUE(fake);
        script_ = fake();
        *script_ = FakeKernelScript{};
    }
    // Runs after each test of the fixture, so a reference leaked on a failing path is caught as
    // well as one on the successful path.
    void TearDown() override { EXPECT_EQ(script_->liveObjects, 0) << "every object is released"; }

    FakeKernelScript* script_ = nullptr;
};

// Both projects are looked up before either is used. The destination's configuration is fetched
// twice: once as the target of the copy and once more for the commit.
TEST_F(ProjcloneFake, CallsTheKernelInItsOrder)
{
    const Result r = runProjclone({"A", "B"});
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(script_->calls, (Calls{"ProjectByName(A)", "ProjectByName(B)", "B.Configuration", "A.Configuration",
                                     "A.CopyTo(B)", "B.Configuration", "B.Commit"}));
}

TEST_F(ProjcloneFake, AFailingMemberIsReportedAndEndsTheRun)
{
    // The failing call is recorded too, so each expected list ends with the member that failed.
    // Commit is the last call of a run, so its cases expect the full list of seven.
    const Calls upToCopy = {"ProjectByName(A)", "ProjectByName(B)", "B.Configuration", "A.Configuration",
                            "A.CopyTo(B)"};
    Calls all = upToCopy;
    all.insert(all.end(), {"B.Configuration", "B.Commit"});
    const struct {
        const char* member;
        // Unsigned, because a literal such as 0x80004005 does not fit a signed 32-bit value and
        // would be a narrowing error in the braces below.
        std::uint32_t hr;
        const char* description;
        // When false, the printed text has to come from the system message for the code and not
        // from description.
        bool supportsErrorInfo;
        const char* printed;
        Calls calls;
    } cases[] = {
        {"ProjectByName", 0x80004005, "Kernel offline", true, "Error 80004005:\nKernel offline\n",
         {"ProjectByName(A)"}},
        {"Configuration", 0x80070057, "Project B is archived", true, "Error 80070057:\nProject B is archived\n",
         {"ProjectByName(A)", "ProjectByName(B)", "B.Configuration"}},
        {"CopyTo", 0x80004005, "Configuration locked by Anna", true, "Error 80004005:\nConfiguration locked by Anna\n",
         upToCopy},
        // Error information the object does not claim for the interface is not used.
        {"CopyTo", 0x80004005, "stale", false, "Error 80004005:\nUnspecified error\n", upToCopy},
        {"Commit", 0x80070057, "", true, "Error 80070057:\nThe parameter is incorrect.\n", all},
        // No description and no system text: an empty line.
        {"Commit", 0x8004DEAD, "", true, "Error 8004dead:\n\n", all},
    };
    for (const auto& c : cases) {
        *script_ = FakeKernelScript{};
        script_->failMember = c.member;
        script_->failure = static_cast<HRESULT>(c.hr);
        script_->description = c.description;
        script_->supportsErrorInfo = c.supportsErrorInfo;
        const Result r = runProjclone({"A", "B"});
        EXPECT_EQ(r.out, kVersion + c.printed) << c.member;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(script_->calls, c.calls) << c.member;
        // Checked for each case, because the reset at the top of the loop overwrites the count and
        // TearDown would see only the last one.
        EXPECT_EQ(script_->liveObjects, 0) << c.member;
    }
}

// An unknown name does not make ProjectByName itself fail: with A unknown, B is still looked up.
// The error appears only when the missing project is about to be used.
TEST_F(ProjcloneFake, AnUnknownProjectIsAnInvalidPointer)
{
    const struct {
        const char* unknown;
        Calls calls;
    } cases[] = {
        // The destination's configuration is fetched before the source is checked.
        {"A", {"ProjectByName(A)", "ProjectByName(B)", "B.Configuration"}},
        {"B", {"ProjectByName(A)", "ProjectByName(B)"}},
    };
    for (const auto& c : cases) {
        *script_ = FakeKernelScript{};
        script_->unknownProject = c.unknown;
        const Result r = runProjclone({"A", "B"});
        EXPECT_EQ(r.out, kVersion + "Error 80004003:\nInvalid pointer\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(script_->calls, c.calls);
    }
}

// The interface is asked for directly after the first lookup, so B is never looked up.
TEST_F(ProjcloneFake, AnObjectThatIsNoProjectIsRefused)
{
    script_->withoutProjectInterface = true;
    const Result r = runProjclone({"A", "B"});
    EXPECT_EQ(r.out, kVersion + "Error 80004002:\nNo such interface supported\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(script_->calls, Calls{"ProjectByName(A)"});
}

TEST_F(ProjcloneFake, ANameThatIsNoTextIsReported)
{
    const std::string noMapping =
        "Error 80070459:\nNo mapping for the Unicode character exists in the target multi-byte code page.\n";
    // The byte FF cannot occur in UTF-8, so the conversion fails before the kernel is asked for a
    // project.
    Result r = runProjclone({"Plan\xFF", "B"});
    EXPECT_EQ(r.out, kVersion + noMapping);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(script_->calls, Calls{});

    // C3 85 is a valid two-byte character, while C3 28 is a lead byte without its continuation.
    // The first name is therefore looked up and the second is not, which shows that each name is
    // converted just before its own lookup.
    r = runProjclone({"Bygg \xC3\x85re", "\xC3\x28"});
    EXPECT_EQ(r.out, kVersion + noMapping);
    EXPECT_EQ(script_->calls, Calls{"ProjectByName(Bygg \xC3\x85re)"});
}

class ProjcloneReal : public ::testing::Test {
protected:
    // The test framework builds a new fixture object for each test, so each one gets its own
    // KernelDatabase.
    testsupport::KernelDatabase db_;
};

TEST_F(ProjcloneReal, CopiesTheConfigurationAndIgnoresFurtherArguments)
{
    db_.addProject("Bridge 12", {{"Folder", "/srv/bridge"}, {"PrintSetting", "A1 landscape"}});
    db_.addProject("Bridge 14", {{"Folder", "/srv/bridge14"}, {"Stamp", "draft"}});
    db_.addProject("Tunnel", {{"Folder", "/srv/tunnel"}});

    const Result r = runProjclone({"Bridge 12", "Bridge 14", "Tunnel"});
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.status, 0);
    // Stamp is gone from the destination: the copy replaces the whole set of items and does not
    // merge into it.
    const Items copied{{"Folder", "/srv/bridge"}, {"PrintSetting", "A1 landscape"}};
    EXPECT_EQ(db_.items("Bridge 14"), copied);
    EXPECT_EQ(db_.items("Bridge 12"), copied);
    EXPECT_EQ(db_.items("Tunnel"), (Items{{"Folder", "/srv/tunnel"}}));
}

TEST_F(ProjcloneReal, UnknownProjectsChangeNothing)
{
    db_.addProject("A", {{"k", "a"}});
    db_.addProject("B", {{"k", "b"}});
    const std::string before = db_.dump();
    // An unknown source, an unknown destination, and a name that differs only in case, which must
    // not match A.
    for (const auto& args : {std::vector<std::string>{"Nope", "B"}, std::vector<std::string>{"A", "Nope"},
                             std::vector<std::string>{"a", "B"}}) {
        const Result r = runProjclone(args);
        EXPECT_EQ(r.out, kVersion + "Error 80004003:\nInvalid pointer\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(db_.dump(), before);
}

TEST_F(ProjcloneReal, AFailedCommitIsReportedAndChangesNothing)
{
    db_.addProject("A", {{"k1", "a"}, {"k2", "a"}});
    db_.addProject("B", {{"k1", "b"}});
    // SQLite's ABORT undoes only the failing statement. The unchanged dump therefore also shows
    // that the removal of B's old items and an earlier insert of k1 are rolled back.
    db_.exec("CREATE TRIGGER refuse BEFORE INSERT ON config_item WHEN NEW.name = 'k2'"
             " BEGIN SELECT RAISE(ABORT, 'disk quota exceeded'); END");
    const std::string before = db_.dump();
    const Result r = runProjclone({"A", "B"});
    EXPECT_EQ(r.out, kVersion + "Error 80004005:\nKernel database error: disk quota exceeded\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(db_.dump(), before);
}

TEST_F(ProjcloneReal, NamesFullOfQuotesAndSqlAreJustNames)
{
    const std::string source = "x'; DROP TABLE project; --";
    const std::string destination = "Robert\"); DELETE FROM config_item WHERE ''='";
    db_.addProject(source, {{"k", "from source"}});
    db_.addProject(destination, {{"k", "old"}});
    // A bystander that would be hit if a name were used as a LIKE pattern, where % matches
    // everything.
    db_.addProject("%", {{"k", "bystander"}});

    const Result r = runProjclone({source, destination});
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(db_.items(destination), (Items{{"k", "from source"}}));
    EXPECT_EQ(db_.items(source), (Items{{"k", "from source"}}));
    EXPECT_EQ(db_.items("%"), (Items{{"k", "bystander"}}));
}

// Runs the real program; its standard output and exit status.
Result runBinary(const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {-1, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(PROJCLONE_BINARY)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PROJCLONE_BINARY, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or print twice.
        _exit(127);
    }
    // While the parent holds the write end open, read never reports the end of the output.
    close(pipeFds[1]);
    std::string out;
    char buf[4096];
    // The pipe is drained before waitpid, because a child that fills the pipe blocks until someone
    // reads.
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(ProjcloneReal, TheProgramCopiesThroughTheRegisteredKernel)
{
    db_.addProject("Bygg \xC3\x85re", {{"Folder", "/srv/are"}});
    db_.addProject("Bygg Ume", {{"Folder", "/srv/ume"}});

    Result r = runBinary({"Bygg \xC3\x85re", "Bygg Ume"});
    EXPECT_EQ(r.out, kVersion);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(db_.items("Bygg Ume"), (Items{{"Folder", "/srv/are"}}));

    // Bygg Lule was never added, so the destination is the missing project here.
    r = runBinary({"Bygg Ume", "Bygg Lule"});
    EXPECT_EQ(r.out, kVersion + "Error 80004003:\nInvalid pointer\n");
    EXPECT_EQ(r.status, 1);

    r = runBinary({"Bygg Ume"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: Invalid number of arguments."), std::string::npos);
}

}  // namespace
