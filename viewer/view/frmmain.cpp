/*
 * Hosts the viewer frame as the main window and links it to project configuration, registry
 * defaults and the saved window placement. CreateViewer builds the frame, hooks its file-open
 * events and opens the file given at start; later paths come in through ReceiveParameter and take
 * the same route. The open hook searches the folders above the document for a configuration and
 * hands the file names in it to the frame and the settings modules. Showing the window copies the
 * registry defaults and restores the placement that closing it stored.
 */
#include "viewer/view/frmmain.h"

#include "platform/win/folders.h"
#include "viewer/services/guard.h"
#include "viewer/services/vmhelp.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/print/dmsaveassetting.h"

#include <QAction>
#include <QCloseEvent>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMenuBar>
#include <QShowEvent>
#include <QXmlStreamReader>

namespace {

const QString kPrintSettingsKey = QStringLiteral("\\Software\\Kestrin\\Velmor viewer\\PrintSettings");
const QString kProjectConfigName = QStringLiteral("VelmorDesktop.xml");
// A project configuration names three files four levels deep; anything this large or this deep
// is not one (and would cost the DOM parser dearly).
constexpr qint64 kMaxProjectConfigBytes = 4 * 1024 * 1024;
// The root element counts as level 1, so 64 nested elements pass and the 65th is refused.
constexpr int kMaxProjectConfigDepth = 64;

// Reads the data as a stream, without building a tree, so that depth is known before the DOM
// parser runs. Malformed XML ends the loop and may return true; setContent then has to reject it.
bool nestedWithinLimit(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxProjectConfigDepth)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true;
}

// Thrown by plainText to leave the nested loops and calls at once; ApplyProjectConfiguration
// catches it.
struct StopReading {};

// The text of a "value" element: "" for an empty one; a value holding anything but one text
// node is not plain text and ends the reading.
QString plainText(const QDomElement& e)
{
    const QDomNodeList children = e.childNodes();
    if (children.isEmpty())
        return QString();
    if (children.size() == 1 && (children.at(0).isText() || children.at(0).isCDATASection()))
        return children.at(0).nodeValue();
    throw StopReading{};
}

// Copies the string and DWORD values of one key, then, if asked, those of its subkeys. Values of
// other types are skipped, and values found only in the target stay there.
bool CopyRegistryKeyValues(TRegistry& Source, const std::string& SourcePath, bool Recursive,
                           const std::string& TargetPath, TRegistry& Target)
{
    if (!Source.OpenKeyReadOnly(SourcePath) || !Target.OpenKey(TargetPath, true))
        return false;
    for (const std::string& name : Source.GetValueNames()) {
        const auto type = Source.GetDataType(name);
        if (type == REG_SZ)
            Target.WriteString(name, Source.ReadString(name));
        else if (type == REG_DWORD)
            Target.WriteInteger(name, Source.ReadInteger(name));
    }
    if (!Recursive)
        return true;
    // The names must be read while the source key is still open. Both keys are then closed because
    // the recursive calls open their own paths on the same two objects.
    const std::vector<std::string> subkeys = Source.GetKeyNames();
    Source.CloseKey();
    Target.CloseKey();
    // Adds the separator only where it is missing, so "A" and "A\" both give "A\B" for the subkey
    // B.
    auto withDelimiter = [](const std::string& p) { return p.empty() || p.back() == '\\' ? p : p + '\\'; };
    bool result = false;
    for (const std::string& name : subkeys)
        result = CopyRegistryKeyValues(Source, withDelimiter(SourcePath) + name, Recursive,
                                       withDelimiter(TargetPath) + name, Target);
    return result;
}

}  // namespace

TFrmMain::TFrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("FrmMain");
    setWindowTitle("Velmor desktop Viewer");
    move(247, 216);
    resize(736, 459);
}

// Left to the parent, the frame would be deleted in the base class destructor, after the TFrmMain
// part of the window is gone, while its callbacks still hold this pointer.
TFrmMain::~TFrmMain()
{
    // The frame's destructor saves the markup and ends its use of the engine.
    delete FraCViewBtn_;
}

void TFrmMain::CreateViewer(const QStringList& parameters)
{
    guarded(this, "TFrmMain.CreateViewer", false, [&] {
        FraCViewBtn_ = new TFraCViewBtn(this, true);
        setCentralWidget(FraCViewBtn_);
        // Both hooks are set before the first file is opened below, so that they are in place for
        // it too.
        FraCViewBtn_->OnRxFileOpen = [this](QObject* s, const QString& p) { ApplyProjectConfiguration(s, p); };
        FraCViewBtn_->OnRxFileOpenDone = [this](QObject* s) { ResetProjectViewerCallback(s); };
        setMenuBar(FraCViewBtn_->MainMenu());
        FraCViewBtn_->MainMenu()->show();
        SetHelpFile("VelmorDesktopHelp", ".chm");
        // The first file opens before the window is shown; a drawing fitted whole then is fitted
        // again to the view the window really gives it (the image frame keeps it fitted).
        if (!parameters.isEmpty())
            OpenFromParameter(parameters.front());
    });
}

void TFrmMain::OpenFromParameter(const QString& Path)
{
    FraCViewBtn_->FileOpen(Path);
    FraCViewBtn_->acZoomAll->trigger();   // does nothing unless the action is enabled
}

// Brings the window to the front even when the path is empty or there is no frame yet.
void TFrmMain::ReceiveParameter(const QString& path)
{
    guarded(this, "TFrmMain.WndProc", false, [&] {
        if (!path.isEmpty() && FraCViewBtn_)
            OpenFromParameter(path);
        // Clears only the minimized flag; a window that was maximized before keeps that state.
        if (isMinimized())
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    });
}

// ---- Project configuration --------------------------------------------------------------------

QString TFrmMain::FindProjectConfig(const QString& DocumentPath)
{
    // Only forward slashes separate folders here; a path without one has no folder to search and
    // gives an empty result.
    const int slash = DocumentPath.lastIndexOf('/');
    if (slash < 0)
        return QString();
    QString folder = DocumentPath.left(slash + 1);
    // Tries the document's own folder first, so the nearest configuration wins. For "C:/a/b/x.dwg"
    // it looks in "C:/a/b/", "C:/a/" and "C:/"; then "C:" has no slash left and the search ends.
    for (;;) {
        const QString candidate = folder + kProjectConfigName;
        if (QFileInfo::exists(candidate))
            return candidate;
        // Without dropping the trailing slash, lastIndexOf would find that same slash again and
        // the loop would never move up.
        folder.chop(1);
        const int up = folder.lastIndexOf('/');
        if (up < 0)
            return QString();
        folder.truncate(up + 1);
    }
}

void TFrmMain::ApplyProjectConfiguration(QObject*, const QString& AFilePath)
{
    // A project configuration that cannot be read changes what it set so far and nothing more.
    try {
        const QString config = FindProjectConfig(AFilePath);
        if (config.isEmpty())
            return;
        QFile file(config);
        // The size is checked before readAll, so an oversized file is never loaded into memory.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxProjectConfigBytes)
            return;
        const QByteArray data = file.readAll();
        QDomDocument doc;
        // The order matters: the depth check has to pass before setContent builds the tree.
        if (!nestedWithinLimit(data) || !doc.setContent(data))
            return;
        const QDomElement root = doc.documentElement();
        if (root.tagName() != "document")
            return;
        const QDomElement variables = root.firstChildElement("variables");
        if (variables.isNull())
            return;
        // Reading stops at the first node that is not a "variable" element, even if more variables
        // follow it.
        for (QDomNode node = variables.firstChild(); !node.isNull() && node.nodeName() == "variable";
             node = node.nextSibling()) {
            const QDomElement name = node.firstChildElement("name");
            if (name.isNull())
                continue;
            const QString variable = name.text();
            if (variable != "ViewerSettingsFile" && variable != "SaveAsRasterSettingsFile" &&
                variable != "PrinterSettingsFile")
                continue;
            // A known variable without a "value" element ends the reading, while an empty value
            // merely skips that variable. Names set by earlier variables remain in both cases.
            const QDomElement valueElement = node.firstChildElement("value");
            if (valueElement.isNull())
                return;
            const QString value = plainText(valueElement);
            if (value.isEmpty())
                continue;
            TFraCViewBtn* frame = FraCViewBtn_;
            if (variable == "ViewerSettingsFile") {
                frame->ProjectViewerSettingsFileName = value;
                // The callback asks the frame for the name when it is called, so it holds the
                // frame pointer and not a copy of the text.
                GetPrintSettingsModule().SetOnProjectViewerSettingsFileName(
                    [frame](QString& f) { frame->GetProjectViewerSettingsFileName(f); }, frame);
            } else if (variable == "SaveAsRasterSettingsFile") {
                frame->ProjectSaveAsSettingsFileName = value;
                GetSaveAsSettingsModule().SetOnProjectSaveAsSettingsFileName(
                    [frame](QString& f) { frame->GetProjectSaveAsSettingsFileName(f); }, frame);
            } else {
                frame->ProjectPrintSettingsFileName = value;
                GetPrintSettingsModule().SetOnProjectPrintSettingsFileName(
                    [frame](QString& f) { frame->GetProjectPrintSettingsFileName(f); }, frame);
            }
        }
    } catch (...) {
    }
}

// Withdraws the viewer settings callback only; those for printing and saving as raster stay
// registered.
void TFrmMain::ResetProjectViewerCallback(QObject*)
{
    GetPrintSettingsModule().SetOnProjectViewerSettingsFileName(nullptr);
}

// ---- Registry defaults and placement ----------------------------------------------------------

bool TFrmMain::CopyRegistryKey(HKEY SourceRoot, const QString& KeyPath, bool Recursive)
{
    return CopyRegistryKeyBetweenRoots(SourceRoot, KeyPath, Recursive, KeyPath, HKEY_CURRENT_USER);
}

bool TFrmMain::CopyRegistryKeyBetweenRoots(HKEY SourceRoot, const QString& SourcePath, bool Recursive,
                                           const QString& TargetPath, HKEY TargetRoot)
{
    TRegistry source(SourceRoot);
    TRegistry target(TargetRoot);
    const std::string from = SourcePath.toStdString();
    if (!source.KeyExists(from))
        return false;
    return CopyRegistryKeyValues(source, from, Recursive, TargetPath.toStdString(), target);
}

// Runs on each FormShow, so a value present in the machine key replaces the user's value of the
// same name every time. The font part is skipped if the font file is not installed.
void TFrmMain::CopyRegistryDefaults()
{
    CopyRegistryKey(HKEY_LOCAL_MACHINE, kPrintSettingsKey, true);
    const QString font = QString::fromStdString(win::CommonAppDataFolder()) + "/Kestrin/Velmor Viewer/Fonts/ISO.SHX";
    if (!QFileInfo::exists(font))
        return;
    auto apply = [&font](TAutoCadFilterFonts& filter) {
        filter.SetFontFolders(QString());
        filter.SetDefaultFont(font);
        filter.SetUseAutoCADFonts(true);
        filter.SetUseDefaultFont(true);
    };
    TAutoCad2004 acad2004;
    apply(acad2004);
    TAutoCad acad;
    apply(acad);
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored; reacting to them would reset the placement the user has chosen since.
    if (!event->spontaneous())
        FormShow();
}

void TFrmMain::FormShow()
{
    guarded(this, "TFrmMain.FormShow", false, [&] {
        CopyRegistryDefaults();
        TVelmorViewerRegister reg;
        if (reg.AppMaximized()) {
            setWindowState(windowState() | Qt::WindowMaximized);
            // A maximized window needs no stored rectangle, so the numbers are not applied.
            return;
        }
        // Each negative number keeps the current one. With a current rectangle at 247, 216 of 736
        // x 459 and only AppLeft stored as 100, the window goes to 100, 216 at the same size.
        QRect r = geometry();
        if (reg.AppTop() >= 0)
            r.moveTop(reg.AppTop());
        if (reg.AppLeft() >= 0)
            r.moveLeft(reg.AppLeft());
        if (reg.AppWidth() >= 0)
            r.setWidth(reg.AppWidth());
        if (reg.AppHeight() >= 0)
            r.setHeight(reg.AppHeight());
        setGeometry(r);
    });
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    // The placement is stored before the base class handles the event, while the window is still
    // open.
    FormClose();
    QMainWindow::closeEvent(event);
}

void TFrmMain::FormClose()
{
    guarded(this, "TFrmMain.FormClose", false, [&] {
        TVelmorViewerRegister reg;
        // geometry() leaves out the window frame, as setGeometry in FormShow does, so the window
        // does not shift by the height of its title bar from one run to the next.
        const QRect r = geometry();
        reg.SetAppTop(r.top());
        reg.SetAppLeft(r.left());
        reg.SetAppWidth(r.width());
        reg.SetAppHeight(r.height());
        reg.SetAppMaximized(isMaximized());
    });
}
