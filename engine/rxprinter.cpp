/*
 * Drives a print job on a device context that is held weakly and looked up again through live() in
 * each call. A job runs ChooseOutputFile, StartDoc, then StartPage, Print and EndPage for each
 * page, and EndDoc or AbortDoc. Print sends a black 1-bit scan to the device as an image and
 * leaves other content to the renderer. Scans bound for a PDF file go through g4_, which carries
 * them across the pages until EndDoc finishes the file.
 */
#include "engine/rxprinter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>

#include <cstring>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxrender.h"
#include "platform/ui/dialogs.h"

HDC TRxPrinter::PrintDC() const { return live(); }
void TRxPrinter::SetPrintDC(const HDC& dc) { dc_ = dc; }

HDC TRxPrinter::live() const
{
    // The lock keeps the context alive for the caller's whole call; a released context, or one
    // without a printer, counts as none.
    HDC dc = dc_.lock();
    if (dc && (dc->released() || dc->kind() != ui::DeviceContext::Kind::Printer || !dc->printer()))
        return nullptr;
    return dc;
}

namespace {
HDC needDC(const HDC& dc)
{
    if (!dc)
        rx::fail(QStringLiteral("The printer has no device context."));
    return dc;
}
}  // namespace

void TRxPrinter::StartDoc(const QString& JobName)
{
    HDC dc = needDC(live());
    if (dc->inJob())
        rx::fail(QStringLiteral("A print job is already running."));
    // Cleared only after the check above, so a refused second StartDoc leaves the running job's
    // images alone.
    g4_.Clear();
    if (!dc->beginJob(JobName))
        rx::fail(QStringLiteral("The print job %1 could not be started.").arg(JobName));
}

void TRxPrinter::StartPage()
{
    HDC dc = needDC(live());
    if (!dc->newPage())
        rx::fail(QStringLiteral("No page could be started."));
}

// Only checks that a job is running; the page change itself comes from newPage in StartPage.
void TRxPrinter::EndPage()
{
    HDC dc = needDC(live());
    if (!dc->inJob())
        rx::fail(QStringLiteral("No print job is running."));
}

void TRxPrinter::EndDoc()
{
    HDC dc = live();
    if (!dc)
        return;
    const QString file = dc->printer()->outputFileName();
    dc->endJob();
    if (!g4_.Pending())
        return;
    try {
        // Runs after endJob, once the job's output to the file has ended.
        g4_.Finish(file);
    } catch (...) {
        // Stand-ins in place of the pages are no print.
        QFile::remove(file);
        throw;
    }
}

void TRxPrinter::AbortDoc()
{
    // Done before the context is looked up, so pending images go even when the context is gone.
    g4_.Clear();
    if (HDC dc = live())
        dc->abortJob();
}

bool TRxPrinter::ChooseOutputFile(const QString& JobName, bool Interactive)
{
    HDC dc = needDC(live());
    QPrinter* printer = dc->printer();
    // A name already set is kept, so a second call neither asks nor picks another file.
    if (printer->outputFormat() != QPrinter::PdfFormat || !printer->outputFileName().isEmpty())
        return true;
    if (!Interactive) {
        const QString file = ui::freePdfPrinterFile(JobName);
        if (file.isEmpty())
            rx::fail(QStringLiteral("No PDF file can be written in %1.").arg(ui::pdfPrinterFolder()));
        printer->setOutputFileName(file);
        return true;
    }
    ui::FileRequest ask;
    ask.kind = ui::FileRequest::Save;
    ask.title = QStringLiteral("Print to PDF file");
    ask.initialDir = ui::pdfPrinterFolder();
    // Drops the folder and the last extension: "/jobs/plan.v2.tif" offers "plan.v2.pdf", while
    // ".tif" leaves nothing and offers "document.pdf".
    QString base = QFileInfo(JobName).completeBaseName();
    ask.fileName = QDir(ask.initialDir).filePath((base.isEmpty() ? QStringLiteral("document") : base) +
                                                  QStringLiteral(".pdf"));
    ask.filter = QStringLiteral("PDF files (*.pdf)|*.pdf");
    ask.defaultExt = QStringLiteral("pdf");
    ask.overwritePrompt = true;
    const ui::FileResult answer = ui::ExecuteFileDialog(ask);
    if (!answer.accepted || answer.files.isEmpty())
        return false;
    printer->setOutputFileName(answer.files.front());
    return true;
}

QPainter* TRxPrinter::PagePainter() const
{
    HDC dc = live();
    return dc && dc->inJob() ? dc->painter() : nullptr;
}

void TRxPrinter::Print(IRxDoc* pDoc, double dRotation, int lOffsetX, int lOffsetY, double dFileL, double dFileT,
                       double dScaleX, double dScaleY)
{
    HDC dc = needDC(live());
    TRxDoc& doc = rxDocOf(pDoc);
    if (!doc.IsOpen())
        rx::fail(QStringLiteral("No document is open."));
    QPainter* p = dc->inJob() ? dc->painter() : nullptr;
    if (!p)
        rx::fail(QStringLiteral("No print job is running."));
    // Written as !(x > 0) so that NaN fails too; infinity passes that test and needs isfinite.
    if (!(dScaleX > 0) || !(dScaleY > 0) || !std::isfinite(dScaleX) || !std::isfinite(dScaleY))
        rx::fail(QStringLiteral("The print scale must be positive."));
    const QTransform t = doc.ViewTransform(dRotation, lOffsetX, lOffsetY, dFileL, dFileT, dScaleX, dScaleY);
    // A copy, so the values forced for paper don't leak into the caller's settings.
    rx::RenderOptions o = opt_;
    o.monoColor = 0;
    o.fillBackground = false;
    // Pixels per millimetre: 600 dpi at scale 1 gives about 23.6, so a 0.5 mm pen is about 12
    // pixels wide.
    o.penPixelsPerMm = penTableScale_ * dc->dpiX() / 25.4;
    // Set before either drawing path, so PageTransform also holds after the early return for
    // scans.
    page_ = t;
    // A 1-bit scan in black ink goes to the device as the 1-bit image itself; an ink of another
    // colour (a pen table's) is drawn by the renderer.
    const rx::RasterPyramid* raster = doc.raster();
    // The mask ignores the top byte: 0x01000000 still counts as black, 0x000000FF does not.
    const bool blackInk = o.mono || doc.pens().empty() || (doc.pens()[0].color & 0xFFFFFF) == 0;
    if (raster && raster->isMono() && blackInk) {
        QPrinter* printer = dc->printer();
        // The file name is required as well, because EndDoc needs it to finish the Group 4 images.
        printMono(*p, raster->base(), t,
                  printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty());
        return;
    }
    rx::render(*p, doc, t, QRect(0, 0, PrinterWidth(), PrinterHeight()), o);
}

void TRxPrinter::printMono(QPainter& p, const QImage& scan, const QTransform& t, bool pdfFile)
{
    // Drawn whole through the page transform: the device gets the 1-bit image itself, never a
    // colour copy at its own resolution. A PDF file of our own gets it in Group 4; other
    // devices (CUPS) take Qt's PDF as it is.
    p.save();
    // Replaces the painter's transform instead of adding to it; save and restore give the caller's
    // back.
    p.setWorldTransform(t);
    p.setPen(ui::ColorRefToQColor(0));
    if (pdfFile)
        g4_.Draw(p, QRectF(0, 0, scan.width(), scan.height()), scan);
    else
        p.drawImage(QPointF(0, 0), rx::inkIsZero(scan));
    p.restore();
}

int TRxPrinter::PrinterWidth() const
{
    HDC dc = live();
    // The area inside the margins: 200 mm of printable width at 600 dpi is about 4724 pixels.
    return dc ? dc->printer()->pageLayout().paintRectPixels(dc->printer()->resolution()).width() : 0;
}

int TRxPrinter::PrinterHeight() const
{
    HDC dc = live();
    return dc ? dc->printer()->pageLayout().paintRectPixels(dc->printer()->resolution()).height() : 0;
}

int TRxPrinter::HorizontalDPI() const
{
    HDC dc = live();
    return dc ? dc->printer()->resolution() : 0;
}

int TRxPrinter::VerticalDPI() const { return HorizontalDPI(); }
