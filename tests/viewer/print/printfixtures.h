#pragma once
// Documents with known lines, and readers of the printed PDF through poppler's tools.
#include <QImage>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace pfx {

QString path(const std::filesystem::path& dir, const char* name);
// Runs a program; its standard output, or a null string when it failed or was not found.
QString run(const QString& program, const QStringList& args, int timeoutMs = 60000);

// A 1-bit PNG of 600 x 300 pixels at 300 dpi: a vertical line centred at x 151.5 pixels
// (12.827 mm) and a horizontal one at y 201.5 pixels (17.060 mm).
void writeLinedScan(const QString& file);
inline constexpr double kScanLineX = 151.5 * 25.4 / 300, kScanLineY = 201.5 * 25.4 / 300;
inline constexpr double kScanWidthMm = 600 * 25.4 / 300, kScanHeightMm = 300 * 25.4 / 300;
// A TIFF of the given pages (1 bit, 300 x 300 at 300 dpi); page i has a vertical line at
// x = 30 (i + 1) pixels.
void writePagedTiff(const QString& file, int pages);
// A0 at 400 dpi, 1 bit (13250 x 18720), G4 TIFF: one vertical line centred at x 801.5 pixels
// and one horizontal at y 1001.5 pixels.
void writeA0Scan(const QString& file);
inline constexpr double kA0LineX = 801.5 * 25.4 / 400, kA0LineY = 1001.5 * 25.4 / 400;
// A drawing without units: the frame (0,0)-(40,20), a vertical line at x 10, a horizontal one
// at y 5 (15 below the top) and the text "Velmor" (with more text as text).
void writeLinedDrawing(const QString& file);

// Page size in points ("595.28 x 841.89"), from pdfinfo.
QSizeF pageSizePoints(const QString& pdf, int page = 1);
int pageCount(const QString& pdf);
// Bits per component of every image of the file, from pdfimages.
QList<int> imageBits(const QString& pdf);

// The centre of the darkest column (x) and row (y) of a rendered region, in millimetres from
// the paper's corner; the region starts at (x0, y0) mm and is w x h mm, rendered at dpi.
struct LineAt {
    double x = -1, y = -1;
};
LineAt findLines(const QString& pdf, int page, double x0Mm, double y0Mm, double wMm, double hMm, int dpi);

}  // namespace pfx
