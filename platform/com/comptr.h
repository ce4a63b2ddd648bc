#pragma once
// Owning interface pointer: releases what it holds, adds a reference when it copies.
#include "platform/com/unknown.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace com {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Shares the pointer: adds a reference.
    explicit ComPtr(T* p) noexcept : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // From an implementation or a derived interface.
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(ComPtr<U>&& other) noexcept : p_(other.detach())
    {
    }
    ~ComPtr() { reset(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a reference the caller owns (a new object, an out parameter).
    static ComPtr adopt(T* p) noexcept
    {
        ComPtr c;
        c.p_ = p;
        return c;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset() noexcept
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    T* detach() noexcept { return std::exchange(p_, nullptr); }

    // For out parameters: drops what it holds and hands out its slot.
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    template <class U>
    HRESULT queryInterface(ComPtr<U>& out) const noexcept
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(U::iid, out.putVoid());
    }

private:
    T* p_ = nullptr;
};

template <class T, class... Args>
ComPtr<T> make(Args&&... args)
{
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// A new object handed out as the requested interface: the usual body of a class factory.
template <class T>
HRESULT NewObject(REFIID riid, void** object) noexcept
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    T* p = new (std::nothrow) T;
    if (!p)
        return E_OUTOFMEMORY;
    const HRESULT hr = p->QueryInterface(riid, object);
    p->Release();
    return hr;
}

}  // namespace com
