#include "engine/rxdisplay.h"

#include <QPainter>
#include <cmath>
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

constexpr int kOverviewSide = 4096;
constexpr std::size_t kOverviewFrom = 20000;   // elements; smaller drawings are drawn directly

bool sameOptions(const rx::RenderOptions& a, const rx::RenderOptions& b)
{
    const bool pens = a.usePenTable == b.usePenTable &&
        (!a.usePenTable || std::fabs(a.penPixelsPerMm - b.penPixelsPerMm) <= 1e-9 * std::fabs(a.penPixelsPerMm));
    return a.background == b.background && a.fillBackground == b.fillBackground && pens &&
        a.showExtents == b.showExtents && a.rasterMethod == b.rasterMethod &&
        a.keepDrawColors == b.keepDrawColors && a.mono == b.mono && a.monoColor == b.monoColor &&
        a.fillPolygons == b.fillPolygons;
}
}  // namespace

void TRxDisplay::paint(QPainter& p, TRxDoc& doc, const QTransform& t, const QRect& clip, const rx::RenderOptions& o)
{
    const rx::VectorModel* vm = doc.vector();
    const rx::VectorLayout* lay = vm ? &vm->layouts[std::size_t(doc.ActiveLayoutIndex())] : nullptr;
    if (!lay || lay->prims.size() < kOverviewFrom) {
        rx::render(p, doc, t, clip, o);
        return;
    }
    const QRectF e = doc.WorldExtents();
    const double ovScale = kOverviewSide / std::max(e.width(), e.height());
    const double s = rx::axisScale(t);
    if (!(s > 0) || s > ovScale) {
        rx::render(p, doc, t, clip, o);
        return;
    }
    rx::RenderOptions po = o;
    po.penPixelsPerMm = o.penPixelsPerMm * ovScale / s;
    po.showExtents = false;
    po.fillBackground = true;
    po.directLines = true;
    Overview& ov = overview_;
    if (ov.doc != &doc || ov.stamp != doc.RenderStamp() || !sameOptions(ov.opt, po) || !ov.picture) {
        const QTransform frame = doc.PageFrame() * QTransform::fromScale(ovScale, ovScale);
        QImage pic(std::max(1, int(std::ceil(e.width() * ovScale))), std::max(1, int(std::ceil(e.height() * ovScale))),
                   QImage::Format_RGB32);
        if (pic.isNull())
            rx::fail(QStringLiteral("Not enough memory to draw."));
        {
            QPainter pp(&pic);
            pp.setFont(p.font());
            rx::render(pp, doc, frame, pic.rect(), po);
        }
        ov.picture = std::make_shared<rx::RasterPyramid>(std::move(pic));
        ov.frame = frame;
        ov.doc = &doc;
        ov.stamp = doc.RenderStamp();
        ov.opt = po;
    }
    rx::renderPicture(p, doc, *ov.picture, ov.frame, t, clip, o);
}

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
        paint(p, doc, t, clip, o);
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
            rx::RenderOptions direct = o;
            direct.directLines = true;
            paint(ip, doc, t * QTransform::fromTranslate(-clip.x(), -clip.y()), QRect(QPoint(0, 0), clip.size()), direct);
        }
        c.doc = &doc;
        c.stamp = doc.RenderStamp();
        c.transform = t;
        c.rect = clip;
        c.opt = o;
    }
    p.drawImage(clip.topLeft(), c.image);
}
