// Outlook messages as Outlook and Exchange write them, damaged property lists included.
#include "platform/mail/mailitem.h"

#include "mail_fixtures.h"

#include <gtest/gtest.h>

namespace {

// Converts to standard types, so that whole lists can be compared at once and gtest can print
// their contents on a mismatch.
std::vector<std::string> strings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

TEST(MailMsgRealWorld, ReadAsOutlookShowsThem)
{
    for (const MsgCase& c : realWorldMsgs()) {
        SCOPED_TRACE(c.what);
        const QString path = writeMsgCase(c);
        // A sample marked unreadable only has to throw; it has no fields to compare.
        if (!c.readable) {
            EXPECT_THROW(mail::readMsgFile(path), EMailError);
            continue;
        }
        std::shared_ptr<const mail::MailMessage> m;
        try {
            m = mail::readMsgFile(path);
        } catch (const EMailError& e) {
            // ADD_FAILURE does not end the test, so one sample that fails to load leaves the
            // others checked.
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(m->subject.toStdString(), c.subject);
        EXPECT_EQ(m->from.toStdString(), c.from);
        // The expected names are copied into a vector of the same type as strings() returns; order
        // and count must match too.
        EXPECT_EQ(strings(m->to), std::vector<std::string>(c.to.begin(), c.to.end()));
        EXPECT_EQ(strings(m->cc), std::vector<std::string>(c.cc.begin(), c.cc.end()));
        // Trimming leaves line ends around the body out of the comparison.
        EXPECT_EQ(m->textBody.trimmed().toStdString(), c.body);
        QStringList names;
        for (int i = 0; i < m->Attachments().Count(); ++i)
            names << m->Attachments().Item(i).Name();
        EXPECT_EQ(strings(names), std::vector<std::string>(c.attachments.begin(), c.attachments.end()));
    }
}

}  // namespace
