/*
 * Reports an exception caught by a guard, substituting a placeholder when none was given.
 */
#include "viewer/services/guard.h"

#include "platform/win/exceptions.h"

void LogGuardedException(const LogSender& sender, const char* classAndMethod, bool loggingEnabled,
                         const std::exception* e) noexcept
{
    if (!loggingEnabled)
        return;
    // An exception leaving this noexcept function would terminate the program.
    try {
        const QString message = ExceptionInMessage(classAndMethod);
        if (e)
            LogException(message, true, sender, *e);
        else
            LogException(message, true, sender, Exception("Unknown exception"));
    } catch (...) {
    }
}
