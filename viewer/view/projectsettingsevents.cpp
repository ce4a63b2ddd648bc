/*
 * Keeps a file-name handler with a guarded pointer to its object and tests that pointer before
 * each call.
 */
#include "viewer/view/projectsettingsevents.h"

#include <QObject>

void TBoundFileNameEvent::Set(TSettingsFileNameEvent handler, QObject* BoundTo)
{
    handler_ = std::move(handler);
    boundTo_ = BoundTo;
    // Needed because a null boundTo_ alone cannot tell a destroyed object from a handler that was
    // set without one.
    bound_ = handler_ && BoundTo;
}

bool TBoundFileNameEvent::Assigned()
{
    if (bound_ && !boundTo_)
        Clear();
    return static_cast<bool>(handler_);
}

bool TBoundFileNameEvent::Ask(QString& AFileName)
{
    if (!Assigned())
        return false;
    handler_(AFileName);
    return true;
}
