#pragma once
// The reusable viewer: one frame that shows any file the viewer handles. Engine documents go
// through the frame's own engine document into the image frame; web files, rich text and e-mail
// messages have panels of their own. The frame owns the document life cycle (open by kind,
// close, markup saved, progress), the status bar, the page buttons and the layout tabs.
#include "engine/rxdoc.h"
#include "engine/rxengine.h"
#include "viewer/services/frameviewerbase.h"
#include "viewer/view/localcopies.h"
#include "viewer/view/vmunit.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class TFraCViewImg;
class TTextView;
namespace ui {
class WebView;
}
namespace mail {
class MessageViewerCtl;
}

class QAction;
class QComboBox;
class QMainWindow;
class QToolButton;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QTabBar;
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

// While it lives, mouse, keyboard and close events of one window are swallowed (its own dialogs,
// being windows of their own, still work): a long command that lets pending messages run keeps
// the user from changing what it works on.
class TInputBlocker : public QObject {
public:
    explicit TInputBlocker(QWidget* window);
    ~TInputBlocker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
};

class TFraCViewBtn : public TFraViewerBase {
    Q_OBJECT
public:
    TFraCViewBtn(QWidget* Owner, bool ARxViewEnabled);
    ~TFraCViewBtn() override;

    void SetFileLoggingEnabled(bool value) override;

    // Opens a file by its kind; false when it was refused (an engine document while the engine
    // view is disabled), when the file is missing, empty or unreadable, or when an engine
    // document failed to open (the reason stays in the last status panel).
    bool FileOpen(const QString& Filename);
    void FileClose();
    void FileOpenDialog();
    // For hosts: open without the engine start, copies or open events (the document is read
    // through a stream over the file), and open from a stream or a file name in a variant.
    void FileOpenStreamFile(const QString& Filename);
    void FileOpenStream(const QVariant& Stream);
    // The engine's format name and preview flag of a file; only while a document is open.
    void FileCheck(const QString& AFilename, QString& AFormat, int& APreview);
    // For hosts: while the print command shows its dialog, closes the dialog's preview document,
    // unless the open document is a local copy.
    void Deactivate();
    // The Open dialog's filter: every kind the viewer opens first, then each kind, then all files.
    static QString OpenDialogFilter();
    // The popup menu of the view shown: PopupMenu1 for engine documents, else none yet.
    QMenu* PopupMenu() const { return PopupMenu_; }

    // Prints the shown e-mail message, the print dialog first.
    void PrintCurrentEmailFile();
    // A drop of these local files: exactly one opens, a shell link as its target.
    void DropComboTarget1Drop(const QStringList& Files);
    // The copies made for the open document.
    const TLocalCopies& LocalCopies() const { return FCopies; }
    // The copy of the e-mail attachment last opened; null when none is open.
    const TLocalCopies* AttachmentCopies() const { return FAttachmentCopies.get(); }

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

    // Command groups a host may hide. Reading gives true only when every member is visible.
    bool VisibleEdit() const;
    void SetVisibleEdit(bool v);
    bool VisibleFile() const;
    void SetVisibleFile(bool v);
    bool VisiblePages() const;
    void SetVisiblePages(bool v);
    bool VisiblePrint() const;
    void SetVisiblePrint(bool v);
    bool VisibleRotate() const;
    void SetVisibleRotate(bool v);
    bool VisibleView() const;
    void SetVisibleView(bool v);
    bool VisibleStatusBar() const;
    void SetVisibleStatusBar(bool v);
    bool VisibleSettings() const;
    void SetVisibleSettings(bool v);
    bool VisibleMeasure() const;
    void SetVisibleMeasure(bool v);
    bool VisibleAll() const;
    void SetVisibleAll(bool v);
    // Edge of both toolbars (Qt::TopToolBarArea, ...).
    Qt::ToolBarArea AlignButtonBar() const { return FAlign; }
    void SetAlignButtonBar(Qt::ToolBarArea area);
    bool ShowDocumentOutline();
    void SetShowDocumentOutline(bool v);
    bool AllowLatestPrintSetting() const;
    void SetAllowLatestPrintSetting(bool v);
    bool SettingsReadOnly() const { return FSettingsReadOnly; }
    void SetSettingsReadOnly(bool v) { FSettingsReadOnly = v; }
    // False disables and hides the convert command; true only stores the flag.
    void SetShowSaveAsFunctions(bool v);
    void SetForceHideRedliningToolbar(bool v) { FForceHideRedliningToolbar = v; }

    // The standard toolbar's buttons by index (separators count), as the mode logic addresses
    // them; FCurrentButtonIndex is the checked mode button or -1.
    enum TStandardButton {
        tbFileOpen, tbFileClose, tbFileSave, tbFileSep, tbZoomBack, tbZoomForward, tbPan, tbMeasure,
        tbZoomArea, tbZoomIn, tbZoomOut, tbZoomAll, tbZoomUnscaled, tbZoomWidth, tbZoomHeight, tbBackground,
        tbLayers, tbPanWindow, tbShowFileExtents, tbZoomSep, tbRotate270, tbRotate90, tbRotateSep, tbPrint,
        tbCut, tbCopy, tbPaste, tbEditSep, tbPenTable, tbPageUp, tbPageDown, tbFileOpenStream, tbSettingsSep,
        tbSaveAs, tbConfiguration, kStandardButtonCount
    };
    // The toolbar's entry of a button (for a separator its separator action).
    QAction* StandardButtonSlot(int index) const { return FButtonSlots[index]; }
    QToolButton* StandardButton(int index) const { return FButtons[index]; }
    int CurrentButtonIndex() const { return FCurrentButtonIndex; }

    // Mouse modes.
    TMouseLeftState MouseLeftState() const { return fMouseLeftState; }
    void SetMouseLeftState(TMouseLeftState Value);
    void StandardButtonClicked(int ButtonIndex);
    void ResetStandardToolbar();
    void CheckButton(int ButtonIndex, bool Check);
    void SetShouldSnap();
    bool ShouldSnap() const { return FShouldSnap; }
    bool HasActiveRedSnapCommand();

    // Image frame events (client coordinates), public for hosts and tests.
    void FraImgMouseDown(Qt::MouseButton Button, Qt::MouseButtons Held, Qt::KeyboardModifiers Shift, int X, int Y);
    void FraImgMouseMove(Qt::MouseButtons Held, Qt::KeyboardModifiers Shift, int X, int Y);
    void FraImgMouseUp(Qt::MouseButton Button, Qt::MouseButtons Held, Qt::KeyboardModifiers Shift, int X, int Y);
    void FraImgMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta, QPoint MousePos, bool& Handled);
    void FraImgClick();

    // Markup toolbar and commands. The toolbar's buttons by index, in their order.
    enum TRedButton {
        tbShowRedlining, tbRedEdit, tbRedUserControl, tbRedCopy, tbRedPaste, tbRedRemoveAll, tbRedUndo,
        tbRedLink, tbRedPen, tbRedRubout, tbRedText, tbRedTextArrow, tbRedNote, tbRedMeasure, tbRedLine,
        tbRedPolyCurve, tbRedRectangle, tbRedRoundedRectangle, tbRedOval, tbRedBubble, tbRedArrow, kRedButtonCount
    };
    QToolButton* RedButton(int index) const { return FRedButtons[index]; }
    int CurrentRedButtonIndex() const { return FCurrentRedButtonIndex; }
    // The drop-down menu of a tool button (null for the others); item data is the alternative.
    QMenu* RedButtonMenu(int index) const { return FRedMenus[index]; }
    void RedToolClicked(int ButtonIndex);
    void SetRedButtonCommand(int ButtonIndex, int DrawType);
    void SetRedLineCommand(int ButtonIndex, int DrawType, int SubType, int Alternative);
    bool SetCurrentRedButtonIndex(int ButtonIndex);
    void CheckRedButton(int ButtonIndex, bool Check);
    bool IsButtonChecked(int ButtonIndex) const;
    void SetMenuItemToButton(QAction* MenuItem, int ButtonIndex);
    // -1 leaves a value as it is.
    void SetDrawTypes(int DrawType, int SubType, int Alternative);
    void SetRedlineCommandsEnabled(bool Enabled);
    void RedMenuItemClicked(QAction* MenuItem);
    void miAreaMeasureClick();
    void HandleRxRedMouseEvent(int X, int Y, int LB, int RB);
    void HandleRxRedReturnValues(int Action, int Refresh, int Status);
    void SendLeftClickToRxRedline();
    void FraCViewImg1DblClick();
    bool GetAndDrawRedText(const QString& Text, bool IgnoreStyle);
    bool GetAndDrawRedLink(const QString& Text);
    void HandleEditRedline();
    void acShowRedLiningExecute();
    void acRedUndoExecute();
    void acRedCopyExecute();
    void acRedPasteExecute();
    void acRedUserControlExecute();
    void tbRedRemoveAllClick();
    void RxRedOpen();
    static bool GetRedliningToolbarVisible();
    static void SetRedliningToolbarVisible(bool Visible);
    void miShowRedlingToolbarClick();
    bool RedlineLayerHidden() const;

    QAction* acShowRedLining = nullptr;
    QAction* acRedEdit = nullptr;
    QAction* acRedUserControl = nullptr;
    QAction* acRedCopy = nullptr;
    QAction* acRedPaste = nullptr;
    QAction* acRedSave = nullptr;
    QAction* acRedUndo = nullptr;
    QMenu* PopupToolbar = nullptr;
    QAction* miShowRedlingToolbar = nullptr;
    QAction* miAreaMeasure = nullptr;
    QAction* miRedMeasureSettings = nullptr;
    QAction* miRedMeasurementResults = nullptr;

    // Measuring: the scale 1:N chosen in the settings (-1: not set), the drawing unit and the
    // unit results are shown in (copies; none until chosen).
    double TafScaleX() const { return FTafScaleX; }
    double TafScaleY() const { return FTafScaleY; }
    const std::optional<TVmUnit>& TafDrawingScaleUnit() const { return FTafDrawingScaleUnit; }
    const std::optional<TVmUnit>& ShowInScaleUnit() const { return FShowInScaleUnit; }
    bool InMeasureMode() const { return FInMeasureMode; }

    // Registry values the frame works with (re-read after the configuration dialog).
    void GetRegValues(bool WithToolbar = true);

    QMenuBar* MainMenu() const { return MainMenu_; }
    TRxDoc& RxDoc() { return RxDoc_; }
    TRxEngine& RxEngine() { return RxEngine_; }

    // Status bar, pages and layout tabs.
    void UpdateStatusBar();
    void SetPageButtons();
    void SetTabControl();

    // The action list, in its order.
    QAction* acMouseLeftPan = nullptr;
    QAction* acMouseLeftZoomIn = nullptr;
    QAction* acMouseLeftZoomOut = nullptr;
    QAction* acZoomAll = nullptr;
    QAction* acMouseZoomWindow = nullptr;
    QAction* acZoomUnscaled = nullptr;
    QAction* acZoomWidth = nullptr;
    QAction* acZoomHeight = nullptr;
    QAction* acPrint = nullptr;
    QAction* acVelmorViewerConfiguration = nullptr;
    QAction* acRotate270 = nullptr;
    QAction* acRotate90 = nullptr;
    QAction* acCut = nullptr;
    QAction* acCopy = nullptr;
    QAction* acPaste = nullptr;
    QAction* acPageUp = nullptr;
    QAction* acPageDown = nullptr;
    QAction* acBirdView = nullptr;
    QAction* acFileOpenDialog = nullptr;
    QAction* acFileOpenDialogStream = nullptr;
    QAction* acFileSave = nullptr;
    QAction* acFileClose = nullptr;
    QAction* acExitProgram = nullptr;
    QAction* acBackground = nullptr;
    QAction* acShowPenTable = nullptr;
    QAction* acShowLayerTable = nullptr;
    QAction* acFilterSetupDialog = nullptr;
    QAction* acZoomBack = nullptr;
    QAction* acZoomForward = nullptr;
    QAction* acConvert = nullptr;
    QAction* acMeasure = nullptr;
    QAction* acShowFileExtents = nullptr;
    // Menu items with handlers of their own.
    QAction* miTop = nullptr;
    QAction* miBottom = nullptr;
    QAction* miLeft = nullptr;
    QAction* miRight = nullptr;
    QAction* miShowFileExtents = nullptr;
    QAction* miAbout = nullptr;
    QAction* Help2 = nullptr;
    QMenu* PopupMenu1 = nullptr;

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
    ui::WebView* webB = nullptr;   // made when the first web file opens: it starts a browser engine
    TTextView* TextView = nullptr;
    QTextEdit* reText = nullptr;
    QComboBox* cbxAttachedFiles = nullptr;
    mail::MessageViewerCtl* MessageViewerCtl1 = nullptr;   // null when it could not be created

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createStandardToolbar();
    // A menu entry or toolbar entry that shows and runs an action under its own caption; it
    // follows the action's enabled state, and its visibility whenever the action's changes.
    QAction* itemFor(QAction* action, QObject* parent, const QString& caption = QString());
    void createPanels();
    void CreateProgressBar();
    void SetRxViewEnabled(bool Value);
    void NewFileOpened(int Kind);
    void Hide();
    // Steps shared by the opens: close, name, size, the refusal of engine documents without
    // the engine view; the kind, or -1 when refused.
    int prepareOpen(const QString& Filename);
    // False, with the reason in the last status panel, for a file missing, empty or unreadable.
    bool checkOpenable(const QString& Filename);
    void openOtherKind(int kind, const QString& Filename);
    void CloseRxDoc();
    // Not while the measure tool draws a measurement that is to be dropped.
    void SaveRxRedlineDoc();
    // The markup file written whatever is measured (measuring saves it as it starts).
    void saveMarkupFile();
    void SaveAndCloseRxRedlineDoc();
    QString GetCurrentFilename() const;
    void SetCurrentFilename(const QString& name);
    void ViewEmailFile(const QString& Filename);
    // Opens the shown message's attachment Index from a private copy.
    void cbxAttachedFilesSelect(int Index);
    void DeleteAttachmentCopies();
    void DisableOnAllFileClose();
    void EnableOnRxFileOpen();
    void EnableOnEmailFileOpen();
    void EnableOnTextFileOpen();   // also web files
    void SetLastPanelText(const QString& text);
    // No load runs: the progress bar goes and the last panel is shown again.
    void EndProgress();
    void RxDocProgress(int Progress, bool& Abort);
    void webBProgressChange(int Progress);
    void createWebView();
    void RxDocXRefPath(QString& File, int& Action);
    QString MakeCopy(const QString& Source);
    void DeleteCopiedFiles();
    void stBarResize();
    void ProgressBarResize();
    void acZoomAllExecute();
    void acZoomBackExecute();
    void acZoomForwardExecute();
    void acPrintExecute();
    void acConvertExecute();
    void acShowPenTableExecute();
    void acLayersExecute();
    void acVelmorViewerConfigurationExecute();
    void acShowFileExtentsExecute();
    void acFilterSetupDialogExecute();
    void acFileOpenDialogStreamExecute();
    // Runs a view command under the frame's guard, leaving measure mode first when asked.
    void viewCommand(const char* method, bool leaveMeasure, const std::function<void()>& body);
    void ExitMeasureMode();
    void UpdateZoomHistoryActions();
    void setGroupVisible(std::initializer_list<QAction*> actions, bool v);
    void modeAction(int button, TMouseLeftState mode);
    // True when the click left the button down.
    bool toggleModeButton(int button);
    void acMeasureExecute();
    // The markup toolbar's reset as far as the mouse mode goes: back to the default unless picking.
    void ResetRedToolBar();
    void cursorForMode();
    // The status text of a document point under the pointer; "-1 , -1" without one.
    QString PointerText(int X, int Y, bool inside);
    void acPageUpExecute();
    void acPageDownExecute();
    void tbTabsChange(int index);

    void createRedliningToolbar();
    void StartMeasure();
    void ShowMeasurementSettings();
    void ShowMeasurementResults(bool AAddCurrentAreaToAccumulated);
    // The markup's dimension factor and unit name from the scale state and the document.
    void SetRxRedScale();
    void updateRedUndo();

    QToolButton* FRedButtons[kRedButtonCount] = {};
    QMenu* FRedMenus[kRedButtonCount] = {};
    int FCurrentRedButtonIndex = -1;
    bool FBeginArrowPointedText = false;
    bool FInMeasureMode = false;
    bool FResetRedlineAfterMeasureEnd = true;
    std::optional<TVmUnit> FTafDrawingScaleUnit;
    std::optional<TVmUnit> FShowInScaleUnit;
    double FTafScaleX = -1;
    double FTafScaleY = -1;
    QPoint FLastRxRedMouseMovePos;

    TRxEngine RxEngine_;
    TRxDoc RxDoc_;
    QMenuBar* MainMenu_ = nullptr;
    QMenu* PopupMenu_ = nullptr;
    QMainWindow* rxHost_ = nullptr;   // pnlRx: lays out the toolbars at the chosen edge
    QAction* FButtonSlots[kStandardButtonCount] = {};
    QToolButton* FButtons[kStandardButtonCount] = {};
    Qt::ToolBarArea FAlign = Qt::TopToolBarArea;

    TMouseLeftState fMouseLeftState = stDefault;
    TMouseLeftState fPrevMouseLeftState = stDefault;
    QPoint fDown, fTmp, fLastMousePos{-1, -1};
    int FCurrentButtonIndex = -1;
    bool FSnapEnabled = true;
    int FSnapTolerance = 10;
    int FSnapToTypes = 0;
    bool FShouldSnap = false;
    bool FReversedMouseZoom = false;
    bool FDisableRxMouseEvent = false;
    bool FSettingsReadOnly = false;
    bool FShowSaveAsFunctions = true;
    bool fFileOpened = false;
    bool FRxViewEnabled = true;
    bool FDidCopy = false;
    bool FDoCopy = true;
    TLocalCopies FCopies;
    std::unique_ptr<TLocalCopies> FAttachmentCopies;
    bool FVisible_GeneralToolbar = true;
    bool FVisible_Tabs = true;
    bool FForceHideRedliningToolbar = false;
};
