// The image frame on the offscreen platform with the real engine on small generated documents.
#include "viewer/view/fracviewimg.h"

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/cursors.h"
#include "viewer/services/filelogging.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/services/vmregister.h"
#include "viewer/print/dmoprintsettings.h"

#include "tests/support/sandbox.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Alpha is the top byte and red the next. Shots are converted to RGB32, which reads back with
// alpha FF, so pixels can be compared with this value directly.
constexpr QRgb kRed = 0xFFFF0000;

QString tempFile(const char* name)
{
    return QString::fromStdString((testsupport::makeTempDir("img") / name).string());
}

// A red raster of w x h pixels.
QString writeRedPng(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kRed);
    const QString path = tempFile("red.png");
    EXPECT_TRUE(img.save(path));
    return path;
}

QImage shot(TFraCViewImg& frame)
{
    // grab() paints the viewport on the spot, so a shot is also a paint: depY and LastDrawnPixels
    // read after it belong to this very picture.
    return frame.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void settle()
{
    // Resizing and showing queue layout and paint events, and these can queue more, so a fixed
    // number of rounds is run.
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents();
}

struct ImageFrameTest : ::testing::Test {
    // Has to outlive the frame that is bound to it, hence the order of the two members.
    TRxDoc doc;
    std::unique_ptr<TFraCViewImg> frame;

    void SetUp() override
    {
        // Goes before the frame is made, because the frame takes its background from the registry
        // at construction. -1 means no stored colour and gives white, whatever an earlier test
        // stored.
        TVelmorViewerRegister().SetBackgroundColor(-1);
        frame = std::make_unique<TFraCViewImg>();
        frame->resize(400, 300);
        frame->show();
        settle();
    }
    void open(const QString& path)
    {
        // The document is opened and the name set before binding, so the frame is bound to a page
        // that is already there.
        doc.Open(path);
        frame->SetCurrentFilename(path);
        frame->SetDoc(&doc);
    }
};

}  // namespace

TEST_F(ImageFrameTest, ClientSizeIsTheViewportAndTheBarsFollowTheRanges)
{
    open(writeRedPng(1000, 200));
    frame->DoZoomUnscaled();
    // At zoom 1 the page is 1000 pixels wide against 400, but its 200 rows fit even above the
    // horizontal bar.
    EXPECT_TRUE(frame->HorzScrollBar().Visible());
    EXPECT_FALSE(frame->VertScrollBar().Visible());
    EXPECT_EQ(frame->Width(), 400);
    EXPECT_EQ(frame->viewport()->width(), frame->ClientWidth());
    EXPECT_EQ(frame->viewport()->height(), frame->ClientHeight());
    EXPECT_LT(frame->ClientHeight(), 300);
    EXPECT_EQ(frame->horizontalScrollBar()->maximum(), 1000 - frame->ClientWidth());

    // Position passes both ways: a pan moves Qt's bar, and a value set on Qt's bar, as a drag
    // does, reaches the frame's own bar.
    frame->DoPan(250, 0);
    EXPECT_EQ(frame->horizontalScrollBar()->value(), 250);
    frame->horizontalScrollBar()->setValue(100);   // the user drags the bar
    EXPECT_EQ(frame->HorzScrollBar().Position(), 100);

    frame->DoZoomExtents();
    // The smaller of 400 / 1000 and 300 / 200. The page is then exactly 400 wide, so the bar goes
    // and the viewport gets the whole frame back.
    EXPECT_DOUBLE_EQ(frame->FZoomScale, 0.4);
    EXPECT_FALSE(frame->horizontalScrollBar()->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->viewport()->size(), QSize(400, 300));
}

TEST_F(ImageFrameTest, PaintsTheDocumentCentredOverTheBackground)
{
    open(writeRedPng(200, 100));
    frame->DoZoomExtents();   // min(400/200, 300/100): zoom 2, 400 x 200 centred with depY 50
    QImage img = shot(*frame);
    // Read after the shot, since the margin is worked out by the paint.
    EXPECT_EQ(frame->depY, 50);
    EXPECT_EQ(img.pixel(200, 150), kRed);
    // The page covers rows 50 to 249, so row 60 is inside and rows 40 and 260 lie just outside it
    // at either end.
    EXPECT_EQ(img.pixel(200, 60), kRed);
    EXPECT_EQ(img.pixel(200, 40), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(200, 260), 0xFFFFFFFFu);

    frame->DoChangeBackgroundColor();
    img = shot(*frame);
    EXPECT_EQ(img.pixel(200, 40), 0xFF000000u);
    EXPECT_EQ(img.pixel(200, 150), kRed);

    // The document point under a pixel follows the paint.
    double wx = 0, wy = 0;
    // (200 - 0) / 2 = 100 and (150 - 50) / 2 = 50, which is the middle of the page, so the answer
    // is the same whichever way the y axis runs.
    doc.ScreenToWorld(200, 150, wx, wy);
    EXPECT_NEAR(wx, 100, 1);
    EXPECT_NEAR(wy, 50, 1);
}

TEST(ImageFrameHidden, FitsToTheSizeOfAFrameNotYetShown)
{
    TRxDoc doc;
    doc.Open(writeRedPng(200, 100));
    TFraCViewImg frame;
    // Qt holds back the resize event of a widget that was not shown, so the fit has to go by the
    // frame's own size: the smaller of 300 / 200 and 600 / 100 is 1.5.
    frame.resize(300, 600);
    frame.SetDoc(&doc);
    frame.DoZoomExtents();
    EXPECT_DOUBLE_EQ(frame.FZoomScale, 1.5);
}

TEST_F(ImageFrameTest, WithoutDocumentOnlyTheBackgroundIsPainted)
{
    frame->DoZoomExtents();
    const QImage img = shot(*frame);
    EXPECT_EQ(img.pixel(200, 150), 0xFFFFFFFFu);
    EXPECT_FALSE(frame->HorzScrollBar().Visible());
}

TEST(ImageFrameBackground, CyclesAndIsKeptInTheRegistry)
{
    TVelmorViewerRegister().SetBackgroundColor(-1);
    {
        TFraCViewImg frame;
        EXPECT_EQ(frame.BackgroundColor(), 0xFFFFFF) << "no stored colour means white";
        // Starting from white, the order is black, grey, white and black again; the fourth step
        // shows that the cycle closes.
        const std::int32_t cycle[] = {0x000000, 0xA4A0A0, 0xFFFFFF, 0x000000};
        for (std::int32_t c : cycle) {
            frame.DoChangeBackgroundColor();
            EXPECT_EQ(frame.BackgroundColor(), c);
            // The display paints the page's own background, so it has to follow the frame's colour
            // at each step.
            EXPECT_EQ(frame.RxDisplay.BackgroundColor(), c);
            EXPECT_EQ(frame.RxDisplay.KeepDrawColors(), 0);
        }
    }
    // The frame is gone by now, so the last colour can only come from the registry.
    EXPECT_EQ(TVelmorViewerRegister().BackgroundColor(), 0x000000);

    TVelmorViewerRegister().SetBackgroundColor(0x123456);
    TFraCViewImg other;
    EXPECT_EQ(other.BackgroundColor(), 0x123456);
    other.DoChangeBackgroundColor();
    EXPECT_EQ(other.BackgroundColor(), 0xFFFFFF) << "any other colour becomes white";
}

TEST_F(ImageFrameTest, RubberBandIsNormalisedDrawnAndErased)
{
    auto darkOnTopEdge = [&](const QImage& img) {
        int dark = 0;
        // Row 50 is the top edge of the band, 201 pixels from x 100 to 300. The check asks for
        // more than 50 dark ones, not all, so a broken line passes as well.
        for (int x = 100; x <= 300; ++x)
            dark += qGray(img.pixel(x, 50)) < 128;
        return dark;
    };
    // The corners are given bottom right first; OldRect must hold them in order.
    frame->DrawZoomWindow(TRect{300, 200, 100, 50});
    EXPECT_EQ(frame->OldRect(), (TRect{100, 50, 300, 200}));
    QImage img = shot(*frame);
    EXPECT_GT(darkOnTopEdge(img), 50);
    EXPECT_EQ(img.pixel(200, 120), 0xFFFFFFFFu) << "inside stays";

    // An empty rectangle takes the band away and draws no new one.
    frame->DrawZoomWindow(TRect{});
    EXPECT_EQ(darkOnTopEdge(shot(*frame)), 0);
}

// The band over a drawn document, and the host's marks, show the display's picture again; a
// view that changed is drawn anew, and both equal what a fresh frame shows there.
TEST_F(ImageFrameTest, AnUnchangedViewIsShownAgainWithoutDrawingTheDocument)
{
    open(writeRedPng(200, 100));
    frame->DoZoomExtents();
    const QImage first = shot(*frame);
    EXPECT_GT(frame->RxDisplay.LastDrawnPixels(), 0);
    frame->DrawZoomWindow(TRect{100, 100, 300, 200});
    QImage banded = shot(*frame);
    // Zero pixels drawn means that this paint reused the stored picture of the page and put only
    // the band on it.
    EXPECT_EQ(frame->RxDisplay.LastDrawnPixels(), 0);
    EXPECT_LT(qGray(banded.pixel(200, 100)), 128) << "the band is drawn";
    EXPECT_EQ(banded.pixel(200, 150), kRed) << "over the document";
    frame->DrawZoomWindow(TRect{});
    // The whole picture is compared, so a trace of the band left in the stored picture would show.
    EXPECT_EQ(shot(*frame), first);

    frame->DoZoomPoint(200, 150, 25);
    const QImage zoomed = shot(*frame);
    EXPECT_GT(frame->RxDisplay.LastDrawnPixels(), 0);
    EXPECT_NE(zoomed, first);
    // A new frame has no stored picture to reuse, so it shows what a full drawing of this view
    // looks like.
    TFraCViewImg fresh;
    fresh.resize(400, 300);
    fresh.show();
    settle();
    fresh.SetDoc(&doc);
    fresh.DoZoomRect(*frame->GetCurrentZoom());
    EXPECT_EQ(shot(fresh), zoomed);
}

// A tall bar is painted in bands of rows (fewer calls into Qt's thread pool): it must look as a
// plain bar of the same window, size and place, at either end and in the middle, also when only
// a part of it is painted.
TEST_F(ImageFrameTest, ScrollBarsLookAsAPlainBarDoes)
{
    frame->resize(500, 900);
    settle();
    open(writeRedPng(2000, 3000));
    frame->DoZoomUnscaled();
    QScrollBar* bar = frame->verticalScrollBar();
    // Makes sure that the bar is a tall one, so that the painting in bands is what gets compared.
    ASSERT_GT(bar->height(), 500);
    QScrollBar plain(Qt::Vertical, frame.get());
    // One bar's width to the left, so that the two do not cover each other but share the window,
    // the height and the rows.
    plain.setGeometry(bar->geometry().translated(-bar->width(), 0));
    plain.setRange(bar->minimum(), bar->maximum());
    // The page step sets the length of the slider; without it the two bars would differ in a
    // correct picture too.
    plain.setPageStep(bar->pageStep());
    plain.show();
    for (int at : {0, 1100, bar->maximum()}) {
        bar->setValue(at);
        plain.setValue(at);
        EXPECT_EQ(bar->grab().toImage(), plain.grab().toImage()) << at;
        // Starts 100 rows below the top, so the paint begins and ends somewhere inside the bar.
        const QRect part(0, 100, bar->width(), 300);
        EXPECT_EQ(bar->grab(part).toImage(), plain.grab(part).toImage()) << at;
    }
}

TEST_F(ImageFrameTest, DrawFrameOutlinesWithTheSnapPen)
{
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    HDC dc = CreateImageDC(img);
    frame->DrawFrame(dc, TRect{10, 10, 80, 60});
    DeleteDC(dc);
    EXPECT_EQ(img.pixel(40, 10), kRed);   // snap colour 255 is red
    // The right edge lies on column 80 itself, the Right of the rectangle, not one pixel before
    // it.
    EXPECT_EQ(img.pixel(80, 30), kRed);
    EXPECT_EQ(img.pixel(40, 30), 0xFFFFFFFFu);
}

TEST_F(ImageFrameTest, RegistersTheCursorsAndSetsThemByNumber)
{
    // Making a frame is what registers these five numbers, so the frame of the fixture is enough.
    for (int id = 25; id <= 29; ++id)
        EXPECT_TRUE(ui::HasCursor(id)) << id;
    frame->SetCursor(26);
    EXPECT_EQ(frame->Cursor(), 26);
    EXPECT_EQ(frame->viewport()->cursor().shape(), Qt::ClosedHandCursor);
}

TEST_F(ImageFrameTest, RasterDrawMethodMapsTheDisplaysInteger)
{
    const struct {
        int display;
        TRasterDrawMetods method;
    } cases[] = {{0, rdmNormal}, {1, rdmAntiAliasing}, {2, rdmPreservBlack}};
    for (const auto& c : cases) {
        frame->RxDisplay.SetRasterDrawMethod(c.display);
        EXPECT_EQ(frame->RxDisp_RasterDrawMetod(), c.method);
        // Set back to 0 so that the value read next was written by the setter and not left from
        // the line before.
        frame->RxDisplay.SetRasterDrawMethod(0);
        frame->SetRxDisp_RasterDrawMetod(c.method);
        EXPECT_EQ(frame->RxDisplay.RasterDrawMethod(), c.display);
    }
    // The last pass of the loop left the display at 2, and 7 matches none of the three methods, so
    // 2 must stay.
    frame->SetRxDisp_RasterDrawMetod(static_cast<TRasterDrawMetods>(7));
    EXPECT_EQ(frame->RxDisplay.RasterDrawMethod(), 2) << "an unknown ordinal writes nothing";
}

// A display that keeps failing zooms out a bounded number of times, never inside the paint.
TEST_F(ImageFrameTest, AFailingPaintQueuesABoundedRecovery)
{
    open(writeRedPng(2000, 1500));
    frame->SetFileLoggingEnabled(true);
    frame->DoZoomUnscaled();
    settle();
    int paints = 0;
    // Called from within the paint, so the exception breaks off each paint as a failing display
    // would.
    frame->OnRepaint = [&](QObject*, const HDC&) {
        ++paints;
        throw EOleException("drawing failed");
    };
    // repaint() paints before it returns, while the recovery waits in the event queue, so exactly
    // one paint and no zoom is seen here.
    frame->viewport()->repaint();
    EXPECT_EQ(paints, 1);
    EXPECT_DOUBLE_EQ(frame->FZoomScale, 1.0) << "nothing zooms inside the paint";

    // Runs the queue: each failed paint asks for one zoom-out, whose own paint fails again, until
    // the limit is reached.
    settle();
    EXPECT_LT(frame->FZoomScale, 0.2);
    EXPECT_EQ(frame->FZoomHistory.Count(), 20) << "one zoom-out per failed paint, then it stops";
    const double z = frame->FZoomScale;
    // Another failing paint after the limit must not start a second round of zooming.
    frame->viewport()->repaint();
    settle();
    EXPECT_DOUBLE_EQ(frame->FZoomScale, z);

    QString log;
    ASSERT_TRUE(TFileLogging::GetLogfileName(QString(), QStringLiteral("log"), lfntStandard, log));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole streak of failures leaves a single log entry, so a display that keeps failing does
    // not fill the log.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).count(QStringLiteral("Exception in TFraCViewImg.PaintWindow")), 1);

    frame->OnRepaint = nullptr;   // drawing works again: the next streak starts afresh
    frame->viewport()->repaint();
    EXPECT_EQ(shot(*frame).pixel(200, 150), kRed);
}

TEST_F(ImageFrameTest, BindingResetsTheViewButNotTheHistory)
{
    open(writeRedPng(2000, 1500));
    frame->DoRotate(90);
    frame->DoZoomPoint(100, 100, 25);
    // Only the zoom was recorded; the rotation before it leaves no entry.
    ASSERT_EQ(frame->FZoomHistory.Count(), 1);
    frame->SetInCalibratemode(true);
    frame->SetDoc(nullptr);
    EXPECT_EQ(frame->RotationAngle(), 0);
    EXPECT_DOUBLE_EQ(frame->FZoomScale, 1.0);
    EXPECT_FALSE(frame->InCalibratemode());
    EXPECT_EQ(frame->FZoomHistory.Count(), 1);
    frame->DoZoomRect(TRect{0, 0, 50, 50});
    EXPECT_EQ(frame->FZoomHistory.Count(), 1) << "no document: nothing recorded";
}

TEST_F(ImageFrameTest, MouseEventsReachTheHostInClientCoordinates)
{
    std::vector<std::string> seen;
    frame->OnMouseDown = [&](QObject*, Qt::MouseButton b, Qt::MouseButtons held, Qt::KeyboardModifiers, int x, int y) {
        // The first number is the button that changed, the second the buttons held; Qt's left
        // button counts as 1.
        seen.push_back("down " + std::to_string(int(b)) + " " + std::to_string(int(held)) + " " + std::to_string(x) +
                       "," + std::to_string(y));
    };
    frame->OnMouseMove = [&](QObject*, Qt::MouseButtons held, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back("move " + std::to_string(int(held)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    frame->OnMouseUp = [&](QObject*, Qt::MouseButton b, Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back("up " + std::to_string(int(b)) + " " + std::to_string(x) + "," + std::to_string(y));
    };
    frame->OnClick = [&](QObject*) { seen.push_back("click"); };
    frame->OnMouseWheel = [&](QObject*, Qt::KeyboardModifiers, int delta, QPoint, bool& handled) {
        seen.push_back("wheel " + std::to_string(delta));
        handled = true;
    };

    QWidget* vp = frame->viewport();
    const QPointF at(30, 40), to(60, 70);
    // As Qt reports them, a press already counts its own button as held, a move names no button of
    // its own, and a release no longer counts the button let go.
    QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, vp->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // An angle of 120 is one notch of a common wheel; the pixel delta is left empty.
    QWheelEvent wheel(to, vp->mapToGlobal(to), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers at once and to the viewport, where real mouse input arrives, so the list
    // is complete without a round of events.
    QApplication::sendEvent(vp, &press);
    QApplication::sendEvent(vp, &move);
    QApplication::sendEvent(vp, &release);
    QApplication::sendEvent(vp, &wheel);
    // The click has no event of its own: the frame reports it after the release, although the
    // pointer moved 30 pixels each way since the press.
    const std::vector<std::string> expected = {"down 1 1 30,40", "move 1 60,70", "up 1 60,70", "click", "wheel 120"};
    EXPECT_EQ(seen, expected);
    // The host set handled to true, and that must come out as an accepted event.
    EXPECT_TRUE(wheel.isAccepted());
}
