/*
 * Decides which save-as file is in force, caches its document and runs the dialog that edits the
 * setting read from it. XmlSaveAs searches the handlers in the order project, local, common and
 * loads into a level of its own; the three save functions write that document, not the ones behind
 * XmlLocal, XmlCommon and XmlProject. A save therefore needs an earlier XmlSaveAs call that
 * settled on the same file name. TSaveAsHandlerScope installs handlers for the length of a block,
 * so that the registry's names take part in that search.
 */
#include "viewer/print/dmsaveassetting.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/messages.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/framesaveassettings.h"
#include "viewer/services/guard.h"

namespace {

const LogSender kSender("TdmSaveAsSetting", "TDataModule");

}  // namespace

TdmSaveAsSetting& GetSaveAsSettingsModule()
{
    static TdmSaveAsSetting module;
    return module;
}

QString TdmSaveAsSetting::LocalSaveAsSettingsFileName()
{
    // As soon as the handler answers, its name stands, even an empty one; the registry is read
    // only when Ask reports no answer.
    QString name;
    if (FOnLocalSaveAsSettingsFileName.Ask(name))
        return name;
    return Reg.SaveAsSettingsLocal();
}

QString TdmSaveAsSetting::CommonSaveAsSettingsFileName()
{
    QString name;
    if (FOnCommonSaveAsSettingsFileName.Ask(name))
        return name;
    return Reg.SaveAsSettingsCommon();
}

QString TdmSaveAsSetting::ProjectSaveAsSettingsFileName()
{
    QString name;
    // The result of Ask is not needed, because there is no registry value to turn to: without an
    // answer the name is simply empty.
    FOnProjectSaveAsSettingsFileName.Ask(name);
    return name;
}

void TdmSaveAsSetting::SetOnLocalSaveAsSettingsFileName(TSaveAsSettingsFileNameEvent h, QObject* BoundTo)
{
    FOnLocalSaveAsSettingsFileName.Set(std::move(h), BoundTo);
}

void TdmSaveAsSetting::SetOnCommonSaveAsSettingsFileName(TSaveAsSettingsFileNameEvent h, QObject* BoundTo)
{
    FOnCommonSaveAsSettingsFileName.Set(std::move(h), BoundTo);
}

void TdmSaveAsSetting::SetOnProjectSaveAsSettingsFileName(TSaveAsSettingsFileNameEvent h, QObject* BoundTo)
{
    FOnProjectSaveAsSettingsFileName.Set(std::move(h), BoundTo);
}

IXMLVelmor_Desktop_ConfigurationSaveAsType TdmSaveAsSetting::load(Level& level, const QString& name,
                                                                  bool& missingRoot)
{
    if (level.loaded && level.loadedFor == name)
        return GetSaveAsConfiguration(level.xml);
    // A failed load never lets the old content pass for the new file's.
    level.loaded = false;
    level.xml = XmlDocument();
    IXMLVelmor_Desktop_ConfigurationSaveAsType root;
    // There is no guard around this load, so an exception goes on to the caller. loaded is still
    // false then, and the next call reads the file again.
    LoadDesktopSaveAsConfiguration(level.xml, name, missingRoot, root);
    level.loadedFor = name;
    level.loaded = true;
    return root;
}

IXMLVelmor_Desktop_ConfigurationSaveAsType TdmSaveAsSetting::XmlSaveAs()
{
    QString name;
    bool* missingRoot = &FXMLCommonMissingDesktopRootNode;
    auto answer = [&name](TBoundFileNameEvent& event) {
        QString result;
        if (!event.Ask(result) || result.isEmpty())
            return false;
        name = result;
        return true;
    };
    // Empty answers are passed over. When the common handler gives the name, the flag preset above
    // already fits; when no handler gives one, the common file name is looked up instead.
    if (answer(FOnProjectSaveAsSettingsFileName))
        missingRoot = &FXMLProjectMissingDesktopRootNode;
    else if (answer(FOnLocalSaveAsSettingsFileName))
        missingRoot = &FXMLLocalMissingDesktopRootNode;
    else if (!answer(FOnCommonSaveAsSettingsFileName))
        name = CommonSaveAsSettingsFileName();
    FXmlSaveAsFileName = name;
    return load(FXmlSaveAs, name, *missingRoot);
}

IXMLVelmor_Desktop_ConfigurationSaveAsType TdmSaveAsSetting::XmlLocal()
{
    return load(FXmlLocal, LocalSaveAsSettingsFileName(), FXMLLocalMissingDesktopRootNode);
}

IXMLVelmor_Desktop_ConfigurationSaveAsType TdmSaveAsSetting::XmlCommon()
{
    return load(FXmlCommon, CommonSaveAsSettingsFileName(), FXMLCommonMissingDesktopRootNode);
}

IXMLVelmor_Desktop_ConfigurationSaveAsType TdmSaveAsSetting::XmlProject()
{
    return load(FXmlProject, ProjectSaveAsSettingsFileName(), FXMLProjectMissingDesktopRootNode);
}

void TdmSaveAsSetting::save(const QString& name, bool& missingRoot)
{
    // This module has no switch for file logging, so it passes false where the print settings
    // module passes its own flag.
    guarded(kSender, "TdmSaveAsSetting.Save", false, [&] {
        if (!CheckSettingsFileWritable(name))
            return;
        // The document in force may have been loaded for another file: never write it over this one.
        if (!FXmlSaveAs.loaded || FXmlSaveAs.loadedFor != name)
            return;
        FXmlSaveAs.xml.SaveToFile(name);
        missingRoot = false;
    });
}

void TdmSaveAsSetting::SaveLocalSaveAsSettings()
{
    save(LocalSaveAsSettingsFileName(), FXMLLocalMissingDesktopRootNode);
}

void TdmSaveAsSetting::SaveCommonSaveAsSettings()
{
    save(CommonSaveAsSettingsFileName(), FXMLCommonMissingDesktopRootNode);
}

void TdmSaveAsSetting::SaveProjectSaveAsSettings()
{
    save(ProjectSaveAsSettingsFileName(), FXMLProjectMissingDesktopRootNode);
}

TSaveAsHandlerScope::TSaveAsHandlerScope(const QString* projectFile)
    : m_(GetSaveAsSettingsModule()), project_(projectFile != nullptr)
{
    // Without these handlers XmlSaveAs would never consider the registry's local file, as its
    // fallback covers the common level only. The lambdas capture this, so they must not outlive
    // the scope; the destructor removes them.
    m_.SetOnLocalSaveAsSettingsFileName([this](QString& f) { m_.GetLocalSaveAsSettingsFileName(f); });
    m_.SetOnCommonSaveAsSettingsFileName([this](QString& f) { m_.GetCommonSaveAsSettingsFileName(f); });
    if (projectFile)
        m_.SetOnProjectSaveAsSettingsFileName([file = *projectFile](QString& f) { f = file; });
}

TSaveAsHandlerScope::~TSaveAsHandlerScope()
{
    // The handlers are cleared, not put back to what they were before, so scopes must not be
    // nested. The project handler is cleared only if this scope set it.
    m_.SetOnLocalSaveAsSettingsFileName(nullptr);
    m_.SetOnCommonSaveAsSettingsFileName(nullptr);
    if (project_)
        m_.SetOnProjectSaveAsSettingsFileName(nullptr);
}

bool TdmSaveAsSetting::ShowSaveAsSettingsDlg(TSaveAsSetting& ASaveAsSetting)
{
    TFrmSaveAsSettings dialog(nullptr, FShowHelpButton);
    dialog.SetSaveAsSetting(&ASaveAsSetting);
    if (ui::ShowModal(dialog) != ui::mrOk)
        return false;
    ui::ProcessMessages();
    return true;
}

std::unique_ptr<TSaveAsSetting> TdmSaveAsSetting::ShowSaveAsSettingsDlg()
{
    auto setting = std::make_unique<TSaveAsSetting>();
    {
        // The inner block ends the scope before the dialog opens, so the registry handlers serve
        // only the lookup. With nullptr a project handler set elsewhere stays in force and is
        // asked first.
        const TSaveAsHandlerScope handlers(nullptr);
        const IXMLVelmor_Desktop_ConfigurationSaveAsType root = XmlSaveAs();
        if (!root.IsNull())
            setting->LoadFrom(root.SaveAsSetting());
    }
    // The answer is ignored: the caller gets the setting after Cancel as well, and the pointer is
    // never null. When no root was found the dialog starts from a default setting.
    ShowSaveAsSettingsDlg(*setting);
    return setting;
}
