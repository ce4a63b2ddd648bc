/*
 * Scales an image by a fixed factor: the source is read at a nearby magnification and interpolated
 * the rest of the way. The kernel turns a source rectangle, held in one buffer or two stacked
 * ones, into output rows with a routine chosen by sample type and method. The filter picks a mode
 * per scene: strips passed through, a single strip, a sliding pair of strips, or one read per
 * output row. startDecode sets up the mode and a row cursor in source coordinates; decodeStripInto
 * advances it, so strips must be pulled in order, and finishDecode frees the buffers.
 */
#include "pixdump/decoder/mosaic_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mrsid {

struct ResampleKernel::Rows {
    const void* row[4];  // nearest uses row[0], linear rows 0 and 1, cubic all four
};

namespace {

std::int32_t clampIndex(double p, std::int32_t n)
{
    // Clamping happens in double, before the cast, so a huge position cannot overflow the index:
    // with n = 10, -0.7 gives 0 and 12.3 gives 9.
    const double t = std::trunc(p);
    return t < 0 ? 0 : t > n - 1 ? n - 1 : static_cast<std::int32_t>(t);
}

// The value range cubic results are clamped to (floats: from the smallest positive normal value).
template <class T>
constexpr double lowest()
{
    if constexpr (std::is_floating_point_v<T>)
        return std::numeric_limits<T>::min();
    else
        return std::numeric_limits<T>::lowest();
}

template <class T>
T store(double v)
{
    return static_cast<T>(v);  // integer types truncate toward zero
}

template <class T>
void nearestRow(void* out, std::int32_t count, const ResampleKernel::Rows& rows, std::int32_t n, double x0,
                double step, double)
{
    T* o = static_cast<T*>(out);
    const T* r = static_cast<const T*>(rows.row[0]);
    // Each position is computed afresh from x0 rather than summed, so rounding errors do not build
    // up along the row. x0 = 0.5 and step 2.5 take samples 0, 3 and 5.
    for (std::int32_t i = 0; i < count; ++i)
        o[i] = r[clampIndex(x0 + i * step, n)];
}

template <class T>
void linearRow(void* out, std::int32_t count, const ResampleKernel::Rows& rows, std::int32_t n, double x0,
               double step, double v)
{
    T* o = static_cast<T*>(out);
    const T* r0 = static_cast<const T*>(rows.row[0]);
    const T* r1 = static_cast<const T*>(rows.row[1]);
    for (std::int32_t i = 0; i < count; ++i) {
        const double p = x0 + i * step;
        const std::int32_t k = clampIndex(p, n);
        // The inner limit of INT32_MAX caps the index one below it, so adding 1 cannot overflow.
        // Past the edge both neighbours are the last sample: with n = 10, p = 9.25 blends sample 9
        // with itself.
        const std::int32_t k1 = std::max<std::int32_t>(0, std::min<std::int32_t>(clampIndex(p, INT32_MAX) + 1, n - 1));
        const double t = p - std::trunc(p);
        const double a = (1 - t) * double(r0[k]) + t * double(r0[k1]);
        const double b = (1 - t) * double(r1[k]) + t * double(r1[k1]);
        // Blends along each row first, then between the rows by v: 100 and 200 at t = 0.25 give a
        // = 125, and with b = 225 and v = 0.5 the result is 175.
        o[i] = store<T>((1 - v) * a + v * b);
    }
}

double cubic(double s0, double s1, double s2, double s3, double t)
{
    // The curve passes through the inner samples: t = 0 gives s1 and t = 1 gives s2, while s0 and
    // s3 shape the slopes. It can overshoot: 0, 255, 255, 0 at t = 0.5 gives 318.75.
    return s1 + t * (s2 - s0) + t * t * (2 * s0 - 2 * s1 + s2 - s3) + t * t * t * (s3 + s1 - s0 - s2);
}

template <class T>
void cubicRow(void* out, std::int32_t count, const ResampleKernel::Rows& rows, std::int32_t n, double x0,
              double step, double v)
{
    T* o = static_cast<T*>(out);
    for (std::int32_t i = 0; i < count; ++i) {
        const double p = x0 + i * step;
        const double base = std::trunc(p), t = p - base;
        double along[4];
        for (int q = 0; q < 4; ++q) {
            const T* r = static_cast<const T*>(rows.row[q]);
            along[q] = cubic(double(r[clampIndex(base - 1, n)]), double(r[clampIndex(base, n)]),
                             double(r[clampIndex(base + 1, n)]), double(r[clampIndex(base + 2, n)]), t);
        }
        const double value = cubic(along[0], along[1], along[2], along[3], v);
        // The clamp must come before the cast, as converting an out-of-range double to an integer
        // type is undefined in C++. An overshoot to 318.75 becomes 255 for 8-bit unsigned samples.
        o[i] = store<T>(std::clamp(value, lowest<T>(), double(std::numeric_limits<T>::max())));
    }
}

template <class T>
ResampleKernel::RowRoutine routineFor(int method)
{
    switch (method) {
    case ResampleKernel::kNearest: return nearestRow<T>;
    case ResampleKernel::kLinear: return linearRow<T>;
    case ResampleKernel::kCubic: return cubicRow<T>;
    default: return nullptr;
    }
}

}  // namespace

std::unique_ptr<ResampleKernel> ResampleKernel::make(const Pixel& pixel, int method)
{
    RowRoutine routine = nullptr;
    switch (pixel.dataType()) {
    case kUInt8: routine = routineFor<std::uint8_t>(method); break;
    case kSInt8: routine = routineFor<std::int8_t>(method); break;
    case kUInt16: routine = routineFor<std::uint16_t>(method); break;
    case kSInt16: routine = routineFor<std::int16_t>(method); break;
    case kUInt32: routine = routineFor<std::uint32_t>(method); break;
    case kSInt32: routine = routineFor<std::int32_t>(method); break;
    case kFloat32: routine = routineFor<float>(method); break;
    case kFloat64: routine = routineFor<double>(method); break;
    default: break;
    }
    // An unsupported sample type and an unknown method both end here, so callers must check for
    // null.
    if (!routine)
        return nullptr;
    return std::unique_ptr<ResampleKernel>(new ResampleKernel(method, routine));
}

bool ResampleKernel::sourceScene(PipelineStage& source, const Scene& s, Scene& out) const
{
    // Widens the scene by the kernel's reach and then outward to whole pixels. With a before_ of
    // -1 and an after_ of 2, x = 10.4 and width 5 would run from 9 to 18.
    const double x0 = std::floor(s.x() + before_), y0 = std::floor(s.y() + before_);
    const double x1 = std::ceil(s.rightEdge() + after_), y1 = std::ceil(s.bottomEdge() + after_);
    return source.clipScene(Scene(x0, y0, x1 - x0, y1 - y0, s.magnification()), out);
}

void ResampleKernel::resampleOne(const SceneBuffer& target, const SampleRect& targetRect, const SceneBuffer& source,
                                 const SampleRect& sourceRect, double xStart, double yStart, double xStep,
                                 double yStep) const
{
    resample(target, targetRect, source, nullptr, sourceRect, xStart, yStart, xStep, yStep);
}

void ResampleKernel::resampleTwo(const SceneBuffer& target, const SampleRect& targetRect,
                                 const SceneBuffer& current, const SceneBuffer& next, const SampleRect& sourceRect,
                                 double xStart, double yStart, double xStep, double yStep) const
{
    resample(target, targetRect, current, &next, sourceRect, xStart, yStart, xStep, yStep);
}

void ResampleKernel::resample(const SceneBuffer& target, const SampleRect& tr, const SceneBuffer& current,
                              const SceneBuffer* next, const SampleRect& sr, double xStart, double yStart,
                              double xStep, double yStep) const
{
    if (tr.width <= 0 || tr.height <= 0 || sr.width <= 0 || sr.height <= 0)
        return;
    // Index of the first row that lies in next: with 64 rows in current and sr.y = 0, row 70 is
    // row 6 of next. Without next the split equals the height, and since rows are clamped below
    // that, next is not dereferenced.
    const std::int32_t splitRow = next ? static_cast<std::int32_t>(current.windowHeight()) - sr.y : sr.height;
    for (std::uint16_t b = 0; b < target.bandCount(); ++b) {
        const std::size_t size = target.sampleSize(b);
        const std::size_t tStride = size * target.totalWidth();
        // Row i of the source rectangle, clamped into it; rows past the current buffer come from the next.
        auto sourceRow = [&](std::int32_t i) -> const void* {
            i = std::clamp(i, 0, sr.height - 1);
            const SceneBuffer& buf = i < splitRow ? current : *next;
            const std::int32_t row = i < splitRow ? sr.y + i : i - splitRow;
            return buf.bandWindow(b) + size * (std::size_t(sr.x) + std::size_t(buf.totalWidth()) * std::size_t(row));
        };
        double y = yStart;
        for (std::int32_t j = 0; j < tr.height; ++j, y += yStep) {
            const std::int32_t r = static_cast<std::int32_t>(std::clamp(std::trunc(y), 0.0, double(sr.height - 1)));
            Rows rows{};
            // Cubic needs one row above and two below. The other methods share one setup, in which
            // nearest ignores the second row; sourceRow repeats the edge row where neighbours run
            // out.
            if (method_ == kCubic)
                for (int q = 0; q < 4; ++q)
                    rows.row[q] = sourceRow(r - 1 + q);
            else
                rows.row[0] = sourceRow(r), rows.row[1] = sourceRow(r + 1);
            std::uint8_t* out = target.bandWindow(b) + tStride * std::size_t(tr.y + j) + size * std::size_t(tr.x);
            routine_(out, tr.width, rows, sr.width, xStart, xStep, y - std::trunc(y));
        }
    }
}

}  // namespace mrsid

namespace mrsid {

ResampleFilter::ResampleFilter(PipelineStage* source, double scale, double minMagnification,
                               double maxMagnification, bool ownsSource)
    : PipelineFilter(source, ownsSource), xScale_(scale), yScale_(scale), givenMin_(minMagnification),
      givenMax_(maxMagnification)
{
}

ResampleFilter::~ResampleFilter() = default;

Status ResampleFilter::open()
{
    if (const Status s = PipelineFilter::open())
        return s;
    PipelineStage& src = *source();
    if (const Status s = copyImageProperties(src))
        return s;
    if (!(xScale_ > 0 && yScale_ > 0))
        return 50203;
    // Rounding up keeps a partly covered last pixel: 1001 columns at 0.5 make 501. The range test
    // has to precede the casts to 32 bits.
    const double w = std::ceil(src.width() * xScale_), h = std::ceil(src.height() * yScale_);
    if (!(w >= 1 && h >= 1 && w <= UINT32_MAX && h <= UINT32_MAX))
        return 50203;
    if (const Status s = setSize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)))
        return s;
    if (const GeoPosition* g = src.geoPosition()) {
        GeoPosition geo(*g);
        // Fewer pixels over the same ground are each larger: a resolution of 2 at scale 0.5
        // becomes 4.
        geo.setResolution(g->xResolution() / xScale_, g->yResolution() / yScale_);
        geo.setRotation(g->xRotation() / xScale_, g->yRotation() / yScale_);
        if (const Status s = storeGeoPosition(geo))
            return s;
    }
    const double s = std::sqrt(xScale_ * yScale_);
    if (const Status st = setMagnificationRange(std::min(src.minMagnification() * s, givenMin_),
                                                std::max(src.maxMagnification() * s, givenMax_)))
        return st;
    kernel_ = ResampleKernel::make(pixelInfo(), ResampleKernel::kNearest);
    return kernel_ ? 0 : 50203;
}

Status ResampleFilter::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    double ew = 0, eh = 0;
    if (const Status s = RasterImage::extentAtMagnification(width(), m, ew))
        return s;
    if (const Status s = RasterImage::extentAtMagnification(height(), m, eh))
        return s;
    ew = std::ceil(ew), eh = std::ceil(eh);
    if (!(ew >= 0 && eh >= 0 && ew <= UINT32_MAX && eh <= UINT32_MAX))
        return kMagnificationOutOfRange;
    w = static_cast<std::uint32_t>(ew);
    h = static_cast<std::uint32_t>(eh);
    return 0;
}

Status ResampleFilter::chooseRead(const Scene& s, int& mode, double& xStep, double& yStep, Scene& sourceScene)
{
    PipelineStage& src = *source();
    const double sx = s.magnification() * xScale_, sy = s.magnification() * yScale_;
    const double m = std::sqrt(sx * sy);
    if (!(m > 0 && std::isfinite(m)))
        return 50232;
    int e = 0;
    // Picks the power of two nearest to m: 0.3 is 0.6 * 2^-1 and gives 0.25, while 0.4 is 0.8 *
    // 2^-1 and gives 0.5. After the source's limits are applied, the steps, in source pixels per
    // output pixel, make up the difference: 0.25 / 0.3 is about 0.83.
    const double f = std::frexp(m, &e);
    double mag = std::ldexp(1.0, f >= 0.75 ? e : e - 1);
    mag = std::clamp(mag, src.minMagnification(), src.maxMagnification());
    xStep = mag / sx;
    yStep = mag / sy;
    // A source with one fixed magnification cannot shrink the read itself. When an output pixel
    // spans more than 16 source pixels, for instance 5 by 5, rows are read singly, which can step
    // over source rows that no output row needs.
    if (src.minMagnification() == src.maxMagnification() && xStep * yStep > 16 && src.interpolationAllowed())
        mode = kRowByRow;
    else if (std::fabs(xStep - 1) < 1 / s.width() && std::fabs(yStep - 1) < 1 / s.height())
        mode = kPassThrough;
    else
        mode = kStrips;
    const Scene wanted(s.x() * xStep, s.y() * yStep, s.width() * xStep, s.height() * yStep, mag);
    if (!src.clipScene(wanted, sourceScene))
        return 50232;
    // Passed-through strips land in the window unshifted, so a clipped scene has to be resampled
    // instead, where the kernel repeats the edge.
    if (mode == kPassThrough && !(sourceScene == wanted))
        mode = kStrips;
    return 0;
}

std::int64_t ResampleFilter::sceneSizeInKB(const Scene& scene)
{
    int mode = 0;
    double xs = 0, ys = 0;
    Scene sourceScene;
    return chooseRead(scene, mode, xs, ys, sourceScene) ? 0 : source()->sceneSizeInKB(sourceScene);
}

bool ResampleFilter::clipScene(const Scene& in, Scene& out)
{
    int mode = 0;
    double xs = 0, ys = 0;
    Scene sourceScene;
    return chooseRead(in, mode, xs, ys, sourceScene) == 0 && PipelineStage::clipScene(in, out);
}

void ResampleFilter::dropHolders()
{
    current_ = Holder{};
    next_ = Holder{};
}

Status ResampleFilter::pullInto(Holder& holder)
{
    PipelineStage& src = *source();
    src.stripScene(holder.scene, sourceStrip_);
    holder.last = ++sourceStrip_ >= src.stripCount();
    const std::int32_t w = holder.scene.integerWidth(), h = holder.scene.integerHeight();
    if (w <= 0 || h <= 0)
        return kSceneTooLarge;
    try {
        // The buffer is kept while its size fits, which after the swap in decodeStripInto saves an
        // allocation per strip.
        if (!holder.buffer || holder.buffer->windowWidth() != std::uint32_t(w) ||
            holder.buffer->windowHeight() != std::uint32_t(h))
            holder.buffer = std::make_unique<SceneBuffer>(src.pixelInfo(), w, h, nullptr);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return src.pullStrip(*holder.buffer, holder.scene);
}

Status ResampleFilter::startDecode(const Scene& scene)
{
    if (const Status s = chooseRead(scene, mode_, xStep_, yStep_, sourceScene_))
        return s;
    rowCursor_ = sourceScene_.y();
    dropHolders();
    sourceStrip_ = 0;
    PipelineStage& src = *source();
    switch (mode_) {
    case kPassThrough:
        readScene_ = sourceScene_;
        break;
    case kRowByRow: {
        // The kernel's reach of a one-row scene: a column or row more on each side at most.
        const std::int32_t extra = kernel_->after() - kernel_->before() + 2;
        const std::int32_t w = static_cast<std::int32_t>(std::ceil(sourceScene_.width())) + extra, rows = extra;
        try {
            current_.buffer = std::make_unique<SceneBuffer>(src.pixelInfo(), w, rows, nullptr);
        } catch (const std::bad_alloc&) {
            return kAllocationFailed;
        }
        // No source read is begun here: each row makes its own readScene call, and reading_ stays
        // unset so that finishDecode ends nothing.
        return 0;
    }
    default:
        if (!kernel_->sourceScene(src, sourceScene_, readScene_))
            return 50232;
        break;
    }
    if (const Status s = src.beginRead(readScene_))
        return s;
    // From here on a failure leaves the read open, and finishDecode has to be called to end it.
    reading_ = true;
    if (mode_ == kPassThrough)
        return 0;
    if (const Status s = pullInto(current_))
        return s;
    if (current_.last) {
        // With no second strip next_ stays empty, and the two-buffer loop would dereference its
        // null buffer.
        mode_ = kSingleStrip;
        return 0;
    }
    return pullInto(next_);
}

Status ResampleFilter::decodeStripInto(SceneBuffer& window, const Scene&)
{
    PipelineStage& src = *source();
    const std::int32_t ww = static_cast<std::int32_t>(window.windowWidth());
    const std::int32_t wh = static_cast<std::int32_t>(window.windowHeight());
    // Distance from the left edge of the read, widened by the kernel's reach, to the first output
    // column.
    const double xStart = sourceScene_.x() - readScene_.x();
    switch (mode_) {
    case kPassThrough: {
        Scene strip;
        src.stripScene(strip, sourceStrip_++);
        return src.pullStrip(window, strip);
    }
    case kSingleStrip: {
        const SceneBuffer& a = *current_.buffer;
        kernel_->resampleOne(window, {0, 0, ww, wh}, a,
                             {0, 0, std::int32_t(a.windowWidth()), std::int32_t(a.windowHeight())}, xStart,
                             rowCursor_ - current_.scene.y(), xStep_, yStep_);
        rowCursor_ += wh * yStep_;
        return 0;
    }
    case kRowByRow:
        for (std::int32_t j = 0; j < wh; ++j, rowCursor_ += yStep_) {
            Scene rowScene;
            if (!kernel_->sourceScene(src, Scene(sourceScene_.x(), rowCursor_, sourceScene_.width(), 1,
                                                 sourceScene_.magnification()),
                                      rowScene))
                return 50232;
            SceneBuffer& holder = *current_.buffer;
            if (const Status s = src.readScene(rowScene, holder))
                return s;
            // The holder can be larger than this row's scene, so the source rectangle comes from
            // rowScene and leftover samples stay out of reach.
            kernel_->resampleOne(window, {0, j, ww, 1}, holder,
                                 {0, 0, rowScene.integerWidth(), rowScene.integerHeight()},
                                 sourceScene_.x() - rowScene.x(), rowCursor_ - rowScene.y(), xStep_, yStep_);
        }
        return 0;
    default: break;
    }
    const std::int32_t stripRows = src.stripHeight();
    std::int32_t done = 0;
    while (done < wh) {
        const SceneBuffer& a = *current_.buffer;
        const SceneBuffer& b = *next_.buffer;
        // Output rows past edge have to wait for the following strip, since the kernel may look up
        // to after() rows below.
        double edge = next_.scene.bottomEdge();
        if (next_.scene.integerHeight() == stripRows && !next_.last)
            edge -= kernel_->after();
        std::int32_t k = wh - done;
        if (!next_.last) {
            // Counts the output rows that start above edge: edge 128, cursor 100 and step 2.5 give
            // ceil(11.2) = 12, the last of them at 127.5.
            const double rows = std::ceil((edge - rowCursor_) / yStep_);
            k = static_cast<std::int32_t>(std::clamp(rows, 0.0, double(wh - done)));
        }
        kernel_->resampleTwo(window, {0, done, ww, k}, a, b,
                             {0, 0, std::int32_t(a.windowWidth()), std::int32_t(a.windowHeight() + b.windowHeight())},
                             xStart, rowCursor_ - current_.scene.y(), xStep_, yStep_);
        rowCursor_ += k * yStep_;
        done += k;
        // current_ is still needed while the kernel can reach above the top of next_.
        if (next_.last || !(rowCursor_ > next_.scene.y() + kernel_->before())) {
            if (k == 0 && done < wh)
                return kSceneTooLarge;  // no progress possible: the source strips do not cover the read
            continue;
        }
        // Moves the pair down by one strip; the old current_ buffer is refilled as the new next_.
        // With a large step k can be 0 on several passes in a row, each skipping a strip.
        std::swap(current_, next_);
        if (const Status s = pullInto(next_))
            return s;
    }
    return 0;
}

Status ResampleFilter::finishDecode()
{
    dropHolders();
    if (!reading_)
        return 0;
    // Reset before the call, so a repeated finishDecode does not end the read twice.
    reading_ = false;
    return source()->endRead();
}

}  // namespace mrsid
