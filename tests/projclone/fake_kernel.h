#pragma once
// A scripted stand-in for the kernel server, registered under the kernel's class to drive the
// copier's error paths and record the calls it makes. The test reaches the module's script
// through the exported FakeKernel().
#include "platform/com/hresult.h"

#include <string>
#include <vector>

struct FakeKernelScript {
    std::string failMember;          // "ProjectByName", "Configuration", "CopyTo" or "Commit"
    HRESULT failure = E_FAIL;
    std::string description;         // set as error information when not empty
    bool supportsErrorInfo = true;   // what ISupportErrorInfo answers for the failing interface
    bool withoutProjectInterface = false;   // projects answer no IProject
    std::string unknownProject;      // ProjectByName gives null for this name

    std::vector<std::string> calls;  // "ProjectByName(A)", "A.Configuration", "A.CopyTo(B)", "B.Commit"
    int liveObjects = 0;
};

using FakeKernelFunc = FakeKernelScript* (*)();
