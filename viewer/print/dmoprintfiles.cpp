// Printing lists of files: engine files after one print dialog, e-mail messages through the
// e-mail manager, and lists of both.
#include "viewer/print/dmoprint.h"

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/formprintdialog.h"
#include "viewer/services/emailmanager.h"
#include "viewer/services/filekinds.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"

#include <memory>

namespace {

void trace(const char* text, bool enabled) { LogLine(QString::fromLatin1(text), enabled, mtTrace); }

}  // namespace

void TdmoPrint::DoDeactivate(QObject* Sender)
{
    if (OnDeactivate)
        OnDeactivate(Sender);
}

// Adds only its own trace lines; the work and the result are those of PrintRxFiles.
bool TdmoPrint::PrintFiles(const QStringList& FileList)
{
    trace("TdmoPrint.PrintFiles: Begin", FFileLoggingEnabled);
    const bool result = PrintRxFiles(FileList);
    trace("TdmoPrint.PrintFiles: End", FFileLoggingEnabled);
    return result;
}

// One dialog gives the printer and the setting for all files, which are then opened and printed in
// turn with a single TRxDoc. False covers a cancelled dialog, a setting that could not be read and
// an aborted run; FDialogCancelled tells the first from the others.
bool TdmoPrint::PrintRxFiles(const QStringList& FileList)
{
    trace("TdmoPrint.PrintRxFiles: Begin", FFileLoggingEnabled);
    bool result = false;
    // Cleared on each run, as PrintMixedFiles reads it afterwards and must not see an earlier
    // cancel.
    FDialogCancelled = false;
    StartRxEngine(RxEngine, this);
    TdmoPrintSettings& settings = GetPrintSettingsModule();
    // The handler captures this module, so Restore has to remove it from the shared settings
    // module before the call ends.
    settings.SetOnProjectPrintSettingsFileName([this](QString& f) { f = ProjectPrintSettingsFileName; }, this);
    const std::shared_ptr<TRxRedline> markup = CurrentRxRedline();
    const int markupVisible = markup ? markup->Visible() : 0;
    // Declared before restore and so destroyed after it: OnDeactivate, which holds a raw pointer
    // to the dialog, is cleared while the dialog still exists.
    auto dialog = std::make_unique<TFrmPrintDialog>();
    // Whatever happens below: the markup as it was, no dialog left behind, the handler cleared.
    struct Restore {
        TdmoPrint* module;
        std::shared_ptr<TRxRedline> markup;
        int visible;
        ~Restore()
        {
            if (markup)
                markup->SetVisible(visible);
            module->OnDeactivate = nullptr;
            GetPrintSettingsModule().SetOnProjectPrintSettingsFileName(nullptr);
        }
    } restore{this, markup, markupVisible};

    dialog->SetFileLoggingEnabled(FFileLoggingEnabled);
    OnDeactivate = [d = dialog.get()](QObject* s) { d->DoDeactivate(s); };
    dialog->SetDialogType(dtPrint);
    dialog->SetLocationFilter({slLocal, slCommon, slProject});
    const bool single = FileList.size() == 1;
    // Only a single file can be the document in the viewer, so only then do its name and layout go
    // to the dialog.
    if (single) {
        dialog->SetFilename(FileList.front());
        dialog->SetActiveLayout(ActiveLayoutInViewer);
    }
    if (ui::ShowModal(*dialog) != ui::mrOk) {
        FDialogCancelled = true;
        trace("TdmoPrint.PrintRxFiles: End", FFileLoggingEnabled);
        return false;
    }
    TPrintSetting setting;
    // The dialog checked the scale before closing; a setting it cannot fill is never printed.
    if (!dialog->GetPrintSettings(setting, false)) {
        trace("TdmoPrint.PrintRxFiles: End", FFileLoggingEnabled);
        return false;
    }
    result = true;
    const QString printer = dialog->PrinterName();
    TRxDoc doc;
    // Hooked up only when someone listens; the lambda passes the abort flag on by reference, so
    // the listener can stop a load.
    if (OnOpenFileProgress)
        doc.OnProgress = [this](TRxDoc& sender, int value, bool& abort) { OnOpenFileProgress(&sender, value, abort); };
    // Abort is new for each file. An abort from the progress or error handler ends the loop and
    // turns the result to false; a failure without abort moves on to the next file.
    for (const QString& file : FileList) {
        bool abort = false;
        try {
            if (OnFileProgress) {
                OnFileProgress(file, abort);
                if (abort) {
                    result = false;
                    break;
                }
            }
            doc.Open(file);
            if (single && ActiveLayoutInViewer >= 0)
                doc.SetActiveLayout(ActiveLayoutInViewer);
            // No markup file is passed, so Print finds each document's own from its name.
            Print(&doc, printer, setting, QString());
            doc.Close();
        } catch (const std::exception& e) {
            LogGuardedException(this, "TdmoPrint.PrintRxFiles", FFileLoggingEnabled, &e);
            // The next file uses the same document object, so one left open by the failure is
            // closed first. The close is guarded so that a second error cannot replace the first.
            if (doc.IsOpen())
                guarded(this, "TdmoPrint.PrintRxFiles", FFileLoggingEnabled, [&] { doc.Close(); });
            if (!OnError)
                throw;
            OnError(file, abort);
            if (abort) {
                result = false;
                break;
            }
        }
    }
    trace("TdmoPrint.PrintRxFiles: End", FFileLoggingEnabled);
    return result;
}

// The manager returns false with a text to show. The guard logs an exception from it, so
// PrintMixedFiles can go on to its closing message.
void TdmoPrint::PrintEmailFiles(QWidget* AParent, const QStringList& FileList, bool ShowDialogFirstTime)
{
    trace("TdmoPrint.PrintEmailFiles: Begin", FFileLoggingEnabled);
    guarded(this, "TdmoPrint.PrintEmailFiles", FFileLoggingEnabled, [&] {
        // An empty list has nothing to print and nothing to report.
        if (FileList.isEmpty())
            return;
        QString message;
        if (!GetEmailManager()->PrintMailItems(AParent, FileList, ShowDialogFirstTime, message))
            ui::ShowMessage(message);
    });
    trace("TdmoPrint.PrintEmailFiles: End", FFileLoggingEnabled);
}

// Sorts the list by kind and keeps the order within each kind. The engine test comes first, so a
// file enters one list at most.
void TdmoPrint::PrintMixedFiles(QWidget* AParent, const QStringList& FileList)
{
    trace("TdmoPrint.PrintMixedFiles: Begin", FFileLoggingEnabled);
    QStringList engineFiles, mailFiles;
    for (const QString& file : FileList) {
        if (IsEngineFile(file))
            engineFiles << file;
        else if (IsMailFile(file))
            mailFiles << file;
    }
    // The dialog is shown even for no engine file; cancelling it cancels the messages too.
    PrintRxFiles(engineFiles);
    if (FDialogCancelled) {
        trace("TdmoPrint.PrintMixedFiles: End", FFileLoggingEnabled);
        return;
    }
    PrintEmailFiles(AParent, mailFiles, false);
    // Files in neither list show up as a difference in the counts: 3 engine files and 1 message
    // out of 5 give 4 < 5, so the notice appears.
    if (engineFiles.size() + mailFiles.size() < FileList.size())
        ui::ShowMessage("Some file formats has no print support");
    trace("TdmoPrint.PrintMixedFiles: End", FFileLoggingEnabled);
}
