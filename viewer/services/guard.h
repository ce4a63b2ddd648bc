#pragma once
// The guard of every method that must not let an exception escape: the body runs, anything it
// throws is caught and reported to the log as "Exception in Class.Method" with the sender.
//
//     guarded(this, "TFraCViewBtn.FileOpen", FFileLoggingEnabled, [&] { ... });
#include "viewer/services/filelogging.h"

#include <exception>
#include <utility>

// Reports what a guard caught; e is nullptr for something that is no std::exception.
void LogGuardedException(const LogSender& sender, const char* classAndMethod, bool loggingEnabled,
                         const std::exception* e) noexcept;

// True when the body completed, false when it threw.
template <class Body>
bool guarded(const LogSender& sender, const char* classAndMethod, bool loggingEnabled, Body&& body) noexcept
{
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& e) {
        LogGuardedException(sender, classAndMethod, loggingEnabled, &e);
    } catch (...) {
        LogGuardedException(sender, classAndMethod, loggingEnabled, nullptr);
    }
    return false;
}
