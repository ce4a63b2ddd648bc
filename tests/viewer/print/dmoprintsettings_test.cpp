/*
 * Checks how the print and viewer settings of the local, common and project levels are found,
 * loaded, edited in memory and saved. A level's file name comes from its handler or, where there
 * is one, from the registry; the Xml accessors load the document for that name, and the Save
 * methods write it back or refuse. Most tests set a handler, edit the document they get, save it,
 * and read the file with a separate XmlDocument, so the module's own copy cannot hide a write that
 * failed. Scripted message boxes give the answers and record what was shown.
 */
#include "viewer/print/dmoprintsettings.h"

#include "platform/ui/dialogs.h"
#include "platform/win/fileattr.h"
#include "tests/support/sandbox.h"
#include "viewer/services/pentable.h"
#include "viewer/view/commandentries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>

#include <memory>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

QString dirPath(const char* tag)
{
    return QString::fromStdString(testsupport::makeTempDir(tag).string());
}

// A file that cannot be opened gives an empty array, the same as an empty file, so a caller that
// must tell them apart has to check that the file exists.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it. A failure leaves only this helper; the calling
// test is marked failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A settings file with one named print setting.
QString settingsFile(const QString& path, const QString& settingName)
{
    XmlDocument xml;
    // The root returned for an empty XmlDocument belongs to that document: what is added through
    // it is what SaveToFile writes.
    GetPrintConfiguration(xml).PrintSettings().Add().Setname(settingName);
    xml.SaveToFile(path);
    return path;
}

// Gives a null string when there are no settings, so an empty document shows up as a failed
// comparison and not as an index out of range.
QString firstSettingName(const IXMLVelmor_Desktop_ConfigurationType& root)
{
    return root.PrintSettings().Count() ? root.PrintSettings()[0].name() : QString();
}

// Builds a handler that writes a fixed name into the string passed to it. The name is captured by
// value, so the handler stays usable after the caller's string is gone.
TPrintSettingsFileNameEvent answer(const QString& name)
{
    return [name](QString& f) { f = name; };
}

class PrintSettingsModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = dirPath("ps");
        // What is written here outlives the object: a test sets names through its own register
        // object and the module reads them later. Blanking the four names keeps a fallback from
        // one test out of the next.
        TVelmorViewerRegister reg;
        reg.SetPrintSettingsLocal(QString());
        reg.SetPrintSettingsCommon(QString());
        reg.SetViewerSettingsLocal(QString());
        reg.SetViewerSettingsCommon(QString());
    }
    // The command entries are shared by the whole program, and the pen table test installs a
    // lambda that refers to its local variables, so it must not stay there after the test.
    void TearDown() override { CommandEntries().Reset(); }

    TdmoPrintSettings module;
    QString dir;
};

}  // namespace

TEST_F(PrintSettingsModule, FileNamesComeFromHandlersElseTheRegistryAndProjectLevelsElseNothing)
{
    TVelmorViewerRegister reg;
    reg.SetPrintSettingsLocal("/reg/print-local.xml");
    reg.SetPrintSettingsCommon("/reg/print-common.xml");
    reg.SetViewerSettingsLocal("/reg/view-local.xml");
    reg.SetViewerSettingsCommon("/reg/view-common.xml");
    using Name = QString (TdmoPrintSettings::*)();
    using Setter = void (TdmoPrintSettings::*)(TPrintSettingsFileNameEvent, QObject*);
    struct Case {
        Name name;
        Setter set;
        const char* registry;
    };
    // Pointers to members let one loop drive all six names. The two project rows expect an empty
    // string without a handler, since that level has no name in the registry.
    const Case cases[] = {
        {&TdmoPrintSettings::LocalPrintSettingsFileName, &TdmoPrintSettings::SetOnLocalPrintSettingsFileName,
         "/reg/print-local.xml"},
        {&TdmoPrintSettings::CommonPrintSettingsFileName, &TdmoPrintSettings::SetOnCommonPrintSettingsFileName,
         "/reg/print-common.xml"},
        {&TdmoPrintSettings::ProjectPrintSettingsFileName, &TdmoPrintSettings::SetOnProjectPrintSettingsFileName, ""},
        {&TdmoPrintSettings::LocalViewerSettingsFileName, &TdmoPrintSettings::SetOnLocalViewerSettingsFileName,
         "/reg/view-local.xml"},
        {&TdmoPrintSettings::CommonViewerSettingsFileName, &TdmoPrintSettings::SetOnCommonViewerSettingsFileName,
         "/reg/view-common.xml"},
        {&TdmoPrintSettings::ProjectViewerSettingsFileName, &TdmoPrintSettings::SetOnProjectViewerSettingsFileName,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry);
        EXPECT_EQ((module.*c.name)(), c.registry);
        (module.*c.set)(answer("/handler.xml"), nullptr);
        EXPECT_EQ((module.*c.name)(), "/handler.xml");
        // A handler answering nothing leaves the level unconfigured, whatever the registry says.
        (module.*c.set)(answer(""), nullptr);
        EXPECT_EQ((module.*c.name)(), "");
        (module.*c.set)(nullptr, nullptr);
        // Setting a null handler removes it and brings the registry name back, unlike a handler
        // that answers with an empty name.
        EXPECT_EQ((module.*c.name)(), c.registry);
    }
}

TEST_F(PrintSettingsModule, ViewerSettingsUseProjectThenCommonThenLocalHandlerThenTheRegistrysCommonName)
{
    TVelmorViewerRegister reg;
    reg.SetViewerSettingsCommon(dir + "/reg-common.xml");
    reg.SetViewerSettingsLocal(dir + "/reg-local.xml");
    module.XmlViewer();
    EXPECT_EQ(module.XmlViewerFileName(), dir + "/reg-common.xml") << "the registry's local name is never used";

    // Handlers are added from the weakest level to the strongest and stay set, so each new one has
    // to win over those before it. XmlViewer is called after each change because it makes the
    // choice that XmlViewerFileName then reports.
    module.SetOnLocalViewerSettingsFileName(answer(dir + "/local.xml"));
    module.XmlViewer();
    EXPECT_EQ(module.XmlViewerFileName(), dir + "/local.xml");
    module.SetOnCommonViewerSettingsFileName(answer(dir + "/common.xml"));
    module.XmlViewer();
    EXPECT_EQ(module.XmlViewerFileName(), dir + "/common.xml");
    module.SetOnProjectViewerSettingsFileName(answer(dir + "/project.xml"));
    module.XmlViewer();
    EXPECT_EQ(module.XmlViewerFileName(), dir + "/project.xml");
    // An empty project answer falls back to the common level.
    module.SetOnProjectViewerSettingsFileName(answer(""));
    EXPECT_FALSE(module.XmlViewer().IsNull());
    EXPECT_EQ(module.XmlViewerFileName(), dir + "/common.xml");
}

TEST_F(PrintSettingsModule, UnconfiguredLevelsWorkOnEmptyDocumentsAndSaveNothing)
{
    MessageScript boxes(ui::MessageBoxes(), std::vector<int>{});
    EXPECT_EQ(module.LocalPrintSettingsFileName(), "");
    EXPECT_EQ(module.CommonPrintSettingsFileName(), "");
    EXPECT_EQ(module.ProjectPrintSettingsFileName(), "");
    const auto viewer = module.XmlViewer();
    ASSERT_FALSE(viewer.IsNull());
    EXPECT_EQ(viewer.ScreenPenTable().Pens().Count(), 0);
    module.SaveViewerSettings();
    module.SaveLocalPrintSettings();
    EXPECT_TRUE(boxes.Shown().empty()) << "an empty name is refused without a word";
}

TEST_F(PrintSettingsModule, DocumentsLoadOncePerNameAndKeepTheirEdits)
{
    const QString a = settingsFile(dir + "/a.xml", "A"), b = settingsFile(dir + "/b.xml", "B");
    QString name = a;
    // The handler reads name by reference, so the test can point the level at another file without
    // setting a new handler.
    module.SetOnProjectPrintSettingsFileName([&](QString& f) { f = name; });
    auto root = module.XmlProject();
    ASSERT_EQ(firstSettingName(root), "A");
    // The root refers to the module's own document, so this edit is seen by the next XmlProject
    // call although nothing was saved.
    root.PrintSettings()[0].Setname("A edited");
    settingsFile(a, "A on disk later");
    EXPECT_EQ(firstSettingName(module.XmlProject()), "A edited") << "loaded once for its name";
    name = b;
    EXPECT_EQ(firstSettingName(module.XmlProject()), "B");
}

TEST_F(PrintSettingsModule, SavingWritesTheDocumentToTheLevelsFileAfterTheWritabilityCheck)
{
    struct Case {
        const char* what;
        QString file;
        std::vector<int> answers;   // to the folder question
        bool written;
        int questions;
    };
    // A Yes creates one folder level only: made/ can be created inside dir, but no/parent/ cannot
    // because no/ is missing too. That last case therefore writes nothing in spite of the Yes, and
    // asks no second question.
    const Case cases[] = {
        {"new file in an existing folder", dir + "/new.xml", {}, true, 0},
        {"missing folder, Yes", dir + "/made/new.xml", {ui::mrYes}, true, 1},
        {"missing folder, No", dir + "/refused/new.xml", {ui::mrNo}, false, 1},
        {"missing folder and parent, Yes", dir + "/no/parent/new.xml", {ui::mrYes}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new module for each case, so no document or handler carries over from the one before.
        TdmoPrintSettings m;
        m.SetOnCommonPrintSettingsFileName(answer(c.file));
        m.XmlCommon().PrintSettings().Add().Setname("saved");
        MessageScript boxes(ui::MessageBoxes(), c.answers);
        m.SaveCommonPrintSettings();
        ASSERT_EQ(boxes.Shown().size(), static_cast<size_t>(c.questions));
        if (c.questions) {
            EXPECT_EQ(boxes.Shown()[0].text, "Directory for file does not exist.\nWould you like to create it now?");
            EXPECT_EQ(boxes.Shown()[0].type, ui::mtConfirmation);
        }
        EXPECT_EQ(QFile::exists(c.file), c.written);
        if (c.written) {
            XmlDocument back;
            back.LoadFromFile(c.file);
            EXPECT_EQ(firstSettingName(GetPrintConfiguration(back)), "saved");
        }
    }
}

TEST_F(PrintSettingsModule, AReadOnlyFileIsNeverWrittenAndSaysSoEveryTime)
{
    const QString file = settingsFile(dir + "/ro.xml", "kept");
    ASSERT_TRUE(win::FileSetAttr(QFile::encodeName(file).toStdString(), win::faReadOnly));
    const QByteArray before = readFile(file);
    module.SetOnLocalPrintSettingsFileName(answer(file));
    module.XmlLocal().PrintSettings().Add().Setname("lost");
    // One answer for each of the two saves: the refusal is not remembered, so the second save must
    // report it again.
    MessageScript boxes(ui::MessageBoxes(), std::vector<int>{ui::mrOk, ui::mrOk});
    module.SaveLocalPrintSettings();
    module.SaveLocalPrintSettings();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    for (const ui::MessageRequest& r : boxes.Shown()) {
        EXPECT_EQ(r.text, "File is read only. Cannot write to file.");
        EXPECT_EQ(r.type, ui::mtError);
    }
    EXPECT_EQ(readFile(file), before);
}

TEST_F(PrintSettingsModule, ASaveNeverWritesOneFilesDocumentIntoAnother)
{
    const QString a = settingsFile(dir + "/a.xml", "A"), b = settingsFile(dir + "/b.xml", "B");
    QString name = a;
    module.SetOnLocalPrintSettingsFileName([&](QString& f) { f = name; });
    module.XmlLocal().PrintSettings().Add().Setname("edit of A");
    // The level now names b without anyone having looked at it.
    name = b;
    module.SaveLocalPrintSettings();
    XmlDocument back;
    back.LoadFromFile(b);
    const auto root = GetPrintConfiguration(back);
    // A count of 1 also rules out that the edit of A was appended to B's own setting.
    ASSERT_EQ(root.PrintSettings().Count(), 1);
    EXPECT_EQ(firstSettingName(root), "B");
    EXPECT_EQ(firstSettingName(module.XmlLocal()), "B");

    // A damaged file that the level now names is not replaced by an empty document.
    const QString damaged = dir + "/damaged.xml";
    writeFile(damaged, "<Velmor_Desktop_Configuration><unclosed>");
    name = damaged;
    module.SaveLocalPrintSettings();
    EXPECT_EQ(readFile(damaged), "<Velmor_Desktop_Configuration><unclosed>");
    // Nothing asked for the local document under this name before the save, so the save itself
    // tried to load the file, found it damaged and set the flag.
    EXPECT_TRUE(module.XmlLocalMissingDesktopRootNode());
}

TEST_F(PrintSettingsModule, AParseErrorMarksTheLevelUntilItsFileIsSavedOrAHandlerIsSet)
{
    const QString damaged = dir + "/common.xml";
    writeFile(damaged, "not xml at all <");
    TVelmorViewerRegister().SetPrintSettingsCommon(damaged);
    EXPECT_FALSE(module.XmlCommon().IsNull()) << "an empty document stands in";
    EXPECT_TRUE(module.XmlCommonMissingDesktopRootNode());
    EXPECT_FALSE(module.XmlLocalMissingDesktopRootNode());
    module.XmlCommon().PrintSettings().Add().Setname("fresh");
    EXPECT_TRUE(module.XmlCommonMissingDesktopRootNode());
    // Here the damaged file was already loaded under its name and its empty replacement edited, so
    // the save does overwrite it, unlike a save for a name not loaded before.
    module.SaveCommonPrintSettings();
    EXPECT_FALSE(module.XmlCommonMissingDesktopRootNode());
    XmlDocument back;
    back.LoadFromFile(damaged);
    EXPECT_EQ(firstSettingName(GetPrintConfiguration(back)), "fresh");

    // Both events of a level clear its flag.
    writeFile(damaged, "<broken");
    TdmoPrintSettings other;
    other.SetOnProjectPrintSettingsFileName(answer(damaged));
    other.XmlProject();
    ASSERT_TRUE(other.XmlProjectMissingDesktopRootNode());
    // The flag was raised by loading the print settings and is cleared by the viewer handler, so
    // both kinds of settings share one flag per level. The file itself is still broken.
    other.SetOnProjectViewerSettingsFileName(answer(damaged));
    EXPECT_FALSE(other.XmlProjectMissingDesktopRootNode());
}

TEST_F(PrintSettingsModule, ViewerSettingsSaveToTheNameTheyWereLoadedForAndClearThatLevelsFlag)
{
    const QString project = dir + "/project-viewer.xml";
    writeFile(project, "<broken");
    module.SetOnProjectViewerSettingsFileName(answer(project));
    // The broken file yields an empty document, and the pen added to it is what the save writes
    // over that file.
    module.XmlViewer().ScreenPenTable().Pens().Add().SetNumber(4);
    EXPECT_TRUE(module.XmlProjectMissingDesktopRootNode());
    module.SaveViewerSettings();
    EXPECT_FALSE(module.XmlProjectMissingDesktopRootNode());
    XmlDocument back;
    back.LoadFromFile(project);
    EXPECT_EQ(GetPrintConfiguration(back).ScreenPenTable().Pens().Count(), 1);
}

TEST_F(PrintSettingsModule, HandlersBoundToAnObjectGoWithIt)
{
    auto frame = std::make_unique<QObject>();
    module.SetOnProjectPrintSettingsFileName(answer("/frame/print.xml"), frame.get());
    module.SetOnProjectViewerSettingsFileName(answer("/frame/viewer.xml"), frame.get());
    EXPECT_EQ(module.ProjectPrintSettingsFileName(), "/frame/print.xml");
    // Destroying the object removes both handlers bound to it; otherwise the module could call
    // into a frame that no longer exists. The project level then has no name left.
    frame.reset();
    EXPECT_FALSE(module.HasOnProjectPrintSettingsFileName());
    EXPECT_FALSE(module.HasOnProjectViewerSettingsFileName());
    EXPECT_EQ(module.ProjectViewerSettingsFileName(), "");
}

TEST_F(PrintSettingsModule, ViewerSettingsDialogEditsTheScreenPenTableOfTheLevel)
{
    MessageScript boxes(ui::MessageBoxes(), std::vector<int>{ui::mrOk});
    module.ShowViewerSettingsDlg(slProject);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "No file containing pen table information specified");

    const QString project = dir + "/viewer.xml";
    module.SetOnProjectViewerSettingsFileName(answer(project));
    bool asked = false;
    // Takes the place of the pen table dialog: it edits the request directly and returns true, as
    // a confirmed dialog would. Since usePenTable arrives as true, setting it to false shows that
    // the choice reaches the file and is not just the default read back.
    CommandEntries().PenTableDialog = [&](TPenTableDialogRequest& r) {
        asked = true;
        EXPECT_TRUE(r.usePenTable) << "the file's default";
        r.penTable->AddPen(9)->SetColor(0x0000FF);
        r.usePenTable = false;
        r.saveSettings = true;
        return true;
    };
    module.ShowViewerSettingsDlg(slProject);
    ASSERT_TRUE(asked);
    XmlDocument back;
    back.LoadFromFile(project);
    const auto root = GetPrintConfiguration(back);
    ASSERT_EQ(root.ScreenPenTable().Pens().Count(), 1);
    EXPECT_EQ(root.ScreenPenTable().Pens()[0].Number(), 9);
    EXPECT_FALSE(root.UsePenTableOnScreen());
}
