// Attachments' bytes as their senders attached them: the transfer encodings of .eml parts, the
// data streams of .msg attachments, and a clear error for what a message does not hold readably.
#include "platform/mail/mailitem.h"

#include "mail_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Every byte value, twice.
QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 512; ++i)
        b.append(char(i & 0xFF));
    return b;
}

// base64 in lines of 76, as mailers write it.
QByteArray base64Lines(const QByteArray& data)
{
    QByteArray b64 = data.toBase64();
    // The step is 78 because each inserted break adds two characters to the 76 of a line. The 512
    // test bytes give 684 characters, nine full lines: breaks go in at 76, 154 and so on, and
    // after eight of them both the size and the next position are 700, so the loop ends without
    // adding an empty line.
    for (qsizetype at = 76; at < b64.size(); at += 78)
        b64.insert(at, "\r\n");
    return b64 + "\r\n";
}

// Turns a refusal into text, so that a test can compare bytes and error messages in the same way.
// Only EMailError is caught; another exception fails the test.
std::string contentOrError(const mail::MailAttachment& a)
{
    try {
        return a.Content().toStdString();
    } catch (const EMailError& e) {
        return std::string("error: ") + e.what();
    }
}

// Gives the first attachment of that name. The pointer refers into the message and is good only
// while the message lives; a missing name records a failure and gives null.
const mail::MailAttachment* byName(const mail::MailMessage& m, const char* name)
{
    for (int i = 0; i < m.Attachments().Count(); ++i)
        if (m.Attachments().Item(i).Name() == QString::fromUtf8(name))
            return &m.Attachments().Item(i);
    ADD_FAILURE() << "no attachment " << name;
    return nullptr;
}

// The headers must each end in a line break, since only the blank line after them is added here.
// The break after the body belongs to the next boundary, so it is not part of the decoded content.
QByteArray part(const char* headers, const QByteArray& body)
{
    return QByteArray("--b\r\n") + headers + "\r\n" + body + "\r\n";
}

// The leading text part becomes the message body and so is not counted among the attachments.
QByteArray message(const QByteArray& parts)
{
    return "From: a@example.com\r\nSubject: Anlagen\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
           part("Content-Type: text/plain\r\n", "see attached") + parts + "--b--\r\n";
}

TEST(MailAttachmentContent, EmlPartsDecodeToTheBytesAttached)
{
    const QByteArray eml = message(
        part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"bytes.bin\"\r\n",
             base64Lines(allBytes())) +
        part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
             "Content-Disposition: attachment; filename=\"notes.txt\"\r\n",
             "Gr=C3=BC=C3=9Fe, soft=\r\nbreak =3D equal") +
        part("Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n"
             "Content-Disposition: attachment; filename=\"raw.txt\"\r\n",
             "plain \xE4 bytes") +
        part("Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"short.bin\"\r\n",
             "QUI") +   // padding left out
        part("Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"Protokoll.eml\"\r\n",
             "From: b@example.com\r\nSubject: Sitzung\r\n\r\ninnen"));
    // Three of the parts show particular rules. In notes.txt the "=" at the line's end joins
    // "soft" and "break". The byte 0xE4 in raw.txt must stay as it is, though it is not valid
    // UTF-8. The three characters "QUI" hold 18 bits, enough for the two bytes "AB" with two bits
    // left over.
    const auto m = mail::readEmlData(eml);
    ASSERT_EQ(m->Attachments().Count(), 5);
    EXPECT_EQ(contentOrError(*byName(*m, "bytes.bin")), allBytes().toStdString());
    EXPECT_EQ(contentOrError(*byName(*m, "notes.txt")), "Grüße, softbreak = equal");
    EXPECT_EQ(contentOrError(*byName(*m, "raw.txt")), "plain \xE4 bytes");
    EXPECT_EQ(contentOrError(*byName(*m, "short.bin")), "AB");
    // The attached message comes out as a message file of its own.
    const auto inner = mail::readEmlData(byName(*m, "Protokoll.eml")->Content());
    EXPECT_EQ(inner->subject, "Sitzung");
    EXPECT_EQ(inner->from, "b@example.com");
    EXPECT_EQ(inner->textBody.trimmed(), "innen");
}

TEST(MailAttachmentContent, BadEncodingsSayWhyAndTheRestOfTheMessageStays)
{
    // Byte positions in the messages count from 0: '*' follows the four characters "QUJD", and '='
    // follows the six of "price ". In "QUJDR" the last group has a single character, six bits,
    // which cannot make a byte.
    const struct {
        const char* what;
        const char* encoding;
        const char* body;
        const char* why;
    } cases[] = {
        {"a character outside base64", "base64", "QUJD*RUY=", "'*' at byte 4 is not base64"},
        {"data after the end mark", "base64", "QUI=QUJD", "data follows the end mark"},
        {"cut short", "base64", "QUJDR", "cut short"},
        {"padding where none belongs", "base64", "QUJDRA===", "cut short"},
        {"'=' without hex digits", "quoted-printable", "price =G1 total", "'=' at byte 6 is followed by neither"},
        {"an unknown transfer encoding", "x-gzip", "abc", "\"x-gzip\" is not known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray headers = QByteArray("Content-Type: application/pdf\r\nContent-Transfer-Encoding: ") +
                                   c.encoding + "\r\nContent-Disposition: attachment; filename=\"bad.pdf\"\r\n";
        // Reading must succeed in spite of the bad part, since the error is due only when its
        // content is asked for. The second part shows that its neighbour still decodes.
        const auto m = mail::readEmlData(message(
            part(headers.constData(), c.body) +
            part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"ok.txt\"\r\n", "fine")));
        EXPECT_EQ(m->subject, "Anlagen");
        const std::string bad = contentOrError(*byName(*m, "bad.pdf"));
        EXPECT_NE(bad.find("error: The attachment \"bad.pdf\" cannot be decoded"), std::string::npos) << bad;
        EXPECT_NE(bad.find(c.why), std::string::npos) << bad;
        EXPECT_EQ(contentOrError(*byName(*m, "ok.txt")), "fine");
    }
}

void msgWithAttachments(MsgWriter& w)
{
    using msgcases::u;
    // The property stream of the top-level message starts with a 32-byte header, here with no
    // entries after it; that of an attachment starts with 8 bytes.
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0'));
    w.stream(w.root(), "__substg1.0_0037001F", u("Anlagen"));
    w.stream(w.root(), "__substg1.0_0C1A001F", u("Anna Berg"));
    const QByteArray bytes = allBytes();
    // The methods used here are 1 for data held in the message, 4 for a link to a file and 6 for
    // an OLE object. The last entry claims data but gets no data stream.
    const struct {
        const char* name;
        int method;   // -1: no method property
        bool data;
        const char* path;
    } attachments[] = {
        {"bytes.bin", 1, true, nullptr},
        {"note.txt", -1, true, nullptr},
        {"plan.dwg", 4, false, "\\\\server\\share\\plan.dwg"},
        {"chart.xls", 6, false, nullptr},
        {"empty.pdf", 1, false, nullptr},
    };
    int i = 0;
    for (const auto& a : attachments) {
        // The number is pasted after seven zeros, so the eight-digit name holds for at most ten
        // attachments.
        GsfOutfile* dir = w.storage("__attach_version1.0_#0000000" + std::to_string(i++));
        w.stream(dir, "__properties_version1.0",
                 std::string(8, '\0') + (a.method >= 0 ? MsgWriter::entry(0x37050003, std::uint64_t(a.method)) : ""));
        w.stream(dir, "__substg1.0_3707001F", u(a.name));
        if (a.data)
            w.stream(dir, "__substg1.0_37010102",
                     a.method == 1 ? bytes.toStdString() : std::string("note\0text", 9));
        if (a.path)
            w.stream(dir, "__substg1.0_370D001F", u(a.path));
    }
}

TEST(MailAttachmentContent, MsgAttachmentsGiveTheirDataStreams)
{
    // Only the writer function matters here; writeMsgCase does not look at the expected values, so
    // they are left blank.
    const QString path = writeMsgCase(MsgCase{"attachments", msgWithAttachments, true, "", "", {}, {}, "", {}});
    const auto m = mail::readMsgFile(path);
    ASSERT_EQ(m->Attachments().Count(), 5);
    EXPECT_EQ(contentOrError(*byName(*m, "bytes.bin")), allBytes().toStdString());
    EXPECT_EQ(contentOrError(*byName(*m, "note.txt")), std::string("note\0text", 9));
    const struct {
        const char* name;
        const char* why;
    } refused[] = {
        {"plan.dwg", "it is a link to \\\\server\\share\\plan.dwg, not held in the message"},
        {"chart.xls", "it is an embedded OLE object"},
        {"empty.pdf", "the message holds no readable data for it"},
    };
    for (const auto& r : refused) {
        // The whole message is compared, so a change of wording in the mail reader must be
        // repeated here.
        const std::string e = contentOrError(*byName(*m, r.name));
        EXPECT_EQ(e, std::string("error: The attachment \"") + r.name + "\" cannot be saved: " + r.why);
    }
}

void msgWithAttachedMessage(MsgWriter& w)
{
    using msgcases::u;
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0'));
    w.stream(w.root(), "__substg1.0_0037001F", u("Weiter"));
    w.stream(w.root(), "__substg1.0_0C1A001F", u("Anna Berg"));
    GsfOutfile* a = w.storage("__attach_version1.0_#00000000");
    // Method 5 marks an attached message. Its content is a storage with streams of its own, where
    // method 1 has a single data stream.
    w.stream(a, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x37050003, 5));
    GsfOutfile* inner = w.storage(a, "__substg1.0_3701000D");
    // 2026-12-01 09:30:00 UTC as a FILETIME.
    const std::uint64_t sent = (1796117400ull + 11644473600ull) * 10000000ull;
    // The header of an attached message's property stream is 24 bytes, not the 32 of the top
    // level; with the wrong length the entry for the sent time would be read from the wrong place.
    w.stream(inner, "__properties_version1.0", std::string(24, '\0') + MsgWriter::entry(0x00390040, sent));
    // A line break in a header value must not start a header of its own.
    w.stream(inner, "__substg1.0_0037001F", u("Grüße\r\nBcc: evil@example.com"));
    w.stream(inner, "__substg1.0_0C1A001F", u("Jörg Müller"));
    w.stream(inner, "__substg1.0_5D01001F", u("joerg@example.com"));
    w.stream(inner, "__substg1.0_1000001F", u("Hallo Welt ä"));
    GsfOutfile* r = w.storage(inner, "__recip_version1.0_#00000000");
    // Recipient type 1 stands for To, which is where the test looks for this one.
    w.stream(r, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x0C150003, 1));
    w.stream(r, "__substg1.0_3001001F", u("Bo Lind"));
    w.stream(r, "__substg1.0_39FE001F", u("bo@example.com"));
    // An attachment inside the attached message, to show that conversion carries nested files
    // along.
    GsfOutfile* data = w.storage(inner, "__attach_version1.0_#00000000");
    w.stream(data, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x37050003, 1));
    w.stream(data, "__substg1.0_3707001F", u("Daten März.bin"));
    w.stream(data, "__substg1.0_37010102", allBytes().toStdString());
}

TEST(MailAttachmentContent, AttachedOutlookMessagesAreSavedAsInternetMessages)
{
    const auto m = mail::readMsgFile(writeMsgCase(MsgCase{"attached", msgWithAttachedMessage, true, "", "", {}, {}, "", {}}));
    ASSERT_EQ(m->Attachments().Count(), 1);
    const mail::MailAttachment& a = m->Attachments().Item(0);
    // The attachment has no name of its own, so it is named after the inner subject, line break
    // included.
    EXPECT_EQ(a.Name(), "Grüße\r\nBcc: evil@example.com.eml");
    const QByteArray eml = a.Content();
    // In the written message the subject's break must not appear as a raw line break before
    // "Bcc:", or a reader would take the rest for a header. Reading it back must still give the
    // subject unchanged.
    EXPECT_FALSE(eml.contains("\r\nBcc:")) << eml.toStdString();
    const auto inner = mail::readEmlData(eml);
    EXPECT_EQ(inner->subject, "Grüße\r\nBcc: evil@example.com");
    EXPECT_EQ(inner->from, "Jörg Müller <joerg@example.com>");
    EXPECT_EQ(inner->to, QStringList{"Bo Lind <bo@example.com>"});
    EXPECT_EQ(inner->date, QDateTime::fromSecsSinceEpoch(1796117400, Qt::UTC));
    EXPECT_EQ(inner->textBody.trimmed(), "Hallo Welt ä");
    ASSERT_EQ(inner->Attachments().Count(), 1);
    EXPECT_EQ(inner->Attachments().Item(0).Name(), "Daten März.bin");
    EXPECT_EQ(inner->Attachments().Item(0).Content(), allBytes());

    // The Outlook fixture with two attached messages and a file.
    for (const MsgCase& c : realWorldMsgs()) {
        // The case is picked by its description, so a change to that text in the fixtures has to
        // be made here too, or these checks no longer run.
        if (std::string(c.what) != "attached Outlook messages")
            continue;
        const auto outer = mail::readMsgFile(writeMsgCase(c));
        EXPECT_EQ(mail::readEmlData(byName(*outer, "Protokoll der Sitzung.eml")->Content())->subject, "Sitzung");
        // This attachment has no display name; the inner message's subject supplies it.
        EXPECT_EQ(mail::readEmlData(byName(*outer, "Nachtrag.eml")->Content())->subject, "Nachtrag");
        EXPECT_EQ(contentOrError(*byName(*outer, "plan.pdf")), "%PDF");
    }
}

}  // namespace
