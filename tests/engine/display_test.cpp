#include <gtest/gtest.h>

#include <QPainter>
#include <functional>
#include <cmath>
#include <thread>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxengine.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 100; }

int inkOf(const QImage& img)
{
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ink += img.pixel(x, y) != qRgb(255, 255, 255);
    return ink;
}

// Pixels of two images of one size that differ; the first is reported.
int differingPixels(const QImage& got, const QImage& want)
{
    int differ = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y) && differ++ == 0)
                ADD_FAILURE() << "first difference at " << x << "," << y;
    return differ;
}

struct Canvas {
    QImage img{200, 150, QImage::Format_RGB32};
    HDC dc;
    Canvas()
    {
        img.fill(Qt::gray);
        dc = CreateImageDC(img);
    }
    QImage done()
    {
        DeleteDC(dc);
        return img;
    }
};

TEST(RxDisplay, RasterPixelsLandWhereTheTransformPutsThem)
{
    // 40 x 20 image, black square at x 0..9, y 0..9 (top-left).
    TRxDoc d;
    const auto dir = testsupport::makeTempDir("disp");
    const QString file = fx::path(dir, "a.png");
    ASSERT_TRUE(fx::boxImage(40, 20, QRect(0, 0, 10, 10)).save(file));
    d.Open(file);
    TRxDisplay disp;
    disp.SetBackgroundColor(0x00FFFFFF);
    {
        Canvas c;
        disp.Draw(c.dc, &d, 0, 10, 5, 180, 140, 0, 0, 2, 2);
        const QImage img = c.done();
        EXPECT_TRUE(dark(img, 12, 7));     // world (1,1)
        EXPECT_FALSE(dark(img, 35, 7));    // world (12,1)
        EXPECT_FALSE(dark(img, 12, 30));   // world (1,12)
        EXPECT_EQ(img.pixel(5, 2), QColor(Qt::gray).rgb());   // outside the rectangle: untouched
        double wx, wy;
        d.ScreenToWorld(12, 7, wx, wy);
        EXPECT_DOUBLE_EQ(wx, 1);
        EXPECT_DOUBLE_EQ(wy, 1);
    }
    {
        // Quarter turn: the rotated page is 20 wide and 40 high; the square moves to the top right.
        double w, h;
        d.GetRotatedExtents(90, w, h);
        EXPECT_EQ(w, 20);
        EXPECT_EQ(h, 40);
        Canvas c;
        disp.Draw(c.dc, &d, 90, 0, 0, 200, 150, 0, 0, 2, 2);
        const QImage img = c.done();
        EXPECT_TRUE(dark(img, 38, 2));
        EXPECT_FALSE(dark(img, 2, 2));
        for (auto [x, y] : {std::pair{3.0, 4.0}, {37.5, 12.25}, {0.0, 19.0}}) {
            double sx, sy, wx, wy;
            d.WorldToScreen(x, y, sx, sy);
            d.ScreenToWorld(sx, sy, wx, wy);
            EXPECT_NEAR(wx, x, 1e-9);
            EXPECT_NEAR(wy, y, 1e-9);
        }
        double sx, sy;
        d.WorldToScreen(0, 0, sx, sy);   // the top-left corner turns to the top right
        EXPECT_NEAR(sx, 40, 1e-9);
        EXPECT_NEAR(sy, 0, 1e-9);
    }
    {
        // A file offset scrolls the view: from (10, 0) the square is out of sight.
        Canvas c;
        disp.Draw(c.dc, &d, 0, 0, 0, 200, 150, 10, 0, 1, 1);
        const QImage img = c.done();
        EXPECT_FALSE(dark(img, 0, 0));
        EXPECT_FALSE(dark(img, 5, 5));
    }
}

TEST(RxDisplay, ReducedMonoScanKeepsThinLinesWithPreserveBlack)
{
    // A 1-pixel black line every 16 rows of a 1-bit scan, drawn at 1/8.
    QImage scan(1024, 1024, QImage::Format_Mono);
    scan.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    scan.fill(0);
    for (int y = 3; y < 1024; y += 16)
        for (int x = 0; x < 1024; ++x)
            scan.setPixel(x, y, 1);
    const auto dir = testsupport::makeTempDir("mono");
    const QString file = fx::path(dir, "scan.png");
    ASSERT_TRUE(scan.save(file));
    TRxDoc d;
    d.Open(file);
    auto darkRows = [&](int method) {
        TRxDisplay disp;
        disp.SetRasterDrawMethod(method);
        QImage img(128, 128, QImage::Format_RGB32);
        HDC dc = CreateImageDC(img);
        disp.Draw(dc, &d, 0, 0, 0, 128, 128, 0, 0, 0.125, 0.125);
        DeleteDC(dc);
        int rows = 0;
        for (int y = 0; y < 128; ++y)
            rows += qGray(img.pixel(64, y)) < 128;
        return rows;
    };
    EXPECT_EQ(darkRows(2), 64);   // every line survives the reduction
    EXPECT_LT(darkRows(0), 64);   // sampling drops most of them
}

TEST(RxDisplay, APictureThatChangesSizePaintsAsAFreshDisplay)
{
    // Zooming in from a fit grows the part of the device the page covers, and zooming out shrinks
    // it again: one display drawing that sequence paints what a fresh display paints each time.
    const auto dir = testsupport::makeTempDir("sizes");
    const QString file = fx::path(dir, "page.png");
    QImage page = fx::boxImage(300, 200, QRect(20, 30, 90, 40));
    for (int x = 0; x < 300; x += 7)
        page.setPixel(x, (x * 3) % 200, qRgb(0, 0, 0));
    ASSERT_TRUE(page.save(file));
    TRxDoc d;
    d.Open(file);
    struct Step { QRect rect; double scale; };
    const Step steps[] = {{{10, 5, 150, 100}, 0.5}, {{30, 20, 90, 170}, 2.0}, {{0, 0, 320, 200}, 1.1},
                          {{0, 0, 320, 240}, 0.8}, {{5, 5, 40, 30}, 0.13}};
    TRxDisplay kept;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.rect.width());
        auto paint = [&](TRxDisplay& disp) {
            QImage img(320, 240, QImage::Format_RGB32);
            img.fill(Qt::gray);
            HDC dc = CreateImageDC(img);
            disp.Draw(dc, &d, 0, s.rect.x(), s.rect.y(), s.rect.width(), s.rect.height(), 3, 2, s.scale, s.scale);
            DeleteDC(dc);
            return img;
        };
        TRxDisplay fresh;
        EXPECT_EQ(paint(kept), paint(fresh));
    }
}

TEST(RxDisplay, VectorDrawingHonoursLayersPensAndYUp)
{
    // A red line along the bottom (y = 0) on layer WALLS; a green circle on layer 0.
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nLINE\n8\nWALLS\n62\n1\n10\n0\n20\n0\n11\n100\n21\n0\n"
        "0\nCIRCLE\n8\n0\n62\n3\n10\n50\n20\n50\n40\n20\n")));
    TRxDisplay disp;
    auto draw = [&](double rot = 0) {
        Canvas c;
        disp.Draw(c.dc, &d, rot, 0, 0, 200, 150, 0, 0, 1, 1);
        return c.done();
    };
    QImage img = draw();
    // Extents 0..100 x 0..70: world y 0 is the bottom row of the page at screen y 70.
    EXPECT_EQ(img.pixelColor(50, 70), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(50, 0), QColor(0, 255, 0));   // top of the circle (y = 70)
    double wx, wy;
    d.ScreenToWorld(50, 70, wx, wy);
    EXPECT_DOUBLE_EQ(wy, 0);
    d.ScreenToWorld(50, 0, wx, wy);
    EXPECT_DOUBLE_EQ(wy, 70);

    d.SetLayerState(1, 0);   // WALLS off
    img = draw();
    EXPECT_NE(img.pixelColor(50, 70), QColor(255, 0, 0));
    d.RestoreLayerState();

    d.SetPenTableIndex(0, 0, -1, 0x00FF0000);   // pen 1 (red) to blue
    img = draw();
    EXPECT_EQ(img.pixelColor(50, 70), QColor(0, 0, 255));
    disp.SetMonoDisplay(1);
    disp.SetMonoColor(0x00008000);
    img = draw();
    EXPECT_EQ(img.pixelColor(50, 70), QColor(0, 128, 0));
    disp.SetMonoDisplay(0);

    // Pen widths from the pen table: 3 mm at 1 unit per mm and scale 10 / 10 is 3 pixels; the
    // colour -1 gives the drawing's red back.
    d.SetPenTableIndex(0, 0, 3.0, -1);
    disp.SetUsePenTable(1);
    disp.SetPenTableScale(10);   // pens in pixels = mm x units per mm
    img = draw();
    int thick = 0;
    for (int y = 60; y < 80; ++y)
        thick += img.pixelColor(50, y) == QColor(255, 0, 0);
    EXPECT_EQ(thick, 3);
}

TEST(RxDisplay, SnapFindsEachKindWithinTheTolerance)
{
    // Line (0,0)-(100,0), a polyline with an interior vertex at (50,40), a circle at (150,40) r 10.
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nLINE\n10\n0\n20\n0\n11\n100\n21\n0\n"
        "0\nLWPOLYLINE\n90\n3\n70\n0\n10\n20\n20\n20\n10\n50\n20\n40\n10\n80\n20\n20\n"
        "0\nCIRCLE\n10\n150\n20\n40\n40\n10\n")));
    TRxDisplay disp;
    Canvas c;
    disp.Draw(c.dc, &d, 0, 0, 0, 200, 150, 0, 0, 1, 1);
    auto snap = [&](int kinds, double wx, double wy, double& sx, double& sy) {
        double px, py, z;
        d.WorldToScreen(wx, wy, px, py);
        int actual = 0;
        d.FindSnap(kinds, 5, int(px) + 2, int(py) - 2, actual, sx, sy, z);
        return actual;
    };
    struct Case { int kinds; double wx, wy; int expect; double ex, ey; };
    const Case cases[] = {
        {2, 100, 0, 2, 100, 0},       // endpoint
        {4, 50, 0, 4, 50, 0},         // midpoint of the line
        {8, 150, 40, 8, 150, 40},     // centre
        {256, 50, 40, 256, 50, 40},   // interior vertex
        {1, 30, 0, 1, 32, 0},         // nearest: straight onto the line
        {2 | 1, 98, 0, 2, 100, 0},    // an endpoint in reach wins over nearest
        {2, 50, 100, 0, 0, 0},        // nothing there
    };
    for (const Case& k : cases) {
        double sx = 0, sy = 0;
        SCOPED_TRACE(k.kinds);
        ASSERT_EQ(snap(k.kinds, k.wx, k.wy, sx, sy), k.expect);
        if (k.expect) {
            double wx, wy;
            d.ScreenToWorld(sx, sy, wx, wy);
            EXPECT_NEAR(wx, k.ex, 1e-6);
            EXPECT_NEAR(wy, k.ey, 1e-6);
        }
    }
}

TEST(RxDisplay, DrawRefusesReleasedContextsAndClosedDocuments)
{
    TRxDoc d;
    TRxDisplay disp;
    Canvas c;
    EXPECT_THROW(disp.Draw(c.dc, &d, 0, 0, 0, 10, 10, 0, 0, 1, 1), EOleException);
    d.OpenStream(QVariant(fx::dxfWithEntities("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n")));
    double x, y;
    EXPECT_THROW(d.ScreenToWorld(0, 0, x, y), EOleException);   // not drawn yet
    EXPECT_THROW(disp.Draw(c.dc, &d, 0, 0, 0, 10, 10, 0, 0, 0, 1), EOleException);
    HDC gone = c.dc;
    DeleteDC(c.dc);
    EXPECT_THROW(disp.Draw(gone, &d, 0, 0, 0, 10, 10, 0, 0, 1, 1), EOleException);
}

TEST(RxEngineLife, DocumentsStayValidAcrossStopAndStart)
{
    TRxEngine engine;
    engine.Start(HKEY_CURRENT_USER, "Software\\Vevidare\\RxFilters");
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities("0\nLINE\n10\n0\n20\n0\n11\n10\n21\n10\n")));
    engine.Stop();
    EXPECT_EQ(engine.NumRasterSaveFilters(), 0);
    engine.Start(HKEY_CURRENT_USER, "Software\\Vevidare\\RxFilters");
    TRxDisplay disp;
    Canvas c;
    disp.Draw(c.dc, &d, 0, 0, 0, 50, 50, 0, 0, 2, 2);
    double sx, sy;
    d.WorldToScreen(10, 10, sx, sy);
    EXPECT_DOUBLE_EQ(sx, 20);
    EXPECT_DOUBLE_EQ(sy, 0);
}

}  // namespace

namespace {

// 30000 short black lines in the lower left (x < 1500, y < 500) and a red diagonal from (0,0)
// to (3000,1000) across the whole drawing: large enough for an overview picture.
QByteArray overviewDrawing()
{
    QByteArray ents;
    for (int i = 0; i < 30000; ++i) {
        const double x = (i % 300) * 5, y = (i / 300) * 5;
        ents += "0\nLINE\n10\n" + QByteArray::number(x) + "\n20\n" + QByteArray::number(y) + "\n11\n" +
            QByteArray::number(x + 1) + "\n21\n" + QByteArray::number(y) + "\n";
    }
    return ents + "0\nLINE\n62\n1\n10\n0\n20\n0\n11\n3000\n21\n1000\n";
}

TEST(RxDisplay, LargeDrawingOverviewShowsWhatADirectDrawShows)
{
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(overviewDrawing())));
    TRxDisplay disp;
    auto draw = [&](double scale, double fileL, double fileT) {
        QImage img(300, 100, QImage::Format_RGB32);
        HDC dc = CreateImageDC(img);
        disp.Draw(dc, &d, 0, 0, 0, 300, 100, fileL, fileT, scale, scale);
        DeleteDC(dc);
        return img;
    };
    auto near = [](const QImage& img, int x, int y, auto test) {
        for (int dy = -2; dy <= 2; ++dy)
            if (test(img.pixelColor(x, y + dy)))
                return true;
        return false;
    };
    auto isRed = [](QColor c) { return c.red() > 150 && c.green() < 100; };
    auto isInk = [](QColor c) { return c.green() < 100; };
    // Fitted (0.1 pixel a unit, through the overview): the diagonal shows where it runs alone,
    // the dense part shows as ink, and an empty place stays white.
    QImage img = draw(0.1, 0, 0);
    for (int x : {180, 240, 290})
        EXPECT_TRUE(near(img, x, 100 - x / 3, isRed)) << x;
    EXPECT_TRUE(near(img, 60, 80, isInk));
    EXPECT_EQ(img.pixelColor(280, 80), QColor(Qt::white));
    // Closer in, past the overview, the elements are drawn themselves.
    img = draw(2, 2400, 150);   // screen y = 100 - x / 3 along the diagonal
    EXPECT_TRUE(near(img, 150, 50, isRed));
    EXPECT_TRUE(near(img, 270, 10, isRed));
    EXPECT_EQ(img.pixelColor(150, 90), QColor(Qt::white));
    double wx, wy;
    d.ScreenToWorld(150, 50, wx, wy);   // the last draw: 2 pixels a unit from (2400, 150 down)
    EXPECT_NEAR(wx, 2475, 1e-6);
    EXPECT_NEAR(wy, 825, 1e-6);
    // Hiding the layer of everything empties the overview too.
    ASSERT_TRUE(near(draw(0.1, 0, 0), 240, 20, isRed));
    d.SetLayerState(0, 0);
    img = draw(0.1, 0, 0);
    int dark = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            dark += qGray(img.pixel(x, y)) < 200;
    EXPECT_EQ(dark, 0);
}

TEST(RxDisplay, AnOverviewDrawnInBandsOnSeveralThreadsEqualsOneDrawnInStrips)
{
    // The view is drawn in bands of rows at once; the same view drawn strip by strip (each
    // too low for bands, clipped by the device) is the one-thread picture.
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(overviewDrawing())));
    constexpr int kW = 300, kH = 200, kStrip = 50;
    for (const double scale : {0.1, 0.13, 0.17}) {
        SCOPED_TRACE(scale);
        auto draw = [&](TRxDisplay& disp, const QRect& rows) {
            QImage img(kW, kH, QImage::Format_RGB32);
            img.fill(Qt::gray);
            HDC dc = CreateImageDC(img);
            dc->painter()->setClipRect(rows);
            disp.Draw(dc, &d, 0, 0, 0, kW, kH, 20, 30, scale, scale);
            DeleteDC(dc);
            return img.copy(rows);
        };
        TRxDisplay banded, strips;
        const QImage whole = draw(banded, QRect(0, 0, kW, kH));
        EXPECT_GT(inkOf(whole), 2000);
        for (int y = 0; y < kH; y += kStrip)
            EXPECT_EQ(draw(strips, QRect(0, y, kW, kStrip)), whole.copy(0, y, kW, kStrip)) << "rows from " << y;
    }
}

}  // namespace

namespace {

// Lines at many angles (some far longer than the view), circles, arcs, texts, dots and a solid
// hatch with an island, in several colours.
QByteArray manyKinds()
{
    auto num = [](double v) { return QByteArray::number(v, 'g', 12); };
    QByteArray ents;
    for (int i = 0; i < 40; ++i) {
        const double a = i * 0.16, x = 37 + 13 * i, y = 11 + 7 * (i % 9);
        const QByteArray colour = "62\n" + QByteArray::number(1 + i % 6) + "\n";
        ents += "0\nLINE\n" + colour + "10\n" + num(x) + "\n20\n" + num(y) + "\n11\n" + num(x + 300 * std::cos(a)) +
            "\n21\n" + num(y + 300 * std::sin(a)) + "\n";
        ents += "0\nCIRCLE\n" + colour + "10\n" + num(x) + "\n20\n" + num(y + 40) + "\n40\n" + num(3 + i % 7) + "\n";
        ents += "0\nARC\n10\n" + num(x) + "\n20\n" + num(y + 120) + "\n40\n9\n50\n" + num(10 * i) + "\n51\n" +
            num(10 * i + 200) + "\n";
        ents += "0\nTEXT\n" + colour + "10\n" + num(x) + "\n20\n" + num(y + 80) + "\n40\n" + num(4 + i % 3) + "\n1\nWg" +
            QByteArray::number(i) + "\n";
        ents += "0\nPOINT\n10\n" + num(x + 5) + "\n20\n" + num(y + 60) + "\n";
    }
    ents += "0\nHATCH\n62\n3\n10\n0\n20\n0\n2\nSOLID\n70\n1\n71\n0\n91\n2\n"
            "92\n3\n72\n0\n73\n1\n93\n4\n10\n120\n20\n20\n10\n380\n20\n20\n10\n380\n20\n150\n10\n120\n20\n150\n97\n0\n"
            "92\n2\n72\n0\n73\n1\n93\n4\n10\n200\n20\n60\n10\n300\n20\n60\n10\n300\n20\n110\n10\n200\n20\n110\n97\n0\n"
            "75\n0\n76\n1\n98\n0\n";
    return ents;
}

TEST(RxDisplay, APanRepaintEqualsAFreshPaintPixelForPixel)
{
    const QByteArray ents = manyKinds();
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(ents)));
    constexpr int kW = 240, kH = 160;
    constexpr double kScale = 1.5;   // pixels a unit: a pan of 2 units moves 3 whole pixels
    auto draw = [&](TRxDisplay& disp, double fileL, double fileT) {
        QImage img(kW, kH, QImage::Format_RGB32);
        img.fill(Qt::gray);
        HDC dc = CreateImageDC(img);
        disp.Draw(dc, &d, 0, 0, 0, kW, kH, fileL, fileT, kScale, kScale);
        DeleteDC(dc);
        return img;
    };
    TRxDisplay panned;
    double left = 60, top = 20;
    draw(panned, left, top);
    EXPECT_EQ(panned.LastDrawnPixels(), kW * kH);
    // In every direction, by one pixel and by most of the view; the last moves by more than the
    // view and is drawn whole.
    const QPointF steps[] = {{2, 0}, {0, -2}, {-10, 6}, {40, 30}, {-2, -2}, {-120, 0}, {0, 100}, {170, 0}};
    for (const QPointF& s : steps) {
        left += s.x();
        top += s.y();
        SCOPED_TRACE("pan by " + std::to_string(s.x()) + ", " + std::to_string(s.y()));
        const QImage got = draw(panned, left, top);
        TRxDisplay fresh;
        const QImage want = draw(fresh, left, top);
        const int px = int(std::abs(s.x()) * kScale), py = int(std::abs(s.y()) * kScale);
        EXPECT_EQ(panned.LastDrawnPixels(), px >= kW || py >= kH ? kW * kH : kW * py + px * (kH - py));
        EXPECT_EQ(differingPixels(got, want), 0);
        int ink = 0;
        for (int y = 0; y < kH; ++y)
            ink += std::count_if(reinterpret_cast<const QRgb*>(want.constScanLine(y)),
                                 reinterpret_cast<const QRgb*>(want.constScanLine(y)) + kW,
                                 [](QRgb c) { return c != qRgb(255, 255, 255); });
        EXPECT_GT(ink, 200);   // the view shows the drawing, not an empty corner
    }
    // Drawn again unchanged: nothing is painted anew.
    draw(panned, left, top);
    EXPECT_EQ(panned.LastDrawnPixels(), 0);
    // An endless line is drawn to the view's edges: such a drawing is drawn whole after a pan.
    d.OpenStream(QVariant(fx::dxfWithEntities(ents + "0\nXLINE\n10\n50\n20\n50\n11\n1\n21\n0.37\n")));
    draw(panned, left, top);
    left += 2;
    const QImage got = draw(panned, left, top);
    EXPECT_EQ(panned.LastDrawnPixels(), kW * kH);
    TRxDisplay fresh;
    EXPECT_EQ(got, draw(fresh, left, top));
}

TEST(RxDisplay, APictureDrawnInBandsOnSeveralThreadsEqualsOnePaint)
{
    // A view of some height is drawn in bands of rows at once: elements and labels that cross
    // the bands' edges, a turned view, and labels the bands laid out for an earlier paint.
    QByteArray ents = manyKinds();
    for (int i = 0; i < 30; ++i)
        ents += "0\nTEXT\n10\n" + QByteArray::number(20 + 9 * i) + "\n20\n" + QByteArray::number(3 * i) + "\n40\n" +
            QByteArray::number(5 + i % 4) + "\n50\n" + QByteArray::number(i % 3 == 0 ? 90 : 8 * i) + "\n1\nBand " +
            QByteArray::number(i) + "\n";
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(ents)));
    constexpr int kW = 240, kH = 200;
    struct View { double rotation, left, top, scale; };
    const View views[] = {{0, 118, 154, 1.5}, {0, 50, 150, 0.9}, {90, 100, 200, 0.5}, {0, 220, 204, 2.3}, {0, 118, 154, 1.5}};
    TRxDisplay disp;
    for (const View& v : views) {
        SCOPED_TRACE("scale " + std::to_string(v.scale) + ", turned " + std::to_string(v.rotation));
        QImage got(kW, kH, QImage::Format_RGB32);
        got.fill(Qt::gray);
        HDC dc = CreateImageDC(got);
        disp.Draw(dc, &d, v.rotation, 0, 0, kW, kH, v.left, v.top, v.scale, v.scale);
        DeleteDC(dc);
        QImage want(kW, kH, QImage::Format_RGB32);
        {
            QPainter p(&want);
            rx::RenderOptions one;
            one.directLines = true;
            rx::render(p, d, disp.LastTransform(), want.rect(), one);
        }
        int differ = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (got.pixel(x, y) != want.pixel(x, y) && differ++ == 0)
                    ADD_FAILURE() << "first difference at " << x << "," << y;
        EXPECT_EQ(differ, 0);
        EXPECT_GT(inkOf(want), 500);
    }
}

TEST(RxDisplay, APanOfAPageOrOverviewEqualsAFreshPaintPixelForPixel)
{
    // Pages drawn on the device's grid, and a large drawing's overview picture, are moved by
    // whole pixels on a pan and only what comes into view is drawn; enlarged anti-aliasing is
    // smoothed by the painter and drawn whole.
    const auto dir = testsupport::makeTempDir("pan");
    const QString colour = fx::path(dir, "noise.jpg"), mono = fx::path(dir, "mono.png"), alpha = fx::path(dir, "alpha.png");
    ASSERT_TRUE(fx::noiseImage(900, 700).save(colour, "JPEG"));
    QImage scan = fx::noiseImage(900, 700).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    ASSERT_TRUE(scan.save(mono));
    QImage see = fx::noiseImage(900, 700).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < see.height(); ++y)
        for (int x = 0; x < see.width(); ++x)
            see.setPixel(x, y, (see.pixel(x, y) & 0x00FFFFFFu) | (QRgb((x * 7 + y) % 256) << 24));
    ASSERT_TRUE(see.save(alpha));
    QByteArray ents;   // 30000 short lines and a red diagonal: drawn through its overview picture
    for (int i = 0; i < 30000; ++i) {
        const double x = (i % 300) * 5, y = (i / 300) * 5;
        ents += "0\nLINE\n62\n" + QByteArray::number(1 + i % 5) + "\n10\n" + QByteArray::number(x) + "\n20\n" +
            QByteArray::number(y) + "\n11\n" + QByteArray::number(x + 3) + "\n21\n" + QByteArray::number(y + 2) + "\n";
    }
    ents += "0\nLINE\n62\n1\n10\n0\n20\n0\n11\n3000\n21\n1000\n";
    struct Case { const char* what; double scale; int method; bool moves; double rotation = 0; };
    const Case cases[] = {{"noise.jpg", 0.37, 0, true}, {"noise.jpg", 0.37, 1, true}, {"noise.jpg", 0.37, 2, true},
                          {"noise.jpg", 1.6, 0, true},  {"noise.jpg", 1.6, 1, false}, {"noise.jpg", 0.9, 1, true},
                          {"noise.jpg", 0.37, 0, false, 90}, {"mono.png", 0.21, 1, true}, {"mono.png", 1.3, 0, true},
                          {"alpha.png", 0.55, 0, true}, {"drawing", 0.3, 0, true}, {"drawing", 0.09, 0, true}};
    constexpr int kW = 240, kH = 160;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.scale) + ", method " + std::to_string(c.method) +
                     ", turned " + std::to_string(c.rotation));
        TRxDoc d;
        if (std::string(c.what) == "drawing")
            d.OpenStream(QVariant(fx::dxfWithEntities(ents)));
        else
            d.Open(fx::path(dir, c.what));
        auto draw = [&](TRxDisplay& disp, double fileL, double fileT) {
            disp.SetRasterDrawMethod(c.method);
            QImage img(kW, kH, QImage::Format_RGB32);
            img.fill(Qt::gray);
            HDC dc = CreateImageDC(img);
            disp.Draw(dc, &d, c.rotation, 0, 0, kW, kH, fileL, fileT, c.scale, c.scale);
            DeleteDC(dc);
            return img;
        };
        TRxDisplay panned;
        double left = 100.25, top = 50.5;
        draw(panned, left, top);
        // Device pixels: by one, most of the view, and more than the view (drawn whole).
        const QPoint steps[] = {{1, 0}, {0, -3}, {-40, 17}, {170, 90}, {-5, -150}, {kW, 0}};
        for (const QPoint& s : steps) {
            left += s.x() / c.scale;
            top += s.y() / c.scale;
            SCOPED_TRACE("pan by " + std::to_string(s.x()) + ", " + std::to_string(s.y()));
            const QImage got = draw(panned, left, top);
            TRxDisplay fresh;
            const QImage want = draw(fresh, left, top);
            const int px = std::abs(s.x()), py = std::abs(s.y());
            EXPECT_EQ(panned.LastDrawnPixels(), !c.moves || px >= kW || py >= kH ? kW * kH : kW * py + px * (kH - py));
            EXPECT_EQ(differingPixels(got, want), 0);
        }
    }
}

TEST(RxDisplay, LabelsAreDrawnAsQtDrawsTheirText)
{
    // Drawn from glyphs shaped once, a label must show what drawing its text shows: ligatures,
    // other scripts, a character from a fallback font, stretched and turned labels, sizes.
    struct Case { const char* what; QString text; double height, angle, widthFactor; };
    const Case cases[] = {
        {"digits", QStringLiteral("R12345"), 7, 0, 1},
        {"ligatures", QStringLiteral("office fig"), 16, 0, 1},
        {"turned and narrow", QStringLiteral("Wall 3.5"), 11, 30, 0.7},
        {"Greek", QStringLiteral("\u03A9\u03BC\u03AD\u03B3\u03B1"), 12, 0, 1},
        {"Hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD"), 12, 0, 1},
        {"arrow and CJK", QStringLiteral("\u2192 \u6C34"), 12, -15, 1.3},
        {"tiny", QStringLiteral("A12"), 1.6, 0, 1},
    };
    const rx::TextMeasure measure;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray text = c.text.toUtf8();
        TRxDoc d;
        d.OpenStream(QVariant(fx::dxfWithEntities("0\nTEXT\n10\n20\n20\n30\n40\n" + QByteArray::number(c.height) + "\n50\n" +
                                                  QByteArray::number(c.angle) + "\n41\n" +
                                                  QByteArray::number(c.widthFactor) + "\n1\n" + text + "\n")));
        // The view puts the drawing's point (0, 0) at the bottom left of a 200 x 100 view.
        Canvas cv;
        cv.img.fill(Qt::white);
        TRxDisplay disp;
        double w, h;
        d.GetRotatedExtents(0, w, h);
        disp.Draw(cv.dc, &d, 0, 0, 0, 200, 100, 0, 0, 1, 1);
        const QImage got = cv.done();
        QImage want(got.size(), QImage::Format_RGB32);
        want.fill(Qt::white);
        {
            QPainter p(&want);
            const QTransform t = disp.LastTransform();
            const QPointF at = t.map(QPointF(20, 30));
            const double ar = c.angle * M_PI / 180;
            const QPointF dir = t.map(QPointF(20 + std::cos(ar), 30 + std::sin(ar))) - at;
            const double em = c.height * rx::axisScale(t) * measure.emPerCap();
            const int px = std::max(1, int(std::lround(em)));
            QFont f = measure.font();
            f.setPixelSize(px);
            p.translate(at);
            p.rotate(std::atan2(dir.y(), dir.x()) * 180 / M_PI);
            p.setFont(f);
            p.scale(em / px * c.widthFactor, em / px);
            p.setPen(Qt::black);
            p.drawText(QPointF(0, 0), c.text);
        }
        int ink = 0, differ = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) {
                ink += want.pixel(x, y) != qRgb(255, 255, 255);
                differ += got.pixel(x, y) != want.pixel(x, y);
            }
        EXPECT_GT(ink, 0);
        EXPECT_EQ(differ, 0);
    }
}

TEST(RxDisplay, BackgroundExtentsAndKeepDrawColors)
{
    // A line across a 100 x 50 page, turned white through its pen.
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nLINE\n62\n2\n10\n0\n20\n25\n11\n100\n21\n25\n0\nPOINT\n10\n0\n20\n0\n0\nPOINT\n10\n100\n20\n50\n")));
    d.SetPenTableIndex(0, 0, -1, 0x00FFFFFF);
    TRxDisplay disp;
    disp.SetBackgroundColor(0x00FFFFFF);
    auto draw = [&] {
        QImage img(120, 70, QImage::Format_RGB32);
        img.fill(Qt::gray);
        HDC dc = CreateImageDC(img);
        disp.Draw(dc, &d, 0, 10, 10, 100, 50, 0, 0, 1, 1);
        DeleteDC(dc);
        return img;
    };
    QImage img = draw();
    EXPECT_EQ(img.pixelColor(60, 35), QColor(Qt::white));   // white on white: kept
    EXPECT_EQ(img.pixelColor(60, 12), QColor(Qt::white));   // background inside the rectangle
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::gray));      // outside: untouched
    disp.SetKeepDrawColors(0);
    img = draw();
    EXPECT_EQ(img.pixelColor(60, 35), QColor(Qt::black));   // drawn in the contrasting colour
    disp.SetBackgroundColor(0x00000080);                     // dark red background
    img = draw();
    EXPECT_EQ(img.pixelColor(60, 12), QColor(128, 0, 0));
    EXPECT_EQ(img.pixelColor(60, 35), QColor(Qt::white));
    disp.SetShowExtents(1);
    img = draw();
    int outline = 0;
    for (int x = 10; x < 110; ++x)
        outline += img.pixelColor(x, 10) != QColor(128, 0, 0);
    EXPECT_GT(outline, 20);   // a dashed frame along the top edge of the page
    disp.SetShowExtents(0);
    img = draw();
    outline = 0;
    for (int x = 10; x < 110; ++x)
        outline += img.pixelColor(x, 10) != QColor(128, 0, 0);
    EXPECT_LE(outline, 1);   // only the corner point
}

}  // namespace

TEST(RxDisplay, AHugeCircleBesideASmallOneDrawsWithBoundedSegments)
{
    // A radius far beyond any screen: its segment count must not overflow.
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nCIRCLE\n62\n3\n10\n50\n20\n50\n40\n20\n"
        "0\nCIRCLE\n62\n1\n10\n0\n20\n0\n40\n1e12\n")));
    double minX, minY, minZ, maxX, maxY, maxZ;
    d.GetMediaExtents(minX, minY, minZ, maxX, maxY, maxZ);
    TRxDisplay disp;
    Canvas c;
    disp.Draw(c.dc, &d, 0, 0, 0, 200, 150, 20 - minX, maxY - 80, 1, 1);   // world (20, 80) top left
    QImage img = c.done();
    double sx = 0, sy = 0;
    d.WorldToScreen(50, 30, sx, sy);   // bottom of the small circle
    ASSERT_TRUE(img.rect().contains(int(sx), int(sy)));
    bool green = false;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            green = green || img.pixelColor(int(sx) + dx, int(sy) + dy) == QColor(0, 255, 0);
    EXPECT_TRUE(green);
}

TEST(RxRender, CirclesMatchWholeArcsAndLabelsLeaveTheDrawingsTransform)
{
    // Whole circles take their turns from a table made once per paint: they must set the pixels
    // an arc through the same 360 degrees sets, for two sizes in one paint. Elements drawn after
    // a label (which sets a transform of its own) land where they land without it, whether the
    // painter draws the lines (printer, converter) or they are set into the pixels (display).
    auto paint = [](const QByteArray& entities, bool direct) {
        TRxDoc d;
        d.OpenStream(QVariant(fx::dxfWithEntities(entities)));
        QImage img(200, 150, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        rx::RenderOptions o;
        o.directLines = direct;
        rx::render(p, d, QTransform(1, 0, 0, -1, 10, 140), img.rect(), o);   // y up, 1 px per unit
        return img;
    };
    const QByteArray circles = "0\nCIRCLE\n10\n60\n20\n60\n40\n40\n0\nCIRCLE\n10\n150\n20\n30\n40\n2.5\n";
    const QByteArray arcs = "0\nARC\n10\n60\n20\n60\n40\n40\n50\n0\n51\n360\n"
                            "0\nARC\n10\n150\n20\n30\n40\n2.5\n50\n0\n51\n360\n";
    const QByteArray after = "0\nLINE\n10\n5\n20\n5\n11\n120\n21\n40\n" + circles +
        "0\nLWPOLYLINE\n90\n3\n70\n1\n10\n130\n20\n70\n10\n180\n20\n70\n10\n170\n20\n120\n";
    const QByteArray label = "0\nTEXT\n10\n20\n20\n130\n40\n9\n50\n20\n1\nR12\n";   // device (30, 10), turned
    const QRect labelBox(20, 0, 50, 25);
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "set into the pixels" : "drawn by the painter");
        EXPECT_EQ(paint(circles, direct), paint(arcs, direct));
        const QImage alone = paint(after, direct), labelled = paint(label + after, direct);
        int outside = 0, inside = 0, inked = 0;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x) {
                const bool differs = alone.pixel(x, y) != labelled.pixel(x, y);
                (labelBox.contains(x, y) ? inside : outside) += differs;
                inked += !labelBox.contains(x, y) && dark(alone, x, y);
            }
        EXPECT_EQ(outside, 0);
        EXPECT_GT(inside, 10) << "the label is drawn";
        EXPECT_GT(inked, 300) << "the elements after it are drawn";
    }
}

TEST(RxDisplay, LabelsKeptBetweenPaintsFollowTheDrawing)
{
    // A display keeps its labels' lines and glyphs between paints: another drawing's labels, a
    // kept label at another zoom and an underlined one (drawn as text) show as a fresh display
    // draws them.
    auto drawing = [](const QByteArray& text) {
        TRxDoc* d = new TRxDoc;
        d->OpenStream(QVariant(fx::dxfWithEntities("0\nTEXT\n10\n20\n20\n30\n40\n12\n1\n" + text + "\n")));
        return std::unique_ptr<TRxDoc>(d);
    };
    auto shot = [](TRxDisplay& disp, TRxDoc& d, double zoom) {
        Canvas cv;
        cv.img.fill(Qt::white);
        disp.Draw(cv.dc, &d, 0, 0, 0, 200, 150, 0, 0, zoom, zoom);
        return cv.done();
    };
    const auto a = drawing("R12345"), b = drawing("Wall 3"), c = drawing("%%uWall 3");
    TRxDisplay kept;
    const QImage first = shot(kept, *a, 1);
    for (auto [doc, zoom] : {std::pair{a.get(), 1.5}, {a.get(), 1.0}, {b.get(), 1.0}, {c.get(), 1.25}, {a.get(), 1.25}}) {
        TRxDisplay fresh;
        EXPECT_EQ(shot(kept, *doc, zoom), shot(fresh, *doc, zoom)) << zoom;
    }
    EXPECT_EQ(shot(kept, *a, 1), first);
    EXPECT_NE(shot(kept, *b, 1), first) << "another label";
}

TEST(RxRender, LabelsPreparedOnOtherThreadsDrawAsLabelsLaidOutInThePaint)
{
    // Labels laid out ahead on several threads (those in a part of the drawing first), one of
    // them after its document closed: a paint from them shows what a paint laying them out
    // shows, and nothing is left to prepare once every part ran; a stopped part leaves the rest.
    QByteArray ents;
    for (int i = 0; i < 60; ++i)
        ents += "0\nTEXT\n10\n" + QByteArray::number(10 + (i % 10) * 18) + "\n20\n" + QByteArray::number(10 + (i / 10) * 22) +
            "\n40\n" + QByteArray::number(4 + i % 5) + "\n50\n" + QByteArray::number(i * 7 % 40) + "\n1\n" +
            (i % 4 == 0 ? "office " : "R") + QByteArray::number(i) + "\n";
    auto doc = std::make_unique<TRxDoc>();
    doc->OpenStream(QVariant(fx::dxfWithEntities(ents)));
    const QTransform t = doc->ViewTransform(0, 0, 0, 0, 0, 1.2, 1.2);
    auto paint = [&](const std::shared_ptr<rx::LabelCache>& labels) {
        QImage img(240, 180, QImage::Format_RGB32);
        QPainter p(&img);
        rx::RenderOptions o;
        o.directLines = true;
        o.labels = labels;
        rx::render(p, *doc, t, img.rect(), o);
        return img;
    };
    const QRectF part(0, 0, 60, 40);
    const std::function<bool()> go = [] { return true; }, halt = [] { return false; };

    const auto stopped = rx::makeLabelCache();
    auto work = rx::labelsToPrepare(*doc, stopped, part);
    ASSERT_TRUE(work);
    rx::prepareLabels(*work, 0, 1, halt);
    EXPECT_TRUE(rx::labelsToPrepare(*doc, stopped, part));

    const auto kept = rx::makeLabelCache();
    work = rx::labelsToPrepare(*doc, kept, part);
    ASSERT_TRUE(work);
    {
        std::vector<std::thread> parts;
        for (int k = 0; k < 3; ++k)
            parts.emplace_back([&, k] { rx::prepareLabels(*work, k, 4, go); });
        for (std::thread& th : parts)
            th.join();
    }
    EXPECT_TRUE(rx::labelsToPrepare(*doc, kept, part)) << "a part is left";
    const QByteArray opened = fx::dxfWithEntities(ents);
    doc->Close();
    std::thread([&] { rx::prepareLabels(*work, 3, 4, go); }).join();   // the work holds the model
    doc->OpenStream(QVariant(opened));
    work = rx::labelsToPrepare(*doc, kept, part);
    ASSERT_TRUE(work) << "a drawing opened again is another";
    std::thread([&] { rx::prepareLabels(*work, 0, 1, go); }).join();
    EXPECT_FALSE(rx::labelsToPrepare(*doc, kept, part));
    const QImage laidOut = paint(nullptr);
    EXPECT_EQ(paint(kept), laidOut);
    EXPECT_GT(inkOf(laidOut), 800);
}

TEST(RxDisplay, WorkLeftInTheBackgroundNeitherOutlivesTheDisplayNorTheModel)
{
    // A paint leaves labels to lay out and the bands' stores (the device's size) to touch in the
    // background. The document closes or the display goes right after it (the sanitizers see
    // what is touched too late), or a paint in bands stops the work and draws what one paint does.
    QByteArray ents;
    for (int i = 0; i < 3000; ++i)
        ents += "0\nTEXT\n10\n" + QByteArray::number(i % 60 * 4) + "\n20\n" + QByteArray::number(i / 60 * 4) +
            "\n40\n2\n1\nL" + QByteArray::number(i) + "\n";
    const QByteArray drawing = fx::dxfWithEntities(ents);
    constexpr int kW = 320, kH = 240;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TRxDoc d;
        d.OpenStream(QVariant(drawing));
        auto disp = std::make_unique<TRxDisplay>();
        QImage device(1600, 1200, QImage::Format_RGB32);
        HDC dc = CreateImageDC(device);
        disp->Draw(dc, &d, 0, 0, 0, kW, kH, 0, 0, 0.3, 0.3);
        if (round == 1)
            d.Close();
        if (round % 2 == 0) {
            disp->Draw(dc, &d, 0, 0, 0, kW, kH, 20, 20, 2, 2);
            QImage want(kW, kH, QImage::Format_RGB32);
            {
                QPainter p(&want);
                rx::RenderOptions one;
                one.directLines = true;
                rx::render(p, d, disp->LastTransform(), want.rect(), one);
            }
            EXPECT_EQ(device.copy(0, 0, kW, kH), want);
            EXPECT_GT(inkOf(want), 2000);
        }
        disp.reset();
        DeleteDC(dc);
    }
}
