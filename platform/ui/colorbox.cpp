/*
 * Fills a combo box with colour entries, storing the colour as item data and drawing it as a small
 * icon. Readers take the item data, so the icon is display only and SetColors has to change both.
 */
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
    // Added first so that it becomes item 0; it is black until SetColors changes it.
    if (custom_)
        AddColor(tr("Custom..."), 0x000000);
}

void TColorBox::AddColor(const QString& name, ui::COLORREF color)
{
    addItem(swatch(color), name, QVariant::fromValue(color));
}

void TColorBox::AddStandardAndExtendedColors()
{
    // Red is the low byte: Maroon, 0x000080, is red 128.
    static const struct {
        const char* name;
        ui::COLORREF color;
    } colors[] = {
        {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
        {"Navy", 0x800000}, {"Purple", 0x800080}, {"Teal", 0x808000}, {"Gray", 0x808080},
        {"Silver", 0xC0C0C0}, {"Red", 0x0000FF}, {"Lime", 0x00FF00}, {"Yellow", 0x00FFFF},
        {"Blue", 0xFF0000}, {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF},
        {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6}, {"Cream", 0xF0FBFF}, {"Medium Gray", 0xA4A0A0},
    };
    for (const auto& c : colors)
        AddColor(tr(c.name), c.color);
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
    // Tested first because Colors(-1) would yield 0, which is black.
    return currentIndex() < 0 ? kNoColorSelected : Colors(currentIndex());
}
