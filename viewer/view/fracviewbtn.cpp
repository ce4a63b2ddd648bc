/*
 * Shows one file at a time in a frame of stacked panels, picked by file kind: 0 for the engine
 * view, 1 for web, 2 for text, 4 for mail. An open runs through prepareOpen (close the old
 * document, store the name, find the kind), then checkOpenable, then the loader for that kind,
 * with NewFileOpened switching panels and toolbars. FileClose is the common way back to the
 * resting state: it saves markup, releases the engine document, deletes local copies and resets
 * the panels. The steps depend on the shared fFileOpened, FDidCopy and the measure button, so the
 * order in which these change matters. Failures are caught and logged here, and open errors are
 * also written to the last status panel.
 */
#include "viewer/view/fracviewbtn.h"

#include "engine/rxredline.h"
#include "platform/mail/messageviewer.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/webview.h"
#include "platform/win/exceptions.h"
#include "viewer/services/emailmanager.h"
#include "viewer/services/filekinds.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/configurationvalues.h"
#include "viewer/view/droptarget.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/textview.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Reads the text as UTF-8, the encoding QString::toStdString produces when FileOpen throws its
// EOSError, so file names with accents come through intact.
QString messageOf(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Reads the setting afresh on each call, so a change takes effect the next time the toolbar is
// shown. If the setting cannot be read, the toolbar counts as visible.
bool redliningToolbarSetting()
{
    try {
        TVelmorViewerRegister reg;
        return reg.RedliningToolbarVisible();
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

// ---- Construction and destruction -------------------------------------------------------------

TFraCViewBtn::TFraCViewBtn(QWidget* Owner, bool ARxViewEnabled) : TFraViewerBase(Owner)
{
    setObjectName("FraCViewBtn");
    // Must come before createPanels, which walks the frame's children for actions and hands them
    // to the engine panel; an action made later would miss its shortcut scope.
    createActions();
    createPanels();
    RxDoc_.OnProgress = [this](TRxDoc&, int value, bool& abort) { RxDocProgress(value, abort); };
    RxDoc_.OnXRefPath = [this](TRxDoc&, QString& file, int& action) { RxDocXRefPath(file, action); };
    setAcceptDrops(true);
    // The mail viewer has a guard of its own, so that when it cannot be created MessageViewerCtl1
    // stays null and the setup below still runs.
    const bool viewer = guarded(this, "TFraCViewBtn.Create", FFileLoggingEnabled, [&] {
        MessageViewerCtl1 = new mail::MessageViewerCtl(pnlEmail);
        MessageViewerCtl1->setObjectName("MessageViewerCtl1");
        pnlEmail->layout()->addWidget(MessageViewerCtl1);
    });
    if (!viewer) {
        const QString text = "Failed to create email viewer (MVCOM might not be installed)";
        LogLine(text, FFileLoggingEnabled, mtInformationMessage);
        ui::ShowMessage(text);
    }
    // SetRxViewEnabled comes first because it restarts the engine, before the image frame prepares
    // its markup. A throw in one step skips the remaining ones, but the frame is still
    // constructed.
    guarded(this, "TFraCViewBtn.Create", FFileLoggingEnabled, [&] {
        SetRxViewEnabled(ARxViewEnabled);
        FraCViewImg1->InitRxRedline();
        acZoomBack->setEnabled(false);
        acZoomForward->setEnabled(false);
        pnlWeb->hide();
        pnlText->hide();
        CreateProgressBar();
        GetRegValues();
        DisableOnAllFileClose();
        FraCViewImg1->SetConfiguredBackgroundColor();
    });
}

TFraCViewBtn::~TFraCViewBtn()
{
    guarded(this, "TFraCViewBtn.Destroy", FFileLoggingEnabled, [&] {
        // The order matters: markup is saved while the document is still open, the image frame
        // lets go of the document before it closes, and the engine stops only after that. Copies
        // go last, when the document no longer uses them.
        SaveAndCloseRxRedlineDoc();
        FraCViewImg1->SetDoc(nullptr);
        RxDoc_.Close();
        StopRxEngine(RxEngine_, this);
        if (FDoCopy)
            DeleteCopiedFiles();
        DeleteAttachmentCopies();
    });
}

// The four view panels share one vertical layout with equal stretch above the status bar.
// NewFileOpened and FileClose hide the ones not wanted, so the one left visible fills the frame.
void TFraCViewBtn::createPanels()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    rxHost_ = new QMainWindow(this);
    rxHost_->setWindowFlags(Qt::Widget);   // a main window is a window of its own unless told
    pnlRx = rxHost_;
    pnlRx->setObjectName("pnlRx");
    // Commands live on the engine view: their keys (arrows among them) reach a text view or a
    // combo of the other panels untouched.
    for (QObject* child : children())
        if (auto* a = qobject_cast<QAction*>(child)) {
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            pnlRx->addAction(a);
        }
    tbarGeneral = new QToolBar(pnlRx);
    tbarGeneral->setObjectName("tbarGeneral");
    createStandardToolbar();
    connect(tbarGeneral, &QToolBar::orientationChanged, this, [this] { tbarGeneral->update(); });
    rxHost_->addToolBar(Qt::TopToolBarArea, tbarGeneral);
    tbarRedLining = new QToolBar(pnlRx);
    tbarRedLining->setObjectName("tbarRedLining");
    tbarRedLining->setWindowTitle("Redlining");
    tbarRedLining->setMovable(false);
    tbarRedLining->setFloatable(false);
    rxHost_->addToolBar(Qt::RightToolBarArea, tbarRedLining);
    createRedliningToolbar();
    auto* center = new QWidget(pnlRx);
    auto* rx = new QVBoxLayout(center);
    rx->setContentsMargins(0, 0, 0, 0);
    rx->setSpacing(0);
    auto* panel1 = new QWidget(center);
    panel1->setObjectName("Panel1");
    auto* p1 = new QHBoxLayout(panel1);
    p1->setContentsMargins(0, 0, 0, 0);
    FraCViewImg1 = new TFraCViewImg(panel1);
    FraCViewImg1->setObjectName("FraCViewImg1");
    p1->addWidget(FraCViewImg1, 1);
    rx->addWidget(panel1, 1);
    tbTabs = new QTabBar(center);
    tbTabs->setObjectName("tbTabs");
    tbTabs->setShape(QTabBar::RoundedSouth);
    tbTabs->hide();
    // Qt also sends this signal when code changes the current tab or adds the first one, not just
    // on a click, so unless signals are blocked tbTabsChange runs then too.
    connect(tbTabs, &QTabBar::currentChanged, this, [this](int i) { tbTabsChange(i); });
    rx->addWidget(tbTabs);
    rxHost_->setCentralWidget(center);
    FraCViewImg1->OnMouseDown = [this](QObject*, Qt::MouseButton b, Qt::MouseButtons held, Qt::KeyboardModifiers m,
                                       int x, int y) { FraImgMouseDown(b, held, m, x, y); };
    FraCViewImg1->OnMouseMove = [this](QObject*, Qt::MouseButtons held, Qt::KeyboardModifiers m, int x, int y) {
        FraImgMouseMove(held, m, x, y);
    };
    FraCViewImg1->OnMouseUp = [this](QObject*, Qt::MouseButton b, Qt::MouseButtons held, Qt::KeyboardModifiers m,
                                     int x, int y) { FraImgMouseUp(b, held, m, x, y); };
    // The handled flag is passed on by reference, so the answer of FraImgMouseWheel gets back to
    // the image frame.
    FraCViewImg1->OnMouseWheel = [this](QObject*, Qt::KeyboardModifiers m, int delta, QPoint at, bool& handled) {
        FraImgMouseWheel(m, delta, at, handled);
    };
    FraCViewImg1->OnClick = [this](QObject*) { FraImgClick(); };
    FraCViewImg1->OnDblClick = [this](QObject*) { FraCViewImg1DblClick(); };
    FraCViewImg1->OnRxRedLineRefresh = [this](QObject*, int action, int refresh, int status) {
        HandleRxRedReturnValues(action, refresh, status);
    };
    outer->addWidget(pnlRx, 1);

    // A panel filled by one view.
    auto panelOf = [&](const char* name, QWidget* view) {
        auto* panel = new QWidget(this);
        panel->setObjectName(name);
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(view);
        outer->addWidget(panel, 1);
        return panel;
    };
    // Starts with an empty layout: createWebView adds the web view to it when the first web file
    // is opened.
    pnlWeb = new QWidget(this);
    pnlWeb->setObjectName("pnlWeb");
    (new QVBoxLayout(pnlWeb))->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlWeb, 1);
    TextView = new TTextView(this);
    // The same edit that TextView loads and clears. Placing it in the layout of pnlText makes that
    // panel its parent widget.
    reText = TextView->reText;
    pnlText = panelOf("pnlText", reText);

    pnlEmail = new QWidget(this);
    pnlEmail->setObjectName("pnlEmail");
    auto* email = new QVBoxLayout(pnlEmail);
    email->setContentsMargins(0, 0, 0, 0);
    auto* emailTop = new QWidget(pnlEmail);
    emailTop->setObjectName("pnlEmailTop");
    auto* top = new QHBoxLayout(emailTop);
    top->setContentsMargins(2, 2, 2, 2);
    top->addWidget(new QLabel("Attached Files: ", emailTop));
    cbxAttachedFiles = new QComboBox(emailTop);
    cbxAttachedFiles->setObjectName("cbxAttachedFiles");
    // Editable but read-only, so that setEditText can show a summary that is not a list item, such
    // as "No attachments", while the user can only pick from the list.
    cbxAttachedFiles->setEditable(true);
    cbxAttachedFiles->lineEdit()->setReadOnly(true);
    cbxAttachedFiles->setEditText("Attachments");
    // The activated signal comes from a user's choice and not from addItems, so filling the list
    // in ViewEmailFile opens nothing, and picking the same attachment twice opens it twice.
    connect(cbxAttachedFiles, &QComboBox::activated, this, [this](int index) { cbxAttachedFilesSelect(index); });
    top->addWidget(cbxAttachedFiles, 1);
    email->addWidget(emailTop);
    outer->addWidget(pnlEmail, 1);

    stBar = new TStatusPanels(this);
    stBar->setObjectName("stBar");
    stBar->OnResize = [this] { stBarResize(); };
    outer->addWidget(stBar);
}

// Needs FraCViewImg1, so it may be called only once createPanels has run.
void TFraCViewBtn::SetFileLoggingEnabled(bool value)
{
    TFraViewerBase::SetFileLoggingEnabled(value);
    FraCViewImg1->SetFileLoggingEnabled(value);
}

// With the engine view disabled, the mail panel takes its place as the resting view; FileClose
// makes the same choice from FRxViewEnabled.
void TFraCViewBtn::SetRxViewEnabled(bool Value)
{
    FRxViewEnabled = Value;
    pnlRx->setVisible(Value);
    pnlEmail->setVisible(!Value);
    RestartRxEngine(RxEngine_, this);
    SetRxEngineEnabled(Value);
}

// The settings are read in separate blocks with fallbacks of their own, so one that cannot be read
// does not hold back the others. With WithToolbar false the markup toolbar stays as it is, shown
// or hidden.
void TFraCViewBtn::GetRegValues(bool WithToolbar)
{
    guarded(this, "TFraCViewBtn.GetRegValues", FFileLoggingEnabled, [&] {
        FReversedMouseZoom = configuration::GetReversedMouseZoom();
        FraCViewImg1->SetRxDisp_RasterDrawMetod(configuration::GetRasterDrawMethod());
    });
    try {
        TVelmorViewerRegister reg;
        FSnapEnabled = reg.EnableSnap();
        FSnapTolerance = reg.SnapTolerance();
        FSnapToTypes = reg.SnapToTypes();
    } catch (const std::exception&) {
        // All three are set again, even if only the last read failed, so values from the registry
        // and defaults are not mixed.
        FSnapEnabled = true;
        FSnapTolerance = 10;
        FSnapToTypes = 0;
    }
    SetShouldSnap();
    if (WithToolbar)
        tbarRedLining->setVisible(!FForceHideRedliningToolbar && redliningToolbarSetting());
    try {
        TVelmorViewerRegister reg;
        FDoCopy = !reg.DoNotCopyFiles();
        FCopies.SetCopyFolder(GetCopyFolder(reg.CopyFolder()));
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.GetRegValues", FFileLoggingEnabled, &e);
        // Repeats the default because FDoCopy may already hold the stored value when reading the
        // folder throws. For example, a stored "do not copy" followed by a failed folder read ends
        // with copying on and no folder.
        FDoCopy = true;
        FCopies.SetCopyFolder(QString());
    }
}

QString TFraCViewBtn::GetCurrentFilename() const
{
    return FraCViewImg1->CurrentFilename();
}

void TFraCViewBtn::SetCurrentFilename(const QString& name)
{
    FraCViewImg1->SetCurrentFilename(name);
}

// ---- Opening and closing ----------------------------------------------------------------------

int TFraCViewBtn::prepareOpen(const QString& Filename)
{
    // Closing comes before the new name is set, so the old document's markup is saved while its
    // own name is still current.
    FileClose();
    SetCurrentFilename(Filename);
    const int kind = GetFileKind(Filename);
    // Only engine documents are refused here. The -1 tells callers to stop, and cannot be mistaken
    // for a kind.
    if (kind == 0 && !FRxViewEnabled) {
        Hide();
        return -1;
    }
    // Brings the frame back after an earlier Hide.
    setVisible(true);
    return kind;
}

bool TFraCViewBtn::FileOpen(const QString& Filename)
{
    bool result = false;
    try {
        const int kind = prepareOpen(Filename);
        if (kind < 0)
            return false;
        StartRxEngine(RxEngine_, this);
        if (!checkOpenable(Filename))
            return false;
        // From here on only a failed engine open turns the result back to false. A text file that
        // fails to load still returns true, with its error in the last panel.
        result = true;
        switch (kind) {
        case 0:
            try {
                FileClose();
                // Documents on storage that is not a local disk are opened from a local copy.
                QString path = GetCurrentFilename();
                // Set after FileClose, which needs the old value to know whether copies must be
                // deleted, and before RxDoc_.Open, because RxDocXRefPath reads it while the
                // document loads.
                FDidCopy = FDoCopy && FileShouldBeCopied(path);
                if (FDidCopy) {
                    FCopies.BeginOpen();
                    path = MakeCopy(path);
                    // An empty path means the copy failed. Throwing sends it through the same
                    // handler as a failed load, so the original is not opened in its place.
                    if (path.isEmpty())
                        throw EOSError(FCopies.LastError().toStdString());
                }
                // The host is given the original name, even when the engine reads a local copy.
                if (OnRxFileOpen)
                    OnRxFileOpen(this, GetCurrentFilename());
                RxDoc_.Open(path);
                // Set only once Open has returned without throwing. After a failed open it stays
                // false, which keeps saveMarkupFile and FileCheck from acting.
                fFileOpened = true;
                NewFileOpened(0);
                if (OnRxFileOpenDone)
                    OnRxFileOpenDone(this);
            } catch (const std::exception& e) {
                // A failed open leaves the empty engine view; the caller learns of the failure.
                LogGuardedException(this, "TFraCViewBtn.FileOpen", FFileLoggingEnabled, &e);
                // The load may have stopped with the progress bar over the last panel, so the bar
                // is removed before the message is written there.
                EndProgress();
                SetLastPanelText(messageOf(e));
                result = false;
            }
            break;
        default:
            openOtherKind(kind, Filename);
            break;
        }
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.FileOpen", FFileLoggingEnabled, &e);
        SetLastPanelText(messageOf(e));
    }
    return result;
}

bool TFraCViewBtn::checkOpenable(const QString& Filename)
{
    // A file that cannot be shown says why where open errors are shown; the frame stays.
    const QFileInfo info(Filename);
    QString why;
    // The first test that fails supplies the reason, so the order counts: a folder exists and is
    // therefore reported as not a file, and a file of 0 bytes is caught only after passing the
    // first three tests.
    if (!info.exists())
        why = "File not found: " + Filename;
    else if (!info.isFile())
        why = "Not a file: " + Filename;
    else if (!info.isReadable())
        why = "The file cannot be read: " + Filename;
    else if (info.size() == 0)
        why = "The file is empty: " + Filename;
    else
        return true;
    LogLine("TFraCViewBtn.FileOpen: " + why, FFileLoggingEnabled, mtWarningMessage);
    SetLastPanelText(why);
    return false;
}

// Expects prepareOpen to have closed the previous document and set the name. Kind 0 must not come
// here: like a kind without a panel, it would end in the default branch and hide the frame.
void TFraCViewBtn::openOtherKind(int kind, const QString& Filename)
{
    switch (kind) {
    case 1:
        createWebView();
        webB->Navigate(Filename);
        NewFileOpened(1);
        break;
    case 2: {
        const QString error = TextView->LoadFile(Filename);
        // The text panel is shown even after a failed load. The error is written afterwards, so
        // that the switch of panels cannot overwrite it.
        NewFileOpened(2);
        if (!error.isEmpty()) {
            LogLine(error, FFileLoggingEnabled, mtWarningMessage);
            SetLastPanelText(error);
        }
        break;
    }
    case 4:
        NewFileOpened(4);
        ViewEmailFile(Filename);
        break;
    default:
        Hide();
        break;
    }
}

void TFraCViewBtn::FileOpenStreamFile(const QString& Filename)
{
    try {
        const int kind = prepareOpen(Filename);
        if (kind < 0 || !checkOpenable(Filename))
            return;
        if (kind == 0) {
            // The engine reads the file through the stream; the stream stays ours.
            QFile stream(Filename);
            // QFile is a QObject, and the cast makes the variant hold a plain QObject pointer, the
            // type a receiver has to ask for.
            FileOpenStream(QVariant::fromValue(static_cast<QObject*>(&stream)));
        } else if (kind == 4) {
            NewFileOpened(4);
            ui::ShowMessage("FileOpenStreamFile - Not implemented!");
        } else {
            openOtherKind(kind, Filename);
        }
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.FileOpenStreamFile", FFileLoggingEnabled, &e);
        SetLastPanelText(messageOf(e));
    }
}

void TFraCViewBtn::FileOpenStream(const QVariant& Stream)
{
    try {
        // Hosts can call this directly, without prepareOpen, so it closes the previous document
        // itself.
        FileClose();
        RxDoc_.OpenStream(Stream);
        fFileOpened = true;
        NewFileOpened(0);
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.FileOpenStream", FFileLoggingEnabled, &e);
        SetLastPanelText(messageOf(e));
    }
}

void TFraCViewBtn::FileCheck(const QString& AFilename, QString& AFormat, int& APreview)
{
    guarded(this, "TFraCViewBtn.FileCheck", FFileLoggingEnabled, [&] {
        // With no document open, AFormat and APreview keep whatever the caller put in them.
        if (fFileOpened)
            RxDoc_.Check(AFilename, AFormat, APreview);
    });
}

void TFraCViewBtn::Hide()
{
    FileClose();
    TextView->Clear();
    // FileClose clears the web view only while its panel is shown; here it is cleared in either
    // case.
    if (webB)
        webB->Clear();
    setVisible(false);
}

void TFraCViewBtn::NewFileOpened(int Kind)
{
    // An engine document with the engine view disabled leaves the panels and toolbars untouched.
    if (Kind == 0 && !FRxViewEnabled)
        return;
    pnlRx->setVisible(Kind == 0);
    pnlWeb->setVisible(Kind == 1);
    pnlText->setVisible(Kind == 2);
    pnlEmail->setVisible(Kind == 4);
    // The zoom steps belong to the previous document, so the history is emptied and both zoom
    // commands are disabled to match.
    FraCViewImg1->EmptyZoomHistory();
    acZoomBack->setEnabled(false);
    acZoomForward->setEnabled(false);
    // isVisibleTo asks whether the panel would show if the frame did, so the menu is right even
    // while the frame itself is not on screen yet.
    PopupMenu_ = pnlRx->isVisibleTo(this) ? PopupMenu1 : nullptr;
    if (Kind == 1 || Kind == 2 || Kind == 4) {
        tbarGeneral->hide();
        tbarRedLining->hide();
        if (Kind == 4)
            EnableOnEmailFileOpen();
        else
            EnableOnTextFileOpen();
        return;
    }
    if (Kind != 0)
        return;
    // The image frame needs the document before it can zoom to its extents; the tabs, page buttons
    // and status bar are brought up to date after that.
    FraCViewImg1->SetDoc(&RxDoc_);
    FraCViewImg1->DoZoomExtents();
    tbarGeneral->setVisible(FVisible_GeneralToolbar);
    // A host's wish to hide the toolbar wins over the user's setting.
    tbarRedLining->setVisible(!FForceHideRedliningToolbar && redliningToolbarSetting());
    EnableOnRxFileOpen();
    SetTabControl();
    SetPageButtons();
    UpdateStatusBar();
    // The page keys and the wheel work at once, without a click into the view first.
    if (isVisible())
        FraCViewImg1->setFocus(Qt::OtherFocusReason);
}

void TFraCViewBtn::FileClose()
{
    // One open can run this up to three times (from the dialog, from prepareOpen and from the
    // engine branch of FileOpen), so each step must also work when nothing is open.
    guarded(this, "TFraCViewBtn.FileClose", FFileLoggingEnabled, [&] {
        // Must come first: saving checks fFileOpened and the measure button, and both are reset
        // further down. Were they reset earlier, markup would be lost or a temporary measurement
        // written.
        SaveAndCloseRxRedlineDoc();
        CloseRxDoc();
        // Copies are deleted only after CloseRxDoc has let go of the document that was read from
        // them.
        if (FDidCopy)
            DeleteCopiedFiles();
        DeleteAttachmentCopies();
        TextView->Clear();
        fFileOpened = false;
        DisableOnAllFileClose();
        if (IsButtonChecked(tbRedMeasure)) {
            CheckRedButton(tbRedMeasure, false);
            fMouseLeftState = stDefault;
        }
        ExitMeasureMode();
        // Has to be asked before the panel is hidden on the next line, or the web view would keep
        // its page.
        if (webB && pnlWeb->isVisibleTo(this))
            webB->Clear();
        pnlWeb->hide();
        pnlText->hide();
        pnlEmail->hide();
        pnlRx->setVisible(FRxViewEnabled);
        pnlEmail->setVisible(!FRxViewEnabled);
        tbarGeneral->setVisible(FVisible_GeneralToolbar);
        // These names last for one document: an open begins with a close, and so starts with all
        // three empty.
        ProjectPrintSettingsFileName.clear();
        ProjectSaveAsSettingsFileName.clear();
        ProjectViewerSettingsFileName.clear();
        // The next document asks for its own scale; the display unit stays.
        FTafDrawingScaleUnit.reset();
        FTafScaleX = FTafScaleY = -1;
        UpdateStatusBar();
        SetTabControl();
    });
}

void TFraCViewBtn::CloseRxDoc()
{
    // The view is detached first, so that it cannot draw from a document that is already closed.
    FraCViewImg1->SetDoc(nullptr);
    RxDoc_.Close();
}

void TFraCViewBtn::SaveRxRedlineDoc()
{
    // A measurement that is dropped when it ends never reaches the file.
    if (IsButtonChecked(tbRedMeasure) && FResetRedlineAfterMeasureEnd)
        return;
    saveMarkupFile();
}

void TFraCViewBtn::saveMarkupFile()
{
    guarded(this, "TFraCViewBtn.SaveRxRedlineDoc", FFileLoggingEnabled, [&] {
        if (!fFileOpened)
            return;
        auto markup = CurrentRxRedline();
        // Markup that is missing, hidden or not savable is passed over without a message.
        if (markup && markup->Visible() && markup->CanSave())
            FraCViewImg1->SaveRxRedlineDoc();
    });
}

void TFraCViewBtn::SaveAndCloseRxRedlineDoc()
{
    SaveRxRedlineDoc();
    // Runs whether or not anything was saved, so a measurement that is to be dropped disappears
    // here.
    FraCViewImg1->CloseRxRedlineDoc();
}

void TFraCViewBtn::FileOpenDialog()
{
    guarded(this, "TFraCViewBtn.FileOpenDialog", FFileLoggingEnabled, [&] {
        ui::FileRequest request;
        request.kind = ui::FileRequest::Open;
        request.parent = this;
        request.filter = OpenDialogFilter();
        const ui::FileResult chosen = ui::ExecuteFileDialog(request);
        // Returning before FileClose means that cancelling the dialog leaves the current document
        // open.
        if (!chosen.accepted || chosen.files.isEmpty())
            return;
        FileClose();
        FileOpen(chosen.files.front());
    });
}

QString TFraCViewBtn::OpenDialogFilter()
{
    // The patterns in a row are already separated by semicolons, so joining the rows with one more
    // gives a single flat list for the first entry. The result begins "All viewable
    // files|*.dxf;*.plt;" and later continues "|Drawings|*.dxf;*.plt;*.hpgl;*.hgl|Images|". A new
    // row appears in both places.
    static const char* const kinds[][2] = {
        {"Drawings", "*.dxf;*.plt;*.hpgl;*.hgl"},
        {"Images", "*.tif;*.tiff;*.png;*.jpg;*.jpeg;*.bmp;*.gif"},
        {"Web pages", "*.htm;*.html;*.xml;*.asp;*.xsl"},
        {"Rich text", "*.rtf"},
        {"E-mail messages", "*.eml;*.msg"},
    };
    QStringList all, parts;
    for (const auto& kind : kinds) {
        all << QString::fromLatin1(kind[1]);
        parts << QString::fromLatin1(kind[0]) + "|" + QString::fromLatin1(kind[1]);
    }
    return "All viewable files|" + all.join(';') + "|" + parts.join('|') + "|All files|*.*";
}

void TFraCViewBtn::ViewEmailFile(const QString& Filename)
{
    guarded(this, "TFraCViewBtn.ViewEmailFile", FFileLoggingEnabled, [&] {
        // Cleared before anything can fail, so a message that cannot be shown does not leave the
        // previous message's attachments on offer.
        cbxAttachedFiles->clear();
        auto manager = GetEmailManager();
        QString message;
        if (!manager->ShowMailItemInViewer(MessageViewerCtl1, Filename, message)) {
            ui::ShowMessage(message);
            return;
        }
        QStringList attachments;
        if (!manager->GetMailAttachments(&attachments, message)) {
            ui::ShowMessage(message);
            return;
        }
        // The order must stay that of the manager, because cbxAttachedFilesSelect passes the row
        // number back to it as the attachment's index.
        cbxAttachedFiles->addItems(attachments);
        QString text = "No attachments";
        if (!attachments.isEmpty()) {
            text.clear();
            for (const QString& a : attachments)
                text += a + ";";
        }
        // Comes after addItems, since filling an empty combo box selects its first item and puts
        // that name in the edit. Two attachments give a text like "a.pdf;b.png;".
        cbxAttachedFiles->setEditText(text);
    });
}

void TFraCViewBtn::cbxAttachedFilesSelect(int Index)
{
    guarded(this, "TFraCViewBtn.cbxAttachedFilesSelect", FFileLoggingEnabled, [&] {
        QString name, message;
        QByteArray content;
        // The whole content is fetched into memory here, while the message is still open.
        if (!GetEmailManager()->GetMailAttachment(Index, name, content, message)) {
            LogLine(message, FFileLoggingEnabled, mtErrorMessage);
            ui::ShowMessage(message);
            return;
        }
        // A private copy of its own, deleted when the attachment is closed.
        auto copies = std::make_unique<TLocalCopies>();
        copies->SetCopyFolder(FCopies.CopyFolder());
        copies->BeginOpen();
        const QString copy = copies->SaveFile(name, content);
        if (copy.isEmpty()) {
            LogLine(copies->LastError(), FFileLoggingEnabled, mtErrorMessage);
            // Without a copy folder the copies have said so already.
            if (!copies->CopyFolder().isEmpty())
                ui::ShowMessage(copies->LastError());
            return;
        }
        // Opening closes the message, and with it the copy of an attachment opened before.
        FileOpen(copy);
        // Handed over only now: if the member held the new copy during FileOpen, the close at its
        // start would delete the very file about to be opened.
        FAttachmentCopies = std::move(copies);
    });
}

void TFraCViewBtn::DeleteAttachmentCopies()
{
    if (!FAttachmentCopies)
        return;
    FAttachmentCopies->DeleteCopiedFiles();
    // If a file could not be deleted and is still listed, the object is kept so that the next
    // close tries again.
    if (FAttachmentCopies->CopiedFiles().isEmpty())
        FAttachmentCopies.reset();
}

// ---- Progress ---------------------------------------------------------------------------------

void TFraCViewBtn::RxDocProgress(int Progress, bool& Abort)
{
    guarded(this, "TFraCViewBtn.RxDocProgress", FFileLoggingEnabled, [&] {
        // Abort goes to the host by reference, so the host can ask for the load to stop. It is
        // called even when the status bar is hidden.
        if (OnOpenFileProgress)
            OnOpenFileProgress(&RxDoc_, Progress, Abort);
        if (stBar->isVisibleTo(this) && FProgressBar) {
            stBar->SetLastPanelLowered(false);
            FProgressBar->show();
            FProgressBar->setValue(Progress);
        }
    });
}

// Only moves the bar; unlike RxDocProgress it does not bring it into view.
void TFraCViewBtn::webBProgressChange(int Progress)
{
    if (FProgressBar)
        FProgressBar->setValue(Progress);
}

void TFraCViewBtn::createWebView()
{
    // Runs before each web file is opened, but the view is made once and then reused; closing a
    // file only clears it.
    if (webB)
        return;
    webB = new ui::WebView(pnlWeb);
    webB->setObjectName("webB");
    webB->OnProgressChange = [this](int p) { webBProgressChange(p); };
    webB->OnError = [this](const QString& text) {
        LogLine(text, FFileLoggingEnabled, mtErrorMessage);
        SetLastPanelText(text);
    };
    pnlWeb->layout()->addWidget(webB);
}

// ---- Dropped files ----------------------------------------------------------------------------

void TFraCViewBtn::dragEnterEvent(QDragEnterEvent* event)
{
    // Leaving the event unaccepted makes Qt send this frame no move or drop events for the drag,
    // which is why dragMoveEvent can accept without looking at the data again.
    if (DroppedLocalFiles(event->mimeData()).isEmpty())
        return;
    // Copy is forced so that the source does not take the drop for a move and remove its file.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TFraCViewBtn::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TFraCViewBtn::dropEvent(QDropEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
    DropComboTarget1Drop(DroppedLocalFiles(event->mimeData()));
}

void TFraCViewBtn::DropComboTarget1Drop(const QStringList& Files)
{
    guarded(this, "TFraCViewBtn.DropComboTarget1Drop", FFileLoggingEnabled, [&] {
        // A drop of no file, or of two or more, is ignored and the current document stays open.
        if (Files.size() != 1)
            return;
        FileClose();
        QString report;
        const QString name = FileToOpenForDrop(Files.front(), report);
        FileOpen(name);
        // Written after FileOpen, because opening updates the status panels itself and would
        // replace the text.
        if (!report.isEmpty()) {
            LogLine(report, FFileLoggingEnabled, mtWarningMessage);
            SetLastPanelText(report);
        }
    });
}

// ---- Local copies -----------------------------------------------------------------------------

QString TFraCViewBtn::MakeCopy(const QString& Source)
{
    // An empty result means there is no copy. The reason is logged here if there is one, and
    // callers decide whether that ends the open.
    const QString copy = FCopies.MakeCopy(Source);
    if (copy.isEmpty() && !FCopies.LastError().isEmpty())
        LogLine(FCopies.LastError(), FFileLoggingEnabled, mtErrorMessage);
    return copy;
}

void TFraCViewBtn::DeleteCopiedFiles()
{
    FCopies.DeleteCopiedFiles();
}

void TFraCViewBtn::RxDocXRefPath(QString& File, int& Action)
{
    // Runs while RxDoc_.Open loads the document. If the document was not copied, File and Action
    // stay as the engine passed them. GetCurrentFilename still gives the original path, so for
    // N:/plans/a.dxf the reference sub/b.dxf is resolved from N:/plans.
    guarded(this, "TFraCViewBtn.RxDocXRefPath", FFileLoggingEnabled, [&] {
        if (!FDidCopy)
            return;
        // A relative reference belongs to the document's own folder, not to the copy's.
        const QString full = ExpandFileNameToDir(File, QFileInfo(GetCurrentFilename()).absolutePath());
        const QString copy = full.isEmpty() ? QString() : MakeCopy(full);
        // File is replaced only together with Action 4. If the reference cannot be resolved or
        // copied, File keeps its value and Action becomes 3.
        if (copy.isEmpty()) {
            Action = 3;
        } else {
            File = copy;
            Action = 4;
        }
    });
}
