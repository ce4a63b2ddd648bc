#pragma once
// How a document is read before measuring: the drawing unit and scale (the scale frame, which
// also keeps the scale file), the unit results are shown in, whether the measurement is kept in
// the markup, and a calibration against a known length as the alternative to typing a scale.
#include "viewer/view/vmunit.h"

#include <QDialog>

class IRxDoc;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TFraTafSettings;

// The known length of a calibration.
class TFrmCalibrate : public QDialog {
    Q_OBJECT
public:
    explicit TFrmCalibrate(QWidget* AOwner = nullptr);

    // The typed distance in the selected unit, in millimetres; -1 unless it is a positive number.
    double LengthInMillimeter() const;
    // OK: refuses a distance that is no positive number with a message and stays open.
    void btnOKClick();

    QLineEdit* edDistance;
    QComboBox* cbUnits;

private:
    TVmUnitList FUnits;
};

class TFrmMeasurementSettings : public QDialog {
    Q_OBJECT
public:
    // AScaleX, AScaleY: a scale to show (a calibration's), -1 when not given.
    TFrmMeasurementSettings(QWidget* AOwner, IRxDoc* ARxDoc, double AScaleX, double AScaleY);

    // The scale frame's scales; false when a text is no number.
    bool Scales(double& AScaleX, double& AScaleY) const;
    const TVmUnit* DrawingScaleUnit() const;
    // The display unit; null without a document.
    const TVmUnit* ShowInScaleUnit() const;
    bool SaveToRedlineFile() const;
    void SetSaveToRedlineFile(bool AValue);
    bool DoCalibration() const { return FDoCalibration; }
    double CalibrateLengthInMillimeter() const { return FCalibrateLengthInMillimeter; }
    bool CreatedFile() const { return FCreatedFile; }

    // OK: scale file and save options written, the display unit kept; a scale that is no
    // number is shown and the dialog stays open.
    void btnOKClick();
    // Calibrate: asks for the known length and, on OK, closes at once (nothing saved).
    void btnCalibrateClick();

    QComboBox* cbShowInUnits;
    QPushButton* btnCalibrate;
    QCheckBox* cbxSaveToRedlineFile;
    TFraTafSettings* FraTafSettings;

private:
    TVmUnitList FUnits;
    QString FFilename;
    QString FActiveLayout;
    bool FIsRaster = true;
    bool FCreatedFile = false;
    bool FDoCalibration = false;
    double FCalibrateLengthInMillimeter = -1;
};
