#pragma once
// The printer's own setup: its paper and orientation, kept per printer and used by every print
// on it as the starting point.
#include "viewer/print/printercatalog.h"

#include <QDialog>

class QComboBox;
class QRadioButton;

class TFrmPageSetup : public QDialog {
    Q_OBJECT
public:
    TFrmPageSetup(const QString& printer, QWidget* parent = nullptr);

    // Writes the choice for the printer (on OK).
    void Store() const;

    QComboBox* cbxPaper;
    QRadioButton* rbPortrait;
    QRadioButton* rbLandscape;

private:
    QString printer_;
    std::vector<PrinterPaper> papers_;
};
