#pragma once
// A colour list box: a drop-down whose items carry COLORREF colours (0x00BBGGRR). With a
// custom-colour entry, item 0 holds whatever colour the user or the program put there.
#include "platform/ui/colorref.h"

#include <QComboBox>

class TColorBox : public QComboBox {
    Q_OBJECT
public:
    // The colour of "no colour selected".
    static constexpr ui::COLORREF kNoColorSelected = 0xFF000000u;

    explicit TColorBox(bool customColorEntry, QWidget* parent = nullptr);

    bool HasCustomColor() const { return custom_; }
    void AddColor(const QString& name, ui::COLORREF color);
    // The sixteen standard colours and the four extended ones, by their pretty names.
    void AddStandardAndExtendedColors();
    ui::COLORREF Colors(int index) const;
    void SetColors(int index, ui::COLORREF color);
    // The colour of the selected item; kNoColorSelected without a selection.
    ui::COLORREF Selected() const;

private:
    bool custom_;
};
