// The kernel's in-process server: kernel, project and configuration objects over the database.
#include "kernel/database.h"
#include "kernel/kernel_interfaces.h"
#include "kernel/registration.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/runtime.h"

#include <memory>
#include <optional>

namespace {

using com::ComObject;
using com::ComPtr;
using kernel::ConfigItem;
using kernel::Database;

// No exception leaves a member: each failure becomes its HRESULT with a description.
template <class Body>
HRESULT guarded(Body&& body) noexcept
{
    // The order matters: bad_alloc is itself a std::exception and would otherwise be reported as
    // E_FAIL. Bodies may throw only types derived from std::exception, since anything else would
    // end the process at noexcept.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return com::ReportError(E_OUTOFMEMORY, "The kernel ran out of memory.");
    } catch (const std::exception& e) {
        return com::ReportError(E_FAIL, e.what());
    }
}

// A project's items as seen by callers. It holds no items of its own except a staged copy: CopyTo
// on the source reads the database and fills staged_ of the target, and Commit on the target
// writes it.
class ProjectConfiguration final : public ComObject<IConfiguration, ISupportErrorInfo> {
public:
    ProjectConfiguration(std::shared_ptr<Database> db, std::int64_t project) : db_(std::move(db)), project_(project) {}

    HRESULT Commit() override
    {
        return guarded([&] {
            // With nothing staged, Commit succeeds without writing. A staged but empty list is
            // different: it removes all items of the project. The copy is dropped only after the
            // write succeeded, so a failed Commit can be repeated.
            if (staged_) {
                db_->replaceItems(project_, *staged_);
                staged_.reset();
            }
            return S_OK;
        });
    }

    HRESULT CopyTo(IConfiguration* target, IUnknown*) override
    {
        return guarded([&] {
            if (!target)
                return com::ReportError(E_POINTER, "No target configuration was given.");
            // staged_ is not reachable through the interface, so the target has to be an object of
            // this very class; another implementation gives null here.
            auto* own = dynamic_cast<ProjectConfiguration*>(target);
            if (!own)
                return com::ReportError(E_INVALIDARG, "The target configuration does not belong to this kernel.");
            // The items are read now, so later changes to the source are not part of the copy. A
            // second CopyTo replaces the first, and if reading fails the earlier copy stays.
            own->staged_ = db_->items(project_);
            return S_OK;
        });
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IConfiguration::iid ? S_OK : S_FALSE;
    }

private:
    std::shared_ptr<Database> db_;
    std::int64_t project_;
    std::optional<std::vector<ConfigItem>> staged_;   // what the next Commit writes
};

class Project final : public ComObject<IProject, ISupportErrorInfo> {
public:
    Project(std::shared_ptr<Database> db, std::int64_t id) : db_(std::move(db)), id_(id) {}

    // Always the same object, so that a copy staged on it is there when it is fetched again.
    HRESULT Configuration(IConfiguration** configuration) override
    {
        if (!configuration)
            return com::ReportError(E_POINTER, "No place for the configuration was given.");
        *configuration = nullptr;
        return guarded([&] {
            // Created on the first request and then kept. detach passes a reference to the caller,
            // while configuration_ holds on to its own.
            if (!configuration_)
                configuration_ = com::make<ProjectConfiguration>(db_, id_);
            *configuration = ComPtr<IConfiguration>(configuration_.get()).detach();
            return S_OK;
        });
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IProject::iid || riid == IProjectBase::iid ? S_OK : S_FALSE;
    }

private:
    // Shared with the kernel object and the configuration, so the connection stays open until the
    // last of them is gone.
    std::shared_ptr<Database> db_;
    std::int64_t id_;
    ComPtr<ProjectConfiguration> configuration_;
};

class Kernel final : public ComObject<IKernel, ISupportErrorInfo> {
public:
    HRESULT ProjectByName(BSTR name, IUnknown** project) override
    {
        if (!project)
            return com::ReportError(E_POINTER, "No place for the project was given.");
        *project = nullptr;
        return guarded([&] {
            auto utf8 = com::Utf16ToUtf8(com::BstrView(name));
            if (!utf8)
                return com::ReportError(E_INVALIDARG, "The project name is not valid text.");
            // db_ is set only once opening has succeeded, so after a failure the next call looks
            // up the path and tries again. Once it is open, a changed registration has no effect
            // on this object.
            if (!db_) {
                const std::string path = kernel::databasePath();
                if (path.empty())
                    return com::ReportError(E_FAIL, "No kernel database is registered.");
                db_ = std::make_shared<Database>(path);
            }
            // The cast goes through IProject because Project inherits IUnknown by two interfaces,
            // and a direct conversion would be ambiguous.
            if (auto id = db_->findProject(*utf8))
                *project = static_cast<IProject*>(com::make<Project>(db_, *id).detach());
            return S_OK;
        });
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IKernel::iid ? S_OK : S_FALSE;
    }

private:
    std::shared_ptr<Database> db_;   // opened on first use, so that its failure has a description
};

class KernelFactory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (outer) {
            if (object)
                *object = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        // Each call makes a separate Kernel, which opens its own database connection when first
        // asked for a project.
        return com::NewObject<Kernel>(riid, object);
    }
};

}  // namespace

// COM calls this to get the factory for a class; the factory then creates the kernel objects. The
// output is cleared on refusal, so the caller never sees a stale pointer.
VELMOR_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (clsid != CLSID_Kernel) {
        if (object)
            *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return com::NewObject<KernelFactory>(riid, object);
}
