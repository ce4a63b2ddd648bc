/*
 * Implements a COM server whose objects record their calls and fail where a script tells them to.
 * DllGetClassObject hands out a factory, which makes the kernel; the kernel makes a new project
 * for each name, and the project owns its configuration. All of them read and write the one script
 * of this module, which a test fills before the calls and inspects afterwards through FakeKernel.
 */
#include "tests/projclone/fake_kernel.h"

#include "kernel/kernel_interfaces.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/runtime.h"

namespace {

FakeKernelScript script;

// Succeeds unless the script names this member as the failing one. With a description, the failure
// goes through ReportError so that error information accompanies the code.
HRESULT outcome(const std::string& member)
{
    if (script.failMember != member)
        return S_OK;
    return script.description.empty() ? script.failure : com::ReportError(script.failure, script.description);
}

// Counts construction and destruction, so a reference that a client fails to release shows up in
// liveObjects. The factory is not derived from this and stays out of the count.
template <class... Interfaces>
class Counted : public com::ComObject<Interfaces...> {
protected:
    Counted() { ++script.liveObjects; }
    ~Counted() override { --script.liveObjects; }
};

// S_FALSE is itself a success code, so a caller has to compare with S_OK and not use SUCCEEDED.
HRESULT supports(REFIID riid, REFIID own)
{
    return riid == own && script.supportsErrorInfo ? S_OK : S_FALSE;
}

class FakeConfiguration final : public Counted<IConfiguration, ISupportErrorInfo> {
public:
    explicit FakeConfiguration(std::string project) : project_(std::move(project)) {}
    const std::string& project() const { return project_; }

    HRESULT Commit() override
    {
        script.calls.push_back(project_ + ".Commit");
        return outcome("Commit");
    }
    HRESULT CopyTo(IConfiguration* target, IUnknown* reserved) override
    {
        // A null target, or one that is not this module's configuration, gives null here and is
        // logged as "nil".
        auto* other = dynamic_cast<FakeConfiguration*>(target);
        script.calls.push_back(project_ + ".CopyTo(" + (other ? other->project() : "nil") + ")" +
                               (reserved ? "+reserved" : ""));
        return outcome("CopyTo");
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return supports(riid, IConfiguration::iid); }

private:
    std::string project_;
};

class Project final : public Counted<IProject, ISupportErrorInfo> {
public:
    // The configuration copies name_, which works because name_ is declared before configuration_
    // and is therefore initialized first.
    explicit Project(std::string name) : name_(std::move(name)), configuration_(com::make<FakeConfiguration>(name_)) {}

    HRESULT Configuration(IConfiguration** out) override
    {
        // Calls are logged before the outcome is decided, so failing ones appear in the record
        // too.
        script.calls.push_back(name_ + ".Configuration");
        *out = nullptr;
        HRESULT hr = outcome("Configuration");
        if (SUCCEEDED(hr))
            *out = com::ComPtr<IConfiguration>(configuration_.get()).detach();
        return hr;
    }
    // The id compared is that of IProjectBase, the interface a client has to ask about here.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return supports(riid, IProjectBase::iid); }

private:
    std::string name_;
    com::ComPtr<FakeConfiguration> configuration_;
};

// What a kernel might hand out that is no project.
class Stranger final : public Counted<ISupportErrorInfo> {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

class Kernel final : public Counted<IKernel, ISupportErrorInfo> {
public:
    HRESULT ProjectByName(BSTR name, IUnknown** project) override
    {
        const std::string text = com::Utf16ToUtf8(com::BstrView(name)).value_or("<invalid>");
        script.calls.push_back("ProjectByName(" + text + ")");
        *project = nullptr;
        HRESULT hr = outcome("ProjectByName");
        // For the unknown project this returns success with a null pointer, so a client must check
        // both.
        if (FAILED(hr) || text == script.unknownProject)
            return hr;
        // The cast below picks one interface, since a project has an IUnknown base through each of
        // its two.
        if (script.withoutProjectInterface)
            *project = com::make<Stranger>().detach();
        else
            *project = static_cast<IProject*>(com::make<Project>(text).detach());
        return hr;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return supports(riid, IKernel::iid); }
};

class Factory final : public com::ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) override
    {
        return com::NewObject<Kernel>(riid, object);
    }
};

}  // namespace

VELMOR_COM_EXPORT FakeKernelScript* FakeKernel()
{
    return &script;
}

// The class id is not looked at: whichever class is requested, the same kind of factory answers.
VELMOR_COM_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID riid, void** object)
{
    return com::NewObject<Factory>(riid, object);
}
