/*
 * Keeps a scene's pixels as one plane per band and copies, fills or loads rectangular windows of
 * them. A window shares its parent's plane pointers and differs only in origin and size, so
 * whatever is written through it lands in the parent's memory, which must outlive it. Row work
 * starts at bandWindow and steps by the total width, not the window width. A separate byte buffer
 * keeps its largest allocation for reuse.
 */
#include "pixdump/decoder/scenebuffer.h"

#include <cstdlib>
#include <cmath>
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
                // Borrowed planes never enter owned_, so the caller frees them, and each must hold
                // width * height samples of its band.
                planes_[b] = planes[b];
            } else {
                // Multiplied as size_t: 70000 x 70000 samples would already wrap in 32 bits. The
                // empty parentheses after new zero the plane.
                const std::size_t n = std::size_t{width} * height * sizes_[b];
                owned_.emplace_back(new std::uint8_t[n]());
                planes_[b] = owned_.back().get();
            }
        }
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
}

// owned_ stays empty, so a window frees nothing. Origins add up: a window at x = 5 of a window at
// x = 10 starts at column 15 of the plane. The range is not checked here; callers ask windowFits
// first, as readStrips does.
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
    // Summed in 64 bits, since x = 4294967295 with width 1 would wrap to 0 in 32 bits and seem to
    // fit.
    return std::uint64_t{x} + width <= winW_ && std::uint64_t{y} + height <= winH_;
}

std::uint8_t* SceneBuffer::bandWindow(std::size_t band) const
{
    // The offset is counted in samples and then scaled to bytes: with 100 samples a row and 2
    // bytes each, a window at (3, 2) starts at 2 * (3 + 200) = 406.
    return static_cast<std::uint8_t*>(planes_[band]) +
           std::size_t{sizes_[band]} * (winX_ + std::size_t{totalW_} * winY_);
}

namespace {

// The transparent copy for one sample type: a source pixel equal to the key is left out, and with a
// tolerance so is one near the key over a pixel that is not (squared distances against theta).
// Acc is the type the distances are summed in: 64-bit integers for integer samples and keys
// (exact, as the doubles would be), else doubles.
template <class T, class Acc>
void copyKeyed(const SceneBuffer& src, const SceneBuffer& dst, const double* keyValues, double tolerance,
               double theta)
{
    const std::uint16_t bands = src.bandCount();
    std::vector<const T*> sp(bands);
    std::vector<T*> dp(bands);
    std::vector<Acc> key(bands);
    for (std::uint16_t b = 0; b < bands; ++b)
        key[b] = static_cast<Acc>(keyValues[b]);
    for (std::uint32_t r = 0; r < src.windowHeight(); ++r) {
        for (std::uint16_t b = 0; b < bands; ++b) {
            // The pointers are typed, so the row offset counts samples here, not bytes.
            sp[b] = reinterpret_cast<const T*>(src.bandWindow(b)) + std::size_t{r} * src.totalWidth();
            dp[b] = reinterpret_cast<T*>(dst.bandWindow(b)) + std::size_t{r} * dst.totalWidth();
        }
        for (std::uint32_t c = 0; c < src.windowWidth(); ++c) {
            Acc s = 0;
            bool sIsKey = true;
            for (std::uint16_t b = 0; b < bands; ++b) {
                const Acc e = key[b] - static_cast<Acc>(sp[b][c]);
                sIsKey = sIsKey && e == 0;
                s += e * e;
            }
            // An exact match with the key is dropped whatever the tolerance.
            if (sIsKey)
                continue;
            // Only a source pixel near the key needs a look at the pixel under it.
            bool copy = tolerance <= 0 || static_cast<double>(s) > theta;
            // With 3 bands and theta 48, a source pixel off by 4 in each band has s = 48 and
            // counts as near. It still replaces a pixel with d = 12, which is near the key too,
            // but leaves one with d = 300 alone.
            if (!copy) {
                Acc d = 0;
                bool dIsKey = true;
                for (std::uint16_t b = 0; b < bands; ++b) {
                    const Acc e = key[b] - static_cast<Acc>(dp[b][c]);
                    dIsKey = dIsKey && e == 0;
                    d += e * e;
                }
                copy = dIsKey || static_cast<double>(d) < theta || s > 2 * d;
            }
            if (copy)
                for (std::uint16_t b = 0; b < bands; ++b)
                    dp[b][c] = sp[b][c];
        }
    }
}

// Integer samples summed in Acc; float samples always in doubles.
template <class Acc>
void copyKeyedByType(std::int32_t type, const SceneBuffer& src, const SceneBuffer& dst, const double* key,
                     double tolerance, double theta)
{
    // The default case serves 32-bit floats alone, because copyFrom turns away the other types
    // before calling.
    switch (type) {
    case kUInt8: copyKeyed<std::uint8_t, Acc>(src, dst, key, tolerance, theta); break;
    case kSInt8: copyKeyed<std::int8_t, Acc>(src, dst, key, tolerance, theta); break;
    case kUInt16: copyKeyed<std::uint16_t, Acc>(src, dst, key, tolerance, theta); break;
    case kSInt16: copyKeyed<std::int16_t, Acc>(src, dst, key, tolerance, theta); break;
    default: copyKeyed<float, double>(src, dst, key, tolerance, theta); break;
    }
}

}  // namespace

Status SceneBuffer::copyFrom(const SceneBuffer& src, const Pixel* transparent, double tolerance)
{
    // The source may be smaller than this window; it lands at the top left, and the rows, columns
    // and bands beyond it keep their values.
    if (src.winW_ > winW_ || src.winH_ > winH_ || src.bands_ > bands_)
        return kInvalidArgument;
    const std::uint16_t bands = src.bands_;
    if (!transparent) {
        for (std::uint16_t b = 0; b < bands; ++b) {
            const std::size_t rowBytes = std::size_t{src.winW_} * src.sizes_[b];
            const std::uint8_t* s = src.bandWindow(b);
            std::uint8_t* d = bandWindow(b);
            for (std::uint32_t r = 0; r < src.winH_; ++r) {
                // Two windows can view the same planes, so a row may overlap its own target, which
                // memcpy does not allow.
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
    // One sample type is used to read both buffers, so they must agree, and the key needs a value
    // for each band copied.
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
    // A smaller tolerance widens theta: 3 bands give 48 at tolerance 1 and 96 at 0.5. Values above
    // 1 count as 1.
    const double theta = tolerance > 0 ? (bands * 16.0) / std::min(tolerance, 1.0) : 0;
    bool integralKey = true;
    // A key such as 12.5 must stay in doubles; cast to an integer it would become 12 and drop the
    // wrong pixels.
    for (std::uint16_t b = 0; b < bands; ++b)
        integralKey = integralKey && std::fabs(t[b]) < 1e15 && t[b] == std::trunc(t[b]);
    try {
        if (integralKey)
            copyKeyedByType<std::int64_t>(type, src, *this, t.data(), tolerance, theta);
        else
            copyKeyedByType<double>(type, src, *this, t.data(), tolerance, theta);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return 0;
}

void SceneBuffer::importInterleaved(const void* source)
{
    // The source is read as packed pixels, band after band, with no padding between samples or
    // rows.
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
    // Only the scene's size counts; the fill starts at the window's top left corner wherever the
    // scene lies. An empty scene succeeds and writes nothing.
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
        // The bytes are copied unconverted, so the sizes must match. Bands filled before a
        // mismatch keep the new value.
        if (v.size() != sizes_[b])
            return kInvalidArgument;
        // The first row sample by sample (one byte: a memset), the others copies of it.
        const std::size_t size = sizes_[b], rowBytes = std::size_t(w) * size, step = std::size_t{totalW_} * size;
        std::uint8_t* first = bandWindow(b);
        if (size == 1)
            std::memset(first, v.bytes()[0], rowBytes);
        else
            for (std::int32_t c = 0; c < w; ++c)
                std::memcpy(first + std::size_t(c) * size, v.bytes(), size);
        for (std::int32_t r = 1; r < h; ++r)
            std::memcpy(first + std::size_t(r) * step, first, rowBytes);
    }
    return 0;
}

GrowableBuffer::~GrowableBuffer() { std::free(data_); }

// Resizing to 100, 40 and then 80 bytes allocates only the first time, and grew() is true only
// after that call. Bytes gained by growing are not initialised.
bool GrowableBuffer::resize(std::uint32_t n)
{
    size_ = n;
    if (capacity_ < n) {
        void* p = std::realloc(data_, n);
        if (!p) {
            // A failed realloc leaves the old block allocated, so it is freed here and the buffer
            // ends up empty.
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
    // Asking for 0 bytes of a buffer that never held any also gives false, as there is no block.
    return data_ != nullptr;
}

void GrowableBuffer::fill(std::uint8_t value)
{
    if (data_ && size_)
        std::memset(data_, value, size_);
}

}  // namespace mrsid
