// Measure and calibration points of the image frame on a generated raster of known resolution.
#include "viewer/view/fracviewimg.h"

#include "engine/rxdoc.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"

#include "tests/support/sandbox.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The picture is 400 x 300 pixels, so the fixture's frame of the same size holds it at zoom 1.
QString writePng(int dpi)
{
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::white);
    // Resolution is set in whole dots per metre: 200 / 0.0254 = 7874.02 becomes 7874, which is
    // 199.9996 dpi. The calibration test compares to 1e-9, so it holds only when the loaded
    // document takes this as 200 dpi again.
    img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    const QString path = QString::fromStdString((testsupport::makeTempDir("imgmeasure") / "plan.png").string());
    EXPECT_TRUE(img.save(path));
    return path;
}

struct MeasureFrameTest : ::testing::Test {
    // Declared before the frame, so the frame, which is bound to this document, is destroyed
    // first.
    TRxDoc doc;
    std::unique_ptr<TFraCViewImg> frame;

    void SetUp() override
    {
        frame = std::make_unique<TFraCViewImg>();
        frame->resize(400, 300);
        doc.Open(writePng(200));
        frame->SetDoc(&doc);
    }
    // Adding takes the pointer position last set, hence the two steps. The result of DoAddMousePos
    // is dropped here; a test that checks it makes both calls itself.
    void pick(double x, double y)
    {
        frame->DoSetMousePosWorld(x, y, false);
        frame->DoAddMousePos();
    }
    // A closed triangle and an open polygon of two points after it.
    void pickTwoPolygons()
    {
        // The triangle takes indexes 0 to 2 and closing it adds no point, so the polygon being
        // measured starts at index 3 and has two points.
        pick(0, 0);
        pick(10, 0);
        pick(10, 10);
        frame->DoClosePolygon();
        pick(20, 20);
        pick(30, 30);
    }
};

}  // namespace

TEST_F(MeasureFrameTest, PolygonsFollowOneAnotherAndNoPointIsNeverAdded)
{
    frame->DoNilMousePos();
    EXPECT_EQ(frame->DoAddMousePos(), 0);
    EXPECT_TRUE(frame->MeasurePoints().Points().empty());

    pickTwoPolygons();
    EXPECT_EQ(frame->MeasurePoints().StartPos(), 3);
    EXPECT_EQ(frame->MeasurePoints().CurrentPolygon().size(), 2u);

    frame->ClearMeasurePoints();
    EXPECT_TRUE(frame->MeasurePoints().Points().empty());
    // The last pick left the pointer at (30, 30), so this shows that clearing the points forgets
    // the pointer position too.
    EXPECT_EQ(frame->MousePos(), QPointF(-1, -1));

    pick(1, 1);
    frame->SetDoc(&doc);   // binding forgets the points
    EXPECT_TRUE(frame->MeasurePoints().Points().empty());
}

TEST_F(MeasureFrameTest, CalibrationGivesTheScaleAtTheSecondPoint)
{
    frame->EmptyCalibratePoints();
    // The true length between the two points to come; divided by the 12.7 mm they lie apart on the
    // sheet, it gives a scale of about 78.74.
    frame->SetCalibrateLength(1000);
    frame->SetInCalibratemode(true);
    pick(50, 50);
    // -1 stands for "no scale", which is how a calibration with one point reads.
    EXPECT_EQ(frame->GetMeasureScale(), -1);   // one point
    EXPECT_TRUE(frame->InCalibratemode());
    frame->DoSetMousePosWorld(150, 50, false);
    EXPECT_EQ(frame->DoAddMousePos(), 1);
    EXPECT_FALSE(frame->InCalibratemode());
    // 100 px at 200 dpi are 12.7 mm on the sheet.
    EXPECT_NEAR(frame->GetMeasureScale(), 1000 / 12.7, 1e-9);
    EXPECT_TRUE(frame->MeasurePoints().Points().empty());   // calibration points are no measure points

    // Identical points give no scale, never an infinite one.
    frame->EmptyCalibratePoints();
    // The second point of the first calibration ended the mode by itself, so it has to be switched
    // on again.
    frame->SetInCalibratemode(true);
    pick(50, 50);
    frame->DoSetMousePosWorld(50, 50, false);
    EXPECT_EQ(frame->DoAddMousePos(), 1);
    EXPECT_EQ(frame->GetMeasureScale(), -1);
}

TEST_F(MeasureFrameTest, RubberLineOfACalibrationFollowsThePointer)
{
    const auto settledShot = [&] {
        // A handled event can queue further ones, such as a repaint after a resize, so one round
        // may not be enough.
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        return frame->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    frame->show();
    // The picture is dropped; the call is there for its paint, since ScreenToWorld below answers
    // for the view as painted.
    settledShot();
    // The red byte is the lowest one here, while the pixels read below hold it above green and
    // blue.
    frame->SetSnapColor(0x0000FF);   // red
    frame->SetInCalibratemode(true);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Both ends lie on row 150, at x 20 and 300, so the line is level and pixel (160, 150) is its
    // middle.
    doc.ScreenToWorld(20, 150, x1, y1);
    doc.ScreenToWorld(300, 150, x2, y2);
    pick(x1, y1);
    // The second position is only set, not added: the line must reach the pointer before the
    // calibration is complete.
    frame->DoSetMousePosWorld(x2, y2, false);
    EXPECT_EQ(settledShot().pixel(160, 150), 0xFFFF0000u);
    frame->EmptyCalibratePoints();
    EXPECT_NE(settledShot().pixel(160, 150), 0xFFFF0000u);
}

// The results dialog gets the polygon being measured with the frame's units, scales and totals;
// "Done" keeps the totals it hands back, "Clear accumulated" forgets them and the points.
TEST_F(MeasureFrameTest, ResultsKeepTheirTotalsOnDoneAndForgetThemOnClear)
{
    std::vector<TMeasurementResultsRequest> seen;
    bool done = true;
    CommandEntries().MeasurementResultsDialog = [&](TMeasurementResultsRequest& r) {
        // The copy is taken before the totals grow, so each entry of seen holds what the frame
        // passed in, not what the dialog handed back.
        seen.push_back(r);
        r.accumulatedArea += 6;
        r.accumulatedDistance += 2;
        return done;
    };
    pickTwoPolygons();
    frame->DoShowMeasureResults(TVmUnit(1000, "m", 7), 50, 60, true);
    frame->DoShowMeasureResults(std::nullopt, -1, -1, false);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].points.size(), 2u) << "only the polygon being measured";
    EXPECT_EQ(seen[0].points[0].X, 20);
    EXPECT_EQ(seen[0].measureType, eptLines);
    ASSERT_TRUE(seen[0].drawingUnit);
    EXPECT_EQ(seen[0].drawingUnit->UnitText(), "m");
    EXPECT_EQ(seen[0].scaleX, 50);
    EXPECT_EQ(seen[0].scaleY, 60);
    EXPECT_TRUE(seen[0].addCurrentAreaToAccumulated);
    EXPECT_EQ(seen[1].accumulatedArea, 6) << "the totals of the first dialog go into the next";
    EXPECT_FALSE(seen[1].drawingUnit);
    // Two dialogs answered with "Done", each adding 6 and 2: 0 + 6 + 6 = 12 and 0 + 2 + 2 = 4.
    EXPECT_EQ(frame->AccumulatedArea(), 12);
    EXPECT_EQ(frame->AccumulatedDistance(), 4);

    done = false;
    // The hook raises the totals to 18 and 6 here as well, but returns false, so the frame drops
    // them and goes back to 0.
    frame->DoShowMeasureResults(std::nullopt, -1, -1, true);
    EXPECT_EQ(frame->AccumulatedArea(), 0);
    EXPECT_EQ(frame->AccumulatedDistance(), 0);
    EXPECT_TRUE(frame->MeasurePoints().Points().empty());

    frame->SetDoc(nullptr);
    frame->DoShowMeasureResults(std::nullopt, -1, -1, true);
    EXPECT_EQ(seen.size(), 3u) << "no dialog without a document";
    // The hook refers to seen and done, which are locals of this test, so it is taken out before
    // they go.
    CommandEntries().Reset();
}
