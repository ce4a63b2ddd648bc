/*
 * Drives a tabbed print settings panel (printer, options, pens), carries a TPrintSetting into its
 * controls and back, and keeps the latest values in the registry. ShowPrintSettings fills the
 * controls first and only then lets LoadSettings lay registry values over them, because loading
 * compares what is stored with what is shown. User edits reach small handlers that set fHasChanged
 * and mostly refresh the preview at once. HasChanged joins that flag with those of the printer and
 * pen frames, and StoreSettings uses it to choose between writing real values and writing marks
 * that mean "nothing stored". Offset edits made by code are silenced through
 * offsetHandlersAttached_, which has to be switched back on after each such write.
 */
#include "viewer/print/frameprintadvanced.h"

#include "platform/ui/dialogs.h"
#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"
#include "viewer/print/framepentable.h"
#include "viewer/print/frameprinter.h"
#include "viewer/print/printplacement.h"
#include "viewer/services/filelogging.h"
#include "viewer/services/guard.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/fracviewbtn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Dividend and divisor pairs, from enlargement to reduction. Their order becomes the order of both
// the combo box and scales_.
const std::pair<int, int> kScales[] = {{100, 1}, {10, 1}, {8, 1},  {4, 1},   {2, 1},   {1, 1},   {1, 2},
                                       {1, 4},   {1, 8},  {1, 10}, {1, 16},  {1, 20},  {1, 30},  {1, 40},
                                       {1, 50},  {1, 100}, {1, 200}, {1, 500}, {1, 1000}};
// Index of {1, 1} in kScales, counted from 0; an entry inserted before that pair shifts it.
constexpr int kScaleOneToOne = 5;

// Row by row, so that index = 3 * vertical + horizontal: "Bottom center" is 3 * 2 + 1 = 7.
// SetDocumentAlign and the two alignment getters rely on this order.
const char* const kAlignments[] = {"Top left",    "Top center",    "Top right",   "Middle left", "Middle center",
                                   "Middle right", "Bottom left", "Bottom center", "Bottom right"};

// The alignment's picture: a page with the placed part dark in its cell of a 3 x 3 grid.
QPixmap alignmentPicture(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(Qt::gray);
    p.drawRect(0, 0, 15, 15);
    // Cells are 4 pixels wide on a 5 pixel pitch, which keeps them off the frame at 0 and 15.
    // Index 5 is column 2, row 1, so its square starts at (11, 6) and ends at (14, 9).
    p.fillRect(1 + 5 * (index % 3), 1 + 5 * (index / 3), 4, 4, Qt::black);
    return pm;
}

void trace(const char* text, bool enabled) { LogLine(QString::fromLatin1(text), enabled, mtTrace); }

// The integer of an edit's text; nothing for a text that is not one.
std::optional<std::int32_t> intOf(const QLineEdit* edit)
{
    // Empty text counts as no integer too. Callers choose the fallback: offsets take 0, while a
    // scale without a number is reported as unusable.
    std::int32_t v = 0;
    if (!rtl::TryStrToInt(edit->text().toStdString(), v))
        return std::nullopt;
    return v;
}

}  // namespace

TFraPrintAdvanced::TFraPrintAdvanced(QWidget* owner)
    : TFraViewerBase(owner), penTable_(std::make_unique<TPenTable>())
{
    setObjectName(QStringLiteral("FraPrintAdvanced"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    v->addWidget(PageControl);

    TabPrinter = new QWidget(PageControl);
    auto* tp = new QVBoxLayout(TabPrinter);
    FraPrinter = new TFraPrinter(TabPrinter);
    tp->addWidget(FraPrinter);
    PageControl->addTab(TabPrinter, QStringLiteral("Printer"));

    TabOptions = new QWidget(PageControl);
    // Needs TabOptions to exist, since it parents its group boxes and its grid to that page.
    buildOptionsTab();
    PageControl->addTab(TabOptions, QStringLiteral("Options"));

    TabPen = new QWidget(PageControl);
    auto* tn = new QVBoxLayout(TabPen);
    FraPenTable = new TFraPenTable(TabPen);
    // The editor gets a plain pointer; penTable_ stays owned by this frame, and ShowPrintSettings
    // refills the same object later.
    FraPenTable->SetPenTable(penTable_.get());
    tn->addWidget(FraPenTable);
    PageControl->addTab(TabPen, QStringLiteral("Pen"));

    PageControl->setCurrentWidget(TabPrinter);
    // Connected only after the pages are added and the first one is chosen, so building the tabs
    // does not run TabOptionsShow.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl->widget(index) == TabOptions)
            TabOptionsShow();
    });
    FNeedRecalc = false;
    // Comes last, when the controls of all three tabs are in place.
    InitPreview();
}

// Creates the controls with their starting values and connects the handlers at the end, so that
// none of these initial values counts as a change by the user.
void TFraPrintAdvanced::buildOptionsTab()
{
    auto* grid = new QGridLayout(TabOptions);

    groupScale = new QGroupBox(QStringLiteral("Print Scale"), TabOptions);
    auto* sg = new QGridLayout(groupScale);
    rbFitToPaper = new QRadioButton(QStringLiteral("Fit to paper"), groupScale);
    rbScaleFromList = new QRadioButton(QStringLiteral("Standard"), groupScale);
    rbScaleFromList->setChecked(true);
    cbxScaleList = new QComboBox(groupScale);
    for (const auto& [dividend, divisor] : kScales) {
        // scales_ grows in step with the combo box, so a list index is also an index into scales_;
        // selectedListScale depends on that.
        scales_.push_back(std::make_unique<TPrintScale>(dividend, divisor));
        cbxScaleList->addItem(scales_.back()->Text());
    }
    cbxScaleList->setCurrentIndex(kScaleOneToOne);
    rbScaleFree = new QRadioButton(QStringLiteral("Scaled"), groupScale);
    edDividend = new QLineEdit(QStringLiteral("1"), groupScale);
    edDivisor = new QLineEdit(QStringLiteral("1"), groupScale);
    // The two edits belong to the "Scaled" choice and stay disabled until it is selected.
    edDividend->setEnabled(false);
    edDivisor->setEnabled(false);
    auto* scaled = new QHBoxLayout;
    scaled->addWidget(edDividend);
    scaled->addWidget(new QLabel(QStringLiteral("to"), groupScale));
    scaled->addWidget(edDivisor);
    sg->addWidget(rbFitToPaper, 0, 0, 1, 2);
    sg->addWidget(rbScaleFromList, 1, 0);
    sg->addWidget(cbxScaleList, 1, 1);
    sg->addWidget(rbScaleFree, 2, 0);
    sg->addLayout(scaled, 2, 1);
    grid->addWidget(groupScale, 0, 0);

    groupOffset = new QGroupBox(QStringLiteral("Print offset"), TabOptions);
    auto* og = new QGridLayout(groupOffset);
    og->addWidget(new QLabel(QStringLiteral("Alignment:"), groupOffset), 0, 0);
    cbxAlignment = new QComboBox(groupOffset);
    for (int i = 0; i < 9; ++i)
        cbxAlignment->addItem(QIcon(alignmentPicture(i)), QString::fromLatin1(kAlignments[i]));
    cbxAlignment->setCurrentIndex(0);
    og->addWidget(cbxAlignment, 0, 1, 1, 3);
    og->addWidget(new QLabel(QStringLiteral("Offset"), groupOffset), 1, 0);
    og->addWidget(new QLabel(QStringLiteral("X:"), groupOffset), 1, 1);
    edOffsetX = new QLineEdit(QStringLiteral("0"), groupOffset);
    og->addWidget(edOffsetX, 1, 2);
    og->addWidget(new QLabel(QStringLiteral("mm"), groupOffset), 1, 3);
    og->addWidget(new QLabel(QStringLiteral("Y:"), groupOffset), 2, 1);
    edOffsetY = new QLineEdit(QStringLiteral("0"), groupOffset);
    og->addWidget(edOffsetY, 2, 2);
    og->addWidget(new QLabel(QStringLiteral("mm"), groupOffset), 2, 3);
    grid->addWidget(groupOffset, 1, 0);

    grpDrawingUnits = new QGroupBox(QStringLiteral("Drawing unit"), TabOptions);
    auto* ug = new QHBoxLayout(grpDrawingUnits);
    ug->addWidget(new QLabel(QStringLiteral("Unit:"), grpDrawingUnits));
    cbUnits = new QComboBox(grpDrawingUnits);
    units_.FillCombo(*cbUnits);
    ug->addWidget(cbUnits, 1);
    grid->addWidget(grpDrawingUnits, 2, 0);

    grpPrintRedlines = new QGroupBox(QStringLiteral("Redlines"), TabOptions);
    auto* rg = new QHBoxLayout(grpPrintRedlines);
    cbxPrintRedlines = new QCheckBox(QStringLiteral("Print redlines"), grpPrintRedlines);
    rg->addWidget(cbxPrintRedlines);
    grid->addWidget(grpPrintRedlines, 3, 0);

    grpPreview = new QGroupBox(QStringLiteral("Preview"), TabOptions);
    auto* pg = new QVBoxLayout(grpPreview);
    cbxPreview = new QCheckBox(QStringLiteral("Preview"), grpPreview);
    // Stays disabled until SetFilename supplies a document to preview.
    cbxPreview->setEnabled(false);
    pg->addWidget(cbxPreview);
    pnlPreview = new QWidget(grpPreview);
    pnlPreview->setObjectName(QStringLiteral("pnlPreview"));
    pnlPreview->setMinimumSize(281, 346);
    // The dialog keeps its size when the preview opens.
    QSizePolicy keep = pnlPreview->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    pnlPreview->setSizePolicy(keep);
    pnlPreview->hide();
    pg->addWidget(pnlPreview, 1);
    rbDisplayedPortion = new QRadioButton(QStringLiteral("Displayed portion"), grpPreview);
    rbDisplayedPortion->setEnabled(false);
    rbDisplayedPortion->setVisible(false);
    pg->addWidget(rbDisplayedPortion);
    grid->addWidget(grpPreview, 0, 1, 5, 1);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);

    // clicked, activated and textEdited are emitted for user actions only, so the setters used in
    // ShowPrintSettings and LoadSettings do not mark the frame as changed.
    for (QRadioButton* rb : {rbFitToPaper, rbScaleFromList, rbScaleFree})
        connect(rb, &QRadioButton::clicked, this, [this] { scaleRadioClick(); });
    connect(cbxAlignment, &QComboBox::activated, this, [this] { alignmentSelect(); });
    auto changeAndPreview = [this] {
        SetChanged();
        UpdatePreview();
    };
    connect(cbxScaleList, &QComboBox::activated, this, changeAndPreview);
    connect(edDividend, &QLineEdit::textEdited, this, changeAndPreview);
    connect(edDivisor, &QLineEdit::textEdited, this, changeAndPreview);
    connect(cbUnits, &QComboBox::activated, this, changeAndPreview);
    // textChanged is also emitted when code calls setText, unlike the signals above. The flag
    // keeps such writes from being taken for typing.
    for (QLineEdit* e : {edOffsetX, edOffsetY})
        connect(e, &QLineEdit::textChanged, this, [this] {
            if (offsetHandlersAttached_)
                offsetChanged();
        });
    for (QLineEdit* e : {edOffsetX, edOffsetY, edDividend, edDivisor})
        e->installEventFilter(this);
    connect(cbxPrintRedlines, &QCheckBox::clicked, this, [this] { printRedlinesClick(); });
    connect(cbxPreview, &QCheckBox::clicked, this, [this] { cbxPreviewClick(); });
}

TFraPrintAdvanced::~TFraPrintAdvanced()
{
    // The embedded viewer may not exist. When it does, its file is closed here, before the preview
    // DC is deleted and the members are destroyed.
    guarded(this, "TFraPrintAdvanced.Destroy", FFileLoggingEnabled, [&] {
        if (FraViewBtn)
            FraViewBtn->FileClose();
    });
    DeleteDC(FPreviewDC);
}

void TFraPrintAdvanced::SetFileLoggingEnabled(bool value)
{
    TFraViewerBase::SetFileLoggingEnabled(value);
    FraPrinter->SetFileLoggingEnabled(value);
    if (FraViewBtn)
        FraViewBtn->SetFileLoggingEnabled(value);
    // Passes the new value rather than the field, so the line is meant for the log only when
    // logging is being switched on.
    trace("TFraPrintAdvanced.SetFileLoggingEnabled: Logging enabled", value);
}

// --- the key filter of the number edits ---------------------------------------------------

bool TFraPrintAdvanced::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the key before the edit sees it. Pasted text does not come through
    // here as characters, and a "-" is accepted at any position, so readers still have to parse
    // the text with intOf.
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        // Only digits and "-" are typed; keys without a printable character (backspace,
        // arrows, shortcuts) pass.
        if (typed.size() == 1 && typed[0].isPrint() && !(typed[0] >= u'0' && typed[0] <= u'9') && typed[0] != u'-')
            return true;
    }
    return TFraViewerBase::eventFilter(watched, event);
}

void TFraPrintAdvanced::resizeEvent(QResizeEvent* event)
{
    TFraViewerBase::resizeEvent(event);
    UpdatePreview();
}

// --- properties ---------------------------------------------------------------------------

bool TFraPrintAdvanced::HasChanged() const
{
    // Three separate flags: the printer and pen frames track their own edits, and fHasChanged
    // covers the options tab.
    return fHasChanged || FraPrinter->HasChanged() || FraPenTable->HasChanged();
}

void TFraPrintAdvanced::SetHasChanged(bool value)
{
    trace("TFraPrintAdvanced.SetHasChanged", FFileLoggingEnabled);
    // This setter only clears. Passing true leaves all three flags as they are; SetChanged is the
    // way to raise this frame's own flag.
    if (value)
        return;
    fHasChanged = false;
    FraPrinter->SetHasChanged(false);
    FraPenTable->SetHasChanged(false);
}

void TFraPrintAdvanced::SetChanged() { fHasChanged = true; }

void TFraPrintAdvanced::SetFilename(const QString& value)
{
    trace("TFraPrintAdvanced.SetFilename", FFileLoggingEnabled);
    FFilename = value;
    // A preview needs a document and an editable frame, so read-only mode has to be set before the
    // file name for this test to take it into account.
    cbxPreview->setEnabled(!value.isEmpty() && !FIsReadOnly);
}

void TFraPrintAdvanced::SetIsReadOnly(bool value)
{
    trace("TFraPrintAdvanced.SetIsReadOnly", FFileLoggingEnabled);
    FIsReadOnly = value;
    // Passing false only records the flag; controls disabled by an earlier true are not enabled
    // again here.
    if (!value)
        return;
    for (QGroupBox* g : {groupScale, groupOffset, grpPreview, grpDrawingUnits})
        EnableChildControls(g, false);
    FraPenTable->SetIsReadOnly(true);
    FraPrinter->SetIsReadOnly(true);
}

TAlignVert TFraPrintAdvanced::DocumentAlignVertical() const
{
    // The row of the 3 x 3 grid: index 5 gives 5 / 3 = 1, the middle row. With no selection the
    // index is -1, which is raised to 0 and reads as the top row.
    return TAlignVert(std::max(0, cbxAlignment->currentIndex()) / 3);
}

TAlignHor TFraPrintAdvanced::DocumentAlignHorizontal() const
{
    // The column of the same grid: index 5 gives 5 % 3 = 2, the right column.
    return TAlignHor(std::max(0, cbxAlignment->currentIndex()) % 3);
}

void TFraPrintAdvanced::SetDocumentAlign(int vertical, int horizontal)
{
    trace("TFraPrintAdvanced.SetDocumentAlign", FFileLoggingEnabled);
    // A pair with either part outside 0 to 2 keeps the current selection. This also covers the -1
    // that the registry holds for an alignment that was not stored.
    if (vertical < 0 || vertical > 2 || horizontal < 0 || horizontal > 2)
        return;
    cbxAlignment->setCurrentIndex(3 * vertical + horizontal);
}

TDrawingUnit TFraPrintAdvanced::DrawingUnit() const
{
    // Relies on the order in which units_ fills the combo box: metres at 1, inches at 2. Any other
    // index, including -1 for no selection, reads as millimetres.
    switch (cbUnits->currentIndex()) {
    case 1: return duM;
    case 2: return duInch;
    default: return duMM;
    }
}

void TFraPrintAdvanced::SetDrawingUnit(TDrawingUnit value)
{
    trace("TFraPrintAdvanced.SetDrawingUnit", FFileLoggingEnabled);
    cbUnits->setCurrentIndex(value == duM ? 1 : value == duInch ? 2 : 0);
}

void TFraPrintAdvanced::SetLoadedRegSettings()
{
    trace("TFraPrintAdvanced.SetLoadedRegSettings", FFileLoggingEnabled);
    if (FOnLoadRegSettings)
        FOnLoadRegSettings(this);
}

void TFraPrintAdvanced::PrinterInfo(const QString& APrinterName)
{
    trace("TFraPrintAdvanced.PrinterInfo", FFileLoggingEnabled);
    // Naming the current printer again is a no-op, which avoids resetting the printer frame and
    // redrawing the preview.
    if (APrinterName == FPrintername)
        return;
    FraPrinter->SetActivePrinter(APrinterName);
    FPrintername = APrinterName;
    // Another printer can bring another paper.
    UpdatePreview();
}

const TPrintScale* TFraPrintAdvanced::selectedListScale() const
{
    const int i = cbxScaleList->currentIndex();
    // Null when nothing is selected, which happens after ShowPrintSettings meets a scale that is
    // not in the list.
    return i >= 0 && i < int(scales_.size()) ? scales_[std::size_t(i)].get() : nullptr;
}

// --- setting to controls and back -----------------------------------------------------------

void TFraPrintAdvanced::ShowPrintSettings(const TPrintSetting& PS, bool ALoadFromReg)
{
    trace("TFraPrintAdvanced.ShowPrintSettings", FFileLoggingEnabled);
    guarded(this, "TFraPrintAdvanced.ShowPrintSettings", FFileLoggingEnabled, [&] {
        FraPrinter->ShowPrintSettings(PS);
        const TPrintScale& scale = PS.DocumentScale();
        // The edits receive the scale even when another choice ends up selected, so switching to
        // "Scaled" starts from the setting's numbers.
        edDividend->setText(QString::number(scale.Dividend()));
        edDivisor->setText(QString::number(scale.Divisor()));
        // findText gives -1 for a scale outside the list. Unless the setting fits to paper, 1 to
        // 50 therefore selects "Standard", while 1 to 3 clears the list and selects "Scaled".
        cbxScaleList->setCurrentIndex(cbxScaleList->findText(scale.Text(), Qt::MatchExactly));
        if (PS.FitToPaper())
            rbFitToPaper->setChecked(true);
        else if (cbxScaleList->currentIndex() >= 0)
            rbScaleFromList->setChecked(true);
        else
            rbScaleFree->setChecked(true);
        cbxScaleList->setEnabled(rbScaleFromList->isChecked() && !FIsReadOnly);
        edDividend->setEnabled(rbScaleFree->isChecked() && !FIsReadOnly);
        edDivisor->setEnabled(rbScaleFree->isChecked() && !FIsReadOnly);

        SetDocumentAlign(PS.DocumentAlignVertical(), PS.DocumentAlignHorizontal());
        // Without this, each setText below would run offsetChanged, and the first call would
        // redraw the preview with a new X and an old Y.
        offsetHandlersAttached_ = false;
        edOffsetX->setText(QString::number(PS.DocumentOffsetX()));
        edOffsetY->setText(QString::number(PS.DocumentOffsetY()));
        offsetHandlersAttached_ = true;
        SetDrawingUnit(PS.DrawingUnit());

        // Editing works on the frame's own table and leaves PS alone; fillSetting hands the pens
        // back.
        penTable_->InitFrom(PS.PenTable());
        FraPenTable->SetUsePenTable(PS.UsePenTable());
        // Given again although the pointer may be the same, so that the editor shows the refilled
        // contents.
        FraPenTable->SetPenTable(penTable_.get());
        if (FraViewBtn) {
            TFraCViewImg& img = *FraViewBtn->FraCViewImg1;
            img.SetRxDisp_UsePenTable(PS.UsePenTable());
            img.PenTable().InitFrom(PS.PenTable());
        }

        cbxPrintRedlines->setChecked(PS.PrintRedlines());
        // Has to follow the filling above, since LoadSettings overrides only values that differ
        // from those shown.
        if (ALoadFromReg)
            LoadSettings();
        // Resets this frame's own flag only, not those of the printer and pen frames.
        fHasChanged = false;
        UpdatePreview();
    });
}

bool TFraPrintAdvanced::GetPrintSettings(TPrintSetting& PS)
{
    trace("TFraPrintAdvanced.GetPrintSettings", FFileLoggingEnabled);
    // Stays false if the guarded block ends before fillSetting returns, so true means that the
    // setting was filled and its scale is usable.
    bool ok = false;
    guarded(this, "TFraPrintAdvanced.GetPrintSettings", FFileLoggingEnabled, [&] { ok = fillSetting(PS, true); });
    return ok;
}

bool TFraPrintAdvanced::fillSetting(TPrintSetting& PS, bool withStartPosition)
{
    // Brings unit, scale and monochrome from the editor's controls into its table. It must precede
    // the copy into PS.PenTable() below, or those edits would be missing from the setting.
    FraPenTable->SavePenTableSettings();
    FraPrinter->GetPrintSettings(PS);

    // A scale that is not two positive integers is left as it was; the rest is filled.
    bool scaleOk = true;
    if (rbScaleFromList->isChecked()) {
        if (const TPrintScale* s = selectedListScale())
            PS.SetDocumentScale(*s);
        else
            scaleOk = false;
    } else {
        // Covers both "Scaled" and "Fit to paper". For "Fit to paper", unusable edits are
        // acceptable as long as PS already holds a positive scale.
        const std::optional<std::int32_t> dividend = intOf(edDividend), divisor = intOf(edDivisor);
        if (dividend && divisor && *dividend > 0 && *divisor > 0)
            PS.SetDocumentScale(TPrintScale(*dividend, *divisor));
        else
            scaleOk = rbFitToPaper->isChecked() && PS.DocumentScale().Scale() > 0;
    }
    // The setting's factor is the unit's whole millimetres; placement takes the exact ones.
    const TVmUnit* unit = units_.Selected(*cbUnits);
    // Done after SetDocumentScale because the factor is part of the scale object being replaced
    // there. A UnitScale of 25.4 becomes 25, and no selected unit gives 1.
    PS.DocumentScale().SetFactor(unit ? rtl::RoundToInt(unit->UnitScale()) : 1);

    if (cbxAlignment->currentIndex() >= 0) {
        PS.SetDocumentAlignVertical(DocumentAlignVertical());
        PS.SetDocumentAlignHorizontal(DocumentAlignHorizontal());
    }
    // An empty offset, a lone "-" or other text that is no integer counts as 0 and does not make
    // the result false.
    PS.SetDocumentOffsetX(intOf(edOffsetX).value_or(0));
    PS.SetDocumentOffsetY(intOf(edOffsetY).value_or(0));
    PS.SetUsePenTable(FraPenTable->UsePenTable());
    PS.SetFitToPaper(rbFitToPaper->isChecked());
    // Asks the editor for its table instead of using penTable_, because after loading from the
    // registry the editor may be showing a table of its own.
    PS.PenTable().InitFrom(*FraPenTable->PenTable());
    PS.SetDrawingUnit(DrawingUnit());
    PS.SetPrintRedlines(cbxPrintRedlines->isChecked());

    // Zero is the result unless a ticked preview with a document supplies a position below, so a
    // value left in PS from an earlier call cannot survive.
    PS.SetPrinterStartPosX(0);
    PS.SetPrinterStartPosY(0);
    if (withStartPosition && previewShowsDocument() && cbxPreview->isChecked()) {
        // Recomputes the area when it is out of date or was never set, so the position matches the
        // current controls.
        if (FNeedRecalc || !FArea)
            UpdatePrintArea();
        if (FArea && FAreaPage) {
            const QPointF start = StartPositionOfArea(*FAreaPage, *FArea);
            PS.SetPrinterStartPosX(start.x());
            PS.SetPrinterStartPosY(start.y());
        }
    }
    if (!scaleOk)
        LogLine(QStringLiteral("TFraPrintAdvanced.GetPrintSettings: the print scale is not two positive integers"),
                FFileLoggingEnabled, mtWarningMessage);
    return scaleOk;
}

bool TFraPrintAdvanced::CheckPrintScale()
{
    QWidget* wrong = nullptr;
    if (rbScaleFromList->isChecked() && !selectedListScale())
        wrong = cbxScaleList;
    // The divisor is tested first and a later hit replaces an earlier one, so when both edits are
    // wrong the focus goes to the dividend. "Fit to paper" needs no numbers and passes.
    if (rbScaleFree->isChecked())
        for (QLineEdit* e : {edDivisor, edDividend}) {
            const std::optional<std::int32_t> v = intOf(e);
            if (!v || *v <= 0)
                wrong = e;
        }
    if (!wrong)
        return true;
    ui::MessageDlg(QStringLiteral("The print scale must be two whole numbers greater than 0."), ui::mtError, {ui::mbOK});
    // The page has to be in front before the faulty control can take the focus, as the caller may
    // be on another tab.
    PageControl->setCurrentWidget(TabOptions);
    wrong->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(wrong))
        edit->selectAll();
    return false;
}

// --- latest values in the registry ----------------------------------------------------------

void TFraPrintAdvanced::LoadSettings()
{
    trace("TFraPrintAdvanced.LoadSettings", FFileLoggingEnabled);
    guarded(this, "TFraPrintAdvanced.LoadSettings", FFileLoggingEnabled, [&] {
        TVelmorViewerRegister reg;
        // An unchanged dialog stores -1 for these three; the values without such a mark
        // (unit, offsets, markup, collate) then mean nothing and must not override the setting.
        const bool nothingStored = TRegister().ReadInteger(vmreg::kPrintSettingsKey, QStringLiteral("PrintOrientation"), -1) ==
                                       -1 &&
                                   reg.PaperSize() == -1 && reg.FitToPaper() == -1;
        // -1 means "not stored" and never overrides a control; the same role falls to the empty
        // string in the test below.
        auto intDiffers = [](std::int32_t stored, std::int32_t shown) { return stored != -1 && stored != shown; };
        auto stringDiffers = [](const QString& stored, const QString& shown) {
            return !stored.isEmpty() && stored != shown;
        };
        bool fired = false;
        // Called before each control is changed, so listeners are notified once per differing
        // value, while the preview is refreshed just once at the end.
        auto differs = [&] {
            fired = true;
            SetLoadedRegSettings();
        };

        if (!nothingStored) {
            if (const std::int32_t v = reg.Orientation(); intDiffers(v, FraPrinter->Orientation())) {
                differs();
                FraPrinter->SetOrientation(v);
            }
            if (const QString v = reg.PaperFormat(); stringDiffers(v, FraPrinter->PaperFormat())) {
                differs();
                FraPrinter->SetPaperFormat(v);
            }
            if (const std::int32_t v = reg.PaperSize(); intDiffers(v, FraPrinter->PaperSize())) {
                differs();
                FraPrinter->SetPaperSize(v);
            }
            // A bool has no spare value to mean "not stored", so this is compared directly and
            // depends on the nothingStored test above.
            if (const bool v = reg.Collate(); v != FraPrinter->Collate()) {
                differs();
                FraPrinter->SetCollate(v);
            }
            if (const std::int32_t v = reg.PaperSize(); intDiffers(v, FraPrinter->PaperSize())) {
                differs();
                FraPrinter->SetPaperSize(v);
            }
            if (const std::int32_t v = reg.FitToPaper(); intDiffers(v, rbFitToPaper->isChecked() ? 1 : 0)) {
                differs();
                // Leaving "Fit to paper" needs another choice: the list when it has a selection,
                // otherwise the free scale.
                if (v == 1)
                    rbFitToPaper->setChecked(true);
                else
                    (cbxScaleList->currentIndex() >= 0 ? rbScaleFromList : rbScaleFree)->setChecked(true);
            }
            // The dividend and divisor are compared with what "nothing stored" writes.
            if (const std::int32_t v = reg.DocumentScaleDividend(); v != 1) {
                differs();
                edDividend->setText(QString::number(v));
                rbScaleFree->setChecked(true);
            }
            // A scale picked from the list returns as "Scaled": 1 to 50 is stored as 1 and 50, and
            // 50 differs from 2, so it goes into the edit and selects the free scale.
            if (const std::int32_t v = reg.DocumentScaleDivisor(); v != 2) {
                differs();
                edDivisor->setText(QString::number(v));
                rbScaleFree->setChecked(true);
            }
            const std::int32_t vert = reg.DocumentAlignVertical(), hor = reg.DocumentAlignHorizontal();
            if (intDiffers(vert, DocumentAlignVertical()) || intDiffers(hor, DocumentAlignHorizontal())) {
                differs();
                // Both parts are applied together, so a -1 in either one leaves the whole
                // alignment unchanged.
                SetDocumentAlign(vert, hor);
            }
            // Loaded offsets must not pass for typing, which would mark the frame as changed and
            // redraw the preview for each edit.
            offsetHandlersAttached_ = false;
            // Compared as text, so an empty edit differs from a stored 0.
            if (const QString v = QString::number(reg.DocumentOffsetX()); v != edOffsetX->text()) {
                differs();
                edOffsetX->setText(v);
            }
            if (const QString v = QString::number(reg.DocumentOffsetY()); v != edOffsetY->text()) {
                differs();
                edOffsetY->setText(v);
            }
            offsetHandlersAttached_ = true;
            if (const std::int32_t v = reg.UsePenTable(); intDiffers(v, FraPenTable->UsePenTable() ? 1 : 0)) {
                differs();
                FraPenTable->SetUsePenTable(v == 1);
            }
            if (const std::int32_t v = reg.DrawingUnit(); v != std::int32_t(DrawingUnit())) {
                differs();
                SetDrawingUnit(TDrawingUnit(v));
            }
            if (const bool v = reg.PrintRedlines(); v != cbxPrintRedlines->isChecked()) {
                differs();
                cbxPrintRedlines->setChecked(v);
            }
        }
        // Checking a radio button from code does not run scaleRadioClick, so the enabled states
        // are worked out again here, this time with read-only mode respected.
        const bool scaleFree = rbScaleFree->isChecked(), fromList = rbScaleFromList->isChecked();
        cbxScaleList->setEnabled(fromList && !FIsReadOnly);
        edDividend->setEnabled(scaleFree && !FIsReadOnly);
        edDivisor->setEnabled(scaleFree && !FIsReadOnly);
        // Runs even when nothingStored is true, because the pen table is stored separately by its
        // own frame.
        FraPenTable->LoadSettings();
        if (fired)
            UpdatePreview();
    });
}

void TFraPrintAdvanced::StoreSettings()
{
    trace("TFraPrintAdvanced.StoreSettings", FFileLoggingEnabled);
    guarded(this, "TFraPrintAdvanced.StoreSettings", FFileLoggingEnabled, [&] {
        TVelmorViewerRegister reg;
        if (HasChanged()) {
            reg.SetOrientation(FraPrinter->Orientation());
            reg.SetPaperFormat(FraPrinter->PaperFormat());
            reg.SetPaperSize(FraPrinter->PaperSize());
            reg.SetCollate(FraPrinter->Collate());
            reg.SetFitToPaper(rbFitToPaper->isChecked() ? 1 : 0);
            // These are the "nothing stored" values. "Fit to paper" keeps them, so that
            // LoadSettings does not switch a stored fit back to "Scaled".
            std::int32_t dividend = 1, divisor = 2;
            if (rbScaleFree->isChecked()) {
                dividend = intOf(edDividend).value_or(1);
                divisor = intOf(edDivisor).value_or(2);
            } else if (rbScaleFromList->isChecked()) {
                if (const TPrintScale* s = selectedListScale()) {
                    dividend = s->Dividend();
                    divisor = s->Divisor();
                }
            }
            reg.SetDocumentScaleDividend(dividend);
            reg.SetDocumentScaleDivisor(divisor);
            reg.SetDocumentAlignVertical(DocumentAlignVertical());
            reg.SetDocumentAlignHorizontal(DocumentAlignHorizontal());
            reg.SetDocumentOffsetX(intOf(edOffsetX).value_or(0));
            reg.SetDocumentOffsetY(intOf(edOffsetY).value_or(0));
            reg.SetUsePenTable(FraPenTable->UsePenTable() ? 1 : 0);
            reg.SetDrawingUnit(DrawingUnit());
            reg.SetPrintRedlines(cbxPrintRedlines->isChecked());
        } else {
            // With no changes, earlier stored values are overwritten by marks, and a later load
            // leaves the setting's own values in place. Orientation, paper size and fit to paper
            // must all be -1 here, since LoadSettings tests exactly these three.
            reg.SetOrientation(-1);
            reg.SetPaperFormat(QString());
            reg.SetPaperSize(-1);
            reg.SetCollate(false);
            reg.SetFitToPaper(-1);
            reg.SetDocumentScaleDividend(1);
            reg.SetDocumentScaleDivisor(2);
            reg.SetDocumentAlignVertical(-1);
            reg.SetDocumentAlignHorizontal(-1);
            reg.SetDocumentOffsetX(0);
            reg.SetDocumentOffsetY(0);
            reg.SetUsePenTable(-1);
            reg.SetDrawingUnit(0);
            reg.SetPrintRedlines(false);
        }
        // Called in both cases; the pen frame decides from its own changed flag whether to write
        // its table or remove the stored one.
        FraPenTable->StoreSettings();
    });
}

// --- change handlers ------------------------------------------------------------------------

void TFraPrintAdvanced::scaleRadioClick()
{
    guarded(this, "TFraPrintAdvanced.rbScaleClick", FFileLoggingEnabled, [&] {
        // Only the input of the chosen scale stays enabled; "Fit to paper" disables all three
        // controls.
        cbxScaleList->setEnabled(rbScaleFromList->isChecked());
        edDividend->setEnabled(rbScaleFree->isChecked());
        edDivisor->setEnabled(rbScaleFree->isChecked());
        SetChanged();
        UpdatePreview();
    });
}

void TFraPrintAdvanced::alignmentSelect()
{
    guarded(this, "TFraPrintAdvanced.cbxAlignmentSelect", FFileLoggingEnabled, [&] {
        // A new alignment starts again from offset 0, 0. Silencing the edits leaves one change
        // mark and one preview refresh instead of one for each field.
        offsetHandlersAttached_ = false;
        edOffsetX->setText(QStringLiteral("0"));
        edOffsetY->setText(QStringLiteral("0"));
        offsetHandlersAttached_ = true;
        SetChanged();
        UpdatePreview();
    });
}

void TFraPrintAdvanced::offsetChanged()
{
    // An edit is empty for a moment while its number is being replaced. Nothing is marked or
    // redrawn until both fields have text again.
    if (edOffsetX->text().isEmpty() || edOffsetY->text().isEmpty())
        return;
    SetChanged();
    // The area follows the typed millimetres the way the print places them.
    UpdatePreview();
}

void TFraPrintAdvanced::printRedlinesClick()
{
    // The viewer is used without a null test inside this block, so previewShowsDocument must be
    // true only when FraViewBtn exists.
    if (previewShowsDocument()) {
        FraViewBtn->FraCViewImg1->SetRedlinesVisible(cbxPrintRedlines->isChecked());
        FraViewBtn->FraCViewImg1->Repaint();
    }
    // Marked even without a preview, since the choice is also part of the print setting and of the
    // stored values.
    SetChanged();
}

void TFraPrintAdvanced::TabOptionsShow()
{
    // Edits on the printer tab do not reach this frame's change handlers, so the preview catches
    // up when the options tab comes to the front.
    if (FraPrinter->HasChanged())
        UpdatePreview();
    UpdatePenTable();
}
