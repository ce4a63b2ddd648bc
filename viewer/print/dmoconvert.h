#pragma once
// The convert module: saves documents as raster or vector files into one folder, each under its
// own file-name part with the format's extension. A file that fails is reported and the others
// still convert; the converter writes every file under a temporary name and renames it only once
// complete, so an existing target is never left half-written.
#include "engine/rxconverter.h"
#include "engine/rxengine.h"
#include "viewer/print/fileevents.h"
#include "viewer/print/saveassetting.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TPenTable;
class TRxDoc;

using TDocumentConvertedEvent = std::function<void(const QString& AOriginalFile, const QString& ADestination)>;

// What the convert dialog confirmed.
struct TConvertJob {
    QStringList files;
    std::vector<TRxDoc*> docs;   // parallel to files; an entry may be null (the file is opened)
    QString folder;
    QString format;
    QString extension;
    bool rasterize = true;
    const TSaveAsSetting* setting = nullptr;   // null: the setting in force
    const TPenTable* penTable = nullptr;
    int activeLayout = -1;                     // for a single file: the layout shown in the viewer
    // Before the first PDF target of the run: the set-up of this engine filter (at the parent's
    // left and top); empty: none.
    QString pdfFilterName;
    QWidget* setupParent = nullptr;
};

class TdmoConvert {
public:
    TdmoConvert() = default;
    ~TdmoConvert();
    TdmoConvert(const TdmoConvert&) = delete;
    TdmoConvert& operator=(const TdmoConvert&) = delete;

    TRxEngine RxEngine;
    TRxConverter RxConverter;

    // Reported with the file name and its message; Abort ends the run. Without a handler the
    // message goes to an error box and the next file follows.
    std::function<void(const QString& FileName, const QString& Message, bool& Abort)> OnError;
    TFileProgressEvent OnFileProgress;
    TDocumentConvertedEvent OnDocumentConverted;
    QString ProjectSaveAsSettingsFileName;
    bool ShowHelpButton = false;

    // The convert dialog over the files (docs parallel, entries may be null) and, on OK, the
    // conversion of the files it lists; afterwards AFiles and ADocs hold that list. The number
    // converted, -1 when the dialog was cancelled.
    int SaveFilesAs(QStringList& AFiles, std::vector<TRxDoc*>& ADocs, const QString& AProjectSaveAsSettingsFilename,
                    const TPenTable* ACurrentPenTable, QWidget* AParent = nullptr);
    // Converts every file of the job in order; the number converted.
    int ConvertFiles(const TConvertJob& job);
    // False when the user kept an existing target.
    bool ConvertDocument(const QString& format, TRxDoc& doc, const QString& extension, const TPenTable* penTable,
                         const QString& folder, const TSaveAsSetting* setting, bool rasterize);
    bool ConvertToRaster(TRxDoc& doc, const QString& destination, const TSaveAsSetting* setting,
                         const QString& format);
    bool ConvertToVector(TRxDoc& doc, const QString& destination, const QString& format);
    // The setting of the save-as file in force (project file of this module first).
    std::unique_ptr<TSaveAsSetting> LoadSaveAsSetting();
    void ApplyViewerPenTable(TRxDoc& doc);
};

// folder + the document's file-name part (after the last "/" or "\") with its extension replaced
// by the format's; never a folder taken from the document. Empty when no name part is left.
QString ConvertDestination(const QString& folder, const QString& localName, const QString& extension);

// The raster size in dots for a document and setting (document size, aspect ratio, orientation).
QSize ConvertRasterSize(TRxDoc& doc, const TSaveAsSetting& setting, int& bpp, int& dpi);

TdmoConvert& GetConvertModule();

// The viewer's Convert command: the convert dialog over its files.
void InstallConvertEntry();
