/*
 * Moves colours between packed integers and QColor, red in the lowest byte: 0x0000FF is
 * QColor(255, 0, 0).
 */
#include "platform/ui/colorref.h"

namespace ui {

QColor ColorRefToQColor(COLORREF color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

COLORREF QColorToColorRef(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return COLORREF(rgb.red()) | (COLORREF(rgb.green()) << 8) | (COLORREF(rgb.blue()) << 16);
}

}  // namespace ui
