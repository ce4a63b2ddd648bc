#pragma once
// Rescaling of a composite image's tile whose resolution differs from the composite's.
#include "pixdump/decoder/stage.h"

#include <memory>

namespace mrsid {

// A rectangle of whole samples inside a buffer's window.
struct SampleRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

class ResampleKernel {
public:
    enum Method { kNearest = 1, kLinear = 2, kCubic = 3 };
    // None for an unknown method or a data type without row routines (64-bit integers).
    static std::unique_ptr<ResampleKernel> make(const Pixel& pixel, int method);

    // Extra source rows and columns needed before (zero or negative) and after a sample position.
    int before() const { return before_; }
    int after() const { return after_; }

    // The source scene that covers the scene with the kernel's reach, clipped to the source.
    bool sourceScene(PipelineStage& source, const Scene& scene, Scene& out) const;

    // Fills the target rectangle from one source buffer: source row trunc(y), column steps along x.
    void resampleOne(const SceneBuffer& target, const SampleRect& targetRect, const SceneBuffer& source,
                     const SampleRect& sourceRect, double xStart, double yStart, double xStep, double yStep) const;
    // The same over two stacked buffers: source rows past the current buffer come from the next.
    void resampleTwo(const SceneBuffer& target, const SampleRect& targetRect, const SceneBuffer& current,
                     const SceneBuffer& next, const SampleRect& sourceRect, double xStart, double yStart,
                     double xStep, double yStep) const;

    struct Rows;  // the source rows a target row reads
    using RowRoutine = void (*)(void* out, std::int32_t count, const Rows& rows, std::int32_t n, double xStart,
                                double xStep, double v);

private:
    ResampleKernel(int method, RowRoutine routine) : method_(method), routine_(routine)
    {
        before_ = method == kCubic ? -1 : 0;
        after_ = method == kNearest ? 0 : method == kLinear ? 1 : 2;
    }
    void resample(const SceneBuffer& target, const SampleRect& targetRect, const SceneBuffer& current,
                  const SceneBuffer* next, const SampleRect& sourceRect, double xStart, double yStart,
                  double xStep, double yStep) const;

    int method_;
    RowRoutine routine_;
    int before_ = 0, after_ = 0;
};

// Rescales its source by x and y factors (nearest neighbour), choosing the source's nearest
// power-of-two magnification for each read.
class ResampleFilter : public PipelineFilter {
public:
    ResampleFilter(PipelineStage* source, double scale, double minMagnification, double maxMagnification,
                   bool ownsSource);
    ~ResampleFilter() override;
    void setScales(double x, double y)
    {
        xScale_ = x;
        yScale_ = y;
    }

    Status open() override;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override;
    std::int64_t sceneSizeInKB(const Scene& scene) override;
    bool clipScene(const Scene& in, Scene& out) override;
    Status startDecode(const Scene& scene) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status finishDecode() override;

    // How a read is served: 1 two source strips at a time, 2 source strips passed through,
    // 3 row by row from the source, 4 one source strip for the whole read.
    enum Mode { kStrips = 1, kPassThrough = 2, kRowByRow = 3, kSingleStrip = 4 };
    int mode() const { return mode_; }

private:
    struct Holder {
        Scene scene;
        std::unique_ptr<SceneBuffer> buffer;
        bool last = false;
    };
    Status chooseRead(const Scene& scene, int& mode, double& xStep, double& yStep, Scene& sourceScene);
    Status pullInto(Holder& holder);
    void dropHolders();

    double xScale_, yScale_;
    double givenMin_, givenMax_;
    int mode_ = kStrips;
    double xStep_ = 1, yStep_ = 1;
    Scene sourceScene_, readScene_;
    double rowCursor_ = 0;
    std::uint32_t sourceStrip_ = 0;
    bool reading_ = false;
    Holder current_, next_;
    std::unique_ptr<ResampleKernel> kernel_;
};

}  // namespace mrsid
