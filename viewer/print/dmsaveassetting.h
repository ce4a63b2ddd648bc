#pragma once
// The save-as settings module: which save-as file is in force (project, local, common) and the
// setting stored in it. The viewer reads save-as files and never writes them; the save
// functions are for hosts.
#include "viewer/print/saveassetting.h"
#include "viewer/services/saveasconfiguration.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/projectsettingsevents.h"

#include <QString>

#include <memory>

class QObject;

using TSaveAsSettingsFileNameEvent = TSettingsFileNameEvent;

class TdmSaveAsSetting {
public:
    TdmSaveAsSetting() = default;
    TdmSaveAsSetting(const TdmSaveAsSetting&) = delete;
    TdmSaveAsSetting& operator=(const TdmSaveAsSetting&) = delete;

    // The handler's answer, else the registry ("Local", "Common"); the project has no registry value.
    QString LocalSaveAsSettingsFileName();
    QString CommonSaveAsSettingsFileName();
    QString ProjectSaveAsSettingsFileName();
    // Handlers answering with the registry values.
    void GetLocalSaveAsSettingsFileName(QString& Value) const { Value = Reg.SaveAsSettingsLocal(); }
    void GetCommonSaveAsSettingsFileName(QString& Value) const { Value = Reg.SaveAsSettingsCommon(); }

    // Writing an event only stores the handler. With BoundTo it is dropped once that object is gone.
    void SetOnLocalSaveAsSettingsFileName(TSaveAsSettingsFileNameEvent h, QObject* BoundTo = nullptr);
    void SetOnCommonSaveAsSettingsFileName(TSaveAsSettingsFileNameEvent h, QObject* BoundTo = nullptr);
    void SetOnProjectSaveAsSettingsFileName(TSaveAsSettingsFileNameEvent h, QObject* BoundTo = nullptr);
    bool HasOnProjectSaveAsSettingsFileName() { return FOnProjectSaveAsSettingsFileName.Assigned(); }

    // The file in force: the first non-empty answer of the project, local and common handlers,
    // else the registry's common file. Loaded once per name; a damaged file gives an empty
    // configuration and sets its level's missing-root flag.
    IXMLVelmor_Desktop_ConfigurationSaveAsType XmlSaveAs();
    const QString& XmlSaveAsFileName() const { return FXmlSaveAsFileName; }
    IXMLVelmor_Desktop_ConfigurationSaveAsType XmlLocal();
    IXMLVelmor_Desktop_ConfigurationSaveAsType XmlCommon();
    IXMLVelmor_Desktop_ConfigurationSaveAsType XmlProject();

    // Write the document in force to the level's file when that may be written, and only when it
    // was loaded for that very name.
    void SaveLocalSaveAsSettings();
    void SaveCommonSaveAsSettings();
    void SaveProjectSaveAsSettings();

    // The "Convert settings" dialog over ASaveAsSetting, edited in place; true on OK.
    bool ShowSaveAsSettingsDlg(TSaveAsSetting& ASaveAsSetting);
    // The same over the setting of the save-as file in force, which the caller then owns.
    std::unique_ptr<TSaveAsSetting> ShowSaveAsSettingsDlg();

    bool ShowHelpButton() const { return FShowHelpButton; }
    void SetShowHelpButton(bool v) { FShowHelpButton = v; }
    bool XmlLocalMissingDesktopRootNode() const { return FXMLLocalMissingDesktopRootNode; }
    bool XmlCommonMissingDesktopRootNode() const { return FXMLCommonMissingDesktopRootNode; }
    bool XmlProjectMissingDesktopRootNode() const { return FXMLProjectMissingDesktopRootNode; }

private:
    struct Level {
        XmlDocument xml;
        QString loadedFor;
        bool loaded = false;
    };
    IXMLVelmor_Desktop_ConfigurationSaveAsType load(Level& level, const QString& name, bool& missingRoot);
    void save(const QString& name, bool& missingRoot);

    TBoundFileNameEvent FOnLocalSaveAsSettingsFileName, FOnCommonSaveAsSettingsFileName,
        FOnProjectSaveAsSettingsFileName;
    Level FXmlSaveAs, FXmlLocal, FXmlCommon, FXmlProject;
    QString FXmlSaveAsFileName;
    TVelmorViewerRegister Reg;
    bool FShowHelpButton = false;
    bool FXMLLocalMissingDesktopRootNode = false;
    bool FXMLCommonMissingDesktopRootNode = false;
    bool FXMLProjectMissingDesktopRootNode = false;
};

// The process's module, created on first use.
TdmSaveAsSetting& GetSaveAsSettingsModule();

// While it lives, the module's local and common file names come from the registry and, when a
// project file is given, the project's from it; all it set is cleared again at the end.
class TSaveAsHandlerScope {
public:
    explicit TSaveAsHandlerScope(const QString* projectFile);
    ~TSaveAsHandlerScope();
    TSaveAsHandlerScope(const TSaveAsHandlerScope&) = delete;
    TSaveAsHandlerScope& operator=(const TSaveAsHandlerScope&) = delete;

private:
    TdmSaveAsSetting& m_;
    bool project_;
};
