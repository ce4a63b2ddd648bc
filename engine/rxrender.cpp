#include "engine/rxrender.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "engine/rxdoc.h"
#include "engine/rxengine.h"

namespace rx {

double axisScale(const QTransform& t)
{
    const double sx = std::hypot(t.m11(), t.m12()), sy = std::hypot(t.m21(), t.m22());
    return std::min(sx, sy);
}

namespace {

void renderRaster(QPainter& p, const RasterPyramid& pyr, const QTransform& w2d, const QRect& clip,
                  const RenderOptions& o, RasterPyramid::Reduce how, bool smooth, QRgb ink)
{
    const QImage& base = pyr.base();
    const QRectF visible = w2d.inverted().mapRect(QRectF(clip)).intersected(QRectF(0, 0, base.width(), base.height()));
    if (visible.isEmpty())
        return;
    RasterPyramid::View v = pyr.view(visible, axisScale(w2d), how, ink);
    if (v.image.isNull())
        return;
    QImage& sub = v.image;
    if (sub.format() != QImage::Format_RGB32 && sub.format() != QImage::Format_ARGB32_Premultiplied)
        sub = sub.convertToFormat(QImage::Format_RGB32);
    if (sub.isNull())
        fail(QStringLiteral("Not enough memory to draw the image."));
    if (o.mono && pyr.isMono()) {
        // One colour for the ink, the background stays.
        const QRgb ink = ui::ColorRefToQColor(o.monoColor).rgb();
        for (int y = 0; y < sub.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(sub.scanLine(y));
            for (int x = 0; x < sub.width(); ++x)
                if (qGray(line[x]) < 128)
                    line[x] = ink;
        }
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.setWorldTransform(v.imageToBase * w2d);
    p.drawImage(QPointF(0, 0), sub);
    p.restore();
}

struct PenCache {
    int pen = -2;
    double width = -1;
};

void renderVector(QPainter& p, const TRxDoc& doc, const QTransform& w2d, const QRect& clip,
                  const RenderOptions& o)
{
    const VectorModel& vm = *doc.vector();
    const VectorLayout& lay = vm.layouts[std::size_t(doc.ActiveLayoutIndex())];
    const double scale = axisScale(w2d);
    const QRectF visible = w2d.inverted().mapRect(QRectF(clip).adjusted(-2, -2, 2, 2));
    const auto& pens = doc.pens();
    const auto& layers = doc.layers();
    const QColor bg = ui::ColorRefToQColor(o.background);
    const QColor contrast = qGray(bg.rgb()) > 127 ? QColor(Qt::black) : QColor(Qt::white);

    p.save();
    p.setWorldTransform(w2d);
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont textFont = p.font();
    if (const QString family = engineSettings().textFamily; !family.isEmpty())
        textFont.setFamily(family);
    int currentPen = -2;
    auto colourOf = [&](int pen) {
        if (o.mono)
            return ui::ColorRefToQColor(o.monoColor);
        QColor c = pen >= 0 && std::size_t(pen) < pens.size() ? ui::ColorRefToQColor(pens[std::size_t(pen)].color) : QColor(Qt::black);
        if (!o.keepDrawColors && c == bg)
            c = contrast;
        return c;
    };
    auto usePen = [&](int pen) {
        if (pen == currentPen)
            return;
        currentPen = pen;
        QPen qp(colourOf(pen));
        qp.setCosmetic(true);
        double w = 0;
        if (o.usePenTable && pen >= 0 && std::size_t(pen) < pens.size())
            w = pens[std::size_t(pen)].widthMm * o.penPixelsPerMm;
        qp.setWidthF(w >= 1.5 ? w : 0);
        qp.setCapStyle(Qt::RoundCap);
        qp.setJoinStyle(Qt::RoundJoin);
        p.setPen(qp);
    };
    std::vector<QPointF> arc;
    lay.index.query(visible, [&](std::uint32_t i) {
        const Prim& e = lay.prims[i];
        if (e.layer >= 0 && std::size_t(e.layer) < layers.size() && !layers[std::size_t(e.layer)].state)
            return;
        if (!e.box.intersects(visible) && !(e.box.width() == 0 || e.box.height() == 0))
            return;
        usePen(e.pen);
        const double devW = e.box.width() * scale, devH = e.box.height() * scale;
        if (devW < 1 && devH < 1 && e.type != Prim::Text && e.type != Prim::Image) {
            // Below a pixel an element is a dot.
            p.drawPoint(e.box.center());
            return;
        }
        switch (e.type) {
        case Prim::Polyline:
            if (e.closed)
                p.drawPolygon(lay.pts.data() + e.first, int(e.count));
            else
                p.drawPolyline(lay.pts.data() + e.first, int(e.count));
            break;
        case Prim::Polygon:
            if (o.fillPolygons) {
                p.setBrush(colourOf(e.pen));
                p.drawPolygon(lay.pts.data() + e.first, int(e.count));
                p.setBrush(Qt::NoBrush);
            } else {
                p.drawPolygon(lay.pts.data() + e.first, int(e.count));
            }
            break;
        case Prim::Point:
            p.drawPoint(lay.pts[e.first]);
            break;
        case Prim::Circle:
        case Prim::Arc: {
            double a0 = e.type == Prim::Arc ? e.a0 : 0, a1 = e.type == Prim::Arc ? e.a1 : 360;
            while (a1 <= a0)
                a1 += 360;
            const double devR = e.r * scale;
            // Clamped as a double: a radius far beyond the screen would overflow an int.
            const double want = std::ceil((a1 - a0) / 360.0 * 2 * M_PI * devR / 3.0);
            const int n = std::isfinite(want) ? int(std::clamp(want, 8.0, 1440.0)) : 8;
            arc.resize(std::size_t(n) + 1);
            for (int k = 0; k <= n; ++k) {
                const double a = (a0 + (a1 - a0) * k / n) * M_PI / 180.0;
                arc[std::size_t(k)] = QPointF(e.cx + e.r * std::cos(a), e.cy + e.r * std::sin(a));
            }
            p.drawPolyline(arc.data(), n + 1);
            break;
        }
        case Prim::Text: {
            const TextItem& t = lay.texts[e.extra];
            const double hDev = t.height * scale;
            if (hDev < 1.5)
                return;
            const QPointF at = w2d.map(QPointF(e.cx, e.cy));
            const double ar = t.angle * M_PI / 180.0;
            const QPointF dir = w2d.map(QPointF(e.cx + std::cos(ar), e.cy + std::sin(ar))) - at;
            p.save();
            p.resetTransform();
            p.translate(at);
            p.rotate(std::atan2(dir.y(), dir.x()) * 180.0 / M_PI);
            QFont f = textFont;
            f.setPixelSize(std::max(1, int(std::lround(std::min(hDev, 20000.0)))));
            p.setFont(f);
            const QFontMetricsF fm(f);
            const double dx = -fm.horizontalAdvance(t.text) * t.hAlign / 2;
            const double dy = t.vAlign == 3 ? fm.ascent() : t.vAlign == 2 ? (fm.ascent() - fm.descent()) / 2
                : t.vAlign == 1                          ? -fm.descent()
                                                         : 0;
            p.drawText(QPointF(dx, dy), t.text);
            p.restore();
            break;
        }
        case Prim::Image: {
            const ImageItem& im = lay.images[e.extra];
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, o.rasterMethod == 1);
            p.setWorldTransform(im.pixelToWorld * w2d);
            p.drawImage(QPointF(0, 0), im.image);
            p.restore();
            break;
        }
        }
    });
    p.restore();
}

}  // namespace

namespace {
template <class Content>
void frame(QPainter& p, const TRxDoc& doc, const QTransform& w2d, const QRect& clip, const RenderOptions& o,
           Content content)
{
    if (!doc.IsOpen() || clip.isEmpty())
        return;
    p.save();
    p.setClipRect(clip, Qt::IntersectClip);
    if (o.fillBackground)
        p.fillRect(clip, ui::ColorRefToQColor(o.background));
    content();
    if (o.showExtents) {
        QPen pen(Qt::DashLine);
        pen.setColor(qGray(ui::ColorRefToQColor(o.background).rgb()) > 127 ? Qt::darkGray : Qt::lightGray);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(w2d.map(QPolygonF(doc.WorldExtents())));
    }
    p.restore();
}
}  // namespace

void render(QPainter& p, const TRxDoc& doc, const QTransform& w2d, const QRect& clip, const RenderOptions& o)
{
    frame(p, doc, w2d, clip, o, [&] {
        if (doc.raster()) {
            const auto how = o.rasterMethod == 2 ? RasterPyramid::Reduce::Ink
                : o.rasterMethod == 1            ? RasterPyramid::Reduce::Average
                                                 : RasterPyramid::Reduce::Sample;
            // A 1-bit scan draws its ink in its one pen.
            const QRgb ink = doc.pens().empty() ? qRgb(0, 0, 0) : ui::ColorRefToQColor(doc.pens()[0].color).rgb();
            renderRaster(p, *doc.raster(), w2d, clip, o, how, o.rasterMethod == 1, ink);
        }
        else if (doc.vector())
            renderVector(p, doc, w2d, clip, o);
    });
}

void renderPicture(QPainter& p, const TRxDoc& doc, const RasterPyramid& picture, const QTransform& worldToPicture,
                   const QTransform& w2d, const QRect& clip, const RenderOptions& o)
{
    // Lines stay visible when the picture shrinks: the colour farthest from the background wins.
    RenderOptions po = o;
    po.mono = false;
    const bool lightBack = qGray(ui::ColorRefToQColor(o.background).rgb()) > 127;
    const auto how = lightBack ? RasterPyramid::Reduce::Ink : RasterPyramid::Reduce::Light;
    frame(p, doc, w2d, clip, o, [&] { renderRaster(p, picture, worldToPicture.inverted() * w2d, clip, po, how, false, qRgb(0, 0, 0)); });
}

}  // namespace rx
