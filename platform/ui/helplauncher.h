#pragma once
// Opens a topic of a compiled help file. The desktop's handler for the file is started with an
// argument vector (never through a shell); tests install a recorder instead.
#include <QString>

#include <functional>

namespace ui {

using HelpLauncher = std::function<void(const QString& file, int context)>;

// An empty launcher restores the desktop's handler.
void setHelpLauncher(HelpLauncher launcher);
void launchHelp(const QString& file, int context);

}  // namespace ui
