#pragma once
// Events of the modules that work through lists of files (printing, converting).
#include <QString>

#include <functional>

// Before each file of a run; Abort ends the run.
using TFileProgressEvent = std::function<void(const QString& FileName, bool& Abort)>;
