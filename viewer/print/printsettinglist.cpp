/*
 * Translates between the flat list of print settings shown to the user and the levels that store
 * them. CountSettings walks the levels in a fixed order, and SettingCounts::Place and IndexOf do
 * their arithmetic on that same order, so the three must change together. The level functions
 * forward to the print-settings module, which is fetched again on each call.
 */
#include "viewer/print/printsettinglist.h"

#include "viewer/print/dmoprintsettings.h"

QString LevelFileName(ESettingLocation level)
{
    TdmoPrintSettings& module = GetPrintSettingsModule();
    switch (level) {
    case slLocal: return module.LocalPrintSettingsFileName();
    case slCommon: return module.CommonPrintSettingsFileName();
    case slProject: return module.ProjectPrintSettingsFileName();
    case slNone: break;
    }
    return {};
}

IXMLVelmor_Desktop_ConfigurationType LevelRoot(ESettingLocation level)
{
    TdmoPrintSettings& module = GetPrintSettingsModule();
    switch (level) {
    case slLocal: return module.XmlLocal();
    case slCommon: return module.XmlCommon();
    case slProject: return module.XmlProject();
    case slNone: break;
    }
    return {};
}

void SaveLevel(ESettingLocation level)
{
    TdmoPrintSettings& module = GetPrintSettingsModule();
    switch (level) {
    case slLocal: module.SaveLocalPrintSettings(); break;
    case slCommon: module.SaveCommonPrintSettings(); break;
    case slProject: module.SaveProjectPrintSettings(); break;
    case slNone: break;
    }
}

IXMLPrintSettingsType LevelSettings(ESettingLocation level)
{
    const IXMLVelmor_Desktop_ConfigurationType root = LevelRoot(level);
    // A null root is not asked for its child; the caller gets a list around an empty node and can
    // test it with IsNull.
    return root.IsNull() ? IXMLPrintSettingsType(XmlNode()) : root.PrintSettings();
}

SettingPlace SettingCounts::Place(int index) const
{
    if (index < 0 || index >= Total())
        return {};
    // With 2 local, 3 common and 1 project settings, index 4 is common item 2 and index 5 is
    // project item 0.
    if (index < local)
        return {slLocal, index};
    if (index < local + common)
        return {slCommon, index - local};
    return {slProject, index - local - common};
}

int SettingCounts::IndexOf(ESettingLocation level, int item) const
{
    // The inverse of Place: with 2 local settings, common item 2 gives 4. The item is not checked
    // against the level's count.
    switch (level) {
    case slLocal: return item;
    case slCommon: return local + item;
    case slProject: return local + common + item;
    case slNone: break;
    }
    return -1;
}

SettingCounts CountSettings(const ESettingLocations& filter, QStringList* names)
{
    SettingCounts counts;
    for (ESettingLocation level : {slLocal, slCommon, slProject}) {
        // A level left out keeps the count 0, so the levels after it move up in the list.
        if (!filter.Contains(level))
            continue;
        const IXMLPrintSettingsType list = LevelSettings(level);
        const int n = list.IsNull() ? 0 : list.Count();
        // Without names only the counting is done. Names are appended, so the list must start
        // empty for its indexes to agree with Place.
        for (int i = 0; names && i < n; ++i)
            names->append(list.PrintSetting(i).name());
        (level == slLocal ? counts.local : level == slCommon ? counts.common : counts.project) = n;
    }
    return counts;
}

QString NewPrintSettingName(const QStringList& names)
{
    QString name = QStringLiteral("New");
    // Gaps are filled: with "New" and "New (3)" taken, the result is "New (2)".
    for (int n = 2; names.contains(name); ++n)
        name = QStringLiteral("New (%1)").arg(n);
    return name;
}
