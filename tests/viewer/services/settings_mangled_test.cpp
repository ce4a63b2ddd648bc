// Damaged settings files: each one loads (possibly as the empty document a damaged file gives)
// or fails with our error, and every value of what loaded can be read.
#include "viewer/services/desktopconfiguration.h"
#include "viewer/services/saveasconfiguration.h"

#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// 8 MiB (8 shifted by 20 bits is 8388608 bytes), given to every feed call below as the allocation
// limit.
constexpr std::size_t kAllocationLimit = std::size_t(8) << 20;

QString tempFile(const char* name)
{
    return QString::fromStdString((testsupport::makeTempDir("mangled-xml") / name).string());
}

// The tests write case after case to the same path. Truncate removes the old content, otherwise a
// short case would keep the tail of a longer one before it.
void put(const QString& path, const std::string& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
}

// Builds the undamaged text through the same element classes that read it later. It holds two
// settings with a pen each, so damage can also fall inside repeated elements.
std::string printSettingsFile()
{
    XmlDocument doc;
    IXMLVelmor_Desktop_ConfigurationType root = GetPrintConfiguration(doc);
    root.SetUsePenTableOnScreen(false);
    root.ScreenPenTable().SetScale(0.25);
    for (int i = 0; i < 2; ++i) {
        IXMLPrintSettingType ps = root.PrintSettings().Add();
        ps.Setname(QString("Plot %1").arg(i));
        // The ampersand and the angle bracket have to be escaped in XML, which puts entities into
        // the text to be damaged.
        ps.SetDescription("a & b < c");
        ps.Paper().SetSize(8);
        ps.Paper().SetFormat("A3");
        ps.Paper().SetCopies(3);
        ps.Document().SetScaleDivisor(500);
        ps.Document().SetOffsetX(-25);
        IXMLPenType pen = ps.PenTable().Pens().Add();
        pen.SetNumber(7);
        pen.SetColor(0xFF00);
        pen.SetWidth(0.35);
    }
    return doc.Xml().toStdString();
}

// Sets numbers, a string and booleans, so damage can hit each kind of value that is read back.
std::string saveAsFile()
{
    IXMLVelmor_Desktop_ConfigurationSaveAsType fresh = NewSaveAsConfiguration();
    IXMLSaveAsSettingType s = fresh.SaveAsSetting();
    s.SetDPI(300);
    s.SetBPP(24);
    s.SetWidth(2100);
    s.SetHeight(2970);
    s.SetCurrentSaveAsRasterFormat("Portable Network Graphics Format");
    s.SetMaintainAspectRatio(true);
    s.SetRasterize(true);
    s.SetIsPortrait(false);
    s.SetUseDocumentSize(true);
    return fresh.Node().OwnerDocument().Xml().toStdString();
}

// The inner elements are opened and never closed; only the root gets an end tag. For depth 2 and
// root "a" the body is <a><PrintSettings><PrintSettings></a>.
std::string deeplyNested(const std::string& rootTag, int depth)
{
    std::string s = "<?xml version=\"1.0\"?><" + rootTag + ">";
    for (int i = 0; i < depth; ++i)
        s += "<PrintSettings>";
    return s + "</" + rootTag + ">";
}

// Reads every value of a print setting; values that are element trees are our error.
void readAll(const IXMLPrintSettingType& ps)
{
    (void)ps.name();
    (void)ps.ReadOnly();
    (void)ps.Description();
    (void)ps.Printer();
    // The results are cast to void because only the reading counts: a getter returns something or
    // raises, and the caller decides what a raised error means.
    const IXMLPaperType p = ps.Paper();
    (void)p.Size();
    (void)p.Format();
    (void)p.Orientation();
    (void)p.Collate();
    (void)p.Copies();
    const IXMLDocumentType d = ps.Document();
    (void)d.ScaleDividend();
    (void)d.ScaleDivisor();
    (void)d.AlingmentVertical();
    (void)d.AlingmentHorizontal();
    (void)d.OffsetX();
    (void)d.OffsetY();
    (void)d.UsePenTable();
    (void)d.FitToPaper();
    (void)d.PrintRedlines();
    (void)d.DrawingUnit();
    const IXMLPenTableType t = ps.PenTable();
    (void)t.Monochrome();
    (void)t.Units();
    (void)t.Scale();
    // The pens are reached through the count that the damaged file itself yields, which may be
    // none.
    for (int i = 0; i < t.Pens().Count(); ++i) {
        (void)t.Pens().Pen(i).Number();
        (void)t.Pens().Pen(i).Color();
        (void)t.Pens().Pen(i).Width();
    }
}

}  // namespace

TEST(MangledSettingsFiles, PrintSettings)
{
    const std::string good = printSettingsFile();
    auto cases = mangle::text(good, 0x5E77u, 260);
    // Depth is tested apart from the random damage, as a tree of this size could exhaust the stack
    // of a recursive reader.
    cases.push_back({"nested 100000 deep", deeplyNested("Velmor_Desktop_Configuration", 100000)});
    const QString path = tempFile("print.xml");
    // Returns true when the file loaded and every value could be read, and false when it was
    // turned down. Only EXMLDocError is caught, so any other exception leaves the lambda and is
    // not taken for an orderly refusal.
    const mangle::Tally t = mangle::feed(cases, kAllocationLimit, [&](const std::string& data) {
        put(path, data);
        XmlDocument doc;
        bool missingRoot = false;
        IXMLVelmor_Desktop_ConfigurationType root;
        try {
            LoadDesktopConfiguration(doc, path, missingRoot, root);
        } catch (const EXMLDocError&) {
            return false;   // another root element
        }
        // A missing root is reported by this flag and not by an exception; there is nothing to
        // read then.
        if (missingRoot)
            return false;
        // Loading and reading are guarded separately, because a file can load and still hold a
        // value that fails when it is asked for.
        try {
            (void)root.ReadOnly();
            (void)root.UsePenTableOnScreen();
            (void)root.ScreenPenTable().Scale();
            for (int i = 0; i < root.PrintSettings().Count(); ++i)
                readAll(root.PrintSettings().PrintSetting(i));
        } catch (const EXMLDocError&) {
            return false;
        }
        return true;
    });
    // Both outcomes must occur. If every case were refused, the value readers would never run, and
    // if none were, the damage would have had no effect.
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}

TEST(MangledSettingsFiles, SaveAsSettings)
{
    const std::string good = saveAsFile();
    auto cases = mangle::text(good, 0x5A5Au, 200);
    cases.push_back({"nested 100000 deep", deeplyNested("Velmor_Desktop_Configuration", 100000)});
    const QString path = tempFile("saveas.xml");
    const mangle::Tally t = mangle::feed(cases, kAllocationLimit, [&](const std::string& data) {
        put(path, data);
        XmlDocument doc;
        bool missingRoot = false;
        IXMLVelmor_Desktop_ConfigurationSaveAsType root;
        try {
            LoadDesktopSaveAsConfiguration(doc, path, missingRoot, root);
        } catch (const EXMLDocError&) {
            return false;
        }
        if (missingRoot)
            return false;
        // The whole save-as file has one setting, so no loop is needed here.
        const IXMLSaveAsSettingType s = root.SaveAsSetting();
        // One bad value is enough to count the case as refused, but all nine getters still run.
        bool allRead = true;
        // Each value on its own: a bad one raises, the others still read.
        const auto read = [&](auto get) {
            // Two error types are accepted here: a value that cannot be converted raises
            // EVariantTypeCastError, one that is not a simple value may raise EXMLDocError.
            try {
                (void)get();
            } catch (const EVariantTypeCastError&) {
                allRead = false;
            } catch (const EXMLDocError&) {
                allRead = false;
            }
        };
        read([&] { return s.Width(); });
        read([&] { return s.Height(); });
        read([&] { return s.DPI(); });
        read([&] { return s.BPP(); });
        read([&] { return s.CurrentSaveAsRasterFormat(); });
        read([&] { return s.MaintainAspectRatio(); });
        read([&] { return s.Rasterize(); });
        read([&] { return s.IsPortrait(); });
        read([&] { return s.UseDocumentSize(); });
        return allRead;
    });
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}

TEST(MangledSettingsFiles, XmlDocumentsFromText)
{
    const std::string good = printSettingsFile();
    // This test feeds text straight to the parser without a file and damages it with the binary
    // variant, so bytes that are not valid text turn up too.
    auto cases = mangle::binary(good, 0x0D0Cu, 200);
    cases.push_back({"nested 100000 deep", deeplyNested("a", 100000)});
    // The root and kMaxDepth - 1 inner elements make exactly kMaxDepth open elements, the edge of
    // the limit, while the case before lies far beyond it.
    cases.push_back({"nested at the limit", deeplyNested("a", XmlDocument::kMaxDepth - 1)});
    // Found by the cases above: it loaded, and its saved text did not.
    std::string nulInstruction = good;
    // Overwrites bytes 4 to 35 and leaves the first four in place, so the text still begins like a
    // declaration and keeps its length.
    std::fill_n(nulInstruction.begin() + 4, 32, '\0');
    cases.push_back({"NUL characters in the declaration", nulInstruction});
    // Loaded, and saved as text that did not load: each is refused at load.
    const std::string unsaveable[] = {"<?x~?><r/>", "<r><?a\xC2\xB4?></r>"};
    // Both hold a processing instruction whose name has a character that XML names do not allow: a
    // tilde in the first, U+00B4 (bytes C2 B4) in the second.
    for (const std::string& u : unsaveable) {
        XmlDocument doc;
        EXPECT_THROW(doc.LoadFromXml(QByteArray::fromStdString(u)), EDOMParseError) << u;
        // They also join the general cases, so the checks after a refusal cover them too.
        cases.push_back({"unsaveable", u});
    }
    const mangle::Tally t = mangle::feed(cases, kAllocationLimit, [&](const std::string& data) {
        XmlDocument doc;
        try {
            doc.LoadFromXml(QByteArray::fromStdString(data));
        } catch (const EDOMParseError&) {
            // A refused text must leave the document inactive, with no half-built tree that later
            // code could take for a loaded one.
            EXPECT_FALSE(doc.Active());
            return false;
        }
        // What loaded can be written and loaded again.
        XmlDocument again;
        // Guards against text that is accepted once but turns unreadable when saved, which would
        // cost the user the settings at the next start. EXPECT_NO_THROW records the failure and
        // lets the remaining cases run.
        EXPECT_NO_THROW(again.LoadFromXml(doc.Xml()));
        return true;
    });
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}
