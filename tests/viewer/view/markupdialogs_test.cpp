// The markup style frame and dialogs, the users and layers dialogs, the configuration dialog and
// the About box, driven through their controls.
#include "viewer/view/formaboutviewer.h"
#include "viewer/view/formconfigurationdialog.h"
#include "viewer/view/formlayercontrol.h"
#include "viewer/view/formrededit.h"
#include "viewer/view/formredusercontrol.h"
#include "viewer/view/framerededitgeneral.h"

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/colorbox.h"
#include "platform/ui/desktop.h"
#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"

#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

// A raster page at 254 dpi: ten document units a millimetre.
struct MarkupDialogs : ::testing::Test {
    TRxDoc doc;
    // The object the dialogs work on as well: the shape dialogs are not given it, yet they show
    // the codes set here and write theirs back into it.
    std::shared_ptr<TRxRedline> markup;

    void SetUp() override
    {
        SetRxEngineEnabled(true);
        markup = GetRxRedline();
        ASSERT_TRUE(markup);
        QImage img = fx::boxImage(200, 100, QRect(0, 0, 0, 0));
        // 10000 dots a metre are 10 a millimetre, so a line size of 30 units reads as 3 mm in the
        // tests below.
        img.setDotsPerMeterX(10000);
        img.setDotsPerMeterY(10000);
        const QString png = fx::path(testsupport::makeTempDir("mkdlg"), "page.png");
        ASSERT_TRUE(img.save(png));
        doc.Open(png);
    }
    void TearDown() override { FreeRxRedline(); }
};

// Captions come group by group in the order of the choices. A group with nothing checked adds
// nothing, while a second checked button in a group would add an extra caption and fail the
// comparison.
QStringList checkedCaptions(const std::vector<TRadioChoice*>& choices)
{
    QStringList out;
    for (const TRadioChoice* c : choices)
        for (const QRadioButton* b : c->Buttons)
            if (b->isChecked())
                out << b->text();
    return out;
}

}  // namespace

TEST_F(MarkupDialogs, ShapeDialogsShowTheMarkupCodesAndWriteThemBackOnOk)
{
    struct Row {
        const char* name;
        TMarkupStyleKind kind;
        int subType, alternative;
        QStringList shown;
        int subTypeRead, alternativeRead;   // what the dialog writes back unchanged
    };
    // A code the dialog does not know is shown as a default and written back as that default, not
    // as it was. A rectangle with alternative 0 shows "Outlined" and returns 1. A line with sub
    // type 0 and alternative 6 shows "Polyline" and "Open" and returns 1 and 0. Area measurement
    // forces its alternative to 4, whatever was stored.
    const Row rows[] = {
        {"rounded filled rectangle", mskRectangle, 1, 2, {"Rounded rectangle", "Filled"}, 1, 2},
        {"bubble, background filled", mskRectangle, 3, 3,
         {"Bubble", "Outlined with redline color and filled with background color"}, 3, 3},
        {"alternative the rectangle does not know", mskRectangle, 0, 0, {"Rectangle", "Outlined"}, 0, 1},
        {"closed polycurve", mskLine, 2, 1, {"Polycurve", "Closed"}, 2, 1},
        {"area measurement is hatched", mskLine, 3, 0, {"Measurement area", "Hatched (only for area measurement)"}, 3, 4},
        {"codes the line does not know", mskLine, 0, 6, {"Polyline", "Open"}, 1, 0},
        {"double headed filled arrow", mskArrow, 0, 3, {"Arrow", "Double headed filled"}, 0, 3},
        {"dimension line with arrows", mskArrow, 1, 2,
         {"Dimension line", "Double headed outlined arrow plus 90 degree lines"}, 1, 2},
        {"codes the arrow does not know", mskArrow, 3, 6, {"Arrow", "Single headed outlined"}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        markup->SetDrawSubType(r.subType);
        markup->SetDrawAlternative(r.alternative);
        std::unique_ptr<TFrmRedShapeEdit> dialog;
        // These point into the dialog created below, so they are valid just as long as it lives.
        std::vector<TRadioChoice*> choices;
        if (r.kind == mskRectangle) {
            auto* d = new TFrmRedRectangleEdit(nullptr, &doc);
            choices = {&d->rgSubType, &d->rgAlternative};
            dialog.reset(d);
        } else if (r.kind == mskLine) {
            auto* d = new TFrmRedLineEdit(nullptr, &doc);
            choices = {&d->rgSubType, &d->rgAlternative};
            dialog.reset(d);
        } else {
            auto* d = new TFrmRedArrowEdit(nullptr, &doc);
            // The arrow dialog has a separate group of alternatives for each sub type. The rows
            // expect two captions from the three groups, so the group that does not apply must
            // have nothing checked.
            choices = {&d->rgSubType, &d->rgArrow, &d->rgDimensionLine};
            dialog.reset(d);
        }
        EXPECT_EQ(checkedCaptions(choices), r.shown);
        // Overwrites both codes with values no row expects. Without this, codes left from before
        // the dialog would look like a successful write on OK.
        markup->SetDrawSubType(-5);
        markup->SetDrawAlternative(-5);
        // Calling the handler directly avoids running a modal loop; the result is then read from
        // the dialog.
        dialog->btnOKClick();
        EXPECT_EQ(dialog->result(), ui::mrOk);
        EXPECT_EQ(markup->DrawSubType(), r.subTypeRead);
        EXPECT_EQ(markup->DrawAlternative(), r.alternativeRead);
    }
}

TEST_F(MarkupDialogs, LineTypeRuleAndArrowSubTypes)
{
    markup->SetDrawSubType(3);
    markup->SetDrawAlternative(4);
    TFrmRedLineEdit line(nullptr, &doc);
    // Sub type 3 is area measurement, which allows the hatched alternative at index 4 and nothing
    // else.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(line.rgAlternative.Buttons[i]->isEnabled());
    EXPECT_TRUE(line.rgAlternative.Buttons[4]->isEnabled());
    // Going back to a polyline disables the hatched choice that was checked, so the selection has
    // to move to "Open", which reads as 0.
    line.rgSubType.Buttons[0]->click();   // "Polyline"
    EXPECT_TRUE(line.rgAlternative.Buttons[0]->isChecked());
    EXPECT_FALSE(line.rgAlternative.Buttons[4]->isEnabled());
    EXPECT_EQ(line.DrawAlternative(), 0);

    markup->SetDrawSubType(1);
    markup->SetDrawAlternative(2);
    TFrmRedArrowEdit arrow(nullptr, &doc);
    // Sub type 1 is the dimension line, so the arrow group is disabled and its own group is
    // usable.
    EXPECT_FALSE(arrow.rgArrow.Buttons[0]->isEnabled());
    EXPECT_TRUE(arrow.rgDimensionLine.Buttons[2]->isEnabled());
    arrow.rgSubType.Buttons[0]->click();   // "Arrow": its four choices, none checked yet
    EXPECT_TRUE(arrow.rgArrow.Buttons[0]->isEnabled());
    EXPECT_FALSE(arrow.rgDimensionLine.Buttons[2]->isEnabled());
    EXPECT_EQ(arrow.DrawSubType(), 0);
    // With nothing checked in the arrow group the alternative reads as 0. The 2 from the dimension
    // line group must not show through.
    EXPECT_EQ(arrow.DrawAlternative(), 0);
}

TEST_F(MarkupDialogs, TextDialogFrameStylesAndEmptyText)
{
    // One number holds both shape and kind: 5 is an edged rounded rectangle, 6 an edged talk
    // bubble, and 0 no frame at all.
    markup->SetDrawAlternative(5);
    TFrmRedTextEdit dialog(nullptr, markup.get(), &doc, false);
    EXPECT_TRUE(dialog.cbFrameText->isChecked());
    EXPECT_EQ(checkedCaptions({&dialog.rgFrameShape, &dialog.rgFrameKind}), QStringList({"Rounded rectangle", "Edged"}));
    EXPECT_TRUE(dialog.rgFrameShape.Buttons[0]->isEnabled());

    {
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        dialog.btnOKClick();
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Please enter a text");
        EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
        // The result stays 0, so the dialog was not closed and the user can still enter a text.
        EXPECT_EQ(dialog.result(), 0);
    }
    dialog.SetRxText("Check the door");
    dialog.rgFrameShape.Buttons[2]->setChecked(true);   // talk bubble, edged
    dialog.btnOKClick();
    EXPECT_EQ(markup->Text(), "Check the door");
    EXPECT_EQ(markup->DrawAlternative(), 6);

    dialog.cbFrameText->setChecked(false);
    EXPECT_FALSE(dialog.rgFrameShape.Buttons[0]->isEnabled());
    // The shape and kind buttons keep their selection while disabled, so the style has to come
    // from the check box first.
    EXPECT_EQ(dialog.FrameStyle(), 0);
    TFrmRedTextEdit plain(nullptr, markup.get(), &doc, true);
    // The dialog is not on screen, so isVisible would be false for any panel. isHidden tells
    // whether this one was hidden explicitly.
    EXPECT_TRUE(plain.pnlStyle->isHidden());
}

TEST_F(MarkupDialogs, GeneralFrameConvertsWidthsThroughThePage)
{
    markup->SetLineSize(30);      // 3 mm
    markup->SetRubberSize(50);    // 5 mm
    markup->SetFontHeight(40);    // 4 mm
    markup->SetLayer(12);
    markup->SetColor(0x123456);
    TFraRedEditGeneral frame;
    frame.SetRubberVisible(true);
    // Reads the shared markup and uses the page's resolution to turn its units into millimetres.
    frame.InitFromRxRedline(&doc);
    EXPECT_EQ(frame.edWidth->text(), "3");
    EXPECT_EQ(frame.edRubberWidth->text(), "5");
    EXPECT_EQ(frame.FontHeightInMm(), 4);
    EXPECT_EQ(frame.cbLayer->currentIndex(), 12);
    EXPECT_EQ(frame.ColorBox->Selected(), 0x123456u);   // not listed: the custom entry
    // The entries run from 0 to 256, and the index is the layer number itself.
    EXPECT_EQ(frame.cbLayer->count(), 257);

    frame.edWidth->setText("7");
    frame.cbLayer->setCurrentIndex(3);
    frame.SaveToRxRedline();
    // 7 mm at ten units a millimetre. The font height goes through the same conversion and must
    // come back as 40, without drifting.
    EXPECT_EQ(markup->LineSize(), 70);
    EXPECT_EQ(markup->FontHeight(), 40);
    EXPECT_EQ(markup->Layer(), 3);

    // A width that is no number: layer, colour and font are written, the widths are not.
    frame.edWidth->setText("abc");
    // This width is valid by itself, yet it is held back with the bad one: the rubber size stays
    // 50 instead of becoming 90.
    frame.edRubberWidth->setText("9");
    frame.cbLayer->setCurrentIndex(8);
    frame.ColorBox->setCurrentIndex(frame.ColorBox->findText("Blue"));
    frame.SaveToRxRedline();
    EXPECT_EQ(markup->LineSize(), 70);
    EXPECT_EQ(markup->RubberSize(), 50);
    EXPECT_EQ(markup->Layer(), 8);
    // A COLORREF keeps red in the lowest byte and blue in the third, so pure blue is 0xFF0000.
    EXPECT_EQ(markup->Color(), 0xFF0000);

    // Without a document nothing is converted and the font height is left alone.
    TFraRedEditGeneral loose;
    loose.InitFromRxRedline(nullptr);
    // -1 stands for an unknown height, as there is no page to convert with.
    EXPECT_EQ(loose.FontHeightInMm(), -1);
    loose.edWidth->setText("2");
    loose.SaveToRxRedline();
    // The typed "2" is a proper number, but without a page it cannot become units, so the 70 from
    // the first frame remains.
    EXPECT_EQ(markup->LineSize(), 70);
    EXPECT_EQ(markup->FontHeight(), 40);
}

TEST_F(MarkupDialogs, GeneralFrameAndTheRegistryDefaults)
{
    {
        TVelmorViewerRegister reg;
        reg.SetLineWidth(2);
        reg.SetRubberWidth(6);
        reg.SetFontHeight(5);
        reg.SetMarkupLayer(4);
        reg.SetColor(0x00FF00);
    }
    TFraRedEditGeneral frame;
    frame.SetRubberVisible(true);
    int fontEvents = 0;
    // Loading the defaults must report the font once, with size and colour already read from the
    // settings. The counter proves that the checks inside really ran.
    frame.OnFontChanged = [&](const QFont&, int size, ui::COLORREF color) {
        ++fontEvents;
        EXPECT_EQ(size, 5);
        EXPECT_EQ(color, 0x00FF00u);
    };
    frame.InitFromReg();
    EXPECT_EQ(fontEvents, 1);
    // The settings hold millimetres, so they are shown as they are and no document is needed.
    EXPECT_EQ(frame.edWidth->text(), "2");
    EXPECT_EQ(frame.edRubberWidth->text(), "6");
    EXPECT_EQ(frame.cbLayer->currentIndex(), 4);
    EXPECT_EQ(frame.ColorBox->currentText(), "Lime");
    // Removed so that later changes to the controls cannot run into the fixed values checked in
    // the callback.
    frame.OnFontChanged = nullptr;

    frame.edWidth->setText("3");
    frame.SaveToReg();
    // Read through a new register object, so the value must have reached the stored settings.
    EXPECT_EQ(TVelmorViewerRegister().LineWidth(), 3);
    frame.edWidth->setText("3.5");
    // The settings take whole millimetres. Unlike SaveToRxRedline, which quietly leaves bad widths
    // out, SaveToReg throws, and its caller has to handle that.
    EXPECT_ANY_THROW(frame.SaveToReg());
}

TEST_F(MarkupDialogs, LinkDialogHandsTheTargetToTheDesktopAsAFile)
{
    TFrmRedLinkEdit dialog(nullptr);
    EXPECT_FALSE(dialog.btnOpen->isEnabled());
    {
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        dialog.btnOKClick();
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Please specify a path to the link.");
    }
    {
        // Stands in for the file dialog and answers with one chosen file; the request is kept so
        // that its title can be checked.
        ui::Script<ui::FileRequest, ui::FileResult> files(ui::FileDialogs(), {ui::FileResult{true, {"/srv/docs/plan b.pdf"}, 1}});
        dialog.btnBrowseClick();
        ASSERT_EQ(files.Shown().size(), 1u);
        EXPECT_EQ(files.Shown()[0].title, "Select path to link");
        EXPECT_EQ(files.Shown()[0].filter, "'All files (*.*)|*.*");
    }
    EXPECT_EQ(dialog.Path(), "/srv/docs/plan b.pdf");
    EXPECT_TRUE(dialog.btnOpen->isEnabled());
    // Two answers for the two clicks on Open below. The URLs are recorded instead of being opened.
    ui::Script<QUrl, bool> desktop(ui::DesktopOpeners(), {true, true});
    dialog.btnOpenClick();
    // Text that a shell would run as a command must still reach the desktop as the URL of a local
    // file. The space in the first path likewise needs no quoting.
    dialog.SetPath("rm -rf ~; plan.pdf");
    dialog.btnOpenClick();
    ASSERT_EQ(desktop.Shown().size(), 2u);
    EXPECT_EQ(desktop.Shown()[0], QUrl::fromLocalFile("/srv/docs/plan b.pdf"));
    EXPECT_TRUE(desktop.Shown()[1].isLocalFile());
    dialog.btnOKClick();
    EXPECT_EQ(dialog.result(), ui::mrOk);
}

TEST_F(MarkupDialogs, UsersDialogShowsHidesAndDeletes)
{
    // A separate markup object handed to the dialog directly; the one from the fixture plays no
    // part here.
    TRxRedline rl;
    const QString xcm = fx::path(testsupport::makeTempDir("users"), "page.png.xcm");
    rl.OpenEx(&doc, xcm);
    // The marks are placed through the view the document was last drawn with.
    QImage img(300, 300, QImage::Format_RGB32);
    HDC dc = CreateImageDC(img);
    TRxDisplay().Draw(dc, &doc, 0, 0, 0, 300, 300, 0, 0, 1, 1);
    DeleteDC(dc);
    int action = 0, refresh = 0, status = 0;
    rl.SetDrawType(3);
    // Three mouse events between (10, 10) and (30, 30) under each signature add one user per name,
    // in this order. The indexes used below rely on it: 0 is "anna".
    for (const char* who : {"anna", "bo", "cecilia", "dan"}) {
        rl.SetSignature(who);
        rl.MouseEvent(nullptr, 10, 10, -1, 1, 0, &doc, action, refresh, status);
        rl.MouseEvent(nullptr, 30, 30, -1, 0, 0, &doc, action, refresh, status);
        rl.MouseEvent(nullptr, 30, 30, -1, 2, 0, &doc, action, refresh, status);
    }
    ASSERT_EQ(rl.Users(), 4);
    {
        TFrmRedUserControl dialog(nullptr, &rl);
        ASSERT_EQ(dialog.List->count(), 4);
        EXPECT_FALSE(dialog.btnDelete->isEnabled());
        dialog.List->item(0)->setCheckState(Qt::Unchecked);   // hidden at once
        EXPECT_EQ(rl.GetUserEnabled(0), 0);
        // Selects everyone but "anna", so three users go and the hidden one stays.
        for (int i = 1; i < 4; ++i)
            dialog.List->item(i)->setSelected(true);
        EXPECT_TRUE(dialog.btnDelete->isEnabled());
        // The answers are used in order: the first click is declined and leaves the list at 4, the
        // second is confirmed and shortens it to 1.
        MessageScript boxes(ui::MessageBoxes(), {ui::mrNo, ui::mrYes});
        dialog.btnDeleteClick();
        EXPECT_EQ(dialog.List->count(), 4);
        dialog.btnDeleteClick();
        ASSERT_EQ(boxes.Shown().size(), 2u);
        EXPECT_EQ(boxes.Shown()[1].text, QString::fromUtf8("Are you sure you want to delete 3 user´s redlines?"));
        EXPECT_EQ(dialog.List->count(), 1);
        EXPECT_EQ(rl.Users(), 4);   // carried out when the dialog closes, by any button
        // Closing by Cancel still carries out a confirmed deletion; the confirmation was the point
        // of no return.
        dialog.reject();
    }
    ASSERT_EQ(rl.Users(), 1);
    EXPECT_EQ(rl.GetUserEnabled(0), 0);   // Cancel keeps the user hidden
    TFrmRedUserControl one(nullptr, &rl);
    one.List->item(0)->setSelected(true);
    MessageScript boxes(ui::MessageBoxes(), {ui::mrNo});
    one.btnDeleteClick();
    // A single user is named in the question, while several are given as a number.
    EXPECT_EQ(boxes.Shown()[0].text, QString::fromUtf8("Are you sure you want to delete 'anna´s' redlines?"));
    rl.Close(&doc);
}

TEST_F(MarkupDialogs, LayersDialogAppliesChangedBoxesWhenItCloses)
{
    TRxDoc dxf;
    const QString path = fx::path(testsupport::makeTempDir("layers"), "plan.dxf");
    fx::writeFile(path, fx::layeredDxf());
    dxf.Open(path);
    const int n = dxf.NumLayers();
    ASSERT_GE(n, 3);
    {
        TFrmLayerControl dialog(nullptr, &dxf);
        ASSERT_EQ(dialog.List->topLevelItemCount(), n);
        // Column 0 carries the check box and column 1 the layer name. Rows follow the document's
        // layer indexes, so row 1 is layer 1.
        EXPECT_EQ(dialog.List->topLevelItem(1)->text(1), "WALLS");
        dialog.List->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        EXPECT_TRUE(dialog.HasChanged());
        dialog.reject();   // Cancel applies the boxes too
    }
    EXPECT_EQ(dxf.GetLayerState(1), 0);
    {
        TFrmLayerControl dialog(nullptr, &dxf);
        dialog.CheckAll(true);
        dialog.btnRestoreClick();   // back to the file's own states; nothing left to apply
        EXPECT_FALSE(dialog.HasChanged());
        // The state is changed behind the open dialog. As HasChanged is false, accept must write
        // nothing; a dialog that wrote all its boxes could undo this change.
        dxf.SetLayerState(1, 0);
        dialog.accept();
    }
    EXPECT_EQ(dxf.GetLayerState(1), 0);
    // Without a document the list is empty, and closing must cope with having nothing to apply to.
    TFrmLayerControl none(nullptr, nullptr);
    EXPECT_EQ(none.List->topLevelItemCount(), 0);
    none.accept();
}

TEST(ConfigurationDialog, SnapKindsDecodeAndEncode)
{
    struct Row {
        int stored;
        std::vector<bool> boxes;   // nearest, endpoint, midpoint, center, vertex, all
        int encoded;
    };
    // The kinds are bits in one number. 263 is 1 + 2 + 4 + 256, all kinds but center, which is 8.
    // With center it is 271, so all five boxes are on, "all" is checked too, and the encoded value
    // becomes 65535. Storing 271 therefore does not return 271.
    const Row rows[] = {
        {263, {true, true, true, false, true, false}, 263},
        {271, {true, true, true, true, true, true}, 65535},
        {65535, {true, true, true, true, true, true}, 65535},
        {8, {false, false, false, true, false, false}, 8},
        {0, {false, false, false, false, false, false}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        TVelmorViewerRegister().SetSnapToTypes(r.stored);
        TFrmConfiguration dialog(nullptr, true);
        // Loads the stored settings into the controls. The dialog is not shown here, so the test
        // calls it itself, after the value has been stored.
        dialog.FormShow();
        const QCheckBox* boxes[] = {dialog.cbxNearest, dialog.cbxEndpoint, dialog.cbxMidpoint,
                                    dialog.cbxCenter, dialog.cbxVertex, dialog.cbxAll};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(boxes[i]->isChecked(), r.boxes[i]) << i;
        EXPECT_EQ(dialog.EncodedSnapTypes(), r.encoded);
    }
    // The last row left 0 in the settings, so this dialog starts with no kind checked.
    TFrmConfiguration dialog(nullptr, true);
    dialog.FormShow();
    dialog.cbxAll->setChecked(true);
    // Taking one kind away clears "all" but must leave the other four on, giving 263.
    dialog.cbxCenter->setChecked(false);
    EXPECT_FALSE(dialog.cbxAll->isChecked());
    EXPECT_EQ(dialog.EncodedSnapTypes(), 1 + 2 + 4 + 256);
    dialog.cbEnableSnapping->setChecked(false);
    EXPECT_FALSE(dialog.edSnapTolerance->isEnabled());
}

TEST(ConfigurationDialog, OkWritesEverythingOrNothing)
{
    TFrmConfiguration::SetRasterDrawMethod(rdmPreservBlack);
    EXPECT_EQ(TFrmConfiguration::GetRasterDrawMethod(), rdmPreservBlack);
    EXPECT_FALSE(TFrmConfiguration::GetReversedMouseZoom());
    {
        TVelmorViewerRegister reg;
        reg.SetSnapTolerance(12);
        reg.SetLineWidth(2);
        reg.SetMarkupFolderType(1);
    }
    {
        TFrmConfiguration dialog(nullptr, false);
        // The second constructor argument decides whether the redlining page is offered. The page
        // still exists when hidden, so its values take part in OK.
        EXPECT_FALSE(dialog.Pages->isTabVisible(dialog.Pages->indexOf(dialog.tsRedlining)));
        dialog.FormShow();
        EXPECT_TRUE(dialog.rgScaledRasterOperation[rdmPreservBlack]->isChecked());
        EXPECT_TRUE(dialog.edFolder->isEnabled());
        // Folder type 1 allows typing a folder but not browsing for one, so the field and its
        // button are switched separately.
        EXPECT_FALSE(dialog.btnGetFolder->isEnabled());
        dialog.cbReverseMouseZoom->setChecked(true);
        dialog.edSnapTolerance->setText("wide");   // not written, silently
        dialog.cbMarkupFolderType->setCurrentIndex(2);
        dialog.btnOKClick();
        EXPECT_EQ(dialog.result(), ui::mrOk);
    }
    EXPECT_TRUE(TFrmConfiguration::GetReversedMouseZoom());
    TVelmorViewerRegister reg;
    EXPECT_EQ(reg.SnapTolerance(), 12);
    EXPECT_EQ(reg.MarkupFolderType(), 2);
    EXPECT_EQ(reg.LineWidth(), 2);   // the hidden page's values go back unchanged

    TFrmConfiguration bad(nullptr, true);
    bad.FormShow();
    bad.cbReverseMouseZoom->setChecked(false);
    // A width has to be a whole number. This one stops the whole OK, unlike the bad snap tolerance
    // above, which was merely skipped.
    bad.FraRedEditGeneral->edWidth->setText("1,5");
    bad.cbMarkupFolderType->setCurrentIndex(0);
    MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
    bad.btnOKClick();
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(bad.result(), 0);   // stays open
    // The zoom and folder changes made in the same dialog were valid, yet both keep their old
    // values: the widths must be accepted before anything else is stored.
    EXPECT_TRUE(TFrmConfiguration::GetReversedMouseZoom());
    EXPECT_EQ(reg.MarkupFolderType(), 2);
}

TEST(AboutBox, VersionAndBuildTexts)
{
    struct Row {
        TFixedFileVersion version;
        const char* release;
        const char* shown;
    };
    // Each of the first two numbers packs two 16-bit parts: (10, 2) and (3, 4) read as 10.2.3,
    // build 4. The third is a set of flags whose names are added after the build number: 1 adds
    // Debug and 8 adds PrivateBuild. The release label shows the first two parts alone.
    const Row rows[] = {
        {{(10u << 16) | 2, (3u << 16) | 4, 0}, "10.2", "10.2.3 (Build 4)"},
        {{(8u << 16) | 0, (0u << 16) | 51, 0}, "8.0", "8.0.0 (Build 51)"},
        {{(8u << 16) | 0, (0u << 16) | 51, 1 | 8}, "8.0", "8.0.0 (Build 51 Debug PrivateBuild)"},
        {{(1u << 16) | 0, 0, 2 | 32}, "1.0", "1.0.0 (Build 0 Prerelase SpecialBuild)"},
    };
    for (const Row& r : rows) {
        QString ver, build;
        FormatFileVersion(r.version, ver, build);
        TFrmAboutViewer about(nullptr);
        about.ShowVersion(ver, build);
        EXPECT_EQ(about.lbRelease->text(), r.release);
        EXPECT_EQ(about.lbVersion->text(), r.shown);
    }
    // Filled beforehand to show that a failed lookup leaves the caller's version text untouched.
    QString ver = "kept", build = "kept";
    EXPECT_FALSE(TFrmAboutViewer::GetFileVerAndBuild("/nonexistent/program", ver, build));
    EXPECT_EQ(ver, "kept");
    // The running test program serves as a file that does carry version information.
    EXPECT_TRUE(TFrmAboutViewer::GetFileVerAndBuild(QCoreApplication::applicationFilePath(), ver, build));
    EXPECT_TRUE(ver.startsWith("1.0.")) << ver.toStdString();

    ui::Script<QUrl, bool> desktop(ui::DesktopOpeners(), {true});
    TFrmAboutViewer about(nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the label, so the box need not be on screen. The scripted opener catches
    // the URL and no mail program starts.
    QCoreApplication::sendEvent(about.lbEmail, &press);
    ASSERT_EQ(desktop.Shown().size(), 1u);
    EXPECT_EQ(desktop.Shown()[0].scheme(), "mailto");
}
