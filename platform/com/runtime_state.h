#pragma once
// The calling thread's share of the run time. Internal to the library.
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"

namespace com::detail {

struct ThreadState {
    unsigned initialised = 0;   // CoInitialize calls not yet matched by CoUninitialize
    ComPtr<IErrorInfo> errorInfo;
};

ThreadState& threadState();

}  // namespace com::detail
