/*
 * Checks where a page lands on the paper, given as a scale, a printer offset in whole device
 * pixels and an origin in the file's own units. Each case fills a TPrintSetting from plain values
 * and compares the result of ComputePrintingPos with expected figures. The cases also fix which
 * setting wins: an offset, or a start position without fit, sets the alignment aside.
 * Displacement, the shift along one axis, is tested on its own.
 */
#include <gtest/gtest.h>

#include "platform/win/exceptions.h"
#include "viewer/print/printplacement.h"

namespace {

// The defaults mean 1:1 in millimetres at the top left. The cases use designated initialisers,
// which must follow the order of these fields, so reordering them breaks the build.
struct SettingValues {
    bool fit = false;
    int dividend = 1, divisor = 1;
    TDrawingUnit unit = duMM;
    int offX = 0, offY = 0;
    TAlignHor h = alhLeft;
    TAlignVert v = alvTop;
    double startX = 0, startY = 0;
};

void fill(TPrintSetting& ps, const SettingValues& s)
{
    ps.SetFitToPaper(s.fit);
    ps.SetDocumentScale(TPrintScale(s.dividend, s.divisor));
    ps.SetDrawingUnit(s.unit);
    ps.SetDocumentOffsetX(s.offX);
    ps.SetDocumentOffsetY(s.offY);
    ps.SetDocumentAlignHorizontal(s.h);
    ps.SetDocumentAlignVertical(s.v);
    ps.SetPrinterStartPosX(s.startX);
    ps.SetPrinterStartPosY(s.startY);
}

struct Case {
    const char* what;
    PrintPageInfo page;
    PrinterMetrics printer;
    SettingValues setting;
    PrintPlacement expect;
};

const PrinterMetrics kLetter600{4800, 6600, 600, 600};   // 8 x 11 inches
// The fields are resolution, units per drawing unit, width and height. A resolution of 0 marks a
// vector page.
const PrintPageInfo kRaster250{250, 1, 3000, 1000};      // 12 x 4 inches at 250 dpi

// Fitting takes the smaller factor, 6600 / 2000 = 3.3 against 4800 / 1000 = 4.8, so the whole page
// stays on the paper. A start position takes effect only if both its values are non-zero and fit
// is off.
TEST(PrintingPos, Table)
{
    // At 2.4 pixels a dot the raster page is 7200 x 2400 pixels on paper of 4800 x 6600. It is
    // 2400 too wide, so centring starts 1200 / 2.4 = 500 dots into the file; it is 4200 too low,
    // so the middle lies 2100 pixels down. An offset of 10 mm is 10 / 25.4 * 600 = 236 pixels, and
    // a positive X moves the page left while a positive Y moves it down.
    const Case cases[] = {
        {"fit: the vertical factor is the smaller", {0, 1, 1000, 2000}, kLetter600, {.fit = true},
         {0, 0, 0, 0, 3.3, 3.3}},
        {"fit: the horizontal factor is the smaller", {0, 1, 2000, 1000}, kLetter600, {.fit = true},
         {0, 0, 0, 0, 2.4, 2.4}},
        {"raster 1:1 at 250 dpi on 600 dpi", kRaster250, kLetter600, {}, {0, 0, 0, 0, 2.4, 2.4}},
        {"raster 1:2 halves the size", kRaster250, kLetter600, {.divisor = 2}, {0, 0, 0, 0, 1.2, 1.2}},
        {"vector mm, 10 units a mm, 1:100", {0, 10, 5000, 5000}, kLetter600, {.divisor = 100},
         {0, 0, 0, 0, 600 / 25.4 / 10 / 100, 600 / 25.4 / 10 / 100}},
        {"vector m: 1000 mm a unit", {0, 1, 50, 50}, kLetter600, {.divisor = 100, .unit = duM},
         {0, 0, 0, 0, 600 / 25.4 * 1000 / 100, 600 / 25.4 * 1000 / 100}},
        // 1 inch per unit at 1:1 is one device inch (600 px) a unit: 25.4 mm, never 25.
        {"vector inch at 1:1 is true scale", {0, 1, 2, 2}, kLetter600, {.unit = duInch}, {0, 0, 0, 0, 600, 600}},
        {"offsets of 10 mm and 0 mm: alignment ignored", kRaster250, kLetter600, {.offX = 10, .h = alhRight},
         {-236, 0, 0, 0, 2.4, 2.4}},
        {"offset Y moves down", kRaster250, kLetter600, {.offY = 5}, {0, 118, 0, 0, 2.4, 2.4}},
        {"offset applies when fitting", {0, 1, 1000, 2000}, kLetter600, {.fit = true, .offX = -10},
         {236, 0, 0, 0, 3.3, 3.3}},
        {"centred, wider than the paper: file origin", kRaster250, kLetter600, {.h = alhCenter},
         {0, 0, 500, 0, 2.4, 2.4}},
        {"right, wider than the paper: whole difference under it", kRaster250, kLetter600, {.h = alhRight},
         {0, 0, 1000, 0, 2.4, 2.4}},
        {"middle, lower than the paper: printer offset", kRaster250, kLetter600, {.v = alvMiddle},
         {0, 2100, 0, 0, 2.4, 2.4}},
        {"bottom, lower than the paper", kRaster250, kLetter600, {.v = alvBottom}, {0, 4200, 0, 0, 2.4, 2.4}},
        {"right, narrower than the paper", {250, 1, 1000, 1000}, kLetter600, {.h = alhRight},
         {2400, 0, 0, 0, 2.4, 2.4}},
        {"centre of equal sizes moves nothing", {600, 1, 4800, 6600}, kLetter600, {.h = alhCenter, .v = alvMiddle},
         {0, 0, 0, 0, 1, 1}},
        {"start position without fit: all zero", kRaster250, kLetter600,
         {.h = alhRight, .v = alvBottom, .startX = 4, .startY = 7.5}, {0, 0, 0, 0, 2.4, 2.4}},
        {"start position with one zero falls through", kRaster250, kLetter600,
         {.h = alhRight, .startX = 12.5, .startY = 0}, {0, 0, 1000, 0, 2.4, 2.4}},
        {"start position with fit falls through to the offset", {0, 1, 1000, 2000}, kLetter600,
         {.fit = true, .offY = 10, .startX = 4, .startY = 7.5}, {0, 236, 0, 0, 3.3, 3.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting ps;
        fill(ps, c.setting);
        const PrintPlacement r = ComputePrintingPos(c.page, c.printer, ps);
        // Offsets are whole pixels and compared exactly; the file origin and the scale can be
        // fractions and get a tolerance.
        EXPECT_EQ(r.OffSetX, c.expect.OffSetX);
        EXPECT_EQ(r.OffSetY, c.expect.OffSetY);
        EXPECT_NEAR(r.FileX, c.expect.FileX, 1e-9);
        EXPECT_NEAR(r.FileY, c.expect.FileY, 1e-9);
        EXPECT_NEAR(r.ScaleX, c.expect.ScaleX, 1e-9);
        EXPECT_NEAR(r.ScaleY, c.expect.ScaleY, 1e-9);
    }
}

TEST(PrintingPos, RoundsHalvesToEven)
{
    // A page half an inch wide, right-aligned on a 1 dpi device: the offset is the paper width
    // less 0.5 pixels.
    const PrintPageInfo page{100, 1, 50, 50};
    TPrintSetting right;
    right.SetDocumentAlignHorizontal(alhRight);
    // Less the half pixel, 237 becomes 236.5 and goes down to 236, while 238 becomes 237.5 and
    // goes up to 238. Rounding halves up would give 237 for the first.
    for (const auto& [paper, offset] : {std::pair{237, 236}, {238, 238}, {239, 238}, {240, 240}})
        EXPECT_EQ(ComputePrintingPos(page, {paper, 100, 1, 1}, right).OffSetX, offset) << paper;
}

TEST(PrintingPos, RefusesWhatHasNoPlacement)
{
    struct Bad {
        const char* what;
        PrintPageInfo page;
        PrinterMetrics printer;
        SettingValues setting;
    } cases[] = {
        {"fit on an empty page", {0, 1, 0, 100}, kLetter600, {.fit = true}},
        {"divisor 0", kRaster250, kLetter600, {.divisor = 0}},
        {"dividend 0", kRaster250, kLetter600, {.dividend = 0}},
        {"vector page without scale", {0, 0, 100, 100}, kLetter600, {}},
        {"printer without resolution", kRaster250, {4800, 6600, 0, 0}, {}},
        // 600 x 2^31/600 mm: a product past 32 bits is a range error, not a wrapped offset.
        {"offset beyond the Integer range", kRaster250, kLetter600, {.offX = 2147483647}},
        {"offset Y beyond the Integer range", kRaster250, {4800, 6600, 2400, 2400}, {.offY = -2147483647}},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting ps;
        fill(ps, c.setting);
        // The base class is expected, so a case passes with whichever derived error it raises.
        EXPECT_THROW(ComputePrintingPos(c.page, c.printer, ps), Exception);
    }
}

TEST(Displacement, MovesPaperOrFile)
{
    // Kind 1 centres, kind 2 shifts by the whole difference, and 0 and 7 shift nothing. A document
    // of 12 on paper of 8 is centred by a file shift of (12 - 8) / 2 = 2; one of 4 gets a printer
    // shift of 2 instead.
    struct {
        int kind;
        double doc, paper, printerShift, fileShift;
    } cases[] = {
        {0, 4, 8, 0, 0}, {1, 4, 8, 2, 0}, {2, 4, 8, 4, 0}, {1, 12, 8, 0, 2},
        {2, 12, 8, 0, 4}, {1, 8, 8, 0, 0}, {2, 8, 8, 0, 0}, {7, 4, 8, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that both outputs are written, zeros included.
        double p = -1, f = -1;
        Displacement(c.kind, p, c.doc, c.paper, f);
        EXPECT_DOUBLE_EQ(p, c.printerShift) << c.kind << " " << c.doc << " " << c.paper;
        EXPECT_DOUBLE_EQ(f, c.fileShift) << c.kind << " " << c.doc << " " << c.paper;
    }
}

}  // namespace
