/*
 * Drives the language selector window through its own widgets and checks the outcome in the
 * registry key that the window reads and writes. A test seeds that key, builds a TFormMain for a
 * folder, and activates it, since activation is what loads the stored language into the list. It
 * then picks a row, clicks a button and reads the value back. Message boxes are answered by a
 * script that must exist before the step that raises them. The last test starts the built program
 * as a child process instead.
 */
#include "langselect/formmain.h"
#include "langselect/language.h"
#include "platform/win/exceptions.h"
#include "platform/win/languagekey.h"
#include "platform/ui/dialogs.h"
#include "platform/win/registry.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kFolder = "/opt/velmor/bin";
// This is kFolder plus the program's file name. The two constants must change together, because
// the form derives the value name from the folder it is given.
const std::string kValueName = "/opt/velmor/bin/VelmorDesktop.exe";

// A fatal assertion leaves only this helper, so the calling test runs on after a failed open.
void store(const std::string& name, const RegValue& value)
{
    TRegistry reg(HKEY_CURRENT_USER);
    // The true argument lets the key be created, which is needed after a test has deleted it.
    ASSERT_TRUE(reg.OpenKey(win::kLanguageOverrideKey, true));
    reg.WriteValue(name, value);
}

void storeString(const std::string& name, const std::string& text)
{
    // The bytes hold the text alone, with no terminating zero, matching what OK is expected to
    // write.
    store(name, RegValue{REG_SZ, std::vector<std::uint8_t>(text.begin(), text.end())});
}

std::optional<RegValue> stored(const std::string& name)
{
    TRegistry reg(HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(win::kLanguageOverrideKey))
        return std::nullopt;
    return reg.ReadValue(name);
}

QComboBox* combo(TFormMain& form)
{
    return form.findChild<QComboBox*>("cbLang");
}

void click(TFormMain& form, const char* button)
{
    form.findChild<QPushButton*>(button)->click();
}

// Shows the window and waits until it is the active one, as a user's click would make it.
void activate(QWidget& w)
{
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

TEST(Lingopick, TheWindowHasItsTextsAndRows)
{
    TFormMain form(kFolder);
    EXPECT_EQ(form.windowTitle(), "Velmor desktop Language Selector");
    auto* label = form.findChild<QLabel*>("Label1");
    EXPECT_EQ(label->text(), "Select language:");
    EXPECT_GE(label->width(), label->sizeHint().width()) << "the whole text shows";
    QComboBox* list = combo(form);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "*, System selected");
    EXPECT_EQ(list->itemText(1), "SVE, Swedish");
    EXPECT_EQ(list->itemText(2), "ENU, English");
    EXPECT_FALSE(list->isEditable());
    EXPECT_TRUE(form.findChild<QPushButton*>("btnOK")->isDefault());
}

TEST(Lingopick, ActivationSelectsTheStoredLanguage)
{
    // Case is ignored, so "sve" finds row 1, but blanks are not trimmed, so " SVE" matches
    // nothing. Unknown, empty and missing values fall back to row 0.
    const struct {
        const char* stored;   // nullptr: no value
        int row;
    } cases[] = {{"SVE", 1}, {"sve", 1}, {"Enu", 2}, {"", 0}, {"DEU", 0}, {" SVE", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        // Without this, the value of the previous case would still be there for the case that
        // stores none.
        TRegistry(HKEY_CURRENT_USER).DeleteKey(win::kLanguageOverrideKey);
        if (c.stored)
            storeString(kValueName, c.stored);
        TFormMain form(kFolder);
        activate(form);
        EXPECT_EQ(form.velmorJrName().toStdString(), kValueName);
        EXPECT_EQ(combo(form)->currentIndex(), c.row) << (c.stored ? c.stored : "no value");
    }
}

TEST(Lingopick, OkStoresTheChosenCodeAndCloses)
{
    const char* codes[] = {"", "SVE", "ENU"};
    // Counting down makes row 0 come last, when "SVE" is already stored, so the empty text has to
    // overwrite a real code. Each new form also opens on the row saved before it, so every pick is
    // a change.
    for (int row = 2; row >= 0; --row) {
        TFormMain form(kFolder);
        activate(form);
        combo(form)->setCurrentIndex(row);
        click(form, "btnOK");
        EXPECT_FALSE(form.isVisible());
        auto value = stored(kValueName);
        ASSERT_TRUE(value) << "the system choice is an empty string, never a deleted value";
        EXPECT_EQ(value->type, REG_SZ);
        EXPECT_EQ(std::string(value->data.begin(), value->data.end()), codes[row]);
    }
}

TEST(Lingopick, CancelWritesNothing)
{
    TFormMain form(kFolder);
    activate(form);
    combo(form)->setCurrentIndex(2);
    click(form, "btnCancel");
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(stored(kValueName));
}

TEST(Lingopick, EachFolderHasItsOwnValue)
{
    // The other folder's value must neither preselect a row in the moved form nor change when that
    // form saves.
    storeString(kValueName, "SVE");
    TFormMain moved("/home/anna/velmor");
    activate(moved);
    EXPECT_EQ(combo(moved)->currentIndex(), 0);
    combo(moved)->setCurrentIndex(2);
    click(moved, "btnOK");
    EXPECT_EQ(langselect::ReadLanguage("/home/anna/velmor/VelmorDesktop.exe"), "ENU");
    EXPECT_EQ(langselect::ReadLanguage(kValueName), "SVE");
}

TEST(Lingopick, ReactivationDropsAnUnconfirmedChoice)
{
    storeString(kValueName, "SVE");
    TFormMain form(kFolder);
    activate(form);
    combo(form)->setCurrentIndex(2);

    // A second window has to take the activation away, or the form would get no new activation
    // event.
    QWidget other;
    activate(other);
    storeString(kValueName, "enu");   // another program changed it meanwhile
    activate(form);
    EXPECT_EQ(combo(form)->currentIndex(), 2);

    // Row 2 was both the unconfirmed pick and the row of the new "enu", so this second round with
    // row 0 shows that the stored value is really read again.
    combo(form)->setCurrentIndex(0);
    activate(other);
    activate(form);
    EXPECT_EQ(combo(form)->currentIndex(), 2);
    // The lower-case spelling is still there, so activation alone does not rewrite the value.
    EXPECT_EQ(langselect::ReadLanguage(kValueName), "enu");
}

TEST(Lingopick, AValueOfAnotherTypeReachesTheErrorDisplay)
{
    store(kValueName, RegValue{REG_DWORD, {1, 0, 0, 0}});
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    TFormMain form(kFolder);
    activate(form);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    // The standard display adds a full stop only after a last character above "." (not after "'").
    EXPECT_EQ(boxes.Shown()[0].text, QString::fromStdString("Invalid data type for '" + kValueName + "'"));
    EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
    EXPECT_EQ(boxes.Shown()[0].buttons, ui::TMsgDlgButtons({ui::mbOK}));
    EXPECT_EQ(combo(form)->currentIndex(), 0);
    EXPECT_TRUE(form.isVisible());
}

TEST(Lingopick, AFailedWriteIsShownAndKeepsTheWindowOpen)
{
    // In the first case the folder would lie below a regular file, so only the save reports an
    // error. In the second the hive file exists but is no database, so reading on activation fails
    // as well.
    const auto dir = testsupport::makeTempDir("hive");
    const struct {
        const char* what;
        std::filesystem::path registryDir;
        bool readFails;
    } cases[] = {
        {"hive folder cannot be created", dir / "file" / "registry", false},
        {"hive file is no registry", dir / "garbage", true},
    };
    std::ofstream(dir / "file") << "not a folder";
    std::filesystem::create_directories(dir / "garbage");
    std::ofstream(dir / "garbage" / "HKCU.sqlite") << std::string(4096, 'x');

    for (const auto& c : cases) {
        setenv("VELMOR_REGISTRY_DIR", c.registryDir.c_str(), 1);
        ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk, ui::mrOk});
        TFormMain form(kFolder);
        activate(form);
        ASSERT_EQ(boxes.Shown().size(), c.readFails ? 1u : 0u) << c.what;
        combo(form)->setCurrentIndex(1);
        click(form, "btnOK");
        // The count includes the box from activation: 0 + 1 for the first case, 1 + 1 for the
        // second.
        ASSERT_EQ(boxes.Shown().size(), c.readFails ? 2u : 1u) << c.what;
        EXPECT_TRUE(boxes.Shown().back().text.startsWith("The language could not be saved.")) << c.what;
        EXPECT_EQ(boxes.Shown().back().type, ui::mtError);
        EXPECT_TRUE(form.isVisible()) << c.what;
        EXPECT_EQ(combo(form)->currentIndex(), 1) << "the choice stays for another try";
    }
}

// The real program on the offscreen platform: it comes up, stays up waiting for the user, and ends
// when told to.
TEST(Lingopick, TheProgramRunsUntilItIsEnded)
{
    const std::string valueName = std::string(LINGOPICK_DIR) + "/VelmorDesktop.exe";
    // A normal start, and one whose stored value makes the first activation fail.
    for (const RegValue& value : {RegValue{REG_SZ, {'S', 'V', 'E'}}, RegValue{REG_DWORD, {1, 0, 0, 0}}}) {
        store(valueName, value);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(LINGOPICK_BINARY, LINGOPICK_BINARY, static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit keeps the child from running the test process's
            // exit handlers.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
        // ended.
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended by itself, status " << status;
        kill(pid, SIGTERM);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_EQ(stored(valueName)->data, value.data) << "nothing is written without OK";
    }
}

}  // namespace
