// Measuring a plan drawn at 1:100 through the viewer frame's mouse events, as a drawing with
// snapping and as a 400 dpi scan of the same plan, and calibrating the scan against its line.
#include "engine/rxsnap.h"
#include "tests/engine/fixtures.h"
#include "tests/viewer/view/framefixture.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/measurecalc.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The plan in millimetres on the sheet: a line of 123.45 mm and a rectangle of 30 x 40 mm, that
// is 12,345 mm and 3,000 x 4,000 mm at 1:100.
const QPointF kLine[2] = {{10, 10}, {133.45, 10}};
const QPointF kRect[4] = {{10, 30}, {40, 30}, {40, 70}, {10, 70}};
constexpr double kScale = 100;
constexpr int kDpi = 400;
constexpr double kPixelAtScaleMm = 25.4 / kDpi * kScale;   // one pixel of the scan, 6.35 mm
constexpr double kShownStep = 0.01;                         // results are shown to 2 decimals

QByteArray dxfLine(QPointF a, QPointF b)
{
    return QStringLiteral("0\nLINE\n8\n0\n10\n%1\n20\n%2\n11\n%3\n21\n%4\n")
        .arg(a.x(), 0, 'f', 3).arg(a.y(), 0, 'f', 3).arg(b.x(), 0, 'f', 3).arg(b.y(), 0, 'f', 3)
        .toLatin1();
}

QByteArray planDxf()
{
    QByteArray entities = dxfLine(kLine[0], kLine[1]);
    for (int i = 0; i < 4; ++i)
        entities += dxfLine(kRect[i], kRect[(i + 1) % 4]);
    return fx::dxfWithEntities(entities);
}

// The scan: black lines on white, y downwards, in pixels of kDpi.
QPointF scanPixel(QPointF mm) { return mm * (kDpi / 25.4); }

QImage planScan()
{
    QImage img(int(150 * kDpi / 25.4), int(80 * kDpi / 25.4), QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setDotsPerMeterX(int(std::lround(kDpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(kDpi / 0.0254)));
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 3));
    p.drawLine(scanPixel(kLine[0]), scanPixel(kLine[1]));
    QPolygonF r;
    for (QPointF c : kRect)
        r << scanPixel(c);
    p.drawPolygon(r);
    return img;
}

struct Units {
    const char* text;
    double mm;
};
const Units kUnits[] = {{"mm", 1}, {"m", 1000}, {"inch", 25.4}};

class MeasureAccuracy : public FrameFixture {
protected:
    MeasureAccuracy() : FrameFixture("measureacc") {}

    // A click in pick-point mode at the screen point of a document point, Off pixels beside it.
    void pickAt(QPointF world, QPoint off = {})
    {
        double sx = 0, sy = 0;
        image().RxDoc()->WorldToScreen(world.x(), world.y(), sx, sy);
        const int x = int(std::lround(sx)) + off.x(), y = int(std::lround(sy)) + off.y();
        frame->FraImgMouseMove(Qt::NoButton, Qt::NoModifier, x, y);
        frame->FraImgMouseDown(Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, x, y);
        frame->FraImgMouseUp(Qt::LeftButton, Qt::NoButton, Qt::NoModifier, x, y);
    }
    void closePolygon() { frame->FraImgMouseUp(Qt::RightButton, Qt::NoButton, Qt::NoModifier, 5, 5); }

    TMeasureResult measure(EPointListType type, double showMm)
    {
        TMeasureScales s = MeasureScalesOf(*image().RxDoc());
        s.ScaleX = s.ScaleY = kScale;
        s.ShowUnitMm = showMm;
        const std::optional<TMeasureResult> r = CalculateMeasurement(image().MeasurePoints().CurrentPolygon(), type, s);
        EXPECT_TRUE(r);
        return r.value_or(TMeasureResult{});
    }
    void SetUp() override
    {
        FrameFixture::SetUp();
        TVelmorViewerRegister reg;
        reg.SetEnableSnap(true);
        reg.SetSnapToTypes(rx::snapEndpoint);
        frame->GetRegValues(false);
        CommandEntries().MeasurementResultsDialog = [](TMeasurementDialogRequest&) {};
    }
};

}  // namespace

TEST_F(MeasureAccuracy, DrawingWithSnappedEndpointsIsExact)
{
    ASSERT_TRUE(frame->FileOpen(write("plan.dxf", planDxf())));
    frame->acMeasure->trigger();
    ASSERT_EQ(frame->MouseLeftState(), stPickPoint);
    // Each click lands a few pixels beside the end point; the snap puts it on the end point.
    pickAt(kLine[0], {3, -2});
    pickAt(kLine[1], {-2, 3});
    closePolygon();
    for (const Units& u : kUnits) {
        const TMeasureResult r = measure(eptLines, u.mm);
        ASSERT_EQ(r.Rows.size(), 1u);
        EXPECT_NEAR(r.Distance, 12345 / u.mm, std::max(0.01 / u.mm, kShownStep) + 1e-9) << u.text;
    }
    for (QPointF c : kRect)
        pickAt(c, {2, 2});
    closePolygon();
    ASSERT_EQ(image().MeasurePoints().CurrentPolygon().size(), 4u);
    for (const Units& u : kUnits) {
        const TMeasureResult r = measure(eptArea, u.mm);
        EXPECT_NEAR(r.Area, 12e6 / (u.mm * u.mm), 1e-6 * 12e6 / (u.mm * u.mm)) << u.text;
        ASSERT_EQ(r.Rows.size(), 4u);
        EXPECT_NEAR(r.Rows[1].Distance, 4000 / u.mm, std::max(0.01 / u.mm, kShownStep) + 1e-9) << u.text;
    }
}

TEST_F(MeasureAccuracy, ScanIsWithinAPixelAndCalibratesToTheDrawingScale)
{
    const QString path = fx::path(dir, "plan.png");
    ASSERT_TRUE(planScan().save(path));
    frame->resize(2600, 1500);   // about one screen pixel a scan pixel
    ASSERT_TRUE(frame->FileOpen(path));
    ASSERT_EQ(image().RxDoc()->DPI(), kDpi);
    frame->acMeasure->trigger();
    pickAt(scanPixel(kLine[0]));
    pickAt(scanPixel(kLine[1]));
    closePolygon();
    for (const Units& u : kUnits)
        EXPECT_NEAR(measure(eptLines, u.mm).Distance, 12345 / u.mm, (kPixelAtScaleMm + 0.01) / u.mm) << u.text;

    for (QPointF c : kRect)
        pickAt(scanPixel(c));
    closePolygon();
    const double worst = (3000 + kPixelAtScaleMm) * (4000 + kPixelAtScaleMm) - 12e6;
    for (const Units& u : kUnits)
        EXPECT_NEAR(measure(eptArea, u.mm).Area, 12e6 / (u.mm * u.mm), worst / (u.mm * u.mm)) << u.text;

    // Calibrating: two points on the line of known length; the second opens the settings with
    // the scale found.
    double calibrated = 0;
    CommandEntries().MeasurementSettingsDialog = [&](TMeasurementDialogRequest& r) {
        calibrated = r.scaleX;
        return false;
    };
    image().EmptyCalibratePoints();
    image().SetCalibrateLength(12345);
    image().SetInCalibratemode(true);
    pickAt(scanPixel(kLine[0]));
    pickAt(scanPixel(kLine[1]));
    EXPECT_FALSE(image().InCalibratemode());
    EXPECT_NEAR(calibrated, kScale, kScale * 0.001);
    EXPECT_TRUE(image().CalibratePoints().empty()) << "the settings take the calibration over";
}
