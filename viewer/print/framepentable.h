#pragma once
// The pen-table editor: one pen table's unit, scale, monochrome switch and pens, stored in and
// loaded from the registry, exported to and imported from the screen pen table of a settings
// file.
#include "platform/ui/events.h"
#include "viewer/services/pentable.h"

#include <QDialog>
#include <QFrame>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class TColorBox;
class TvmListViewEx;

// What a key typed into the scale or width box becomes: the character itself, the locale's
// decimal separator for a ".", or nothing (a null QChar). text is the box's text without its
// selected part, cursor the position in it.
QChar FilterPenNumberKey(QChar key, const QString& text, int cursor);

class TFraPenTable : public QFrame {
    Q_OBJECT
public:
    explicit TFraPenTable(QWidget* owner = nullptr);
    ~TFraPenTable() override;

    TPenTable* PenTable() const { return fPenTable; }
    // Shows the table; the caller keeps it.
    void SetPenTable(TPenTable* table);
    bool UsePenTable() const;
    void SetUsePenTable(bool value);
    bool HasChanged() const { return fHasChanged; }
    void SetHasChanged(bool value);
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool value);
    TNotifyEvent OnLoadRegSettings;

    void ShowPenTableSettings();
    // Unit, scale and monochrome from the controls into the table (pens are edited directly).
    void SavePenTableSettings();
    // The table to the registry when changed, else the registry's table removed.
    void StoreSettings();
    // The registry's table, when there is one, becomes the frame's own.
    void LoadSettings();

    QCheckBox* cxUsePenTable;
    QComboBox* cbxPenUnits;
    QComboBox* cbxPenScale;
    QCheckBox* cxMonochrome;
    TvmListViewEx* lwPens;
    QPushButton* btnAdd;
    QPushButton* btnRemove;
    QPushButton* btnExport;
    QPushButton* btnImport;
    QComboBox* cbxPenWidth;
    TColorBox* clxPenColor;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeTable(TPenTable* table, bool owned);
    void refreshList();
    void fillRow(int row);
    TPen* selectedPen() const;
    void showSelectedPen();
    void updateControlStates();
    void addClick();
    void removeClick();
    void exportClick();
    void importClick();
    void widthTyped(const QString& text);
    void colorChosen();

    TPenTable* fPenTable = nullptr;
    std::unique_ptr<TPenTable> fOwnedPenTable;
    bool fHasChanged = false;
    bool FIsReadOnly = false;
    bool showing_ = false;   // controls being filled from the table
    QList<QGroupBox*> groups_;
};

// "Add Pen": asks for a pen number.
class TFrmAddPen : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAddPen(QWidget* owner = nullptr);
    // EConvertError for a text that is no integer.
    int PenNumber() const;
    void SetPenNumber(int value);

    QLineEdit* EditPenNumber;
};

// "Pen table settings": the editor with a "Save settings" choice for the caller.
class TFrmPenTable : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPenTable(QWidget* owner = nullptr);

    TFraPenTable* FraPenTable;
    QCheckBox* cxSaveSettings;

    bool AlwaysSave() const { return FAlwaysSave; }
    void SetAlwaysSave(bool value);
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& value);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateSaveCaption();

    bool FAlwaysSave = false;
    QString FFileName;
};

// Makes the viewer's pen-table command use this dialog.
void InstallPenTableDialog();
