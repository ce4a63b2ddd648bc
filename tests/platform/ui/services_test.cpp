/*
 * Checks the services a program uses to talk to its user: message boxes, modal and common dialogs,
 * clipboard, cursors, event pump and colour values. Most dialog tests put a Script on a hook such
 * as MessageBoxes(). It answers calls from a list or a function, records each request in Shown()
 * and counts those beyond the list in Unanswered(). The real dialog is back once the Script goes
 * out of scope, so its lifetime decides which calls are scripted. The tests that run real dialogs
 * queue a timer first, which acts from within the dialog's own event loop.
 */
#include "platform/ui/clipboard.h"
#include "platform/ui/colorref.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/messages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

namespace {

using namespace ui;

TEST(MessageBoxes, MessageDlgShowsItsCaptionTextAndButtonsAndReturnsTheScriptedAnswer)
{
    QApplication::setApplicationDisplayName("Velmor Viewer");
    // Answers are used in order: mrNo goes to the question, the four mrOk to the calls in the
    // loop.
    Script<MessageRequest, int> script(MessageBoxes(), {mrNo, mrOk, mrOk, mrOk, mrOk});
    EXPECT_EQ(MessageDlg("Save changes?", mtConfirmation, {mbYes, mbNo, mbCancel}, 12), mrNo);
    // mtCustom has no caption of its own and falls back to the application's display name, which
    // is why that is set first.
    const struct { TMsgDlgType type; const char* caption; } captions[] = {
        {mtWarning, "Warning"}, {mtError, "Error"}, {mtInformation, "Information"}, {mtCustom, "Velmor Viewer"}};
    for (const auto& c : captions)
        EXPECT_EQ(MessageDlg("t", c.type, {mbOK}), mrOk);

    // Fatal, since the checks below index into this list.
    ASSERT_EQ(script.Shown().size(), 5u);
    const MessageRequest& first = script.Shown()[0];
    EXPECT_EQ(first.caption, "Confirm");
    EXPECT_EQ(first.text, "Save changes?");
    EXPECT_EQ(first.type, mtConfirmation);
    EXPECT_EQ(first.buttons, (TMsgDlgButtons{mbYes, mbNo, mbCancel}));
    // The call names no default button, and the first of the three is expected.
    EXPECT_EQ(first.defaultButton, mbYes);
    EXPECT_EQ(first.cancelButton, mbCancel);
    EXPECT_EQ(first.helpContext, 12);
    // Request 0 is the question, so caption i belongs to request i + 1.
    for (std::size_t i = 0; i < std::size(captions); ++i)
        EXPECT_EQ(script.Shown()[i + 1].caption, captions[i].caption);
    EXPECT_EQ(script.Unanswered(), 0);
}

TEST(MessageBoxes, MessageBoxFlagsGiveButtonsIconAndDefault)
{
    const struct {
        unsigned flags;
        TMsgDlgButtons buttons;
        TMsgDlgType type;
        TMsgDlgBtn def;
        // The button that stands for dismissing the box: Cancel where there is one, otherwise No,
        // Abort or the single OK.
        TMsgDlgBtn cancel;
    } cases[] = {
        {MB_OK, {mbOK}, mtCustom, mbOK, mbOK},
        {MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, {mbOK, mbCancel}, mtWarning, mbCancel, mbCancel},
        {MB_ABORTRETRYIGNORE | MB_ICONERROR, {mbAbort, mbRetry, mbIgnore}, mtError, mbAbort, mbAbort},
        {MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3, {mbYes, mbNo, mbCancel}, mtConfirmation, mbCancel, mbCancel},
        {MB_YESNO | MB_ICONINFORMATION, {mbYes, mbNo}, mtInformation, mbYes, mbNo},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, {mbRetry, mbCancel}, mtCustom, mbRetry, mbCancel},   // no third button
    };
    for (const auto& c : cases) {
        // A new Script for each row keeps the row's request at index 0. The same IDRETRY answers
        // every row, even boxes without a Retry button, so it also shows that a scripted answer is
        // passed on without being matched against the buttons.
        Script<MessageRequest, int> script(MessageBoxes(), {IDRETRY});
        EXPECT_EQ(MessageBox("text", "Caption", c.flags), IDRETRY);
        ASSERT_EQ(script.Shown().size(), 1u);
        const MessageRequest& r = script.Shown()[0];
        EXPECT_EQ(r.caption, "Caption") << c.flags;
        EXPECT_EQ(r.buttons, c.buttons) << c.flags;
        EXPECT_EQ(r.type, c.type) << c.flags;
        EXPECT_EQ(r.defaultButton, c.def) << c.flags;
        EXPECT_EQ(r.cancelButton, c.cancel) << c.flags;
    }
}

TEST(MessageBoxes, ScriptRunOutIsCountedAndLeavingItRestoresTheRealBox)
{
    {
        // The list is empty, so both calls below get the third argument, mrCancel, as their answer
        // and are counted as unanswered.
        Script<MessageRequest, int> script(MessageBoxes(), {}, mrCancel);
        EXPECT_TRUE(MessageBoxes().Answered());
        ShowMessage("one");
        EXPECT_EQ(MessageDlg("two", mtError, {mbOK, mbCancel}), mrCancel);
        EXPECT_EQ(script.Unanswered(), 2);
        EXPECT_EQ(script.Shown()[0].buttons, TMsgDlgButtons{mbOK});
    }
    // Leaving the inner block destroyed the Script, and with it the scripted answers.
    EXPECT_FALSE(MessageBoxes().Answered());
}

TEST(MessageBoxes, ExceptionDisplayEndsTheMessageWithAFullStop)
{
    QApplication::setApplicationDisplayName("Tool");
    Script<MessageRequest, int> script(MessageBoxes(), {mrOk, mrOk, mrOk, mrOk, mrOk});
    // Only the first message gains a full stop, as it ends in a letter. The others end in a full
    // stop, an exclamation mark or a bracket, or are empty, and stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"Disk full", "Disk full."}, {"Done.", "Done."}, {"Stop!", "Stop!"}, {"(3)", "(3)"}, {"", ""}};
    for (auto [message, shown] : cases)
        ShowException(message);
    ASSERT_EQ(script.Shown().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(script.Shown()[i].text, cases[i].second);
        EXPECT_EQ(script.Shown()[i].caption, "Tool");
        EXPECT_EQ(script.Shown()[i].type, mtError);
        EXPECT_EQ(script.Shown()[i].buttons, TMsgDlgButtons{mbOK});
    }
}

// The real box: a timer presses a button once it is up, as a user would.
TEST(MessageBoxes, RealBoxReturnsTheButtonPressed)
{
    const struct { QMessageBox::StandardButton press; int expected; } cases[] = {
        {QMessageBox::No, mrNo}, {QMessageBox::YesToAll, mrYesToAll}, {QMessageBox::Cancel, mrCancel}};
    // Should the box never be found, it is closed rather than left waiting for a user.
    QTimer watchdog;
    // The timer repeats, so a single one serves all rows. It can fire while MessageDlg blocks
    // because the box runs an event loop on the same thread.
    watchdog.setInterval(5000);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    watchdog.start();
    for (const auto& c : cases) {
        QString seen;
        // Queued before the box exists and run by the box's event loop, when it is the active
        // modal widget. The references stay valid because MessageDlg does not return before the
        // box is closed.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Inside a lambda this returns from the lambda only; MessageDlg would still be waiting
            // then, until the watchdog closes the box.
            ASSERT_NE(box, nullptr);
            // Read before the click, which closes the box.
            seen = box->windowTitle() + "|" + box->text();
            box->button(c.press)->click();
        });
        EXPECT_EQ(MessageDlg("Replace?", mtConfirmation, {mbYes, mbNo, mbYesToAll, mbCancel}), c.expected);
        EXPECT_EQ(seen, "Confirm|Replace?");
    }
}

TEST(ModalDialogs, ScriptedAnswerMayFillTheDialogAndSetsItsResult)
{
    QDialog dialog;
    dialog.setWindowTitle("New print setting");
    auto* name = new QLineEdit(&dialog);
    // A function in place of a list gets the request with the live dialog, so it can fill in
    // fields as a user would before it gives the answer.
    Script<ModalRequest, int> script(ModalDialogs(), [](const ModalRequest& r) {
        r.dialog->findChild<QLineEdit*>()->setText("A3 landscape");
        return int(mrOk);
    });
    EXPECT_EQ(ShowModal(dialog), mrOk);
    // The scripted answer must also end up in the dialog itself, for code that reads result()
    // afterwards.
    EXPECT_EQ(dialog.result(), mrOk);
    EXPECT_EQ(name->text(), "A3 landscape");
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].title, "New print setting");
    EXPECT_EQ(script.Shown()[0].className, "QDialog");
}

TEST(ModalDialogs, RealRunnerGivesOkForAcceptAndCancelForReject)
{
    QDialog dialog;
    // Each timer is set before its ShowModal call, which blocks until the dialog is closed.
    QTimer::singleShot(0, &dialog, &QDialog::accept);
    EXPECT_EQ(ShowModal(dialog), mrOk);
    // reject() leaves QDialog::Rejected, which is 0, and ShowModal has to turn that into mrCancel.
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    EXPECT_EQ(ShowModal(dialog), mrCancel);
    // A code given to done() comes back unchanged.
    QTimer::singleShot(0, &dialog, [&] { dialog.done(mrYes); });
    EXPECT_EQ(ShowModal(dialog), mrYes);
}

TEST(CommonDialogs, RequestsAreRecordedAndAnswered)
{
    // Each kind of dialog has a hook of its own, so all these Scripts can be in place at the same
    // time.
    Script<FileRequest, FileResult> files(FileDialogs(), {FileResult{true, {"/d/a.dwg", "/d/b.dxf"}, 2}});
    FileRequest open;
    open.title = "Open";
    open.filter = "Drawings|*.dwg;*.dxf|All files|*.*";
    open.multiSelect = true;
    FileResult r = ExecuteFileDialog(open);
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.files, QStringList({"/d/a.dwg", "/d/b.dxf"}));
    EXPECT_EQ(files.Shown()[0].filter, open.filter);
    EXPECT_TRUE(files.Shown()[0].multiSelect);

    Script<FolderRequest, QString> folders(FolderDialogs(), {QString()});
    EXPECT_EQ(SelectFolder({nullptr, "Output folder", "/tmp"}), QString());   // cancelled
    EXPECT_EQ(folders.Shown()[0].title, "Output folder");

    // The first call gets a colour, the second std::nullopt, which is how a cancelled dialog
    // answers.
    Script<ColorRequest, std::optional<COLORREF>> colors(ColorDialogs(), {COLORREF(0x00FF00), std::nullopt});
    EXPECT_EQ(SelectColor({nullptr, 0xFF}), std::optional<COLORREF>(0x00FF00));
    EXPECT_EQ(SelectColor({nullptr, 0xFF}), std::nullopt);
    EXPECT_EQ(colors.Shown()[1].initial, 0xFFu);

    Script<FontRequest, std::optional<QFont>> fonts(FontDialogs(), {QFont("Serif", 14)});
    EXPECT_EQ(SelectFont({nullptr, QFont("Sans", 9)})->pointSize(), 14);

    Script<PrinterSetupRequest, bool> printers(PrinterSetupDialogs(), {false});
    EXPECT_FALSE(PrinterSetup({}));
    EXPECT_EQ(printers.Shown().size(), 1u);
}

TEST(CommonDialogs, VclFiltersBecomeQtFilters)
{
    // The input alternates descriptions and patterns between bars. Semicolons become spaces, and
    // *.* becomes *, so that names without a dot match too. The patterns are added even if the
    // description already shows them, and a description without a pattern is dropped.
    const struct { const char* vcl; const char* qt; } cases[] = {
        {"Drawings|*.dwg;*.dxf|All files|*.*", "Drawings (*.dwg *.dxf);;All files (*)"},
        {"Text (*.txt)|*.txt", "Text (*.txt) (*.txt)"},
        {"", ""},
        {"Dangling description", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtFileFilter(c.vcl), c.qt) << c.vcl;
}

TEST(Clipboard, TestClipboardHoldsWhatTheProgramPutsOnIt)
{
    ScopedTestClipboard clip;
    EXPECT_EQ(ClipboardMimeData(), nullptr);
    ClipboardSetText("12,5 mm");
    EXPECT_EQ(ClipboardText(), "12,5 mm");
    EXPECT_TRUE(ClipboardHasFormat("text/plain"));
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    ClipboardSetImage(image);
    EXPECT_EQ(ClipboardImage().size(), QSize(4, 3));
    // An image replaces the whole content, so the earlier text is gone.
    EXPECT_EQ(ClipboardText(), QString());
    ClipboardClear();
    EXPECT_EQ(ClipboardMimeData(), nullptr);
    // Text, image and clear each count as one write; the reads in between do not.
    EXPECT_EQ(clip.Writes(), 3);
}

TEST(Cursors, RegisteredCursorsAndTheHourglassScope)
{
    RegisterCursor(25, QCursor(Qt::OpenHandCursor));
    EXPECT_TRUE(HasCursor(25));
    EXPECT_EQ(CursorFor(25).shape(), Qt::OpenHandCursor);
    EXPECT_EQ(CursorFor(crHandPoint).shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(HasCursor(31));
    // An unregistered number gives the arrow and no error.
    EXPECT_EQ(CursorFor(31).shape(), Qt::ArrowCursor);

    // Fatal, because a cursor left set by other code would spoil the comparisons below.
    ASSERT_EQ(ScreenCursor(), crDefault);
    {
        WaitCursor wait;
        EXPECT_EQ(ScreenCursor(), crHourGlass);
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor nested;
            // Changes the cursor inside the inner scope. That scope must bring back the hourglass
            // it found, not the default cursor.
            SetScreenCursor(25);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::OpenHandCursor);
        }
        EXPECT_EQ(ScreenCursor(), crHourGlass);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(ScreenCursor(), crDefault);
    // Each override cursor that was pushed has been taken off again; one too many would leave the
    // application stuck with a wait cursor.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MessagePump, HandlesPendingEventsAndCallsTheHook)
{
    bool timerRan = false;
    int hooked = 0;
    QTimer::singleShot(0, [&] { timerRan = true; });
    SetProcessMessagesHook([&] { ++hooked; });
    ProcessMessages();
    // The hook refers to a local variable, so it has to be cleared before the test ends. The
    // second ProcessMessages() proves that it is: the count stays at 1.
    SetProcessMessagesHook({});
    ProcessMessages();
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(hooked, 1);
}

TEST(ColorRef, ConvertsBetweenBgrAndQColor)
{
    // The lowest byte is red and the third one blue: 0x00123456 has red 0x56, green 0x34 and blue
    // 0x12.
    const struct { COLORREF ref; QColor color; } cases[] = {
        {0x000000FF, QColor(255, 0, 0)},
        {0x0000FF00, QColor(0, 255, 0)},
        {0x00FF0000, QColor(0, 0, 255)},
        {0x00123456, QColor(0x56, 0x34, 0x12)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ColorRefToQColor(c.ref), c.color) << std::hex << c.ref;
        EXPECT_EQ(QColorToColorRef(c.color), c.ref) << std::hex << c.ref;
    }
    // The top byte is ignored.
    EXPECT_EQ(ColorRefToQColor(0xFFFFFFFF), QColor(255, 255, 255));
    // A colour given as hue, saturation and value has to be converted to RGB before its bytes are
    // packed.
    EXPECT_EQ(QColorToColorRef(QColor::fromHsv(0, 255, 255)), 0x0000FFu);
}

}  // namespace
