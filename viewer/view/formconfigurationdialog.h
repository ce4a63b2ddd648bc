#pragma once
// The viewer's settings: wheel zoom direction, scaled raster drawing, snapping, the look of new
// markup and where markup files live. All state is in the user's registry.
#include "viewer/view/rasterdrawmethods.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TFraRedEditGeneral;

class TFrmConfiguration : public QDialog {
    Q_OBJECT
public:
    TFrmConfiguration(QWidget* owner, bool ARedliningFunctionsEnabled);

    static bool GetReversedMouseZoom();
    static void SetReversedMouseZoom(bool AValue);
    static TRasterDrawMetods GetRasterDrawMethod();
    static void SetRasterDrawMethod(TRasterDrawMetods AMethod);

    // The snap kinds of the boxes: 65535 for "All", else the sum of the checked kinds' bits.
    int EncodedSnapTypes() const;
    // OK: writes the values; a width that is not an integer raises before the dialog closes, so no
    // partial set of markup values is written.
    void btnOKClick();
    void FormShow();
    void btnHelpClick();

    QTabWidget* Pages;
    QWidget* tsGeneral;
    QWidget* tsSnap;
    QWidget* tsRedlining;
    QCheckBox* cbReverseMouseZoom;
    QRadioButton* rgScaledRasterOperation[3];
    QCheckBox* cbEnableSnapping;
    QLabel* lbSnapTolerance;
    QLineEdit* edSnapTolerance;
    QLabel* lbSnapTo;
    QCheckBox* cbxNearest;
    QCheckBox* cbxEndpoint;
    QCheckBox* cbxMidpoint;
    QCheckBox* cbxCenter;
    QCheckBox* cbxVertex;
    QCheckBox* cbxAll;
    TFraRedEditGeneral* FraRedEditGeneral;
    QCheckBox* cbxTransparancy;
    QComboBox* cbMarkupFolderType;
    QLabel* lbFolder;
    QLineEdit* edFolder;
    QPushButton* btnGetFolder;
    QComboBox* cbMarkupFileType;
    QLabel* lbFileExt;
    QLineEdit* edFileExt;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int rasterIndex() const;
    void updateSnapControls();
    void updateFolderControls();
    void updateFileTypeControls();
    void snapKindClicked(QCheckBox* box);
    void allClicked();
    void btnGetFolderClick();
    bool shown_ = false;
};
