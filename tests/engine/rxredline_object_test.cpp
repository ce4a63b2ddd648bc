// The markup object over a real engine document and display: marks follow the view, print on
// the page, survive save and open, and users, undo, editing, copy and paste act on them.
#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>

#include <optional>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxprinter.h"
#include "engine/rxredline.h"
#include "fixtures.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/locale.h"
#include "tests/support/sandbox.h"

namespace {

// The bounds leave room for shades that are not pure. Colours given to the markup object have red
// in the low byte, so 0x0000FF must pass this test and 0x00FF00 the one for green.
bool red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; }
bool green(QRgb c) { return qGreen(c) > 100 && qRed(c) < 80 && qBlue(c) < 80; }

// One set of arguments for the display's Draw: rotation in degrees, the offset within the
// document, the zoom, and the place on the screen. The defaults show the document unrotated at two
// pixels a unit.
struct View {
    double rotation = 0, fileL = 0, fileT = 0, scale = 2;
    int left = 0, top = 0;
};

// Each test starts with a 100 x 80 image open, its markup opened and drawn once. Members are
// destroyed in reverse order, so the markup object goes before the document it works on.
class MarkupObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testsupport::makeTempDir("redline");
        const QString png = fx::path(dir, "plan.png");
        ASSERT_TRUE(fx::boxImage(100, 80, QRect(0, 0, 0, 0)).save(png));
        doc.Open(png);
        xcm = fx::path(dir, "plan.png.xcm");
        disp.SetBackgroundColor(0xFFFFFF);
        rl.SetSignature("anna");
        rl.SetColor(0x0000FF);
        rl.SetLineSize(1);
        rl.OpenEx(&doc, xcm);
        // Mouse positions are worked out from the view the document was last drawn at, so one
        // paint is needed before a test can send events.
        show({});
    }

    // Draws the document and its markup at a view; the document keeps that view.
    QImage show(const View& v)
    {
        QImage img(300, 300, QImage::Format_RGB32);
        img.fill(Qt::gray);
        HDC dc = CreateImageDC(img);
        // The document must be drawn before its markup: this call sets the view that the marks are
        // placed by, and the marks have to end up on top of the image.
        disp.Draw(dc, &doc, v.rotation, v.left, v.top, 300, 300, v.fileL, v.fileT, v.scale, v.scale);
        rl.Draw(dc, &doc, 0xFFFFFF);
        DeleteDC(dc);
        return img;
    }

    // Converts with the document's current view, so a test that changes the view must call show
    // first and ask for the position afterwards. Rounding gives whole pixels, as the mouse would.
    QPoint screen(double wx, double wy)
    {
        double x, y;
        doc.WorldToScreen(wx, wy, x, y);
        return QPoint(int(std::lround(x)), int(std::lround(y)));
    }

    // Outputs of the latest MouseEvent call; each event overwrites them, so a test must check them
    // before it sends the next one.
    int action = 0, refresh = 0, status = 0;
    // Takes world coordinates, unlike the editor's scripts, which use pixels. The same gesture
    // therefore lands on the same part of the document at whatever zoom was last shown.
    void event(int lb, int rb, double wx, double wy)
    {
        const QPoint s = screen(wx, wy);
        rl.MouseEvent(nullptr, s.x(), s.y(), -1, lb, rb, &doc, action, refresh, status);
    }
    void key(int code) { rl.MouseEvent(nullptr, -1, -1, code, 0, 0, &doc, action, refresh, status); }

    // A filled rectangle over world (x0, y0)-(x1, y1), drawn with the mouse.
    void rectangle(double x0, double y0, double x1, double y1)
    {
        // The tool stays selected afterwards, so tests that go on to pick a mark must switch to
        // the edit tool, type 10, themselves.
        rl.SetDrawType(3);
        rl.SetDrawSubType(0);
        rl.SetDrawAlternative(2);
        event(1, 0, x0, y0);
        event(0, 0, x1, y1);
        event(2, 0, x1, y1);
    }

    std::filesystem::path dir;
    QString xcm;
    TRxDoc doc;
    TRxDisplay disp;
    TRxRedline rl;
};

TEST_F(MarkupObject, MarksFollowZoomPanAndRotation)
{
    rectangle(10, 10, 30, 30);
    EXPECT_EQ(rl.CanSave(), 1);
    const View views[] = {{0, 0, 0, 2}, {0, 20, 5, 3, 10, 10}, {90, 0, 0, 2}, {180, 0, 0, 1.5, 4, 4}, {270, 10, 0, 2.5}};
    for (const View& v : views) {
        const QImage img = show(v);
        // Taken after show, so both points follow the view of this round. World (20, 20) is the
        // middle of the rectangle and (50, 50) lies well outside it.
        const QPoint in = screen(20, 20), out = screen(50, 50);
        EXPECT_TRUE(red(img.pixel(in))) << "rotation " << v.rotation << " scale " << v.scale;
        EXPECT_FALSE(red(img.pixel(out))) << "rotation " << v.rotation;
    }
    rl.SetVisible(0);
    EXPECT_FALSE(red(show({}).pixel(screen(20, 20))));
}

TEST_F(MarkupObject, PrintPutsTheMarksOnThePage)
{
    rectangle(10, 10, 60, 40);
    qputenv("VELMOR_PDF_DIR", QByteArray::fromStdString(dir.string()));
    auto qp = ui::openPrinter(ui::kPdfPrinterName);
    ASSERT_TRUE(qp);
    qp->setPageSize(QPageSize(QPageSize::A4));
    qp->setPageMargins(QMarginsF(0, 0, 0, 0));
    // The printer is moved into the device context, so page size and margins have to be set before
    // this line.
    HDC dc = CreatePrinterDC(std::move(qp));
    TRxPrinter pr;
    pr.SetPrintDC(dc);
    pr.StartDoc("plan");
    pr.StartPage();
    const double scale = pr.PrinterWidth() / 2.0 / 100;   // the image over half the paper's width
    pr.Print(&doc, 0, 0, 0, 0, 0, scale, scale);
    rl.SetVisible(0);   // asked to print, the markup prints though hidden on screen
    rl.Print(&pr, &doc);
    pr.EndPage();
    pr.EndDoc();
    DeleteDC(dc);

    const QString pdf = fx::path(dir, "plan.pdf");
    const QString base = pdf + ".p";
    // With -singlefile, pdftoppm adds no page number to the name, so the picture is base plus
    // ".png". The tool must be on the path, or the test fails here.
    ASSERT_EQ(QProcess::execute("pdftoppm", {"-r", "20", "-png", "-singlefile", pdf, base}), 0);
    const QImage page(base + ".png");
    ASSERT_FALSE(page.isNull());
    // At 20 dpi the page is 165 pixels wide, the image 82.5 of them: world (35, 25) is near (29, 21).
    EXPECT_TRUE(red(page.pixel(29, 21)));
    // A page pixel is 1 / 0.825 units, so x = 60 is about world 73, right of the rectangle's edge
    // at 60, and y = 50 in the next check is about world 61, below its edge at 40.
    EXPECT_FALSE(red(page.pixel(60, 21)));
    EXPECT_FALSE(red(page.pixel(29, 50)));
}

TEST_F(MarkupObject, MarksBelongToThePageTheyWereDrawnOn)
{
    TRxDoc tiff;
    const QString file = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(file);
    tiff.Open(file);
    rl.OpenEx(&tiff, file + ".xcm");
    auto draw = [&] {
        QImage img(300, 300, QImage::Format_RGB32);
        HDC dc = CreateImageDC(img);
        disp.Draw(dc, &tiff, 0, 0, 0, 300, 300, 0, 0, 2, 2);
        rl.Draw(dc, &tiff, 0xFFFFFF);
        DeleteDC(dc);
        return img;
    };
    auto at = [&](double wx, double wy) {
        double x, y;
        tiff.WorldToScreen(wx, wy, x, y);
        return QPoint(int(x), int(y));
    };
    // The new document has no view yet; this paint gives it one, which the at helper needs to turn
    // world points into pixels.
    draw();
    rl.SetDrawType(3);
    rl.SetDrawAlternative(2);
    int a, r, s;
    rl.MouseEvent(nullptr, at(2, 2).x(), at(2, 2).y(), -1, 1, 0, &tiff, a, r, s);
    rl.MouseEvent(nullptr, at(12, 12).x(), at(12, 12).y(), -1, 2, 0, &tiff, a, r, s);
    EXPECT_TRUE(red(draw().pixel(at(7, 7))));
    // Pages count from 0, so this shows the second page. The mark belongs to the first and must
    // not appear at the same place here.
    tiff.SetActivePage(1);
    EXPECT_FALSE(red(draw().pixel(at(7, 7))));
    // Nothing of page 1 is picked or erased on page 2.
    rl.SetDrawType(1);
    rl.MouseEvent(nullptr, at(7, 7).x(), at(7, 7).y(), -1, 1, 0, &tiff, a, r, s);
    rl.MouseEvent(nullptr, at(7, 7).x(), at(7, 7).y(), -1, 2, 0, &tiff, a, r, s);
    tiff.SetActivePage(0);
    EXPECT_TRUE(red(draw().pixel(at(7, 7))));
    // The TIFF is local and goes away before the fixture's markup object does, so its markup is
    // closed while the document still exists.
    rl.Close(&tiff);
}

TEST_F(MarkupObject, SaveAndOpenRoundTrip)
{
    rectangle(10, 10, 30, 30);
    rl.SaveEx(&doc, xcm);
    // A successful save clears the changed state; the checks after reopening show that loading
    // counts neither as a change nor as an undo step.
    EXPECT_EQ(rl.CanSave(), 0);
    rl.Close(&doc);
    EXPECT_EQ(rl.Users(), 0);
    EXPECT_FALSE(red(show({}).pixel(screen(20, 20))));

    rl.OpenEx(&doc, xcm);
    EXPECT_EQ(rl.CanSave(), 0);
    EXPECT_EQ(rl.CanUndo(), 0);
    ASSERT_EQ(rl.Users(), 1);
    QString name, date, file;
    rl.GetUserInfo(0, name, date, file);
    EXPECT_EQ(name, "anna");
    EXPECT_FALSE(date.isEmpty());
    EXPECT_EQ(file, xcm);
    EXPECT_TRUE(red(show({}).pixel(screen(20, 20))));
}

TEST_F(MarkupObject, ADamagedFileOrAFailedSaveLosesNothing)
{
    rectangle(10, 10, 30, 30);
    const QString bad = fx::path(dir, "bad.xcm");
    fx::writeFile(bad, "<VelmorMarkup version=\"1\"><Marks><Mark");
    // The XML breaks off inside a tag. The open has to fail before it replaces anything, so the
    // rectangle drawn earlier is still shown and can still be saved.
    EXPECT_THROW(rl.OpenEx(&doc, bad), EOleException);
    EXPECT_EQ(rl.CanSave(), 1);   // what was drawn is still held
    EXPECT_TRUE(red(show({}).pixel(screen(20, 20))));

    // The folder does not exist. A failed save must leave the markup marked as changed, or the
    // user could close it and lose the work.
    EXPECT_THROW(rl.SaveEx(&doc, fx::path(dir, "no/such/folder/plan.xcm")), EOleException);
    EXPECT_EQ(rl.CanSave(), 1);

    // A document whose markup was never opened takes no marks.
    TRxDoc other;
    // This document shows the same image file, but markup is held for each document object, so
    // what was opened for the fixture's document does not count here.
    other.Open(fx::path(dir, "plan.png"));
    rl.MouseEvent(nullptr, 20, 20, -1, 1, 0, &other, action, refresh, status);
    EXPECT_EQ(refresh, 0);
    EXPECT_THROW(rl.SaveEx(&other, xcm), EOleException);
}

TEST_F(MarkupObject, UsersAreShownHiddenAndDeleted)
{
    rectangle(10, 10, 30, 30);
    rl.SetSignature("bo");
    rectangle(50, 10, 70, 30);
    ASSERT_EQ(rl.Users(), 2);
    // The first argument is the user's index, the second the new state. Users are numbered in the
    // order of their first marks: "anna" is 0 and "bo" is 1.
    rl.SetUserEnabled(0, 0);
    EXPECT_EQ(rl.GetUserEnabled(0), 0);
    QImage img = show({});
    EXPECT_FALSE(red(img.pixel(screen(20, 20))));
    EXPECT_TRUE(red(img.pixel(screen(60, 20))));
    rl.SetUserEnabled(0, 1);
    EXPECT_TRUE(red(show({}).pixel(screen(20, 20))));

    // Deleting takes two calls: this one flags the user, and DeleteUsers removes the flagged users
    // with their marks.
    rl.SetUserDeleted(1, 1);
    rl.DeleteUsers();
    ASSERT_EQ(rl.Users(), 1);
    QString name, date, file;
    rl.GetUserInfo(0, name, date, file);
    EXPECT_EQ(name, "anna");
    EXPECT_FALSE(red(show({}).pixel(screen(60, 20))));
    // One user is left, so index 1 is now out of range and must throw.
    EXPECT_THROW(rl.GetUserInfo(1, name, date, file), EOleException);

    // A single undo brings back the user entry and the marks together.
    rl.Undo();
    EXPECT_EQ(rl.Users(), 2);
    EXPECT_TRUE(red(show({}).pixel(screen(60, 20))));
}

TEST_F(MarkupObject, UndoTakesBackEachMark)
{
    EXPECT_EQ(rl.CanUndo(), 0);
    rectangle(10, 10, 30, 30);
    rectangle(50, 10, 70, 30);
    rl.Undo();
    QImage img = show({});
    EXPECT_TRUE(red(img.pixel(screen(20, 20))));
    EXPECT_FALSE(red(img.pixel(screen(60, 20))));
    rl.Undo();
    EXPECT_EQ(rl.CanUndo(), 0);
    EXPECT_FALSE(red(show({}).pixel(screen(20, 20))));
}

TEST_F(MarkupObject, DoubleClickOpensTheMarkForTheStyleMembers)
{
    rectangle(10, 10, 30, 30);
    rl.SetDrawType(10);
    event(1, 0, 20, 20);
    event(2, 0, 20, 20);
    event(3, 0, 20, 20);
    ASSERT_EQ(rl.Editing(), 1);
    // While a mark is open, the style members read and write that mark and not the tool: the type
    // is 3 although the edit tool, 10, was set.
    EXPECT_EQ(rl.DrawType(), 3);
    EXPECT_EQ(rl.DrawAlternative(), 2);
    rl.SetColor(0x00FF00);
    rl.SetDrawSubType(2);   // an oval now
    rl.SetDrawType(10);     // the dialog is done
    EXPECT_EQ(rl.Editing(), 0);
    EXPECT_EQ(rl.Color(), 0x0000FF);   // new marks keep their colour
    const QImage img = show({});
    EXPECT_TRUE(green(img.pixel(screen(20, 20))));
    // The oval has its centre at (20, 20) and a radius of 10. The corner point (11, 11) is about
    // 12.7 away, so it is outside, though the old rectangle covered it.
    EXPECT_FALSE(green(img.pixel(screen(11, 11))));   // the corner is outside the oval
    // Colour and shape were changed in one editing session, so one undo restores both; the red
    // corner proves that the rectangle is back.
    rl.Undo();
    EXPECT_TRUE(red(show({}).pixel(screen(11, 11))));

    // Delete removes the selected mark.
    event(1, 0, 20, 20);
    event(2, 0, 20, 20);
    key(46);
    EXPECT_FALSE(red(show({}).pixel(screen(20, 20))));
}

TEST_F(MarkupObject, TextAndLinkAskedForAndGiven)
{
    rl.SetDrawType(5);
    rl.SetDrawSubType(0);
    event(1, 0, 20, 20);
    EXPECT_EQ(action, 5);
    // The press only asked for a text. There is no mark to undo until SetText delivers the answer,
    // which places it at the pressed point.
    EXPECT_EQ(rl.CanUndo(), 0);
    rl.SetText("hello");
    EXPECT_EQ(rl.CanUndo(), 1);
    rl.SetDrawType(6);
    event(1, 0, 40, 40);
    // The request for a link target has its own code, 3, so the caller can tell it from the
    // request for a text, 5.
    EXPECT_EQ(action, 3);
    rl.SetText("/docs/spec sheet.pdf");
    rl.SaveEx(&doc, xcm);
    QFile f(xcm);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    EXPECT_TRUE(saved.contains("<Text>hello</Text>"));
    EXPECT_TRUE(saved.contains("<Text>/docs/spec sheet.pdf</Text>"));

    // Double click on the link in the edit tool: its target is the text to show and change.
    rl.SetDrawType(10);
    // The double click is one unit off the link's point and comes without a press before it; it
    // must still open the link.
    event(3, 0, 41, 41);
    ASSERT_EQ(rl.Editing(), 1);
    EXPECT_EQ(rl.DrawType(), 6);
    EXPECT_EQ(rl.Text(), "/docs/spec sheet.pdf");
}

TEST_F(MarkupObject, DimensionLineReportsScaledLength)
{
    ui::setUserLocale(QLocale(QLocale::English));
    rl.SetDimensionScale(0.00635);
    rl.SetDimensionName("m");
    rl.SetDrawType(4);
    rl.SetDrawSubType(1);
    event(1, 0, 0, 0);
    event(0, 0, 60, 80);
    EXPECT_EQ(status, 1);
    // The points are world (0, 0) and (60, 80), a length of 100. Times 0.00635 that is 0.635,
    // shown with two decimals as 0.64.
    EXPECT_EQ(rl.StatusMessage(), "Length: 0.64 m");
}

TEST_F(MarkupObject, CopyAndPasteMarksAndImages)
{
    ui::ScopedTestClipboard clipboard;
    rectangle(10, 10, 30, 30);
    rl.SetDrawType(10);
    event(1, 0, 20, 20);
    event(2, 0, 20, 20);
    rl.Copy();
    ASSERT_TRUE(ui::ClipboardHasFormat("application/x-velmor-markup"));
    rl.PasteFromClipboard();
    // The copy lies 10 pixels right and down: 5 document units at this zoom.
    EXPECT_TRUE(red(show({}).pixel(screen(33, 33))));
    rl.Undo();
    EXPECT_FALSE(red(show({}).pixel(screen(33, 33))));

    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ui::ClipboardSetImage(picture);
    // A plain move sets the pointer position that the image is pasted at.
    event(0, 0, 60, 50);
    rl.PasteFromClipboard();
    const QImage img = show({});
    // 20 x 10 pixels from the pointer (its corners carry the selection's grips).
    EXPECT_TRUE(green(img.pixel(screen(60, 50) + QPoint(10, 5))));
    // The image keeps its size in pixels: 25 is beyond its width of 20, and 14 in the next check
    // is beyond its height of 10.
    EXPECT_FALSE(green(img.pixel(screen(60, 50) + QPoint(25, 5))));
    EXPECT_FALSE(green(img.pixel(screen(60, 50) + QPoint(10, 14))));

    ui::ClipboardSetText("just text");
    // Written out because EXPECT_THROW cannot check the message, and this one is shown to the
    // user. FAIL catches a paste that does not throw.
    try {
        rl.PasteFromClipboard();
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_STREQ(e.what(), "The clipboard holds neither markup nor an image.");
    }
    auto* junk = new QMimeData;
    // The format is right but the XML is never closed; the paste must report it and not add the
    // one mark it could read.
    junk->setData("application/x-velmor-markup", "<VelmorMarkup version=\"1\"><Marks><Mark type=\"2\"/>");
    ui::ClipboardSetMimeData(junk);
    EXPECT_THROW(rl.PasteFromClipboard(), EOleException);
}

}  // namespace

TEST(MarkupSessions, AFreedDocumentsMarkupNeverPassesToTheNextAtItsAddress)
{
    const auto dir = testsupport::makeTempDir("redline");
    const QString png = fx::path(dir, "a.png");
    ASSERT_TRUE(fx::boxImage(100, 80, QRect(0, 0, 0, 0)).save(png));
    TRxRedline rl;
    // The optional keeps its object in place, so the second document is built at the address of
    // the first. Markup looked up by address alone would then find the old document's entry.
    std::optional<TRxDoc> slot;
    slot.emplace();
    slot->Open(png);
    rl.OpenEx(&*slot, fx::path(dir, "a.png.xcm"));
    IRxDoc* first = &*slot;
    slot.reset();   // freed without closing its markup
    slot.emplace();
    // Guards the test itself: if the addresses differed, the checks below would pass without
    // trying the case.
    ASSERT_EQ(static_cast<IRxDoc*>(&*slot), first);
    slot->Open(png);
    // The new document's markup was never opened, so saving must fail and not write what was held
    // for the freed one. After its own OpenEx the same call works.
    EXPECT_THROW(rl.SaveEx(&*slot, fx::path(dir, "b.xcm")), EOleException);
    rl.OpenEx(&*slot, fx::path(dir, "a.png.xcm"));
    EXPECT_NO_THROW(rl.SaveEx(&*slot, fx::path(dir, "b.xcm")));
}

// The finished marks are painted from a picture kept between paints: every change must show.
TEST_F(MarkupObject, EveryChangeShowsInTheNextPaint)
{
    rectangle(10, 10, 30, 30);
    EXPECT_TRUE(red(show({}).pixel(screen(20, 20))));
    // Dragged with the edit tool: the mark moves while the button is held.
    rl.SetDrawType(10);
    event(1, 0, 10, 20);
    event(0, 0, 25, 20);
    // Painting in the middle of the drag lets a picture of the half-moved mark be kept; the next
    // paint must not reuse it.
    show({});
    event(0, 0, 40, 20);
    QImage moved = show({});
    // The drag goes from x = 10 to 40, so the rectangle now covers 40 to 70: (50, 20) is inside,
    // and (15, 20) has been left behind.
    EXPECT_TRUE(red(moved.pixel(screen(50, 20))));
    EXPECT_FALSE(red(moved.pixel(screen(15, 20))));
    event(2, 0, 40, 20);
    // A new colour for the selected mark, then undo.
    event(3, 0, 40, 20);
    rl.SetColor(0x00FF00);
    EXPECT_TRUE(green(show({}).pixel(screen(50, 20))));
    // Only the colour goes back. The mark is still found at (50, 20), so the drag before it is an
    // undo step of its own.
    rl.Undo();
    EXPECT_TRUE(red(show({}).pixel(screen(50, 20))));
    // Another view of the same marks.
    EXPECT_TRUE(red(show({0, 0, 0, 4}).pixel(screen(50, 20))));
}
