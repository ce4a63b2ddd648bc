/*
 * Checks which help file the viewer opens and what it says when there is none. The fixture puts
 * its own launcher in place of the real one and writes the help files into a temporary folder, so
 * every launch ends up as a pair of file path and context number. A language code stored in the
 * registry under the viewer's own program path changes the file name that is tried. Failures are
 * read from scripted message boxes instead of from the launcher.
 */
#include "viewer/services/vmhelp.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/helplauncher.h"
#include "platform/win/languagekey.h"
#include "platform/win/registry.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <fstream>
#include <utility>
#include <vector>

namespace {

class Help : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The launcher captures the fixture, so TearDown has to replace it before the fixture is
        // destroyed.
        ui::setHelpLauncher([this](const QString& file, int context) { opened.emplace_back(file, context); });
        dir = QString::fromStdString(testsupport::makeTempDir("help").string());
    }
    void TearDown() override { ui::setHelpLauncher({}); }

    QString make(const QString& name)
    {
        const QString path = QDir(dir).filePath(name);
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // its path is returned.
        std::ofstream(path.toStdString()) << "ITSF";
        return path;
    }
    static void storeLanguage(const std::string& program, const std::string& code)
    {
        TRegistry reg(HKEY_CURRENT_USER);
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(reg.OpenKey(win::kLanguageOverrideKey, true));
        reg.WriteString(program, code);
    }
    static std::string viewerPath() { return QCoreApplication::applicationFilePath().toStdString(); }

    QString dir;
    std::vector<std::pair<QString, int>> opened;
};

TEST_F(Help, FileNameWithAndWithoutLanguageCode)
{
    const QString plain = make(QStringLiteral("VelmorDesktopHelp.chm"));
    const QString base = QDir(dir).filePath(QStringLiteral("VelmorDesktopHelp"));
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), std::vector<int>(3, ui::mrOk));

    // Another program's choice is not the viewer's.
    storeLanguage("/opt/velmor/VelmorDesktop", "SVE");
    ShowHelpInFile(65, base, QStringLiteral(".chm"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(plain, 65));

    storeLanguage(viewerPath(), "ENU");
    const QString english = make(QStringLiteral("VelmorDesktopHelp.ENU.chm"));
    // The stored code is looked up again on each call: the same base and extension now give
    // VelmorDesktopHelp + .ENU + .chm.
    ShowHelpInFile(64, base, QStringLiteral(".chm"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], std::make_pair(english, 64));

    // No fallback to the file without code when the language's file is missing.
    storeLanguage(viewerPath(), "SVE");
    ShowHelpInFile(67, base, QStringLiteral(".chm"));
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("Help file '%1' not found.").arg(base + QStringLiteral(".SVE.chm")));
    EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
    EXPECT_EQ(boxes.Shown()[0].buttons, (ui::TMsgDlgButtons{ui::mbOK}));
}

TEST_F(Help, StoredFileIsLookedForInTheProgramFolder)
{
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), std::vector<int>(3, ui::mrOk));
    // The file name set by SetHelpFile lives outside the fixture, so this first call counts on
    // nothing in the process having set one before.
    ShowHelp(1);
    SetHelpFile(QStringLiteral("VelmorDesktopHelp"), QString());
    // A name with an empty extension counts as no help file at all, hence the same message as
    // before.
    ShowHelp(1);
    SetHelpFile(QStringLiteral("NoSuchHelpFile"), QStringLiteral(".chm"));
    ShowHelp(1);
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("No help file specified."));
    EXPECT_EQ(boxes.Shown()[1].text, QStringLiteral("No help file specified."));
    EXPECT_EQ(boxes.Shown()[2].text,
              QStringLiteral("Help file '%1/NoSuchHelpFile.chm' not found.").arg(QCoreApplication::applicationDirPath()));
}

}  // namespace
