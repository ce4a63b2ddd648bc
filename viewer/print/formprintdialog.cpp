/*
 * Lets the user pick, edit, create and delete named print settings, or choose the values for a
 * print, depending on the dialog type. The first show lists the settings of all levels in one
 * combo box, and FCounts translates a combo index into a level and an item, so it must be renewed
 * together with the list. Selecting an entry loads FCurrentPrintSetting and shows it in the
 * controls and in FraPrintAdvanced; saving takes the opposite way and ends in SaveLevel.
 * FCurrentPrintSetting and FCurrentPrintSettingIndex keep describing the loaded setting while the
 * combo box already shows the next one. OK checks the values and stores the choices through
 * FormClose, which Cancel does not run.
 */
#include "viewer/print/formprintdialog.h"

#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/formnewprintsetting.h"
#include "viewer/print/framepentable.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/print/frameprinter.h"
#include "viewer/print/pagerange.h"
#include "viewer/print/printercatalog.h"
#include "viewer/services/guard.h"
#include "viewer/services/vmhelp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

TFrmPrintDialog* FrmPrintDialog = nullptr;

namespace {

const LogSender kSender("TFrmPrintDialog", "TForm");

// Every level other than common and project, slNone included, gets the local caption.
// ShowPrintSetting displays the text as it is; btnNewClick writes it to the log in lower case.
const char* levelCaption(ESettingLocation level)
{
    switch (level) {
    case slCommon: return "Common";
    case slProject: return "Project";
    default: return "Local";
    }
}

// A level may take a new setting: in the filter, its file not marked read-only and writable.
bool levelWritable(const ESettingLocations& filter, ESettingLocation level)
{
    if (!filter.Contains(level))
        return false;
    const QString file = LevelFileName(level);
    // An unnamed file rules the level out here, because there would be nothing to write the new
    // setting to.
    if (file.isEmpty() || !CanWriteFile(file))
        return false;
    const IXMLVelmor_Desktop_ConfigurationType root = LevelRoot(level);
    return !root.IsNull() && !root.ReadOnly();
}

}  // namespace

TFrmPrintDialog::TFrmPrintDialog(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmPrintDialog"));
    auto* v = new QVBoxLayout(this);

    pnlTop = new QFrame(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    auto* top = new QGridLayout(pnlTop);
    cbxPrintSettings = new QComboBox(pnlTop);
    lbPrintDesc = new QLabel(QStringLiteral("Description:"), pnlTop);
    edPrintDesc = new QLineEdit(pnlTop);
    cbxPrinter = new QComboBox(pnlTop);
    cbIncludePrinterInSettings = new QCheckBox(QStringLiteral("Include printer in printersetting"), pnlTop);
    lbSaveType = new QLabel(QStringLiteral("Save type:"), pnlTop);
    lbSource = new QLabel(pnlTop);
    btnSave = new QPushButton(QStringLiteral("Save"), pnlTop);
    btnDelete = new QPushButton(QStringLiteral("Delete"), pnlTop);
    btnNew = new QPushButton(QStringLiteral("New"), pnlTop);
    top->addWidget(new QLabel(QStringLiteral("Print setting:"), pnlTop), 0, 0);
    top->addWidget(cbxPrintSettings, 0, 1);
    top->addWidget(lbPrintDesc, 1, 0);
    top->addWidget(edPrintDesc, 1, 1);
    top->addWidget(new QLabel(QStringLiteral("Printer:"), pnlTop), 2, 0);
    top->addWidget(cbxPrinter, 2, 1);
    top->addWidget(cbIncludePrinterInSettings, 3, 1);
    auto* source = new QHBoxLayout;
    source->addWidget(lbSaveType);
    source->addWidget(lbSource, 1);
    top->addLayout(source, 4, 1);
    auto* buttons = new QVBoxLayout;
    // The three buttons start disabled; ListPrintSettings and ShowPrintSetting enable them once it
    // is known what may be written.
    for (QPushButton* b : {btnSave, btnDelete, btnNew}) {
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    top->addLayout(buttons, 0, 2, 5, 1);
    top->setColumnStretch(1, 1);
    v->addWidget(pnlTop);

    pnlPrintAdvanced = new QFrame(this);
    pnlPrintAdvanced->setObjectName(QStringLiteral("pnlPrintAdvanced"));
    auto* advanced = new QVBoxLayout(pnlPrintAdvanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    FraPrintAdvanced = new TFraPrintAdvanced(pnlPrintAdvanced);
    advanced->addWidget(FraPrintAdvanced);
    v->addWidget(pnlPrintAdvanced, 1);

    pnlBottom = new QFrame(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    auto* bottom = new QHBoxLayout(pnlBottom);
    auto* box = new QDialogButtonBox(pnlBottom);
    Button2 = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    Button2->setDefault(true);
    Button1 = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    HelpButton = box->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    bottom->addWidget(box);
    v->addWidget(pnlBottom);

    // QComboBox::activated is emitted for a choice by the user, not for setCurrentIndex. Code that
    // changes either combo box therefore has to call the matching handler itself, as
    // SetActivePrinter and SetActivePrintSetting do.
    connect(cbxPrintSettings, &QComboBox::activated, this, [this] { cbxPrintSettingsSelect(); });
    connect(cbxPrinter, &QComboBox::activated, this, [this] { cbxPrinterChange(); });
    // textEdited and, below, clicked are not emitted by setText and setChecked, so showing a
    // setting does not mark it as changed through these two controls.
    connect(edPrintDesc, &QLineEdit::textEdited, this, [this] { fHasChanged = true; });
    connect(cbIncludePrinterInSettings, &QCheckBox::clicked, this, [this] { fHasChanged = true; });
    connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnNew, &QPushButton::clicked, this, [this] { btnNewClick(); });
    connect(Button2, &QPushButton::clicked, this, [this] { okClick(); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpButton, &QPushButton::clicked, this, [] { ShowHelp(helpctx::kPrint); });

    // The filter is built once, from the levels that have a file name at construction. Listing,
    // creating and the messages about missing roots all go by it.
    for (ESettingLocation level : {slLocal, slCommon, slProject})
        if (!LevelFileName(level).isEmpty())
            FLocationFilter.Include(level);
    cbxPrinter->addItems(PrinterCatalogNames());
    // Filling an empty combo box selects its first item. The selection is removed so that FormShow
    // can tell from the index -1 that no printer has been chosen yet.
    cbxPrinter->setCurrentIndex(-1);
    SetDialogType(dtPrintSettings);
    fHasChanged = false;
    FraPrintAdvanced->FraPrinter->SetHasChanged(false);
}

TFrmPrintDialog::~TFrmPrintDialog() = default;

// ---- Properties -------------------------------------------------------------------------------

QString TFrmPrintDialog::ActivePrinter() const { return cbxPrinter->currentText(); }

void TFrmPrintDialog::SetActivePrinter(const QString& value)
{
    const int index = cbxPrinter->findText(value, Qt::MatchExactly);
    // An unknown name falls back to the first printer, or to no selection when the list is empty.
    // With three printers and a name that is not among them, findText gives -1 and index 0 is
    // selected.
    cbxPrinter->setCurrentIndex(index >= 0 ? index : (cbxPrinter->count() ? 0 : -1));
    // This marks the dialog as changed even when code makes the choice, so a method that loads a
    // setting clears the flag after its last call of SetActivePrinter.
    cbxPrinterChange();
}

QString TFrmPrintDialog::ActivePrintSetting() const { return cbxPrintSettings->currentText(); }

void TFrmPrintDialog::SetActivePrintSetting(const QString& value)
{
    // A name that is not listed gives -1, which clears the selection; the handler runs in that
    // case too.
    cbxPrintSettings->setCurrentIndex(cbxPrintSettings->findText(value, Qt::MatchExactly));
    cbxPrintSettingsSelect();
}

bool TFrmPrintDialog::HasChanged() const
{
    // Without a named current setting there is nothing to save the edits to, so they do not count
    // as a change.
    return !FCurrentPrintSetting.Name().isEmpty() && (fHasChanged || FraPrintAdvanced->HasChanged());
}

void TFrmPrintDialog::SetHasChanged(bool value)
{
    // Setting the mark touches only the dialog's own flag, while clearing it must also reach the
    // frame, because HasChanged combines the two.
    if (value) {
        fHasChanged = true;
        return;
    }
    fHasChanged = false;
    FraPrintAdvanced->SetHasChanged(false);
}

void TFrmPrintDialog::SetDialogType(EPrintDialogType value)
{
    FDialogType = value;
    if (value == dtPrint) {
        setWindowTitle(QStringLiteral("Print"));
        // While printing, the frame and its pen table report through these callbacks, and
        // SetIsRegSettings then moves the combo box to the latest entry.
        FraPrintAdvanced->SetOnLoadRegSettings([this](QObject* s) { SetIsRegSettings(s); });
        FraPrintAdvanced->FraPenTable->OnLoadRegSettings = [this](QObject* s) { SetIsRegSettings(s); };
    } else {
        setWindowTitle(QStringLiteral("Print Settings"));
        FraPrintAdvanced->SetOnLoadRegSettings(nullptr);
    }
}

void TFrmPrintDialog::SetSettingsReadOnly(bool value)
{
    FSettingsReadOnly = value;
    // The buttons are set from this flag first; applyReadOnly comes last so that it can switch
    // them off again when FIsReadOnly is set.
    btnSave->setEnabled(!value);
    btnDelete->setEnabled(!value);
    applyReadOnly();
}

void TFrmPrintDialog::SetIsReadOnly(bool value)
{
    FIsReadOnly = value;
    // Taking the flag back enables nothing by itself. New gets its state again in
    // ListPrintSettings, Save and Delete in ShowPrintSetting.
    if (!value)
        return;
    applyReadOnly();
    if (FDialogType == dtPrintSettings)
        FraPrintAdvanced->SetIsReadOnly(true);
}

// This method only disables, so it has to run after any code that enables these buttons. Read-only
// settings block Save and Delete but leave New usable; a read-only dialog blocks all three.
void TFrmPrintDialog::applyReadOnly()
{
    if (FSettingsReadOnly || FIsReadOnly) {
        btnSave->setEnabled(false);
        btnDelete->setEnabled(false);
    }
    if (FIsReadOnly)
        btnNew->setEnabled(false);
}

QString TFrmPrintDialog::PrinterName() const { return cbxPrinter->currentText(); }

void TFrmPrintDialog::SetFilename(const QString& value) { FraPrintAdvanced->SetFilename(value); }

void TFrmPrintDialog::SetActiveLayout(int value) { FraPrintAdvanced->SetActiveLayout(value); }

void TFrmPrintDialog::SetFileLoggingEnabled(bool value)
{
    FFileLoggingEnabled = value;
    FraPrintAdvanced->SetFileLoggingEnabled(value);
}

bool TFrmPrintDialog::latestSelected() const { return cbxPrintSettings->currentText() == kLatestPrintSetting; }

// ---- Values -----------------------------------------------------------------------------------

bool TFrmPrintDialog::GetPrintSettings(TPrintSetting& PS, bool IgnoreName)
{
    // Save passes IgnoreName as true, because the combo box may already show another setting than
    // the one being saved.
    if (!IgnoreName)
        PS.SetName(cbxPrintSettings->currentText());
    PS.SetDescription(edPrintDesc->text());
    // An empty printer stands for a setting without a printer of its own; ShowPrintSetting reads
    // it that way and unchecks the box.
    PS.SetPrinter(cbIncludePrinterInSettings->isChecked() ? cbxPrinter->currentText() : QString());
    return FraPrintAdvanced->GetPrintSettings(PS);
}

bool TFrmPrintDialog::CheckOptions(bool withRange)
{
    if (!FraPrintAdvanced->CheckPrintScale())
        return false;
    // The page range matters only for a print, so Save and New skip it; okClick asks for it when
    // the dialog type is dtPrint.
    if (!withRange)
        return true;
    try {
        // The parsed range is not used. The call is made for its exception, whose text becomes the
        // message to the user.
        ParsePageRange(FraPrintAdvanced->FraPrinter->Range());
    } catch (const std::exception& e) {
        ui::MessageDlg(QString::fromUtf8(e.what()), ui::mtError, {ui::mbOK});
        return false;
    }
    return true;
}

// ---- Listing and showing ----------------------------------------------------------------------

void TFrmPrintDialog::ListPrintSettings()
{
    LogLine("TFrmPrintDialog.ListPrintSettings: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.ListPrintSettings", FFileLoggingEnabled, [&] {
        // This has to be found out before clear, which removes the latest entry along with the
        // others.
        const bool hadLatest = cbxPrintSettings->findText(kLatestPrintSetting, Qt::MatchExactly) >= 0;
        cbxPrintSettings->clear();
        QStringList names;
        // The names and the counts come from the same call, so a combo index can be passed to
        // FCounts.Place. Replacing one without the other would make Save and Delete reach the
        // wrong item.
        FCounts = CountSettings(FLocationFilter, &names);
        cbxPrintSettings->addItems(names);
        // addItems has selected the first name; the selection is cleared and the caller decides
        // which entry to show.
        cbxPrintSettings->setCurrentIndex(-1);
        bool canCreate = false;
        // One writable level is enough for New; which of them takes the setting is chosen in the
        // New dialog.
        for (ESettingLocation level : {slProject, slLocal, slCommon})
            if (levelWritable(FLocationFilter, level)) {
                canCreate = true;
                break;
            }
        btnNew->setEnabled(canCreate);
        // With the selection just cleared the current text is empty, so Save and Delete go off
        // until a setting is shown. That also keeps askToSaveChanges silent in the selection that
        // follows, when FCurrentPrintSettingIndex may still belong to the old list.
        const bool named = canCreate && !cbxPrintSettings->currentText().isEmpty();
        btnSave->setEnabled(named);
        btnDelete->setEnabled(named);
        applyReadOnly();
        // The latest entry goes behind the names so that it does not shift the indexes FCounts
        // works with.
        if (hadLatest && GetPrintSettingsModule().AllowLatestPrintSetting())
            cbxPrintSettings->addItem(kLatestPrintSetting);
    });
    LogLine("TFrmPrintDialog.ListPrintSettings: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can receive several show events; only the first may list and select, or a later one
    // would throw away the user's choice.
    if (FShown)
        return;
    FShown = true;
    FormShow();
}

void TFrmPrintDialog::selectSystemPrinter()
{
    const QString system = ui::defaultPrinterName();
    // The lookup is done here because SetActivePrinter would fall back to the first printer. When
    // the system printer is not listed, the selection stays as it is and the frame is still told
    // about it.
    const int index = cbxPrinter->findText(system, Qt::MatchExactly);
    if (index >= 0)
        SetActivePrinter(system);
    else
        cbxPrinterChange();
}

void TFrmPrintDialog::FormShow()
{
    LogLine("TFrmPrintDialog.FormShow: Begin", FFileLoggingEnabled, mtTrace);
    const bool done = guarded(kSender, "TFrmPrintDialog.FormShow", FFileLoggingEnabled, [&] {
        ListPrintSettings();
        // For editing, the first setting is shown, and the system printer is taken only if that
        // left no printer selected.
        if (FDialogType == dtPrintSettings) {
            if (cbxPrintSettings->currentIndex() < 0 && cbxPrintSettings->count() > 0) {
                cbxPrintSettings->setCurrentIndex(0);
                cbxPrintSettingsSelect();
            }
            if (cbxPrinter->currentIndex() < 0)
                selectSystemPrinter();
        } else {
            // For printing, the dialog resumes the setting named in Reg, and the first one listed
            // only when no name is stored.
            const QString current = Reg.CurrPrintSetting();
            if (!current.isEmpty()) {
                SetActivePrintSetting(current);
            } else if (cbxPrintSettings->currentIndex() < 0 && cbxPrintSettings->count() > 0) {
                cbxPrintSettings->setCurrentIndex(0);
                cbxPrintSettingsSelect();
            }
            const QString printer = Reg.CurrPrinter();
            // The printer in Reg wins over the one the setting brought along. If the setting
            // includes printer A and Reg names B, the shown values no longer match the setting, so
            // the combo box moves to the latest entry before B is selected.
            if (!printer.isEmpty() && printer != cbxPrinter->currentText()) {
                if (cbIncludePrinterInSettings->isChecked())
                    SetIsRegSettings(this);
                SetActivePrinter(printer);
            } else if (printer.isEmpty() && cbxPrinter->currentIndex() < 0) {
                selectSystemPrinter();
            }
        }
        showMissingRoots();
    });
    // A failed show stays in start-up.
    if (done) {
        // Until this point cbxPrintSettingsSelect does not call LoadSettings for the latest entry,
        // and in print mode ShowPrintSettings is passed true for start-up.
        FInStartup = false;
        fHasChanged = false;
    }
    LogLine("TFrmPrintDialog.FormShow: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::showMissingRoots()
{
    const TdmoPrintSettings& module = GetPrintSettingsModule();
    const std::pair<ESettingLocation, bool> levels[] = {
        {slLocal, module.XmlLocalMissingDesktopRootNode()},
        {slCommon, module.XmlCommonMissingDesktopRootNode()},
        {slProject, module.XmlProjectMissingDesktopRootNode()},
    };
    // Each affected level gets its own message; levels outside the filter are passed over.
    for (const auto& [level, missing] : levels)
        if (missing && FLocationFilter.Contains(level))
            ui::MessageDlg(QStringLiteral("The settings file '%1' does not contain a Velmor desktop configuration.\n"
                                          "Saving values to this file overwrites any existing contents in the file.")
                               .arg(LevelFileName(level)),
                           ui::mtError, {ui::mbOK});
}

void TFrmPrintDialog::askToSaveChanges()
{
    // The message box is the last condition, so the user is asked only when there is a named,
    // changed setting, the dialog edits settings and Save is enabled. After a No the caller simply
    // goes on, and the edits are lost once another setting is loaded.
    if (HasChanged() && FDialogType == dtPrintSettings && btnSave->isEnabled() &&
        ui::MessageDlg(QStringLiteral("Configuration for '%1' has changed.\nWould you like to save the configuration?")
                           .arg(FCurrentPrintSetting.Name()),
                       ui::mtConfirmation, {ui::mbYes, ui::mbNo}) == ui::mrYes)
        Save();
}

void TFrmPrintDialog::cbxPrintSettingsSelect()
{
    LogLine("TFrmPrintDialog.cbxPrintSettingsSelect: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.cbxPrintSettingsSelect", FFileLoggingEnabled, [&] {
        // This must come first: FCurrentPrintSetting and its index still describe the setting
        // being left, although the combo box already shows the new one.
        askToSaveChanges();
        const bool latest = latestSelected();
        // The latest entry has no place in FCounts, so the setting named in Reg is looked up in
        // its stead and becomes the current one.
        const int index = latest ? cbxPrintSettings->findText(Reg.CurrPrintSetting(), Qt::MatchExactly)
                                 : cbxPrintSettings->currentIndex();
        const SettingPlace place = FCounts.Place(index);
        // When no place is found, the setting loaded before stays in FCurrentPrintSetting.
        if (place.level != slNone)
            FCurrentPrintSetting.SetXML(LevelSettings(place.level).PrintSetting(place.item));
        FCurrentPrintSettingIndex = cbxPrintSettings->currentIndex();
        if (!latest) {
            ShowPrintSetting();
        } else {
            SetActivePrinter(Reg.CurrPrinter());
            if (!FInStartup)
                FraPrintAdvanced->LoadSettings();
        }
        // Only a setting of a file can be saved over or deleted; the latest values cannot.
        const bool ownSetting = place.level != slNone && !FCurrentPrintSetting.IsReadOnly() && !latestSelected();
        // The buttons are only narrowed down here. One that ShowPrintSetting has disabled, for
        // instance because the file cannot be written, stays disabled.
        if (btnDelete->isEnabled())
            btnDelete->setEnabled(ownSetting);
        if (btnSave->isEnabled())
            btnSave->setEnabled(ownSetting);
        FraPrintAdvanced->UpdatePenTable();
        enableNamedControls(!latestSelected());
        // This comes last because selecting the printer above has set the changed flag.
        SetHasChanged(false);
    });
    LogLine("TFrmPrintDialog.cbxPrintSettingsSelect: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::enableNamedControls(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{edPrintDesc, lbPrintDesc, lbSource, lbSaveType,
                                                      cbIncludePrinterInSettings})
        w->setEnabled(enabled);
}

void TFrmPrintDialog::ShowPrintSetting()
{
    LogLine("TFrmPrintDialog.ShowPrintSetting: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.ShowPrintSetting", FFileLoggingEnabled, [&] {
        edPrintDesc->setText(FCurrentPrintSetting.Description());
        if (!latestSelected()) {
            SettingPlace place = FCounts.Place(cbxPrintSettings->currentIndex());
            // An index without a place is treated as local, for the caption as well as for the
            // checks that follow.
            if (place.level == slNone)
                place.level = slLocal;
            lbSource->setText(QString::fromLatin1(levelCaption(place.level)));
            const IXMLPrintSettingsType list = LevelSettings(place.level);
            const QString file = LevelFileName(place.level);
            // Deleting needs a list that exists and is not read-only, a setting that is not
            // read-only and a named, writable file. Save follows the same conditions, and
            // applyReadOnly may then withdraw both.
            btnDelete->setEnabled(!list.IsNull() && !list.ReadOnly() && !FCurrentPrintSetting.IsReadOnly() &&
                                  !file.isEmpty() && CanWriteFile(file));
            btnSave->setEnabled(btnDelete->isEnabled());
            applyReadOnly();
        } else {
            lbSource->clear();
        }
        SetHasChanged(false);
        // The printer is selected before the frame shows the setting, so the frame has received
        // that printer's information by then.
        if (!FCurrentPrintSetting.Printer().isEmpty()) {
            SetActivePrinter(FCurrentPrintSetting.Printer());
            cbIncludePrinterInSettings->setChecked(true);
        } else if (cbxPrinter->count() > 0) {
            // A setting without a printer gets the one stored in Reg, or the first in the list
            // when none is stored.
            const QString printer = Reg.CurrPrinter();
            SetActivePrinter(printer.isEmpty() ? cbxPrinter->itemText(0) : printer);
            cbIncludePrinterInSettings->setChecked(false);
        }
        FraPrintAdvanced->ShowPrintSettings(FCurrentPrintSetting, FInStartup && FDialogType == dtPrint);
        // Save goes by this index, not by the combo box, so it has to be recorded whenever a
        // setting has been loaded.
        FCurrentPrintSettingIndex = cbxPrintSettings->currentIndex();
    });
    LogLine("TFrmPrintDialog.ShowPrintSetting: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::cbxPrinterChange()
{
    guarded(kSender, "TFrmPrintDialog.cbxPrinterChange", FFileLoggingEnabled, [&] {
        fHasChanged = true;
        FraPrintAdvanced->PrinterInfo(cbxPrinter->currentText());
        // The index is the position in the combo box, which was filled from PrinterCatalogNames in
        // that order; it is -1 when no printer is selected.
        FraPrintAdvanced->FraPrinter->SetPrinterIndex(cbxPrinter->currentIndex());
    });
}

void TFrmPrintDialog::SetIsRegSettings(QObject*)
{
    LogLine("TFrmPrintDialog.SetIsRegSettings: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.SetIsRegSettings", FFileLoggingEnabled, [&] {
        if (!GetPrintSettingsModule().AllowLatestPrintSetting())
            return;
        // An entry that is already there is used again, so repeated calls do not add a second one.
        int index = cbxPrintSettings->findText(kLatestPrintSetting, Qt::MatchExactly);
        if (index < 0) {
            cbxPrintSettings->addItem(kLatestPrintSetting);
            index = cbxPrintSettings->count() - 1;
        }
        // This does not run cbxPrintSettingsSelect, so the values in the frame stay as they are
        // and only the entry shown changes.
        cbxPrintSettings->setCurrentIndex(index);
        lbSource->clear();
        edPrintDesc->clear();
        // As when the user chooses the entry: the latest values are no setting of a file.
        btnSave->setEnabled(false);
        btnDelete->setEnabled(false);
        enableNamedControls(false);
    });
    LogLine("TFrmPrintDialog.SetIsRegSettings: End", FFileLoggingEnabled, mtTrace);
}

// ---- Save, new, delete ------------------------------------------------------------------------

void TFrmPrintDialog::Save()
{
    LogLine("TFrmPrintDialog.Save: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.Save", FFileLoggingEnabled, [&] {
        // The return leaves only the guarded block; the closing log line is still written.
        if (FSettingsReadOnly || !CheckOptions(false))
            return;
        GetPrintSettings(FCurrentPrintSetting, true);
        if (FCurrentPrintSetting.Name().isEmpty()) {
            ui::MessageDlg("Print setting has no name, please enter one.", ui::mtError, {ui::mbOK});
            cbxPrintSettings->setFocus();
            return;
        }
        // The remembered index is used here. If the user goes from entry 2 to entry 5 and agrees
        // to save, the combo box is at 5 but FCurrentPrintSettingIndex is still 2, so item 2 is
        // written.
        const SettingPlace place = FCounts.Place(FCurrentPrintSettingIndex);
        if (place.level == slNone)
            return;
        // The setting goes into its item in the level's list first; SaveLevel then saves that
        // level.
        FCurrentPrintSetting.XML(LevelSettings(place.level).PrintSetting(place.item));
        SaveLevel(place.level);
        SetHasChanged(false);
    });
    LogLine("TFrmPrintDialog.Save: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::btnNewClick()
{
    LogLine("TFrmPrintDialog.btnNewClick: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.btnNewClick", FFileLoggingEnabled, [&] {
        // Changes to the current setting are settled before its shown values serve as the model
        // for the new one.
        askToSaveChanges();
        TFrmNewPrintSetting dialog(this);
        dialog.SetSettingLocationFilter(FLocationFilter);
        QStringList names;
        // The names cover all levels and the latest entry if it is listed, so the proposal is made
        // with every shown entry in view.
        for (int i = 0; i < cbxPrintSettings->count(); ++i)
            names << cbxPrintSettings->itemText(i);
        dialog.SetName(NewPrintSettingName(names));
        dialog.SetLocalSettingFileName(LevelFileName(slLocal));
        dialog.SetCommonSettingFileName(LevelFileName(slCommon));
        dialog.SetProjectSettingFileName(LevelFileName(slProject));
        // The values are checked only after OK in the New dialog; if they fail, no setting is
        // added.
        if (ui::ShowModal(dialog) == ui::mrOk && CheckOptions(false)) {
            TPrintSetting setting;
            GetPrintSettings(setting, false);
            // GetPrintSettings has filled in the name and description of the setting on display;
            // both are replaced, so the new one starts without a description.
            setting.SetName(dialog.Name());
            setting.SetDescription(QString());
            const ESettingLocation level = dialog.SettingLocation();
            if (level != slNone) {
                LogLine(QStringLiteral("TFrmPrintDialog.btnNewClick: About to save %1 settings")
                            .arg(QString::fromLatin1(levelCaption(level)).toLower()),
                        FFileLoggingEnabled, mtTrace);
                int index = -1;
                // If the file cannot be written, nothing is added and index stays -1, which leaves
                // the refreshed list without a selection.
                if (CheckSettingsFileWritable(LevelFileName(level))) {
                    const IXMLPrintSettingsType list = LevelSettings(level);
                    setting.XML(list.Add());
                    SaveLevel(level);
                    // FCounts dates from before Add, so the settings are counted anew. Add has put
                    // the setting at the end of its level: a list that held 3 now has 4, and the
                    // item is 4 - 1 = 3.
                    const SettingCounts counts = CountSettings(FLocationFilter);
                    index = counts.IndexOf(level, list.Count() - 1);
                }
                // The list is refilled before the index is set, because the index refers to the
                // new order and refilling clears the selection.
                ListPrintSettings();
                cbxPrintSettings->setCurrentIndex(index);
                cbxPrintSettingsSelect();
            }
        }
        SetHasChanged(false);
    });
    LogLine("TFrmPrintDialog.btnNewClick: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::btnDeleteClick()
{
    LogLine("TFrmPrintDialog.btnDeleteClick: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.btnDeleteClick", FFileLoggingEnabled, [&] {
        const SettingPlace place = FCounts.Place(cbxPrintSettings->currentIndex());
        if (place.level == slNone ||
            ui::MessageDlg("Do you want do delete the selected print setting?", ui::mtConfirmation,
                           {ui::mbOK, ui::mbCancel}) != ui::mrOk)
            return;
        // From here until ListPrintSettings the indexes in FCounts no longer fit the list, so
        // nothing may be looked up in between.
        LevelSettings(place.level).Delete(place.item);
        SaveLevel(place.level);
        ListPrintSettings();
        // The first remaining setting is shown, or none when the list is now empty.
        cbxPrintSettings->setCurrentIndex(cbxPrintSettings->count() ? 0 : -1);
        cbxPrintSettingsSelect();
        SetHasChanged(false);
    });
    LogLine("TFrmPrintDialog.btnDeleteClick: End", FFileLoggingEnabled, mtTrace);
}

// ---- Closing ----------------------------------------------------------------------------------

void TFrmPrintDialog::okClick()
{
    // Nothing is printed or stored from values that do not convert; the dialog stays open.
    if (!CheckOptions(FDialogType == dtPrint))
        return;
    // FormClose stores the choices before the dialog closes. Cancel is connected straight to
    // reject, so it stores none of them.
    FormClose();
    accept();
}

void TFrmPrintDialog::FormClose()
{
    LogLine("TFrmPrintDialog.FormClose: Begin", FFileLoggingEnabled, mtTrace);
    guarded(kSender, "TFrmPrintDialog.FormClose", FFileLoggingEnabled, [&] {
        askToSaveChanges();
        FraPrintAdvanced->FraPenTable->SavePenTableSettings();
        // StoreSettings is skipped only when the latest entry is shown and the frame has no
        // changes. A named setting is stored even if unchanged, as its values become the latest
        // ones.
        if (FraPrintAdvanced->HasChanged() || !latestSelected())
            FraPrintAdvanced->StoreSettings();
        Reg.SetCurrPrinter(ActivePrinter());
        // The latest entry's name is not stored. Reg keeps the last named setting, which
        // cbxPrintSettingsSelect looks up when the latest entry is chosen.
        if (!latestSelected())
            Reg.SetCurrPrintSetting(ActivePrintSetting());
    });
    LogLine("TFrmPrintDialog.FormClose: End", FFileLoggingEnabled, mtTrace);
}

void TFrmPrintDialog::DoDeactivate(QObject*)
{
    FraPrintAdvanced->OnDeactivate();
}
