#pragma once
// 1-bit images in PDF files that Qt's PDF engine writes (QPrinter to a file, QPdfWriter), coded
// in Group 4 rather than in Qt's Flate: a scan page comes out small, and fast, since Qt never
// compresses the page's pixels.
//
// Draw() puts a small stand-in image where the image goes; Qt places it as it places any image.
// Once the painter has ended, Finish() writes the file again with each stand-in's pixels replaced
// by its image's Group 4 data. A PDF image always fills the unit square of its placement, so
// the page image lands exactly where the stand-in stood.
#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace rx {

class PdfG4Images {
public:
    // Draws the 1-bit image (two colours, the darker is ink) into target, in p's coordinates.
    void Draw(QPainter& p, const QRectF& target, const QImage& mono);
    bool Pending() const { return !images_.empty(); }
    // Completes the finished PDF file: written through a temporary file that replaces it, so a
    // failure (rx::fail) leaves the file as Qt wrote it. The images are forgotten either way.
    void Finish(const QString& pdfFile);
    void Clear() { images_.clear(); }

private:
    struct Image {
        QByteArray g4;
        int width = 0;
        int height = 0;
    };
    std::vector<Image> images_;
};

}  // namespace rx
