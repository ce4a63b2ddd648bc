/*
 * Checks the XML settings layer from single nodes up to whole files: node text rules, item lists,
 * number parsing, and loading and saving of the desktop and save-as configurations. Input is XML
 * text or small files in temporary directories, and typed accessors or the raw nodes beneath them
 * give the results. Two ways of handling bad values are pinned down: the desktop accessors fall
 * back to defaults, while several save-as reads raise. The file tests cover what a loader does
 * with an absent, empty, damaged or foreign file, and what a failed save leaves on disk. Number
 * formatting depends on the global user locale, so the tests concerned set it through a guard.
 */
#include "viewer/services/desktopconfiguration.h"
#include "viewer/services/saveasconfiguration.h"

#include "platform/ui/locale.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Builds the path without creating the file. A test that needs content calls writeFile, and one
// that needs an absent file can use the path as it is.
QString tempFile(const char* name)
{
    return QString::fromStdString((testsupport::makeTempDir("xml") / name).string());
}

// Must return void, because the ASSERT macros leave the function with a bare return. A failure
// here ends the helper and marks the test as failed, but the calling test still runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// against content that is known not to be empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the document from the caller, so that it stays alive in the test while the returned root
// node is being used.
XmlNode parse(XmlDocument& doc, const char* xml)
{
    doc.LoadFromXml(xml);
    return doc.DocumentElement();
}

// Sets the user locale for one scope. The destructor goes back to the system locale, not to the
// one that was active before, so guards must not be nested: after an inner one ends, the rest of
// the outer scope would run under the system locale.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) { ui::setUserLocale(QLocale(QString::fromLatin1(name))); }
    ~LocaleGuard() { ui::setUserLocale(QLocale::system()); }
};

}  // namespace

TEST(XmlNodeTest, NodeValueIsNullTextOrError)
{
    XmlDocument doc;
    // One child for each outcome of NodeValue: no content gives an empty optional, plain text or
    // CDATA gives the string, and an element child raises EXMLDocError, whether or not text stands
    // beside it.
    XmlNode root = parse(doc, "<r><empty/><text>abc</text><cdata><![CDATA[a<b]]></cdata>"
                              "<mixed>a<b/></mixed><nested><x>1</x></nested></r>");
    EXPECT_FALSE(root.FindChild("empty").NodeValue().has_value());
    EXPECT_EQ(root.FindChild("text").NodeValue(), QString("abc"));
    EXPECT_EQ(root.FindChild("cdata").NodeValue(), QString("a<b"));
    EXPECT_THROW(root.FindChild("mixed").NodeValue(), EXMLDocError);
    EXPECT_THROW(root.FindChild("nested").NodeValue(), EXMLDocError);

    // Setting a value replaces the element content. The child x is gone afterwards, so the read
    // that threw two lines earlier now gives "7".
    root.FindChild("nested").SetNodeValue("7");
    EXPECT_EQ(root.FindChild("nested").NodeValue(), QString("7"));
}

TEST(XmlNodeTest, WhitespaceOnlyTextIsDroppedOnLoad)
{
    XmlDocument doc;
    // The indentation between a and b would count as text nodes, giving five children instead of
    // two. Blanks around real text belong to the value, so a keeps " x ", while b, holding nothing
    // but a line break and blanks, reads as null like an empty element.
    XmlNode root = parse(doc, "<r>\n  <a> x </a>\n  <b>\n  </b>\n</r>");
    EXPECT_EQ(root.Element().childNodes().size(), 2);
    EXPECT_EQ(root.FindChild("a").NodeValue(), QString(" x "));
    EXPECT_FALSE(root.FindChild("b").NodeValue().has_value());
}

TEST(XmlNodeTest, RefusesDtdDeepNestingAndBadText)
{
    // One level more than the limit, paired with the exact limit at the end of the test, so that
    // an off-by-one in the depth check shows up on either side.
    const QByteArray deep = QByteArray("<a>").repeated(XmlDocument::kMaxDepth + 1) +
                            QByteArray("</a>").repeated(XmlDocument::kMaxDepth + 1);
    // Covers external and nested entities, too deep nesting, a mismatched end tag, empty input and
    // text without a root. Empty text is an error here, whereas an empty file given to LoadXmlFile
    // just leaves the document inactive.
    const QByteArray cases[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><r>&b;</r>",
        deep,
        "<r><a></r>",
        "",
        "just text",
    };
    for (const QByteArray& xml : cases) {
        // A new document for each case, so that the inactive state is the result of this failed
        // load and not a leftover. The message is cut to 60 bytes because the deep case is very
        // long.
        XmlDocument doc;
        EXPECT_THROW(doc.LoadFromXml(xml), EDOMParseError) << xml.left(60).constData();
        EXPECT_FALSE(doc.Active());
    }
    XmlDocument doc;
    const QByteArray ok = QByteArray("<a>").repeated(XmlDocument::kMaxDepth) +
                          QByteArray("</a>").repeated(XmlDocument::kMaxDepth);
    EXPECT_NO_THROW(doc.LoadFromXml(ok));
}

TEST(XmlNodeTest, ItemCollectionCountsOnlyItsTagAndKeepsOtherChildren)
{
    XmlDocument doc;
    XmlNode root = parse(doc, "<r><i>0</i><other/><i>1</i><!--c--><i>2</i></r>");
    XmlItems items(root, "i");
    ASSERT_EQ(items.Count(), 3);
    // Indexes count the i elements and skip other nodes: item 2 is the last i, although it is the
    // fifth child of the root.
    EXPECT_EQ(items.Item(2).NodeValue(), QString("2"));
    EXPECT_THROW(items.Item(3), ERangeError);
    EXPECT_THROW(items.Item(-1), ERangeError);

    // Starting from 0,1,2, the insert gives 0,new,1,2, the delete new,1,2, and the add
    // new,1,2,last. Inserting at Count(), here 4, is allowed and appends, which gives
    // new,1,2,last,end.
    items.Insert(1).SetNodeValue("new");
    items.Delete(0);
    items.Add().SetNodeValue("last");
    items.Insert(items.Count()).SetNodeValue("end");
    QStringList values;
    for (int i = 0; i < items.Count(); ++i)
        values << items.Item(i).NodeValue().value_or("-");
    EXPECT_EQ(values, QStringList({"new", "1", "2", "last", "end"}));

    items.Clear();
    EXPECT_EQ(items.Count(), 0);
    EXPECT_FALSE(root.FindChild("other").IsNull());
    EXPECT_EQ(root.Element().childNodes().size(), 2);   // <other/> and the comment stay
}

TEST(SettingsTextTest, StrToFloatEitherSeparator)
{
    struct Case {
        const char* text;
        double value;
    };
    // Failure is reported as -1, so the text "-1" cannot be told apart from bad input by its
    // result. One separator of either kind is accepted; "1.234,5" has both and "1,2,3" has two, so
    // they fail instead of being read as grouped digits. Outer blanks are ignored, but a trailing
    // letter makes the whole text invalid.
    const Case cases[] = {
        {"0.35", 0.35}, {"0,35", 0.35}, {" 2,5 ", 2.5}, {"-1", -1}, {"1E3", 1000},
        {"1.234,5", -1}, {"1,2,3", -1}, {"abc", -1}, {"", -1}, {"inf", -1}, {"1,5x", -1},
    };
    // Runs the same table under a decimal point and a decimal comma, because the result must not
    // depend on the user locale.
    for (const char* locale : {"en_US", "de_DE"}) {
        LocaleGuard guard(locale);
        for (const Case& c : cases)
            EXPECT_DOUBLE_EQ(StrToFloatEitherSeparator(c.text), c.value) << c.text << " " << locale;
    }
}

TEST(SettingsTextTest, CanWriteFile)
{
    const QString dir = QString::fromStdString(testsupport::makeTempDir("cw").string());
    const QString rw = dir + "/rw.xml";
    const QString ro = dir + "/ro.xml";
    writeFile(rw, "x");
    writeFile(ro, "x");
    // The ASSERT matters: had the mode change failed, the file would still be writable and the
    // checks below would fail for a misleading reason.
    ASSERT_EQ(::chmod(QFile::encodeName(ro).constData(), 0444), 0);
    QFile::link(ro, dir + "/link.xml");

    // A missing file counts as writable, since saving would create it. A link is judged by its
    // target, so the link to the read-only file is refused. If the link had not been made, its
    // path would count as missing and the last check would fail.
    EXPECT_TRUE(CanWriteFile(dir + "/missing.xml"));
    EXPECT_TRUE(CanWriteFile(rw));
    EXPECT_FALSE(CanWriteFile(ro));
    EXPECT_FALSE(CanWriteFile(dir + "/link.xml"));
}

TEST(DesktopConfigurationTest, ReadCreatesMissingElementWithDefault)
{
    XmlDocument doc;
    doc.LoadFromXml("<Velmor_Desktop_Configuration><PrintSettings><PrintSetting name=\"A\">"
                    "<Paper><Size>8</Size></Paper></PrintSetting></PrintSettings>"
                    "</Velmor_Desktop_Configuration>");
    IXMLPaperType paper = GetPrintConfiguration(doc).PrintSettings().PrintSetting(0).Paper();
    // Has to come before the accessor call, because reading Orientation changes the document: it
    // returns the default 1 and leaves a new element behind. That element is empty, so the default
    // itself is not written into it. Size is present and is simply read.
    ASSERT_TRUE(paper.Node().FindChild("Orientation").IsNull());
    EXPECT_EQ(paper.Orientation(), 1);
    XmlNode created = paper.Node().FindChild("Orientation");
    ASSERT_FALSE(created.IsNull());
    EXPECT_FALSE(created.HasChildNodes());
    EXPECT_EQ(paper.Size(), 8);
}

TEST(DesktopConfigurationTest, MissingAndBadValuesGiveDefaults)
{
    XmlDocument doc;
    // Mixes absent, empty, unparsable and oversized values. "1" and "TRUE" count as true and "yes"
    // as false. The divisor 1.5 is no integer and gives 2, the offset 99999999999 does not fit
    // into 32 bits and gives 0, and the empty Copies gives 1. Orientation holds an element, for
    // which NodeValue would throw, yet the accessor gives 1.
    doc.LoadFromXml(
        "<Velmor_Desktop_Configuration ReadOnly=\"1\"><PrintSettings ReadOnly=\"yes\">"
        "<PrintSetting ReadOnly=\"TRUE\"><Paper><Size>abc</Size><Copies></Copies>"
        "<Collate>yes</Collate><Orientation><x/></Orientation></Paper>"
        "<Document><ScaleDivisor>1.5</ScaleDivisor><FitToPaper>1</FitToPaper>"
        "<UsePenTable>true</UsePenTable><OffsetX>99999999999</OffsetX></Document>"
        "<PenTable><Scale>x</Scale><Pens><Pen><Number/><Width>wide</Width></Pen></Pens></PenTable>"
        "</PrintSetting></PrintSettings></Velmor_Desktop_Configuration>");
    IXMLVelmor_Desktop_ConfigurationType root = GetPrintConfiguration(doc);
    EXPECT_TRUE(root.ReadOnly());
    EXPECT_FALSE(root.PrintSettings().ReadOnly());
    // The element is absent and the default is true, unlike the other flags here, which come out
    // false for a bad value.
    EXPECT_TRUE(root.UsePenTableOnScreen());
    IXMLPrintSettingType ps = root.PrintSettings().PrintSetting(0);
    EXPECT_TRUE(ps.ReadOnly());
    EXPECT_EQ(ps.name(), "");
    EXPECT_EQ(ps.Description(), "");
    EXPECT_EQ(ps.Paper().Size(), 0);
    EXPECT_EQ(ps.Paper().Copies(), 1);
    EXPECT_FALSE(ps.Paper().Collate());
    EXPECT_EQ(ps.Paper().Orientation(), 1);
    EXPECT_EQ(ps.Document().ScaleDivisor(), 2);
    EXPECT_EQ(ps.Document().ScaleDividend(), 1);
    EXPECT_EQ(ps.Document().OffsetX(), 0);
    EXPECT_TRUE(ps.Document().FitToPaper());
    EXPECT_TRUE(ps.Document().UsePenTable());
    EXPECT_DOUBLE_EQ(ps.PenTable().Scale(), 1.0);
    IXMLPenType pen = ps.PenTable().Pens().Pen(0);
    EXPECT_EQ(pen.Number(), 0);
    // Colour and width use -1 for "not set", because 0 is a valid colour. Color is absent and
    // Width is not a number, and both end at -1.
    EXPECT_EQ(pen.Color(), -1);
    EXPECT_DOUBLE_EQ(pen.Width(), -1);
}

TEST(DesktopConfigurationTest, RoundTripThroughFile)
{
    // Writing happens in an inner scope, so the first document is gone before the file is read and
    // the values checked below can only come from disk.
    const QString path = tempFile("print.xml");
    {
        XmlDocument doc;
        IXMLVelmor_Desktop_ConfigurationType root = GetPrintConfiguration(doc);
        root.SetReadOnly(true);
        // The values chosen differ from the defaults, here false against true and further down 500
        // against 2. A value lost on the way would otherwise read back as its default and go
        // unnoticed.
        root.SetUsePenTableOnScreen(false);
        root.ScreenPenTable().SetScale(0.25);
        IXMLPrintSettingType ps = root.PrintSettings().Add();
        // Letters outside ASCII check the UTF-8 output, and the ampersand and angle bracket in the
        // description check the escaping.
        ps.Setname("A3 plot «ü»");
        ps.SetDescription("a & b < c");
        ps.Paper().SetSize(8);
        ps.Paper().SetFormat("A3");
        ps.Document().SetScaleDivisor(500);
        ps.Document().SetAlingmentHorizontal(2);
        IXMLPenType pen = ps.PenTable().Pens().Add();
        pen.SetNumber(7);
        pen.SetColor(0xFF00);
        pen.SetWidth(0.35);
        doc.SaveToFile(path);
    }
    const QByteArray bytes = readFile(path);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << bytes.constData();

    XmlDocument doc;
    bool missingRoot = false;
    IXMLVelmor_Desktop_ConfigurationType root;
    // On a normal load the flag stays false, the document remembers the path, and root is filled
    // in as the entry to the loaded tree.
    LoadDesktopConfiguration(doc, path, missingRoot, root);
    EXPECT_FALSE(missingRoot);
    EXPECT_EQ(doc.FileName(), path);
    EXPECT_TRUE(root.ReadOnly());
    EXPECT_FALSE(root.UsePenTableOnScreen());
    EXPECT_DOUBLE_EQ(root.ScreenPenTable().Scale(), 0.25);
    ASSERT_EQ(root.PrintSettings().Count(), 1);
    IXMLPrintSettingType ps = root.PrintSettings().PrintSetting(0);
    EXPECT_EQ(ps.name(), "A3 plot «ü»");
    EXPECT_EQ(ps.Description(), "a & b < c");
    EXPECT_EQ(ps.Paper().Size(), 8);
    EXPECT_EQ(ps.Paper().Format(), "A3");
    EXPECT_EQ(ps.Document().ScaleDivisor(), 500);
    EXPECT_EQ(ps.Document().AlingmentHorizontal(), 2);
    ASSERT_EQ(ps.PenTable().Pens().Count(), 1);
    EXPECT_EQ(ps.PenTable().Pens().Pen(0).Number(), 7);
    EXPECT_EQ(ps.PenTable().Pens().Pen(0).Color(), 0xFF00);
    EXPECT_DOUBLE_EQ(ps.PenTable().Pens().Pen(0).Width(), 0.35);
}

TEST(DesktopConfigurationTest, SavedFileOfAnotherEncodingIsUtf8AndSaysSo)
{
    const QString path = tempFile("latin.xml");
    // The bytes FC and DF are "üß" in windows-1252. The literal is split before the "e" because a
    // hex escape takes in as many hex digits as follow, so the letter would become part of the
    // number.
    writeFile(path, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
                    "<Velmor_Desktop_Configuration><PrintSettings><PrintSetting name=\"Gr\xfc\xdf" "e\"/>"
                    "</PrintSettings></Velmor_Desktop_Configuration>");
    XmlDocument doc;
    LoadXmlFile(doc, path);
    ASSERT_EQ(GetPrintConfiguration(doc).PrintSettings().PrintSetting(0).name(), "Grüße");
    // Without an argument the document goes back to the file it was loaded from. The text is now
    // UTF-8, so the declaration must change with it: under the old one the next load would decode
    // the two-byte letters wrongly.
    doc.SaveToFile();
    EXPECT_TRUE(readFile(path).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    XmlDocument again;
    LoadXmlFile(again, path);
    EXPECT_EQ(GetPrintConfiguration(again).PrintSettings().PrintSetting(0).name(), "Grüße");
}

TEST(DesktopConfigurationTest, DecimalCommaFileReadUnderDecimalPoint)
{
    const QString path = tempFile("comma.xml");
    {
        // The guard ends with this block, before the English one is set up. With overlapping
        // lifetimes, its destructor would put the system locale over the English one.
        LocaleGuard de("de_DE");
        XmlDocument doc;
        IXMLPenTableType pt = GetPrintConfiguration(doc).ScreenPenTable();
        pt.SetScale(1234.5);
        pt.Pens().Add().SetWidth(0.35);
        // Looks at the raw text, since the typed getter would hide the separator. The setter
        // writes the comma of the current locale and no digit grouping: 1234.5 becomes "1234,5".
        EXPECT_EQ(pt.Node().FindChild("Scale").NodeValue(), QString("1234,5"));
        doc.SaveToFile(path);
    }
    LocaleGuard en("en_US");
    XmlDocument doc;
    bool missingRoot = false;
    IXMLVelmor_Desktop_ConfigurationType root;
    LoadDesktopConfiguration(doc, path, missingRoot, root);
    EXPECT_DOUBLE_EQ(root.ScreenPenTable().Scale(), 1234.5);
    EXPECT_DOUBLE_EQ(root.ScreenPenTable().Pens().Pen(0).Width(), 0.35);
    // A new value is written with the point of the locale now active, while the pen width beside
    // it keeps its comma. One file may therefore mix both forms, which is why reading accepts
    // either.
    root.ScreenPenTable().SetScale(0.5);
    EXPECT_EQ(root.ScreenPenTable().Node().FindChild("Scale").NodeValue(), QString("0.5"));
}

TEST(DesktopConfigurationTest, MissingOrEmptyFileGivesInactiveDocument)
{
    const QString empty = tempFile("empty.xml");
    writeFile(empty, "");
    // An empty file, a file that does not exist and an empty name are treated alike: LoadXmlFile
    // does not throw and leaves the document inactive.
    for (const QString& path : {empty, empty + ".missing", QString()}) {
        XmlDocument doc;
        LoadXmlFile(doc, path);
        EXPECT_FALSE(doc.Active());
        bool missingRoot = false;
        IXMLVelmor_Desktop_ConfigurationType root;
        // Creates the missing root and activates the document. The flag stays false, because a
        // file without content is a normal first start and not damage.
        LoadDesktopConfiguration(doc, path, missingRoot, root);
        EXPECT_FALSE(missingRoot);
        EXPECT_TRUE(doc.Active());
        EXPECT_EQ(root.Node().NodeName(), kDesktopConfigurationRoot);
        EXPECT_FALSE(root.Node().HasChildNodes());
    }
}

TEST(DesktopConfigurationTest, LoadKeepsUnsavedChangesOfTheSameFileOnly)
{
    const QString a = tempFile("a.xml");
    const QString b = tempFile("b.xml");
    writeFile(a, "<Velmor_Desktop_Configuration><UsePenTableOnScreen>False</UsePenTableOnScreen>"
                 "</Velmor_Desktop_Configuration>");
    writeFile(b, "<Velmor_Desktop_Configuration/>");
    XmlDocument doc;
    LoadXmlFile(doc, a);
    // The file says False and memory now says True, so the next read shows whether the second load
    // of the same path kept the changed document or read the disk again.
    GetPrintConfiguration(doc).SetUsePenTableOnScreen(true);
    LoadXmlFile(doc, a);
    EXPECT_TRUE(GetPrintConfiguration(doc).UsePenTableOnScreen());
    LoadXmlFile(doc, b);
    EXPECT_EQ(doc.FileName(), b);
    // Searches for the node directly, because the typed getter would answer with its default and
    // hide that the element is absent.
    EXPECT_TRUE(GetPrintConfiguration(doc).Node().FindChild("UsePenTableOnScreen").IsNull());
    // The document held b in between, so a is read from disk again and the unsaved True is lost.
    LoadXmlFile(doc, a);
    EXPECT_FALSE(GetPrintConfiguration(doc).UsePenTableOnScreen());
}

TEST(DesktopConfigurationTest, DamagedFileSetsMissingRootAndEmptiesDocument)
{
    const QString broken = tempFile("broken.xml");
    const QString dtd = tempFile("dtd.xml");
    // Two kinds of unusable file: one cut off before its end tags, and one that is well formed but
    // carries a DOCTYPE, which the loader refuses. Neither exception reaches the caller; the flag
    // reports them instead.
    writeFile(broken, "<Velmor_Desktop_Configuration><PrintSettings>");
    writeFile(dtd, "<!DOCTYPE Velmor_Desktop_Configuration><Velmor_Desktop_Configuration/>");
    for (const QString& path : {broken, dtd}) {
        XmlDocument doc;
        bool missingRoot = false;
        IXMLVelmor_Desktop_ConfigurationType root;
        LoadDesktopConfiguration(doc, path, missingRoot, root);
        EXPECT_TRUE(missingRoot);
        // The file name is cleared along with the content, so the new empty document is no longer
        // tied to the damaged file.
        EXPECT_TRUE(doc.FileName().isEmpty());
        EXPECT_EQ(root.Node().NodeName(), kDesktopConfigurationRoot);
        EXPECT_FALSE(root.Node().HasChildNodes());
        // The returned root must be the document's own element and not a detached one, otherwise
        // changes made through it would be missing from a later save.
        EXPECT_EQ(doc.DocumentElement().Element(), root.Node().Element());

        XmlDocument saveAsDoc;
        bool saveAsMissing = false;
        IXMLVelmor_Desktop_ConfigurationSaveAsType saveAsRoot;
        LoadDesktopSaveAsConfiguration(saveAsDoc, path, saveAsMissing, saveAsRoot);
        EXPECT_TRUE(saveAsMissing);
        EXPECT_FALSE(saveAsRoot.Node().HasChildNodes());
    }
}

TEST(DesktopConfigurationTest, AnotherRootElementIsAnError)
{
    const QString path = tempFile("other.xml");
    // A well-formed file with a foreign root is not damage: both loaders throw and the flag stays
    // false, so the content is not replaced by an empty configuration.
    writeFile(path, "<SomethingElse/>");
    XmlDocument doc;
    bool missingRoot = false;
    IXMLVelmor_Desktop_ConfigurationType root;
    EXPECT_THROW(LoadDesktopConfiguration(doc, path, missingRoot, root), EXMLDocError);
    EXPECT_FALSE(missingRoot);
    IXMLVelmor_Desktop_ConfigurationSaveAsType saveAsRoot;
    EXPECT_THROW(LoadDesktopSaveAsConfiguration(doc, path, missingRoot, saveAsRoot), EXMLDocError);
}

TEST(DesktopConfigurationTest, FailedSaveLeavesTheOldFileIntact)
{
    const QString dir = QString::fromStdString(testsupport::makeTempDir("save").string());
    const QString path = dir + "/print.xml";
    const QByteArray old = "<Velmor_Desktop_Configuration/>";
    writeFile(path, old);

    XmlDocument doc;
    IXMLPrintSettingsType list = GetPrintConfiguration(doc).PrintSettings();
    // Makes the document far larger than the 4096 bytes allowed below, so that the write has to
    // fail after it has begun.
    for (int i = 0; i < 2000; ++i)
        list.Add().SetDescription(QString("setting %1").arg(i));

    // Let the write fail part-way, as on a full disk.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Lowers the soft limit and leaves the hard one alone, so the process may raise it again
    // afterwards without special rights.
    rlimit small = saved;
    small.rlim_cur = 4096;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which SaveToFile turns into EOSError. It must be ignored before the
    // limit takes effect, and is restored after the limit is lifted.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(doc.SaveToFile(path), EOSError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(readFile(path), old);
    // Hidden files are listed too, so a leftover temporary file from the failed save would be
    // found.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"print.xml"}));

    // The same document can be saved once the limit is gone, so the failure has not harmed it in
    // memory.
    doc.SaveToFile(path);
    EXPECT_GT(readFile(path).size(), 4096);
}

TEST(SaveAsConfigurationTest, RoundTripAndRaisingReads)
{
    IXMLSaveAsSettingType unset = NewSaveAsConfiguration().SaveAsSetting();
    // The unary plus turns each lambda into a plain function pointer. Every lambda has its own
    // type, and without a common one the compiler could not deduce the list for the loop.
    for (auto read : {+[](const IXMLSaveAsSettingType& x) { (void)x.Width(); },
                      +[](const IXMLSaveAsSettingType& x) { (void)x.DPI(); },
                      +[](const IXMLSaveAsSettingType& x) { (void)x.Rasterize(); },
                      +[](const IXMLSaveAsSettingType& x) { (void)x.IsPortrait(); }})
        EXPECT_THROW(read(unset), EVariantTypeCastError);
    // Unset text and UseDocumentSize have a quiet fallback, unlike the four reads above, which
    // raise because there is no value to convert.
    EXPECT_EQ(unset.CurrentSaveAsRasterFormat(), "");
    EXPECT_FALSE(unset.UseDocumentSize());

    // Starts from a new configuration, so the reads made on the other one cannot affect the
    // elements written here.
    IXMLVelmor_Desktop_ConfigurationSaveAsType fresh = NewSaveAsConfiguration();
    IXMLSaveAsSettingType s = fresh.SaveAsSetting();

    s.SetDPI(300);
    s.SetBPP(24);
    s.SetWidth(2100);
    s.SetHeight(2970);
    s.SetCurrentSaveAsRasterFormat("Portable Network Graphics Format");
    s.SetMaintainAspectRatio(true);
    s.SetIsPortrait(false);
    s.SetRasterize(true);
    s.SetUseDocumentSize(true);
    const QString path = tempFile("saveas.xml");
    fresh.Node().OwnerDocument().SaveToFile(path);

    XmlDocument doc;
    bool missingRoot = false;
    IXMLVelmor_Desktop_ConfigurationSaveAsType root;
    LoadDesktopSaveAsConfiguration(doc, path, missingRoot, root);
    IXMLSaveAsSettingType r = root.SaveAsSetting();
    QStringList order;
    for (QDomElement e = r.Node().Element().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        order << e.tagName();
    // The expected sequence is that of the setter calls above, so moving one of those calls can
    // break this check.
    EXPECT_EQ(order.join(','), "DPI,BPP,Width,Height,CurrentSaveAsRasterFormat,MaintainAspectRatio,"
                               "IsPortrait,Rasterize,UseDocumentSize");
    EXPECT_EQ(r.DPI(), 300);
    EXPECT_EQ(r.BPP(), 24);
    EXPECT_EQ(r.Width(), 2100);
    EXPECT_EQ(r.Height(), 2970);
    EXPECT_EQ(r.CurrentSaveAsRasterFormat(), "Portable Network Graphics Format");
    EXPECT_TRUE(r.MaintainAspectRatio());
    EXPECT_FALSE(r.IsPortrait());
    EXPECT_TRUE(r.Rasterize());
    EXPECT_TRUE(r.UseDocumentSize());

    r.Node().FindChild("BPP").SetNodeValue("24 bits");
    r.Node().FindChild("UseDocumentSize").SetNodeValue("maybe");
    // Height now holds the text 2970 and an element. The read raises the same conversion error as
    // the unparsable BPP, while the unreadable UseDocumentSize still falls back to false.
    r.Node().FindChild("Height").Element().appendChild(r.Node().Element().ownerDocument().createElement("x"));
    EXPECT_THROW((void)r.BPP(), EVariantTypeCastError);
    EXPECT_THROW((void)r.Height(), EVariantTypeCastError);
    EXPECT_FALSE(r.UseDocumentSize());
}
