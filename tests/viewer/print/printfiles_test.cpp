/*
 * Runs lists of drawings and mail messages through TdmoPrint and checks which PDFs appear, which
 * prompts are shown and how a run ends. Batch makes a temporary folder and points VELMOR_PDF_DIR
 * at it, so the names of the printed files are the evidence the tests read back. PrintDialogAnswer
 * has to be alive when a run starts, because its script answers the modal print dialog. The tests
 * steer a run through OnFileProgress and OnError, whose abort flags can end it early.
 */
#include "viewer/print/dmoprint.h"

#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/engine/fixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/formprintdialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QWidget>

#include <fstream>
#include <stdexcept>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;
using ModalScript = ui::Script<ui::ModalRequest, int>;

// A folder for the documents and the PDF printer's files.
struct Batch {
    // Members are initialised in this order: env reads dir.c_str(), so dir has to come first, and
    // module is built with the variable already set and destroyed before it is restored.
    std::filesystem::path dir = testsupport::makeTempDir("batch");
    testsupport::ScopedEnv env{"VELMOR_PDF_DIR", dir.c_str()};
    TdmoPrint module;

    QString path(const char* name) const { return pfx::path(dir, name); }
    QString drawing(const char* name) const
    {
        const QString file = path(name);
        pfx::writeLinedDrawing(file);
        return file;
    }
    QString mail(const char* name, const char* subject) const
    {
        const QString file = path(name);
        // The temporary stream is closed at the end of this statement, so the message is complete
        // on disk when the path is returned. Binary mode keeps the CRLF line ends as written.
        std::ofstream(file.toStdString(), std::ios::binary)
            << "From: a@example.com\r\nSubject: " << subject << "\r\n\r\nsee the plan\r\n";
        return file;
    }
    QStringList printed() const
    {
        QStringList files = QDir(QString::fromStdString(dir.string())).entryList({"*.pdf"}, QDir::Files);
        // This sort compares character codes, and a space comes before a dot, so "one (2).pdf"
        // stands ahead of "one.pdf" in the expected lists.
        files.sort();
        return files;
    }
};

// Answers the print dialog: shown (so it lists its settings), then OK or Cancel.
struct PrintDialogAnswer {
    bool ok = true;
    int shown = 0;
    QStringList listed;
    // The lambda holds this, so the object must stay where it was built. ok is read when the
    // dialog appears, which lets a test change it after construction but before the run.
    ModalScript script{ui::ModalDialogs(), [this](const ui::ModalRequest& r) -> int {
                           auto* d = qobject_cast<TFrmPrintDialog*>(r.dialog);
                           // Any other modal dialog is cancelled and not counted in shown.
                           if (!d)
                               return ui::mrCancel;
                           ++shown;
                           d->show();
                           for (int i = 0; i < d->cbxPrintSettings->count(); ++i)
                               listed << d->cbxPrintSettings->itemText(i);
                           if (!ok) {
                               d->hide();
                               return ui::mrCancel;
                           }
                           // The click runs the dialog's own handling of OK, and the result it
                           // leaves decides the answer below, not the click itself.
                           for (QPushButton* b : d->findChildren<QPushButton*>())
                               if (b->text() == QLatin1String("OK"))
                                   b->click();
                           d->hide();
                           return d->result() == QDialog::Accepted ? ui::mrOk : ui::mrCancel;
                       }};
};

}  // namespace

TEST(PrintFiles, AbortBeforeTheSecondFilePrintsOnlyTheFirst)
{
    Batch b;
    const QStringList files{b.drawing("one.dxf"), b.drawing("two.dxf"), b.drawing("three.dxf")};
    QStringList asked;
    b.module.OnFileProgress = [&](const QString& f, bool& abort) {
        asked << f;
        // The current file is already in the list, so the size is 2 while two.dxf is being asked
        // about; it is refused before it prints and three.dxf is not reached.
        abort = asked.size() == 2;
    };
    PrintDialogAnswer answer;
    EXPECT_FALSE(b.module.PrintFiles(files));
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(asked, files.mid(0, 2));
    EXPECT_EQ(b.printed(), QStringList{"one.pdf"});

    asked.clear();
    b.module.OnFileProgress = [&](const QString& f, bool&) { asked << f; };
    EXPECT_TRUE(b.module.PrintFiles(files));
    EXPECT_EQ(asked, files);
    // one.pdf is still there from the first run, so the same drawing now prints as "one (2).pdf"
    // and the folder holds four files.
    EXPECT_EQ(b.printed(), (QStringList{"one (2).pdf", "one.pdf", "three.pdf", "two.pdf"}));
}

TEST(PrintFiles, CancellingTheDialogOpensNothing)
{
    Batch b;
    int asked = 0;
    // A count that stays 0 shows that Cancel ends the run before the first file is announced.
    b.module.OnFileProgress = [&](const QString&, bool&) { ++asked; };
    PrintDialogAnswer answer;
    answer.ok = false;
    EXPECT_FALSE(b.module.PrintRxFiles({b.drawing("one.dxf")}));
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(b.printed().isEmpty());
}

// A file that does not open goes to OnError, and the run goes on unless it answers Abort;
// without a handler the error leaves the run, which still clears what it set up.
TEST(PrintFiles, AFailingFileGoesToTheErrorHandlerOrEndsTheRun)
{
    Batch b;
    const QString missing = b.path("missing.dxf");
    const QStringList files{b.drawing("one.dxf"), missing, b.drawing("two.dxf")};
    PrintDialogAnswer answer;
    QStringList failed;
    b.module.OnError = [&](const QString& f, bool&) { failed << f; };
    // The handler leaves its abort flag alone, so the run counts as completed although one file
    // failed.
    EXPECT_TRUE(b.module.PrintRxFiles(files));
    EXPECT_EQ(failed, QStringList{missing});
    EXPECT_EQ(b.printed(), (QStringList{"one.pdf", "two.pdf"}));

    b.module.OnError = [&](const QString&, bool& abort) { abort = true; };
    EXPECT_FALSE(b.module.PrintRxFiles(files));
    EXPECT_EQ(b.printed().size(), 3);   // one (2).pdf, then the run ended

    b.module.OnError = nullptr;
    EXPECT_ANY_THROW(b.module.PrintRxFiles(files));
    // one.dxf printed once more before missing.dxf threw, which takes the count from 3 to 4;
    // two.dxf was not reached.
    EXPECT_EQ(b.printed().size(), 4);
    EXPECT_FALSE(b.module.OnDeactivate);
    EXPECT_FALSE(GetPrintSettingsModule().HasOnProjectPrintSettingsFileName());
}

TEST(PrintFiles, TheRunListsTheProjectSettingsItWasGiven)
{
    Batch b;
    const QString project = b.path("project.xml");
    XmlDocument xml;
    // The project file holds one named setting, and finding that name in the dialog's list proves
    // that the run loaded the file.
    GetPrintConfiguration(xml).PrintSettings().Add().Setname("Project A3");
    xml.SaveToFile(project);
    b.module.ProjectPrintSettingsFileName = project;
    PrintDialogAnswer answer;
    EXPECT_TRUE(b.module.PrintRxFiles({b.drawing("one.dxf")}));
    EXPECT_TRUE(answer.listed.contains("Project A3")) << answer.listed.join(',').toStdString();
    // The name is expected to be set for the length of the run and to be empty again afterwards.
    EXPECT_EQ(GetPrintSettingsModule().ProjectPrintSettingsFileName(), QString());
}

TEST(PrintFiles, MixedListsPrintDrawingsThenMessagesAndNameWhatTheyLeaveOut)
{
    // printed is compared with the sorted folder listing, so its names have to be given in that
    // order.
    struct Case {
        const char* what;
        bool withDrawing, withText, ok;
        QStringList printed;
        bool unsupported;
    };
    const Case cases[] = {
        {"drawing, message, rich text", true, true, true, {"plan.pdf", "site visit.pdf"}, true},
        {"messages only still ask", false, false, true, {"site visit.pdf"}, false},
        {"cancel cancels the messages", true, true, false, {}, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps earlier PDFs from adding a " (2)" to the expected
        // names.
        Batch b;
        QStringList files;
        if (c.withDrawing)
            files << b.drawing("plan.dxf");
        // The PDF of a message takes its name from the subject, so visit.eml comes out as "site
        // visit.pdf".
        files << b.mail("visit.eml", "site visit");
        if (c.withText) {
            std::ofstream(b.path("notes.rtf").toStdString()) << "{\\rtf1 notes}";
            files << b.path("notes.rtf");
        }
        PrintDialogAnswer answer;
        answer.ok = c.ok;
        MessageScript boxes(ui::MessageBoxes(), {ui::mrOk});
        QWidget parent;
        b.module.PrintMixedFiles(&parent, files);
        EXPECT_EQ(answer.shown, 1) << c.what;
        EXPECT_EQ(b.printed(), c.printed) << c.what;
        // This has to stop the test on a mismatch, since Shown()[0] below needs an entry to exist.
        ASSERT_EQ(boxes.Shown().size(), c.unsupported ? 1u : 0u) << c.what;
        if (c.unsupported) {
            EXPECT_EQ(boxes.Shown()[0].text, "Some file formats has no print support");
        }
    }
}

// One file prints in the layout the viewer shows; with several, or without a layout from the
// viewer, each prints in its own (the model space of this drawing holds the text "Plan").
TEST(PrintFiles, ASingleFilePrintsTheViewersLayout)
{
    struct Case {
        int layout;
        int files;
        bool planText;
    };
    // The layout -1 means that the viewer gave none. The last two cases share layout 1 and differ
    // in the number of files, so the text coming back with two files shows that the viewer's
    // layout was ignored.
    for (const Case& c : {Case{-1, 1, true}, Case{1, 1, false}, Case{1, 2, true}}) {
        Batch b;
        const QString first = b.path("first.dxf"), second = b.path("second.dxf");
        fx::writeFile(first, fx::layeredDxf());
        fx::writeFile(second, fx::layeredDxf());
        b.module.ActiveLayoutInViewer = c.layout;
        PrintDialogAnswer answer;
        ASSERT_TRUE(b.module.PrintRxFiles(c.files == 1 ? QStringList{first} : QStringList{first, second}));
        const QString pdf = b.path("first.pdf");
        // The "-" makes pdftotext write to standard output, which is what run() returns.
        EXPECT_EQ(pfx::run("pdftotext", {pdf, "-"}).contains("Plan"), c.planText)
            << "layout " << c.layout << ", files " << c.files;
    }
}
