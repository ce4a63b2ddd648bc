#pragma once
// Geometry and painting of marks over a world-to-device transform: the same code draws on
// screen, prints and hit-tests, so what the user sees is what the editor picks.
#include <QPainterPath>
#include <QTransform>
#include <cstdint>

#include "engine/rxredline_mark.h"

class QPainter;

namespace rx::markup {

// World (document units) to device pixels and back.
class ViewMap {
public:
    ViewMap() = default;
    explicit ViewMap(const QTransform& worldToDevice);
    const QTransform& toScreen() const { return toScreen_; }
    QPointF screen(QPointF world) const { return toScreen_.map(world); }
    QPointF world(QPointF screen) const { return toWorld_.map(screen); }
    double pixel() const { return pixel_; }   // document units per device pixel
    bool yUp() const { return yUp_; }         // world Y grows up the screen (drawings)
    bool valid() const { return valid_; }

private:
    QTransform toScreen_, toWorld_;
    double pixel_ = 1;
    bool yUp_ = false;
    bool valid_ = true;
};

// Mark sizes in device pixels and document units.
double lineWidthPixels(const Mark& m, const ViewMap& view);
double fontHeightWorld(const Mark& m, const ViewMap& view);

// The outline of a mark in document units: lines, the rectangle family, the box of a text,
// note, link or picture, the segment of an arrow.
QPainterPath markPath(const Mark& m, const ViewMap& view);
// Bounding rectangle in document units of the mark's outline or box (not its pen).
QRectF worldBounds(const Mark& m, const ViewMap& view);
// Distance in document units from a point to a mark (0 inside filled shapes and boxes).
double markDistance(const Mark& m, QPointF world, const ViewMap& view);

// "12.35 mm" for a dimension line, "3.50 mm²" for a measured area.
QString measureLabel(const Mark& m);

QColor toQColor(std::uint32_t colorref, bool marker = false);

// Paints one mark; `selected` adds its grips.
void paintMark(QPainter& p, const Mark& m, const ViewMap& view, std::uint32_t backColor, bool selected);

}  // namespace rx::markup
