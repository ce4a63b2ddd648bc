#pragma once
// The results of one measurement: the length of each line or polygon edge, the distance, the
// area and the running totals over several measurements, in the unit the user picks.
#include "viewer/view/measurecalc.h"
#include "viewer/view/vmunit.h"

#include <QDialog>

#include <vector>

class IRxDoc;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class TFrmMeasurementResults : public QDialog {
    Q_OBJECT
public:
    // The page's resolution, scaling and translation come from the document's active page;
    // without a document there is nothing to convert with and no result is shown.
    TFrmMeasurementResults(QWidget* AOwner, const std::vector<TPointEx>& AListOfPoints, IRxDoc* ARxDoc,
                           EPointListType APointListType);

    // The given drawing unit (not owned; null: the dialog's own "mm").
    const TVmUnit& DrawingUnitScale() const { return FDrawingUnitScale ? *FDrawingUnitScale : FDrawingUnitScaleDefault; }
    void SetDrawingUnitScale(const TVmUnit* AUnit) { FDrawingUnitScale = AUnit; }
    void SetScaleX(double AScale) { FScales.ScaleX = AScale; }
    void SetScaleY(double AScale) { FScales.ScaleY = AScale; }
    // Reads give the running total when it is not 0, else the current value; writes add.
    double AccumulatedArea() const { return FTotals.AccumulatedArea(); }
    double AccumulatedDistance() const { return FTotals.AccumulatedDistance(); }
    void SetAccumulatedArea(double AValue);
    void SetAccumulatedDistance(double AValue);
    void SetFileLoggingEnabled(bool AEnabled) { FFileLoggingEnabled = AEnabled; }

    // Before showing: the current measurement, added to the running totals once.
    void FormShow() { Recalculate(true, true); }
    void Recalculate(bool AAreaFlag, bool ADistanceFlag);
    // "Done": the display unit is kept for the next time.
    void btnDoneClick();

    QTreeWidget* lwPoints;
    QLabel* lbDistanceValue;
    QLabel* lbAccumulatedDistanceValue;
    QLabel* lbAreaValue;
    QLabel* lbAccumulatedAreaValue;
    QComboBox* cbShowInUnits;
    QPushButton* btnClearAccumulated;
    QPushButton* btnDone;
    QPushButton* btnHelp;

private:
    void cbShowInUnitsChange();
    QString lengthText(double AValue) const;
    QString areaText(double AValue) const;

    std::vector<TPointEx> FListOfPoints;
    TMeasureScales FScales;
    TMeasureTotals FTotals;
    TVmUnit FDrawingUnitScaleDefault{1, QStringLiteral("mm"), 5};
    const TVmUnit* FDrawingUnitScale = nullptr;
    TVmUnitList FUnits;
    const TVmUnit* FShowUnitScale = nullptr;
    EPointListType FMeasureType;
    bool FFileLoggingEnabled = false;
};
