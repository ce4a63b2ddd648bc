// The view math and the zoom history of the image frame, over a fake document.
#include "viewer/view/viewmath.h"

#include "platform/win/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>

using viewmath::ImageView;
using viewmath::PaintPlan;
using viewmath::Rect;

namespace {

// A page of W x H units; a quarter turn swaps the sides.
class FakeDoc : public viewmath::IViewDocument {
public:
    FakeDoc(double w, double h) : w_(w), h_(h) {}
    void GetRotatedExtents(double Rotation, double& W, double& H) override
    {
        // 90 and 270 both leave 90 and swap the sides, -90 leaves -90 and swaps them too; 0, 180
        // and 360 leave 0 and keep them.
        const bool swap = std::fmod(Rotation, 180.0) != 0.0;
        W = swap ? h_ : w_;
        H = swap ? w_ : h_;
    }

private:
    double w_, h_;
};

// Replaces the two calls by which the view reaches its window with counters, so the view math runs
// without a widget and a test can tell whether a repaint or a round of messages was asked for.
class CountingView : public ImageView {
public:
    int repaints = 0;
    int pumps = 0;

protected:
    void Repaint() override { ++repaints; }
    void ProcessMessages() override { ++pumps; }
};

// Room taken by one scroll bar: with both shown, the 800 x 600 frame leaves a client of 784 x 584,
// the size most expected values below rest on.
constexpr int kBar = 16;

struct ViewFixture : ::testing::Test {
    CountingView view;
    FakeDoc big{4000, 3000};

    void SetUp() override
    {
        // The bars need both the frame size and the page, so SetScrollBars comes last. The page of
        // 4000 x 3000 is larger than the frame each way, so tests start with both bars shown.
        view.SetFrameSize(800, 600, kBar);
        view.SetViewDocument(&big);
        view.SetScrollBars();
    }

    // The document point shown at client pixel (x, y) by the current paint.
    void docPointAt(int x, int y, double& dx, double& dy)
    {
        PaintPlan p;
        ASSERT_TRUE(view.PlanPaint(p));
        // Turns the paint around: take off the margin, divide by the zoom, add the document
        // offset. At zoom 2, scrolled to 1000 with no margin, fileL is 500 and pixel 100 shows 500
        // + 100 / 2 = 550.
        dx = p.fileL + (x - p.depX) / view.FZoomScale;
        dy = p.fileT + (y - p.depY) / view.FZoomScale;
    }
};

}  // namespace

TEST_F(ViewFixture, ScrollBarsShowWhenTheRangeDoesNotFitAndTakeClientRoom)
{
    struct Case {
        double w, h, zoom;
        bool horz, vert;
        int clientW, clientH;
    };
    // A range equal to the room still fits: 400 x 300 at 2.0 is exactly 800 x 600 and shows no
    // bar, while at 2.01 it is 804 x 603 and shows both.
    const Case cases[] = {
        {400, 300, 1.0, false, false, 800, 600},
        {4000, 300, 1.0, true, false, 800, 600 - kBar},
        {400, 3000, 1.0, false, true, 800 - kBar, 600},
        {4000, 3000, 1.0, true, true, 800 - kBar, 600 - kBar},
        // 590 fits 600, but no longer once the horizontal bar takes its room
        {4000, 590, 1.0, true, true, 800 - kBar, 600 - kBar},
        {400, 300, 2.0, false, false, 800, 600},
        {400, 300, 2.01, true, true, 800 - kBar, 600 - kBar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.zoom);
        FakeDoc doc(c.w, c.h);
        view.SetViewDocument(&doc);
        view.FZoomScale = c.zoom;
        view.SetScrollBars();
        // Ranges are in screen pixels, page size times zoom rounded to a whole number, not in
        // document units.
        EXPECT_EQ(view.HorzScrollBar().Range(), std::lround(c.w * c.zoom));
        EXPECT_EQ(view.HorzScrollBar().Visible(), c.horz);
        EXPECT_EQ(view.VertScrollBar().Visible(), c.vert);
        EXPECT_EQ(view.ClientWidth(), c.clientW);
        EXPECT_EQ(view.ClientHeight(), c.clientH);
    }
}

// Each axis is decided by itself and the margin is taken from the frame, not the client: the 4000
// x 300 page shows a horizontal bar, yet its top margin is (600 - 300) / 2 = 150, not (584 - 300)
// / 2 = 142.
TEST_F(ViewFixture, PaintCentresEachAxisThatIsLargerThanTheDrawing)
{
    struct Case {
        double w, h, zoom;
        int hPos, vPos;
        int depX, depY;
        double fileL, fileT;
    };
    const Case cases[] = {
        // both axes centred: the scroll position plays no part
        {400, 300, 1.0, 0, 0, 200, 150, 0, 0},
        // (800 - 401) / 2 = 199.5 rounds to the even 200; (600 - 297) / 2 = 151.5 to 152
        {401, 297, 1.0, 0, 0, 200, 152, 0, 0},
        // wide drawing: horizontal offset from the scroll bar, vertical centred
        {4000, 300, 1.0, 500, 0, 0, 150, 500, 0},
        // both scrolled at zoom 2: offsets in document units
        {4000, 3000, 2.0, 1000, 600, 0, 0, 500, 300},
        // exactly the frame's width is not centred
        {800, 300, 1.0, 0, 0, 0, 150, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.zoom);
        FakeDoc doc(c.w, c.h);
        view.SetViewDocument(&doc);
        view.FZoomScale = c.zoom;
        // The ranges come before the positions, because a position has to lie within the range of
        // its bar.
        view.SetScrollBars();
        view.SetHorzPosition(c.hPos);
        view.SetVertPosition(c.vPos);
        PaintPlan p;
        ASSERT_TRUE(view.PlanPaint(p));
        EXPECT_EQ(p.depX, c.depX);
        EXPECT_EQ(p.depY, c.depY);
        // The margins are left in the view as well as in the plan, and the two must agree.
        EXPECT_EQ(view.depX, c.depX);
        EXPECT_EQ(view.depY, c.depY);
        // Scroll positions are screen pixels and the plan's offsets document units, so the zoom is
        // divided out: 1000 / 2 = 500 and 600 / 2 = 300.
        EXPECT_DOUBLE_EQ(p.fileL, c.fileL);
        EXPECT_DOUBLE_EQ(p.fileT, c.fileT);
    }
}

TEST_F(ViewFixture, NothingIsPlannedWithoutDocumentOrPositiveZoom)
{
    PaintPlan p;
    view.FZoomScale = 0;
    EXPECT_FALSE(view.PlanPaint(p));
    // A usable zoom is put back first, so the second refusal can only come from the document being
    // gone.
    view.FZoomScale = 1;
    view.SetViewDocument(nullptr);
    EXPECT_FALSE(view.PlanPaint(p));
}

TEST_F(ViewFixture, FitsUseFrameForExtentsAndClientForWidthAndHeight)
{
    struct Case {
        double w, h;
        double extents, width, height;
    };
    // The expected extents are the smaller of 800 / w and 600 / h. For 1600 x 300 these are 0.5
    // and 2, so the page fills the width and leaves room above and below.
    const Case cases[] = {
        {400, 300, 2.0, 2.0, 2.0},              // a tie: both ratios 2
        {1600, 300, 0.5, 0.5, 2.0},             // width decides
        {400, 1200, 0.5, 2.0, 0.5},             // height decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        FakeDoc doc(c.w, c.h);
        view.SetViewDocument(&doc);
        view.FZoomScale = 1;
        view.SetScrollBars();
        view.ZoomExtents();
        EXPECT_DOUBLE_EQ(view.FZoomScale, c.extents);
        EXPECT_EQ(view.HorzScrollBar().Position(), 0);
        EXPECT_EQ(view.VertScrollBar().Position(), 0);

        // At 0.1 even the 1600 wide page takes only 160 pixels, so no bar is shown and the client
        // is the full 800 x 600 when the fit reads it.
        view.FZoomScale = 0.1;
        view.SetScrollBars();
        view.ZoomWidth();
        EXPECT_DOUBLE_EQ(view.FZoomScale, 800 / c.w) << "client width before the bars came";

        // ZoomWidth leaves the 400 x 1200 page at zoom 2, which is 2400 pixels high and needs the
        // vertical bar. Going back to 0.1 frees the client again before the height is read.
        view.FZoomScale = 0.1;
        view.SetScrollBars();
        view.ZoomHeight();
        EXPECT_DOUBLE_EQ(view.FZoomScale, 600 / c.h);
    }
}

TEST_F(ViewFixture, ZoomWidthUsesTheClientWidthLeftByAVerticalBar)
{
    FakeDoc tall(400, 4000);
    view.SetViewDocument(&tall);
    view.FZoomScale = 1;
    view.SetScrollBars();
    // The page is 4000 high at zoom 1, so the vertical bar is there before the fit and stays after
    // it.
    ASSERT_EQ(view.ClientWidth(), 800 - kBar);
    view.SetHorzPosition(50);
    view.ZoomWidth();
    // 784 / 400 = 1.96 makes the page exactly as wide as the room beside the bar. The frame's 800
    // would give 2.0 and put 16 pixels of the page out of sight.
    EXPECT_DOUBLE_EQ(view.FZoomScale, (800.0 - kBar) / 400);
    EXPECT_EQ(view.HorzScrollBar().Position(), 0);
}

TEST_F(ViewFixture, FitOfAnEmptyPageIsADivisionByZeroAndKeepsTheView)
{
    // Width 0 is the divisor in both fits. A plain floating-point division would give infinity
    // without complaint, so the exception shows that the view checks for it, and does so before it
    // writes FZoomScale.
    FakeDoc empty(0, 300);
    view.SetViewDocument(&empty);
    view.FZoomScale = 1.5;
    EXPECT_THROW(view.ZoomExtents(), EZeroDivide);
    EXPECT_THROW(view.ZoomWidth(), EZeroDivide);
    EXPECT_DOUBLE_EQ(view.FZoomScale, 1.5);
    FakeDoc flat(300, 0);
    // ZoomHeight divides by the height, so it needs a page that is empty in the other direction.
    view.SetViewDocument(&flat);
    EXPECT_THROW(view.ZoomHeight(), EZeroDivide);
    EXPECT_DOUBLE_EQ(view.FZoomScale, 1.5);
}

TEST_F(ViewFixture, ZoomPointPinsTheRectangleOfTheWorkedExample)
{
    // Client 784 x 584 (both bars shown): use a frame that leaves 800 x 600 of client.
    view.SetFrameSize(800 + kBar, 600 + kBar, kBar);
    view.SetScrollBars();
    ASSERT_EQ(view.ClientWidth(), 800);
    ASSERT_EQ(view.ClientHeight(), 600);
    // w 600, h 450; left 200 - 150 = 50; top 150 - MulDiv(450, 150, 600) = 150 - 113 (112.5 away from 0)
    view.ZoomPoint(200, 150, 25);
    // 25 percent in leaves a rectangle of 75 percent of the client, and both ratios agree: 800 /
    // 600 = 600 / 450 = 4/3. The point under the cursor lands at 200 x 4/3 - 67 = 199.67, less
    // than a pixel from where it was.
    EXPECT_DOUBLE_EQ(view.FZoomScale, 4.0 / 3.0);
    EXPECT_EQ(view.HorzScrollBar().Position(), 67);   // Round(50 x 4/3)
    EXPECT_EQ(view.VertScrollBar().Position(), 49);   // Round(37 x 4/3)
    EXPECT_EQ(view.pumps, 1);
}

TEST_F(ViewFixture, ZoomPointInAndOutKeepsTheDocumentPointUnderTheCursor)
{
    struct Case {
        double w, h;
        int x, y;
    };
    const Case cases[] = {
        {4000, 3000, 300, 200},
        {4000, 3000, 10, 570},
        {300, 200, 400, 300},    // a drawing smaller than the window: centred
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
        FakeDoc doc(c.w, c.h);
        view.SetViewDocument(&doc);
        view.FZoomScale = 1;
        view.SetScrollBars();
        // These positions matter to the large page only; the 300 x 200 one fits the window and is
        // placed by its margins.
        view.SetHorzPosition(700);
        view.SetVertPosition(400);
        double bx, by;
        docPointAt(c.x, c.y, bx, by);
        const double z0 = view.FZoomScale;

        view.ZoomPoint(c.x, c.y, 25);
        EXPECT_NEAR(view.FZoomScale / z0, 4.0 / 3.0, 0.01);
        double ix, iy;
        docPointAt(c.x, c.y, ix, iy);
        // One screen pixel is 1 / zoom document units: whole scroll positions and margins may move
        // the point by that much. The 1e-9 covers floating-point error.
        EXPECT_NEAR(ix, bx, 1.0 / view.FZoomScale + 1e-9);
        EXPECT_NEAR(iy, by, 1.0 / view.FZoomScale + 1e-9);

        view.ZoomPoint(c.x, c.y, -25);
        // Out by 25 is not the reverse of in by 25: the rectangle is then 125 percent of the
        // client, a factor of 0.8, and 4/3 x 0.8 = 16/15.
        EXPECT_NEAR(view.FZoomScale / z0, 16.0 / 15.0, 0.01);
        double ox, oy;
        docPointAt(c.x, c.y, ox, oy);
        // Two zooms have rounded by now, so two pixels are allowed.
        EXPECT_NEAR(ox, bx, 2.0 / view.FZoomScale);
        EXPECT_NEAR(oy, by, 2.0 / view.FZoomScale);
    }
}

TEST_F(ViewFixture, ZoomRectWithReversedCornersEqualsTheNormalisedOne)
{
    // The same rectangle as dragged from each of its four corners.
    const Rect forms[] = {{100, 50, 500, 350}, {500, 350, 100, 50}, {500, 50, 100, 350}, {100, 350, 500, 50}};
    for (const Rect& r : forms) {
        SCOPED_TRACE(testing::Message() << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom);
        // Each zoom changes the view, so it is set back before each form; otherwise the later
        // rectangles would be read against another zoom and position.
        view.FZoomScale = 1;
        view.SetScrollBars();
        view.SetHorzPosition(200);
        view.SetVertPosition(100);
        view.ZoomRect(r);
        // 400 x 300 of a 784 x 584 client: the height ratio 584/300 is the smaller
        EXPECT_DOUBLE_EQ(view.FZoomScale, 584.0 / 300.0);
        // The left edge at client pixel 100 plus the scroll position 200 is document point 300 at
        // zoom 1, which at the new zoom is 584. The top is 50 + 100 = 150 and gives 292.
        EXPECT_EQ(view.HorzScrollBar().Position(), std::lround(300 * 584.0 / 300.0));
        EXPECT_EQ(view.VertScrollBar().Position(), std::lround(150 * 584.0 / 300.0));
    }
}

TEST_F(ViewFixture, ZoomRectOfZeroWidthKeepsTheZoomAndScrollsTheCornerToTopLeft)
{
    view.FZoomScale = 2;
    view.SetScrollBars();
    view.SetHorzPosition(100);
    view.SetVertPosition(100);
    // No ratio can be made from a width of 0, so the height of 200 does not count either. The
    // corner only moves by the scroll position: 300 + 100 = 400 and 200 + 100 = 300.
    view.ZoomRect(Rect{300, 200, 300, 400});
    EXPECT_DOUBLE_EQ(view.FZoomScale, 2);
    EXPECT_EQ(view.HorzScrollBar().Position(), 400);
    EXPECT_EQ(view.VertScrollBar().Position(), 300);
}

TEST_F(ViewFixture, ReturningToARecordedViewRestoresZoomAndPosition)
{
    struct Case {
        double w, h, zoom;
        int hPos, vPos;
    };
    // Position 1234 at zoom 1.5 is 822.67 document units, so an item that kept whole units could
    // not bring it back: 823 x 1.5 is 1234.5.
    const Case cases[] = {
        {4000, 3000, 1.5, 1234, 567},
        {300, 3000, 1.0, 0, 900},   // horizontally centred: the margin brings it back exactly
        {300, 200, 2.0, 0, 0},
    };
    for (const Case& c : cases) {
        FakeDoc doc(c.w, c.h);
        view.SetViewDocument(&doc);
        view.FZoomScale = c.zoom;
        view.SetScrollBars();
        view.SetHorzPosition(c.hPos);
        view.SetVertPosition(c.vPos);
        const auto item = view.CurrentZoom();
        // The fit and the pan move the view away, so that the restored values cannot simply be
        // left over.
        view.ZoomExtents();
        view.Pan(37, 41);
        view.ZoomToItem(*item);
        EXPECT_DOUBLE_EQ(view.FZoomScale, c.zoom);
        EXPECT_EQ(view.HorzScrollBar().Position(), c.hPos);
        EXPECT_EQ(view.VertScrollBar().Position(), c.vPos);
    }
}

TEST_F(ViewFixture, PanIsClampedToTheScrollRange)
{
    view.SetScrollBars();   // 4000 x 3000 at zoom 1, client 784 x 584
    view.Pan(-50, -50);
    EXPECT_EQ(view.HorzScrollBar().Position(), 0);
    EXPECT_EQ(view.VertScrollBar().Position(), 0);
    view.Pan(100, 30);
    EXPECT_EQ(view.HorzScrollBar().Position(), 100);
    EXPECT_EQ(view.VertScrollBar().Position(), 30);
    // 100 + 2^30 still fits 32 bits, so the clamp sees a true sum. The far end is the range less
    // the client: 4000 - 784 = 3216 and 3000 - 584 = 2416.
    view.Pan(1 << 30, 1 << 30);
    EXPECT_EQ(view.HorzScrollBar().Position(), 4000 - 784);
    EXPECT_EQ(view.VertScrollBar().Position(), 3000 - 584);
    view.Pan(-(1 << 30) - 5, 0);
    EXPECT_EQ(view.HorzScrollBar().Position(), 0);

    FakeDoc small(300, 200);
    view.SetViewDocument(&small);
    view.Pan(50, 50);
    EXPECT_EQ(view.HorzScrollBar().Position(), 0) << "a hidden bar stays at 0";
}

TEST_F(ViewFixture, RotationWrapsOnceAndLeavesZoomAndRanges)
{
    const struct {
        // The sum is brought back into 0 to 359 by one turn: 270 + 90 = 360 gives 0, and 0 - 90 =
        // -90 gives 270.
        int from, by, to;
    } cases[] = {{270, 90, 0}, {0, -90, 270}, {90, 90, 180}, {180, -90, 90}, {0, 360, 0}};
    for (const auto& c : cases) {
        view.fRotation = c.from;
        view.FZoomScale = 1.25;
        view.SetScrollBars();
        // Read just before the turn and expected unchanged after it, although a quarter turn swaps
        // the sides of the page.
        const int range = view.HorzScrollBar().Range();
        view.Rotate(c.by);
        EXPECT_EQ(view.fRotation, c.to) << c.from << " by " << c.by;
        EXPECT_DOUBLE_EQ(view.FZoomScale, 1.25);
        EXPECT_EQ(view.HorzScrollBar().Range(), range);
    }
}

TEST_F(ViewFixture, ARangeBeyondTheIntegerRangeIsARangeErrorNotAWrap)
{
    // The range would be 4e10, while a 32-bit integer ends at 2147483647.
    view.FZoomScale = 1e7;   // 4000 x 1e7 does not fit 32 bits
    EXPECT_THROW(view.SetScrollBars(), ERangeError);

    // A rectangle zoom that would need such ranges keeps the zoom it had.
    view.FZoomScale = 1e5;   // 4e8: fits
    view.SetScrollBars();
    // 10 x 10 pixels of a 784 x 584 client ask for 58.4 times the zoom, which takes the range from
    // 4e8 to about 2.3e10. The failure must leave both the old zoom and the old range behind.
    EXPECT_THROW(view.ZoomRect(Rect{0, 0, 10, 10}), ERangeError);
    EXPECT_DOUBLE_EQ(view.FZoomScale, 1e5);
    EXPECT_EQ(view.HorzScrollBar().Range(), 400000000);
}

// History: views A (start), zoom to B, zoom to C; back, back, forward; then a new zoom D.
TEST_F(ViewFixture, HistoryFollowsTheWorkedSequence)
{
    auto viewIs = [&](const TZoomHistoryItem& v) { return view.CurrentZoom()->SameView(v); };
    // What the host does for "back": the flag goes up before ZoomToItem, which then puts the view
    // being left on the forward history instead of treating the move as a new zoom, and takes the
    // flag down again.
    auto backTo = [&] {
        view.FZoom = true;
        auto item = view.FZoomHistory.Pop();
        view.ZoomToItem(*item);
    };
    // The mirror image: with FZoomForward set, the view being left goes on the back history and
    // the rest of the forward history is kept.
    auto forwardTo = [&] {
        view.FZoomForward = true;
        auto item = view.FZoomHistoryForward.Pop();
        view.ZoomToItem(*item);
    };

    const auto A = view.CurrentZoom();
    view.ZoomRect(Rect{100, 100, 500, 400});
    const auto B = view.CurrentZoom();
    view.ZoomRect(Rect{50, 60, 250, 210});
    const auto C = view.CurrentZoom();
    // Each zoom records the view it leaves, so the history holds A and B, while C is only the
    // current view.
    ASSERT_EQ(view.FZoomHistory.Count(), 2);
    EXPECT_TRUE(view.FZoomHistory.Peek()->SameView(*B));
    EXPECT_EQ(view.FZoomHistoryForward.Count(), 0);

    backTo();
    EXPECT_TRUE(viewIs(*B));
    ASSERT_EQ(view.FZoomHistory.Count(), 1);
    EXPECT_TRUE(view.FZoomHistory.Peek()->SameView(*A));
    ASSERT_EQ(view.FZoomHistoryForward.Count(), 1);
    EXPECT_TRUE(view.FZoomHistoryForward.Peek()->SameView(*C));
    EXPECT_FALSE(view.FZoom);

    backTo();
    EXPECT_TRUE(viewIs(*A));
    EXPECT_EQ(view.FZoomHistory.Count(), 0);
    // C, then B on top of it: going back twice stacks the left views so that forward meets them in
    // the reverse order.
    ASSERT_EQ(view.FZoomHistoryForward.Count(), 2);
    EXPECT_TRUE(view.FZoomHistoryForward.Peek()->SameView(*B));

    forwardTo();
    EXPECT_TRUE(viewIs(*B));
    ASSERT_EQ(view.FZoomHistory.Count(), 1);
    EXPECT_TRUE(view.FZoomHistory.Peek()->SameView(*A));
    ASSERT_EQ(view.FZoomHistoryForward.Count(), 1);
    EXPECT_TRUE(view.FZoomHistoryForward.Peek()->SameView(*C));
    EXPECT_FALSE(view.FZoomForward);

    view.ZoomPoint(300, 300, 25);   // D
    // The zoom to D records B above A and drops C, since C no longer follows from the view now
    // shown.
    ASSERT_EQ(view.FZoomHistory.Count(), 2);
    EXPECT_TRUE(view.FZoomHistory.Peek()->SameView(*B));
    EXPECT_EQ(view.FZoomHistoryForward.Count(), 0);
}

TEST_F(ViewFixture, TheSameViewIsRecordedOnce)
{
    view.ZoomRect(Rect{0, 0, 0, 0});   // zero size: the view does not change
    // The first call recorded the view; the second finds the same view on top of the history and
    // adds nothing.
    view.ZoomRect(Rect{0, 0, 0, 0});
    EXPECT_EQ(view.FZoomHistory.Count(), 1);
}

TEST_F(ViewFixture, FitsPanAndRotationNeitherRecordNorCutTheForwardHistory)
{
    // An invented item: it is never shown, it only has to be there so that a cut of the forward
    // history would be noticed.
    view.FZoomHistoryForward.Push(std::make_unique<TZoomHistoryItem>(1, 2, 3, 4, 5));
    view.ZoomExtents();
    view.ZoomWidth();
    view.ZoomHeight();
    view.ZoomUnscaled();
    view.Pan(10, 10);
    view.Rotate(90);
    EXPECT_EQ(view.FZoomHistory.Count(), 0);
    EXPECT_EQ(view.FZoomHistoryForward.Count(), 1);
}

TEST_F(ViewFixture, WithoutDocumentZoomsToRectanglesDoNothingAndUnscaledStillApplies)
{
    view.SetViewDocument(nullptr);
    view.FZoomScale = 3;
    // Raised by hand, as for a step back, to show that a zoom without a document returns before it
    // touches the flag.
    view.FZoom = true;
    view.ZoomRect(Rect{0, 0, 100, 100});
    view.ZoomToItem(TZoomHistoryItem(0, 0, 10, 10, 2));
    EXPECT_DOUBLE_EQ(view.FZoomScale, 3);
    EXPECT_TRUE(view.FZoom) << "flags stay as they were";
    EXPECT_EQ(view.FZoomHistory.Count() + view.FZoomHistoryForward.Count(), 0);
    // Counted since the view was made, so the fixture's SetUp may not ask for a repaint either.
    EXPECT_EQ(view.repaints, 0);

    view.ZoomExtents();
    EXPECT_DOUBLE_EQ(view.FZoomScale, 3);
    // The fit keeps the zoom of 3 but still brings the bars up to date, and with no page their
    // range is 0.
    EXPECT_EQ(view.HorzScrollBar().Range(), 0);
    view.ZoomUnscaled();
    EXPECT_DOUBLE_EQ(view.FZoomScale, 1);
}
