#pragma once
// The frame in which the user picks a drawing's unit and its X and Y scale (1:N), and which reads
// and writes the document's scale file.
#include "viewer/view/vmunit.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

using TUnitChangeEvent = std::function<void(QObject* Sender, const TVmUnit* AUnit)>;
using TScaleChangeEvent = std::function<void(QObject* Sender, double AScaleX, double AScaleY)>;

class TFraTafSettings : public QWidget {
    Q_OBJECT
public:
    explicit TFraTafSettings(QWidget* AOwner = nullptr);

    TUnitChangeEvent OnUnitChange;
    TScaleChangeEvent OnScaleChange;

    // The selected unit, owned by the frame.
    const TVmUnit* DrawingScaleUnit() const;
    // The combo texts in the user's number format; EConvertError for a text that is no number.
    double ScaleX() const;
    double ScaleY() const;
    // Y first. Shows both and raises the scale change.
    void SetNewScale(double scaleY, double scaleX);

    // Offers the document's name and the layout's name for the scale file (AFilename without
    // folder); only when both are given.
    void InitSaveToLayout(const QString& AFilename, const QString& ALayoutname);

    // False when "Save to .taf file" is not checked; true otherwise, also after a failure (shown).
    bool SaveToFile(const QString& AFile, bool AIsRaster, bool& ACreatedFile, bool ASaveToReg);
    void SaveToFiles(const QStringList& AList, bool AIsRaster);
    // True when a scale file was read.
    bool LoadFromFile(const QString& AFile, bool AIsRaster, const QString& AActiveLayoutName);
    void LoadFromFiles(const QStringList& AList, bool AIsRaster);

    QComboBox* cbUnits;
    QComboBox* cbScaleX;
    QComboBox* cbScaleY;
    QLabel* lbScaleX;
    QLabel* lb1X;
    QLabel* lbScaleY;
    QLabel* lb1Y;
    QCheckBox* cbxXYSame;
    QCheckBox* cbxSaveToTaf;
    QWidget* pnlSaveTo;
    QRadioButton* rbSaveToFilename;
    QRadioButton* rbSaveToLayoutName;
    QLabel* lbFilename;
    QLabel* lbLayoutname;

private:
    void showNumber(QComboBox* combo, double value);
    void selectText(QComboBox* combo, const QString& text);
    void scaleChange(double x, double y);
    void unitChange();
    // Converts both texts and raises the scale change; "Scale not an integer" when one fails.
    void convertAndRaise();
    void xyClicked();
    void updateSaveToControls();
    void storeSaveOptions();

    TVmUnitList units_;
    QString layoutName_;
};
