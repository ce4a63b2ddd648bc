/*
 * Fills two command entries with functions that each run a modal dialog on a request: the
 * request's values go into the dialog, and only after mrOk are the user's values written back into
 * the same request. Any other way of closing returns false before that write-back. A scale of -1
 * stands for "no scale" in both entries.
 */
#include "viewer/view/measurementdialogs.h"

#include "platform/ui/dialogs.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/formmeasurementresults.h"
#include "viewer/view/formmeasurementsettings.h"

void InstallMeasurementDialogEntries()
{
    TCommandEntries& e = CommandEntries();
    e.MeasurementSettingsDialog = [](TMeasurementSettingsRequest& r) {
        TFrmMeasurementSettings dialog(r.parent, r.doc, r.scaleX, r.scaleY);
        dialog.SetSaveToRedlineFile(r.saveToRedlineFile);
        if (ui::ShowModal(dialog) != ui::mrOk)
            return false;
        // Closed by "Calibrate" the scales were not checked: a text that is no number is no scale.
        if (!dialog.Scales(r.scaleX, r.scaleY))
            r.scaleX = r.scaleY = -1;
        // Emptied first, so that a dialog with no unit chosen leaves the request without one
        // instead of with the unit it came in with.
        r.drawingUnit.reset();
        if (const TVmUnit* unit = dialog.DrawingScaleUnit())
            r.drawingUnit = *unit;
        r.showInUnit.reset();
        if (const TVmUnit* unit = dialog.ShowInScaleUnit())
            r.showInUnit = *unit;
        r.saveToRedlineFile = dialog.SaveToRedlineFile();
        r.doCalibration = dialog.DoCalibration();
        r.calibrateLengthMm = dialog.CalibrateLengthInMillimeter();
        return true;
    };
    e.MeasurementResultsDialog = [](TMeasurementResultsRequest& r) {
        TFrmMeasurementResults dialog(r.parent, r.points, r.doc, r.measureType);
        dialog.SetFileLoggingEnabled(r.fileLoggingEnabled);
        if (r.drawingUnit)
            dialog.SetDrawingUnitScale(&*r.drawingUnit);
        // X and Y are tested separately; a scale left at -1 is not passed on, and the dialog keeps
        // the one it started with.
        if (r.scaleX != -1)
            dialog.SetScaleX(r.scaleX);
        if (r.scaleY != -1)
            dialog.SetScaleY(r.scaleY);
        // Earlier totals go in only on request, but the totals read after mrOk are stored in
        // either case.
        if (r.addCurrentAreaToAccumulated) {
            dialog.SetAccumulatedArea(r.accumulatedArea);
            dialog.SetAccumulatedDistance(r.accumulatedDistance);
        }
        dialog.FormShow();
        if (ui::ShowModal(dialog) != ui::mrOk)
            return false;
        r.accumulatedArea = dialog.AccumulatedArea();
        r.accumulatedDistance = dialog.AccumulatedDistance();
        return true;
    };
}
