/*
 * Two dialogs that settle how distances in a drawing are measured. The settings dialog fills its
 * scale frame from a scale the caller passes, from the stored scale file, or with 1:1, and on OK
 * saves that frame and the display unit. Its Calibrate button opens the second dialog, and a known
 * length confirmed there closes both. Either way the result is mrOk, so the caller must ask
 * DoCalibration whether to use the scales or the calibration length.
 */
#include "viewer/view/formmeasurementsettings.h"

#include "engine/rxdoc_interface.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "viewer/services/vmhelp.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/dialogbuttons.h"
#include "viewer/view/measurecalc.h"
#include "viewer/view/tafsettingsframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

// ---- Calibration ------------------------------------------------------------------------------

TFrmCalibrate::TFrmCalibrate(QWidget* AOwner) : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Calibrate"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("1. Select distance and unit to measure in drawing. "), this));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Distance:"), this));
    edDistance = new QLineEdit(this);
    edDistance->setObjectName(QStringLiteral("edDistance"));
    row->addWidget(edDistance);
    cbUnits = new QComboBox(this);
    cbUnits->setObjectName(QStringLiteral("cbUnits"));
    FUnits.FillCombo(*cbUnits);
    row->addWidget(cbUnits);
    layout->addLayout(row);
    auto* second = new QLabel(
        QStringLiteral("2. Click OK and then click on two points in the drawing that corresponds to the distance "
                       "selected."),
        this);
    second->setWordWrap(true);
    layout->addWidget(second);
    AddDialogButtons(this, layout, QStringLiteral("&Help"), [this] { btnOKClick(); },
                     [] { ShowHelp(helpctx::kCalibration); });
}

double TFrmCalibrate::LengthInMillimeter() const
{
    double length = 0;
    const TVmUnit* unit = FUnits.Selected(*cbUnits);
    // A length of 0 or less would give no scale, or one that turns the drawing over.
    if (!unit || !ui::TryStrToFloat(edDistance->text(), length) || !(length > 0) || !std::isfinite(length))
        return -1;
    const double mm = length * unit->UnitScale();
    return std::isfinite(mm) ? mm : -1;
}

void TFrmCalibrate::btnOKClick()
{
    if (LengthInMillimeter() == -1) {
        ui::MessageDlg(QStringLiteral("Selected length is not an integer. Please specify a new integer."), ui::mtError,
                       {ui::mbOK});
        edDistance->setFocus();
        edDistance->selectAll();
        return;
    }
    done(ui::mrOk);
}

// ---- Settings ---------------------------------------------------------------------------------

TFrmMeasurementSettings::TFrmMeasurementSettings(QWidget* AOwner, IRxDoc* ARxDoc, double AScaleX, double AScaleY)
    : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Measurement settings"));
    setMinimumSize(300, 295);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Show results in units:"), this));
    cbShowInUnits = new QComboBox(this);
    cbShowInUnits->setObjectName(QStringLiteral("cbShowInUnits"));
    top->addWidget(cbShowInUnits);
    btnCalibrate = new QPushButton(QStringLiteral("Calibrate"), this);
    btnCalibrate->setObjectName(QStringLiteral("btnCalibrate"));
    // Push buttons in a QDialog are auto-default, so without this Enter could press Calibrate
    // instead of OK.
    btnCalibrate->setAutoDefault(false);
    top->addWidget(btnCalibrate);
    layout->addLayout(top);
    cbxSaveToRedlineFile = new QCheckBox(QStringLiteral("Save measurement"), this);
    layout->addWidget(cbxSaveToRedlineFile);
    FraTafSettings = new TFraTafSettings(this);
    layout->addWidget(FraTafSettings, 1);
    AddDialogButtons(this, layout, QStringLiteral("&Help"), [this] { btnOKClick(); },
                     [] { ShowHelp(helpctx::kMeasurementSettings); });
    connect(btnCalibrate, &QPushButton::clicked, this, [this] { btnCalibrateClick(); });

    // Without a document the unit combo stays unfilled and no scale is loaded, which is why
    // ShowInScaleUnit can return null.
    if (!ARxDoc) {
        btnCalibrate->setEnabled(false);
        return;
    }
    // Calibrating needs the page's resolution.
    btnCalibrate->setEnabled(ARxDoc->DPI() != 0);
    FFilename = ARxDoc->LocalName();
    const int type = ARxDoc->type_();
    // Every type but 3 and 4 counts as raster. The flag goes to both the loading and the saving of
    // the scale file, so the two calls agree.
    FIsRaster = type != 3 && type != 4;
    if (ARxDoc->NumLayouts() > 1) {
        int pages = 0, current = 0;
        ARxDoc->GetLayoutInfoIndex(ARxDoc->ActiveLayout(), FActiveLayout, pages, current);
    }
    FraTafSettings->InitSaveToLayout(QFileInfo(FFilename).fileName(), FActiveLayout);

    // -1 marks a scale as not given. With both given, the stored file is not read; with just one,
    // 50 and -1 say, 1:1 is shown; with neither, the file is tried and 1:1 is the fallback when it
    // cannot be loaded.
    const bool givenX = AScaleX != -1, givenY = AScaleY != -1;
    if (givenX && givenY)
        FraTafSettings->SetNewScale(RoundMeasure(AScaleY), RoundMeasure(AScaleX));
    else if (givenX || givenY || !FraTafSettings->LoadFromFile(FFilename, FIsRaster, FActiveLayout))
        FraTafSettings->SetNewScale(1, 1);

    FUnits.FillCombo(*cbShowInUnits);
    try {
        FUnits.SelectCode(*cbShowInUnits, TVelmorViewerRegister().ShowResultsInUnit());
    } catch (const std::exception&) {
        cbShowInUnits->setCurrentIndex(0);
    }
}

// X is parsed first and a failure there ends the test, so AScaleY is then left as the caller had
// it.
bool TFrmMeasurementSettings::Scales(double& AScaleX, double& AScaleY) const
{
    return ui::TryStrToFloat(FraTafSettings->cbScaleX->currentText(), AScaleX) &&
           ui::TryStrToFloat(FraTafSettings->cbScaleY->currentText(), AScaleY);
}

const TVmUnit* TFrmMeasurementSettings::DrawingScaleUnit() const { return FraTafSettings->DrawingScaleUnit(); }

const TVmUnit* TFrmMeasurementSettings::ShowInScaleUnit() const { return FUnits.Selected(*cbShowInUnits); }

bool TFrmMeasurementSettings::SaveToRedlineFile() const { return cbxSaveToRedlineFile->isChecked(); }

void TFrmMeasurementSettings::SetSaveToRedlineFile(bool AValue) { cbxSaveToRedlineFile->setChecked(AValue); }

void TFrmMeasurementSettings::btnOKClick()
{
    double x = 0, y = 0;
    // The parsed numbers serve only as a test here. Saving comes after it, so a bad text leaves
    // both the scale file and the remembered unit as they were.
    if (!Scales(x, y)) {
        ui::MessageDlg(QStringLiteral("Scale not an integer"), ui::mtError, {ui::mbOK});
        return;
    }
    FraTafSettings->SaveToFile(FFilename, FIsRaster, FCreatedFile, true);
    try {
        if (const TVmUnit* unit = ShowInScaleUnit())
            TVelmorViewerRegister().SetShowResultsInUnit(unit->TafUnit());
    } catch (const std::exception&) {
        // The unit is only a convenience for the next time.
    }
    done(ui::mrOk);
}

void TFrmMeasurementSettings::btnCalibrateClick()
{
    TFrmCalibrate calibrate(this);
    if (ui::ShowModal(calibrate) != ui::mrOk)
        return;
    // done is called directly rather than through btnOKClick, so the scale texts are neither
    // checked nor saved. The length is read while the calibration dialog still exists, as it is
    // computed from that dialog's widgets.
    FDoCalibration = true;
    FCalibrateLengthInMillimeter = calibrate.LengthInMillimeter();
    done(ui::mrOk);
}
