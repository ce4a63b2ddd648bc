#include "platform/mail/messageviewer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/webview.h"
#include "platform/win/drivekind.h"
#include "platform/win/registry.h"
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "tests/support/shelllinks.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/droptarget.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/textview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QDirIterator>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QProgressBar>
#include <QTextEdit>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FrameViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testsupport::makeTempDir("views");
        frame = std::make_unique<TFraCViewBtn>(nullptr, true);
        frame->resize(800, 600);
        frame->show();
    }
    void TearDown() override
    {
        frame.reset();
        win::SetDriveProbe({});
        SetRxEngineEnabled(false);
    }

    QString file(const char* name, const QByteArray& bytes)
    {
        const QString p = fx::path(dir, name);
        fx::writeFile(p, bytes);
        return p;
    }

    void drop(const QList<QUrl>& urls)
    {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), !DroppedLocalFiles(&data).isEmpty());
        QDropEvent e(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame.get(), &e);
        EXPECT_EQ(e.dropAction(), Qt::CopyAction);
    }

    fs::path dir;
    std::unique_ptr<TFraCViewBtn> frame;
};

TEST_F(FrameViews, RichTextShowsInTheTextView)
{
    ASSERT_TRUE(frame->FileOpen(file("note.rtf", "{\\rtf1 {\\b Hello} rich\\par}")));
    EXPECT_TRUE(frame->pnlText->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->reText->toPlainText(), "Hello rich");
    QTextCursor c = frame->reText->textCursor();
    c.select(QTextCursor::WordUnderCursor);
    frame->reText->setTextCursor(c);
    EXPECT_TRUE(frame->TextView->acTextCopy->isEnabled());

    // A file of that kind that is not rich text shows as it is.
    ASSERT_TRUE(frame->FileOpen(file("plain.rtf", "just text")));
    EXPECT_EQ(frame->reText->toPlainText(), "just text");
    frame->FileClose();
    EXPECT_EQ(frame->reText->toPlainText(), "");
}

TEST_F(FrameViews, WebFilesRenderAndTheirLoadMovesTheProgressBar)
{
    const QString page = file("page.html", "<html><body><p>Hello web</p><script>document.write('scripted')</script></body></html>");
    ASSERT_TRUE(frame->FileOpen(page));
    ASSERT_NE(frame->webB, nullptr);
    ASSERT_NE(frame->webB->Engine(), nullptr) << frame->webB->Error().toStdString();
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QObject::connect(frame->webB->Engine(), &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(frame->findChild<QProgressBar*>()->value(), 100);
    QString text;
    frame->webB->Engine()->page()->toPlainText([&](const QString& t) {
        text = t;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(text.contains("Hello web")) << text.toStdString();
    EXPECT_FALSE(text.contains("scripted"));
    EXPECT_TRUE(frame->pnlWeb->isVisibleTo(frame.get()));
}

// A shell link that holds only a relative path to its target.
QByteArray relativeLink(const std::u16string& relative)
{
    return QByteArray::fromStdString(shelllinks::link({"", u"", "", "", u"", relative}));
}

TEST_F(FrameViews, DropsOpenExactlyOneLocalFile)
{
    const QString a = file("a.rtf", "first");
    const QString b = file("b.rtf", "second");
    const QString drawing = fx::path(dir, "plan.dxf");
    fx::writeFile(drawing, fx::layeredDxf());
    file("plan.LNK", relativeLink(u"plan.dxf"));
    file("broken.lnk", relativeLink(u"gone.dxf"));

    drop({QUrl::fromLocalFile(a)});
    EXPECT_EQ(frame->reText->toPlainText(), "first");
    drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});   // two files: the open one stays
    EXPECT_EQ(frame->reText->toPlainText(), "first");
    drop({QUrl("https://example.invalid/b.rtf"), QUrl::fromLocalFile(b)});   // web addresses do not count
    EXPECT_EQ(frame->reText->toPlainText(), "second");

    drop({QUrl::fromLocalFile(fx::path(dir, "plan.LNK"))});
    EXPECT_TRUE(frame->FileOpened());
    EXPECT_EQ(frame->Filename(), drawing);

    drop({QUrl::fromLocalFile(fx::path(dir, "broken.lnk"))});
    EXPECT_FALSE(frame->FileOpened());
    EXPECT_EQ(frame->Filename(), fx::path(dir, "broken.lnk"));   // the link itself was opened
    EXPECT_TRUE(frame->stBar->Text(4).contains("does not exist")) << frame->stBar->Text(4).toStdString();
}

QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

TEST_F(FrameViews, DocumentsOnRemoteStorageOpenFromLocalCopiesThatGoOnClose)
{
    const fs::path share = dir / "share";
    fs::create_directories(share / "proj");
    fs::create_directories(share / "img");
    ASSERT_TRUE(fx::boxImage(10, 10, QRect(0, 0, 10, 10)).save(QString::fromStdString((share / "img" / "ref.png").string())));
    const QByteArray dxf = "0\nSECTION\n2\nENTITIES\n"
                           "0\nLINE\n10\n0\n20\n0\n11\n100\n21\n100\n"
                           "0\nIMAGE\n10\n0\n20\n0\n11\n1\n21\n0\n12\n0\n22\n1\n13\n10\n23\n10\n340\nAA\n"
                           "0\nENDSEC\n0\nSECTION\n2\nOBJECTS\n0\nIMAGEDEF\n5\nAA\n1\n..\\img\\ref.png\n0\nENDSEC\n0\nEOF\n";
    const QString doc = QString::fromStdString((share / "proj" / "a.dxf").string());
    fx::writeFile(doc, dxf);
    const std::string remote = share.string();
    win::SetDriveProbe([remote](const std::string& p) {
        return p.rfind(remote, 0) == 0 ? win::DriveKind::Remote : win::DriveKind::Fixed;
    });

    ASSERT_TRUE(frame->FileOpen(doc));
    EXPECT_TRUE(frame->DidCopy());
    EXPECT_EQ(frame->Filename(), doc);   // the frame names the document, not its copy
    const QStringList copies = frame->LocalCopies().CopiedFiles();
    ASSERT_EQ(copies.size(), 2);
    EXPECT_TRUE(copies[0].endsWith("/a.dxf"));
    EXPECT_TRUE(copies[1].endsWith("/ref.png"));   // resolved against the document's own folder
    EXPECT_EQ(frame->RxDoc().DocumentPath(), copies[0]);
    const QString folder = frame->LocalCopies().CopyFolder();
    EXPECT_TRUE(copies[0].startsWith(folder));

    frame->FileClose();
    EXPECT_EQ(filesBelow(folder), QStringList());

    // Copying switched off: opened in place.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(vmreg::kSettingsKey.toStdString(), true));
        reg.WriteBool("DoNotCopy", true);
    }
    TFraCViewBtn other(nullptr, true);
    ASSERT_TRUE(other.FileOpen(doc));
    EXPECT_FALSE(other.DidCopy());
    EXPECT_EQ(other.RxDoc().DocumentPath(), doc);
}

TEST_F(FrameViews, AttachmentsOpenFromPrivateCopiesThatGoWhenTheyClose)
{
    const QByteArray rtf = "{\\rtf1 {\\b Hello} attached\\par}";
    const QString msg = file("m.eml", "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
                                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                                      "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                                      "--b\r\nContent-Type: application/rtf\r\nContent-Transfer-Encoding: base64\r\n"
                                      "Content-Disposition: attachment; filename=\"../../note.rtf\"\r\n\r\n" +
                                          rtf.toBase64() +
                                          "\r\n"
                                          "--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                                          "Content-Disposition: attachment; filename=\"bad.pdf\"\r\n\r\n%PDF*\r\n"
                                          "--b--\r\n");
    ASSERT_TRUE(frame->FileOpen(msg));
    ASSERT_EQ(frame->cbxAttachedFiles->count(), 2);
    EXPECT_EQ(frame->cbxAttachedFiles->currentText(), "../../note.rtf;bad.pdf;");

    // Chosen in the combo: opened in the frame from its own copy in the private copy folder.
    emit frame->cbxAttachedFiles->activated(0);
    ASSERT_NE(frame->AttachmentCopies(), nullptr);
    const QStringList copies = frame->AttachmentCopies()->CopiedFiles();
    ASSERT_EQ(copies.size(), 1);
    const QString folder = frame->LocalCopies().CopyFolder();
    EXPECT_TRUE(copies[0].startsWith(folder));
    EXPECT_TRUE(copies[0].endsWith("/note.rtf"));
    QFile copy(copies[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), rtf);
    copy.close();
    EXPECT_TRUE(frame->pnlText->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->reText->toPlainText(), "Hello attached");
    frame->FileClose();
    EXPECT_EQ(frame->AttachmentCopies(), nullptr);
    EXPECT_EQ(filesBelow(folder), QStringList());

    // An attachment that cannot be decoded: its reason in a box, and the message stays.
    ASSERT_TRUE(frame->FileOpen(msg));
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    emit frame->cbxAttachedFiles->activated(1);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith("The attachment \"bad.pdf\" cannot be decoded: the character '%' at byte 0"))
        << boxes.Shown()[0].text.toStdString();
    EXPECT_TRUE(frame->pnlEmail->isVisibleTo(frame.get()));
    EXPECT_EQ(frame->cbxAttachedFiles->count(), 2);
    EXPECT_EQ(frame->AttachmentCopies(), nullptr);
    EXPECT_EQ(filesBelow(folder), QStringList());
}

TEST_F(FrameViews, PrintingTheShownMessageAsksForThePrinterFirst)
{
    ASSERT_TRUE(frame->FileOpen(file("m.eml", "From: a@example.com\r\nSubject: hello\r\n\r\ntext\r\n")));
    ASSERT_NE(frame->MessageViewerCtl1, nullptr);
    ui::Script<ui::ModalRequest, int> dialogs(ui::ModalDialogs(), {ui::mrCancel});
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    frame->PrintCurrentEmailFile();
    EXPECT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown().size(), 0u);

    // Without a message viewer there is nothing to print.
    delete frame->MessageViewerCtl1;
    frame->MessageViewerCtl1 = nullptr;
    frame->PrintCurrentEmailFile();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "No message viewer assigned");
    EXPECT_EQ(dialogs.Shown().size(), 1u);
}

}  // namespace
