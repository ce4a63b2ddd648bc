#pragma once
// The base of the viewer's frames: the logging flag they pass to LogLine and LogException.
#include <QFrame>

class TFraViewerBase : public QFrame {
    Q_OBJECT
public:
    explicit TFraViewerBase(QWidget* owner = nullptr);

    bool FileLoggingEnabled() const { return FFileLoggingEnabled; }
    // Frames with parts of their own that log pass the flag on to them.
    virtual void SetFileLoggingEnabled(bool value);

protected:
    bool FFileLoggingEnabled = false;
};
