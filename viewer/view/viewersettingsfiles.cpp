/*
 * Supplies viewer-settings file names, loads the configuration root from the file they lead to,
 * and keeps track of which settings module is in use. Names are asked for anew on each call, so a
 * changed handler or registry value takes effect at the next XmlViewer.
 */
#include "viewer/view/viewersettingsfiles.h"

#include "viewer/services/guard.h"
#include "viewer/services/vmregister.h"

QString TRegistryViewerSettingsFiles::ProjectViewerSettingsFileName()
{
    QString name;
    // Without a handler, or when it leaves name untouched, the result is empty, which XmlViewer
    // takes as the cue for the common file.
    if (OnProjectViewerSettingsFileName)
        OnProjectViewerSettingsFileName(name);
    return name;
}

QString TRegistryViewerSettingsFiles::CommonViewerSettingsFileName()
{
    return TVelmorViewerRegister().ViewerSettingsCommon();
}

IXMLVelmor_Desktop_ConfigurationType TRegistryViewerSettingsFiles::XmlViewer()
{
    IXMLVelmor_Desktop_ConfigurationType root;
    guarded(LogSender("TRegistryViewerSettingsFiles", "TObject"), "TRegistryViewerSettingsFiles.XmlViewer",
            FileLoggingEnabled, [&] {
                QString name = ProjectViewerSettingsFileName();
                if (name.isEmpty())
                    name = CommonViewerSettingsFileName();
                // A fresh document each time: the file may have changed since the last look.
                FXmlViewer = XmlDocument();
                bool missingRoot = false;
                LoadDesktopConfiguration(FXmlViewer, name, missingRoot, root);
            });
    return root;
}

namespace {
// Not owned: an installed module must be replaced or reset with nullptr before it is destroyed.
IViewerSettingsFiles* installed = nullptr;
}

TRegistryViewerSettingsFiles& RegistryViewerSettingsFiles()
{
    static TRegistryViewerSettingsFiles module;
    return module;
}

IViewerSettingsFiles& GetViewerSettingsFiles()
{
    return installed ? *installed : RegistryViewerSettingsFiles();
}

void SetViewerSettingsFiles(IViewerSettingsFiles* Module)
{
    installed = Module;
}
