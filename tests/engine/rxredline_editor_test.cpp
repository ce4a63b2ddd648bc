// Scripted mouse and key events per tool against the markup editor, over a view that maps
// one document unit to two pixels (and a rotated, Y-up view where it matters).
#include <gtest/gtest.h>

#include <QLocale>

#include "engine/rxredline_editor.h"
#include "platform/ui/locale.h"

using namespace rx::markup;

namespace {

// One scripted input, handed field by field to Editor::event by play. In lb, 0 is a plain move, 1
// a press, 2 a release and 3 a double click; rb uses 2 for the right button's release. A key of -1
// means no key.
struct Ev {
    int lb = 0, rb = 0;
    double x = 0, y = 0;
    int key = -1;
};
Ev move(double x, double y) { return {0, 0, x, y}; }
Ev press(double x, double y) { return {1, 0, x, y}; }
Ev release(double x, double y) { return {2, 0, x, y}; }
Ev dbl(double x, double y) { return {3, 0, x, y}; }
Ev rightUp(double x, double y) { return {0, 2, x, y}; }
// Key events carry the position (-1, -1), so a script can press Enter (13), Escape (27) or Delete
// (46) without naming a place on the screen.
Ev key(int k) { return {0, 0, -1, -1, k}; }

// Scripts are written in pixels and marks are stored in world units, so expected points are half
// the scripted ones: a press at (60, 80) gives the point (30, 40).
const ViewMap kView{QTransform::fromScale(2, 2)};

// The part of a finished mark that a case checks. The text defaults to empty, so rows for tools
// without text can leave it out.
struct Shape {
    int type, sub, alt;
    std::vector<QPointF> points;
    QString text = {};
};

// One row of the tool table: the style to draw with, the events to play, and the marks that must
// be in the layer afterwards. An empty expect list says that the script must leave nothing behind,
// as after Escape or a click too short to be a shape.
struct Case {
    const char* name;
    int type, sub, alt;
    QString text;
    std::vector<Ev> script;
    std::vector<Shape> expect;
    // Compared with the reply to the script's last event only; an action raised by an earlier
    // event is not checked.
    int lastAction = 0;
};

// Feeds the events in order and returns the reply to the last one. The style is passed by
// reference and stays with the caller, so a test can look at what the editor did to it, such as
// the text it used up. Editor state also carries over, so several calls can continue one gesture.
Reply play(Editor& ed, Style& st, const std::vector<Ev>& script, const ViewMap& view = kView)
{
    Reply r;
    for (const Ev& e : script)
        r = ed.event(st, view, QPointF(e.x, e.y), e.key, e.lb, e.rb);
    return r;
}

class ToolScript : public ::testing::TestWithParam<Case> {};

TEST_P(ToolScript, GivesTheExpectedMarks)
{
    const Case& c = GetParam();
    Editor ed;
    Style st;
    st.type = c.type;
    st.subType = c.sub;
    st.alternative = c.alt;
    st.text = c.text;
    st.signature = "anna";
    const Reply last = play(ed, st, c.script);
    EXPECT_EQ(last.action, c.lastAction);
    // This must stop the test on a mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(ed.layer().marks.size(), c.expect.size());
    for (std::size_t i = 0; i < c.expect.size(); ++i) {
        const Mark& m = ed.layer().marks[i];
        const Shape& s = c.expect[i];
        EXPECT_EQ(m.type, s.type);
        EXPECT_EQ(m.subType, s.sub);
        EXPECT_EQ(m.alternative, s.alt);
        EXPECT_EQ(m.text, s.text);
        EXPECT_EQ(m.points, s.points);
        // The user is stored in the mark as an index into the layer's users. The at() call turns a
        // bad index into a test failure instead of a stray read.
        EXPECT_EQ(ed.layer().users.at(std::size_t(m.user)).name, "anna");
    }
    // Every script ends with its gesture finished or cancelled, so no half-drawn mark may remain.
    // A cancelled one must not count as a change either: modified() is true just when a mark was
    // expected.
    EXPECT_FALSE(ed.draft().has_value());
    EXPECT_EQ(ed.modified(), !c.expect.empty());
}

// clang-format off
const Case kCases[] = {
    {"Freehand", 2, 0, 0, {},
     {press(10, 10), move(20, 10), move(20, 10.4), move(30, 20), release(30, 20)},
     {{2, 0, 0, {{5, 5}, {10, 5}, {15, 10}}}}},
    {"FreehandClickOnly", 2, 0, 0, {}, {press(10, 10), release(10, 10)}, {}},
    {"PolylineEndedByDoubleClick", 2, 1, 0, {},
     {press(0, 0), release(0, 0), move(20, 0), press(20, 0), release(20, 0), move(20, 20), press(20, 20),
      release(20, 20), press(20, 20), dbl(20, 20)},
     {{2, 1, 0, {{0, 0}, {10, 0}, {10, 10}}}}},
    {"PolylineEndedByRightClickDropsThePointerPoint", 2, 1, 1, {},
     {press(0, 0), press(20, 0), press(20, 20), move(0, 40), rightUp(0, 40)},
     {{2, 1, 1, {{0, 0}, {10, 0}, {10, 10}}}}},
    {"PolylineEndedByEnter", 2, 1, 0, {},
     {press(0, 0), press(20, 0), move(40, 40), key(13)},
     {{2, 1, 0, {{0, 0}, {10, 0}}}}},
    {"ClosedPolylineNeedsThreePoints", 2, 1, 1, {}, {press(0, 0), press(20, 0), key(13)}, {}},
    {"EscapeCancelsPolyline", 2, 1, 0, {}, {press(0, 0), press(20, 0), key(27), press(40, 0), rightUp(40, 0)}, {}},
    {"ClosedFilledPolycurve", 2, 2, 2, {},
     {press(0, 0), press(20, 0), press(20, 20), dbl(20, 20)},
     {{2, 2, 2, {{0, 0}, {10, 0}, {10, 10}}}}},
    {"AreaIsAlwaysHatched", 2, 3, 0, {},
     {press(0, 0), press(20, 0), press(20, 20), rightUp(20, 20)},
     {{2, 3, 4, {{0, 0}, {10, 0}, {10, 10}}}}},
    {"FilledRoundedRectangle", 3, 1, 2, {},
     {press(0, 0), move(10, 10), move(40, 20), release(40, 20)},
     {{3, 1, 2, {{0, 0}, {20, 10}}}}},
    {"TinyRectangleIsAClick", 3, 0, 1, {}, {press(0, 0), release(1, 1)}, {}},
    {"EscapeCancelsRectangle", 3, 2, 1, {}, {press(0, 0), move(40, 40), key(27), release(40, 40)}, {}},
    {"DoubleHeadedArrow", 4, 0, 3, {}, {press(0, 0), move(40, 0), release(40, 0)}, {{4, 0, 3, {{0, 0}, {20, 0}}}}},
    {"DimensionLine", 4, 1, 2, {}, {press(0, 0), release(60, 80)}, {{4, 1, 2, {{0, 0}, {30, 40}}}}},
    {"DimensionLineByTwoClicks", 4, 1, 0, {},
     {press(0, 0), release(0, 0), move(60, 80), press(60, 80), release(60, 80), move(90, 80), rightUp(90, 80)},
     {{4, 1, 0, {{0, 0}, {30, 40}}}}},
    {"DimensionClicksGoInPairsAndADoubleClickDropsAHalfLine", 4, 1, 3, {},
     {press(0, 0), release(0, 0), press(0, 0), press(60, 80), release(60, 80), press(60, 0), release(60, 0),
      press(90, 0), release(90, 0), press(10, 10), release(10, 10), press(10, 10), dbl(10, 10)},
     {{4, 1, 3, {{0, 0}, {30, 40}}}, {4, 1, 3, {{30, 0}, {45, 0}}}}},
    {"DimensionOneClickThenEnterDrawsNothing", 4, 1, 0, {}, {press(0, 0), release(1, 1), move(60, 80), key(13)}, {}},
    {"TextWithText", 5, 0, 0, "hello", {press(10, 10), release(10, 10)}, {{5, 0, 0, {{5, 5}}, "hello"}}},
    {"TextWithoutTextAsksForIt", 5, 0, 0, {}, {press(10, 10)}, {}, kActionText},
    {"TextWithArrowSecondPressPlacesTheTip", 5, 1, 0, "see",
     {press(0, 0), release(0, 0), move(30, 0), press(40, 0), release(40, 0)},
     {{5, 1, 0, {{0, 0}, {20, 0}}, "see"}}},
    {"Note", 5, 2, 0, "remember", {press(4, 8)}, {{5, 2, 0, {{2, 4}}, "remember"}}},
    {"LinkWithoutTargetAsksForIt", 6, 0, 0, {}, {press(4, 8)}, {}, kActionLink},
    {"Link", 6, 0, 0, "/docs/plan b.pdf", {press(4, 8)}, {{6, 0, 0, {{2, 4}}, "/docs/plan b.pdf"}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Tools, ToolScript, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds a style with the fixed signature "anna", so marks drawn with different tools belong to
// one user unless a test changes the signature.
Style tool(int type, int sub = 0, int alt = 0)
{
    Style s;
    s.type = type;
    s.subType = sub;
    s.alternative = alt;
    s.signature = "anna";
    return s;
}

// Two horizontal lines, world y = 0 and y = 50.
Editor twoLines()
{
    Editor ed;
    Style st = tool(2, 1);
    // Each line is two presses closed by Enter. At two pixels a unit, the presses at (0, 100) and
    // (200, 100) become world (0, 50) and (100, 50). The lines get the indices 0 and 1 and leave
    // two undo steps behind.
    play(ed, st, {press(0, 0), press(200, 0), key(13), press(0, 100), press(200, 100), key(13)});
    return ed;
}

// Sub type 1 is text with an arrow, so the mark needs two answers: the text, then the tip. The
// first press finds no text and asks for it; textArrived resumes from that press, and the next
// press sets the tip.
TEST(MarkupEditor, TextAskedForArrivesAtThePressPoint)
{
    Editor ed;
    Style st = tool(5, 1);
    EXPECT_EQ(play(ed, st, {press(10, 10)}).action, kActionText);
    st.text = "later";
    EXPECT_EQ(ed.textArrived(st).refresh, 1);
    play(ed, st, {move(50, 10), press(60, 10)});
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    EXPECT_EQ(ed.layer().marks[0].points, (std::vector<QPointF>{{5, 5}, {30, 5}}));
    EXPECT_EQ(ed.layer().marks[0].text, "later");
    // The text was used up by this mark; were it left in the style, the next press would place it
    // again without asking.
    EXPECT_TRUE(st.text.isEmpty());
}

// Both presses ask for a target and neither gets one at once. The answer belongs to the second
// press, at pixel (20, 20), so one mark appears at world (10, 10) and none at (5, 5).
TEST(MarkupEditor, ATextNotGivenIsForgottenAtTheNextPress)
{
    Editor ed;
    Style st = tool(6);
    play(ed, st, {press(10, 10), release(10, 10), press(20, 20)});
    st.text = "/a.pdf";
    ed.textArrived(st);
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    EXPECT_EQ(ed.layer().marks[0].points[0], QPointF(10, 10));
}

TEST(MarkupEditor, DimensionAndAreaReportTheirMeasureScaled)
{
    // The status text is formatted for the user's locale; fixing it to English keeps the decimal
    // point in the expected strings.
    ui::setUserLocale(QLocale(QLocale::English));
    Editor ed;
    Style st = tool(4, 1);
    st.dimensionScale = 2;
    st.dimensionName = "m";
    // The pointer is at world (30, 40), a length of 50, and the scale of 2 makes it 100.00. The
    // measure is reported during the drag, before the release.
    const Reply r = play(ed, st, {press(0, 0), move(60, 80)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ed.status(), "Length: 100.00 m");
    play(ed, st, {release(60, 80)});
    EXPECT_EQ(ed.layer().marks.at(0).dimensionScale, 2);
    EXPECT_EQ(ed.layer().marks.at(0).dimensionName, "m");

    st = tool(2, 3);
    st.dimensionScale = 0.5;
    st.dimensionName = "mm";
    // The three points enclose a triangle of 10 x 10 / 2 = 50 square units. The scale counts twice
    // for an area: 50 x 0.5 x 0.5 = 12.50. The last move rests on the third point, so the pointer
    // adds no area.
    play(ed, st, {press(0, 0), press(20, 0), press(20, 20), move(20, 20)});
    EXPECT_EQ(ed.status(), QString("Area: 12.50 mm") + QChar(0xB2));
}

TEST(MarkupEditor, RuboutErasesWhatTheRubberTouchesAndUndoBringsItBack)
{
    Editor ed = twoLines();
    const Layer before = ed.layer();
    Style st = tool(1);
    st.rubberSize = 10;
    // On screen the lines lie at y = 0 and y = 100. The rubber starts 40 pixels above the lower
    // line and ends 5 pixels from the upper one, so only the mark with index 0 may go.
    play(ed, st, {press(100, 60), move(100, 30), move(100, 5), release(100, 5)});
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    EXPECT_EQ(ed.layer().marks[0].points[0].y(), 50);
    ed.undo();
    // Comparing whole layers checks that undo restores the mark at its old index with all its
    // fields, not just the count.
    EXPECT_EQ(ed.layer(), before);
}

TEST(MarkupEditor, EditMovesAMarkOrOneOfItsPoints)
{
    Editor ed = twoLines();
    Style st = tool(10);
    // The press is one pixel off the line and still picks it. The drag of (10, 20) pixels moves
    // both points by (5, 10) units.
    play(ed, st, {press(100, 1), move(110, 21), release(110, 21)});
    EXPECT_EQ(ed.selected(), 0);
    EXPECT_EQ(ed.layer().marks[0].points, (std::vector<QPointF>{{5, 10}, {105, 10}}));
    // The grip of the selected mark's end point moves that point alone.
    play(ed, st, {press(210, 21), move(210, 61), release(210, 61)});
    EXPECT_EQ(ed.layer().marks[0].points, (std::vector<QPointF>{{5, 10}, {105, 30}}));
    // Each drag is one undo step however many moves it holds, so two calls bring the first line
    // back to where it was drawn.
    ed.undo();
    ed.undo();
    EXPECT_EQ(ed.layer().marks[0].points, (std::vector<QPointF>{{0, 0}, {100, 0}}));
    EXPECT_EQ(ed.layer().marks[1].points, (std::vector<QPointF>{{0, 50}, {100, 50}}));
    EXPECT_EQ(ed.canUndo(), true);   // the two lines themselves
}

// Near 6e9 a float can only step by 512 units, so coordinates kept in single precision anywhere on
// the way would merge the ends of this 100-unit line. Drawing, picking and erasing are all tried
// in the same view.
TEST(MarkupEditor, PickingAndErasingWorkFarFromTheOrigin)
{
    // A drawing in national grid millimetres: the view shows (6e9, 1e9) at the screen origin.
    QTransform t;
    t.scale(2, 2);
    t.translate(-6e9, -1e9);
    const ViewMap far(t);
    Editor ed;
    Style st = tool(2, 1);
    play(ed, st, {press(0, 0), press(200, 0), key(13)}, far);
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    EXPECT_NEAR(ed.layer().marks[0].points[1].x(), 6e9 + 100, 1e-3);
    EXPECT_NEAR(ed.layer().marks[0].points[1].y(), 1e9, 1e-3);
    Style edit = tool(10);
    play(ed, edit, {press(100, 1), release(100, 1)}, far);
    EXPECT_EQ(ed.selected(), 0);
    Style rub = tool(1);
    play(ed, rub, {press(100, 2), release(100, 2)}, far);
    EXPECT_TRUE(ed.layer().marks.empty());
}

TEST(MarkupEditor, ADragEndsWhenItsMarkLeavesTheView)
{
    Editor ed = twoLines();
    Style st = tool(10);
    // The drag is left open on purpose: there is no release before the page changes. So far the
    // line has moved by (5, 5) units.
    play(ed, st, {press(100, 1), move(110, 11)});
    ed.page = 1;   // another page is shown in the middle of the drag
    play(ed, st, {move(150, 51), release(150, 51)});
    ed.page = 0;
    // The later moves must neither shift the mark, which now lies on a page not shown, nor keep it
    // selected. It stays where the last move on its own page put it.
    EXPECT_EQ(ed.selected(), -1);
    EXPECT_EQ(ed.layer().marks[0].points, (std::vector<QPointF>{{5, 5}, {105, 5}}));
}

TEST(MarkupEditor, DeleteRemovesTheSelectionAndEscapeClearsIt)
{
    Editor ed = twoLines();
    Style st = tool(10);
    // Escape comes between the click and Delete, so Delete finds no selection and both marks stay.
    play(ed, st, {press(50, 100), release(50, 100), key(27), key(46)});
    EXPECT_EQ(ed.layer().marks.size(), 2u);
    play(ed, st, {press(50, 100), release(50, 100), key(46)});
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    EXPECT_EQ(ed.layer().marks[0].points[0].y(), 0);
    // A click on an empty place selects nothing, so this Delete must not fall back on a mark that
    // was selected before.
    play(ed, st, {press(50, 300), release(50, 300), key(46)});
    EXPECT_EQ(ed.layer().marks.size(), 1u);
}

TEST(MarkupEditor, DoubleClickOpensAMarkForEditingAsOneUndoStep)
{
    Editor ed = twoLines();
    Style st = tool(10);
    // The full sequence of a real double click: the first press and release select the mark, the
    // second press could begin a drag, and the double click must turn that into editing.
    play(ed, st, {press(50, 0), release(50, 0), press(50, 0), dbl(50, 0)});
    ASSERT_TRUE(ed.editing());
    ed.changeEdited([](Mark& m) { m.color = 0xFF0000; });
    ed.changeEdited([](Mark& m) { m.lineSize = 4; });
    EXPECT_EQ(ed.layer().marks[0].color, 0xFF0000u);
    // The release after the double click must not drag the mark.
    play(ed, st, {move(90, 90)});
    EXPECT_EQ(ed.layer().marks[0].points[0], QPointF(0, 0));
    // One undo takes back both the colour and the line size, because changes made while a mark is
    // open share a single step.
    ed.undo();
    EXPECT_EQ(ed.layer().marks[0].color, 0x0000FFu);
    EXPECT_EQ(ed.layer().marks[0].lineSize, 1);
    play(ed, st, {dbl(50, 300)});
    EXPECT_FALSE(ed.editing());
}

// Picking depends on the mark and on its user. An old mark can be picked only while editOld is
// set, and a mark of a disabled user cannot be picked or erased at all.
TEST(MarkupEditor, OldMarksAndHiddenUsersAreNotPicked)
{
    Editor ed = twoLines();
    ed.layer().marks[0].old = true;
    Style st = tool(10);
    st.editOld = 0;
    play(ed, st, {press(50, 0), release(50, 0)});
    EXPECT_EQ(ed.selected(), -1);
    st.editOld = 1;
    play(ed, st, {press(50, 0), release(50, 0)});
    EXPECT_EQ(ed.selected(), 0);
    ed.layer().users[0].enabled = false;
    // This line is not old, so the only thing that keeps it from being picked is its disabled
    // user.
    play(ed, st, {press(50, 100), release(50, 100)});
    EXPECT_EQ(ed.selected(), -1);
    Style rub = tool(1);
    play(ed, rub, {press(50, 100), release(50, 100)});
    EXPECT_EQ(ed.layer().marks.size(), 2u);
}

TEST(MarkupEditor, DeletingUsersTakesTheirMarksAndRenumbersTheRest)
{
    Editor ed;
    Style anna = tool(2, 1), bo = tool(2, 1);
    bo.signature = "bo";
    play(ed, anna, {press(0, 0), press(10, 0), key(13)});
    play(ed, bo, {press(0, 10), press(10, 10), key(13)});
    // The signature is already known, so this mark joins the first entry; the layer has three
    // marks but two users.
    play(ed, anna, {press(0, 20), press(10, 20), key(13)});
    ASSERT_EQ(ed.layer().users.size(), 2u);
    ed.layer().users[0].deleted = true;
    EXPECT_TRUE(ed.deleteUsers());
    ASSERT_EQ(ed.layer().users.size(), 1u);
    EXPECT_EQ(ed.layer().users[0].name, "bo");
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    // Marks refer to users by index. With entry 0 gone, the mark of "bo" must change from 1 to 0,
    // or it would point past the end of the list.
    EXPECT_EQ(ed.layer().marks[0].user, 0);
    ed.undo();
    EXPECT_EQ(ed.layer().marks.size(), 3u);
}

TEST(MarkupEditor, MarksFollowARotatedYUpView)
{
    // A drawing turned by 90 degrees at 4 pixels a unit, world Y up.
    QTransform t;
    t.translate(300, 200);
    t.rotate(90);
    t.scale(4, -4);
    const ViewMap view(t);
    EXPECT_TRUE(view.yUp());
    EXPECT_DOUBLE_EQ(view.pixel(), 0.25);
    Editor ed;
    Style st = tool(3, 0, 1);
    // This view maps world (x, y) to screen (300 + 4y, 200 + 4x). The release at (340, 220) is
    // therefore world (5, 10), with the two axes exchanged.
    play(ed, st, {press(300, 200), move(340, 220), release(340, 220)}, view);
    ASSERT_EQ(ed.layer().marks.size(), 1u);
    const auto& pts = ed.layer().marks[0].points;
    EXPECT_NEAR(pts[1].x(), 5, 1e-9);
    EXPECT_NEAR(pts[1].y(), 10, 1e-9);
    EXPECT_NEAR(view.screen(pts[1]).x(), 340, 1e-9);
    EXPECT_NEAR(view.screen(pts[1]).y(), 220, 1e-9);
}

}  // namespace
