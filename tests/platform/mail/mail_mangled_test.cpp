// Damaged mail files of both formats: each one is read or refused with EMailError, and what is
// read can be shown.
#include "platform/mail/mailitem.h"
#include "platform/mail/messageviewer.h"

#include "mail_fixtures.h"
#include "tests/support/mangle.h"

#include <gtest/gtest.h>

#include <QTextDocument>

#include <fstream>

namespace {

// 64 * 2^20 = 67,108,864 bytes, the one limit handed to mangle::feed for both formats.
constexpr std::size_t kAllocationLimit = std::size_t(64) << 20;

// The readers take a path, not bytes, so the cases take turns in one file. The callback returns
// true for a message that was read and shown, false for EMailError; it catches no other exception
// type.
template <class Read>
mangle::Tally feedFiles(const std::vector<mangle::Case>& cases, const std::string& name, Read read)
{
    const auto path = testsupport::makeTempDir("mangled-mail") / name;
    const QString file = QString::fromStdString(path.string());
    return mangle::feed(cases, kAllocationLimit, [&](const std::string& data) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before read opens it. Truncating keeps the tail of a longer earlier case out of
        // this one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        std::shared_ptr<mail::MailMessage> m;
        try {
            m = read(file);
        } catch (const EMailError&) {
            return false;
        }
        // A reader must throw rather than return null. EXPECT_TRUE does not stop the callback, so
        // the dereference needs its own test.
        EXPECT_TRUE(m);
        if (m) {
            QTextDocument doc;
            mail::buildMailDocument(doc, *m);
        }
        return true;
    });
}

std::string fileBytes(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(MangledMail, EmlMessages)
{
    auto cases = mangle::text(kEml, 0xE311u, 300);
    // Headers folded over many lines and a boundary that never closes.
    std::string folded = "Subject: a";
    for (int i = 0; i < 20000; ++i)
        folded += "\r\n b";
    cases.push_back({"20000 folded header lines", folded + "\r\n\r\nbody\r\n"});
    cases.push_back({"unclosed boundary", "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
                                          "Content-Type: message/rfc822\r\n\r\n"});
    // Messages as mail programs write them, damaged headers included.
    std::uint32_t seed = 0xE312u;
    // The seed goes up with each message, so no two of them share one.
    for (const EmlCase& c : realWorldEmls()) {
        const auto more = mangle::text(c.text, seed++, 40, 8);
        cases.insert(cases.end(), more.begin(), more.end());
    }
    const mangle::Tally t = feedFiles(cases, "m.eml", mail::readEmlFile);
    // Both outcomes must occur, or a reader that refuses or accepts everything would pass.
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}

TEST(MangledMail, OutlookMessages)
{
    const std::string good = fileBytes(writeOutlookMessage());
    // fileBytes gives an empty string when the file can't be opened, which would leave nothing to
    // damage.
    ASSERT_FALSE(good.empty());
    auto cases = mangle::binary(good, 0x0A5Cu, 300, 40);
    // Messages as Outlook and Exchange write them.
    std::uint32_t seed = 0x0A5Du;
    for (const MsgCase& c : realWorldMsgs()) {
        const auto more = mangle::binary(fileBytes(writeMsgCase(c)), seed++, 60, 8);
        cases.insert(cases.end(), more.begin(), more.end());
    }
    const mangle::Tally t = feedFiles(cases, "m.msg", mail::readMsgFile);
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}
