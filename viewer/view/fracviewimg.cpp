/*
 * Shows a document in a scrollable frame and carries the zoom, pan, markup, calibration and
 * measuring actions of its host. The Do methods run the view operations through guard, which first
 * brings the view's size in line with the widget's. Changes only schedule a repaint; PaintWindow
 * then draws the document, the markup, the calibration line, the snap mark, the host's own marks
 * and last the zoom band. Mouse positions and picked points are kept in document coordinates and
 * turned into pixels at each paint, so they stay on the drawing when the view moves. SetDoc starts
 * a new document with a fresh view, and markup is drawn only after OpenRxRedlineDoc has succeeded.
 */
#include "viewer/view/fracviewimg.h"

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/colorref.h"
#include "platform/ui/cursors.h"
#include "platform/ui/messages.h"
#include "viewer/print/dmoprintsettings.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/vmregister.h"
#include "viewer/services/xmlnode.h"
#include "viewer/view/commandentries.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

namespace {

// COLORREF values, with red in the lowest byte: 0xA4A0A0 is red A0, green A0, blue A4.
constexpr std::int32_t kWhite = 0xFFFFFF;
constexpr std::int32_t kBlack = 0x000000;
constexpr std::int32_t kGrey = 0xA4A0A0;
// Zoom-outs tried for one streak of failing paints before the frame gives up.
constexpr int kMaxPaintRecoveries = 20;

// Magnifier with a plus or a minus, and a pick cross; hot spot in the glass or the centre.
QCursor magnifierCursor(bool plus)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The wide white strokes go first and the narrower black ones over them, which leaves a white
    // rim that keeps the glass visible on dark drawings.
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
    if (plus)
        p.drawLine(QPointF(12, 8), QPointF(12, 16));
    // The painter must let go of the pixmap before the cursor is made from it.
    p.end();
    return QCursor(pm, 12, 12);
}

QCursor pickPointCursor()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(16, 2, 16, 30);
    p.drawLine(2, 16, 30, 16);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(16, 2, 16, 30);
    p.drawLine(2, 16, 30, 16);
    p.drawRect(12, 12, 8, 8);
    p.end();
    return QCursor(pm, 16, 16);
}

void registerCursors()
{
    // Cursor 25 stands for the whole set: once it is registered, a further frame skips all five.
    if (ui::HasCursor(25))
        return;
    ui::RegisterCursor(25, QCursor(Qt::OpenHandCursor));    // CurHandOpen
    ui::RegisterCursor(26, QCursor(Qt::ClosedHandCursor));  // CurHandGrip
    ui::RegisterCursor(27, magnifierCursor(true));          // CurZoomIn
    ui::RegisterCursor(28, magnifierCursor(false));         // CurZoomOut
    ui::RegisterCursor(29, pickPointCursor());              // CurPickPoint
}

QColor colorOf(std::int32_t c)
{
    return ui::ColorRefToQColor(static_cast<ui::COLORREF>(c));
}

// The markup object, or EOleException when there is none (the engine is disabled).
std::shared_ptr<TRxRedline> requireRedline()
{
    // For calls that cannot go on without markup; they run inside guard, which receives the
    // exception. Code that can do without markup calls GetRxRedline and tests for null instead.
    std::shared_ptr<TRxRedline> r = GetRxRedline();
    if (!r)
        throw EOleException("The markup object is not available.");
    return r;
}

// Qt's raster engine hands a fill or line of more than about 96 rows to its thread pool: the
// few long lines of a vertical bar then cost more in waking threads than in pixels, on every
// zoom and pan. The bar is painted in bands of fewer rows, each its own paint with the paint's
// region cut to the band, which sets the pixels a whole paint sets there.
class BandedScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        constexpr int kBand = 64;
        QPaintEngine* engine = nullptr;
        QTransform toDevice;
        if (height() > kBand) {
            QPainter probe(this);
            engine = probe.paintEngine();
            toDevice = probe.deviceTransform();
        }
        const QRegion whole = engine ? engine->systemClip() : QRegion();
        // Bars of at most 64 rows, and paints whose region or transform cannot be cut into bands,
        // take the ordinary path.
        if (whole.isEmpty() || !toDevice.isAffine()) {
            QScrollBar::paintEvent(event);
            return;
        }
        for (int y = 0; y < height(); y += kBand) {
            // The region is in device coordinates, so the band is mapped there before the two are
            // intersected. A bar 150 high gives bands at 0, 64 and 128; the last would reach 192
            // but is cut to the region.
            const QRegion band = whole & toDevice.mapRect(QRect(0, y, width(), kBand));
            if (band.isEmpty())
                continue;
            engine->setSystemClip(band);
            QScrollBar::paintEvent(event);
        }
        // The engine's region was narrowed for the bands and has to be put back for whatever is
        // painted with it next.
        engine->setSystemClip(whole);
    }
};

}  // namespace

// Lets the view ask for extents without knowing the document type. SetDoc hands this object to the
// view only with a document set, so doc is not tested here.
void TFraCViewImg::DocExtents::GetRotatedExtents(double Rotation, double& Width, double& Height)
{
    doc->GetRotatedExtents(Rotation, Width, Height);
}

template <class Body>
bool TFraCViewImg::guard(const char* method, Body&& body)
{
    // The size is synchronised first, so that the body computes zoom and scroll positions for the
    // widget as it is now. The result tells the caller whether the body succeeded; DoZoomExtents
    // depends on it.
    syncFrameSize();
    return guarded(this, method, FFileLoggingEnabled, std::forward<Body>(body));
}

// A hidden widget gets its resize event only when shown; the view must not wait for it.
void TFraCViewImg::syncFrameSize()
{
    if (width() != Width() || height() != Height())
        SetFrameSize(width(), height(), scrollBarExtent());
}

TFraCViewImg::TFraCViewImg(QWidget* Owner) : QAbstractScrollArea(Owner)
{
    registerCursors();
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(100, 100);
    setFocusPolicy(Qt::StrongFocus);
    // Both bars start hidden; ScrollBarsChanged switches each one on when its axis needs it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Qt does not clear the viewport before a paint, so PaintWindow has to fill every pixel
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends move events only while a button is held, and the host could not
    // follow the mouse between clicks.
    viewport()->setMouseTracking(true);
    OnResize = [this](QObject*) { FrameResize(); };
    // The bar must be replaced before the connections below: setVerticalScrollBar deletes the old
    // bar, and its connections would go with it.
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));

    // A user's drag of a scroll bar moves the view like DoPan.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // Set while ScrollBarsChanged copies the view's position into the bars. Without this test
        // the copy would come back as a user's scroll.
        if (!fMirroring) {
            SetHorzPosition(v);
            Repaint();
        }
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (!fMirroring) {
            SetVertPosition(v);
            Repaint();
        }
    });

    RxDisplay.SetUsePenTable(1);
    guard("TFraCViewImg.Create", [&] {
        // A negative stored value counts as no colour chosen and gives white.
        const std::int32_t stored = TVelmorViewerRegister().BackgroundColor();
        fBackgroundColor = stored < 0 ? kWhite : stored;
    });
    SetConfiguredBackgroundColor();
}

TFraCViewImg::~TFraCViewImg()
{
    // The colour is written back here, so a change made by DoChangeBackgroundColor lasts beyond
    // this frame.
    guard("TFraCViewImg.Destroy", [&] { TVelmorViewerRegister().SetBackgroundColor(fBackgroundColor); });
    EmptyZoomHistory();
}

int TFraCViewImg::scrollBarExtent() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
}

// The cursor is set on the viewport, the child widget that covers the drawing area and lies under
// the mouse.
void TFraCViewImg::SetCursor(int id)
{
    FCursor = id;
    viewport()->setCursor(ui::CursorFor(id));
}

// --- binding a document -------------------------------------------------------------------

void TFraCViewImg::SetDoc(IRxDoc* Value)
{
    fRotation = 0;
    FZoomScale = 1.0;
    FMousePos = QPointF(-1, -1);
    FMousePosSnapped = false;
    fFitAll = false;
    fDoc = Value;
    if (auto* d = dynamic_cast<TRxDoc*>(Value))
        // A paint that showed a coarser level of a page still being decoded gets a repaint once it has come.
        d->OnRefined = [view = QPointer<QWidget>(viewport())](TRxDoc&) {
            if (view)
                view->update();
        };
    // fDoc and fExtents.doc must change together, as painting uses the first and zooming to
    // extents the second.
    fExtents.doc = Value;
    SetViewDocument(Value ? &fExtents : nullptr);
    FInCalibrateMode = false;
    // A new document gets its full number of recoveries, and its first lasting paint failure is
    // logged again.
    fRecoveries = 0;
    fFailureReported = false;

    guard("TFraCViewImg.SetDoc", [&] {
        try {
            FCalibratePoints.clear();
            FMeasurePoints.Clear();
            FAccumulatedArea = 0;
            FAccumulatedDistance = 0;
            InitRxRedlineWidths();

            // This return, like the ones below, leaves only the guarded body. The points are
            // already cleared, and the repaint at the end still takes place.
            if (!fDoc || FDoNotLoadPenTable)
                return;
            TdmoPrintSettings& files = GetPrintSettingsModule();
            if (files.ProjectViewerSettingsFileName().isEmpty() && files.CommonViewerSettingsFileName().isEmpty())
                return;
            const IXMLVelmor_Desktop_ConfigurationType root = files.XmlViewer();
            if (root.IsNull())
                return;
            fPenTable.LoadFrom(root.ScreenPenTable());
            // The table is loaded before it is applied to the document, and only then is its use
            // on screen switched by the setting.
            fPenTable.ApplyTo(*fDoc);
            SetRxDisp_UsePenTable(root.UsePenTableOnScreen());
        } catch (const EVariantTypeCastError&) {
            // a value of the settings file that does not convert: the table stays as far as read
        }
    });
    Repaint();
}

// Sets the sizes of the markup tools for the current document. Pen width and text height are kept
// in millimetres and converted through the document, so this must run again for each new one;
// SetDoc does that.
void TFraCViewImg::InitRxRedlineWidths()
{
    if (!fDoc)
        return;
    guard("TFraCViewImg.InitRxRedlineWidths", [&] {
        std::shared_ptr<TRxRedline> r = GetRxRedline();
        if (!r)
            return;
        r->SetScreenRelative(0);
        r->SetRubberSize(FRedRubberWidth);
        // Each conversion has its own try block: a pen width that cannot be converted must not
        // keep the text height from being set.
        try {
            r->SetLineSize(MmToDocUnits(FRedPenWidth, fDoc));
        } catch (const std::exception&) {
        }
        try {
            r->SetFontHeight(MmToDocUnits(FRedTextHeight, fDoc));
        } catch (const std::exception&) {
        }
    });
}

// Gives the markup object the user's stored tool settings. Without a markup object it returns
// before the width and height fields are touched.
void TFraCViewImg::InitRxRedline()
{
    guard("TFraCViewImg.InitRxRedline", [&] {
        TVelmorViewerRegister reg;
        ApplyMarkupFileSettings(&reg);
        std::shared_ptr<TRxRedline> r = GetRxRedline();
        if (!r)
            return;
        r->SetScreenRelative(0);
        r->SetColor(reg.Color());
        // These three fields must be filled before InitRxRedlineWidths, which reads them.
        FRedPenWidth = reg.LineWidth();
        FRedRubberWidth = reg.RubberWidth();
        FRedTextHeight = reg.FontHeight();
        InitRxRedlineWidths();
        r->SetMarker(reg.Marker());
        r->SetLayer(reg.MarkupLayer());
        const QString font = reg.FontName();
        // An empty font name, like an empty user name below, leaves the value of the markup object
        // as it is.
        if (!font.isEmpty())
            r->SetFontName(font);
        r->SetFontItalic(reg.FontItalic());
        r->SetFontUnderline(reg.FontUnderline());
        r->SetFontWeight(reg.FontWeight());
        r->SetFontCharSet(reg.FontCharset());
        r->SetFontPitch(reg.FontPitch());
        const QString user = GetWindowsUserName();
        if (!user.isEmpty())
            r->SetSignature(user);
        r->SetEditOldRedlines(1);
    });
}

// Opens the markup that belongs to the current file. The flag is set last, so an OpenEx that
// throws leaves the markup counted as closed, and it is neither drawn nor saved.
void TFraCViewImg::OpenRxRedlineDoc()
{
    if (!fDoc)
        return;
    guard("TFraCViewImg.OpenRxRedlineDoc", [&] {
        const QString file = GetRedlineFileName(FCurrentFilename, false);
        requireRedline()->OpenEx(fDoc, file);
        FRedlinesOpened = true;
    });
}

void TFraCViewImg::SaveRxRedlineDoc()
{
    if (!FRedlinesOpened || !fDoc)
        return;
    guard("TFraCViewImg.SaveRxRedlineDoc", [&] {
        const QString file = GetRedlineFileName(FCurrentFilename, true);
        requireRedline()->SaveEx(fDoc, file);
    });
}

// Without a document there is nothing to pass to Close, and only the flag is cleared. With one,
// the flag is cleared after Close returns; if it throws, the markup still counts as open.
void TFraCViewImg::CloseRxRedlineDoc()
{
    if (!FRedlinesOpened)
        return;
    if (!fDoc) {
        FRedlinesOpened = false;
        return;
    }
    guard("TFraCViewImg.CloseRxRedlineDoc", [&] {
        requireRedline()->Close(fDoc);
        FRedlinesOpened = false;
    });
}

// Also false when there is no markup object, as the exception leaves the initial value in place.
bool TFraCViewImg::RedlinesVisible()
{
    bool visible = false;
    guard("TFraCViewImg.GetRedlinesVisible", [&] { visible = requireRedline()->Visible() != 0; });
    return visible;
}

void TFraCViewImg::SetRedlinesVisible(bool value)
{
    guard("TFraCViewImg.SetRedlinesVisible", [&] {
        // Showing markup for the first time opens it. Hiding it does not close it, so showing it
        // again needs no second opening.
        if (value && fDoc && !FRedlinesOpened)
            OpenRxRedlineDoc();
        requireRedline()->SetVisible(value ? 1 : 0);
    });
}

// Keys reach the markup tools through their mouse entry point, with -1, -1 in place of a position.
// They are dropped while markup is hidden. The three result codes are passed to the host, which
// decides what to refresh.
void TFraCViewImg::WMKeyDown(int KeyCode)
{
    guard("TFraCViewImg.WMKeyDown", [&] {
        std::shared_ptr<TRxRedline> r = CurrentRxRedline();
        if (!fDoc || !r || !r->Visible())
            return;
        int action = 0, refresh = 0, status = 0;
        r->MouseEvent(this, -1, -1, KeyCode, 0, 0, fDoc, action, refresh, status);
        if (OnRxRedLineRefresh)
            OnRxRedLineRefresh(this, action, refresh, status);
    });
}

// Maps Qt key codes to Windows virtual key codes, or -1 for a key without a mapping here. Letters
// and digits pass unchanged; F5 gives 0x70 + 4 = 0x74.
int TFraCViewImg::VirtualKeyOf(int QtKey)
{
    if ((QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) || (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9))
        return QtKey;   // the same codes as the virtual keys
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F12)
        return 0x70 + (QtKey - Qt::Key_F1);
    switch (QtKey) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    default: return -1;
    }
}

// --- view operations ----------------------------------------------------------------------

void TFraCViewImg::DoZoomExtents()
{
    // The fit is remembered only if the zoom succeeded and a document is bound; resizeEvent then
    // fits again at every new size. The other zoom, pan and rotate methods clear the flag, so a
    // resize does not undo the view the user chose.
    fFitAll = guard("TFraCViewImg.DoZoomExtents", [&] { ZoomExtents(); }) && fDoc;
}

void TFraCViewImg::DoZoomWidth()
{
    fFitAll = false;
    guard("TFraCViewImg.DoZoomWidth", [&] { ZoomWidth(); });
}

void TFraCViewImg::DoZoomHeight()
{
    fFitAll = false;
    guard("TFraCViewImg.DoZoomHeight", [&] { ZoomHeight(); });
}

void TFraCViewImg::DoZoomUnscaled()
{
    fFitAll = false;
    FZoomScale = 1.0;
    guard("TFraCViewImg.DoZoomUnscaled", [&] { ZoomUnscaled(); });
}

// X and Y are viewport pixels. A negative ZoomBy zooms out: the paint recovery passes -10 for 10
// %.
void TFraCViewImg::DoZoomPoint(int X, int Y, int ZoomBy)
{
    fFitAll = false;
    guard("TFraCViewImg.DoZoomPoint", [&] { ZoomPoint(X, Y, ZoomBy); });
}

void TFraCViewImg::DoZoomRect(const TRect& ImgR)
{
    fFitAll = false;
    guard("TFraCViewImg.DoZoomRect 2", [&] { ZoomRect(ImgR); });
}

void TFraCViewImg::DoZoomRect(const TZoomHistoryItem& AZoomItem)
{
    fFitAll = false;
    guard("TFraCViewImg.DoZoomRect", [&] { ZoomToItem(AZoomItem); });
}

void TFraCViewImg::DoPan(int dX, int dY)
{
    fFitAll = false;
    guard("TFraCViewImg.DoPan", [&] { Pan(dX, dY); });
}

void TFraCViewImg::DoRotate(int degrees)
{
    fFitAll = false;
    guard("TFraCViewImg.DoRotate", [&] { Rotate(degrees); });
}

// The caller owns the returned item, and has to expect null when the view yields none.
std::unique_ptr<TZoomHistoryItem> TFraCViewImg::GetCurrentZoom()
{
    std::unique_ptr<TZoomHistoryItem> item;
    guard("TFraCViewImg.GetCurrentZoom", [&] { item = CurrentZoom(); });
    return item;
}

void TFraCViewImg::EmptyZoomHistory()
{
    // The class name is needed: without it the method would call itself without end.
    guard("TFraCViewImg.EmptyZoomHistory", [&] { ImageView::EmptyZoomHistory(); });
}

void TFraCViewImg::FrameResize()
{
    guard("TFraCViewImg.FrameResize", [&] {
        SetScrollBars();
        Repaint();
    });
}

void TFraCViewImg::SetConfiguredBackgroundColor()
{
    guard("TFraCViewImg.SetConfiguredBackgroundColor", [&] {
        RxDisplay.SetBackgroundColor(fBackgroundColor);
        // Keeping the drawing's own colours is switched off each time the background is set.
        RxDisplay.SetKeepDrawColors(0);
        QPalette pal = viewport()->palette();
        pal.setColor(QPalette::Window, colorOf(fBackgroundColor));
        viewport()->setPalette(pal);
        Repaint();
    });
}

void TFraCViewImg::DoChangeBackgroundColor()
{
    guard("TFraCViewImg.DoChangeBackgroundColor", [&] {
        // The order is white, black, grey and white again. A colour outside these three, for
        // example one read from the register, goes to white.
        if (fBackgroundColor == kWhite)
            fBackgroundColor = kBlack;
        else if (fBackgroundColor == kBlack)
            fBackgroundColor = kGrey;
        else
            fBackgroundColor = kWhite;
        SetConfiguredBackgroundColor();
    });
}

void TFraCViewImg::updateBand(const TRect& r)
{
    // A rectangle of zeros means no band; PaintWindow makes the same test.
    if (r == TRect{})
        return;
    viewport()->update(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)).adjusted(-1, -1, 1, 1));
}

// Qt draws on a window only inside its paint: the band is kept and drawn over the document
// layer by the next paint, which only touches the edges of the old and the new band.
void TFraCViewImg::DrawZoomWindow(const TRect& NewRect)
{
    guard("TFraCViewImg.DrawZoomWindow", [&] {
        // The old band's area is marked before fOldRect is overwritten; otherwise its lines would
        // stay on the screen.
        updateBand(fOldRect);
        fOldRect = viewmath::Normalized(NewRect);
        updateBand(fOldRect);
    });
}

// Takes a position in viewport pixels and stores it in document coordinates. DoSetMousePosWorld
// takes one that is already converted.
void TFraCViewImg::DoSetMousePos(int X, int Y, bool ASnapped)
{
    guard("TFraCViewImg.DoSetMousePos", [&] {
        if (!fDoc)
            return;
        double wx = 0, wy = 0;
        fDoc->ScreenToWorld(X, Y, wx, wy);
        DoSetMousePosWorld(wx, wy, ASnapped);
    });
}

void TFraCViewImg::DoSetMousePosWorld(double X, double Y, bool ASnapped)
{
    FMousePos = QPointF(X, Y);
    FMousePosSnapped = ASnapped;
    Repaint();
}

void TFraCViewImg::DoNilMousePos()
{
    FMousePos = QPointF(-1, -1);
    FMousePosSnapped = false;
    Repaint();
}

// Adds the current mouse position as a measuring point, or as a calibration point in calibrate
// mode. It returns 1 just once per calibration, when the second point arrives and the mode ends,
// so the host knows it can work out the scale.
int TFraCViewImg::DoAddMousePos()
{
    int completed = 0;
    guard("TFraCViewImg.DoAddMousePos", [&] {
        // DoNilMousePos sets both coordinates to -1; either one at -1 counts as no position.
        if (FMousePos.x() == -1 || FMousePos.y() == -1)
            return;
        if (!FInCalibrateMode) {
            FMeasurePoints.Add(FMousePos.x(), FMousePos.y());
            return;
        }
        FCalibratePoints.push_back(PointEx(FMousePos.x(), FMousePos.y()));
        if (FCalibratePoints.size() == 2) {
            FInCalibrateMode = false;
            completed = 1;
        }
        Repaint();
    });
    return completed;
}

// Adds a point straight from viewport pixels, without reading or changing the stored mouse
// position.
void TFraCViewImg::DoAddMeasurePoint(int X, int Y)
{
    guard("TFraCViewImg.DoAddMeasurePoint", [&] {
        if (!fDoc)
            return;
        double wx = 0, wy = 0;
        fDoc->ScreenToWorld(X, Y, wx, wy);
        FMeasurePoints.Add(wx, wy);
    });
}

void TFraCViewImg::DoClosePolygon()
{
    FMeasurePoints.ClosePolygon();
}

void TFraCViewImg::ClearMeasurePoints()
{
    FMeasurePoints.Clear();
    DoNilMousePos();
}

void TFraCViewImg::EmptyCalibratePoints()
{
    FCalibratePoints.clear();
    Repaint();
}

// Works out the scale from the two calibration points, the resolution and the length given for
// them. -1 means no scale. That is logged only when both points are there, since with fewer it is
// the normal state.
double TFraCViewImg::GetScaleFromCalibration()
{
    double scale = -1;
    guard("TFraCViewImg.GetScaleFromCalibration", [&] {
        if (!fDoc)
            return;
        scale = ScaleFromCalibration(FCalibratePoints, fDoc->DPI(), FCalibrateLength);
        if (scale == -1 && FCalibratePoints.size() == 2)
            LogLine(QStringLiteral("TFraCViewImg.GetScaleFromCalibration: no scale from these points, resolution "
                                   "and length"),
                    FFileLoggingEnabled);
    });
    return scale;
}

double TFraCViewImg::GetMeasureScale()
{
    return FCalibratePoints.size() == 2 ? GetScaleFromCalibration() : -1;
}

void TFraCViewImg::DoShowMeasureResults(const std::optional<TVmUnit>& ADrawingUnits, double AScaleX, double AScaleY,
                                        bool AAddCurrentAreaToAccumulated)
{
    guard("TFraCViewImg.DoShowMeasureResults", [&] {
        if (!fDoc)
            return;
        TMeasurementResultsRequest r;
        r.parent = this;
        r.doc = fDoc;
        r.points = FMeasurePoints.CurrentPolygon();
        r.measureType = GetMeasureType();
        r.drawingUnit = ADrawingUnits;
        r.scaleX = AScaleX;
        r.scaleY = AScaleY;
        r.addCurrentAreaToAccumulated = AAddCurrentAreaToAccumulated;
        // The running sums go into the dialog with the request and are read back when it returns
        // true. When it returns false, the points and both sums are cleared and measuring starts
        // anew.
        r.accumulatedArea = FAccumulatedArea;
        r.accumulatedDistance = FAccumulatedDistance;
        r.fileLoggingEnabled = FFileLoggingEnabled;
        if (CommandEntries().MeasurementResultsDialog(r)) {
            FAccumulatedArea = r.accumulatedArea;
            FAccumulatedDistance = r.accumulatedDistance;
        } else {
            ClearMeasurePoints();
            FAccumulatedArea = 0;
            FAccumulatedDistance = 0;
        }
    });
}

// Measuring follows the markup tool in use: draw type 2 with subtype 3 measures an area, and
// anything else, including no markup object, measures lines.
EPointListType TFraCViewImg::GetMeasureType()
{
    EPointListType type = eptLines;
    guard("TFraCViewImg.GetMeasureType", [&] {
        std::shared_ptr<TRxRedline> r = CurrentRxRedline();
        if (r && r->DrawType() == 2 && r->DrawSubType() == 3)
            type = eptArea;
    });
    return type;
}

void TFraCViewImg::drawCalibrationLine(QPainter& painter)
{
    guard("TFraCViewImg.DrawSelectedPoints", [&] {
        // The line runs from the first point to the mouse while the second is still to be picked.
        // With two points, or without a mouse position, nothing is drawn.
        if (FCalibratePoints.size() != 1 || FMousePos.x() == -1 || FMousePos.y() == -1)
            return;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        fDoc->WorldToScreen(FCalibratePoints[0].X, FCalibratePoints[0].Y, x1, y1);
        fDoc->WorldToScreen(FMousePos.x(), FMousePos.y(), x2, y2);
        painter.save();
        painter.setPen(QPen(colorOf(FSnapColor), FSnapPenWidth));
        painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
        painter.restore();
    });
}

void TFraCViewImg::drawSnappedPos(QPainter& painter)
{
    guard("TFraCViewImg.DrawSnappedPos", [&] {
        double sx = 0, sy = 0;
        fDoc->WorldToScreen(FMousePos.x(), FMousePos.y(), sx, sy);
        const QPointF c(sx, sy);
        painter.save();
        painter.setPen(QPen(colorOf(FSnapColor), FSnapPenWidth));
        painter.setBrush(Qt::NoBrush);
        // The square reaches 4 pixels to each side of the point, so it keeps its size on screen at
        // every zoom.
        painter.drawRect(QRectF(c - QPointF(4, 4), c + QPointF(4, 4)));
        painter.restore();
    });
}

// Draws at once on the context it is given, unlike DrawZoomWindow, which waits for the next paint.
// The fifth point repeats the first to close the frame.
void TFraCViewImg::DrawFrame(const HDC& ADC, const TRect& NewRect)
{
    guard("TFraCViewImg.DrawFrame", [&] {
        if (!ADC || !ADC->painter())
            throw EOleException("The device context cannot be drawn on.");
        QPainter& p = *ADC->painter();
        p.save();
        p.setPen(QPen(colorOf(FSnapColor), FSnapPenWidth, Qt::SolidLine));
        p.setBrush(Qt::NoBrush);
        const QPoint pts[] = {{NewRect.Left, NewRect.Top}, {NewRect.Right, NewRect.Top},
                              {NewRect.Right, NewRect.Bottom}, {NewRect.Left, NewRect.Bottom},
                              {NewRect.Left, NewRect.Top}};
        p.drawPolyline(pts, 5);
        p.restore();
    });
}

// Only schedules a paint. Qt joins several requests into one, so methods that call each other may
// each ask for it.
void TFraCViewImg::Repaint()
{
    viewport()->update();
}

void TFraCViewImg::ProcessMessages()
{
    ui::ProcessMessages();
}

// The bars show what the view's axes hold; their signals must not move the view back. A policy
// is set only when it changes: setting it lays the frame out anew, on every zoom and pan. (The
// bars' own setters do nothing for an unchanged value.)
void TFraCViewImg::ScrollBarsChanged()
{
    // The bars emit valueChanged while they are being set, and the flag makes the handlers ignore
    // it.
    fMirroring = true;
    const viewmath::ScrollAxis& h = HorzScrollBar();
    const viewmath::ScrollAxis& v = VertScrollBar();
    const Qt::ScrollBarPolicy hPolicy = h.Visible() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    const Qt::ScrollBarPolicy vPolicy = v.Visible() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (horizontalScrollBarPolicy() != hPolicy)
        setHorizontalScrollBarPolicy(hPolicy);
    if (verticalScrollBarPolicy() != vPolicy)
        setVerticalScrollBarPolicy(vPolicy);
    // The range is set before the value, because Qt cuts a value to the range in force at that
    // moment.
    horizontalScrollBar()->setRange(0, h.MaxPosition());
    horizontalScrollBar()->setPageStep(std::max(h.Page(), 1));
    // One step is a twentieth of the page: 40 for a page of 800. A page under 20 would give 0, so
    // the step is raised to 1.
    horizontalScrollBar()->setSingleStep(std::max(h.Page() / 20, 1));
    horizontalScrollBar()->setValue(h.Position());
    verticalScrollBar()->setRange(0, v.MaxPosition());
    verticalScrollBar()->setPageStep(std::max(v.Page(), 1));
    verticalScrollBar()->setSingleStep(std::max(v.Page() / 20, 1));
    verticalScrollBar()->setValue(v.Position());
    fMirroring = false;
}

// The view moves through the bars' signals; the base class would scroll the viewport itself.
void TFraCViewImg::scrollContentsBy(int, int) {}

// --- display properties -------------------------------------------------------------------

#define VELMOR_DISPLAY_BOOL(Property, Getter, Setter, Member)                                        \
    bool TFraCViewImg::Property()                                                                    \
    {                                                                                                \
        bool result = false;                                                                         \
        guard("TFraCViewImg." Getter, [&] { result = RxDisplay.Member() != 0; });                    \
        return result;                                                                               \
    }                                                                                                \
    void TFraCViewImg::Set##Property(bool value)                                                     \
    {                                                                                                \
        guard("TFraCViewImg." Setter, [&] { RxDisplay.Set##Member(value ? 1 : 0); });               \
    }

// Each line below makes a getter and a setter around one switch of the display, which holds it as
// an integer. The strings are the method names given to guard. A getter whose read fails returns
// false.
VELMOR_DISPLAY_BOOL(RxDisp_CompareMode, "GetCompareMode", "SetCompareMode", CompareMode)
VELMOR_DISPLAY_BOOL(RxDisp_FillPolygons, "GetFillPolygons", "SetFillPolygons", FillPolygons)
VELMOR_DISPLAY_BOOL(RxDisp_KeepDrawColors, "GetKeepDrawColors", "SetKeepDrawColors", KeepDrawColors)
VELMOR_DISPLAY_BOOL(RxDisp_3DHiddenLineRemove, "GetHiddenLineRemove", "SetHiddenLineRemove", HiddenLineRemove)
VELMOR_DISPLAY_BOOL(RxDisp_MonoDisplay, "GetMonoDisplay", "SetMonoDisplay", MonoDisplay)
VELMOR_DISPLAY_BOOL(RxDisp_ShowExtents, "GetShowExtents", "SetShowExtents", ShowExtents)
VELMOR_DISPLAY_BOOL(RxDisp_ShowGrid, "GetShowGrid", "SetShowGrid", ShowGrid)
VELMOR_DISPLAY_BOOL(RxDisp_UsePenTable, "GetUsePenTable", "SetUsePenTable", UsePenTable)
#undef VELMOR_DISPLAY_BOOL

std::int32_t TFraCViewImg::RxDisp_MonoColor()
{
    std::int32_t result = 0;
    guard("TFraCViewImg.GetMonoColor", [&] { result = RxDisplay.MonoColor(); });
    return result;
}

void TFraCViewImg::SetRxDisp_MonoColor(std::int32_t value)
{
    guard("TFraCViewImg.SetMonoColor", [&] { RxDisplay.SetMonoColor(value); });
}

double TFraCViewImg::RxDisp_PenTableScale()
{
    double result = 0;
    guard("TFraCViewImg.GetPenTableScale", [&] { result = RxDisplay.PenTableScale(); });
    return result;
}

void TFraCViewImg::SetRxDisp_PenTableScale(double value)
{
    guard("TFraCViewImg.SetPenTableScale", [&] { RxDisplay.SetPenTableScale(value); });
}

TRasterDrawMetods TFraCViewImg::RxDisp_RasterDrawMetod()
{
    TRasterDrawMetods result = rdmNormal;
    guard("TFraCViewImg.GetRasterDrawMethod", [&] {
        const int v = RxDisplay.RasterDrawMethod();
        // 1 and 2 have their own modes; any other value is taken as normal.
        result = v == 1 ? rdmAntiAliasing : v == 2 ? rdmPreservBlack : rdmNormal;
    });
    return result;
}

void TFraCViewImg::SetRxDisp_RasterDrawMetod(TRasterDrawMetods value)
{
    guard("TFraCViewImg.SetRasterDrawMethod", [&] {
        switch (value) {
        case rdmNormal: RxDisplay.SetRasterDrawMethod(0); break;
        case rdmAntiAliasing: RxDisplay.SetRasterDrawMethod(1); break;
        case rdmPreservBlack: RxDisplay.SetRasterDrawMethod(2); break;
        }
    });
}

QString TFraCViewImg::RxDisp_Version()
{
    QString result;
    guard("TFraCViewImg.GetVersion", [&] { result = RxDisplay.Version(); });
    return result;
}

bool TFraCViewImg::RxDisp_3DWireFrame()
{
    bool result = false;
    guard("TFraCViewImg.GetWireFrame", [&] { result = RxDisplay.WireFrame() != 0; });
    return result;
}

void TFraCViewImg::SetRxDisp_3DWireFrame(bool value)
{
    RxDisplay.SetWireFrame(value ? 1 : 0);
}

// --- painting -----------------------------------------------------------------------------

void TFraCViewImg::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    // The paint event's region is not used: Qt clips to it by itself, and PaintWindow draws the
    // whole picture.
    PaintWindow(p);
}

// The display keeps its last picture and shows it again while nothing that changes it changed,
// so markup tools, the band and the host's marks repaint without the engine; it paints straight
// into the widget's backing store (no picture of the frame's own in between).
void TFraCViewImg::drawDocumentLayer(QPainter& painter, const HDC& dc, const viewmath::PaintPlan& plan)
{
    // With a viewport and view of 800 by 600 and a plan offset of 10, 0, the display covers
    // columns 10 to 799, and the strip from 0 to 9 is filled with the background.
    const QRect client = viewport()->rect();
    // The display paints its rectangle whole: only the rest is filled.
    for (const QRect& r : QRegion(client).subtracted(QRect(plan.depX, plan.depY, Width(), Height()) & client))
        painter.fillRect(r, colorOf(fBackgroundColor));
    RxDisplay.Draw(dc, fDoc, fRotation, plan.depX, plan.depY, Width(), Height(), plan.fileL, plan.fileT, FZoomScale,
                   FZoomScale);
}

void TFraCViewImg::PaintWindow(QPainter& DC)
{
    syncFrameSize();
    bool covered = false;   // the document layer covers the viewport
    viewmath::PaintPlan plan;
    // Without a document, a positive scale or a plan, only the background and the band are
    // painted.
    if (fDoc && FZoomScale > 0 && PlanPaint(plan)) {
        if (RxDisp_UsePenTable())
            SetRxDisp_PenTableScale(fPenTable.Scale() * FZoomScale * 10);
        HDC dc = CreateDC(DC);
        try {
            drawDocumentLayer(DC, dc, plan);
            // Set right after the document layer. If the markup or the host's marks fail later,
            // the document stays on screen; if the layer itself fails, the background is filled
            // over it.
            covered = true;
            std::shared_ptr<TRxRedline> r = CurrentRxRedline();
            if (r && r->Visible() && FRedlinesOpened)
                r->Draw(dc, fDoc, RxDisplay.BackgroundColor());
            drawCalibrationLine(DC);
            if (FMousePosSnapped)
                drawSnappedPos(DC);
            if (OnRepaint)
                OnRepaint(this, dc);
            // Reached only when every layer was drawn, so one full paint ends a streak of
            // failures.
            fRecoveries = 0;
            fFailureReported = false;
        } catch (const std::exception& e) {
            // The exception is not passed on, as it must not leave a Qt event handler. DeleteDC
            // below therefore runs after a failure too.
            queuePaintRecovery(&e);
        } catch (...) {
            queuePaintRecovery(nullptr);
        }
        DeleteDC(dc);
    }
    if (!covered)
        DC.fillRect(viewport()->rect(), colorOf(fBackgroundColor));

    // The band is drawn last, over the document or the plain background.
    if (!(fOldRect == TRect{})) {
        // A focus rectangle: black dots on white, seen on every background.
        const QRect band(QPoint(fOldRect.Left, fOldRect.Top), QPoint(fOldRect.Right, fOldRect.Bottom));
        DC.save();
        DC.setBrush(Qt::NoBrush);
        DC.setPen(QPen(Qt::white, 1));
        DC.drawRect(band);
        DC.setPen(QPen(Qt::black, 1, Qt::DotLine));
        DC.drawRect(band);
        DC.restore();
    }
}

// A display that fails zooms out by 10 % around the mouse, but outside the paint and only so
// many times in a row; then the failure is logged once and the view left as it is.
void TFraCViewImg::queuePaintRecovery(const std::exception* failure)
{
    // Several failing paints before the timer fires lead to a single zoom-out.
    if (fRecoveryQueued)
        return;
    if (fRecoveries >= kMaxPaintRecoveries) {
        if (!fFailureReported) {
            fFailureReported = true;
            LogGuardedException(this, "TFraCViewImg.PaintWindow", FFileLoggingEnabled, failure);
        }
        return;
    }
    fRecoveryQueued = true;
    // A zero timer fires once control is back in the event loop, outside the paint. Passing this
    // as its context cancels it if the frame is destroyed first.
    QTimer::singleShot(0, this, [this] {
        fRecoveryQueued = false;
        ++fRecoveries;
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        DoZoomPoint(at.x(), at.y(), -10);
    });
}

// --- events -------------------------------------------------------------------------------

void TFraCViewImg::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The new size must be known to the view before ZoomExtents below fits the drawing to it.
    SetFrameSize(width(), height(), scrollBarExtent());
    // A drawing fitted whole stays fitted to the area it really gets: the window's restored
    // size, a tab bar shown below it, the user's resizing.
    if (fFitAll)
        guard("TFraCViewImg.FrameResize", [&] { ZoomExtents(); });
    // OnResize comes last, when the zoom is settled; the handler set in the constructor then
    // updates the scroll bars and repaints.
    if (OnResize)
        OnResize(this);
}

void TFraCViewImg::keyPressEvent(QKeyEvent* event)
{
    const int vk = VirtualKeyOf(event->key());
    // Keys without a mapping are not passed on. Every key is accepted either way, so it does not
    // travel on to the parent widget.
    if (vk >= 0)
        WMKeyDown(vk);
    event->accept();
}

void TFraCViewImg::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->buttons(), event->modifiers(), event->position().toPoint().x(),
                    event->position().toPoint().y());
}

void TFraCViewImg::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove)
        OnMouseMove(this, event->buttons(), event->modifiers(), event->position().toPoint().x(),
                    event->position().toPoint().y());
}

void TFraCViewImg::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending events to the viewport while a button is held, so a release can lie outside
    // it. Such a release reaches OnMouseUp but is no click.
    const QPoint at = event->position().toPoint();
    if (OnMouseUp)
        OnMouseUp(this, event->button(), event->buttons(), event->modifiers(), at.x(), at.y());
    if (event->button() == Qt::LeftButton && viewport()->rect().contains(at) && OnClick)
        OnClick(this);
}

void TFraCViewImg::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click arrives as this event alone: the double click is
    // handled first, then the press, as hosts expect.
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    mousePressEvent(event);
}

void TFraCViewImg::wheelEvent(QWheelEvent* event)
{
    // Stays false without a host handler. The event is then left unaccepted, and Qt offers it to
    // the parent widget.
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, event->modifiers(), event->angleDelta().y(), event->globalPosition().toPoint(), handled);
    event->setAccepted(handled);
}

void TFraCViewImg::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (OnEnter)
        OnEnter(this);
}

void TFraCViewImg::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (OnExit)
        OnExit(this);
}
