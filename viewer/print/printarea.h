#pragma once
// The print area of the preview: the part of a document that lands on the paper, in document
// units, worked out as the placement of the print does it, so that the preview shows exactly
// what prints. Pure arithmetic, table-tested; the advanced print frame maps it to the screen.
#include "viewer/services/printsetting.h"

#include <QMarginsF>
#include <QPoint>
#include <QPointF>

// The shown page: its resolution and extents, and which way its world Y axis points.
struct PreviewPage {
    int DocumentDPI = 0;          // 0 for a drawing
    int PageDPI = 0;
    double OriginalScale = 1;     // drawing units per millimetre; 1 for a raster page
    double MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    bool YDown = true;            // raster pages; drawings have Y up
};

// The options that decide the area.
struct PreviewOptions {
    QPoint Paper{2100, 2970};     // tenths of a millimetre
    int Orientation = 1;          // 1 portrait, 2 landscape
    bool FitToPaper = false;
    double Scale = 1;             // dividend / divisor
    double UnitMillimetres = 1;   // of the drawing unit: 1, 1000, 25.4
    TAlignVert AlignVertical = alvTop;
    TAlignHor AlignHorizontal = alhLeft;
    int OffsetX = 0, OffsetY = 0; // millimetres on paper
    // Millimetres of the oriented paper the printer cannot print on. The print places the page
    // from the printable area's corner and fits it into that area, so the area is the printable
    // part of the paper; a file has none.
    QMarginsF Margins;
};

// An area in world coordinates: X is its left edge; Y its upper edge when Y points down, its
// lower edge when Y points up; W and H its extent in document units.
struct PreviewArea {
    double X = 0, Y = 0, W = 0, H = 0;
};

// The paper's extent in millimetres, turned to the orientation.
QPointF OrientedPaperMm(const PreviewOptions& options);
// The printable area's extent in millimetres: the oriented paper less the margins.
QPointF PrintableMm(const PreviewOptions& options);

// The area the print covers: the printable area at the scale. Offsets place it from the page's
// upper left corner, alignment ignored, as the print does. EZeroDivide (no area) for a zero scale, resolution or extent.
PreviewArea ComputePreviewArea(const PreviewPage& page, const PreviewOptions& options);

// Document units on one millimetre of paper for this area (the fitted scale when fitting).
double DocUnitsPerPaperMm(const PreviewOptions& options, const PreviewArea& area);

// The offsets in whole millimetres that place an area where it lies (its move from the page's
// upper left corner), as the offset edits show them. ERangeError outside the Integer range.
QPoint OffsetsOfArea(const PreviewPage& page, const PreviewOptions& options, const PreviewArea& area);

// The printer start position of an area: its upper left corner on screen, in document units
// from the page's upper left corner (the print's file origin).
QPointF StartPositionOfArea(const PreviewPage& page, const PreviewArea& area);

// The area moved by a mouse move of (dx, dy) screen pixels at Zoom pixels per document unit.
PreviewArea DragPreviewArea(const PreviewPage& page, const PreviewArea& area, int dx, int dy, double Zoom);
