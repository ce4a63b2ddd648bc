#pragma once
// LZW as TIFF stores it (compression 5: codes of 9 to 12 bits, most significant bit first, each
// strip from a clear code to an end code), after the horizontal predictor for 8-bit samples.
// The converter's 24-bit TIFF strips are coded here: a dictionary small enough to stay in the
// first-level cache makes it faster than libtiff's own coder, with the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rx {

class TiffLzwCoder {
public:
    TiffLzwCoder();
    // `count` rows of `rowBytes` bytes, `stride` bytes apart, `samples` bytes a pixel, each
    // byte differenced to the one a pixel to its left in its row (predictor 2), then coded as
    // one strip; its bytes are appended to `out`.
    void codeStrip(const std::uint8_t* rows, int count, std::size_t rowBytes, std::ptrdiff_t stride, int samples,
                   std::vector<std::uint8_t>& out);

private:
    std::vector<std::uint32_t> table_;   // open addressing: (prefix << 8 | byte) << 12 | code, 0 empty
    std::vector<std::uint8_t> row_;
};

}  // namespace rx
