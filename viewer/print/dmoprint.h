#pragma once
// The one place where a document is sent to a printer: it builds the device context of a print
// setting, places the page, filters pages by the range and drives the printer page by page, with
// the document's markup on top when the setting asks for it.
#include "engine/rxengine.h"
#include "engine/rxprinter.h"
#include "platform/ui/events.h"
#include "viewer/print/fileevents.h"
#include "viewer/print/printplacement.h"
#include "viewer/services/printsetting.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class IRxDoc;
class QWidget;
class TRxDoc;

// A file of a run failed; Abort ends the run.
using TErrorEvent = std::function<void(const QString& FileName, bool& Abort)>;
using TOpenFileProgressEvent = std::function<void(TRxDoc* Sender, int Value, bool& Abort)>;

class TdmoPrint : public QObject {
    Q_OBJECT
public:
    explicit TdmoPrint(QObject* owner = nullptr);
    ~TdmoPrint() override;

    TRxPrinter RxPrinter;
    TRxEngine RxEngine;

    // The layout shown in the viewer; -1 for none. A run of one file prints it.
    int ActiveLayoutInViewer = -1;
    // Runs of several files: a failing file and the progress before each one (Abort ends the
    // run), the documents' load progress, the project's print settings during the run, and the
    // dialog's deactivation.
    TErrorEvent OnError;
    TFileProgressEvent OnFileProgress;
    TOpenFileProgressEvent OnOpenFileProgress;
    QString ProjectPrintSettingsFileName;
    TNotifyEvent OnDeactivate;
    // An interactive print asks where the PDF printer writes; otherwise it picks a free name.
    bool Interactive = false;

    bool FileLoggingEnabled() const { return FFileLoggingEnabled; }
    void SetFileLoggingEnabled(bool value);

    // True when every page in range was sent. A missing printer, a failed placement, an invalid
    // range or a failing page is shown as "Error printing document" and gives False; no job
    // starts for the first three. A cancelled choice of the PDF file gives False silently.
    bool Print(IRxDoc* RxDoc, const QString& printername, const TPrintSetting& PrintSetting,
               const QString& ARedlinesFilename);
    // The device context of the setting's copies, orientation and paper on the printer, started
    // from the printer's own setup; null when there is no such printer.
    HDC PrintDCwithSettings(const QString& printername, const TPrintSetting& PS);
    // Placement for the active page and the printer's current context; false (logged) when none.
    bool PrintingPos(IRxDoc* RxDoc, const TPrintSetting& PS, PrintPlacement& placement);
    // False (logged) for a page outside the range or a range that is not valid.
    bool InRange(int Page, const QString& Range);

    // Engine files after one print dialog for all of them; True when the dialog was confirmed
    // and the run not aborted. A file that fails goes to OnError; without a handler the error
    // ends the run and leaves the call.
    bool PrintFiles(const QStringList& FileList);
    bool PrintRxFiles(const QStringList& FileList);
    // E-mail messages through the e-mail manager; a failure is shown.
    void PrintEmailFiles(QWidget* AParent, const QStringList& FileList, bool ShowDialogFirstTime);
    // Engine files, then e-mail messages; other files are left out and named as unsupported.
    // Cancelling the print dialog cancels the whole list.
    void PrintMixedFiles(QWidget* AParent, const QStringList& FileList);
    void DoDeactivate(QObject* Sender);

private:
    void PrintRedlines(IRxDoc* RxDoc, const QString& ARedlinesFilename);
    void showPrintError(IRxDoc* RxDoc, const QString& message);

    bool FFileLoggingEnabled = false;
    bool FDialogCancelled = false;
};

// The module of the process, created on first use; it lives until the application ends.
TdmoPrint* GetPrintModule();
