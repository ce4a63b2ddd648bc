// The viewer frame's markup toolbar, its drop-down menus, the mouse protocol with the markup
// object and the markup commands.
#include "viewer/view/fracviewbtn.h"

#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/fracviewimg.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolBar>
#include <QToolButton>

namespace {

// The draw types passed to the markup object's SetDrawType and returned by its DrawType. The
// values are that object's own numbers, so they can't be renumbered here; dtEdit is also the type
// every raised tool falls back to.
enum { dtRubout = 1, dtLines = 2, dtRectangles = 3, dtArrows = 4, dtText = 5, dtLink = 6, dtEdit = 10 };

// One toolbar button. The pair drawType and subType picks what the markup object draws, and a menu
// item may add an alternative as a third number: a filled oval is dtRectangles, sub type 2,
// alternative 2.
struct RedTool {
    const char* name;
    const char* hint;
    int drawType;   // 0: a command button
    int subType;    // the button's Tag
};

// Indexed by the button constants of TFraCViewBtn, so the rows must stand in the order of those
// constants. A row out of place would give a button the name, hint and draw type of another.
const RedTool kRedTools[TFraCViewBtn::kRedButtonCount] = {
    {"tbShowRedlining", "Hide redlining", 0, 0},
    {"tbRedEdit", "Edit redlines", dtEdit, 0},
    {"tbRedUserControl", "Show user control", 0, 0},
    {"tbRedCopy", "Copy", 0, 0},
    {"tbRedPaste", "Paste", 0, 0},
    {"tbRedRemoveAll", "Remove all redlines", 0, 0},
    {"tbRedUndo", "Undo", 0, 0},
    {"tbRedLink", "Make link", dtLink, 0},
    {"tbRedPen", "Freehand pen", dtLines, 0},
    {"tbRedRubout", "Rubout", dtRubout, 0},
    {"tbRedText", "Draw text", dtText, 0},
    {"tbRedTextArrow", "Draw text with arrow", dtText, 1},
    {"tbRedNote", "Make note", dtText, 2},
    {"tbRedMeasure", "Lines 90 degree on measurementline", dtArrows, 1},
    {"tbRedLine", "Open polyline", dtLines, 1},
    {"tbRedPolyCurve", "Open polycurve", dtLines, 2},
    {"tbRedRectangle", "Outlined rectangle", dtRectangles, 0},
    {"tbRedRoundedRectangle", "Outlined rounded rectangle", dtRectangles, 1},
    {"tbRedOval", "Outlined oval", dtRectangles, 2},
    {"tbRedBubble", "Outlined bubble", dtRectangles, 3},
    {"tbRedArrow", "Filled single headed arrow", dtArrows, 0},
};

// One choice in a button's drop-down menu. The meaning of alternative depends on the tool: 2 is a
// solid fill for rectangles and closed polylines, but an outlined double head for the arrow and
// outlined arrow heads for the dimension line.
struct RedItem {
    const char* name;
    int alternative;
    const char* hint;
};
struct RedMenu {
    int button;
    const char* name;
    // An index into items, not an alternative. The rectangle menu starts at item 0, which has
    // alternative 1, while the arrow menu starts at item 1, the filled single head.
    int initial;   // the item the button starts with
    std::vector<RedItem> items;
};

const std::vector<RedMenu>& redMenus()
{
    // Built once at the first call and kept, as both the toolbar setup and RedMenuItemClicked walk
    // this table. The order of the items is the order in the menu and need not follow the
    // alternatives: outlined and filled, 3, stands before filled, 2.
    static const std::vector<RedMenu> menus = {
        {TFraCViewBtn::tbRedRectangle, "popupRectangle", 0,
         {{"miOutlinedRectangle", 1, "Outlined rectangle"},
          {"miOutlinedFilledRectangle", 3, "Outlined and filled with backgroundcolor rectangle"},
          {"miFilledRectangle", 2, "Filled rectangle"}}},
        {TFraCViewBtn::tbRedRoundedRectangle, "PopupRoundedRectangle", 0,
         {{"miPopUpRoundedRectangle", 1, "Outlined rounded rectangle"},
          {"miRoundedRectangleFilledOutlined", 3, "Outlined and filled with background color rounded rectangle"},
          {"miRoundedRectangleFilled", 2, "Filled rounded rectangle"}}},
        {TFraCViewBtn::tbRedOval, "PopupOval", 0,
         {{"miOvalOutlined", 1, "Outlined oval"},
          {"miOvalOutlinedFilled", 3, "Outlined and filled with background color oval"},
          {"miOvalFilled", 2, "Filled oval"}}},
        {TFraCViewBtn::tbRedBubble, "PopUpBubble", 0,
         {{"miBubbleOutlined", 1, "Outlined bubble"},
          {"miBubbleOutlinedFilled", 3, "Outlined and filled with background color bubble"},
          {"miBubbleFilled", 2, "Filled bubble"}}},
        {TFraCViewBtn::tbRedLine, "PopupLine", 0,
         {{"miPolyLineOpen", 0, "Open polyline"},
          {"miPolyLineClosed", 1, "Closed polyline"},
          {"miPolyLineClosedFilledOutlined", 3, "Closed, outlined and filled with background color polyline"},
          {"miPolyLineClosedFilled", 2, "Closed and filled polyline"}}},
        {TFraCViewBtn::tbRedPolyCurve, "PopupPolycurve", 0,
         {{"miPolyCurveOpen", 0, "Open polycurve"},
          {"miPolycurveClosedOutlined", 1, "Closed polycurve"},
          {"miPolycurveClosedOutlinedFilled", 3, "Closed, filled and outlined polycurve"},
          {"miPolycurveClosedFilled", 2, "Closed and filled polycurve"}}},
        {TFraCViewBtn::tbRedArrow, "PopupArrow", 1,
         {{"miArrowOutlined", 0, "Outlined single headed arrow"},
          {"miArrowFilled", 1, "Filled single headed arrow"},
          {"miArrowDouebleOutlined", 2, "Outlined double headed arrow"},
          {"miArrowDoubleFilled", 3, "Filled double headed arrow"}}},
        {TFraCViewBtn::tbRedMeasure, "PopupMeasure", 0,
         {{"miDimensionLine", 0, "Lines 90 degree on measurementline"},
          {"miDimensionCircles", 1, "Dimension line with filled circles"},
          {"miDimensionOutlinedArrows", 2, "Dimension line outlined arrow"},
          {"miDimensionArrowFilled", 3, "Dimensionline filled arrow"}}},
    };
    return menus;
}

const QColor kInk(200, 20, 20);

// The button shows the item's picture and hint and draws what the item stands for.
void showMenuItem(QAction* item, QToolButton* button)
{
    // An item without a picture leaves the button's present one in place, and one without data
    // counts as alternative 0. SetRedButtonCommand later reads the stored property when the button
    // itself is clicked.
    if (!item->icon().isNull())
        button->setIcon(item->icon());
    button->setToolTip(item->toolTip());
    button->setProperty("MenuItemAlternative", item->data().isValid() ? item->data() : QVariant(0));
}

// Our own pictures of the tools: what the tool draws, in the markup red.
QIcon redIcon(int button, int alternative)
{
    // Everything below is drawn in a square of 20 by 20 pixels, the icon size the toolbar and its
    // buttons are set to. Other sizes would need the coordinates changed as well.
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kInk, 1.6);
    p.setPen(pen);
    // Used by the closed shapes only: alternative 2 fills with the ink colour and 3 with white
    // inside an ink outline. Arrows and dimension lines read the alternative in their own way
    // further down.
    const bool filled = alternative == 2 || alternative == 3;
    const QBrush fill = alternative == 3 ? QBrush(Qt::white) : QBrush(kInk);
    // Draws a triangle at tip whose two sides run back towards from, 6 pixels long and 25 degrees
    // to either side of the shaft. For the arrow from (3, 17) to (16, 4) the shaft points back at
    // 225 degrees, so the sides lie at 250 and 200. The brush is cleared at the end, so that
    // shapes drawn later stay unfilled.
    auto arrowHead = [&](QPointF tip, QPointF from, bool solid) {
        const QLineF back(tip, from);
        QLineF a = back, b = back;
        a.setLength(6);
        b.setLength(6);
        a.setAngle(back.angle() + 25);
        b.setAngle(back.angle() - 25);
        QPolygonF head({tip, a.p2(), b.p2()});
        p.setBrush(solid ? QBrush(kInk) : Qt::NoBrush);
        p.drawPolygon(head);
        p.setBrush(Qt::NoBrush);
    };
    switch (button) {
    case TFraCViewBtn::tbShowRedlining:
        p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("R"));
        break;
    case TFraCViewBtn::tbRedEdit:
        p.setPen(QPen(Qt::black, 1.2));
        p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(15, 12), QPointF(10, 12), QPointF(13, 18), QPointF(11, 18.5),
                                 QPointF(8, 13), QPointF(5, 16)}));
        break;
    case TFraCViewBtn::tbRedUserControl:
        p.drawEllipse(QRectF(7, 3, 6, 6));
        p.drawArc(QRectF(4, 10, 12, 12), 0, 180 * 16);
        break;
    case TFraCViewBtn::tbRedCopy:
        p.drawRect(3, 3, 9, 11);
        p.drawRect(8, 7, 9, 11);
        break;
    case TFraCViewBtn::tbRedPaste:
        p.drawRect(4, 4, 12, 14);
        p.drawRect(7, 2, 6, 4);
        break;
    case TFraCViewBtn::tbRedRemoveAll:
        p.drawLine(4, 4, 16, 16);
        p.drawLine(16, 4, 4, 16);
        break;
    case TFraCViewBtn::tbRedUndo:
        // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise: this
        // arc starts at twelve o'clock and sweeps 240 degrees.
        p.drawArc(QRectF(4, 5, 12, 12), 90 * 16, -240 * 16);
        arrowHead(QPointF(5, 9), QPointF(10, 5), true);
        break;
    case TFraCViewBtn::tbRedLink:
        p.drawRoundedRect(QRectF(2, 7, 9, 6), 3, 3);
        p.drawRoundedRect(QRectF(9, 7, 9, 6), 3, 3);
        break;
    case TFraCViewBtn::tbRedPen: {
        QPainterPath path(QPointF(3, 15));
        path.cubicTo(7, 3, 11, 19, 17, 5);
        p.drawPath(path);
        break;
    }
    case TFraCViewBtn::tbRedRubout:
        p.setBrush(QColor(240, 200, 200));
        p.drawPolygon(QPolygonF({QPointF(3, 13), QPointF(11, 5), QPointF(17, 11), QPointF(9, 19)}));
        break;
    case TFraCViewBtn::tbRedText:
    case TFraCViewBtn::tbRedTextArrow:
    case TFraCViewBtn::tbRedNote: {
        QFont f = p.font();
        f.setPixelSize(12);
        f.setBold(true);
        p.setFont(f);
        if (button == TFraCViewBtn::tbRedNote) {
            p.setBrush(QColor(255, 245, 160));
            p.drawRect(2, 2, 16, 16);
        }
        // With an arrow the letter is centred in the left 12 pixels only, which leaves the lower
        // right corner for the arrow.
        p.drawText(QRectF(0, 0, button == TFraCViewBtn::tbRedTextArrow ? 12 : 20, 20), Qt::AlignCenter,
                   QStringLiteral("T"));
        if (button == TFraCViewBtn::tbRedTextArrow) {
            p.drawLine(12, 12, 18, 18);
            arrowHead(QPointF(18, 18), QPointF(12, 12), true);
        }
        break;
    }
    case TFraCViewBtn::tbRedMeasure:
        p.drawLine(3, 10, 17, 10);
        if (alternative == 1) {
            p.setBrush(kInk);
            p.drawEllipse(QPointF(3, 10), 2, 2);
            p.drawEllipse(QPointF(17, 10), 2, 2);
        } else if (alternative >= 2) {
            arrowHead(QPointF(3, 10), QPointF(10, 10), alternative == 3);
            arrowHead(QPointF(17, 10), QPointF(10, 10), alternative == 3);
        }
        // The end bars go with the plain line and with both arrow forms; the filled circles of
        // alternative 1 take their place.
        if (alternative != 1) {
            p.drawLine(3, 5, 3, 15);
            p.drawLine(17, 5, 17, 15);
        }
        break;
    case TFraCViewBtn::tbRedLine:
    case TFraCViewBtn::tbRedPolyCurve: {
        QPainterPath path(QPointF(3, 16));
        if (button == TFraCViewBtn::tbRedLine) {
            path.lineTo(7, 4);
            path.lineTo(13, 14);
            path.lineTo(17, 5);
        } else {
            path.cubicTo(4, 2, 12, 20, 17, 5);
        }
        // Alternative 0 and the -1 of a button's first picture leave the path open; 1 to 3 close
        // it, and of these 2 and 3 are also filled.
        if (alternative >= 1)
            path.closeSubpath();
        if (filled)
            p.setBrush(fill);
        p.drawPath(path);
        break;
    }
    case TFraCViewBtn::tbRedRectangle:
    case TFraCViewBtn::tbRedRoundedRectangle:
    case TFraCViewBtn::tbRedOval:
    case TFraCViewBtn::tbRedBubble: {
        if (filled)
            p.setBrush(fill);
        const QRectF r(3, 4, 14, 11);
        if (button == TFraCViewBtn::tbRedRectangle)
            p.drawRect(r);
        else if (button == TFraCViewBtn::tbRedRoundedRectangle)
            p.drawRoundedRect(r, 4, 4);
        else if (button == TFraCViewBtn::tbRedOval)
            p.drawEllipse(r);
        else {
            // Four circles 7 pixels wide start at x 2, 6, 10 and 14 and alternate between y 4 and
            // 8. They overlap, and simplified() merges them into one outline, without which the
            // inner arcs would show.
            QPainterPath cloud;
            for (int i = 0; i < 4; ++i)
                cloud.addEllipse(QRectF(2 + i * 4, 4 + (i % 2) * 4, 7, 7));
            p.drawPath(cloud.simplified());
        }
        break;
    }
    case TFraCViewBtn::tbRedArrow:
        p.drawLine(3, 17, 16, 4);
        arrowHead(QPointF(16, 4), QPointF(3, 17), alternative == 1 || alternative == 3);
        // From 2 upwards the arrow has a second head at its start. Solid heads are the odd
        // alternatives, 1 and 3.
        if (alternative >= 2)
            arrowHead(QPointF(3, 17), QPointF(16, 4), alternative == 3);
        break;
    default:
        break;
    }
    return QIcon(pixmap);
}

}  // namespace

// Builds the actions first, then the buttons, then the menus that hang on them, and wires the
// clicks last. It ends with the commands disabled; they come on through SetRedlineCommandsEnabled
// once the layer is shown.
void TFraCViewBtn::createRedliningToolbar()
{
    tbarRedLining->setIconSize(QSize(20, 20));
    tbarRedLining->setToolTipDuration(-1);
    const auto redAction = [this](const char* name, const QString& caption, const QString& hint) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        a->setEnabled(false);
        return a;
    };
    // The handlers connected below look up FRedButtons when they are triggered, not now, so it
    // does no harm that the buttons are made only after the actions.
    acShowRedLining = redAction("acShowRedLining", "acShowRedlining", "Show/Hide redlining");
    acRedEdit = redAction("acRedEdit", "acRedEdit", "Edit redlines");
    acRedUserControl = redAction("acRedUserControl", "User Control", "Show user control");
    acRedCopy = redAction("acRedCopy", "Copy", "Copy");
    acRedPaste = redAction("acRedPaste", "Paste", "Paste");
    acRedPaste->setVisible(false);
    acRedSave = redAction("acRedSave", "Save redlines", "Save redlines");
    acRedSave->setVisible(false);
    acRedUndo = redAction("acRedUndo", "acDrawUndo", "Undo");
    // The two check actions act as their buttons do: through a click that moves the button.
    connect(acShowRedLining, &QAction::triggered, this, [this] { FRedButtons[tbShowRedlining]->click(); });
    connect(acRedEdit, &QAction::triggered, this, [this] { FRedButtons[tbRedEdit]->click(); });
    connect(acRedUserControl, &QAction::triggered, this, [this] { acRedUserControlExecute(); });
    connect(acRedCopy, &QAction::triggered, this, [this] { acRedCopyExecute(); });
    connect(acRedPaste, &QAction::triggered, this, [this] { acRedPasteExecute(); });
    connect(acRedSave, &QAction::triggered, this, [this] { SaveRxRedlineDoc(); });
    connect(acRedUndo, &QAction::triggered, this, [this] { acRedUndoExecute(); });

    for (int i = 0; i < kRedButtonCount; ++i) {
        const RedTool& t = kRedTools[i];
        auto* button = new QToolButton(tbarRedLining);
        button->setObjectName(t.name);
        button->setAutoRaise(true);
        button->setFixedSize(26, 26);
        button->setIconSize(QSize(20, 20));
        // The -1 stands for no alternative. Buttons with a menu get their picture replaced further
        // down by that of the menu's starting item.
        button->setIcon(redIcon(i, -1));
        button->setToolTip(QString::fromUtf8(t.hint));
        // Only tools that draw or edit and the show/hide button stay down when clicked. The others
        // are plain commands with draw type 0.
        button->setCheckable(i == tbShowRedlining || t.drawType != 0);
        // Read back by SetRedButtonCommand as the sub type, so a click needs no more than the
        // button's index.
        button->setProperty("Tag", t.subType);
        tbarRedLining->addWidget(button);
        FRedButtons[i] = button;
    }
    for (const RedMenu& m : redMenus()) {
        auto* menu = new QMenu(FRedButtons[m.button]);
        menu->setObjectName(m.name);
        for (const RedItem& item : m.items) {
            QAction* a = menu->addAction(redIcon(m.button, item.alternative), QString::fromUtf8(item.hint));
            a->setObjectName(item.name);
            a->setToolTip(a->text());
            a->setData(item.alternative);
            connect(a, &QAction::triggered, this, [this, a] { RedMenuItemClicked(a); });
        }
        // The extra measuring items come after those of the table. Put before them, they would
        // shift menu->actions() and m.initial would pick the wrong starting item.
        if (m.button == tbRedMeasure) {
            menu->addSeparator();
            miAreaMeasure = menu->addAction(QStringLiteral("Measure area"));
            miAreaMeasure->setObjectName("miAreaMeasure");
            miAreaMeasure->setToolTip(miAreaMeasure->text());
            connect(miAreaMeasure, &QAction::triggered, this, [this] { miAreaMeasureClick(); });
            menu->addSeparator();
            miRedMeasureSettings = menu->addAction(QStringLiteral("Show measurement settings dialog"));
            miRedMeasureSettings->setObjectName("miRedMeasureSettings");
            miRedMeasurementResults = menu->addAction(QStringLiteral("Show measurement results dialog"));
            miRedMeasurementResults->setObjectName("miRedMeasurementResults");
            connect(miRedMeasureSettings, &QAction::triggered, this, [this] { ShowMeasurementSettings(); });
            connect(miRedMeasurementResults, &QAction::triggered, this, [this] { ShowMeasurementResults(false); });
        }
        // RedMenuItemClicked finds the button of an item by comparing the item's parent with this
        // entry, so each menu must be stored under its own button.
        FRedMenus[m.button] = menu;
        FRedButtons[m.button]->setMenu(menu);
        // The small arrow opens the menu while the rest of the button still clicks, so the last
        // chosen variant can be used again without the menu.
        FRedButtons[m.button]->setPopupMode(QToolButton::MenuButtonPopup);
        showMenuItem(menu->actions()[m.initial], FRedButtons[m.button]);
    }

    // By the time clicked is emitted, a checkable button has already changed its state, and the
    // handlers rely on that. Setting the state in code does not emit clicked, so CheckRedButton
    // can't start a handler again.
    const auto click = [this](int button, auto handler) {
        connect(FRedButtons[button], &QToolButton::clicked, this, handler);
    };
    click(tbShowRedlining, [this] { acShowRedLiningExecute(); });
    click(tbRedUserControl, [this] { acRedUserControlExecute(); });
    click(tbRedCopy, [this] { acRedCopyExecute(); });
    click(tbRedPaste, [this] { acRedPasteExecute(); });
    click(tbRedRemoveAll, [this] { tbRedRemoveAllClick(); });
    click(tbRedUndo, [this] { acRedUndoExecute(); });
    // The command buttons were wired one by one above; those with a draw type share one handler
    // that gets the index. The show/hide button comes before tbRedEdit and is left out of this
    // loop.
    for (int i = tbRedEdit; i < kRedButtonCount; ++i)
        if (kRedTools[i].drawType != 0)
            click(i, [this, i] { RedToolClicked(i); });

    PopupToolbar = new QMenu(this);
    PopupToolbar->setObjectName("PopupToolbar");
    miShowRedlingToolbar = PopupToolbar->addAction(QStringLiteral("Show redlining toolbar"));
    miShowRedlingToolbar->setObjectName("miShowRedlingToolbar");
    miShowRedlingToolbar->setCheckable(true);
    miShowRedlingToolbar->setChecked(true);
    connect(miShowRedlingToolbar, &QAction::triggered, this, [this] { miShowRedlingToolbarClick(); });
    for (QToolBar* bar : {tbarGeneral, tbarRedLining}) {
        bar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(bar, &QToolBar::customContextMenuRequested, this, [this, bar](const QPoint& at) {
            // The toolbar can be shown or hidden by other means than this menu, so the check mark
            // is taken from its real state each time before the menu opens.
            miShowRedlingToolbar->setChecked(tbarRedLining->isVisible());
            PopupToolbar->popup(bar->mapToGlobal(at));
        });
    }
    SetRedlineCommandsEnabled(false);
}

// ---- Tools ------------------------------------------------------------------------------------

void TFraCViewBtn::RedToolClicked(int ButtonIndex)
{
    guarded(this, "TFraCViewBtn.RedButtonExecute", FFileLoggingEnabled, [&] {
        // Sets the tool first, since the arrow flag depends on whether the button is still down
        // afterwards: a second click on the arrow text tool raises it and clears the flag.
        SetRedButtonCommand(ButtonIndex, kRedTools[ButtonIndex].drawType);
        if (ButtonIndex == tbRedText || ButtonIndex == tbRedTextArrow || ButtonIndex == tbRedNote)
            FBeginArrowPointedText = IsButtonChecked(tbRedTextArrow);
    });
}

void TFraCViewBtn::SetRedButtonCommand(int ButtonIndex, int DrawType)
{
    QToolButton* button = FRedButtons[ButtonIndex];
    const int subType = button->property("Tag").toInt();
    // Only buttons with a menu carry this property; the rest get alternative 0. The note button,
    // for example, passes draw type 5, sub type 2 and alternative 0.
    const QVariant chosen = button->property("MenuItemAlternative");
    const int alternative = chosen.isValid() ? chosen.toInt() : 0;
    SetRedLineCommand(ButtonIndex, DrawType, subType, alternative);
}

// A click on a raised tool selects it, and a click on the current tool raises it and goes back to
// editing. In the second case -1 leaves the sub type and the alternative of the markup object as
// they were.
void TFraCViewBtn::SetRedLineCommand(int ButtonIndex, int DrawType, int SubType, int Alternative)
{
    if (SetCurrentRedButtonIndex(ButtonIndex))
        SetDrawTypes(DrawType, SubType, Alternative);
    else
        SetDrawTypes(dtEdit, -1, -1);
}

bool TFraCViewBtn::SetCurrentRedButtonIndex(int ButtonIndex)
{
    // A tool of the general toolbar and a markup tool can't be current together, so the general
    // one is reset before the markup button goes down.
    if (FCurrentButtonIndex != -1)
        ResetStandardToolbar();
    // Must be kept before the call below, because raising a button sets FCurrentRedButtonIndex to
    // -1 and the comparison would then never see the former tool.
    const int former = FCurrentRedButtonIndex;
    CheckRedButton(former, false);
    if (ButtonIndex != former) {
        CheckRedButton(ButtonIndex, true);
        return true;
    }
    return false;
}

// Keeps the button's look and FCurrentRedButtonIndex in step, so tools are raised and pressed
// through here. Raising any valid button clears the current index; an index out of range, such as
// the -1 of no tool, changes nothing.
void TFraCViewBtn::CheckRedButton(int ButtonIndex, bool Check)
{
    if (ButtonIndex < 0 || ButtonIndex >= kRedButtonCount)
        return;
    FRedButtons[ButtonIndex]->setChecked(Check);
    if (!Check) {
        FRedButtons[ButtonIndex]->setDown(false);
        FCurrentRedButtonIndex = -1;
    } else {
        FCurrentRedButtonIndex = ButtonIndex;
    }
}

bool TFraCViewBtn::IsButtonChecked(int ButtonIndex) const
{
    return ButtonIndex >= 0 && ButtonIndex < kRedButtonCount && FRedButtons[ButtonIndex] &&
           FRedButtons[ButtonIndex]->isChecked();
}

// Presses the button without toggling, so choosing another variant of the tool already in use
// keeps it down.
void TFraCViewBtn::SetMenuItemToButton(QAction* MenuItem, int ButtonIndex)
{
    showMenuItem(MenuItem, FRedButtons[ButtonIndex]);
    CheckRedButton(ButtonIndex, true);
}

// Passes the tool to the markup object and then brings the undo commands, measuring and the mouse
// mode into line with it. A value of -1 keeps what the markup object has. Callers must press or
// raise the buttons first, because measuring is decided by the state of tbRedMeasure, not by
// DrawType. Without a markup object none of this happens.
void TFraCViewBtn::SetDrawTypes(int DrawType, int SubType, int Alternative)
{
    auto markup = CurrentRxRedline();
    if (!markup)
        return;
    if (DrawType != -1)
        markup->SetDrawType(DrawType);
    if (SubType != -1)
        markup->SetDrawSubType(SubType);
    if (Alternative != -1)
        markup->SetDrawAlternative(Alternative);
    updateRedUndo();
    // This also covers the area measurement, which arrives as dtLines with the measure button
    // down. StartMeasure runs only on entering, so changing the variant while measuring doesn't
    // ask for the scale again.
    if (IsButtonChecked(tbRedMeasure)) {
        if (!FInMeasureMode)
            StartMeasure();
        if (fMouseLeftState != stPickPoint) {
            fMouseLeftState = stPickPoint;
            cursorForMode();
        }
        // Measuring can be discarded later by reloading the markup saved here.
        if (FResetRedlineAfterMeasureEnd)
            saveMarkupFile();
        FInMeasureMode = true;
    } else if (FInMeasureMode) {
        ExitMeasureMode();
    }
    // Picking points goes before the markup cursor and is left alone here. Otherwise editing gets
    // the default mouse mode and every drawing tool the cross, and the cursor is set again only
    // when the mode really changes.
    if (fMouseLeftState != stPickPoint) {
        const TMouseLeftState mode = DrawType == dtEdit ? stDefault : stRedlineCross;
        if (fMouseLeftState != mode) {
            fMouseLeftState = mode;
            cursorForMode();
        }
    }
    SetShouldSnap();
}

void TFraCViewBtn::StartMeasure()
{
    // Without a scale there is nothing to measure in: ask for one first.
    if (!FTafDrawingScaleUnit || FTafScaleX == -1 || FTafScaleY == -1)
        ShowMeasurementSettings();
}

// Fills a request with the present state, lets the dialog change it and takes the results over
// only when it was accepted. The measure scale is read before the calibration points are emptied,
// and the points are emptied even if the dialog is then cancelled.
void TFraCViewBtn::ShowMeasurementSettings()
{
    guarded(this, "TFraCViewBtn.ShowMeasurementSettings", FFileLoggingEnabled, [&] {
        TMeasurementSettingsRequest r;
        r.parent = this;
        r.doc = FraCViewImg1->RxDoc();
        // The scale of a finished calibration, or -1; the dialog takes it over.
        r.scaleX = r.scaleY = FraCViewImg1->GetMeasureScale();
        FraCViewImg1->EmptyCalibratePoints();
        // The request and the field have opposite senses: saving to the markup file means not
        // resetting after measuring. The value is turned round here and again when it is read
        // back.
        r.saveToRedlineFile = !FResetRedlineAfterMeasureEnd;
        if (!CommandEntries().MeasurementSettingsDialog(r))
            return;
        FTafDrawingScaleUnit = r.drawingUnit;
        FTafScaleX = r.scaleX;
        FTafScaleY = r.scaleY;
        FShowInScaleUnit = r.showInUnit;
        FResetRedlineAfterMeasureEnd = !r.saveToRedlineFile;
        // Runs after the unit and scale fields are stored, as it reads them to work out the markup
        // object's factor.
        SetRxRedScale();
        if (r.doCalibration) {
            // The next two picked points are the known length; the second brings the settings back.
            FraCViewImg1->SetInCalibratemode(true);
            FraCViewImg1->SetCalibrateLength(r.calibrateLengthMm);
        }
    });
}

// Gives the markup object the factor and the unit name for the dimensions it writes. It needs both
// a document, for its scaling and DPI, and a markup object; without either, nothing is set.
void TFraCViewBtn::SetRxRedScale()
{
    guarded(this, "TFraCViewBtn.SetRxRedScale", FFileLoggingEnabled, [&] {
        IRxDoc* doc = FraCViewImg1->RxDoc();
        auto markup = CurrentRxRedline();
        if (!doc || !markup)
            return;
        double scaling = 0, tx = 0, ty = 0;
        doc->GetScalingInfo(scaling, tx, ty);
        // A unit that was not chosen stays empty instead of turning into a number, so
        // MarkupDimensionScale can tell a missing unit from one with a value.
        const auto mmOf = [](const std::optional<TVmUnit>& u) {
            return u ? std::optional<double>(u->UnitScale()) : std::nullopt;
        };
        const std::optional<double> factor =
            MarkupDimensionScale(scaling, doc->DPI(), FTafScaleX, mmOf(FTafDrawingScaleUnit), mmOf(FShowInScaleUnit));
        // Without a factor the markup object keeps the dimension scale it had, and the unit name
        // below is still set. The name falls back to mm when no unit is chosen or its text is
        // empty.
        if (factor)
            markup->SetDimensionScale(*factor);
        else
            LogLine(QStringLiteral("TFraCViewBtn.SetRxRedScale: no dimension scale, a zero scaling or unit"),
                    FFileLoggingEnabled);
        markup->SetDimensionName(FShowInScaleUnit && !FShowInScaleUnit->UnitText().isEmpty()
                                     ? FShowInScaleUnit->UnitText()
                                     : QStringLiteral("mm"));
    });
}

void TFraCViewBtn::ShowMeasurementResults(bool AAddCurrentAreaToAccumulated)
{
    FraCViewImg1->DoShowMeasureResults(FTafDrawingScaleUnit, FTafScaleX, FTafScaleY, AAddCurrentAreaToAccumulated);
}

void TFraCViewBtn::updateRedUndo()
{
    auto markup = CurrentRxRedline();
    // The pen button serves as the sign that the markup commands as a whole are enabled, so undo
    // stays off while the layer is hidden even if the markup object still has steps to undo.
    const bool can = FRedButtons[tbRedPen]->isEnabled() && markup && markup->CanUndo();
    FRedButtons[tbRedUndo]->setEnabled(can);
    acRedUndo->setEnabled(can);
}

void TFraCViewBtn::RedMenuItemClicked(QAction* MenuItem)
{
    guarded(this, "TFraCViewBtn.miDrawClick", FFileLoggingEnabled, [&] {
        for (const RedMenu& m : redMenus()) {
            if (FRedMenus[m.button] != MenuItem->parent())
                continue;
            // The button shows the item chosen; the previous tool goes up.
            if (FCurrentRedButtonIndex != m.button)
                SetCurrentRedButtonIndex(m.button);
            SetMenuItemToButton(MenuItem, m.button);
            SetDrawTypes(kRedTools[m.button].drawType, kRedTools[m.button].subType, MenuItem->data().toInt());
            return;
        }
    });
}

// The area item is no row of the menu table, so it has its own handler: it presses the measure
// button but passes dtLines with sub type 3 and alternative 4 instead of the button's own draw
// type.
void TFraCViewBtn::miAreaMeasureClick()
{
    guarded(this, "TFraCViewBtn.miAreaMeasureClick", FFileLoggingEnabled, [&] {
        if (FCurrentRedButtonIndex != tbRedMeasure)
            SetCurrentRedButtonIndex(tbRedMeasure);
        SetMenuItemToButton(miAreaMeasure, tbRedMeasure);
        SetDrawTypes(dtLines, 3, 4);
    });
}

void TFraCViewBtn::ResetRedToolBar()
{
    CheckRedButton(FCurrentRedButtonIndex, false);
    SetDrawTypes(dtEdit, -1, -1);
    // SetDrawTypes returns early when there is no markup object and so leaves the mouse mode
    // alone. It is put back here instead, unless points are being picked.
    if (!CurrentRxRedline() && fMouseLeftState != stPickPoint) {
        fMouseLeftState = stDefault;
        cursorForMode();
    }
}

// Turns the markup commands on or off together, with two exceptions set after the loops: the
// show/hide button follows the open file, or a hidden layer could never be shown again, and undo
// also needs a step to take back.
void TFraCViewBtn::SetRedlineCommandsEnabled(bool Enabled)
{
    for (QToolButton* b : FRedButtons)
        b->setEnabled(Enabled);
    for (QAction* a : {acRedEdit, acRedUserControl, acRedCopy, acRedPaste, acRedSave})
        a->setEnabled(Enabled);
    FRedButtons[tbShowRedlining]->setEnabled(fFileOpened);
    acShowRedLining->setEnabled(fFileOpened);
    auto markup = CurrentRxRedline();
    const bool undo = Enabled && FRedButtons[tbRedPen]->isEnabled() && markup && markup->CanUndo();
    FRedButtons[tbRedUndo]->setEnabled(undo);
    acRedUndo->setEnabled(undo);
}

// True for the arrow, polyline, arrow text and measure tools and whenever points are being picked.
// A failure counts as no snapping, so the mouse handling that asks can go on.
bool TFraCViewBtn::HasActiveRedSnapCommand()
{
    try {
        for (int b : {tbRedArrow, tbRedLine, tbRedTextArrow, tbRedMeasure})
            if (IsButtonChecked(b))
                return true;
        return fMouseLeftState == stPickPoint;
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Mouse protocol ---------------------------------------------------------------------------

void TFraCViewBtn::HandleRxRedMouseEvent(int X, int Y, int LB, int RB)
{
    // Events are dropped after a double click has opened the edit dialog, until the flag is
    // cleared. Below, they are also dropped without a current tool, with the markup invisible, or
    // during calibration, when the clicks belong to the known length.
    if (FDisableRxMouseEvent)
        return;
    auto markup = CurrentRxRedline();
    if (!markup || FCurrentRedButtonIndex == -1 || !markup->Visible() || FraCViewImg1->InCalibratemode())
        return;
    // An event with no button is a move, and its position is remembered. With a snapping tool a
    // press then uses that position: after a move to (100, 80), a press at (101, 80) is sent as
    // (100, 80). For a move the two are the same.
    if (LB == 0 && RB == 0)
        FLastRxRedMouseMovePos = QPoint(X, Y);
    const QPoint at = HasActiveRedSnapCommand() ? FLastRxRedMouseMovePos : QPoint(X, Y);
    // These are filled in by MouseEvent. If no file is open they stay 0, and the handler below
    // then only repaints.
    int action = 0, refresh = 0, status = 0;
    if (fFileOpened)
        markup->MouseEvent(FraCViewImg1, at.x(), at.y(), -1, LB, RB, &RxDoc_, action, refresh, status);
    HandleRxRedReturnValues(action, refresh, status);
}

// Reacts to what the markup object reports after a mouse event: actions 3 and 4 open the link
// dialog and 5 the text dialog with the style left out, each with the object's present text. The
// view is repainted whatever the refresh value, and a status other than 0 puts the object's
// message in the last panel.
void TFraCViewBtn::HandleRxRedReturnValues(int Action, int, int Status)
{
    auto markup = CurrentRxRedline();
    if (!markup)
        return;
    if (Action == 3 || Action == 4)
        GetAndDrawRedLink(markup->Text());
    else if (Action == 5)
        GetAndDrawRedText(markup->Text(), true);
    FraCViewImg1->Repaint();
    if (Status != 0 && stBar->isVisibleTo(this))
        stBar->SetText(TStatusPanels::kCount - 1, markup->StatusMessage());
}

// Some tools need their content before the point is sent: text and notes ask for the text, a link
// asks for its target. The press itself then goes on at fDown as a left button event.
void TFraCViewBtn::SendLeftClickToRxRedline()
{
    if (FraCViewImg1->InCalibratemode())
        return;
    auto markup = CurrentRxRedline();
    if (!markup)
        return;
    // Read once before any dialog or mouse event runs, so the flag at the end is turned for the
    // tool that was down when the click began.
    const bool arrowText = IsButtonChecked(tbRedTextArrow);
    // The arrow text tool takes two points. The first click asks for the text and sends its point;
    // the second, with the flag turned, sends only its point, and then the flag is ready for the
    // next text.
    if (IsButtonChecked(tbRedText) || IsButtonChecked(tbRedNote) || (arrowText && FBeginArrowPointedText)) {
        // The colour is kept and put back after the text is placed, so what the dialog or the
        // event does to it doesn't carry over to the next element.
        const std::int32_t color = markup->Color();
        if (GetAndDrawRedText(QString(), IsButtonChecked(tbRedNote)))
            HandleRxRedMouseEvent(fDown.x(), fDown.y(), 1, 0);
        markup->SetColor(color);
    } else {
        if (IsButtonChecked(tbRedLink))
            GetAndDrawRedLink(QString());
        HandleRxRedMouseEvent(fDown.x(), fDown.y(), 1, 0);
    }
    if (arrowText)
        FBeginArrowPointedText = !FBeginArrowPointedText;
}

void TFraCViewBtn::FraCViewImg1DblClick()
{
    guarded(this, "TFraCViewBtn.FraCViewImg1DblClick", FFileLoggingEnabled, [&] {
        // The value 3 for the left button tells the markup object of a double click, where a
        // single one is sent as 1. It must go first, because Editing() is asked afterwards.
        HandleRxRedMouseEvent(fDown.x(), fDown.y(), 3, 0);
        auto markup = CurrentRxRedline();
        if (IsButtonChecked(tbRedEdit) && markup && markup->Editing()) {
            HandleEditRedline();
            // The release and the next press after the dialog stay away from the markup object.
            FDisableRxMouseEvent = true;
            // The markup object goes back to the edit type after the dialog, while the edit button
            // stays down.
            SetDrawTypes(dtEdit, -1, -1);
        } else {
            FDisableRxMouseEvent = false;
        }
    });
}

// ---- Dialogs ----------------------------------------------------------------------------------

void TFraCViewBtn::HandleEditRedline()
{
    auto markup = CurrentRxRedline();
    if (!markup)
        return;
    TMarkupDialogRequest r;
    r.parent = this;
    r.doc = &RxDoc_;
    r.markup = markup.get();
    // Lines, rectangles and arrows share one style dialog and differ in the style kind. Text and
    // links reuse the dialogs of their tools with the present text; sub type 2 is a note, whose
    // text is edited without a style.
    switch (markup->DrawType()) {
    case dtLines:
        r.styleKind = mskLine;
        CommandEntries().MarkupStyleDialog(r);
        break;
    case dtRectangles:
        r.styleKind = mskRectangle;
        CommandEntries().MarkupStyleDialog(r);
        break;
    case dtArrows:
        r.styleKind = mskArrow;
        CommandEntries().MarkupStyleDialog(r);
        break;
    case dtText:
        GetAndDrawRedText(markup->Text(), markup->DrawSubType() == 2);
        break;
    case dtLink:
        GetAndDrawRedLink(markup->Text());
        break;
    default:
        break;
    }
}

// Returns whether the dialog was accepted, and SendLeftClickToRxRedline sends the point only then.
// The dialog works on the markup object through the pointer in the request.
bool TFraCViewBtn::GetAndDrawRedText(const QString& Text, bool IgnoreStyle)
{
    auto markup = CurrentRxRedline();
    TMarkupDialogRequest r;
    r.parent = this;
    r.doc = &RxDoc_;
    r.markup = markup.get();
    r.text = Text;
    r.ignoreStyle = IgnoreStyle;
    return CommandEntries().MarkupTextDialog(r);
}

bool TFraCViewBtn::GetAndDrawRedLink(const QString& Text)
{
    auto markup = CurrentRxRedline();
    if (!markup)
        return false;
    // A text means an existing link, which is edited in the link dialog; an empty one means a new
    // link, whose target is picked as a file. Accepting the dialog with an empty text keeps the
    // old link and still returns true.
    if (!Text.isEmpty()) {
        TMarkupDialogRequest r;
        r.parent = this;
        r.doc = &RxDoc_;
        r.markup = markup.get();
        r.text = Text;
        if (!CommandEntries().MarkupLinkDialog(r))
            return false;
        if (!r.text.isEmpty())
            markup->SetText(r.text);
        return true;
    }
    ui::FileRequest request;
    request.kind = ui::FileRequest::Open;
    request.parent = this;
    request.title = QStringLiteral("Select link");
    request.filter = OpenDialogFilter();
    const ui::FileResult chosen = ui::ExecuteFileDialog(request);
    if (!chosen.accepted || chosen.files.isEmpty())
        return false;
    // Only the first file chosen becomes the link.
    markup->SetText(chosen.files.front());
    return true;
}

// ---- Commands ---------------------------------------------------------------------------------

bool TFraCViewBtn::RedlineLayerHidden() const { return FRedButtons[tbShowRedlining]->isChecked(); }

// Brings everything in line with the show/hide button, which is down when the layer is hidden.
// Hiding saves and closes the markup before making it invisible and leaves measuring; showing
// opens the markup before making it visible.
void TFraCViewBtn::acShowRedLiningExecute()
{
    guarded(this, "TFraCViewBtn.acShowRedLiningExecute", FFileLoggingEnabled, [&] {
        const bool hidden = RedlineLayerHidden();
        if (hidden) {
            SaveAndCloseRxRedlineDoc();
            if (auto markup = CurrentRxRedline())
                markup->SetVisible(0);
            ExitMeasureMode();
        } else {
            FraCViewImg1->OpenRxRedlineDoc();
            if (auto markup = CurrentRxRedline())
                markup->SetVisible(1);
        }
        // Comes after the markup was opened or closed, because it asks the markup object whether
        // there is anything to undo.
        SetRedlineCommandsEnabled(!hidden);
        FRedButtons[tbShowRedlining]->setToolTip(hidden ? QStringLiteral("Show redlining")
                                                        : QStringLiteral("Hide redlining"));
        FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::acRedUndoExecute()
{
    guarded(this, "TFraCViewBtn.acRedUndoExecute", FFileLoggingEnabled, [&] {
        auto markup = CurrentRxRedline();
        if (markup && markup->CanUndo()) {
            markup->Undo();
            FraCViewImg1->Repaint();
        }
        // Runs even if nothing was undone, so the button and the action go off as soon as the last
        // step has been taken back.
        updateRedUndo();
    });
}

void TFraCViewBtn::acRedCopyExecute()
{
    guarded(this, "TFraCViewBtn.acRedCopyExecute", FFileLoggingEnabled, [&] {
        if (auto markup = CurrentRxRedline())
            markup->Copy();
        FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::acRedPasteExecute()
{
    guarded(this, "TFraCViewBtn.acRedPasteExecute", FFileLoggingEnabled, [&] {
        // The user gets a message that explains which clipboard formats fit, and the exception is
        // then thrown on so that guarded sees the failure as well.
        try {
            if (auto markup = CurrentRxRedline())
                markup->PasteFromClipboard();
            FraCViewImg1->Repaint();
        } catch (const std::exception& e) {
            ui::MessageDlg(QStringLiteral("Could not paste.\nMessage: %1\n\n(Note: The file on the clipboard must be "
                                          "of type bitmap or Windows metafile.)")
                               .arg(QString::fromUtf8(e.what())),
                           ui::mtError, {ui::mbOK});
            throw;
        }
    });
}

void TFraCViewBtn::acRedUserControlExecute()
{
    guarded(this, "TFraCViewBtn.acRedUserControlExecute", FFileLoggingEnabled, [&] {
        TMarkupDialogRequest r;
        r.parent = this;
        r.doc = &RxDoc_;
        // The local keeps hold of the markup object while the dialog uses the plain pointer in the
        // request.
        auto markup = CurrentRxRedline();
        r.markup = markup.get();
        if (CommandEntries().MarkupUsersDialog(r))
            FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::tbRedRemoveAllClick()
{
    guarded(this, "TFraCViewBtn.tbRedRemoveAllClick", FFileLoggingEnabled, [&] {
        if (ui::MessageDlg(QStringLiteral("Are you sure you want to delete all redlines?\n\n(Note: This option will "
                                          "delete the file containing the redlines.)"),
                           ui::mtConfirmation, {ui::mbYes, ui::mbNo}) != ui::mrYes)
            return;
        // The markup is closed before its file is deleted and opened again afterwards, so the view
        // goes on with a document whose markup file is gone. With an empty file name nothing is
        // deleted.
        FraCViewImg1->CloseRxRedlineDoc();
        const QString file = GetRedlineFileName(GetCurrentFilename(), false);
        if (!file.isEmpty())
            QFile::remove(file);
        FraCViewImg1->OpenRxRedlineDoc();
        FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::RxRedOpen()
{
    // The layer opens whatever became of the scale.
    SetRxRedScale();
    // Called directly and not through a click, so the button keeps its state: a layer the user has
    // hidden stays hidden for the newly opened file.
    acShowRedLiningExecute();
}

// If the stored setting can't be read, the toolbar counts as visible.
bool TFraCViewBtn::GetRedliningToolbarVisible()
{
    try {
        return TVelmorViewerRegister().RedliningToolbarVisible();
    } catch (const std::exception&) {
        return true;
    }
}

void TFraCViewBtn::SetRedliningToolbarVisible(bool Visible) { TVelmorViewerRegister().SetRedliningToolbarVisible(Visible); }

void TFraCViewBtn::miShowRedlingToolbarClick()
{
    guarded(this, "TFraCViewBtn.miShowRedlingToolbarClick", FFileLoggingEnabled, [&] {
        // The menu item has already changed its check mark when this runs, so it holds the wanted
        // state. The choice is stored as well as applied, and GetRedliningToolbarVisible reads it
        // back.
        const bool show = miShowRedlingToolbar->isChecked();
        tbarRedLining->setVisible(show);
        SetRedliningToolbarVisible(show);
    });
}
