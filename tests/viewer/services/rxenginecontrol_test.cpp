/*
 * Checks how several components share one running engine and how save-filter lists are taken from
 * it. A fake engine counts starts and stops, can be told to fail and serves filters from plain
 * vectors. Users register by address when they start the engine, and it stops when the last
 * registered user leaves. Whether the engine is enabled and started is kept outside the engine
 * object, so the fixture enables it before each test. One test uses the real engine to check that
 * its own filters arrive through the same functions.
 */
#include "viewer/services/rxenginecontrol.h"

#include "engine/rxengine.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/emailmanager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keeps no running state of its own: it records calls and throws on request, so a surplus start or
// stop shows up in the counters.
class FakeEngine : public IRxEngineCalls {
public:
    struct Filter {
        QString name, format, extension;
        int multiPage = 0;
    };

    int starts = 0;
    int stops = 0;
    // Starts with a different root than the one expected later, so the check proves that Start
    // received HKEY_CURRENT_USER.
    HKEY root = HKEY_LOCAL_MACHINE;
    QString key;
    // The text to throw from Start or Stop; while it is empty the call succeeds.
    std::string startFailure, stopFailure;
    std::vector<Filter> raster, vector;

    void Start(HKEY MainKey, const QString& BaseKey) override
    {
        // Counted before the throw, so failed attempts are included.
        ++starts;
        root = MainKey;
        key = BaseKey;
        if (!startFailure.empty())
            throw EOleException(startFailure);
    }
    void Stop() override
    {
        ++stops;
        if (!stopFailure.empty())
            throw EOleException(stopFailure);
    }
    int NumRasterSaveFilters() override { return static_cast<int>(raster.size()); }
    int NumVectorSaveFilters() override { return static_cast<int>(vector.size()); }
    void GetRasterSaveFilterInfo(int i, QString& n, QString& g, QString& f, QString& e, QString& v, int& b,
                                 int& s) override
    {
        const Filter& x = raster.at(static_cast<std::size_t>(i));
        n = x.name, g = QStringLiteral("Raster"), f = x.format, e = x.extension, v = QStringLiteral("1"), b = 24, s = 0;
    }
    void GetVectorSaveFilterInfo(int i, QString& n, QString& g, QString& f, QString& e, QString& v, int& s) override
    {
        const Filter& x = vector.at(static_cast<std::size_t>(i));
        n = x.name, g = QStringLiteral("Vector"), f = x.format, e = x.extension, v = QStringLiteral("1"), s = 0;
    }
    // Gives the same values as the shorter call and adds the multi-page flag, which exists for
    // raster filters only.
    void GetRasterSaveFilterInfo2(int i, QString& n, QString& g, QString& f, QString& e, QString& v, int& b, int& s,
                                  int& m) override
    {
        GetRasterSaveFilterInfo(i, n, g, f, e, v, b, s);
        m = raster.at(static_cast<std::size_t>(i)).multiPage;
    }
};

class EngineControl : public ::testing::Test {
protected:
    // Some tests switch the engine off, and that switch outlives the fixture object.
    void SetUp() override { SetRxEngineEnabled(true); }
    FakeEngine engine;
    // Users are told apart by address, so the equal values do not matter. They must stay separate
    // objects, or two users would count as one.
    const int frameA = 0, frameB = 0, printModule = 0;
};

TEST_F(EngineControl, TwoUsersShareOneStartAndTheLastStops)
{
    StartRxEngine(engine, &frameA);
    StartRxEngine(engine, &frameB);
    // Starting twice does not register frameA twice: one stop from each frame is enough to end the
    // engine below.
    StartRxEngine(engine, &frameA);
    EXPECT_EQ(engine.starts, 1);
    EXPECT_EQ(engine.root, HKEY_CURRENT_USER);
    EXPECT_EQ(engine.key, QStringLiteral("Software\\Vevidare\\RxFilters"));
    EXPECT_TRUE(IsRxEngineStarted());

    // A component that never registered frees only the e-mail manager.
    const auto mailBefore = GetEmailManager();
    StopRxEngine(engine, &printModule);
    EXPECT_NE(GetEmailManager(), mailBefore);
    EXPECT_TRUE(IsRxEngineStarted());

    // The markup object must live on while another user remains, so it is fetched before the first
    // frame leaves and compared afterwards.
    const auto markup = GetRxRedline();
    StopRxEngine(engine, &frameA);
    EXPECT_EQ(engine.stops, 0);
    EXPECT_TRUE(IsRxEngineStarted());
    EXPECT_EQ(CurrentRxRedline(), markup);
    StopRxEngine(engine, &frameB);
    EXPECT_EQ(engine.stops, 1);
    EXPECT_FALSE(IsRxEngineStarted());
    EXPECT_FALSE(CurrentRxRedline());   // the last user takes the markup object with it

    // Enabled and stopped again: the next user starts it anew.
    StartRxEngine(engine, &frameA);
    EXPECT_EQ(engine.starts, 2);
}

TEST_F(EngineControl, RestartStopsAndStartsAndRegisters)
{
    RestartRxEngine(engine, &frameA);   // not running: only a start
    EXPECT_EQ(engine.starts, 1);
    EXPECT_EQ(engine.stops, 0);
    // While the engine runs, a restart is one stop followed by one start, giving totals of 2
    // starts and 1 stop.
    RestartRxEngine(engine, &frameB);
    EXPECT_EQ(engine.starts, 2);
    EXPECT_EQ(engine.stops, 1);
    StopRxEngine(engine, &frameA);
    EXPECT_TRUE(IsRxEngineStarted());   // frameB was registered by its restart
    StopRxEngine(engine, &frameB);
    EXPECT_FALSE(IsRxEngineStarted());
}

TEST_F(EngineControl, DisabledEngineNeitherStartsNorRegisters)
{
    SetRxEngineEnabled(false);
    StartRxEngine(engine, &frameA);
    RestartRxEngine(engine, &frameA);
    EXPECT_EQ(engine.starts, 0);
    EXPECT_FALSE(IsRxEngineStarted());

    SetRxEngineEnabled(true);
    // Had the disabled calls registered frameA, the stop by frameB would not be the last one and
    // the stop counter would stay at 0.
    StartRxEngine(engine, &frameB);
    StopRxEngine(engine, &frameB);   // frameA never got into the list
    EXPECT_EQ(engine.stops, 1);
    EXPECT_FALSE(IsRxEngineStarted());
}

TEST_F(EngineControl, SaveFilterListsNamesAndMultiPage)
{
    // The first and third formats differ only in letter case and count as the same one. Extensions
    // come out in lower case, so "Tiff" becomes "tiff", and entries already in the list stay in
    // front.
    engine.raster = {{"Tiff writer", "Tagged Image File Format", "TIF", 1},
                     {"Png writer", "Portable Network Graphics Format", "png", 0},
                     {"Old tiff", "tagged image file format", "Tiff", 0}};
    engine.vector = {{"Svg writer", "Scalable Vector Graphics", "SVG", 0}};
    QStringList list{QStringLiteral("Kept=yes")};
    GetRasterSaveFilters(list, engine);
    // A format that comes twice keeps its place and takes the later spelling and extension.
    EXPECT_EQ(list, (QStringList{QStringLiteral("Kept=yes"), QStringLiteral("tagged image file format=tiff"),
                                 QStringLiteral("Portable Network Graphics Format=png")}));
    EXPECT_EQ(engine.starts, 1);   // the list restarts the engine
    QStringList vectors;
    GetVectorSaveFilters(vectors, engine);
    EXPECT_EQ(vectors, QStringList{QStringLiteral("Scalable Vector Graphics=svg")});
    // The index refers to the engine's own filter order and not to the merged list, so 1 is the
    // PNG filter.
    EXPECT_EQ(GetRasterSaveFilterName(1, engine), QStringLiteral("Png writer"));
    EXPECT_EQ(GetVectorSaveFilterName(0, engine), QStringLiteral("Svg writer"));

    const int restarts = engine.starts;
    // Letter case is ignored. Filter 0 says multi-page and filter 2 says not, so the true result
    // shows that the first match decides here, while the list above takes the later entry.
    EXPECT_TRUE(IsMultiPageRasterFormat(QStringLiteral("TAGGED image FILE format"), engine));   // lower index wins
    EXPECT_FALSE(IsMultiPageRasterFormat(QStringLiteral("Portable Network Graphics Format"), engine));
    EXPECT_FALSE(IsMultiPageRasterFormat(QStringLiteral("Graphics Interchange Format"), engine));
    // Asking about multi-page support uses the engine as it is, without another restart.
    EXPECT_EQ(engine.starts, restarts);

    // With the engine disabled the list is left alone, the name is empty and no format counts as
    // multi-page; nothing is raised.
    SetRxEngineEnabled(false);
    QStringList untouched{QStringLiteral("x=y")};
    GetRasterSaveFilters(untouched, engine);
    EXPECT_EQ(untouched, QStringList{QStringLiteral("x=y")});
    EXPECT_EQ(GetRasterSaveFilterName(0, engine), QString());
    EXPECT_FALSE(IsMultiPageRasterFormat(QStringLiteral("Tagged Image File Format"), engine));
}

TEST_F(EngineControl, NoSaveFiltersRaiseENoFiltersError)
{
    // The fake has no filters unless a test adds some, so each of the four calls must raise. The
    // table pairs every call with its own message.
    QStringList list;
    const struct { const char* what; std::function<void()> call; const char* text; } cases[] = {
        {"raster list", [&] { GetRasterSaveFilters(list, engine); }, "No raster save filters installed."},
        {"vector list", [&] { GetVectorSaveFilters(list, engine); }, "No vector save filters installed."},
        {"raster name", [&] { GetRasterSaveFilterName(0, engine); }, "No raster save filters installed."},
        {"vector name", [&] { GetVectorSaveFilterName(0, engine); }, "No vector save filters installed."},
    };
    for (const auto& c : cases) {
        // Caught by hand because both the class name and the text are checked. ADD_FAILURE lets
        // the loop go on, so one missing exception does not hide the other cases.
        try {
            c.call();
            ADD_FAILURE() << c.what << ": nothing raised";
        } catch (const EOleException& e) {
            EXPECT_STREQ(e.className(), "ENoFiltersError") << c.what;
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
    }
    // The failed calls must not leave partial entries in the caller's list.
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(EngineControl, TheEngineItselfListsItsFilters)
{
    TRxEngine real;
    QStringList raster;
    GetRasterSaveFilters(raster, real);
    EXPECT_TRUE(raster.contains(QStringLiteral("Tagged Image File Format=tif")));
    EXPECT_TRUE(raster.contains(QStringLiteral("Acrobat PDF=pdf")));
    EXPECT_TRUE(IsMultiPageRasterFormat(QStringLiteral("acrobat pdf"), real));
    EXPECT_FALSE(IsMultiPageRasterFormat(QStringLiteral("Windows Bitmap Format"), real));
    EXPECT_TRUE(real.IsStarted());
    // No frame registered in this test, so a stop with a null user is enough to end the engine
    // that the list call started.
    StopRxEngine(real, nullptr);
    EXPECT_FALSE(real.IsStarted());
}

}  // namespace

namespace {

TEST_F(EngineControl, FailingStartIsShownAndRetriedAndStopFailureIsSwallowed)
{
    // Answers three message boxes with OK: two for the failed starts and one for the failed stop.
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), std::vector<int>(3, ui::mrOk));
    engine.startFailure = "licence missing";
    StartRxEngine(engine, &frameA);
    EXPECT_FALSE(IsRxEngineStarted());
    // A failed start leaves the engine marked as not started, so the same user tries again, and
    // the second failure is shown as well.
    StartRxEngine(engine, &frameA);
    EXPECT_EQ(engine.starts, 2);
    // Must stop the test on a wrong count, since the next lines index into the list.
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Could not start RxEngine.\nMessage: licence missing"));
    EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
    EXPECT_EQ(boxes.Shown()[0].buttons, (ui::TMsgDlgButtons{ui::mbOK}));

    engine.startFailure.clear();
    StartRxEngine(engine, &frameA);
    EXPECT_TRUE(IsRxEngineStarted());
    engine.stopFailure = "busy";
    StopRxEngine(engine, &frameA);
    // The engine counts as stopped although Stop threw; the user sees the message, but the caller
    // gets no exception.
    EXPECT_FALSE(IsRxEngineStarted());
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[2].text, QStringLiteral("Could not stop RxEngine.\nMessage: busy"));
}

}  // namespace
