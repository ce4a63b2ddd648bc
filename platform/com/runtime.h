#pragma once
// The apartment and object creation: CoCreateInstance finds the in-process server of a class
// under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 (default value: path of a shared object),
// loads it and asks its exported DllGetClassObject for the class factory.
#include "platform/com/unknown.h"

#include <cstdint>

constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr std::uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 0x4;

// A single-threaded apartment for the calling thread: S_OK the first time, S_FALSE when the
// thread is already initialised. Every successful call needs its CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t clsContext, REFIID riid, void** object);

// What an in-process server exports.
#define VELMOR_COM_EXPORT extern "C" __attribute__((visibility("default")))
using DllGetClassObjectFunc = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
