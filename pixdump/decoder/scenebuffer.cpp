#include "pixdump/decoder/scenebuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mrsid {

SceneBuffer::SceneBuffer(const Pixel& pixel, std::uint32_t width, std::uint32_t height, void** planes)
    : pixel_(pixel), bands_(pixel.bandCount()), totalW_(width), totalH_(height), winW_(width), winH_(height)
{
    try {
        planes_.resize(bands_);
        sizes_.resize(bands_);
        for (std::uint16_t b = 0; b < bands_; ++b) {
            sizes_[b] = pixel_.sample(b).size();
            if (planes) {
                planes_[b] = planes[b];
            } else {
                const std::size_t n = std::size_t{width} * height * sizes_[b];
                owned_.emplace_back(new std::uint8_t[n]());
                planes_[b] = owned_.back().get();
            }
        }
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
}

SceneBuffer::SceneBuffer(const SceneBuffer& parent, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height)
    : pixel_(parent.pixel_),
      bands_(parent.bands_),
      planes_(parent.planes_),
      sizes_(parent.sizes_),
      totalW_(parent.totalW_),
      totalH_(parent.totalH_),
      winX_(parent.winX_ + x),
      winY_(parent.winY_ + y),
      winW_(width),
      winH_(height)
{
}

bool SceneBuffer::windowFits(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const
{
    return std::uint64_t{x} + width <= winW_ && std::uint64_t{y} + height <= winH_;
}

std::uint8_t* SceneBuffer::bandWindow(std::size_t band) const
{
    return static_cast<std::uint8_t*>(planes_[band]) +
           std::size_t{sizes_[band]} * (winX_ + std::size_t{totalW_} * winY_);
}

namespace {

template <class T>
double sampleAt(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

double sampleValue(std::int32_t type, const std::uint8_t* p)
{
    switch (type) {
    case kUInt8: return *p;
    case kSInt8: return sampleAt<std::int8_t>(p);
    case kUInt16: return sampleAt<std::uint16_t>(p);
    case kSInt16: return sampleAt<std::int16_t>(p);
    default: return sampleAt<float>(p);
    }
}

}  // namespace

Status SceneBuffer::copyFrom(const SceneBuffer& src, const Pixel* transparent, double tolerance)
{
    if (src.winW_ > winW_ || src.winH_ > winH_ || src.bands_ > bands_)
        return kInvalidArgument;
    const std::uint16_t bands = src.bands_;
    if (!transparent) {
        for (std::uint16_t b = 0; b < bands; ++b) {
            const std::size_t rowBytes = std::size_t{src.winW_} * src.sizes_[b];
            const std::uint8_t* s = src.bandWindow(b);
            std::uint8_t* d = bandWindow(b);
            for (std::uint32_t r = 0; r < src.winH_; ++r) {
                std::memmove(d, s, rowBytes);
                s += std::size_t{src.totalW_} * src.sizes_[b];
                d += std::size_t{totalW_} * sizes_[b];
            }
        }
        return 0;
    }
    const std::int32_t type = src.pixel_.dataType();
    if (type != kUInt8 && type != kSInt8 && type != kUInt16 && type != kSInt16 && type != kFloat32)
        return kUnsupportedDatatype;
    if (transparent->bandCount() < bands || pixel_.dataType() != type)
        return kInvalidArgument;
    std::vector<double> t;
    try {
        t.resize(bands);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    for (std::uint16_t b = 0; b < bands; ++b)
        t[b] = transparent->sample(b).asDouble();
    const std::uint32_t size = dataTypeSize(type);
    const double theta = tolerance > 0 ? (bands * 16.0) / std::min(tolerance, 1.0) : 0;
    std::vector<std::uint8_t*> sp(bands), dp(bands);
    for (std::uint32_t r = 0; r < src.winH_; ++r) {
        for (std::uint16_t b = 0; b < bands; ++b) {
            sp[b] = src.bandWindow(b) + std::size_t{r} * src.totalW_ * size;
            dp[b] = bandWindow(b) + std::size_t{r} * totalW_ * size;
        }
        for (std::uint32_t c = 0; c < src.winW_; ++c) {
            bool sIsT = true, dIsT = true;
            double s = 0, d = 0;
            for (std::uint16_t b = 0; b < bands; ++b) {
                const double sv = sampleValue(type, sp[b] + std::size_t{c} * size);
                const double dv = sampleValue(type, dp[b] + std::size_t{c} * size);
                sIsT = sIsT && sv == t[b];
                dIsT = dIsT && dv == t[b];
                s += (t[b] - sv) * (t[b] - sv);
                d += (t[b] - dv) * (t[b] - dv);
            }
            bool copy;
            if (sIsT)
                copy = false;
            else if (tolerance <= 0 || dIsT)
                copy = true;
            else
                copy = s > theta || d < theta || s > 2 * d;
            if (copy)
                for (std::uint16_t b = 0; b < bands; ++b)
                    std::memcpy(dp[b] + std::size_t{c} * size, sp[b] + std::size_t{c} * size, size);
        }
    }
    return 0;
}

void SceneBuffer::importInterleaved(const void* source)
{
    const auto* s = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t r = 0; r < winH_; ++r)
        for (std::uint32_t c = 0; c < winW_; ++c)
            for (std::uint16_t b = 0; b < bands_; ++b) {
                std::uint8_t* d = bandWindow(b) + (std::size_t{r} * totalW_ + c) * sizes_[b];
                std::memcpy(d, s, sizes_[b]);
                s += sizes_[b];
            }
}

Status SceneBuffer::fill(const Scene& scene, const Pixel& value)
{
    const std::int32_t w = scene.integerWidth(), h = scene.integerHeight();
    if (w <= 0 || h <= 0)
        return 0;
    if (static_cast<std::uint32_t>(w) > winW_ || static_cast<std::uint32_t>(h) > winH_ ||
        value.bandCount() < bands_)
        return kInvalidArgument;
    for (std::uint16_t b = 0; b < bands_; ++b) {
        const Sample& v = value.sample(b);
        if (v.dataType() < kUInt8 || v.dataType() > kFloat64)
            return kUnsupportedDatatype;
        if (v.size() != sizes_[b])
            return kInvalidArgument;
        std::uint8_t* row = bandWindow(b);
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t c = 0; c < w; ++c)
                std::memcpy(row + std::size_t(c) * sizes_[b], v.bytes(), sizes_[b]);
            row += std::size_t{totalW_} * sizes_[b];
        }
    }
    return 0;
}

GrowableBuffer::~GrowableBuffer() { std::free(data_); }

bool GrowableBuffer::resize(std::uint32_t n)
{
    size_ = n;
    if (capacity_ < n) {
        void* p = std::realloc(data_, n);
        if (!p) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = size_ = 0;
            grew_ = true;
            return false;
        }
        data_ = static_cast<std::uint8_t*>(p);
        capacity_ = n;
        grew_ = true;
    } else {
        grew_ = false;
    }
    return data_ != nullptr;
}

void GrowableBuffer::fill(std::uint8_t value)
{
    if (data_ && size_)
        std::memset(data_, value, size_);
}

}  // namespace mrsid
