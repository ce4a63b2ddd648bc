/*
 * Builds the dialog in which the user lists files and picks a target format and folder, and holds
 * the result for its caller; the conversion itself does not happen here. The dialog owns a save-as
 * setting and keeps it in step with the Rasterize box and the format list: changes in the controls
 * are written to the setting, and a replaced or edited setting is shown again through
 * showSettingFormat. Each row carries a document pointer beside its file name and folder. Pressing
 * OK goes through done, which checks the folder and stores the settings frame's values before the
 * dialog may close. A small folder picker follows at the end.
 */
#include "viewer/print/formconvertmultiplefiles.h"

#include "platform/ui/dialogs.h"
#include "viewer/print/dmsaveassetting.h"
#include "viewer/services/filekinds.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmhelp.h"
#include "viewer/services/vmlistviewex.h"
#include "viewer/view/dialogbuttons.h"
#include "viewer/view/tafsettingsframe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The item data role, on column 0, under which a row keeps its document pointer.
constexpr int kDocRole = Qt::UserRole;

// Filter lines have the form name=value. A line without an equals sign is returned whole.
QString nameOf(const QString& line) { return line.section(u'=', 0, 0); }

// Names are compared without regard to case, and the first match wins. The value is everything
// after the first equals sign, so A=b=c gives b=c; an unknown name gives an empty string.
QString valueOf(const QStringList& list, const QString& name)
{
    for (const QString& line : list)
        if (nameOf(line).compare(name, Qt::CaseInsensitive) == 0)
            return line.section(u'=', 1);
    return {};
}

}  // namespace

// A null setting is replaced by a default one, and SetSaveAsSetting ignores null, so
// FSaveAsSetting always points to an object and the other methods use it unchecked.
TFrmConvertMultipleFiles::TFrmConvertMultipleFiles(QWidget* AOwner, std::unique_ptr<TSaveAsSetting> ASaveAsSetting,
                                                   bool AShowHelpButton)
    : QDialog(AOwner), FSaveAsSetting(ASaveAsSetting ? std::move(ASaveAsSetting) : std::make_unique<TSaveAsSetting>())
{
    setObjectName(QStringLiteral("FrmConvertMultipleFiles"));
    setWindowTitle(QStringLiteral("Convert multiple files"));
    setMinimumSize(450, 443);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("List of files to convert"), this));
    auto* listRow = new QHBoxLayout;
    lwFiles = new TvmListViewEx(this);
    lwFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lwFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lwFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lwFiles->setRootIsDecorated(false);
    lwFiles->setHeaderLabels({QStringLiteral("Filename"), QStringLiteral("Location")});
    lwFiles->header()->resizeSection(0, 100);
    lwFiles->header()->resizeSection(1, 200);
    listRow->addWidget(lwFiles, 1);
    auto* listButtons = new QVBoxLayout;
    btnAddFiles = new QPushButton(QStringLiteral("Add files"), this);
    btnRemove = new QPushButton(QStringLiteral("Remove"), this);
    btnAddFolder = new QPushButton(QStringLiteral("Add folder"), this);
    btnAddFolder->setVisible(false);
    listButtons->addWidget(btnAddFiles);
    listButtons->addWidget(btnRemove);
    listButtons->addWidget(btnAddFolder);
    listButtons->addStretch(1);
    listRow->addLayout(listButtons);
    v->addLayout(listRow, 1);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Destination format: "), this), 0, 0);
    cbTargetFileType = new QComboBox(this);
    cbTargetFileType->setMaxVisibleItems(10);
    grid->addWidget(cbTargetFileType, 0, 1);
    cbRasterize = new QCheckBox(QStringLiteral("Rasterize"), this);
    cbRasterize->setChecked(true);
    grid->addWidget(cbRasterize, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Destination folder:"), this), 1, 0);
    edTargetFolder = new QLineEdit(this);
    grid->addWidget(edTargetFolder, 1, 1);
    btnGetFolder = new QPushButton(QStringLiteral("..."), this);
    btnGetFolder->setToolTip(QStringLiteral("Choose destination folder for converted files."));
    grid->addWidget(btnGetFolder, 1, 2);
    btnConvertSettings = new QPushButton(QStringLiteral("Convert settings..."), this);
    grid->addWidget(btnConvertSettings, 2, 1, 1, 2, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    FraTafSettings = new TFraTafSettings(this);
    v->addWidget(FraTafSettings);
    // The button pointers are filled in by this call, so btnHelp can be used only after it.
    v->addLayout(DialogButtonRow(this, btnOk, btnCancel, &btnHelp));
    btnHelp->setVisible(AShowHelpButton);

    // Both filter lists must be filled before showSettingFormat runs, because it fills the format
    // box from one of them and an empty list brings up an error box.
    GetRasterSaveFilters(FRasterFilters, RxEngine);
    GetVectorSaveFilters(FVectorFilters, RxEngine);
    showSettingFormat();
    btnRemove->setEnabled(false);

    connect(lwFiles, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnRemove->setEnabled(!lwFiles->selectedItems().isEmpty()); });
    connect(btnAddFiles, &QPushButton::clicked, this, [this] { addFiles(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { removeFiles(); });
    connect(btnAddFolder, &QPushButton::clicked, this, [this] {
        TfrmSelectFolder picker(this);
        ui::ShowModal(picker);
    });
    connect(btnGetFolder, &QPushButton::clicked, this, [this] { getFolder(); });
    connect(btnConvertSettings, &QPushButton::clicked, this, [this] { convertSettings(); });
    // clicked and activated are sent for user actions only, so the setChecked and setCurrentIndex
    // calls in showSettingFormat do not run these handlers in turn.
    connect(cbRasterize, &QCheckBox::clicked, this, [this] { rasterizeClick(); });
    connect(cbTargetFileType, &QComboBox::activated, this,
            [this] { FSaveAsSetting->SetCurrentSaveAsFormat(cbTargetFileType->currentText()); });
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelp(helpctx::kConvertMultipleFiles); });
}

TFrmConvertMultipleFiles::~TFrmConvertMultipleFiles() = default;

QString TFrmConvertMultipleFiles::TargetFolder() const { return edTargetFolder->text(); }
QString TFrmConvertMultipleFiles::TargetFormat() const { return cbTargetFileType->currentText(); }
bool TFrmConvertMultipleFiles::Rasterize() const { return cbRasterize->isChecked(); }

QString TFrmConvertMultipleFiles::TargetExtension() const
{
    const QString format = TargetFormat();
    if (format.isEmpty())
        return {};
    // The same format name may stand in both lists, so the Rasterize box decides which one
    // supplies the extension.
    return valueOf(Rasterize() ? FRasterFilters : FVectorFilters, format);
}

void TFrmConvertMultipleFiles::fillFormats(bool raster)
{
    const QStringList& list = raster ? FRasterFilters : FVectorFilters;
    // Cleared before the check, so with no filters the box is left empty; TargetFormat and
    // TargetExtension then return empty strings.
    cbTargetFileType->clear();
    if (list.isEmpty()) {
        ui::MessageDlg(QStringLiteral("No filters"), ui::mtError, {ui::mbOK});
        return;
    }
    for (const QString& line : list)
        cbTargetFileType->addItem(nameOf(line));
    cbTargetFileType->setCurrentIndex(0);
}

void TFrmConvertMultipleFiles::showSettingFormat()
{
    // The box and the list come first, since the setting's format can only be found in the list
    // that belongs to its rasterize state.
    cbRasterize->setChecked(FSaveAsSetting->Rasterize());
    fillFormats(FSaveAsSetting->Rasterize());
    // MatchFixedString ignores case, so a stored png finds PNG. Without a match the first entry,
    // chosen by fillFormats, stays selected.
    const int i = cbTargetFileType->findText(FSaveAsSetting->CurrentSaveAsFormat(), Qt::MatchFixedString);
    if (i >= 0)
        cbTargetFileType->setCurrentIndex(i);
    // Written back so that the setting names the format on show even when its own was not in the
    // list.
    FSaveAsSetting->SetCurrentSaveAsFormat(cbTargetFileType->currentText());
}

void TFrmConvertMultipleFiles::SetSaveAsSetting(std::unique_ptr<TSaveAsSetting> Value)
{
    if (!Value)
        return;
    // The previous setting is destroyed here, so pointers to it must not be kept across this call.
    FSaveAsSetting = std::move(Value);
    showSettingFormat();
}

void TFrmConvertMultipleFiles::SetFilesToConvert(const QStringList& AFiles, const std::vector<TRxDoc*>& ADocs)
{
    const QStringList listed = listedFiles();
    QString rejected;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        const QString& file = AFiles[i];
        if (!IsEngineFile(file)) {
            rejected += file + QLatin1Char('\n');
            continue;
        }
        const QFileInfo info(file);
        // This works because listedFiles rebuilds each path in the form absoluteFilePath gives.
        // Files already in the list before this call are skipped without a message.
        if (listed.contains(info.absoluteFilePath()))
            continue;
        auto* row = new QTreeWidgetItem({info.fileName(), info.absolutePath()});
        // The index is that of AFiles, not of the row, so the pairs stay aligned when files are
        // skipped: if the first of three is rejected, the second still gets ADocs[1]. A shorter
        // ADocs gives the remaining rows a null document.
        TRxDoc* doc = std::size_t(i) < ADocs.size() ? ADocs[std::size_t(i)] : nullptr;
        // The row stores the bare pointer and does not own it, so removing the row leaves the
        // document alone. GetFilesToConvert must cast back from void* in the same way.
        row->setData(0, kDocRole, QVariant::fromValue(static_cast<void*>(doc)));
        lwFiles->addTopLevelItem(row);
    }
    FraTafSettings->LoadFromFiles(AFiles, Rasterize());
    if (!rejected.isEmpty())
        ui::MessageDlg(QStringLiteral("The following files cannot be converted since they do not have the correct "
                                      "file format or\nhave a 0kB filesize.\nThese will not be added to the list "
                                      "of files to be converted.\n\n%1")
                           .arg(rejected),
                       ui::mtError, {ui::mbOK});
}

QStringList TFrmConvertMultipleFiles::listedFiles() const
{
    QStringList files;
    std::vector<TRxDoc*> docs;
    GetFilesToConvert(files, docs);
    return files;
}

void TFrmConvertMultipleFiles::GetFilesToConvert(QStringList& AFiles, std::vector<TRxDoc*>& ADocs) const
{
    AFiles.clear();
    ADocs.clear();
    for (int i = 0; i < lwFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lwFiles->topLevelItem(i);
        QString folder = row->text(1);
        // A folder such as /x needs a slash, giving /x/a.tif, but the root folder already is one.
        // Adding another would give //a.tif, which would no longer match the path
        // SetFilesToConvert compares with.
        if (!folder.endsWith(u'/'))
            folder += u'/';
        AFiles << folder + row->text(0);
        // Pushed for every row, null or not, so that both lists have the same length and order.
        ADocs.push_back(static_cast<TRxDoc*>(row->data(0, kDocRole).value<void*>()));
    }
}

void TFrmConvertMultipleFiles::SetFolder(const QString& APath) { edTargetFolder->setText(APath); }

QString TFrmConvertMultipleFiles::GetFilterName()
{
    // The box keeps the order of the filter list, so this index is a position in that list;
    // sorting the box would break that. It is -1 when the box is empty.
    const int i = cbTargetFileType->currentIndex();
    return Rasterize() ? GetRasterSaveFilterName(i, RxEngine) : GetVectorSaveFilterName(i, RxEngine);
}

void TFrmConvertMultipleFiles::addFiles()
{
    ui::FileRequest request;
    request.parent = this;
    request.filter = QStringLiteral("All files (*.*)|*.*");
    request.multiSelect = true;
    if (lwFiles->topLevelItemCount() > 0)
        request.initialDir = lwFiles->topLevelItem(0)->text(1);
    const ui::FileResult chosen = ui::ExecuteFileDialog(request);
    // Chosen files pass the same format and duplicate checks as those from a caller, and their
    // rows get a null document.
    if (chosen.accepted)
        SetFilesToConvert(chosen.files);
}

void TFrmConvertMultipleFiles::removeFiles()
{
    // Deleting a tree item also takes it out of its tree. selectedItems returns a separate list,
    // so the loop does not run over a container that shrinks beneath it.
    qDeleteAll(lwFiles->selectedItems());
    lwFiles->viewport()->update();
}

void TFrmConvertMultipleFiles::getFolder()
{
    try {
        const QString folder = ui::SelectFolder({this, QStringLiteral("Select target folder"), TargetFolder()});
        // An empty result leaves the folder already entered as it is.
        if (!folder.isEmpty())
            SetFolder(folder);
    } catch (const std::exception& e) {
        ui::MessageDlg(QString::fromUtf8(e.what()), ui::mtError, {ui::mbOK});
    }
}

void TFrmConvertMultipleFiles::convertSettings()
{
    // The dialog works directly on the setting, so the controls are refreshed whatever it returns.
    GetSaveAsSettingsModule().ShowSaveAsSettingsDlg(*FSaveAsSetting);
    showSettingFormat();
}

void TFrmConvertMultipleFiles::rasterizeClick()
{
    FSaveAsSetting->SetRasterize(cbRasterize->isChecked());
    // Read before fillFormats clears the box. If the shown format is at index 3 of one list and
    // index 1 of the other, it stays selected at its new place; if the other list lacks it, index
    // 0 is selected.
    const QString shown = cbTargetFileType->currentText();
    fillFormats(cbRasterize->isChecked());
    const int keep = cbTargetFileType->findText(shown);
    if (keep >= 0)
        cbTargetFileType->setCurrentIndex(keep);
    FSaveAsSetting->SetCurrentSaveAsFormat(cbTargetFileType->currentText());
}

bool TFrmConvertMultipleFiles::CheckTargetFolder()
{
    const QString folder = TargetFolder();
    if (folder.isEmpty()) {
        ui::MessageDlg(QStringLiteral("No destination folder is specified. Please specify one."), ui::mtError,
                       {ui::mbOK});
        return false;
    }
    if (QFileInfo(folder).isDir())
        return true;
    if (ui::MessageDlg(QStringLiteral("The selected destination folder does not exist, would you like to create it now?"),
                       ui::mtInformation, {ui::mbYes, ui::mbNo}) != ui::mrYes)
        return false;
    // Only the last folder of the path is created. If its parent is missing this returns false and
    // the dialog stays open.
    return QDir().mkdir(folder);
}

void TFrmConvertMultipleFiles::done(int r)
{
    // QDialog ends both accept and reject through done, so the checks sit here and are skipped on
    // Cancel.
    if (r == Accepted) {
        if (!CheckTargetFolder()) {
            edTargetFolder->selectAll();
            edTargetFolder->setFocus();
            // Returning without QDialog::done keeps the dialog open, with the folder text selected
            // for correction.
            return;
        }
        try {
            // A failure here is only reported; the dialog still closes with OK and the conversion
            // settings remain available to the caller.
            FraTafSettings->SaveToFiles(listedFiles(), Rasterize());
        } catch (const std::exception&) {
            ui::MessageDlg(QStringLiteral("Could not save settings to .taf file."), ui::mtError, {ui::mbOK});
        }
    }
    QDialog::done(r);
}

TfrmSelectFolder::TfrmSelectFolder(QWidget* AOwner) : QDialog(AOwner)
{
    setObjectName(QStringLiteral("frmSelectFolder"));
    setWindowTitle(QStringLiteral("Select folder"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Select folder"), this));
    model_ = new QFileSystemModel(this);
    model_->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    model_->setRootPath(QDir::homePath());
    Tree = new QTreeView(this);
    Tree->setModel(model_);
    Tree->setRootIndex(model_->index(QDir::homePath()));
    Tree->setRootIsDecorated(false);
    // Column 0 holds the folder name; the model's other columns are hidden.
    for (int c = 1; c < model_->columnCount(); ++c)
        Tree->hideColumn(c);
    Tree->setHeaderHidden(true);
    v->addWidget(Tree, 1);
    v->addLayout(DialogButtonRow(this, btnOK, btnCancel, nullptr));
}

void TfrmSelectFolder::done(int r)
{
    // The path is taken only on OK, so after Cancel FFolderPath keeps its earlier value. With no
    // current row the index is invalid and filePath gives an empty string.
    if (r == Accepted)
        FFolderPath = model_->filePath(Tree->currentIndex());
    QDialog::done(r);
}
