/*
 * Carries an error description from a failing server to its caller through a slot in the thread's
 * state. ReportError creates an object, fills it through ICreateErrorInfo and stores it through
 * IErrorInfo; GetErrorInfo later takes it out. Ownership follows reference counts: storing adds a
 * reference, fetching hands that reference to the caller.
 */
#include "platform/com/errorinfo.h"

#include "platform/com/comptr.h"
#include "platform/com/runtime_state.h"

#include <new>

namespace {

class ErrorInfo final : public com::ComObject<IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetDescription(BSTR* description) override
    {
        if (!description)
            return E_POINTER;
        *description = SysAllocStringLen(description_.data(), static_cast<std::uint32_t>(description_.size()));
        // An empty description still gives a non-null string, so null means failure. The caller
        // frees the result with SysFreeString.
        return *description ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT SetDescription(const OLECHAR* description) override
    {
        // Turns an allocation failure into a result code, so no C++ exception crosses the
        // interface.
        try {
            description_ = description ? description : u"";
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    std::u16string description_;
};

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = new (std::nothrow) ErrorInfo;
    // The new object already counts one reference, which becomes the caller's; an AddRef here
    // would leak it.
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(std::uint32_t, IErrorInfo* info)
{
    // The temporary adds a reference of its own, so the caller keeps and still releases its own.
    // The assignment swaps, and the previous object is released with the temporary.
    com::detail::threadState().errorInfo = com::ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(std::uint32_t, IErrorInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = com::detail::threadState().errorInfo.detach();
    // Detaching emptied the slot, so a second call in a row gives S_FALSE.
    return *info ? S_OK : S_FALSE;
}

namespace com {

HRESULT ReportError(HRESULT hr, std::string_view descriptionUtf8) noexcept
{
    try {
        ComPtr<ICreateErrorInfo> create;
        ComPtr<IErrorInfo> info;
        // Malformed UTF-8 gives no text; the error object is then set with an empty description.
        auto text = Utf8ToUtf16(descriptionUtf8);
        if (SUCCEEDED(CreateErrorInfo(create.put())) && SUCCEEDED(create.queryInterface(info)) &&
            SUCCEEDED(create->SetDescription(text ? text->c_str() : u"")))
            SetErrorInfo(0, info.get());
    } catch (const std::bad_alloc&) {
        // The failure itself is still reported through hr.
    }
    return hr;
}

}  // namespace com
