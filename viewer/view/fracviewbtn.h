#pragma once
// The reusable viewer: one frame that shows any file the viewer handles. Engine documents go
// through the frame's own engine document into the image frame; web files, rich text and e-mail
// messages have panels of their own. The frame owns the document life cycle (open by kind,
// close, markup saved, progress), the status bar, the page buttons and the layout tabs.
#include "engine/rxdoc.h"
#include "engine/rxengine.h"
#include "viewer/services/frameviewerbase.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class TFraCViewImg;
namespace mail {
class MessageViewerCtl;
}

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QTabBar;
class QTextBrowser;
class QTextEdit;
class QToolBar;

enum TMouseLeftState { stDefault, stNone, stPan, stZoomIn, stZoomOut, stZoomWindow, stPickPoint, stRedlineCross };

using TRxFileOpenEvent = std::function<void(QObject* Sender, const QString& AFilePath)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TOpenFileProgressEvent = std::function<void(TRxDoc* Sender, int Value, bool& Abort)>;

// The five panels of the frame's status bar, addressed by index; panel 3 takes the width left.
class TStatusPanels : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCount = 5;
    explicit TStatusPanels(QWidget* parent = nullptr);
    QString Text(int index) const;
    void SetText(int index, const QString& text);
    int PanelWidth(int index) const;
    void SetPanelWidth(int index, int width);
    // The last panel's lowered bevel; it loses it while the progress bar lies over it.
    bool LastPanelLowered() const { return lowered_; }
    void SetLastPanelLowered(bool lowered);

    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QLabel* panels_[kCount];
    int widths_[kCount];
    bool lowered_ = true;
};

class TFraCViewBtn : public TFraViewerBase {
    Q_OBJECT
public:
    TFraCViewBtn(QWidget* Owner, bool ARxViewEnabled);
    ~TFraCViewBtn() override;

    void SetFileLoggingEnabled(bool value) override;

    // Opens a file by its kind; false when it was refused (an engine document while the engine
    // view is disabled) or when an engine document failed to open (its message stays in the
    // last status panel).
    bool FileOpen(const QString& Filename);
    void FileClose();
    void FileOpenDialog();
    // For hosts: open without the engine start, copies or open events (the document is read
    // through a stream over the file), and open from a stream or a file name in a variant.
    void FileOpenStreamFile(const QString& Filename);
    void FileOpenStream(const QVariant& Stream);
    // The engine's format name and preview flag of a file; only while a document is open.
    void FileCheck(const QString& AFilename, QString& AFormat, int& APreview);
    // The popup menu of the view shown: PopupMenu1 for engine documents, else none yet.
    QMenu* PopupMenu() const { return PopupMenu_; }

    QString Filename() const { return GetCurrentFilename(); }
    int Pages();
    bool FileOpened() const { return fFileOpened; }
    bool DidCopy() const { return FDidCopy; }
    bool VisibleTabs() const { return FVisible_Tabs; }
    void SetVisibleTabs(bool v) { FVisible_Tabs = v; }
    bool VisibleGeneralToolbar() const { return FVisible_GeneralToolbar; }
    void SetVisibleGeneralToolbar(bool v) { FVisible_GeneralToolbar = v; }

    QString ProjectPrintSettingsFileName;
    QString ProjectSaveAsSettingsFileName;
    QString ProjectViewerSettingsFileName;
    void GetProjectViewerSettingsFileName(QString& AFileName) const { AFileName = ProjectViewerSettingsFileName; }
    void GetProjectPrintSettingsFileName(QString& AFileName) const { AFileName = ProjectPrintSettingsFileName; }
    void GetProjectSaveAsSettingsFileName(QString& AFileName) const { AFileName = ProjectSaveAsSettingsFileName; }

    TOpenFileProgressEvent OnOpenFileProgress;
    TRxFileOpenEvent OnRxFileOpen;
    TNotifyEvent OnRxFileOpenDone;

    QMenuBar* MainMenu() const { return MainMenu_; }
    TRxDoc& RxDoc() { return RxDoc_; }
    TRxEngine& RxEngine() { return RxEngine_; }

    // Status bar, pages and layout tabs.
    void UpdateStatusBar();
    void SetPageButtons();
    void SetTabControl();

    QAction* acFileOpenDialog = nullptr;
    QAction* acFileClose = nullptr;
    QAction* acZoomAll = nullptr;
    QAction* acZoomBack = nullptr;
    QAction* acZoomForward = nullptr;
    QAction* acPageUp = nullptr;
    QAction* acPageDown = nullptr;
    QAction* acExitProgram = nullptr;

    TFraCViewImg* FraCViewImg1 = nullptr;
    QWidget* pnlRx = nullptr;
    QWidget* pnlWeb = nullptr;
    QWidget* pnlText = nullptr;
    QWidget* pnlEmail = nullptr;
    QToolBar* tbarGeneral = nullptr;
    QToolBar* tbarRedLining = nullptr;
    QTabBar* tbTabs = nullptr;
    TStatusPanels* stBar = nullptr;
    QProgressBar* FProgressBar = nullptr;
    QTextBrowser* webB = nullptr;
    QTextEdit* reText = nullptr;
    QComboBox* cbxAttachedFiles = nullptr;
    mail::MessageViewerCtl* MessageViewerCtl1 = nullptr;   // null when it could not be created

private:
    void createActions();
    void createPanels();
    void CreateProgressBar();
    void SetRxViewEnabled(bool Value);
    void GetRegValues();
    void NewFileOpened(int Kind);
    void Hide();
    // Steps shared by the opens: close, name, size, the refusal of engine documents without
    // the engine view; the kind, or -1 when refused.
    int prepareOpen(const QString& Filename, qint64& size);
    void openOtherKind(int kind, const QString& Filename);
    void CloseRxDoc();
    void SaveRxRedlineDoc();
    void SaveAndCloseRxRedlineDoc();
    QString GetCurrentFilename() const;
    void SetCurrentFilename(const QString& name);
    void ViewEmailFile(const QString& Filename);
    void DisableOnAllFileClose();
    void EnableOnRxFileOpen();
    void SetLastPanelText(const QString& text);
    void RxDocProgress(int Progress, bool& Abort);
    void stBarResize();
    void ProgressBarResize();
    void acZoomAllExecute();
    void acPageUpExecute();
    void acPageDownExecute();
    void tbTabsChange(int index);

    TRxEngine RxEngine_;
    TRxDoc RxDoc_;
    QMenuBar* MainMenu_ = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu_ = nullptr;
    bool fFileOpened = false;
    bool FRxViewEnabled = true;
    bool FDidCopy = false;
    bool FVisible_GeneralToolbar = true;
    bool FVisible_Tabs = true;
    bool FForceHideRedliningToolbar = false;
};
