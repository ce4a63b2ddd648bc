/*
 * Checks the arithmetic that places a sheet of paper over a page for the print preview, using
 * plain values and no window. ComputePreviewArea turns page and options into a rectangle in
 * document units, DragPreviewArea shifts that rectangle by screen pixels, and StartPositionOfArea
 * and OffsetsOfArea read it back as a start position and as whole millimetres. The tests are
 * tables whose rows start from default options and change just what the row is about. The drag
 * test closes the circle by feeding the millimetres into ComputePreviewArea again.
 */
#include <gtest/gtest.h>

#include "platform/win/exceptions.h"
#include "viewer/print/printarea.h"

namespace {

// A 600 x 300 scan at 300 dpi and a 400 x 200 drawing in millimetres.
PreviewPage scan()
{
    // MinX, MinY and YDown keep their defaults here; the expected areas below rely on a scan
    // starting at 0, 0 with Y growing downwards.
    PreviewPage p;
    p.DocumentDPI = p.PageDPI = 300;
    p.MaxX = 600;
    p.MaxY = 300;
    return p;
}

// The extents run from -100 to 300 and from 50 to 250, so neither minimum is zero and a formula
// that drops the page's origin gives a wrong area. With YDown false the top of the page is MaxY,
// 250, and an area's Y is its lower edge.
PreviewPage drawing(double unitsPerMm = 1)
{
    PreviewPage p;
    p.OriginalScale = unitsPerMm;
    p.MinX = -100;
    p.MinY = 50;
    p.MaxX = 300;
    p.MaxY = 250;
    p.YDown = false;
    return p;
}

constexpr double kA4AtScan = 300 / 25.4;   // scan pixels on one millimetre at 1:1

// The setter is a plain function pointer, so the lambdas in the table cannot capture anything;
// whatever a row needs must be written inside its lambda or its page.
struct AreaCase {
    const char* what;
    PreviewPage page;
    void (*set)(PreviewOptions&);
    PreviewArea expected;
};

TEST(PreviewArea, FollowsPaperScaleUnitFitAlignmentAndOffsets)
{
    // A4 in scan pixels at 1:1 is about 2480.3 x 3507.9, far larger than the 600 x 300 scan.
    // Aligned bottom right, the area therefore starts at negative coordinates, about -1880.3 and
    // -3207.9.
    const double w = 210 * kA4AtScan, h = 297 * kA4AtScan;
    // Paper sizes are tenths of a millimetre, and the default is A4 upright at 1:1. The paper
    // length is divided by the scale: at 0.5, 210 mm cover 420 units and 297 mm cover 594, so a
    // top-aligned area on the drawing has Y = 250 - 594 = -344. When fitting, the side needing
    // more units per millimetre decides: 400 / 210 exceeds 200 / 297, so the width stays 400 and
    // the height follows the paper's shape.
    const AreaCase cases[] = {
        {"drawing, A4 at 1:2: 420 x 594 from the upper left", drawing(),
         [](PreviewOptions& o) { o.Scale = 0.5; }, {-100, 250 - 594, 420, 594}},
        {"landscape swaps the portrait paper", drawing(),
         [](PreviewOptions& o) { o.Scale = 0.5, o.Orientation = 2; }, {-100, 250 - 420, 594, 420}},
        {"a landscape paper size in portrait is turned upright", drawing(),
         [](PreviewOptions& o) { o.Scale = 0.5, o.Paper = {2970, 2100}; }, {-100, 250 - 594, 420, 594}},
        {"m at 1:100: a tenth of a unit a millimetre", drawing(),
         [](PreviewOptions& o) { o.Scale = 0.01, o.UnitMillimetres = 1000; }, {-100, 250 - 29.7, 21, 29.7}},
        {"inch at 1:1 is 25.4 mm, not 25", drawing(),
         [](PreviewOptions& o) { o.UnitMillimetres = 25.4; }, {-100, 250 - 297 / 25.4, 210 / 25.4, 297 / 25.4}},
        {"drawing units per millimetre", drawing(4), [](PreviewOptions&) {}, {-100, 250 - 4 * 297, 4 * 210, 4 * 297}},
        {"fit: a drawing twice as wide as tall fills the width", drawing(),
         [](PreviewOptions& o) { o.FitToPaper = true; }, {-100, 250 - 400 * 297 / 210., 400, 400 * 297 / 210.}},
        {"fit in landscape: the height", drawing(),
         [](PreviewOptions& o) { o.FitToPaper = true, o.Orientation = 2; },
         {-100, 250 - 400 * 210 / 297., 400, 400 * 210 / 297.}},
        {"fit: a drawing taller than the paper fills the height", [] {
             // Now 1000 units high and 400 wide: 1000 / 297 is about 3.37 units a millimetre
             // against 400 / 210, about 1.90, so the height decides. The width becomes about
             // 707.07, and Y is 1050 - 1000 = 50.
             PreviewPage p = drawing();
             p.MaxY = 1050;
             return p;
         }(),
         [](PreviewOptions& o) { o.FitToPaper = true; }, {-100, 50, 1000 * 210 / 297., 1000}},
        {"drawing centred in the middle", drawing(),
         [](PreviewOptions& o) { o.AlignHorizontal = alhCenter, o.AlignVertical = alvMiddle; },
         {100 - 105, 150 - 148.5, 210, 297}},
        {"drawing bottom right: Y up puts the bottom at MinY", drawing(),
         [](PreviewOptions& o) { o.AlignHorizontal = alhRight, o.AlignVertical = alvBottom; }, {300 - 210, 50, 210, 297}},
        {"scan at 300 dpi from the top", scan(), [](PreviewOptions&) {}, {0, 0, w, h}},
        {"scan bottom right: Y down puts the top at MaxY - h", scan(),
         [](PreviewOptions& o) { o.AlignHorizontal = alhRight, o.AlignVertical = alvBottom; }, {600 - w, 300 - h, w, h}},
        {"scan at 2:1: half the pixels", scan(), [](PreviewOptions& o) { o.Scale = 2; }, {0, 0, w / 2, h / 2}},
        // A positive offset moves the area right and up on screen, from the upper left corner
        // whatever the alignment (as the print places it).
        {"scan offsets in millimetres of paper", scan(),
         [](PreviewOptions& o) { o.Scale = 2, o.OffsetX = 10, o.OffsetY = 20, o.AlignHorizontal = alhCenter; },
         {10 * kA4AtScan / 2, -20 * kA4AtScan / 2, w / 2, h / 2}},
        {"drawing offsets at 1:2", drawing(),
         [](PreviewOptions& o) { o.Scale = 0.5, o.OffsetX = -10, o.OffsetY = 20, o.AlignVertical = alvBottom; },
         {-100 - 20, 250 - 594 + 40, 420, 594}},
        {"margins: the printable part of the paper, bottom right", drawing(),
         [](PreviewOptions& o) {
             // The first and third margins reduce the width, the second and fourth the height: 210
             // - 5 - 8 = 197 and 297 - 12 - 10 = 275. At 1:2 that makes 394 x 550 units, and right
             // alignment puts X at 300 - 394 = -94.
             o.Scale = 0.5, o.Margins = {5, 12, 8, 10}, o.AlignHorizontal = alhRight, o.AlignVertical = alvBottom;
         },
         {300 - 394, 50, 394, 550}},
        {"margins, fit: the printable part's shape", drawing(),
         [](PreviewOptions& o) { o.FitToPaper = true, o.Margins = {5, 12, 8, 10}; },
         {-100, 250 - 400 * 275 / 197., 400, 400 * 275 / 197.}},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh options for each row keep a scale or margin set by one row from leaking into the
        // next.
        PreviewOptions o;
        c.set(o);
        const PreviewArea a = ComputePreviewArea(c.page, o);
        // The sizes come from divisions such as 300 / 25.4 that have no exact binary value, so the
        // comparison allows for rounding but for nothing visible.
        EXPECT_NEAR(a.X, c.expected.X, 1e-9);
        EXPECT_NEAR(a.Y, c.expected.Y, 1e-9);
        EXPECT_NEAR(a.W, c.expected.W, 1e-9);
        EXPECT_NEAR(a.H, c.expected.H, 1e-9);
    }
}

// Every input that would end up as a zero or negative divisor or size must be reported as
// EZeroDivide, because floating-point division would otherwise carry an infinity or NaN into the
// rectangle without a sign.
TEST(PreviewArea, HasNoAreaWithoutScaleResolutionPaperOrExtent)
{
    // The setter also receives the page here, since a missing resolution, original scale or extent
    // belongs to the page and not to the options. Margins of 110 and 100 mm add up to exactly the
    // 210 mm width, the limit at which nothing printable is left. In the last row the height alone
    // is zero while the width is still 400, which is enough to refuse fitting.
    const struct {
        const char* what;
        PreviewPage page;
        void (*set)(PreviewOptions&, PreviewPage&);
    } cases[] = {
        {"scale 0", drawing(), [](PreviewOptions& o, PreviewPage&) { o.Scale = 0; }},
        {"negative scale", drawing(), [](PreviewOptions& o, PreviewPage&) { o.Scale = -1; }},
        {"no paper", drawing(), [](PreviewOptions& o, PreviewPage&) { o.Paper = {0, 2970}; }},
        {"margins as wide as the paper", drawing(),
         [](PreviewOptions& o, PreviewPage&) { o.Margins = {110, 0, 100, 0}; }},
        {"raster without resolution", scan(), [](PreviewOptions&, PreviewPage& p) { p.PageDPI = 0; }},
        {"drawing without original scale", drawing(), [](PreviewOptions&, PreviewPage& p) { p.OriginalScale = 0; }},
        {"empty extents, fitting", drawing(),
         [](PreviewOptions& o, PreviewPage& p) { o.FitToPaper = true, p.MaxY = p.MinY; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewOptions o;
        // The table is const and the setter may change the page, so it works on a copy.
        PreviewPage p = c.page;
        c.set(o, p);
        EXPECT_THROW(ComputePreviewArea(p, o), EZeroDivide);
    }
    // Zoom is the divisor that turns screen pixels into document units, so a zoom of 0 is refused
    // in the same way.
    EXPECT_THROW(DragPreviewArea(drawing(), PreviewArea{}, 3, 4, 0), EZeroDivide);
}

// A drag in screen pixels becomes millimetres on paper through the zoom, the resolution or
// original scale, the print scale and the unit; those millimetres place the area back.
TEST(PreviewArea, DragsBecomePaperMillimetresAndBack)
{
    const struct {
        const char* what;
        PreviewPage page;
        void (*set)(PreviewOptions&);
        int dx, dy;
        double zoom;
        // Whole millimetres, positive to the right and up: 200 scan pixels at 2:1 are 33.87 mm and
        // show as 34, while 100 pixels down are 16.93 mm and show as -17.
        QPoint offsets;       // what the edits show after the drag
        // Counted from the page's upper left corner, positive to the right and down, whichever way
        // the document's Y runs. With 4 units a millimetre at 1:2 a paper millimetre is 8 units:
        // offsets 5 and -5 start at 40, 40, and the drag adds 20 / 4 = 5 and -12 / 4 = -3, giving
        // 45, 37.
        QPointF start;        // the printer start position, document units
    } cases[] = {
        // 100 px at 0.5 px a pixel = 200 scan pixels = 200 / (300 / 25.4 / 2) mm = 33.87 mm.
        {"scan at 2:1, right and down", scan(), [](PreviewOptions& o) { o.Scale = 2; }, 100, 50, 0.5, {34, -17},
         {200, 100}},
        // Y down: a move up on screen is a move to smaller Y, a positive Y offset.
        {"scan at 1:1, left and up", scan(), [](PreviewOptions&) {}, -30, -12, 2, {-1, 1}, {-15, -6}},
        // The upper screen edge of a Y-up drawing is its Y + H: down on screen lowers it.
        {"drawing in m at 1:100, right and down", drawing(),
         [](PreviewOptions& o) { o.Scale = 0.01, o.UnitMillimetres = 1000; }, 30, 20, 2, {150, -100}, {15, 10}},
        {"drawing, 4 units a mm, 1:2, from an offset", drawing(4),
         [](PreviewOptions& o) { o.Scale = 0.5, o.OffsetX = 5, o.OffsetY = -5; }, 20, -12, 4, {6, -5}, {45, 37}},
        {"fitted drawing: the fitted scale", drawing(), [](PreviewOptions& o) { o.FitToPaper = true; }, 42, 0, 1,
         {22, 0}, {42, 0}},
        // 42 units of the 400 fitted into 197 mm of printable width.
        {"fitted drawing with margins: the printable width", drawing(),
         [](PreviewOptions& o) { o.FitToPaper = true, o.Margins = {5, 12, 8, 10}; }, 42, 0, 1, {21, 0}, {42, 0}},
        {"drawing centred: moves count from the upper left", drawing(),
         [](PreviewOptions& o) { o.AlignHorizontal = alhCenter, o.AlignVertical = alvMiddle; }, 0, 0, 1, {95, 48},
         {95, -48.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewOptions o;
        c.set(o);
        const PreviewArea before = ComputePreviewArea(c.page, o);
        const PreviewArea moved = DragPreviewArea(c.page, before, c.dx, c.dy, c.zoom);
        // A drag moves the paper but must not resize it, or the scale derived from the area would
        // change with it.
        EXPECT_DOUBLE_EQ(moved.W, before.W);
        EXPECT_DOUBLE_EQ(moved.H, before.H);
        const QPointF start = StartPositionOfArea(c.page, moved);
        const QPointF startBefore = StartPositionOfArea(c.page, before);
        // One sign serves scans and drawings because start positions run downwards in both;
        // comparing Y of the areas directly would need the opposite sign for a Y-up drawing.
        EXPECT_NEAR(start.x() - startBefore.x(), c.dx / c.zoom, 1e-9);
        EXPECT_NEAR(start.y() - startBefore.y(), c.dy / c.zoom, 1e-9);
        EXPECT_NEAR(start.x(), c.start.x(), 1e-9);
        EXPECT_NEAR(start.y(), c.start.y(), 1e-9);
        const QPoint mm = OffsetsOfArea(c.page, o, moved);
        EXPECT_EQ(mm, c.offsets);
        // Typed back, the millimetres put the area within half a millimetre of the drag.
        PreviewOptions typed = o;
        // The read-back values replace the old offsets instead of adding to them, because they
        // already count from the upper left corner. That also holds for the centred row, where the
        // alignment has become part of the offset.
        typed.OffsetX = mm.x();
        typed.OffsetY = mm.y();
        const PreviewArea back = ComputePreviewArea(c.page, typed);
        // Rounding to whole millimetres may lose up to half of one, here converted to document
        // units. The centred row needs the full tolerance: its 48.5 mm is shown as 48, so Y comes
        // back as 1 instead of 1.5. The small extra term keeps rounding noise from failing that
        // exact limit.
        const double half = 0.5 * DocUnitsPerPaperMm(o, moved) + 1e-9;
        EXPECT_NEAR(back.X, moved.X, half);
        EXPECT_NEAR(back.Y, moved.Y, half);
    }
}

}  // namespace
