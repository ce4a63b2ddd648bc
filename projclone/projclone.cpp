/*
 * Copies the configuration of one named project onto another through COM calls on a kernel object,
 * then commits it. run checks the argument count, opens COM, starts the copy and turns its outcome
 * into an exit status. The helpers signal failure by throwing ComError, which carries an HRESULT
 * and, where the failing object offers it, error information. run catches it and has report print
 * it.
 */
#include "projclone/projclone.h"

#include "kernel/kernel_interfaces.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/runtime.h"

#include <cstdio>
#include <new>
#include <string>

namespace projclone {

namespace {

using com::ComPtr;

struct ComError {
    HRESULT hr;
    ComPtr<IErrorInfo> info;
};

void writeLine(std::ostream& out, const std::string& text)
{
    out << text << '\n' << std::flush;
}

// A failed member raises its HRESULT, with the thread's error information when the object says
// that failures of this interface set it.
void check(HRESULT hr, IUnknown* object, REFIID iid)
{
    if (SUCCEEDED(hr))
        return;
    ComError error{hr, nullptr};
    ComPtr<ISupportErrorInfo> support;
    // GetErrorInfo hands over whatever record the thread holds. Without asking the object first, a
    // record left by an earlier call could be shown for this failure.
    if (SUCCEEDED(object->QueryInterface(ISupportErrorInfo::iid, support.putVoid())) && support &&
        support->InterfaceSupportsErrorInfo(iid) == S_OK)
        GetErrorInfo(0, error.info.put());
    throw error;
}

com::UniqueBstr toBstr(const char* arg)
{
    auto wide = com::Utf8ToUtf16(arg);
    if (!wide)
        throw ComError{HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION), nullptr};
    com::UniqueBstr bstr(SysAllocStringLen(wide->data(), static_cast<std::uint32_t>(wide->size())));
    if (!bstr)
        throw ComError{E_OUTOFMEMORY, nullptr};
    return bstr;
}

// Null when the kernel knows no project of that name.
ComPtr<IProject> projectByName(IKernel* kernel, const char* arg)
{
    com::UniqueBstr name = toBstr(arg);
    ComPtr<IUnknown> object;
    check(kernel->ProjectByName(name.get(), object.put()), kernel, IKernel::iid);
    ComPtr<IProject> project;
    // A call that succeeds may still leave object null; the null is passed on, and configurationOf
    // turns it into E_POINTER.
    if (object) {
        if (HRESULT hr = object.queryInterface(project); FAILED(hr))
            throw ComError{hr, nullptr};
        if (!project)
            throw ComError{E_NOINTERFACE, nullptr};
    }
    return project;
}

ComPtr<IConfiguration> configurationOf(const ComPtr<IProject>& project)
{
    if (!project)
        throw ComError{E_POINTER, nullptr};
    ComPtr<IConfiguration> configuration;
    check(project->Configuration(configuration.put()), project.get(), IProjectBase::iid);
    return configuration;
}

void copyConfiguration(const char* source, const char* destination)
{
    ComPtr<IKernel> kernel;
    if (HRESULT hr = CoCreateInstance(CLSID_Kernel, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                      IKernel::iid, kernel.putVoid());
        FAILED(hr))
        throw ComError{hr, nullptr};

    // Both projects are looked up and checked before CopyTo, so an unknown name on either side
    // ends the run with nothing copied.
    ComPtr<IProject> sourceProject = projectByName(kernel.get(), source);
    ComPtr<IProject> destinationProject = projectByName(kernel.get(), destination);
    ComPtr<IConfiguration> destinationConfiguration = configurationOf(destinationProject);
    ComPtr<IConfiguration> sourceConfiguration = configurationOf(sourceProject);
    if (!sourceConfiguration)
        throw ComError{E_POINTER, nullptr};
    check(sourceConfiguration->CopyTo(destinationConfiguration.get(), nullptr), sourceConfiguration.get(),
          IConfiguration::iid);

    // The configuration is fetched again from the destination project after the copy, and it is
    // this object that is committed.
    ComPtr<IConfiguration> committed = configurationOf(destinationProject);
    if (!committed)
        throw ComError{E_POINTER, nullptr};
    check(committed->Commit(), committed.get(), IConfiguration::iid);
}

std::string description(IErrorInfo* info)
{
    if (!info)
        return {};
    BSTR text = nullptr;
    if (FAILED(info->GetDescription(&text)))
        return {};
    // The caller owns the string GetDescription returns, so owned holds it while text is
    // converted.
    com::UniqueBstr owned(text);
    // Text that has no UTF-8 form counts as no description.
    return com::Utf16ToUtf8(com::BstrView(text)).value_or(std::string());
}

void report(std::ostream& out, const ComError& error)
{
    // Room for the eight hex digits of a 32-bit value and the closing null: E_POINTER prints as
    // 80004003.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(error.hr));
    writeLine(out, std::string("Error ") + hex + ":");
    if (std::string text = description(error.info.get()); !text.empty())
        writeLine(out, text);
    else if (std::string system = com::SystemMessageText(error.hr); !system.empty())
        out << system << std::flush;   // the system's text brings its own line end
    else
        writeLine(out, "");
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out)
{
    writeLine(out, "Projclone version 1.0");
    // argv[0] is the program itself, so both project names need a count of 3; further arguments
    // are ignored.
    if (argc < 3) {
        writeLine(out, "");
        writeLine(out, "Error: Invalid number of arguments.");
        writeLine(out, "Syntax:");
        writeLine(out, "  Projclone <source project> <destination project>");
        return 1;
    }
    // S_FALSE, given when COM is already open on this thread, counts as success and still needs
    // the CoUninitialize below. A failed call must not be paired with one, hence the early return.
    if (HRESULT hr = CoInitialize(nullptr); FAILED(hr)) {
        report(out, ComError{hr, nullptr});
        return 1;
    }
    int status = 0;
    try {
        // The copy's COM pointers are released when this call returns or throws, and the one
        // inside a caught error when its handler ends, so they are gone before CoUninitialize.
        copyConfiguration(argv[1], argv[2]);
    } catch (const ComError& error) {
        report(out, error);
        status = 1;
    } catch (const std::bad_alloc&) {
        report(out, ComError{E_OUTOFMEMORY, nullptr});
        status = 1;
    }
    CoUninitialize();
    return status;
}

}  // namespace projclone
