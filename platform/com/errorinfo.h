#pragma once
// Rich error information: the thread's error object, set by a server on a failure and fetched
// by the caller when the object says it supports it for the interface that failed.
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

#include <string_view>

// Only the description is declared; GetGUID [3], GetSource [4], GetHelpFile [6] and
// GetHelpContext [7] have no user here.
struct IErrorInfo : IUnknown {
    static constexpr IID iid = com::MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    using Base = IUnknown;

    virtual HRESULT GetDescription(BSTR* description) = 0;  // [5]

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr IID iid = com::MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
    using Base = IUnknown;

    virtual HRESULT SetDescription(const OLECHAR* description) = 0;  // [5]

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid = com::MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    using Base = IUnknown;

    // S_OK when failures of that interface set the thread's error information, S_FALSE otherwise.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;  // [3]

protected:
    ~ISupportErrorInfo() = default;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the thread's error information (null clears it).
HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info);
// Hands the thread's error information over and clears it; S_FALSE and null when there is none.
HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info);

namespace com {

// For servers: sets the thread's error information to the description and returns hr, so a
// failing member ends with `return ReportError(E_FAIL, "...")`. Never throws.
HRESULT ReportError(HRESULT hr, std::string_view descriptionUtf8) noexcept;

}  // namespace com
