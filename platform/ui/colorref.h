#pragma once
// Colours are COLORREF (0x00BBGGRR) in all data; QColor only at the painter.
#include <QColor>

#include <cstdint>

namespace ui {

using COLORREF = std::uint32_t;

// The top byte (and so -1, "no colour" in settings) is ignored: the caller decides about it first.
QColor ColorRefToQColor(COLORREF color);
COLORREF QColorToColorRef(const QColor& color);

}  // namespace ui
