#pragma once
// The print dialog: a named print setting from the three levels (or the values last used, the
// "Latest printsetting" entry), a printer and every option of the advanced frame. In print mode
// it hands the chosen setting and printer to the caller; in settings mode it only maintains the
// settings files (save, delete, new).
#include "viewer/print/printsettinglist.h"
#include "viewer/services/printsetting.h"
#include "viewer/services/vmregister.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TFraPrintAdvanced;

class TFrmPrintDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPrintDialog(QWidget* owner = nullptr);
    ~TFrmPrintDialog() override;

    QString ActivePrinter() const;
    // The named printer, else the first; then the printer change handler runs.
    void SetActivePrinter(const QString& value);
    QString ActivePrintSetting() const;
    // Selects the named entry (none when absent) and runs the selection handler.
    void SetActivePrintSetting(const QString& value);
    // A named setting shown and something changed in the dialog or its frames.
    bool HasChanged() const;
    void SetHasChanged(bool value);
    ESettingLocations LocationFilter() const { return FLocationFilter; }
    void SetLocationFilter(const ESettingLocations& value) { FLocationFilter = value; }
    EPrintDialogType DialogType() const { return FDialogType; }
    void SetDialogType(EPrintDialogType value);
    bool SettingsReadOnly() const { return FSettingsReadOnly; }
    void SetSettingsReadOnly(bool value);
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool value);
    QString PrinterName() const;
    // The document and layout the preview shows.
    void SetFilename(const QString& value);
    void SetActiveLayout(int value);
    bool FileLoggingEnabled() const { return FFileLoggingEnabled; }
    void SetFileLoggingEnabled(bool value);

    // The dialog's values; the name of the selected entry too unless IgnoreName. False when the
    // scale could not be read (the setting then keeps its old scale).
    bool GetPrintSettings(TPrintSetting& PS, bool IgnoreName);
    // The shown values over the current setting in its level's file.
    void Save();
    // Closes the preview's document.
    void DoDeactivate(QObject* Sender = nullptr);

    QFrame* pnlTop;
    QComboBox* cbxPrintSettings;
    QLabel* lbPrintDesc;
    QLineEdit* edPrintDesc;
    QComboBox* cbxPrinter;
    QCheckBox* cbIncludePrinterInSettings;
    QLabel* lbSaveType;
    QLabel* lbSource;
    QPushButton* btnSave;
    QPushButton* btnDelete;
    QPushButton* btnNew;
    QFrame* pnlPrintAdvanced;
    TFraPrintAdvanced* FraPrintAdvanced;
    QFrame* pnlBottom;
    QPushButton* Button2;   // OK
    QPushButton* Button1;   // Cancel
    QPushButton* HelpButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ListPrintSettings();
    void FormShow();
    void cbxPrintSettingsSelect();
    void ShowPrintSetting();
    void cbxPrinterChange();
    void SetIsRegSettings(QObject* Sender);
    void btnNewClick();
    void btnDeleteClick();
    void okClick();
    void FormClose();

    bool latestSelected() const;
    // Description, source and the include-printer box belong to a named setting only.
    void enableNamedControls(bool enabled);
    void selectSystemPrinter();
    // Offers to save a changed setting (settings mode only).
    void askToSaveChanges();
    // Save and Delete never come on while the settings are read-only; New neither while the
    // dialog is.
    void applyReadOnly();
    // The scale and page texts the print would use; false (and an error box) when they are not.
    bool CheckOptions(bool withRange);
    void showMissingRoots();

    TVelmorViewerRegister Reg;
    ESettingLocations FLocationFilter;
    TPrintSetting FCurrentPrintSetting;
    int FCurrentPrintSettingIndex = -1;
    EPrintDialogType FDialogType = dtPrintSettings;
    bool fHasChanged = false;
    bool FSettingsReadOnly = false;
    bool FInStartup = true;
    bool FIsReadOnly = false;
    bool FFileLoggingEnabled = false;
    bool FShown = false;
    SettingCounts FCounts;
};

// The print dialog the viewer's print command is showing; null when none is.
extern TFrmPrintDialog* FrmPrintDialog;
