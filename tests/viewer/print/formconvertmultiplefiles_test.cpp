/*
 * Drives the dialog for converting several files through its widgets and, in the last test,
 * through the viewer's Convert command down to the files on disk. The files handed in are filtered
 * into the list, the rasterize box and the format box together decide format, extension and
 * filter, and OK checks the destination folder before the dialog closes. Message boxes, file
 * dialogs and modal dialogs are answered by script objects that work while they are in scope and
 * record what was shown, so nothing waits for a user.
 */
#include "viewer/print/formconvertmultiplefiles.h"

#include "platform/ui/dialogs.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoconvert.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmlistviewex.h"
#include "viewer/view/commandentries.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace {

using MessageScript = ui::Script<ui::MessageRequest, int>;

class ConvertDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRxEngineEnabled(true);
        dir = testsupport::makeTempDir("convertdialog");
        drawing = pfx::path(dir, "lines.dxf");
        pfx::writeLinedDrawing(drawing);
        scan = pfx::path(dir, "scan.png");
        pfx::writeLinedScan(scan);
    }
    static QStringList formats(const TFrmConvertMultipleFiles& d)
    {
        QStringList out;
        for (int i = 0; i < d.cbTargetFileType->count(); ++i)
            out << d.cbTargetFileType->itemText(i);
        return out;
    }

    std::filesystem::path dir;
    QString drawing, scan;
};

TEST_F(ConvertDialog, ListsTheFilesTheEngineReadsAndNamesTheOthers)
{
    const QString empty = pfx::path(dir, "empty.dxf");
    // Opening for writing creates the file, and the temporary object closes it at the end of the
    // statement, which leaves it 0 bytes long.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString page = pfx::path(dir, "page.htm");
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<p>x</p>");
    // Closed before the dialog looks at it, so that the page is refused for its format and not for
    // an empty size.
    f.close();

    TFrmConvertMultipleFiles d(nullptr, nullptr, false);
    MessageScript boxes(ui::MessageBoxes(), std::vector<int>{ui::mrOk});
    // Good and bad files are mixed on purpose: the message names the refused ones in the order
    // given, while the list is sorted, which puts lines.dxf before scan.png.
    d.SetFilesToConvert({scan, empty, page, drawing});
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text,
              "The following files cannot be converted since they do not have the correct file format or\nhave a 0kB "
              "filesize.\nThese will not be added to the list of files to be converted.\n\n" +
                  empty + "\n" + page + "\n");
    QStringList files;
    std::vector<TRxDoc*> docs;
    d.GetFilesToConvert(files, docs);
    EXPECT_EQ(files, QStringList({drawing, scan}));   // sorted by name
    EXPECT_EQ(d.lwFiles->topLevelItem(0)->text(1), QString::fromStdString(dir.string()));

    // Adding again starts in the first row's folder and keeps the rows; one already listed is not doubled.
    ui::Script<ui::FileRequest, ui::FileResult> open(ui::FileDialogs(),
                                                     std::vector<ui::FileResult>{{true, {scan}, 1}});
    d.btnAddFiles->click();
    ASSERT_EQ(open.Shown().size(), 1u);
    EXPECT_EQ(open.Shown()[0].initialDir, QString::fromStdString(dir.string()));
    EXPECT_TRUE(open.Shown()[0].multiSelect);
    EXPECT_EQ(d.lwFiles->topLevelItemCount(), 2);

    EXPECT_FALSE(d.btnRemove->isEnabled());
    d.lwFiles->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(d.btnRemove->isEnabled());
    d.btnRemove->click();
    // The same two containers are passed again and must be refilled, not added to: only the scan
    // is left once the first row, the drawing, is removed.
    d.GetFilesToConvert(files, docs);
    EXPECT_EQ(files, QStringList{scan});
}

TEST_F(ConvertDialog, RasterizeSwitchesTheFormatsAndTheExtensionFollows)
{
    auto setting = std::make_unique<TSaveAsSetting>();
    setting->SetCurrentSaveAsFormat("portable network graphics format");
    // The dialog takes over the settings object, so the test reads it through SaveAsSetting from
    // here on. The stored format is in lower case and still selects its entry, whose own spelling
    // TargetFormat returns.
    TFrmConvertMultipleFiles d(nullptr, std::move(setting), false);
    EXPECT_EQ(d.TargetFormat(), "Portable Network Graphics Format");
    EXPECT_EQ(d.TargetExtension(), "png");
    EXPECT_EQ(d.GetFilterName(), "Velmor PNG");

    d.cbRasterize->click();   // PNG is no vector format: the first one
    EXPECT_EQ(d.TargetFormat(), "Acrobat PDF");
    EXPECT_FALSE(d.SaveAsSetting()->Rasterize());
    EXPECT_TRUE(formats(d).contains("Scalable Vector Graphics"));
    // The format name alone does not pick the filter: Acrobat PDF maps to the vector filter here
    // and to the raster filter once rasterizing is on again.
    EXPECT_EQ(d.GetFilterName(), "Velmor PDF Vector");
    d.cbRasterize->click();   // PDF is in both lists: kept
    EXPECT_EQ(d.TargetFormat(), "Acrobat PDF");
    EXPECT_EQ(d.TargetExtension(), "pdf");
    EXPECT_EQ(d.GetFilterName(), "Velmor PDF Raster");
    EXPECT_EQ(d.SaveAsSetting()->CurrentSaveAsFormat(), "Acrobat PDF");
}

TEST_F(ConvertDialog, OkNeedsADestinationAndCreatesOneMissingLevel)
{
    TFrmConvertMultipleFiles d(nullptr, nullptr, false);
    const QString oneLevel = pfx::path(dir, "out");
    const QString twoLevels = pfx::path(dir, "missing/out");
    struct Case {
        QString folder;
        std::vector<int> answers;
        const char* message;
        bool closes;
    };
    // The rows share one dialog and one disk, so their order matters: the fourth creates the
    // folder that the fifth expects to find. The second answers Yes but stays open, because only
    // one missing level is created and the parent is missing as well.
    const Case cases[] = {
        {"", {ui::mrOk}, "No destination folder is specified. Please specify one.", false},
        {twoLevels, {ui::mrYes}, "The selected destination folder does not exist, would you like to create it now?",
         false},
        {oneLevel, {ui::mrNo}, "The selected destination folder does not exist, would you like to create it now?",
         false},
        {oneLevel, {ui::mrYes}, "The selected destination folder does not exist, would you like to create it now?",
         true},
        {oneLevel, {}, nullptr, true},   // now there
    };
    for (const Case& c : cases) {
        MessageScript boxes(ui::MessageBoxes(), c.answers);
        d.SetFolder(c.folder);
        // Clears the result of the row before, so that an earlier OK cannot pass for this one.
        d.setResult(ui::mrNone);
        d.btnOk->click();
        EXPECT_EQ(d.result() == ui::mrOk, c.closes) << c.folder.toStdString();
        ASSERT_EQ(boxes.Shown().size(), c.message ? 1u : 0u) << c.folder.toStdString();
        if (c.message) {
            EXPECT_EQ(boxes.Shown()[0].text, c.message);
        }
    }
    EXPECT_TRUE(QFileInfo(oneLevel).isDir());
    EXPECT_FALSE(QFileInfo(twoLevels).exists());
}

// The whole road from the viewer's Convert command: the dialog confirmed with a PDF target, one
// filter set-up for the run, every listed file converted into the chosen folder.
TEST_F(ConvertDialog, TheConvertCommandConvertsTheListedFilesWithOneFilterSetup)
{
    const QString second = pfx::path(dir, "second.png");
    pfx::writeLinedScan(second);
    const QString out = pfx::path(dir, "pdfs");
    CommandEntries().Reset();
    InstallConvertEntry();
    int setups = 0;
    // Answers every modal dialog of the run. The filter set-up is told by its title, counted and
    // cancelled, which does not stop the conversion; a dialog of another type is cancelled too.
    // The convert dialog is filled in and confirmed through its own button.
    ui::Script<ui::ModalRequest, int> run(ui::ModalDialogs(), [&](const ui::ModalRequest& r) {
        if (r.title == "Filter Setup") {
            ++setups;
            return int(ui::mrCancel);
        }
        auto* d = qobject_cast<TFrmConvertMultipleFiles*>(r.dialog);
        if (!d)
            return int(ui::mrCancel);
        EXPECT_EQ(d->TargetFolder(), QString::fromStdString(dir.string()));   // the first file's folder
        d->SetFolder(out);
        d->cbTargetFileType->setCurrentIndex(d->cbTargetFileType->findText("Acrobat PDF"));
        // Answers the question about creating the pdfs folder, which does not exist yet; the
        // script is needed only while OK is clicked.
        MessageScript create(ui::MessageBoxes(), std::vector<int>{ui::mrYes});
        d->btnOk->click();
        return d->result();
    });
    TConvertRequest request;
    request.files = {scan, second};
    CommandEntries().ConvertFiles(request);
    // The fixture has no TearDown, so the shared entries are cleared here to keep the convert
    // entry out of later tests.
    CommandEntries().Reset();
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"scan.pdf", "second.pdf"}));
    EXPECT_EQ(pfx::pageCount(out + "/second.pdf"), 1);
}

}  // namespace
