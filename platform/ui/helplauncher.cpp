#include "platform/ui/helplauncher.h"

#include <QProcess>

namespace ui {

namespace {

HelpLauncher& current()
{
    static HelpLauncher launcher;
    return launcher;
}

// Linux help viewers for .chm files take no context number; the file opens at its start.
void openWithDesktop(const QString& file, int)
{
    QProcess::startDetached(QStringLiteral("xdg-open"), {file});
}

}  // namespace

void setHelpLauncher(HelpLauncher launcher)
{
    current() = std::move(launcher);
}

void launchHelp(const QString& file, int context)
{
    if (current())
        current()(file, context);
    else
        openWithDesktop(file, context);
}

}  // namespace ui
