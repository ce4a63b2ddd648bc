/*
 * Shows the shared markup properties in one group box and carries them between the fields and two
 * stores: the markup object and the registry settings. Each load fills the layer list, the widths,
 * the colour and the font label, then reports the result through OnFontChanged; each save reads
 * the same fields back. The text height is not in a field: it lives in FFontHeightInMm, while the
 * label shows the font at a fixed size. A load has to come before a save, because the layer list
 * is empty and the document pointer null until then.
 */
#include "viewer/view/framerededitgeneral.h"

#include "engine/rxredline.h"
#include "platform/ui/colorbox.h"
#include "platform/ui/dialogs.h"
#include "platform/win/rtl.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmregister.h"

#include <QComboBox>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Point size of the sample label, whatever the markup height is, so a tall markup font cannot
// stretch the row.
constexpr int kLabelFontSize = 8;
// Height with both optional rows shown; updateMinimumHeight subtracts the hidden ones.
constexpr int kMinimumHeight = 164;
// A COLORREF keeps red in its lowest byte.
constexpr ui::COLORREF kRed = 0x0000FF;

// Raises EConvertError on text that is not an integer, so callers decide whether to catch it.
int widthOf(const QLineEdit* edit) { return rtl::StrToInt(edit->text().toStdString()); }

}  // namespace

TFraRedEditGeneral::TFraRedEditGeneral(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FraRedEditGeneral"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("General"), this);
    outer->addWidget(group);
    auto* grid = new QGridLayout(group);

    grid->addWidget(new QLabel(QStringLiteral("Line width:"), group), 0, 0);
    edWidth = new QLineEdit(group);
    edWidth->setObjectName(QStringLiteral("edWidth"));
    grid->addWidget(edWidth, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("(mm)"), group), 0, 2);

    grid->addWidget(new QLabel(QStringLiteral("Layer:"), group), 1, 0);
    cbLayer = new QComboBox(group);
    cbLayer->setObjectName(QStringLiteral("cbLayer"));
    grid->addWidget(cbLayer, 1, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Color:"), group), 2, 0);
    ColorBox = new TColorBox(true, group);
    ColorBox->setObjectName(QStringLiteral("ColorBox"));
    ColorBox->AddStandardAndExtendedColors();
    // Red stays selected until one of the Init methods loads a stored colour.
    SelectColorInColorBox(kRed, ColorBox);
    grid->addWidget(ColorBox, 2, 1, 1, 2);

    pnlRubberWidth = new QWidget(group);
    auto* rubber = new QHBoxLayout(pnlRubberWidth);
    rubber->setContentsMargins(0, 0, 0, 0);
    rubber->addWidget(new QLabel(QStringLiteral("Rubber width:"), pnlRubberWidth));
    edRubberWidth = new QLineEdit(QStringLiteral("4"), pnlRubberWidth);
    edRubberWidth->setObjectName(QStringLiteral("edRubberWidth"));
    rubber->addWidget(edRubberWidth);
    rubber->addWidget(new QLabel(QStringLiteral("(screen pixels)"), pnlRubberWidth));
    grid->addWidget(pnlRubberWidth, 3, 0, 1, 3);
    // Matches the initial rubberVisible_ of false; the font row starts visible, like fontVisible_.
    pnlRubberWidth->setVisible(false);

    pnlFont = new QWidget(group);
    auto* font = new QHBoxLayout(pnlFont);
    font->setContentsMargins(0, 0, 0, 0);
    font->addWidget(new QLabel(QStringLiteral("Font:"), pnlFont));
    lbFont = new QLabel(pnlFont);
    lbFont->setObjectName(QStringLiteral("lbFont"));
    font->addWidget(lbFont);
    font->addSpacing(20);
    btnFont = new QPushButton(QStringLiteral("..."), pnlFont);
    btnFont->setToolTip(QStringLiteral("Change font"));
    font->addWidget(btnFont);
    font->addStretch();
    grid->addWidget(pnlFont, 4, 0, 1, 3);

    connect(btnFont, &QPushButton::clicked, this, &TFraRedEditGeneral::btnFontClick);
    // activated comes only from a choice by the user, so selecting a colour in code while loading
    // does not open the colour dialog.
    connect(ColorBox, qOverload<int>(&QComboBox::activated), this, &TFraRedEditGeneral::colorActivated);
    // Has to follow the creation of both panels, whose size hints it reads.
    updateMinimumHeight();
}

void TFraRedEditGeneral::SetFontVisible(bool v)
{
    fontVisible_ = v;
    pnlFont->setVisible(v);
    updateMinimumHeight();
}

void TFraRedEditGeneral::SetRubberVisible(bool v)
{
    rubberVisible_ = v;
    pnlRubberWidth->setVisible(v);
    updateMinimumHeight();
}

// Starts from the full height and takes off the size hint of each hidden row. With the font row
// shown and a hidden rubber row of 30 pixels, the minimum is 164 - 30 = 134.
void TFraRedEditGeneral::updateMinimumHeight()
{
    int h = kMinimumHeight;
    if (!fontVisible_)
        h -= pnlFont->sizeHint().height();
    if (!rubberVisible_)
        h -= pnlRubberWidth->sizeHint().height();
    setMinimumHeight(h);
}

// Keeps the document for SaveToRxRedline, which needs it to turn millimetres back into document
// units. Without a document or a markup object the width fields keep their text.
void TFraRedEditGeneral::InitFromRxRedline(IRxDoc* ARxDoc)
{
    FRxDoc = ARxDoc;
    // The list must be filled first, or there is no entry for setCurrentIndex to select.
    FillMarkupLayerCombo(cbLayer);
    auto markup = GetRxRedline();
    if (markup)
        cbLayer->setCurrentIndex(markup->Layer());
    if (FRxDoc && markup) {
        edWidth->setText(QString::number(DocUnitsToMm(markup->LineSize(), FRxDoc)));
        edRubberWidth->setText(QString::number(DocUnitsToMm(markup->RubberSize(), FRxDoc)));
        FFontHeightInMm = DocUnitsToMm(markup->FontHeight(), FRxDoc);
    } else {
        // -1 stands for no height, and the save methods then leave the stored height alone.
        FFontHeightInMm = -1;
    }
    if (markup)
        SelectColorInColorBox(static_cast<std::uint32_t>(markup->Color()), ColorBox);
    RedlineFontToLabel(lbFont);
    fontToLabelDone();
    // Comes last because the event passes on the font, height and colour set above.
    fontChanged();
}

void TFraRedEditGeneral::SaveToRxRedline()
{
    auto markup = GetRxRedline();
    if (!markup)
        return;
    markup->SetLayer(cbLayer->currentIndex());
    if (FRxDoc) {
        // A width that is not a number leaves the widths as they are; the rest is written all the same.
        guarded(this, "TFraRedEditGeneral.SaveToRxRedline", false, [&] {
            markup->SetLineSize(MmToDocUnits(widthOf(edWidth), FRxDoc));
            // A hidden rubber field is not even parsed, so its text can neither be stored nor
            // raise an error.
            if (rubberVisible_)
                markup->SetRubberSize(MmToDocUnits(widthOf(edRubberWidth), FRxDoc));
            if (FFontHeightInMm >= 0)
                markup->SetFontHeight(MmToDocUnits(FFontHeightInMm, FRxDoc));
        });
    }
    markup->SetColor(static_cast<std::int32_t>(ColorBox->Selected()));
    LabelFontToRedline(lbFont);
}

// Registry values go into the fields as they are, without the unit conversion the markup object
// needs.
void TFraRedEditGeneral::InitFromReg()
{
    FillMarkupLayerCombo(cbLayer);
    TVelmorViewerRegister reg;
    cbLayer->setCurrentIndex(reg.MarkupLayer());
    edWidth->setText(QString::number(reg.LineWidth()));
    edRubberWidth->setText(QString::number(reg.RubberWidth()));
    FFontHeightInMm = reg.FontHeight();
    SettingsFontToLabel(lbFont, &reg);
    fontToLabelDone();
    SelectColorInColorBox(static_cast<std::uint32_t>(reg.Color()), ColorBox);
    fontChanged();
}

// The widths are parsed without a guard here, so a conversion error reaches the caller.
void TFraRedEditGeneral::SaveToReg()
{
    TVelmorViewerRegister reg;
    reg.SetMarkupLayer(cbLayer->currentIndex());
    reg.SetLineWidth(widthOf(edWidth));
    if (rubberVisible_)
        reg.SetRubberWidth(widthOf(edRubberWidth));
    if (FFontHeightInMm >= 0)
        reg.SetFontHeight(FFontHeightInMm);
    reg.SetColor(static_cast<std::int32_t>(ColorBox->Selected()));
    LabelFontToSettings(lbFont, &reg);
}

void TFraRedEditGeneral::btnFontClick()
{
    QFont initial = lbFont->font();
    // Qt accepts only point sizes above 0, so for 0 or -1 the dialog starts with the label's own
    // size.
    if (FFontHeightInMm > 0)
        initial.setPointSize(FFontHeightInMm);
    // The size field of the font dialog is the markup text height in millimetres.
    const std::optional<QFont> chosen = ui::SelectFont({this, initial});
    if (!chosen)
        return;
    QFont f = *chosen;
    // The size must be taken before the next line overwrites it. Choosing size 12 stores a height
    // of 12 mm, and the label goes back to 8 points.
    FFontHeightInMm = f.pointSize();
    f.setPointSize(kLabelFontSize);
    lbFont->setFont(f);
    fontToLabelDone();
    fontChanged();
}

void TFraRedEditGeneral::fontToLabelDone()
{
    QFont f = lbFont->font();
    f.setPointSize(kLabelFontSize);
    lbFont->setFont(f);
    // No stored name means the system's font: show which one that is.
    lbFont->setText(f.family().isEmpty() ? QFontInfo(f).family() : f.family());
}

// Entry 0 opens the colour dialog only if the box has a custom colour. Cancelling keeps the old
// custom colour, and the event is still sent.
void TFraRedEditGeneral::colorActivated(int index)
{
    if (index == 0 && ColorBox->HasCustomColor()) {
        if (const std::optional<ui::COLORREF> c = ui::SelectColor({this, ColorBox->Colors(0)}))
            ColorBox->SetColors(0, *c);
    }
    fontChanged();
}

void TFraRedEditGeneral::fontChanged()
{
    // Calling an empty std::function would throw, and a host need not set this one.
    if (OnFontChanged)
        OnFontChanged(lbFont->font(), FFontHeightInMm, ColorBox->Selected());
}
