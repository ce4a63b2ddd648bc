/*
 * Runs a mail manager through showing a message, reading its attachments and printing a list of
 * mails, using small message files written to temporary folders. Showing a message makes it the
 * one that later attachment calls work on. Failures come back as false with a text in msg, except
 * that printing a list can succeed and still leave the text of a failed item.
 */
#include "viewer/services/emailmanager.h"

#include "platform/mail/messageviewer.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QWidget>

#include <fstream>

namespace {

// Binary mode keeps the CR LF pairs as given. The unnamed stream closes at the end of its
// statement, so the mail is complete when the path is returned.
QString writeMail(const char* name, const std::string& text)
{
    const auto path = testsupport::makeTempDir("email") / name;
    std::ofstream(path, std::ios::binary) << text;
    return QString::fromStdString(path.string());
}

// Three parts, of which the first is the body text without a file name, so index 0 is a.pdf and
// index 1 is b.doc.
QString twoAttachments()
{
    return writeMail("two.eml",
                     "From: a@example.com\r\nSubject: plans\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                     "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n%PDF\r\n"
                     "--b\r\nContent-Type: application/msword\r\nContent-Disposition: attachment; filename=\"b.doc\"\r\n\r\nx\r\n"
                     "--b--\r\n");
}

QString noAttachments() { return writeMail("none.eml", "From: a@example.com\r\nSubject: hello\r\n\r\ntext\r\n"); }
// The length is passed because a plain C string would end at the first zero byte and leave the
// file empty.
QString broken() { return writeMail("broken.eml", std::string("\0\0\0\0", 4)); }

TEST(EmailManager, AttachmentsOfTheShownMessage)
{
    TEmailManager m;
    mail::MessageViewerCtl viewer;
    // Old content in both variables shows that the calls replace it.
    QString msg = QStringLiteral("stale");
    QStringList names{QStringLiteral("left over")};

    EXPECT_FALSE(m.GetMailAttachments(&names, msg));
    EXPECT_EQ(msg, QStringLiteral("The email item is empty"));
    QString name;
    QByteArray content;
    EXPECT_FALSE(m.GetMailAttachment(0, name, content, msg));
    EXPECT_EQ(msg, QStringLiteral("The email item is empty"));
    // A missing list is reported ahead of the missing message, though both apply here.
    EXPECT_FALSE(m.GetMailAttachments(nullptr, msg));
    EXPECT_EQ(msg, QStringLiteral("Attachment list object is nil"));

    ASSERT_TRUE(m.ShowMailItemInViewer(&viewer, twoAttachments(), msg));
    EXPECT_TRUE(msg.isEmpty());
    EXPECT_EQ(viewer.MailItem()->subject, QStringLiteral("plans"));
    ASSERT_TRUE(m.GetMailAttachments(&names, msg));
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.doc")}));
    ASSERT_TRUE(m.GetMailAttachment(1, name, content, msg));
    EXPECT_EQ(name, "b.doc");
    // The line break before a boundary belongs to the boundary, so the content is x alone.
    EXPECT_EQ(content, "x");
    EXPECT_FALSE(m.GetMailAttachment(2, name, content, msg));
    EXPECT_EQ(msg, "Attachment index 2 out of range");

    ASSERT_TRUE(m.ShowMailItemInViewer(&viewer, noAttachments(), msg));
    ASSERT_TRUE(m.GetMailAttachments(&names, msg));
    // The two names from the previous message must be gone, not merely left without additions.
    EXPECT_TRUE(names.isEmpty());
}

TEST(EmailManager, ShowFailures)
{
    TEmailManager m;
    mail::MessageViewerCtl viewer;
    QString msg;
    EXPECT_FALSE(m.ShowMailItemInViewer(nullptr, twoAttachments(), msg));
    EXPECT_EQ(msg, QStringLiteral("No message viewer assigned"));
    // The message loaded but was not shown, so it is not the one listed.
    QStringList names;
    EXPECT_FALSE(m.GetMailAttachments(&names, msg));
    EXPECT_EQ(msg, QStringLiteral("The email item is empty"));

    // An unreadable mail and a missing one give the same text, and both leave the viewer without a
    // message.
    for (const QString& bad : {broken(), QStringLiteral("/nonexistent/x.eml")}) {
        EXPECT_FALSE(m.ShowMailItemInViewer(&viewer, bad, msg)) << bad.toStdString();
        EXPECT_EQ(msg, QStringLiteral("Exception when adding the email file"));
        EXPECT_FALSE(viewer.MailItem());
    }
}

TEST(EmailManager, PrintingAListKeepsTheLastFailure)
{
    // Without a default printer the output goes to PDF files, which the checks below look for.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "a system printer is the default; not printing on it";
    const std::string folder = testsupport::makeTempDir("pdf").string();
    testsupport::ScopedEnv env("VELMOR_PDF_DIR", folder.c_str());
    TEmailManager m;
    QWidget owner;
    QString msg;
    // The bad mail comes first: it must not stop the second from printing, and the second's
    // success must not erase its text. The PDF is named after the subject, plans.
    EXPECT_TRUE(m.PrintMailItems(&owner, {broken(), twoAttachments()}, false, msg));
    EXPECT_EQ(msg, QStringLiteral("Exception when adding the email file"));
    EXPECT_TRUE(QFileInfo::exists(QDir(QString::fromStdString(folder)).filePath(QStringLiteral("plans.pdf"))));
    EXPECT_TRUE(owner.findChildren<QWidget*>().isEmpty());   // the printing control is gone again

    EXPECT_FALSE(m.PrintMailItems(&owner, {broken()}, false, msg));
    EXPECT_EQ(msg, QStringLiteral("Exception when adding the email file"));
    EXPECT_TRUE(m.PrintMailItems(&owner, {noAttachments()}, false, msg));
    // A run without failures also clears the text left by the run before it.
    EXPECT_TRUE(msg.isEmpty());
}

}  // namespace
