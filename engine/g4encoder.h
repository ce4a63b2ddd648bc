#pragma once
// CCITT Group 4 (T.6) coding of 1-bit images: the compact, fast coding PDF and TIFF readers
// know for scans. Used for 1-bit pages written into PDF files (printer and converter).
#include <QByteArray>
#include <QImage>

namespace rx {

// Rows of `width` pixels, `bytesPerLine` apart, most significant bit first; a pixel is ink
// (black) where its bit equals `inkBit`. The result ends with the end-of-block code and decodes
// with K = -1, Columns = width, Rows = height, BlackIs1 = false. Fails (rx::fail) on a size
// that is not positive.
QByteArray EncodeG4(const uchar* bits, int width, int height, qsizetype bytesPerLine, int inkBit);

// A 1-bit image (Format_Mono or Format_MonoLSB, two colours): the darker colour is the ink.
QByteArray EncodeG4(const QImage& mono);

}  // namespace rx
