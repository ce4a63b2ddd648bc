/*
 * Drives the print settings dialog and the dialog for a new setting through their own controls,
 * with settings files in a temporary folder. A test writes the files, points the registry values
 * for the local and common level at them, and then creates and shows the dialog, which lists what
 * it finds there. Nested dialogs and message boxes are answered by scripts, so nothing waits for a
 * user. Results are checked in the controls, in the registry values and in the files read again
 * from disk.
 */
#include "viewer/print/formprintdialog.h"

#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/helplauncher.h"
#include "platform/win/fileattr.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/formnewprintsetting.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/print/frameprinter.h"
#include "viewer/services/vmhelp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;
using ModalScript = ui::Script<ui::ModalRequest, int>;

// One setting to be written to a file. The constructor's defaults let a table name just the fields
// that matter: {"A", "first"} has no printer and is not read-only.
struct Named {
    Named(const char* n, const char* d = "", const char* p = "", bool ro = false)
        : name(QString::fromLatin1(n)), description(QString::fromLatin1(d)), printer(QString::fromLatin1(p)), readOnly(ro)
    {
    }
    QString name, description, printer;
    bool readOnly;
};

// A settings file with these settings; the root or the list marked read-only when asked.
QString settingsFile(const QString& path, const std::vector<Named>& settings, bool listReadOnly = false,
                     bool rootReadOnly = false)
{
    // The marks go into the document before it is saved, since the dialog under test sees the file
    // and not this object.
    XmlDocument xml;
    const IXMLVelmor_Desktop_ConfigurationType root = GetPrintConfiguration(xml);
    for (const Named& n : settings) {
        const IXMLPrintSettingType e = root.PrintSettings().Add();
        e.Setname(n.name);
        e.SetDescription(n.description);
        e.SetPrinter(n.printer);
        // The mark is written only when wanted, so an ordinary setting carries no read-only entry
        // and the dialog has to treat its absence as writable. The list and the root below follow
        // the same rule.
        if (n.readOnly)
            e.SetReadOnly(true);
    }
    if (listReadOnly)
        root.PrintSettings().SetReadOnly(true);
    if (rootReadOnly)
        root.SetReadOnly(true);
    xml.SaveToFile(path);
    return path;
}

// One value of every setting in the file, in file order.
QStringList valuesIn(const QString& path, QString (IXMLPrintSettingType::*value)() const)
{
    // Loads the file afresh instead of asking the dialog, so a value that was changed on screen
    // but not saved does not show up here.
    XmlDocument xml;
    bool missing = false;
    IXMLVelmor_Desktop_ConfigurationType root;
    LoadDesktopConfiguration(xml, path, missing, root);
    QStringList values;
    for (int i = 0; i < root.PrintSettings().Count(); ++i)
        values << (root.PrintSettings()[i].*value)();
    return values;
}

QStringList namesIn(const QString& path) { return valuesIn(path, &IXMLPrintSettingType::name); }

QStringList items(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Imitates a user's choice. Qt emits activated for user interaction alone, not for
// setCurrentIndex, so the signal is sent by hand; without it, code connected to activated would
// not run. The text must be in the list, as findText returns -1 otherwise.
void choose(QComboBox* combo, const QString& text)
{
    combo->setCurrentIndex(combo->findText(text));
    emit combo->activated(combo->currentIndex());
}

// Answers the print dialog (shown, so it lists its settings) and the new-setting dialog with the
// given actions; an action returns the dialog's answer.
struct Dialogs {
    // Both functions are looked up when a dialog appears, not when the script is made, so a test
    // may replace the answer between two clicks. One left empty answers with cancel.
    std::function<int(TFrmPrintDialog&)> print;
    std::function<int(TFrmNewPrintSetting&)> newSetting;
    // The script's lambda holds this, so the object has to stay where it was created. Being
    // declared last, the script is built after the two functions it calls and destroyed before
    // them.
    ModalScript script{ui::ModalDialogs(), [this](const ui::ModalRequest& r) -> int {
                           if (auto* d = qobject_cast<TFrmNewPrintSetting*>(r.dialog)) {
                               d->show();
                               const int result = newSetting ? newSetting(*d) : int(ui::mrCancel);
                               d->hide();
                               return result;
                           }
                           auto* d = qobject_cast<TFrmPrintDialog*>(r.dialog);
                           // A dialog of an unexpected type is cancelled instead of being left
                           // without an answer.
                           if (!d)
                               return ui::mrCancel;
                           d->show();
                           const int result = print ? print(*d) : int(ui::mrCancel);
                           d->hide();
                           return result;
                       }};
};

// Presses the button a user would press, so the dialog's own checks run. The dialog may refuse:
// its result then stays at the initial value, QDialog::Rejected, and the function returns
// mrCancel. A test can thus tell a closed dialog from one kept open without running a modal loop.
int clickOk(QDialog& d)
{
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("OK")) {
            b->click();
            break;
        }
    return d.result() == QDialog::Accepted ? ui::mrOk : ui::mrCancel;
}

// Gives each test its own folder and empty registry values. Both levels are cleared before and
// after, because the values outlive a dialog and a path left behind would bring one test's files
// into the next. A test sets its levels before it creates the dialog.
class PrintDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = QString::fromStdString(testsupport::makeTempDir("dlg").string());
        setLevels(QString(), QString());
        // With no remembered printer or setting, the dialog starts at the first entry of its list;
        // tests that need a remembered one set it themselves.
        Reg.SetCurrPrinter(QString());
        Reg.SetCurrPrintSetting(QString());
    }
    void TearDown() override { setLevels(QString(), QString()); }

    void setLevels(const QString& local, const QString& common)
    {
        Reg.SetPrintSettingsLocal(local);
        Reg.SetPrintSettingsCommon(common);
    }
    QString file(const QString& name) const { return dir + u'/' + name; }

    TVelmorViewerRegister Reg;
    QString dir;
};

}  // namespace

// The dialog type is left alone here, which gives the title for managing settings instead of
// printing. Going from A to the common C and back to the local B shows that source and description
// follow the choice in both directions.
TEST_F(PrintDialog, ListsLocalThenCommonAndShowsWhereASettingComesFrom)
{
    setLevels(settingsFile(file("local.xml"), {{"A", "first"}, {"B", "second"}}),
              settingsFile(file("common.xml"), {{"C", "shared"}}));
    TFrmPrintDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Print Settings");
    dialog.show();
    EXPECT_EQ(items(dialog.cbxPrintSettings), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(dialog.ActivePrintSetting(), "A");
    EXPECT_EQ(dialog.lbSource->text(), "Local");
    EXPECT_EQ(dialog.edPrintDesc->text(), "first");
    EXPECT_FALSE(dialog.ActivePrinter().isEmpty());
    choose(dialog.cbxPrintSettings, "C");
    EXPECT_EQ(dialog.lbSource->text(), "Common");
    EXPECT_EQ(dialog.edPrintDesc->text(), "shared");
    choose(dialog.cbxPrintSettings, "B");
    EXPECT_EQ(dialog.lbSource->text(), "Local");
    EXPECT_EQ(dialog.edPrintDesc->text(), "second");
}

TEST_F(PrintDialog, SaveDeleteAndNewFollowTheFilesAndTheReadOnlyMarks)
{
    // The places where a write can be forbidden: the list, a single setting, the file's attribute,
    // the root of both files, or the dialog as a whole.
    enum Local { Plain, ListReadOnly, SettingReadOnly, FileReadOnly, RootsReadOnly, SettingsReadOnly };
    struct Case {
        Local local;
        bool save, remove, create;
    };
    int n = 0;
    // The three flags are the expected states of Save, Delete and New. Most marks block changes to
    // the existing setting but leave New available, as the common file can still be written.
    // Read-only roots work the other way round: A may be saved and deleted, but neither level
    // takes a new setting.
    for (const Case& c : {Case{Plain, true, true, true}, Case{ListReadOnly, false, false, true},
                          Case{SettingReadOnly, false, false, true}, Case{FileReadOnly, false, false, true},
                          Case{RootsReadOnly, true, true, false}, Case{SettingsReadOnly, false, false, true}}) {
        ++n;
        // Numbered names give each case its own files; reusing one name would make a later case
        // write over the file that an earlier case set read-only.
        const QString local = settingsFile(file(QStringLiteral("l%1.xml").arg(n)), {{"A", "", "", c.local == SettingReadOnly}},
                                           c.local == ListReadOnly, c.local == RootsReadOnly);
        if (c.local == FileReadOnly) {
            // The attribute can be set only after the file has been written, and it leaves the XML
            // itself without any mark.
            ASSERT_TRUE(win::FileSetAttr(QFile::encodeName(local).toStdString(), win::faReadOnly));
        }
        // Just the root mark is passed on to the common file. It has to be on both, since a single
        // writable level would be enough to keep New available.
        setLevels(local, settingsFile(file(QStringLiteral("c%1.xml").arg(n)), {{"C"}}, false, c.local == RootsReadOnly));
        TFrmPrintDialog dialog;
        // Set before the dialog is shown, so the first state of the buttons already reflects it.
        // The files themselves carry no mark in this case.
        dialog.SetSettingsReadOnly(c.local == SettingsReadOnly);
        dialog.show();
        // Stops the test if another entry is active, because the button states below are meant for
        // A.
        ASSERT_EQ(dialog.ActivePrintSetting(), "A");
        EXPECT_EQ(dialog.btnSave->isEnabled(), c.save) << "case " << n;
        EXPECT_EQ(dialog.btnDelete->isEnabled(), c.remove) << "case " << n;
        EXPECT_EQ(dialog.btnNew->isEnabled(), c.create) << "case " << n;
        dialog.hide();
    }
}

// The second of two settings is edited, so a save that always wrote to the first entry, or to
// both, would change "old" and fail.
TEST_F(PrintDialog, SaveWritesTheShownValuesOverTheSetting)
{
    const QString local = settingsFile(file("local.xml"), {{"A", "old"}, {"B", "b"}});
    setLevels(local, QString());
    TFrmPrintDialog dialog;
    dialog.show();
    choose(dialog.cbxPrintSettings, "B");
    dialog.edPrintDesc->setText("new text");
    // QLineEdit emits textEdited for typing but not for setText, so the signal is sent by hand to
    // have the dialog notice the change.
    emit dialog.edPrintDesc->textEdited("new text");
    EXPECT_TRUE(dialog.HasChanged());
    dialog.btnSave->click();
    // Saving also clears the changed state; otherwise the next choice would ask about values that
    // are already in the file.
    EXPECT_FALSE(dialog.HasChanged());
    EXPECT_EQ(valuesIn(local, &IXMLPrintSettingType::Description), (QStringList{"old", "new text"}));
}

TEST_F(PrintDialog, NewProposesTheNextFreeNameAndStoresTheSettingInTheChosenLevel)
{
    // "New" and "New (2)" are both taken, so the first free proposal is "New (3)".
    const QString local = settingsFile(file("local.xml"), {{"New"}, {"New (2)"}});
    const QString common = settingsFile(file("common.xml"), {{"C"}});
    setLevels(local, common);
    TFrmPrintDialog dialog;
    dialog.show();
    Dialogs answers;
    QString proposed;
    // The proposed name is kept for checking after the dialog has gone, and accepted as it is.
    // Choosing the common level shows that the setting goes where the user wants it and not to the
    // level of the entry that was active.
    answers.newSetting = [&](TFrmNewPrintSetting& d) {
        proposed = d.Name();
        d.rbCommon->setChecked(true);
        return clickOk(d);
    };
    dialog.btnNew->click();
    EXPECT_EQ(proposed, "New (3)");
    EXPECT_EQ(namesIn(common), (QStringList{"C", "New (3)"}));
    EXPECT_EQ(namesIn(local), (QStringList{"New", "New (2)"}));
    // The list shows the local settings before the common ones, so the new entry comes after C and
    // not behind "New (2)".
    EXPECT_EQ(items(dialog.cbxPrintSettings), (QStringList{"New", "New (2)", "C", "New (3)"}));
    EXPECT_EQ(dialog.ActivePrintSetting(), "New (3)");
    EXPECT_EQ(dialog.lbSource->text(), "Common");

    // The same script now answers with cancel; neither the file nor the list may gain an entry
    // from a dialog that was merely opened.
    answers.newSetting = [](TFrmNewPrintSetting&) { return int(ui::mrCancel); };
    dialog.btnNew->click();
    EXPECT_EQ(namesIn(common), (QStringList{"C", "New (3)"}));
    EXPECT_EQ(dialog.cbxPrintSettings->count(), 4);
}

// B is chosen before deleting, so the test would notice if the first entry were removed instead.
// The question is asked twice, first refused and then accepted, with the file read after each
// answer.
TEST_F(PrintDialog, DeleteAsksThenSavesTheLevelAndShowsTheFirstEntry)
{
    const QString local = settingsFile(file("local.xml"), {{"A", "a"}, {"B", "b"}});
    setLevels(local, QString());
    TFrmPrintDialog dialog;
    dialog.show();
    choose(dialog.cbxPrintSettings, "B");
    {
        // The block ends this script before the next one is installed, so each click on Delete
        // meets exactly the answer meant for it.
        MessageScript boxes(ui::MessageBoxes(), {ui::mrCancel});
        dialog.btnDelete->click();
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Do you want do delete the selected print setting?");
        EXPECT_EQ(boxes.Shown()[0].buttons, (ui::TMsgDlgButtons{ui::mbOK, ui::mbCancel}));
    }
    EXPECT_EQ(namesIn(local), (QStringList{"A", "B"}));
    {
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        dialog.btnDelete->click();
    }
    EXPECT_EQ(namesIn(local), (QStringList{"A"}));
    // The deleted entry was the active one, so the dialog has to move to another entry and load
    // its values too; the description "a" proves that B's text is gone.
    EXPECT_EQ(items(dialog.cbxPrintSettings), (QStringList{"A"}));
    EXPECT_EQ(dialog.ActivePrintSetting(), "A");
    EXPECT_EQ(dialog.edPrintDesc->text(), "a");
}

// By the time the question appears the combo box already stands on B, so the dialog must still
// know which setting its edits belong to. Both the question and the save refer to A, and B's
// values are shown only afterwards, or they would be stored under A.
TEST_F(PrintDialog, AChangedSettingIsOfferedForSavingBeforeAnotherIsShown)
{
    const QString local = settingsFile(file("local.xml"), {{"A", "a"}, {"B", "b"}});
    setLevels(local, QString());
    TFrmPrintDialog dialog;
    dialog.show();
    dialog.edPrintDesc->setText("changed");
    emit dialog.edPrintDesc->textEdited("changed");
    MessageScript boxes(ui::MessageBoxes(), {ui::mrYes});
    choose(dialog.cbxPrintSettings, "B");
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Configuration for 'A' has changed.\nWould you like to save the configuration?");
    EXPECT_EQ(valuesIn(local, &IXMLPrintSettingType::Description), (QStringList{"changed", "b"}));
    EXPECT_EQ(dialog.edPrintDesc->text(), "b");
}

// In print mode a printer chosen last that is not the setting's switches to the latest values;
// an unchanged OK then keeps the name of the setting last chosen and stores the printer.
TEST_F(PrintDialog, PrintModeSwitchesToTheLatestValuesForAnotherPrinter)
{
    // The setting's printer and the remembered one differ on purpose; this difference is what
    // makes the dialog open with the latest values although A is the remembered setting.
    setLevels(settingsFile(file("local.xml"), {{"A", "a", "Some printer"}}), QString());
    Reg.SetCurrPrintSetting("A");
    Reg.SetCurrPrinter("Another printer");
    TFrmPrintDialog dialog;
    // The type is set before showing, since it decides which entry the dialog starts with.
    dialog.SetDialogType(dtPrint);
    EXPECT_EQ(dialog.windowTitle(), "Print");
    dialog.show();
    EXPECT_EQ(dialog.ActivePrintSetting(), kLatestPrintSetting);
    // The latest values belong to neither settings file, so there is no source to name, nothing to
    // save or delete, and no description to edit.
    EXPECT_TRUE(dialog.lbSource->text().isEmpty());
    EXPECT_FALSE(dialog.btnSave->isEnabled());
    EXPECT_FALSE(dialog.btnDelete->isEnabled());
    EXPECT_FALSE(dialog.edPrintDesc->isEnabled());
    EXPECT_EQ(clickOk(dialog), ui::mrOk);
    // The entry for the latest values must not replace the remembered name, or the next dialog
    // could no longer find its way back to A.
    EXPECT_EQ(Reg.CurrPrintSetting(), "A");
    EXPECT_EQ(Reg.CurrPrinter(), dialog.ActivePrinter());
    // The name stored before is overwritten by the printer the dialog really shows, which is a
    // different one.
    EXPECT_NE(Reg.CurrPrinter(), "Another printer");
}

TEST_F(PrintDialog, OkInPrintModeKeepsTheDialogOpenForPagesOrScalesThatDoNotConvert)
{
    setLevels(settingsFile(file("local.xml"), {{"A"}}), QString());
    struct Case {
        const char* pages;
        const char* dividend;
        const char* divisor;
        // An empty text means that an error box is expected but its wording is not checked.
        const char* message;   // nullptr: the dialog closes
    };
    // Spaces around the hyphen are refused, and "1,,3" fails at the empty item between its commas,
    // which is why the message quotes nothing. The scale rows cover a divisor of 0, a lone minus
    // sign and an empty dividend. The last row, with a semicolon between its items and a scale of
    // 1:20, is accepted.
    for (const Case& c : {Case{"x", "1", "2", "'x' is not a valid page range"},
                          Case{"2 - 4", "1", "2", "'2 - 4' is not a valid page range"},
                          Case{"1,,3", "1", "2", "'' is not a valid page range"},
                          Case{"", "1", "0", ""}, Case{"", "-", "2", ""}, Case{"", "", "2", ""},
                          Case{"1-2;4", "1", "20", nullptr}}) {
        // Cleared for every row, so that an empty value after a refused OK proves that this dialog
        // stored nothing.
        Reg.SetCurrPrinter(QString());
        TFrmPrintDialog dialog;
        dialog.SetDialogType(dtPrint);
        dialog.show();
        dialog.FraPrintAdvanced->FraPrinter->SetRange(QString::fromLatin1(c.pages));
        dialog.FraPrintAdvanced->rbScaleFree->setChecked(true);
        dialog.FraPrintAdvanced->edDividend->setText(QString::fromLatin1(c.dividend));
        dialog.FraPrintAdvanced->edDivisor->setText(QString::fromLatin1(c.divisor));
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        // The refusal's message box is answered by the script during the click, so the result can
        // be read straight afterwards.
        const int result = clickOk(dialog);
        if (!c.message) {
            EXPECT_EQ(result, ui::mrOk) << c.pages;
            EXPECT_TRUE(boxes.Shown().empty());
            EXPECT_EQ(Reg.CurrPrinter(), dialog.ActivePrinter());
            continue;
        }
        // Here mrCancel does not mean that someone cancelled: OK was pressed and the dialog did
        // not accept it.
        EXPECT_EQ(result, ui::mrCancel) << c.pages << " " << c.dividend << ":" << c.divisor;
        ASSERT_EQ(boxes.Shown().size(), 1u) << c.pages;
        EXPECT_EQ(boxes.Shown()[0].type, ui::mtError);
        if (*c.message) {
            EXPECT_EQ(boxes.Shown()[0].text, QString::fromLatin1(c.message));
        }
        EXPECT_TRUE(Reg.CurrPrinter().isEmpty()) << "nothing stored while the dialog stays open";
        dialog.hide();
    }
}

TEST_F(PrintDialog, AFileThatIsNoConfigurationIsNamedWhenTheDialogOpens)
{
    const QString broken = file("broken.xml");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The root element has the right name but nothing is closed, so the file cannot be read as XML
    // at all.
    f.write("<Velmor_Desktop_Configuration><PrintSettings>");
    f.close();
    setLevels(broken, settingsFile(file("common.xml"), {{"C"}}));
    // Installed before the dialog is created, because the warning comes up without any click and
    // needs an answer at once.
    MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
    TFrmPrintDialog dialog;
    dialog.show();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              QStringLiteral("The settings file '%1' does not contain a Velmor desktop configuration.\n"
                             "Saving values to this file overwrites any existing contents in the file.")
                  .arg(broken));
    // The unreadable local file costs only its own entries; the common level is still listed.
    EXPECT_EQ(items(dialog.cbxPrintSettings), (QStringList{"C"}));
}

TEST_F(PrintDialog, HelpOpensEachDialogsTopic)
{
    std::vector<int> contexts;
    // Records the topic numbers instead of opening a help window. The launcher is global and
    // refers to the local vector, so it must be taken out again before the test ends.
    ui::setHelpLauncher([&](const QString&, int context) { contexts.push_back(context); });
    const QString help = file("VelmorDesktopHelp.chm");
    QFile f(help);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("ITSF");
    f.close();
    // Name and extension are passed separately and together give the path of the file just
    // written.
    SetHelpFile(file("VelmorDesktopHelp"), ".chm");
    // The button is found by its full text, including the ampersand that marks the shortcut key.
    // The dialogs need not be shown, since click works on hidden buttons as well.
    auto clickHelp = [](QDialog& d) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == QLatin1String("&Help"))
                b->click();
    };
    TFrmPrintDialog print;
    clickHelp(print);
    TFrmNewPrintSetting newSetting;
    clickHelp(newSetting);
    SetHelpFile(QString(), QString());
    ui::setHelpLauncher({});
    // The order follows the clicks: 67 belongs to the print dialog and 69 to the dialog for a new
    // setting.
    EXPECT_EQ(contexts, (std::vector<int>{67, 69}));
}
