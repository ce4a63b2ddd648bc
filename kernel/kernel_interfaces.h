#pragma once
// The document-management kernel (type library VelmorKernel): its class and the interface
// members this suite calls, in slot order. Slots not declared are members nobody here calls.
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_Kernel = com::MakeGuid("{E216A54D-D014-11D4-889E-008048D7C0A6}");

struct IConfiguration;

// Dual interface: slots 3 to 6 are IDispatch's.
struct IKernel : IUnknown {
    static constexpr IID iid = com::MakeGuid("{7956BB54-D28D-11D4-889E-008048D7C0A6}");
    using Base = IUnknown;

    // The project object of that exact name; S_OK and null when there is none.
    virtual HRESULT ProjectByName(BSTR name, IUnknown** project) = 0;  // [18]

protected:
    ~IKernel() = default;
};

struct IProjectBase : IUnknown {
    static constexpr IID iid = com::MakeGuid("{7E1E84B5-0C06-46E8-80A0-B7335D96A771}");
    using Base = IUnknown;

    virtual HRESULT Configuration(IConfiguration** configuration) = 0;  // [10]

protected:
    ~IProjectBase() = default;
};

struct IProject : IProjectBase {
    static constexpr IID iid = com::MakeGuid("{7956BB59-D28D-11D4-889E-008048D7C0A6}");
    using Base = IProjectBase;

protected:
    ~IProject() = default;
};

struct IConfiguration : IUnknown {
    static constexpr IID iid = com::MakeGuid("{D154915B-DD1E-4535-A311-8FABE9424B25}");
    using Base = IUnknown;

    // Writes what CopyTo staged onto this configuration.
    virtual HRESULT Commit() = 0;  // [17]
    // Stages a copy of this configuration's items onto the target; nothing is written before
    // the target's Commit. The second argument is passed as null.
    virtual HRESULT CopyTo(IConfiguration* target, IUnknown* reserved) = 0;  // [18]

protected:
    ~IConfiguration() = default;
};
