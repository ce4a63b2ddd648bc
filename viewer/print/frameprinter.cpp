/*
 * Shows one printer's details and papers, and carries copies, collation, paper, orientation and
 * page range between a print setting and the controls. PrinterInfo refills the format box and
 * papers_ in the same order, so an index in one is valid in the other. ShowPrintSettings can
 * select a paper only from that list, so the printer has to be loaded before a setting is shown.
 * The setting's paper is also remembered, and the getters return it while no format is selected.
 */
#include "viewer/print/frameprinter.h"

#include "platform/ui/dialogs.h"
#include "viewer/print/pagesetupdialog.h"
#include "viewer/services/filelogging.h"
#include "viewer/services/guard.h"
#include "viewer/services/viewerfunctions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Paper names are cut to this length both when the box is filled and when it is searched. A name
// of 70 characters is listed by its first 64 and still found.
constexpr int kNameWidth = 64;

}  // namespace

TFraPrinter::TFraPrinter(QWidget* owner) : TFraViewerBase(owner)
{
    setObjectName(QStringLiteral("FraPrinter"));
    auto* grid = new QGridLayout(this);

    groupPrinter = new QGroupBox(QStringLiteral("Printer"), this);
    auto* info = new QFormLayout(groupPrinter);
    lbPrinter = new QLabel(groupPrinter);
    lbPort = new QLabel(groupPrinter);
    lbType = new QLabel(groupPrinter);
    lbWhere = new QLabel(groupPrinter);
    lbComment = new QLabel(groupPrinter);
    info->addRow(QStringLiteral("Name:"), lbPrinter);
    info->addRow(QStringLiteral("Port:"), lbPort);
    info->addRow(QStringLiteral("Type:"), lbType);
    info->addRow(QStringLiteral("Where:"), lbWhere);
    info->addRow(QStringLiteral("Comment:"), lbComment);
    grid->addWidget(groupPrinter, 0, 0, 1, 2);

    groupRange = new QGroupBox(QStringLiteral("Print range"), this);
    auto* range = new QGridLayout(groupRange);
    // Radio buttons exclude each other within one parent. Giving the range and the orientation
    // pairs their own group boxes keeps the two choices independent.
    rbRangeAll = new QRadioButton(QStringLiteral("All"), groupRange);
    rbRangeAll->setChecked(true);
    rbRangePages = new QRadioButton(QStringLiteral("Pages:"), groupRange);
    edPrintPages = new QLineEdit(groupRange);
    range->addWidget(rbRangeAll, 0, 0);
    range->addWidget(rbRangePages, 1, 0);
    range->addWidget(edPrintPages, 1, 1);
    grid->addWidget(groupRange, 1, 0);

    groupCopies = new QGroupBox(QStringLiteral("Copies"), this);
    auto* copies = new QFormLayout(groupCopies);
    spCopies = new QSpinBox(groupCopies);
    // The spin box forces values into this range, so SetCopies(0) shows 1 and SetCopies(250) shows
    // 100.
    spCopies->setRange(1, 100);
    spCopies->setValue(1);
    copies->addRow(QStringLiteral("Number of copies:"), spCopies);
    cxCollate = new QCheckBox(QStringLiteral("Collate"), groupCopies);
    // Though hidden, the box still holds the setting's collate value, so showing a setting and
    // reading it back keeps it.
    cxCollate->setVisible(false);
    copies->addRow(cxCollate);
    grid->addWidget(groupCopies, 1, 1);

    groupPaper = new QGroupBox(QStringLiteral("Paper"), this);
    auto* paper = new QFormLayout(groupPaper);
    cbxPaperFormat = new QComboBox(groupPaper);
    paper->addRow(QStringLiteral("Format:"), cbxPaperFormat);
    grid->addWidget(groupPaper, 2, 0);

    groupOrientation = new QGroupBox(QStringLiteral("Orientation"), this);
    auto* orient = new QVBoxLayout(groupOrientation);
    rbPortrait = new QRadioButton(QStringLiteral("Portrait"), groupOrientation);
    rbPortrait->setChecked(true);
    rbLandscape = new QRadioButton(QStringLiteral("Landscape"), groupOrientation);
    orient->addWidget(rbPortrait);
    orient->addWidget(rbLandscape);
    grid->addWidget(groupOrientation, 2, 1);

    btnProperties = new QPushButton(QStringLiteral("Properties"), this);
    grid->addWidget(btnProperties, 3, 1, Qt::AlignRight);

    // The clicked signal comes from the user only, not from setChecked, so showing a setting does
    // not count as a change through these buttons.
    for (QRadioButton* rb : {rbRangeAll, rbRangePages, rbPortrait, rbLandscape})
        connect(rb, &QRadioButton::clicked, this, [this] { SetChanged(); });
    connect(cbxPaperFormat, &QComboBox::activated, this, [this] { SetChanged(); });
    // Typing in the pages edit chooses "Pages:"; the key itself is not filtered.
    connect(edPrintPages, &QLineEdit::textEdited, this, [this] { rbRangePages->setChecked(true); });
    connect(cxCollate, &QCheckBox::clicked, this, [this] { SetChanged(); });
    // Unlike clicked, valueChanged also fires when SetCopies writes a different number.
    // ShowPrintSettings therefore clears the changed flag as its last step.
    connect(spCopies, &QSpinBox::valueChanged, this, [this] { SetChanged(); });
    connect(btnProperties, &QPushButton::clicked, this, [this] { btnPropertiesClick(); });
}

void TFraPrinter::SetActivePrinter(const QString& name)
{
    LogLine(QStringLiteral("TFraPrinter.SetActivePrinter"), FFileLoggingEnabled, mtTrace);
    lbPrinter->setText(name);
    PrinterInfo(name);
}

// Empties the old details before reading the new ones, so a printer that cannot be opened shows
// blank fields and no papers instead of the previous printer's. Its name is kept even then, and
// ActivePrinter returns it.
void TFraPrinter::PrinterInfo(const QString& PrinterName)
{
    guarded(this, "TFraPrinter.PrinterInfo", FFileLoggingEnabled, [&] {
        auto trace = [this](const QString& t) {
            LogLine(QStringLiteral("TFraPrinter.PrinterInfo: ") + t, FFileLoggingEnabled, mtTrace);
        };
        trace(QStringLiteral("Get info for printer: ") + PrinterName);
        printer_ = PrinterName;
        lbPrinter->setText(PrinterName);
        for (QLabel* l : {lbPort, lbType, lbWhere, lbComment})
            l->clear();
        cbxPaperFormat->clear();
        papers_.clear();
        const std::optional<PrinterDetails> d = ReadPrinterDetails(PrinterName);
        if (!d) {
            trace(QStringLiteral("Open printer failed"));
            cbxPaperFormat->setPlaceholderText(QStringLiteral("Not selected"));
            return;
        }
        trace(QStringLiteral("Open printer succeded"));
        trace(QStringLiteral("Getting printer info succeded"));
        lbPort->setText(d->port);
        trace(QStringLiteral("PortName=") + d->port);
        lbType->setText(d->driver);
        trace(QStringLiteral("DriverName=") + d->driver);
        lbWhere->setText(d->location);
        trace(QStringLiteral("Location=") + d->location);
        lbComment->setText(d->comment);
        trace(QStringLiteral("Comment=") + d->comment);
        papers_ = d->papers;
        for (const PrinterPaper& p : papers_)
            cbxPaperFormat->addItem(p.name.left(kNameWidth));
        // A combo box selects its first entry when items are added to an empty list. Clearing that
        // keeps the first paper from looking like the printer's current one.
        cbxPaperFormat->setCurrentIndex(-1);
        const QString form = CurrentPaperName(PrinterName);
        trace(QStringLiteral("Getting document properties succeded"));
        trace(QStringLiteral("ActivePaperFormat=") + form);
        // When the current form is not in the list, findText gives -1, which leaves the box
        // without a selection and lets the placeholder show.
        cbxPaperFormat->setCurrentIndex(cbxPaperFormat->findText(form.left(kNameWidth), Qt::MatchExactly));
        cbxPaperFormat->setPlaceholderText(QStringLiteral("Not selected"));
    });
}

// Null when no format is selected. The pointer refers into papers_ and is valid only until
// PrinterInfo fills that list again.
const PrinterPaper* TFraPrinter::selectedPaper() const
{
    const int i = cbxPaperFormat->currentIndex();
    return i >= 0 && i < int(papers_.size()) ? &papers_[std::size_t(i)] : nullptr;
}

// Writes only the values this tab owns; everything else in the setting stays as the caller passed
// it.
void TFraPrinter::GetPrintSettings(TPrintSetting& PS) const
{
    PS.SetCopies(Copies());
    PS.SetCollate(Collate());
    PS.SetPaperSize(PaperSize());
    PS.SetPaperFormat(PaperFormat());
    PS.SetPaperOrientation(Orientation());
    PS.SetRange(Range());
}

void TFraPrinter::ShowPrintSettings(const TPrintSetting& PS)
{
    SetCopies(PS.Copies());
    SetCollate(PS.Collate());
    shownPaperSize_ = PS.PaperSize();
    shownPaperFormat_ = PS.PaperFormat();
    SetPaperSize(PS.PaperSize());
    // The name is applied after the number, so it decides when the two match different papers. If
    // neither matches, the selection stays as PrinterInfo left it.
    SetPaperFormat(PS.PaperFormat());
    SetOrientation(PS.PaperOrientation());
    SetRange(PS.Range());
    // Has to come last, because the setters above can raise the flag through the copies box.
    fHasChanged = false;
}

int TFraPrinter::Copies() const { return spCopies->value(); }
void TFraPrinter::SetCopies(int value) { spCopies->setValue(value); }
bool TFraPrinter::Collate() const { return cxCollate->isChecked(); }
void TFraPrinter::SetCollate(bool value) { cxCollate->setChecked(value); }
int TFraPrinter::Orientation() const { return rbPortrait->isChecked() ? 1 : 2; }
// Every value other than 1 selects landscape, so a 0 in a setting is read back as 2.
void TFraPrinter::SetOrientation(int value) { (value == 1 ? rbPortrait : rbLandscape)->setChecked(true); }

int TFraPrinter::PaperSize() const
{
    const PrinterPaper* p = selectedPaper();
    return p ? p->number : shownPaperSize_;
}

// Selects the first paper with this number. Without a match the current selection is kept, not
// cleared.
void TFraPrinter::SetPaperSize(int value)
{
    for (std::size_t i = 0; i < papers_.size(); ++i)
        if (papers_[i].number == value) {
            cbxPaperFormat->setCurrentIndex(int(i));
            return;
        }
}

QString TFraPrinter::PaperFormat() const
{
    const PrinterPaper* p = selectedPaper();
    return p ? p->name.left(kNameWidth) : shownPaperFormat_;
}

void TFraPrinter::SetPaperFormat(const QString& value)
{
    for (std::size_t i = 0; i < papers_.size(); ++i)
        if (papers_[i].name == value) {
            cbxPaperFormat->setCurrentIndex(int(i));
            return;
        }
}

// With no format selected the size is 210 x 297 mm, whatever paper the shown setting names. The
// orientation is not applied here.
QPoint TFraPrinter::CurrentPaperSize() const
{
    const PrinterPaper* p = selectedPaper();
    return p ? p->size : QPoint(2100, 2970);
}

// An empty string means all pages. "Pages:" with nothing typed gives the same result and is shown
// as "All" the next time.
QString TFraPrinter::Range() const { return rbRangeAll->isChecked() ? QString() : edPrintPages->text(); }

// A text such as "1-3" selects "Pages:" and fills the edit. The button is set here because setText
// does not emit textEdited, the signal that selects it while the user types.
void TFraPrinter::SetRange(const QString& value)
{
    (value.isEmpty() ? rbRangeAll : rbRangePages)->setChecked(true);
    edPrintPages->setText(value);
}

// Callers can only clear the flag; true is ignored, and the controls raise it through SetChanged.
void TFraPrinter::SetHasChanged(bool value)
{
    if (!value)
        fHasChanged = false;
}

// True disables the controls inside the groups. False only stores the flag and enables nothing.
void TFraPrinter::SetIsReadOnly(bool value)
{
    FIsReadOnly = value;
    if (value)
        for (QGroupBox* g : {groupPrinter, groupRange, groupCopies, groupPaper, groupOrientation})
            EnableChildControls(g, false);
}

void TFraPrinter::btnPropertiesClick()
{
    guarded(this, "TFraPrinter.btnPropertiesClick", FFileLoggingEnabled, [&] {
        // The details are read just to find out whether the printer can be reached before its
        // setup opens; the result itself is not used.
        if (!ReadPrinterDetails(printer_)) {
            LogLine(QStringLiteral("TFraPrinter.btnPropertiesClick: Failed to get printer information"),
                    FFileLoggingEnabled, mtTrace);
            ui::MessageDlg(QStringLiteral("Failed to get printer information"), ui::mtError, {ui::mbOK});
            return;
        }
        TFrmPageSetup dialog(printer_, window());
        // The dialog's choices are stored only on OK; closing it in another way drops them.
        if (ui::ShowModal(dialog) == ui::mrOk)
            dialog.Store();
    });
}
