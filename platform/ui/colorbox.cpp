#include "platform/ui/colorbox.h"

#include <QPixmap>

namespace {

QPixmap swatch(ui::COLORREF color)
{
    QPixmap p(16, 12);
    p.fill(ui::ColorRefToQColor(color));
    return p;
}

}  // namespace

TColorBox::TColorBox(bool customColorEntry, QWidget* parent) : QComboBox(parent), custom_(customColorEntry)
{
    if (custom_)
        AddColor(tr("Custom..."), 0x000000);
}

void TColorBox::AddColor(const QString& name, ui::COLORREF color)
{
    addItem(swatch(color), name, QVariant::fromValue(color));
}

ui::COLORREF TColorBox::Colors(int index) const
{
    return itemData(index).value<ui::COLORREF>();
}

void TColorBox::SetColors(int index, ui::COLORREF color)
{
    setItemData(index, QVariant::fromValue(color));
    setItemIcon(index, swatch(color));
}

ui::COLORREF TColorBox::Selected() const
{
    return currentIndex() < 0 ? kNoColorSelected : Colors(currentIndex());
}
