#pragma once
// The "Printer" tab: the chosen printer's details and papers, and the orientation, copies,
// collate choice and page range of a print setting. "Properties" opens the printer's own setup
// (paper and orientation), which later prints start from.
#include "viewer/print/printercatalog.h"
#include "viewer/services/frameviewerbase.h"
#include "viewer/services/printsetting.h"

#include <QPoint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TFraPrinter : public TFraViewerBase {
    Q_OBJECT
public:
    explicit TFraPrinter(QWidget* owner = nullptr);

    void PrinterInfo(const QString& PrinterName);
    void SetActivePrinter(const QString& name);
    QString ActivePrinter() const { return printer_; }

    void GetPrintSettings(TPrintSetting& PS) const;
    void ShowPrintSettings(const TPrintSetting& PS);

    int Copies() const;
    void SetCopies(int value);
    bool Collate() const;
    void SetCollate(bool value);
    // 1 portrait, 2 landscape.
    int Orientation() const;
    void SetOrientation(int value);
    // Without a selected format: the values last shown by ShowPrintSettings (A4 at first).
    int PaperSize() const;
    void SetPaperSize(int value);
    QString PaperFormat() const;
    void SetPaperFormat(const QString& value);
    QPoint CurrentPaperSize() const;   // tenths of a millimetre
    QString Range() const;
    void SetRange(const QString& value);

    bool HasChanged() const { return fHasChanged; }
    void SetHasChanged(bool value);
    int PrinterIndex() const { return FPrinterIndex; }
    void SetPrinterIndex(int value) { FPrinterIndex = value; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool value);
    const std::vector<PrinterPaper>& Papers() const { return papers_; }

    QGroupBox* groupPrinter;
    QLabel* lbPrinter;
    QLabel* lbPort;
    QLabel* lbType;
    QLabel* lbWhere;
    QLabel* lbComment;
    QGroupBox* groupRange;
    QRadioButton* rbRangeAll;
    QRadioButton* rbRangePages;
    QLineEdit* edPrintPages;
    QGroupBox* groupCopies;
    QSpinBox* spCopies;
    QCheckBox* cxCollate;
    QGroupBox* groupPaper;
    QComboBox* cbxPaperFormat;
    QGroupBox* groupOrientation;
    QRadioButton* rbPortrait;
    QRadioButton* rbLandscape;
    QPushButton* btnProperties;

private:
    void SetChanged() { fHasChanged = true; }
    void btnPropertiesClick();
    const PrinterPaper* selectedPaper() const;

    QString printer_;
    std::vector<PrinterPaper> papers_;
    int shownPaperSize_ = 9;
    QString shownPaperFormat_ = QStringLiteral("A4");
    bool fHasChanged = false;
    bool FIsReadOnly = false;
    int FPrinterIndex = -1;
};
