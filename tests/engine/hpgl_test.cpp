// Plot files as the plotter draws them: scaling, arcs as chords, line types, labels, encoded
// polylines, pens, rectangles, wedges and fills.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxmodel.h"

namespace {

// Feeds short HPGL plots, held as byte strings, to a TRxDoc and compares what comes out with
// hand-worked numbers. Some tests read the vector model's first layout (elements, points, texts,
// pens), others draw the document into a QImage at a tenth and probe pixels, and one opens a
// recorded plot file and fits a sine to it. Most are tables of cases, where SCOPED_TRACE names the
// failing one and a new document per case keeps pens and scaling from carrying over. The layout
// returned here is a reference into the document, so the document must outlive it, and the plot
// must open to at least one layout.
const rx::VectorLayout& model(TRxDoc& d, const QByteArray& plot)
{
    d.OpenStream(QVariant(plot));
    return d.vector()->layouts[0];
}

// What the elements of a plot hold, counted by kind, and their extents in plotter units.
struct Geometry {
    int lines = 0, dots = 0, points = 0;   // polylines, dot elements, points of the polylines
    // The y axis of a plot points up, so QRectF's top() holds the lowest y here: a line from (0,
    // 0) down to y = -765432 has top -765432 and a positive height.
    QRectF extents;                        // left, bottom, width, height
};

// Meant for plots of polylines and dots. Other kinds are not counted, yet their boxes would still
// enter the extents.
Geometry geometryOf(const rx::VectorLayout& lay)
{
    Geometry g;
    for (const rx::Prim& p : lay.prims) {
        g.lines += p.type == rx::Prim::Polyline;
        g.dots += p.type == rx::Prim::Point;
        // The single point of a dot element is left out of this sum, so a plot of three dots
        // expects 0 points.
        g.points += p.type == rx::Prim::Polyline ? int(p.count) : 0;
        // The first counted element replaces the extents instead of being united with them, so the
        // default rectangle at the origin stays out of the union. A lone dot at (50, 60) thus
        // gives {50, 60, 0, 0} and not a box reaching back to (0, 0).
        g.extents = g.lines + g.dots == 1 ? p.box : rx::unite(g.extents, p.box);
    }
    return g;
}

// Counts are compared exactly, extents within 1e-6 because scaling and arcs go through floating
// point. The checks are EXPECTs, so one run reports each value that is off.
void expectGeometry(const rx::VectorLayout& lay, int lines, int dots, int points, const QRectF& extents)
{
    const Geometry g = geometryOf(lay);
    EXPECT_EQ(g.lines, lines);
    EXPECT_EQ(g.dots, dots);
    EXPECT_EQ(g.points, points);
    EXPECT_NEAR(g.extents.left(), extents.left(), 1e-6);
    EXPECT_NEAR(g.extents.top(), extents.top(), 1e-6);
    EXPECT_NEAR(g.extents.width(), extents.width(), 1e-6);
    EXPECT_NEAR(g.extents.height(), extents.height(), 1e-6);
}

TEST(HpglPlots, GeometryAsPlotted)
{
    struct Case {
        const char* what;
        const char* plot;
        // A run of n chords has n + 1 points. The default chord is 5 degrees: 18 chords and 19
        // points in a quarter turn, 73 points in a circle. Two joined Bezier curves of 19 chords
        // share a point, hence 39. For Beziers the bound is 0.75 * 224 / n^2, which is 0.52 at 18
        // chords and 0.47 at 19.
        int lines, dots, points;
        QRectF extents;
    };
    // Pattern lengths are a percentage of the P1-P2 distance: 3000 by 4000 has a diagonal of 5000,
    // so 10 percent is 500. Type 2 inks the first half, 0..250 and 500..750 of a 1000 line, hence
    // the width of 750. Over a corner at 200 the first dash bends and has three points, the second
    // two. The adaptive type stretches one pattern to the 600 line and inks 300. Four equal parts
    // of a UL pattern are 125 each, so the last of four dashes ends at 875.
    const Case cases[] = {
        {"user units over P1/P2", "IN;IP0,0,4000,4000;SC0,100,0,100;PU0,0;PD100,50;", 1, 0, 2, {0, 0, 4000, 2000}},
        {"relative moves in user units", "IN;IP0,0,4000,4000;SC0,100,0,100;PU10,10;PR;PD10,0,0,10;", 1, 0, 3,
         {400, 400, 400, 400}},
        {"isotropic, centred", "IN;IP0,0,8000,4000;SC0,100,0,100,1;PU0,0;PD100,100;", 1, 0, 2, {2000, 0, 4000, 4000}},
        {"isotropic, to the left", "IN;IP0,0,8000,4000;SC0,100,0,100,1,0,0;PU0,0;PD100,100;", 1, 0, 2,
         {0, 0, 4000, 4000}},
        {"point factors", "IN;IP1000,1000,5000,5000;SC0,2,0,3,2;PU0,0;PD10,10;", 1, 0, 2, {1000, 1000, 20, 30}},
        {"scaling off again", "IN;IP0,0,4000,4000;SC0,100,0,100;SC;PU0,0;PD100,50;", 1, 0, 2, {0, 0, 100, 50}},
        {"absolute arc, default chords", "IN;PU100,0;PD;AA0,0,90;", 1, 0, 19, {0, 0, 100, 100}},
        {"relative arc, clockwise", "IN;PU100,0;PD;AR-100,0,-180,45;", 1, 0, 5, {-100, -100, 200, 100}},
        {"arc with the pen up moves", "IN;PU100,0;AA0,0,90;PD0,0;", 1, 0, 2, {0, 0, 0, 100}},
        {"arc in user units", "IN;IP0,0,4000,4000;SC0,100,0,100;PU10,0;PD;AA0,0,90,90;", 1, 0, 2, {0, 0, 400, 400}},
        {"circle of its chord angle", "IN;PU0,0;CI100,90;", 1, 0, 5, {-100, -100, 200, 200}},
        {"circle of default chords", "IN;PU0,0;CI100;", 1, 0, 73, {-100, -100, 200, 200}},
        {"dashes of the pattern length", "IN;IP0,0,3000,4000;LT2,10;PU0,0;PD1000,0;", 2, 0, 4, {0, 0, 750, 0}},
        {"dashes run on over corners", "IN;IP0,0,3000,4000;LT2,10;PU0,0;PD200,0,200,400;", 2, 0, 5,
         {0, 0, 200, 400}},
        {"adaptive dashes fit the line", "IN;IP0,0,3000,4000;LT-2,10;PU0,0;PD600,0;", 1, 0, 2, {0, 0, 300, 0}},
        {"dots at the pattern starts", "IN;IP0,0,3000,4000;LT1,10;PU0,0;PD1200,0;", 0, 3, 0, {0, 0, 1000, 0}},
        {"dots at the plotted points", "IN;LT0;PU0,0;PD100,0,100,100;", 0, 3, 0, {0, 0, 100, 100}},
        {"solid again", "IN;IP0,0,3000,4000;LT2,10;LT;PU0,0;PD1000,0;", 1, 0, 2, {0, 0, 1000, 0}},
        {"a line keeps the type it was drawn in", "IN;IP0,0,3000,4000;LT2,10;PU0,0;PD1000,0;LT;PU;", 2, 0, 4,
         {0, 0, 750, 0}},
        {"a bare pen-down dot", "IN;PU50,60;PD;PU;", 0, 1, 0, {50, 60, 0, 0}},
        {"a lone last coordinate", "IN;PU0,0;PD100,0,100;", 1, 0, 2, {0, 0, 100, 0}},
        // Chord tolerance as the distance a chord strays from the arc: 8 from a radius of 100 is
        // 2 acos(0.92) = 46.1 degrees, so 8 chords; 10 is 51.7 degrees, 4 chords in a half turn.
        {"circle by chord deviation", "IN;CT1;PU0,0;CI100,8;", 1, 0, 9, {-100, -100, 200, 200}},
        {"deviation past the radius", "IN;CT1;PU0,0;CI100,150;", 1, 0, 3, {-100, 0, 200, 0}},
        {"arc by chord deviation", "IN;CT1;PU100,0;PD;AA0,0,180,10;", 1, 0, 5, {-100, 0, 200, 100}},
        {"chord angle again", "IN;CT1;CT0;PU0,0;CI100,90;", 1, 0, 5, {-100, -100, 200, 200}},
        {"deviation in user units", "IN;IP0,0,1000,1000;SC0,100,0,100;CT1;PU50,50;CI10,0.8;", 1, 0, 9,
         {400, 400, 200, 200}},
        // A curve whose largest second difference is 224: 19 chords keep it within half a unit.
        {"Bezier curve", "IN;PU0,0;PD;BZ100,0,0,100,100,100;", 1, 0, 20, {0, 0, 100, 100}},
        {"relative Bezier curves", "IN;PU0,0;PD;BR100,0,0,100,100,100,100,0,0,100,100,100;", 1, 0, 39,
         {0, 0, 200, 200}},
        {"Bezier curve in user units", "IN;IP0,0,1000,1000;SC0,10,0,10;PU0,0;PD;BZ1,0,0,1,1,1;", 1, 0, 20,
         {0, 0, 100, 100}},
        {"Bezier curve with the pen up", "IN;PU0,0;BZ100,0,0,100,100,100;PD100,200;", 1, 0, 2, {100, 100, 0, 100}},
        {"a curve short of numbers", "IN;PU0,0;PD;BZ100,0,0,100,100,100,5,5;", 1, 0, 20, {0, 0, 100, 100}},
        {"a line type of the plot's own", "IN;IP0,0,3000,4000;UL2,1,1,1,1;LT2,10;PU0,0;PD1000,0;", 4, 0, 8,
         {0, 0, 875, 0}},
        {"own line type reset", "IN;IP0,0,3000,4000;UL2,1,1,1,1;UL2;LT2,10;PU0,0;PD1000,0;", 2, 0, 4,
         {0, 0, 750, 0}},
        {"own line type of no length left out", "IN;IP0,0,3000,4000;UL2,0,0;UL9,1,1;LT2,10;PU0,0;PD1000,0;", 2, 0, 4,
         {0, 0, 750, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        // The const char* plot turns into a QByteArray that ends at the first zero byte, so plots
        // in this table cannot contain one.
        expectGeometry(model(d, c.plot), c.lines, c.dots, c.points, c.extents);
    }
}

// A number as an encoded polyline holds it: the sign in the lowest bit, then digits low first,
// base 64 (or 32 in 7-bit mode), the last digit from the upper range.
QByteArray encoded(std::initializer_list<long> values, bool sevenBit = false)
{
    // A digit carries 6 bits, or 5 in 7-bit mode. 100 becomes 200, whose low digit 8 is written as
    // 71 and whose last digit 3 as 194; in 7-bit mode 3000 becomes 6000 and is written as the
    // letters OZd.
    const unsigned long base = sevenBit ? 32 : 64;
    QByteArray out;
    for (long v : values) {
        // The sign goes below the magnitude instead of using two's complement: -200 becomes 401
        // and 200 becomes 400, so an odd value reads as negative.
        unsigned long n = v < 0 ? 2ul * static_cast<unsigned long>(-v) + 1 : 2ul * static_cast<unsigned long>(v);
        for (; n >= base; n /= base)
            out += char(63 + n % base);
        // The last digit lies in a range the others cannot reach: 191..254 against 63..126, or
        // 95..126 against 63..94 in 7-bit mode. That ends a number without a separator, and zero
        // is the single byte 191 or 95.
        out += char((sevenBit ? 95 : 191) + n);
    }
    return out;
}

// The flags in front of the numbers are plain characters: '<' moves with the pen up, '=' makes a
// pair absolute, ':' selects a pen, '>' sets fractional bits and '7' switches to 7-bit digits. '<'
// and '=' hold for one pair, after which moves are relative with the pen down again.
TEST(HpglPlots, EncodedPolylines)
{
    struct Case {
        const char* what;
        // A QByteArray and not a const char*, as the plots are joined from literals and the output
        // of encoded().
        QByteArray plot;
        int lines, dots, points;
        QRectF extents;
        int pen;   // number of the last element's pen
    };
    // With two fractional bits the numbers count quarters: 400, 400, 40, -4 run from (100, 100) by
    // (10, -1). In the driver's bytes, 'o' and 0xd5 are the digits 48 and 22, so 48 + 22 * 64 =
    // 1456 and half of it is 728. That literal is split after \xd5 because the following c would
    // otherwise be read as part of the hex escape. An overlong number drops the remainder of its
    // instruction, but the PU and PD behind it still draw a second line.
    const Case cases[] = {
        {"relative moves with the pen down", "IN;PU100,100;PE" + encoded({100, 0, 0, 50}) + ";", 1, 0, 3,
         {100, 100, 100, 50}, 1},
        {"pen up, absolute", "IN;PE<=" + encoded({1000, 1000, -200, 0}) + ";", 1, 0, 2, {800, 1000, 200, 0}, 1},
        {"flags last one pair", "IN;PE<=" + encoded({500, 0, 100, 0}) + "=" + encoded({500, 500}) + ";", 1, 0, 3,
         {500, 0, 100, 500}, 1},
        {"7-bit numbers", "IN;PE7<=" + encoded({3000, 40}, true) + encoded({-1000, 2}, true) + ";", 1, 0, 2,
         {2000, 40, 1000, 2}, 1},
        {"large numbers", "IN;PE<=" + encoded({0, 0, 1234567, -765432}) + ";", 1, 0, 2, {0, -765432, 1234567, 765432},
         1},
        {"fractional bits", "IN;PE>" + encoded({2}) + "<=" + encoded({400, 400, 40, -4}) + ";", 1, 0, 2,
         {100, 99, 10, 1}, 1},
        {"pen select", "IN;PE:" + encoded({3}) + "<=" + encoded({0, 0, 10, 0}) + ";", 1, 0, 2, {0, 0, 10, 0}, 3},
        {"user units", "IN;IP0,0,4000,4000;SC0,100,0,100;PE<=" + encoded({10, 10, 10, 0}) + ";", 1, 0, 2,
         {400, 400, 400, 0}, 1},
        {"line ends and spaces between digits", "IN;PE<=" + encoded({300}) + "\r\n " + encoded({4000}) + "\n" +
         encoded({64}) + "\r\n" + encoded({0}) + ";", 1, 0, 2, {300, 4000, 64, 0}, 1},
        // Written by a plotter driver: from (728, 338) 106 to the right, across bytes that are letters.
        {"a driver's bytes", "IN;PE<=o\xd5" "c\xc9S\xc2\xbf;PU;", 1, 0, 2, {728, 338, 106, 0}, 1},
        {"a lone last coordinate", "IN;PE<=" + encoded({0, 0, 10, 0, 20}) + ";", 1, 0, 2, {0, 0, 10, 0}, 1},
        {"the plot goes on after it", "IN;PE<=" + encoded({0, 0}) + ";PD0,50;", 1, 0, 2, {0, 0, 0, 50}, 1},
        {"the pen stays down after it", "IN;PE<=" + encoded({0, 0, 10, 0}) + ";PA10,10;", 1, 0, 3,
         {0, 0, 10, 10}, 1},
        {"the pen stays up after it", "IN;PE=" + encoded({0, 0}) + "<" + encoded({5, 5}) + ";PA5,50;PD5,60;", 2, 0, 4,
         {0, 0, 5, 60}, 1},
        {"a number too long is left out with the rest",
         "IN;PE<=" + encoded({0, 0, 10, 0}) + QByteArray(200, 'A') + "\xc0" + encoded({5, 5}) + ";PU0,20;PD10,20;",
         2, 0, 4, {0, 0, 10, 20}, 1},
        {"a plot cut off in it", "IN;PE<=" + encoded({0, 0, 10, 0, 10}), 1, 0, 2, {0, 0, 10, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const rx::VectorLayout& lay = model(d, c.plot);
        expectGeometry(lay, c.lines, c.dots, c.points, c.extents);
        // back() on an empty vector is undefined, so an empty layout has to end the test here.
        ASSERT_FALSE(lay.prims.empty());
        // An element's pen is an index into the model's pens, not the number the plot selects; the
        // number is looked up in the entry.
        EXPECT_EQ(d.vector()->pens[std::size_t(lay.prims.back().pen)].no, c.pen);
    }
}

// The pen moves on 1.5 character widths per character. SI1,2 is 1 cm or 400 plotter units wide, so
// AB from x = 100 ends at 100 + 2 * 600 = 1300. SR10,10 takes 10 percent of 4000 by 2000, so 400
// wide and 200 high. DR1,0.5 on 1000 by 2000 gives equal steps of 10 and 10, hence 45 degrees. A
// line feed goes down two heights: 800 for SI1,1.
TEST(HpglPlots, LabelsSizeDirectionAndTerminator)
{
    struct Case {
        const char* what;
        const char* plot;
        std::vector<const char*> texts;
        double height, angle;
        // The second point is compared when the plot has a PD;PU after a label, which leaves a dot
        // where the pen stands. Cases without that pair carry an unused {0, 0}.
        QPointF first, after;   // anchor of the first text; where a line from the pen's last place starts
    };
    const Case cases[] = {
        {"default size, ETX", "IN;PU0,0;LBAB\x03PD;PU;", {"AB"}, 150, 0, {0, 0}, {342, 0}},
        {"absolute size in cm", "IN;SI1,2;PU100,0;LBAB\x03PD;PU;", {"AB"}, 800, 0, {100, 0}, {1300, 0}},
        {"size relative to P1/P2", "IN;IP0,0,4000,2000;SR10,10;LBA\x03PD;PU;", {"A"}, 200, 0, {0, 0}, {600, 0}},
        {"direction up", "IN;SI1,1;DI0,1;LBAB\x03PD;PU;", {"AB"}, 400, 90, {0, 0}, {0, 1200}},
        {"relative direction", "IN;IP0,0,1000,2000;DR1,0.5;LBA\x03;", {"A"}, 150, 45, {0, 0}, {0, 0}},
        {"own terminator", "IN;DT#;LBab#PD;PU;LBc#", {"ab", "c"}, 150, 0, {0, 0}, {342, 0}},
        {"terminator printed", "IN;DT#,0;LBab#", {"ab#"}, 150, 0, {0, 0}, {0, 0}},
        {"lines of a label", "IN;SI1,1;LBA\r\nB\x03PD;PU;", {"A", "B"}, 400, 0, {0, 0}, {600, -800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const rx::VectorLayout& lay = model(d, c.plot);
        std::vector<QString> texts;
        const rx::Prim* first = nullptr;
        const rx::Prim* dot = nullptr;
        // Keeps the first text but the last dot. The pointers stay good because the layout is not
        // changed while they are in use. For a text element, extra is the index into the layout's
        // texts.
        for (const rx::Prim& p : lay.prims) {
            if (p.type == rx::Prim::Text) {
                texts.push_back(lay.texts[p.extra].text);
                if (!first)
                    first = &p;
            }
            if (p.type == rx::Prim::Point)
                dot = &p;
        }
        // The loop below indexes both lists by the same i, so a different number of texts must
        // stop the test first.
        ASSERT_EQ(texts.size(), c.texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], c.texts[i]);
        // The anchor checks dereference this pointer, so a plot without text has to stop here.
        ASSERT_NE(first, nullptr);
        const rx::TextItem& t = lay.texts[first->extra];
        EXPECT_NEAR(t.height, c.height, 1e-6);
        EXPECT_NEAR(t.angle, c.angle, 1e-6);
        EXPECT_NEAR(first->cx, c.first.x(), 1e-6);
        EXPECT_NEAR(first->cy, c.first.y(), 1e-6);
        if (dot) {   // the pen after the label
            EXPECT_NEAR(lay.pts[dot->first].x(), c.after.x(), 1e-6);
            EXPECT_NEAR(lay.pts[dot->first].y(), c.after.y(), 1e-6);
        }
    }
}

TEST(HpglPlots, DashesAndDotsReachTheScreen)
{
    // A dashed line across 0..1000 (dashes 0..250 and 500..750) and a dot at (900, 0), at a
    // tenth: the pixels along y = 0 show the gaps and the dot.
    TRxDoc d;
    d.OpenStream(QVariant(QByteArray("IN;IP0,0,3000,4000;LT2,10;PU0,0;PD1000,0;PU;LT;PU900,0;PD;PU;PU0,10;")));
    QImage img(120, 20, QImage::Format_RGB32);
    HDC dc = CreateImageDC(img);
    TRxDisplay disp;
    disp.Draw(dc, &d, 0, 0, 0, 120, 20, 0, 0, 0.1, 0.1);
    DeleteDC(dc);
    // Which pixel row y = 0 falls on is found from the picture instead of being assumed. Column 10
    // lies inside the first dash, at pixels 0..25, so its first dark pixel gives the row; -1 stays
    // if nothing was drawn.
    int row = -1;
    for (int y = 0; y < img.height() && row < 0; ++y)
        if (qGray(img.pixel(10, y)) < 128)
            row = y;
    ASSERT_GE(row, 0);
    // Anything darker than mid-grey counts as ink, so the checks do not depend on exact black.
    const auto ink = [&](int x) { return qGray(img.pixel(x, row)) < 128; };
    EXPECT_TRUE(ink(12) && ink(60) && ink(90));
    // Pixel 37 is in the gap from 25 to 50, and 80 is between the end of the second dash at 75 and
    // the dot at 90.
    EXPECT_FALSE(ink(37) || ink(80));
    // Five pixels to either side of the dot have to stay white, so a dot widened into a dash would
    // fail.
    EXPECT_FALSE(ink(85) || ink(95));
}

}  // namespace

namespace {

// The plot drawn at a tenth, ten plotter units a pixel; with the pen table a millimetre of pen
// width is four pixels, as it is four millimetres of plot.
QImage drawn(TRxDoc& d, const QByteArray& plot, bool penTable = false)
{
    d.OpenStream(QVariant(plot));
    // The 2000-unit square the plots mark out takes 200 pixels at this scale, leaving 20 to spare
    // in each direction.
    QImage img(220, 220, QImage::Format_RGB32);
    HDC dc = CreateImageDC(img);
    TRxDisplay disp;
    // The pen table settings belong to the display and have to be in place before Draw, which does
    // the drawing.
    disp.SetUsePenTable(penTable);
    disp.SetPenTableScale(1);
    disp.Draw(dc, &d, 0, 0, 0, img.width(), img.height(), 0, 0, 0.1, 0.1);
    DeleteDC(dc);
    return img;
}

// To be called once drawn() has run on the same document, as the probe must use the mapping of
// that picture.
QPoint pixelOf(TRxDoc& d, const QPointF& world)
{
    double x = 0, y = 0;
    d.WorldToScreen(world.x(), world.y(), x, y);
    // floor rather than a plain cast, which would round -0.5 to 0 and turn a point just off the
    // image into its first pixel.
    return QPoint(int(std::floor(x)), int(std::floor(y)));
}

// The differences of the three channels are added up and may reach 6, which absorbs rounding: a
// half shade of 127 instead of 128 in all channels differs by 3.
bool near(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 6; }

// Ink of that colour at the point or a pixel beside it (a line may fall on either side).
bool inkNear(const QImage& img, QPoint p, QRgb colour)
{
    // Looks at the 3 by 3 pixels around the point. Neighbours off the image are skipped, since
    // QImage::pixel needs a valid position.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (img.valid(p.x() + dx, p.y() + dy) && near(img.pixel(p.x() + dx, p.y() + dy), colour))
                return true;
    return false;
}

}  // namespace

TEST(HpglPlots, ShapesAndFillsReachTheScreen)
{
    // Each plot marks the corners of a 2000-unit square, so every probe lies on the picture.
    const QByteArray frame = "IN;PU0,0;PD;PU;PU2000,2000;PD;PU;";
    const QRgb black = qRgb(0, 0, 0);
    struct Case {
        const char* what;
        QByteArray plot;
        // Probes are in plotter units. Ink may be found one pixel off, paper has to be white at
        // the very pixel, so paper probes keep clear of edges.
        std::vector<QPointF> ink, paper;
        // The colour ink probes look for. A 50 percent shade is mixed with white: black becomes
        // 128, 128, 128 and pure blue 128, 128, 255. With CR0,100 a component of 100 means 255.
        QRgb colour;
    };
    // The wedge's probe (1545, 1226) lies 590 from the centre at 22.5 degrees. With 5-degree
    // chords and a radius of 600 that is inside; with two 45-degree chords the edge there is at
    // 600 cos 22.5 = 554, so the same point is paper. A negative radius starts on the opposite
    // side, which inks (800, 800). Hatching at 200 puts lines at y = 1000 and 1400 and leaves 1100
    // and 1300 bare. In the last case (300, 700) is inside the rectangle but outside the triangle,
    // so it tells the two apart.
    const Case cases[] = {
        {"filled rectangle", "PU200,200;RA1200,800;", {{700, 500}, {250, 250}, {1150, 750}}, {{100, 500}, {1300, 500},
         {700, 900}}, black},
        {"relative filled rectangle", "PU200,200;RR1000,600;", {{1150, 750}}, {{1250, 850}, {150, 150}}, black},
        {"rectangle in user units", "IP0,0,2000,2000;SC0,10,0,10;PU1,1;RA9,9;", {{1000, 1000}, {1750, 1750}},
         {{100, 1000}, {1900, 1900}}, black},
        {"outlined rectangle", "PU200,200;EA1200,800;", {{700, 200}, {1200, 500}, {200, 500}, {700, 800}},
         {{700, 500}, {1300, 500}}, black},
        {"relative outlined rectangle", "PU200,200;ER1000,600;PD1800,1800;", {{1200, 500}, {1000, 1000}},
         {{700, 500}}, black},
        {"outlined wedge", "PU1000,1000;EW600,0,90;", {{1424, 1424}, {1300, 1000}, {1000, 1300}},
         {{1200, 1200}, {800, 1200}, {1200, 800}}, black},
        {"filled wedge", "PU1000,1000;WG600,0,90;", {{1200, 1200}, {1050, 1500}, {1545, 1226}},
         {{800, 1200}, {1200, 800}}, black},
        {"negative radius", "PU1000,1000;WG-600,0,90;", {{800, 800}}, {{1200, 1200}, {800, 1200}}, black},
        {"clockwise sweep", "PU1000,1000;WG600,90,-90;", {{1200, 1200}}, {{800, 1200}}, black},
        {"full-turn wedge", "PU1000,1000;WG600,0,360;", {{600, 1000}, {1000, 500}}, {{1500, 1500}}, black},
        // 100 from a radius of 600: two chords, whose middles lie 554 from the centre.
        {"wedge by chord deviation", "CT1;PU1000,1000;WG600,0,90,100;", {{1462, 1191}}, {{1545, 1226}}, black},
        {"polygon filled", "PU200,200;PM0;PD1800,200,1000,1600;PM2;FP;", {{1000, 600}}, {{300, 1500}}, black},
        {"polygon not drawn before FP or EP", "PU200,200;PM0;PD1800,200,1000,1600;PM2;", {},
         {{1000, 200}, {1000, 600}, {1400, 900}}, black},
        {"polygon outlined", "PU200,200;PM0;PD1800,200,1000,1600;PM2;EP;", {{1000, 200}, {1400, 900}},
         {{1000, 600}}, black},
        {"hole by odd-even",
         "PU200,200;PM0;PD1800,200,1800,1800,200,1800,200,200;PM1;PU800,800;PD1200,800,1200,1200,800,1200;PM2;FP;",
         {{400, 400}}, {{1000, 1000}}, black},
        {"no hole by non-zero winding",
         "PU200,200;PM0;PD1800,200,1800,1800,200,1800,200,200;PM1;PU800,800;PD1200,800,1200,1200,800,1200;PM2;FP1;",
         {{400, 400}, {1000, 1000}}, {}, black},
        {"circle as a subpolygon", "PU1000,1000;PM0;CI500;PM2;FP;", {{1000, 1200}}, {{1000, 1700}}, black},
        {"encoded polygon", "PU200,200;PD;PM0;PE" + encoded({1600, 0, -800, 1400}) + ";PM2;FP;", {{1000, 600}},
         {{300, 1500}}, black},
        {"parallel hatching", "FT3,200,0;PU300,300;RA1700,1700;", {{1000, 1000}, {500, 1400}},
         {{1000, 1100}, {500, 1300}}, black},
        {"cross hatching", "FT4,200,0;PU300,300;RA1700,1700;", {{1000, 1100}, {1100, 1000}}, {{1100, 1100}}, black},
        {"solid again", "FT3,200,0;FT;PU300,300;RA1700,1700;", {{1100, 1100}}, {}, black},
        {"shading", "FT10,50;PU300,300;RA1700,1700;", {{1100, 1100}}, {}, qRgb(128, 128, 128)},
        {"pen colour", "PC1,255,0,0;PU300,300;RA1700,1700;", {{1100, 1100}}, {}, qRgb(255, 0, 0)},
        {"pen colour in a colour range", "CR0,100,0,100,0,100;PC1,0,0,100;PU300,300;RA1700,1700;", {{1100, 1100}}, {},
         qRgb(0, 0, 255)},
        {"shade of the pen's colour", "PC1,0,0,255;FT10,50;PU300,300;RA1700,1700;", {{1100, 1100}}, {},
         qRgb(128, 128, 255)},
        {"rectangle in polygon mode left out", "PU200,200;PM0;RA1200,800;PD1800,200,1000,1600;PM2;FP;",
         {{1000, 300}}, {{300, 700}}, black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const QImage img = drawn(d, frame + c.plot);
        for (const QPointF& q : c.ink)
            EXPECT_TRUE(inkNear(img, pixelOf(d, q), c.colour)) << "ink at " << q.x() << ", " << q.y();
        for (const QPointF& q : c.paper) {
            const QPoint p = pixelOf(d, q);
            // The validity test comes first, so a paper probe off the image fails instead of
            // reading a pixel that is not there.
            EXPECT_TRUE(img.valid(p) && img.pixel(p) == qRgb(255, 255, 255)) << "paper at " << q.x() << ", " << q.y();
        }
    }
}

// Origin 5 starts the text half its length back, so the pen ends at -171 + 342 = 171. Origins 11
// to 19 add half a cell, 57 across and 75 up or down, to the anchor, but the pen takes over just
// the part along the text: 57 + 342 = 399 with y still 0. With DI0,1 the offset turns with the
// text: (-57, 75) becomes (-75, -57).
TEST(HpglPlots, LabelOrigins)
{
    // The default cell: 114 wide (1.5 of it a character), 150 high; "AB" runs 342.
    struct Case {
        const char* what;
        const char* plot;
        QPointF anchor;
        // The cases use 0, 1, 2 for left, centre, right, and 0, 2, 3 for bottom, middle, top.
        int hAlign, vAlign;
        QPointF after;   // where the pen is after the label
    };
    const Case cases[] = {
        {"left bottom", "IN;LO1;LBAB\x03PD;PU;", {0, 0}, 0, 0, {342, 0}},
        {"centre middle", "IN;LO5;LBAB\x03PD;PU;", {0, 0}, 1, 2, {171, 0}},
        {"right top", "IN;LO9;LBAB\x03PD;PU;", {0, 0}, 2, 3, {0, 0}},
        {"left bottom, half a character off", "IN;LO11;LBAB\x03PD;PU;", {57, 75}, 0, 0, {399, 0}},
        {"left top, half a character off", "IN;LO13;LBAB\x03PD;PU;", {57, -75}, 0, 3, {399, 0}},
        {"right top, half a character off", "IN;LO19;LBAB\x03PD;PU;", {-57, -75}, 2, 3, {-57, 0}},
        {"right bottom off, written upwards", "IN;DI0,1;LO17;LBAB\x03PD;PU;", {-75, -57}, 2, 0, {0, -57}},
        {"the device's own origin is left bottom", "IN;LO21;LBAB\x03PD;PU;", {0, 0}, 0, 0, {342, 0}},
        {"an unknown origin is left out", "IN;LO5;LO10;LBAB\x03PD;PU;", {0, 0}, 1, 2, {171, 0}},
        {"reset by DF", "IN;LO5;DF;LBAB\x03PD;PU;", {0, 0}, 0, 0, {342, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const rx::VectorLayout& lay = model(d, c.plot);
        // Exactly the label and then the dot of the trailing PD;PU are expected; the fixed indexes
        // below rely on that count and order.
        ASSERT_EQ(lay.prims.size(), 2u);
        const rx::Prim& text = lay.prims[0];
        ASSERT_EQ(text.type, rx::Prim::Text);
        EXPECT_NEAR(text.cx, c.anchor.x(), 1e-6);
        EXPECT_NEAR(text.cy, c.anchor.y(), 1e-6);
        EXPECT_EQ(lay.texts[text.extra].hAlign, c.hAlign);
        EXPECT_EQ(lay.texts[text.extra].vAlign, c.vAlign);
        const QPointF dot = lay.pts[lay.prims[1].first];
        EXPECT_NEAR(dot.x(), c.after.x(), 1e-6);
        EXPECT_NEAR(dot.y(), c.after.y(), 1e-6);
    }
}

TEST(HpglPlots, PenColoursAndWidths)
{
    struct PenSeen {
        int no;
        double widthMm;
        std::int32_t colour;
        // Lets EXPECT_EQ compare whole vectors of pens. The width has a tolerance because it may
        // come from a calculation, as in 1 percent of a diagonal; number and colour must match
        // exactly.
        bool operator==(const PenSeen& o) const
        {
            return no == o.no && std::fabs(widthMm - o.widthMm) < 1e-9 && colour == o.colour;
        }
    };
    // Colours keep red in the lowest byte and blue in the third, so 0x0000FF is red.
    const std::int32_t black = 0, red = 0x0000FF, blue = 0xFF0000;
    struct Case {
        const char* what;
        const char* plot;
        // A pen number may occur more than once: drawing with a new width or colour adds an entry,
        // and going back to an earlier look uses the earlier entry. SP1, PW1, PW0.35 therefore
        // gives two pens and the indexes 0, 1, 0. Settings that are never drawn with add nothing.
        std::vector<PenSeen> pens;   // the document's pens, in the order drawn
        std::vector<int> drawnWith;  // pen index of each element
    };
    // With WU1 a width is a percentage of the P1-P2 distance: 1 percent of 5000 is 50 plotter
    // units, at 0.025 mm each 1.25 mm. In the encoded case 0xc5 is the digit 6, so pen 3, which
    // picks up the 0.5 mm set for that pen.
    const Case cases[] = {
        {"plotter's default width", "IN;SP1;PD100,0;", {{1, 0.35, black}}, {0}},
        {"one width for all pens", "IN;PW0.7;SP1;PD100,0;SP5;PD0,0;", {{1, 0.7, black}, {5, 0.7, blue}}, {0, 1}},
        {"a width for one pen", "IN;PW1,5;SP1;PD100,0;SP5;PD0,0;", {{1, 0.35, black}, {5, 1, blue}}, {0, 1}},
        {"a new width for a pen drawn with", "IN;SP1;PD100,0;PW1;PD200,0;", {{1, 0.35, black}, {1, 1, black}},
         {0, 1}},
        {"back to a width drawn before", "IN;SP1;PD100,0;PW1;PD200,0;PW0.35;PD300,0;",
         {{1, 0.35, black}, {1, 1, black}}, {0, 1, 0}},
        {"width relative to P1-P2", "IN;IP0,0,3000,4000;WU1;PW1;SP1;PD100,0;", {{1, 1.25, black}}, {0}},
        {"width units reset the widths", "IN;PW1;WU0;SP1;PD100,0;", {{1, 0.35, black}}, {0}},
        {"zero width", "IN;PW0;SP1;PD100,0;", {{1, 0, black}}, {0}},
        {"damaged widths left out", "IN;PW-1;PW2,99999999;SP1;PD100,0;", {{1, 0.35, black}}, {0}},
        {"pen colour", "IN;SP1;PD100,0;PC1,255,0,0;PD200,0;", {{1, 0.35, black}, {1, 0.35, red}}, {0, 1}},
        {"pen colour reset", "IN;PC1,255,0,0;PC1;SP1;PD100,0;", {{1, 0.35, black}}, {0}},
        {"all colours reset", "IN;PC1,255,0,0;PC2,255,0,0;PC;SP2;PD100,0;", {{2, 0.35, red}}, {0}},
        {"colour of another pen", "IN;PC2,0,0,255;SP2;PD100,0;", {{2, 0.35, blue}}, {0}},
        {"pen select in an encoded polyline", "IN;PW0.5,3;PE:\xc5<=\xbf\xbf\xc4\xbf;", {{3, 0.5, 0x00C000}}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const rx::VectorLayout& lay = model(d, c.plot);
        std::vector<PenSeen> pens;
        // Reads the pens through the document's own call, which fills its arguments by reference;
        // the style is fetched but not compared.
        for (int i = 0; i < d.NumPens(); ++i) {
            PenSeen p{};
            int style = 0;
            d.GetPenInfo(i, p.no, style, p.widthMm, p.colour);
            pens.push_back(p);
        }
        EXPECT_EQ(pens, c.pens);
        std::vector<int> drawnWith;
        for (const rx::Prim& p : lay.prims)
            drawnWith.push_back(p.pen);
        EXPECT_EQ(drawnWith, c.drawnWith);
    }
}

TEST(HpglPlots, PenWidthsArePhysicalAndAPenTableNamesEveryShapeOfAPen)
{
    // Ink rows across a level line at x = 1000, at a tenth: a 2 mm pen is 8 pixels with the pen
    // table, as it is 80 plotter units; a line of no width of its own is one pixel.
    const auto thickness = [](const QByteArray& plot, bool penTable) {
        TRxDoc d;
        const QImage img = drawn(d, "IN;PU0,0;PD;PU;PU2000,2000;PD;PU;" + plot, penTable);
        // Halfway along the level line, which runs from 200 to 1800, and clear of the corner dots
        // at 0 and 2000, so the dark pixels of this column belong to the line.
        const int x = pixelOf(d, {1000, 1000}).x();
        int rows = 0;
        for (int y = 0; y < img.height(); ++y)
            rows += qGray(img.pixel(x, y)) < 128;
        return rows;
    };
    const QByteArray level = "PU200,1000;PD1800,1000;PU;";
    // One pixel either way is allowed, as the edges of an 8-pixel band need not fall on pixel
    // borders.
    EXPECT_NEAR(thickness("PW2;" + level, true), 8, 1);
    EXPECT_EQ(thickness("PW2;" + level, false), 1);
    // 0.1 mm is 4 plotter units or 0.4 of a pixel; such a pen still has to show as one pixel.
    EXPECT_EQ(thickness("PW0.1;" + level, true), 1);
    EXPECT_NEAR(thickness("PW0.5;PW2,1;" + level, true), 8, 1);

    // Pen 1 drawn in two colours and widths: a pen table's pen 1 takes both, and its "keep the
    // drawing's own" keeps each one's own.
    TRxDoc d;
    // Gives three entries: pen 1 black at 0.35, pen 1 red at 1, and pen 2 in its default red at 1,
    // as PW1 without a pen number sets the width of all pens.
    d.OpenStream(QVariant(QByteArray("IN;SP1;PD100,0;PC1,255,0,0;PW1;PD200,0;SP2;PD300,0;")));
    ASSERT_EQ(d.NumPens(), 3);
    // A width of -1 keeps the drawing's own. Green reaches entries 0 and 1, which are both pen 1,
    // while entry 2 stays red.
    d.SetPenTableIndex(0, 0, -1, 0x00FF00);
    int no = 0, style = 0;
    double w = 0;
    std::int32_t colour = 0;
    // Colour and width in hundredths of a millimetre, so that both fit one integer table: 35
    // stands for 0.35 mm.
    const std::int32_t expected[3][2] = {{0x00FF00, 35}, {0x00FF00, 100}, {0x0000FF, 100}};
    for (int i = 0; i < 3; ++i) {
        d.GetPenInfo(i, no, style, w, colour);
        EXPECT_EQ(colour, expected[i][0]) << i;
        EXPECT_NEAR(w * 100, expected[i][1], 1e-6) << i;
    }
    // Addressed through pen 1's second entry, yet entry 0 changes too: the settings go by pen
    // number. The colour of -1 also takes back the green, so black and red return while both
    // widths become 0.5.
    d.SetPenTableIndex(1, 0, 0.5, -1);
    d.GetPenInfo(0, no, style, w, colour);
    EXPECT_EQ(colour, 0);
    EXPECT_DOUBLE_EQ(w, 0.5);
    d.GetPenInfo(1, no, style, w, colour);
    EXPECT_EQ(colour, 0x0000FF);
    EXPECT_DOUBLE_EQ(w, 0.5);
}

TEST(HpglPlots, APlotWrittenByGnuplot)
{
    // gnuplot's pcl5 terminal (tests/data/hpgl/make_fixtures.sh): sin(x) at x = 6 i / 11 for
    // i = 0..11 as a 0.5 mm line in its first colour, then 0.5 sin(x) filled down to y = 0 in its
    // second, each as encoded polylines.
    TRxDoc d;
    d.Open(QStringLiteral(VELMOR_TEST_DATA_DIR "/hpgl/gnuplot_pcl5.plt"));
    const rx::VectorModel& m = *d.vector();
    const rx::VectorLayout& lay = m.layouts[0];
    std::vector<QPointF> curve;
    const rx::Prim* line = nullptr;
    std::vector<const rx::Prim*> fills;
    for (const rx::Prim& p : lay.prims) {
        // The curve is taken to be the first polyline of at least 12 points; shorter strokes and
        // later polylines are passed over.
        if (p.type == rx::Prim::Polyline && p.count >= 12 && !line)
            line = &p;
        if (p.type == rx::Prim::Polygon)
            fills.push_back(&p);
    }
    ASSERT_NE(line, nullptr);
    for (std::uint32_t k = 0; k < line->count; ++k)   // a first move of zero draws a dot there
        if (curve.empty() || curve.back() != lay.pts[line->first + k])
            curve.push_back(lay.pts[line->first + k]);
    // The steps below index up to curve[11], so any other number of points ends the test here.
    ASSERT_EQ(curve.size(), 12u);
    // x in equal steps; y = a + b sin(x) fitted by least squares holds every point within a unit.
    const double dx = (curve[11].x() - curve[0].x()) / 11;
    // Where the curve sits on the sheet and how large it is are not known beforehand, so offset
    // and scale are fitted. These are the means of sin and y, then the sums of products and
    // squares about those means.
    double ms = 0, my = 0, sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(curve[i].x(), curve[0].x() + dx * double(i), 1.0) << i;
        ms += std::sin(6.0 * double(i) / 11) / 12;
        my += curve[i].y() / 12;
    }
    for (std::size_t i = 0; i < 12; ++i) {
        const double s = std::sin(6.0 * double(i) / 11) - ms;
        sxy += s * (curve[i].y() - my);
        sxx += s * s;
    }
    // The slope b is the number of plotter units for one unit of sin, and a is the height of y =
    // 0, which the fill is measured against below.
    const double b = sxy / sxx, a = my - b * ms;
    EXPECT_GT(b, 1000);   // a curve across the sheet, not a flat line
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(curve[i].y(), a + b * std::sin(6.0 * double(i) / 11), 1.0) << i;
    EXPECT_DOUBLE_EQ(m.pens[std::size_t(line->pen)].widthMm, 0.5);
    EXPECT_EQ(m.pens[std::size_t(line->pen)].color, 0xD30094u);   // 148, 0, 211

    // The fill: its corners on the base line or on the half curve, across the curve's width.
    ASSERT_GE(fills.size(), 2u);
    // A null box means no fill has been taken in yet; the first one then replaces it, which keeps
    // the origin out of the union.
    QRectF across;
    for (const rx::Prim* f : fills) {
        across = across.isNull() ? f->box : rx::unite(across, f->box);
        EXPECT_EQ(m.pens[std::size_t(f->pen)].color, 0x739E00u);   // 0, 158, 115
        for (std::uint32_t k = 0; k < f->count; ++k) {
            const QPointF q = lay.pts[f->first + k];
            // Turns a corner's x back into the argument of sin: curve[0] gives 0 and curve[11], 11
            // steps of dx further, gives 6. Half the slope b is the height of 0.5 sin(x).
            const double half = a + b / 2 * std::sin(6.0 * (q.x() - curve[0].x()) / (11 * dx));
            // A corner may lie on either line, as where the curve crosses zero the two meet. The
            // margin of 1.5 is wider than the curve's 1.0 because a and b come from the fit.
            EXPECT_TRUE(std::fabs(q.y() - a) <= 1.5 || std::fabs(q.y() - half) <= 1.5) << q.x() << ", " << q.y();
        }
    }
    EXPECT_NEAR(across.left(), curve[0].x(), 1.5);
    EXPECT_NEAR(across.right(), curve[11].x(), 1.5);
}

TEST(HpglPlots, HostileInstructionsStayBounded)
{
    // Each opens, with no more than a full turn of chords, lines or points where it draws at all.
    struct Case {
        const char* what;
        const char* plot;
        // An upper bound on the points of the whole layout, so a plot that draws nothing also
        // passes; 0 demands exactly that.
        std::size_t maxPoints;
    };
    // 73 points are one turn of 5-degree chords, however large the sweep asked for. 721 are a turn
    // of half-degree chords, however small the deviation. 4 are the corners of a rectangle, so a
    // hatching too dense must not be spelled out as lines. The four bytes of the encoded pen are
    // digits of 63 and make 16777215, which is odd and so means pen -8388607; the line of two
    // points may still be drawn.
    const Case cases[] = {
        {"a wedge past the coordinate range", "IN;IP0,0,1000000,1000000;SC0,1,0,1;PU0,0;WG100000,0,360;EW-1e5,0,9;", 0},
        {"a sweep of many turns", "IN;PU0,0;EW100,0,1e9;", 73},
        {"a tiny chord deviation on a huge circle", "IN;CT1;PU0,0;CI1e8,1e-9;", 721},
        {"hatching far too dense", "IN;FT3,0.0001,0;PU0,0;RA1e8,1e8;", 4},
        {"cross hatching of no spacing in user units", "IN;IP0,0,1,1;SC0,1e9,0,1e9;FT4,1e-9;PU0,0;RA1e9,1e9;", 4},
        {"a huge pen width and colour", "IN;PW1e8;PC1,1e8,-1e8,5;PD100,0;", 2},
        {"an encoded pen beyond the pens", "IN;PE:\x7e\x7e\x7e\xfe<=\xbf\xbf\xc1\xbf;", 2},
        {"a polygon mode never left", "IN;PM0;PD100,0,100,100;", 0},
        {"fill and edge of an empty buffer", "IN;FP;EP;PM1;PM2;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const rx::VectorLayout& lay = model(d, c.plot);
        EXPECT_LE(lay.pts.size(), c.maxPoints);
    }
}
