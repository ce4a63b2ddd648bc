#pragma once
// The view of the image frame without any widget: zoom, rotation, the frame's own scroll bars,
// centring, the fits and zooms and the zoom history. Operations raise on failure (ERangeError for
// a zoom whose scroll ranges leave the Integer range, EZeroDivide for a fit of an empty
// document); the frame guards and logs them.
#include "viewer/view/zoomhistory.h"

#include <memory>

namespace viewmath {

struct Rect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const Rect&) const = default;
};

// Left/Right and Top/Bottom in ascending order.
Rect Normalized(const Rect& r);

// What the view asks of its document.
class IViewDocument {
public:
    virtual ~IViewDocument() = default;
    // Width and height of the page turned by Rotation degrees, in document units.
    virtual void GetRotatedExtents(double Rotation, double& Width, double& Height) = 0;
};

// One scroll bar of the frame: range, page (the client extent) and a position kept in
// 0 .. range - page. It is hidden while the range fits the page; a hidden bar reads 0.
class ScrollAxis {
public:
    int Range() const { return range_; }
    int Page() const { return page_; }
    bool Visible() const { return range_ > page_; }
    int Position() const { return Visible() ? pos_ : 0; }
    int MaxPosition() const { return Visible() ? range_ - page_ : 0; }
    void SetPosition(long long position);

private:
    friend class ImageView;
    void setRange(int range);
    void setPage(int page);
    void clamp();

    int range_ = 0;
    int page_ = 0;
    int pos_ = 0;
};

// What one paint draws: the rotated extents, the centring offsets and the document point at the
// top-left of the drawn part.
struct PaintPlan {
    double W = 0, H = 0;
    int depX = 0, depY = 0;
    double fileL = 0, fileT = 0;
};

class ImageView {
public:
    ImageView() = default;
    virtual ~ImageView() = default;
    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;

    // The history and the view, public as the viewer frame drives them.
    TZoomHistoryStack FZoomHistory;
    TZoomHistoryStack FZoomHistoryForward;
    bool FZoom = false;          // a zoom-back step is being applied
    bool FZoomForward = false;   // a zoom-forward step is being applied
    int fRotation = 0;           // degrees, 0..359
    double FZoomScale = 1.0;     // screen pixels per document unit

    // Centring offsets of the last paint plan.
    int depX = 0;
    int depY = 0;

    IViewDocument* ViewDocument() const { return viewDoc_; }
    void SetViewDocument(IViewDocument* doc) { viewDoc_ = doc; }

    // The frame's outer size and the thickness of a scroll bar; the client size follows from the
    // bars that are shown.
    void SetFrameSize(int width, int height, int scrollBarExtent);
    int Width() const { return width_; }
    int Height() const { return height_; }
    int ClientWidth() const { return clientW_; }
    int ClientHeight() const { return clientH_; }
    const ScrollAxis& HorzScrollBar() const { return horz_; }
    const ScrollAxis& VertScrollBar() const { return vert_; }
    void SetHorzPosition(long long position);
    void SetVertPosition(long long position);

    // False when nothing is to be drawn (no document, no positive zoom); stores depX and depY.
    bool PlanPaint(PaintPlan& plan);

    void SetScrollBars();
    void ZoomExtents();
    void ZoomWidth();
    void ZoomHeight();
    void ZoomUnscaled();
    void ZoomPoint(int X, int Y, int ZoomBy);
    void ZoomRect(const Rect& ImgR);
    void ZoomToItem(const TZoomHistoryItem& item);
    void Pan(int dX, int dY);
    void Rotate(int degrees);

    // The current view as a new item.
    std::unique_ptr<TZoomHistoryItem> CurrentZoom() const;
    void EmptyZoomHistory();

protected:
    virtual void Repaint() {}
    virtual void ProcessMessages() {}
    // The axes changed (range, page or position); the widget mirrors them.
    virtual void ScrollBarsChanged() {}

private:
    void rotatedExtents(double& W, double& H) const;
    void layout();
    void requireZoom() const;
    // ERangeError unless the scroll ranges at zoom Z fit an Integer.
    void checkZoomFits(double Z, double W, double H) const;
    void recordView(TZoomHistoryStack& stack);

    IViewDocument* viewDoc_ = nullptr;
    int width_ = 0, height_ = 0, barExtent_ = 0;
    int clientW_ = 0, clientH_ = 0;
    ScrollAxis horz_, vert_;
};

}  // namespace viewmath
