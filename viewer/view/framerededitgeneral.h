#pragma once
// The properties every kind of markup shares: line width, layer, colour, rubber width and font.
// Edits the program's markup object (the style of new marks, or of the mark being edited) or the
// markup defaults in the registry.
#include "platform/ui/colorref.h"

#include <QFont>
#include <QWidget>

#include <functional>

class IRxDoc;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TColorBox;

// Font, font height in mm (-1 for none) and colour after a choice.
using TFontChangedEvent = std::function<void(const QFont& AFont, int AFontSize, ui::COLORREF AFontColor)>;

class TFraRedEditGeneral : public QWidget {
    Q_OBJECT
public:
    explicit TFraRedEditGeneral(QWidget* parent = nullptr);

    void InitFromRxRedline(IRxDoc* ARxDoc);
    void SaveToRxRedline();
    void InitFromReg();
    // A width that is not an integer raises EConvertError.
    void SaveToReg();

    bool FontVisible() const { return fontVisible_; }
    void SetFontVisible(bool v);
    bool RubberVisible() const { return rubberVisible_; }
    void SetRubberVisible(bool v);
    int FontHeightInMm() const { return FFontHeightInMm; }

    TFontChangedEvent OnFontChanged;

    QLineEdit* edWidth;
    QComboBox* cbLayer;
    TColorBox* ColorBox;
    QWidget* pnlRubberWidth;
    QLineEdit* edRubberWidth;
    QWidget* pnlFont;
    QLabel* lbFont;
    QPushButton* btnFont;

    void btnFontClick();

private:
    void fontToLabelDone();
    void fontChanged();
    void colorActivated(int index);
    void updateMinimumHeight();

    IRxDoc* FRxDoc = nullptr;
    int FFontHeightInMm = -1;
    bool fontVisible_ = true;
    bool rubberVisible_ = false;
};
