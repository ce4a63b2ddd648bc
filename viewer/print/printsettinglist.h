#pragma once
// The list of named print settings over the three levels, as the print dialogs show it: the
// local settings in file order, then the common ones, then the project ones, each level only
// when the filter holds it.
#include "viewer/services/desktopconfiguration.h"
#include "viewer/services/vmregister.h"

#include <QString>
#include <QStringList>

inline const QString kLatestPrintSetting = QStringLiteral("Latest printsetting");

// The settings file and document of a level through the print-settings module (slNone: none).
QString LevelFileName(ESettingLocation level);
IXMLVelmor_Desktop_ConfigurationType LevelRoot(ESettingLocation level);
void SaveLevel(ESettingLocation level);
// The level's settings list; null when the level's document could not be had.
IXMLPrintSettingsType LevelSettings(ESettingLocation level);

// Where a list index lands: the level and the item within it; slNone outside the list.
struct SettingPlace {
    ESettingLocation level = slNone;
    int item = -1;
};

// The numbers of settings per level in the filter (0 for a level outside it).
struct SettingCounts {
    int local = 0, common = 0, project = 0;

    SettingPlace Place(int index) const;
    int Total() const { return local + common + project; }
    // The list index of a level's item (-1 for slNone).
    int IndexOf(ESettingLocation level, int item) const;
};

// Counts and names of the levels in the filter, as listed.
SettingCounts CountSettings(const ESettingLocations& filter, QStringList* names = nullptr);

// "New", else "New (2)", "New (3)", ...: the first not in the list.
QString NewPrintSettingName(const QStringList& names);
