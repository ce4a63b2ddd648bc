#include "engine/rxdisplay.h"

#include <QPainter>
#include <cstring>

#include "engine/rxdoc.h"

TRxDoc& rxDocOf(IRxDoc* doc)
{
    auto* d = dynamic_cast<TRxDoc*>(doc);
    if (!d)
        rx::fail(QStringLiteral("The document is not an engine document."));
    return *d;
}

namespace {
bool sameOptions(const rx::RenderOptions& a, const rx::RenderOptions& b)
{
    return a.background == b.background && a.fillBackground == b.fillBackground &&
        a.usePenTable == b.usePenTable && a.penPixelsPerMm == b.penPixelsPerMm &&
        a.showExtents == b.showExtents && a.rasterMethod == b.rasterMethod &&
        a.keepDrawColors == b.keepDrawColors && a.mono == b.mono && a.monoColor == b.monoColor &&
        a.fillPolygons == b.fillPolygons;
}
}  // namespace

QString TRxDisplay::Version() const { return QStringLiteral("Velmor document engine 1.0"); }

void TRxDisplay::Draw(const HDC& hDC, IRxDoc* pDoc, double dRotation, int lDspL, int lDspT, int lDspW,
                      int lDspH, double dFileL, double dFileT, double dXScale, double dYScale)
{
    if (!hDC || !hDC->painter())
        rx::fail(QStringLiteral("The device context cannot be drawn on."));
    TRxDoc& doc = rxDocOf(pDoc);
    if (!doc.IsOpen())
        rx::fail(QStringLiteral("No document is open."));
    if (!(dXScale > 0) || !(dYScale > 0) || !std::isfinite(dXScale) || !std::isfinite(dYScale))
        rx::fail(QStringLiteral("The scale must be positive."));
    QPainter& p = *hDC->painter();
    const QTransform t = doc.ViewTransform(dRotation, lDspL, lDspT, dFileL, dFileT, dXScale, dYScale);

    rx::RenderOptions o = opt_;
    const double unitsPerMm = doc.IsVector() ? doc.vector()->unitsPerMm : doc.DPI() / 25.4;
    o.penPixelsPerMm = unitsPerMm * penTableScale_ / 10.0;

    QRect clip(lDspL, lDspT, lDspW, lDspH);
    if (QPaintDevice* dev = p.device())
        clip &= QRect(0, 0, dev->width(), dev->height());
    const bool plain = p.worldTransform().isIdentity();
    if (plain && p.hasClipping())
        clip &= p.clipBoundingRect().toAlignedRect();
    last_ = t;
    doc.SetLastDrawTransform(t);
    if (clip.isEmpty())
        return;

    if (!plain || hDC->kind() == ui::DeviceContext::Kind::Printer) {
        rx::render(p, doc, t, clip, o);
        return;
    }
    Cached& c = cache_;
    if (c.doc != &doc || c.stamp != doc.RenderStamp() || c.transform != t || c.rect != clip ||
        !sameOptions(c.opt, o) || c.image.isNull()) {
        c.image = QImage(clip.size(), QImage::Format_RGB32);
        if (c.image.isNull())
            rx::fail(QStringLiteral("Not enough memory to draw."));
        {
            QPainter ip(&c.image);
            ip.setFont(p.font());
            rx::render(ip, doc, t * QTransform::fromTranslate(-clip.x(), -clip.y()),
                       QRect(QPoint(0, 0), clip.size()), o);
        }
        c.doc = &doc;
        c.stamp = doc.RenderStamp();
        c.transform = t;
        c.rect = clip;
        c.opt = o;
    }
    p.drawImage(clip.topLeft(), c.image);
}
