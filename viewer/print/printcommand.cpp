#include "viewer/print/printcommand.h"

#include "engine/rxdoc.h"
#include "platform/ui/dialogs.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/formprintdialog.h"
#include "viewer/view/commandentries.h"

void InstallPrintDialogEntries()
{
    CommandEntries().PrintDocument = [](const TPrintDocumentRequest& r) {
        TFrmPrintDialog dialog(r.parent);
        // The frame's deactivation reaches the preview through it while the dialog is shown.
        struct Shown {
            explicit Shown(TFrmPrintDialog* d) { FrmPrintDialog = d; }
            ~Shown() { FrmPrintDialog = nullptr; }
        } shown(&dialog);
        dialog.SetFileLoggingEnabled(r.fileLoggingEnabled);
        dialog.SetSettingsReadOnly(r.settingsReadOnly);
        dialog.SetDialogType(dtPrint);
        dialog.SetFilename(r.fileName);
        // The preview shows the layout the viewer prints.
        if (r.doc && r.doc->IsOpen())
            dialog.SetActiveLayout(r.doc->ActiveLayout());
        if (ui::ShowModal(dialog) != ui::mrOk)
            return false;
        TPrintSetting setting;
        if (!dialog.GetPrintSettings(setting, false))
            return false;
        // The user says where the PDF printer writes; batch prints keep choosing free names.
        struct Interactive {
            TdmoPrint* module = GetPrintModule();
            bool before = module->Interactive;
            Interactive() { module->Interactive = true; }
            ~Interactive() { module->Interactive = before; }
        } interactive;
        return interactive.module->Print(r.doc, dialog.PrinterName(), setting, r.markupFileName);
    };
    CommandEntries().PrintSettingsDialog = [](const TPrintSettingsDialogRequest& r) {
        TFrmPrintDialog dialog;
        dialog.SetFileLoggingEnabled(r.fileLoggingEnabled);
        dialog.SetLocationFilter(r.locationFilter);
        dialog.SetDialogType(r.dialogType);
        ui::ShowModal(dialog);
    };
}
