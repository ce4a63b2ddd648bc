// The viewer frame's commands: the action list, the main menu, the standard toolbar, the image
// popup menu, the command-group properties and the handlers of the commands.
#include "viewer/view/fracviewbtn.h"

#include "engine/rxredline.h"
#include "platform/mail/messageviewer.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/messages.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/formprintdialog.h"
#include "viewer/services/filekinds.h"
#include "viewer/services/guard.h"
#include "viewer/services/pentable.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmhelp.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/fracviewimg.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace {

// A small picture for a toolbar button: a short sign drawn in the palette's text colour.
QIcon glyphIcon(const QString& glyph)
{
    // The picture is drawn at run time on a 20 x 20 pixmap, the same size as the toolbar's icon
    // size. It takes the button text colour of the palette as it is at this moment, so a later
    // change of palette does not recolour icons already made.
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = QApplication::font();
    // The size steps down so that longer signs still fit the 20 pixel square: "+" is drawn at 14
    // pixels, a sign of two characters at 10, and "All" or "1:1" at 8.
    font.setPixelSize(glyph.size() > 2 ? 8 : glyph.size() > 1 ? 10 : 14);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::ButtonText));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

// One row of the action table. The member pointer lets createActions store the new action in the
// right field of the frame, so a row and its field cannot drift apart through ordering.
struct ActionDef {
    QAction* TFraCViewBtn::*member;
    const char* name;
    const char* caption;
    const char* hint;   // null: the caption
    bool enabled;
    bool visible;
    // An empty string means no icon. It must not be null, because createActions reads its first
    // character.
    const char* glyph;
};

// The action list in its order, with the state the frame starts with.
const ActionDef kActions[] = {
    {&TFraCViewBtn::acMouseLeftPan, "acMouseLeftPan", "Pan", nullptr, false, true, "\u2723"},
    {&TFraCViewBtn::acMouseLeftZoomIn, "acMouseLeftZoomIn", "Zoom in", nullptr, false, true, "+"},
    {&TFraCViewBtn::acMouseLeftZoomOut, "acMouseLeftZoomOut", "Zoom out", nullptr, false, true, "\u2212"},
    {&TFraCViewBtn::acZoomAll, "acZoomAll", "Zoom all", nullptr, false, true, "All"},
    {&TFraCViewBtn::acMouseZoomWindow, "acMouseZoomWindow", "Zoom window", nullptr, false, true, "\u25A2"},
    {&TFraCViewBtn::acZoomUnscaled, "acZoomUnscaled", "Zoom unscaled", nullptr, false, true, "1:1"},
    {&TFraCViewBtn::acZoomWidth, "acZoomWidth", "Zoom width", "Zoom to width", false, true, "\u2194"},
    {&TFraCViewBtn::acZoomHeight, "acZoomHeight", "Zoom height", "Zoom to height", false, true, "\u2195"},
    {&TFraCViewBtn::acPrint, "acPrint", "Print", nullptr, false, true, "Prn"},
    {&TFraCViewBtn::acVelmorViewerConfiguration, "acVelmorViewerConfiguration", "Velmor Viewer Configuration",
     "Change the configuration for the viewer", true, true, "Cfg"},
    {&TFraCViewBtn::acRotate270, "acRotate270", "Rotate counterclockvise", nullptr, false, true, "\u21BA"},
    {&TFraCViewBtn::acRotate90, "acRotate90", "Rotate clockvise", nullptr, false, true, "\u21BB"},
    {&TFraCViewBtn::acCut, "acCut", "Cut", "Cut", false, true, "\u2702"},
    {&TFraCViewBtn::acCopy, "acCopy", "Copy", "Copy to clipboard", false, true, "\u2750"},
    {&TFraCViewBtn::acPaste, "acPaste", "Paste", "Paste from clipboard", false, true, "P"},
    {&TFraCViewBtn::acPageUp, "acPageUp", "Previous page", nullptr, false, true, "\u25B2"},
    {&TFraCViewBtn::acPageDown, "acPageDown", "Next page", nullptr, false, true, "\u25BC"},
    {&TFraCViewBtn::acBirdView, "acBirdView", "Pan window", nullptr, false, false, "\u25A3"},
    {&TFraCViewBtn::acFileOpenDialog, "acFileOpenDialog", "&Open", "Open file", true, true, "\u25B3"},
    {&TFraCViewBtn::acFileOpenDialogStream, "acFileOpenDialogStream", "acFileOpenDialogStream", "", true, true, "S"},
    {&TFraCViewBtn::acFileSave, "acFileSave", "&Save", "Save file", false, true, "Sav"},
    {&TFraCViewBtn::acFileClose, "acFileClose", "&Close", "Close file", false, true, "\u2715"},
    {&TFraCViewBtn::acExitProgram, "acExitProgram", "&Exit", "", true, true, ""},
    {&TFraCViewBtn::acBackground, "acBackground", "Toggle background", nullptr, true, true, "\u25D0"},
    {&TFraCViewBtn::acShowPenTable, "acShowPenTable", "Show Pen Table", "Show pen table", false, true, "\u270E"},
    {&TFraCViewBtn::acShowLayerTable, "acShowLayerTable", "Show Layer Table", "Show layer table", false, true,
     "\u2630"},
    {&TFraCViewBtn::acFilterSetupDialog, "acFilterSetupDialog", "Setup dialog", "", false, false, ""},
    {&TFraCViewBtn::acZoomBack, "acZoomBack", "acFileZoomBack", "Zoom previous", false, true, "\u2190"},
    {&TFraCViewBtn::acZoomForward, "acZoomForward", "acFileZoomForward", "Zoom next", false, true, "\u2192"},
    {&TFraCViewBtn::acConvert, "acConvert", "Convert", "Convert file to different format", true, true, "\u21C4"},
    {&TFraCViewBtn::acMeasure, "acMeasure", "Measure", "Measure lengths and areas", false, true, "\u2195"},
    {&TFraCViewBtn::acShowFileExtents, "acShowFileExtents", "Show file extents", nullptr, false, true, "\u25AD"},
};

}  // namespace

// Makes a separate action that mirrors another one, so that a single menu entry or button can have
// its own caption, check mark or hidden state without touching the shared action. State flows from
// the action to the item, and a trigger flows back from the item to the action. Text, icon and
// hints are copied once here and are not followed later.
QAction* TFraCViewBtn::itemFor(QAction* action, QObject* parent, const QString& caption)
{
    auto* item = new QAction(caption.isEmpty() ? action->text() : caption, parent);
    item->setIcon(action->icon());
    item->setToolTip(action->toolTip());
    item->setStatusTip(action->statusTip());
    item->setEnabled(action->isEnabled());
    item->setVisible(action->isVisible());
    // The last visibility seen is kept on the heap because the slot is a non-mutable lambda and
    // has to remember it between calls. Example: the action is visible and its item was hidden by
    // hand; a mere change of enabling finds true equal to true and leaves the item hidden. Hiding
    // the action and showing it again goes true, false, true, and the item appears.
    auto lastVisible = std::make_shared<bool>(action->isVisible());
    // The item is the context object, so the connection ends with the item and the slot cannot run
    // on a deleted one. The signal comes for any change of the action, which is why the slot has
    // to sort out what changed.
    connect(action, &QAction::changed, item, [action, item, lastVisible] {
        // Enabling is copied at any change of the action, unlike visibility. An item disabled by
        // hand therefore stays so only until the action changes next.
        item->setEnabled(action->isEnabled());
        // An entry hidden on its own stays hidden until the action's own visibility changes.
        if (action->isVisible() != *lastVisible) {
            *lastVisible = action->isVisible();
            item->setVisible(*lastVisible);
        }
    });
    connect(item, &QAction::triggered, action, [action] { action->trigger(); });
    return item;
}

// Builds the actions from the table, connects their handlers and then builds the menus. The
// toolbar has to be created after this, since createStandardToolbar reads the action fields set
// here.
void TFraCViewBtn::createActions()
{
    for (const ActionDef& d : kActions) {
        auto* a = new QAction(QString::fromUtf8(d.caption), this);
        a->setObjectName(d.name);
        // A null hint falls back to the caption, while an empty one is kept as an empty status tip
        // and lets the tooltip fall back to the text. So acFilterSetupDialog, with the hint "",
        // gets the tooltip "Setup dialog" and no status text, and acMouseLeftPan, with null, gets
        // "Pan" for both.
        const QString hint = QString::fromUtf8(d.hint ? d.hint : d.caption);
        a->setToolTip(hint.isEmpty() ? a->text() : hint);
        a->setStatusTip(hint);
        a->setEnabled(d.enabled);
        a->setVisible(d.visible);
        if (*d.glyph)
            a->setIcon(glyphIcon(QString::fromUtf8(d.glyph)));
        // Stores the action through the row's member pointer. The lines below the loop and
        // createMenus use these fields directly, so a field without a table row would be used
        // unset.
        this->*d.member = a;
    }
    acCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    acCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    acPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    acPageUp->setShortcuts({QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::Key_Up)});
    acPageDown->setShortcuts({QKeySequence(Qt::Key_PageDown), QKeySequence(Qt::Key_Down)});

    // The frame is the context object of these connections, so no handler is called once the frame
    // is gone.
    auto on = [this](QAction* a, auto handler) { connect(a, &QAction::triggered, this, handler); };
    // The four mouse modes share one path: modeAction gets the index of the toolbar button that
    // belongs to the mode and the mouse state to enter.
    on(acMouseLeftPan, [this] { modeAction(tbPan, stPan); });
    on(acMouseLeftZoomIn, [this] { modeAction(tbZoomIn, stZoomIn); });
    on(acMouseLeftZoomOut, [this] { modeAction(tbZoomOut, stZoomOut); });
    on(acMouseZoomWindow, [this] { modeAction(tbZoomArea, stZoomWindow); });
    on(acZoomAll, [this] { acZoomAllExecute(); });
    // The false keeps a running measurement alive, as for the background command; zooming to width
    // or height and rotating pass true and end it first.
    on(acZoomUnscaled, [this] {
        viewCommand("TFraCViewBtn.acZoomUnscaledExecute", false, [this] { FraCViewImg1->DoZoomUnscaled(); });
    });
    on(acZoomWidth, [this] {
        viewCommand("TFraCViewBtn.acZoomWidthExecute", true, [this] { FraCViewImg1->DoZoomWidth(); });
    });
    on(acZoomHeight, [this] {
        viewCommand("TFraCViewBtn.acZoomHeightExecute", true, [this] { FraCViewImg1->DoZoomHeight(); });
    });
    on(acRotate270, [this] {
        viewCommand("TFraCViewBtn.acRotate270Execute", true, [this] { FraCViewImg1->DoRotate(90); });
    });
    on(acRotate90, [this] {
        viewCommand("TFraCViewBtn.acRotate90Execute", true, [this] { FraCViewImg1->DoRotate(-90); });
    });
    on(acBackground, [this] {
        viewCommand("TFraCViewBtn.acBackgroundExecute", false, [this] { FraCViewImg1->DoChangeBackgroundColor(); });
    });
    on(acPrint, [this] { acPrintExecute(); });
    on(acVelmorViewerConfiguration, [this] { acVelmorViewerConfigurationExecute(); });
    on(acPageUp, [this] { acPageUpExecute(); });
    on(acPageDown, [this] { acPageDownExecute(); });
    // Measuring ends before the file dialog opens, while the document being measured is still the
    // current one. Closing a file follows the same order.
    on(acFileOpenDialog, [this] {
        ExitMeasureMode();
        FileOpenDialog();
    });
    on(acFileOpenDialogStream, [this] { acFileOpenDialogStreamExecute(); });
    on(acFileClose, [this] {
        ExitMeasureMode();
        FileClose();
    });
    // Closes the top-level window that contains the frame, not the frame itself, so the window's
    // own close handling still decides whether it goes.
    on(acExitProgram, [this] { window()->close(); });
    on(acShowPenTable, [this] { acShowPenTableExecute(); });
    on(acShowLayerTable, [this] { acLayersExecute(); });
    on(acZoomBack, [this] { acZoomBackExecute(); });
    on(acZoomForward, [this] { acZoomForwardExecute(); });
    on(acConvert, [this] { acConvertExecute(); });
    on(acMeasure, [this] { acMeasureExecute(); });
    on(acShowFileExtents, [this] { acShowFileExtentsExecute(); });

    // Must stay last: the menus copy captions, icons, hints and states from the finished actions.
    createMenus();
}

// Fills the main menu and the image popup with mirror items from itemFor. The two menus hold
// different items for the same command, so a change to one entry does not show in the other, while
// a change to the shared action reaches both.
void TFraCViewBtn::createMenus()
{
    MainMenu_ = new QMenuBar(this);
    MainMenu_->setObjectName("MainMenu");
    MainMenu_->hide();   // the host shows it as its own menu
    // Returns the new item so that the caller can adjust this one entry. The item belongs to its
    // menu and is deleted with it.
    auto add = [this](QMenu* menu, QAction* action, const QString& caption = QString()) {
        QAction* item = itemFor(action, menu, caption);
        menu->addAction(item);
        return item;
    };

    QMenu* file = MainMenu_->addMenu("&File");
    add(file, acFileOpenDialog);
    // Hides this entry alone; the action itself stays visible, so the entry appears again only
    // after the action has been hidden and shown.
    add(file, acFileSave)->setVisible(false);
    // acConvert starts enabled, so its entry is turned off by hand until a document is open. The
    // next change of the action overwrites this, for example when EnableOnRxFileOpen switches it.
    add(file, acConvert)->setEnabled(false);
    add(file, acFileClose);
    file->addSeparator();
    add(file, acVelmorViewerConfiguration);
    add(file, acPrint);
    file->addSeparator();
    add(file, acExitProgram);

    QMenu* edit = MainMenu_->addMenu("&Edit");
    // The menu is hidden through its own action. Its entries go on following their actions, so
    // showing the menu again needs nothing more than this one switch.
    edit->menuAction()->setVisible(false);
    add(edit, acCut);
    add(edit, acCopy);
    add(edit, acPaste);

    QMenu* view = MainMenu_->addMenu("&View");
    add(view, acMouseLeftPan);
    view->addSeparator();
    for (QAction* a : {acMouseLeftZoomIn, acMouseLeftZoomOut, acMouseZoomWindow, acZoomAll, acZoomUnscaled,
                       acZoomWidth, acZoomHeight})
        add(view, a);
    // A caption is passed here because the action's own text is "acFileZoomBack", which would
    // otherwise appear in the menu. The forward entry and the popup menu do the same.
    add(view, acZoomBack, "Zoom previous");
    add(view, acZoomForward, "Zoom next");
    view->addSeparator();
    add(view, acRotate90);
    add(view, acRotate270);

    QMenu* tools = MainMenu_->addMenu("&Tools");
    QMenu* position = tools->addMenu("Toolbar position");
    const std::pair<QAction* TFraCViewBtn::*, std::pair<const char*, Qt::ToolBarArea>> edges[] = {
        {&TFraCViewBtn::miTop, {"Top", Qt::TopToolBarArea}},
        {&TFraCViewBtn::miBottom, {"Bottom", Qt::BottomToolBarArea}},
        {&TFraCViewBtn::miLeft, {"Left", Qt::LeftToolBarArea}},
        {&TFraCViewBtn::miRight, {"Right", Qt::RightToolBarArea}},
    };
    // One loop creates the entry, names it (for "Top" the object name is "miTop") and stores it in
    // the field its member pointer selects.
    for (const auto& [member, edge] : edges) {
        QAction* item = position->addAction(edge.first);
        item->setObjectName(QString("mi") + edge.first);
        // The edge is copied to a plain variable because a lambda cannot capture a structured
        // binding before C++20.
        const Qt::ToolBarArea area = edge.second;
        connect(item, &QAction::triggered, this, [this, area] {
            guarded(this, "TFraCViewBtn.miTopClick", FFileLoggingEnabled, [&] { SetAlignButtonBar(area); });
        });
        this->*member = item;
    }
    // The check mark belongs to the menu item, not to acShowFileExtents, and itemFor does not
    // mirror check marks. acShowFileExtentsExecute therefore sets it by hand, together with the
    // one on the toolbar button.
    miShowFileExtents = add(tools, acShowFileExtents);
    miShowFileExtents->setObjectName("miShowFileExtents");
    miShowFileExtents->setCheckable(true);
    add(tools, acShowPenTable);
    add(tools, acShowLayerTable);
    add(tools, acFilterSetupDialog);

    QMenu* help = MainMenu_->addMenu("&Help");
    miAbout = help->addAction("About");
    miAbout->setObjectName("miAbout");
    connect(miAbout, &QAction::triggered, this, [this] {
        guarded(this, "TFraCViewBtn.miAboutClick", FFileLoggingEnabled, [&] { CommandEntries().AboutBox(this); });
    });
    Help2 = help->addAction("Help");
    Help2->setObjectName("Help2");
    Help2->setShortcut(QKeySequence(Qt::Key_F1));
    Help2->setShortcutContext(Qt::WindowShortcut);
    // The action is added to the frame as well as to the menu, so that F1 does not depend on the
    // menu bar, which is hidden here.
    addAction(Help2);
    connect(Help2, &QAction::triggered, this, [this] {
        guarded(this, "TFraCViewBtn.Help2Click", FFileLoggingEnabled, [&] { ShowHelp(1); });
    });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    add(PopupMenu1, acMouseLeftPan);
    PopupMenu1->addSeparator();
    add(PopupMenu1, acZoomBack, "Zoom previous");
    add(PopupMenu1, acZoomForward, "Zoom next");
    for (QAction* a : {acMouseLeftZoomIn, acMouseLeftZoomOut, acMouseZoomWindow, acZoomAll, acZoomUnscaled,
                       acZoomHeight, acZoomWidth})
        add(PopupMenu1, a);
    PopupMenu1->addSeparator();
    add(PopupMenu1, acRotate90);
    add(PopupMenu1, acRotate270);
}

// Creates the buttons in table order and ties each of them to its action through an item made by
// itemFor. A click goes from button to follower to action to handler; a state change goes the
// other way, from action to follower to button and slot.
void TFraCViewBtn::createStandardToolbar()
{
    tbarGeneral->setWindowTitle("Standard");
    tbarGeneral->setIconSize(QSize(20, 20));
    tbarGeneral->setMovable(false);
    tbarGeneral->setFloatable(false);
    struct Button {
        const char* name;
        QAction* action;   // null: separator
        const char* hint;  // null: the action's
        bool check;
    };
    // The position of a row is its index in FButtons and FButtonSlots, and the rest of the class
    // reaches them by the tb constants. A row added, removed or moved needs the same change in
    // those constants and in kStandardButtonCount.
    const Button buttons[kStandardButtonCount] = {
        {"tbFileOpen", acFileOpenDialog, nullptr, false},
        {"tbFileClose", acFileClose, nullptr, false},
        {"tbFileSave", acFileSave, nullptr, false},
        {"tbFileSep", nullptr, nullptr, false},
        {"tbZoomBack", acZoomBack, "Zoom back", false},
        {"tbZoomForward", acZoomForward, "Zoom forward", false},
        {"tbPan", acMouseLeftPan, nullptr, true},
        {"tbMeasure", acMeasure, nullptr, true},
        {"tbZoomArea", acMouseZoomWindow, nullptr, true},
        {"tbZoomIn", acMouseLeftZoomIn, nullptr, true},
        {"tbZoomOut", acMouseLeftZoomOut, nullptr, true},
        {"tbZoomAll", acZoomAll, nullptr, false},
        {"tbZoomUnscaled", acZoomUnscaled, nullptr, false},
        {"tbZoomWidth", acZoomWidth, nullptr, false},
        {"tbZoomHeight", acZoomHeight, nullptr, false},
        {"tbBackground", acBackground, nullptr, false},
        {"tbLayers", acShowLayerTable, nullptr, false},
        {"tbPanWindow", acBirdView, nullptr, false},
        {"tbShowFileExtents", acShowFileExtents, nullptr, true},
        {"tbZoomSep", nullptr, nullptr, false},
        {"tbRotate270", acRotate270, nullptr, false},
        {"tbRotate90", acRotate90, nullptr, false},
        {"tbRotateSep", nullptr, nullptr, false},
        {"tbPrint", acPrint, nullptr, false},
        {"tbCut", acCut, nullptr, false},
        {"tbCopy", acCopy, nullptr, false},
        {"tbPaste", acPaste, nullptr, false},
        {"tbEditSep", nullptr, nullptr, false},
        {"tbPenTable", acShowPenTable, nullptr, false},
        {"tbPageUp", acPageUp, nullptr, false},
        {"tbPageDown", acPageDown, nullptr, false},
        {"tbFileOpenStream", acFileOpenDialogStream, nullptr, false},
        {"tbSettingsSep", nullptr, nullptr, false},
        {"tbSaveAs", acConvert, nullptr, false},
        {"tbConfiguration", acVelmorViewerConfiguration, nullptr, false},
    };
    for (int i = 0; i < kStandardButtonCount; ++i) {
        const Button& b = buttons[i];
        // A separator has a slot but no button, so this loop leaves its entry in FButtons alone.
        // Code that goes through FButtons must not expect a button at such an index.
        if (!b.action) {
            FButtonSlots[i] = tbarGeneral->addSeparator();
            FButtonSlots[i]->setObjectName(b.name);
            continue;
        }
        auto* button = new QToolButton(tbarGeneral);
        button->setObjectName(b.name);
        button->setAutoRaise(true);
        button->setFixedSize(25, 25);
        button->setIconSize(QSize(20, 20));
        button->setIcon(b.action->icon());
        button->setText(b.action->text());
        button->setToolTip(b.hint ? QString::fromUtf8(b.hint) : b.action->toolTip());
        button->setCheckable(b.check);
        FButtons[i] = button;
        // A widget in a toolbar is shown and hidden through the action that addWidget returns, not
        // through the widget. The slot is kept for that, and the group properties switch
        // separators through the same array.
        QAction* slot = tbarGeneral->addWidget(button);
        slot->setObjectName(QString(b.name) + "Slot");
        FButtonSlots[i] = slot;
        // The follower carries this button's own state, apart from the menu entries of the same
        // action. Example: acMeasure starts visible and its follower is hidden below;
        // SetVisibleMeasure(true) changes nothing then, but false followed by true brings the
        // button up.
        QAction* follower = itemFor(b.action, button);
        // Buttons hidden on their own; they show again when the action's visibility changes.
        if (i == tbFileSave || i == tbMeasure || i == tbPaste || i == tbFileOpenStream)
            follower->setVisible(false);
        // The first state is copied by hand, because the follower was hidden before the connection
        // below exists and that change would otherwise be missed.
        button->setEnabled(follower->isEnabled());
        slot->setVisible(follower->isVisible());
        connect(follower, &QAction::changed, button, [button, slot, follower] {
            button->setEnabled(follower->isEnabled());
            slot->setVisible(follower->isVisible());
        });
        connect(button, &QToolButton::clicked, follower, &QAction::trigger);
    }
    // Both actions start enabled, so these two buttons are switched off directly. The follower is
    // not changed, and its next change signal sets the button from the action's state again.
    FButtons[tbFileOpenStream]->setEnabled(false);
    FButtons[tbSaveAs]->setEnabled(false);
}

// ---- Enabling by document state ---------------------------------------------------------------

void TFraCViewBtn::DisableOnAllFileClose()
{
    for (QAction* a : {acMouseLeftPan, acFileClose, acConvert, acMouseLeftZoomIn, acMouseLeftZoomOut,
                       acMouseZoomWindow, acZoomAll, acZoomHeight, acZoomWidth, acZoomUnscaled, acRotate90,
                       acRotate270, acPrint, acPageDown, acPageUp, acShowPenTable, acShowLayerTable,
                       acShowFileExtents, acMeasure})
        a->setEnabled(false);
    SetRedlineCommandsEnabled(false);
}

// Sets the commands for a document shown by the engine. Paging starts as on a first page: back is
// off, and forward is turned on without a look at the page count.
void TFraCViewBtn::EnableOnRxFileOpen()
{
    acMouseLeftPan->setEnabled(true);
    acFileClose->setEnabled(true);
    // Converting needs both the permission set by SetShowSaveAsFunctions and a file kind the
    // engine handles; if either fails, the action is turned off even if it was on before.
    acConvert->setEnabled(FShowSaveAsFunctions && IsEngineFile(GetCurrentFilename()));
    for (QAction* a : {acMouseLeftZoomIn, acMouseLeftZoomOut, acMouseZoomWindow, acZoomAll, acZoomHeight,
                       acZoomWidth, acZoomUnscaled, acRotate90, acRotate270, acPrint, acPageDown})
        a->setEnabled(true);
    acPageUp->setEnabled(false);
    for (QAction* a : {acShowPenTable, acShowLayerTable, acShowFileExtents})
        a->setEnabled(true);
    SetRedlineCommandsEnabled(true);
    RxRedOpen();
    // Starts as false so that measuring stays off if reading the document fails. A DPI of 300
    // enables it, a DPI of 0 with type 2 does not, and a DPI of 0 with type 3 does.
    bool measurable = false;
    guarded(this, "TFraCViewBtn.EnableOnRxFileOpen", FFileLoggingEnabled,
            [&] { measurable = RxDoc_.DPI() != 0 || RxDoc_.type_() == 3; });
    acMeasure->setEnabled(measurable);
}

// Only turns commands on. Anything left enabled from an earlier document stays so unless
// DisableOnAllFileClose has run before; the same holds for text files.
void TFraCViewBtn::EnableOnEmailFileOpen()
{
    acPrint->setEnabled(true);
    acFileClose->setEnabled(true);
}

void TFraCViewBtn::EnableOnTextFileOpen()
{
    acFileClose->setEnabled(true);
}

// False takes effect at once, while true merely stores the flag, which EnableOnRxFileOpen tests
// when a document is opened.
void TFraCViewBtn::SetShowSaveAsFunctions(bool v)
{
    FShowSaveAsFunctions = v;
    if (!v) {
        acConvert->setEnabled(false);
        acConvert->setVisible(false);
    }
}

// ---- Command groups ---------------------------------------------------------------------------

namespace {

// A group counts as visible only when all of its members are; a single hidden one makes the answer
// false. An empty list gives true.
bool allVisible(std::initializer_list<const QAction*> actions)
{
    for (const QAction* a : actions)
        if (!a->isVisible())
            return false;
    return true;
}

}  // namespace

// Takes shared actions and toolbar slots alike. For an action, the menu entries and buttons follow
// through their mirror items; a separator has no action behind it, so the callers pass its slot.
void TFraCViewBtn::setGroupVisible(std::initializer_list<QAction*> actions, bool v)
{
    for (QAction* a : actions)
        a->setVisible(v);
}

bool TFraCViewBtn::VisibleEdit() const { return allVisible({acCut, acCopy, acPaste}); }
void TFraCViewBtn::SetVisibleEdit(bool v) { setGroupVisible({acCut, acCopy, acPaste, FButtonSlots[tbEditSep]}, v); }

bool TFraCViewBtn::VisibleFile() const { return allVisible({acFileOpenDialog, acFileSave, acConvert, acFileClose}); }
void TFraCViewBtn::SetVisibleFile(bool v)
{
    setGroupVisible({acFileOpenDialog, acFileSave, acFileClose, FButtonSlots[tbFileSep]}, v);
}

bool TFraCViewBtn::VisiblePages() const { return allVisible({acPageUp, acPageDown}); }
void TFraCViewBtn::SetVisiblePages(bool v) { setGroupVisible({acPageUp, acPageDown}, v); }

bool TFraCViewBtn::VisiblePrint() const { return acPrint->isVisible(); }
void TFraCViewBtn::SetVisiblePrint(bool v) { acPrint->setVisible(v); }

bool TFraCViewBtn::VisibleRotate() const { return allVisible({acRotate90, acRotate270}); }
void TFraCViewBtn::SetVisibleRotate(bool v)
{
    setGroupVisible({acRotate90, acRotate270, FButtonSlots[tbRotateSep]}, v);
}

bool TFraCViewBtn::VisibleView() const
{
    return allVisible({acBackground, acMouseLeftPan, acMouseLeftZoomIn, FButtonSlots[tbPanWindow], acMouseLeftZoomOut,
                       acMouseZoomWindow, acZoomAll, acZoomUnscaled, acZoomWidth, acZoomHeight});
}

void TFraCViewBtn::SetVisibleView(bool v)
{
    setGroupVisible({acMouseLeftPan, acMouseLeftZoomIn, acMouseLeftZoomOut, acMouseZoomWindow, acZoomAll,
                     acZoomUnscaled, acZoomWidth, acZoomHeight, acZoomBack, acZoomForward, acBackground,
                     FButtonSlots[tbZoomSep], FButtonSlots[tbSettingsSep], acMeasure, acConvert,
                     acVelmorViewerConfiguration},
                    v);
}

// Asks whether the bar would show if the frame did. A plain isVisible would answer false for as
// long as the frame itself is not on screen, whatever was set. VisibleAll does the same with its
// panel.
bool TFraCViewBtn::VisibleStatusBar() const { return stBar->isVisibleTo(this); }
void TFraCViewBtn::SetVisibleStatusBar(bool v) { stBar->setVisible(v); }

// The pen table command stands for the whole group here, although the setter switches three
// commands. Hiding one of the other two by itself does not change the answer.
bool TFraCViewBtn::VisibleSettings() const { return acShowPenTable->isVisible(); }
void TFraCViewBtn::SetVisibleSettings(bool v) { setGroupVisible({acShowPenTable, acShowLayerTable, acShowFileExtents}, v); }

bool TFraCViewBtn::VisibleMeasure() const { return acMeasure->isVisible(); }
void TFraCViewBtn::SetVisibleMeasure(bool v) { acMeasure->setVisible(v); }

bool TFraCViewBtn::VisibleAll() const { return tbarGeneral->isVisibleTo(pnlRx); }
void TFraCViewBtn::SetVisibleAll(bool v) { tbarGeneral->setVisible(v); }

// Moves both toolbars to one edge, so they stay together, and remembers the edge in FAlign.
void TFraCViewBtn::SetAlignButtonBar(Qt::ToolBarArea area)
{
    FAlign = area;
    for (QToolBar* bar : {tbarGeneral, tbarRedLining}) {
        // Visibility is read before the move and set again after it, so that a bar hidden by its
        // property, or not in use at the moment, does not turn up because it changed edges.
        const bool shown = bar->isVisibleTo(rxHost_);
        rxHost_->addToolBar(area, bar);
        bar->setVisible(shown);
    }
}

bool TFraCViewBtn::ShowDocumentOutline()
{
    return FraCViewImg1->RxDisp_ShowExtents();
}

void TFraCViewBtn::SetShowDocumentOutline(bool v)
{
    FraCViewImg1->SetRxDisp_ShowExtents(v);
    FraCViewImg1->Repaint();
}

bool TFraCViewBtn::AllowLatestPrintSetting() const
{
    return GetPrintSettingsModule().AllowLatestPrintSetting();
}

void TFraCViewBtn::SetAllowLatestPrintSetting(bool v)
{
    GetPrintSettingsModule().SetAllowLatestPrintSetting(v);
}

// ---- Handlers ---------------------------------------------------------------------------------

void TFraCViewBtn::viewCommand(const char* method, bool leaveMeasure, const std::function<void()>& body)
{
    guarded(this, method, FFileLoggingEnabled, [&] {
        if (leaveMeasure)
            ExitMeasureMode();
        body();
        UpdateZoomHistoryActions();
    });
}

// May be called at any time, also when nothing is being measured: then the points are cleared, the
// flag is set to false again and the markup is not reloaded. Commands call it first so that they
// work on a document without measuring marks.
void TFraCViewBtn::ExitMeasureMode()
{
    guarded(this, "TFraCViewBtn.ExitMeasureMode", FFileLoggingEnabled, [&] {
        FraCViewImg1->ClearMeasurePoints();
        // The marks of the measurement are dropped by reloading the markup saved when it began.
        if (FInMeasureMode && FResetRedlineAfterMeasureEnd) {
            FraCViewImg1->CloseRxRedlineDoc();
            FraCViewImg1->OpenRxRedlineDoc();
        }
        // The mouse mode is reset only if it is still point picking. If the user has already
        // switched to panning or zooming, that mode, its button and its cursor are left as they
        // are.
        if (fMouseLeftState == stPickPoint) {
            CheckButton(tbMeasure, false);
            fMouseLeftState = stDefault;
            FraCViewImg1->SetCursor(ui::crArrow);
        }
        // Cleared last, because the reload above tests it. If the reload throws, the flag stays
        // set and the next call tries again.
        FInMeasureMode = false;
    });
}

// Back depends on the stored views. Forward is only ever turned off here: a zoom made outside the
// back and forward steps ends the forward path. The two flags are raised by the back and forward
// handlers, which enable the action themselves.
void TFraCViewBtn::UpdateZoomHistoryActions()
{
    acZoomBack->setEnabled(FraCViewImg1->FZoomHistory.Count() > 0);
    if (!FraCViewImg1->FZoom && !FraCViewImg1->FZoomForward)
        acZoomForward->setEnabled(false);
}

void TFraCViewBtn::acZoomAllExecute()
{
    viewCommand("TFraCViewBtn.acZoomAllExecute", true, [this] { FraCViewImg1->DoZoomExtents(); });
}

void TFraCViewBtn::acZoomBackExecute()
{
    guarded(this, "TFraCViewBtn.acZoomBackExecute", FFileLoggingEnabled, [&] {
        TFraCViewImg& img = *FraCViewImg1;
        if (img.FZoomHistory.Count() > 0) {
            // Raised before the zoom, so that the step is marked as a move through the history
            // while DoZoomRect runs.
            img.FZoom = true;
            // Pop hands over ownership, so the item lives until the end of this block, long enough
            // for the zoom that uses it.
            const std::unique_ptr<TZoomHistoryItem> item = img.FZoomHistory.Pop();
            img.DoZoomRect(*item);
        }
        // Both counts are read after the zoom and not worked out beforehand, because the zoom may
        // itself change the histories. With both empty, both actions end up disabled.
        acZoomBack->setEnabled(img.FZoomHistory.Count() > 0);
        acZoomForward->setEnabled(img.FZoomHistoryForward.Count() > 0);
    });
}

void TFraCViewBtn::acZoomForwardExecute()
{
    guarded(this, "TFraCViewBtn.acZoomForwardExecute", FFileLoggingEnabled, [&] {
        TFraCViewImg& img = *FraCViewImg1;
        if (img.FZoomHistoryForward.Count() > 0) {
            img.FZoomForward = true;
            const std::unique_ptr<TZoomHistoryItem> item = img.FZoomHistoryForward.Pop();
            img.DoZoomRect(*item);
        }
        acZoomBack->setEnabled(img.FZoomHistory.Count() > 0);
        acZoomForward->setEnabled(img.FZoomHistoryForward.Count() > 0);
    });
}

void TFraCViewBtn::acShowFileExtentsExecute()
{
    guarded(this, "TFraCViewBtn.acShowFileExtentsExecute", FFileLoggingEnabled, [&] {
        // Flips the setting and then reads it back, so the check marks show what the view really
        // holds. Both marks are set because a click toggles the clicked control by itself but not
        // its counterpart.
        SetShowDocumentOutline(!ShowDocumentOutline());
        const bool shown = ShowDocumentOutline();
        miShowFileExtents->setChecked(shown);
        FButtons[tbShowFileExtents]->setChecked(shown);
    });
}

// Has its own catch instead of the usual guard because the user must be told that printing failed,
// besides the entry in the log.
void TFraCViewBtn::PrintCurrentEmailFile()
{
    try {
        if (MessageViewerCtl1)
            MessageViewerCtl1->PrintOut(-1);
        else
            ui::ShowMessage("No message viewer assigned");
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.PrintCurrentEmailFile", FFileLoggingEnabled, &e);
        ui::ShowMessage("Exception when trying to print");
    }
}

// Chooses by what is on show: an opened engine file goes to the print dialog, a mail file with its
// panel showing goes to the message viewer, and anything else gets a message.
void TFraCViewBtn::acPrintExecute()
{
    guarded(this, "TFraCViewBtn.acPrintExecute", FFileLoggingEnabled, [&] {
        const QString file = GetCurrentFilename();
        if (fFileOpened && IsEngineFile(file)) {
            ExitMeasureMode();
            // The markup is saved before the request is filled in, because the request passes it
            // on by file name and the file has to hold the current marks.
            SaveRxRedlineDoc();
            TdmoPrintSettings& settings = GetPrintSettingsModule();
            // The handler captures this frame, so it must not stay in the shared settings module
            // after the command. The Restore object below removes it on every way out.
            settings.SetOnProjectPrintSettingsFileName([this](QString& f) { GetProjectPrintSettingsFileName(f); },
                                                        this);
            // The shared pointer keeps the markup object alive during the print, so its visibility
            // can be put back on the same object. Without markup the value is 0 and is never used.
            auto markup = CurrentRxRedline();
            const int markupVisible = markup ? markup->Visible() : 0;
            // Whatever the print does, markup, pen table and handler are put back.
            struct Restore {
                TFraCViewBtn* frame;
                std::shared_ptr<TRxRedline> markup;
                int visible;
                // Runs when PrintDocument returns and also when it throws. The work is guarded
                // because an exception leaving a destructor ends the program.
                ~Restore()
                {
                    guarded(frame, "TFraCViewBtn.acPrintExecute", frame->FFileLoggingEnabled, [&] {
                        // The document's own pen table comes back first, then the frame's table is
                        // applied to it, and only then is the view repainted.
                        frame->RxDoc_.RestorePenTable();
                        frame->FraCViewImg1->PenTable().ApplyTo(frame->RxDoc_);
                        frame->FraCViewImg1->Repaint();
                        if (markup)
                            markup->SetVisible(visible);
                    });
                    // Stands outside the guarded block, so a failure caught there does not leave
                    // the handler in place.
                    GetPrintSettingsModule().SetOnProjectPrintSettingsFileName(nullptr);
                }
            } restore{this, markup, markupVisible};
            TPrintDocumentRequest request;
            request.parent = this;
            // The request points to the frame's live document, not to a copy. Changes the print
            // makes to it are therefore seen in the view until Restore has run.
            request.doc = &RxDoc_;
            request.fileName = RxDoc_.LocalName();
            request.markupFileName = GetRedlineFileName(file, false);
            request.fileLoggingEnabled = FFileLoggingEnabled;
            request.settingsReadOnly = FSettingsReadOnly;
            CommandEntries().PrintDocument(request);
        } else if (pnlEmail->isVisibleTo(this) && IsMailFile(file)) {
            PrintCurrentEmailFile();
        } else {
            ui::ShowMessage("Printing of this format is not supported");
        }
    });
}

void TFraCViewBtn::Deactivate()
{
    guarded(this, "TFraCViewBtn.Deactivate", FFileLoggingEnabled, [&] {
        // Nothing is passed on if a copy was made or if no print dialog exists.
        if (!FDidCopy && FrmPrintDialog)
            FrmPrintDialog->DoDeactivate(this);
    });
}

// Saves the markup and then hands the open document and its file name to the converter. A failure
// is both logged and shown to the user with the exception's text.
void TFraCViewBtn::acConvertExecute()
{
    try {
        ExitMeasureMode();
        SaveRxRedlineDoc();
        TConvertRequest request;
        request.parent = this;
        request.files = {GetCurrentFilename()};
        request.docs = {&RxDoc_};
        request.saveAsSettingsFileName = ProjectSaveAsSettingsFileName;
        // Null tells the converter that no pen table is in use; otherwise it gets the address of
        // the view's own table, which has to stay unchanged until the conversion returns.
        request.penTable = FraCViewImg1->RxDisp_UsePenTable() ? &FraCViewImg1->PenTable() : nullptr;
        // The converter lets pending messages run; the user must not close or change the
        // document it holds meanwhile.
        const TInputBlocker blocker(window());
        ui::ProcessMessages();
        CommandEntries().ConvertFiles(request);
        // Runs while the blocker is still alive, so clicks and keys that piled up for the window
        // during the conversion are swallowed here and do not start commands afterwards.
        ui::ProcessMessages();
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.acConvertExecute", FFileLoggingEnabled, &e);
        ui::MessageDlg(QString::fromUtf8(e.what()), ui::mtError, {ui::mbOK});
    }
}

// The dialog edits a copy of the pen table, so cancelling leaves the document, the view and the
// settings as they were.
void TFraCViewBtn::acShowPenTableExecute()
{
    guarded(this, "TFraCViewBtn.acShowPenTableExecute", FFileLoggingEnabled, [&] {
        ExitMeasureMode();
        TPenTable edited;
        edited.InitFrom(FraCViewImg1->PenTable());
        TPenTableDialogRequest request;
        request.parent = this;
        request.penTable = &edited;
        request.usePenTable = FraCViewImg1->RxDisp_UsePenTable();
        TdmoPrintSettings& settings = GetPrintSettingsModule();
        // The project's settings file wins over the common one. With neither name set, saving is
        // not enabled by this code, and the change applies to the view alone.
        if (!ProjectViewerSettingsFileName.isEmpty()) {
            request.saveSettingsEnabled = true;
            request.fileName = ProjectViewerSettingsFileName;
        } else if (const QString common = settings.CommonViewerSettingsFileName(); !common.isEmpty()) {
            request.saveSettingsEnabled = true;
            request.fileName = common;
        }
        if (!CommandEntries().PenTableDialog(request))
            return;
        // The old table is taken off the document before the new one is applied, so the edited
        // pens start from the document's own values and not from the previous table's result.
        RxDoc_.RestorePenTable();
        FraCViewImg1->PenTable().InitFrom(edited);
        FraCViewImg1->PenTable().ApplyTo(RxDoc_);
        // Saving needs a target file and the choice made in the dialog. The handler that supplies
        // the project file name is set before the settings are read and removed after they are
        // written. A null root skips the writing, but the new table still takes effect on screen.
        if (request.saveSettingsEnabled && request.saveSettings) {
            if (!ProjectViewerSettingsFileName.isEmpty())
                settings.SetOnProjectViewerSettingsFileName(
                    [this](QString& f) { GetProjectViewerSettingsFileName(f); }, this);
            const IXMLVelmor_Desktop_ConfigurationType root = settings.XmlViewer();
            if (!root.IsNull()) {
                edited.SaveTo(root.ScreenPenTable());
                root.SetUsePenTableOnScreen(request.usePenTable);
                settings.SaveViewerSettings();
            }
            settings.SetOnProjectViewerSettingsFileName(nullptr);
        }
        FraCViewImg1->SetRxDisp_PenTableScale(edited.Scale());
        FraCViewImg1->SetRxDisp_UsePenTable(request.usePenTable);
        FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::acLayersExecute()
{
    guarded(this, "TFraCViewBtn.acLayersExecute", FFileLoggingEnabled, [&] {
        // The dialog works on the open document through the pointer, so accepting it needs nothing
        // more than a repaint.
        if (CommandEntries().LayerDialog({this, &RxDoc_}))
            FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::acVelmorViewerConfigurationExecute()
{
    guarded(this, "TFraCViewBtn.acVelmorViewerConfigurationExecute", FFileLoggingEnabled, [&] {
        // Cancelling returns before the engine is touched. After acceptance the order matters: the
        // engine is restarted, the settings are read again, and the markup is set up last, on the
        // restarted engine.
        if (!CommandEntries().ConfigurationDialog({this, true}))
            return;
        RestartRxEngine(RxEngine_, this);
        GetRegValues(false);
        FraCViewImg1->InitRxRedline();
    });
}

void TFraCViewBtn::acFileOpenDialogStreamExecute()
{
    guarded(this, "TFraCViewBtn.acFileOpenDialogStreamExecute", FFileLoggingEnabled, [&] {
        ExitMeasureMode();
        ui::FileRequest request;
        request.kind = ui::FileRequest::Open;
        request.parent = this;
        request.filter = OpenDialogFilter();
        const ui::FileResult chosen = ui::ExecuteFileDialog(request);
        // Just the first chosen file is opened, and the emptiness test protects the access to it.
        if (chosen.accepted && !chosen.files.isEmpty())
            FileOpenStream(QVariant(chosen.files.front()));
    });
}

// ---- Input blocker ----------------------------------------------------------------------------

TInputBlocker::TInputBlocker(QWidget* window) : window_(window)
{
    // A filter on the application object sees the events of all widgets, so the children of the
    // window are covered without a filter on each; eventFilter then picks out the ones to hold.
    // The blocker works for as long as it exists.
    qApp->installEventFilter(this);
}

TInputBlocker::~TInputBlocker()
{
    qApp->removeEventFilter(this);
}

// Returning true swallows an event. Input and closing are held for one window, while painting,
// timers and the rest pass through, so the window still redraws during a long job.
bool TInputBlocker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Close: {
        // Only the frame's own window is held; the converter's dialogs are windows of their own.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Compares the top-level window, so a toolbar button inside the frame is held, while a
        // dialog is its own window and passes even if the frame is its parent. Receivers that are
        // not widgets pass too, and with no window nothing is held.
        if (!widget || !window_ || widget->window() != window_)
            return false;
        // Swallowing is not enough for a close event: it starts out accepted, and the window would
        // still close if it came back that way.
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }
    default:
        return false;
    }
}
