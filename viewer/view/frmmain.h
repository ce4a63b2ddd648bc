#pragma once
// The viewer's one top-level window: it hosts the viewer frame, receives the file of a second
// start, keeps its placement in the registry, copies the machine-wide print defaults at every
// show and hands a document's project settings files to the modules that use them.
#include "platform/win/registry.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

class TFraCViewBtn;

class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;

    // Builds the viewer frame and opens the first parameter, if any.
    void CreateViewer(const QStringList& parameters);
    TFraCViewBtn* FraCViewBtn() const { return FraCViewBtn_; }

    // A second start's request: an empty path only brings the window to the front.
    void ReceiveParameter(const QString& path);
    void OpenFromParameter(const QString& Path);

    // The project configuration file for a document: its folder and each parent; "" when none.
    static QString FindProjectConfig(const QString& DocumentPath);
    void ApplyProjectConfiguration(QObject* Sender, const QString& AFilePath);
    void ResetProjectViewerCallback(QObject* Sender);

    static void CopyRegistryDefaults();
    static bool CopyRegistryKey(HKEY SourceRoot, const QString& KeyPath, bool Recursive);
    static bool CopyRegistryKeyBetweenRoots(HKEY SourceRoot, const QString& SourcePath, bool Recursive,
                                            const QString& TargetPath, HKEY TargetRoot);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void FormClose();

    TFraCViewBtn* FraCViewBtn_ = nullptr;
};
