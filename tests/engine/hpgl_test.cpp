// Plot files as the plotter draws them: scaling, arcs as chords, line types, labels.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxmodel.h"

namespace {

const rx::VectorLayout& model(TRxDoc& d, const QByteArray& plot)
{
    d.OpenStream(QVariant(plot));
    return d.vector()->layouts[0];
}

// Geometry in plotter units: what the elements hold, counted by kind, and their extents.
TEST(HpglPlots, GeometryAsPlotted)
{
    struct Case {
        const char* what;
        const char* plot;
        int lines, dots, points;   // polylines, dot elements, points of the polylines
        QRectF extents;            // left, bottom, width, height
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        const rx::VectorLayout& lay = model(d, c.plot);
        int lines = 0, dots = 0, points = 0;
        QRectF ext;
        for (const rx::Prim& p : lay.prims) {
            lines += p.type == rx::Prim::Polyline;
            dots += p.type == rx::Prim::Point;
            points += p.type == rx::Prim::Polyline ? int(p.count) : 0;
            ext = lines + dots == 1 ? p.box : rx::unite(ext, p.box);
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(dots, c.dots);
        EXPECT_EQ(points, c.points);
        EXPECT_NEAR(ext.left(), c.extents.left(), 1e-6);
        EXPECT_NEAR(ext.top(), c.extents.top(), 1e-6);
        EXPECT_NEAR(ext.width(), c.extents.width(), 1e-6);
        EXPECT_NEAR(ext.height(), c.extents.height(), 1e-6);
    }
}

TEST(HpglPlots, LabelsSizeDirectionAndTerminator)
{
    struct Case {
        const char* what;
        const char* plot;
        std::vector<const char*> texts;
        double height, angle;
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
        for (const rx::Prim& p : lay.prims) {
            if (p.type == rx::Prim::Text) {
                texts.push_back(lay.texts[p.extra].text);
                if (!first)
                    first = &p;
            }
            if (p.type == rx::Prim::Point)
                dot = &p;
        }
        ASSERT_EQ(texts.size(), c.texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i], c.texts[i]);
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
    int row = -1;
    for (int y = 0; y < img.height() && row < 0; ++y)
        if (qGray(img.pixel(10, y)) < 128)
            row = y;
    ASSERT_GE(row, 0);
    const auto ink = [&](int x) { return qGray(img.pixel(x, row)) < 128; };
    EXPECT_TRUE(ink(12) && ink(60) && ink(90));
    EXPECT_FALSE(ink(37) || ink(80));
    EXPECT_FALSE(ink(85) || ink(95));
}

}  // namespace
