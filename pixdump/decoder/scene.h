/*
 * Holds the geometry and sample values that describe an image region and its pixels. A Scene is a
 * rectangle in the pixel grid of its own magnification, and the free functions at the end carry
 * sizes and positions from full resolution to a level. A Pixel owns one Sample for each band, and
 * each Sample owns its bytes, so copies are independent. Type and colorspace codes travel as plain
 * integers, and codes outside the enums must be expected.
 */
#pragma once
// Value types every stage passes around: scenes, samples, pixels, data types, colorspaces,
// and the arithmetic between magnifications and resolution levels.
#include "pixdump/decoder/status.h"

#include <cstdint>
#include <vector>

namespace mrsid {

enum DataType : std::int32_t {
    kDataNone = 0,
    kUInt8 = 1,
    kSInt8 = 2,
    kUInt16 = 3,
    kSInt16 = 4,
    kUInt32 = 5,
    kSInt32 = 6,
    kFloat32 = 7,
    kFloat64 = 8,
    kUInt64 = 9,
    kSInt64 = 10,
};

// Selects the channel numbers that the Pixel constructor gives to its samples.
enum Colorspace : std::int32_t {
    kColorRGB = 1,
    kColorCMYK = 3,
    kColorGray = 4,
    kColorThreeBands = 6,
    kColorFourBands = 7,
    kColorMultiband = 8,
};

std::uint32_t dataTypeSize(std::int32_t type);
double dataTypeMinimum(std::int32_t type);
double dataTypeMaximum(std::int32_t type);

constexpr Status kUnsupportedDatatype = 50001;
constexpr Status kInvalidArgument = 50003;
constexpr Status kSceneTooLarge = 50012;
constexpr Status kEmptyScene = 50013;
constexpr Status kSceneOutOfRange = 50014;
constexpr Status kMagnificationOutOfRange = 50015;
constexpr Status kMismatchDatatype = 50016;
constexpr Status kMismatchColorspace = 50017;
constexpr Status kMismatchBands = 50018;
constexpr Status kSceneBufferSize = 50027;

class Scene {
public:
    Scene() = default;
    Scene(double x, double y, double width, double height, double magnification)
        : x_(x), y_(y), w_(width), h_(height), mag_(magnification) {}

    // Compares all five doubles exactly, magnification included, with no tolerance.
    bool operator==(const Scene& o) const = default;

    double x() const { return x_; }
    double y() const { return y_; }
    double width() const { return w_; }
    double height() const { return h_; }
    double magnification() const { return mag_; }
    double rightEdge() const { return x_ + w_; }
    double bottomEdge() const { return y_ + h_; }

    std::int32_t firstColumn() const;
    std::int32_t firstRow() const;
    std::int32_t integerWidth() const;
    std::int32_t integerHeight() const;
    // Inclusive: a scene at x 0 with width 10 ends at column 9. An empty scene ends one before its
    // first column.
    std::int32_t lastColumn() const { return firstColumn() + integerWidth() - 1; }
    std::int32_t lastRow() const { return firstRow() + integerHeight() - 1; }

    // Intersection with another scene; false (scene unchanged) when they do not overlap.
    bool intersect(const Scene& other);
    void translate(double dx, double dy) { x_ += dx; y_ += dy; }
    void round();

private:
    // The default magnification of -1 is no usable one; magnificationToLevel answers INT32_MIN for
    // it.
    double x_ = 0, y_ = 0, w_ = 0, h_ = 0, mag_ = -1.0;
};

class Sample {
public:
    Sample() = default;
    explicit Sample(std::int32_t type, std::int32_t channel = 9);
    virtual ~Sample() = default;
    Sample(const Sample&) = default;
    // Virtual, unlike operator=, so that a derived class can take part when assigned through a
    // base reference.
    virtual Sample& assign(const Sample& other) { return *this = other; }
    Sample& operator=(const Sample&) = default;

    std::int32_t dataType() const { return type_; }
    std::int32_t channel() const { return channel_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint32_t bits() const { return bits_; }
    // Changes only the recorded bit count; storage size, minimum and maximum still follow the
    // type.
    void setBits(std::uint32_t bits) { bits_ = bits; }
    const std::uint8_t* bytes() const { return bytes_.data(); }

    void setMinimum() { setDouble(dataTypeMinimum(type_)); }
    void setMaximum() { setDouble(dataTypeMaximum(type_)); }
    void setDouble(double v);
    double asDouble() const;
    std::uint8_t as8() const;
    std::uint16_t as16() const;
    float asFloat() const { return static_cast<float>(asDouble()); }
    void takeMin(const Sample& other);
    void takeMax(const Sample& other);

private:
    std::int32_t type_ = kUInt8;
    std::int32_t channel_ = 9;
    std::uint32_t bits_ = 8;
    // Its length must stay dataTypeSize(type_), because setDouble and asDouble access that many
    // bytes without a check. The default of one byte matches kUInt8.
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(1, 0);
};

class Pixel {
public:
    Pixel() = default;
    // When samples is given it must point to at least as many samples as bands, and dataType is
    // then unused.
    Pixel(std::int32_t colorspace, std::uint16_t bands, std::int32_t dataType, const Sample* samples = nullptr);
    virtual ~Pixel() = default;
    Pixel(const Pixel&) = default;
    Pixel& operator=(const Pixel&) = default;
    virtual Pixel& assign(const Pixel& other) { return *this = other; }

    std::int32_t colorspace() const { return colorspace_; }
    std::uint16_t bandCount() const { return static_cast<std::uint16_t>(samples_.size()); }
    std::int32_t dataType() const;
    // The index is not checked; it must be below bandCount().
    Sample& sample(std::size_t i) { return samples_[i]; }
    const Sample& sample(std::size_t i) const { return samples_[i]; }
    // Adds up the sample sizes without padding, so bands of different types are counted correctly.
    std::uint32_t bytesPerPixel() const;
    Status compatible(const Pixel& other) const;

    void setMinimum();
    void setMaximum();
    void setAll(double value);

private:
    std::int32_t colorspace_ = 0;
    std::vector<Sample> samples_;
};

std::int32_t magnificationToLevel(double magnification);
double levelToMagnification(std::int32_t level);
// Sizes round up and positions round down, so the two functions are not interchangeable.
std::int64_t sizeAtLevel(std::int64_t n, std::int32_t level);
std::int64_t positionAtLevel(std::int64_t x, std::int32_t level);
// Meant to be asked before a scaled value is narrowed to 32 bits, since sizeAtLevel and
// positionAtLevel work in 64.
bool levelOverflows(std::int64_t n, std::int32_t level);

}  // namespace mrsid
