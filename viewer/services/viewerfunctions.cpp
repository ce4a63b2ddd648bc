/*
 * Collects helpers around the markup object and the active page. The markup file settings are kept
 * in one static record and passed on to the markup object, and GetRedlineFileName builds its path
 * from that record. Fonts travel between registry, label and markup object through one common set
 * of codes, so each direction is a read into the codes followed by a write. The rest converts
 * lengths using the page's resolution and scaling, and fills or sets controls.
 */
#include "viewer/services/viewerfunctions.h"

#include "engine/rxdoc_interface.h"
#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/colorbox.h"
#include "platform/win/rtl.h"
#include "platform/win/sysinfo.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

namespace {

struct MarkupFileSettings {
    int fileType = 0;
    QString fileExtension;
    int folderType = 0;
    QString folder;
};

MarkupFileSettings& settings()
{
    static MarkupFileSettings s;
    return s;
}

// Only a forward slash counts as an ending. An empty folder would become "/", so the caller must
// rule it out first.
QString withTrailingSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The font fields as the registry and the markup object store them.
struct FontCodes {
    int charset = 1;
    QString name;
    int pitch = 0;       // 0 default, 1 fixed, 2 variable
    int italic = 0;
    int underline = 0;
    int weight = 0;      // 400 or more is bold
};

void codesToLabel(const FontCodes& c, QLabel* label)
{
    QFont f = label->font();
    label->setProperty("FontCharset", c.charset);
    f.setFamily(c.name);
    // Any code other than 0 and 2 is taken as fixed: 5 becomes 1.
    const int pitch = c.pitch == 0 ? 0 : c.pitch == 2 ? 2 : 1;
    label->setProperty("FontPitch", pitch);
    f.setFixedPitch(pitch == 1);
    f.setItalic(c.italic != 0);
    f.setUnderline(c.underline != 0);
    f.setBold(c.weight >= 400);
    label->setFont(f);
}

// The reverse of codesToLabel, though not exact: a weight of 700 comes back as 400 and one of 300
// as 0. The font's own fixed-pitch flag outranks the stored code, which only decides between
// variable and default.
FontCodes labelToCodes(const QLabel* label)
{
    const QFont f = label->font();
    FontCodes c;
    const QVariant charset = label->property("FontCharset");
    if (charset.isValid())
        c.charset = charset.toInt();
    c.name = f.family();
    // A font dialog may have changed the font since the pitch code was stored.
    c.pitch = f.fixedPitch() ? 1 : label->property("FontPitch").toInt() == 2 ? 2 : 0;
    c.italic = f.italic() ? 1 : 0;
    c.underline = f.underline() ? 1 : 0;
    c.weight = f.bold() ? 400 : 0;
    return c;
}

// Page DPI and scaling of the document's active page; false when there is nothing to use.
bool pageMetrics(IRxDoc* doc, int& dpi, double& scaling)
{
    if (!doc || !IsRxEngineEnabled())
        return false;
    QString name, compression;
    double originalScale = 0, transX = 0, transY = 0, width = 0, height = 0;
    doc->GetPageInfo(doc->ActivePage(), name, compression, dpi, originalScale, transX, transY, width, height);
    doc->GetScalingInfo(scaling, transX, transY);
    // Both conversions divide by the scaling in one of their branches, so 0 is refused here. A dpi
    // of 0 is allowed and selects their other formula.
    return scaling != 0;
}

}  // namespace

TPointEx PointEx(double X, double Y)
{
    return TPointEx{X, Y, -1};
}

QString GetWindowsUserName()
{
    return QString::fromStdString(win::UserName());
}

// Like the other three setters, stores the value first, so it is kept even when no markup object
// is available. While the engine is enabled, GetRxRedline creates the object if there is none.
void SetMarkupFileType(int FileType)
{
    settings().fileType = FileType;
    if (auto redline = GetRxRedline())
        redline->SetFileType(FileType);
}

void SetMarkupFileExtension(const QString& Extension)
{
    settings().fileExtension = Extension;
    if (auto redline = GetRxRedline())
        redline->SetFileExtension(Extension);
}

void SetMarkupFolderType(int FolderType)
{
    settings().folderType = FolderType;
    if (auto redline = GetRxRedline())
        redline->SetFolderType(FolderType);
}

void SetMarkupFolder(const QString& Folder)
{
    settings().folder = Folder;
    if (auto redline = GetRxRedline())
        redline->SetFolderPath(Folder);
}

void ApplyMarkupFileSettings(TVelmorViewerRegister* Register)
{
    if (!IsRxEngineEnabled() || !Register)
        return;
    SetMarkupFileType(Register->MarkupFileType());
    SetMarkupFileExtension(Register->MarkupFileExtension());
    // Taken before the setter overwrites it. With an empty registry folder, going from type 1 to
    // type 2 clears a stored "Markup", while staying at type 1 keeps it.
    const int previousType = settings().folderType;
    SetMarkupFolderType(Register->MarkupFolderType());
    const QString folder = Register->MarkupFolder();
    if (!folder.isEmpty())
        SetMarkupFolder(folder);
    else if (settings().folderType != previousType)
        SetMarkupFolder(QString());   // a subfolder name is no folder path, and the reverse
}

QString GetRedlineFileName(const QString& DocumentFile, bool CreateFolder)
{
    if (!IsRxEngineEnabled())
        return {};
    // A missing markup object is the sign that the settings must be read. Applying them creates
    // the object, so later calls skip the registry until the object is dropped.
    if (!CurrentRxRedline()) {
        TVelmorViewerRegister reg;
        ApplyMarkupFileSettings(&reg);
    }
    const QFileInfo doc(DocumentFile);
    const QString docFolder = withTrailingSlash(doc.path());
    const MarkupFileSettings& s = settings();
    // For "C:/plans/a.dwg", type 1 with "Markup" gives "C:/plans/Markup/", type 2 with "D:/marks"
    // gives "D:/marks/", and every other case keeps "C:/plans/".
    QString folder = docFolder;
    // An empty markup folder would put every markup file into the file-system root.
    if (s.folderType == 1)
        folder = withTrailingSlash(docFolder + s.folder);
    else if (s.folderType == 2 && !s.folder.isEmpty())
        folder = withTrailingSlash(s.folder);

    // A failure is only reported; the path is still returned, so a result does not prove that the
    // folder exists.
    if (CreateFolder && !QFileInfo(folder).isDir() && !QDir().mkdir(folder))
        ui::MessageDlg(QStringLiteral("Could not create the directory '%1' for redlining files").arg(folder),
                       ui::mtError, {ui::mbOK});

    // The document's own extension stays, so "a.dwg" and "a.dxf" get separate markup files.
    QString name = doc.fileName();
    if (!name.endsWith(QLatin1String(".xcm"), Qt::CaseInsensitive))
        name += QLatin1String(".xcm");
    return folder + name;
}

int MmToDocUnits(int Millimetres, IRxDoc* Doc)
{
    int dpi = 0;
    double scaling = 0;
    if (!pageMetrics(Doc, dpi, scaling))
        return 0;
    // At 300 dpi, 254 mm give 3000 units with scaling 1 and 1500 with scaling 2. Without a dpi the
    // scaling multiplies instead.
    if (dpi != 0)
        return rtl::RoundToInt(static_cast<double>(Millimetres) * dpi / (25.4 * scaling));
    return rtl::RoundToInt(Millimetres * scaling);
}

int DocUnitsToMm(int Units, IRxDoc* Doc)
{
    int dpi = 0;
    double scaling = 0;
    if (!pageMetrics(Doc, dpi, scaling))
        return 0;
    // The cast keeps the fraction: 450 units at 300 dpi and scaling 1 are 1.5 inches, or 38 mm,
    // where whole-number division would give 25.
    if (dpi != 0)
        return rtl::RoundToInt(static_cast<double>(Units) / dpi * 25.4 * scaling);
    return rtl::RoundToInt(Units / scaling);
}

void SettingsFontToLabel(QLabel* Label, TVelmorViewerRegister* Register)
{
    if (!Label || !Register)
        return;
    FontCodes c;
    c.charset = Register->FontCharset();
    c.name = Register->FontName();
    c.pitch = Register->FontPitch();
    c.italic = Register->FontItalic();
    c.underline = Register->FontUnderline();
    c.weight = Register->FontWeight();
    codesToLabel(c, Label);
}

void LabelFontToSettings(QLabel* Label, TVelmorViewerRegister* Register)
{
    if (!Label || !Register)
        return;
    const FontCodes c = labelToCodes(Label);
    Register->SetFontCharset(c.charset);
    Register->SetFontName(c.name);
    Register->SetFontItalic(c.italic);
    Register->SetFontPitch(c.pitch);
    Register->SetFontUnderline(c.underline);
    Register->SetFontWeight(c.weight);
}

void RedlineFontToLabel(QLabel* Label)
{
    // Null while the engine is disabled, and the label then keeps its font.
    auto redline = GetRxRedline();
    if (!Label || !redline)
        return;
    FontCodes c;
    c.charset = redline->FontCharSet();
    c.name = redline->FontName();
    c.pitch = redline->FontPitch();
    c.italic = redline->FontItalic();
    c.underline = redline->FontUnderline();
    c.weight = redline->FontWeight();
    codesToLabel(c, Label);
}

void LabelFontToRedline(QLabel* Label)
{
    auto redline = GetRxRedline();
    if (!Label || !redline)
        return;
    const FontCodes c = labelToCodes(Label);
    redline->SetFontCharSet(c.charset);
    redline->SetFontName(c.name);
    redline->SetFontItalic(c.italic);
    redline->SetFontPitch(c.pitch);
    redline->SetFontUnderline(c.underline);
    redline->SetFontWeight(c.weight);
}

void FillMarkupLayerCombo(QComboBox* Combo)
{
    const QString text = QCoreApplication::translate("viewerfunctions", "Markup layer");
    // Entries are appended, so an index equals its layer number only if the combo was empty
    // before.
    for (int layer = 0; layer <= 256; ++layer)
        Combo->addItem(text + QLatin1Char(' ') + QString::number(layer));
    Combo->setCurrentIndex(0);
}

void SelectColorInColorBox(std::uint32_t Color, TColorBox* ColorBox)
{
    int index = -1;
    for (int i = 0; i < ColorBox->count(); ++i) {
        if (ColorBox->Colors(i) == Color) {
            index = i;
            break;
        }
    }
    // Entry 0 is the custom slot. Without one, an unlisted colour leaves the index at -1, which
    // selects nothing.
    if (index < 0 && ColorBox->HasCustomColor() && Color != TColorBox::kNoColorSelected) {
        ColorBox->SetColors(0, Color);
        index = 0;
    }
    if (index == 0 && ColorBox->HasCustomColor()) {
        // The same colour as a named entry: show the name, not the custom slot.
        for (int i = 1; i < ColorBox->count(); ++i) {
            if (ColorBox->Colors(i) == Color) {
                index = i;
                break;
            }
        }
    }
    // When entry 0 is already current, selecting it again would change nothing, so a repaint is
    // requested to show a new custom colour.
    if (ColorBox->currentIndex() != 0 || index != 0)
        ColorBox->setCurrentIndex(index);
    else
        ColorBox->update();
}

// The container keeps its own state. Deeper widgets follow their parent by Qt's rules, and those
// disabled explicitly stay so.
void EnableChildControls(QWidget* Container, bool Enabled)
{
    for (QWidget* child : Container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setEnabled(Enabled);
}
