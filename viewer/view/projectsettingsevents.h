#pragma once
// The project print and save-as file-name callbacks of the print-settings and save-as settings
// modules, held process-wide as those modules are. The main window sets them from a project
// configuration; the modules ask them for the project's settings files. (The viewer-settings
// callback belongs to the image frames' viewer-settings module, viewersettingsfiles.h.)
#include <QString>

#include <functional>

using TSettingsFileNameEvent = std::function<void(QString& AFileName)>;

struct TPrintSettingsFileEvents {
    TSettingsFileNameEvent OnProjectPrintSettingsFileName;
};

struct TSaveAsSettingsFileEvents {
    TSettingsFileNameEvent OnProjectSaveAsSettingsFileName;
};

TPrintSettingsFileEvents& PrintSettingsFileEvents();
TSaveAsSettingsFileEvents& SaveAsSettingsFileEvents();
