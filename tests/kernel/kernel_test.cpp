/*
 * Tests the kernel through its COM interfaces, as a client would use it, and checks the outcome in
 * the database through KernelDatabase. The usual path is from a project name to an IUnknown, from
 * there to IProject and on to its IConfiguration. CopyTo stages the items of one configuration in
 * another, and Commit on the target writes them. Failures are checked twice, by their HRESULT and
 * by the description left for the thread, which must be read right after the failing call.
 */
#include "kernel/kernel_interfaces.h"
#include "kernel/registration.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/runtime.h"
#include "platform/win/registry.h"
#include "tests/kernel/kernel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using com::ComPtr;
using testsupport::Items;

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        kernel_ = newKernel();
    }
    void TearDown() override
    {
        // The kernel has to be released while COM is still initialized, so the smart pointer
        // cannot be left to the destructor, which runs after TearDown.
        kernel_.reset();
        CoUninitialize();
    }

    // Static, so that a test can create further kernels beside the one of the fixture.
    static ComPtr<IKernel> newKernel()
    {
        ComPtr<IKernel> kernel;
        EXPECT_EQ(CoCreateInstance(CLSID_Kernel, nullptr, CLSCTX_INPROC_SERVER, IKernel::iid, kernel.putVoid()),
                  S_OK);
        return kernel;
    }

    static HRESULT lookUp(IKernel* kernel, std::u16string_view name, ComPtr<IUnknown>& object)
    {
        // The length is passed along, so a name with a NUL inside reaches the kernel whole.
        com::UniqueBstr bstr(SysAllocStringLen(name.data(), static_cast<std::uint32_t>(name.size())));
        return kernel->ProjectByName(bstr.get(), object.put());
    }

    // Failures here are recorded without stopping, as ASSERT macros need a void function. The
    // caller may get an empty pointer.
    ComPtr<IConfiguration> configuration(const std::string& name)
    {
        ComPtr<IUnknown> object;
        EXPECT_EQ(lookUp(kernel_.get(), *com::Utf8ToUtf16(name), object), S_OK);
        ComPtr<IProject> project;
        EXPECT_EQ(object.queryInterface(project), S_OK) << name;
        ComPtr<IConfiguration> config;
        if (project) {
            EXPECT_EQ(project->Configuration(config.put()), S_OK);
        }
        return config;
    }

    // The description the failing object left for this thread.
    static std::string lastError()
    {
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.put()) != S_OK)
            return "<none>";
        BSTR text = nullptr;
        info->GetDescription(&text);
        // The caller owns the returned BSTR; the wrapper frees it on return.
        com::UniqueBstr owned(text);
        return com::Utf16ToUtf8(com::BstrView(text)).value_or("<invalid>");
    }

    // The constructor of this member registers the database, and it runs before SetUp creates the
    // kernel.
    testsupport::KernelDatabase db_;
    ComPtr<IKernel> kernel_;
};

TEST_F(KernelTest, FindsProjectsByTheirExactName)
{
    db_.addProject("Plan A", {{"Scale", "1:50"}});
    ComPtr<IUnknown> object;
    ASSERT_EQ(lookUp(kernel_.get(), u"Plan A", object), S_OK);
    ASSERT_TRUE(object);
    ComPtr<IProject> project;
    ComPtr<IProjectBase> base;
    ComPtr<IConfiguration> notAProject;
    EXPECT_EQ(object.queryInterface(project), S_OK);
    EXPECT_EQ(object.queryInterface(base), S_OK);
    EXPECT_EQ(object.queryInterface(notAProject), E_NOINTERFACE);

    ComPtr<IConfiguration> first, second;
    ASSERT_EQ(project->Configuration(first.put()), S_OK);
    ASSERT_EQ(base->Configuration(second.put()), S_OK);
    EXPECT_EQ(first.get(), second.get()) << "the same configuration each time";

    using namespace std::string_view_literals;
    // Each name would match under a looser comparison: ignoring case, by prefix, with trailing
    // blanks trimmed, stopping at the NUL, or with % as a LIKE pattern. No match is a success with
    // an empty object, not an error.
    for (std::u16string_view other : {u"plan a"sv, u"Plan"sv, u"Plan A "sv, u""sv, u"Plan A\0"sv, u"%"sv}) {
        ASSERT_EQ(lookUp(kernel_.get(), other, object), S_OK);
        EXPECT_FALSE(object) << "no project for a name that only resembles one";
    }
    // A high surrogate without its partner is not valid UTF-16, so it is an error, not merely an
    // unknown name.
    EXPECT_EQ(lookUp(kernel_.get(), std::u16string(u"\xD800"), object), E_INVALIDARG);
    EXPECT_EQ(lastError(), "The project name is not valid text.");
}

TEST_F(KernelTest, NamesFullOfQuotesAndSqlAreJustNames)
{
    // A name pasted into SQL text would break the statement or match other rows. Each project
    // holds its own name as a value, so the copied item shows which project was found.
    const std::string names[] = {
        "O'Brien's \"plan\"", "x'; DROP TABLE project; --", "a\" OR \"1\"=\"1", "Robert'); DELETE FROM config_item;--",
        "%", "_", "\\", "name\twith\ncontrols",
    };
    for (const auto& name : names)
        db_.addProject(name, {{"owner", name}});
    db_.addProject("target", {});

    for (const auto& name : names) {
        ComPtr<IConfiguration> source = configuration(name);
        // The same target serves every round; each commit replaces what the round before left
        // there.
        ComPtr<IConfiguration> target = configuration("target");
        ASSERT_TRUE(source && target);
        ASSERT_EQ(source->CopyTo(target.get(), nullptr), S_OK);
        ASSERT_EQ(target->Commit(), S_OK);
        EXPECT_EQ(db_.items("target"), (Items{{"owner", name}})) << "the project of exactly that name";
        EXPECT_EQ(db_.items(name), (Items{{"owner", name}}));
    }
}

TEST_F(KernelTest, CopyToStagesAndCommitWritesTheCopy)
{
    db_.addProject("Source", {{"a", "1"}, {"b", "2"}});
    db_.addProject("Destination", {{"b", "old"}, {"c", "3"}});
    db_.addProject("Bystander", {{"z", "9"}});
    const std::string before = db_.dump();

    ComPtr<IConfiguration> source = configuration("Source");
    ComPtr<IConfiguration> destination = configuration("Destination");
    ASSERT_EQ(source->CopyTo(destination.get(), nullptr), S_OK);
    EXPECT_EQ(db_.dump(), before) << "nothing is written before the commit";

    ASSERT_EQ(destination->Commit(), S_OK);
    // The copy replaces the items instead of merging them: b changes from old to 2, and c, missing
    // in the source, is gone.
    EXPECT_EQ(db_.items("Destination"), (Items{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(db_.items("Source"), (Items{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(db_.items("Bystander"), (Items{{"z", "9"}}));

    const std::string after = db_.dump();
    // The first commit used up the staged copy, so this one has nothing left to write.
    EXPECT_EQ(destination->Commit(), S_OK) << "a commit without a staged copy writes nothing";
    EXPECT_EQ(source->Commit(), S_OK);
    EXPECT_EQ(db_.dump(), after);

    // An empty source empties the destination.
    db_.addProject("Empty", {});
    // The source pointer is released at the end of this statement, so the commit must manage
    // without the caller holding it.
    ASSERT_EQ(configuration("Empty")->CopyTo(destination.get(), nullptr), S_OK);
    ASSERT_EQ(destination->Commit(), S_OK);
    EXPECT_EQ(db_.items("Destination"), Items{});
}

TEST_F(KernelTest, AFailingCommitLeavesTheDestinationAsItWas)
{
    db_.addProject("Source", {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    db_.addProject("Destination", {{"a", "old"}, {"d", "4"}});
    // Fails in the middle of the write, after the old items are already deleted.
    db_.exec("CREATE TRIGGER refuse BEFORE INSERT ON config_item WHEN NEW.name = 'b'"
             " BEGIN SELECT RAISE(ABORT, 'disk quota exceeded'); END");
    const std::string before = db_.dump();

    ComPtr<IConfiguration> destination = configuration("Destination");
    ASSERT_EQ(configuration("Source")->CopyTo(destination.get(), nullptr), S_OK);
    EXPECT_EQ(destination->Commit(), E_FAIL);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(destination.queryInterface(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IConfiguration::iid), S_OK);
    // The text raised by the trigger must reach the caller inside the kernel's own description.
    EXPECT_NE(lastError().find("disk quota exceeded"), std::string::npos);
    EXPECT_EQ(db_.dump(), before);

    // The copy stays staged, so a later commit can still write it.
    db_.exec("DROP TRIGGER refuse");
    ASSERT_EQ(destination->Commit(), S_OK);
    EXPECT_EQ(db_.items("Destination"), (Items{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

// A configuration of some other kernel.
class ForeignConfiguration final : public com::ComObject<IConfiguration> {
public:
    // Both methods report success, so the failure expected below has to come from the kernel's own
    // check of the target.
    HRESULT Commit() override { return S_OK; }
    HRESULT CopyTo(IConfiguration*, IUnknown*) override { return S_OK; }
};

TEST_F(KernelTest, FailuresCarryADescription)
{
    db_.addProject("Source", {{"a", "1"}});
    db_.addProject("Gone", {{"g", "1"}});
    ComPtr<IConfiguration> source = configuration("Source");
    ComPtr<IConfiguration> gone = configuration("Gone");

    EXPECT_EQ(source->CopyTo(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(lastError(), "No target configuration was given.");
    ComPtr<IConfiguration> foreign = com::make<ForeignConfiguration>();
    EXPECT_EQ(source->CopyTo(foreign.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(lastError(), "The target configuration does not belong to this kernel.");

    // Staging succeeds while the project is still there; its deletion shows only when Commit looks
    // for it.
    ASSERT_EQ(source->CopyTo(gone.get(), nullptr), S_OK);
    db_.exec("DELETE FROM project WHERE name = 'Gone'");
    EXPECT_EQ(gone->Commit(), E_FAIL);
    EXPECT_EQ(lastError(), "The project no longer exists in the kernel database.");
    // Reading from a deleted project fails as well, instead of staging an empty copy that would
    // wipe the items of Source on commit.
    EXPECT_EQ(gone->CopyTo(source.get(), nullptr), E_FAIL);
    EXPECT_EQ(lastError(), "The project no longer exists in the kernel database.");
    EXPECT_EQ(db_.items("Source"), (Items{{"a", "1"}}));

    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(kernel_.queryInterface(support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IKernel::iid), S_OK);
    // The kernel object vouches only for its own interface; S_FALSE is the regular answer for
    // others.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IConfiguration::iid), S_FALSE);
}

TEST_F(KernelTest, TheDatabaseIsTheRegisteredOneUnlessTheEnvironmentNamesAnother)
{
    db_.addProject("Registered", {});
    testsupport::KernelDatabase other;   // registers itself; put the first one back
    other.addProject("Other", {});
    kernel::registerServer(VELMOR_KERNEL_MODULE, db_.path().string());

    // Each lookup uses a new kernel, so a database chosen earlier by another one cannot affect the
    // result.
    auto found = [](const char16_t* name) {
        ComPtr<IUnknown> object;
        EXPECT_EQ(lookUp(newKernel().get(), name, object), S_OK);
        return static_cast<bool>(object);
    };
    EXPECT_TRUE(found(u"Registered"));
    // Both databases are valid here, so finding Other and not Registered proves that the
    // environment goes before the registration.
    setenv(kernel::kDatabaseEnvironment, other.path().c_str(), 1);
    EXPECT_TRUE(found(u"Other"));
    EXPECT_FALSE(found(u"Registered"));

    ComPtr<IUnknown> object;
    // A path that does not exist must fail; the kernel may neither create the file nor fall back
    // to the registered database.
    setenv(kernel::kDatabaseEnvironment, (db_.path().parent_path() / "missing.sqlite").c_str(), 1);
    EXPECT_EQ(lookUp(newKernel().get(), u"Registered", object), E_FAIL);
    EXPECT_NE(lastError().find("cannot be opened"), std::string::npos);

    // The variable applies to the whole process. Left set, it would hide the registry value
    // removed next and would reach later tests.
    unsetenv(kernel::kDatabaseEnvironment);
    TRegistry reg(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(reg.OpenKey("CLSID\\" + com::GuidToString(CLSID_Kernel), false));
    // Only the database value goes. The class stays registered, so the kernel can still be created
    // and the lookup is what fails.
    ASSERT_TRUE(reg.DeleteValue("Database"));
    EXPECT_EQ(lookUp(newKernel().get(), u"Registered", object), E_FAIL);
    EXPECT_EQ(lastError(), "No kernel database is registered.");
}

}  // namespace
