// The compressed RTF body of Outlook messages.
#include "platform/mail/compressedrtf.h"
#include "platform/mail/mailitem.h"
#include "platform/mail/messageviewer.h"

#include "mail_fixtures.h"

#include <gtest/gtest.h>

#include <QTextDocument>

namespace {

// The size is passed along because the data may hold zero bytes, at which a plain char pointer
// would end.
QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Builds the 16 bytes in front of the data: two lengths, a type of exactly four characters, and a
// zero. The first length also counts the 12 header bytes that follow it, so 7 bytes of data give
// 19.
std::string header(std::size_t compressed, std::uint32_t rawSize, const char* type)
{
    return MsgWriter::le32(std::uint32_t(compressed + 12)) + MsgWriter::le32(rawSize) + std::string(type, 4)
        + MsgWriter::le32(0);
}

TEST(MailCompressedRtf, Decompresses)
{
    // A literal, then a reference to the very byte being written: runs repeat through the
    // dictionary.
    const std::string run("\x02x\x0c\xf4\x01\x0d\x60", 7);
    const std::string rtf = "{\\rtf1 plain}";
    // In the last case, 30 bytes are the 16 of the header and 14 of data. Data that ends early is
    // not refused: the text decoded up to that point is returned.
    const struct {
        const char* what;
        std::string data;
        std::string expected;
    } cases[] = {
        {"published example", msgcases::kCompressedRtf, "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n"},
        {"overlapping reference", header(run.size(), 7, "LZFu") + run, "xxxxxxx"},
        {"stored uncompressed", header(rtf.size(), std::uint32_t(rtf.size()), "MELA") + rtf, rtf},
        {"cut short", msgcases::kCompressedRtf.substr(0, 30), "{\\rtf1\\ansi\\ansicpg1252"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mail::decompressRtf(bytes(c.data)).toStdString(), c.expected) << c.what;
}

TEST(MailCompressedRtf, DamageIsRefused)
{
    // The first case has 4 bytes where a header needs 16. The last one announces almost 4 GiB of
    // output from 4 bytes of data, and must throw instead of trusting that size. Its data starts
    // with a zero byte, so the string needs an explicit length.
    const struct {
        const char* what;
        std::string data;
    } cases[] = {
        {"shorter than its header", "LZFu"},
        {"unknown compression", header(4, 4, "ABCD") + "abcd"},
        {"claims far more than it holds", header(4, 0xFFFFFFF0u, "LZFu") + std::string("\0abc", 4)},
    };
    for (const auto& c : cases)
        EXPECT_THROW(mail::decompressRtf(bytes(c.data)), EMailError) << c.what;
}

TEST(MailCompressedRtf, OutlookMessageShowsItsRtfBody)
{
    MsgCase rtfOnly{};
    // The sample is recognised by its writer function, not by its position in the list. If it is
    // gone, write stays null from the {} above and the assertion below stops the test.
    for (const MsgCase& c : realWorldMsgs())
        if (c.write == msgcases::compressedRtfOnly)
            rtfOnly = c;
    ASSERT_TRUE(rtfOnly.write);
    const auto m = mail::readMsgFile(writeMsgCase(rtfOnly));
    EXPECT_EQ(m->rtfBody.toStdString(), "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n");
    QTextDocument doc;
    mail::buildMailDocument(doc, *m);
    // The viewer has to turn the RTF into text: the words appear, the control words do not, and
    // the sender is still shown.
    const QString shown = doc.toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("hello world"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("rtf1"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Anna Berg"))) << shown.toStdString();
}

}  // namespace
