#pragma once
// The image view the viewer frame shows until the full image frame takes its place: the bound
// document fitted to the view and drawn through the engine's display, the markup over it.
#include "engine/rxdisplay.h"
#include "viewer/view/fracviewbtn_image.h"
#include "viewer/view/viewmath.h"

#include <QWidget>

class TViewerImageView : public QWidget, public IViewerImage {
    Q_OBJECT
public:
    explicit TViewerImageView(QWidget* parent = nullptr);

    QWidget* Widget() override { return this; }
    QString CurrentFilename() const override { return FCurrentFilename; }
    void SetCurrentFilename(const QString& name) override { FCurrentFilename = name; }
    void SetRxDoc(TRxDoc* doc) override;
    void DoZoomExtents() override;
    void EmptyZoomHistory() override { view_.EmptyZoomHistory(); }
    void OpenRxRedlineDoc() override;
    void SaveRxRedlineDoc() override;
    void CloseRxRedlineDoc() override;
    bool RedlinesOpened() const override { return FRedlinesOpened; }
    void ReapplyPenTable() override {}   // this view keeps the document's own pens
    void SetFileLoggingEnabled(bool value) override { FFileLoggingEnabled = value; }
    void Repaint() override { update(); }

    double ZoomScale() const { return view_.FZoomScale; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class DocExtents : public viewmath::IViewDocument {
    public:
        TRxDoc* doc = nullptr;
        void GetRotatedExtents(double Rotation, double& Width, double& Height) override;
    };

    bool FFileLoggingEnabled = false;
    bool FRedlinesOpened = false;
    QString FCurrentFilename;
    TRxDoc* fDoc = nullptr;
    DocExtents extents_;
    viewmath::ImageView view_;
    TRxDisplay display_;
};
