#include "engine/rxdisplay.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// `to` is `from` moved by whole device pixels (up to rounding), by less than the view.
bool wholePixelMove(const QTransform& from, const QTransform& to, const QSize& view, QPoint& by)
{
    if (from.m11() != to.m11() || from.m12() != to.m12() || from.m21() != to.m21() || from.m22() != to.m22() ||
        to.type() == QTransform::TxProject)
        return false;
    const double dx = to.dx() - from.dx(), dy = to.dy() - from.dy();
    const double rx = std::round(dx), ry = std::round(dy);
    if (!(std::fabs(dx - rx) < 1e-6 && std::fabs(dy - ry) < 1e-6 && std::fabs(rx) < view.width() &&
          std::fabs(ry) < view.height()))
        return false;
    by = QPoint(int(rx), int(ry));
    return true;
}

// Moves the pixels of a 32-bit image by `by`; what comes into view keeps its old pixels.
void scroll(QImage& img, const QPoint& by)
{
    const int w = img.width(), h = img.height();
    const int x0 = std::max(0, by.x()), x1 = std::min(w, w + by.x());
    if (x0 >= x1)
        return;
    auto move = [&](int y) {
        std::memmove(img.scanLine(y) + 4 * x0, img.constScanLine(y - by.y()) + 4 * (x0 - by.x()), std::size_t(x1 - x0) * 4);
    };
    if (by.y() > 0)
        for (int y = h - 1; y >= by.y(); --y)
            move(y);
    else
        for (int y = 0; y < h + by.y(); ++y)
            move(y);
}
}  // namespace

// Whether a view of a large drawing is painted from its overview picture.
bool TRxDisplay::overviewFor(const TRxDoc& doc, const QTransform& t, double& ovScale) const
{
    const rx::VectorModel* vm = doc.vector();
    const rx::VectorLayout* lay = vm ? &vm->layouts[std::size_t(doc.ActiveLayoutIndex())] : nullptr;
    if (!lay || lay->prims.size() < kOverviewFrom)
        return false;
    const QRectF e = doc.WorldExtents();
    ovScale = kOverviewSide / std::max(e.width(), e.height());
    const double s = rx::axisScale(t);
    return s > 0 && s <= ovScale;
}

// A picture moved by whole pixels matches a paint of the moved view when every pixel depends
// only on the elements near it and on its place: elements drawn one by one (no raster, no
// overview picture), no viewport clip, no embedded image, no endless line, no pen wider than a
// pixel.
bool TRxDisplay::movable(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o) const
{
    double ovScale = 0;
    if (!doc.vector() || overviewFor(doc, t, ovScale))
        return false;
    const rx::VectorLayout& lay = doc.vector()->layouts[std::size_t(doc.ActiveLayoutIndex())];
    if (!lay.clips.empty() || !lay.images.empty() || lay.endless)
        return false;
    for (const rx::Pen& pen : doc.pens())
        if (rx::penWidthOnDevice(pen, o) > 0)
            return false;
    return true;
}

void TRxDisplay::paint(QPainter& p, TRxDoc& doc, const QTransform& t, const QRect& clip, const rx::RenderOptions& o)
{
    double ovScale = 0;
    if (!overviewFor(doc, t, ovScale)) {
        rx::render(p, doc, t, clip, o);
        return;
    }
    const QRectF e = doc.WorldExtents();
    const double s = rx::axisScale(t);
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
    o.labels = labels_;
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
    drawnPixels_ = std::int64_t(clip.width()) * clip.height();
    if (clip.isEmpty())
        return;

    if (!plain || hDC->kind() == ui::DeviceContext::Kind::Printer) {
        paint(p, doc, t, clip, o);
        return;
    }
    o.standIn = true;   // the screen does not wait for a decode: the document tells when to repaint
    Cached& c = cache_;
    const bool same = c.doc == &doc && c.stamp == doc.RenderStamp() && c.rect == clip && sameOptions(c.opt, o) &&
        !c.image.isNull();
    QPoint by;
    if (same && c.transform == t) {
        drawnPixels_ = 0;
    } else if (same && c.movable && wholePixelMove(c.transform, t, clip.size(), by)) {
        // A pan: the picture moves and only what came into view is drawn. The parts are drawn
        // whole-view (same clip, same transform as a paint there) into an image of their own,
        // then copied, so they match a fresh paint pixel for pixel.
        const QTransform moved = c.transform * QTransform::fromTranslate(by.x(), by.y());
        const int w = clip.width(), h = clip.height();
        c.doc = nullptr;   // a paint that fails leaves no half-moved picture to show again
        scroll(c.image, by);
        std::vector<QRect> parts;
        if (by.y() != 0)
            parts.push_back(by.y() > 0 ? QRect(0, 0, w, by.y()) : QRect(0, h + by.y(), w, -by.y()));
        const int top = std::max(0, by.y()), rows = h - std::abs(by.y());
        if (by.x() != 0)
            parts.push_back(by.x() > 0 ? QRect(0, top, by.x(), rows) : QRect(w + by.x(), top, -by.x(), rows));
        if (c.part.size() != c.image.size())
            c.part = QImage(c.image.size(), QImage::Format_RGB32);
        if (c.part.isNull())
            rx::fail(QStringLiteral("Not enough memory to draw."));
        drawnPixels_ = 0;
        for (const QRect& r : parts) {
            {
                QPainter ip(&c.part);
                ip.setFont(p.font());
                ip.fillRect(r, ui::ColorRefToQColor(o.background));
                rx::RenderOptions only = o;
                only.directLines = true;
                only.fillBackground = false;
                only.only = r;
                paint(ip, doc, moved * QTransform::fromTranslate(-clip.x(), -clip.y()), QRect(QPoint(0, 0), clip.size()), only);
            }
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(c.image.scanLine(y) + 4 * r.left(), c.part.constScanLine(y) + 4 * r.left(), std::size_t(r.width()) * 4);
            drawnPixels_ += std::int64_t(r.width()) * r.height();
        }
        c.transform = moved;
        c.doc = &doc;
    } else {
        c.doc = nullptr;
        if (c.image.size() != clip.size() || !c.image.isDetached()) {   // else its pixels are painted over
            // The picture is the top left of a store. A picture that changes size (zooming in
            // from a fit) makes the store the device's size at once: a store grown step by
            // step would be new memory, touched for the first time, on every step.
            c.image = QImage();
            const QSize device = p.device() ? QSize(p.device()->width(), p.device()->height()) : clip.size();
            if (c.store.width() < clip.width() || c.store.height() < clip.height())
                c.store = QImage(c.store.isNull() ? clip.size() : clip.size().expandedTo(device), QImage::Format_RGB32);
            if (!c.store.isNull())
                c.image = QImage(c.store.bits(), clip.width(), clip.height(), c.store.bytesPerLine(), QImage::Format_RGB32);
        }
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
        c.movable = movable(doc, t, o);
    }
    p.drawImage(clip.topLeft(), c.image);
}
