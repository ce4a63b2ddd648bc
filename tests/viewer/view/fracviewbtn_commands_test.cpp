/*
 * Tests the viewer frame's commands from the outside: actions, toolbar buttons, menu items, mouse
 * handlers and keys. Most tests open a small generated document, send input to the frame and read
 * the result from the image view, the status bar or the enabled state of the actions. Message
 * boxes and file dialogs are replaced by scripts where a command may open one, so nothing waits
 * for a user. Settings go through the registry or the configuration functions and take effect only
 * after GetRegValues has read them again. The last test starts a separate program and checks the
 * lines it prints.
 */
#include "engine/rxredline.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/configurationvalues.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"
#include "tests/viewer/view/framefixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

// A drawing of 1000 x 500 units: a line along the bottom from (0,0) to (1000,0), a circle of
// radius 50 about (500,250) and a line up the right edge.
QByteArray snapDrawing()
{
    // DXF is a chain of group codes and values on alternating lines. Here 10 and 20 give the start
    // or centre, 11 and 21 the end of a line, and 40 the radius. The snapping and status bar tests
    // depend on these coordinates.
    return fx::dxfWithEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1000\n21\n0\n"
                               "0\nLINE\n8\n0\n10\n1000\n20\n0\n11\n1000\n21\n500\n"
                               "0\nCIRCLE\n8\n0\n10\n500\n20\n250\n40\n50\n");
}

class Commands : public FrameFixture {
protected:
    Commands() : FrameFixture("cmd") {}
    // Saves a 400 x 300 test image and returns its path. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    QString png(const char* name)
    {
        const QString p = fx::path(dir, name);
        EXPECT_TRUE(fx::boxImage(400, 300, QRect(50, 50, 100, 100)).save(p, "PNG"));
        return p;
    }
    // The last panel of the status bar is the one that shows the pointer's coordinates.
    QString lastPanel() { return frame->stBar->Text(TStatusPanels::kCount - 1); }
};

}  // namespace

TEST_F(Commands, ActionsCarryTheirCaptionHintKeysAndStartState)
{
    // The action is a pointer to member, so the table names it without tying the row to a
    // particular frame.
    struct Case {
        QAction* TFraCViewBtn::*action;
        const char* caption;
        const char* hint;
        bool enabled, visible;
    };
    // The state with no document open: commands that need one are off, while open, background,
    // configuration and exit are on. Texts are compared letter for letter, so a changed spelling
    // has to be changed here too.
    const Case cases[] = {
        {&TFraCViewBtn::acMouseLeftPan, "Pan", "Pan", false, true},
        {&TFraCViewBtn::acZoomWidth, "Zoom width", "Zoom to width", false, true},
        {&TFraCViewBtn::acVelmorViewerConfiguration, "Velmor Viewer Configuration",
         "Change the configuration for the viewer", true, true},
        {&TFraCViewBtn::acRotate270, "Rotate counterclockvise", "Rotate counterclockvise", false, true},
        {&TFraCViewBtn::acRotate90, "Rotate clockvise", "Rotate clockvise", false, true},
        {&TFraCViewBtn::acCopy, "Copy", "Copy to clipboard", false, true},
        {&TFraCViewBtn::acBirdView, "Pan window", "Pan window", false, false},
        {&TFraCViewBtn::acFileOpenDialog, "&Open", "Open file", true, true},
        {&TFraCViewBtn::acFileSave, "&Save", "Save file", false, true},
        {&TFraCViewBtn::acBackground, "Toggle background", "Toggle background", true, true},
        {&TFraCViewBtn::acShowPenTable, "Show Pen Table", "Show pen table", false, true},
        {&TFraCViewBtn::acFilterSetupDialog, "Setup dialog", "", false, false},
        {&TFraCViewBtn::acZoomBack, "acFileZoomBack", "Zoom previous", false, true},
        {&TFraCViewBtn::acZoomForward, "acFileZoomForward", "Zoom next", false, true},
        {&TFraCViewBtn::acConvert, "Convert", "Convert file to different format", false, true},
        {&TFraCViewBtn::acMeasure, "Measure", "Measure lengths and areas", false, true},
        {&TFraCViewBtn::acExitProgram, "&Exit", "", true, true},
    };
    for (const Case& c : cases) {
        const QAction* a = (*frame).*c.action;
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_EQ(a->text(), c.caption);
        EXPECT_EQ(a->statusTip(), c.hint);
        EXPECT_EQ(a->isEnabled(), c.enabled);
        EXPECT_EQ(a->isVisible(), c.visible);
    }
    EXPECT_EQ(frame->acCut->shortcut(), QKeySequence("Ctrl+X"));
    EXPECT_EQ(frame->acPaste->shortcut(), QKeySequence("Ctrl+V"));
    // Paging also reacts to the plain arrow keys, which is why a separate test checks that lists
    // can still use them.
    EXPECT_EQ(frame->acPageUp->shortcuts(), (QList<QKeySequence>{QKeySequence("PgUp"), QKeySequence("Up")}));
    EXPECT_EQ(frame->acPageDown->shortcuts(), (QList<QKeySequence>{QKeySequence("PgDown"), QKeySequence("Down")}));
    EXPECT_EQ(frame->Help2->shortcut(), QKeySequence("F1"));
}

TEST_F(Commands, EnableRulesFollowTheKindAndStateOfTheDocument)
{
    // The order of this list is the order of the digits in the expected strings below.
    const std::vector<QAction*> watched = {
        frame->acMouseLeftPan, frame->acZoomAll,     frame->acRotate90, frame->acPrint,
        frame->acConvert,      frame->acMeasure,     frame->acPageDown, frame->acShowPenTable,
        frame->acFileClose,    frame->acFileOpenDialog, frame->acBackground, frame->acVelmorViewerConfiguration};
    // Packs the enabled states into one string, so a failure shows all commands at once.
    // 000000000111 means that only open, background and configuration are on.
    auto state = [&] {
        std::string s;
        for (QAction* a : watched)
            s += a->isEnabled() ? '1' : '0';
        return s;
    };
    // Columns: pan zoomall rotate print convert measure pagedown pentable close open background configuration
    struct Case {
        const char* what;
        QString file;
        const char* enabled;
    };
    const QString tif = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(tif);
    // The two raster rows differ only in the seventh digit, page down, which is on only when a
    // further page exists. For the web page and the rich text the ninth digit, close, is the only
    // document command left on.
    const Case cases[] = {
        {"raster", png("plan.png"), "111111011111"},
        {"two-page raster", tif, "111111111111"},
        {"drawing: type 3, no DPI, measurable", write("plan.dxf", snapDrawing()), "111111011111"},
        {"web page: only close", write("page.html", "<p>x</p>"), "000000001111"},
        {"rich text: only close", write("text.rtf", "{\\rtf1 x}"), "000000001111"},
    };
    EXPECT_EQ(state(), "000000000111") << "nothing open";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->FileOpen(c.file);
        EXPECT_EQ(state(), c.enabled);
        // Closing between the cases makes each one start from the empty state, so an action cannot
        // stay on from the document before.
        frame->FileClose();
        EXPECT_EQ(state(), "000000000111") << "every document command off after a close";
    }

    // Without save-as functions the convert command stays off and hidden, and the file group
    // no longer reads as visible even when written visible.
    frame->SetShowSaveAsFunctions(false);
    frame->FileOpen(png("again.png"));
    EXPECT_FALSE(frame->acConvert->isEnabled());
    frame->SetVisibleFile(true);
    EXPECT_FALSE(frame->acConvert->isVisible());
    EXPECT_FALSE(frame->VisibleFile());
}

TEST_F(Commands, StandardToolbarButtonsByIndexSeparatorsCounted)
{
    // The buttons are really clicked below, and some of their commands open a message box or a
    // file dialog. The scripts answer these, so the test never blocks.
    MessageScript boxes(ui::MessageBoxes(), [](const ui::MessageRequest&) { return int(ui::mrOk); });
    ui::Script<ui::FileRequest, ui::FileResult> files(ui::FileDialogs(), std::vector<ui::FileResult>{});
    // Maps a button index to the expected object name and action; a null action marks a separator.
    const std::map<int, std::pair<const char*, QAction*>> expected = {
        {TFraCViewBtn::tbFileOpen, {"tbFileOpen", frame->acFileOpenDialog}},
        {TFraCViewBtn::tbFileSep, {"tbFileSep", nullptr}},
        {TFraCViewBtn::tbPan, {"tbPan", frame->acMouseLeftPan}},
        {TFraCViewBtn::tbMeasure, {"tbMeasure", frame->acMeasure}},
        {TFraCViewBtn::tbZoomArea, {"tbZoomArea", frame->acMouseZoomWindow}},
        {TFraCViewBtn::tbZoomIn, {"tbZoomIn", frame->acMouseLeftZoomIn}},
        {TFraCViewBtn::tbShowFileExtents, {"tbShowFileExtents", frame->acShowFileExtents}},
        {TFraCViewBtn::tbRotate270, {"tbRotate270", frame->acRotate270}},
        {TFraCViewBtn::tbPenTable, {"tbPenTable", frame->acShowPenTable}},
        {TFraCViewBtn::tbSaveAs, {"tbSaveAs", frame->acConvert}},
        {TFraCViewBtn::tbConfiguration, {"tbConfiguration", frame->acVelmorViewerConfiguration}},
    };
    // The indexes are pinned as plain numbers. Separators count too, so a button or separator
    // inserted further up shifts every later index and fails here.
    EXPECT_EQ(TFraCViewBtn::tbPan, 6);
    EXPECT_EQ(TFraCViewBtn::tbZoomIn, 9);
    EXPECT_EQ(TFraCViewBtn::tbConfiguration, 34);
    const QList<QAction*> onBar = frame->tbarGeneral->actions();
    ASSERT_EQ(onBar.size(), TFraCViewBtn::kStandardButtonCount);
    for (const auto& [index, what] : expected) {
        SCOPED_TRACE(what.first);
        EXPECT_EQ(onBar[index], frame->StandardButtonSlot(index)) << "toolbar order";
        if (!what.second) {
            EXPECT_TRUE(onBar[index]->isSeparator());
            continue;
        }
        // The name is checked even for hidden buttons such as tbMeasure; only the click is left
        // out for them.
        EXPECT_EQ(frame->StandardButton(index)->objectName(), what.first);
        if (!frame->StandardButtonSlot(index)->isVisible())
            continue;   // a hidden button cannot be clicked
        // The button runs its action.
        int runs = 0;
        // The handler refers to the local counter, so it is disconnected before the counter goes
        // out of scope.
        auto c = QObject::connect(what.second, &QAction::triggered, [&] { ++runs; });
        // No document is open and a disabled button ignores clicks, so the action is switched on
        // by force.
        what.second->setEnabled(true);
        frame->StandardButton(index)->click();
        QObject::disconnect(c);
        EXPECT_EQ(runs, 1);
    }
    for (int hidden : {TFraCViewBtn::tbFileSave, TFraCViewBtn::tbMeasure, TFraCViewBtn::tbPaste,
                       TFraCViewBtn::tbFileOpenStream, TFraCViewBtn::tbPanWindow})
        EXPECT_FALSE(frame->StandardButtonSlot(hidden)->isVisible()) << hidden;
    EXPECT_TRUE(frame->acFileOpenDialogStream->isVisible()) << "only its button is hidden";

    // Hiding a group hides its buttons and separators; showing it again shows them.
    frame->SetVisibleRotate(false);
    EXPECT_FALSE(frame->VisibleRotate());
    EXPECT_FALSE(frame->StandardButtonSlot(TFraCViewBtn::tbRotate90)->isVisible());
    EXPECT_FALSE(frame->StandardButtonSlot(TFraCViewBtn::tbRotateSep)->isVisible());
    frame->SetVisibleRotate(true);
    EXPECT_TRUE(frame->StandardButtonSlot(TFraCViewBtn::tbRotate90)->isVisible());
    // The edit group shows its actions again, but the paste button keeps its own hidden state.
    frame->SetVisibleEdit(false);
    frame->SetVisibleEdit(true);
    EXPECT_TRUE(frame->VisibleEdit());
    EXPECT_TRUE(frame->StandardButtonSlot(TFraCViewBtn::tbCut)->isVisible());
}

TEST_F(Commands, EveryMenuItemWorksOrSaysItIsNotAvailable)
{
    // With a drawing open the document commands are enabled, so the loop below reaches them as
    // well.
    ASSERT_TRUE(frame->FileOpen(write("plan.dxf", snapDrawing())));
    MessageScript boxes(ui::MessageBoxes(), [](const ui::MessageRequest&) { return int(ui::mrOk); });
    ui::Script<ui::FileRequest, ui::FileResult> files(ui::FileDialogs(), std::vector<ui::FileResult>{});
    // Keyed by the menu text. An item that is not listed here is taken for a working command and
    // must not show any message.
    const std::map<QString, QString> notAvailable = {
        {"Convert", "Converting files is not available yet."},
        {"Velmor Viewer Configuration", "The configuration dialog is not available yet."},
        {"Print", "Printing is not available yet."},
        {"Show Pen Table", "The pen table dialog is not available yet."},
        {"Show Layer Table", "The layer dialog is not available yet."},
        {"About", "The About box is not available yet."},
    };
    int checked = 0;
    for (QAction* top : frame->MainMenu()->actions()) {
        for (QAction* item : top->menu()->actions()) {
            // Exit and Close would end the run or take away the drawing that later items need.
            // Visibility and enabled state are asked when an item's turn comes, because an item
            // triggered earlier may have changed them.
            if (item->isSeparator() || item->menu() || !item->isVisible() || !item->isEnabled() ||
                item->text() == "&Exit" || item->text() == "&Close" || item->text() == "Help")
                continue;
            SCOPED_TRACE(item->text().toStdString());
            // Counting before the trigger separates this item's message from those of the items
            // before it.
            const size_t before = boxes.Shown().size();
            item->trigger();
            ++checked;
            const auto it = notAvailable.find(item->text());
            if (it != notAvailable.end()) {
                ASSERT_EQ(boxes.Shown().size(), before + 1);
                EXPECT_EQ(boxes.Shown().back().text, it->second);
            } else {
                EXPECT_EQ(boxes.Shown().size(), before) << "a working command says nothing";
            }
        }
    }
    // Without a lower limit the test would also pass if the loop skipped every item.
    EXPECT_GE(checked, 15);
    EXPECT_TRUE(frame->FileOpened()) << "no item closed the drawing";
}

TEST_F(Commands, ModesSetTheirCursorAndToggleOffOnTheSameMode)
{
    struct Case {
        TMouseLeftState mode;
        int cursor;
    };
    // stZoomIn and stZoomWindow share cursor 27, so the cursor alone does not tell the mode; the
    // state is compared as well.
    const Case cases[] = {{stDefault, ui::crArrow}, {stNone, ui::crNone}, {stPan, 25},    {stZoomIn, 27},
                          {stZoomOut, 28},          {stZoomWindow, 27},   {stPickPoint, 29}, {stRedlineCross, ui::crCross}};
    for (const Case& c : cases) {
        frame->SetMouseLeftState(stDefault);
        frame->SetMouseLeftState(stDefault);   // whatever it was, now the default
        frame->SetMouseLeftState(c.mode);
        EXPECT_EQ(frame->MouseLeftState(), c.mode);
        EXPECT_EQ(image().Cursor(), c.cursor) << c.mode;
    }
    // The second call with the same mode switches it off and returns to stDefault, so code that
    // must end up in a mode cannot simply set it twice.
    frame->SetMouseLeftState(stZoomOut);
    frame->SetMouseLeftState(stZoomOut);
    EXPECT_EQ(frame->MouseLeftState(), stDefault);

    // The mode buttons: one checked at a time, a second click ends the mode.
    ASSERT_TRUE(frame->FileOpen(png("plan.png")));
    // A mode can be started from its button or from its action. Either way the state, the current
    // button index and the checked buttons have to stay in step; -1 means that no mode button is
    // active.
    frame->StandardButton(TFraCViewBtn::tbPan)->click();
    EXPECT_EQ(frame->MouseLeftState(), stPan);
    EXPECT_EQ(frame->CurrentButtonIndex(), TFraCViewBtn::tbPan);
    frame->acMouseLeftZoomIn->trigger();
    EXPECT_EQ(frame->MouseLeftState(), stZoomIn);
    EXPECT_TRUE(frame->StandardButton(TFraCViewBtn::tbZoomIn)->isChecked());
    EXPECT_FALSE(frame->StandardButton(TFraCViewBtn::tbPan)->isChecked());
    frame->StandardButton(TFraCViewBtn::tbZoomIn)->click();
    EXPECT_EQ(frame->MouseLeftState(), stDefault);
    EXPECT_EQ(frame->CurrentButtonIndex(), -1);
    EXPECT_FALSE(frame->StandardButton(TFraCViewBtn::tbZoomIn)->isChecked());
}

TEST_F(Commands, WheelZoomsAboutThePointerInTheConfiguredDirection)
{
    ASSERT_TRUE(frame->FileOpen(png("plan.png")));
    struct Case {
        int delta;
        Qt::KeyboardModifiers keys;
        bool reversed;
        double factor;   // of the zoom: a step of n shows (100 - n) % of the view
    };
    // One notch is a step of 25, or of 10 with Ctrl. Turning forward shows 75 % of the view and
    // zooms by 1 / 0.75 = 1.33; turning back shows 125 % and zooms by 1 / 1.25 = 0.8. With Ctrl
    // the factors are about 1.11 and 0.91. The reversed setting swaps the directions.
    const Case cases[] = {
        {120, Qt::NoModifier, false, 1 / 0.75},  {-120, Qt::NoModifier, false, 1 / 1.25},
        {-120, Qt::ControlModifier, false, 1 / 1.1}, {120, Qt::ControlModifier, false, 1 / 0.9},
        {120, Qt::NoModifier, true, 1 / 1.25},   {-120, Qt::NoModifier, true, 1 / 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delta << " reversed " << c.reversed);
        configuration::SetReversedMouseZoom(c.reversed);
        // The frame works with values it has read before, so the changed setting counts only after
        // this call.
        frame->GetRegValues(false);
        // Every case starts from the full view, so the factors do not build up from one case to
        // the next.
        image().DoZoomExtents();
        const double before = image().FZoomScale;
        bool handled = false;
        // The wheel handler takes screen coordinates, unlike the button and move handlers, which
        // get positions in the view.
        const QPoint at = image().viewport()->mapToGlobal(QPoint(100, 80));
        frame->FraImgMouseWheel(c.keys, c.delta, at, handled);
        EXPECT_TRUE(handled);
        // The tolerance allows for the view being cut to whole pixels.
        EXPECT_NEAR(image().FZoomScale / before, c.factor, 0.02);
        EXPECT_TRUE(frame->acZoomBack->isEnabled());
    }
    // A wheel that only turns sideways does nothing.
    const double before = image().FZoomScale;
    bool handled = false;
    frame->FraImgMouseWheel(Qt::NoModifier, 0, image().viewport()->mapToGlobal(QPoint(10, 10)), handled);
    // An unhandled wheel is reported as such, so the caller can tell that nothing was done with
    // it.
    EXPECT_FALSE(handled);
    EXPECT_EQ(image().FZoomScale, before);
    // The setting does not belong to this frame, so it is put back for the tests that follow.
    configuration::SetReversedMouseZoom(false);
}

TEST_F(Commands, DragsPanZoomWindowAndTheMiddleButtonPansInAnyMode)
{
    ASSERT_TRUE(frame->FileOpen(png("plan.png")));
    // A step of 75 leaves 25 % of the view, and 1 / 0.25 = 4.
    image().DoZoomPoint(200, 150, 75);   // four times, so there is room to pan
    // Calls the frame's handlers directly in the order of a real drag. On release the set of held
    // buttons is already empty.
    auto drag = [&](Qt::MouseButton button, QPoint from, QPoint to) {
        frame->FraImgMouseDown(button, button, Qt::NoModifier, from.x(), from.y());
        frame->FraImgMouseMove(button, Qt::NoModifier, to.x(), to.y());
        frame->FraImgMouseUp(button, Qt::NoButton, Qt::NoModifier, to.x(), to.y());
    };
    frame->acMouseLeftPan->trigger();
    const int h = image().HorzScrollBar().Position(), v = image().VertScrollBar().Position();
    // The pointer moves 40 to the left and 20 up, and the scroll positions grow by the same
    // amounts, so the image stays under the hand.
    drag(Qt::LeftButton, {300, 300}, {260, 280});
    EXPECT_EQ(image().HorzScrollBar().Position(), h + 40);
    EXPECT_EQ(image().VertScrollBar().Position(), v + 20);
    EXPECT_EQ(image().Cursor(), 25) << "open hand again after the drag";

    frame->acMouseLeftZoomIn->trigger();
    const int h2 = image().HorzScrollBar().Position();
    drag(Qt::MiddleButton, {300, 300}, {250, 300});
    EXPECT_EQ(image().HorzScrollBar().Position(), h2 + 50);
    EXPECT_EQ(frame->MouseLeftState(), stZoomIn) << "the middle button pans only while held";

    // A zoom window on one row zooms in about the release point instead.
    frame->acMouseZoomWindow->trigger();
    // A band from (100,100) to (300,100) has no height and so no area to fit. It counts as one
    // zoom step of 25, which gives 1 / 0.75.
    const double z = image().FZoomScale;
    drag(Qt::LeftButton, {100, 100}, {300, 100});
    EXPECT_NEAR(image().FZoomScale / z, 1 / 0.75, 0.01);
    const double z2 = image().FZoomScale;
    // This band is 200 x 150 pixels and is a real window. How far it zooms depends on the size of
    // the view, so only the direction is checked.
    drag(Qt::LeftButton, {100, 100}, {300, 250});
    EXPECT_GT(image().FZoomScale, z2);
    EXPECT_TRUE(image().OldRect() == TRect{}) << "the band is gone";

    // Back and forward step through the history.
    frame->acZoomBack->trigger();
    // z2 was read just before the last window zoom, so one step back has to return to it, apart
    // from rounding in the last digits.
    EXPECT_DOUBLE_EQ(image().FZoomScale, z2);
    EXPECT_TRUE(frame->acZoomForward->isEnabled());
    frame->acZoomForward->trigger();
    EXPECT_GT(image().FZoomScale, z2);
}

TEST_F(Commands, StatusBarShowsThePointersDocumentCoordinates)
{
    frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, 50, 50);
    EXPECT_EQ(lastPanel(), "-1 , -1") << "no document";

    ASSERT_TRUE(frame->FileOpen(png("plan.png")));
    // At zoom 1 one image pixel covers one view pixel, and the image starts at depX, depY. A
    // pointer at depX + 120, depY + 70 is therefore over pixel 120, 70.
    image().DoZoomUnscaled();
    // repaint draws at once, so the image origin is read only after the view has been drawn at the
    // new zoom.
    image().viewport()->repaint();
    // A raster at zoom 1, drawn centred: the pixel under the pointer.
    const int x = image().depX + 120, y = image().depY + 70;
    frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, x, y);
    EXPECT_EQ(lastPanel(), "120 , 70");
    frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, 0, 10);
    EXPECT_EQ(lastPanel(), "-1 , -1") << "on the frame's edge";

    // A drawing: document units, Y up.
    ASSERT_TRUE(frame->FileOpen(write("plan.dxf", snapDrawing())));
    image().viewport()->repaint();
    double sx = 0, sy = 0;
    // The lower right corner of the drawing is converted to the screen, and the pointer is put one
    // pixel up and to the left of it to stay over the drawing. The 5 units of tolerance take up
    // this pixel and the rounding.
    frame->RxDoc().WorldToScreen(1000, 0, sx, sy);
    frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, int(sx) - 1, int(sy) - 1);
    // The text is split at the same separator the panel writes, with a space on both sides of the
    // comma.
    const QStringList parts = lastPanel().split(" , ");
    ASSERT_EQ(parts.size(), 2);
    EXPECT_NEAR(parts[0].toInt(), 1000, 5);
    EXPECT_NEAR(parts[1].toInt(), 0, 5);
}

TEST_F(Commands, SnappingFindsEachKindOnTheDrawing)
{
    ASSERT_TRUE(frame->FileOpen(write("plan.dxf", snapDrawing())));
    image().viewport()->repaint();
    struct Case {
        const char* what;
        // The value stored as SnapToTypes, one kind for each case: 1 nearest, 2 endpoint, 4
        // midpoint, 8 center.
        int kinds;
        QPointF near, expected;
    };
    // Each pointer position lies a few units off the expected point. At (990,8), for example, the
    // corner where the two lines meet is 10 units to the right and 8 below.
    const Case cases[] = {
        {"endpoint", 2, {990, 8}, {1000, 0}},
        {"midpoint", 4, {505, 5}, {500, 0}},
        {"center", 8, {503, 252}, {500, 250}},
        {"nearest", 1, {700, 6}, {700, 0}},
    };
    TVelmorViewerRegister reg;
    reg.SetEnableSnap(true);
    reg.SetSnapTolerance(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reg.SetSnapToTypes(c.kinds);
        // The kinds were only written to the registry so far; this makes the frame take them over.
        frame->GetRegValues(false);
        // The mode is still stPickPoint from the case before, and setting it again would switch it
        // off. Going through the default first avoids that.
        frame->SetMouseLeftState(stDefault);
        frame->SetMouseLeftState(stPickPoint);
        frame->SetShouldSnap();
        // Checked before the move, so that a failure tells a mode that does not snap from a point
        // that was not found.
        ASSERT_TRUE(frame->ShouldSnap());
        double sx = 0, sy = 0;
        frame->RxDoc().WorldToScreen(c.near.x(), c.near.y(), sx, sy);
        frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, int(sx), int(sy));
        ASSERT_TRUE(image().MousePosSnapped());
        // Screen pixels are rounded: the point is within a unit or two of the geometry.
        const double unit = 1 / image().FZoomScale;
        // One unit here is the stretch of drawing under one screen pixel: at a zoom of 0.5 that is
        // 2, so the point may be off by 4.
        EXPECT_NEAR(image().MousePos().x(), c.expected.x(), 2 * unit);
        EXPECT_NEAR(image().MousePos().y(), c.expected.y(), 2 * unit);
    }
    // No kinds: no snapping, even in a snapping mode.
    reg.SetSnapToTypes(0);
    frame->GetRegValues(false);
    EXPECT_FALSE(frame->ShouldSnap());
    double sx = 0, sy = 0;
    frame->RxDoc().WorldToScreen(990, 8, sx, sy);
    // Practically the same spot as in the endpoint case, where snapping worked, so only the
    // missing kinds can explain the different result.
    frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, int(sx) + 1, int(sy));
    EXPECT_FALSE(image().MousePosSnapped());
}

TEST_F(Commands, ArrowKeysReachATextViewButPageTheEngineView)
{
    const QString tif = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(tif);
    ASSERT_TRUE(frame->FileOpen(tif));
    frame->activateWindow();
    // Qt runs window shortcuts only in the active window, so sending the keys earlier would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    image().setFocus();
    QTest::keyClick(&image(), Qt::Key_Down);
    // Pages are counted from 0, so the second of the two pages is 1.
    EXPECT_EQ(frame->RxDoc().ActivePage(), 1) << "Down pages in the engine view";
    QTest::keyClick(&image(), Qt::Key_PageUp);
    EXPECT_EQ(frame->RxDoc().ActivePage(), 0);

    // A message's attachment list takes the arrows for itself.
    ASSERT_TRUE(frame->FileOpen(write("two.eml",
                                      "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                                      "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                                      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                                      "filename=\"a.txt\"\r\n\r\nx\r\n"
                                      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                                      "filename=\"b.txt\"\r\n\r\ny\r\n--b--\r\n")));
    // Counts how often the page command runs, which shows whether the shortcut took the key away
    // from the list.
    int pages = 0;
    QObject::connect(frame->acPageDown, &QAction::triggered, frame.get(), [&] { ++pages; });
    frame->acPageDown->setEnabled(true);   // even an enabled page command leaves the key alone
    QComboBox* attachments = frame->cbxAttachedFiles;
    // The message has three parts, but the first is its text and not an attachment, so only a.txt
    // and b.txt are listed.
    ASSERT_EQ(attachments->count(), 2);
    attachments->setCurrentIndex(0);
    attachments->setFocus();
    QTest::keyClick(attachments, Qt::Key_Down);
    EXPECT_EQ(attachments->currentIndex(), 1) << "the combo got the arrow";
    EXPECT_EQ(pages, 0);
}

// Runs the window in a process of its own, so that input takes the real path through the event
// loop instead of direct calls to the handlers. The probe prints one line each for zoom, pan,
// pointer and page, and the test only reads them.
TEST(ViewerProcess, WheelDragAndPageKeyDriveTheRealWindow)
{
    const fs::path dir = testsupport::makeTempDir("probe");
    const QString tif = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(tif);
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the program run without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(env);
    probe.start(FRAME_PROBE, {tif});
    // The limit of 60 seconds turns a hanging probe into a failure.
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    // The exit code comes before the output, and the error text goes into the message, since a
    // probe that failed may have printed only part of its lines.
    ASSERT_EQ(probe.exitCode(), 0) << err.toStdString();
    const QStringList lines = QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join(" | ").toStdString();
    // Three notches of 25 each: (1 / 0.75)^3, less what whole pixels take.
    const QStringList zoom = lines[0].split(' ');
    // The four fields are words separated by spaces; field 1 is the zoom factor and field 3 tells
    // whether zoom back is enabled. (1 / 0.75)^3 is 2.3704, which the check rounds to 2.370.
    ASSERT_EQ(zoom.size(), 4) << lines[0].toStdString();
    EXPECT_NEAR(zoom[1].toDouble(), 2.370, 0.01);
    EXPECT_EQ(zoom[3], "1") << "zoom back offered";
    EXPECT_EQ(lines[1].toStdString(), "pan 60 40") << "the view follows the hand";
    EXPECT_TRUE(lines[2].startsWith("pointer ")) << lines[2].toStdString();
    EXPECT_NE(lines[2].toStdString(), "pointer -1 , -1") << "a point of the page under the pointer";
    // Page index 1 is shown to the user as page 2 of 2. On the last page next is off and previous
    // is on.
    EXPECT_EQ(lines[3].toStdString(), "page 1 Page: 2/2 next 0 previous 1");
}
