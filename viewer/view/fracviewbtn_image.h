#pragma once
// What the viewer frame asks of the image frame inside it. The frame creates its image frame
// through SetViewerImageFactory's function, so the image frame can be replaced (the full
// TFraCViewImg, or a recorder in tests) without the frame knowing its class.
#include <QString>

#include <functional>
#include <memory>

class QWidget;
class TRxDoc;

class IViewerImage {
public:
    virtual ~IViewerImage() = default;

    virtual QWidget* Widget() = 0;
    virtual QString CurrentFilename() const = 0;
    virtual void SetCurrentFilename(const QString& name) = 0;
    // Binds a document (rotation 0, zoom 1); nullptr unbinds.
    virtual void SetRxDoc(TRxDoc* doc) = 0;
    virtual void DoZoomExtents() = 0;
    virtual void EmptyZoomHistory() = 0;
    // The markup file of the current document.
    virtual void OpenRxRedlineDoc() = 0;
    virtual void SaveRxRedlineDoc() = 0;
    virtual void CloseRxRedlineDoc() = 0;
    virtual bool RedlinesOpened() const = 0;
    // Applies the image frame's pen table to its document again (after a layout change).
    virtual void ReapplyPenTable() = 0;
    virtual void SetFileLoggingEnabled(bool value) = 0;
    virtual void Repaint() = 0;
};

using ViewerImageFactory = std::function<std::unique_ptr<IViewerImage>(QWidget* parent)>;
// An empty function restores the built-in image view.
void SetViewerImageFactory(ViewerImageFactory factory);
std::unique_ptr<IViewerImage> CreateViewerImage(QWidget* parent);
