/*
 * Finds the settings file of each level, keeps its parsed document in memory and writes it back. A
 * name is worked out anew on each call, from the level's handler or else the registry, and load
 * compares it with the name the cached document was read for, so a changed handler takes effect at
 * the next access without any reset. The print and viewer names of a level share one missing-root
 * flag. SaveViewerSettings depends on an earlier XmlViewer call, which fixes both the document and
 * the name it writes; the three print saves load for themselves when needed.
 */
#include "viewer/print/dmoprintsettings.h"

#include "platform/ui/dialogs.h"
#include "viewer/services/guard.h"
#include "viewer/services/pentable.h"
#include "viewer/view/commandentries.h"

#include <QDir>
#include <QFileInfo>

namespace {

const LogSender kSender("TdmoPrintSettings", "TDataModule");

}  // namespace

TdmoPrintSettings::TdmoPrintSettings() = default;

TdmoPrintSettings& GetPrintSettingsModule()
{
    static TdmoPrintSettings module;
    return module;
}

void TdmoPrintSettings::SetFileLoggingEnabled(bool value)
{
    FFileLoggingEnabled = value;
    LogLine("TdmoPrintSettings.SetFileLoggingEnabled: Logging enabled", value, mtTrace);
}

// ---- File names -------------------------------------------------------------------------------

QString TdmoPrintSettings::nameOf(Event& event, QString (TVelmorViewerRegister::*registry)() const)
{
    // Once Ask reports an answer it is returned as it is, even when empty: a handler that answers
    // with an empty name leaves the level unconfigured although the registry may hold a name.
    QString name;
    if (event.Ask(name))
        return name;
    // A null member pointer marks a level without a registry value. Calling through it would be
    // undefined, so such a level gets an empty name.
    return registry ? (Reg.*registry)() : QString();
}

QString TdmoPrintSettings::LocalPrintSettingsFileName()
{
    return nameOf(FOnLocalPrintSettingsFileName, &TVelmorViewerRegister::PrintSettingsLocal);
}

QString TdmoPrintSettings::CommonPrintSettingsFileName()
{
    return nameOf(FOnCommonPrintSettingsFileName, &TVelmorViewerRegister::PrintSettingsCommon);
}

QString TdmoPrintSettings::ProjectPrintSettingsFileName()
{
    return nameOf(FOnProjectPrintSettingsFileName, nullptr);
}

QString TdmoPrintSettings::LocalViewerSettingsFileName()
{
    return nameOf(FOnLocalViewerSettingsFileName, &TVelmorViewerRegister::ViewerSettingsLocal);
}

QString TdmoPrintSettings::CommonViewerSettingsFileName()
{
    return nameOf(FOnCommonViewerSettingsFileName, &TVelmorViewerRegister::ViewerSettingsCommon);
}

QString TdmoPrintSettings::ProjectViewerSettingsFileName()
{
    return nameOf(FOnProjectViewerSettingsFileName, nullptr);
}

void TdmoPrintSettings::setEvent(Event& event, TPrintSettingsFileNameEvent handler, QObject* boundTo,
                                 bool& missingRoot)
{
    // Only the handler and the flag change. The cached document stays, so a new handler that gives
    // the same name keeps the edits in memory, while another name makes load read the other file.
    event.Set(std::move(handler), boundTo);
    missingRoot = false;
}

void TdmoPrintSettings::SetOnLocalPrintSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo)
{
    setEvent(FOnLocalPrintSettingsFileName, std::move(handler), BoundTo, FXMLLocalMissingDesktopRootNode);
}

void TdmoPrintSettings::SetOnCommonPrintSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo)
{
    setEvent(FOnCommonPrintSettingsFileName, std::move(handler), BoundTo, FXMLCommonMissingDesktopRootNode);
}

void TdmoPrintSettings::SetOnProjectPrintSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo)
{
    setEvent(FOnProjectPrintSettingsFileName, std::move(handler), BoundTo, FXMLProjectMissingDesktopRootNode);
}

void TdmoPrintSettings::SetOnLocalViewerSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo)
{
    setEvent(FOnLocalViewerSettingsFileName, std::move(handler), BoundTo, FXMLLocalMissingDesktopRootNode);
}

void TdmoPrintSettings::SetOnCommonViewerSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo)
{
    setEvent(FOnCommonViewerSettingsFileName, std::move(handler), BoundTo, FXMLCommonMissingDesktopRootNode);
}

void TdmoPrintSettings::SetOnProjectViewerSettingsFileName(TPrintSettingsFileNameEvent handler, QObject* BoundTo)
{
    setEvent(FOnProjectViewerSettingsFileName, std::move(handler), BoundTo, FXMLProjectMissingDesktopRootNode);
}

// ---- Documents --------------------------------------------------------------------------------

IXMLVelmor_Desktop_ConfigurationType TdmoPrintSettings::load(Level& level, const QString& name, bool& missingRoot,
                                                             const char* method)
{
    // Filled by reference inside the guarded block, so it stays null when the block ends before a
    // root was found.
    IXMLVelmor_Desktop_ConfigurationType root;
    guarded(kSender, method, FFileLoggingEnabled, [&] {
        // Both tests are needed: a fresh level has an empty loadedFor, which would match an empty
        // name without the loaded flag. A hit returns the root of the document in memory, unsaved
        // edits included, and leaves missingRoot as it was.
        if (level.loaded && level.loadedFor == name) {
            root = GetPrintConfiguration(level.xml);
            return;
        }
        // The record changes only once the load stood, so a failed load never lets the old
        // content pass for the new file's.
        level.loaded = false;
        level.xml = XmlDocument();
        LoadDesktopConfiguration(level.xml, name, missingRoot, root);
        // If a.xml is cached and reading b.xml throws, these two lines are skipped and loaded
        // stays false, so the next call for either name reads from disk again.
        level.loadedFor = name;
        level.loaded = true;
    });
    return root;
}

IXMLVelmor_Desktop_ConfigurationType TdmoPrintSettings::XmlLocal()
{
    return load(FXmlLocal, LocalPrintSettingsFileName(), FXMLLocalMissingDesktopRootNode, "TdmoPrintSettings.XmlLocal");
}

IXMLVelmor_Desktop_ConfigurationType TdmoPrintSettings::XmlCommon()
{
    return load(FXmlCommon, CommonPrintSettingsFileName(), FXMLCommonMissingDesktopRootNode,
                "TdmoPrintSettings.XmlCommon");
}

IXMLVelmor_Desktop_ConfigurationType TdmoPrintSettings::XmlProject()
{
    return load(FXmlProject, ProjectPrintSettingsFileName(), FXMLProjectMissingDesktopRootNode,
                "TdmoPrintSettings.XmlProject");
}

IXMLVelmor_Desktop_ConfigurationType TdmoPrintSettings::XmlViewer()
{
    QString name;
    bool* missingRoot = &FXMLCommonMissingDesktopRootNode;
    auto handlerName = [&name](Event& event) {
        QString result;
        // Unlike in nameOf, an empty answer counts as none here, so the search goes on to the next
        // level.
        if (!event.Ask(result) || result.isEmpty())
            return false;
        name = result;
        return true;
    };
    // The first non-empty answer wins and also picks the flag the load reports into. If the
    // project answers with an empty name and common with c.xml, name is c.xml, the flag is the
    // common one, and the local handler is not asked.
    if (handlerName(FOnProjectViewerSettingsFileName))
        missingRoot = &FXMLProjectMissingDesktopRootNode;
    else if (handlerName(FOnCommonViewerSettingsFileName))
        missingRoot = &FXMLCommonMissingDesktopRootNode;
    else if (handlerName(FOnLocalViewerSettingsFileName))
        missingRoot = &FXMLLocalMissingDesktopRootNode;
    else
        name = CommonViewerSettingsFileName();
    // Noted before loading, so the name is recorded even when the load fails; SaveViewerSettings
    // then stops at its loaded check.
    FXmlViewerFileName = name;
    return load(FXmlViewer, name, *missingRoot, "TdmoPrintSettings.XmlViewer");
}

// ---- Saving -----------------------------------------------------------------------------------

void TdmoPrintSettings::savePrintLevel(Level& level, const QString& name, bool& missingRoot, const char* method)
{
    guarded(kSender, method, FFileLoggingEnabled, [&] {
        // This may show a message or ask to create the folder. On a refusal neither the level nor
        // its flag has been touched.
        if (!CheckSettingsFileWritable(name))
            return;
        // The document in memory may belong to the name the level had before: load the current
        // file first, and never write an empty stand-in over a file that would not parse.
        if (!level.loaded || level.loadedFor != name) {
            // load reports into a separate flag so that it cannot reset a missingRoot that is
            // already true; on this path the level's flag is only ever raised. load has its own
            // guard, so a failure is seen here as a null root.
            bool damaged = false;
            if (load(level, name, damaged, method).IsNull() || damaged) {
                missingRoot = missingRoot || damaged;
                return;
            }
        }
        // A level that was already loaded for this name is written with its edits; one loaded just
        // above holds only what was read from the file.
        level.xml.SaveToFile(name);
        missingRoot = false;
    });
}

void TdmoPrintSettings::SaveLocalPrintSettings()
{
    savePrintLevel(FXmlLocal, LocalPrintSettingsFileName(), FXMLLocalMissingDesktopRootNode,
                   "TdmoPrintSettings.SaveLocalPrintSettings");
}

void TdmoPrintSettings::SaveCommonPrintSettings()
{
    savePrintLevel(FXmlCommon, CommonPrintSettingsFileName(), FXMLCommonMissingDesktopRootNode,
                   "TdmoPrintSettings.SaveCommonPrintSettings");
}

void TdmoPrintSettings::SaveProjectPrintSettings()
{
    savePrintLevel(FXmlProject, ProjectPrintSettingsFileName(), FXMLProjectMissingDesktopRootNode,
                   "TdmoPrintSettings.SaveProjectPrintSettings");
}

void TdmoPrintSettings::SaveViewerSettings()
{
    guarded(kSender, "TdmoPrintSettings.SaveViewerSettings", FFileLoggingEnabled, [&] {
        // This is the name XmlViewer last used, not a newly resolved one, so a handler changed
        // since then does not redirect the document. Before the first XmlViewer call it is empty,
        // and the writability check ends the save.
        const QString name = FXmlViewerFileName;
        if (!CheckSettingsFileWritable(name))
            return;
        // Only the document loaded for that very name is written.
        if (!FXmlViewer.loaded || FXmlViewer.loadedFor != name)
            return;
        FXmlViewer.xml.SaveToFile(name);
        // The level the document came from is not stored with it, so it is found by comparing
        // names, and the first match has its flag cleared.
        if (ProjectViewerSettingsFileName() == name)
            FXMLProjectMissingDesktopRootNode = false;
        else if (LocalViewerSettingsFileName() == name)
            FXMLLocalMissingDesktopRootNode = false;
        else if (CommonViewerSettingsFileName() == name)
            FXMLCommonMissingDesktopRootNode = false;
    });
}

// ---- Dialogs ----------------------------------------------------------------------------------

void TdmoPrintSettings::ShowSettingsDlg(ESettingLocations AFilter, EPrintDialogType ADialogType)
{
    TPrintSettingsDialogRequest request;
    request.locationFilter = AFilter;
    request.dialogType = ADialogType;
    request.fileLoggingEnabled = FFileLoggingEnabled;
    CommandEntries().PrintSettingsDialog(request);
}

void TdmoPrintSettings::ShowViewerSettingsDlg(ESettingLocation ALocation)
{
    IXMLPenTableType element;
    IXMLVelmor_Desktop_ConfigurationType root;
    if (ALocation == slLocal && !LocalViewerSettingsFileName().isEmpty())
        root = XmlLocal();
    else if (ALocation == slCommon && !CommonViewerSettingsFileName().isEmpty())
        root = XmlCommon();
    else if (ALocation == slProject && !ProjectViewerSettingsFileName().isEmpty())
        root = XmlViewer();
    if (!root.IsNull())
        element = root.ScreenPenTable();
    // Also reached when the level has no file name or its document could not be loaded, since root
    // is null then.
    if (element.IsNull()) {
        ui::MessageDlg("No file containing pen table information specified", ui::mtInformation, {ui::mbOK});
        return;
    }
    // The dialog edits this copy, so cancelling leaves the level's document unchanged. The request
    // holds only a pointer to it, which is valid until this method returns.
    TPenTable penTable;
    penTable.LoadFrom(element);
    TPenTableDialogRequest request;
    request.penTable = &penTable;
    request.usePenTable = root.UsePenTableOnScreen();
    request.saveSettingsEnabled = true;
    if (!CommandEntries().PenTableDialog(request) || !request.saveSettings)
        return;
    // This changes the document in memory; the file changes only if the save below goes through.
    penTable.SaveTo(element);
    switch (ALocation) {
    case slLocal:
        SaveLocalPrintSettings();
        break;
    case slCommon:
        SaveCommonPrintSettings();
        break;
    // Of the locations without a case of their own only slProject gets here: for the others root
    // stayed null and the method has already returned.
    default:
        root.SetUsePenTableOnScreen(request.usePenTable);
        SaveViewerSettings();
        break;
    }
}

// ---- Writability ------------------------------------------------------------------------------

bool CheckSettingsFileWritable(const QString& FileName)
{
    if (FileName.isEmpty())
        return false;
    const QFileInfo info(FileName);
    if (info.exists()) {
        if (CanWriteFile(FileName))
            return true;
        ui::MessageDlg("File is read only. Cannot write to file.", ui::mtError, {ui::mbOK});
        return false;
    }
    const QString folder = info.absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (ui::MessageDlg("Directory for file does not exist.\nWould you like to create it now?", ui::mtConfirmation,
                       {ui::mbYes, ui::mbNo}) != ui::mrYes)
        return false;
    // mkdir creates one level only. For /a/b/s.xml it makes /a/b when /a exists; when /a is
    // missing it returns false, and the caller does not save.
    return QDir().mkdir(folder);
}
