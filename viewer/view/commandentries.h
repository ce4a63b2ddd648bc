#pragma once
// Named entry points of the commands whose dialogs live in modules of their own: printing,
// print settings, conversion, the pen-table, layer, configuration, markup and measurement
// dialogs, and the About box. The viewer frame and the print-settings module call them through
// CommandEntries(); the module that owns a dialog assigns its entry once, at start-up:
//
//     CommandEntries().PrintDocument = [](const TPrintDocumentRequest& r) { ...; return printed; };
//
// Until an entry is assigned it shows "<command> is not available yet." in an information box
// (platform message box) and answers as if the dialog was cancelled, so no command ever does
// silently nothing. A request struct may grow fields its owner needs.
#include "viewer/services/printsetting.h"
#include "viewer/services/vmregister.h"
#include "viewer/view/measurecalc.h"
#include "viewer/view/vmunit.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class IRxDoc;
class QWidget;
class TPenTable;
class TRxDoc;
class TRxRedline;

// Print dialog in print mode for one engine document and, on OK, the print itself. The frame
// saves the markup before and restores markup and pen table afterwards.
struct TPrintDocumentRequest {
    QWidget* parent = nullptr;
    TRxDoc* doc = nullptr;
    QString fileName;          // the document's local name
    QString markupFileName;    // its markup file (no folders created)
    bool fileLoggingEnabled = false;
    bool settingsReadOnly = false;
};

// The print dialog for editing settings only, offered to hosts.
struct TPrintSettingsDialogRequest {
    ESettingLocations locationFilter;
    EPrintDialogType dialogType = dtPrintSettings;
    bool fileLoggingEnabled = false;
};

// Convert files to other formats: one file of the viewer (with its open document) or several
// files (docs entries null: the converter opens them).
struct TConvertRequest {
    QWidget* parent = nullptr;
    QStringList files;
    std::vector<TRxDoc*> docs;           // one per file, may be null
    QString saveAsSettingsFileName;      // the project's save-as file, may be empty
    const TPenTable* penTable = nullptr; // the screen pen table when the display uses one
};

// The pen-table editor. In: the table, whether it is used, whether "Save settings" is offered
// and for which file. Out on OK: the edited table, the use flag and the "Save settings" box.
struct TPenTableDialogRequest {
    QWidget* parent = nullptr;
    TPenTable* penTable = nullptr;
    bool usePenTable = false;
    bool saveSettingsEnabled = false;
    bool saveSettings = false;
    QString fileName;
};

struct TLayerDialogRequest {
    QWidget* parent = nullptr;
    TRxDoc* doc = nullptr;
};

struct TConfigurationDialogRequest {
    QWidget* parent = nullptr;
    bool markupFunctionsEnabled = true;
};

// Markup dialogs: the style of a rectangle, line or arrow, a text, a link, the users.
enum TMarkupStyleKind { mskRectangle, mskLine, mskArrow };
struct TMarkupDialogRequest {
    QWidget* parent = nullptr;
    TRxDoc* doc = nullptr;
    TRxRedline* markup = nullptr;
    TMarkupStyleKind styleKind = mskRectangle;   // style dialog only
    QString text;                                // text and link dialogs: in and out
    bool ignoreStyle = false;                    // text dialog only
};

// The measurement settings: in, the scale of a finished calibration (-1: none) and the "Save
// measurement" box; out on OK, what was chosen (copies of the units) and whether a calibration
// against a known length (millimetres) comes next.
struct TMeasurementSettingsRequest {
    QWidget* parent = nullptr;
    IRxDoc* doc = nullptr;
    double scaleX = -1, scaleY = -1;   // in and out
    bool saveToRedlineFile = false;    // in and out
    std::optional<TVmUnit> drawingUnit;
    std::optional<TVmUnit> showInUnit;
    bool doCalibration = false;
    double calibrateLengthMm = -1;
};

// The results of the polygon being measured. The running totals go in (added to the dialog's
// own when addCurrentAreaToAccumulated) and come back out after "Done" (the entry's true).
struct TMeasurementResultsRequest {
    QWidget* parent = nullptr;
    IRxDoc* doc = nullptr;
    std::vector<TPointEx> points;
    EPointListType measureType = eptLines;
    std::optional<TVmUnit> drawingUnit;
    double scaleX = -1, scaleY = -1;   // -1: not set, the dialog's 1 stays
    bool addCurrentAreaToAccumulated = false;
    double accumulatedArea = 0, accumulatedDistance = 0;   // in and out
    bool fileLoggingEnabled = false;
};

struct TCommandEntries {
    std::function<bool(const TPrintDocumentRequest&)> PrintDocument;
    std::function<void(const TPrintSettingsDialogRequest&)> PrintSettingsDialog;
    std::function<void(const TConvertRequest&)> ConvertFiles;
    std::function<bool(TPenTableDialogRequest&)> PenTableDialog;
    std::function<bool(const TLayerDialogRequest&)> LayerDialog;
    std::function<bool(const TConfigurationDialogRequest&)> ConfigurationDialog;
    std::function<void(QWidget* parent)> AboutBox;
    std::function<bool(TMarkupDialogRequest&)> MarkupStyleDialog;
    std::function<bool(TMarkupDialogRequest&)> MarkupTextDialog;
    std::function<bool(TMarkupDialogRequest&)> MarkupLinkDialog;
    std::function<bool(TMarkupDialogRequest&)> MarkupUsersDialog;
    std::function<bool(TMeasurementSettingsRequest&)> MeasurementSettingsDialog;
    std::function<bool(TMeasurementResultsRequest&)> MeasurementResultsDialog;

    // Every entry back to "not available" (tests).
    void Reset();
};

TCommandEntries& CommandEntries();

// The information box of a command that is not there yet: "<command> is not available yet."
void ShowCommandNotAvailable(const QString& command);
