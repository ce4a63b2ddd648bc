/*
 * Counts initialisations per thread and creates objects from in-process servers. CoCreateInstance
 * goes from class ID to registry path, loaded module, class factory and finally object, and
 * returns the failing step's code. It needs a prior CoInitialize on the same thread.
 */
#include "platform/com/runtime.h"

#include "platform/com/runtime_state.h"
#include "platform/win/exceptions.h"
#include "platform/win/registry.h"

#include <dlfcn.h>

#include <new>

namespace com::detail {

ThreadState& threadState()
{
    // Built on a thread's first call, so one thread's count and error object are invisible to
    // another.
    thread_local ThreadState state;
    return state;
}

}  // namespace com::detail

HRESULT CoInitialize(void*)
{
    // The old count decides: the first call sees 0 and gives S_OK, the next sees 1 and gives
    // S_FALSE, and both are counted.
    return com::detail::threadState().initialised++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    auto& state = com::detail::threadState();
    // The count is unsigned; an unmatched call would otherwise wrap it to a huge value and the
    // thread would pass as initialised.
    if (state.initialised == 0)
        return;
    if (--state.initialised == 0)
        state.errorInfo.reset();
}

namespace {

HRESULT serverPath(REFCLSID clsid, std::string& path)
{
    try {
        TRegistry reg(HKEY_CLASSES_ROOT);
        if (!reg.OpenKeyReadOnly("CLSID\\" + com::GuidToString(clsid) + "\\InprocServer32"))
            return REGDB_E_CLASSNOTREG;
        path = reg.ReadString("");
    } catch (const ERegistryException&) {
        return REGDB_E_READREGDB;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A key whose default value is empty counts as not registered, so dlopen never gets an empty
    // path.
    return path.empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t clsContext, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (com::detail::threadState().initialised == 0)
        return CO_E_NOTINITIALIZED;
    // Only in-process servers exist here; a request without them finds no registration.
    if (!(clsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;

    std::string path;
    if (HRESULT hr = serverPath(clsid, path); FAILED(hr))
        return hr;
    // Never closed: objects and the thread's error information may still run its code.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    // Found by its plain name, so a server must export it with C linkage, as VELMOR_COM_EXPORT
    // does.
    auto getClassObject = reinterpret_cast<DllGetClassObjectFunc>(dlsym(module, "DllGetClassObject"));
    if (!getClassObject)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

    com::ComPtr<IClassFactory> factory;
    if (HRESULT hr = getClassObject(clsid, IClassFactory::iid, factory.putVoid()); FAILED(hr))
        return hr;
    // Covers a server that reports success yet leaves the pointer null.
    if (!factory)
        return E_NOINTERFACE;
    // The factory's reference is dropped on return; the object lives on through the reference
    // given to the caller.
    return factory->CreateInstance(outer, riid, object);
}
