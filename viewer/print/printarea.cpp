/*
 * Computes the rectangle of a page, in document units, that the printable part of the paper
 * covers. ComputePreviewArea sizes it by fitting or by scale, aligns it, then shifts it by the
 * offsets. DocUnitsPerPaperMm recovers the scale from the rectangle's width, so it serves both
 * ways of sizing. OffsetsOfArea and StartPositionOfArea go the other way, from a placed rectangle
 * to positions. No state is kept between calls.
 */
#include "viewer/print/printarea.h"

#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"

#include <cmath>

namespace {

constexpr double kMillimetresPerInch = 25.4;

void requirePositive(double v, const char* what)
{
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with zero and negative values.
    if (!(v > 0) || !std::isfinite(v))
        throw EZeroDivide(std::string("No print area: ") + what);
}

}  // namespace

QPointF OrientedPaperMm(const PreviewOptions& options)
{
    // Tenths of a millimetre: 2100 x 2970 becomes 210 x 297. The sides are swapped only when they
    // contradict the orientation, so paper already given wide is not turned a second time for
    // landscape.
    double w = options.Paper.x() / 10.0, h = options.Paper.y() / 10.0;
    if ((options.Orientation == 1 && h < w) || (options.Orientation == 2 && w < h))
        std::swap(w, h);
    return {w, h};
}

QPointF PrintableMm(const PreviewOptions& options)
{
    const QPointF paper = OrientedPaperMm(options);
    const QMarginsF& m = options.Margins;
    return {paper.x() - m.left() - m.right(), paper.y() - m.top() - m.bottom()};
}

PreviewArea ComputePreviewArea(const PreviewPage& page, const PreviewOptions& options)
{
    const QPointF paper = PrintableMm(options);
    requirePositive(paper.x(), "printable width");
    requirePositive(paper.y(), "printable height");
    const double docW = page.MaxX - page.MinX, docH = page.MaxY - page.MinY;
    requirePositive(docW, "document width");
    requirePositive(docH, "document height");

    PreviewArea a;
    if (options.FitToPaper) {
        // The area grows around the page to take the paper's proportions. A printable 200 x 100 mm
        // gives g = 2; a 100 x 100 page then gets H = 100 and W = 200.
        const double g = paper.x() / paper.y();
        if (g > docW / docH) {
            a.H = docH;
            a.W = docH * g;
        } else {
            a.W = docW;
            a.H = docW / g;
        }
    } else {
        requirePositive(options.Scale, "scale");
        requirePositive(options.UnitMillimetres, "drawing unit");
        double perMm = 0;   // document units on one millimetre of paper at 1:1
        if (page.DocumentDPI != 0) {
            requirePositive(page.PageDPI, "page resolution");
            requirePositive(page.OriginalScale, "original scale");
            perMm = page.PageDPI / kMillimetresPerInch / page.OriginalScale;
        } else {
            requirePositive(page.OriginalScale, "original scale");
            perMm = page.OriginalScale;
        }
        // A smaller scale covers more of the document: 4 units per millimetre at scale 0.5 become
        // 8.
        perMm /= options.Scale * options.UnitMillimetres;
        a.W = paper.x() * perMm;
        a.H = paper.y() * perMm;
    }

    const bool offset = options.OffsetX != 0 || options.OffsetY != 0;
    const TAlignHor hor = offset ? alhLeft : options.AlignHorizontal;
    const TAlignVert vert = offset ? alvTop : options.AlignVertical;
    switch (hor) {
    case alhLeft: a.X = page.MinX; break;
    case alhCenter: a.X = (page.MinX + page.MaxX) / 2 - a.W / 2; break;
    case alhRight: a.X = page.MaxX - a.W; break;
    }
    switch (vert) {
    // Y is the edge with the smaller coordinate, so with Y up the top alignment subtracts the
    // height: MaxY 100 and H 30 give 70.
    case alvTop: a.Y = page.YDown ? page.MinY : page.MaxY - a.H; break;
    case alvMiddle: a.Y = (page.MinY + page.MaxY) / 2 - a.H / 2; break;
    case alvBottom: a.Y = page.YDown ? page.MaxY - a.H : page.MinY; break;
    }
    // A positive offset moves the area right and up on screen, the page left and down on paper.
    const double perMm = DocUnitsPerPaperMm(options, a);
    a.X += options.OffsetX * perMm;
    a.Y += (page.YDown ? -1 : 1) * options.OffsetY * perMm;
    return a;
}

double DocUnitsPerPaperMm(const PreviewOptions& options, const PreviewArea& area)
{
    const double w = PrintableMm(options).x();
    requirePositive(w, "printable width");
    return area.W / w;
}

QPoint OffsetsOfArea(const PreviewPage& page, const PreviewOptions& options, const PreviewArea& area)
{
    const double perMm = DocUnitsPerPaperMm(options, area);
    requirePositive(perMm, "area width");
    const QPointF start = StartPositionOfArea(page, area);
    // Undoes the shift made in ComputePreviewArea. Y is negated because the start position counts
    // downwards while a positive offset moves up: -50 units at 10 per millimetre give 5.
    return {rtl::RoundToInt(start.x() / perMm), rtl::RoundToInt(-start.y() / perMm)};
}

QPointF StartPositionOfArea(const PreviewPage& page, const PreviewArea& area)
{
    return {area.X - page.MinX, page.YDown ? area.Y - page.MinY : page.MaxY - (area.Y + area.H)};
}

PreviewArea DragPreviewArea(const PreviewPage& page, const PreviewArea& area, int dx, int dy, double Zoom)
{
    requirePositive(Zoom, "zoom");
    PreviewArea moved = area;
    moved.X += dx / Zoom;
    // Screen pixels count downwards, so the sign flips for a page with Y up: dy = 10 at Zoom 2
    // lowers Y by 5.
    moved.Y += (page.YDown ? dy : -dy) / Zoom;
    return moved;
}
