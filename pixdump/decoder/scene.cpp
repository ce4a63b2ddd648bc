/*
 * Does the rounding, clamping and scaling arithmetic behind scenes, samples and pixels. A scene
 * holds fractional coordinates, and its edges are rounded to whole columns and rows only when
 * asked for. A sample keeps its value as raw bytes, reached through the load and store helpers by
 * a switch on its type code, and a pixel is a list of such samples that answers for them together.
 * The level functions at the end treat level k as a reduction by 2 to the power k, with negative
 * levels enlarging.
 */
#include "pixdump/decoder/scene.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace mrsid {

// Codes 11 and 12 have a size but no enumerator, and Sample neither reads nor writes values of
// them. An unknown code gives 0, so a Sample built with it has no bytes.
std::uint32_t dataTypeSize(std::int32_t type)
{
    switch (type) {
    case kUInt8: case kSInt8: return 1;
    case kUInt16: case kSInt16: return 2;
    case kUInt32: case kSInt32: case kFloat32: return 4;
    case kFloat64: case kUInt64: case kSInt64: case 11: return 8;
    case 12: return 16;
    default: return 0;
    }
}

double dataTypeMinimum(std::int32_t type)
{
    switch (type) {
    case kSInt8: return -128;
    case kSInt16: return -32768;
    case kSInt32: return -2147483648.0;
    case kFloat32: return FLT_MIN;
    case kFloat64: return DBL_MIN;
    case kSInt64: return -9223372036854775808.0;
    default: return 0;
    }
}

// As doubles, the two 64-bit maxima round up to 2^64 and 2^63, one past what the type holds.
// Sample::setMaximum still gets the exact maximum because store clamps them.
double dataTypeMaximum(std::int32_t type)
{
    switch (type) {
    case kUInt8: return 255;
    case kSInt8: return 127;
    case kUInt16: return 65535;
    case kSInt16: return 32767;
    case kUInt32: return 4294967295.0;
    case kSInt32: return 2147483647.0;
    case kFloat32: return FLT_MAX;
    case kFloat64: return DBL_MAX;
    case kUInt64: return 18446744073709551615.0;
    case kSInt64: return 9223372036854775807.0;
    default: return 0;
    }
}

namespace {
// floor(v + 0.5) as a signed 32-bit value; out-of-range values saturate instead of being undefined.
std::int32_t floorHalf(double v)
{
    const double f = std::floor(v + 0.5);
    // Written as a negated test so that NaN also ends here and never reaches the cast.
    if (!(f >= INT32_MIN))
        return INT32_MIN;
    if (f > INT32_MAX)
        return INT32_MAX;
    return static_cast<std::int32_t>(f);
}
}  // namespace

std::int32_t Scene::firstColumn() const { return floorHalf(x_); }
std::int32_t Scene::firstRow() const { return floorHalf(y_); }
std::int32_t Scene::integerWidth() const
{
    // The width is the distance between the rounded edges, not the rounded width, so scenes that
    // share an edge neither overlap nor leave a gap. With x 0.4 and width 1.2 the edges 0.4 and
    // 1.6 round to 0 and 2, giving 2 columns. The 64-bit subtraction cannot overflow when both
    // edges saturate.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(floorHalf(x_ + w_)) - floorHalf(x_));
}
std::int32_t Scene::integerHeight() const
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(floorHalf(y_ + h_)) - floorHalf(y_));
}

bool Scene::intersect(const Scene& o)
{
    // All four edges are taken before a field is written, because rightEdge and bottomEdge read
    // those same fields. The magnifications are not compared, so both scenes must already be in
    // the same pixel grid.
    const double left = std::max(x_, o.x_);
    const double top = std::max(y_, o.y_);
    const double right = std::min(rightEdge(), o.rightEdge());
    const double bottom = std::min(bottomEdge(), o.bottomEdge());
    // An overlap no wider or higher than 1e-8 counts as none, which drops slivers left by
    // floating-point error. The negated tests also refuse a NaN extent.
    if (right < left || bottom < top || !(right - left > 1e-8) || !(bottom - top > 1e-8))
        return false;
    x_ = left;
    y_ = top;
    w_ = right - left;
    h_ = bottom - top;
    return true;
}

void Scene::round()
{
    // Rounds the width by itself, so the result can differ from integerWidth: x 0.4 and width 1.2
    // become 0 and 1, where integerWidth gave 2 before.
    x_ = std::floor(x_ + 0.5);
    y_ = std::floor(y_ + 0.5);
    w_ = std::floor(w_ + 0.5);
    h_ = std::floor(h_ + 0.5);
}

Sample::Sample(std::int32_t type, std::int32_t channel)
    : type_(type), channel_(channel), bits_(dataTypeSize(type) * 8), bytes_(dataTypeSize(type), 0)
{
}

namespace {
// Copies through memcpy because the byte buffer is not an object of type T; reading it through a
// cast pointer would break the aliasing rules.
template <class T>
T load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void store(std::uint8_t* p, double v)
{
    T t;
    if constexpr (std::is_floating_point_v<T>) {
        t = static_cast<T>(v);
    } else {
        const double lo = static_cast<double>(std::numeric_limits<T>::min());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        // Converting an out-of-range double to an integer is undefined, so both ends are clamped
        // first, and NaN takes the minimum. The upper test must be >=, since for 64-bit types hi
        // has rounded up past the real maximum. Values in between lose their fraction towards
        // zero: 3.7 becomes 3.
        if (!(v >= lo))
            t = std::numeric_limits<T>::min();
        else if (v >= hi)
            t = std::numeric_limits<T>::max();
        else
            t = static_cast<T>(v);
    }
    std::memcpy(p, &t, sizeof t);
}
}  // namespace

void Sample::setDouble(double v)
{
    std::uint8_t* p = bytes_.data();
    switch (type_) {
    case kUInt8: store<std::uint8_t>(p, v); break;
    case kSInt8: store<std::int8_t>(p, v); break;
    case kUInt16: store<std::uint16_t>(p, v); break;
    case kSInt16: store<std::int16_t>(p, v); break;
    case kUInt32: store<std::uint32_t>(p, v); break;
    case kSInt32: store<std::int32_t>(p, v); break;
    case kFloat32: store<float>(p, v); break;
    case kFloat64: store<double>(p, v); break;
    case kUInt64: store<std::uint64_t>(p, v); break;
    case kSInt64: store<std::int64_t>(p, v); break;
    // A type without a case leaves the bytes as they were.
    default: break;
    }
}

double Sample::asDouble() const
{
    const std::uint8_t* p = bytes_.data();
    switch (type_) {
    case kUInt8: return load<std::uint8_t>(p);
    case kSInt8: return load<std::int8_t>(p);
    case kUInt16: return load<std::uint16_t>(p);
    case kSInt16: return load<std::int16_t>(p);
    case kUInt32: return load<std::uint32_t>(p);
    case kSInt32: return load<std::int32_t>(p);
    case kFloat32: return load<float>(p);
    case kFloat64: return load<double>(p);
    // Above 2^53 a 64-bit integer may be rounded here, so compareSamples reads those types
    // directly.
    case kUInt64: return static_cast<double>(load<std::uint64_t>(p));
    case kSInt64: return static_cast<double>(load<std::int64_t>(p));
    default: return 0;
    }
}

std::uint8_t Sample::as8() const
{
    const double v = asDouble();
    // Clamps and does not rescale: a 16-bit sample of 300 gives 255.
    return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

std::uint16_t Sample::as16() const
{
    const double v = asDouble();
    return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<std::uint16_t>(v);
}

namespace {
// Compares as the type itself: 64-bit integers would lose bits in a double.
int compareSamples(const Sample& a, const Sample& b)
{
    // Both samples are read as a's type, so callers must first check that the types match.
    if (a.dataType() == kUInt64) {
        const auto x = load<std::uint64_t>(a.bytes()), y = load<std::uint64_t>(b.bytes());
        return x < y ? -1 : x > y;
    }
    if (a.dataType() == kSInt64) {
        const auto x = load<std::int64_t>(a.bytes()), y = load<std::int64_t>(b.bytes());
        return x < y ? -1 : x > y;
    }
    const double x = a.asDouble(), y = b.asDouble();
    // A NaN on either side compares as equal, so takeMin and takeMax then keep the value they
    // have.
    return x < y ? -1 : x > y;
}
}  // namespace

void Sample::takeMin(const Sample& other)
{
    // A sample of another type is ignored without notice. Only the value is copied; channel and
    // bit count stay.
    if (other.type_ == type_ && compareSamples(other, *this) < 0)
        bytes_ = other.bytes_;
}

void Sample::takeMax(const Sample& other)
{
    if (other.type_ == type_ && compareSamples(other, *this) > 0)
        bytes_ = other.bytes_;
}

Pixel::Pixel(std::int32_t colorspace, std::uint16_t bands, std::int32_t dataType, const Sample* samples)
    : colorspace_(colorspace)
{
    try {
        samples_.reserve(bands);
        for (std::uint16_t i = 0; i < bands; ++i) {
            if (samples) {
                // Given samples are copied as they are; colorspace and dataType are not checked
                // against them.
                samples_.push_back(samples[i]);
                continue;
            }
            // Channel 0 means that the colorspace has no place for this band. RGB numbers its
            // bands 1 to 3, CMYK 4 to 7, and gray uses 8.
            std::int32_t channel = 0;
            switch (colorspace) {
            case kColorRGB: channel = i < 3 ? 1 + i : 0; break;
            case kColorCMYK: channel = i < 4 ? 4 + i : 0; break;
            case kColorGray: channel = i < 1 ? 8 : 0; break;
            case kColorThreeBands: channel = i < 3 ? 9 : 0; break;
            case kColorFourBands: channel = i < 4 ? 9 : 0; break;
            case kColorMultiband: channel = 9; break;
            default: break;
            }
            // A band without a channel becomes a default 8-bit sample whatever dataType says, so a
            // fourth band on a 16-bit RGB pixel makes dataType() return 0.
            samples_.push_back(channel ? Sample(dataType, channel) : Sample());
        }
    } catch (const std::bad_alloc&) {
        // Turns the allocation failure into the exception that carries a Status, which runPixdump
        // reports by its message.
        throw VODevoRirariviv(kAllocationFailed);
    }
}

// Returns the type shared by all the samples, or 0 when there are none or they differ.
std::int32_t Pixel::dataType() const
{
    if (samples_.empty())
        return 0;
    const std::int32_t t = samples_[0].dataType();
    for (const Sample& s : samples_)
        if (s.dataType() != t)
            return 0;
    return t;
}

std::uint32_t Pixel::bytesPerPixel() const
{
    std::uint32_t n = 0;
    for (const Sample& s : samples_)
        n += s.size();
    return n;
}

// Reports the first difference in the order type, colorspace, band count. Two pixels of mixed
// types both report type 0 and so pass the first test.
Status Pixel::compatible(const Pixel& other) const
{
    if (dataType() != other.dataType())
        return kMismatchDatatype;
    if (colorspace_ != other.colorspace_)
        return kMismatchColorspace;
    if (bandCount() != other.bandCount())
        return kMismatchBands;
    return 0;
}

void Pixel::setMinimum()
{
    for (Sample& s : samples_)
        s.setMinimum();
}

void Pixel::setMaximum()
{
    for (Sample& s : samples_)
        s.setMaximum();
}

void Pixel::setAll(double value)
{
    for (Sample& s : samples_)
        s.setDouble(value);
}

// Rounds -log2(m) to the nearest level: 1 gives 0, 0.25 gives 2, 2 gives -1, and 0.7 gives 1.
// INT32_MIN marks a magnification that is zero, negative or not finite; no valid one comes near
// it.
std::int32_t magnificationToLevel(double m)
{
    if (!(m > 0) || !std::isfinite(m))
        return INT32_MIN;
    return static_cast<std::int32_t>(std::floor(-(std::log10(m) / std::log10(2.0)) + 0.5));
}

double levelToMagnification(std::int32_t k) { return 1.0 / std::ldexp(1.0, k); }

// Divides by 2^k rounding up, so a partly covered last pixel still counts: 100 at level 3 is (99
// >> 3) + 1 = 13. Negative sizes mirror positive ones.
std::int64_t sizeAtLevel(std::int64_t n, std::int32_t k)
{
    if (n < 0)
        return -sizeAtLevel(-n, k);
    if (k <= 0)
        return k <= -62 || n > (INT64_MAX >> -k) ? (n ? INT64_MAX : 0) : n << -k;
    if (n == 0)
        return 0;
    return k >= 63 ? 1 : ((n - 1) >> k) + 1;
}

// Divides by 2^k rounding down, where sizeAtLevel rounds up. The two agree: 5 columns at level 1
// make 3, and the last column, 4, lands on 2.
std::int64_t positionAtLevel(std::int64_t x, std::int32_t k)
{
    if (k <= 0)
        return k <= -62 || x > (INT64_MAX >> -k) || x < (INT64_MIN >> -k) ? (x ? INT64_MAX : 0)
                                                                          : x * (std::int64_t{1} << -k);
    if (k >= 62)
        return x >= 0 ? 0 : -1;
    if (x >= 0)
        return x >> k;
    // Shifting the position by 2^k - 1 before mirroring makes negative values round down too: -3
    // at level 1 becomes -4, then 4 >> 1 = 2, giving -2.
    return -positionAtLevel(-(x - (std::int64_t{1} << k) + 1), k);
}

// Tells whether enlarging n to level k reaches 2^31 in magnitude. At level -1 the limit is 2^30;
// from level -31 down, any nonzero n exceeds it. Levels of 0 and above are never reported,
// whatever n is.
bool levelOverflows(std::int64_t n, std::int32_t k)
{
    if (k >= 0)
        return false;
    if (31 + k <= 0)
        return n != 0;
    const std::int64_t a = n < 0 ? -n : n;
    return a >= (std::int64_t{1} << (31 + k));
}

}  // namespace mrsid
