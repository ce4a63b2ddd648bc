/*
 * Holds the selectable units and ties them to a combo box by position: row i stands for units_[i],
 * so a filled combo must not be sorted or have rows inserted.
 */
#include "viewer/view/vmunit.h"

#include <QComboBox>

TVmUnitList::TVmUnitList()
{
    units_.push_back(std::make_unique<TVmUnit>(1, QStringLiteral("mm"), 5));
    units_.push_back(std::make_unique<TVmUnit>(1000, QStringLiteral("m"), 7));
    units_.push_back(std::make_unique<TVmUnit>(25.4, QStringLiteral("inch"), 1));
}

int TVmUnitList::IndexOfCode(int tafUnit) const
{
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (units_[i]->TafUnit() == tafUnit)
            return int(i);
    return -1;
}

void TVmUnitList::FillCombo(QComboBox& combo) const
{
    combo.clear();
    for (const auto& u : units_)
        combo.addItem(u->UnitText());
    combo.setCurrentIndex(0);
}

void TVmUnitList::SelectCode(QComboBox& combo, int tafUnit) const
{
    // Code -1 or an unknown code leaves the current choice; 7 selects row 1, "m".
    const int i = tafUnit == -1 ? -1 : IndexOfCode(tafUnit);
    if (i >= 0 && i < combo.count())
        combo.setCurrentIndex(i);
}

const TVmUnit* TVmUnitList::Selected(const QComboBox& combo) const
{
    // An empty combo reports -1, which gives null.
    const int i = combo.currentIndex();
    return i >= 0 && i < Count() ? &At(i) : nullptr;
}
