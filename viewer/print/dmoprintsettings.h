#pragma once
// The print-settings module: the one place that decides which settings file each level uses.
// Named print settings live on three levels (local, common, project); a fourth document, the
// viewer settings, holds the screen pen table. Each level's document is loaded once for its file
// name and kept (edits stay in memory until saved); a save first checks that the file may be
// written, and writes only the document that was loaded for the level's current name.
//
// Handlers may be bound to an object (a viewer frame): they are cleared when it is destroyed, so
// a module that outlives a frame never calls into a dead one.
#include "viewer/services/desktopconfiguration.h"
#include "viewer/services/printsetting.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/projectsettingsevents.h"

#include <QString>

using TPrintSettingsFileNameEvent = TSettingsFileNameEvent;

class TdmoPrintSettings {
public:
    TdmoPrintSettings();
    TdmoPrintSettings(const TdmoPrintSettings&) = delete;
    TdmoPrintSettings& operator=(const TdmoPrintSettings&) = delete;

    // File names; empty means the level is not configured.
    QString LocalPrintSettingsFileName();
    QString CommonPrintSettingsFileName();
    QString ProjectPrintSettingsFileName();
    QString LocalViewerSettingsFileName();
    QString CommonViewerSettingsFileName();
    QString ProjectViewerSettingsFileName();

    // Writing an event stores the handler and clears the missing-root flag of its level. With
    // BoundTo the handler is cleared when that object is destroyed (unless replaced before).
    void SetOnLocalPrintSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    void SetOnCommonPrintSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    void SetOnProjectPrintSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    void SetOnLocalViewerSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    void SetOnCommonViewerSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    void SetOnProjectViewerSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo = nullptr);
    bool HasOnProjectPrintSettingsFileName() { return FOnProjectPrintSettingsFileName.Assigned(); }
    bool HasOnProjectViewerSettingsFileName() { return FOnProjectViewerSettingsFileName.Assigned(); }

    // The root of each level's document, loaded for the level's current name; null when that
    // failed (the failure is logged).
    IXMLVelmor_Desktop_ConfigurationType XmlLocal();
    IXMLVelmor_Desktop_ConfigurationType XmlCommon();
    IXMLVelmor_Desktop_ConfigurationType XmlProject();
    // The viewer settings of the first configured of project, common and local handler, else the
    // registry's common name.
    IXMLVelmor_Desktop_ConfigurationType XmlViewer();
    // The name XmlViewer last loaded for.
    const QString& XmlViewerFileName() const { return FXmlViewerFileName; }

    void SaveLocalPrintSettings();
    void SaveCommonPrintSettings();
    void SaveProjectPrintSettings();
    void SaveViewerSettings();

    // The print dialog (for hosts; the viewer does not call it).
    void ShowSettingsDlg(ESettingLocations AFilter, EPrintDialogType ADialogType);
    // Edits the screen pen table of a level (for hosts).
    void ShowViewerSettingsDlg(ESettingLocation ALocation);

    bool AllowLatestPrintSetting() const { return FAllowLatestPrintSetting; }
    void SetAllowLatestPrintSetting(bool value) { FAllowLatestPrintSetting = value; }
    bool XmlLocalMissingDesktopRootNode() const { return FXMLLocalMissingDesktopRootNode; }
    bool XmlCommonMissingDesktopRootNode() const { return FXMLCommonMissingDesktopRootNode; }
    bool XmlProjectMissingDesktopRootNode() const { return FXMLProjectMissingDesktopRootNode; }
    bool FileLoggingEnabled() const { return FFileLoggingEnabled; }
    void SetFileLoggingEnabled(bool value);

private:
    using Event = TBoundFileNameEvent;
    // One level's document and the name it was loaded for.
    struct Level {
        XmlDocument xml;
        QString loadedFor;
        bool loaded = false;
    };

    void setEvent(Event& event, TPrintSettingsFileNameEvent handler, QObject* boundTo, bool& missingRoot);
    QString nameOf(Event& event, QString (TVelmorViewerRegister::*registry)() const);
    IXMLVelmor_Desktop_ConfigurationType load(Level& level, const QString& name, bool& missingRoot,
                                              const char* method);
    void savePrintLevel(Level& level, const QString& name, bool& missingRoot, const char* method);

    Event FOnProjectPrintSettingsFileName, FOnProjectViewerSettingsFileName;
    TVelmorViewerRegister Reg;
    Event FOnLocalPrintSettingsFileName, FOnCommonViewerSettingsFileName, FOnLocalViewerSettingsFileName,
        FOnCommonPrintSettingsFileName;
    Level FXmlLocal, FXmlCommon, FXmlProject, FXmlViewer;
    QString FXmlViewerFileName;
    bool FXMLLocalMissingDesktopRootNode = false;
    bool FXMLCommonMissingDesktopRootNode = false;
    bool FXMLProjectMissingDesktopRootNode = false;
    bool FAllowLatestPrintSetting = true;
    bool FFileLoggingEnabled = false;
};

// The process's module, created on first use.
TdmoPrintSettings& GetPrintSettingsModule();

// Whether a settings file may be written: an empty name never; an existing file unless it is
// read-only (then an error box); a new file when its folder exists, or after the user agreed to
// create that one folder (parents are not created).
bool CheckSettingsFileWritable(const QString& FileName);
