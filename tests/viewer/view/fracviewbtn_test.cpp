/*
 * Drives a TFraCViewBtn frame through its public interface with small documents generated on the
 * fly, then checks what a user or a host would notice: status bar texts, visible panels, enabled
 * actions, callbacks, dialogs and log text. Most tests share a fixture that gives each one its own
 * temporary folder and a shown frame. A typical test writes a file, opens it in the frame and
 * reads the result back. Several tests open files one after another in the same frame, so state
 * left by the previous document is checked as well.
 */
#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "platform/ui/webview.h"
#include "platform/win/folders.h"
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTabBar>
#include <QUrl>
#include <QWebEngineView>
#include <QToolBar>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A raster of 1240 x 1754 pixels at 150 dpi is an A4 page.
QString writeA4Png(const fs::path& dir, const char* name)
{
    // Millimetres follow from pixels and resolution: 1240 / 150 * 25.4 is about 210 and 1754 / 150
    // * 25.4 about 297, the figures the size panel is later expected to show.
    QImage img = fx::boxImage(1240, 1754, QRect(100, 100, 400, 300));
    // QImage keeps its resolution as whole dots per metre, so 150 dpi becomes 5905.5, rounded to
    // 5906. The error is far below a millimetre over a page.
    img.setDotsPerMeterX(qRound(150 / 0.0254));
    img.setDotsPerMeterY(qRound(150 / 0.0254));
    const QString p = fx::path(dir, name);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. If saving fails, the path is still returned and the test goes on,
    // marked as failed.
    EXPECT_TRUE(img.save(p, "PNG"));
    return p;
}

QString writeDxf(const fs::path& dir, const char* name, const QByteArray& data)
{
    const QString p = fx::path(dir, name);
    fx::writeFile(p, data);
    return p;
}

// Joins the text of all .txt files below the user's application data folder. Files that cannot be
// opened are skipped, and the iteration order is not defined, so callers should search the result
// for a phrase and not rely on positions. Nothing is emptied first, so older log text found there
// is returned too.
QString logText()
{
    QString all;
    QDirIterator it(QString::fromStdString(win::UserAppDataFolder()), {"*.txt"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

class ViewerFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testsupport::makeTempDir("docs");
        // The second argument turns the engine view on; ViewerFrameDisabled covers the case where
        // it is false.
        frame = std::make_unique<TFraCViewBtn>(nullptr, true);
        frame->resize(800, 600);
        // Shown at once because isVisible() is true only for a widget that is really on screen,
        // and later checks tell a hidden frame from a visible one that way.
        frame->show();
    }
    void TearDown() override
    {
        // Destroyed explicitly, so that the frame is gone before the engine is switched off. Left
        // to the unique_ptr, its destructor would run only after TearDown.
        frame.reset();
        // The switch lies outside the frame, so it is reset here and the next test does not
        // inherit it.
        SetRxEngineEnabled(false);
    }

    // As the tests use them, panel 0 holds the file name, 1 the size, 2 the page and 4 the
    // messages. Panel 3 takes up the remaining width.
    QString panel(int i) const { return frame->stBar->Text(i); }

    fs::path dir;
    std::unique_ptr<TFraCViewBtn> frame;
};

}  // namespace

TEST_F(ViewerFrame, StatusBarDescribesTheDocumentAndIsEmptiedOnClose)
{
    EXPECT_EQ(panel(2), "Page: 0/0");
    // German groups thousands with a dot. Expecting "12000" and not "12.000" below shows that the
    // sizes ignore the user's locale.
    ui::setUserLocale(QLocale(QLocale::German));
    struct Case {
        QString file, name, size;
    };
    // In the DXF text, codes 10 and 20 give the start of the line and 11 and 21 its end, so a line
    // from 0,0 to 841,594 has exactly those extents. The ties 10.5 and 3.5 become 10 and 4, where
    // rounding halves up would give 11 for the first; 2.25 and 0.4 simply go to the nearest whole
    // number.
    const Case cases[] = {
        {writeA4Png(dir, "a4.png"), "a4.png", "Size: 210 x 297 (mm)"},
        {writeDxf(dir, "sheet.dxf", fx::dxfWithEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n841\n21\n594\n")),
         "sheet.dxf", "Size: 841 x 594 (pixels)"},
        // Drawing extents are shown whole, halves to even.
        {writeDxf(dir, "half.dxf", fx::dxfWithEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n10.5\n21\n2.25\n")),
         "half.dxf", "Size: 10 x 2 (pixels)"},
        {writeDxf(dir, "odd.dxf", fx::dxfWithEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n3.5\n21\n0.4\n")),
         "odd.dxf", "Size: 4 x 0 (pixels)"},
        {writeDxf(dir, "plan.dxf",
                  fx::dxfWithEntities("0\nLINE\n8\n0\n10\n0\n20\n0\n11\n12000\n21\n8797.0550411\n")),
         "plan.dxf", "Size: 12000 x 8797 (pixels)"},
    };
    // The frame is not closed between cases, so each pass also checks that the texts of the
    // previous document are replaced.
    for (const Case& c : cases) {
        ASSERT_TRUE(frame->FileOpen(c.file)) << c.name.toStdString();
        EXPECT_TRUE(frame->FileOpened());
        EXPECT_EQ(panel(0), c.name);
        EXPECT_EQ(panel(1), c.size);
        EXPECT_EQ(panel(2), "Page: 1/1");
        EXPECT_FALSE(frame->FProgressBar->isVisibleTo(frame.get()));
        EXPECT_TRUE(frame->stBar->LastPanelLowered());
    }
    // The fixture does not restore the locale, so the test does it before going on.
    ui::setUserLocale(QLocale::c());
    frame->FileClose();
    EXPECT_EQ(panel(0), "");
    EXPECT_EQ(panel(1), "");
    EXPECT_EQ(panel(2), "Page: 0/0");
    EXPECT_FALSE(frame->acZoomAll->isEnabled());
    EXPECT_FALSE(frame->acFileClose->isEnabled());
}

TEST_F(ViewerFrame, ProgressGoesToTheHostAndTheBarOverTheLastPanel)
{
    std::vector<int> values;
    bool barShown = false;
    // The handler runs while FileOpen is still working, which is the only time the progress bar
    // can be caught visible.
    frame->OnOpenFileProgress = [&](TRxDoc* sender, int v, bool&) {
        EXPECT_EQ(sender, &frame->RxDoc());
        values.push_back(v);
        barShown = barShown || frame->FProgressBar->isVisibleTo(frame.get());
    };
    ASSERT_TRUE(frame->FileOpen(writeA4Png(dir, "p.png")));
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 100);
    EXPECT_FALSE(frame->FProgressBar->isVisibleTo(frame.get()));   // hidden again once open
    // The bar is laid over the last panel once the status bar has its size.
    const QRect bar = frame->FProgressBar->geometry();
    // With a status bar 800 pixels wide, panel 3 gets 800 - 600 = 200, so the last panel starts at
    // 640. The bar then starts at 643 and is 134 wide, ending at 777, inside the panel.
    EXPECT_EQ(bar.left(), 180 + 180 + 80 + frame->stBar->PanelWidth(3) + 3);
    EXPECT_EQ(frame->stBar->PanelWidth(3), frame->stBar->width() - (180 + 180 + 80 + 160));
    EXPECT_EQ(bar.width(), 160 - 26);

    // A host that aborts ends the open: a failure, the message in the last panel.
    frame->OnOpenFileProgress = [](TRxDoc*, int, bool& abort) { abort = true; };
    // The abort flag is passed by reference and is set on the first progress call, so a valid
    // image still has to end as a failed open with no document.
    EXPECT_FALSE(frame->FileOpen(writeA4Png(dir, "q.png")));
    EXPECT_FALSE(frame->FileOpened());
    EXPECT_NE(panel(4), "");
}

TEST_F(ViewerFrame, OpenClosesTheOldDocumentSavingItsMarkupBeforeTheNewOneOpens)
{
    const QString first = writeA4Png(dir, "first.png");
    const QString second = writeDxf(dir, "second.dxf", fx::layeredDxf());
    // Worked out before opening, so that the test can look for the markup file at the moments that
    // matter.
    const QString firstMarkup = GetRedlineFileName(first, false);
    ASSERT_TRUE(frame->FileOpen(first));
    // Draw a mark over the document as it is shown.
    frame->FraCViewImg1->grab();
    auto markup = GetRxRedline();
    ASSERT_TRUE(markup);
    markup->SetDrawType(3);
    markup->SetDrawSubType(0);
    markup->SetDrawAlternative(2);
    int action = 0, refresh = 0, status = 0;
    markup->MouseEvent(nullptr, 100, 100, -1, 1, 0, &frame->RxDoc(), action, refresh, status);
    markup->MouseEvent(nullptr, 150, 150, -1, 0, 0, &frame->RxDoc(), action, refresh, status);
    markup->MouseEvent(nullptr, 150, 150, -1, 2, 0, &frame->RxDoc(), action, refresh, status);
    // Both preconditions matter: there is markup to save, and no file for it yet. A file found
    // later can therefore only have been written by the second open.
    ASSERT_EQ(markup->CanSave(), 1);
    ASSERT_FALSE(QFile::exists(firstMarkup));

    std::vector<std::string> order;
    // Called inside FileOpen, before the new document is loaded. FileOpened() being false shows
    // that the old one is already closed, and the entry records whether its markup was on disk at
    // that moment.
    frame->OnRxFileOpen = [&](QObject* sender, const QString& path) {
        EXPECT_EQ(sender, frame.get());
        EXPECT_EQ(path, second);
        EXPECT_FALSE(frame->FileOpened());
        order.push_back(QFile::exists(firstMarkup) ? "open(markup saved)" : "open(markup lost)");
    };
    frame->OnRxFileOpenDone = [&](QObject*) {
        EXPECT_TRUE(frame->FileOpened());
        EXPECT_EQ(frame->Filename(), second);
        order.push_back("done");
    };
    ASSERT_TRUE(frame->FileOpen(second));
    // Comparing the whole list checks the order and also that each event came exactly once.
    EXPECT_EQ(order, (std::vector<std::string>{"open(markup saved)", "done"}));
    EXPECT_TRUE(frame->FraCViewImg1->RedlinesOpened());

    // Closing forgets the project's settings files and leaves the empty engine view.
    frame->ProjectViewerSettingsFileName = "/p/v.xml";
    frame->ProjectPrintSettingsFileName = "/p/p.xml";
    frame->FileClose();
    EXPECT_FALSE(frame->FileOpened());
    EXPECT_FALSE(frame->FraCViewImg1->RedlinesOpened());
    EXPECT_EQ(frame->ProjectViewerSettingsFileName, "");
    EXPECT_EQ(frame->ProjectPrintSettingsFileName, "");
    EXPECT_TRUE(frame->pnlRx->isVisibleTo(frame.get()));
}

TEST_F(ViewerFrame, FilesOpenByKindAndRefusedOnesHideTheFrame)
{
    const QString png = writeA4Png(dir, "doc.png");
    const QString empty = fx::path(dir, "empty.png");
    fx::writeFile(empty, QByteArray());
    const QString zip = fx::path(dir, "pack.zip");
    fx::writeFile(zip, "PK\x03\x04");
    const QString html = fx::path(dir, "page.htm");
    fx::writeFile(html, "<html><body><p>Hello</p></body></html>");

    struct Case {
        QString file;
        bool result, visible, fileOpened;
        // A pointer to member lets the table name the expected panel without a frame. It is null
        // for the case that hides the whole frame, where the panels are not checked.
        QWidget* TFraCViewBtn::*panel;
    };
    // The order is part of the test. The PNG comes again after a missing file and after a web
    // page, to show that the frame recovers. The zip returns true yet hides the frame, and the
    // empty file after it brings the frame back although it fails. The web page succeeds with
    // fileOpened false, since that flag does not cover documents shown in the web panel.
    const Case cases[] = {
        {png, true, true, true, &TFraCViewBtn::pnlRx},
        {fx::path(dir, "missing.png"), false, true, false, &TFraCViewBtn::pnlRx},
        {png, true, true, true, &TFraCViewBtn::pnlRx},
        {zip, true, false, false, nullptr},
        {empty, false, true, false, &TFraCViewBtn::pnlRx},
        {html, true, true, false, &TFraCViewBtn::pnlWeb},
        {png, true, true, true, &TFraCViewBtn::pnlRx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        EXPECT_EQ(frame->FileOpen(c.file), c.result);
        EXPECT_EQ(frame->isVisible(), c.visible);
        EXPECT_EQ(frame->FileOpened(), c.fileOpened);
        // Exactly one of the three panels may be visible, so the other two are checked as hidden
        // too.
        for (QWidget* TFraCViewBtn::*p : {&TFraCViewBtn::pnlRx, &TFraCViewBtn::pnlWeb, &TFraCViewBtn::pnlText}) {
            if (c.panel) {
                EXPECT_EQ((frame.get()->*p)->isVisibleTo(frame.get()), p == c.panel);
            }
        }
        if (c.panel == &TFraCViewBtn::pnlWeb) {
            // ASSERT, because the following lines dereference these pointers. If there is no
            // engine, the control's own error text goes into the failure message.
            ASSERT_NE(frame->webB, nullptr);
            ASSERT_NE(frame->webB->Engine(), nullptr) << frame->webB->Error().toStdString();
            EXPECT_EQ(frame->webB->Engine()->url(), QUrl::fromLocalFile(html));
            EXPECT_FALSE(frame->tbarGeneral->isVisibleTo(frame.get()));
        }
        if (c.fileOpened) {
            EXPECT_TRUE(frame->acZoomAll->isEnabled());
            EXPECT_TRUE(frame->tbarGeneral->isVisibleTo(frame.get()));
        }
    }
}

TEST_F(ViewerFrame, FilesThatCannotBeShownSayWhyAndTheFrameStays)
{
    const QString empty = fx::path(dir, "empty.dxf");
    fx::writeFile(empty, QByteArray());
    const QString folder = fx::path(dir, "folder.png");
    // A directory with an image extension: its name looks right and the path exists, so only a
    // check of the file type can refuse it.
    fs::create_directories(folder.toStdString());
    struct Case {
        QString file;
        QString text;
    };
    const Case cases[] = {
        {fx::path(dir, "missing.tif"), "File not found: " + fx::path(dir, "missing.tif")},
        {empty, "The file is empty: " + empty},
        {folder, "Not a file: " + folder},
        {fx::path(dir, "missing.htm"), "File not found: " + fx::path(dir, "missing.htm")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A good document is opened before each failure, so the checks below also prove that a
        // failed open leaves no earlier document behind.
        ASSERT_TRUE(frame->FileOpen(writeA4Png(dir, "before.png")));
        EXPECT_FALSE(frame->FileOpen(c.file));
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(frame->FileOpened());
        EXPECT_EQ(panel(4), c.text);
        // Relies on the status bar's labels being found in panel order, so that index 4 is the
        // same panel whose text was just compared.
        EXPECT_EQ(frame->stBar->findChildren<QLabel*>().at(4)->toolTip(), c.text) << "the whole text on hover";
        EXPECT_FALSE(frame->FProgressBar->isVisible());
    }
    // The same for a host's stream open of a file.
    frame->FileOpenStreamFile(empty);
    EXPECT_EQ(panel(4), "The file is empty: " + empty);
}

TEST_F(ViewerFrame, AFailedOpenIsLoggedAndReportedAsFailure)
{
    frame->SetFileLoggingEnabled(true);
    const QString broken = fx::path(dir, "broken.png");
    // Starts with the PNG signature and is not empty, so it gets past the simple file checks and
    // fails only when the image is decoded.
    fx::writeFile(broken, "\x89PNG\r\n\x1a\nthis is no image at all");
    EXPECT_FALSE(frame->FileOpen(broken));
    EXPECT_FALSE(frame->FileOpened());
    EXPECT_NE(panel(4), "");
    EXPECT_TRUE(frame->pnlRx->isVisibleTo(frame.get()));
    EXPECT_FALSE(frame->acZoomAll->isEnabled());
    // The exception does not reach the caller: FileOpen returns false, and the log entry is what
    // remains of it. Logging therefore has to be switched on before the open.
    EXPECT_TRUE(logText().contains("Exception in TFraCViewBtn.FileOpen"));
    EXPECT_FALSE(frame->FProgressBar->isVisible()) << "no load runs";
    EXPECT_TRUE(frame->stBar->LastPanelLowered());
}

// Uses no fixture, because that always builds the frame with the engine view on. The PNG itself is
// valid, so the refusal comes from the constructor flag alone.
TEST(ViewerFrameDisabled, EngineDocumentsAreRefusedWithoutTheEngineView)
{
    const fs::path dir = testsupport::makeTempDir("off");
    TFraCViewBtn frame(nullptr, false);
    frame.show();
    EXPECT_FALSE(frame.FileOpen(writeA4Png(dir, "x.png")));
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(frame.pnlRx->isVisibleTo(&frame));
}

TEST_F(ViewerFrame, PageButtonsFollowTheActivePage)
{
    const QString tif = fx::path(dir, "two.tif");
    fx::writeTwoPageTiff(tif);
    ASSERT_TRUE(frame->FileOpen(tif));
    EXPECT_EQ(panel(2), "Page: 1/2");
    EXPECT_FALSE(frame->acPageUp->isEnabled());
    EXPECT_TRUE(frame->acPageDown->isEnabled());
    frame->acPageDown->trigger();
    // ActivePage() counts from 0 while the panel counts from 1, so page index 1 of two reads
    // "Page: 2/2".
    EXPECT_EQ(frame->RxDoc().ActivePage(), 1);
    EXPECT_EQ(panel(2), "Page: 2/2");
    EXPECT_FALSE(frame->acPageDown->isEnabled());
    EXPECT_TRUE(frame->acPageUp->isEnabled());
    frame->acPageUp->trigger();
    EXPECT_EQ(frame->RxDoc().ActivePage(), 0);
    EXPECT_FALSE(frame->acPageUp->isEnabled());
    EXPECT_TRUE(frame->acPageDown->isEnabled());

    // One page: nothing to step to.
    ASSERT_TRUE(frame->FileOpen(writeA4Png(dir, "one.png")));
    EXPECT_FALSE(frame->acPageUp->isEnabled());
    EXPECT_FALSE(frame->acPageDown->isEnabled());
}

TEST_F(ViewerFrame, LayoutTabsForSeveralLayoutsSwitchTheActiveLayout)
{
    const QString dxf = writeDxf(dir, "layers.dxf", fx::layeredDxf());
    ASSERT_TRUE(frame->FileOpen(dxf));
    ASSERT_TRUE(frame->tbTabs->isVisibleTo(frame.get()));
    ASSERT_EQ(frame->tbTabs->count(), 3);
    EXPECT_EQ(frame->tbTabs->tabText(0), "Model");
    EXPECT_EQ(frame->tbTabs->tabText(1), "Sheet A");
    EXPECT_EQ(frame->tbTabs->tabText(2), "Sheet B");
    // Changing the current tab makes QTabBar emit its signal, the same path a user's click takes
    // to the active layout.
    frame->tbTabs->setCurrentIndex(2);
    EXPECT_EQ(frame->RxDoc().ActiveLayout(), 2);
    EXPECT_FALSE(frame->acPageUp->isEnabled());

    ASSERT_TRUE(frame->FileOpen(writeA4Png(dir, "single.png")));
    EXPECT_FALSE(frame->tbTabs->isVisibleTo(frame.get()));
    // The tabs have to be removed and not just hidden, or the next drawing would add its layouts
    // to the old ones.
    EXPECT_EQ(frame->tbTabs->count(), 0);

    // An "&" in a layout name is shown, not taken for a shortcut mark.
    QByteArray notes = fx::layeredDxf();
    notes.replace("Sheet A", "Notes & Legend");
    ASSERT_TRUE(frame->FileOpen(writeDxf(dir, "notes.dxf", notes)));
    // QTabBar takes a single "&" as a mnemonic mark and draws "&&" as one "&", so the stored text
    // has to be doubled.
    EXPECT_EQ(frame->tbTabs->tabText(1), "Notes && Legend");
    // A drawing fitted whole is fitted to the view above the tabs: its bottom edge is in sight.
    frame->tbTabs->setCurrentIndex(0);
    // Delivers pending layout and resize events, so that the sizes measured below are the final
    // ones.
    QCoreApplication::processEvents();
    const TFraCViewImg& image = *frame->FraCViewImg1;
    double w = 0, h = 0;
    frame->RxDoc().GetRotatedExtents(0, w, h);
    // The drawing's height times the zoom factor is its height on screen; half a pixel is allowed
    // for rounding.
    EXPECT_LE(h * image.FZoomScale, image.ClientHeight() + 0.5);
    // Both points are mapped to the frame's coordinates, as positions in different widgets cannot
    // be compared directly. The view's lower edge may touch the top of the tabs but not go below
    // it.
    EXPECT_LE(image.mapTo(frame.get(), QPoint(0, image.height())).y(), frame->tbTabs->mapTo(frame.get(), QPoint(0, 0)).y());

    frame->SetVisibleTabs(false);
    ASSERT_TRUE(frame->FileOpen(dxf));
    EXPECT_FALSE(frame->tbTabs->isVisibleTo(frame.get()));
    frame->FileClose();
    EXPECT_EQ(frame->tbTabs->count(), 0);
}

TEST_F(ViewerFrame, OpenDialogOpensTheChosenFileAndCancelChangesNothing)
{
    const QString png = writeA4Png(dir, "chosen.png");
    {
        // The script answers the file dialog in place of the user and records the request. The
        // inner block ends it before a second script is set up for the cancel case.
        ui::Script<ui::FileRequest, ui::FileResult> dialog(ui::FileDialogs(), {ui::FileResult{true, {png}, 1}});
        frame->acFileOpenDialog->trigger();
        ASSERT_EQ(dialog.Shown().size(), 1u);
        EXPECT_EQ(dialog.Shown().front().kind, ui::FileRequest::Open);
        // Every kind the viewer shows comes first, then each kind, then everything.
        const QStringList filters = ui::QtFileFilter(dialog.Shown().front().filter).split(";;");
        // Seven entries: the combined one, five single kinds and the one for all files. Adding a
        // kind to the viewer changes this count.
        ASSERT_EQ(filters.size(), 7);
        for (const char* mask : {"*.dxf", "*.plt", "*.tif", "*.png", "*.jpg", "*.htm", "*.rtf", "*.eml", "*.msg"})
            EXPECT_TRUE(filters.front().startsWith("All viewable files (") && filters.front().contains(mask)) << mask;
        EXPECT_EQ(filters.back(), "All files (*)");
    }
    EXPECT_TRUE(frame->FileOpened());
    EXPECT_EQ(frame->Filename(), png);
    // A default-constructed result stands for cancelling, so the document opened above has to
    // stay.
    ui::Script<ui::FileRequest, ui::FileResult> dialog(ui::FileDialogs(), {ui::FileResult{}});
    frame->acFileOpenDialog->trigger();
    EXPECT_EQ(dialog.Shown().size(), 1u);
    EXPECT_TRUE(frame->FileOpened());
    EXPECT_EQ(frame->Filename(), png);
}

TEST_F(ViewerFrame, TheOpenDocumentIsPainted)
{
    ASSERT_TRUE(frame->FileOpen(writeA4Png(dir, "shown.png")));
    frame->acZoomAll->trigger();
    const QImage shot = frame->FraCViewImg1->grab().toImage();
    // Counts pixels with a grey value below 64. One is enough, so the test does not depend on the
    // zoom or on the exact place of the box.
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            dark += qGray(shot.pixel(x, y)) < 64;
    EXPECT_GT(dark, 0);   // the black box of the page
}

TEST_F(ViewerFrame, EmailMessagesShowWithTheirAttachments)
{
    const QString two = fx::path(dir, "two.eml");
    // Three parts: a text body and two attachments. Only the two with a file name may be listed;
    // the body must not count as an attachment.
    fx::writeFile(two, "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                       "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                       "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n%PDF\r\n"
                       "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"b.txt\"\r\n\r\nx\r\n"
                       "--b--\r\n");
    const QString none = fx::path(dir, "none.eml");
    fx::writeFile(none, "From: a@example.com\r\nSubject: hello\r\n\r\ntext\r\n");
    const QString broken = fx::path(dir, "broken.eml");
    // The length is given because the data begins with a zero byte. Taken as a C string it would
    // be empty, and the test would cover an empty file and not a malformed message.
    fx::writeFile(broken, QByteArray("\0\0\0\0", 4));

    ASSERT_TRUE(frame->FileOpen(two));
    EXPECT_TRUE(frame->pnlEmail->isVisibleTo(frame.get()));
    EXPECT_FALSE(frame->pnlRx->isVisibleTo(frame.get()));
    EXPECT_FALSE(frame->FileOpened());
    // The box's text joins the names, with a semicolon after each one, while the list behind it
    // still has one entry per attachment.
    EXPECT_EQ(frame->cbxAttachedFiles->currentText(), "a.pdf;b.txt;");
    EXPECT_EQ(frame->cbxAttachedFiles->count(), 2);

    ASSERT_TRUE(frame->FileOpen(none));
    EXPECT_EQ(frame->cbxAttachedFiles->currentText(), "No attachments");

    // Set up before the open, since the malformed message raises a message box that would
    // otherwise wait for a user.
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    frame->FileOpen(broken);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(frame->cbxAttachedFiles->count(), 0);

    // Closing returns to the engine view.
    frame->FileClose();
    EXPECT_TRUE(frame->pnlRx->isVisibleTo(frame.get()));
    EXPECT_FALSE(frame->pnlEmail->isVisibleTo(frame.get()));
}

TEST_F(ViewerFrame, StreamOpensGoWithoutOpenEventsAndCheckNeedsAnOpenDocument)
{
    const QString png = writeA4Png(dir, "streamed.png");
    int events = 0;
    frame->OnRxFileOpen = [&](QObject*, const QString&) { ++events; };
    frame->OnRxFileOpenDone = [&](QObject*) { ++events; };

    // Marker values: with no document open, FileCheck has to leave both arguments untouched. After
    // the open below, the format must have changed.
    QString format = "kept";
    int preview = 7;
    frame->FileCheck(png, format, preview);
    EXPECT_EQ(format, "kept");
    EXPECT_EQ(preview, 7);

    frame->FileOpenStreamFile(png);
    EXPECT_TRUE(frame->FileOpened());
    EXPECT_EQ(frame->Filename(), png);
    EXPECT_EQ(panel(1), "Size: 210 x 297 (mm)");
    EXPECT_EQ(events, 0);
    frame->FileCheck(png, format, preview);
    EXPECT_NE(format, "kept");

    // Bytes that form no document. The image opened before has to be gone afterwards, with a
    // message in the last panel.
    frame->FileOpenStream(QVariant(QByteArray("no document")));
    EXPECT_FALSE(frame->FileOpened());
    EXPECT_NE(panel(4), "");

    const QString mail = fx::path(dir, "m.eml");
    fx::writeFile(mail, "From: a@example.com\r\n\r\nx\r\n");
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    // For a mail the stream open shows a "Not implemented" box, yet still switches to the email
    // panel. Both are checked, so a change to either one shows up here.
    frame->FileOpenStreamFile(mail);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().front().text, "FileOpenStreamFile - Not implemented!");
    EXPECT_TRUE(frame->pnlEmail->isVisibleTo(frame.get()));
}
