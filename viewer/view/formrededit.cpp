/*
 * Editors for markup objects, built on one base that supplies the buttons and the OK sequence:
 * CanClose, then WriteBack, then closing. The text dialog works on the markup it is given, the
 * link dialog just holds a path for its caller to read, and the rectangle, line and arrow dialogs
 * ask GetRxRedline for the markup both when opening and on OK. Those three turn stored codes into
 * radio buttons and back through virtual accessors, with a default button for codes out of range.
 * A shared frame handles the general settings in all but the link dialog.
 */
#include "viewer/view/formrededit.h"

#include "engine/rxredline.h"
#include "platform/ui/colorref.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmhelp.h"
#include "viewer/view/dialogbuttons.h"
#include "viewer/view/framerededitgeneral.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// A group of radio buttons with the captions in order; exclusive within the group.
TRadioChoice radioChoice(QWidget* parent, const QString& title, std::initializer_list<const char*> captions,
                         QButtonGroup* exclusive = nullptr)
{
    TRadioChoice c;
    c.Group = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(c.Group);
    // A group passed by the caller can join several boxes into one choice; otherwise the box gets
    // a group of its own, which it owns.
    if (!exclusive)
        exclusive = new QButtonGroup(c.Group);
    for (const char* caption : captions) {
        auto* b = new QRadioButton(QString::fromUtf8(caption), c.Group);
        layout->addWidget(b);
        exclusive->addButton(b);
        c.Buttons.push_back(b);
    }
    return c;
}

}  // namespace

int TRadioChoice::Checked() const
{
    for (std::size_t i = 0; i < Buttons.size(); ++i)
        if (Buttons[i]->isChecked())
            return static_cast<int>(i);
    return -1;
}

void TRadioChoice::Check(int index)
{
    if (index >= 0 && index < static_cast<int>(Buttons.size()))
        Buttons[index]->setChecked(true);
}

// ---- Common buttons ----------------------------------------------------------------------------

TFrmRedEditBase::TFrmRedEditBase(QWidget* owner, const QString& caption, int helpContext)
    : QDialog(owner), helpContext_(helpContext)
{
    setWindowTitle(caption);
    auto* outer = new QVBoxLayout(this);
    // Body sits above the button row, so what derived constructors add later still appears over
    // the buttons.
    Body = new QVBoxLayout;
    outer->addLayout(Body);
    AddDialogButtons(this, outer, QStringLiteral("&Help"), [this] { btnOKClick(); },
                     [this] { ShowHelp(helpContext_); });
}

// Runs from the button's callback after construction, so the overrides of the concrete dialog are
// reached. A refusal in CanClose returns before anything is written.
void TFrmRedEditBase::btnOKClick()
{
    if (!CanClose())
        return;
    WriteBack();
    done(ui::mrOk);
}

// ---- Text --------------------------------------------------------------------------------------

TFrmRedTextEdit::TFrmRedTextEdit(QWidget* owner, TRxRedline* ARxRedline, IRxDoc* ARxDoc, bool AIgnoreStyle)
    : TFrmRedEditBase(owner, QStringLiteral("Edit text"), helpctx::kMarkupText), FRxRedline(ARxRedline),
      FRxDoc(ARxDoc)
{
    edText = new QPlainTextEdit(this);
    edText->setObjectName(QStringLiteral("edText"));
    Body->addWidget(edText);

    pnlStyle = new QWidget(this);
    auto* style = new QVBoxLayout(pnlStyle);
    style->setContentsMargins(0, 0, 0, 0);
    auto* frameGroup = new QGroupBox(QStringLiteral("Frame"), pnlStyle);
    auto* frameLayout = new QHBoxLayout(frameGroup);
    cbFrameText = new QCheckBox(QStringLiteral("Frame text"), frameGroup);
    frameLayout->addWidget(cbFrameText);
    rgFrameShape = radioChoice(frameGroup, QString(), {"Rectangle", "Rounded rectangle", "Talk bubble"});
    rgFrameKind = radioChoice(frameGroup, QString(), {"Outlined", "Edged"});
    frameLayout->addWidget(rgFrameShape.Group);
    frameLayout->addWidget(rgFrameKind.Group);
    style->addWidget(frameGroup);
    FraRedEditGeneral = new TFraRedEditGeneral(pnlStyle);
    style->addWidget(FraRedEditGeneral);
    Body->addWidget(pnlStyle);
    connect(cbFrameText, &QCheckBox::toggled, this, &TFrmRedTextEdit::frameTextClick);

    // The flag must be set before the test below reads it. frameTextClick is called by hand
    // because toggled fires only on a change; the box starts unchecked, and the shape and kind
    // buttons would otherwise start enabled.
    SetIgnoreStyles(AIgnoreStyle);
    frameTextClick();
    if (!ignoreStyles_) {
        const int code = FRxRedline ? FRxRedline->DrawAlternative() : 0;
        // Codes 1 to 6 are three shapes times two kinds, counted from 1. Code 5 gives shape 4 % 3
        // = 1, rounded rectangle, and kind 4 / 3 = 1, edged; FrameStyle builds 1 + 1 + 3 * 1 = 5
        // again. Any other code leaves the frame off.
        if (code >= 1 && code <= 6) {
            cbFrameText->setChecked(true);
            rgFrameShape.Check((code - 1) % 3);
            rgFrameKind.Check((code - 1) / 3);
        }
        // Makes the editor preview the chosen font and colour. It is installed before
        // InitFromRxRedline, so a font reported during loading would reach the editor too.
        // setPointSize needs a positive size, hence the test on heightMm.
        FraRedEditGeneral->OnFontChanged = [this](const QFont& font, int heightMm, ui::COLORREF color) {
            QFont f = font;
            if (heightMm > 0)
                f.setPointSize(heightMm);
            edText->setFont(f);
            QPalette p = edText->palette();
            p.setColor(QPalette::Text, ui::ColorRefToQColor(color));
            edText->setPalette(p);
        };
    }
    FraRedEditGeneral->InitFromRxRedline(FRxDoc);
}

// The constructor does not read the markup's text, so the caller must pass it in here or the
// editor opens empty.
void TFrmRedTextEdit::SetRxText(const QString& text) { edText->setPlainText(text); }

void TFrmRedTextEdit::SetIgnoreStyles(bool v)
{
    ignoreStyles_ = v;
    pnlStyle->setVisible(!v);
    if (v)
        resize(width(), 250);
}

void TFrmRedTextEdit::frameTextClick()
{
    const bool on = cbFrameText->isChecked() && cbFrameText->isEnabled();
    for (QRadioButton* b : rgFrameShape.Buttons)
        b->setEnabled(on);
    for (QRadioButton* b : rgFrameKind.Buttons)
        b->setEnabled(on);
}

// A ticked box alone is not enough: with no shape or no kind chosen the result is 0. The box is
// tested too, because the radio buttons keep their marks while disabled.
int TFrmRedTextEdit::FrameStyle() const
{
    const int shape = rgFrameShape.Checked(), kind = rgFrameKind.Checked();
    if (!cbFrameText->isChecked() || shape < 0 || kind < 0)
        return 0;
    return 1 + shape + 3 * kind;
}

bool TFrmRedTextEdit::CanClose()
{
    if (!edText->toPlainText().isEmpty())
        return true;
    ui::MessageDlg(QStringLiteral("Please enter a text"), ui::mtError, {ui::mbOK});
    edText->setFocus();
    return false;
}

void TFrmRedTextEdit::WriteBack()
{
    // The general settings are saved even when there is no markup object; text and frame need one.
    FraRedEditGeneral->SaveToRxRedline();
    if (!FRxRedline)
        return;
    FRxRedline->SetText(edText->toPlainText());
    FRxRedline->SetDrawAlternative(FrameStyle());
}

// ---- Link --------------------------------------------------------------------------------------

TFrmRedLinkEdit::TFrmRedLinkEdit(QWidget* owner)
    : TFrmRedEditBase(owner, QStringLiteral("Edit link"), helpctx::kMarkupLink)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Path:"), this));
    edPath = new QLineEdit(this);
    edPath->setObjectName(QStringLiteral("edPath"));
    row->addWidget(edPath);
    btnBrowse = new QPushButton(QStringLiteral("..."), this);
    btnBrowse->setToolTip(QStringLiteral("Select path to link"));
    row->addWidget(btnBrowse);
    btnOpen = new QPushButton(QStringLiteral("Open"), this);
    row->addWidget(btnOpen);
    Body->addLayout(row);
    // textChanged does not fire for the initial empty text, so Open is disabled here. SetPath goes
    // through setText and therefore updates the button as well.
    btnOpen->setEnabled(false);
    connect(edPath, &QLineEdit::textChanged, this, [this](const QString& t) { btnOpen->setEnabled(!t.isEmpty()); });
    connect(btnBrowse, &QPushButton::clicked, this, &TFrmRedLinkEdit::btnBrowseClick);
    connect(btnOpen, &QPushButton::clicked, this, &TFrmRedLinkEdit::btnOpenClick);
}

QString TFrmRedLinkEdit::Path() const { return edPath->text(); }
void TFrmRedLinkEdit::SetPath(const QString& path) { edPath->setText(path); }

void TFrmRedLinkEdit::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edPath->setFocus();
}

void TFrmRedLinkEdit::btnBrowseClick()
{
    ui::FileRequest r;
    r.parent = this;
    r.title = QStringLiteral("Select path to link");
    r.filter = QStringLiteral("'All files (*.*)|*.*");
    r.fileName = Path();
    r.initialDir = QFileInfo(Path()).absolutePath();
    const ui::FileResult chosen = ui::ExecuteFileDialog(r);
    if (chosen.accepted && !chosen.files.isEmpty())
        SetPath(chosen.files.front());
}

void TFrmRedLinkEdit::btnOpenClick()
{
    try {
        // The target goes to the desktop as a document: a web address as it is, anything else as a
        // file, so a link can never start a program.
        const QUrl web(Path(), QUrl::StrictMode);
        // Strict parsing makes a malformed address invalid, so it is treated as a file. A relative
        // path such as docs/a.pdf is resolved against the current directory.
        const bool isWeb = web.isValid() && (web.scheme() == "http" || web.scheme() == "https");
        ui::OpenUrl(isWeb ? web : QUrl::fromLocalFile(QFileInfo(Path()).absoluteFilePath()));
    } catch (const std::exception& e) {
        ui::MessageDlg(QStringLiteral("Could not open document.\nMessage: ") + QString::fromUtf8(e.what()),
                       ui::mtError, {ui::mbOK});
    }
}

bool TFrmRedLinkEdit::CanClose()
{
    if (!Path().isEmpty())
        return true;
    ui::MessageDlg(QStringLiteral("Please specify a path to the link."), ui::mtError, {ui::mbOK});
    edPath->setFocus();
    return false;
}

// ---- Shapes ------------------------------------------------------------------------------------

TFrmRedShapeEdit::TFrmRedShapeEdit(QWidget* owner, const QString& caption, int helpContext, IRxDoc* ARxDoc)
    : TFrmRedEditBase(owner, caption, helpContext), FRxDoc(ARxDoc)
{
    // The frame is created here but enters the layout in InitFromMarkup, so it ends up below the
    // radio groups that the derived constructor adds in between.
    FraRedEditGeneral = new TFraRedEditGeneral(this);
}

// Call it from a derived constructor once the radio groups exist: the setters need them, and the
// virtual calls resolve to the class whose constructor is running. The arrow dialog needs the sub
// type first because its alternative setter picks the box by it.
void TFrmRedShapeEdit::InitFromMarkup(bool alternativeFirst)
{
    Body->addWidget(FraRedEditGeneral);
    if (auto markup = GetRxRedline()) {
        if (alternativeFirst) {
            SetDrawAlternative(markup->DrawAlternative());
            SetDrawSubType(markup->DrawSubType());
        } else {
            SetDrawSubType(markup->DrawSubType());
            SetDrawAlternative(markup->DrawAlternative());
        }
    } else {
        SetDrawSubType(-1);
        SetDrawAlternative(-1);
    }
    FraRedEditGeneral->InitFromRxRedline(FRxDoc);
}

void TFrmRedShapeEdit::WriteBack()
{
    // The markup is fetched again rather than kept from opening. If there is none by then, the two
    // codes are dropped but the general settings are still saved.
    if (auto markup = GetRxRedline()) {
        markup->SetDrawSubType(DrawSubType());
        markup->SetDrawAlternative(DrawAlternative());
    }
    FraRedEditGeneral->SaveToRxRedline();
}

TFrmRedRectangleEdit::TFrmRedRectangleEdit(QWidget* owner, IRxDoc* ARxDoc)
    : TFrmRedShapeEdit(owner, QStringLiteral("Edit rectangle"), helpctx::kMarkupRectangle, ARxDoc)
{
    rgSubType = radioChoice(this, QStringLiteral("Rectangle type"),
                            {"Rectangle", "Rounded rectangle", "Oval", "Bubble"});
    rgAlternative = radioChoice(this, QStringLiteral("Draw alternative"),
                                {"Outlined", "Filled", "Outlined with redline color and filled with background color"});
    auto* row = new QHBoxLayout;
    row->addWidget(rgSubType.Group);
    row->addWidget(rgAlternative.Group);
    Body->addLayout(row);
    FraRedEditGeneral->SetFontVisible(false);
    InitFromMarkup(false);
}

int TFrmRedRectangleEdit::DrawSubType() const { return rgSubType.Checked(); }
void TFrmRedRectangleEdit::SetDrawSubType(int v) { rgSubType.Check(v >= 0 && v <= 3 ? v : 0); }
// Alternatives are stored from 1 while buttons count from 0: code 2 checks button 1, Filled, and
// comes back as 2. A stored 7 checks button 0 and would be written as 1.
int TFrmRedRectangleEdit::DrawAlternative() const
{
    const int i = rgAlternative.Checked();
    return i < 0 ? -1 : i + 1;
}
void TFrmRedRectangleEdit::SetDrawAlternative(int v) { rgAlternative.Check(v >= 1 && v <= 3 ? v - 1 : 0); }

TFrmRedLineEdit::TFrmRedLineEdit(QWidget* owner, IRxDoc* ARxDoc)
    : TFrmRedShapeEdit(owner, QStringLiteral("Edit lines"), helpctx::kMarkupLine, ARxDoc)
{
    rgSubType = radioChoice(this, QStringLiteral("Line type"), {"Polyline", "Polycurve", "Measurement area"});
    rgAlternative = radioChoice(this, QStringLiteral("Draw alternative"),
                                {"Open", "Closed", "Closed and filled", "Closed and filled with background color",
                                 "Hatched (only for area measurement)"});
    auto* row = new QHBoxLayout;
    row->addWidget(rgSubType.Group);
    row->addWidget(rgAlternative.Group);
    Body->addLayout(row);
    // clicked fires for the user but not for setChecked, so the rule also has to be applied by
    // hand after the markup has been read.
    for (QRadioButton* b : rgSubType.Buttons)
        connect(b, &QRadioButton::clicked, this, &TFrmRedLineEdit::ApplyLineTypeRule);
    InitFromMarkup(true);
    ApplyLineTypeRule();
}

int TFrmRedLineEdit::DrawSubType() const
{
    const int i = rgSubType.Checked();
    return i < 0 ? -1 : i + 1;
}
void TFrmRedLineEdit::SetDrawSubType(int v) { rgSubType.Check(v >= 1 && v <= 3 ? v - 1 : 0); }

int TFrmRedLineEdit::DrawAlternative() const
{
    // An area has just one alternative, 4. It is returned without looking at the other buttons, so
    // the answer does not depend on ApplyLineTypeRule having run.
    if (rgSubType.Checked() == 2)
        return 4;
    return rgAlternative.Checked();
}
void TFrmRedLineEdit::SetDrawAlternative(int v) { rgAlternative.Check(v >= 0 && v <= 4 ? v : 0); }

// Expects the sub type to be set already. Index 4 is Hatched by the caption order in the
// constructor, so that order must be kept. A polyline stored with alternative 4 is shown as Open,
// and OK then writes 0.
void TFrmRedLineEdit::ApplyLineTypeRule()
{
    const bool area = rgSubType.Checked() == 2;
    QRadioButton* hatched = rgAlternative.Buttons[4];
    for (QRadioButton* b : rgAlternative.Buttons)
        b->setEnabled(!area);
    hatched->setEnabled(area);
    if (area) {
        hatched->setChecked(true);
    } else if (hatched->isChecked()) {
        // An exclusive group cannot uncheck its checked button; the rule below checks "Open".
        rgAlternative.Buttons[0]->setChecked(true);
    }
    if (rgAlternative.Checked() < 0)
        rgAlternative.Buttons[0]->setChecked(true);
}

TFrmRedArrowEdit::TFrmRedArrowEdit(QWidget* owner, IRxDoc* ARxDoc)
    : TFrmRedShapeEdit(owner, QStringLiteral("Edit arrow and dimension line"), helpctx::kMarkupArrow, ARxDoc)
{
    rgSubType = radioChoice(this, QStringLiteral("Type"), {"Arrow", "Dimension line"});
    auto* alternatives = new QGroupBox(QStringLiteral("Draw alternative"), this);
    // One button group spans both boxes, since radio buttons with different parents are not
    // exclusive on their own. At most one of the eight buttons is checked, so at least one of the
    // two choices reports -1.
    auto* exclusive = new QButtonGroup(alternatives);
    rgArrow = radioChoice(alternatives, QString(),
                          {"Single headed outlined", "Single headed filled", "Double headed outlined",
                           "Double headed filled"},
                          exclusive);
    rgDimensionLine = radioChoice(alternatives, QString(),
                                  {"Lines 90 degree on measurement line", "Filled circles",
                                   "Double headed outlined arrow plus 90 degree lines",
                                   "Double headed filled arrow plus 90 degree lines"},
                                  exclusive);
    auto* altLayout = new QHBoxLayout(alternatives);
    altLayout->addWidget(rgArrow.Group);
    altLayout->addWidget(rgDimensionLine.Group);
    auto* row = new QHBoxLayout;
    row->addWidget(rgSubType.Group);
    row->addWidget(alternatives);
    Body->addLayout(row);
    // SetDrawSubType ignores codes other than 0 and 1, so a valid type must be checked before the
    // markup is read.
    rgSubType.Check(0);
    enableSubType(0);
    connect(rgSubType.Buttons[0], &QRadioButton::clicked, this, [this] { enableSubType(0); });
    connect(rgSubType.Buttons[1], &QRadioButton::clicked, this, [this] { enableSubType(1); });
    InitFromMarkup(false);
}

// The checked alternative is not moved to the other box. After a click from Dimension line to
// Arrow, Filled circles stays checked but rgArrow reports -1, which DrawAlternative turns into 0.
void TFrmRedArrowEdit::enableSubType(int subType)
{
    for (QRadioButton* b : rgArrow.Buttons)
        b->setEnabled(subType == 0);
    for (QRadioButton* b : rgDimensionLine.Buttons)
        b->setEnabled(subType == 1);
}

int TFrmRedArrowEdit::DrawSubType() const { return rgSubType.Buttons[0]->isChecked() ? 0 : 1; }

void TFrmRedArrowEdit::SetDrawSubType(int v)
{
    if (v == 0 || v == 1)
        rgSubType.Check(v);
    // Needed even after Check, because setting a button from code does not fire clicked.
    enableSubType(DrawSubType());
}

int TFrmRedArrowEdit::DrawAlternative() const
{
    const int i = (DrawSubType() == 0 ? rgArrow : rgDimensionLine).Checked();
    return i < 0 ? 0 : i;
}

void TFrmRedArrowEdit::SetDrawAlternative(int v)
{
    (DrawSubType() == 0 ? rgArrow : rgDimensionLine).Check(v >= 0 && v <= 3 ? v : 0);
}
