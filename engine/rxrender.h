#pragma once
// One renderer for display, printer and converter: it paints the active page of a document
// through a world-to-device transform, touching only what falls inside the device clip.
#include <QRect>
#include <QTransform>
#include <functional>
#include <memory>

#include "engine/rxmodel.h"

class QPainter;
class TRxDoc;

namespace rx {

// What a display keeps of a drawing's labels between its paints (made by makeLabelCache).
struct LabelCache;
std::shared_ptr<LabelCache> makeLabelCache();

// The labels of a drawing laid out into a display's cache ahead of the paints that show them
// (their lines and glyphs do not depend on the zoom). labelsToPrepare, on the document's
// thread, says what is left (null: nothing) and holds the drawing's model, so that
// prepareLabels may run on other threads while the document changes or closes: part k of n
// lays out the labels of the elements k, k + n, ..., those in `first` (world; focusLabels
// moves it while the work runs) before the others, asking `more` every few labels whether to
// go on. sameLabels: both fill the same labels.
struct LabelWork;
std::shared_ptr<const LabelWork> labelsToPrepare(const TRxDoc& doc, const std::shared_ptr<LabelCache>& cache,
                                                 const QRectF& first);
void prepareLabels(const LabelWork& work, int k, int n, const std::function<bool()>& more);
void focusLabels(const LabelWork& work, const QRectF& world);
bool sameLabels(const LabelWork& a, const LabelWork& b);

struct RenderOptions {
    COLORREF background = 0xFFFFFF;
    bool fillBackground = true;
    bool usePenTable = false;
    double penPixelsPerMm = 0;   // pen width on the device; used with the pen table
    bool showExtents = false;
    int rasterMethod = 0;        // 0 normal, 1 anti-aliasing, 2 preserve black
    bool keepDrawColors = true;
    bool mono = false;
    COLORREF monoColor = 0;
    bool fillPolygons = true;
    // The painter draws on an RGB32 image of its own, clipped only to `clip`: one-pixel lines
    // may be set into its pixels directly (the display's pictures).
    bool directLines = false;
    // Only the elements that come near these device pixels are drawn, through the clip as it
    // stands: such a part matches the same pixels of a whole paint. Empty: everything.
    QRect only;
    // Where the labels' lines are kept between paints; none: laid out on each paint.
    std::shared_ptr<LabelCache> labels;
    // A raster level still being decoded is not waited for: a coarser one stands in, and the
    // document tells when the finer one has come (the screen; print and conversion wait).
    bool standIn = false;
};

// A pen's line width on the device in pixels; 0 (one pixel) below 1.5 or without the pen table.
double penWidthOnDevice(const Pen& pen, const RenderOptions& options);

// clip: device pixels to paint (the caller clips the painter to it as well).
void render(QPainter& painter, const TRxDoc& doc, const QTransform& worldToDevice, const QRect& clip,
            const RenderOptions& options);

// Paints a prepared picture of the page instead of its elements (overviews of large drawings).
void renderPicture(QPainter& painter, const TRxDoc& doc, const RasterPyramid& picture,
                   const QTransform& worldToPicture, const QTransform& worldToDevice, const QRect& clip,
                   const RenderOptions& options);

double axisScale(const QTransform& t);

// Whether a raster page (or picture) at worldToDevice is drawn on an image's own pixel grid, each
// device pixel from its own place only: not turned, and enlarged only where it is not smoothed.
bool rasterOnGrid(const QTransform& worldToDevice, bool smooth);

// A 1-bit image with ink at index 0 (black) and paper at 1 (white): the form in which PDF output
// keeps an image at 1 bit.
QImage inkIsZero(const QImage& image);

// The inverse of an affine transform; QTransform's own takes a tiny scale (a large drawing
// fitted to a window) for singular. False for a singular or non-finite one.
bool inverseOf(const QTransform& t, QTransform& out);

}  // namespace rx
