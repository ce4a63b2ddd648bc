/*
 * Lets the user edit one TSaveAsSetting and writes it back on OK. FSizes runs parallel to
 * cbSizeFormats, with entry 0 holding the custom size, and the size note is worked out from the
 * selected entry rather than from the edit text. Typing goes into entry 0 through editChange,
 * while showSizeInUnit writes the selected entry back into the edits with FUpdating set, so that
 * the two do not trigger one another. ShowSaveAsSetting fills the format list, which the
 * constructor leaves empty, and the dialog calls CheckForm before SaveSaveAsSetting.
 */
#include "viewer/print/framesaveassettings.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmhelp.h"
#include "viewer/view/dialogbuttons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace {

const char kNotValid[] = "Value is not valid. Must be an integer";

// The row order is also the order of cbSizeFormats and FSizes. The custom row must stay first
// because index 0 is tested for it, and its name must match the text editChange compares with.
const struct {
    const char* name;
    int width, height;
} kSizes[] = {
    {"Custom size", 1024, 768},
    {"ISO A0 (1189 x 841 mm)", 1189, 841},
    {"ISO A1 (841 x 594 mm)", 841, 594},
    {"ISO A1F (594 x 1189 mm)", 594, 1189},
    {"ISO A2 (594 x 420 mm)", 594, 420},
    {"ISO A3 (420 x 297 mm)", 420, 297},
    {"ISO A3F (297 x 594 mm)", 297, 594},
    {"ISO A4 (210 x 297 mm)", 210, 297},
    {"ISO A5 (210 x 148 mm)", 210, 148},
    {"ISO A6 (148 x 105 mm)", 148, 105},
    {"ISO B0 (1414 x 1000 mm)", 1414, 1000},
    {"ISO B1 (1000 x 707 mm)", 1000, 707},
    {"ISO B2 (707 x 500 mm)", 707, 500},
    {"ISO B3 (500 x 353 mm)", 500, 353},
    {"ISO B4 (353 x 250 mm)", 353, 250},
    {"ISO B5 (250 x 176 mm)", 250, 176},
    {"ISO B6 (176 x 125 mm)", 176, 125},
    {"ISO C6 (229 x 162 mm)", 229, 162},
};

// The bits become the item data of cbRasterTypes, so depths are looked up by value and not by
// position, which shifts when a format offers fewer of them.
const struct {
    const char* name;
    int bits;
} kRasterTypes[] = {
    {"(1 bit) Monochrome", 1},
    {"(4 bit) 16 colors", 4},
    {"(8 bit) 256 colors", 8},
    {"(24 bit) True color", 24},
};

// The cast drops a fraction, so callers round first. The finite test comes before the sign test:
// minus infinity raises, while -5 gives 1.
int atLeastOne(double v)
{
    if (!std::isfinite(v) || v >= double(INT_MAX))
        throw EConvertError(kNotValid);
    return v <= 0 ? 1 : int(v);
}

// Only digits and backspace reach the edit; keys without text (arrows, delete) pass.
class DigitsOnly : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key. Control characters are not printable and pass, and
    // showSizeInUnit writes fractions such as 8.27, so the code that reads the edits must still
    // cope with text that is not a whole number.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (!text.isEmpty() && !(text.size() == 1 && (text[0].isDigit() || text[0] == u'\b')) &&
                text[0].isPrint())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Takes the part before the first "="; a line without one is returned whole.
QString nameOf(const QString& line) { return line.section(u'=', 0, 0); }

// Whole millimetres of a length, halves to even.
int roundedMm(double mm)
{
    // The range is tested before rounding, so rtl::Round is handed a finite number within the int
    // range.
    if (!std::isfinite(mm) || std::fabs(mm) >= double(INT_MAX))
        throw EConvertError(kNotValid);
    return atLeastOne(double(rtl::Round(mm)));
}

}  // namespace

// Rounds up, so a partly covered dot counts: 210 mm at 300 dpi is 2480.3 and gives 2481. DotsToMm
// rounds to nearest and takes 2481 back to 210.
int MmToDots(double dpi, int mm) { return atLeastOne(std::ceil(dpi * mm / 25.4)); }

// With a dpi of 0 the division gives infinity, which roundedMm turns into EConvertError.
int DotsToMm(double dpi, int dots) { return roundedMm(dots * 25.4 / dpi); }

int InchToMm(double inches) { return roundedMm(inches * 25.4); }

// 26110044 bytes are divided twice to 24.9005; the fraction is above a tenth, so two decimals give
// 24.90 MB in a locale with a decimal point. 125000 bytes become 122.07 and lose the decimals.
QString FormatByteSize(double bytes)
{
    static const char* const units[] = {" byte", " kB", " MB", " GB"};
    int divisions = 0;
    double value = bytes;
    while (divisions < 3 && std::trunc(value / 1024) != 0) {
        value /= 1024;
        ++divisions;
    }
    int decimals = 0;
    if (10 * (value - std::trunc(value)) > 1)
        decimals = divisions == 1 ? 1 : divisions >= 2 ? 2 : 0;
    QLocale locale = ui::userLocale();
    // Grouping is switched on for values from 1000 up, which occur below the next division at 1024
    // and, in GB, without an upper limit.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals) + QLatin1String(units[divisions]);
}

std::vector<int> OfferedRasterBits(const QString& format)
{
    static const struct {
        const char* name;
        std::vector<int> bits;
    } table[] = {
        {"Acrobat PDF", {1, 8, 24}},
        {"CALS Raster Format", {1}},
        {"Intergraph Raster Type 24", {1}},
        {"Tagged Image File Format", {1, 8, 24}},
        {"Windows Bitmap Format", {1, 8, 24}},
        {"JPEG File Interchange Format", {24}},
        {"Portable Network Graphics Format", {24}},
    };
    // The whole name must match, apart from case. A name with any addition falls through to the
    // full list below.
    for (const auto& row : table)
        if (format.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0)
            return row.bits;
    return {1, 4, 8, 24};
}

std::optional<double> UncompressedBytes(int bits, int w, int h)
{
    // One factor is widened first so that the product is formed in 64 bits: 50000 x 50000 is
    // 2500000000, which an int could not hold, and gives the empty result.
    const std::int64_t product = std::int64_t(w) * h;
    if (product > INT32_MAX || product < INT32_MIN)
        return std::nullopt;
    // Dividing by 8.0 keeps fractions of a byte per dot, 0.125 for 1 bit. Row padding and file
    // headers are not counted.
    return bits / 8.0 * double(product);
}

TFraSaveAsSettings::TFraSaveAsSettings(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("FraSaveAsSettings"));
    setMinimumWidth(460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlBackground = new QWidget(this);
    outer->addWidget(pnlBackground);
    auto* v = new QVBoxLayout(pnlBackground);

    auto* formatRow = new QHBoxLayout;
    auto* formatLabel = new QLabel(QStringLiteral("Destination format: "), pnlBackground);
    cbFormat = new QComboBox(pnlBackground);
    cbFormat->setMaxVisibleItems(15);
    cbFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbRasterize = new QCheckBox(QStringLiteral("Rasterize"), pnlBackground);
    cbRasterize->setChecked(true);
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(cbFormat, 1);
    formatRow->addWidget(cbRasterize);
    v->addLayout(formatRow);

    gbRasterSettings = new QGroupBox(QStringLiteral("Raster settings"), pnlBackground);
    v->addWidget(gbRasterSettings);
    auto* rv = new QGridLayout(gbRasterSettings);
    cbRasterTypes = new QComboBox(gbRasterSettings);
    rv->addWidget(new QLabel(QStringLiteral("Raster type: "), gbRasterSettings), 0, 0);
    rv->addWidget(cbRasterTypes, 0, 1);
    edFileSize = new QLineEdit(gbRasterSettings);
    edFileSize->setReadOnly(true);
    rv->addWidget(new QLabel(QStringLiteral("Note: size of file, if saved uncompressed:"), gbRasterSettings), 1, 0);
    rv->addWidget(edFileSize, 1, 1);

    gbSelectImageSize = new QGroupBox(QStringLiteral("Select image size"), gbRasterSettings);
    rv->addWidget(gbSelectImageSize, 2, 0, 1, 2);
    auto* sg = new QGridLayout(gbSelectImageSize);
    cbUseDocumentSize = new QCheckBox(QStringLiteral("Use document image size"), gbSelectImageSize);
    cbUseDocumentSize->setChecked(true);
    sg->addWidget(cbUseDocumentSize, 0, 0, 1, 3);
    cbSizeFormats = new QComboBox(gbSelectImageSize);
    cbSizeFormats->setMaxVisibleItems(20);
    sg->addWidget(cbSizeFormats, 1, 0, 1, 3);
    sg->addWidget(new QLabel(QStringLiteral("Dots per inch:"), gbSelectImageSize), 2, 0);
    editDPI = new QLineEdit(QStringLiteral("300"), gbSelectImageSize);
    sg->addWidget(editDPI, 2, 1);
    rbPortrait = new QRadioButton(QStringLiteral("Portrait"), gbSelectImageSize);
    rbPortrait->setChecked(true);
    rbLandscape = new QRadioButton(QStringLiteral("Landscape"), gbSelectImageSize);
    sg->addWidget(rbPortrait, 3, 0);
    sg->addWidget(rbLandscape, 3, 1);

    grpFormat = new QGroupBox(QStringLiteral("Custom size"), gbSelectImageSize);
    sg->addWidget(grpFormat, 4, 0, 1, 3);
    auto* cg = new QGridLayout(grpFormat);
    rbDots = new QRadioButton(QStringLiteral("Dots"), grpFormat);
    rbDots->setChecked(true);
    rbMm = new QRadioButton(QStringLiteral("mm"), grpFormat);
    rbInch = new QRadioButton(QStringLiteral("Inches"), grpFormat);
    cg->addWidget(rbDots, 0, 0);
    cg->addWidget(rbMm, 0, 1);
    cg->addWidget(rbInch, 0, 2);
    cg->addWidget(new QLabel(QStringLiteral("Width:"), grpFormat), 1, 0);
    EditWidth = new QLineEdit(grpFormat);
    EditWidth->setEnabled(false);
    cg->addWidget(EditWidth, 1, 1, 1, 2);
    cg->addWidget(new QLabel(QStringLiteral("Height:"), grpFormat), 2, 0);
    EditHeight = new QLineEdit(grpFormat);
    EditHeight->setEnabled(false);
    cg->addWidget(EditHeight, 2, 1, 1, 2);
    cbMaintainRatio = new QCheckBox(QStringLiteral("Maintain original aspect ratio"), grpFormat);
    cbMaintainRatio->setEnabled(false);
    cg->addWidget(cbMaintainRatio, 3, 0, 1, 3);
    v->addStretch(1);

    // The lists are filled before the signals are connected further down, because adding the first
    // item to an empty combo box selects it and would already run the handlers.
    for (const auto& s : kSizes) {
        FSizes.emplace_back(s.width, s.height);
        cbSizeFormats->addItem(QString::fromLatin1(s.name));
    }
    for (const auto& t : kRasterTypes)
        cbRasterTypes->addItem(QString::fromLatin1(t.name), t.bits);
    cbRasterTypes->setCurrentIndex(0);
    // Each filter is a child of its edit and is destroyed with it.
    for (QLineEdit* e : {editDPI, EditWidth, EditHeight})
        e->installEventFilter(new DigitsOnly(e));

    GetRasterSaveFilters(FRasterFilters, RxEngine);
    GetVectorSaveFilters(FVectorFilters, RxEngine);

    // The activated and clicked signals come from the user alone, so setting these controls in
    // code needs no guard. The textChanged and currentIndexChanged signals also follow changes
    // made in code, which is why FUpdating and QSignalBlocker are used for them.
    connect(cbFormat, &QComboBox::activated, this, [this] { SetDestinationFormat(cbFormat->currentText()); });
    connect(cbRasterize, &QCheckBox::clicked, this, [this] { rasterizeClick(); });
    connect(cbRasterTypes, &QComboBox::currentIndexChanged, this, [this] { updateFileSizeNote(); });
    // SetUseDocumentSize goes first: it selects the custom entry or none, and takeSizeFromEdits
    // then builds on that selection.
    connect(cbUseDocumentSize, &QCheckBox::clicked, this, [this] {
        SetUseDocumentSize();
        takeSizeFromEdits();
    });
    connect(cbSizeFormats, &QComboBox::currentIndexChanged, this, [this] {
        if (!FUpdating)
            sizeFormatsChange();
    });
    // The dots of a paper size depend on the resolution, so the edits are refilled. A custom size
    // with stored dots keeps them whatever is typed here.
    connect(editDPI, &QLineEdit::textChanged, this, [this] {
        if (FUpdating)
            return;
        showSizeInUnit();
        if (!rbDots->isChecked())
            updateFileSizeNote();
    });
    // The new text comes from the size item and not from the old text, so going from dots to mm
    // and back shows the same dots again.
    for (QRadioButton* b : {rbDots, rbMm, rbInch})
        connect(b, &QRadioButton::clicked, this, [this] { showSizeInUnit(); });
    connect(EditWidth, &QLineEdit::textChanged, this, [this] { editChange(false); });
    connect(EditHeight, &QLineEdit::textChanged, this, [this] { editChange(true); });
    connect(cbMaintainRatio, &QCheckBox::clicked, this, [this] { maintainRatioClick(); });
}

TFraSaveAsSettings::~TFraSaveAsSettings() = default;

// A setting handed in through SetSaveAsSetting stays the caller's and must outlive its use here;
// only the default one is owned. If the pointer is reset to null, the next call makes a new
// default and destroys the earlier one.
TSaveAsSetting* TFraSaveAsSettings::SaveAsSetting()
{
    if (!FSaveAsSetting) {
        FOwnedSetting = std::make_unique<TSaveAsSetting>();
        FSaveAsSetting = FOwnedSetting.get();
    }
    return FSaveAsSetting;
}

// The pointer leads into FSizes, which keeps its length after the constructor, so it stays valid;
// entry 0 is overwritten in place. Null is the normal result while the document size is used, as
// the index is then -1.
const TSizeItem* TFraSaveAsSettings::SelectedSize() const
{
    const int i = cbSizeFormats->currentIndex();
    return i >= 0 && std::size_t(i) < FSizes.size() ? &FSizes[std::size_t(i)] : nullptr;
}

// The tick alone is not enough: enableControls enables the box just for the custom size, so a tick
// left over under another choice has no effect.
bool TFraSaveAsSettings::aspectKept() const { return cbMaintainRatio->isChecked() && cbMaintainRatio->isEnabled(); }

int TFraSaveAsSettings::selectedBits() const
{
    const QVariant bits = cbRasterTypes->currentData();
    return bits.isValid() ? bits.toInt() : 1;
}

std::optional<double> TFraSaveAsSettings::dpi() const
{
    double v = 0;
    // Written as !(v > 0) so that NaN is turned down as well as zero and negative numbers.
    if (!ui::TryStrToFloat(editDPI->text(), v) || !(v > 0) || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// In inches 8.27 gives 210; in dots 2481 at 300 dpi gives 210 too.
int TFraSaveAsSettings::editMm(const QLineEdit* edit) const
{
    const QString text = edit->text();
    // The text "1" marks the side that follows from the aspect ratio, so it stays 1 in whatever
    // unit; converted from inches it would become 25.
    if (text.isEmpty() || text == QLatin1String("1"))
        return 1;
    try {
        const double v = ui::StrToFloat(text);
        if (rbInch->isChecked())
            return InchToMm(v);
        if (rbDots->isChecked())
            return DotsToMm(ui::StrToFloat(editDPI->text()), atLeastOne(double(rtl::Round(v))));
        return atLeastOne(double(rtl::Round(v)));
    } catch (const std::exception&) {
        ui::MessageDlg(QString::fromLatin1(kNotValid), ui::mtError, {ui::mbOK});
        return 1;
    }
}

int TFraSaveAsSettings::editDots(const QLineEdit* edit) const
{
    // Other units go through whole millimetres. editMm reports its own failures and returns 1, so
    // this catch is for the resolution and the conversion to dots.
    if (!rbDots->isChecked()) {
        try {
            return MmToDots(ui::StrToFloat(editDPI->text()), editMm(edit));
        } catch (const std::exception&) {
            ui::MessageDlg(QString::fromLatin1(kNotValid), ui::mtError, {ui::mbOK});
            return 1;
        }
    }
    try {
        return edit->text().isEmpty() ? 1 : atLeastOne(double(rtl::Round(ui::StrToFloat(edit->text()))));
    } catch (const std::exception&) {
        ui::MessageDlg(QString::fromLatin1(kNotValid), ui::mtError, {ui::mbOK});
        return 1;
    }
}

QSize TFraSaveAsSettings::itemDots(const TSizeItem& item, double dpi) const
{
    // Dots that were typed win over the millimetres, which are rounded: 2480 dots at 300 dpi are
    // stored as 210 mm and would come back as 2481.
    if (item.Dots)
        return *item.Dots;
    return QSize(MmToDots(dpi, item.Width), MmToDots(dpi, item.Height));
}

// Adjusts the list of depths to the format; it does not select the format in cbFormat. The shown
// depth must be read before the list is cleared. It is kept if offered, else the first one is
// taken: from 4 bits, Acrobat PDF goes to 1 bit, while 24 bits stay.
void TFraSaveAsSettings::SetDestinationFormat(const QString& Value)
{
    if (Value.isEmpty())
        return;
    const int shown = selectedBits();
    const std::vector<int> offered = OfferedRasterBits(Value);
    {
        // Blocked so that the note is worked out once, after the list is complete, and not for
        // each change of index.
        const QSignalBlocker block(cbRasterTypes);
        cbRasterTypes->clear();
        for (const auto& t : kRasterTypes)
            if (std::find(offered.begin(), offered.end(), t.bits) != offered.end())
                cbRasterTypes->addItem(QString::fromLatin1(t.name), t.bits);
        const int keep = cbRasterTypes->findData(shown);
        cbRasterTypes->setCurrentIndex(keep >= 0 ? keep : 0);
    }
    updateFileSizeNote();
}

void TFraSaveAsSettings::SetIsReadOnly(bool Value)
{
    // The flag is kept because enableControls reads it and would otherwise enable the raster
    // groups again at the next refresh.
    FIsReadOnly = Value;
    if (Value)
        for (QWidget* w : std::initializer_list<QWidget*>{gbRasterSettings, grpFormat, gbSelectImageSize, pnlBackground})
            EnableChildControls(w, false);
}

// Keeps the shown format if the other list has it too, otherwise takes the first, or none for an
// empty list. No handler runs on this change, so a caller that needs matching depths must call
// SetDestinationFormat afterwards.
void TFraSaveAsSettings::fillFormats(bool raster)
{
    const QString shown = cbFormat->currentText();
    const QStringList& list = raster ? FRasterFilters : FVectorFilters;
    cbFormat->clear();
    for (const QString& line : list)
        cbFormat->addItem(nameOf(line));
    const int keep = cbFormat->findText(shown);
    cbFormat->setCurrentIndex(keep >= 0 ? keep : (cbFormat->count() ? 0 : -1));
}

void TFraSaveAsSettings::ShowSaveAsSetting()
{
    {
        // Without the blockers the first setText would run editChange or showSizeInUnit while the
        // other edits still hold old values.
        const QSignalBlocker b1(editDPI), b2(EditWidth), b3(EditHeight);
        if (FSaveAsSetting) {
            const TSaveAsSetting& s = *FSaveAsSetting;
            editDPI->setText(QString::number(s.dpi()));
            EditHeight->setText(QString::number(s.Height()));
            EditWidth->setText(QString::number(s.Width()));
            cbMaintainRatio->setChecked(s.MaintainAspectRatio());
            cbUseDocumentSize->setChecked(s.UseDocumentSize());
        } else {
            editDPI->setText(QStringLiteral("50"));
            EditHeight->setText(QStringLiteral("768"));
            EditWidth->setText(QStringLiteral("1024"));
            cbMaintainRatio->setChecked(false);
            cbUseDocumentSize->setChecked(false);
        }
    }
    // These two calls need the edits and the check box filled in above: the first selects the
    // custom entry or none, the second reads the edits and may move on to a paper size.
    SetUseDocumentSize();
    takeSizeFromEdits();
    if (FSaveAsSetting) {
        const TSaveAsSetting& s = *FSaveAsSetting;
        cbRasterize->setChecked(s.Rasterize());
        fillFormats(s.Rasterize());
        // The depth is selected before SetDestinationFormat runs below, which carries the selected
        // depth over into the new list.
        const int bits = cbRasterTypes->findData(s.bpp());
        cbRasterTypes->setCurrentIndex(bits >= 0 ? bits : 0);
        // Comes after takeSizeFromEdits, which sets the orientation from the sides of the size;
        // the saved orientation has to win.
        rbPortrait->setChecked(s.IsPortrait());
        rbLandscape->setChecked(!s.IsPortrait());
        // MatchFixedString compares the whole text without regard to case.
        const int format = cbFormat->findText(s.CurrentSaveAsFormat(), Qt::MatchFixedString);
        if (format >= 0) {
            cbFormat->setCurrentIndex(format);
            SetDestinationFormat(cbFormat->currentText());
        } else if (cbFormat->count()) {
            cbFormat->setCurrentIndex(0);
        }
    } else {
        cbRasterTypes->setCurrentIndex(0);
        rbPortrait->setChecked(true);
        fillFormats(cbRasterize->isChecked());
    }
    enableControls();
    updateFileSizeNote();
}

void TFraSaveAsSettings::SetUseDocumentSize()
{
    {
        // An unblocked change would run sizeFormatsChange and overwrite the edits before
        // takeSizeFromEdits has read them.
        const QSignalBlocker block(cbSizeFormats);
        cbSizeFormats->setCurrentIndex(cbUseDocumentSize->isChecked() ? -1 : 0);
    }
    enableControls();
}

// Has to run after a change of the read-only flag, of either check box or of the selected size. It
// affects results as well as looks, since aspectKept depends on whether cbMaintainRatio is
// enabled.
void TFraSaveAsSettings::enableControls()
{
    const bool raster = !FIsReadOnly && cbRasterize->isChecked();
    gbRasterSettings->setEnabled(raster);
    gbSelectImageSize->setEnabled(raster);
    const bool sizes = raster && !cbUseDocumentSize->isChecked();
    grpFormat->setEnabled(sizes);
    cbSizeFormats->setEnabled(sizes);
    // The custom size gives its orientation by its sides; a paper size may be turned.
    const bool custom = sizes && cbSizeFormats->currentIndex() == 0;
    const bool paper = sizes && cbSizeFormats->currentIndex() > 0;
    cbMaintainRatio->setEnabled(custom);
    EditWidth->setEnabled(custom);
    EditHeight->setEnabled(custom);
    rbPortrait->setEnabled(paper);
    rbLandscape->setEnabled(paper);
}

// Expects SetUseDocumentSize to have run, so that the custom entry is selected if no paper size
// matches. Entry 0 is stored even when the document size is used.
void TFraSaveAsSettings::takeSizeFromEdits()
{
    TSizeItem custom(editMm(EditWidth), editMm(EditHeight));
    if (rbDots->isChecked())
        custom.Dots = QSize(editDots(EditWidth), editDots(EditHeight));
    FSizes[0] = custom;
    if (cbUseDocumentSize->isChecked())
        return;
    // An ISO entry only when it is exactly the size typed; in dots that means the same dots.
    const std::optional<double> d = dpi();
    for (std::size_t i = 1; i < FSizes.size(); ++i) {
        const TSizeItem& iso = FSizes[i];
        if (iso.Width != custom.Width || iso.Height != custom.Height)
            continue;
        // At 300 dpi, 2481 x 3508 dots are 210 x 297 mm and exactly the dots of ISO A4, so A4 is
        // selected. 2480 x 3508 also rounds to 210 x 297 mm but differs in dots and stays custom.
        if (custom.Dots && (!d || itemDots(iso, *d) != *custom.Dots))
            continue;
        // Blocked because sizeFormatsChange is called once after the loop, whether or not an entry
        // matched.
        const QSignalBlocker block(cbSizeFormats);
        cbSizeFormats->setCurrentIndex(int(i));
        break;
    }
    sizeFormatsChange();
}

void TFraSaveAsSettings::sizeFormatsChange()
{
    const TSizeItem* item = SelectedSize();
    if (!item)
        return;
    // Equal sides count as landscape.
    if (item->Width < item->Height)
        rbPortrait->setChecked(true);
    else
        rbLandscape->setChecked(true);
    if (cbSizeFormats->currentIndex() != 0)
        cbMaintainRatio->setChecked(false);
    // The controls come first because showSizeInUnit asks aspectKept, which looks at the enabled
    // state just set.
    enableControls();
    showSizeInUnit();
}

void TFraSaveAsSettings::showSizeInUnit()
{
    const TSizeItem* item = SelectedSize();
    const std::optional<double> d = dpi();
    // Only dots need the resolution; mm and inches can be shown without a valid one.
    if (!item || (rbDots->isChecked() && !d))
        return;
    QString w, h;
    try {
        if (rbInch->isChecked()) {
            // Rounds to hundredths of an inch: 210 mm is 826.77 hundredths and shows as 8.27.
            w = ui::FloatToStr(double(rtl::Round(item->Width / 25.4 * 100)) / 100);
            h = ui::FloatToStr(double(rtl::Round(item->Height / 25.4 * 100)) / 100);
        } else if (rbMm->isChecked()) {
            w = QString::number(item->Width);
            h = QString::number(item->Height);
        } else {
            const QSize dots = itemDots(*item, *d);
            w = QString::number(dots.width());
            h = QString::number(dots.height());
        }
    } catch (const std::exception&) {
        return;   // the edits stay as they were
    }
    // The marker side must read "1" in every unit; as inches it would otherwise appear as 0.04 and
    // no longer be recognised.
    if (aspectKept()) {
        if (item->Width == 1)
            w = QStringLiteral("1");
        if (item->Height == 1)
            h = QStringLiteral("1");
    }
    // Keeps editChange from reading the rounded text back into the custom size, which would shift
    // it at each change of unit.
    FUpdating = true;
    EditWidth->setText(w);
    EditHeight->setText(h);
    FUpdating = false;
    updateFileSizeNote();
}

void TFraSaveAsSettings::editChange(bool height)
{
    if (FUpdating)
        return;
    if (cbSizeFormats->currentText().compare(QLatin1String("Custom size"), Qt::CaseInsensitive) == 0) {
        TSizeItem& custom = FSizes[0];
        QLineEdit* edit = height ? EditHeight : EditWidth;
        QLineEdit* other = height ? EditWidth : EditHeight;
        // With the ratio kept, typing 500 as the width turns the height into "1", so one side
        // leads. Typing "1" itself leaves the other side alone, or both would end up as 1.
        // FUpdating stops the other edit from answering with a change of its own.
        if (aspectKept() && edit->text() != QLatin1String("1")) {
            FUpdating = true;
            other->setText(QStringLiteral("1"));
            FUpdating = false;
            (height ? custom.Width : custom.Height) = 1;
        }
        (height ? custom.Height : custom.Width) = editMm(edit);
        // In mm or inches the old dots must go, since itemDots prefers them and would go on
        // returning the earlier size.
        if (rbDots->isChecked())
            custom.Dots = QSize(EditWidth->text() == QLatin1String("1") ? 1 : editDots(EditWidth),
                                EditHeight->text() == QLatin1String("1") ? 1 : editDots(EditHeight));
        else
            custom.Dots.reset();
    }
    updateFileSizeNote();
}

void TFraSaveAsSettings::maintainRatioClick()
{
    if (!cbMaintainRatio->isChecked())
        return;
    auto rounded = [](const QLineEdit* e) {
        double v = 0;
        return ui::TryStrToFloat(e->text(), v) && std::isfinite(v) ? v : 0.0;
    };
    // The larger side is kept and the smaller one follows: 1024 x 768 becomes 1024 x 1, and equal
    // sides give up the height. FUpdating is left unset here so that editChange stores the 1 in
    // the custom size.
    if (rounded(EditWidth) < rounded(EditHeight))
        EditWidth->setText(QStringLiteral("1"));
    else
        EditHeight->setText(QStringLiteral("1"));
}

void TFraSaveAsSettings::rasterizeClick()
{
    // The list is switched first, because SetDestinationFormat takes the format now selected in
    // it.
    fillFormats(cbRasterize->isChecked());
    SetDestinationFormat(cbFormat->currentText());
    enableControls();
    sizeFormatsChange();
}

void TFraSaveAsSettings::updateFileSizeNote()
{
    const TSizeItem* item = SelectedSize();
    const std::optional<double> d = dpi();
    if (!item || !d)
        return;
    try {
        QSize dots = itemDots(*item, *d);
        // A side that follows from the ratio is counted as equal to the other: 1024 x 1 is taken
        // as 1024 x 1024, which at 1 bit is 131072 bytes or 128 kB.
        if (aspectKept() && item->Width == 1)
            dots.setWidth(dots.height());
        if (aspectKept() && item->Height == 1)
            dots.setHeight(dots.width());
        // The result is empty above 2147483647 dots, which at the lowest depth of 1 bit already
        // come to 256 MB.
        const std::optional<double> bytes = UncompressedBytes(selectedBits(), dots.width(), dots.height());
        edFileSize->setText(bytes ? FormatByteSize(*bytes) : QStringLiteral("Larger than 256 MB"));
    } catch (const std::exception&) {
        edFileSize->clear();
    }
}

// Sizes are saved in dots whatever unit is shown. Without a setting nothing is saved, and none is
// created here.
void TFraSaveAsSettings::SaveSaveAsSetting()
{
    if (!FSaveAsSetting)
        return;
    TSaveAsSetting& s = *FSaveAsSetting;
    try {
        s.Setdpi(rtl::RoundToInt(ui::StrToFloat(editDPI->text())));
    } catch (const std::exception&) {
        ui::MessageDlg(QString::fromLatin1(kNotValid), ui::mtError, {ui::mbOK});
        s.Setdpi(1);
    }
    // The marker 1 is saved as it is; sent through editDots with mm chosen it would become 12 dots
    // at 300 dpi.
    const bool aspect = aspectKept();
    s.SetHeight(aspect && EditHeight->text() == QLatin1String("1") ? 1 : editDots(EditHeight));
    s.SetWidth(aspect && EditWidth->text() == QLatin1String("1") ? 1 : editDots(EditWidth));
    s.Setbpp(selectedBits());
    s.SetRasterize(cbRasterize->isChecked());
    s.SetIsPortrait(rbPortrait->isChecked());
    s.SetMaintainAspectRatio(cbMaintainRatio->isChecked());
    s.SetUseDocumentSize(cbUseDocumentSize->isChecked());
    // With no format selected, the setting keeps the one it had.
    if (!cbFormat->currentText().isEmpty())
        s.SetCurrentSaveAsFormat(cbFormat->currentText());
}

// Tests for empty text alone. Other text that cannot be converted is reported during saving and
// replaced by 1.
bool TFraSaveAsSettings::CheckForm()
{
    const std::pair<QLineEdit*, const char*> fields[] = {{editDPI, "DPI"}, {EditHeight, "Height"}, {EditWidth, "Width"}};
    for (const auto& [edit, name] : fields) {
        if (edit->text().isEmpty()) {
            ui::MessageDlg(QStringLiteral("Value for %1 is not valid. Must be an integer").arg(QLatin1String(name)),
                           ui::mtError, {ui::mbOK});
            return false;
        }
    }
    return true;
}

TFrmSaveAsSettings::TFrmSaveAsSettings(QWidget* AOwner, bool AShowHelpButton) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("FrmSaveAsSettings"));
    setWindowTitle(QStringLiteral("Convert settings"));
    setMinimumSize(468, 362);
    auto* v = new QVBoxLayout(this);
    FraSaveAsSettings = new TFraSaveAsSettings(this);
    v->addWidget(FraSaveAsSettings, 1);
    v->addLayout(DialogButtonRow(this, btnOk, btnCancel, &btnHelp));
    // The button exists in both cases and is merely hidden, so connecting it below needs no test.
    btnHelp->setVisible(AShowHelpButton);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp(helpctx::kSaveAsSettings); });
}

// The setting must live until the dialog has closed, as done writes to it. Null shows the default
// values.
void TFrmSaveAsSettings::SetSaveAsSetting(TSaveAsSetting* Value)
{
    FraSaveAsSettings->SetSaveAsSetting(Value);
    FraSaveAsSettings->ShowSaveAsSetting();
}

void TFrmSaveAsSettings::done(int r)
{
    if (r == Accepted) {
        // Returning without the base call is what keeps the dialog open. Saving comes before
        // QDialog::done, so the setting is up to date when exec returns.
        if (!FraSaveAsSettings->CheckForm())
            return;
        if (!FraSaveAsSettings->IsReadOnly())
            FraSaveAsSettings->SaveSaveAsSetting();
    }
    QDialog::done(r);
}
