/*
 * Checks how print settings from three levels, local, common and project, are numbered, listed and
 * offered as the place for a new setting. An index runs through the levels in that order, and both
 * the list and the dialog honour a filter of allowed levels. The fixture makes XML files known
 * through the viewer's register for local and common and through a callback for project. In the
 * level test the dialog is given the same file names, shown, and then asked which levels it
 * enables and which one it checks.
 */
#include "viewer/print/formnewprintsetting.h"

#include "platform/ui/dialogs.h"
#include "platform/win/fileattr.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/printsettinglist.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

// A settings file holding the named settings; the list read-only when asked.
QString settingsFile(const QString& path, const QStringList& names, bool listReadOnly = false)
{
    XmlDocument xml;
    const IXMLPrintSettingsType list = GetPrintConfiguration(xml).PrintSettings();
    for (const QString& n : names)
        list.Add().Setname(n);
    // The names go in first, while the list can still be changed; the flag is then saved with the
    // file.
    if (listReadOnly)
        list.SetReadOnly(true);
    xml.SaveToFile(path);
    return path;
}

// Each test gets files of its own, so the module's kept documents never carry over.
class Levels : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = QString::fromStdString(testsupport::makeTempDir("levels").string());
        setLevels(QString(), QString(), QString());
    }
    // The register values and the module's callback outlive the fixture, so they are cleared for
    // the tests that follow.
    void TearDown() override { setLevels(QString(), QString(), QString()); }

    void setLevels(const QString& local, const QString& common, const QString& project)
    {
        TVelmorViewerRegister reg;
        reg.SetPrintSettingsLocal(local);
        reg.SetPrintSettingsCommon(common);
        // An empty name removes the callback. Otherwise the lambda holds its own copy of the name,
        // because the module calls it after setLevels has returned.
        if (project.isEmpty())
            GetPrintSettingsModule().SetOnProjectPrintSettingsFileName(nullptr);
        else
            GetPrintSettingsModule().SetOnProjectPrintSettingsFileName([project](QString& f) { f = project; });
    }
    QString file(const char* name) const { return dir + u'/' + QLatin1String(name); }

    QString dir;
};

}  // namespace

TEST(PrintSettingList, IndexesFallLocalThenCommonThenProject)
{
    // The counts are local, common and project. Index 3 is therefore item 3 - 2 - 1 = 0 of the
    // project level, and index 6, the total, is already outside.
    const SettingCounts counts{2, 1, 3};
    struct Case {
        int index;
        ESettingLocation level;
        int item;
    };
    for (const Case& c : {Case{-1, slNone, -1}, Case{0, slLocal, 0}, Case{1, slLocal, 1}, Case{2, slCommon, 0},
                          Case{3, slProject, 0}, Case{5, slProject, 2}, Case{6, slNone, -1}}) {
        const SettingPlace p = counts.Place(c.index);
        EXPECT_EQ(p.level, c.level) << c.index;
        EXPECT_EQ(p.item, c.item) << c.index;
        // IndexOf must undo Place, which can be asked only for an index that has a place.
        if (c.level != slNone) {
            EXPECT_EQ(counts.IndexOf(p.level, p.item), c.index);
        }
    }
    // With no local settings the first index is common.
    EXPECT_EQ((SettingCounts{0, 1, 1}.Place(0).level), slCommon);
}

TEST(PrintSettingList, NewNamesTakeTheFirstFreeNumber)
{
    struct Case {
        QStringList names;
        QString expected;
    };
    // The plain name comes first and numbering starts at 2. The comparison is case-sensitive, so
    // "new" does not block "New"; the order of the names does not matter, and a gap below "New
    // (3)" is filled.
    for (const Case& c : {Case{{}, "New"},
                          Case{{"A", "new"}, "New"},
                          Case{{"New"}, "New (2)"},
                          Case{{"New", "New (2)"}, "New (3)"},
                          Case{{"New (2)", "New"}, "New (3)"},
                          Case{{"New", "New (3)"}, "New (2)"}})
        EXPECT_EQ(NewPrintSettingName(c.names), c.expected) << c.names.join(',').toStdString();
}

TEST_F(Levels, TheListHoldsTheFilteredLevelsInOrder)
{
    setLevels(settingsFile(file("local.xml"), {"A", "B"}), settingsFile(file("common.xml"), {"C"}),
              settingsFile(file("project.xml"), {"P"}));
    struct Case {
        ESettingLocations filter;
        QStringList names;
        SettingCounts counts;
    };
    // All three files stay in place for each case; a level left out of the filter adds no names
    // and counts as 0.
    for (const Case& c : {Case{{slLocal, slCommon, slProject}, {"A", "B", "C", "P"}, {2, 1, 1}},
                          Case{{slLocal, slCommon}, {"A", "B", "C"}, {2, 1, 0}},
                          Case{{slCommon, slProject}, {"C", "P"}, {0, 1, 1}},
                          Case{{}, {}, {0, 0, 0}}}) {
        QStringList names;
        const SettingCounts counts = CountSettings(c.filter, &names);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(counts.local, c.counts.local);
        EXPECT_EQ(counts.common, c.counts.common);
        EXPECT_EQ(counts.project, c.counts.project);
    }
}

TEST(NewPrintSettingHost, OnlyTheDesktopHostIsOfferedTheProjectLevel)
{
    // The whole name must match, case included: ".exe" may be absent, but neither ".EXE" nor a
    // further suffix is accepted.
    for (const char* name : {"VelmorDesktop", "VelmorDesktop.exe"})
        EXPECT_TRUE(IsDesktopHost(QString::fromLatin1(name))) << name;
    for (const char* name : {"VelmorViewer", "velmordesktop", "VelmorDesktop.EXE", "VelmorDesktop.exe.bak", ""})
        EXPECT_FALSE(IsDesktopHost(QString::fromLatin1(name))) << name;
    TFrmNewPrintSetting dialog;   // the test program is no desktop host
    // isHidden is asked because the dialog is not shown yet; isVisible would be false for its
    // buttons whatever the host.
    EXPECT_TRUE(dialog.rbProject->isHidden());
}

// Which level is enabled and checked, by the files' state.
TEST_F(Levels, TheFirstWritableLevelIsCheckedAndUnavailableOnesAreDisabled)
{
    enum State { Writable, ReadOnlyFile, ReadOnlyList, Missing, Unnamed };
    struct Case {
        State local, common, project;
        ESettingLocations filter;
        bool enabled[3];
        ESettingLocation checked;
    };
    // The enabled flags run local, common, project. A missing file counts as writable, while a
    // read-only file and a read-only list in a writable file both disable their level. A level
    // outside the filter is disabled even if its file is writable, as project is in the second
    // case.
    const Case cases[] = {
        {Writable, Writable, Writable, {slLocal, slCommon, slProject}, {true, true, true}, slLocal},
        {ReadOnlyFile, Writable, Writable, {slLocal, slCommon}, {false, true, false}, slCommon},
        {ReadOnlyList, Writable, Writable, {slLocal, slCommon}, {false, true, false}, slCommon},
        {Missing, Writable, Writable, {slLocal, slCommon}, {true, true, false}, slLocal},
        {ReadOnlyFile, ReadOnlyList, Writable, {slLocal, slCommon, slProject}, {false, false, true}, slProject},
        {Writable, Writable, Writable, {slCommon}, {false, true, false}, slCommon},
        {ReadOnlyFile, ReadOnlyFile, ReadOnlyFile, {slLocal, slCommon, slProject}, {false, false, false}, slNone},
        // A level without a file passes the tests and is disabled once the captions are set.
        {Unnamed, Writable, Writable, {slLocal, slCommon}, {false, true, false}, slLocal},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The case number goes into the file names, so a document the module kept from an earlier
        // case is not met again.
        ++n;
        QString names[3];
        const State states[3] = {c.local, c.common, c.project};
        for (int level = 0; level < 3; ++level) {
            // The byte array behind constData lives to the end of this statement, and by then file
            // has built a string of its own.
            const QString path = file(QStringLiteral("%1-%2.xml").arg(n).arg(level).toLatin1().constData());
            switch (states[level]) {
            case Writable: names[level] = settingsFile(path, {"S"}); break;
            case ReadOnlyList: names[level] = settingsFile(path, {"S"}, true); break;
            case ReadOnlyFile:
                names[level] = settingsFile(path, {"S"});
                // The attribute is set after the file is written, since it would block the write.
                ASSERT_TRUE(win::FileSetAttr(QFile::encodeName(path).toStdString(), win::faReadOnly));
                break;
            case Missing: names[level] = path; break;
            case Unnamed: break;
            }
        }
        setLevels(names[0], names[1], names[2]);
        TFrmNewPrintSetting dialog;
        // The filter and the file names are all in place before show, and the button states are
        // read after it.
        dialog.SetSettingLocationFilter(c.filter);
        dialog.SetLocalSettingFileName(names[0]);
        dialog.SetCommonSettingFileName(names[1]);
        dialog.SetProjectSettingFileName(names[2]);
        dialog.show();
        const QRadioButton* buttons[3] = {dialog.rbLocal, dialog.rbCommon, dialog.rbProject};
        for (int level = 0; level < 3; ++level)
            EXPECT_EQ(buttons[level]->isEnabled(), c.enabled[level]) << "case " << n << " level " << level;
        // Project can be the checked level even though its button is hidden in this program, as
        // the fifth case expects.
        EXPECT_EQ(dialog.SettingLocation(), c.checked) << "case " << n;
        if (c.enabled[0]) {
            EXPECT_TRUE(dialog.rbLocal->text().startsWith("Local setting  (")) << dialog.rbLocal->text().toStdString();
        }
        dialog.hide();
    }
}

TEST_F(Levels, AnEmptyNameIsRefusedAndBlanksOrExistingNamesAreTaken)
{
    // The local file already holds "A", so one of the names tried below is a duplicate.
    setLevels(settingsFile(file("local.xml"), {"A"}), QString(), QString());
    TFrmNewPrintSetting dialog;
    QPushButton* ok = nullptr;
    // The button is found by its caption, and the assertion after the loop stops the test before a
    // null pointer could be clicked.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "OK")
            ok = b;
    ASSERT_TRUE(ok);
    {
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        dialog.SetName(QString());
        ok->click();
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Please enter a name for the print setting");
        EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);   // still open
    }
    for (const char* name : {"   ", "A"}) {
        // With no answer scripted and no box expected, the name must be taken silently: blanks are
        // not trimmed to an empty name, and a duplicate is not refused at this point.
        MessageScript boxes(ui::MessageBoxes(), std::vector<int>{});
        // The result is reset so that Accepted from the previous name cannot satisfy this pass.
        dialog.setResult(QDialog::Rejected);
        dialog.SetName(QString::fromLatin1(name));
        ok->click();
        EXPECT_TRUE(boxes.Shown().empty()) << name;
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << name;
    }
}
