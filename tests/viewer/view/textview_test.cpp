#include "viewer/view/textview.h"

#include "platform/ui/clipboard.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QKeyEvent>
#include <QTextEdit>
#include <QWidget>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

QString file(const fs::path& dir, const char* name, const std::string& bytes)
{
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return QString::fromStdString((dir / name).string());
}

TEST(TextView, LoadsRichTextOrPlainTextAndReportsWhatItCannotShow)
{
    const fs::path dir = testsupport::makeTempDir("text");
    QWidget host;
    TTextView view(&host);
    EXPECT_EQ(view.LoadFile(file(dir, "a.rtf", "{\\rtf1 {\\b Bold} text\\par}")), "");
    EXPECT_EQ(view.reText->toPlainText(), "Bold text");
    EXPECT_EQ(view.LoadFile(file(dir, "b.rtf", "not rich text")), "");
    EXPECT_EQ(view.reText->toPlainText(), "not rich text");
    const QString missing = view.LoadFile(QString::fromStdString((dir / "missing.rtf").string()));
    EXPECT_TRUE(missing.contains("cannot be read")) << missing.toStdString();
    EXPECT_EQ(view.reText->toPlainText(), "");
    EXPECT_TRUE(view.reText->isReadOnly());
}

TEST(TextView, CommandsFollowTheSelection)
{
    ui::ScopedTestClipboard clipboard;
    QWidget host;
    TTextView view(&host);
    host.resize(400, 300);
    view.reText->resize(400, 300);
    host.show();
    view.reText->setPlainText("first line\nsecond line");

    EXPECT_FALSE(view.acTextCut->isVisible());
    EXPECT_FALSE(view.acTextPaste->isVisible());
    EXPECT_FALSE(view.acTextCopy->isEnabled());

    QTextCursor c = view.reText->textCursor();
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    view.reText->setTextCursor(c);
    EXPECT_TRUE(view.acTextCopy->isEnabled());
    EXPECT_FALSE(view.acTextCut->isEnabled());   // the view is read-only

    view.acTextCopy->trigger();
    EXPECT_EQ(ui::ClipboardText(), "first");
    EXPECT_EQ(clipboard.Writes(), 1);

    // The keys go through the commands too, and so to the same clipboard.
    auto press = [&](Qt::Key key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::ControlModifier);
        QApplication::sendEvent(view.reText, &e);
    };
    press(Qt::Key_A);
    EXPECT_EQ(view.reText->textCursor().selectedText(), QString("first line") + QChar::ParagraphSeparator + "second line");
    press(Qt::Key_C);
    EXPECT_EQ(ui::ClipboardText(), "first line\nsecond line");
    EXPECT_EQ(clipboard.Writes(), 2);

    view.reText->setTextCursor(QTextCursor(view.reText->document()));
    EXPECT_FALSE(view.acTextCopy->isEnabled());
}

TEST(TextView, WrapTogglesWordWrapAndItsCheckMark)
{
    QWidget host;
    TTextView view(&host);
    ASSERT_TRUE(view.acTextWrap->isChecked());
    EXPECT_EQ(view.reText->lineWrapMode(), QTextEdit::WidgetWidth);
    view.acTextWrap->trigger();
    EXPECT_FALSE(view.acTextWrap->isChecked());
    EXPECT_EQ(view.reText->lineWrapMode(), QTextEdit::NoWrap);
    view.acTextWrap->trigger();
    EXPECT_TRUE(view.acTextWrap->isChecked());
    EXPECT_EQ(view.reText->lineWrapMode(), QTextEdit::WidgetWidth);

    const QList<QAction*> menu = view.PopupMenuText->actions();
    ASSERT_EQ(menu.size(), 7);
    EXPECT_EQ(menu[0], view.acTextSelectAll);
    EXPECT_TRUE(menu[1]->isSeparator());
    EXPECT_EQ(menu[3], view.acTextCopy);
    EXPECT_EQ(menu[6], view.acTextWrap);
}

TEST(TextView, EnteringTheViewEnablesPasteOnlyForTextOnTheClipboard)
{
    ui::ScopedTestClipboard clipboard;
    QWidget host;
    TTextView view(&host);
    view.acTextPaste->setVisible(true);   // hidden actions read as disabled
    int entered = 0;
    view.OnEnter = [&] { ++entered; };
    for (const bool text : {true, false}) {
        if (text)
            ui::ClipboardSetText("x");
        else
            ui::ClipboardClear();
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(view.reText, &in);
        EXPECT_EQ(view.acTextPaste->isEnabled(), text);
    }
    EXPECT_EQ(entered, 2);
}

}  // namespace
