#pragma once
// The one place where a document is sent to a printer: it builds the device context of a print
// setting, places the page, filters pages by the range and drives the printer page by page, with
// the document's markup on top when the setting asks for it.
#include "engine/rxengine.h"
#include "engine/rxprinter.h"
#include "viewer/print/printplacement.h"
#include "viewer/services/printsetting.h"

#include <QObject>
#include <QString>

class IRxDoc;

class TdmoPrint : public QObject {
    Q_OBJECT
public:
    explicit TdmoPrint(QObject* owner = nullptr);
    ~TdmoPrint() override;

    TRxPrinter RxPrinter;
    TRxEngine RxEngine;

    // The layout shown in the viewer; -1 for none.
    int ActiveLayoutInViewer = -1;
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

private:
    void PrintRedlines(IRxDoc* RxDoc, const QString& ARedlinesFilename);
    void showPrintError(IRxDoc* RxDoc, const QString& message);

    bool FFileLoggingEnabled = false;
};

// The module of the process, created on first use; it lives until the application ends.
TdmoPrint* GetPrintModule();
