/*
 * Holds a colour table in one byte buffer, filled at construction and changed entry by entry with
 * conversion to the table's data type.
 */
#include "pixdump/decoder/colormap.h"

#include <cstring>
#include <new>

namespace mrsid {

namespace {
bool hasBuffer(std::int32_t type)
{
    return type == kUInt8 || type == kSInt8 || type == kUInt16 || type == kSInt16 || type == kFloat32;
}
}  // namespace

ColorMap::ColorMap(const Pixel& entry, std::uint32_t entryCount, const void* data)
    : Pixel(entry), entries_(entryCount)
{
    const std::int32_t type = dataType();
    // The buffer stays empty for other types, which data() reports as null and setEntry takes as
    // nothing to do.
    if (!hasBuffer(type))
        return;
    try {
        buffer_.assign(std::size_t{bandCount()} * entryCount * dataTypeSize(type), 0);
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
    if (data && !buffer_.empty())
        std::memcpy(buffer_.data(), data, buffer_.size());
}

void ColorMap::setEntry(std::uint32_t index, const Pixel& value)
{
    const std::int32_t type = dataType();
    if (buffer_.empty() || index >= entries_)
        return;
    const std::uint32_t size = dataTypeSize(type);
    // Bands that value lacks keep their old contents.
    for (std::uint16_t b = 0; b < bandCount() && b < value.bandCount(); ++b) {
        // With 256 entries of two bytes, band 2 of entry 5 starts at byte (2 x 256 + 5) x 2 =
        // 1034.
        std::uint8_t* p = buffer_.data() + (std::size_t{b} * entries_ + index) * size;
        const Sample& s = value.sample(b);
        if (type == kFloat32) {
            const float f = s.asFloat();
            std::memcpy(p, &f, 4);
        } else if (size == 2) {
            // Signed types go through asDouble and a signed cast, so -1 is stored as 0xFFFF.
            const std::uint16_t v = type == kSInt16 ? static_cast<std::uint16_t>(static_cast<std::int16_t>(s.asDouble()))
                                                    : s.as16();
            std::memcpy(p, &v, 2);
        } else {
            *p = type == kSInt8 ? static_cast<std::uint8_t>(static_cast<std::int8_t>(s.asDouble())) : s.as8();
        }
    }
}

}  // namespace mrsid
