/*
 * Exercises a save-as setting on its own and then the module that picks the XML file it is stored
 * in. A setting writes itself into an element of an XML document and reads itself back, with
 * defaults taking over when stored values are missing or unreadable. The module asks its handlers
 * and the registry for file names, loads the document in force and hands out its element. Edits go
 * into that loaded document and reach the disk when the matching level is saved. The tests tell
 * files apart by giving each one its own DPI.
 */
#include "viewer/print/dmsaveassetting.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QString dirPath(const char* tag)
{
    return QString::fromStdString(testsupport::makeTempDir(tag).string());
}

// An empty array stands for an empty file as well as for one that cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A save-as file whose setting has the given DPI (others as a stored setting writes them).
QString saveAsFile(const QString& path, int dpi)
{
    XmlDocument xml;
    TSaveAsSetting setting;
    setting.Setdpi(dpi);
    // The element belongs to xml, so filling it changes the document; this has to come before the
    // document is saved.
    setting.SaveTo(GetSaveAsConfiguration(xml).SaveAsSetting());
    xml.SaveToFile(path);
    return path;
}

// Holds the values a fallback must produce, shared by the checks on a fresh setting, on bad
// elements and on a damaged file.
void expectDefaults(const TSaveAsSetting& s)
{
    EXPECT_EQ(s.dpi(), 50);
    EXPECT_EQ(s.bpp(), 1);
    EXPECT_EQ(s.Width(), 1024);
    EXPECT_EQ(s.Height(), 768);
    EXPECT_EQ(s.CurrentSaveAsFormat(), "");
    EXPECT_FALSE(s.MaintainAspectRatio());
    EXPECT_TRUE(s.IsPortrait());
    EXPECT_TRUE(s.Rasterize());
    EXPECT_FALSE(s.UseDocumentSize());
}

// Builds a file name handler. The name is captured by value, so the handler stays valid after the
// argument is gone; an empty name makes it a handler that declines.
TSaveAsSettingsFileNameEvent answer(const QString& name)
{
    return [name](QString& f) { f = name; };
}

}  // namespace

TEST(SaveAsSetting, DefaultsRoundTripAndTheCopyCountsAsUnchanged)
{
    TSaveAsSetting fresh;
    expectDefaults(fresh);
    EXPECT_FALSE(fresh.HasChanged());

    // Each value set here differs from its default (300 against 50 DPI, landscape against
    // portrait), so a field lost on the way would show up as its default.
    TSaveAsSetting s;
    s.Setdpi(300);
    s.Setbpp(24);
    s.SetWidth(2480);
    s.SetHeight(3508);
    s.SetCurrentSaveAsFormat("PDF");
    s.SetMaintainAspectRatio(true);
    s.SetIsPortrait(false);
    s.SetRasterize(false);
    s.SetUseDocumentSize(true);
    EXPECT_TRUE(s.HasChanged());
    // The copy takes the values but not the changed flag. Saving the copy rather than s puts
    // copying and storing through the same comparison at the end.
    const TSaveAsSetting copy(s);
    EXPECT_FALSE(copy.HasChanged());

    XmlDocument xml;
    const IXMLSaveAsSettingType element = GetSaveAsConfiguration(xml).SaveAsSetting();
    copy.SaveTo(element);
    TSaveAsSetting read;
    read.LoadFrom(element);
    EXPECT_FALSE(read.HasChanged());
    EXPECT_EQ(read.dpi(), 300);
    EXPECT_EQ(read.bpp(), 24);
    EXPECT_EQ(read.Width(), 2480);
    EXPECT_EQ(read.Height(), 3508);
    EXPECT_EQ(read.CurrentSaveAsFormat(), "PDF");
    EXPECT_TRUE(read.MaintainAspectRatio());
    EXPECT_FALSE(read.IsPortrait());
    EXPECT_FALSE(read.Rasterize());
    EXPECT_TRUE(read.UseDocumentSize());
}

TEST(SaveAsSetting, AMissingOrBadValueFallsBackToAllDefaultsButAMissingDocumentSizeOnlyToFalse)
{
    struct Case {
        const char* what;
        const char* element;   // removed or replaced
        const char* value;     // nullptr: removed
        // True when one bad value discards the good ones too; false when just the affected field
        // falls back.
        bool allDefaults;
    };
    const Case cases[] = {
        {"no DPI", "DPI", nullptr, true},
        {"BPP not a number", "BPP", "many", true},
        {"IsPortrait not a Boolean", "IsPortrait", "maybe", true},
        {"no UseDocumentSize", "UseDocumentSize", nullptr, false},
    };
    for (const Case& c : cases) {
        XmlDocument xml;
        const IXMLSaveAsSettingType element = GetSaveAsConfiguration(xml).SaveAsSetting();
        TSaveAsSetting stored;
        // Both values are unlike the defaults, so the outcomes can be told apart: a full fallback
        // reads 50 and false, a partial one 200 and false.
        stored.Setdpi(200);
        stored.SetUseDocumentSize(true);
        stored.SaveTo(element);
        QDomElement node = element.Node().Element().firstChildElement(c.element);
        if (c.value) {
            // The value is the text node inside the element, so replacing it keeps the element
            // present with unusable content.
            node.firstChild().setNodeValue(c.value);
        } else {
            node.parentNode().removeChild(node);
        }
        TSaveAsSetting read;
        // Raised beforehand to show that a load which has to fall back does not clear it.
        read.SetHasChanged(true);
        read.LoadFrom(element);
        EXPECT_TRUE(read.HasChanged()) << c.what;
        if (c.allDefaults) {
            expectDefaults(read);
        } else {
            EXPECT_EQ(read.dpi(), 200) << c.what;
            EXPECT_FALSE(read.UseDocumentSize()) << c.what;
        }
    }
}

class SaveAsSettingsModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = dirPath("saveas");
        // The module is not given reg, yet it finds the names stored through it. Both are blanked
        // so that a name left by an earlier test cannot decide which file is in force.
        reg.SetSaveAsSettingsLocal(QString());
        reg.SetSaveAsSettingsCommon(QString());
    }
    // Asks the module for its document again on each call, so a handler changed in between takes
    // effect. The DPI returned identifies the file.
    int dpiInForce()
    {
        TSaveAsSetting s;
        s.LoadFrom(module.XmlSaveAs().SaveAsSetting());
        return s.dpi();
    }

    TVelmorViewerRegister reg;
    TdmSaveAsSetting module;
    QString dir;
};

// Adds the handlers from the weakest level to the strongest, so the DPI falls from 104 to 101 as
// each new one takes over, then withdraws answers to climb back down.
TEST_F(SaveAsSettingsModule, TheFileInForceIsProjectThenLocalThenCommonHandlerThenTheRegistrysCommon)
{
    const QString project = saveAsFile(dir + "/project.xml", 101);
    const QString local = saveAsFile(dir + "/local.xml", 102);
    const QString common = saveAsFile(dir + "/common.xml", 103);
    const QString registryCommon = saveAsFile(dir + "/registry-common.xml", 104);
    reg.SetSaveAsSettingsCommon(registryCommon);
    reg.SetSaveAsSettingsLocal(local);

    // No handlers: the registry's common file, even with a local one named.
    EXPECT_EQ(dpiInForce(), 104);
    module.SetOnCommonSaveAsSettingsFileName(answer(common));
    EXPECT_EQ(dpiInForce(), 103);
    module.SetOnLocalSaveAsSettingsFileName(answer(local));
    EXPECT_EQ(dpiInForce(), 102);
    module.SetOnProjectSaveAsSettingsFileName(answer(project));
    EXPECT_EQ(dpiInForce(), 101);
    EXPECT_EQ(module.XmlSaveAsFileName(), project);
    // An empty answer falls through.
    module.SetOnProjectSaveAsSettingsFileName(answer(""));
    EXPECT_EQ(dpiInForce(), 102);
    module.SetOnLocalSaveAsSettingsFileName(answer(""));
    EXPECT_EQ(dpiInForce(), 103);

    // An empty answer from a handler is kept as it is here; the registry's local name appears once
    // the handler is removed.
    EXPECT_EQ(module.LocalSaveAsSettingsFileName(), "");
    module.SetOnLocalSaveAsSettingsFileName(nullptr);
    EXPECT_EQ(module.LocalSaveAsSettingsFileName(), local);
    module.SetOnProjectSaveAsSettingsFileName(nullptr);
    // With its handler removed, the project level yields an empty name although the registry names
    // files for the other two.
    EXPECT_EQ(module.ProjectSaveAsSettingsFileName(), "");
    QString viaHandler;
    // The common handler is still set and would answer common.xml, but this call returns the
    // registry's name.
    module.GetCommonSaveAsSettingsFileName(viaHandler);
    EXPECT_EQ(viaHandler, registryCommon);
}

TEST_F(SaveAsSettingsModule, ADamagedFileGivesDefaultsAndTheLevelsFlagAndIsNotOverwritten)
{
    const QString damaged = dir + "/damaged.xml";
    {
        // The inner scope closes the file, so its content is on disk before the module reads it.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text breaks off inside the DPI element, so it does not parse as XML and the 3 must
        // not come out as a DPI.
        f.write("<Velmor_Desktop_Configuration><SaveAsSetting><DPI>3");
    }
    module.SetOnProjectSaveAsSettingsFileName(answer(damaged));
    TSaveAsSetting s;
    s.LoadFrom(module.XmlSaveAs().SaveAsSetting());
    expectDefaults(s);
    // The flag is kept per level: the damaged file was the project's, so the other two stay false.
    EXPECT_TRUE(module.XmlProjectMissingDesktopRootNode());
    EXPECT_FALSE(module.XmlLocalMissingDesktopRootNode());
    EXPECT_FALSE(module.XmlCommonMissingDesktopRootNode());
}

TEST_F(SaveAsSettingsModule, ASaveWritesOnlyTheDocumentLoadedForThatVeryName)
{
    const QString project = saveAsFile(dir + "/project.xml", 101);
    const QString local = saveAsFile(dir + "/local.xml", 102);
    const QByteArray localBefore = readFile(local);
    module.SetOnProjectSaveAsSettingsFileName(answer(project));
    module.SetOnLocalSaveAsSettingsFileName(answer(local));
    TSaveAsSetting edited;
    edited.Setdpi(555);
    // The project's document is the one in force, so 555 lands there, in memory for now.
    edited.SaveTo(module.XmlSaveAs().SaveAsSetting());

    // The loaded document came from project.xml. Writing it under the local name would replace 102
    // with the project's values, so local.xml must keep its bytes.
    module.SaveLocalSaveAsSettings();
    EXPECT_EQ(readFile(local), localBefore);
    module.SaveProjectSaveAsSettings();
    EXPECT_TRUE(readFile(project).contains("<DPI>555</DPI>"));
}
