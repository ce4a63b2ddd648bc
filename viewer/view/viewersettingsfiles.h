#pragma once
// What the image frame asks of the print-settings module about viewer-settings files: the
// project and common file names and the root of the file in use. The module in use until the
// print-settings module takes over reads the common name from the registry; the project name
// comes from its OnProjectViewerSettingsFileName handler.
#include "viewer/services/desktopconfiguration.h"

#include <QString>

#include <functional>

class IViewerSettingsFiles {
public:
    virtual ~IViewerSettingsFiles() = default;
    virtual QString ProjectViewerSettingsFileName() = 0;
    virtual QString CommonViewerSettingsFileName() = 0;
    // The root of the viewer-settings file in use: the project file when one is named, else the
    // common one. Null when it cannot be loaded (the failure is logged).
    virtual IXMLVelmor_Desktop_ConfigurationType XmlViewer() = 0;
};

class TRegistryViewerSettingsFiles : public IViewerSettingsFiles {
public:
    std::function<void(QString& FileName)> OnProjectViewerSettingsFileName;
    bool FileLoggingEnabled = false;

    QString ProjectViewerSettingsFileName() override;
    QString CommonViewerSettingsFileName() override;
    IXMLVelmor_Desktop_ConfigurationType XmlViewer() override;

private:
    XmlDocument FXmlViewer;
};

// The module the image frames ask; created on first use. SetViewerSettingsFiles(nullptr)
// returns to the registry one.
IViewerSettingsFiles& GetViewerSettingsFiles();
void SetViewerSettingsFiles(IViewerSettingsFiles* Module);
// The registry module itself, for wiring its project handler.
TRegistryViewerSettingsFiles& RegistryViewerSettingsFiles();
