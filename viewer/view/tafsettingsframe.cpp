/*
 * Builds a panel for a drawing's unit and its X and Y scale, and moves these values between the
 * widgets and the scale file beside a document. User edits run through convertAndRaise, which
 * parses both fields, to scaleChange, which informs the owner through OnScaleChange. Values set by
 * code go through selectText with signals blocked, so the methods that set them must report the
 * change themselves. Whether and under which name to save comes from the check box and radio
 * buttons, whose state is kept in TVelmorViewerRegister rather than in the scale file.
 */
#include "viewer/view/tafsettingsframe.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/taffile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

TFraTafSettings::TFraTafSettings(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FraTafSettings"));
    setMinimumSize(256, 125);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* settings = new QGroupBox(QStringLiteral("Settings"), this);
    outer->addWidget(settings);
    auto* v = new QVBoxLayout(settings);

    auto* unitRow = new QHBoxLayout;
    unitRow->addWidget(new QLabel(QStringLiteral("Units in drawing:"), settings));
    cbUnits = new QComboBox(settings);
    units_.FillCombo(*cbUnits);
    unitRow->addWidget(cbUnits);
    v->addLayout(unitRow);

    auto* scale = new QGroupBox(QStringLiteral("Scale"), settings);
    auto* g = new QGridLayout(scale);
    auto makeCombo = [&] {
        auto* c = new QComboBox(scale);
        c->setEditable(true);
        // Typed text does not join the list on Enter; only selectText adds entries.
        c->setInsertPolicy(QComboBox::NoInsert);
        c->addItems({QStringLiteral("1"), QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300")});
        c->setCurrentIndex(0);
        return c;
    };
    lbScaleX = new QLabel(QStringLiteral("X:"), scale);
    lb1X = new QLabel(QStringLiteral("1:"), scale);
    cbScaleX = makeCombo();
    lbScaleY = new QLabel(QStringLiteral("Y:"), scale);
    lb1Y = new QLabel(QStringLiteral("1:"), scale);
    cbScaleY = makeCombo();
    g->addWidget(lbScaleX, 0, 0);
    g->addWidget(lb1X, 0, 1);
    g->addWidget(cbScaleX, 0, 2);
    g->addWidget(lbScaleY, 1, 0);
    g->addWidget(lb1Y, 1, 1);
    g->addWidget(cbScaleY, 1, 2);
    cbxXYSame = new QCheckBox(QStringLiteral("Use same scale for both X and Y"), scale);
    g->addWidget(cbxXYSame, 2, 0, 1, 3);
    v->addWidget(scale);

    cbxSaveToTaf = new QCheckBox(QStringLiteral("Save to .taf file"), settings);
    v->addWidget(cbxSaveToTaf);
    pnlSaveTo = new QWidget(settings);
    auto* p = new QGridLayout(pnlSaveTo);
    p->setContentsMargins(0, 0, 0, 0);
    rbSaveToFilename = new QRadioButton(QStringLiteral("Save to file name"), pnlSaveTo);
    rbSaveToFilename->setChecked(true);
    rbSaveToLayoutName = new QRadioButton(QStringLiteral("Save to layout name"), pnlSaveTo);
    lbFilename = new QLabel(QStringLiteral("(filename.taf)"), pnlSaveTo);
    lbLayoutname = new QLabel(QStringLiteral("(layoutname.taf)"), pnlSaveTo);
    p->addWidget(rbSaveToFilename, 0, 0);
    p->addWidget(lbFilename, 0, 1);
    p->addWidget(rbSaveToLayoutName, 1, 0);
    p->addWidget(lbLayoutname, 1, 1);
    p->setColumnStretch(1, 1);
    // Stays hidden until InitSaveToLayout gets both names. SaveToFile reads this state and ignores
    // the layout choice while the panel is hidden.
    pnlSaveTo->hide();
    v->addWidget(pnlSaveTo);
    resize(width(), 150);

    // Connected only after the widgets are filled, so building the panel raises no change.
    connect(cbUnits, &QComboBox::currentIndexChanged, this, [this] { unitChange(); });
    // With one scale for both, Y is brought up to date before the fields are parsed, so typing 150
    // in X reports 150 and 150. The copy is silent; otherwise each keystroke would be reported
    // twice.
    connect(cbScaleX, &QComboBox::editTextChanged, this, [this] {
        if (cbxXYSame->isChecked())
            selectText(cbScaleY, cbScaleX->currentText());
        convertAndRaise();
    });
    connect(cbScaleY, &QComboBox::editTextChanged, this, [this] { convertAndRaise(); });
    // clicked is emitted for the user's clicks but not for setChecked, so code that sets either
    // box must call the matching method itself.
    connect(cbxXYSame, &QCheckBox::clicked, this, [this] { xyClicked(); });
    connect(cbxSaveToTaf, &QCheckBox::clicked, this, [this] { updateSaveToControls(); });
}

const TVmUnit* TFraTafSettings::DrawingScaleUnit() const { return units_.Selected(*cbUnits); }

double TFraTafSettings::ScaleX() const { return ui::StrToFloat(cbScaleX->currentText()); }
double TFraTafSettings::ScaleY() const { return ui::StrToFloat(cbScaleY->currentText()); }

void TFraTafSettings::selectText(QComboBox* combo, const QString& text)
{
    // Programmatic changes raise nothing of their own.
    const QSignalBlocker block(combo);
    int i = combo->findText(text);
    if (i < 0) {
        // A sorted list: the text goes where string order puts it.
        i = 0;
        // This is text order, not number order: among 1, 100, 200 and 300, "150" goes to index 2,
        // before "200", while "50" goes to the end, after "300".
        while (i < combo->count() && QString::compare(combo->itemText(i), text, Qt::CaseInsensitive) < 0)
            ++i;
        combo->insertItem(i, text);
    }
    combo->setCurrentIndex(i);
    combo->setEditText(text);
}

void TFraTafSettings::showNumber(QComboBox* combo, double value) { selectText(combo, ui::FloatToStr(value)); }

// Takes Y before X, the reverse of scaleChange and OnScaleChange; swapped arguments would compile
// without a word.
void TFraTafSettings::SetNewScale(double scaleY, double scaleX)
{
    showNumber(cbScaleX, scaleX);
    showNumber(cbScaleY, scaleY);
    // Called directly, because showNumber blocks the signals that would otherwise lead here.
    scaleChange(scaleX, scaleY);
}

void TFraTafSettings::scaleChange(double x, double y)
{
    if (OnScaleChange)
        OnScaleChange(this, x, y);
    if (cbxXYSame->isChecked())
        selectText(cbScaleY, cbScaleX->currentText());
}

void TFraTafSettings::unitChange()
{
    // The handler is not called while no unit is selected, so it can rely on a non-null pointer.
    if (OnUnitChange && DrawingScaleUnit())
        OnUnitChange(this, DrawingScaleUnit());
}

void TFraTafSettings::convertAndRaise()
{
    double x = 0, y = 0;
    if (!ui::TryStrToFloat(cbScaleX->currentText(), x) || !ui::TryStrToFloat(cbScaleY->currentText(), y)) {
        // An empty field is a number still being typed: clearing "100" to enter "50" passes
        // through it. No message appears then, and no change is reported until both fields parse
        // again.
        if (!cbScaleX->currentText().isEmpty() && !cbScaleY->currentText().isEmpty())
            ui::MessageDlg(QStringLiteral("Scale not an integer"), ui::mtError, {ui::mbOK});
        return;
    }
    scaleChange(x, y);
}

void TFraTafSettings::xyClicked()
{
    const bool same = cbxXYSame->isChecked();
    if (same) {
        // Without the block, clearing and refilling the list would send passing texts, the empty
        // one among them, through convertAndRaise.
        const QSignalBlocker block(cbScaleY);
        const QString text = cbScaleX->currentText();
        cbScaleY->clear();
        // Y gets a copy of X's whole list, with the entries selectText has added, so that X's
        // current index means the same item in both.
        for (int i = 0; i < cbScaleX->count(); ++i)
            cbScaleY->addItem(cbScaleX->itemText(i));
        cbScaleY->setCurrentIndex(cbScaleX->currentIndex());
        // Set after the index, because text typed in X need not match any item of the list.
        cbScaleY->setEditText(text);
    }
    for (QWidget* w : {static_cast<QWidget*>(lbScaleY), static_cast<QWidget*>(cbScaleY),
                       static_cast<QWidget*>(lbScaleX), static_cast<QWidget*>(lb1Y)})
        w->setEnabled(!same);
}

void TFraTafSettings::InitSaveToLayout(const QString& AFilename, const QString& ALayoutname)
{
    // If either name is empty, the panel and layoutName_ stay as they were; only the enabled state
    // is refreshed.
    if (!AFilename.isEmpty() && !ALayoutname.isEmpty()) {
        layoutName_ = ALayoutname;
        pnlSaveTo->show();
        lbFilename->setText(u'(' + ChangeFileExt(AFilename, QStringLiteral(".taf")) + u')');
        // A layout name that would leave the folder is saved as the document's own file.
        lbLayoutname->setText(u'(' +
                              (IsSafeLayoutName(ALayoutname) ? ChangeFileExt(ALayoutname, QStringLiteral(".taf"))
                                                             : ChangeFileExt(AFilename, QStringLiteral(".taf"))) +
                              u')');
    }
    updateSaveToControls();
}

void TFraTafSettings::updateSaveToControls()
{
    // Enabling follows the check box alone. Whether the panel shows at all is decided in
    // InitSaveToLayout.
    const bool on = cbxSaveToTaf->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(rbSaveToFilename), static_cast<QWidget*>(rbSaveToLayoutName),
                       static_cast<QWidget*>(lbFilename), static_cast<QWidget*>(lbLayoutname)})
        w->setEnabled(on);
}

void TFraTafSettings::storeSaveOptions()
{
    TVelmorViewerRegister reg;
    reg.SetSaveToTafChecked(cbxSaveToTaf->isChecked());
    reg.SetSaveToLayoutNameChecked(rbSaveToLayoutName->isChecked());
}

bool TFraTafSettings::SaveToFile(const QString& AFile, bool AIsRaster, bool& ACreatedFile, bool ASaveToReg)
{
    bool result = false;
    if (cbxSaveToTaf->isChecked()) {
        // The result tells that saving was asked for, not that a file was written: it stays true
        // when no path is found or when the error box below was shown.
        result = true;
        QString taf;
        // isHidden reports the panel's own hide and show. isVisible would also be false while the
        // surrounding window is not on screen.
        if (!pnlSaveTo->isHidden() && rbSaveToLayoutName->isChecked())
            taf = TafFileName(AFile, layoutName_);
        else if (QFileInfo::exists(AFile))
            taf = TafFileName(AFile);
        // Without a document there is no scale file to write.
        if (!taf.isEmpty()) {
            // Must come before UpdateFile, after which the file exists in either case. When no
            // path was found, the caller's value is left untouched.
            ACreatedFile = !QFileInfo::exists(taf);
            try {
                const double x = ScaleX(), y = ScaleY();
                const TVmUnit* unit = DrawingScaleUnit();
                // Loads the present content first, so the section for the other kind of document
                // survives the save.
                TProfileFile file(taf);
                const QString section = TafSection(AIsRaster);
                // -1 stands for "no unit", the same value that ReadTafValues gives for a missing
                // entry.
                file.WriteInteger(section, QStringLiteral("Units"), unit ? unit->TafUnit() : -1);
                file.WriteFloat(section, QStringLiteral("XScale"), x);
                file.WriteFloat(section, QStringLiteral("YScale"), y);
                // The only step that changes the disk: an exception in any line before it leaves
                // the old file as it was.
                file.UpdateFile();
            } catch (const std::exception&) {
                ui::MessageDlg(QStringLiteral("Occured an error when saving values to taf file."), ui::mtError,
                               {ui::mbOK});
            }
        }
    }
    if (ASaveToReg)
        storeSaveOptions();
    return result;
}

void TFraTafSettings::SaveToFiles(const QStringList& AList, bool AIsRaster)
{
    if (cbxSaveToTaf->isChecked()) {
        for (const QString& f : AList) {
            bool created = false;
            // Passes false so that the options are stored once after the loop, not once for each
            // file. A failure shows its message and the loop goes on with the next document.
            SaveToFile(f, AIsRaster, created, false);
        }
    }
    storeSaveOptions();
}

bool TFraTafSettings::LoadFromFile(const QString& AFile, bool AIsRaster, const QString& AActiveLayoutName)
{
    bool result = false;
    if (QFileInfo::exists(AFile)) {
        QString taf = TafFileName(AFile, AActiveLayoutName);
        // The layout's own file has priority; without one, the document's file supplies the
        // values.
        if (!QFileInfo::exists(taf))
            taf = TafFileName(AFile);
        if (QFileInfo::exists(taf)) {
            try {
                // Reading finishes before the first widget is touched, so an unreadable file
                // leaves the panel's values alone.
                const TafValues v = ReadTafValues(TProfileFile(taf), AIsRaster);
                units_.SelectCode(*cbUnits, v.units);
                // A scale the file does not hold keeps the text already in the field.
                if (v.xScale != -1)
                    showNumber(cbScaleX, v.xScale);
                if (v.yScale != -1)
                    showNumber(cbScaleY, v.yScale);
                // showNumber raised nothing, so the loaded unit and scales are reported here, once
                // both fields are filled.
                unitChange();
                convertAndRaise();
                if (v.xScale == v.yScale) {
                    cbxXYSame->setChecked(true);
                    // Needed since setChecked emits no clicked: with 100 and 100 in the file, this
                    // call copies X's list to Y and disables the Y field.
                    xyClicked();
                }
                result = true;
            } catch (const std::exception&) {
                ui::MessageDlg(QStringLiteral("Occured an error when loading values from taf file."), ui::mtError,
                               {ui::mbOK});
            }
        }
    }
    // The saved options are applied even when no scale file was found, and have no effect on the
    // result.
    try {
        TVelmorViewerRegister reg;
        cbxSaveToTaf->setChecked(reg.SaveToTafChecked());
        (reg.SaveToLayoutNameChecked() ? rbSaveToLayoutName : rbSaveToFilename)->setChecked(true);
    } catch (const std::exception&) {
        // When the options cannot be read, the panel falls back to not saving, with the file name
        // as the preset choice.
        cbxSaveToTaf->setChecked(false);
        rbSaveToFilename->setChecked(true);
    }
    updateSaveToControls();
    return result;
}

void TFraTafSettings::LoadFromFiles(const QStringList& AList, bool AIsRaster)
{
    // Only the first document's values are shown, although SaveToFiles writes the panel's values
    // for every document in its list. An empty list changes nothing, not even the save options.
    if (!AList.isEmpty())
        LoadFromFile(AList.front(), AIsRaster, QString());
}
