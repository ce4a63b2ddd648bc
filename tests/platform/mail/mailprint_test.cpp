/*
 * Prints messages through MessageViewerCtl and examines the resulting PDF with the external
 * programs pdftotext and pdfinfo, which must be installed. The fixture makes a new folder and
 * names it in an environment variable before a test prints, and the tests look for the output
 * there. PrintOut(0) is called with no dialog answers prepared, PrintOut(-1) with scripted ones.
 */
#include "platform/mail/messageviewer.h"
#include "platform/ui/dialogs.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPrinterInfo>
#include <QProcess>

namespace {

// The PDF printer writes into a folder of the test's own; a machine with a real default queue
// would print on paper, so the printing tests run only where there is none.
class MailPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, and gtest then leaves out the test body, so
        // nothing is printed.
        if (!QPrinterInfo::defaultPrinter().isNull())
            GTEST_SKIP() << "a system printer is the default; not printing on it";
        folder = testsupport::makeTempDir("pdf").string();
        env.emplace("VELMOR_PDF_DIR", folder.c_str());
    }

    // The last argument, a dash, sends the text to standard output, where it is read back. A
    // program that is missing or runs past 30 seconds fails the expectation.
    static QString pdfText(const QString& pdf)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    static int pdfPages(const QString& pdf)
    {
        QProcess p;
        p.start(QStringLiteral("pdfinfo"), {pdf});
        EXPECT_TRUE(p.waitForFinished(30000));
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Pages:")))
                return line.mid(6).trimmed().toInt();
        return -1;
    }

    std::string folder;
    // Optional because the folder's name is known only in SetUp. Declared after folder, it is
    // destroyed first, so the pointer it was given stays valid throughout its life.
    std::optional<testsupport::ScopedEnv> env;
};

std::shared_ptr<mail::MailMessage> longMessage()
{
    auto m = std::make_shared<mail::MailMessage>();
    m->from = QStringLiteral("Anna <anna@example.com>");
    m->subject = QStringLiteral("Weekly report");
    QStringList lines;
    // 200 lines are meant to overflow one page; the numbers let a test look for the first and the
    // last.
    for (int i = 1; i <= 200; ++i)
        lines << QStringLiteral("Line %1 of the report").arg(i);
    m->textBody = lines.join(QLatin1Char('\n'));
    return m;
}

TEST_F(MailPrint, PrintsEveryPageWithTheHeader)
{
    mail::MessageViewerCtl ctl;
    ctl.SetMailItem(longMessage());
    ASSERT_TRUE(ctl.PrintOut(0));
    // The file takes its name from the message's subject.
    const QString pdf = QDir(QString::fromStdString(folder)).filePath(QStringLiteral("Weekly report.pdf"));
    ASSERT_TRUE(QFileInfo::exists(pdf));
    EXPECT_GE(pdfPages(pdf), 2);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Anna <anna@example.com>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Line 1 of the report")));
    EXPECT_TRUE(text.contains(QStringLiteral("Line 200 of the report")));
}

TEST_F(MailPrint, TheDialogCanCancel)
{
    mail::MessageViewerCtl ctl;
    ctl.SetMailItem(longMessage());
    // The answers are used in order: the first dialog is cancelled and must leave the folder
    // empty, the second is accepted and must leave exactly one file.
    ui::Script<ui::ModalRequest, int> dialogs(ui::ModalDialogs(), {ui::mrCancel, ui::mrOk});
    EXPECT_FALSE(ctl.PrintOut(-1));
    EXPECT_TRUE(QDir(QString::fromStdString(folder)).isEmpty());
    EXPECT_TRUE(ctl.PrintOut(-1));
    EXPECT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(mail::MessageViewerCtl().PrintOut(0));   // nothing shown, nothing printed
}

}  // namespace
