/*
 * Checks how a print setting is written to XML and read back, and how a print scale is worded for
 * the user. A helper flattens the stored fields of a setting, its pen table included, into a list
 * of strings, so a round trip is judged by one comparison. The round trips run once through an
 * element in memory and once through a file on disk. Hand-written XML covers absent and
 * out-of-range values, where the reader has to fall back to defaults.
 */
#include "viewer/services/printsetting.h"

#include "platform/ui/locale.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace {

// Every stored field as text, so that two settings compare in one assertion.
QStringList stored(const TPrintSetting& s)
{
    QStringList f;
    f << s.Name() << s.Description() << s.Printer() << QString::number(s.DocumentAlignVertical())
      << QString::number(s.DocumentAlignHorizontal()) << QString::number(s.PaperOrientation())
      << QString::number(s.Collate()) << QString::number(s.DocumentOffsetX())
      << QString::number(s.DocumentOffsetY()) << QString::number(s.Copies())
      << s.DocumentScale().Text() << QString::number(s.UsePenTable()) << QString::number(s.PaperSize())
      << s.PaperFormat() << QString::number(s.FitToPaper()) << QString::number(s.IsReadOnly())
      << QString::number(s.DrawingUnit()) << QString::number(s.PrintRedlines());
    const TPenTable& t = s.PenTable();
    f << QString("pens %1 %2 %3").arg(t.Monochrome()).arg(t.Scale()).arg(t.Units());
    // Pens go in by index, so a changed order makes two lists differ just as a changed value does.
    for (int i = 0; i < t.Count(); ++i)
        f << QString("pen %1 %2 %3").arg(t.Pen(i)->Number()).arg(t.Pen(i)->Color()).arg(t.Pen(i)->Width());
    return f;
}

// Each call adds another setting to the document's list, so call it once for each setting wanted.
IXMLPrintSettingType newElement(XmlDocument& doc)
{
    return GetPrintConfiguration(doc).PrintSettings().Add();
}

}  // namespace

TEST(PrintScaleTest, TextRoundsHalvesToEvenInTheUserLocale)
{
    struct Case {
        int dividend;
        int divisor;
        const char* en;
        const char* de;
    };
    // 1:3 is 33.33 percent and shown as a whole number, while 1:500 is 0.2 percent and keeps its
    // decimals so that it does not read as zero. 1:100000 is 0.001 percent, which rounds to 0 at
    // two decimals. With divisor 0 there is no percentage at all.
    const Case cases[] = {
        {1, 1, "1:1   (100%)", "1:1   (100%)"},
        {1, 2, "1:2   (50%)", "1:2   (50%)"},
        {1, 3, "1:3   (33%)", "1:3   (33%)"},
        {2, 3, "2:3   (67%)", "2:3   (67%)"},
        {1, 8, "1:8   (12%)", "1:8   (12%)"},         // 12.5 to even
        {3, 8, "3:8   (38%)", "3:8   (38%)"},         // 37.5 to even
        {1, 500, "1:500   (0.2%)", "1:500   (0,2%)"},
        {1, 800, "1:800   (0.12%)", "1:800   (0,12%)"}, // 0.125 to even
        {1, 100000, "1:100000   (0%)", "1:100000   (0%)"},
        {20, 1, "20:1   (2000%)", "20:1   (2000%)"},
        {1, 0, "1:0", "1:0"},
    };
    // Only the decimal separator differs between the two languages, so just the rows with a
    // fraction have different texts.
    for (const char* locale : {"en_US", "de_DE"}) {
        ui::setUserLocale(QLocale(QString::fromLatin1(locale)));
        for (const Case& c : cases)
            EXPECT_EQ(TPrintScale(c.dividend, c.divisor).Text(), locale[0] == 'e' ? c.en : c.de)
                << c.dividend << ":" << c.divisor << " " << locale;
    }
    // The locale is not tied to this test's objects, so it is set back for the tests that run
    // afterwards.
    ui::setUserLocale(QLocale::system());
}

TEST(PrintScaleTest, ScaleAndEquality)
{
    EXPECT_DOUBLE_EQ(TPrintScale(1, 2).Scale(), 0.5);
    // A zero divisor gives 0 and no division takes place.
    EXPECT_DOUBLE_EQ(TPrintScale(1, 0).Scale(), 0.0);
    EXPECT_EQ(TPrintScale(1, 2).Factor(), 1);
    EXPECT_TRUE(TPrintScale(1, 2).IsEqual(TPrintScale(1, 2)));
    // Equality compares the two numbers and not their ratio: 1:2 and 2:4 both scale by 0.5, yet
    // they are different.
    EXPECT_FALSE(TPrintScale(1, 2).IsEqual(TPrintScale(2, 4)));

    TPrintSetting s;
    // The setting keeps its own copy: changing the caller's scale to 1:7 afterwards leaves the
    // stored 1:50 alone.
    TPrintScale given(1, 50);
    s.SetDocumentScale(given);
    given.SetDivisor(7);
    EXPECT_EQ(s.DocumentScale().Divisor(), 50);
}

TEST(PrintSettingTest, NewSettingWrittenAndReadBackIsEqual)
{
    XmlDocument doc;
    const TPrintSetting fresh;
    IXMLPrintSettingType element = fresh.XML(newElement(doc));

    // Lists two levels in document order, a child of "Paper" as "Paper/Size" for example. The tag
    // spellings in the expected text are those of the stored format and have to match letter for
    // letter.
    QStringList order;
    for (QDomElement e = element.Node().Element().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        order << e.tagName();
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            order << e.tagName() + "/" + c.tagName();
    }
    EXPECT_EQ(order.join(','),
              "Description,Printer,Paper,Paper/Size,Paper/Format,Paper/Orientation,Paper/Collate,"
              "Paper/Copies,Document,Document/FitToPaper,Document/ScaleDividend,Document/ScaleDivisor,"
              "Document/AlingmentVertical,Document/AlingmentHorizontal,Document/OffsetX,Document/OffsetY,"
              "Document/UsePenTable,Document/DrawingUnit,Document/PrintRedlines,PenTable,"
              "PenTable/Monochrome,PenTable/Scale,PenTable/Units,PenTable/Pens");
    const QDomNamedNodeMap attributes = element.Node().Element().attributes();
    // The exact count catches an attribute added by accident; other values belong in child
    // elements.
    EXPECT_EQ(attributes.count(), 2);
    EXPECT_EQ(element.Node().Attribute("ReadOnly"), QString("False"));

    TPrintSetting back;
    // The name, the paper size (9 in a new setting) and the extra pen differ from the fresh
    // setting, so equality at the end shows that reading overwrites or removes them.
    back.SetName("other");
    back.SetPaperSize(1);
    back.PenTable().AddPen(4);
    back.SetXML(element);
    EXPECT_EQ(stored(back), stored(fresh));
}

TEST(PrintSettingTest, EveryStoredFieldSurvivesAFileAndUnstoredOnesStay)
{
    TPrintSetting s;
    s.SetName("Plan A1");
    s.SetDescription("Plans, 1:50");
    s.SetPrinter("Velmor PDF Printer");
    s.SetDocumentAlignVertical(alvBottom);
    s.SetDocumentAlignHorizontal(alhCenter);
    s.SetPaperOrientation(2);
    s.SetCollate(true);
    // A negative offset checks that the sign survives as well.
    s.SetDocumentOffsetX(-12);
    s.SetDocumentOffsetY(40);
    s.SetCopies(3);
    s.SetDocumentScale(TPrintScale(1, 50));
    s.SetUsePenTable(true);
    s.SetPaperSize(8);
    s.SetPaperFormat("A3");
    s.SetFitToPaper(true);
    s.SetIsReadOnly(true);
    s.SetDrawingUnit(duInch);
    s.SetPrintRedlines(true);
    s.PenTable().SetMonochrome(true);
    s.PenTable().SetScale(0.7);
    s.PenTable().SetUnits(2);
    // Pen 5 gets only a width and pen 1 only a colour, so the unset -1 values must come through
    // the file too. Pen 1 is added last but sorts first.
    s.PenTable().AddPen(5)->SetWidth(0.25);
    s.PenTable().AddPen(1)->SetColor(255);

    // The writing document ends with the inner block, so what is read below can come only from the
    // file.
    const QString path = QString::fromStdString((testsupport::makeTempDir("ps") / "print.xml").string());
    {
        XmlDocument doc;
        s.XML(newElement(doc));
        doc.SaveToFile(path);
    }
    XmlDocument doc;
    bool missingRoot = false;
    IXMLVelmor_Desktop_ConfigurationType root;
    LoadDesktopConfiguration(doc, path, missingRoot, root);
    ASSERT_EQ(root.PrintSettings().Count(), 1);

    TPrintSetting back;
    // These three are not part of the XML. They are set before reading so that a reset would show.
    back.SetMonochrome(true);
    back.SetRange("2-3");
    back.SetPrinterStartPosX(1.5);
    back.SetXML(root.PrintSettings().PrintSetting(0));
    EXPECT_EQ(stored(back), stored(s));
    EXPECT_TRUE(back.Monochrome());
    EXPECT_EQ(back.Range(), "2-3");
    EXPECT_DOUBLE_EQ(back.PrinterStartPosX(), 1.5);
}

TEST(PrintSettingTest, MissingValuesReadTheirDefaultsAndAnEmptyPenTableClears)
{
    XmlDocument doc;
    doc.LoadFromXml("<Velmor_Desktop_Configuration><PrintSettings>"
                    "<PrintSetting name=\"bare\"><PenTable/></PrintSetting>"
                    "<PrintSetting><Document><AlingmentVertical>3</AlingmentVertical>"
                    "<AlingmentHorizontal>-1</AlingmentHorizontal><DrawingUnit>2</DrawingUnit></Document>"
                    "</PrintSetting></PrintSettings></Velmor_Desktop_Configuration>");
    IXMLPrintSettingsType list = GetPrintConfiguration(doc).PrintSettings();

    TPrintSetting s;
    // The table is filled first so that the empty "PenTable" element has something to clear: pens
    // go, monochrome turns false and the scale returns from 3 to 1.
    s.PenTable().AddPen(3);
    s.PenTable().SetMonochrome(true);
    s.PenTable().SetScale(3);
    s.SetXML(list.PrintSetting(0));
    EXPECT_EQ(s.Name(), "bare");
    EXPECT_EQ(s.PaperSize(), 0);           // a new setting has 9
    // An absent divisor reads as 2 and an absent dividend as 1, so a setting without a scale comes
    // out as 1:2.
    EXPECT_EQ(s.DocumentScale().Divisor(), 2);
    EXPECT_EQ(s.DocumentScale().Dividend(), 1);
    EXPECT_EQ(s.PaperFormat(), "");
    EXPECT_EQ(s.Copies(), 1);
    EXPECT_EQ(s.PenTable().Count(), 0);
    EXPECT_FALSE(s.PenTable().Monochrome());
    EXPECT_DOUBLE_EQ(s.PenTable().Scale(), 1.0);

    s.SetXML(list.PrintSetting(1));        // no "PenTable" at all
    EXPECT_EQ(s.DocumentAlignVertical(), alvTop);     // 3 is no alignment
    // The stored -1 lies below the valid values, as the 3 above lies beyond them; both fall back
    // to the first alignment.
    EXPECT_EQ(s.DocumentAlignHorizontal(), alhLeft);
    EXPECT_EQ(s.DrawingUnit(), duInch);
    EXPECT_EQ(s.PenTable().Count(), 0);
}
