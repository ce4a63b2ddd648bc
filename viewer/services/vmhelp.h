#pragma once
// The viewer's compiled help file and its topics by context number.
#include <QString>

// Topics of the viewer's dialogs.
namespace helpctx {
inline constexpr int kViewer = 1;
inline constexpr int kConvertMultipleFiles = 43;
inline constexpr int kSaveAsSettings = 55;
inline constexpr int kConfigurationSnapRedlining = 64;
inline constexpr int kConfigurationGeneral = 65;
inline constexpr int kMeasurementResults = 66;
inline constexpr int kPrint = 67;
inline constexpr int kPenTable = 68;
inline constexpr int kNewPrintSetting = 69;
inline constexpr int kMarkupRectangle = 76;
inline constexpr int kMarkupText = 78;
inline constexpr int kMarkupUsers = 79;
inline constexpr int kCalibration = 80;
inline constexpr int kDocumentLayers = 81;
inline constexpr int kMeasurementSettings = 82;
inline constexpr int kMarkupArrow = 83;
inline constexpr int kMarkupLine = 84;
inline constexpr int kMarkupLink = 85;
}  // namespace helpctx

// The help file the viewer uses: base name ("VelmorDesktopHelp") and extension (".chm").
void SetHelpFile(const QString& Base, const QString& Extension);
// A topic of the help file set above; "No help file specified." when none is.
void ShowHelp(int Context);
// A topic of Base + ["." + language code] + Extension, the code being the user's language
// override for the viewer; a name without folder is looked for in the program's folder.
void ShowHelpInFile(int Context, const QString& Base, const QString& Extension);
