#pragma once
// IUnknown and the implementation base that servers and the run time build their objects on.
// Interfaces are abstract classes with their members in slot order; each names its IID and the
// interface it derives from (Base), so QueryInterface can answer for the whole chain.
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

struct IUnknown {
    static constexpr IID iid = com::MakeGuid("{00000000-0000-0000-C000-000000000046}");

    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;  // [0]
    virtual std::uint32_t AddRef() = 0;                               // [1]
    virtual std::uint32_t Release() = 0;                              // [2]

protected:
    ~IUnknown() = default;
};

// LockServer [4] is not declared: servers stay loaded for the life of the process.
struct IClassFactory : IUnknown {
    static constexpr IID iid = com::MakeGuid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;  // [3]

protected:
    ~IClassFactory() = default;
};

namespace com {

// Reference counting and QueryInterface for an object implementing the given interfaces
// (and everything they derive from). A new object starts with one reference.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (riid == IUnknown::iid)
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        else if (!(find<First>(riid, object) || (find<Rest>(riid, object) || ...)))
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = refs_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    template <class I>
    bool find(REFIID riid, void** object)
    {
        if (riid == I::iid) {
            *object = static_cast<I*>(this);
            return true;
        }
        if constexpr (!std::is_same_v<typename I::Base, IUnknown>)
            return find<typename I::Base>(riid, object);
        return false;
    }

    std::atomic<std::uint32_t> refs_{1};
};

}  // namespace com
