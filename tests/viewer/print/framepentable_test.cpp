/*
 * Drives the pen table frame and its dialog through their real widgets and checks the result in
 * the tree, the table object and the registry. Scripts stand in for the user: each is set up
 * before the click that opens a modal, message or file dialog, supplies the answer, and records
 * what was shown. The frame works on a table passed by pointer, so edits made in widgets are read
 * back from the caller's own table. Later cases carry the pens through an XML file, the registry
 * and the installed command entry.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/ui/colorbox.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "tests/support/sandbox.h"
#include "viewer/print/framepentable.h"
#include "viewer/services/vmlistviewex.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/commandentries.h"

namespace {

using ui::Script;

// Reads one column of the top-level rows in display order, so comparing the list checks order as
// well as content.
QStringList column(const TFraPenTable& f, int c)
{
    QStringList out;
    for (int i = 0; i < f.lwPens->topLevelItemCount(); ++i)
        out << f.lwPens->topLevelItem(i)->text(c);
    return out;
}

// Answers "Add Pen" with the number given.
int answerAddPen(const ui::ModalRequest& r, const QString& number)
{
    // Any other dialog casts to null and is cancelled, so the click still returns and the test
    // fails on its expectations instead of crashing.
    auto* d = qobject_cast<TFrmAddPen*>(r.dialog);
    if (!d)
        return ui::mrCancel;
    d->EditPenNumber->setText(number);
    return ui::mrOk;
}

TEST(FilterPenNumberKey, Table)
{
    // The C locale separates decimals with a point and German with a comma, so every row runs
    // against both separators.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German)}) {
        ui::setUserLocale(locale);
        const QChar sep = ui::decimalSeparator();
        // A null QChar means the key is swallowed. A typed point comes out as the locale's
        // separator: after "12" it gives "," in German. A second separator is refused, and a minus
        // passes only at position 0 of a text that has none; nothing may go in front of an
        // existing minus.
        struct {
            QChar key;
            const char* text;
            int cursor;
            QChar out;
        } cases[] = {
            {u'7', "12", 2, u'7'},     {u'\b', "12", 2, u'\b'},   {u'.', "12", 2, sep},
            {sep, "12", 1, sep},       {u'.', "1.5", 3, QChar()}, {u'-', "12", 0, u'-'},
            {u'-', "12", 1, QChar()},  {u'-', "-12", 0, QChar()}, {u'.', "-12", 0, QChar()},
            {u'x', "12", 2, QChar()},  {u' ', "", 0, QChar()},
        };
        for (const auto& c : cases) {
            // Under German "1.5" becomes "1,5"; without this the row for a second separator would
            // hold no separator to collide with.
            const QString text = QString::fromLatin1(c.text).replace(u'.', sep);
            EXPECT_EQ(FilterPenNumberKey(c.key, text, c.cursor), c.out)
                << locale.name().toStdString() << " '" << QString(c.key).toStdString() << "' in " << c.text;
        }
    }
    // The user locale is shared state that outlives the test, so it is set to C again for whatever
    // runs next.
    ui::setUserLocale(QLocale::c());
}

// Gives the tests a frame showing pens 1, 3 and 7, each 0.5 wide and with no colour set. The table
// is declared before the frame, so it is destroyed after it and the pointer held by the frame
// stays valid.
struct PenFrame : ::testing::Test {
    TPenTable table;
    TFraPenTable frame;
    void SetUp() override
    {
        for (int n : {1, 3, 7})
            table.AddPen(n)->SetWidth(0.5);
        frame.SetPenTable(&table);
        // The buttons are disabled without this, and click() on a disabled button does nothing.
        frame.SetUsePenTable(true);
    }
};

TEST_F(PenFrame, AddsInOrderAndRefusesDuplicates)
{
    EXPECT_EQ(column(frame, 0), (QStringList{"1", "3", "7"}));
    {
        QString proposed;
        // The inner block ends this script before the next one for the same kind of dialog is set
        // up.
        Script<ui::ModalRequest, int> add(ui::ModalDialogs(), [&](const ui::ModalRequest& r) {
            proposed = qobject_cast<TFrmAddPen*>(r.dialog)->EditPenNumber->text();
            return answerAddPen(r, "5");
        });
        frame.btnAdd->click();
        // The proposal is one above the highest number, 7 + 1, not the first gap at 2.
        EXPECT_EQ(proposed, "8");
    }
    EXPECT_EQ(column(frame, 0), (QStringList{"1", "3", "5", "7"}));
    // The new pen goes between 3 and 7 and becomes the current row, ready for editing.
    EXPECT_EQ(frame.lwPens->currentItem()->text(0), "5");
    EXPECT_EQ(column(frame, 1)[2], "Default");
    EXPECT_FALSE(frame.HasChanged());   // adding is not an edit of the table's values

    Script<ui::ModalRequest, int> again(ui::ModalDialogs(), [](const ui::ModalRequest& r) { return answerAddPen(r, "3"); });
    // Two answers are queued, one for the duplicate number and one for the text that is no number.
    Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk, ui::mrOk});
    frame.btnAdd->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "A pen with that number already exists in the pen table");
    EXPECT_EQ(table.Count(), 4);
    // A number that is no integer reaches the error report; nothing is added.
    Script<ui::ModalRequest, int> bad(ui::ModalDialogs(), [](const ui::ModalRequest& r) { return answerAddPen(r, "x"); });
    frame.btnAdd->click();
    EXPECT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(table.Count(), 4);

    // Removal acts on the current row; row 0 is pen 1.
    frame.lwPens->setCurrentItem(frame.lwPens->topLevelItem(0));
    frame.btnRemove->click();
    EXPECT_EQ(column(frame, 0), (QStringList{"3", "5", "7"}));
}

TEST_F(PenFrame, EditsTheSelectedPen)
{
    frame.lwPens->setCurrentItem(frame.lwPens->topLevelItem(1));   // pen 3, colour "Default"
    EXPECT_EQ(frame.clxPenColor->currentText(), "Default");
    frame.cbxPenWidth->lineEdit()->setText("0.7");
    // Qt emits textEdited only for typing, not for setText, so the signal is raised by hand.
    frame.cbxPenWidth->lineEdit()->textEdited("0.7");
    // Pen() takes a position, not a pen number: position 1 holds pen 3.
    EXPECT_EQ(table.Pen(1)->Width(), 0.7);
    EXPECT_TRUE(frame.HasChanged());
    frame.cbxPenWidth->lineEdit()->textEdited("");
    // An empty width is kept as -1, which cannot be mistaken for a real width such as 0.
    EXPECT_EQ(table.Pen(1)->Width(), -1);

    const int red = frame.clxPenColor->findText("Red");
    frame.clxPenColor->setCurrentIndex(red);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user.
    frame.clxPenColor->activated(red);
    // Red sits in the lowest byte, so pure red is 0x0000FF and the tree shows it as decimal 255.
    EXPECT_EQ(table.Pen(1)->Color(), 0x0000FF);
    EXPECT_EQ(column(frame, 2)[1], "255");
    frame.clxPenColor->setCurrentIndex(1);
    frame.clxPenColor->activated(1);
    // -1 lies outside the colour range, so it stays distinct from black, which is 0.
    EXPECT_EQ(table.Pen(1)->Color(), -1);
}

TEST_F(PenFrame, ScaleFallsBackToOne)
{
    for (const char* text : {"", "-", "2.5", "0,25"}) {
        frame.cbxPenScale->setEditText(text);
        frame.SavePenTableSettings();
        // Both "," and "." work as the decimal sign, while empty text and a lone minus give 1. The
        // expected values are exact in binary, so plain equality holds.
        const double expect = QString(text) == "2.5" ? 2.5 : QString(text) == "0,25" ? 0.25 : 1;
        EXPECT_EQ(table.Scale(), expect) << text;
    }
}

TEST_F(PenFrame, ExportsAndImportsThePens)
{
    const auto dir = testsupport::makeTempDir("pens");
    // Export writes the extension in lower case, so the two names differ only there. The check
    // that the asked name is absent needs a file system that tells case apart.
    const QString asked = QString::fromStdString((dir / "pens.XML").string());
    const QString written = QString::fromStdString((dir / "pens.xml").string());
    {
        QFile f(written);   // other settings in the file stay
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\"?><Velmor_Desktop_Configuration><UsePenTableOnScreen>False</UsePenTableOnScreen>"
                "</Velmor_Desktop_Configuration>");
    }
    {
        Script<ui::FileRequest, ui::FileResult> save(ui::FileDialogs(), {ui::FileResult{true, {asked}, 1}});
        frame.btnExport->click();
        ASSERT_EQ(save.Shown().size(), 1u);
        EXPECT_EQ(save.Shown()[0].title, "Select filename and path to export pens to");
    }
    EXPECT_FALSE(QFile::exists(asked));
    QFile f(written);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray xml = f.readAll();
    EXPECT_TRUE(xml.contains("<UsePenTableOnScreen>False</UsePenTableOnScreen>")) << xml.toStdString();
    EXPECT_EQ(xml.count("<Pen>"), 3) << xml.toStdString();

    TPenTable other;
    // Scale, units and monochrome are set before the import and must survive it: importing
    // replaces the pens alone.
    other.SetScale(4);
    other.SetUnits(1);
    other.SetMonochrome(true);
    TFraPenTable second;
    second.SetPenTable(&other);
    second.SetUsePenTable(true);
    Script<ui::FileRequest, ui::FileResult> open(ui::FileDialogs(), {ui::FileResult{true, {written}, 1}});
    second.btnImport->click();
    EXPECT_EQ(column(second, 0), (QStringList{"1", "3", "7"}));
    EXPECT_EQ(second.cbxPenScale->currentText(), "4");
    EXPECT_EQ(second.cbxPenUnits->currentText(), "inch");
    EXPECT_TRUE(second.cxMonochrome->isChecked());
    // A file that is no settings file is reported, the pens stay.
    QFile junk(QString::fromStdString((dir / "junk.xml").string()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("<not xml");
    // Closing flushes the text to disk before the import reads it.
    junk.close();
    Script<ui::FileRequest, ui::FileResult> openJunk(ui::FileDialogs(), {ui::FileResult{true, {junk.fileName()}, 1}});
    Script<ui::MessageRequest, int> boxes(ui::MessageBoxes(), {ui::mrOk});
    second.btnImport->click();
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(other.Count(), 3);
}

TEST_F(PenFrame, RegistryStoreLoadAndDelete)
{
    // The change matters: StoreSettings writes the table for a changed frame and deletes the
    // stored one for an unchanged frame.
    frame.cbxPenScale->setEditText("2");
    EXPECT_TRUE(frame.HasChanged());
    frame.StoreSettings();
    // The caller owns the returned table; a null pointer means none is stored.
    std::unique_ptr<TPenTable> stored(TVelmorViewerRegister().PenTable());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Count(), 3);
    EXPECT_EQ(stored->Scale(), 2);

    // No table is attached here, so the rows checked below can come only from the registry.
    TFraPenTable loaded;
    int raised = 0;
    loaded.OnLoadRegSettings = [&](QObject* sender) { raised += sender == &loaded; };
    loaded.LoadSettings();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(column(loaded, 0), (QStringList{"1", "3", "7"}));

    loaded.StoreSettings();   // nothing changed: the stored table goes
    EXPECT_EQ(TVelmorViewerRegister().PenTable(), nullptr);
}

TEST_F(PenFrame, ReadOnlyDisablesEverything)
{
    EXPECT_TRUE(frame.btnAdd->isEnabled());
    frame.SetIsReadOnly(true);
    for (QWidget* w : std::initializer_list<QWidget*>{frame.cxUsePenTable, frame.cbxPenUnits, frame.cbxPenScale,
                                                      frame.cxMonochrome, frame.lwPens, frame.btnAdd, frame.btnRemove,
                                                      frame.btnExport, frame.btnImport, frame.cbxPenWidth,
                                                      frame.clxPenColor})
        EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
    // Clearing read-only does not enable the controls again.
    frame.SetIsReadOnly(false);
    EXPECT_FALSE(frame.cxUsePenTable->isEnabled());
    // Without "Use pen table" nothing is editable either.
    TFraPenTable unused;
    EXPECT_FALSE(unused.btnAdd->isEnabled());
}

TEST(PenTableDialog, TheCommandEntryEditsTheTable)
{
    // Fills the command entry called below; the call has to come after it.
    InstallPenTableDialog();
    TPenTable table;
    table.AddPen(2);
    TPenTableDialogRequest request;
    request.penTable = &table;
    // Starts as false, so the true found afterwards must have come from the dialog.
    request.usePenTable = false;
    request.saveSettingsEnabled = true;
    Script<ui::ModalRequest, int> answer(ui::ModalDialogs(), [](const ui::ModalRequest& r) {
        auto* d = qobject_cast<TFrmPenTable*>(r.dialog);
        if (!d)
            return int(ui::mrCancel);
        d->FraPenTable->SetUsePenTable(true);
        d->FraPenTable->cbxPenScale->setEditText("0.5");
        d->cxSaveSettings->setChecked(true);
        return int(ui::mrOk);
    });
    EXPECT_TRUE(CommandEntries().PenTableDialog(request));
    EXPECT_TRUE(request.usePenTable);
    EXPECT_TRUE(request.saveSettings);
    // After OK the typed scale has reached the caller's table through the pointer in the request.
    EXPECT_EQ(table.Scale(), 0.5);
    // The entries are shared by the whole program, so the installed dialog is taken out again.
    CommandEntries().Reset();
}

}  // namespace
