/*
 * Shows the outcome of one measurement and its running totals in a unit the user can switch. The
 * constructor copies the points, picks the last used unit and takes the page scales from the
 * document. A drawing unit and earlier totals can be set after that, before FormShow triggers the
 * first Recalculate. Recalculate does the conversion through CalculateMeasurement, passes the
 * result to FTotals and fills the labels. A unit change converts the totals first and then
 * recalculates.
 */
#include "viewer/view/formmeasurementresults.h"

#include "engine/rxdoc_interface.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/filelogging.h"
#include "viewer/services/vmhelp.h"
#include "viewer/services/vmregister.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TFrmMeasurementResults::TFrmMeasurementResults(QWidget* AOwner, const std::vector<TPointEx>& AListOfPoints,
                                               IRxDoc* ARxDoc, EPointListType APointListType)
    : QDialog(AOwner), FListOfPoints(AListOfPoints), FMeasureType(APointListType)
{
    setWindowTitle(QStringLiteral("Measurement results"));
    setMinimumSize(309, 300);
    auto* layout = new QVBoxLayout(this);
    lwPoints = new QTreeWidget(this);
    lwPoints->setObjectName(QStringLiteral("lwPoints"));
    lwPoints->setRootIsDecorated(false);
    lwPoints->setHeaderLabels({QStringLiteral("Points"), QStringLiteral("Distance")});
    lwPoints->setColumnWidth(0, 75);
    lwPoints->setColumnWidth(1, 150);
    layout->addWidget(lwPoints);

    auto* values = new QFormLayout;
    // Each value starts as "?", the same text Recalculate shows when there is no result.
    const auto valueLine = [&](const char* caption) {
        auto* value = new QLabel(QStringLiteral("?"), this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        values->addRow(QString::fromUtf8(caption), value);
        return value;
    };
    lbDistanceValue = valueLine("Distance:");
    lbAccumulatedDistanceValue = valueLine("Accumulated distance:");
    lbAreaValue = valueLine("Area:");
    lbAccumulatedAreaValue = valueLine("Accumulated area:");
    cbShowInUnits = new QComboBox(this);
    cbShowInUnits->setObjectName(QStringLiteral("cbShowInUnits"));
    values->addRow(QStringLiteral("Show results in units:"), cbShowInUnits);
    layout->addLayout(values);

    auto* buttons = new QDialogButtonBox(this);
    btnClearAccumulated = buttons->addButton(QStringLiteral("Clear accumulated"), QDialogButtonBox::RejectRole);
    btnDone = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    btnDone->setDefault(true);
    btnHelp = buttons->addButton(QStringLiteral("Help"), QDialogButtonBox::HelpRole);
    layout->addWidget(buttons);
    connect(btnDone, &QPushButton::clicked, this, [this] { btnDoneClick(); });
    // Closes with the rejected result and leaves FTotals alone, so the caller can tell this button
    // from "Done" by the dialog's result.
    connect(btnClearAccumulated, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp(helpctx::kMeasurementResults); });

    FUnits.FillCombo(*cbShowInUnits);
    // If the remembered unit can't be read or selected, the first unit in the list is used.
    try {
        FUnits.SelectCode(*cbShowInUnits, TVelmorViewerRegister().ShowResultsInUnit());
    } catch (const std::exception&) {
        cbShowInUnits->setCurrentIndex(0);
    }
    // Set before the signal is connected, so choosing the initial unit does not start a
    // calculation while the scales are still unset.
    FShowUnitScale = FUnits.Selected(*cbShowInUnits);
    connect(cbShowInUnits, &QComboBox::currentIndexChanged, this, [this] { cbShowInUnitsChange(); });

    if (ARxDoc)
        FScales = MeasureScalesOf(*ARxDoc);
}

// The last argument of MeasureText separates lengths from areas. Without a selected unit the
// number gets an empty unit text.
QString TFrmMeasurementResults::lengthText(double AValue) const
{
    return MeasureText(AValue, FShowUnitScale ? FShowUnitScale->UnitText() : QString(), false);
}

QString TFrmMeasurementResults::areaText(double AValue) const
{
    return MeasureText(AValue, FShowUnitScale ? FShowUnitScale->UnitText() : QString(), true);
}

// Adds to the total rather than replacing it. The value is passed on without conversion here, so
// it has to be in the unit being shown.
void TFrmMeasurementResults::SetAccumulatedArea(double AValue)
{
    FTotals.AddArea(AValue);
    lbAccumulatedAreaValue->setText(areaText(FTotals.RunningArea()));
}

void TFrmMeasurementResults::SetAccumulatedDistance(double AValue)
{
    FTotals.AddDistance(AValue);
    lbAccumulatedDistanceValue->setText(lengthText(FTotals.RunningDistance()));
}

// The flags say whether this measurement may count towards the area and distance totals. Callers
// that only redraw must pass the flags already in force, as cbShowInUnitsChange does.
void TFrmMeasurementResults::Recalculate(bool AAreaFlag, bool ADistanceFlag)
{
    lwPoints->clear();
    // Both units are read anew on each run, because the drawing unit may be set after construction
    // and the shown unit may change. No shown unit gives 0.
    FScales.DrawingUnitMm = DrawingUnitScale().UnitScale();
    FScales.ShowUnitMm = FShowUnitScale ? FShowUnitScale->UnitScale() : 0;
    QString why;
    const std::optional<TMeasureResult> r = CalculateMeasurement(FListOfPoints, FMeasureType, FScales, &why);
    if (!r) {
        // No result is better than an infinite one; the totals stay as they were.
        FTotals.SetCurrent(TMeasureResult{}, false, false);
        for (QLabel* l : {lbDistanceValue, lbAccumulatedDistanceValue, lbAreaValue, lbAccumulatedAreaValue})
            l->setText(QStringLiteral("?"));
        LogLine(QStringLiteral("TFrmMeasurementResults.Recalculate: no result: ") + why, FFileLoggingEnabled);
        return;
    }
    const bool lines = FMeasureType == eptLines;
    // Only the total that fits the measurement type can take part: distance for lines, area for
    // the other types. FormShow asks for both, so a line measurement arrives here as area false,
    // distance true.
    FTotals.SetCurrent(*r, !lines && AAreaFlag, lines && ADistanceFlag);
    for (const TMeasureRow& row : r->Rows)
        lwPoints->addTopLevelItem(new QTreeWidgetItem({row.Caption, lengthText(row.Distance)}));
    lbAreaValue->setText(areaText(r->Area));
    lbDistanceValue->setText(lengthText(r->Distance));
    // The total matching the type shows the running sum if its flag is set, otherwise just the
    // current value. The other total shows its running sum regardless of the flags.
    if (lines) {
        lbAccumulatedAreaValue->setText(areaText(FTotals.RunningArea()));
        lbAccumulatedDistanceValue->setText(lengthText(ADistanceFlag ? FTotals.RunningDistance() : r->Distance));
    } else {
        lbAccumulatedDistanceValue->setText(lengthText(FTotals.RunningDistance()));
        lbAccumulatedAreaValue->setText(areaText(AAreaFlag ? FTotals.RunningArea() : r->Area));
    }
}

void TFrmMeasurementResults::cbShowInUnitsChange()
{
    const TVmUnit* unit = FUnits.Selected(*cbShowInUnits);
    // Nothing to do without a selection or when the unit is the one already shown.
    if (!unit || unit == FShowUnitScale)
        return;
    // The totals are converted while FShowUnitScale still holds the old unit, as both scales are
    // needed. If ChangeUnit returns false, the shown unit stays as it is.
    if (FShowUnitScale && !FTotals.ChangeUnit(FShowUnitScale->UnitScale(), unit->UnitScale()))
        return;
    FShowUnitScale = unit;
    // The flags kept in FTotals are reused, so the redraw treats the measurement as the previous
    // run did.
    Recalculate(FTotals.AreaFlag(), FTotals.DistanceFlag());
}

void TFrmMeasurementResults::btnDoneClick()
{
    try {
        // Stores the unit's code, which the constructor hands to SelectCode next time. With no
        // unit selected nothing is written.
        if (FShowUnitScale)
            TVelmorViewerRegister().SetShowResultsInUnit(FShowUnitScale->TafUnit());
    } catch (const std::exception&) {
        // The unit is only a convenience for the next time.
    }
    // Placed after the try block, so a failed save still closes the dialog with OK.
    done(ui::mrOk);
}
