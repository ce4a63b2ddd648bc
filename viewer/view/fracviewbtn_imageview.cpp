/*
 * Shows one bound document in a widget with its markup drawn over it, and holds the function that
 * decides which image frame CreateViewerImage makes. SetRxDoc hands the document to the view
 * arithmetic through a small adapter for its extents, resizing and DoZoomExtents pass on the
 * widget's size, and painting asks the arithmetic for a plan before the engine draws. The markup
 * calls work on the bound document and share one opened flag, so markup must be saved and closed
 * before another document is bound.
 */
#include "viewer/view/fracviewbtn_imageview.h"

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "platform/ui/devicecontext.h"
#include "viewer/services/guard.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/services/viewerfunctions.h"

#include <QPainter>

namespace {

ViewerImageFactory& factory()
{
    // Made at the first call, so a factory can be set even while static objects elsewhere are
    // still being built.
    static ViewerImageFactory f;
    return f;
}

constexpr std::int32_t kWhite = 0xFFFFFF;

}  // namespace

void SetViewerImageFactory(ViewerImageFactory f)
{
    factory() = std::move(f);
}

std::unique_ptr<IViewerImage> CreateViewerImage(QWidget* parent)
{
    if (factory())
        return factory()(parent);
    return std::make_unique<TViewerImageView>(parent);
}

void TViewerImageView::DocExtents::GetRotatedExtents(double Rotation, double& Width, double& Height)
{
    doc->GetRotatedExtents(Rotation, Width, Height);
}

TViewerImageView::TViewerImageView(QWidget* parent) : QWidget(parent)
{
    setObjectName("FraCViewImg1");
    setAutoFillBackground(false);
    display_.SetBackgroundColor(kWhite);
}

void TViewerImageView::SetRxDoc(TRxDoc* doc)
{
    fDoc = doc;
    // The adapter gets the document before view_ sees it. With nullptr view_ gets no document at
    // all, not an adapter without one.
    extents_.doc = doc;
    view_.SetViewDocument(doc ? &extents_ : nullptr);
    view_.fRotation = 0;
    view_.FZoomScale = 1.0;
    update();
}

void TViewerImageView::DoZoomExtents()
{
    guarded(this, "TViewerImageView.DoZoomExtents", FFileLoggingEnabled, [&] {
        view_.SetFrameSize(width(), height(), 0);
        if (fDoc)
            view_.ZoomExtents();
        update();
    });
}

void TViewerImageView::resizeEvent(QResizeEvent*)
{
    guarded(this, "TViewerImageView.FrameResize", FFileLoggingEnabled, [&] {
        view_.SetFrameSize(width(), height(), 0);
        view_.SetScrollBars();
    });
}

void TViewerImageView::OpenRxRedlineDoc()
{
    guarded(this, "TViewerImageView.OpenRxRedlineDoc", FFileLoggingEnabled, [&] {
        auto markup = GetRxRedline();
        if (!fDoc || !markup)
            return;
        markup->OpenEx(fDoc, GetRedlineFileName(FCurrentFilename, false));
        FRedlinesOpened = true;
    });
}

void TViewerImageView::SaveRxRedlineDoc()
{
    guarded(this, "TViewerImageView.SaveRxRedlineDoc", FFileLoggingEnabled, [&] {
        auto markup = GetRxRedline();
        if (FRedlinesOpened && fDoc && markup)
            markup->SaveEx(fDoc, GetRedlineFileName(FCurrentFilename, true));
    });
}

void TViewerImageView::CloseRxRedlineDoc()
{
    guarded(this, "TViewerImageView.CloseRxRedlineDoc", FFileLoggingEnabled, [&] {
        // The flag drops even when the document or the markup object is gone, so a second call
        // does nothing.
        if (!FRedlinesOpened)
            return;
        if (fDoc) {
            if (auto markup = GetRxRedline())
                markup->Close(fDoc);
        }
        FRedlinesOpened = false;
    });
}

void TViewerImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // White goes down first because the widget has no automatic background; without an open
    // document or a paint plan it stays plain white.
    painter.fillRect(rect(), Qt::white);
    viewmath::PaintPlan plan;
    if (!fDoc || !fDoc->IsOpen() || !view_.PlanPaint(plan))
        return;
    guarded(this, "TViewerImageView.PaintWindow", FFileLoggingEnabled, [&] {
        HDC dc = CreateDC(painter);
        const double Z = view_.FZoomScale;
        display_.Draw(dc, fDoc, view_.fRotation, plan.depX, plan.depY, width(), height(), plan.fileL,
                      plan.fileT, Z, Z);
        auto markup = CurrentRxRedline();
        if (markup && FRedlinesOpened && markup->Visible())
            markup->Draw(dc, fDoc, display_.BackgroundColor());
    });
}
