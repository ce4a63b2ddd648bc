/*
 * Works out which part of a document the frame shows and at what scale. Rotated extents times zoom
 * give the scroll ranges, layout turns those into bars and a client size, and the zooms divide
 * that client size by document lengths. After a change of FZoomScale, SetScrollBars must run
 * before a position is set, because an axis clamps positions to its current range. The fits,
 * ZoomRect and ZoomToItem check a new scale before storing it, so a scale that fails the check
 * leaves the old one in place.
 */
#include "viewer/view/viewmath.h"

#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace viewmath {

Rect Normalized(const Rect& r)
{
    Rect n = r;
    if (n.Right < n.Left)
        std::swap(n.Left, n.Right);
    if (n.Bottom < n.Top)
        std::swap(n.Top, n.Bottom);
    return n;
}

void ScrollAxis::SetPosition(long long position)
{
    // With range 1000 and page 400, a position of 700 becomes 600. The long long parameter lets
    // callers add offsets without overflowing before the clamp.
    pos_ = static_cast<int>(std::clamp<long long>(position, 0, MaxPosition()));
}

void ScrollAxis::setRange(int range)
{
    range_ = std::max(range, 0);
    clamp();
}

void ScrollAxis::setPage(int page)
{
    page_ = std::max(page, 0);
    clamp();
}

void ScrollAxis::clamp()
{
    // When the range fits the page MaxPosition is 0, so the stored position is lost and a bar that
    // comes back starts at 0.
    pos_ = std::clamp(pos_, 0, MaxPosition());
}

void ImageView::SetFrameSize(int width, int height, int scrollBarExtent)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    barExtent_ = std::max(scrollBarExtent, 0);
    layout();
}

// A bar is shown when its range does not fit; a shown bar takes room from the other axis.
void ImageView::layout()
{
    bool h = horz_.range_ > width_;
    bool v = vert_.range_ > height_;
    // Example: frame 100 x 100, bars 10 thick, ranges 120 and 95. The horizontal bar is needed,
    // leaving 90 of height, so 95 no longer fits and the vertical bar appears too; the client is
    // 90 x 90.
    if (h && !v)
        v = vert_.range_ > height_ - barExtent_;
    if (v && !h)
        h = horz_.range_ > width_ - barExtent_;
    clientW_ = std::max(width_ - (v ? barExtent_ : 0), 0);
    clientH_ = std::max(height_ - (h ? barExtent_ : 0), 0);
    horz_.setPage(clientW_);
    vert_.setPage(clientH_);
    ScrollBarsChanged();
}

void ImageView::SetHorzPosition(long long position)
{
    horz_.SetPosition(position);
    ScrollBarsChanged();
}

void ImageView::SetVertPosition(long long position)
{
    vert_.SetPosition(position);
    ScrollBarsChanged();
}

void ImageView::rotatedExtents(double& W, double& H) const
{
    W = 0;
    H = 0;
    if (viewDoc_)
        viewDoc_->GetRotatedExtents(fRotation, W, H);
}

void ImageView::requireZoom() const
{
    // Written as !(x > 0) so that NaN is caught as well, which x <= 0 would let through.
    if (!(FZoomScale > 0) || !std::isfinite(FZoomScale))
        throw EZeroDivide("Floating point division by zero");
}

void ImageView::checkZoomFits(double Z, double W, double H) const
{
    if (!(Z > 0) || !std::isfinite(Z))
        throw EZeroDivide("Floating point division by zero");
    // The products are discarded; the calls are made for the exception raised when a range does
    // not fit.
    rtl::RoundToInt(W * Z);
    rtl::RoundToInt(H * Z);
}

bool ImageView::PlanPaint(PaintPlan& plan)
{
    if (!viewDoc_ || !(FZoomScale > 0))
        return false;
    const double Z = FZoomScale;
    rotatedExtents(plan.W, plan.H);
    // Example: a frame 800 wide and a page of 500 units give depX 150 at zoom 1. At zoom 2 the
    // page is 1000 pixels wide, so depX is 0 and scroll position 100 puts document x 50 at the
    // left edge.
    if (width_ > plan.W * Z) {
        plan.depX = rtl::RoundToInt((width_ - plan.W * Z) / 2);
        plan.fileL = 0;
    } else {
        plan.depX = 0;
        plan.fileL = horz_.Position() / Z;
    }
    if (height_ > plan.H * Z) {
        plan.depY = rtl::RoundToInt((height_ - plan.H * Z) / 2);
        plan.fileT = 0;
    } else {
        plan.depY = 0;
        plan.fileT = vert_.Position() / Z;
    }
    depX = plan.depX;
    depY = plan.depY;
    return true;
}

void ImageView::SetScrollBars()
{
    double W, H;
    rotatedExtents(W, H);
    // The first layout still sees the old horizontal range; the second has both new ranges and
    // settles the client size.
    vert_.setRange(rtl::RoundToInt(H * FZoomScale));
    layout();
    horz_.setRange(rtl::RoundToInt(W * FZoomScale));
    layout();
}

void ImageView::ZoomExtents()
{
    if (viewDoc_) {
        double W, H;
        rotatedExtents(W, H);
        if (!(W > 0) || !(H > 0))
            throw EZeroDivide("Floating point division by zero");
        // The smaller ratio makes both sides fit: frame 800 x 600 and page 400 x 200 give 2 and 3,
        // so the zoom is 2. The outer size is used because a full fit needs no bars.
        const double zw = width_ / W, zh = height_ / H;
        const double Z = zw < zh ? zw : zh;
        checkZoomFits(Z, W, H);
        FZoomScale = Z;
    }
    horz_.SetPosition(0);
    vert_.SetPosition(0);
    SetScrollBars();
    Repaint();
}

void ImageView::ZoomWidth()
{
    if (viewDoc_) {
        double W, H;
        rotatedExtents(W, H);
        if (!(W > 0))
            throw EZeroDivide("Floating point division by zero");
        // Uses the client width, which leaves out a vertical bar shown at the moment.
        const double Z = clientW_ / W;
        checkZoomFits(Z, W, H);
        FZoomScale = Z;
    }
    SetScrollBars();
    SetHorzPosition(0);
    Repaint();
}

void ImageView::ZoomHeight()
{
    if (viewDoc_) {
        double W, H;
        rotatedExtents(W, H);
        if (!(H > 0))
            throw EZeroDivide("Floating point division by zero");
        const double Z = clientH_ / H;
        checkZoomFits(Z, W, H);
        FZoomScale = Z;
    }
    SetScrollBars();
    SetVertPosition(0);
    Repaint();
}

void ImageView::ZoomUnscaled()
{
    FZoomScale = 1.0;
    SetScrollBars();
    Repaint();
}

void ImageView::ZoomPoint(int X, int Y, int ZoomBy)
{
    const int cw = clientW_, ch = clientH_;
    if (cw <= 0 || ch <= 0)
        throw EZeroDivide("Division by zero");
    // ZoomBy is the percentage cut from the client rectangle: 50 halves it and so doubles the
    // zoom, while a negative value zooms out. With client width 400 and X 100, w is 200 and left
    // is 50, so X stays a quarter of the way across.
    const double f = 1 - ZoomBy / 100.0;
    const int w = rtl::RoundToInt(cw * f);
    const int h = rtl::RoundToInt(f * ch);
    const long long left = static_cast<long long>(X) - rtl::MulDiv(w, X, cw);
    const long long top = static_cast<long long>(Y) - rtl::MulDiv(h, Y, ch);
    ZoomRect(Rect{rtl::CheckedInt(left), rtl::CheckedInt(top), rtl::CheckedInt(left + w), rtl::CheckedInt(top + h)});
}

void ImageView::recordView(TZoomHistoryStack& stack)
{
    std::unique_ptr<TZoomHistoryItem> item = CurrentZoom();
    const TZoomHistoryItem* top = stack.Peek();
    // Skipping a view equal to the top keeps repeated calls from stacking steps that would change
    // nothing.
    if (!top || !top->SameView(*item))
        stack.Push(std::move(item));
}

void ImageView::ZoomRect(const Rect& ImgR)
{
    if (!viewDoc_)
        return;
    if (!FZoom)
        recordView(FZoomHistory);
    FZoom = false;
    FZoomForward = false;

    const Rect r = Normalized(ImgR);
    double W, H;
    rotatedExtents(W, H);
    requireZoom();
    double Z = FZoomScale;
    // Blank margin beside a page smaller than the client, in document units: client 800, zoom 2
    // and width 300 give (400 - 300) / 2 = 50. It is part of x1 and is subtracted again below.
    const double mX = std::max((clientW_ / Z - W) / 2, 0.0);
    const double mY = std::max((clientH_ / Z - H) / 2, 0.0);
    const double hPos = horz_.Position(), vPos = vert_.Position();
    const double x1 = (hPos + r.Left) / Z, y1 = (vPos + r.Top) / Z;
    const double x2 = (hPos + r.Right) / Z, y2 = (vPos + r.Bottom) / Z;

    // A newly chosen rectangle leaves the old path, so the forward steps no longer apply.
    FZoomHistoryForward.Clear();

    const double dx = std::fabs(x2 - x1), dy = std::fabs(y2 - y1);
    // A rectangle with no width or no height keeps the zoom and just moves the view to its corner.
    if (dx > 0 && dy > 0) {
        const double zx = clientW_ / dx, zy = clientH_ / dy;
        const double newZ = zx < zy ? zx : zy;
        checkZoomFits(newZ, W, H);
        FZoomScale = newZ;
    }
    ProcessMessages();
    SetScrollBars();
    Repaint();
    Z = FZoomScale;
    SetHorzPosition(rtl::Round((x1 - mX) * Z));
    SetVertPosition(rtl::Round((y1 - mY) * Z));
    Repaint();
}

void ImageView::ZoomToItem(const TZoomHistoryItem& item)
{
    if (!viewDoc_)
        return;
    // During a step back the view being left goes to the forward history, so it can be returned
    // to; otherwise it goes to the ordinary one.
    recordView(FZoom ? FZoomHistoryForward : FZoomHistory);
    FZoom = false;
    FZoomForward = false;

    double W, H;
    rotatedExtents(W, H);
    const double Z = item.ZoomScale;
    checkZoomFits(Z, W, H);
    FZoomScale = Z;
    const double mX = std::max((clientW_ / Z - W) / 2, 0.0);
    const double mY = std::max((clientH_ / Z - H) / 2, 0.0);
    SetScrollBars();
    Repaint();
    SetHorzPosition(rtl::Round((item.X1 - mX) * Z));
    SetVertPosition(rtl::Round((item.Y1 - mY) * Z));
    Repaint();
}

void ImageView::Pan(int dX, int dY)
{
    // Refreshes the ranges first, so the moves are clamped to the present zoom and rotation.
    SetScrollBars();
    SetHorzPosition(static_cast<long long>(horz_.Position()) + dX);
    SetVertPosition(static_cast<long long>(vert_.Position()) + dY);
    Repaint();
}

void ImageView::Rotate(int degrees)
{
    int r = rtl::CheckedInt(static_cast<long long>(fRotation) + degrees);
    // One correction is enough for turns from -360 to 360, which callers must keep to: 270 + 180
    // gives 90, and 0 - 90 gives 270. The scroll ranges keep the old extents until SetScrollBars
    // runs.
    if (r >= 360)
        r -= 360;
    else if (r < 0)
        r += 360;
    fRotation = r;
    Repaint();
}

std::unique_ptr<TZoomHistoryItem> ImageView::CurrentZoom() const
{
    requireZoom();
    const double Z = FZoomScale;
    const double h = horz_.Position(), v = vert_.Position();
    // The client rectangle in document units: position 100, client width 400 and zoom 2 give 50 to
    // 250.
    return std::make_unique<TZoomHistoryItem>(h / Z, v / Z, (clientW_ + h) / Z, (clientH_ + v) / Z, Z);
}

void ImageView::EmptyZoomHistory()
{
    FZoomHistory.Clear();
    FZoomHistoryForward.Clear();
}

}  // namespace viewmath
