// An in-process server for the run time's tests.
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/runtime.h"
#include "tests/platform/com/test_server.h"

namespace {

class Failer final : public com::ComObject<ITestFailer> {
public:
    HRESULT Fail(HRESULT hr, const char* description) override
    {
        // A success code goes straight back, leaving the thread's error information as it was.
        return FAILED(hr) ? com::ReportError(hr, description) : hr;
    }
};

class Factory final : public com::ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (outer) {
            *object = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        // The new object is queried for riid, so an interface it lacks fails here and not in the
        // caller.
        return com::NewObject<Failer>(riid, object);
    }
};

}  // namespace

VELMOR_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    // Here riid names the interface wanted on the factory, not on the object it will later create.
    if (clsid != CLSID_TestServer) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return com::NewObject<Factory>(riid, object);
}
