/*
 * Shifts one image into the pixel grid of a larger one and delivers its overlap with each
 * requested strip. open takes over the source's properties but sets the larger size and a moved
 * origin. startDecode works out which strips the tile touches as two countdowns, and
 * decodeStripInto lowers them on each call, so strips must arrive in order. The source read begins
 * at the first touched strip and ends at the last, or in finishDecode if decoding stops earlier.
 */
#include "pixdump/decoder/mosaic_placement.h"

#include <cmath>
#include <cstring>

namespace mrsid {

TilePlacementFilter::TilePlacementFilter(PipelineStage* source, std::uint32_t mosaicWidth, std::uint32_t mosaicHeight,
                                         double xOffset, double yOffset, const Pixel* background,
                                         const Pixel* noData, bool ownsSource)
    : OwnExtentFilter(source, ownsSource), mosaicWidth_(mosaicWidth), mosaicHeight_(mosaicHeight), xOffset_(xOffset),
      yOffset_(yOffset)
{
    if (background)
        givenBackground_ = *background;
    if (noData)
        givenNoData_ = *noData;
}

TilePlacementFilter::~TilePlacementFilter() = default;

Status TilePlacementFilter::open()
{
    if (const Status s = PipelineFilter::open())
        return s;
    PipelineStage& src = *source();
    const Pixel& pixel = src.pixelInfo();
    const std::int32_t type = pixel.dataType();
    if (type != kUInt8 && type != kSInt8 && type != kUInt16 && type != kSInt16 && type != kFloat32)
        return 50201;
    const std::int32_t cs = pixel.colorspace();
    const std::uint16_t bands = pixel.bandCount();
    if (!((cs == kColorRGB && bands == 3) || (cs == kColorCMYK && bands == 4) || (cs == kColorGray && bands == 1) ||
          cs == kColorMultiband))
        return 50215;
    for (const auto* given : {&givenBackground_, &givenNoData_})
        if (*given)
            if (const Status s = (*given)->compatible(pixel))
                return s;
    if (const Status s = copyImageProperties(src))
        return s;
    if (const Status s = setSize(mosaicWidth_, mosaicHeight_))
        return s;
    if (const GeoPosition* g = src.geoPosition()) {
        GeoPosition geo(*g);
        // The origin steps back by the offset in ground units: x origin 1000, resolution 2 and
        // offset 100 give 800.
        geo.setOrigin(g->xOrigin() - g->xResolution() * xOffset_, g->yOrigin() - g->yResolution() * yOffset_);
        if (const Status s = storeGeoPosition(geo))
            return s;
    }
    if (const Status s = storeBackground(givenBackground_ ? &*givenBackground_ : nullptr))
        return s;
    if (const Status s = storeNoData(givenNoData_ ? &*givenNoData_ : nullptr))
        return s;
    // Without a given background the pixels outside the tile are left as they stand, so several
    // tiles can be drawn into one window.
    fill_ = givenBackground_.has_value();
    return scratch_ ? 0 : setScratchBuffer(nullptr);
}

Status TilePlacementFilter::setScratchBuffer(TileScratch* scratch)
{
    if (scratch) {
        // A lent scratch must outlive its use here. Dropping the owned one keeps the rule that an
        // existing ownScratch_ is what scratch_ points to, on which the early return below relies.
        scratch_ = scratch;
        ownScratch_.reset();
        return 0;
    }
    if (ownScratch_)
        return 0;
    try {
        ownScratch_ = std::make_unique<TileScratch>();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    scratch_ = ownScratch_.get();
    return 0;
}

bool TilePlacementFilter::localScene(const Scene& s, Scene& out)
{
    // Shifts are whole pixels at the scene's magnification, so the copy needs no interpolation:
    // offset 101 at 0.5 is 50.5 and rounds to 51.
    const Scene moved(s.x() - columnShift(s.magnification()), s.y() - rowShift(s.magnification()), s.width(),
                      s.height(), s.magnification());
    return source()->clipScene(moved, out);
}

std::int64_t TilePlacementFilter::sceneSizeInKB(const Scene& scene)
{
    Scene local;
    return localScene(scene, local) ? source()->sceneSizeInKB(local) : 0;
}

Status TilePlacementFilter::startDecode(const Scene& s)
{
    readOpen_ = false;
    active_ = localScene(s, local_) && local_.integerWidth() > 0 && local_.integerHeight() > 0;
    if (!active_)
        return 0;
    const double h = stripHeight();
    if (!(h >= 1))
        return kInvalidArgument;
    // f counts the scene's rows above the tile. With strips of 64 rows, f = 150 and a tile part
    // 100 high, first is 2 and last is floor(250 / 64) = 3. A remainder that rounds to zero rows
    // does not count as touched: a total of 256 gives 4, then 3.
    const double f = std::max(rowShift(s.magnification()) - s.y(), 0.0);
    double first = std::floor(f / h);
    if (std::floor(h * (first + 1) - f + 0.5) == 0)
        ++first;
    const double m = local_.height() + f;
    double last = std::floor(m / h);
    if (std::floor(m - h * last + 0.5) == 0)
        --last;
    if (!(last < INT32_MAX && first < INT32_MAX))
        return kSceneTooLarge;
    first_ = static_cast<std::int32_t>(first);
    last_ = static_cast<std::int32_t>(last);
    return 0;
}

Status TilePlacementFilter::decodeStripInto(SceneBuffer& window, const Scene& strip)
{
    if (fill_)
        if (const Status s = fillWithBackground(strip, window))
            return s;
    if (!active_)
        return 0;
    // Starting from 2 and 3, the calls see (2,3), (1,2), (0,1), (-1,0): b == 0 marks the first
    // touched strip and a == 0 the last. Counting before the returns below keeps the pair in step
    // with the strips.
    const std::int32_t b = first_--, a = last_--;
    if (!(b < 1 && a >= 0))
        return 0;
    PipelineStage& src = *source();
    const double mag = strip.magnification();
    Scene moved(strip.x() - columnShift(mag), strip.y() - rowShift(mag), strip.width(), strip.height(), mag);
    Scene piece(moved);
    if (!piece.intersect(local_))
        return 0;
    const std::int32_t rows = stripHeight();
    const std::int32_t pw = piece.integerWidth(), ph = piece.integerHeight();
    if (pw <= 0 || ph <= 0)
        return 0;
    if (b == 0) {
        // A tile that starts inside a strip has a short first piece, which gets a read of its own;
        // the rest is begun as a new read further down.
        if (const Status s = src.beginRead(ph == rows ? local_ : piece))
            return s;
        readOpen_ = true;
    }
    // Position and size are rounded separately, which can overshoot the window by one pixel. One
    // step back mends that, and a larger misfit is an error.
    double col = std::floor(piece.x() - moved.x() + 0.5), row = std::floor(piece.y() - moved.y() + 0.5);
    if (col + pw > window.windowWidth())
        --col;
    if (row + ph > window.windowHeight())
        --row;
    if (col < 0 || row < 0 || !window.windowFits(std::uint32_t(col), std::uint32_t(row), pw, ph))
        return kSceneBufferSize;
    SceneBuffer target(window, std::uint32_t(col), std::uint32_t(row), pw, ph);
    Status status = 0;
    if (const Pixel* noData = noDataPixel()) {
        const Pixel& pixel = src.pixelInfo();
        std::vector<void*> planes(pixel.bandCount());
        if (scratch_->bands.size() < planes.size())
            scratch_->bands = std::vector<GrowableBuffer>(planes.size());
        for (std::size_t i = 0; i < planes.size(); ++i) {
            const std::uint64_t bytes = std::uint64_t(pw) * std::uint64_t(ph) * pixel.sample(i).size();
            GrowableBuffer& buf = scratch_->bands[i];
            if (bytes > UINT32_MAX || !buf.resize(std::uint32_t(bytes)))
                return 50216;
            // The scratch may still hold samples of an earlier piece or tile.
            buf.fill(0);
            planes[i] = buf.data();
        }
        SceneBuffer decoded(pixel, pw, ph, planes.data());
        status = src.pullStrip(decoded, piece);
        if (!status)
            status = target.copyFrom(decoded, noData, tolerant_ ? mag : -1.0);
    } else {
        status = src.pullStrip(target, piece);
    }
    if (status)
        return status;
    if (a != 0 && b == 0 && ph < rows) {
        // Cleared before the call, so finishDecode does not end the same read again if this fails.
        readOpen_ = false;
        if (const Status s = src.endRead())
            return s;
        if (const Status s = src.beginRead(Scene(local_.x(), local_.y() + piece.height(), local_.width(),
                                                 local_.height() - piece.height(), mag)))
            return s;
        readOpen_ = true;
    } else if (a == 0) {
        readOpen_ = false;
        return src.endRead();
    }
    return 0;
}

Status TilePlacementFilter::finishDecode()
{
    if (!active_ || !readOpen_)
        return 0;
    readOpen_ = false;
    return source()->endRead();
}

}  // namespace mrsid
