/*
 * Checks the viewer's settings against the registry values behind them. One table lists each
 * property with its key, value name, type, default and accessors, and two tests walk through it:
 * one reads with nothing stored, the other writes, inspects the raw value and reads it back
 * through a second object. Raw registry access is used beside the settings classes, so that an
 * error shared by getter and setter cannot hide. The fixture deletes the stored branch before each
 * of its tests, because defaults only show when nothing is left over. Smaller tests cover wrong
 * types, the general register class, the CAD filter keys and a set type.
 */
#include "viewer/services/vmregister.h"

#include "platform/win/exceptions.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>
#include <string>
#include <vector>

namespace {

using R = TVelmorViewerRegister;

// These values index the array of registry types in the write test, so a change of their order has
// to be made there too.
enum Kind { kInt, kBool, kString, kDouble };

// One table row, holding all that the generic tests need to check a property without knowing it by
// name.
struct Property {
    // Used only in failure messages, to tell which row failed.
    const char* prop;
    const char* key;   // absolute, below HKCU
    const char* name;
    Kind kind;
    // What the getter must return when the key or the value does not exist.
    QVariant missing;
    std::function<QVariant(const R&)> get;
    std::function<void(R&, const QVariant&)> set;   // empty for the read-only ones
};

// A string literal, so that BASE "Settings" is joined at compile time. The backslash at its end is
// needed for that; used alone, BASE names the viewer's own key.
#define BASE "\\Software\\Kestrin\\Velmor viewer\\"
// Builds a row from the property name: P_INT(AppWidth, ...) gives the label "AppWidth", a getter
// calling AppWidth() and a setter calling SetAppWidth(). A property that lacks either method does
// not compile and needs a row written out by hand.
#define P_INT(P, K, N, D) {#P, K, N, kInt, QVariant(D), [](const R& r) { return QVariant(r.P()); }, [](R& r, const QVariant& v) { r.Set##P(v.toInt()); }}
#define P_BOOL(P, K, N, D) {#P, K, N, kBool, QVariant(D), [](const R& r) { return QVariant(r.P()); }, [](R& r, const QVariant& v) { r.Set##P(v.toBool()); }}
#define P_STR(P, K, N, D) {#P, K, N, kString, QVariant(QString(D)), [](const R& r) { return QVariant(r.P()); }, [](R& r, const QVariant& v) { r.Set##P(v.toString()); }}
#define P_DBL(P, K, N, D) {#P, K, N, kDouble, QVariant(D), [](const R& r) { return QVariant(r.P()); }, [](R& r, const QVariant& v) { r.Set##P(v.toDouble()); }}

// Every property with its value name, key, type and the default of a missing value.
const std::vector<Property>& properties()
{
    // Built once, on first use. Value names are the stored spelling and can differ from the
    // property: EnableSnap is stored as SnapEnabled, Marker as Transparancy. Changing such a name
    // would lose the settings already stored under it. CopyFolder and DoNotCopyFiles have rows of
    // their own because they have no setter. Each pair of key and value name must occur once,
    // since the write test counts the stored values.
    static const std::vector<Property> all = {
        P_INT(BackgroundColor, BASE, "BackgroundColor", -1),
        P_INT(AppWidth, BASE, "AppWidth", -1),
        P_INT(AppHeight, BASE, "AppHeight", -1),
        P_INT(AppLeft, BASE, "AppLeft", -1),
        P_INT(AppTop, BASE, "AppTop", -1),
        P_BOOL(AppMaximized, BASE, "AppMaximized", false),
        {"CopyFolder", BASE "Settings", "CopyFolder", kString, QVariant(QString()), [](const R& r) { return QVariant(r.CopyFolder()); }, {}},
        {"DoNotCopyFiles", BASE "Settings", "DoNotCopy", kBool, QVariant(false), [](const R& r) { return QVariant(r.DoNotCopyFiles()); }, {}},
        P_INT(SnapTolerance, BASE "Settings", "SnapTolerance", 10),
        P_BOOL(EnableSnap, BASE "Settings", "SnapEnabled", false),
        P_INT(SnapToTypes, BASE "Settings", "SnapToTypes", 0),
        P_BOOL(SaveToTafChecked, BASE "Settings", "SaveToTafChecked", false),
        P_BOOL(SaveToLayoutNameChecked, BASE "Settings", "SaveToLayoutnameChecked", false),
        P_INT(ShowResultsInUnit, BASE "Settings", "ShowResultsInUnit", 5),
        P_BOOL(RedliningToolbarVisible, BASE "Settings", "RedliningToolBarVisible", true),
        P_STR(ViewerSettingsCommon, BASE "ViewSettings", "Common", ""),
        P_STR(ViewerSettingsLocal, BASE "ViewSettings", "Local", ""),
        P_STR(PrintSettingsCommon, BASE "PrintSettings", "Common", ""),
        P_STR(PrintSettingsLocal, BASE "PrintSettings", "Local", ""),
        P_STR(CurrPrinter, BASE "PrintSettings", "CurrentPrinter", ""),
        P_STR(CurrPrintSetting, BASE "PrintSettings", "CurrentPrintSetting", ""),
        P_INT(Orientation, BASE "PrintSettings", "PrintOrientation", 1),
        P_STR(PaperFormat, BASE "PrintSettings", "PrintPaperFormat", ""),
        P_INT(PaperSize, BASE "PrintSettings", "PrintPaperSize", -1),
        P_BOOL(Collate, BASE "PrintSettings", "PrintCollate", false),
        P_BOOL(PrintRedlines, BASE "PrintSettings", "PrintRedlines", false),
        P_INT(FitToPaper, BASE "PrintSettings", "PrintFitToPaper", -1),
        P_INT(DocumentScaleDividend, BASE "PrintSettings", "PrintDocumentScaleDividend", 1),
        P_INT(DocumentScaleDivisor, BASE "PrintSettings", "PrintDocumentScaleDivisor", 2),
        P_INT(DocumentAlignVertical, BASE "PrintSettings", "PrintDocumentAlignVertical", -1),
        P_INT(DocumentAlignHorizontal, BASE "PrintSettings", "PrintDocumentAlignHorizontal", -1),
        P_INT(DocumentOffsetX, BASE "PrintSettings", "PrintDocumentOffsetX", 0),
        P_INT(DocumentOffsetY, BASE "PrintSettings", "PrintDocumentOffsetY", 0),
        P_INT(UsePenTable, BASE "PrintSettings", "PrintUsePenTable", -1),
        P_INT(DrawingUnit, BASE "PrintSettings", "PrintDrawingUnit", 0),
        P_STR(PrintRange, BASE "PrintSettings", "PrintRange", ""),
        P_INT(Copies, BASE "PrintSettings", "PrintCopies", -1),
        P_BOOL(Monochrome, BASE "PrintSettings\\Pentable", "Monochrome", false),
        P_INT(Units, BASE "PrintSettings\\Pentable", "Units", 0),
        P_DBL(Scale, BASE "PrintSettings\\Pentable", "Scale", 1.0),
        P_INT(LineWidth, BASE "RedlineSettings", "LineWidth", 5),
        P_INT(FontHeight, BASE "RedlineSettings", "FontHeight", 20),
        P_INT(RubberWidth, BASE "RedlineSettings", "RubberWidth", 10),
        P_INT(Color, BASE "RedlineSettings", "Color", 255),
        P_INT(MarkupLayer, BASE "RedlineSettings", "MarkupLayer", 0),
        P_INT(FontCharset, BASE "RedlineSettings", "FontCharset", 1),
        P_STR(FontName, BASE "RedlineSettings", "FontName", ""),
        P_INT(FontItalic, BASE "RedlineSettings", "FontItalic", 0),
        P_INT(FontPitch, BASE "RedlineSettings", "FontPitch", 0),
        P_INT(FontUnderline, BASE "RedlineSettings", "FontUnderline", 0),
        P_INT(FontWeight, BASE "RedlineSettings", "FontWeight", 10),
        P_INT(Marker, BASE "RedlineSettings", "Transparancy", 0),
        P_INT(MarkupFileType, BASE "RedlineSettings", "MarkupFileType", 0),
        P_INT(MarkupFolderType, BASE "RedlineSettings", "MarkupFolderType", 0),
        P_STR(MarkupFolder, BASE "RedlineSettings", "MarkupFolder", ""),
        P_STR(MarkupFileExtension, BASE "RedlineSettings", "FileExtension", "XCM"),
        P_STR(Signature, BASE "RedlineSettings", "Signature", ""),
        P_INT(ScreenRelative, BASE "RedlineSettings", "ScreenRelative", 1),
        P_STR(SaveAsSettingsCommon, BASE "SaveAsSettings", "Common", ""),
        P_STR(SaveAsSettingsLocal, BASE "SaveAsSettings", "Local", ""),
    };
    return all;
}

// A stored value that differs from every default.
QVariant sample(Kind kind)
{
    // The samples are picked to strain the round trip: a negative number has to survive storage as
    // a DWORD, the text holds a backslash, spaces and letters outside ASCII, and 0.125 is exact in
    // binary, so it can be compared without a tolerance.
    switch (kind) {
    case kInt: return QVariant(-77777);
    case kBool: return QVariant(true);
    case kString: return QVariant(QStringLiteral("Säge \\ Ω"));
    case kDouble: return QVariant(0.125);
    }
    return {};
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        TRegistry reg(HKEY_CURRENT_USER);
        // Values left by an earlier test would hide the defaults and upset the count of stored
        // values, so the whole branch goes first.
        reg.DeleteKey("\\Software");
    }
    // Stores a value without the settings class, in the form that class is expected to read:
    // booleans become the integers 1 and 0, texts pass through as UTF-8. The key is created if
    // needed.
    static void writeRaw(const char* key, const char* name, Kind kind, const QVariant& v)
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(key, true));
        switch (kind) {
        case kInt: reg.WriteInteger(name, v.toInt()); break;
        case kBool: reg.WriteInteger(name, v.toBool() ? 1 : 0); break;
        case kString: reg.WriteString(name, v.toString().toStdString()); break;
        case kDouble: reg.WriteFloat(name, v.toDouble()); break;
        }
    }
};

TEST_F(Registry, EveryPropertyGivesItsDefaultWithoutKeyAndWithoutValue)
{
    R settings;
    // Two different paths lead to a default. In this first pass the key cannot be opened at all;
    // in the second every key exists and only the wanted value is absent.
    for (const auto& p : properties())
        EXPECT_EQ(p.get(settings), p.missing) << p.prop << " without any key";
    // The keys exist but hold other values only.
    for (const auto& p : properties())
        writeRaw(p.key, "Unrelated", kInt, 1);
    for (const auto& p : properties())
        EXPECT_EQ(p.get(settings), p.missing) << p.prop << " without its value";
}

TEST_F(Registry, EveryPropertyWritesItsOwnValueWithItsTypeAndReadsItBack)
{
    R writer;
    R reader;   // nothing is cached: a second object sees every write at once
    // A third, independent view that sees the stored name and type, which reading through the
    // settings class alone would not reveal.
    TRegistry raw(HKEY_CURRENT_USER);
    for (const auto& p : properties()) {
        QVariant v = sample(p.kind);
        // Read-only properties have an empty setter, so their value is planted directly and only
        // the getter is tested.
        if (p.set)
            p.set(writer, v);
        else
            writeRaw(p.key, p.name, p.kind, v);
        ASSERT_TRUE(raw.OpenKeyReadOnly(p.key)) << p.prop;
        // Existence is checked apart from the value, because a getter could also return the sample
        // as its default: RedliningToolbarVisible is true even when nothing is stored.
        ASSERT_TRUE(raw.ValueExists(p.name)) << p.prop << " stored as " << p.name;
        // Indexed by Kind: kDouble is 3 and picks REG_BINARY. Integers and booleans share
        // REG_DWORD.
        const std::uint32_t types[] = {REG_DWORD, REG_DWORD, REG_SZ, REG_BINARY};
        EXPECT_EQ(raw.GetDataType(p.name), types[p.kind]) << p.prop;
        EXPECT_EQ(p.get(reader), v) << p.prop;
        raw.CloseKey();
    }
    // Values of one key never land on a name of another: every stored value is one of the table's.
    std::size_t stored = 0;
    // These are the keys the table uses, so a row under a new key needs that key added here. The
    // sum equals the number of rows only if each row wrote one name of its own: two rows sharing a
    // name make it too small, a stray value makes it too large.
    for (const char* key : {BASE, BASE "Settings", BASE "ViewSettings", BASE "PrintSettings",
                            BASE "PrintSettings\\Pentable", BASE "RedlineSettings", BASE "SaveAsSettings"}) {
        ASSERT_TRUE(raw.OpenKeyReadOnly(key));
        stored += raw.GetValueNames().size();
    }
    EXPECT_EQ(stored, properties().size());
}

TEST_F(Registry, BooleansAreDwordsOneAndZeroAndAnyNonZeroReadsTrue)
{
    R settings;
    TRegistry raw(HKEY_CURRENT_USER);
    settings.SetEnableSnap(true);
    ASSERT_TRUE(raw.OpenKeyReadOnly(BASE "Settings"));
    EXPECT_EQ(raw.ReadInteger("SnapEnabled"), 1);
    settings.SetEnableSnap(false);
    // The raw key has stayed open since before this write, so the new value must also reach a key
    // that is already open.
    EXPECT_EQ(raw.ReadInteger("SnapEnabled"), 0);
    EXPECT_EQ(raw.GetDataType("SnapEnabled"), REG_DWORD);

    // Any number can be stored by hand or by another program; 7 has to read as true, just like 1.
    writeRaw(BASE "Settings", "SnapEnabled", kInt, 7);
    EXPECT_TRUE(settings.EnableSnap());
    // This property is true when missing, so a false result shows that the stored 0 wins over the
    // default.
    writeRaw(BASE "Settings", "RedliningToolBarVisible", kInt, 0);
    EXPECT_FALSE(settings.RedliningToolbarVisible());
}

TEST_F(Registry, ValueOfAnotherTypeRaisesAndExpandStringsReadUnexpanded)
{
    R settings;
    TRegistry raw(HKEY_CURRENT_USER);
    ASSERT_TRUE(raw.OpenKey(BASE "PrintSettings\\Pentable", true));
    // The text looks like a number, yet it must not be converted: the stored type decides.
    raw.WriteString("Units", "3");
    raw.WriteBinaryData("Scale", {1, 2, 3, 4});   // not 8 bytes
    raw.WriteInteger("Monochrome", 1);
    // A missing value gives the default, but a present value of the wrong type raises an
    // exception. Callers have to expect both.
    EXPECT_THROW(settings.Units(), ERegistryException);
    EXPECT_THROW(settings.Scale(), ERegistryException);
    EXPECT_TRUE(settings.Monochrome());   // the key is usable after the failure
    ASSERT_TRUE(raw.OpenKey(BASE "RedlineSettings", true));
    raw.WriteInteger("FontName", 5);
    EXPECT_THROW(settings.FontName(), ERegistryException);
    raw.WriteExpandString("MarkupFolder", "%HOME%/markup");
    // The text comes back exactly as stored, with the reference between the percent signs left in
    // place.
    EXPECT_EQ(settings.MarkupFolder(), QStringLiteral("%HOME%/markup"));
    // Names match whatever their case on disk.
    raw.WriteInteger("LINEWIDTH", 9);
    // The property asks for LineWidth and finds LINEWIDTH; without the match it would return its
    // default of 5.
    EXPECT_EQ(settings.LineWidth(), 9);
}

TEST_F(Registry, RegisterDefaultsAndWritesCreateTheKeyWithParents)
{
    // The general class takes key and value name on each call. Its own defaults are false, -1,
    // empty text and -1.0, and a third argument replaces them.
    TRegister reg;
    const QString key = QStringLiteral("\\Software\\Test\\A\\B");
    EXPECT_FALSE(reg.ReadBool(key, "v"));
    EXPECT_EQ(reg.ReadInteger(key, "v"), -1);
    EXPECT_EQ(reg.ReadString(key, "v"), QString());
    EXPECT_EQ(reg.ReadFloat(key, "v"), -1.0);
    EXPECT_EQ(reg.ReadString(key, "v", "dflt"), QStringLiteral("dflt"));
    EXPECT_EQ(reg.ReadFloat(key, "v", 2.5), 2.5);
    // The first write creates the key B together with the parents above it; the last check of this
    // test looks at the parent A.
    reg.WriteFloat(key, "f", -0.5);
    reg.WriteString(key, "s", QString());
    EXPECT_EQ(reg.ReadFloat(key, "f"), -0.5);
    EXPECT_EQ(reg.ReadString(key, "s", "dflt"), QString());   // an empty stored text is not missing
    EXPECT_TRUE(TRegistry(HKEY_CURRENT_USER).KeyExists("\\Software\\Test\\A"));
}

TEST_F(Registry, CadFilterFontsGoToTheirOwnFilterKey)
{
    {
        // The block ends this object's life before anything is checked, so the values found later
        // must come from the registry.
        TAutoCad2004 acad2004;
        acad2004.SetFontFolders("/fonts");
        acad2004.SetDefaultFont("/x/ISO.SHX");
        acad2004.SetUseAutoCADFonts(true);
        acad2004.SetUseDefaultFont(true);
    }
    TAutoCad acad;
    // The two classes use different keys, RxFilterACAD and RxFilterAutoCAD, so the font set above
    // must not be visible here.
    EXPECT_EQ(acad.DefaultFont(), QString());
    EXPECT_FALSE(acad.UseAutoCADFonts());
    acad.SetDefaultFont("/y/other.shx");

    TRegistry raw(HKEY_CURRENT_USER);
    ASSERT_TRUE(raw.OpenKeyReadOnly("\\Software\\Vevidare\\RxFilters\\RxFilterACAD"));
    EXPECT_EQ(raw.ReadString("FontFolders"), "/fonts");
    EXPECT_EQ(raw.ReadString("DefaultFont"), "/x/ISO.SHX");
    EXPECT_EQ(raw.ReadInteger("UseAcadFonts"), 1);
    EXPECT_EQ(raw.ReadInteger("UseDefaultFont"), 1);
    ASSERT_TRUE(raw.OpenKeyReadOnly("\\Software\\Vevidare\\RxFilters\\RxFilterAutoCAD"));
    EXPECT_EQ(raw.ReadString("DefaultFont"), "/y/other.shx");
    // A new object still finds its own font after the other class has stored a different one under
    // the same value name.
    EXPECT_EQ(TAutoCad2004().DefaultFont(), QStringLiteral("/x/ISO.SHX"));
}

TEST(SettingLocations, SetOperations)
{
    // The set goes from local and project to project alone and then to project and common.
    // Equality looks at the members, not at the order in which they were added.
    ESettingLocations s{slLocal, slProject};
    EXPECT_TRUE(s.Contains(slLocal));
    EXPECT_TRUE(s.Contains(slProject));
    // slNone is asked for like any other member and is not in the set; a set without members is
    // recognised by Empty().
    EXPECT_FALSE(s.Contains(slNone));
    EXPECT_FALSE(s.Contains(slCommon));
    s.Exclude(slLocal);
    s.Include(slCommon);
    EXPECT_EQ(s, (ESettingLocations{slCommon, slProject}));
    EXPECT_TRUE(ESettingLocations().Empty());
}

}  // namespace
