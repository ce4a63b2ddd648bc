#include "viewer/view/projectsettingsevents.h"

TPrintSettingsFileEvents& PrintSettingsFileEvents()
{
    static TPrintSettingsFileEvents events;
    return events;
}

TSaveAsSettingsFileEvents& SaveAsSettingsFileEvents()
{
    static TSaveAsSettingsFileEvents events;
    return events;
}
