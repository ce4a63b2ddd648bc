/*
 * Edits a table of pens, each with a number, width and colour, either inside another window or in
 * its own dialog. The list rows mirror the table by position, so row i stands for pen i, and the
 * handlers find their pen through the selected row. Changes to a pen go into the table at once,
 * while units, scale and monochrome stay in their controls until SavePenTableSettings copies them
 * over. The frame either borrows its table from the caller or owns one, and the table can also be
 * exchanged with an XML file or the viewer's stored settings.
 */
#include "viewer/print/framepentable.h"

#include "platform/ui/colorbox.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"
#include "viewer/services/vmhelp.h"
#include "viewer/services/vmlistviewex.h"
#include "viewer/services/vmregister.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/taffile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The colour item "Default": the pen keeps the drawing's colour.
constexpr ui::COLORREF kDefaultColor = 0x1FFFFFFF;
// Entry 0 of the colour box is the custom colour, so "Default" comes second and the standard
// colours start at 2. showSelectedPen and colorChosen both depend on this position.
constexpr int kDefaultColorIndex = 1;

// COLORREF values hold blue in the high byte and red in the low one, so 0x000080 is dark red
// (Maroon) and 0xFF0000 is Blue.
const std::pair<const char*, ui::COLORREF> kStandardColors[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},  {"Purple", 0x800080}, {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},   {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF},
};

QString number(double v) { return ui::FloatToStr(v); }

}  // namespace

// Returns the character to insert, which may differ from the one typed, or a null QChar when the
// key must be refused. The text and cursor are those before the insertion.
QChar FilterPenNumberKey(QChar key, const QString& text, int cursor)
{
    if (key.isDigit() || key == QChar(u'\b'))
        return key;
    // A typed point becomes the locale's separator: with a decimal comma, "." after "1" yields
    // "1,". It then has to pass the separator test below like any other.
    const QChar sep = ui::decimalSeparator();
    if (key == u'.')
        key = sep;
    // One separator at most, and none in front of a minus sign: for "-5" with the cursor at 0 it
    // is refused, at position 1 it is accepted.
    if (key == sep)
        return !text.contains(sep) && !(cursor == 0 && text.contains(u'-')) ? key : QChar();
    // A minus sign is accepted only as the first character and only once.
    if (key == u'-')
        return cursor == 0 && !text.contains(u'-') ? key : QChar();
    return QChar();
}

// Starts with an empty table of its own, so fPenTable is valid before any caller supplies one. The
// signals are connected before the closing ShowPenTableSettings, which resets the change flag.
TFraPenTable::TFraPenTable(QWidget* owner) : QFrame(owner), fOwnedPenTable(std::make_unique<TPenTable>())
{
    setObjectName(QStringLiteral("FraPenTable"));
    setMinimumSize(375, 223);
    fPenTable = fOwnedPenTable.get();
    auto* v = new QVBoxLayout(this);
    cxUsePenTable = new QCheckBox(QStringLiteral("Use pen table"), this);
    v->addWidget(cxUsePenTable);

    auto* settings = new QGroupBox(QStringLiteral("Settings"), this);
    auto* sf = new QFormLayout(settings);
    cbxPenUnits = new QComboBox(settings);
    cbxPenUnits->addItems({QStringLiteral("mm"), QStringLiteral("inch")});
    sf->addRow(QStringLiteral("Units:"), cbxPenUnits);
    cbxPenScale = new QComboBox(settings);
    cbxPenScale->setEditable(true);
    cbxPenScale->setInsertPolicy(QComboBox::NoInsert);
    for (double s : {0.25, 0.5, 1.0, 2.0, 4.0})
        cbxPenScale->addItem(number(s));
    sf->addRow(QStringLiteral("Scale:"), cbxPenScale);
    cxMonochrome = new QCheckBox(QStringLiteral("Monochrome"), settings);
    sf->addRow(cxMonochrome);
    v->addWidget(settings);

    auto* pens = new QGroupBox(QStringLiteral("Pen Table"), this);
    auto* pg = new QGridLayout(pens);
    lwPens = new TvmListViewEx(pens);
    lwPens->setHeaderLabels({QStringLiteral("Pen"), QStringLiteral("Width"), QStringLiteral("Color")});
    lwPens->setColumnWidth(1, 70);
    lwPens->setColumnWidth(2, 70);
    lwPens->setRootIsDecorated(false);
    lwPens->setSelectionBehavior(QAbstractItemView::SelectRows);
    lwPens->setSelectionMode(QAbstractItemView::SingleSelection);
    lwPens->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lwPens->setSortingEnabled(false);
    pg->addWidget(lwPens, 0, 0, 4, 1);
    btnAdd = new QPushButton(QStringLiteral("&Add"), pens);
    btnRemove = new QPushButton(QStringLiteral("&Remove"), pens);
    btnExport = new QPushButton(QStringLiteral("Export"), pens);
    btnImport = new QPushButton(QStringLiteral("Import"), pens);
    pg->addWidget(btnAdd, 0, 1);
    pg->addWidget(btnRemove, 1, 1);
    pg->addWidget(btnExport, 2, 1);
    pg->addWidget(btnImport, 3, 1);
    v->addWidget(pens);

    auto* pen = new QGroupBox(QStringLiteral("Pen settings"), this);
    auto* pf = new QFormLayout(pen);
    cbxPenWidth = new QComboBox(pen);
    cbxPenWidth->setEditable(true);
    cbxPenWidth->setInsertPolicy(QComboBox::NoInsert);
    cbxPenWidth->setMaxVisibleItems(12);
    for (double w : {0.13, 0.18, 0.25, 0.35, 0.5, 0.7, 1.0, 1.6, 2.0})
        cbxPenWidth->addItem(number(w));
    pf->addRow(QStringLiteral("Width:"), cbxPenWidth);
    clxPenColor = new TColorBox(true, pen);
    for (const auto& [name, color] : kStandardColors)
        clxPenColor->AddColor(QString::fromLatin1(name), color);
    // Inserted after the standard colours are added, which pushes them down by one: Black moves
    // from index 1 to 2.
    clxPenColor->insertItem(kDefaultColorIndex, tr("Default"), QVariant::fromValue(kDefaultColor));
    pf->addRow(QStringLiteral("Color:"), clxPenColor);
    v->addWidget(pen);
    groups_ = {settings, pens, pen};

    // An editable combo box receives its typing in the inner line edit, so the filter has to sit
    // there and not on the combo box.
    cbxPenScale->lineEdit()->installEventFilter(this);
    cbxPenWidth->lineEdit()->installEventFilter(this);
    // Loading values into the controls also emits these signals; showing_ keeps that from counting
    // as a user's change.
    auto changed = [this] {
        if (!showing_)
            fHasChanged = true;
    };
    connect(cbxPenUnits, &QComboBox::currentIndexChanged, this, changed);
    connect(cbxPenScale, &QComboBox::currentTextChanged, this, changed);
    connect(cxMonochrome, &QCheckBox::toggled, this, changed);
    // clicked, unlike toggled, is not emitted by setChecked, so SetUsePenTable does not mark the
    // frame as changed.
    connect(cxUsePenTable, &QCheckBox::clicked, this, [this] {
        updateControlStates();
        fHasChanged = true;
    });
    connect(lwPens, &QTreeWidget::currentItemChanged, this, [this] { showSelectedPen(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { addClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { removeClick(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { exportClick(); });
    connect(btnImport, &QPushButton::clicked, this, [this] { importClick(); });
    connect(cbxPenWidth, &QComboBox::textActivated, this, [this](const QString& text) {
        if (TPen* p = selectedPen()) {
            p->SetWidth(text.isEmpty() ? -1 : StrToFloatEitherSeparator(text));
            fillRow(lwPens->currentIndex().row());
        }
    });
    connect(cbxPenWidth->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& t) { widthTyped(t); });
    connect(clxPenColor, &QComboBox::activated, this, [this] { colorChosen(); });

    ShowPenTableSettings();
}

TFraPenTable::~TFraPenTable() = default;

// Screens typing in the scale and width boxes through FilterPenNumberKey. Returning true swallows
// the key; passing it on lets the line edit insert it as usual.
bool TFraPenTable::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString typed = key->text();
        // Arrows, Backspace and other keys without a single printable character are left to the
        // line edit; otherwise the number filter would refuse them and block editing.
        if (typed.size() != 1 || typed[0] == QChar(u'\b') || !typed[0].isPrint())
            return QFrame::eventFilter(watched, event);
        QString text = edit->text();
        int cursor = edit->cursorPosition();
        // Typing replaces the selection, so the key is judged against the text without it. With
        // "0.5" fully selected, a new separator is tested against an empty text at position 0 and
        // accepted.
        if (edit->hasSelectedText()) {
            text.remove(edit->selectionStart(), edit->selectedText().size());
            cursor = edit->selectionStart();
        }
        const QChar out = FilterPenNumberKey(typed[0], text, cursor);
        if (edit == cbxPenScale->lineEdit())
            fHasChanged = true;
        if (out.isNull())
            return true;
        // The filter swapped the character, so the replacement is inserted here and the original
        // key swallowed, or both would appear. The pen is then given the resulting width.
        if (out != typed[0]) {
            edit->insert(QString(out));
            if (edit == cbxPenWidth->lineEdit())
                widthTyped(edit->text());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

// Switches the frame to another table, taking ownership only when owned is true. The table must
// not be null, nor the one the frame already owns, because the previously owned table is destroyed
// on return.
void TFraPenTable::takeTable(TPenTable* table, bool owned)
{
    // Dropping the selection makes refreshList start at the new table's first pen instead of
    // keeping the old row number.
    lwPens->setCurrentItem(nullptr);
    // Holding the old table in a local keeps it alive until fPenTable points to the new one and
    // the controls have been refilled.
    std::unique_ptr<TPenTable> old = std::move(fOwnedPenTable);
    if (owned)
        fOwnedPenTable.reset(table);
    fPenTable = table;
    ShowPenTableSettings();
}

// The caller keeps ownership and must keep the table alive as long as the frame uses it; pen edits
// are made directly in it.
void TFraPenTable::SetPenTable(TPenTable* table) { takeTable(table, false); }

bool TFraPenTable::UsePenTable() const { return cxUsePenTable->isChecked(); }

// setChecked does not run the clicked handler, so the dependent controls are updated here.
void TFraPenTable::SetUsePenTable(bool value)
{
    cxUsePenTable->setChecked(value);
    updateControlStates();
}

// Can only clear the flag; passing true has no effect.
void TFraPenTable::SetHasChanged(bool value)
{
    if (!value)
        fHasChanged = false;
}

void TFraPenTable::SetIsReadOnly(bool value)
{
    FIsReadOnly = value;
    if (value) {
        cxUsePenTable->setEnabled(false);
        updateControlStates();
    }
}

// Refills the controls from the table, discarding units, scale or monochrome values not yet saved,
// and ends with the change flag cleared.
void TFraPenTable::ShowPenTableSettings()
{
    showing_ = true;
    // Units 1 is inch; any other value is shown as mm.
    cbxPenUnits->setCurrentIndex(fPenTable->Units() == 1 ? 1 : 0);
    cbxPenScale->setEditText(number(fPenTable->Scale()));
    cxMonochrome->setChecked(fPenTable->Monochrome());
    showing_ = false;
    refreshList();
    showSelectedPen();
    fHasChanged = false;
}

// Copies units, scale and monochrome into the table. Widths and colours need no copying, as their
// handlers have already set them.
void TFraPenTable::SavePenTableSettings()
{
    double scale = 1;
    const QString text = cbxPenScale->currentText();
    // An empty scale keeps the initial 1, and an unreadable one is put back to 1, so "abc" is
    // stored as scale 1.
    if (!text.isEmpty() && !TryStrToFloatEitherSeparator(text, scale))
        scale = 1;
    fPenTable->SetScale(scale);
    fPenTable->SetUnits(cbxPenUnits->currentIndex());
    fPenTable->SetMonochrome(cxMonochrome->isChecked());
}

// Redraws one row from the pen at the same position. A row of -1 or one past the end is ignored,
// so callers may pass the current row unchecked.
void TFraPenTable::fillRow(int row)
{
    QTreeWidgetItem* item = lwPens->topLevelItem(row);
    const TPen* p = row >= 0 && row < fPenTable->Count() ? fPenTable->Pen(row) : nullptr;
    if (!item || !p)
        return;
    item->setText(0, QString::number(p->Number()));
    item->setText(1, p->Width() == -1 ? tr("Default") : number(p->Width()));
    item->setForeground(1, Qt::black);
    item->setBackground(1, Qt::white);
    // The colour cell shows the colour itself, not its number.
    const QColor c = p->Color() == -1 ? QColor(Qt::white) : ui::ColorRefToQColor(ui::COLORREF(p->Color()));
    // The number remains as the cell's text but is drawn in its own background colour: 255 is red
    // on red. Only "Default", stored as -1, is readable, black on white.
    item->setText(2, p->Color() == -1 ? tr("Default") : QString::number(p->Color()));
    item->setBackground(2, c);
    item->setForeground(2, p->Color() == -1 ? QColor(Qt::black) : c);
}

// Rebuilds all rows and keeps the selected position where possible. After deleting row 1 of three,
// row 1 shows the following pen; after deleting row 2, that position is gone and row 0 is
// selected.
void TFraPenTable::refreshList()
{
    const int keep = lwPens->currentIndex().row();
    {
        // Clearing and refilling would otherwise run showSelectedPen on a half-built list, so it
        // is called once after the block instead.
        const QSignalBlocker block(lwPens);
        lwPens->clear();
        for (int i = 0; i < fPenTable->Count(); ++i) {
            lwPens->addTopLevelItem(new QTreeWidgetItem);
            fillRow(i);
        }
        if (keep >= 0 && keep < fPenTable->Count())
            lwPens->setCurrentItem(lwPens->topLevelItem(keep));
        else if (fPenTable->Count() > 0)
            lwPens->setCurrentItem(lwPens->topLevelItem(0));
    }
    showSelectedPen();
}

// The result points into the table, so setting a value through it changes the table itself. Null
// means no row is selected.
TPen* TFraPenTable::selectedPen() const
{
    const int i = lwPens->currentItem() ? lwPens->indexOfTopLevelItem(lwPens->currentItem()) : -1;
    return i >= 0 && i < fPenTable->Count() ? fPenTable->Pen(i) : nullptr;
}

// Loads the selected pen into the width and colour boxes, or empties both when there is none. The
// blockers keep these updates from being taken for the user's choices.
void TFraPenTable::showSelectedPen()
{
    const QSignalBlocker blockWidth(cbxPenWidth);
    const QSignalBlocker blockColor(clxPenColor);
    if (const TPen* p = selectedPen()) {
        cbxPenWidth->setEditText(number(p->Width()));
        if (p->Color() < 0)
            clxPenColor->setCurrentIndex(kDefaultColorIndex);
        else
            SelectColorInColorBox(std::uint32_t(p->Color()), clxPenColor);
    } else {
        cbxPenWidth->setEditText(QString());
        clxPenColor->setCurrentIndex(-1);
    }
    updateControlStates();
}

// Everything but "Use pen table" is editable only while that box is ticked and the frame is not
// read-only. The box itself lies outside the groups, so unticking it does not lock the user out.
void TFraPenTable::updateControlStates()
{
    const bool editable = !FIsReadOnly && cxUsePenTable->isChecked();
    for (QGroupBox* g : groups_)
        EnableChildControls(g, editable);
    for (QWidget* w : std::initializer_list<QWidget*>{btnAdd, btnRemove, btnExport, btnImport, lwPens, clxPenColor})
        w->setEnabled(editable);
}

// Applies the width at each edit, not on leaving the box. An empty text stores -1, which the list
// shows as "Default".
void TFraPenTable::widthTyped(const QString& text)
{
    if (TPen* p = selectedPen()) {
        p->SetWidth(text.isEmpty() ? -1 : StrToFloatEitherSeparator(text));
        fHasChanged = true;
        fillRow(lwPens->currentIndex().row());
    }
}

void TFraPenTable::colorChosen()
{
    fHasChanged = true;
    TPen* p = selectedPen();
    if (!p)
        return;
    const int i = clxPenColor->currentIndex();
    // kDefaultColor only marks the list entry and is no real colour, so the pen gets its own
    // marker, -1, instead.
    if (i == kDefaultColorIndex) {
        p->SetColor(-1);
    } else {
        if (i == 0) {   // the custom entry asks for its colour
            // If the colour picker is cancelled, entry 0 keeps its earlier colour and the pen is
            // given that one.
            ui::ColorRequest ask{this, clxPenColor->Colors(0)};
            if (const std::optional<ui::COLORREF> c = ui::SelectColor(ask))
                clxPenColor->SetColors(0, *c);
        }
        p->SetColor(std::int32_t(clxPenColor->Selected()));
    }
    fillRow(lwPens->currentIndex().row());
}

void TFraPenTable::addClick()
{
    try {
        TFrmAddPen dialog(window());
        // Proposes the last pen's number plus one: a table ending in pen 7 offers 8, an empty
        // table offers 1.
        dialog.SetPenNumber(fPenTable->Count() == 0 ? 1 : fPenTable->Pen(fPenTable->Count() - 1)->Number() + 1);
        if (ui::ShowModal(dialog) != ui::mrOk)
            return;
        const int n = dialog.PenNumber();
        if (!fPenTable->AddPen(n)) {
            ui::MessageDlg(QStringLiteral("A pen with that number already exists in the pen table"), ui::mtError,
                           {ui::mbOK});
            return;
        }
        refreshList();
        // The new pen is looked up by number, so it is selected wherever the table has placed it.
        for (int i = 0; i < fPenTable->Count(); ++i)
            if (fPenTable->Pen(i)->Number() == n)
                lwPens->setCurrentItem(lwPens->topLevelItem(i));
        showSelectedPen();
    } catch (const std::exception& e) {
        ui::ShowException(QString::fromStdString(e.what()));
    }
}

void TFraPenTable::removeClick()
{
    const int i = lwPens->currentItem() ? lwPens->indexOfTopLevelItem(lwPens->currentItem()) : -1;
    if (i < 0 || i >= fPenTable->Count())
        return;
    fPenTable->DeletePen(i);
    refreshList();
}

namespace {

// The settings file's root for a file: loaded when it exists, else a new empty configuration.
IXMLVelmor_Desktop_ConfigurationType openPenFile(XmlDocument& doc, const QString& file)
{
    if (QFileInfo::exists(file))
        doc.LoadFromFile(file);
    return GetPrintConfiguration(doc);
}

const char* const kXmlFilter = "XML files (*.xml)|*.xml";

}  // namespace

void TFraPenTable::exportClick()
{
    try {
        ui::FileRequest ask;
        ask.kind = ui::FileRequest::Save;
        ask.parent = this;
        ask.title = QStringLiteral("Select filename and path to export pens to");
        ask.filter = QString::fromLatin1(kXmlFilter);
        const ui::FileResult r = ui::ExecuteFileDialog(ask);
        if (!r.accepted || r.files.isEmpty())
            return;
        QString file = r.files.front();
        // The comparison is exact: "pens.XML" becomes "pens.xml".
        const int slash = int(file.lastIndexOf(u'/')), dot = int(file.lastIndexOf(u'.'));
        // A dot at or before the last slash belongs to a folder or does not exist, so "/a.b/pens"
        // becomes "/a.b/pens.xml". Another extension is replaced: "pens.txt" becomes "pens.xml".
        if (dot <= slash || file.mid(dot) != QLatin1String(".xml"))
            file = ChangeFileExt(file, QStringLiteral(".xml"));
        // An existing file is loaded first and the pens are written into that document, so saving
        // does not start from an empty configuration.
        XmlDocument doc;
        fPenTable->SavePensTo(openPenFile(doc, file).ScreenPenTable());
        doc.SaveToFile(file);
    } catch (const std::exception& e) {
        ui::ShowException(QString::fromStdString(e.what()));
    }
}

// Loads the pens straight into the current table and rebuilds the list, since the number of rows
// may change. The units, scale and monochrome controls are not refreshed.
void TFraPenTable::importClick()
{
    try {
        ui::FileRequest ask;
        ask.kind = ui::FileRequest::Open;
        ask.parent = this;
        ask.title = QStringLiteral("Select file to import pens from");
        ask.filter = QString::fromLatin1(kXmlFilter);
        const ui::FileResult r = ui::ExecuteFileDialog(ask);
        if (!r.accepted || r.files.isEmpty())
            return;
        XmlDocument doc;
        fPenTable->LoadPensFrom(openPenFile(doc, r.files.front()).ScreenPenTable());
        refreshList();
    } catch (const std::exception& e) {
        ui::ShowException(QString::fromStdString(e.what()));
    }
}

void TFraPenTable::StoreSettings()
{
    TVelmorViewerRegister reg;
    if (fHasChanged) {
        // Units, scale and monochrome exist only in the controls until this call, so it must come
        // before the table is handed over.
        SavePenTableSettings();
        reg.SetPenTable(fPenTable);
    } else {
        reg.SetPenTable(nullptr);
    }
}

// Takes ownership of the stored table and tells the listener once it is shown. With nothing
// stored, the current table stays and the listener is not called.
void TFraPenTable::LoadSettings()
{
    TVelmorViewerRegister reg;
    if (TPenTable* stored = reg.PenTable()) {
        takeTable(stored, true);
        if (OnLoadRegSettings)
            OnLoadRegSettings(this);
    }
}

TFrmAddPen::TFrmAddPen(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmAddPen"));
    setWindowTitle(QStringLiteral("Add Pen"));
    auto* f = new QFormLayout(this);
    EditPenNumber = new QLineEdit(QStringLiteral("1"), this);
    f->addRow(QStringLiteral("Pen Number:"), EditPenNumber);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    f->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Converts whatever was typed; addClick calls it inside its try block, so a conversion error ends
// in a message box.
int TFrmAddPen::PenNumber() const { return rtl::StrToInt(EditPenNumber->text().toStdString()); }
void TFrmAddPen::SetPenNumber(int value) { EditPenNumber->setText(QString::number(value)); }

TFrmPenTable::TFrmPenTable(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FrmPenTable"));
    setWindowTitle(QStringLiteral("Pen table settings"));
    setMinimumSize(435, 468);
    auto* v = new QVBoxLayout(this);
    FraPenTable = new TFraPenTable(this);
    v->addWidget(FraPenTable);
    cxSaveSettings = new QCheckBox(QStringLiteral("Save settings"), this);
    v->addWidget(cxSaveSettings);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton* help = buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowHelp(68); });
}

// With value true the box is ticked and hidden, so the choice is fixed. With false it reappears
// but keeps its tick.
void TFrmPenTable::SetAlwaysSave(bool value)
{
    FAlwaysSave = value;
    if (value)
        cxSaveSettings->setChecked(true);
    cxSaveSettings->setVisible(!value);
}

void TFrmPenTable::SetFileName(const QString& value)
{
    FFileName = value;
    updateSaveCaption();
}

// Adds the file name to the caption, shortened in the middle to fit, and disables the box when the
// file cannot be written. An empty name leaves the caption and state alone.
void TFrmPenTable::updateSaveCaption()
{
    if (FFileName.isEmpty())
        return;
    const QString plain = QStringLiteral("Save settings");
    const QFontMetrics fm(cxSaveSettings->font());
    // A box 400 wide with a plain caption of 80 leaves 285 for the name; a narrow box gives 0,
    // never a negative width.
    const int room = std::max(0, cxSaveSettings->width() - fm.horizontalAdvance(plain) - 35);
    cxSaveSettings->setText(plain + QStringLiteral(" (to ") + fm.elidedText(FFileName, Qt::ElideMiddle, room) +
                            u')');
    cxSaveSettings->setEnabled(CanWriteFile(FFileName));
}

// Reads the table again each time the dialog is shown, so the controls match what the caller
// passed in.
void TFrmPenTable::showEvent(QShowEvent* event)
{
    FraPenTable->ShowPenTableSettings();
    QDialog::showEvent(event);
}

// The base class goes first; the caption is then recomputed, because the room for the file name
// depends on the box's width.
void TFrmPenTable::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    updateSaveCaption();
}

// Registers the function that the pen table command runs. It returns false on cancel, leaving the
// request's own flags unchanged, and otherwise writes the choices back.
void InstallPenTableDialog()
{
    CommandEntries().PenTableDialog = [](TPenTableDialogRequest& r) {
        TFrmPenTable dialog(r.parent);
        // The frame borrows the request's table, so pen edits land in it while the dialog is open.
        dialog.FraPenTable->SetPenTable(r.penTable);
        dialog.FraPenTable->SetUsePenTable(r.usePenTable);
        dialog.cxSaveSettings->setChecked(r.saveSettings);
        dialog.cxSaveSettings->setVisible(r.saveSettingsEnabled);
        dialog.SetFileName(r.fileName);
        const bool ok = ui::ShowModal(dialog) == ui::mrOk;
        dialog.SetFileName(QString());
        if (!ok)
            return false;
        // Brings over the values still held only in controls; a read-only frame leaves the table's
        // own units, scale and monochrome alone.
        if (!dialog.FraPenTable->IsReadOnly())
            dialog.FraPenTable->SavePenTableSettings();
        r.usePenTable = dialog.FraPenTable->UsePenTable();
        // When saving is not offered the box is hidden, so a tick it may still carry must not
        // count.
        r.saveSettings = r.saveSettingsEnabled && dialog.cxSaveSettings->isChecked();
        return true;
    };
}
