#pragma once
// Length units of drawings: every unit list of the system holds "mm", "m" and "inch", in that
// order, each list with units of its own.
#include <QString>

#include <memory>
#include <vector>

class QComboBox;

class TVmUnit {
public:
    TVmUnit(double AUnitScale, const QString& AUnitText, int ATafUnit)
        : FUnitScale(AUnitScale), FUnitText(AUnitText), FTafUnit(ATafUnit)
    {
    }

    double UnitScale() const { return FUnitScale; }    // millimetres per unit
    const QString& UnitText() const { return FUnitText; }
    int TafUnit() const { return FTafUnit; }           // code in scale files and the registry

private:
    double FUnitScale;
    QString FUnitText;
    int FTafUnit;
};

// The units of one list; the list's owner keeps it as long as the list shows them.
class TVmUnitList {
public:
    TVmUnitList();

    int Count() const { return int(units_.size()); }
    const TVmUnit& At(int index) const { return *units_[std::size_t(index)]; }
    // The index of the first unit with the code, -1 when none has it.
    int IndexOfCode(int tafUnit) const;

    // Fills the combo with the texts and selects "mm".
    void FillCombo(QComboBox& combo) const;
    // Selects the first unit with the code; -1 or an unknown code leaves the selection.
    void SelectCode(QComboBox& combo, int tafUnit) const;
    // The unit the combo selects; null without a selection.
    const TVmUnit* Selected(const QComboBox& combo) const;

private:
    std::vector<std::unique_ptr<TVmUnit>> units_;
};
