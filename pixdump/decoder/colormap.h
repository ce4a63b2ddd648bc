#pragma once
// A colour lookup table: entries described by a Pixel, stored band-major.
#include "pixdump/decoder/scene.h"

#include <vector>

namespace mrsid {

class ColorMap : public Pixel {
public:
    // Copies bandCount x entryCount elements of the entry's data type from data, or zeros them.
    ColorMap(const Pixel& entry, std::uint32_t entryCount, const void* data = nullptr);

    std::uint32_t entryCount() const { return entries_; }
    // Band b of entry i is element b x entryCount + i; null for data types without a buffer.
    const void* data() const { return buffer_.empty() ? nullptr : buffer_.data(); }
    void setEntry(std::uint32_t index, const Pixel& value);

private:
    std::uint32_t entries_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace mrsid
