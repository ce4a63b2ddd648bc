// Messages as real mail programs write them, damaged headers and mislabelled text included.
#include "platform/mail/mailitem.h"

#include "mail_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Writes each case to a file of its own and reads it back, so the path through the file system is
// covered as well.
TEST(MailEmlRealWorld, ReadAsMailProgramsShowThem)
{
    for (const EmlCase& c : realWorldEmls()) {
        SCOPED_TRACE(c.what);
        const auto path = testsupport::makeTempDir("eml") / "m.eml";
        // Binary mode keeps the line ends as written. The unnamed stream closes at the end of the
        // statement, before the file is read.
        std::ofstream(path, std::ios::binary) << c.text;
        std::shared_ptr<const mail::MailMessage> m;
        try {
            m = mail::readEmlFile(QString::fromStdString(path.string()));
        } catch (const EMailError& e) {
            ADD_FAILURE() << e.what();
            // Without a message there is nothing to compare; the other cases still run.
            continue;
        }
        EXPECT_EQ(m->subject.toStdString(), c.subject);
        EXPECT_EQ(m->from.toStdString(), c.from);
        EXPECT_EQ(m->textBody.trimmed().toStdString(), c.body);
        std::vector<std::string> names;
        for (int i = 0; i < m->Attachments().Count(); ++i)
            names.push_back(m->Attachments().Item(i).Name().toStdString());
        // Converted to strings so that the texts are compared, not the pointers.
        EXPECT_EQ(names, std::vector<std::string>(c.attachments.begin(), c.attachments.end()));
    }
}

}  // namespace
