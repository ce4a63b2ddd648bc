#pragma once
// Big-endian reads for the MG3 codec: over a byte range (an overrun reads zeros and is
// remembered) and straight from a stream.
#include "pixdump/decoder/streams.h"

#include <cstdint>

namespace mrsid {

class BigEndian {
public:
    BigEndian(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    std::uint64_t uint(unsigned bytes)
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
            v = v << 8 | (pos_ < n_ ? p_[pos_++] : (ok_ = false, 0));
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
    std::uint64_t u64() { return uint(8); }
    double f64();
    bool ok() const { return ok_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return n_ - pos_; }
    const std::uint8_t* here() const { return p_ + pos_; }
    void skip(std::size_t n)
    {
        if (n > n_ - pos_)
            ok_ = false, pos_ = n_;
        else
            pos_ += n;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// An unsigned value of 1 to 8 bytes; false on a short read.
bool readBigEndian(ByteStream& stream, unsigned bytes, std::uint64_t& value);

}  // namespace mrsid
