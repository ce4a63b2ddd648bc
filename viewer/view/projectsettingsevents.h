#pragma once
// File-name handlers of the process-wide settings modules. A handler may be bound to an object
// (a viewer frame, whose file names it reports): once that object is destroyed the handler counts
// as unassigned and is dropped, so a module never calls into a frame that is gone.
#include <QPointer>
#include <QString>

#include <functional>

class QObject;

using TSettingsFileNameEvent = std::function<void(QString& AFileName)>;

class TBoundFileNameEvent {
public:
    // An empty handler clears the event.
    void Set(TSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    void Clear() { Set(nullptr); }
    bool Assigned();
    // The handler's result; false (name untouched) when unassigned.
    bool Ask(QString& AFileName);

private:
    TSettingsFileNameEvent handler_;
    QPointer<QObject> boundTo_;
    bool bound_ = false;
};
