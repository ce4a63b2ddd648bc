#pragma once
// The program body of VelmorViewer: one instance a user. A second start hands its file to the
// running window and ends once that window has handled it.
#include "platform/win/instancelock.h"
#include "viewer/view/singleinstance.h"

#include <QApplication>

#include <memory>

class TFrmMain;

// Every exception that an event handler lets escape ends here: the standard error box is shown
// and the program carries on. A segmentation fault is no exception: it ends the process.
class TVelmorApplication : public QApplication {
    Q_OBJECT
public:
    TVelmorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The marks by which later starts find the first one: the instance lock and the hand-over
// endpoint, whose requests go to the main window. Both go when this object goes.
class TInstanceMarks {
public:
    TInstanceMarks(const QString& runtimeFolder, TFrmMain& form);
    ~TInstanceMarks();
    bool Published() const { return endpoint_.isListening(); }

private:
    win::NamedMutex mutex_;
    singleinstance::Endpoint endpoint_;
};

// A second start: true when another start owns the instance lock; the path (may be empty) was
// then handed to it.
bool HandToRunningInstance(const QString& runtimeFolder, const QString& path);

// Runs the viewer with the program's arguments; returns the exit status.
int RunVelmorViewer(int argc, char** argv);
