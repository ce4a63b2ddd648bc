// The viewer frame's markup toolbar: its buttons and menus, the mouse protocol with the markup
// object, the markup commands, and a whole markup session on a drawing.
#include "engine/rxredline.h"
#include "platform/ui/colorbox.h"
#include "platform/ui/dialogs.h"
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/formrededit.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/framerededitgeneral.h"
#include "tests/viewer/view/framefixture.h"
#include "viewer/view/viewerdialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

// Fixture that drives the toolbar as a user would. Tools are chosen through the frame's buttons
// and menu items, mouse input goes straight to the frame's FraImg handlers, and results are read
// from the markup object or from the pixels the view paints. Mouse positions and sampled pixels
// share the view's coordinates, so a mark dragged from (60,60) to (140,130) is looked for at
// (100,95), its middle.
class MarkupToolbar : public FrameFixture {
protected:
    MarkupToolbar() : FrameFixture("redbar") {}
    void SetUp() override
    {
        FrameFixture::SetUp();
        // The measure tool asks for a scale while none is set; here the user cancels.
        CommandEntries().MeasurementSettingsDialog = [this](TMeasurementSettingsRequest&) {
            ++settingsShown;
            return false;
        };
    }
    // Counts the calls of the settings dialog entry. A test that installs its own handler replaces
    // the counting one too, so it must raise this itself if it checks the number.
    int settingsShown = 0;
    // Opens a blank 400 x 300 page with the pen set to the colour redAt() looks for. The path is
    // returned because the markup file's name is derived from it. Failures here are EXPECTs, so
    // the test carries on and later checks may fail as well.
    QString openWhitePage()
    {
        const QString p = fx::path(dir, "page.png");
        EXPECT_TRUE(fx::boxImage(400, 300, QRect(0, 0, 0, 0)).save(p, "PNG"));
        EXPECT_TRUE(frame->FileOpen(p));
        // The lowest byte is red: 0x0000FF draws red and 0xFF0000 draws blue. The plain page has
        // no red of its own, so a red pixel must come from a mark.
        markup()->SetColor(0x0000FF);
        image().viewport()->repaint();   // the markup places its points through the view drawn
        return p;
    }
    // Fetched anew on each call, so a test that closes and reopens a document asks about the
    // markup that is current then, not the one it started with.
    std::shared_ptr<TRxRedline> markup() { return CurrentRxRedline(); }
    QToolButton* button(int i) { return frame->RedButton(i); }
    // The name has to be the action's exact objectName, because findChild gives null for an
    // unknown one and the tests trigger the result directly. The button must be one that has a
    // menu.
    QAction* item(int buttonIndex, const char* name)
    {
        return frame->RedButtonMenu(buttonIndex)->findChild<QAction*>(name);
    }
    void press(int x, int y) { frame->FraImgMouseDown(Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, x, y); }
    // The default is a move with the left button down, as in the middle of a drag; pass
    // Qt::NoButton for the pointer hovering before a press.
    void move(int x, int y, Qt::MouseButtons held = Qt::LeftButton)
    {
        frame->FraImgMouseMove(held, Qt::NoModifier, x, y);
    }
    // The left button is the one that changed, but the held set is already empty, which is how Qt
    // reports a release.
    void release(int x, int y) { frame->FraImgMouseUp(Qt::LeftButton, Qt::NoButton, Qt::NoModifier, x, y); }
    // Hovers to the start before pressing, so the frame sees the pointer arrive as it would from a
    // real mouse. There is one move between press and release, so the mark depends on the two end
    // points alone.
    void drag(QPoint from, QPoint to)
    {
        move(from.x(), from.y(), Qt::NoButton);
        press(from.x(), from.y());
        move(to.x(), to.y());
        release(to.x(), to.y());
    }
    // Clicks at each point, then a right click at the last: a polygon drawn and closed.
    void clickPolygon(std::initializer_list<QPoint> points)
    {
        for (QPoint p : points) {
            move(p.x(), p.y(), Qt::NoButton);
            press(p.x(), p.y());
            release(p.x(), p.y());
        }
        // An initializer_list has no back(), so the last point is read one before end(); the list
        // must not be empty.
        const QPoint last = *(points.end() - 1);
        frame->FraImgMouseDown(Qt::RightButton, Qt::RightButton, Qt::NoModifier, last.x(), last.y());
        frame->FraImgMouseUp(Qt::RightButton, Qt::NoButton, Qt::NoModifier, last.x(), last.y());
    }
    // Repaints first so that the last command or mouse event is on the screen before the pixel is
    // read. The limits are loose, above 180 for red and below 90 for the others, so smoothed edges
    // or slight blending still count while white, black and blue do not.
    bool redAt(int x, int y)
    {
        image().viewport()->repaint();
        const QRgb c = image().viewport()->grab().toImage().pixel(x, y);
        return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
    }
    // Gives -1 without a markup object, so that case can't be mistaken for a layer with no marks
    // on it.
    int marks() { return markup() ? markup()->Users() : -1; }
};

}  // namespace

TEST_F(MarkupToolbar, ButtonsByIndexWithHintsKindsAndStartState)
{
    // What one button should look like on a fresh frame. For the buttons with a menu the hint is
    // that of the item chosen at the start, so changing a default item changes the hint expected
    // here.
    struct Row {
        int index;
        const char* name;
        const char* hint;
        bool checkable, dropDown;
    };
    const Row rows[] = {
        {TFraCViewBtn::tbShowRedlining, "tbShowRedlining", "Hide redlining", true, false},
        {TFraCViewBtn::tbRedEdit, "tbRedEdit", "Edit redlines", true, false},
        {TFraCViewBtn::tbRedUserControl, "tbRedUserControl", "Show user control", false, false},
        {TFraCViewBtn::tbRedRemoveAll, "tbRedRemoveAll", "Remove all redlines", false, false},
        {TFraCViewBtn::tbRedUndo, "tbRedUndo", "Undo", false, false},
        {TFraCViewBtn::tbRedLink, "tbRedLink", "Make link", true, false},
        {TFraCViewBtn::tbRedTextArrow, "tbRedTextArrow", "Draw text with arrow", true, false},
        {TFraCViewBtn::tbRedMeasure, "tbRedMeasure", "Lines 90 degree on measurementline", true, true},
        {TFraCViewBtn::tbRedLine, "tbRedLine", "Open polyline", true, true},
        {TFraCViewBtn::tbRedBubble, "tbRedBubble", "Outlined bubble", true, true},
        {TFraCViewBtn::tbRedArrow, "tbRedArrow", "Filled single headed arrow", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QToolButton* b = button(r.index);
        EXPECT_EQ(b->objectName(), r.name);
        EXPECT_EQ(b->toolTip(), r.hint);
        EXPECT_EQ(b->isCheckable(), r.checkable);
        EXPECT_EQ(b->menu() != nullptr, r.dropDown);
        EXPECT_FALSE(b->isEnabled()) << "nothing to mark up without a document";
    }
    // The buttons stand on the bar in index order.
    const QList<QAction*> entries = frame->tbarRedLining->actions();
    // An ASSERT, since the loop below indexes the entries by button number and a shorter list
    // would be read past its end.
    ASSERT_EQ(entries.size(), TFraCViewBtn::kRedButtonCount);
    for (int i = 0; i < TFraCViewBtn::kRedButtonCount; ++i)
        EXPECT_EQ(frame->tbarRedLining->widgetForAction(entries[i]), button(i)) << i;
    EXPECT_EQ(frame->RedButtonMenu(TFraCViewBtn::tbRedArrow)->actions().size(), 4);
    for (QAction* a : {frame->acShowRedLining, frame->acRedEdit, frame->acRedUndo, frame->acRedCopy})
        EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(frame->acRedPaste->isVisible());
    EXPECT_FALSE(frame->acRedSave->isVisible());

    // Opening a page enables the drawing tools and the layer switch, but undo has to wait for a
    // first mark.
    openWhitePage();
    EXPECT_TRUE(button(TFraCViewBtn::tbRedLine)->isEnabled());
    EXPECT_TRUE(frame->acShowRedLining->isEnabled());
    EXPECT_FALSE(button(TFraCViewBtn::tbRedUndo)->isEnabled()) << "nothing to undo yet";
}

TEST_F(MarkupToolbar, ToolsSetTheDrawTypesAndASecondClickEdits)
{
    openWhitePage();
    auto m = markup();
    ASSERT_TRUE(m);
    button(TFraCViewBtn::tbRedLine)->click();
    EXPECT_TRUE(button(TFraCViewBtn::tbRedLine)->isChecked());
    EXPECT_EQ(frame->CurrentRedButtonIndex(), TFraCViewBtn::tbRedLine);
    // The draw type, subtype and alternative are compared as one triple, so a failure shows all
    // three. The outer parentheses are needed: without them the preprocessor would split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ((std::array{m->DrawType(), m->DrawSubType(), m->DrawAlternative()}), (std::array{2, 1, 0}));
    EXPECT_EQ(frame->MouseLeftState(), stRedlineCross);
    button(TFraCViewBtn::tbRedLine)->click();
    EXPECT_FALSE(button(TFraCViewBtn::tbRedLine)->isChecked());
    // The second click leaves no tool chosen, and 10 is the same draw type that the edit button
    // sets.
    EXPECT_EQ(m->DrawType(), 10);
    EXPECT_EQ(frame->MouseLeftState(), stDefault);

    // A drop-down item: the button shows it and draws with it.
    item(TFraCViewBtn::tbRedPolyCurve, "miPolycurveClosedFilled")->trigger();
    EXPECT_TRUE(button(TFraCViewBtn::tbRedPolyCurve)->isChecked());
    EXPECT_EQ(button(TFraCViewBtn::tbRedPolyCurve)->toolTip(), "Closed and filled polycurve");
    EXPECT_EQ((std::array{m->DrawType(), m->DrawSubType(), m->DrawAlternative()}), (std::array{2, 2, 2}));
    button(TFraCViewBtn::tbRedOval)->click();   // the tools are one group
    EXPECT_FALSE(button(TFraCViewBtn::tbRedPolyCurve)->isChecked());
    EXPECT_EQ((std::array{m->DrawType(), m->DrawSubType(), m->DrawAlternative()}), (std::array{3, 2, 1}));
    button(TFraCViewBtn::tbRedPolyCurve)->click();   // the chosen item stays the button's
    EXPECT_EQ(m->DrawAlternative(), 2);

    // A mode of the standard toolbar takes over from the markup tool.
    frame->acMouseLeftPan->trigger();
    // -1 stands for no markup tool being current. The button has to be released as well, or the
    // bar would show a tool that the mouse no longer follows.
    EXPECT_EQ(frame->CurrentRedButtonIndex(), -1);
    EXPECT_FALSE(button(TFraCViewBtn::tbRedPolyCurve)->isChecked());
    EXPECT_EQ(frame->MouseLeftState(), stPan);
}

TEST_F(MarkupToolbar, AreaMeasureSavesTheMarkupAndPicksPoints)
{
    const QString page = openWhitePage();
    button(TFraCViewBtn::tbRedRectangle)->click();
    drag({50, 50}, {120, 120});
    const QString xcm = GetRedlineFileName(page, false);
    // Drawing alone writes no file, so the file found after the measure command must have been
    // saved by that command.
    EXPECT_FALSE(QFile::exists(xcm));
    // The fixture's settings dialog answers this with a cancel, yet picking starts all the same: a
    // missing scale does not keep the tool from being used.
    frame->miAreaMeasure->trigger();
    auto m = markup();
    EXPECT_EQ((std::array{m->DrawType(), m->DrawSubType(), m->DrawAlternative()}), (std::array{2, 3, 4}));
    EXPECT_TRUE(button(TFraCViewBtn::tbRedMeasure)->isChecked());
    EXPECT_EQ(frame->MouseLeftState(), stPickPoint);
    EXPECT_TRUE(frame->HasActiveRedSnapCommand());
    EXPECT_TRUE(QFile::exists(xcm)) << "the marks drawn so far are saved when measuring starts";
    button(TFraCViewBtn::tbRedLine)->click();
    EXPECT_NE(frame->MouseLeftState(), stPickPoint) << "another tool leaves measuring";
}

TEST_F(MarkupToolbar, MouseEventsDrawAMarkOnlyWhileTheLayerIsShown)
{
    openWhitePage();
    button(TFraCViewBtn::tbRedRectangle)->click();
    EXPECT_EQ(markup()->DrawType(), 3);
    item(TFraCViewBtn::tbRedRectangle, "miFilledRectangle")->trigger();
    drag({60, 60}, {140, 130});
    EXPECT_TRUE(redAt(100, 95)) << "a filled rectangle where it was dragged";
    EXPECT_EQ(marks(), 1);
    EXPECT_TRUE(button(TFraCViewBtn::tbRedUndo)->isEnabled());
    frame->acRedUndo->trigger();
    EXPECT_FALSE(redAt(100, 95));
    // The undo took the mark away, so it is drawn again to give the hidden layer something to
    // bring back.
    drag({60, 60}, {140, 130});

    // The button is checked while the layer is hidden, and its hint names what the next click will
    // do, not the present state.
    frame->acShowRedLining->trigger();   // hide the layer
    EXPECT_TRUE(button(TFraCViewBtn::tbShowRedlining)->isChecked());
    EXPECT_EQ(button(TFraCViewBtn::tbShowRedlining)->toolTip(), "Show redlining");
    EXPECT_FALSE(button(TFraCViewBtn::tbRedRectangle)->isEnabled());
    EXPECT_FALSE(redAt(100, 95));
    // Drawn while hidden, this rectangle would have its middle at (230,95). That pixel is read
    // only after the layer is shown again, since on a hidden layer it would be blank in either
    // case.
    drag({200, 60}, {260, 130});
    frame->acShowRedLining->trigger();   // show it again: only the first mark
    EXPECT_TRUE(redAt(100, 95));
    EXPECT_FALSE(redAt(230, 95));
}

TEST_F(MarkupToolbar, TextWithArrowAsksForTheTextEveryOtherPress)
{
    openWhitePage();
    int asked = 0;
    // Stands in for the text dialog: the text is set on the markup object handed over in the
    // request, and returning true is the user's OK. The presses below give counts of 1, 1 and 2,
    // as the first press of each pair asks.
    CommandEntries().MarkupTextDialog = [&](TMarkupDialogRequest& r) {
        ++asked;
        r.markup->SetText("Door");
        return true;
    };
    button(TFraCViewBtn::tbRedTextArrow)->click();
    press(50, 50);
    release(50, 50);
    EXPECT_EQ(asked, 1);
    press(120, 120);
    release(120, 120);
    EXPECT_EQ(asked, 1) << "the second press only places";
    press(200, 50);
    release(200, 50);
    EXPECT_EQ(asked, 2);

    // A cancelled text sends no press.
    CommandEntries().MarkupTextDialog = [&](TMarkupDialogRequest&) { return false; };
    button(TFraCViewBtn::tbRedText)->click();
    // Compared with the count before the press rather than a fixed number, because the text and
    // arrow marks above are already on the page.
    const int before = marks();
    press(300, 200);
    release(300, 200);
    EXPECT_EQ(marks(), before);
}

TEST_F(MarkupToolbar, DoubleClickInEditModeOpensTheStyleDialog)
{
    openWhitePage();
    button(TFraCViewBtn::tbRedRectangle)->click();
    drag({60, 60}, {140, 130});
    std::vector<TMarkupStyleKind> shown;
    CommandEntries().MarkupStyleDialog = [&](TMarkupDialogRequest& r) {
        shown.push_back(r.styleKind);
        r.markup->SetColor(0xFF0000);
        return true;
    };
    button(TFraCViewBtn::tbRedEdit)->click();
    EXPECT_EQ(markup()->DrawType(), 10);
    // The rectangle runs from x 60 to 140 and y 60 to 130, so (60,95) is halfway down its left
    // edge. The same pixel is sampled at the end for the new colour.
    press(60, 95);   // on the rectangle's left edge
    release(60, 95);
    // The handler is called directly after a full click, which matches Qt's order for a double
    // click: press, release, double click, release. The mark must already be picked by that first
    // click.
    frame->FraCViewImg1DblClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], mskRectangle);
    // The release after the dialog does not reach the markup object; the next press clears that.
    release(60, 95);
    press(300, 250);
    release(300, 250);
    image().viewport()->repaint();
    const QRgb c = image().viewport()->grab().toImage().pixel(60, 95);
    EXPECT_TRUE(qBlue(c) > 180 && qRed(c) < 90) << "the edited colour";
}

TEST_F(MarkupToolbar, RemoveAllDeletesTheMarkupFileOnYes)
{
    const QString page = openWhitePage();
    button(TFraCViewBtn::tbRedRectangle)->click();
    drag({60, 60}, {140, 130});
    frame->acRedSave->trigger();
    const QString xcm = GetRedlineFileName(page, false);
    ASSERT_TRUE(QFile::exists(xcm));
    {
        // The block ends this script before the next one is made, so the two answers, No and then
        // Yes, never overlap on the same message box hook.
        MessageScript boxes(ui::MessageBoxes(), {ui::mrNo});
        frame->RedButton(TFraCViewBtn::tbRedRemoveAll)->click();
        EXPECT_TRUE(QFile::exists(xcm));
        EXPECT_EQ(marks(), 1);
    }
    MessageScript boxes(ui::MessageBoxes(), {ui::mrYes});
    frame->RedButton(TFraCViewBtn::tbRedRemoveAll)->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith("Are you sure you want to delete all redlines?"));
    EXPECT_FALSE(QFile::exists(xcm));
    EXPECT_FALSE(redAt(100, 95));
}

// A user's whole markup session with the real dialogs: a text, a cloud, a line and a dimension,
// one colour edited, an undo, and the marks found again after the document is reopened.
TEST_F(MarkupToolbar, AMarkupSessionSurvivesClosingAndReopening)
{
    InstallViewerDialogEntries();
    const QString path = fx::path(dir, "plan.dxf");
    fx::writeFile(path, fx::layeredDxf());
    ASSERT_TRUE(frame->FileOpen(path));
    image().viewport()->repaint();
    // Answers each modal dialog by its class: it fills in the form, presses OK and hands back the
    // form's own result. A dialog of another kind is cancelled, so an unexpected one doesn't leave
    // the test waiting for input.
    ui::Script<ui::ModalRequest, int> dialogs(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
        if (auto* text = qobject_cast<TFrmRedTextEdit*>(r.dialog)) {
            text->SetRxText("Check door");
            text->btnOKClick();
            return text->result();
        }
        if (auto* shape = qobject_cast<TFrmRedShapeEdit*>(r.dialog)) {
            shape->FraRedEditGeneral->ColorBox->setCurrentIndex(shape->FraRedEditGeneral->ColorBox->findText("Blue"));
            shape->btnOKClick();
            return shape->result();
        }
        return int(ui::mrCancel);
    });

    button(TFraCViewBtn::tbRedText)->click();
    press(100, 100);
    release(100, 100);
    button(TFraCViewBtn::tbRedBubble)->click();
    drag({300, 80}, {420, 160});
    button(TFraCViewBtn::tbRedLine)->click();
    clickPolygon({QPoint(150, 300), QPoint(300, 350), QPoint(450, 300)});
    item(TFraCViewBtn::tbRedArrow, "miArrowFilled")->trigger();
    drag({500, 450}, {650, 450});
    const int drawn = markup()->CanUndo();
    ASSERT_NE(drawn, 0);

    // Counts the clearly red or clearly blue pixels of the whole view, with the same limits as
    // redAt(). This covers all the marks at once, without having to know where each one was
    // painted.
    const auto count = [&](bool blue) {
        image().viewport()->repaint();
        const QImage shot = image().viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y);
                n += blue ? (qBlue(c) > 180 && qRed(c) < 90 && qGreen(c) < 90)
                          : (qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90);
            }
        return n;
    };
    // Taken before the cloud is selected or recoloured. The reopened document must give exactly
    // this number, so it has to be shown at the same size and position as now.
    const int redBefore = count(false);
    button(TFraCViewBtn::tbRedEdit)->click();
    // The cloud was dragged from (300,80) to (420,160), so this is the middle of its left side.
    // The click picks it without changing a colour, which the zero blue count confirms.
    press(300, 120);
    release(300, 120);
    EXPECT_EQ(count(true), 0);
    frame->FraCViewImg1DblClick();   // the cloud's style: blue
    EXPECT_GT(count(true), 20) << "the edited cloud is blue";
    frame->acRedUndo->trigger();     // takes the colour change back
    EXPECT_EQ(count(true), 0);
    // No save command comes before this, so the marks found after reopening show that closing the
    // document keeps them.
    frame->FileClose();
    ASSERT_TRUE(frame->FileOpen(path));
    EXPECT_EQ(count(false), redBefore) << "every mark is back after reopening";
    EXPECT_GE(dialogs.Shown().size(), 2u);
}

TEST_F(MarkupToolbar, LeavingAMeasurementDropsItsMarksAndKeepsTheEarlierOnes)
{
    openWhitePage();
    button(TFraCViewBtn::tbRedRectangle)->click();
    drag({50, 50}, {120, 120});
    ASSERT_EQ(marks(), 1);
    bool addedToTotals = false;
    int resultsShown = 0;
    CommandEntries().MeasurementResultsDialog = [&](TMeasurementResultsRequest& r) {
        addedToTotals = r.addCurrentAreaToAccumulated;
        ++resultsShown;
        return true;
    };

    frame->miAreaMeasure->trigger();
    const QString xcm = GetRedlineFileName(frame->Filename(), false);
    // Reads the markup file afresh each time, and gives an empty array if it can't be opened. That
    // is why the first reading is checked for being non-empty: two failed readings would otherwise
    // compare equal.
    const auto contents = [&] {
        QFile f(xcm);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray saved = contents();
    ASSERT_FALSE(saved.isEmpty()) << "saved as measuring starts";
    // Clicked one by one rather than with clickPolygon(), as the number of points is checked
    // before the right click closes the polygon.
    for (QPoint p : {QPoint(200, 60), QPoint(300, 60), QPoint(300, 160)}) {
        move(p.x(), p.y(), Qt::NoButton);
        press(p.x(), p.y());
        release(p.x(), p.y());
    }
    EXPECT_EQ(image().MeasurePoints().Points().size(), 3u);
    frame->FraImgMouseDown(Qt::RightButton, Qt::RightButton, Qt::NoModifier, 300, 160);
    frame->FraImgMouseUp(Qt::RightButton, Qt::NoButton, Qt::NoModifier, 300, 160);
    EXPECT_EQ(resultsShown, 1);
    // The triangle's top edge runs from (200,60) to (300,60), and (250,62) lies just inside it: at
    // x 250 the slanted side is down at y 110. The first rectangle ends at x 120 and can't colour
    // this pixel.
    ASSERT_TRUE(redAt(250, 62)) << "the measured area is drawn";
    // An explicit save in the middle of measuring must leave the file byte for byte as it was,
    // because leaving the measurement returns to the marks saved there.
    frame->acRedSave->trigger();
    EXPECT_EQ(contents(), saved) << "a measurement that is dropped is not saved";
    EXPECT_TRUE(addedToTotals) << "a closed polygon adds to the running totals";
    EXPECT_EQ(image().MeasurePoints().Points().back().GoToPos, 0);
    EXPECT_EQ(image().MousePos(), QPointF(-1, -1));

    button(TFraCViewBtn::tbRedLine)->click();   // another tool leaves measuring
    EXPECT_TRUE(image().MeasurePoints().Points().empty());
    EXPECT_EQ(marks(), 1) << "the markup saved when measuring began is back";
    // Halfway down the left edge of the first rectangle, which spans y 50 to 120.
    EXPECT_TRUE(redAt(50, 85));
    EXPECT_FALSE(redAt(250, 62)) << "the measurement is gone";
}

TEST_F(MarkupToolbar, MeasureCommandTogglesPickingPoints)
{
    openWhitePage();
    ASSERT_TRUE(frame->acMeasure->isEnabled());
    frame->acMeasure->trigger();
    EXPECT_EQ(frame->MouseLeftState(), stPickPoint);
    EXPECT_TRUE(frame->StandardButton(TFraCViewBtn::tbMeasure)->isChecked());
    move(100, 100, Qt::NoButton);
    press(100, 100);
    release(100, 100);
    EXPECT_EQ(image().MeasurePoints().Points().size(), 1u);
    // The same command switches measuring off again, which also drops the point picked so far.
    frame->acMeasure->trigger();
    EXPECT_EQ(frame->MouseLeftState(), stDefault);
    EXPECT_FALSE(frame->StandardButton(TFraCViewBtn::tbMeasure)->isChecked());
    EXPECT_TRUE(image().MeasurePoints().Points().empty());
}

// The measure tool asks for a scale until one is chosen; the choice gives the markup its
// dimension factor and unit, a cancel sets nothing, and closing the document forgets the scale
// but keeps the display unit.
TEST_F(MarkupToolbar, MeasureToolAsksForTheScaleAndSetsTheMarkupsDimensions)
{
    const QString page = fx::path(dir, "scan.png");
    QImage img = fx::boxImage(400, 300, QRect(0, 0, 0, 0));
    // PNG stores the resolution in whole dots per metre: 200 / 0.0254 rounds to 7874, which the
    // document must report as 200 dpi again. The expected dimension factors below depend on that
    // value.
    img.setDotsPerMeterX(int(std::lround(200 / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(200 / 0.0254)));
    ASSERT_TRUE(img.save(page));
    ASSERT_TRUE(frame->FileOpen(page));
    ASSERT_EQ(frame->RxDoc().DPI(), 200);
    EXPECT_EQ(markup()->DimensionScale(), 1);
    EXPECT_EQ(markup()->DimensionName(), "mm");

    frame->miAreaMeasure->trigger();
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(frame->TafScaleX(), -1) << "a cancelled dialog sets nothing";
    EXPECT_EQ(markup()->DimensionScale(), 1);
    // Leaves the measure tool, so the next trigger starts it afresh and has to ask again.
    button(TFraCViewBtn::tbRedLine)->click();

    CommandEntries().MeasurementSettingsDialog = [this](TMeasurementSettingsRequest& r) {
        ++settingsShown;
        // -1 is the value of a scale that was never set. The dialog gets it as it is and has to
        // replace it for the choice to count.
        EXPECT_EQ(r.scaleX, -1) << "no calibration was made";
        r.drawingUnit = TVmUnit(1, "mm", 5);
        r.showInUnit = TVmUnit(1000, "m", 7);
        r.scaleX = r.scaleY = 50;
        return true;
    };
    frame->miAreaMeasure->trigger();
    EXPECT_EQ(settingsShown, 2);
    // One pixel at 200 dpi is 25.4 / 200 = 0.127 mm on paper. At 1:50 that is 6.35 mm in reality,
    // and divided by 1000 it is 0.00635 m, the length of a pixel in the display unit.
    EXPECT_DOUBLE_EQ(markup()->DimensionScale(), 25.4 / 200 * 50 / 1000);
    EXPECT_EQ(markup()->DimensionName(), "m");
    button(TFraCViewBtn::tbRedLine)->click();
    frame->miAreaMeasure->trigger();
    EXPECT_EQ(settingsShown, 2) << "with a scale set the tool measures at once";
    EXPECT_EQ(frame->MouseLeftState(), stPickPoint);
    // Changes the request and then returns false, so the test would notice if edits reached the
    // frame before the dialog was accepted. The handler stays installed and also answers the
    // question after reopening, which makes the fourth count.
    CommandEntries().MeasurementSettingsDialog = [this](TMeasurementSettingsRequest& r) {
        ++settingsShown;
        r.scaleX = r.scaleY = 7;   // changed, then cancelled
        r.showInUnit.reset();
        return false;
    };
    frame->miRedMeasureSettings->trigger();
    EXPECT_EQ(settingsShown, 3);
    EXPECT_EQ(frame->TafScaleX(), 50) << "a cancel keeps the scale";
    EXPECT_EQ(frame->ShowInScaleUnit()->UnitText(), "m");
    EXPECT_DOUBLE_EQ(markup()->DimensionScale(), 25.4 / 200 * 50 / 1000);

    frame->FileClose();
    ASSERT_TRUE(frame->FileOpen(page));
    // Closing put the scale back to -1 and emptied the drawing unit, so the factor is 1 again. The
    // name is still the "m" chosen earlier, although a fresh frame starts with "mm".
    EXPECT_EQ(frame->TafScaleX(), -1);
    EXPECT_FALSE(frame->TafDrawingScaleUnit());
    EXPECT_EQ(markup()->DimensionScale(), 1) << "1 / Scaling without a scale";
    EXPECT_EQ(markup()->DimensionName(), "m") << "the display unit stays";
    frame->miAreaMeasure->trigger();
    EXPECT_EQ(settingsShown, 4) << "the next document asks for its own scale";
}

// With "Save measurement" chosen in the settings the measured marks stay when measuring ends.
TEST_F(MarkupToolbar, ASavedMeasurementStaysAfterLeaving)
{
    openWhitePage();
    // Accepts a 1:1 scale in millimetres and asks for the marks to be kept. That last flag is what
    // sets this test apart from the one where leaving the measurement drops them.
    CommandEntries().MeasurementSettingsDialog = [](TMeasurementSettingsRequest& r) {
        r.drawingUnit = r.showInUnit = TVmUnit(1, "mm", 5);
        r.scaleX = r.scaleY = 1;
        r.saveToRedlineFile = true;
        return true;
    };
    CommandEntries().MeasurementResultsDialog = [](TMeasurementResultsRequest&) { return true; };
    frame->miAreaMeasure->trigger();
    clickPolygon({QPoint(200, 60), QPoint(300, 60), QPoint(300, 160)});
    // Makes sure the area was drawn at all before the tool is left, so the later checks speak
    // about keeping it.
    ASSERT_TRUE(redAt(250, 62));
    button(TFraCViewBtn::tbRedLine)->click();
    EXPECT_TRUE(redAt(250, 62)) << "kept";
    // Closes without a save command: the kept measurement has to reach the file in the same way as
    // ordinary marks.
    frame->FileClose();
    ASSERT_TRUE(frame->FileOpen(fx::path(dir, "page.png")));
    EXPECT_TRUE(redAt(250, 62)) << "and saved with the markup";
}
