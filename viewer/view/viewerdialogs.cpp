/*
 * Fills the command entries with lambdas that build a dialog from a request, run it modally and
 * report whether the user confirmed it. Each dialog lives just for the call, so whatever the
 * caller needs from it must be taken before the lambda returns.
 */
#include "viewer/view/viewerdialogs.h"

#include "engine/rxdoc.h"
#include "platform/ui/dialogs.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/formaboutviewer.h"
#include "viewer/view/formconfigurationdialog.h"
#include "viewer/view/formlayercontrol.h"
#include "viewer/view/formrededit.h"
#include "viewer/view/formredusercontrol.h"

#include <memory>

void InstallViewerDialogEntries()
{
    // Bound by reference: handlers assigned to a copy would be lost when this function returns.
    TCommandEntries& e = CommandEntries();
    e.MarkupStyleDialog = [](TMarkupDialogRequest& r) {
        // The style editors share this base, so one ShowModal call serves whichever class
        // styleKind selects, and the pointer deletes it on return.
        std::unique_ptr<TFrmRedShapeEdit> dialog;
        switch (r.styleKind) {
        case mskRectangle: dialog = std::make_unique<TFrmRedRectangleEdit>(r.parent, r.doc); break;
        case mskLine: dialog = std::make_unique<TFrmRedLineEdit>(r.parent, r.doc); break;
        case mskArrow: dialog = std::make_unique<TFrmRedArrowEdit>(r.parent, r.doc); break;
        }
        return ui::ShowModal(*dialog) == ui::mrOk;
    };
    e.MarkupTextDialog = [](TMarkupDialogRequest& r) {
        TFrmRedTextEdit dialog(r.parent, r.markup, r.doc, r.ignoreStyle);
        dialog.SetRxText(r.text);
        return ui::ShowModal(dialog) == ui::mrOk;
    };
    e.MarkupLinkDialog = [](TMarkupDialogRequest& r) {
        TFrmRedLinkEdit dialog(r.parent);
        dialog.SetPath(r.text);
        // On cancel r.text keeps the path the caller passed in; it is overwritten only after OK.
        if (ui::ShowModal(dialog) != ui::mrOk)
            return false;
        r.text = dialog.Path();
        return true;
    };
    e.MarkupUsersDialog = [](TMarkupDialogRequest& r) {
        TFrmRedUserControl dialog(r.parent, r.markup);
        return ui::ShowModal(dialog) == ui::mrOk;
    };
    e.LayerDialog = [](const TLayerDialogRequest& r) {
        TFrmLayerControl dialog(r.parent, r.doc);
        return ui::ShowModal(dialog) == ui::mrOk;
    };
    e.ConfigurationDialog = [](const TConfigurationDialogRequest& r) {
        TFrmConfiguration dialog(r.parent, r.markupFunctionsEnabled);
        return ui::ShowModal(dialog) == ui::mrOk;
    };
    e.AboutBox = [](QWidget* parent) {
        TFrmAboutViewer dialog(parent);
        // The result is dropped, as this entry returns nothing.
        ui::ShowModal(dialog);
    };
}
