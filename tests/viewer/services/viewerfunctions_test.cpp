/*
 * Checks the helper functions of the viewer: copying fonts between labels and settings, filling
 * and selecting in combo boxes, unit conversion, and the naming and lifetime of markup files and
 * their shared object. Settings pass through TVelmorViewerRegister, and markup settings go on from
 * there to one program-wide redline object. Units and markup names need the engine switched on.
 * Switching it off drops the redline object, so the tests that enable it turn it off again or free
 * the object, and the next one begins clean.
 */
#include "viewer/services/viewerfunctions.h"

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/colorbox.h"
#include "tests/support/sandbox.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace {

TEST(ViewerFunctions, RegistryFontToLabelAndBack)
{
    // A weight of 400 or more is bold and 399 is not; an odd pitch means fixed width. The way back
    // is lossy: 700 returns as 400 and other weights as 0, pitch 5 returns as 1, and italic 7 as
    // 1. The charset and the even pitches 0 and 2 come back unchanged.
    const struct { int charset, pitch, italic, underline, weight; bool bold, fixed; int pitchBack, weightBack; } cases[] = {
        {0, 0, 0, 0, 400, true, false, 0, 400},
        {238, 2, 1, 1, 399, false, false, 2, 0},
        {1, 1, 7, 0, 700, true, true, 1, 400},
        {186, 5, 0, 3, 0, false, true, 1, 0},
    };
    for (const auto& c : cases) {
        TVelmorViewerRegister reg;
        reg.SetFontCharset(c.charset);
        reg.SetFontName(QStringLiteral("DejaVu Serif"));
        reg.SetFontPitch(c.pitch);
        reg.SetFontItalic(c.italic);
        reg.SetFontUnderline(c.underline);
        reg.SetFontWeight(c.weight);
        QLabel label;
        SettingsFontToLabel(&label, &reg);
        EXPECT_EQ(label.font().family(), QStringLiteral("DejaVu Serif"));
        EXPECT_EQ(label.font().bold(), c.bold) << c.weight;
        EXPECT_EQ(label.font().italic(), c.italic != 0);
        EXPECT_EQ(label.font().underline(), c.underline != 0);
        EXPECT_EQ(label.font().fixedPitch(), c.fixed) << c.pitch;

        TVelmorViewerRegister out;
        // Clears the name first, so that the match below shows that LabelFontToSettings wrote it.
        out.SetFontName(QString());
        LabelFontToSettings(&label, &out);
        EXPECT_EQ(out.FontCharset(), c.charset);
        EXPECT_EQ(out.FontName(), QStringLiteral("DejaVu Serif"));
        EXPECT_EQ(out.FontPitch(), c.pitchBack) << c.pitch;
        EXPECT_EQ(out.FontItalic(), c.italic ? 1 : 0);
        EXPECT_EQ(out.FontUnderline(), c.underline ? 1 : 0);
        EXPECT_EQ(out.FontWeight(), c.weightBack);
    }
    QLabel untouched(QStringLiteral("x"));
    const QFont before = untouched.font();
    // Without a register the call does nothing, and the label keeps its font.
    SettingsFontToLabel(&untouched, nullptr);
    EXPECT_EQ(untouched.font(), before);
}

TEST(ViewerFunctions, MarkupLayerCombo)
{
    QComboBox combo;
    FillMarkupLayerCombo(&combo);
    // Both ends count: layers 0 to 256 make 257 entries, and the entry index equals the layer
    // number.
    ASSERT_EQ(combo.count(), 257);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("Markup layer 0"));
    EXPECT_EQ(combo.itemText(256), QStringLiteral("Markup layer 256"));
    EXPECT_EQ(combo.currentIndex(), 0);
}

TEST(ViewerFunctions, ColorSelection)
{
    constexpr std::uint32_t red = 0x0000FF, green = 0x00FF00, black = 0x000000, odd = 0x123456;
    // The custom flag puts an extra slot at index 0, so Red, Green and Black sit at 1 to 3 with it
    // and at 0 to 2 without it.
    const auto box = [](bool custom) {
        auto b = std::make_unique<TColorBox>(custom);
        b->AddColor(QStringLiteral("Red"), red);
        b->AddColor(QStringLiteral("Green"), green);
        b->AddColor(QStringLiteral("Black"), black);
        return b;
    };
    auto b = box(true);   // custom entry 0 starts black
    SelectColorInColorBox(green, b.get());
    EXPECT_EQ(b->currentIndex(), 2);
    SelectColorInColorBox(black, b.get());   // named entry preferred over the custom slot
    EXPECT_EQ(b->currentIndex(), 3);
    // No named entry has this colour, so it is stored in the custom slot, which is then selected.
    SelectColorInColorBox(odd, b.get());
    EXPECT_EQ(b->currentIndex(), 0);
    EXPECT_EQ(b->Colors(0), odd);
    SelectColorInColorBox(0x654321, b.get());   // custom slot already selected: it only changes
    EXPECT_EQ(b->currentIndex(), 0);
    EXPECT_EQ(b->Selected(), 0x654321u);
    // Clears the selection but leaves the colour stored in the custom slot as it was.
    SelectColorInColorBox(TColorBox::kNoColorSelected, b.get());
    EXPECT_EQ(b->currentIndex(), -1);
    EXPECT_EQ(b->Colors(0), 0x654321u);

    auto plain = box(false);
    SelectColorInColorBox(red, plain.get());
    EXPECT_EQ(plain->currentIndex(), 0);
    // With no custom slot to take the colour, an unknown one leaves nothing selected instead of
    // keeping Red.
    SelectColorInColorBox(odd, plain.get());
    EXPECT_EQ(plain->currentIndex(), -1);
}

TEST(ViewerFunctions, EnableChildControlsTouchesDirectChildrenOnly)
{
    QWidget container;
    auto* button = new QPushButton(&container);
    auto* group = new QGroupBox(&container);
    auto* inner = new QPushButton(group);
    // Disabled explicitly, and this matters: Qt re-enables a child that was off merely because of
    // its parent, but keeps one that was switched off itself. If the helper also went down to
    // grandchildren, it would turn this button on and the last check would fail.
    inner->setEnabled(false);
    EnableChildControls(&container, false);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(group->isEnabled());
    EnableChildControls(&container, true);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(group->isEnabled());
    EXPECT_FALSE(inner->isEnabled());   // a grandchild keeps its own state
}

TEST(ViewerFunctions, UserNameIsTheLoginName)
{
    const passwd* pw = getpwuid(geteuid());
    // Stops the test before the name is read through a null pointer, which getpwuid returns when
    // the user has no entry.
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(GetWindowsUserName(), QString::fromLocal8Bit(pw->pw_name));
}

}  // namespace

namespace {

// PNG stores its resolution in dots per metre, so the caller sets the document scale in that unit:
// 7874 / 39.37 gives 200 dots per inch. A failed save is reported with EXPECT, because ASSERT
// cannot be used in a function that returns a value.
QString writePng(const char* name, int dotsPerMeter)
{
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setDotsPerMeterX(dotsPerMeter);
    img.setDotsPerMeterY(dotsPerMeter);
    const QString path = QString::fromStdString((testsupport::makeTempDir("units") / name).string());
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

TEST(ViewerFunctions, MillimetresAndDocumentUnits)
{
    SetRxEngineEnabled(true);
    TRxDoc dpi200, dpi254, plot;
    dpi200.Open(writePng("a.png", 7874));   // 200 dots per inch
    dpi254.Open(writePng("b.png", 10000));  // 254 dots per inch: 10 units a millimetre
    const QString plt = QString::fromStdString((testsupport::makeTempDir("units") / "p.plt").string());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the document opens it.
    std::ofstream(plt.toStdString()) << "IN;SP1;PU0,0;PD4000,0,4000,4000;PU;";
    plot.Open(plt);   // plotter units: 40 a millimetre

    // The two directions use separate inputs. At 200 dpi, 10 mm is 78.74 units and rounds to 79.
    // At 10 units a millimetre, 25 units are 2.5 mm and give 2, while 35 are 3.5 and give 4, as
    // halves go to the even number. Ten million millimetres times 254 is 2.54 billion, above the
    // 32-bit limit of 2147483647, although the result of 100 million fits.
    const struct { const char* what; IRxDoc* doc; int mm, units, unitsBack, mmBack; } cases[] = {
        {"10 mm at 200 dpi", &dpi200, 10, 79, 79, 10},
        {"1 mm at 200 dpi", &dpi200, 1, 8, 8, 1},
        {"halves to even, down", &dpi254, 2, 20, 25, 2},
        {"halves to even, up", &dpi254, 3, 30, 35, 4},
        {"10 km: the product of length and dpi is no Integer", &dpi254, 10000000, 100000000, 100000000, 10000000},
        {"plot file", &plot, 10, 400, 20, 0},
        {"plot file, half up to even", &plot, 0, 0, 60, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MmToDocUnits(c.mm, c.doc), c.units) << c.what;
        EXPECT_EQ(DocUnitsToMm(c.unitsBack, c.doc), c.mmBack) << c.what;
    }
    // Zero is the answer when there is no document, and also when the engine is off, even for a
    // document opened before.
    EXPECT_EQ(MmToDocUnits(10, nullptr), 0);
    SetRxEngineEnabled(false);
    EXPECT_EQ(MmToDocUnits(10, &dpi200), 0);
    EXPECT_EQ(DocUnitsToMm(79, &dpi200), 0);
}

}  // namespace

namespace {

// Writes through a register object that is gone on return. The tests read with a new one, so the
// values travel through the store and not through a shared object.
void storeMarkupSettings(int folderType, const QString& folder, const QString& extension = QStringLiteral("xcm"))
{
    TVelmorViewerRegister reg;
    reg.SetMarkupFileType(1);
    reg.SetMarkupFileExtension(extension);
    reg.SetMarkupFolderType(folderType);
    reg.SetMarkupFolder(folder);
}

TEST(MarkupFile, NameByFolderType)
{
    SetRxEngineEnabled(true);
    const QString doc = QStringLiteral("/docs/plan.dwg");
    // Each step applies the registry as the viewer does when a markup object is set up.
    const struct { const char* what; int type; const char* folder; const char* docName; const char* expected; } cases[] = {
        {"beside the document", 0, "", "/docs/plan.dwg", "/docs/plan.dwg.xcm"},
        {"markup file keeps its name", 0, "", "/docs/old.XCM", "/docs/old.XCM"},
        {"subfolder", 1, "Markup", "/docs/plan.dwg", "/docs/Markup/plan.dwg.xcm"},
        {"one folder", 2, "/m", "/docs/plan.dwg", "/m/plan.dwg.xcm"},
        {"one folder with slash", 2, "/m/", "/docs/plan.dwg", "/m/plan.dwg.xcm"},
        {"empty keeps the folder of the same type", 2, "", "/docs/plan.dwg", "/m/plan.dwg.xcm"},
        {"subfolder again", 1, "Markup", "/docs/plan.dwg", "/docs/Markup/plan.dwg.xcm"},
        // The subfolder name is no folder of its own, and an empty one is not the root.
        {"one folder without a folder", 2, "", "/docs/plan.dwg", "/docs/plan.dwg.xcm"},
        {"unknown type", 7, "", "/docs/plan.dwg", "/docs/plan.dwg.xcm"},
    };
    // The rows depend on their order, because the redline object keeps its folder from one step to
    // the next. An empty folder of type 2 still gives /m after the /m/ row, but the same settings
    // after the subfolder row give the document's own folder. Sorting or removing rows would
    // change the expected names.
    for (const auto& c : cases) {
        storeMarkupSettings(c.type, QString::fromLatin1(c.folder));
        TVelmorViewerRegister reg;
        ApplyMarkupFileSettings(&reg);
        // With false the name is worked out without creating a folder, so paths such as /docs and
        // /m need not exist. The second row also shows that the extension is compared without
        // regard to case.
        EXPECT_EQ(GetRedlineFileName(QString::fromLatin1(c.docName), false).toStdString(), c.expected) << c.what;
    }
    auto redline = GetRxRedline();
    ASSERT_TRUE(redline);
    // The unknown type 7 is stored as given, and names simply fall back to the place beside the
    // document.
    EXPECT_EQ(redline->FolderType(), 7);
    EXPECT_EQ(redline->FileType(), 1);
    EXPECT_EQ(redline->FileExtension(), QStringLiteral("xcm"));

    SetRxEngineEnabled(false);
    EXPECT_EQ(GetRedlineFileName(doc, false), QString());
}

TEST(MarkupFile, FirstNameReadsTheRegistryAndMayCreateTheFolder)
{
    SetRxEngineEnabled(true);
    const auto dir = testsupport::makeTempDir("markup");
    const QString doc = QString::fromStdString((dir / "plan.dwg").string());
    storeMarkupSettings(1, QStringLiteral("Markup"));
    // Answers message boxes without a user. Two replies are ready although one box is expected,
    // and the count checked at the end shows that creating the first folder raised none.
    ui::Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), std::vector<int>(2, ui::mrOk));
    // No redline object may exist yet. Only then does the call below have to create it and fetch
    // the stored settings itself.
    ASSERT_FALSE(CurrentRxRedline());
    const QString name = GetRedlineFileName(doc, true);
    EXPECT_EQ(name, QString::fromStdString((dir / "Markup" / "plan.dwg.xcm").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Markup"));
    EXPECT_TRUE(CurrentRxRedline());
    // The object keeps the relative name from the settings; the document's directory is joined to
    // it when a name is built.
    EXPECT_EQ(CurrentRxRedline()->FolderPath(), QStringLiteral("Markup"));

    // One level only: a missing parent is reported and the name still comes back.
    const QString deep = QString::fromStdString((dir / "no" / "such").string());
    storeMarkupSettings(2, deep);
    TVelmorViewerRegister reg;
    // The object exists by now, so changed settings have to be applied explicitly.
    ApplyMarkupFileSettings(&reg);
    EXPECT_EQ(GetRedlineFileName(doc, true), deep + QStringLiteral("/plan.dwg.xcm"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              QStringLiteral("Could not create the directory '%1/' for redlining files").arg(deep));
}

TEST(MarkupObject, OneForTheProgramAndSafeToHold)
{
    SetRxEngineEnabled(true);
    auto first = GetRxRedline();
    ASSERT_TRUE(first);
    // Repeated calls return the same object, so a setting made through one pointer is seen by the
    // other users.
    EXPECT_EQ(GetRxRedline(), first);
    first->SetSignature(QStringLiteral("anna"));

    // Disabling drops it; a holder keeps a live object, and the next one is new.
    SetRxEngineEnabled(false);
    EXPECT_FALSE(GetRxRedline());
    EXPECT_FALSE(CurrentRxRedline());
    EXPECT_EQ(first->Signature(), QStringLiteral("anna"));
    SetRxEngineEnabled(true);
    auto second = GetRxRedline();
    // The old pointer is still held, so its memory cannot be reused and two different addresses
    // really mean two objects. The same holds for the last comparison in this test.
    EXPECT_NE(second, first);

    FreeRxRedline();
    // CurrentRxRedline just looks and creates nothing, while GetRxRedline on the next line makes a
    // new object. Swapping the two would defeat the check.
    EXPECT_FALSE(CurrentRxRedline());
    EXPECT_NE(GetRxRedline(), second);
}

TEST(MarkupObject, FontBetweenLabelAndMarkupObject)
{
    SetRxEngineEnabled(true);
    auto redline = GetRxRedline();
    redline->SetFontName(QStringLiteral("DejaVu Sans Mono"));
    // A label shows no trace of the charset, so the check for 161 further down makes sure that the
    // trip through the label does not lose it.
    redline->SetFontCharSet(161);
    redline->SetFontPitch(1);
    redline->SetFontItalic(1);
    redline->SetFontUnderline(0);
    redline->SetFontWeight(700);
    QLabel label;
    RedlineFontToLabel(&label);
    EXPECT_EQ(label.font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_TRUE(label.font().bold());
    EXPECT_TRUE(label.font().italic());
    EXPECT_TRUE(label.font().fixedPitch());

    QFont f = label.font();
    // Changes two attributes and leaves the rest. Without bold, the former weight of 700 comes
    // back as 0 and underline turns from 0 to 1, while pitch and italic stay at 1.
    f.setBold(false);
    f.setUnderline(true);
    label.setFont(f);
    LabelFontToRedline(&label);
    EXPECT_EQ(redline->FontCharSet(), 161);
    EXPECT_EQ(redline->FontPitch(), 1);
    EXPECT_EQ(redline->FontWeight(), 0);
    EXPECT_EQ(redline->FontUnderline(), 1);
    EXPECT_EQ(redline->FontItalic(), 1);

    SetRxEngineEnabled(false);
    QLabel untouched;
    const QFont before = untouched.font();
    // With the engine off there is no redline object to read from, so the label must keep its
    // font.
    RedlineFontToLabel(&untouched);
    EXPECT_EQ(untouched.font(), before);
}

}  // namespace
