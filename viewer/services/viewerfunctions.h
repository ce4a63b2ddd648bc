#pragma once
// Helpers the viewer's components share: the markup file of a document, millimetres and
// document units, the markup font, the markup-layer list, colour and control helpers.
#include <QString>

#include <cstdint>

class IRxDoc;
class QComboBox;
class QLabel;
class QWidget;
class TColorBox;
class TVelmorViewerRegister;

// A measured or calibration point in document units. GoToPos is -1 while a polygon is open;
// on the last point of a closed polygon it is the index of the polygon's first point.
struct TPointEx {
    double X = 0;
    double Y = 0;
    int GoToPos = -1;
};

TPointEx PointEx(double X, double Y);

// The login name; "" when it cannot be found.
QString GetWindowsUserName();

// The markup file settings of the registry, kept for GetRedlineFileName and handed to the
// program's markup object. Only while the engine is enabled; an empty folder keeps the folder
// applied before as long as the folder type stays the same.
void ApplyMarkupFileSettings(TVelmorViewerRegister* Register);
void SetMarkupFileType(int FileType);
void SetMarkupFileExtension(const QString& Extension);
// 0 beside the document, 1 a subfolder of the document's folder, 2 one folder for all.
void SetMarkupFolderType(int FolderType);
void SetMarkupFolder(const QString& Folder);

// The markup file of a document: <folder>/<document name>.xcm ("" while the engine is
// disabled). Without a usable folder (type 2 with none set, an unknown type) the file lies
// beside the document. CreateFolder creates a missing folder (one level).
QString GetRedlineFileName(const QString& DocumentFile, bool CreateFolder);

// Millimetres and the units of the document's active page; 0 while the engine is disabled,
// without a document, or when the page reports no scaling.
int MmToDocUnits(int Millimetres, IRxDoc* Doc);
int DocUnitsToMm(int Units, IRxDoc* Doc);

// The markup font between a label (which stands for it in the markup style frame), the
// registry and the program's markup object. A label keeps the character set and the pitch code,
// which Qt fonts do not have, as the properties "FontCharset" and "FontPitch".
void SettingsFontToLabel(QLabel* Label, TVelmorViewerRegister* Register);
void LabelFontToSettings(QLabel* Label, TVelmorViewerRegister* Register);
void RedlineFontToLabel(QLabel* Label);
void LabelFontToRedline(QLabel* Label);

// Layers 0 to 256 as "Markup layer <n>", the first selected.
void FillMarkupLayerCombo(QComboBox* Combo);
// Selects a colour; one the box does not list goes into its custom entry.
void SelectColorInColorBox(std::uint32_t Color, TColorBox* ColorBox);
// The direct children only.
void EnableChildControls(QWidget* Container, bool Enabled);
