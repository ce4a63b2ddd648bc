#pragma once
// The class served by the test module: one member that fails on request, with a description.
#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_TestServer = com::MakeGuid("{5A1C0E3B-7D42-4F19-9B6E-2C8D4A7F1E05}");
inline constexpr CLSID CLSID_TestNoExport = com::MakeGuid("{5A1C0E3B-7D42-4F19-9B6E-2C8D4A7F1E06}");

struct ITestFailer : IUnknown {
    static constexpr IID iid = com::MakeGuid("{5A1C0E3B-7D42-4F19-9B6E-2C8D4A7F1E07}");
    using Base = IUnknown;

    // Returns hr; a failure sets the thread's error information to the description.
    virtual HRESULT Fail(HRESULT hr, const char* description) = 0;

protected:
    ~ITestFailer() = default;
};
