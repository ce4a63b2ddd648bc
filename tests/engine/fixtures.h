#pragma once
// Small documents written by the tests themselves.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <filesystem>

namespace fx {

QString path(const std::filesystem::path& dir, const char* name);
void writeFile(const QString& path, const QByteArray& data);
// A white image of w x h with a black rectangle r (image pixels).
QImage boxImage(int w, int h, const QRect& r, QImage::Format format = QImage::Format_RGB32);
// Colour noise of w x h, 24 bits: each reduction of it differs from its neighbours.
QImage noiseImage(int w, int h);
// A JPEG of colour noise large enough that the engine decodes its page in the background
// (written once per test process).
QString largeNoiseJpeg();
// A two-colour GIF of the image (Qt has no GIF writer): black where the image is dark.
QByteArray gifOf(const QImage& img);
// A TIFF of two pages of different sizes, written with libtiff; the first page is 1 bit.
void writeTwoPageTiff(const QString& path);

// A DXF with layers "0", "WALLS" (red, on), "HIDDEN" (off), "FROZEN" (frozen), a block
// "DOOR" inserted twice, a model space and two paper-space layouts.
QByteArray layeredDxf();
// Minimal DXF around some entity groups ("0\nLINE\n..." lines) in model space.
QByteArray dxfWithEntities(const QByteArray& entities, const QByteArray& blocks = QByteArray());

}  // namespace fx
