#pragma once
// CCITT Group 4 (T.6) coding of 1-bit images: the compact, fast coding PDF and TIFF readers
// know for scans. Used for 1-bit pages written into PDF files (printer and converter).
#include <QByteArray>
#include <QImage>

#include <memory>

namespace rx {

// Coding fed band by band: rows go in as they are drawn, coded bytes come out as they are
// complete, so a page never needs to be held whole.
class G4Encoder {
public:
    // Fails (rx::fail) on a width that is not positive. inkBit as for EncodeG4 below.
    G4Encoder(int width, int inkBit);
    ~G4Encoder();
    G4Encoder(const G4Encoder&) = delete;
    G4Encoder& operator=(const G4Encoder&) = delete;

    void addRows(const uchar* bits, int rows, qsizetype bytesPerLine);
    QByteArray takeBytes();   // the whole bytes coded so far
    QByteArray finish();      // the end-of-block code and what is left

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Rows of `width` pixels, `bytesPerLine` apart, most significant bit first; a pixel is ink
// (black) where its bit equals `inkBit`. The result ends with the end-of-block code and decodes
// with K = -1, Columns = width, Rows = height, BlackIs1 = false. Fails (rx::fail) on a size
// that is not positive.
QByteArray EncodeG4(const uchar* bits, int width, int height, qsizetype bytesPerLine, int inkBit);

// A 1-bit image (Format_Mono or Format_MonoLSB, two colours): the darker colour is the ink.
QByteArray EncodeG4(const QImage& mono);

// The bit that stands for the darker of a 1-bit image's two colours.
int G4InkBit(const QImage& mono);

}  // namespace rx
