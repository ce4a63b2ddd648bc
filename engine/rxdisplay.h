#pragma once
// The display: draws a document into a device context at a view transform and keeps that
// transform in the document for ScreenToWorld, WorldToScreen and FindSnap.
#include <QImage>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rxrender.h"
#include "platform/ui/devicecontext.h"

class IRxDoc;
class TRxDoc;

class TRxDisplay {
public:
    TRxDisplay();
    ~TRxDisplay();
    TRxDisplay(const TRxDisplay&) = delete;
    TRxDisplay& operator=(const TRxDisplay&) = delete;

    // Draws from (dFileL, dFileT), document units of the rotated page, into the rectangle
    // (lDspL, lDspT, lDspW, lDspH) of the device at dXScale x dYScale pixels per unit.
    void Draw(const HDC& hDC, IRxDoc* pDoc, double dRotation, int lDspL, int lDspT, int lDspW, int lDspH,
              double dFileL, double dFileT, double dXScale, double dYScale);

    std::int32_t BackgroundColor() const { return std::int32_t(opt_.background); }
    void SetBackgroundColor(std::int32_t c) { opt_.background = rx::COLORREF(c) & 0xFFFFFFu; }
    int UsePenTable() const { return opt_.usePenTable ? 1 : 0; }
    void SetUsePenTable(int v) { opt_.usePenTable = v != 0; }
    // Pen widths on screen: millimetres x units per millimetre x PenTableScale / 10.
    double PenTableScale() const { return penTableScale_; }
    void SetPenTableScale(double v) { penTableScale_ = v; }
    int ShowExtents() const { return opt_.showExtents ? 1 : 0; }
    void SetShowExtents(int v) { opt_.showExtents = v != 0; }
    // 0 normal, 1 anti-aliasing, 2 preserve black.
    int RasterDrawMethod() const { return opt_.rasterMethod; }
    void SetRasterDrawMethod(int v) { opt_.rasterMethod = (v >= 0 && v <= 2) ? v : 0; }
    // 0: an element in the background colour is drawn in a contrasting one.
    int KeepDrawColors() const { return opt_.keepDrawColors ? 1 : 0; }
    void SetKeepDrawColors(int v) { opt_.keepDrawColors = v != 0; }
    int FillPolygons() const { return opt_.fillPolygons ? 1 : 0; }
    void SetFillPolygons(int v) { opt_.fillPolygons = v != 0; }
    int MonoDisplay() const { return opt_.mono ? 1 : 0; }
    void SetMonoDisplay(int v) { opt_.mono = v != 0; }
    std::int32_t MonoColor() const { return std::int32_t(opt_.monoColor); }
    void SetMonoColor(std::int32_t c) { opt_.monoColor = rx::COLORREF(c) & 0xFFFFFFu; }
    // Kept for the viewer's settings; drawings here are flat, so they change nothing drawn.
    int CompareMode() const { return compareMode_; }
    void SetCompareMode(int v) { compareMode_ = v ? 1 : 0; }
    int HiddenLineRemove() const { return hiddenLine_; }
    void SetHiddenLineRemove(int v) { hiddenLine_ = v ? 1 : 0; }
    int WireFrame() const { return wireFrame_; }
    void SetWireFrame(int v) { wireFrame_ = v ? 1 : 0; }
    int ShowGrid() const { return showGrid_; }
    void SetShowGrid(int v) { showGrid_ = v ? 1 : 0; }
    QString Version() const;

    // World-to-device transform of the last draw (identity before the first).
    QTransform LastTransform() const { return last_; }
    // Device pixels the last draw painted anew: none when it showed its picture again, only
    // the parts that came into view when the view moved by whole pixels.
    std::int64_t LastDrawnPixels() const { return drawnPixels_; }

private:
    rx::RenderOptions opt_;
    std::shared_ptr<rx::LabelCache> labels_ = rx::makeLabelCache();   // kept between paints
    double penTableScale_ = 10;
    int compareMode_ = 0, hiddenLine_ = 0, wireFrame_ = 0, showGrid_ = 0;
    QTransform last_;
    std::int64_t drawnPixels_ = 0;

    bool overviewFor(const TRxDoc& doc, const QTransform& t, double& ovScale) const;
    bool movable(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o) const;
    void paint(QPainter& p, TRxDoc& doc, const QTransform& t, const QRect& clip, const rx::RenderOptions& o);
    bool elementWise(const TRxDoc& doc, const rx::RenderOptions& o) const;
    void paintBands(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o, int bands);
    bool paintOverviewBands(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o, int bands,
                            const QFont& font);
    void prepare(const TRxDoc& doc, const QTransform& t, const QRect& clip, const QSize& device,
                 const rx::RenderOptions& o);

    // Threads that draw the bands of a picture beside the caller's (started at the first
    // such paint, joined when the display goes).
    struct Bands;
    std::unique_ptr<Bands> bands_;
    Bands& threads();
    std::weak_ptr<const rx::LabelWork> preparing_;   // the labels laid out in the background

    // A picture of a large drawing for the views that show most of it: such a paint costs the
    // picture, not the drawing's elements.
    struct Overview {
        const TRxDoc* doc = nullptr;
        std::uint64_t stamp = 0;
        rx::RenderOptions opt;
        std::shared_ptr<rx::RasterPyramid> picture;
        QTransform frame;   // world to picture
    } overview_;
    const Overview& overviewOf(const TRxDoc& doc, const QTransform& t, const rx::RenderOptions& o, double ovScale,
                               const QFont& font);

    // The last picture drawn, reused while nothing that changes it has changed.
    struct Cached {
        const TRxDoc* doc = nullptr;
        std::uint64_t stamp = 0;
        QTransform transform;
        QRect rect;
        rx::RenderOptions opt;
        QImage store;           // the picture's pixels
        QImage image;           // the picture: the top left of the store
        bool movable = false;   // moved by whole pixels it matches a paint there
        QImage part;            // where the parts that come into view are drawn
        std::vector<QImage> bandStores;   // where the other threads draw their bands
    } cache_;
};

// The engine's own document behind an interface; EOleException for a foreign one.
TRxDoc& rxDocOf(IRxDoc* doc);
