/*
 * Loads mail files through mail::Broker and shows messages in the viewer. The loading tests write
 * a file into a temporary folder, pass its path to AddFile and then take the message from
 * GetMailItem, mostly through load(). A file that can't be read must end in EMailError and leave
 * the broker without a message. The viewer tests need no mail file: they build a message in memory
 * or ask the document directly for a resource.
 */
#include "platform/mail/broker.h"
#include "platform/mail/messageviewer.h"
#include "tests/support/sandbox.h"

#include "mail_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>
#include <QUrl>

#include <fstream>
#include <map>

// gtest finds this through argument-dependent lookup, so it has to stay in QString's own global
// namespace, outside the unnamed one below. With it, a failed comparison prints the text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Binary mode keeps line ends as the test wrote them, and a std::string can carry zero bytes. The
// stream closes at the end of its statement, so the file is complete when the path is returned.
QString writeFile(const std::string& name, const std::string& bytes)
{
    const auto path = testsupport::makeTempDir("mail") / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return QString::fromStdString(path.string());
}

// Uses a new broker for each call; the returned shared_ptr keeps the message alive after the
// broker is gone. An EMailError from AddFile passes through to the caller, which the nesting test
// relies on.
std::shared_ptr<const mail::MailMessage> load(const QString& path)
{
    mail::Broker b;
    b.AddFile(path, 0);
    return b.GetMailItem();
}

QStringList attachmentNames(const mail::MailMessage& m)
{
    QStringList names;
    for (int i = 0; i < m.Attachments().Count(); ++i)
        names << m.Attachments().Item(i).Name();
    return names;
}

TEST(MailEml, HeadersBodiesAndAttachmentsAreDecoded)
{
    auto m = load(writeFile("plan.eml", kEml));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, QString::fromUtf8("Plan für Montag"));
    EXPECT_EQ(m->from, QStringLiteral("Anna Berg <anna@example.com>"));
    EXPECT_EQ(m->to, (QStringList{QStringLiteral("Bo Lind <bo@example.com>"), QStringLiteral("carl@example.com")}));
    EXPECT_EQ(m->cc, QStringList{QString::fromUtf8("Jörg <jorg@example.com>")});
    EXPECT_EQ(m->date.toUTC(), QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC));
    EXPECT_EQ(m->textBody.trimmed(), QString::fromUtf8("Grüße aus Malmö"));
    EXPECT_TRUE(m->htmlBody.contains(QStringLiteral("<b>HTML</b>")));
    EXPECT_EQ(attachmentNames(*m), (QStringList{QString::fromUtf8("résumé.pdf"), QString::fromUtf8("öl.png")}));
    EXPECT_EQ(m->Attachments().Item(0).ContentType(), QStringLiteral("application/pdf"));
    // With two attachments the valid indexes are 0 and 1, so 2 is the first one past the end. Both
    // bad indexes must throw.
    EXPECT_THROW(m->Attachments().Item(2), EMailError);
    EXPECT_THROW(m->Attachments().Item(-1), EMailError);
}

TEST(MailEml, PlainMessageWithoutAttachmentsOrDate)
{
    // Bare LF line ends are accepted as well as CRLF. The body is compared untrimmed, so its last
    // line end must survive.
    auto m = load(writeFile("short.eml", "From: a@example.com\nSubject: hi\n\nline one\nline two\n"));
    EXPECT_EQ(m->subject, QStringLiteral("hi"));
    EXPECT_EQ(m->textBody, QStringLiteral("line one\nline two\n"));
    EXPECT_TRUE(m->htmlBody.isEmpty());
    EXPECT_FALSE(m->date.isValid());
    EXPECT_EQ(m->Attachments().Count(), 0);
}

TEST(MailEml, EndlessNestingIsRefused)
{
    std::string text = "From: a@example.com\r\nSubject: deep\r\n";
    const int depth = 200;
    // Each round names a boundary and opens its first part, whose headers the next round supplies:
    // b0 holds b1, and so on to b199. The second loop closes them from the inside out, so the
    // nesting is complete and depth is the reason to refuse it.
    for (int i = 0; i < depth; ++i)
        text += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b"
            + std::to_string(i) + "\r\n";
    text += "Content-Type: text/plain\r\n\r\nbottom\r\n";
    for (int i = depth - 1; i >= 0; --i)
        text += "--b" + std::to_string(i) + "--\r\n";
    EXPECT_THROW(load(writeFile("deep.eml", text)), EMailError);
}

TEST(MailMsg, PropertyStreamsGiveTheMessage)
{
    auto m = load(writeOutlookMessage());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, QStringLiteral("Bestellung Nr. 7"));
    EXPECT_EQ(m->from, QString::fromUtf8("Åsa Nilsson <asa@example.com>"));
    EXPECT_EQ(m->to, QStringList{QStringLiteral("Bo Lind <bo@example.com>")});
    EXPECT_EQ(m->cc, QStringList{QStringLiteral("Carl <carl@example.com>")});
    EXPECT_EQ(m->date, QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC));
    // Compared without trimming, so the reader must not add a line end or keep a terminator.
    EXPECT_EQ(m->textBody, QStringLiteral("Body text"));
    EXPECT_TRUE(m->htmlBody.contains(QString::fromUtf8("<i>Grüß</i>")));
    EXPECT_EQ(attachmentNames(*m), (QStringList{QStringLiteral("Offert 2026.pdf"), QStringLiteral("ritning.dwg")}));
}

TEST(MailMsg, AnsiMessageWithDisplayLists)
{
    // Older Outlook versions store 8-bit strings in the message's code page and may leave out
    // the recipient storages.
    const QString path = QString::fromStdString((testsupport::makeTempDir("ansi") / "old.msg").string());
    {
        // The inner block ends the writer's life before load() opens the file.
        MsgWriter w(path);
        // One entry follows 32 zero bytes and gives the code page, 1252, in which FC is ü, DF is ß
        // and E9 is é. The subject and HTML below depend on it.
        w.stream(w.root(), "__properties_version1.0", std::string(32, '\0') + MsgWriter::entry(0x3FFD0003, 1252));
        // The literal is split because e is a hex digit and would otherwise join the escape before
        // it. The length 6 includes the final zero byte, which must not show up in the subject.
        w.stream(w.root(), "__substg1.0_0037001E", std::string("Gr\xFC\xDF" "e\0", 6));
        // The list is split at the semicolon and the space after it dropped, giving two names. The
        // empty list in the next stream must give no names, not one empty name.
        w.stream(w.root(), "__substg1.0_0E04001E", "Bo Lind; Carl");
        w.stream(w.root(), "__substg1.0_0E03001E", "");
        w.stream(w.root(), "__substg1.0_10130102", "<p>caf\xE9</p>");
    }
    auto m = load(path);
    EXPECT_EQ(m->subject, QString::fromUtf8("Grüße"));
    EXPECT_EQ(m->to, (QStringList{QStringLiteral("Bo Lind"), QStringLiteral("Carl")}));
    EXPECT_TRUE(m->cc.isEmpty());
    EXPECT_EQ(m->htmlBody, QString::fromUtf8("<p>café</p>"));
    EXPECT_FALSE(m->date.isValid());
    EXPECT_EQ(m->Attachments().Count(), 0);
}

TEST(MailBroker, BrokenFilesGiveAClearError)
{
    // The signature that opens a compound file. With 40 zero bytes after it the file has 48 bytes,
    // too few for the 512-byte header of that format.
    const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // A compound file that holds no message properties.
    const QString foreign = QString::fromStdString((testsupport::makeTempDir("ole") / "sheet.msg").string());
    {
        MsgWriter w(foreign);
        w.stream(w.root(), "Workbook", "not a message");
    }
    const std::map<std::string, QString> cases = {
        {"empty eml", writeFile("empty.eml", "")},
        {"binary eml", writeFile("noise.eml", std::string("\x00\x01\x02\xff\xfe\r\n\r\n\x00", 10))},
        {"truncated compound file", writeFile("cut.msg", ole2 + std::string(40, '\0'))},
        {"compound file without message", foreign},
        {"missing file", QStringLiteral("/nonexistent/none.msg")},
        {"a folder", QString::fromStdString(testsupport::makeTempDir("folder.eml").string())},
    };
    // A new broker for each file, so a message found after the failure can't come from an earlier
    // case.
    for (const auto& [what, path] : cases) {
        mail::Broker b;
        try {
            b.AddFile(path, 0);
            // Reached only if AddFile did not throw.
            ADD_FAILURE() << what << ": loaded";
        } catch (const EMailError& e) {
            EXPECT_FALSE(std::string(e.what()).empty()) << what;
        }
        EXPECT_FALSE(b.GetMailItem()) << what;
    }
}

TEST(MailBroker, ResetForgetsTheMessage)
{
    mail::Broker b;
    b.AddFile(writeFile("a.eml", "Subject: one\n\nx\n"), 0);
    // Shows that a message was there, since the check after Reset would otherwise pass for a
    // broker that never loaded one.
    ASSERT_TRUE(b.GetMailItem());
    b.Reset();
    EXPECT_FALSE(b.GetMailItem());
}

// Had the plain body been inserted as HTML, its tags would be missing from toPlainText(). Clear
// must drop both the message and the document's contents.
TEST(MailViewer, ShowsHeaderAndEscapedPlainBody)
{
    auto m = std::make_shared<mail::MailMessage>();
    m->from = QStringLiteral("Anna <anna@example.com>");
    m->subject = QStringLiteral("Status");
    m->textBody = QStringLiteral("<b>not bold</b>");
    m->Attachments().Add(mail::MailAttachment(QStringLiteral("a.pdf"), QStringLiteral("application/pdf")));
    mail::MessageViewerCtl ctl;
    ctl.SetMailItem(m);
    const QString shown = ctl.document().toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Anna <anna@example.com>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Status")));
    EXPECT_TRUE(shown.contains(QStringLiteral("a.pdf")));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>not bold</b>")));
    ctl.Clear();
    EXPECT_FALSE(ctl.MailItem());
    EXPECT_TRUE(ctl.document().isEmpty());
}

TEST(MailViewer, MessagesLoadNoResources)
{
    // The file really exists and is readable, so an invalid result means the document declined to
    // load it, not that it was missing. The http address checks the same for remote images.
    QTemporaryFile image;
    ASSERT_TRUE(image.open());
    image.write("local secret");
    image.flush();
    mail::MailDocument doc;
    EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl::fromLocalFile(image.fileName())).isValid());
    EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://example.com/x.png"))).isValid());
}

}  // namespace
