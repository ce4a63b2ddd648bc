/*
 * Shows the papers and the orientation of one printer and lets the user change them. The
 * constructor reads the printer's present state into the controls; OK merely closes the dialog,
 * and the choice reaches the printer when Store is called.
 */
#include "viewer/print/pagesetupdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>

TFrmPageSetup::TFrmPageSetup(const QString& printer, QWidget* parent) : QDialog(parent), printer_(printer)
{
    setObjectName(QStringLiteral("FrmPageSetup"));
    setWindowTitle(QStringLiteral("Properties of %1").arg(printer));
    auto* form = new QFormLayout(this);
    cbxPaper = new QComboBox(this);
    // Without details the paper list stays empty and no index is selected, which Store checks for.
    if (const std::optional<PrinterDetails> d = ReadPrinterDetails(printer))
        papers_ = d->papers;
    const PrinterSetup setup = ReadPrinterSetup(printer);
    const QString current = CurrentPaperName(printer);
    for (const PrinterPaper& p : papers_) {
        cbxPaper->addItem(p.name, p.number);
        // If no name matches, the combo box stays on its first paper.
        if (p.name == current)
            cbxPaper->setCurrentIndex(cbxPaper->count() - 1);
    }
    form->addRow(QStringLiteral("Paper:"), cbxPaper);
    auto* orientation = new QHBoxLayout;
    rbPortrait = new QRadioButton(QStringLiteral("Portrait"), this);
    rbLandscape = new QRadioButton(QStringLiteral("Landscape"), this);
    (setup.orientation == 2 ? rbLandscape : rbPortrait)->setChecked(true);
    orientation->addWidget(rbPortrait);
    orientation->addWidget(rbLandscape);
    form->addRow(QStringLiteral("Orientation:"), orientation);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TFrmPageSetup::Store() const
{
    // The setup is read afresh so that fields not shown in the dialog are written back with their
    // present values.
    PrinterSetup s = ReadPrinterSetup(printer_);
    if (cbxPaper->currentIndex() >= 0)
        s.paperNumber = cbxPaper->currentData().toInt();
    s.orientation = rbLandscape->isChecked() ? 2 : 1;
    WritePrinterSetup(printer_, s);
}
