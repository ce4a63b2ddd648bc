// Lengths and areas in display units, the scale from a calibration, and the polygon bookkeeping.
#include "viewer/view/measurecalc.h"

#include "platform/ui/locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Millimetres per unit: a conversion multiplies by the drawing unit's value and divides by the
// display unit's.
constexpr double kMm = 1, kM = 1000, kInch = 25.4;

// Dpi is what puts these scales on the raster path; the translations stay at the struct's
// defaults.
TMeasureScales raster(int dpi, double sx, double sy, double drawingMm, double showMm)
{
    TMeasureScales s;
    s.Dpi = dpi;
    s.ScaleX = sx;
    s.ScaleY = sy;
    // Neutral on a raster page, where the document scaling multiplies instead of dividing.
    s.OriginalScale = 1;
    s.DrawingUnitMm = drawingMm;
    s.ShowUnitMm = showMm;
    return s;
}

// Dpi is not set, so these cases rely on the struct's default selecting the vector path.
TMeasureScales vector(double orig, double sx, double sy, double tx, double ty, double drawingMm, double showMm)
{
    TMeasureScales s;
    s.ScaleX = sx;
    s.ScaleY = sy;
    s.TransX = tx;
    s.TransY = ty;
    s.OriginalScale = orig;
    s.DrawingUnitMm = drawingMm;
    s.ShowUnitMm = showMm;
    return s;
}

// The input is in page coordinates, while x and y are the expected values already in the display
// unit.
struct ConversionCase {
    const char* name;
    TMeasureScales scales;
    TPointEx in;
    double x, y;
};

TEST(MeasureConversion, RasterAndVectorInEachUnit)
{
    // A raster coordinate becomes value / dpi * 25.4 * scale * drawing unit / display unit. With
    // the drawing unit inch, 10 px at 254 dpi are 1 mm on the sheet, which counts as 1 inch and so
    // shows as 25.4 mm. In the vector case with scaling 0.01, Y is 1 / (0.01 / 2) = 200.
    const ConversionCase cases[] = {
        // 1000 px at 254 dpi = 100 mm on the sheet; 1:100 = 10 m.
        {"raster m", raster(254, 100, 100, kMm, kM), PointEx(1000, 1000), 10, 10},
        {"raster mm", raster(254, 100, 100, kMm, kMm), PointEx(1000, 0), 10000, 0},
        {"raster inch", raster(254, 1, 1, kMm, kInch), PointEx(254, 508), 1, 2},
        {"raster scale X differs from Y", raster(100, 50, 200, kMm, kMm), PointEx(100, 100), 25.4 * 50, 25.4 * 200},
        {"raster drawing unit inch", raster(254, 1, 1, kInch, kMm), PointEx(10, 0), 25.4, 0},
        // Vector: x / (orig / scale) - translation, then into the display unit.
        {"vector mm", vector(1, 1, 1, 0, 0, kMm, kMm), PointEx(4, 3), 4, 3},
        {"vector m", vector(1, 1, 1, 0, 0, kMm, kM), PointEx(12345, 0), 12.345, 0},
        {"vector inch", vector(1, 1, 1, 0, 0, kMm, kInch), PointEx(254, 0), 10, 0},
        {"vector scaling and scales", vector(0.01, 1, 2, 0, 0, kMm, kMm), PointEx(1, 1), 100, 200},
        {"vector translation", vector(1, 1, 1, 5, -7, kMm, kMm), PointEx(10, 10), 5, 17},
        {"vector both translations -1 mean none", vector(2, 1, 1, -1, -1, kMm, kMm), PointEx(10, 10), 5, 5},
        {"vector one translation -1 is subtracted", vector(1, 1, 1, -1, 0, kMm, kMm), PointEx(10, 10), 11, 10},
        {"vector drawing unit m", vector(1, 1, 1, 0, 0, kM, kMm), PointEx(3, 4), 3000, 4000},
    };
    for (const ConversionCase& c : cases) {
        const std::optional<TPointEx> p = MeasureToDisplay(c.scales, c.in);
        // Fatal on purpose, because the next lines dereference the optional.
        ASSERT_TRUE(p) << c.name;
        EXPECT_NEAR(p->X, c.x, 1e-9) << c.name;
        EXPECT_NEAR(p->Y, c.y, 1e-9) << c.name;
    }
}

TEST(MeasureConversion, ZeroDivisorsGiveNoResult)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A zero scale or an infinite scaling does not show up as a bad number by itself: 10 / (1 / 0)
    // is 10 / infinity, which is a believable 0. Such a divisor therefore has to be refused
    // explicitly, not found by looking at the quotient.
    const TMeasureScales cases[] = {
        vector(0, 1, 1, 0, 0, kMm, kMm),   // document scaling 0
        vector(1, 0, 1, 0, 0, kMm, kMm),   // scale X 0
        vector(1, 1, 0, 0, 0, kMm, kMm),   // scale Y 0
        vector(1, 1, 1, 0, 0, kMm, 0),     // display unit 0
        raster(254, 1, 1, kMm, 0),
        vector(inf, 1, 1, 0, 0, kMm, kMm),
    };
    for (const TMeasureScales& s : cases) {
        EXPECT_FALSE(MeasureToDisplay(s, PointEx(10, 10)));
        QString why;
        // The refusal of a single point must reach the whole measurement, together with a text
        // that says why.
        EXPECT_FALSE(CalculateMeasurement({PointEx(0, 0), PointEx(1, 1)}, eptLines, s, &why));
        EXPECT_FALSE(why.isEmpty());
    }
    // A raster page with no scaling gives lengths of 0, not a failure: nothing divides by it.
    TMeasureScales s = raster(254, 1, 1, kMm, kMm);
    s.OriginalScale = 0;
    EXPECT_TRUE(MeasureToDisplay(s, PointEx(10, 10)));
}

TEST(MeasureCalculation, LinesInPairsAndUnpairedPointIgnored)
{
    // 0.125 is exact in binary, so the second pair is a true tie for the rounding and not a value
    // slightly beside it.
    const std::vector<TPointEx> pts = {PointEx(0, 0), PointEx(3, 4), PointEx(10, 0), PointEx(10, 0.125),
                                       PointEx(99, 99)};
    const std::optional<TMeasureResult> r = CalculateMeasurement(pts, eptLines, vector(1, 1, 1, 0, 0, kMm, kMm));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Rows.size(), 2u);
    EXPECT_EQ(r->Rows[0].Caption, "1 - 2");
    EXPECT_DOUBLE_EQ(r->Rows[0].Distance, 5);
    EXPECT_EQ(r->Rows[1].Caption, "3 - 4");
    EXPECT_DOUBLE_EQ(r->Rows[1].Distance, 0.12);   // 0.125 halves to even
    // Summing the unrounded lengths would give 5.125, so the total would no longer match the rows
    // the user sees.
    EXPECT_DOUBLE_EQ(r->Distance, 5.12);           // the rounded lengths are summed
    EXPECT_EQ(r->Area, 0);
}

TEST(MeasureCalculation, AreaPolygons)
{
    // Captions and lengths run in parallel, one entry for each expected edge.
    struct Case {
        std::vector<TPointEx> pts;
        std::vector<const char*> captions;
        std::vector<double> lengths;
        double area;
    };
    // Three or more points get a closing edge back to point 1. Two points get none, since it would
    // list the same edge twice. The pentagon is a 2 by 2 square of area 4 less the notch (2,2),
    // (1,1), (0,2) of area 1, which leaves 3.
    const Case cases[] = {
        {{PointEx(0, 0), PointEx(4, 0), PointEx(0, 3)}, {"1 - 2", "2 - 3", "3 - 1"}, {4, 5, 3}, 6},
        // Clockwise gives the same area.
        {{PointEx(0, 0), PointEx(0, 3), PointEx(4, 0)}, {"1 - 2", "2 - 3", "3 - 1"}, {3, 5, 4}, 6},
        {{PointEx(0, 0), PointEx(4, 0)}, {"1 - 2"}, {4}, 0},
        {{PointEx(1, 1)}, {}, {}, 0},
        {{}, {}, {}, 0},
        {{PointEx(0, 0), PointEx(2, 0), PointEx(2, 2), PointEx(1, 1), PointEx(0, 2)},
         {"1 - 2", "2 - 3", "3 - 4", "4 - 5", "5 - 1"},
         {2, 2, std::sqrt(2.0), std::sqrt(2.0), 2},
         3},   // a concave pentagon
    };
    for (const Case& c : cases) {
        const std::optional<TMeasureResult> r = CalculateMeasurement(c.pts, eptArea, vector(1, 1, 1, 0, 0, kMm, kMm));
        ASSERT_TRUE(r);
        // Guards the indexing below, and also proves that no extra closing edge was added.
        ASSERT_EQ(r->Rows.size(), c.captions.size());
        for (std::size_t i = 0; i < c.captions.size(); ++i) {
            EXPECT_EQ(r->Rows[i].Caption, c.captions[i]);
            // Rows hold rounded lengths, so the root of 2 has to be compared as 1.41.
            EXPECT_DOUBLE_EQ(r->Rows[i].Distance, RoundMeasure(c.lengths[i]));
        }
        EXPECT_DOUBLE_EQ(r->Area, c.area);
        // The perimeter is not reported as a distance; an area measurement leaves that total at 0.
        EXPECT_EQ(r->Distance, 0);
    }
}

TEST(MeasureCalculation, TextsRoundHalvesToEvenInTheUserLocale)
{
    ui::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    // 12.125 is 1212.5 hundredths and goes down to the even 1212, while 12.375 is 1237.5 and goes
    // up to the even 1238. Rounding halves up would give 12,13 for the first.
    EXPECT_EQ(MeasureText(12.125, "m", false), "12,12 m");
    EXPECT_EQ(MeasureText(12.375, "m", false), "12,38 m");
    EXPECT_EQ(MeasureText(6, "mm", true), QString("6 mm") + QChar(0x00B2));
    // The user locale is shared by the whole process, so it must not stay German for the tests
    // that follow.
    ui::setUserLocale(QLocale::c());
    EXPECT_EQ(MeasureText(1234567.891, "mm", false), "1234567.89 mm");
}

TEST(MeasureTotals, RunningTotalsAddAndChangeUnit)
{
    TMeasureTotals t;
    TMeasureResult area;
    area.Area = 1000000;   // mm²
    t.AddArea(1000000);    // carried from the previous dialog
    // The flags say, area first and then distance, whether the carried total takes part in the
    // sum: 1000000 carried + 1000000 current = 2000000.
    t.SetCurrent(area, true, false);
    EXPECT_EQ(t.AccumulatedArea(), 2000000);
    EXPECT_EQ(t.AccumulatedDistance(), 0);

    // Only the carried part is converted, and an area takes the factor squared: 1000000 * (1 /
    // 1000)² = 1. The current measurement is left out because the caller measures it again in the
    // new unit.
    ASSERT_TRUE(t.ChangeUnit(1, 1000));   // mm -> m
    EXPECT_DOUBLE_EQ(t.RunningArea(), 1);
    ASSERT_TRUE(t.AreaFlag());
    EXPECT_FALSE(t.DistanceFlag());
    TMeasureResult inM;
    inM.Area = 1;
    // The flags are read back after the unit change and passed on, so the sum is 1 + 1 and the
    // current area is not counted twice.
    t.SetCurrent(inM, t.AreaFlag(), t.DistanceFlag());
    EXPECT_DOUBLE_EQ(t.AccumulatedArea(), 2);

    // A new unit of size 0 is refused before anything changes, so the old total stays usable.
    EXPECT_FALSE(t.ChangeUnit(1000, 0));
    EXPECT_DOUBLE_EQ(t.AccumulatedArea(), 2);

    // Without carried totals, the first dialog's total is its own measurement, and a unit change
    // leaves nothing to re-add.
    TMeasureTotals lines;
    TMeasureResult d;
    d.Distance = 254;
    lines.SetCurrent(d, false, false);
    EXPECT_EQ(lines.AccumulatedDistance(), 254);
    EXPECT_EQ(lines.RunningDistance(), 0);
    // Setting the same measurement again replaces it. The total stays 254 instead of becoming 508,
    // even with the distance flag set.
    lines.SetCurrent(d, false, true);
    EXPECT_EQ(lines.AccumulatedDistance(), 254);
    ASSERT_TRUE(lines.ChangeUnit(1, 25.4));
    EXPECT_EQ(lines.RunningDistance(), 0);
    EXPECT_FALSE(lines.DistanceFlag());
    d.Distance = 10;
    // 254 mm are 10 inch. A leftover carried value would show here as a total above 10.
    lines.SetCurrent(d, false, lines.DistanceFlag());
    EXPECT_EQ(lines.AccumulatedDistance(), 10);
}

TEST(MeasureMarkupScale, FactorFromDocumentUnitsToTheDisplayUnit)
{
    const std::optional<double> none;
    struct Case {
        const char* name;
        double scaling;
        int dpi;
        double scaleX;
        // An absent unit and a unit of size 0 are different cases: the first falls back to 1 /
        // scaling, the second gives no factor.
        std::optional<double> drawing, show;
        std::optional<double> factor;
    };
    // With a scale of -1 or a missing unit the factor is 1 / scaling, whatever the dpi, so 0.5
    // gives 2. Otherwise a vector page gives 100 / 2 * 1 / 1000 = 0.05, and a raster page at 254
    // dpi gives 0.1 * 100 * 2 / 1000 = 0.02. A scaling of 0 fails where it divides but is a valid
    // 0 where it multiplies.
    const Case cases[] = {
        {"no scale chosen", 0.5, 254, -1, kMm, kM, 2},
        {"no drawing unit", 0.5, 0, 100, none, kM, 2},
        {"no display unit", 4, 0, 100, kMm, none, 0.25},
        {"vector: scaling divides", 2, 0, 100, kMm, kM, 0.05},
        {"vector in inch", 1, 0, 1, kInch, kMm, 25.4},
        {"raster: scaling multiplies", 2, 254, 100, kMm, kM, 0.1 * 100 * 2 / 1000},
        {"zero scaling unscaled", 0, 254, -1, kMm, kM, none},
        {"zero scaling vector", 0, 0, 100, kMm, kM, none},
        {"zero display unit", 1, 254, 100, kMm, 0.0, none},
        {"raster zero scaling is 0", 0, 254, 100, kMm, kM, 0},
    };
    for (const Case& c : cases) {
        const std::optional<double> f = MarkupDimensionScale(c.scaling, c.dpi, c.scaleX, c.drawing, c.show);
        // Presence is compared first, so that both optionals can be dereferenced below.
        ASSERT_EQ(f.has_value(), c.factor.has_value()) << c.name;
        if (f) {
            EXPECT_NEAR(*f, *c.factor, 1e-12) << c.name;
        }
    }
}

TEST(MeasureCalibration, ScaleFromTwoPoints)
{
    struct Case {
        std::vector<TPointEx> pts;
        int dpi;
        double lengthMm;
        double scale;
    };
    // The scale is the real length divided by the length on the sheet. In the second case the
    // points are 60 and 80 px apart, so 100 px, which is 10 mm at 254 dpi, and 10000 / 10 = 1000.
    // Refused input gives -1, the value that elsewhere stands for no scale chosen. NaN needs its
    // own care, as each ordered comparison with it is false.
    const Case cases[] = {
        // 100 px at 200 dpi = 12.7 mm on the sheet for 1000 mm.
        {{PointEx(0, 0), PointEx(100, 0)}, 200, 1000, 1000 / 12.7},
        {{PointEx(10, 10), PointEx(70, 90)}, 254, 10000, 1000},
        {{PointEx(0, 0)}, 200, 1000, -1},                                 // one point
        {{PointEx(0, 0), PointEx(1, 0), PointEx(2, 0)}, 200, 1000, -1},   // three points
        {{PointEx(0, 0), PointEx(100, 0)}, 0, 1000, -1},                  // vector page, no dpi
        {{PointEx(5, 5), PointEx(5, 5)}, 200, 1000, -1},                  // identical points
        {{PointEx(0, 0), PointEx(100, 0)}, 200, 0, -1},
        {{PointEx(0, 0), PointEx(100, 0)}, 200, -5, -1},
        {{PointEx(0, 0), PointEx(100, 0)}, 200, std::numeric_limits<double>::quiet_NaN(), -1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ScaleFromCalibration(c.pts, c.dpi, c.lengthMm), c.scale, 1e-9);
}

TEST(MeasurePointList, PolygonsOneAfterAnother)
{
    TMeasurePointList list;
    // A -1 in either coordinate is enough to refuse the point, and a refused point leaves the list
    // unchanged.
    EXPECT_FALSE(list.Add(-1, -1));
    EXPECT_FALSE(list.Add(-1, 5));
    EXPECT_FALSE(list.Add(5, -1));
    EXPECT_TRUE(list.Points().empty());

    list.ClosePolygon();   // nothing to close
    EXPECT_TRUE(list.Points().empty());

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(list.Add(i, 0));
    EXPECT_EQ(list.CurrentPolygon().size(), 3u);
    list.ClosePolygon();
    // Closing stores the index of the polygon's first point in its last point; no extra point is
    // appended.
    EXPECT_EQ(list.Points().back().GoToPos, 0);
    // The start does not move on closing, but only when the next point is added.
    EXPECT_EQ(list.StartPos(), 0);

    list.Add(10, 10);
    list.Add(11, 11);
    // Indexes count through the whole list: the first polygon holds 0 to 2, so the second starts
    // at 3.
    EXPECT_EQ(list.StartPos(), 3);
    const std::vector<TPointEx> current = list.CurrentPolygon();
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0].X, 10);
    // -1 marks a point that closes nothing, which holds for the last point too while its polygon
    // is open.
    EXPECT_EQ(current[1].GoToPos, -1);
    list.ClosePolygon();
    EXPECT_EQ(list.Points().back().GoToPos, 3);
    EXPECT_EQ(list.Points().size(), 5u);

    list.Clear();
    EXPECT_TRUE(list.Points().empty());
    EXPECT_EQ(list.StartPos(), 0);
    EXPECT_TRUE(list.CurrentPolygon().empty());
}

}  // namespace
