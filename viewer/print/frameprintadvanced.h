#pragma once
// The options of a print setting in three tabs: the printer frame, the scale, offset,
// alignment, drawing unit, markup choice and preview, and the pen-table frame. It copies a
// setting into its controls and back, keeps the latest values in the registry and, in print
// mode, shows them over a chosen setting, telling its host each time a stored value differs.
//
// The preview is a second viewer frame with every bar hidden. The print area drawn over it is
// computed as the print places the page; it can be dragged, and GetPrintSettings hands its upper
// left corner to printing as the start position.
#include "platform/ui/devicecontext.h"
#include "platform/ui/events.h"
#include "viewer/print/printarea.h"
#include "viewer/services/frameviewerbase.h"
#include "viewer/services/printsetting.h"
#include "viewer/view/fracviewimg.h"
#include "viewer/view/vmunit.h"

#include <QPoint>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QWidget;
class TFraCViewBtn;
class TFraPenTable;
class TFraPrinter;

class TFraPrintAdvanced : public TFraViewerBase {
    Q_OBJECT
public:
    explicit TFraPrintAdvanced(QWidget* owner = nullptr);
    ~TFraPrintAdvanced() override;

    void SetFileLoggingEnabled(bool value) override;

    void ShowPrintSettings(const TPrintSetting& PS, bool ALoadFromReg);
    // Fills the setting from the controls. False (logged) when the scale edits hold no positive
    // integers: the scale is then left as it was, everything else is filled.
    bool GetPrintSettings(TPrintSetting& PS);
    // False after an error box and with the focus on the edit, unless the scale edits hold
    // positive integers (the host checks this before it closes with OK).
    bool CheckPrintScale();
    // The latest values of the registry over the shown ones; StoreSettings writes them.
    void LoadSettings();
    void StoreSettings();
    // Shows the printer in the printer frame when it differs from the one shown.
    void PrinterInfo(const QString& APrinterName);

    // True when this frame, the printer frame or the pen-table frame changed; writing False
    // clears all three, writing True does nothing.
    bool HasChanged() const;
    void SetHasChanged(bool value);
    void SetChanged();
    const QString& Filename() const { return FFilename; }
    // The document the preview shows; "Preview" is enabled exactly when it is not empty.
    void SetFilename(const QString& value);
    int ActiveLayout() const { return FActiveLayout; }
    void SetActiveLayout(int value) { FActiveLayout = value; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool value);
    // Fired (with the frame) each time a registry value shown differs from the shown one.
    void SetOnLoadRegSettings(TNotifyEvent e) { FOnLoadRegSettings = std::move(e); }

    // Alignment entry: 3 x vertical + horizontal.
    TAlignVert DocumentAlignVertical() const;
    TAlignHor DocumentAlignHorizontal() const;
    // Leaves the selection when a value is outside 0..2.
    void SetDocumentAlign(int vertical, int horizontal);
    TDrawingUnit DrawingUnit() const;
    void SetDrawingUnit(TDrawingUnit value);

    // Preview.
    void UpdatePreview();
    void UpdatePenTable();
    void UpdatePrintArea();
    // Closes the preview's document (unless it is a local copy) and unchecks "Preview".
    void OnDeactivate();
    void SetPrintername(const QString& name);
    TFraCViewBtn* FraViewBtn = nullptr;
    // The area drawn last, in the preview image's client pixels (corners as drawn, not sorted).
    const TRect& PrintArea() const { return FPrintArea; }
    // The area in document units; none before the first computation.
    const std::optional<PreviewArea>& PrintAreaWorld() const { return FArea; }

    QTabWidget* PageControl;
    QWidget* TabPrinter;
    QWidget* TabOptions;
    QWidget* TabPen;
    TFraPrinter* FraPrinter;
    TFraPenTable* FraPenTable;
    QGroupBox* groupScale;
    QRadioButton* rbFitToPaper;
    QRadioButton* rbScaleFromList;
    QComboBox* cbxScaleList;
    QRadioButton* rbScaleFree;
    QLineEdit* edDividend;
    QLineEdit* edDivisor;
    QGroupBox* groupOffset;
    QComboBox* cbxAlignment;
    QLineEdit* edOffsetX;
    QLineEdit* edOffsetY;
    QGroupBox* grpPreview;
    QCheckBox* cbxPreview;
    QWidget* pnlPreview;
    QRadioButton* rbDisplayedPortion;
    QGroupBox* grpDrawingUnits;
    QComboBox* cbUnits;
    QGroupBox* grpPrintRedlines;
    QCheckBox* cbxPrintRedlines;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildOptionsTab();
    void InitPreview();
    void SetLoadedRegSettings();
    void scaleRadioClick();
    void alignmentSelect();
    void offsetChanged();
    void printRedlinesClick();
    void TabOptionsShow();
    void cbxPreviewClick();
    void DoDrawFrame(QObject* Sender, const HDC& DC);
    void previewMouseDown(int X, int Y);
    void previewMouseMove(Qt::MouseButtons Held, int X, int Y);
    void previewMouseUp();
    void previewResize();
    // The setting without the start position (that needs the area being computed from it).
    bool fillSetting(TPrintSetting& PS, bool withStartPosition);
    bool previewShowsDocument() const;
    std::optional<PreviewPage> previewPage() const;
    PreviewOptions previewOptions(const TPrintSetting& PS) const;
    void mapAreaToScreen();
    const TPrintScale* selectedListScale() const;

    bool fHasChanged = false;
    QString FFilename;
    TRect FPrintArea;
    QPoint FPrevMousePos{-1, -1};
    bool FNeedRecalc = false;
    QString FPrintername;
    int FActiveLayout = -1;
    TNotifyEvent FOnLoadRegSettings;
    bool FIsReadOnly = false;

    std::vector<std::unique_ptr<TPrintScale>> scales_;   // the scale list's entries
    TVmUnitList units_;
    std::unique_ptr<TPenTable> penTable_;                // the pen-table frame's table
    std::optional<PreviewArea> FArea;                    // the print area, document units
    std::optional<PreviewPage> FAreaPage;                // the page it was computed for
    PreviewOptions FAreaOptions;
    HDC FPreviewDC;                                      // handed to the print module's printer
    struct PreviewDCFor {                                // the printer and paper it was made for
        QString printer;
        int paper = 0, orientation = 0;
        bool operator==(const PreviewDCFor&) const = default;
    };
    std::optional<PreviewDCFor> FPreviewDCFor;
    bool offsetHandlersAttached_ = true;
    bool dragMoved_ = false;                             // the drag under way moved the area
    bool frameErrorShown_ = false;                       // until the area draws again
};
