#pragma once
// The convert settings: destination format, rasterising and, for raster output, colour depth,
// image size (the document's, an ISO paper size or a custom size in dots, mm or inches),
// resolution and orientation, with a note of the uncompressed file size. The frame edits one
// TSaveAsSetting; the "Convert settings" dialog wraps it.
#include "engine/rxengine.h"
#include "viewer/print/saveassetting.h"

#include <QDialog>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// A size in whole millimetres; a side of 1 follows from the aspect ratio when that is kept.
// A custom size typed in dots also keeps those dots, so it never drifts through whole mm.
struct TSizeItem {
    TSizeItem(int AWidth, int AHeight) : Width(AWidth), Height(AHeight) {}
    int Width;
    int Height;
    std::optional<QSize> Dots;
};

// Unit rules of the size edits (dpi as typed). A result of 0 or less gives 1; a conversion that
// fails (no finite result, out of the integer range) raises EConvertError.
int MmToDots(double dpi, int mm);
int DotsToMm(double dpi, int dots);
int InchToMm(double inches);
// "122 kB", "399.15 MB": up to three divisions by 1024; one decimal for kB, two for MB and GB,
// only when the fraction is above a tenth.
QString FormatByteSize(double bytes);
// The raster depths a destination format offers (all four for a format not listed).
std::vector<int> OfferedRasterBits(const QString& format);
// The uncompressed size of w x h dots at bits per pixel; empty when w x h leaves 32 bits.
std::optional<double> UncompressedBytes(int bits, int w, int h);

class TFraSaveAsSettings : public QWidget {
    Q_OBJECT
public:
    // Reads the engine's save filters; ENoFiltersError when the engine has none of a kind.
    explicit TFraSaveAsSettings(QWidget* AOwner = nullptr);
    ~TFraSaveAsSettings() override;

    void SetDestinationFormat(const QString& Value);
    // Created with defaults on first read when none was given.
    TSaveAsSetting* SaveAsSetting();
    void SetSaveAsSetting(TSaveAsSetting* Value) { FSaveAsSetting = Value; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool Value);

    void ShowSaveAsSetting();
    void SaveSaveAsSetting();
    // The resolution and both sizes must be filled in; the first empty one is named in an error.
    bool CheckForm();
    void SetUseDocumentSize();

    // The selected size item, null when none is selected.
    const TSizeItem* SelectedSize() const;

    QWidget* pnlBackground;
    QComboBox* cbFormat;
    QCheckBox* cbRasterize;
    QGroupBox* gbRasterSettings;
    QComboBox* cbRasterTypes;
    QLineEdit* edFileSize;
    QGroupBox* gbSelectImageSize;
    QCheckBox* cbUseDocumentSize;
    QComboBox* cbSizeFormats;
    QLineEdit* editDPI;
    QRadioButton* rbPortrait;
    QRadioButton* rbLandscape;
    QGroupBox* grpFormat;
    QRadioButton* rbDots;
    QRadioButton* rbMm;
    QRadioButton* rbInch;
    QLineEdit* EditWidth;
    QLineEdit* EditHeight;
    QCheckBox* cbMaintainRatio;

private:
    void fillFormats(bool raster);
    void enableControls();
    void takeSizeFromEdits();
    void sizeFormatsChange();
    void showSizeInUnit();
    void editChange(bool height);
    void maintainRatioClick();
    void rasterizeClick();
    void updateFileSizeNote();
    bool aspectKept() const;
    int selectedBits() const;
    // The resolution as typed; nothing when it is no positive number.
    std::optional<double> dpi() const;
    // An edit in millimetres by the chosen unit; a failure is shown and gives 1.
    int editMm(const QLineEdit* edit) const;
    // An edit in dots by the chosen unit; a failure is shown and gives 1.
    int editDots(const QLineEdit* edit) const;
    QSize itemDots(const TSizeItem& item, double dpi) const;

    TSaveAsSetting* FSaveAsSetting = nullptr;
    std::unique_ptr<TSaveAsSetting> FOwnedSetting;
    QStringList FVectorFilters;
    QStringList FRasterFilters;
    bool FIsReadOnly = false;
    std::vector<TSizeItem> FSizes;
    bool FUpdating = false;   // edits being filled by the frame itself
    TRxEngine RxEngine;
};

class TFrmSaveAsSettings : public QDialog {
    Q_OBJECT
public:
    TFrmSaveAsSettings(QWidget* AOwner, bool AShowHelpButton);

    TFraSaveAsSettings* FraSaveAsSettings;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    TSaveAsSetting* SaveAsSetting() { return FraSaveAsSettings->SaveAsSetting(); }
    // Gives the frame the setting and shows it.
    void SetSaveAsSetting(TSaveAsSetting* Value);
    void SetDestinationFormat(const QString& Value) { FraSaveAsSettings->SetDestinationFormat(Value); }
    bool IsReadOnly() const { return FraSaveAsSettings->IsReadOnly(); }
    void SetIsReadOnly(bool Value) { FraSaveAsSettings->SetIsReadOnly(Value); }

    // OK stays open while the form is not valid and saves the setting when writable; Cancel
    // always closes.
    void done(int r) override;
};
