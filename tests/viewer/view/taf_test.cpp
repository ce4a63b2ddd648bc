#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRadioButton>

#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "tests/support/sandbox.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/taffile.h"
#include "viewer/view/tafsettingsframe.h"

namespace {

using ui::Script;

QString inDir(const std::filesystem::path& dir, const QString& name)
{
    return QDir(QString::fromStdString(dir.string())).filePath(name);
}

void write(const QString& file, const QByteArray& data)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray read(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TafFileName, BesideTheDocumentOrItsLayout)
{
    struct {
        const char* doc;
        const char* layout;
        const char* taf;
    } cases[] = {
        {"/d/plan.dxf", "", "/d/plan.taf"},
        {"/d/plan.v2.dxf", "", "/d/plan.v2.taf"},
        {"/d.x/plan", "", "/d.x/plan.taf"},
        {"/d/plan.dxf", "Plan.dwg", "/d/Plan.taf"},
        {"/d/plan.dxf", "Layout 1", "/d/Layout 1.taf"},
        // A layout name never leads out of the document's folder.
        {"/d/plan.dxf", "../etc/x.dwg", "/d/plan.taf"},
        {"/d/plan.dxf", "sub/x.dwg", "/d/plan.taf"},
        {"/d/plan.dxf", "sub\\x.dwg", "/d/plan.taf"},
        {"/d/plan.dxf", "..", "/d/plan.taf"},
        {"/d/plan.dxf", "/abs.dwg", "/d/plan.taf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TafFileName(c.doc, c.layout), c.taf) << c.doc << " " << c.layout;
}

TEST(TProfileFile, UpdatesInPlaceAndKeepsTheRest)
{
    const auto dir = testsupport::makeTempDir("taf");
    const QString taf = inDir(dir, "plan.taf");
    write(taf, "; own notes\r\n[Other]\r\nKey=Wert \xc3\xa4\r\n\r\n[vectordrawingparams]\r\nxscale = 5\r\nExtra=1\r\n\r\n"
               "[Last]\r\nA=b\r\n");
    TProfileFile f(taf);
    EXPECT_EQ(f.ReadFloat("VectorDrawingParams", "XScale", -1), 5);
    EXPECT_EQ(f.ReadInteger("VectorDrawingParams", "Units", -1), -1);
    EXPECT_EQ(*f.ReadString("OTHER", "key"), QString::fromUtf8("Wert \xc3\xa4"));
    f.WriteInteger("VectorDrawingParams", "Units", 7);
    f.WriteFloat("VectorDrawingParams", "XScale", 100);
    f.WriteFloat("RasterImageParams", "YScale", 2.5);
    f.WriteString("Other", "Evil", "a\r\n[Inject]\r\nX=1");
    f.UpdateFile();
    EXPECT_EQ(read(taf), QByteArray("; own notes\r\n[Other]\r\nKey=Wert \xc3\xa4\r\nEvil=a  [Inject]  X=1\r\n\r\n"
                                    "[vectordrawingparams]\r\nXScale=100\r\nExtra=1\r\nUnits=7\r\n\r\n"
                                    "[Last]\r\nA=b\r\n[RasterImageParams]\r\nYScale=2.5\r\n"));
    EXPECT_FALSE(TProfileFile(taf).ReadString("Inject", "X"));
}

TEST(TProfileFile, RefusesWhatIsNoScaleFile)
{
    const auto dir = testsupport::makeTempDir("taf");
    const QString huge = inDir(dir, "huge.taf");
    write(huge, QByteArray(2 << 20, 'x'));
    EXPECT_THROW(TProfileFile{huge}, EInOutError);
    const QString folder = inDir(dir, "folder.taf");
    QDir().mkpath(folder);
    EXPECT_THROW(TProfileFile{folder}, EInOutError);
    // A file that cannot be replaced stays as it was.
    TProfileFile f(inDir(dir, "missing/x.taf"));
    f.WriteInteger("A", "B", 1);
    EXPECT_THROW(f.UpdateFile(), EInOutError);
}

struct FrameFixture : ::testing::Test {
    std::filesystem::path dir = testsupport::makeTempDir("tafframe");
    QString doc = inDir(dir, "plan.dxf");
    TFraTafSettings frame;
    std::vector<std::pair<double, double>> scales;
    std::vector<QString> units;

    void SetUp() override
    {
        write(doc, "0\nEOF\n");
        frame.OnScaleChange = [this](QObject*, double x, double y) { scales.emplace_back(x, y); };
        frame.OnUnitChange = [this](QObject*, const TVmUnit* u) { units.push_back(u->UnitText()); };
    }
};

TEST_F(FrameFixture, StartsWithMmAndScaleOne)
{
    EXPECT_EQ(frame.cbUnits->count(), 3);
    EXPECT_EQ(frame.DrawingScaleUnit()->UnitText(), "mm");
    EXPECT_EQ(frame.ScaleX(), 1);
    EXPECT_TRUE(frame.pnlSaveTo->isHidden());
    const TVmUnitList list;
    ASSERT_EQ(list.Count(), 3);
    const std::tuple<const char*, double, int> expect[] = {{"mm", 1, 5}, {"m", 1000, 7}, {"inch", 25.4, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.At(i).UnitText(), std::get<0>(expect[i]));
        EXPECT_EQ(list.At(i).UnitScale(), std::get<1>(expect[i]));
        EXPECT_EQ(list.At(i).TafUnit(), std::get<2>(expect[i]));
    }
    // Two lists never share their units.
    EXPECT_NE(&TVmUnitList().At(0), &list.At(0));
}

TEST_F(FrameFixture, SavesAndLoadsRoundTrip)
{
    frame.cbxSaveToTaf->setChecked(true);
    frame.cbUnits->setCurrentIndex(2);
    frame.SetNewScale(250, 125.5);
    EXPECT_EQ(scales.back(), std::make_pair(125.5, 250.0));
    bool created = false;
    EXPECT_TRUE(frame.SaveToFile(doc, false, created, true));
    EXPECT_TRUE(created);
    const QString taf = inDir(dir, "plan.taf");
    EXPECT_EQ(read(taf), "[VectorDrawingParams]\r\nUnits=1\r\nXScale=125.5\r\nYScale=250\r\n");
    EXPECT_TRUE(frame.SaveToFile(doc, false, created, true));
    EXPECT_FALSE(created);
    EXPECT_TRUE(TVelmorViewerRegister().SaveToTafChecked());

    TFraTafSettings other;
    std::vector<std::pair<double, double>> seen;
    other.OnScaleChange = [&](QObject*, double x, double y) { seen.emplace_back(x, y); };
    EXPECT_TRUE(other.LoadFromFile(doc, false, QString()));
    EXPECT_EQ(other.DrawingScaleUnit()->UnitText(), "inch");
    EXPECT_EQ(other.cbScaleX->currentText(), "125.5");
    EXPECT_EQ(other.cbScaleY->currentText(), "250");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(125.5, 250.0));
    EXPECT_FALSE(other.cbxXYSame->isChecked());
    EXPECT_TRUE(other.cbxSaveToTaf->isChecked());   // the save option comes from the registry
    // The raster section is not there: nothing read, but a file was found.
    TFraTafSettings raster;
    EXPECT_TRUE(raster.LoadFromFile(doc, true, QString()));
    EXPECT_EQ(raster.cbScaleX->currentText(), "1");
}

TEST_F(FrameFixture, LoadReadsWhatTheFileHolds)
{
    struct {
        const char* content;
        const char* unit;
        const char* x;
        const char* y;
        bool same;
    } cases[] = {
        {"[VectorDrawingParams]\r\nUnits=7\r\n", "m", "1", "1", true},   // both scales read as -1
        {"[vectordrawingparams]\r\nXSCALE=100\r\nyscale=100\r\n", "mm", "100", "100", true},
        {"[VectorDrawingParams]\r\nXScale=100\r\nYScale=200\r\n", "mm", "100", "200", false},
        {"[VectorDrawingParams]\r\nUnits=x\r\nXScale=1e\r\nYScale=7\r\n", "mm", "1", "7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write(inDir(dir, "plan.taf"), c.content);
        TFraTafSettings f;
        int raised = 0;
        f.OnScaleChange = [&](QObject*, double, double) { ++raised; };
        EXPECT_TRUE(f.LoadFromFile(doc, false, QString()));
        EXPECT_EQ(f.DrawingScaleUnit()->UnitText(), c.unit);
        EXPECT_EQ(f.cbScaleX->currentText(), c.x);
        EXPECT_EQ(f.cbScaleY->currentText(), c.y);
        EXPECT_EQ(f.cbxXYSame->isChecked(), c.same);
        EXPECT_GE(raised, 1);
    }
}

TEST_F(FrameFixture, LayoutNamesStayInTheDocumentsFolder)
{
    frame.cbxSaveToTaf->setChecked(true);
    frame.InitSaveToLayout("plan.dxf", "Plan.dwg");
    EXPECT_FALSE(frame.pnlSaveTo->isHidden());
    EXPECT_EQ(frame.lbLayoutname->text(), "(Plan.taf)");
    frame.rbSaveToLayoutName->setChecked(true);
    bool created = false;
    EXPECT_TRUE(frame.SaveToFile(doc, true, created, false));
    EXPECT_TRUE(QFile::exists(inDir(dir, "Plan.taf")));

    TFraTafSettings evil;
    evil.cbxSaveToTaf->setChecked(true);
    evil.InitSaveToLayout("plan.dxf", "../../escape.dwg");
    evil.rbSaveToLayoutName->setChecked(true);
    EXPECT_TRUE(evil.SaveToFile(doc, true, created, false));
    EXPECT_TRUE(QFile::exists(inDir(dir, "plan.taf")));
    EXPECT_FALSE(QFile::exists(inDir(dir, "../../escape.taf")));
    // Loading with such a layout reads the document's own file.
    EXPECT_TRUE(TFraTafSettings().LoadFromFile(doc, true, "../plan.dwg"));
}

TEST_F(FrameFixture, NothingIsWrittenWithoutTheBoxOrTheDocument)
{
    bool created = false;
    EXPECT_FALSE(frame.SaveToFile(doc, false, created, false));
    frame.cbxSaveToTaf->setChecked(true);
    EXPECT_TRUE(frame.SaveToFile(inDir(dir, "gone.dxf"), false, created, false));
    EXPECT_TRUE(QDir(QString::fromStdString(dir.string())).entryList({"*.taf"}).isEmpty());
    EXPECT_FALSE(frame.LoadFromFile(inDir(dir, "gone.dxf"), false, QString()));
}

TEST_F(FrameFixture, BadScalesAndFilesAreShown)
{
    {
        Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
        frame.cbScaleX->setEditText("1a");
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Scale not an integer");
        frame.cbScaleX->setEditText("");   // an empty text shows nothing
        EXPECT_EQ(boxes.Shown().size(), 1u);
    }
    frame.cbScaleX->setEditText("2");
    EXPECT_EQ(scales.back(), std::make_pair(2.0, 1.0));
    frame.cbScaleX->setEditText("1" + QString(ui::decimalSeparator()));
    EXPECT_EQ(scales.back(), std::make_pair(1.0, 1.0));

    frame.cbxSaveToTaf->setChecked(true);
    Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk, ui::mrOk, ui::mrOk});
    frame.cbScaleY->setEditText("y");
    bool created = false;
    EXPECT_TRUE(frame.SaveToFile(doc, false, created, false));
    EXPECT_FALSE(QFile::exists(inDir(dir, "plan.taf")));   // nothing half-written
    QDir().mkpath(inDir(dir, "plan.taf"));   // a folder where the file would be
    EXPECT_FALSE(TFraTafSettings().LoadFromFile(doc, false, QString()));
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[0].text, "Scale not an integer");
    EXPECT_EQ(boxes.Shown()[1].text, "Occured an error when saving values to taf file.");
    EXPECT_EQ(boxes.Shown()[2].text, "Occured an error when loading values from taf file.");
}

TEST_F(FrameFixture, SameScaleFollowsX)
{
    frame.cbxXYSame->click();
    EXPECT_FALSE(frame.cbScaleY->isEnabled());
    frame.cbScaleX->setEditText("300");
    EXPECT_EQ(frame.cbScaleY->currentText(), "300");
    frame.cbScaleX->setEditText("150");
    EXPECT_EQ(frame.cbScaleY->currentText(), "150");
    EXPECT_GE(frame.cbScaleY->findText("150"), 0);
    frame.cbxXYSame->click();
    EXPECT_TRUE(frame.cbScaleY->isEnabled());
}

TEST_F(FrameFixture, NumbersFollowTheUsersLocale)
{
    ui::setUserLocale(QLocale(QLocale::German));
    frame.cbxSaveToTaf->setChecked(true);
    frame.SetNewScale(0.5, 2.5);
    bool created = false;
    frame.SaveToFile(doc, true, created, false);
    EXPECT_EQ(read(inDir(dir, "plan.taf")), "[RasterImageParams]\r\nUnits=5\r\nXScale=2,5\r\nYScale=0,5\r\n");
    TFraTafSettings other;
    other.LoadFromFile(doc, true, QString());
    EXPECT_EQ(other.ScaleX(), 2.5);
    ui::setUserLocale(QLocale::c());
}

}  // namespace
