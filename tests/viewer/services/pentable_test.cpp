/*
 * Checks a table of pens as it passes between memory, XML elements, a document and the registry.
 * The tests fill a TPenTable, send it through one of these forms and compare the pen numbers,
 * colours and widths along with the table-wide monochrome, scale and units values. A recording
 * fake plays the document, so both the final pens and the calls that led to them can be compared.
 * The registry tests share one key, which their fixture deletes before each test so that no case
 * sees pens stored by another.
 */
#include "viewer/services/pentable.h"
#include "viewer/services/vmregister.h"

#include "engine/rxdoc_interface.h"
#include "platform/win/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the table's index order and repeated numbers, so one comparison checks count, order and
// duplicates together.
std::vector<int> numbers(const TPenTable& t)
{
    std::vector<int> n;
    for (int i = 0; i < t.Count(); ++i)
        n.push_back(t.Pen(i)->Number());
    return n;
}

// A document whose pens can be set and restored, recording every change made to them.
class RecordingDoc : public IRxDocPens {
public:
    // The defaulted comparison is exact, also for width. That works here because the widths are
    // passed through as the same literals, with no arithmetic on the way.
    struct DocPen {
        int number;
        int style;
        double width;
        std::int32_t color;
        bool operator==(const DocPen&) const = default;
    };
    // Keeps two copies of the same pens: own_ is what a restore goes back to, while pens is the
    // working state that a test may alter beforehand to imitate an earlier table.
    explicit RecordingDoc(std::vector<DocPen> own) : own_(own), pens(own) {}

    int NumPens() override { return static_cast<int>(pens.size()); }
    void GetPenInfo(int index, int& No, int& Style, double& Width, std::int32_t& Color) override
    {
        // at() throws on an index outside the list, so a wrong index from the table fails the test
        // and does not read past the end.
        const DocPen& p = pens.at(static_cast<std::size_t>(index));
        No = p.number;
        Style = p.style;
        Width = p.width;
        Color = p.color;
    }
    void SetPenTableIndex(int index, int Style, double Width, std::int32_t Color) override
    {
        // The index is a position in the document and not a pen number. The number itself stays as
        // it was, since the call has no argument for it.
        DocPen& p = pens.at(static_cast<std::size_t>(index));
        p.style = Style;
        p.width = Width;
        p.color = Color;
        setIndexes.push_back(index);
    }
    // Puts back the pens only; the units and the recorded indexes stay, so a test can still see
    // what was set before or after the restore.
    void RestorePenTable() override
    {
        pens = own_;
        ++restores;
    }
    int PenTableUnits() override { return units; }
    void SetPenTableUnits(int u) override { units = u; }

    std::vector<DocPen> own_;
    std::vector<DocPen> pens;
    std::vector<int> setIndexes;
    int restores = 0;
    int units = 0;
};

// The number must be new to the table: AddPen returns null for a repeated one, and the result is
// used at once.
TPenTable& addPen(TPenTable& t, int number, std::int32_t color, double width)
{
    TPen* p = t.AddPen(number);
    p->SetColor(color);
    p->SetWidth(width);
    return t;
}

}  // namespace

TEST(PenTest, ChangedOnlyWhenAValueChanges)
{
    TPen pen(3, 255, 0.5);
    EXPECT_FALSE(pen.Changed());
    // Setting a value that is already there must leave the flag clear, here once for each of the
    // three setters.
    pen.SetWidth(0.5);
    pen.SetColor(255);
    pen.SetNumber(3);
    EXPECT_FALSE(pen.Changed());
    pen.SetWidth(0.7);
    EXPECT_TRUE(pen.Changed());
    // A copy takes the current values, including the new width 0.7, but starts with its own flag
    // clear.
    TPen copy(pen);
    EXPECT_FALSE(copy.Changed());
    EXPECT_EQ(copy.Number(), 3);
    EXPECT_EQ(copy.Color(), 255);
    EXPECT_DOUBLE_EQ(copy.Width(), 0.7);
}

TEST(PenTableTest, AddPenKeepsNumbersSortedAndUnique)
{
    TPenTable t;
    t.AddPen(2);
    t.AddPen(7);
    TPen* five = t.AddPen(5);
    ASSERT_NE(five, nullptr);
    // Number 5 goes between 2 and 7, so it gets index 1, and the returned pointer is the stored
    // pen itself.
    EXPECT_EQ(t.Pen(1), five);
    // A pen added by number alone has -1 as both colour and width.
    EXPECT_EQ(five->Color(), -1);
    EXPECT_DOUBLE_EQ(five->Width(), -1);
    EXPECT_EQ(t.AddPen(7), nullptr);
    t.AddPen(9);
    // A negative number is accepted and sorts like any other, so it ends up in front.
    t.AddPen(-1);
    EXPECT_EQ(numbers(t), (std::vector<int>{-1, 2, 5, 7, 9}));

    // Index 0 holds -1, so deleting it leaves 2, 5, 7, 9. SetPen then replaces the 2 at index 0
    // with pen 4, which gives 4, 5, 7, 9.
    t.DeletePen(0);
    t.SetPen(0, std::make_unique<TPen>(4, 1, 1.0));
    EXPECT_EQ(numbers(t), (std::vector<int>{4, 5, 7, 9}));
    // With four pens the last index is 3, so 4 is the first one beyond the end.
    EXPECT_THROW(t.Pen(4), ERangeError);
    EXPECT_THROW(t.DeletePen(-1), ERangeError);

    // All three values are moved off their defaults first, so the checks after Clear show that it
    // resets them as well as removing the pens.
    t.SetMonochrome(true);
    t.SetScale(2.5);
    t.SetUnits(3);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_FALSE(t.Monochrome());
    EXPECT_DOUBLE_EQ(t.Scale(), 1.0);
    EXPECT_EQ(t.Units(), 0);
}

TEST(PenTableTest, XmlKeepsFileOrderAndRepeatedNumbers)
{
    XmlDocument doc;
    // The scale and the last width have a decimal comma, the first width a point. Both forms must
    // be read: "0,5" gives 0.5 and "1,5" gives 1.5.
    doc.LoadFromXml("<Velmor_Desktop_Configuration><ScreenPenTable><Monochrome>True</Monochrome>"
                    "<Scale>0,5</Scale><Units>2</Units><Pens>"
                    "<Pen><Number>7</Number><Color>255</Color><Width>0.35</Width></Pen>"
                    "<Pen><Number>2</Number></Pen>"
                    "<Pen><Number>7</Number><Color>16711680</Color><Width>1,5</Width></Pen>"
                    "</Pens></ScreenPenTable></Velmor_Desktop_Configuration>");
    IXMLPenTableType element = GetPrintConfiguration(doc).ScreenPenTable();
    TPenTable t;
    // This pen must be gone after loading, which shows that loading replaces the pens and does not
    // add to them.
    t.AddPen(99);
    t.LoadFrom(element);
    EXPECT_TRUE(t.Monochrome());
    EXPECT_DOUBLE_EQ(t.Scale(), 0.5);
    EXPECT_EQ(t.Units(), 2);
    // AddPen would sort these and reject the second 7; loading takes the pens as they stand in the
    // file.
    ASSERT_EQ(numbers(t), (std::vector<int>{7, 2, 7}));
    EXPECT_EQ(t.Pen(1)->Color(), -1);
    EXPECT_DOUBLE_EQ(t.Pen(1)->Width(), -1);
    EXPECT_EQ(t.Pen(2)->Color(), 16711680);
    EXPECT_DOUBLE_EQ(t.Pen(2)->Width(), 1.5);

    // Written back into a fresh element and read again: the same table.
    XmlDocument out;
    IXMLPenTableType target = GetPrintConfiguration(out).ScreenPenTable();
    t.SaveTo(target);
    // Collects the child tags in document order, because the sequence of the elements is part of
    // what is checked.
    QStringList order;
    for (QDomElement e = target.Node().Element().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        order << e.tagName();
    EXPECT_EQ(order.join(','), "Monochrome,Scale,Units,Pens");
    TPenTable back;
    back.LoadFrom(target);
    EXPECT_EQ(numbers(back), numbers(t));
    EXPECT_DOUBLE_EQ(back.Pen(0)->Width(), 0.35);
    EXPECT_DOUBLE_EQ(back.Scale(), 0.5);

    // Saving replaces the pens; a table without pens leaves an empty "Pens".
    TPenTable empty;
    // The target still holds three pens from the save above, so a count of 0 shows that they were
    // removed.
    empty.SaveTo(target);
    EXPECT_EQ(target.Pens().Count(), 0);
    EXPECT_FALSE(target.Node().FindChild("Pens").IsNull());
    EXPECT_FALSE(target.Node().FindChild("Pens").HasChildNodes());
}

TEST(PenTableTest, InitFromAnotherTableIsADeepCopy)
{
    TPenTable src;
    addPen(src, 3, 255, 0.5);
    addPen(src, 1, 0, 0.25);
    src.SetMonochrome(true);
    src.SetScale(0.3);
    src.SetUnits(1);
    TPenTable copy;
    copy.AddPen(8);
    copy.InitFrom(src);
    // Pen 1 sorts before pen 3, so index 0 is the pen with width 0.25. Changing it in the source
    // must not reach the copy.
    src.Pen(0)->SetWidth(9);
    EXPECT_EQ(numbers(copy), (std::vector<int>{1, 3}));
    EXPECT_DOUBLE_EQ(copy.Pen(0)->Width(), 0.25);
    // The source pen was changed by its setters, yet its copy counts as unchanged.
    EXPECT_FALSE(copy.Pen(1)->Changed());
    EXPECT_TRUE(copy.Monochrome());
    EXPECT_DOUBLE_EQ(copy.Scale(), 0.3);
    EXPECT_EQ(copy.Units(), 1);
}

TEST(PenTableTest, InitFromDocumentTakesItsPensInOrder)
{
    // The document lists 5 before 2 and the table keeps that order, unlike pens added with AddPen.
    RecordingDoc doc({{5, 0, 0.1, 10}, {2, 1, 0.2, 20}});
    doc.units = 4;
    TPenTable t;
    t.InitFrom(doc);
    EXPECT_EQ(t.Units(), 4);
    ASSERT_EQ(numbers(t), (std::vector<int>{5, 2}));
    EXPECT_EQ(t.Pen(1)->Color(), 20);
    EXPECT_DOUBLE_EQ(t.Pen(1)->Width(), 0.2);
}

TEST(PenTableTest, ApplyToSetsOnlyTheFirstMatchingPen)
{
    RecordingDoc doc({{1, 0, 0.1, 10}, {3, 2, 0.3, 30}, {3, 1, 0.3, 31}});
    doc.pens[0].width = 7;   // left over from an earlier table
    TPenTable t;
    addPen(t, 3, 255, 0.5);
    addPen(t, 4, 1, 1);     // no such pen in the document
    t.SetUnits(2);
    t.ApplyTo(doc);
    EXPECT_EQ(doc.units, 2);
    // Without monochrome the document's own pens are restored first, which is why the left-over
    // width 7 of pen 1 ends as 0.1.
    EXPECT_EQ(doc.restores, 1);
    // Number 3 stands at indexes 1 and 2, but only index 1 is set. Its style 2 survives because
    // the table supplies just colour and width.
    EXPECT_EQ(doc.setIndexes, (std::vector<int>{1}));
    EXPECT_EQ(doc.pens, (std::vector<RecordingDoc::DocPen>{{1, 0, 0.1, 10}, {3, 2, 0.5, 255}, {3, 1, 0.3, 31}}));
}

TEST(PenTableTest, ApplyMonochromeMakesEveryPenBlackAndKeepsEarlierWidths)
{
    RecordingDoc doc({{1, 0, 0.1, 10}, {3, 2, 0.3, 30}, {6, 1, -1, -1}});
    doc.pens[0].width = 7;   // left over from an earlier table: kept in monochrome mode
    TPenTable t;
    addPen(t, 3, 255, 0.5);
    t.SetMonochrome(true);
    t.ApplyTo(doc);
    EXPECT_EQ(doc.restores, 0);
    // Every colour becomes 0. Pen 3 takes width 0.5 from the table, while pens 1 and 6 are not in
    // it and keep 7 and -1.
    EXPECT_EQ(doc.pens, (std::vector<RecordingDoc::DocPen>{{1, 0, 7, 0}, {3, 2, 0.5, 0}, {6, 1, -1, 0}}));
}

// ---- registry form ----

namespace {

const std::string kKey = "\\Software\\Kestrin\\Velmor viewer\\PrintSettings\\Pentable";

// Returns void because ASSERT_TRUE can only be used in a function without a return value. A
// failure leaves this helper, not the calling test.
void writePen(const std::string& name, std::int32_t color, double width)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey + "\\" + name, true));
    reg.WriteInteger("Color", color);
    reg.WriteFloat("Width", width);
}

// Gives an empty list both for a missing key and for a key without pens, so a test that must tell
// them apart asks KeyExists.
std::vector<std::string> storedPens()
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(kKey))
        return {};
    return reg.GetKeyNames();
}

// Each case starts without a stored pen table, also when the cases share one process.
class PenTableRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { TRegistry().DeleteKey(kKey); }
};

}  // namespace

TEST_F(PenTableRegistryTest, ReadsPensSortedByNumberWithDefaults)
{
    TVelmorViewerRegister r;
    // A missing key gives null and not an empty table.
    EXPECT_EQ(r.PenTable(), nullptr);

    // As text "12" comes before "3"; the expected order 3, 7, 12 shows that the names are sorted
    // as numbers.
    writePen("12", 12, 1.2);
    writePen("3", 3, 0.3);
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey + "\\7", true));   // a pen without values
        // The path starts with a backslash, so it is taken from the root and not from the pen key
        // opened just before.
        ASSERT_TRUE(reg.OpenKey(kKey, false));
        reg.WriteInteger("Units", 2);                    // no "Scale", as after the machine-wide copy
    }
    // The caller owns the returned table, hence the unique_ptr around each result.
    std::unique_ptr<TPenTable> t(r.PenTable());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(numbers(*t), (std::vector<int>{3, 7, 12}));
    EXPECT_EQ(t->Pen(0)->Color(), 3);
    EXPECT_DOUBLE_EQ(t->Pen(2)->Width(), 1.2);
    EXPECT_EQ(t->Pen(1)->Color(), -1);
    EXPECT_DOUBLE_EQ(t->Pen(1)->Width(), -1.0);
    EXPECT_EQ(t->Units(), 2);
    EXPECT_DOUBLE_EQ(t->Scale(), 1.0);
    EXPECT_FALSE(t->Monochrome());
}

TEST_F(PenTableRegistryTest, BadPenNamesAndSameNumbers)
{
    TVelmorViewerRegister r;
    writePen("3", 3, 0.3);
    writePen("03", 30, 3.0);
    std::unique_ptr<TPenTable> t(r.PenTable());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(numbers(*t), (std::vector<int>{3}));
    EXPECT_EQ(t->Pen(0)->Color(), 30);   // the first listed ("03" sorts before "3")

    // A name that is no number makes the whole read fail; the pen is not skipped.
    writePen("x1", 1, 1);
    EXPECT_THROW(std::unique_ptr<TPenTable>(r.PenTable()), EConvertError);
}

TEST_F(PenTableRegistryTest, WritingReplacesThePensAndNilDeletesTheKey)
{
    TVelmorViewerRegister r;
    TPenTable old;
    for (int n : {3, 5, 9})
        addPen(old, n, n, n);
    r.SetPenTable(&old);
    EXPECT_EQ(storedPens(), (std::vector<std::string>{"3", "5", "9"}));

    TPenTable t;
    addPen(t, 7, 0x00FF00, 0.25);
    addPen(t, 3, 255, 0.5);
    t.SetMonochrome(true);
    t.SetUnits(1);
    t.SetScale(0.75);
    // The earlier table left keys 3, 5 and 9. Number 3 must now carry the new values and 5 and 9
    // must disappear. The table stays with the caller, which is why a local object can be passed.
    r.SetPenTable(&t);
    EXPECT_EQ(storedPens(), (std::vector<std::string>{"3", "7"}));
    std::unique_ptr<TPenTable> back(r.PenTable());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(numbers(*back), (std::vector<int>{3, 7}));
    EXPECT_EQ(back->Pen(1)->Color(), 0x00FF00);
    EXPECT_DOUBLE_EQ(back->Pen(1)->Width(), 0.25);
    EXPECT_TRUE(back->Monochrome());
    EXPECT_EQ(back->Units(), 1);
    EXPECT_DOUBLE_EQ(back->Scale(), 0.75);

    // Null removes the key with its table-wide values, so the next read gives null again.
    r.SetPenTable(nullptr);
    EXPECT_FALSE(TRegistry().KeyExists(kKey));
    EXPECT_EQ(r.PenTable(), nullptr);
}
