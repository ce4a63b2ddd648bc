// Measuring a plan drawn at 1:100 through the viewer frame's mouse events and the real settings,
// calibration and results dialogs, as a drawing with snapping and as a 400 dpi scan of the same
// plan, and calibrating the scan against its line.
#include "engine/rxsnap.h"
#include "tests/engine/fixtures.h"
#include "tests/viewer/view/framefixture.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/formmeasurementresults.h"
#include "viewer/view/formmeasurementsettings.h"
#include "viewer/view/measurementdialogs.h"
#include "viewer/view/tafsettingsframe.h"
#include "engine/rxredline.h"
#include "viewer/services/rxenginecontrol.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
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

// What the results dialog showed in one unit.
struct Shown {
    double distance = 0, area = 0;
    std::vector<double> rows;
};

double numberOf(const QString& text) { return ui::StrToFloat(text.section(QLatin1Char(' '), 0, 0)); }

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
    // The right click that closes the polygon; the results dialog reads it in every unit.
    std::vector<Shown> closePolygon()
    {
        shown.clear();
        frame->FraImgMouseUp(Qt::RightButton, Qt::NoButton, Qt::NoModifier, 5, 5);
        EXPECT_EQ(shown.size(), std::size(kUnits));
        return shown;
    }
    void SetUp() override
    {
        FrameFixture::SetUp();
        TVelmorViewerRegister reg;
        reg.SetEnableSnap(true);
        reg.SetSnapToTypes(rx::snapEndpoint);
        frame->GetRegValues(false);
        InstallMeasurementDialogEntries();
    }
    // The real dialogs, answered as a user would: the settings with a drawing in mm at Scale
    // (or the scale they show, or a calibration against CalibrateMm), the results read in each
    // unit and closed with "Done".
    int answer(const ui::ModalRequest& r)
    {
        if (auto* s = qobject_cast<TFrmMeasurementSettings*>(r.dialog)) {
            ++settingsShown;
            settingsScaleText = s->FraTafSettings->cbScaleX->currentText();
            if (calibrateMm > 0) {
                s->btnCalibrate->click();
                return s->result();
            }
            s->FraTafSettings->cbUnits->setCurrentIndex(0);
            if (!scaleText.isEmpty()) {
                s->FraTafSettings->cbScaleX->setEditText(scaleText);
                s->FraTafSettings->cbScaleY->setEditText(scaleText);
            }
            s->btnOKClick();
            return s->result();
        }
        if (auto* c = qobject_cast<TFrmCalibrate*>(r.dialog)) {
            c->edDistance->setText(ui::FloatToStr(calibrateMm));
            c->cbUnits->setCurrentIndex(0);
            calibrateMm = 0;
            c->btnOKClick();
            return c->result();
        }
        if (auto* d = qobject_cast<TFrmMeasurementResults*>(r.dialog)) {
            for (int i = 0; i < int(std::size(kUnits)); ++i) {
                d->cbShowInUnits->setCurrentIndex(i);
                EXPECT_TRUE(d->lbDistanceValue->text().endsWith(QString(" ") + kUnits[i].text));
                Shown one{numberOf(d->lbDistanceValue->text()), numberOf(d->lbAreaValue->text()), {}};
                for (int row = 0; row < d->lwPoints->topLevelItemCount(); ++row)
                    one.rows.push_back(numberOf(d->lwPoints->topLevelItem(row)->text(1)));
                shown.push_back(one);
            }
            d->btnDone->click();
            return d->result();
        }
        ADD_FAILURE() << "unexpected dialog " << r.className.toStdString();
        return int(ui::mrCancel);
    }

    ui::Script<ui::ModalRequest, int> modal{ui::ModalDialogs(), [this](const ui::ModalRequest& r) { return answer(r); }};
    std::vector<Shown> shown;
    int settingsShown = 0;
    QString settingsScaleText;
    QString scaleText = QStringLiteral("100");
    double calibrateMm = 0;
};

}  // namespace

TEST_F(MeasureAccuracy, DrawingWithSnappedEndpointsIsExact)
{
    ASSERT_TRUE(frame->FileOpen(write("plan.dxf", planDxf())));
    frame->miRedMeasureSettings->trigger();
    ASSERT_EQ(frame->TafScaleX(), kScale);
    frame->acMeasure->trigger();
    ASSERT_EQ(frame->MouseLeftState(), stPickPoint);
    // Each click lands a few pixels beside the end point; the snap puts it on the end point.
    pickAt(kLine[0], {3, -2});
    pickAt(kLine[1], {-2, 3});
    std::vector<Shown> r = closePolygon();
    for (std::size_t i = 0; i < r.size(); ++i) {
        ASSERT_EQ(r[i].rows.size(), 1u);
        EXPECT_NEAR(r[i].distance, 12345 / kUnits[i].mm, std::max(0.01 / kUnits[i].mm, kShownStep) + 1e-9)
            << kUnits[i].text;
    }
    // The area through the markup's measure-area tool; the scale is set, so no question first.
    frame->miAreaMeasure->trigger();
    for (QPointF c : kRect)
        pickAt(c, {2, 2});
    r = closePolygon();
    EXPECT_EQ(settingsShown, 1);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const double mm2 = kUnits[i].mm * kUnits[i].mm;
        EXPECT_NEAR(r[i].area, 12e6 / mm2, std::max(1e-6 * 12e6 / mm2, kShownStep)) << kUnits[i].text;
        ASSERT_EQ(r[i].rows.size(), 4u);
        EXPECT_NEAR(r[i].rows[1], 4000 / kUnits[i].mm, std::max(0.01 / kUnits[i].mm, kShownStep) + 1e-9)
            << kUnits[i].text;
    }
}

TEST_F(MeasureAccuracy, ScanIsWithinAPixelAndCalibratesToTheDrawingScale)
{
    const QString path = fx::path(dir, "plan.png");
    ASSERT_TRUE(planScan().save(path));
    frame->resize(2600, 1500);   // about one screen pixel a scan pixel
    ASSERT_TRUE(frame->FileOpen(path));
    ASSERT_EQ(image().RxDoc()->DPI(), kDpi);
    frame->miAreaMeasure->trigger();   // no scale yet: the settings come first
    ASSERT_EQ(settingsShown, 1);
    for (QPointF c : kRect)
        pickAt(scanPixel(c));
    std::vector<Shown> r = closePolygon();
    const double worst = (3000 + kPixelAtScaleMm) * (4000 + kPixelAtScaleMm) - 12e6;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const double mm2 = kUnits[i].mm * kUnits[i].mm;
        EXPECT_NEAR(r[i].area, 12e6 / mm2, worst / mm2 + kShownStep) << kUnits[i].text;
    }

    // Calibrating: the settings' "Calibrate" with the known length, two points on the line, and
    // the settings back with the scale found.
    calibrateMm = 12345;
    frame->miRedMeasureSettings->trigger();
    ASSERT_TRUE(image().InCalibratemode());
    ASSERT_EQ(image().CalibrateLength(), 12345);
    scaleText.clear();   // the user takes the scale the calibration shows
    pickAt(scanPixel(kLine[0]));
    pickAt(scanPixel(kLine[1]));
    EXPECT_FALSE(image().InCalibratemode());
    ASSERT_EQ(settingsShown, 3);
    EXPECT_NEAR(ui::StrToFloat(settingsScaleText), kScale, kScale * 0.001);
    EXPECT_NEAR(frame->TafScaleX(), kScale, kScale * 0.001);
    EXPECT_NEAR(frame->TafScaleY(), kScale, kScale * 0.001);
    EXPECT_TRUE(image().CalibratePoints().empty()) << "the settings take the calibration over";

    // The line measured at the calibrated scale.
    frame->acMeasure->trigger();
    ASSERT_EQ(frame->MouseLeftState(), stPickPoint);
    pickAt(scanPixel(kLine[0]));
    pickAt(scanPixel(kLine[1]));
    r = closePolygon();
    for (std::size_t i = 0; i < r.size(); ++i)
        EXPECT_NEAR(r[i].distance, 12345 / kUnits[i].mm, (kPixelAtScaleMm + 0.01) / kUnits[i].mm + kShownStep)
            << kUnits[i].text;
}

TEST_F(MeasureAccuracy, DimensionToolOnTheScanDrawsTheLineByTwoClicks)
{
    ui::setUserLocale(QLocale(QLocale::English));
    const QString path = fx::path(dir, "plan.png");
    ASSERT_TRUE(planScan().save(path));
    frame->resize(2600, 1500);   // about one screen pixel a scan pixel
    ASSERT_TRUE(frame->FileOpen(path));
    frame->RedButton(TFraCViewBtn::tbRedMeasure)->click();   // the settings come first: 1:100, mm
    ASSERT_EQ(settingsShown, 1);
    ASSERT_EQ(frame->MouseLeftState(), stPickPoint);
    const std::shared_ptr<TRxRedline> markup = GetRxRedline();
    // The markup's length in millimetres, from the display unit the settings left it.
    const auto shownLength = [&] {
        const QString s = markup->StatusMessage();
        for (const Units& u : kUnits)
            if (s == "Length: " + s.mid(8).section(' ', 0, 0) + ' ' + u.text)
                return numberOf(s.mid(8)) * u.mm;
        ADD_FAILURE() << s.toStdString();
        return 0.0;
    };
    const double shownStepMm = 10;   // two decimals of the largest unit, the metre
    const auto redAt = [&](QPointF world) {
        double sx = 0, sy = 0;
        image().RxDoc()->WorldToScreen(world.x(), world.y(), sx, sy);
        image().viewport()->repaint();
        const QRgb c = image().viewport()->grab().toImage().pixel(int(std::lround(sx)), int(std::lround(sy)));
        return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
    };
    const QPointF middle = scanPixel((kLine[0] + kLine[1]) / 2);
    ASSERT_FALSE(redAt(middle));

    pickAt(scanPixel(kLine[0]));
    pickAt(scanPixel(kLine[1]));
    EXPECT_NEAR(shownLength(), 12345, kPixelAtScaleMm + shownStepMm) << "the line just drawn";
    EXPECT_TRUE(redAt(middle)) << "the dimension line is drawn";
    // The next two clicks draw the next line, as the results take the points in pairs.
    pickAt(scanPixel(kRect[1]));
    pickAt(scanPixel(kRect[2]));
    EXPECT_NEAR(shownLength(), 4000, kPixelAtScaleMm + shownStepMm);
    std::vector<Shown> r = closePolygon();
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0].rows.size(), 2u);
    EXPECT_NEAR(r[0].rows[0], 12345, kPixelAtScaleMm + kShownStep) << "the results measure the same lines";
    EXPECT_NEAR(r[0].rows[1], 4000, kPixelAtScaleMm + kShownStep);
}
