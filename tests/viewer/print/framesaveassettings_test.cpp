/*
 * Checks the settings for saving a document in another format, from the unit conversions and the
 * size note up to the modal dialog. The frame tests drive the real widgets: a setting is shown,
 * buttons and fields are changed as a user would, and SaveSaveAsSetting writes the result back
 * into the same setting object. Sizes are saved in dots while the frame may show dots, millimetres
 * or inches, so much of the checking is about rounding between units. The dialog test puts scripts
 * in place of the modal loop and the message boxes, so nothing waits for a person.
 */
#include "viewer/print/framesaveassettings.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "viewer/print/dmsaveassetting.h"
#include "viewer/services/rxenginecontrol.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

TEST(SaveAsSizeUnits, ConversionsAndTheFileSizeNote)
{
    // Dots and whole millimetres are rounded up and are at least 1: 210 / 25.4 * 300 = 2480.3
    // gives 2481, and 2480 dots at 300 dpi are 209.97 mm and give 210. Inches are not rounded up:
    // 8.27 inches are 210.06 mm and must still come back as 210.
    EXPECT_EQ(MmToDots(300, 210), 2481);   // 2480.3 up
    EXPECT_EQ(MmToDots(300, 297), 3508);
    EXPECT_EQ(MmToDots(1200, 1189), 56174);
    EXPECT_EQ(MmToDots(300, 0), 1);
    EXPECT_EQ(DotsToMm(300, 2480), 210);
    EXPECT_EQ(DotsToMm(50, 0), 1);
    EXPECT_EQ(InchToMm(8.27), 210);
    EXPECT_EQ(InchToMm(0.01), 1);
    EXPECT_THROW(DotsToMm(0, 100), EConvertError);        // no resolution
    EXPECT_THROW(MmToDots(1e9, 1189), EConvertError);     // beyond an integer

    struct Case { double bytes; const char* text; };
    const Case cases[] = {
        {0, "0 byte"},
        {1023, "1,023 byte"},
        {125000, "122 kB"},              // 122.07: the fraction is not above a tenth
        {1536, "1.5 kB"},
        {418539288, "399.15 MB"},
        {3.5 * 1024 * 1024 * 1024, "3.50 GB"},
        {5000.0 * 1024 * 1024 * 1024, "5,000 GB"},   // no fourth division
    };
    // Digit grouping is expected in both locales: 1023 reads 1,023 under the C locale as well as
    // under English.
    ui::setUserLocale(QLocale::c());
    for (const Case& c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
    ui::setUserLocale(QLocale(QLocale::English));
    EXPECT_EQ(FormatByteSize(1023), "1,023 byte");

    // The first call has about 2.23 billion pixels at three bytes each, some 6.7 billion bytes
    // against the 4.29 billion that 32 bits can count, so no value comes back. The second is
    // 1,000,000 bits / 8 = 125000 bytes.
    EXPECT_FALSE(UncompressedBytes(24, 56174, 39733));   // A0 at 1200 dpi leaves 32 bits
    EXPECT_EQ(UncompressedBytes(1, 1000, 1000), 125000.0);
    // Format names match without regard to case, and an unknown name falls back to four depths, 4
    // bits among them.
    EXPECT_EQ(OfferedRasterBits("jpeg file interchange format"), std::vector<int>{24});
    EXPECT_EQ(OfferedRasterBits("Tagged Image File Format"), (std::vector<int>{1, 8, 24}));
    EXPECT_EQ(OfferedRasterBits("Some Other Format"), (std::vector<int>{1, 4, 8, 24}));
}

// The frame reads the save filters when it is made: the engine must be on before.
struct EngineOn {
    EngineOn() { SetRxEngineEnabled(true); }
};

class SaveAsFrame : public ::testing::Test {
protected:
    // The user locale outlives a test and the one above ends on English, so it is set again here.
    // This runs after the frame is constructed but before a setting is shown.
    void SetUp() override { ui::setUserLocale(QLocale::c()); }
    // The frame keeps the pointer and SaveSaveAsSetting writes through it, so s has to live until
    // the last save that is meant for it.
    void show(TSaveAsSetting& s)
    {
        frame.SetSaveAsSetting(&s);
        frame.ShowSaveAsSetting();
    }
    QStringList rasterTypes() const
    {
        QStringList out;
        for (int i = 0; i < frame.cbRasterTypes->count(); ++i)
            out << frame.cbRasterTypes->itemText(i);
        return out;
    }
    // When the name is missing, ASSERT_GE leaves just this helper; the calling test goes on with
    // the old selection.
    void selectSize(const char* name)
    {
        const int i = frame.cbSizeFormats->findText(name);
        ASSERT_GE(i, 0) << name;
        frame.cbSizeFormats->setCurrentIndex(i);
    }
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand to make the frame react.
    void selectFormat(const char* name)
    {
        frame.cbFormat->setCurrentIndex(frame.cbFormat->findText(name));
        frame.cbFormat->activated(frame.cbFormat->currentIndex());
    }

    // Members are constructed in declaration order, so this one has to stay above frame.
    EngineOn engineOn;
    TFraSaveAsSettings frame;
};

TEST_F(SaveAsFrame, PaperSizesShowInTheUnitWithOrientationAndTheNote)
{
    TSaveAsSetting s;
    s.Setdpi(300);
    s.Setbpp(24);
    s.SetCurrentSaveAsFormat("Tagged Image File Format");
    show(s);
    struct Case {
        const char* size;
        QRadioButton* unit;
        const char* width;
        const char* height;
        bool portrait;
    };
    // Dots follow the round-up rule, 420 / 25.4 * 300 = 4960.6 giving 4961, while inches show two
    // decimals, 210 / 25.4 giving 8.27. The A3 entry is wider than high and so is not portrait.
    const Case cases[] = {
        {"ISO A4 (210 x 297 mm)", frame.rbDots, "2481", "3508", true},
        {"ISO A3 (420 x 297 mm)", frame.rbDots, "4961", "3508", false},
        {"ISO A4 (210 x 297 mm)", frame.rbMm, "210", "297", true},
        {"ISO A4 (210 x 297 mm)", frame.rbInch, "8.27", "11.69", true},
    };
    for (const Case& c : cases) {
        c.unit->click();
        selectSize(c.size);
        EXPECT_EQ(frame.EditWidth->text(), c.width) << c.size;
        EXPECT_EQ(frame.EditHeight->text(), c.height) << c.size;
        EXPECT_EQ(frame.rbPortrait->isChecked(), c.portrait) << c.size;
        EXPECT_FALSE(frame.EditWidth->isEnabled()) << "a paper size is not typed";
        EXPECT_TRUE(frame.rbLandscape->isEnabled()) << "a paper size may be turned";
    }
    frame.rbDots->click();
    selectSize("ISO A0 (1189 x 841 mm)");
    // A0 at 300 dpi is 14044 x 9934 dots, and 3 bytes a dot make 418539288 bytes.
    EXPECT_EQ(frame.edFileSize->text(), "399.15 MB");
    frame.editDPI->setText("1200");
    EXPECT_EQ(frame.EditWidth->text(), "56174");
    // These are the dimensions for which UncompressedBytes gives no value, so the note shows a
    // fixed text in place of a figure.
    EXPECT_EQ(frame.edFileSize->text(), "Larger than 256 MB");
}

TEST_F(SaveAsFrame, RasterTypesFollowTheFormatAndKeepTheChoiceWhenOffered)
{
    TSaveAsSetting s;
    s.Setbpp(24);
    s.SetCurrentSaveAsFormat("Tagged Image File Format");
    show(s);
    EXPECT_EQ(rasterTypes(), QStringList({"(1 bit) Monochrome", "(8 bit) 256 colors", "(24 bit) True color"}));
    // Both formats offer 24 bit, so that choice must survive the list being rebuilt twice.
    selectFormat("JPEG File Interchange Format");
    EXPECT_EQ(rasterTypes(), QStringList{"(24 bit) True color"});
    selectFormat("Tagged Image File Format");
    EXPECT_EQ(rasterTypes().size(), 3);
    EXPECT_EQ(frame.cbRasterTypes->currentText(), "(24 bit) True color");

    // Vector output lists the vector formats and locks the raster settings.
    frame.cbRasterize->click();
    EXPECT_EQ(frame.cbFormat->itemText(0), "Acrobat PDF");
    EXPECT_EQ(frame.cbFormat->findText("Scalable Vector Graphics") >= 0, true);
    EXPECT_FALSE(frame.gbRasterSettings->isEnabled());
    // No vector format was picked by hand, so the save takes the entry the list starts with.
    frame.SaveSaveAsSetting();
    EXPECT_FALSE(s.Rasterize());
    EXPECT_EQ(s.CurrentSaveAsFormat(), "Acrobat PDF");
}

TEST_F(SaveAsFrame, CustomSizesKeepTheirUnitAndTheAspectRatio)
{
    struct Case {
        const char* what;
        int dpi, width, height;
        const char* selected;
        int savedWidth, savedHeight;
    };
    const Case cases[] = {
        // Through whole millimetres 1025 dots at 50 dpi would come back as 1026.
        {"dots kept at a low resolution", 50, 1025, 769, "Custom size", 1025, 769},
        {"A4 in dots one short of the paper stays custom", 300, 2480, 3508, "Custom size", 2480, 3508},
        {"A4 exactly in dots selects the paper", 300, 2481, 3508, "ISO A4 (210 x 297 mm)", 2481, 3508},
    };
    // In the first case a detour through millimetres would go 1025 / 50 * 25.4 = 520.7, up to 521
    // mm, and back to 1025.6 dots, so the stored dots must be kept as they are. A paper is
    // recognised by its exact dots, which is why 2480 misses the 2481 of A4.
    for (const Case& c : cases) {
        TSaveAsSetting s;
        s.Setdpi(c.dpi);
        s.SetWidth(c.width);
        s.SetHeight(c.height);
        show(s);
        EXPECT_EQ(frame.cbSizeFormats->currentText(), c.selected) << c.what;
        frame.SaveSaveAsSetting();
        EXPECT_EQ(s.Width(), c.savedWidth) << c.what;
        EXPECT_EQ(s.Height(), c.savedHeight) << c.what;
    }

    // Typed in millimetres at 300 dpi: saved as the dots of those millimetres.
    TSaveAsSetting s;
    s.Setdpi(300);
    show(s);
    frame.rbMm->click();
    frame.EditWidth->setText("100");
    frame.EditHeight->setText("50");
    // SelectedSize is in the unit shown, here millimetres. The save converts to dots, giving 1182
    // x 591.
    EXPECT_EQ(frame.SelectedSize()->Width, 100);
    frame.SaveSaveAsSetting();
    EXPECT_EQ(s.Width(), MmToDots(300, 100));
    EXPECT_EQ(s.Height(), MmToDots(300, 50));

    // Keeping the aspect ratio turns the smaller side into "1"; typing the other side keeps it.
    frame.rbDots->click();
    frame.EditWidth->setText("1000");
    frame.EditHeight->setText("600");
    frame.cbMaintainRatio->click();
    EXPECT_EQ(frame.EditHeight->text(), "1");
    frame.EditHeight->setText("800");
    EXPECT_EQ(frame.EditWidth->text(), "1");
    // The 1 marks the side left open by the kept ratio, and it is saved as 1 too. The size note
    // counts the typed side for both directions: 800 * 800 / 8 = 80000 bytes, or 78.1 kB.
    EXPECT_EQ(frame.SelectedSize()->Width, 1);
    EXPECT_EQ(frame.edFileSize->text(), "78.1 kB");   // 800 x 800 dots at 1 bit
    frame.SaveSaveAsSetting();
    EXPECT_EQ(s.Width(), 1);
    EXPECT_EQ(s.Height(), 800);
    EXPECT_TRUE(s.MaintainAspectRatio());
}

TEST_F(SaveAsFrame, DocumentSizeLocksTheSizeAndReadOnlyLocksEverything)
{
    TSaveAsSetting s;
    s.SetUseDocumentSize(true);
    show(s);
    // No entry is selected while the document's own size is used; clearing the box brings back a
    // custom size that can be typed.
    EXPECT_EQ(frame.cbSizeFormats->currentIndex(), -1);
    EXPECT_FALSE(frame.cbSizeFormats->isEnabled());
    EXPECT_FALSE(frame.grpFormat->isEnabled());
    frame.cbUseDocumentSize->click();
    EXPECT_EQ(frame.cbSizeFormats->currentText(), "Custom size");
    EXPECT_TRUE(frame.EditWidth->isEnabled());

    TFraSaveAsSettings locked;
    locked.SetIsReadOnly(true);
    locked.SetSaveAsSetting(&s);
    locked.ShowSaveAsSetting();
    for (QWidget* w : std::initializer_list<QWidget*>{locked.cbFormat, locked.cbRasterize, locked.editDPI,
                                                      locked.EditWidth, locked.cbSizeFormats})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
}

// Answers the dialog by pressing one of its buttons and reports whether that closed it.
int pressAndReport(const ui::ModalRequest& r, bool ok, bool* closed)
{
    // The cast is unchecked, so this helper fits only scripts that run while the save-as dialog is
    // the one opened.
    auto* d = static_cast<TFrmSaveAsSettings*>(r.dialog);
    *closed = false;
    const QMetaObject::Connection c = QObject::connect(d, &QDialog::finished, [closed] { *closed = true; });
    (ok ? d->btnOk : d->btnCancel)->click();
    // The same dialog may be pressed twice, as when a refused OK is followed by Cancel, so the
    // connection is dropped to keep handlers from piling up on it.
    QObject::disconnect(c);
    return !*closed ? ui::mrNone : ok ? ui::mrOk : ui::mrCancel;
}

TEST(SaveAsDialog, OkChecksTheFieldsCancelAlwaysClosesAndOnlyOkEdits)
{
    // The dialog contains the same frame, so the engine has to be on before the module opens it.
    SetRxEngineEnabled(true);
    TdmSaveAsSetting& module = GetSaveAsSettingsModule();
    TSaveAsSetting s;
    s.Setdpi(200);

    bool closed = false;
    {
        // An empty resolution: OK names it and stays open, Cancel closes and changes nothing.
        MessageScript boxes(ui::MessageBoxes(), std::vector<int>{ui::mrOk});
        // The lambda runs in place of the modal loop, and the value it returns serves as the
        // dialog's result.
        ui::Script<ui::ModalRequest, int> run(ui::ModalDialogs(), [&](const ui::ModalRequest& r) {
            auto* d = static_cast<TFrmSaveAsSettings*>(r.dialog);
            EXPECT_EQ(r.title, "Convert settings");
            d->FraSaveAsSettings->editDPI->clear();
            pressAndReport(r, true, &closed);
            EXPECT_FALSE(closed);
            return pressAndReport(r, false, &closed);
        });
        EXPECT_FALSE(module.ShowSaveAsSettingsDlg(s));
        EXPECT_TRUE(closed);
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Value for DPI is not valid. Must be an integer");
        EXPECT_EQ(s.dpi(), 200);
    }
    {
        // No message box is scripted here, because valid fields must let OK close the dialog
        // without one.
        ui::Script<ui::ModalRequest, int> run(ui::ModalDialogs(), [&](const ui::ModalRequest& r) {
            static_cast<TFrmSaveAsSettings*>(r.dialog)->FraSaveAsSettings->editDPI->setText("400");
            return pressAndReport(r, true, &closed);
        });
        EXPECT_TRUE(module.ShowSaveAsSettingsDlg(s));
        EXPECT_EQ(s.dpi(), 400);
        EXPECT_TRUE(s.HasChanged());
    }
}

}  // namespace
