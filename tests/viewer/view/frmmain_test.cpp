#include "platform/win/folders.h"
#include "platform/win/registry.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/services/xmlnode.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/frmmain.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/dmsaveassetting.h"
#include "viewer/view/projectsettingsevents.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

void write(const fs::path& p, const QByteArray& data)
{
    fs::create_directories(p.parent_path());
    QFile f(q(p));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QString askViewer()
{
    TdmoPrintSettings& m = GetPrintSettingsModule();
    return m.HasOnProjectViewerSettingsFileName() ? m.ProjectViewerSettingsFileName() : "unchanged";
}

QString askPrint()
{
    TdmoPrintSettings& m = GetPrintSettingsModule();
    return m.HasOnProjectPrintSettingsFileName() ? m.ProjectPrintSettingsFileName() : "unchanged";
}

void clearModuleHandlers()
{
    GetPrintSettingsModule().SetOnProjectPrintSettingsFileName(nullptr);
    GetPrintSettingsModule().SetOnProjectViewerSettingsFileName(nullptr);
    GetSaveAsSettingsModule().SetOnProjectSaveAsSettingsFileName(nullptr);
}

}  // namespace

TEST(ProjectConfiguration, FoundInTheNearestFolderUpwardsOrNotAtAll)
{
    const fs::path root = testsupport::makeTempDir("proj");
    const fs::path doc = root / "a" / "b" / "c" / "plan.dxf";
    fs::create_directories(doc.parent_path());
    EXPECT_EQ(TFrmMain::FindProjectConfig(q(doc)), QString());
    write(root / "a" / "VelmorDesktop.xml", "<document/>");
    EXPECT_EQ(TFrmMain::FindProjectConfig(q(doc)), q(root / "a" / "VelmorDesktop.xml"));
    // A folder of that name counts as well, and the nearest one wins.
    fs::create_directories(root / "a" / "b" / "VelmorDesktop.xml");
    EXPECT_EQ(TFrmMain::FindProjectConfig(q(doc)), q(root / "a" / "b" / "VelmorDesktop.xml"));
    EXPECT_EQ(TFrmMain::FindProjectConfig("plan.dxf"), QString());
}

class ProjectConfigurationFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearModuleHandlers();
        form.CreateViewer({});
        dir = testsupport::makeTempDir("cfg");
        doc = dir / "x" / "y" / "doc.dxf";
        fs::create_directories(doc.parent_path());
    }
    void TearDown() override
    {
        clearModuleHandlers();
    }

    void apply(const QByteArray& variables)
    {
        write(dir / "VelmorDesktop.xml", "<?xml version=\"1.0\"?>\n<document>\n<variables>\n" + variables +
                                             "</variables>\n</document>\n");
        form.ApplyProjectConfiguration(form.FraCViewBtn(), q(doc));
    }
    static QByteArray var(const char* name, const char* value)
    {
        return QByteArray("<variable><name>") + name + "</name><value>" + value + "</value></variable>\n";
    }

    TFrmMain form;
    fs::path dir, doc;
};

TEST_F(ProjectConfigurationFile, TwoFoldersUpItsVariablesReachTheFrameAndTheModules)
{
    apply(var("Other", "/x") + var("ViewerSettingsFile", "/p/viewer.xml") +
          var("SaveAsRasterSettingsFile", "/p/saveas.xml") + var("PrinterSettingsFile", "/p/print.xml"));
    TFraCViewBtn& frame = *form.FraCViewBtn();
    EXPECT_EQ(frame.ProjectViewerSettingsFileName, "/p/viewer.xml");
    EXPECT_EQ(frame.ProjectSaveAsSettingsFileName, "/p/saveas.xml");
    EXPECT_EQ(frame.ProjectPrintSettingsFileName, "/p/print.xml");
    EXPECT_EQ(askViewer(), "/p/viewer.xml");
    EXPECT_EQ(askPrint(), "/p/print.xml");
    EXPECT_EQ(GetSaveAsSettingsModule().ProjectSaveAsSettingsFileName(), "/p/saveas.xml");

    // After the open only the viewer callback goes; the others answer what the frame holds.
    form.ResetProjectViewerCallback(&frame);
    EXPECT_EQ(askViewer(), "unchanged");
    frame.FileClose();
    EXPECT_EQ(askPrint(), "");
}

TEST_F(ProjectConfigurationFile, AnOpenedDrawingTakesItsScreenPensFromTheProjectsViewerSettings)
{
    XmlDocument xml;
    IXMLVelmor_Desktop_ConfigurationType settings = GetPrintConfiguration(xml);
    for (int number : {1, 2, 3})
        settings.ScreenPenTable().Pens().Add().SetNumber(number);
    const QString viewerSettings = q(dir / "project-viewer.xml");
    xml.SaveToFile(viewerSettings);
    write(dir / "VelmorDesktop.xml", "<document><variables>" +
                                         var("ViewerSettingsFile", viewerSettings.toUtf8().constData()) +
                                         "</variables></document>");
    write(doc, "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n10\n21\n10\n0\nENDSEC\n0\nEOF\n");

    form.OpenFromParameter(q(doc));
    TFraCViewBtn& frame = *form.FraCViewBtn();
    ASSERT_TRUE(frame.FileOpened());
    EXPECT_EQ(frame.FraCViewImg1->PenTable().Count(), 3);
    // Asked during the open only; the frame keeps the name until the drawing is closed.
    EXPECT_FALSE(GetPrintSettingsModule().HasOnProjectViewerSettingsFileName());
    EXPECT_EQ(frame.ProjectViewerSettingsFileName, viewerSettings);
    SetRxEngineEnabled(false);
}

TEST_F(ProjectConfigurationFile, ReadingStopsWhereTheFileStopsMakingSense)
{
    struct Case {
        const char* what;
        QByteArray variables;
        QString viewer, print;
    };
    const Case cases[] = {
        {"comment first", "<!-- project -->\n" + var("ViewerSettingsFile", "/v"), "", ""},
        {"empty value keeps the name", var("ViewerSettingsFile", "") + var("PrinterSettingsFile", "/p"), "", "/p"},
        {"missing value stops", var("PrinterSettingsFile", "/p") +
                                    "<variable><name>ViewerSettingsFile</name></variable>\n" +
                                    var("SaveAsRasterSettingsFile", "/s"), "", "/p"},
        {"value not plain text", var("PrinterSettingsFile", "/p") + var("ViewerSettingsFile", "<b>/v</b>"), "", "/p"},
        {"variable without name skipped", "<variable><value>/x</value></variable>\n" + var("ViewerSettingsFile", "/v"),
         "/v", ""},
        {"other element ends the list", "<setting/>\n" + var("ViewerSettingsFile", "/v"), "", ""},
        {"malformed", "<variable><name>ViewerSettingsFile</name><value>/v</value>", "", ""},
    };
    for (const Case& c : cases) {
        TFraCViewBtn& frame = *form.FraCViewBtn();
        frame.ProjectViewerSettingsFileName.clear();
        frame.ProjectPrintSettingsFileName.clear();
        frame.ProjectSaveAsSettingsFileName.clear();
        apply(c.variables);
        EXPECT_EQ(frame.ProjectViewerSettingsFileName, c.viewer) << c.what;
        EXPECT_EQ(frame.ProjectPrintSettingsFileName, c.print) << c.what;
        EXPECT_EQ(frame.ProjectSaveAsSettingsFileName, "") << c.what;
    }
}

TEST(RegistryDefaults, PrintDefaultsCopiedWithStringsAndIntegersOnly)
{
    const std::string key = "\\Software\\Kestrin\\Velmor viewer\\PrintSettings";
    {
        TRegistry hklm(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(hklm.OpenKey(key, true));
        hklm.WriteString("Printer", "PDF");
        hklm.WriteInteger("Copies", 3);
        hklm.WriteFloat("Scale", 2.5);
        hklm.WriteExpandString("Folder", "$HOME");
        ASSERT_TRUE(hklm.OpenKey(key + "\\Pentable\\Deep", true));
        hklm.WriteString("Name", "mono");
        hklm.WriteInteger("Pens", 8);
    }
    {
        TRegistry hkcu(HKEY_CURRENT_USER);
        ASSERT_TRUE(hkcu.OpenKey(key, true));
        hkcu.WriteInteger("Copies", 1);   // overwritten by the machine's value
        hkcu.WriteString("Mine", "kept");
    }
    TFrmMain::CopyRegistryDefaults();

    TRegistry hkcu(HKEY_CURRENT_USER);
    ASSERT_TRUE(hkcu.OpenKeyReadOnly(key));
    EXPECT_EQ(hkcu.ReadString("Printer"), "PDF");
    EXPECT_EQ(hkcu.ReadInteger("Copies"), 3);
    EXPECT_EQ(hkcu.ReadString("Mine"), "kept");
    EXPECT_FALSE(hkcu.ValueExists("Scale"));
    EXPECT_FALSE(hkcu.ValueExists("Folder"));
    ASSERT_TRUE(hkcu.OpenKeyReadOnly(key + "\\Pentable\\Deep"));
    EXPECT_EQ(hkcu.ReadString("Name"), "mono");
    EXPECT_EQ(hkcu.ReadInteger("Pens"), 8);
}

TEST(RegistryDefaults, NoMachineKeyCopiesNothing)
{
    EXPECT_FALSE(TFrmMain::CopyRegistryKey(HKEY_LOCAL_MACHINE, "\\Software\\Kestrin\\Nothing", true));
    EXPECT_FALSE(TRegistry(HKEY_CURRENT_USER).KeyExists("\\Software\\Kestrin\\Nothing"));
}

TEST(RegistryDefaults, CadFontSettingsWrittenWhenTheFontIsInstalled)
{
    TAutoCad2004 before;
    before.SetDefaultFont("untouched");
    TFrmMain::CopyRegistryDefaults();
    EXPECT_EQ(TAutoCad2004().DefaultFont(), "untouched");

    const QString font = QString::fromStdString(win::CommonAppDataFolder()) + "/Kestrin/Velmor Viewer/Fonts/ISO.SHX";
    write(font.toStdString(), "shx");
    TAutoCad().SetFontFolders("/old");
    TFrmMain::CopyRegistryDefaults();
    TAutoCad2004 acad2004;
    TAutoCad acad;
    for (TAutoCadFilterFonts* f : {static_cast<TAutoCadFilterFonts*>(&acad2004), static_cast<TAutoCadFilterFonts*>(&acad)}) {
        EXPECT_EQ(f->FontFolders(), "");
        EXPECT_EQ(f->DefaultFont(), font);
        EXPECT_TRUE(f->UseAutoCADFonts());
        EXPECT_TRUE(f->UseDefaultFont());
    }
}

TEST(MainWindow, PlacementRoundTripAndMaximisedStart)
{
    {
        TFrmMain form;
        EXPECT_EQ(form.windowTitle(), "Velmor desktop Viewer");
        form.CreateViewer({});
        form.show();
        EXPECT_FALSE(form.isMaximized());   // nothing stored yet: the form's own bounds
        form.setGeometry(40, 50, 640, 480);
        form.close();
    }
    TVelmorViewerRegister reg;
    EXPECT_EQ(reg.AppLeft(), 40);
    EXPECT_EQ(reg.AppTop(), 50);
    EXPECT_EQ(reg.AppWidth(), 640);
    EXPECT_EQ(reg.AppHeight(), 480);
    EXPECT_FALSE(reg.AppMaximized());
    {
        TFrmMain form;
        form.CreateViewer({});
        form.show();
        EXPECT_EQ(form.geometry(), QRect(40, 50, 640, 480));
    }
    reg.SetAppMaximized(true);
    TFrmMain form;
    form.CreateViewer({});
    form.show();
    EXPECT_TRUE(form.isMaximized());
}

TEST(MainWindow, TheFirstFileIsFittedToTheViewTheWindowShows)
{
    const fs::path dir = testsupport::makeTempDir("first");
    write(dir / "plan.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n300\n21\n100\n0\nENDSEC\n0\nEOF\n");
    // A restored window larger than the form's own size.
    TVelmorViewerRegister reg;
    reg.SetAppMaximized(false);
    reg.SetAppLeft(0);
    reg.SetAppTop(0);
    reg.SetAppWidth(1500);
    reg.SetAppHeight(1000);
    TFrmMain form;
    form.CreateViewer({q(dir / "plan.dxf"), "/ignored.dxf"});
    TFraCViewImg& image = *form.FraCViewBtn()->FraCViewImg1;
    ASSERT_TRUE(form.FraCViewBtn()->FileOpened());
    EXPECT_EQ(form.FraCViewBtn()->Filename(), q(dir / "plan.dxf"));
    const double opened = image.FZoomScale;
    form.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(form.width(), 1500);
    const double shown = image.FZoomScale;
    EXPECT_GT(shown, opened) << "fitted again to the larger window";
    form.FraCViewBtn()->acZoomAll->trigger();
    EXPECT_DOUBLE_EQ(image.FZoomScale, shown);
    // The 300 units wide line fills the frame's width.
    EXPECT_NEAR(300 * shown, image.ClientWidth(), 1.0);
    SetRxEngineEnabled(false);
}

TEST_F(ProjectConfigurationFile, DeeplyNestedFileIsRefusedWithoutHarm)
{
    QByteArray deep = "<document><variables>" + var("PrinterSettingsFile", "/p") + "<x>";
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    write(dir / "VelmorDesktop.xml", deep);
    form.ApplyProjectConfiguration(form.FraCViewBtn(), q(doc));
    EXPECT_EQ(form.FraCViewBtn()->ProjectPrintSettingsFileName, "");
}
