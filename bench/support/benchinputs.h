#pragma once
// The large inputs the benchmarks share, written into their work folder.
#include <QString>

namespace bench {

// Before the application exists: the offscreen platform unless another is asked for.
void useOffscreenPlatform();
// The work folder the benchmark writes into: the first argument, else /tmp.
QString workFolder(int argc, char** argv);

// A0 at 400 dpi, 1 bit (13250 x 18720), Group 4 in strips of 64 rows as scanners write it: a
// drawing-like grid of thin lines.
void makeScan(const QString& file);
// A DXF of the given number of entities (lines, circles, closed polylines, texts) on a grid.
void makeDrawing(const QString& file, int entities);

}  // namespace bench
