#pragma once
// The image frame: the drawing surface of a viewer frame. It draws the bound document through
// the display, then the markup layer, then lets its host draw over the result; it zooms, pans,
// rotates and fits (the view itself is viewmath::ImageView), keeps the zoom history, loads the
// screen pen table of a bound document and opens, saves and closes the document's markup file.
//
// The frame's size is the widget's, its client size the viewport's; the scroll bars are the
// frame's own and follow the view's ranges.
#include "engine/rxdisplay.h"
#include "platform/ui/devicecontext.h"
#include "viewer/services/pentable.h"
#include "viewer/services/viewerfunctions.h"
#include "viewer/view/measurecalc.h"
#include "viewer/view/vmunit.h"
#include "viewer/view/rasterdrawmethods.h"
#include "viewer/view/viewmath.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QTransform>

#include <functional>
#include <memory>
#include <vector>

class IRxDoc;
class TRxRedline;

using TRect = viewmath::Rect;

// Host hook at the end of every paint, with the paint's device context.
using TRepaintEvent = std::function<void(QObject* ASender, const HDC& AHC)>;
// After a key went to the markup object: its three results.
using TRxRedlineRefreshEvent = std::function<void(QObject* ASender, int action, int doRefresh, int status)>;

class TFraCViewImg : public QAbstractScrollArea, public viewmath::ImageView {
    Q_OBJECT
public:
    // Mouse events of the client area, in client coordinates. Held: the buttons down after the
    // event; Shift: the keyboard modifiers.
    using TMouseButtonEvent = std::function<void(QObject* Sender, Qt::MouseButton Button, Qt::MouseButtons Held,
                                                 Qt::KeyboardModifiers Shift, int X, int Y)>;
    using TMouseMoveEvent =
        std::function<void(QObject* Sender, Qt::MouseButtons Held, Qt::KeyboardModifiers Shift, int X, int Y)>;
    // MousePos in screen coordinates; set Handled when the wheel was used.
    using TMouseWheelEvent = std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift, int WheelDelta,
                                                QPoint MousePos, bool& Handled)>;
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit TFraCViewImg(QWidget* Owner = nullptr);
    ~TFraCViewImg() override;

    // The display component; it connects on first use.
    TRxDisplay RxDisplay;

    std::int32_t FSnapColor = 255;   // snap marks, calibration line and outline (COLORREF)
    std::int32_t FSnapPenWidth = 2;  // pixels

    TRepaintEvent OnRepaint;
    TRxRedlineRefreshEvent OnRxRedLineRefresh;
    TMouseButtonEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseButtonEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    // FrameResize until the host sets its own.
    TNotifyEvent OnResize;

    // Properties
    bool DoNotLoadPenTable() const { return FDoNotLoadPenTable; }
    void SetDoNotLoadPenTable(bool value) { FDoNotLoadPenTable = value; }
    void SetFileLoggingEnabled(bool value) { FFileLoggingEnabled = value; }
    IRxDoc* RxDoc() const { return fDoc; }
    void SetDoc(IRxDoc* Value);
    int RotationAngle() const { return fRotation; }
    TPenTable& PenTable() { return fPenTable; }
    std::int32_t SnapColor() const { return FSnapColor; }
    void SetSnapColor(std::int32_t value) { FSnapColor = value; }
    std::int32_t SnapPenWidth() const { return FSnapPenWidth; }
    void SetSnapPenWidth(std::int32_t value) { FSnapPenWidth = value; }
    bool InCalibratemode() const { return FInCalibrateMode; }
    void SetInCalibratemode(bool value) { FInCalibrateMode = value; }
    double CalibrateLength() const { return FCalibrateLength; }
    void SetCalibrateLength(double value) { FCalibrateLength = value; }
    bool RedlinesVisible();
    void SetRedlinesVisible(bool value);
    bool RedlinesOpened() const { return FRedlinesOpened; }
    const QString& CurrentFilename() const { return FCurrentFilename; }
    void SetCurrentFilename(const QString& value) { FCurrentFilename = value; }
    std::int32_t BackgroundColor() const { return fBackgroundColor; }
    // The cursor of the client area, by number of the cursor table.
    int Cursor() const { return FCursor; }
    void SetCursor(int id);

    // Display properties: failures are logged; getters then give False, 0 or "".
    bool RxDisp_CompareMode();
    void SetRxDisp_CompareMode(bool value);
    bool RxDisp_FillPolygons();
    void SetRxDisp_FillPolygons(bool value);
    bool RxDisp_KeepDrawColors();
    void SetRxDisp_KeepDrawColors(bool value);
    bool RxDisp_3DHiddenLineRemove();
    void SetRxDisp_3DHiddenLineRemove(bool value);
    std::int32_t RxDisp_MonoColor();
    void SetRxDisp_MonoColor(std::int32_t value);
    bool RxDisp_MonoDisplay();
    void SetRxDisp_MonoDisplay(bool value);
    double RxDisp_PenTableScale();
    void SetRxDisp_PenTableScale(double value);
    TRasterDrawMetods RxDisp_RasterDrawMetod();
    void SetRxDisp_RasterDrawMetod(TRasterDrawMetods value);
    bool RxDisp_ShowExtents();
    void SetRxDisp_ShowExtents(bool value);
    bool RxDisp_ShowGrid();
    void SetRxDisp_ShowGrid(bool value);
    bool RxDisp_UsePenTable();
    void SetRxDisp_UsePenTable(bool value);
    QString RxDisp_Version();
    bool RxDisp_3DWireFrame();
    void SetRxDisp_3DWireFrame(bool value);

    // View operations; each asks for a repaint.
    void DoZoomExtents();
    void DoZoomWidth();
    void DoZoomHeight();
    void DoZoomUnscaled();
    void DoZoomPoint(int X, int Y, int ZoomBy);
    void DoZoomRect(const TRect& ImgR);
    void DoZoomRect(const TZoomHistoryItem& AZoomItem);
    void DoPan(int dX, int dY);
    void DoRotate(int degrees);
    void SetConfiguredBackgroundColor();
    void DoChangeBackgroundColor();
    void DrawZoomWindow(const TRect& NewRect);
    void DrawFrame(const HDC& ADC, const TRect& NewRect);
    void FrameResize();
    // A new item for the current view (the caller owns it); null on a failure.
    std::unique_ptr<TZoomHistoryItem> GetCurrentZoom();
    void EmptyZoomHistory();
    // Asks for a paint of the whole client area.
    void Repaint() override;

    // The pointer point of measuring and snapping, in document coordinates ((-1, -1): none);
    // a snapped point shows the snap mark.
    void DoSetMousePos(int X, int Y, bool ASnapped);
    void DoSetMousePosWorld(double X, double Y, bool ASnapped);
    void DoNilMousePos();
    QPointF MousePos() const { return FMousePos; }
    bool MousePosSnapped() const { return FMousePosSnapped; }

    // Measuring and calibrating. DoAddMousePos adds the pointer point as a measure point, or as a
    // calibration point in calibration mode; 1 when that completed the calibration, else 0.
    int DoAddMousePos();
    void DoAddMeasurePoint(int X, int Y);
    void DoClosePolygon();
    void ClearMeasurePoints();
    void EmptyCalibratePoints();
    const TMeasurePointList& MeasurePoints() const { return FMeasurePoints; }
    const std::vector<TPointEx>& CalibratePoints() const { return FCalibratePoints; }
    // N of the scale 1:N from the two calibration points and CalibrateLength; -1 without one.
    double GetScaleFromCalibration();
    double GetMeasureScale();
    // The results of the polygon being measured. "Done" keeps the dialog's running totals for
    // the next one; "Clear accumulated" or closing forgets the points and the totals.
    void DoShowMeasureResults(const std::optional<TVmUnit>& ADrawingUnits, double AScaleX, double AScaleY,
                              bool AAddCurrentAreaToAccumulated);
    double AccumulatedArea() const { return FAccumulatedArea; }
    double AccumulatedDistance() const { return FAccumulatedDistance; }

    // Markup
    void InitRxRedline();
    void OpenRxRedlineDoc();
    void SaveRxRedlineDoc();
    void CloseRxRedlineDoc();
    // A key for the markup object (a Windows virtual-key code).
    void WMKeyDown(int KeyCode);

    // The rubber band last drawn.
    const TRect& OldRect() const { return fOldRect; }
    // Windows virtual-key code of a Qt key; -1 for a key without one.
    static int VirtualKeyOf(int QtKey);

protected:
    // Draws the view into the painter of a paint event.
    virtual void PaintWindow(QPainter& DC);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    void ProcessMessages() override;
    void ScrollBarsChanged() override;

private:
    // The view's document: the bound engine document's rotated extents.
    class DocExtents : public viewmath::IViewDocument {
    public:
        IRxDoc* doc = nullptr;
        void GetRotatedExtents(double Rotation, double& Width, double& Height) override;
    };

    template <class Body>
    bool guard(const char* method, Body&& body);
    void InitRxRedlineWidths();
    void drawDocumentLayer(QPainter& painter, const HDC& dc, const viewmath::PaintPlan& plan);
    void queuePaintRecovery(const std::exception* failure);
    void drawSnappedPos(QPainter& painter);
    void drawCalibrationLine(QPainter& painter);
    EPointListType GetMeasureType();
    void updateBand(const TRect& r);
    int scrollBarExtent() const;
    void syncFrameSize();

    bool FFileLoggingEnabled = false;
    IRxDoc* fDoc = nullptr;
    DocExtents fExtents;
    TRect fOldRect;
    std::int32_t fBackgroundColor = 0xFFFFFF;
    TPenTable fPenTable;
    TMeasurePointList FMeasurePoints;
    double FAccumulatedArea = 0;
    double FAccumulatedDistance = 0;
    bool FInCalibrateMode = false;
    std::vector<TPointEx> FCalibratePoints;
    double FCalibrateLength = 0;
    bool FDoNotLoadPenTable = false;
    bool FRedlinesOpened = false;
    QString FCurrentFilename;
    std::int32_t FRedPenWidth = 0;
    std::int32_t FRedRubberWidth = 0;
    std::int32_t FRedTextHeight = 0;
    int FCursor = 0;
    bool fFitAll = false;   // the last view change was a zoom to the whole document
    QPointF FMousePos{-1, -1};
    bool FMousePosSnapped = false;

    // Recovery of a display that fails: a bounded number of queued zoom-outs per failing streak.
    int fRecoveries = 0;
    bool fRecoveryQueued = false;
    bool fFailureReported = false;
    bool fMirroring = false;
};
