#include "engine/rxprinter.h"

#include <QPainter>
#include <QPrinter>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"

HDC TRxPrinter::PrintDC() const { return live(); }
void TRxPrinter::SetPrintDC(const HDC& dc) { dc_ = dc; }

HDC TRxPrinter::live() const
{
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
    if (!dc->beginJob(JobName))
        rx::fail(QStringLiteral("The print job %1 could not be started.").arg(JobName));
}

void TRxPrinter::StartPage()
{
    HDC dc = needDC(live());
    if (!dc->newPage())
        rx::fail(QStringLiteral("No page could be started."));
}

void TRxPrinter::EndPage()
{
    HDC dc = needDC(live());
    if (!dc->inJob())
        rx::fail(QStringLiteral("No print job is running."));
}

void TRxPrinter::EndDoc()
{
    if (HDC dc = live())
        dc->endJob();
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
    if (!(dScaleX > 0) || !(dScaleY > 0) || !std::isfinite(dScaleX) || !std::isfinite(dScaleY))
        rx::fail(QStringLiteral("The print scale must be positive."));
    const QTransform t = doc.ViewTransform(dRotation, lOffsetX, lOffsetY, dFileL, dFileT, dScaleX, dScaleY);
    rx::RenderOptions o = opt_;
    o.monoColor = 0;
    o.fillBackground = false;
    o.penPixelsPerMm = penTableScale_ * dc->dpiX() / 25.4;
    page_ = t;
    rx::render(*p, doc, t, QRect(0, 0, PrinterWidth(), PrinterHeight()), o);
}

int TRxPrinter::PrinterWidth() const
{
    HDC dc = live();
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
