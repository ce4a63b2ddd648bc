#pragma once
// "Convert multiple files": the files to convert, raster or vector output, destination format
// and folder, the convert settings and each listed file's drawing unit and scale (.taf).
#include "engine/rxengine.h"
#include "viewer/print/saveassetting.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeView;
class QFileSystemModel;
class TFraTafSettings;
class TRxDoc;
class TvmListViewEx;

class TFrmConvertMultipleFiles : public QDialog {
    Q_OBJECT
public:
    // Reads the engine's save filters (ENoFiltersError when it has none of a kind) and shows the
    // setting's format; the dialog owns the setting.
    TFrmConvertMultipleFiles(QWidget* AOwner, std::unique_ptr<TSaveAsSetting> ASaveAsSetting, bool AShowHelpButton);
    ~TFrmConvertMultipleFiles() override;

    QString TargetFolder() const;
    QString TargetFormat() const;
    // The extension of the shown format by its kind; empty for no format.
    QString TargetExtension() const;
    bool Rasterize() const;
    TSaveAsSetting* SaveAsSetting() const { return FSaveAsSetting.get(); }
    void SetSaveAsSetting(std::unique_ptr<TSaveAsSetting> Value);

    // Adds the files the engine reads (docs parallel, entries may be null: the document that
    // goes with the file); every other one is named in one error message. Listed files stay.
    void SetFilesToConvert(const QStringList& AFiles, const std::vector<TRxDoc*>& ADocs = {});
    // The listed files in list order (folder and name) with their documents.
    void GetFilesToConvert(QStringList& AFiles, std::vector<TRxDoc*>& ADocs) const;
    void SetFolder(const QString& APath);
    // The engine's filter name of the shown format.
    QString GetFilterName();
    // An empty destination fails; a missing folder is created, one level, when the user agrees.
    bool CheckTargetFolder();

    void done(int r) override;

    TvmListViewEx* lwFiles;
    QPushButton* btnAddFiles;
    QPushButton* btnRemove;
    QPushButton* btnAddFolder;
    QComboBox* cbTargetFileType;
    QCheckBox* cbRasterize;
    QLineEdit* edTargetFolder;
    QPushButton* btnGetFolder;
    QPushButton* btnConvertSettings;
    TFraTafSettings* FraTafSettings;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

private:
    void fillFormats(bool raster);
    void showSettingFormat();
    void addFiles();
    void removeFiles();
    void getFolder();
    void convertSettings();
    void rasterizeClick();
    QStringList listedFiles() const;

    QStringList FVectorFilters;
    QStringList FRasterFilters;
    std::unique_ptr<TSaveAsSetting> FSaveAsSetting;
    TRxEngine RxEngine;
};

// "Select folder": a tree of folders.
class TfrmSelectFolder : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelectFolder(QWidget* AOwner = nullptr);
    const QString& FolderPath() const { return FFolderPath; }

    QTreeView* Tree;
    QPushButton* btnOK;
    QPushButton* btnCancel;

    void done(int r) override;

private:
    QFileSystemModel* model_;
    QString FFolderPath;
};
