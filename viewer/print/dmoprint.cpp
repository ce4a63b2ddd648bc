/*
 * Prints one open document on one printer. Print checks the page range, sets up pens, has
 * PrintDCwithSettings build the device context, asks PrintingPos for the placement and then sends
 * the pages in range, with PrintRedlines adding markup. All steps share RxPrinter, so their order
 * matters: the context must be set before the placement is computed, since the paper metrics come
 * from it. Failures are logged and shown here, and the caller gets false.
 */
#include "viewer/print/dmoprint.h"

#include "engine/rxdoc_interface.h"
#include "engine/rxredline.h"
#include "platform/ui/dialogs.h"
#include "platform/win/exceptions.h"
#include "viewer/print/pagerange.h"
#include "viewer/print/printercatalog.h"
#include "viewer/services/filelogging.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QPrinter>

namespace {

void trace(const char* text, bool enabled) { LogLine(QString::fromLatin1(text), enabled, mtTrace); }

QString errorText(const std::exception& e)
{
    return QString::fromStdString(e.what());
}

}  // namespace

TdmoPrint::TdmoPrint(QObject* owner) : QObject(owner) { setObjectName(QStringLiteral("dmoPrint")); }

TdmoPrint::~TdmoPrint() { StopRxEngine(RxEngine, this); }

void TdmoPrint::SetFileLoggingEnabled(bool value)
{
    FFileLoggingEnabled = value;
    trace("TdmoPrint.SetFileLoggingEnabled: Logging enabled", value);
}

// Reading the name may itself fail; the message is then shown with an empty name rather than lost.
// A null document is accepted.
void TdmoPrint::showPrintError(IRxDoc* RxDoc, const QString& message)
{
    QString name;
    try {
        name = RxDoc ? RxDoc->LocalName() : QString();
    } catch (const std::exception&) {
    }
    ui::MessageBox(QStringLiteral("Error printing document: %1\nMessage: %2").arg(name, message),
                   QCoreApplication::applicationName());
}

// Everything has to be set on the QPrinter before CreatePrinterDC, which takes over its ownership.
// A failure inside the guarded block is logged there and ends in no context, which Print tests.
HDC TdmoPrint::PrintDCwithSettings(const QString& printername, const TPrintSetting& PS)
{
    trace("TdmoPrint.PrintDCwithSettings: Begin", FFileLoggingEnabled);
    HDC dc;
    guarded(this, "TdmoPrint.PrintDCwithSettings", FFileLoggingEnabled, [&] {
        std::unique_ptr<QPrinter> printer = OpenConfiguredPrinter(printername);
        // Leaves only the lambda; the End trace is still written.
        if (!printer)
            return;
        // The collate choice is not passed, as the drivers' own setup decides it.
        printer->setCopyCount(std::max(1, int(PS.Copies())));
        printer->setPageOrientation(PS.PaperOrientation() == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
        // A paper number this printer does not know leaves the size the printer was opened with.
        if (const std::optional<QPageSize> size = PaperSizeByNumber(printername, PS.PaperSize()))
            printer->setPageSize(*size);
        // A file has no unprintable edge: the whole paper is the printable area.
        if (printer->outputFormat() == QPrinter::PdfFormat)
            printer->setFullPage(true);
        dc = CreatePrinterDC(std::move(printer));
    });
    trace("TdmoPrint.PrintDCwithSettings: End", FFileLoggingEnabled);
    return dc;
}

// Combines the active page's size, resolution and scale with the paper metrics of the context now
// set in RxPrinter. When it returns false the placement must not be used.
bool TdmoPrint::PrintingPos(IRxDoc* RxDoc, const TPrintSetting& PS, PrintPlacement& placement)
{
    trace("TdmoPrint.PrintingPos: Begin", FFileLoggingEnabled);
    const bool ok = guarded(this, "TdmoPrint.PrintingPos", FFileLoggingEnabled, [&] {
        PrintPageInfo page;
        QString name, compression;
        double transX = 0, transY = 0;
        RxDoc->GetPageInfo(RxDoc->ActivePage(), name, compression, page.DPI, page.OriginalScale, transX, transY,
                           page.Width, page.Height);
        const PrinterMetrics metrics{RxPrinter.PrinterWidth(), RxPrinter.PrinterHeight(), RxPrinter.HorizontalDPI(),
                                     RxPrinter.VerticalDPI()};
        placement = ComputePrintingPos(page, metrics, PS);
    });
    trace("TdmoPrint.PrintingPos: End", FFileLoggingEnabled);
    return ok;
}

// Page counts from 1. The result starts as false, so a range that throws excludes the page.
bool TdmoPrint::InRange(int Page, const QString& Range)
{
    bool in = false;
    guarded(this, "TdmoPrint.InRange", FFileLoggingEnabled, [&] { in = PageInRange(Page, Range); });
    return in;
}

// Draws into the page that Print has started, so it must run between StartPage and EndPage. Errors
// end here in a message box and the page itself is still printed.
void TdmoPrint::PrintRedlines(IRxDoc* RxDoc, const QString& ARedlinesFilename)
{
    trace("TdmoPrint.PrintRedlines: Begin", FFileLoggingEnabled);
    try {
        const std::shared_ptr<TRxRedline> redline = GetRxRedline();
        if (!redline)
            throw Exception("The markup is not available.");
        // Without a given file the markup file is found from the document's own name.
        const QString file =
            ARedlinesFilename.isEmpty() ? GetRedlineFileName(RxDoc->LocalName(), false) : ARedlinesFilename;
        redline->OpenEx(RxDoc, file);
        try {
            redline->Print(&RxPrinter, RxDoc);
        } catch (...) {
            redline->Close(RxDoc);
            throw;
        }
        redline->Close(RxDoc);
    } catch (const std::exception& e) {
        LogGuardedException(this, "TdmoPrint.PrintRedlines", FFileLoggingEnabled, &e);
        ui::MessageBox(
            QStringLiteral("Error printing redlines for document: %1\nMessage: %2").arg(RxDoc->LocalName(), errorText(e)),
            QCoreApplication::applicationName());
    }
    trace("TdmoPrint.PrintRedlines: End", FFileLoggingEnabled);
}

// Checks run from cheap to costly, and no job is started until the range, the printer, the
// placement and the output file are settled. The document is left on its first page whatever the
// outcome.
bool TdmoPrint::Print(IRxDoc* RxDoc, const QString& printername, const TPrintSetting& PrintSetting,
                      const QString& ARedlinesFilename)
{
    trace("TdmoPrint.Print: Begin", FFileLoggingEnabled);
    bool result = false;
    HDC dc;
    // Declared before the first return, so it runs on every way out. It holds dc by reference and
    // so sees the context assigned later. Errors are swallowed because one leaving a destructor
    // would end the program.
    struct Cleanup {
        TdmoPrint& m;
        IRxDoc* doc;
        HDC& dc;
        ~Cleanup()
        {
            try {
                m.RxPrinter.EndDoc();
            } catch (...) {
            }
            DeleteDC(dc);
            try {
                if (doc->Pages() > 0)
                    doc->SetActivePage(0);
            } catch (...) {
            }
            trace("TdmoPrint.Print: End", m.FFileLoggingEnabled);
        }
    } cleanup{*this, RxDoc, dc};

    // A range that is not valid prints nothing: refuse it before anything starts.
    try {
        // Called only for its exception; the parsed result is not kept, and InRange reads the text
        // again for each page.
        ParsePageRange(PrintSetting.Range());
    } catch (const std::exception& e) {
        LogGuardedException(this, "TdmoPrint.Print", FFileLoggingEnabled, &e);
        showPrintError(RxDoc, errorText(e));
        return false;
    }

    // A document may still carry pens applied earlier, so without a table its own must be put
    // back.
    if (PrintSetting.UsePenTable())
        PrintSetting.PenTable().ApplyTo(*RxDoc);
    else
        RxDoc->RestorePenTable();
    RxPrinter.SetUsePenTable(PrintSetting.UsePenTable() ? 1 : 0);
    RxPrinter.SetPenTableScale(PrintSetting.PenTable().Scale());
    // Monochrome belongs to the pen table and counts only while the table is in use.
    RxPrinter.SetMonochrome(PrintSetting.UsePenTable() && PrintSetting.PenTable().Monochrome() ? 1 : 0);
    RxPrinter.SetAllowHybridBmpPrint(0);

    dc = PrintDCwithSettings(printername, PrintSetting);
    // PrintingPos reads the paper size and resolution through RxPrinter, so the context has to be
    // in place first.
    RxPrinter.SetPrintDC(dc);
    if (!dc) {
        showPrintError(RxDoc, QStringLiteral("The printer %1 could not be opened.").arg(printername));
        return false;
    }

    // Computed once, for the page active at this point; the same offsets and scales then serve
    // every page sent.
    PrintPlacement at;
    if (!PrintingPos(RxDoc, PrintSetting, at)) {
        showPrintError(RxDoc, QStringLiteral("The page could not be placed on the paper."));
        return false;
    }
    double fileL = at.FileX, fileT = at.FileY;
    if (!PrintSetting.FitToPaper() && PrintSetting.PrinterStartPosX() != 0 && PrintSetting.PrinterStartPosY() != 0) {
        fileL = PrintSetting.PrinterStartPosX();
        fileT = PrintSetting.PrinterStartPosY();
    }

    const QString jobName = QFileInfo(RxDoc->LocalName()).fileName();
    try {
        // False here is the user's own choice, so no error is shown.
        if (!RxPrinter.ChooseOutputFile(jobName, Interactive))
            return false;
        RxPrinter.StartDoc(jobName);
    } catch (const std::exception& e) {
        LogGuardedException(this, "TdmoPrint.Print", FFileLoggingEnabled, &e);
        showPrintError(RxDoc, errorText(e));
        return false;
    }

    const int pages = RxDoc->Pages();
    try {
        for (int i = 0; i < pages; ++i) {
            // Pages count from 0 in the document and from 1 in the range: index 0 is tested as
            // page 1. A skipped page gets no StartPage, so no blank sheet comes out.
            RxDoc->SetActivePage(i);
            if (!InRange(i + 1, PrintSetting.Range()))
                continue;
            RxPrinter.StartPage();
            RxPrinter.Print(RxDoc, 0.0, at.OffSetX, at.OffSetY, fileL, fileT, at.ScaleX, at.ScaleY);
            // Drawn after the document so that the markup lies on top of it.
            if (PrintSetting.PrintRedlines())
                PrintRedlines(RxDoc, ARedlinesFilename);
            RxPrinter.EndPage();
        }
        // Ending may still fail: a PDF file's 1-bit pages are completed then.
        RxPrinter.EndDoc();
        // Set only after EndDoc has succeeded; an error there takes the same path as a failing
        // page.
        result = true;
    } catch (const std::exception& e) {
        LogGuardedException(this, "TdmoPrint.Print", FFileLoggingEnabled, &e);
        // The pages already sent make no document: the job is dropped, not ended.
        RxPrinter.AbortDoc();
        showPrintError(RxDoc, errorText(e));
    }
    return result;
}

// The application object owns the module and deletes it. QPointer then turns null by itself, so a
// stale pointer is not handed out. The application must exist before the first call, otherwise the
// module has no owner.
TdmoPrint* GetPrintModule()
{
    static QPointer<TdmoPrint> module;
    if (!module)
        module = new TdmoPrint(QCoreApplication::instance());
    return module;
}
