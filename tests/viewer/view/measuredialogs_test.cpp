// The measurement results, settings and calibration dialogs, driven through their controls, and
// their command entries as the viewer frame calls them.
#include "engine/rxdoc.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"
#include "viewer/view/formmeasurementresults.h"
#include "viewer/view/formmeasurementsettings.h"
#include "viewer/view/measurementdialogs.h"
#include "viewer/view/tafsettingsframe.h"
#include "viewer/view/taffile.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;
using ModalScript = ui::Script<ui::ModalRequest, int>;

// Millimetres per unit, the text shown, and the code under which the unit is stored. The code is
// not the position in the combo boxes, which list mm, m and inch as 0, 1 and 2.
const TVmUnit kMm(1, "mm", 5), kM(1000, "m", 7), kInch(25.4, "inch", 1);

// Each test gets its own directory and document. The dialogs are built on the stack and driven by
// direct calls, so no event loop runs, and message boxes and nested dialogs are answered by
// scripts.
struct MeasureDialogs : ::testing::Test {
    std::filesystem::path dir = testsupport::makeTempDir("measuredlg");
    TRxDoc doc;

    void SetUp() override { SetRxEngineEnabled(true); }
    // Command entries, locale and engine state belong to the process, so they are put back here
    // even when a test stops at a failed assertion.
    void TearDown() override
    {
        CommandEntries().Reset();
        ui::setUserLocale(QLocale::c());
        SetRxEngineEnabled(false);
    }
    // A white raster page at Dpi.
    QString openScan(int dpi, const char* name = "scan.png")
    {
        QImage img = fx::boxImage(300, 200, QRect(0, 0, 0, 0));
        // The image keeps its resolution as whole dots per metre. 254 dpi is exactly 10000, but
        // 200 dpi is 7874.016 and is stored as 7874.
        img.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        img.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
        const QString p = fx::path(dir, name);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(img.save(p));
        doc.Open(p);
        // Proves that the resolution survives the trip through dots per metre; the lengths in the
        // tests are worked out from it.
        EXPECT_EQ(doc.DPI(), dpi);
        return p;
    }
    // The default drawing is one line from (0,0) to (10,10) on layer 0. The tests pass their own
    // points, so its content does not enter the measurements.
    QString openDrawing(const QByteArray& dxf = fx::dxfWithEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n10\n21\n10\n"))
    {
        const QString p = fx::path(dir, "plan.dxf");
        fx::writeFile(p, dxf);
        doc.Open(p);
        // A resolution of 0 is what marks the page as a vector drawing.
        EXPECT_EQ(doc.DPI(), 0);
        return p;
    }
    static std::vector<TPointEx> points(std::initializer_list<std::pair<double, double>> xy)
    {
        std::vector<TPointEx> v;
        for (auto [x, y] : xy)
            v.push_back(PointEx(x, y));
        return v;
    }
    // Reads the list as the user sees it, caption and formatted length, so rounding and unit text
    // are checked as well.
    static std::vector<std::pair<QString, QString>> rows(const TFrmMeasurementResults& d)
    {
        std::vector<std::pair<QString, QString>> r;
        for (int i = 0; i < d.lwPoints->topLevelItemCount(); ++i)
            r.emplace_back(d.lwPoints->topLevelItem(i)->text(0), d.lwPoints->topLevelItem(i)->text(1));
        return r;
    }
};

using Rows = std::vector<std::pair<QString, QString>>;

TEST_F(MeasureDialogs, ResultsListLinesAndPolygonEdgesInTheDisplayUnit)
{
    openDrawing();
    // Lines in pairs, the fifth point left over; an area with its closing edge; two points of
    // an area give one edge and no area.
    struct Case {
        const char* what;
        EPointListType type;
        std::vector<TPointEx> pts;
        Rows rows;
        const char *distance, *area;
    } cases[] = {
        {"lines", eptLines, points({{0, 0}, {3, 4}, {10, 10}, {10, 12}, {50, 50}}),
         {{"1 - 2", "5 mm"}, {"3 - 4", "2 mm"}}, "7 mm", "0 mm²"},
        {"triangle", eptArea, points({{0, 0}, {4, 0}, {0, 3}}),
         {{"1 - 2", "4 mm"}, {"2 - 3", "5 mm"}, {"3 - 1", "3 mm"}}, "0 mm", "6 mm²"},
        {"two points", eptArea, points({{0, 0}, {4, 0}}), {{"1 - 2", "4 mm"}}, "0 mm", "0 mm²"},
    };
    for (const Case& c : cases) {
        TFrmMeasurementResults d(nullptr, c.pts, &doc, c.type);
        // Called by hand because the dialog is never executed; the rows and totals are filled from
        // here.
        d.FormShow();
        EXPECT_EQ(rows(d), c.rows) << c.what;
        EXPECT_EQ(d.lbDistanceValue->text(), c.distance) << c.what;
        EXPECT_EQ(d.lbAreaValue->text(), c.area) << c.what;
    }
}

TEST_F(MeasureDialogs, ResultsConvertARasterPageWithScaleAndUnits)
{
    openScan(254);
    // Has to come before the dialog is built, since the constructor selects the stored unit.
    TVelmorViewerRegister().SetShowResultsInUnit(7);   // the unit chosen last time: m
    TFrmMeasurementResults d(nullptr, points({{0, 0}, {1000, 0}}), &doc, eptLines);
    d.SetScaleX(100);
    d.SetScaleY(100);
    d.SetDrawingUnitScale(&kMm);
    d.FormShow();
    EXPECT_EQ(d.cbShowInUnits->currentText(), "m");
    // 1000 px at 254 dpi are 100 mm on the sheet, and at 1:100 that makes 10000 mm.
    EXPECT_EQ(rows(d), (Rows{{"1 - 2", "10 m"}}));
    d.cbShowInUnits->setCurrentIndex(2);   // inch
    // 10000 / 25.4 is 393.70, and the trailing zero is dropped.
    EXPECT_EQ(rows(d), (Rows{{"1 - 2", "393.7 inch"}}));
    // Drawn in inch: the same pixels are 25.4 times as long.
    d.SetDrawingUnitScale(&kInch);
    // Choosing another entry is what triggers the new calculation with the drawing unit set just
    // before.
    d.cbShowInUnits->setCurrentIndex(1);
    EXPECT_EQ(rows(d), (Rows{{"1 - 2", "254 m"}}));
    d.btnDone->click();
    EXPECT_EQ(d.result(), ui::mrOk);
    // The code of the unit shown at the end is kept, not that of the inch selected in between.
    EXPECT_EQ(TVelmorViewerRegister().ShowResultsInUnit(), 7);
}

TEST_F(MeasureDialogs, RunningTotalsAddAndFollowTheUnit)
{
    openScan(254);   // ten pixels a millimetre: a square of 10,000 pixels is 1,000,000 mm²
    const auto square = points({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    TFrmMeasurementResults d(nullptr, square, &doc, eptArea);
    // The carried totals must be in place before FormShow, which adds the current measurement to
    // them.
    d.SetAccumulatedArea(1e6);
    d.SetAccumulatedDistance(50);
    d.FormShow();
    EXPECT_EQ(d.lbAreaValue->text(), "1000000 mm²");
    EXPECT_EQ(d.lbAccumulatedAreaValue->text(), "2000000 mm²") << "the current area is added once";
    // An area measurement has a distance of 0, so the carried 50 stays as it is.
    EXPECT_EQ(d.lbAccumulatedDistanceValue->text(), "50 mm");
    // Carried and current values both follow the unit: the areas shrink by 1000², giving 1 + 1 =
    // 2, and the distance by 1000, giving 0.05.
    d.cbShowInUnits->setCurrentIndex(1);
    EXPECT_EQ(d.lbAreaValue->text(), "1 m²");
    EXPECT_EQ(d.lbAccumulatedAreaValue->text(), "2 m²");
    EXPECT_EQ(d.lbAccumulatedDistanceValue->text(), "0.05 m");
    EXPECT_DOUBLE_EQ(d.AccumulatedArea(), 2);
    // If a unit change took the shown total as the carried one, the current area would be added
    // again at each switch and this would read 3000000.
    d.cbShowInUnits->setCurrentIndex(0);
    EXPECT_EQ(d.lbAccumulatedAreaValue->text(), "2000000 mm²") << "back again, nothing added twice";

    // Without running totals the reads give the current measurement.
    TFrmMeasurementResults alone(nullptr, square, &doc, eptArea);
    // Both flags false: nothing carried takes part, so the accumulated values equal the
    // measurement itself.
    alone.Recalculate(false, false);
    EXPECT_EQ(alone.lbAccumulatedAreaValue->text(), "1000000 mm²");
    EXPECT_DOUBLE_EQ(alone.AccumulatedArea(), 1e6);
    EXPECT_DOUBLE_EQ(alone.AccumulatedDistance(), 0);
}

TEST_F(MeasureDialogs, ResultsWithAZeroDivisorShowNoNumber)
{
    openDrawing();
    TFrmMeasurementResults zeroScale(nullptr, points({{0, 0}, {4, 0}, {0, 3}}), &doc, eptArea);
    // On a vector page the scale sits inside a divisor, so 0 leaves no usable result.
    zeroScale.SetScaleX(0);
    zeroScale.FormShow();
    // A missing document is accepted by the dialog and ends in the same state as a zero scale.
    TFrmMeasurementResults noDocument(nullptr, points({{0, 0}, {4, 0}}), nullptr, eptLines);
    noDocument.FormShow();
    for (TFrmMeasurementResults* d : {&zeroScale, &noDocument}) {
        EXPECT_EQ(d->lwPoints->topLevelItemCount(), 0);
        for (QLabel* l : {d->lbDistanceValue, d->lbAccumulatedDistanceValue, d->lbAreaValue, d->lbAccumulatedAreaValue})
            EXPECT_EQ(l->text(), "?");
        // The labels show a question mark, but a caller reading the total still gets a plain 0.
        EXPECT_EQ(d->AccumulatedArea(), 0);
    }
}

TEST_F(MeasureDialogs, CalibrationLengthInMillimetresOrRefused)
{
    struct Case {
        const char* text;
        int unit;
        double mm;   // -1: refused
    } cases[] = {
        {"2.5", 1, 2500}, {"12345", 0, 12345}, {"1", 2, 25.4}, {"0.5", 0, 0.5},
        {"abc", 0, -1}, {"", 0, -1}, {"0", 1, -1}, {"-3", 0, -1}, {"1e400", 0, -1}, {"12 mm", 0, -1},
    };
    for (const Case& c : cases) {
        TFrmCalibrate d;
        d.edDistance->setText(c.text);
        d.cbUnits->setCurrentIndex(c.unit);
        EXPECT_DOUBLE_EQ(d.LengthInMillimeter(), c.mm) << c.text;
        // Answers the message box with OK and records it. It must exist before the click, and it
        // is new for each case, so the count below belongs to this input alone.
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        d.btnOKClick();
        if (c.mm == -1) {
            ASSERT_EQ(boxes.Shown().size(), 1u) << c.text;
            EXPECT_EQ(boxes.Shown()[0].text, "Selected length is not an integer. Please specify a new integer.");
            EXPECT_EQ(d.result(), 0) << "the dialog stays open";
            // The whole input is selected again, so that typing replaces it.
            EXPECT_EQ(d.edDistance->selectedText(), c.text);
        } else {
            EXPECT_TRUE(boxes.Shown().empty()) << c.text;
            EXPECT_EQ(d.result(), ui::mrOk) << c.text;
        }
    }
    // The user's decimal separator.
    ui::setUserLocale(QLocale(QLocale::German));
    TFrmCalibrate d;
    d.edDistance->setText("1,5");
    EXPECT_DOUBLE_EQ(d.LengthInMillimeter(), 1.5);
}

TEST_F(MeasureDialogs, SettingsShowAGivenScaleOrTheScaleFile)
{
    const QString scan = openScan(200);
    // A scale file that says inch at 1:500.
    fx::writeFile(TafFileName(scan), "[RasterImageParams]\r\nUnits=1\r\nXScale=500\r\nYScale=500\r\n");
    // Stored as checked, so that an unchecked box below can only come from the scales passed in.
    TVelmorViewerRegister().SetSaveToTafChecked(true);
    struct Case {
        const char* what;
        double x, y;
        const char *shownX, *shownY, *unit;
        bool saveToTaf;
    } cases[] = {
        {"a calibration's scale, rounded", 78.74015748, 78.74015748, "78.74", "78.74", "mm", false},
        {"one scale only", 50, -1, "1", "1", "mm", false},
        {"none: the scale file", -1, -1, "500", "500", "inch", true},
    };
    for (const Case& c : cases) {
        TFrmMeasurementSettings d(nullptr, &doc, c.x, c.y);
        EXPECT_EQ(d.FraTafSettings->cbScaleX->currentText(), c.shownX) << c.what;
        EXPECT_EQ(d.FraTafSettings->cbScaleY->currentText(), c.shownY) << c.what;
        EXPECT_EQ(d.DrawingScaleUnit()->UnitText(), c.unit) << c.what;
        EXPECT_EQ(d.FraTafSettings->cbxSaveToTaf->isChecked(), c.saveToTaf) << c.what;
        EXPECT_TRUE(d.btnCalibrate->isEnabled()) << "a raster page can be calibrated";
        EXPECT_TRUE(d.FraTafSettings->pnlSaveTo->isHidden()) << "one layout: no choice of file name";
    }
    // With no scale file and no given scales, the defaults apply and the stored option decides the
    // check box.
    QFile::remove(TafFileName(scan));
    TFrmMeasurementSettings none(nullptr, &doc, -1, -1);
    EXPECT_EQ(none.FraTafSettings->cbScaleX->currentText(), "1");
    EXPECT_TRUE(none.FraTafSettings->cbxSaveToTaf->isChecked()) << "the stored option";
}

TEST_F(MeasureDialogs, SettingsOfADrawingWithLayouts)
{
    openDrawing(fx::layeredDxf());
    // The layout choice exists only for documents with more than one layout, so the test means
    // nothing without this.
    ASSERT_GT(doc.NumLayouts(), 1);
    doc.SetActiveLayout(1);
    QString layout;
    int pages = 0, current = 0;
    doc.GetLayoutInfoIndex(1, layout, pages, current);
    TFrmMeasurementSettings d(nullptr, &doc, -1, -1);
    EXPECT_FALSE(d.btnCalibrate->isEnabled()) << "no resolution to calibrate with";
    // isHidden asks for the panel's own flag. isVisible would be false for each child here,
    // because the dialog itself is never shown.
    EXPECT_FALSE(d.FraTafSettings->pnlSaveTo->isHidden());
    // Two scale files are offered: one named after the active layout and one after the drawing.
    EXPECT_EQ(d.FraTafSettings->lbLayoutname->text(), "(" + ChangeFileExt(layout, ".taf") + ")");
    EXPECT_EQ(d.FraTafSettings->lbFilename->text(), "(plan.taf)");

    // Without a document the unit list is empty and the selected unit is null, so a caller has to
    // check it before use.
    TFrmMeasurementSettings empty(nullptr, nullptr, -1, -1);
    EXPECT_EQ(empty.cbShowInUnits->count(), 0);
    EXPECT_EQ(empty.ShowInScaleUnit(), nullptr);
    EXPECT_FALSE(empty.btnCalibrate->isEnabled());
}

TEST_F(MeasureDialogs, SettingsOkSavesAndRefusesAScaleThatIsNoNumber)
{
    const QString scan = openScan(200);
    TFrmMeasurementSettings d(nullptr, &doc, -1, -1);
    // Switched on so that the missing file after the refusal is due to the refusal, not to this
    // option.
    d.FraTafSettings->cbxSaveToTaf->setChecked(true);
    d.FraTafSettings->cbUnits->setCurrentIndex(1);
    d.cbShowInUnits->setCurrentIndex(2);
    {
        // Two answers are queued because a box can come from the edit itself and another from OK.
        // Only the last one is checked below.
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk, ui::mrOk});
        d.FraTafSettings->cbScaleX->setEditText("1:50");   // the frame itself shows it while typing
        d.btnOKClick();
        ASSERT_FALSE(boxes.Shown().empty());
        EXPECT_EQ(boxes.Shown().back().text, "Scale not an integer");
        EXPECT_EQ(d.result(), 0) << "the dialog stays open";
        // The scales are checked before anything is written, so a refused OK leaves no file
        // behind.
        EXPECT_FALSE(QFile::exists(TafFileName(scan)));
    }
    // The same dialog is used again, which shows that a refusal does not block a later valid OK.
    d.FraTafSettings->cbScaleX->setEditText("50");
    d.FraTafSettings->cbScaleY->setEditText("60");
    d.btnOKClick();
    EXPECT_EQ(d.result(), ui::mrOk);
    EXPECT_TRUE(d.CreatedFile());
    // Read back from disk: the file keeps the drawing unit, code 7 for m, while the display unit
    // goes into the stored options.
    const TafValues v = ReadTafValues(TProfileFile(TafFileName(scan)), true);
    EXPECT_EQ(v.units, 7);
    EXPECT_EQ(v.xScale, 50);
    EXPECT_EQ(v.yScale, 60);
    EXPECT_EQ(TVelmorViewerRegister().ShowResultsInUnit(), 1) << "inch kept for the next time";
    EXPECT_FALSE(d.DoCalibration());
}

TEST_F(MeasureDialogs, TheUnitStoredLastTimeIsSelectedInBothDialogs)
{
    openScan(200);
    // Codes 3 and -1 match none of the three units, and both dialogs then fall back to mm.
    const std::pair<int, const char*> cases[] = {{1, "inch"}, {5, "mm"}, {7, "m"}, {3, "mm"}, {-1, "mm"}};
    for (auto [code, unit] : cases) {
        TVelmorViewerRegister().SetShowResultsInUnit(code);
        TFrmMeasurementSettings settings(nullptr, &doc, -1, -1);
        TFrmMeasurementResults results(nullptr, {}, &doc, eptLines);
        EXPECT_EQ(settings.ShowInScaleUnit()->UnitText(), unit) << code;
        EXPECT_EQ(results.cbShowInUnits->currentText(), unit) << code;
        EXPECT_EQ(settings.cbShowInUnits->count(), 3);
    }
}

TEST_F(MeasureDialogs, SettingsTakeOnlyScalesThatAreNumbers)
{
    openScan(200);
    struct Case {
        const char* text;
        bool accepted;
        // The whole text has to be a number, so "1:50" and "5 0" fail although they begin with
        // one. Decimals are allowed, and a point with nothing after it counts as 1.
        double scale;
    } cases[] = {{"50", true, 50}, {"2.5", true, 2.5}, {"1.", true, 1}, {"", false, 0}, {"abc", false, 0},
                 {"1:50", false, 0}, {"5 0", false, 0}};
    for (const Case& c : cases) {
        TFrmMeasurementSettings d(nullptr, &doc, -1, -1);
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk, ui::mrOk});
        d.FraTafSettings->cbScaleX->setEditText(c.text);
        d.btnOKClick();
        EXPECT_EQ(d.result() == ui::mrOk, c.accepted) << c.text;
        double x = 0, y = 0;
        // Scales reports the same verdict as OK, so a caller can rely on its return value before
        // using x and y.
        EXPECT_EQ(d.Scales(x, y), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(x, c.scale) << c.text;
        } else {
            ASSERT_FALSE(boxes.Shown().empty()) << c.text;
            EXPECT_EQ(boxes.Shown().back().text, "Scale not an integer");
        }
    }
}

TEST_F(MeasureDialogs, CalibrateClosesTheSettingsWithoutSaving)
{
    const QString scan = openScan(200);
    TFrmMeasurementSettings d(nullptr, &doc, -1, -1);
    // Ticked, so that the missing file at the end shows that the calibration path skips saving.
    d.FraTafSettings->cbxSaveToTaf->setChecked(true);
    // Plays the user in the nested dialog and returns its result. It must be in place before the
    // button is clicked.
    ModalScript modal(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
        auto* c = qobject_cast<TFrmCalibrate*>(r.dialog);
        // A dialog of another type is cancelled, which would then fail the checks below instead of
        // crashing on a null pointer.
        if (!c)
            return int(ui::mrCancel);
        c->edDistance->setText("2.5");
        c->cbUnits->setCurrentIndex(1);
        c->btnOKClick();
        return c->result();
    });
    d.btnCalibrate->click();
    EXPECT_EQ(d.result(), ui::mrOk);
    // The result is OK for a calibration too, so this flag is how a caller tells it from accepted
    // settings.
    EXPECT_TRUE(d.DoCalibration());
    EXPECT_DOUBLE_EQ(d.CalibrateLengthInMillimeter(), 2500);
    EXPECT_FALSE(QFile::exists(TafFileName(scan))) << "no scale file from a calibration";
}

// The entries as the frame calls them: units come out as copies that outlive the dialog, the
// results' totals go in and come back after "Done" and not after "Clear accumulated".
TEST_F(MeasureDialogs, EntriesHandOverCopiesAndTotals)
{
    openScan(254);
    // The entries do nothing for these dialogs until they are installed; TearDown takes them out
    // again.
    InstallMeasurementDialogEntries();
    {
        ModalScript modal(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
            auto* s = qobject_cast<TFrmMeasurementSettings*>(r.dialog);
            s->FraTafSettings->cbUnits->setCurrentIndex(1);
            s->cbShowInUnits->setCurrentIndex(2);
            // Toggled instead of set: the request goes in with true and has to come out false,
            // which proves both directions.
            s->cbxSaveToRedlineFile->setChecked(!s->cbxSaveToRedlineFile->isChecked());
            s->btnOKClick();
            return s->result();
        });
        // One object carries the input in and the choices out, so the start values are overwritten
        // by the call.
        TMeasurementSettingsRequest r;
        r.doc = &doc;
        r.scaleX = r.scaleY = 78.74015748;
        r.saveToRedlineFile = true;
        ASSERT_TRUE(CommandEntries().MeasurementSettingsDialog(r));
        // Both units are optional in the request and are dereferenced just below.
        ASSERT_TRUE(r.drawingUnit && r.showInUnit);
        EXPECT_EQ(r.drawingUnit->UnitText(), "m");
        EXPECT_EQ(r.showInUnit->UnitScale(), 25.4);
        // The scale comes back as the text in the combo box gives it, so a calibrated value
        // returns rounded to two decimals.
        EXPECT_EQ(r.scaleX, 78.74);
        EXPECT_FALSE(r.saveToRedlineFile);
        EXPECT_FALSE(r.doCalibration);
    }
    // Both buttons close the dialog; the entry's return value tells whether the totals are to be
    // kept.
    for (const bool done : {true, false}) {
        ModalScript modal(ui::ModalDialogs(), [done](const ui::ModalRequest& r) {
            auto* d = qobject_cast<TFrmMeasurementResults*>(r.dialog);
            EXPECT_EQ(d->lbDistanceValue->text(), "2 inch");
            (done ? d->btnDone : d->btnClearAccumulated)->click();
            return d->result();
        });
        TMeasurementResultsRequest r;
        r.doc = &doc;
        r.points = points({{0, 0}, {200, 0}});   // 20 mm on the sheet, at 1:2.54 two inches
        r.drawingUnit = kMm;
        // 200 px at 254 dpi are 20 mm, times 2.54 makes 50.8 mm, and divided by 25.4 gives the 2
        // inch expected above.
        r.scaleX = r.scaleY = 2.54;
        r.addCurrentAreaToAccumulated = true;
        // Taken as already being in the display unit, so 3 + 2 = 5 inch comes back after Done.
        r.accumulatedDistance = 3;
        // Set in each round before the call, since the dialog picks its unit while it is being
        // built.
        TVelmorViewerRegister().SetShowResultsInUnit(1);
        EXPECT_EQ(CommandEntries().MeasurementResultsDialog(r), done);
        if (done) {
            EXPECT_DOUBLE_EQ(r.accumulatedDistance, 5);
        }
    }
}

}  // namespace
