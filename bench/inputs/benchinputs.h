#pragma once
// The large documents the benchmarks measure with, written on first use into the work folder.
#include <QString>

#include <tiffio.h>

#include <functional>

namespace benchinputs {

// A new 1-bit Group 4 TIFF (min-is-white) with its page fields set; null when it cannot be written.
TIFF* OpenFaxTiff(const QString& file, int w, int h, float dpi, int rowsPerStrip);
// A0 at 400 dpi, 1 bit (13250 x 18720), a Group 4 TIFF.
void makeScan(const QString& file);
// A colour image of 10000 x 10000 pixels, JPEG.
void makeColour(const QString& file);
// A DXF of that many lines, circles, closed polylines and texts on a grid.
void makeDrawing(const QString& file, int entities);

// Runs fn in a child process (its output goes to this one's), so that its peak memory is its own.
void RunInChild(const std::function<void()>& fn);

// The three files in the work folder: the A0 scan, the colour image and the 200,000-entity
// drawing. Each missing one is written first, in a child process, so that the memory it takes
// never counts against the measurements.
struct Files {
    QString scan, colour, drawing;
};
Files Ensure(const QString& dir);

}  // namespace benchinputs
