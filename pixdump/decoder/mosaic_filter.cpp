/*
 * Joins georeferenced tiles into one image. open() visits the tiles in order, one open at a time,
 * copies what is needed later into info_ and the spatial index, and derives the mosaic's extent,
 * resolution and magnification range. Decoding looks up the tiles under a strip, paints the
 * background, and lets the tiles write over it. A tile's stage is built on first use and stays in
 * held_, with a counter of the strips left in its read, until a strip passes without a read
 * running on it. open() must have succeeded before any scene is decoded.
 */
#include "pixdump/decoder/mosaic_filter.h"

#include "pixdump/decoder/mosaic_resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace mrsid {

namespace {

constexpr std::int32_t kTagInputName = 102, kTagInputFileSize = 106;
// Beyond this a side no longer fits the scenes' 32-bit pixel counts.
constexpr double kLargestSide = 2147483647.0;

// Within 1% of a power of two: the binary mantissa, doubled below 0.75, near 1.
bool nearPowerOfTwo(double scale)
{
    int e = 0;
    double m = std::frexp(scale, &e);
    // frexp gives a mantissa from 0.5 up to 1, so values just above a power of two land near 0.5
    // and are doubled. 4.02 gives 0.5025 and then 1.005, 3.98 gives 0.995, and both pass; 3 gives
    // 0.75 and fails.
    if (m < 0.75)
        m *= 2;
    return std::fabs(m - 1) <= 0.01;
}

}  // namespace

MosaicFilter::MosaicFilter(MosaicTileProvider* provider, const Pixel* background, bool exactScale,
                           bool mixedResolution, bool ownsProvider)
    : OwnExtentFilter(nullptr, false), provider_(provider), ownsProvider_(ownsProvider), exactScale_(exactScale),
      mixedResolution_(mixedResolution)
{
    try {
        if (background)
            givenBackground_ = *background;
    } catch (const std::bad_alloc&) {
        // The destructor does not run after a throw from here, so the provider then still belongs
        // to the caller, whatever ownsProvider says.
        throw VODevoRirariviv(kAllocationFailed);
    }
}

MosaicFilter::~MosaicFilter()
{
    // Walks a copy because release removes the entry from held_. The provider goes last, since
    // release hands the images back to it.
    for (const std::uint32_t k : std::vector<std::uint32_t>(held_))
        release(k);
    if (ownsProvider_)
        delete provider_;
}

// Takes over one tile's properties during open(). Tile 0 must come first: it sets the pixel type,
// background and axis directions that later tiles are compared with.
Status MosaicFilter::gatherTile(std::uint32_t k, PipelineStage& tile, std::string& names, std::uint64_t& fileSizes)
{
    const GeoPosition* g = tile.geoPosition();
    if (!g)
        return kFilterInvalidArgument;
    // Held by value, because the tile is closed as soon as this method returns.
    TileInfo& t = info_[k];
    t.width = tile.width();
    t.height = tile.height();
    t.minMag = tile.minMagnification();
    t.maxMag = tile.maxMagnification();
    // Band 0 stands for the whole tile; a pixel without bands counts as 0.
    t.minSample = tile.minimumPixel().bandCount() ? tile.minimumPixel().sample(0).asDouble() : 0;
    t.maxSample = tile.maximumPixel().bandCount() ? tile.maximumPixel().sample(0).asDouble() : 0;
    t.geo = *g;
    if (tile.noDataPixel())
        t.noData = *tile.noDataPixel();
    const std::int64_t size = tile.encodedSize();
    if (size > 0)
        encodedSize_ += static_cast<std::uint64_t>(size);
    // One tile that forbids interpolation forbids it for the mosaic.
    interpolationAllowed_ = interpolationAllowed_ && tile.interpolationAllowed();
    if (MetadataStore* md = tile.metadata()) {
        std::string name;
        if (md->getText(kTagInputName, name) == 0) {
            names += name;
            if (k + 1 < info_.size())
                names += ", ";
        }
        const MetadataRecord* r = nullptr;
        if (md->find(kTagInputFileSize, r) == 0 && r->isScalar() && r->type() != kMetaAscii) {
            const double v = r->valueAsDouble(0);
            // The upper bound lies below 2^64, about 1.845e19, so the conversion is defined; a NaN
            // fails the comparison too.
            if (v > 0 && v < 1.8e19)
                fileSizes += static_cast<std::uint64_t>(v);
        }
    }

    const double xr = g->xResolution(), yr = g->yResolution();
    // Later steps divide by the resolution, so zero, infinite and NaN values end here.
    if (!(std::isfinite(xr) && xr != 0))
        return kIncompatibleXResolutions;
    if (!(std::isfinite(yr) && yr != 0))
        return kIncompatibleYResolutions;
    if (k == 0) {
        if (const Status s = copyImageProperties(tile))
            return s;
        fillPixel_ = backgroundFillPixel();
        // The caller's background wins, then the first tile's, then the fill pixel. The fill pixel
        // also serves as no-data value for tiles that have none.
        const Pixel* bg = givenBackground_ ? &*givenBackground_ : tile.backgroundPixel();
        if (const Status s = storeBackground(bg ? bg : &fillPixel_))
            return s;
        xSign_ = xr < 0 ? -1 : 1;
        ySign_ = yr < 0 ? -1 : 1;
        // Until open() has seen the last tile, geo_ holds magnitudes only; the signs wait in
        // xSign_ and ySign_.
        geo_->setResolution(std::fabs(xr), std::fabs(yr));
    } else {
        if (const Status s = pixel_.compatible(tile.pixelInfo()))
            return s;
        if ((xr < 0) != (xSign_ < 0))
            return kIncompatibleXResolutions;
        if ((yr < 0) != (ySign_ < 0))
            return kIncompatibleYResolutions;
        // The finest resolution wins, separately for x and y: tiles of 2.0 and 0.5 units per pixel
        // give a mosaic of 0.5. Without mixed resolutions the first tile's value stays.
        if (mixedResolution_)
            geo_->setResolution(std::min(geo_->xResolution(), std::fabs(xr)),
                                std::min(geo_->yResolution(), std::fabs(yr)));
    }
    const double x0 = g->xOrigin(), y0 = g->yOrigin();
    const double x1 = x0 + t.width * xr, y1 = y0 + t.height * yr;
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
        return kFilterInvalidArgument;
    // The corners are sorted because a resolution may be negative. An origin of 100 with 50 rows
    // of -2 reaches down to 0 and is stored as 0 to 100.
    t.footprint = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    return index_->insert(t.footprint, k);
}

// Both ratios are tile pixel size over mosaic pixel size. Which test applies depends on the two
// flags; with both set, no scale is refused.
Status MosaicFilter::checkScales(const TileInfo& t, double& minMag, double& maxMag) const
{
    const double sx = std::fabs(t.geo.xResolution() / geo_->xResolution());
    const double sy = std::fabs(t.geo.yResolution() / geo_->yResolution());
    if (!mixedResolution_) {
        if (exactScale_) {
            // Only the proportion of x to y counts here, and it may shift the tile's far edge by
            // less than one pixel. With width 1000, sx = 1 and sy = 1.0005 the shift is about 0.5,
            // which passes.
            if (std::fabs(t.width * sx / sy - t.width) >= 1)
                return kIncompatibleXResolutions;
            if (std::fabs(t.height * sy / sx - t.height) >= 1)
                return kIncompatibleYResolutions;
        } else {
            if (std::fabs(sx - 1) > 1e-9)
                return kIncompatibleXResolutions;
            if (std::fabs(sy - 1) > 1e-9)
                return kIncompatibleYResolutions;
        }
    } else if (!exactScale_) {
        // Here a tile may differ only by a near power of two, and by exactly the same factor in
        // both directions.
        if (!nearPowerOfTwo(sx))
            return kXResolutionNotScalable;
        if (!nearPowerOfTwo(sy))
            return kYResolutionNotScalable;
        if (sx != sy)
            return kIncompatibleXResolutions;
    }
    const double s = std::sqrt(sx * sy);
    minMag = std::min(minMag, t.minMag / s);
    maxMag = std::max(maxMag, s * t.maxMag);
    return 0;
}

Status MosaicFilter::open()
{
    if (!provider_)
        return kFilterInvalidArgument;
    const std::uint32_t n = provider_->tileCount();
    if (n == 0)
        return kFilterInvalidArgument;
    // The base was constructed with a null stage, so kInvalidArgument from its open does not count
    // as a failure; other errors do.
    if (const Status s = PipelineFilter::open(); s != 0 && s != kInvalidArgument)
        return s;
    try {
        index_ = std::make_unique<MosaicTileIndex>();
        info_.assign(n, TileInfo{});
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    std::string names;
    std::uint64_t fileSizes = 0;
    try {
        for (std::uint32_t k = 0; k < n; ++k) {
            std::unique_ptr<PipelineStage> tile;
            if (const Status s = provider_->openTile(k, tile))
                return s;
            if (!tile)
                return kFilterInvalidArgument;
            const Status s = gatherTile(k, *tile, names, fileSizes);
            // The tile goes back to the provider before the status is looked at, so a rejected
            // tile is returned as well.
            provider_->closeTile(k, std::move(tile));
            if (s)
                return s;
        }
        if (!names.empty())
            if (const Status s = metadata_->setText(kTagInputName, names))
                return s;
        if (fileSizes != 0)
            if (const Status s = metadata_->setScalar(kTagInputFileSize, kMetaFloat64, double(fileSizes)))
                return s;
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }

    const IndexRect u = index_->bounds();
    const double xRes = geo_->xResolution(), yRes = geo_->yResolution();
    // Rounds to the nearest pixel: an extent of 1000.4 pixels gives 1000. The range test below is
    // negated as a whole so that a NaN is refused too, and it keeps the later casts to 32 bits in
    // range.
    const double w = std::floor((u.xMax - u.xMin) / xRes + 0.5), h = std::floor((u.yMax - u.yMin) / yRes + 0.5);
    // Tiles spread too far for one image, or of no extent at all.
    if (!(w >= 1 && w <= kLargestSide && h >= 1 && h <= kLargestSide))
        return kFilterInvalidArgument;
    // Puts the axis signs back on the magnitudes collected from the tiles.
    const GeoPosition geo(u.xMin, u.yMax, xSign_ * xRes, ySign_ * yRes, 0, 0, geo_->wkt());
    if (const Status s = setGeoPosition(geo))
        return s;
    if (const Status s = setSize(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)))
        return s;

    // Both limits start at 1, so the range contains magnification 1 whatever the tiles report.
    double minMag = 1.0, maxMag = 1.0, lo = info_[0].minSample, hi = info_[0].maxSample;
    for (const TileInfo& t : info_) {
        if (const Status s = checkScales(t, minMag, maxMag))
            return s;
        lo = std::min(lo, t.minSample);
        hi = std::max(hi, t.maxSample);
    }
    if (const Status s = setMagnificationRange(minMag, maxMag))
        return s;
    try {
        Pixel minimum(pixel_), maximum(pixel_);
        const std::int32_t type = pixel_.dataType();
        if (type >= kUInt8 && type <= kFloat64) {
            minimum.setAll(lo);
            maximum.setAll(hi);
        }
        if (const Status s = setMinMaxPixels(minimum, maximum))
            return s;
        tiles_.clear();
        tiles_.resize(n);
        // One scratch buffer serves the placement stages of all tiles, so their strips must be
        // pulled one after another.
        scratch_.bands = std::vector<GrowableBuffer>(pixel_.bandCount());
        // The reservation is capped, so held_ may still have to grow later; stageOf handles a
        // failure of that.
        held_.reserve(std::min<std::uint32_t>(n, 1024));
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return 0;
}

// Returns the tile's ready stage or builds it: the image from the provider, a resampler where
// needed, then the placement on the mosaic's canvas. An image that is already open is reused.
Status MosaicFilter::stageOf(std::uint32_t k, PipelineStage*& stage)
{
    TileState& t = tiles_[k];
    if (t.stage) {
        stage = t.stage.get();
        return 0;
    }
    if (!t.image) {
        if (const Status s = provider_->openTile(k, t.image))
            return s;
        if (!t.image)
            return kFilterInvalidArgument;
        try {
            // Listed before anything is built on it, because release and the destructor find open
            // images through held_. If the entry cannot be stored, the image goes back at once.
            held_.push_back(k);
        } catch (const std::bad_alloc&) {
            provider_->closeTile(k, std::move(t.image));
            return kAllocationFailed;
        }
    }
    const TileInfo& info = info_[k];
    const GeoPosition& g = *geo_;
    const double gx = info.geo.xResolution() / g.xResolution(), gy = info.geo.yResolution() / g.yResolution();
    try {
        std::unique_ptr<PipelineStage> resampled;
        PipelineStage* under = t.image.get();
        // A tile at the mosaic's own scale is still resampled when its magnification range
        // differs, so that its stage offers the mosaic's range.
        if (gx != 1 || gy != 1 || info.minMag != minMag_ || info.maxMag != maxMag_) {
            auto r = std::make_unique<ResampleFilter>(under, gx, minMag_, maxMag_, false);
            r->setScales(gx, gy);
            if (const Status s = r->open())
                return s;
            resampled = std::move(r);
            under = resampled.get();
        }
        // The tile's offset in mosaic pixels at magnification 1: an origin of 300 in a mosaic
        // starting at 100 with 0.5 units per pixel gives 400.
        const double dx = (info.geo.xOrigin() - g.xOrigin()) / g.xResolution();
        const double dy = (info.geo.yOrigin() - g.yOrigin()) / g.yResolution();
        auto placed = std::make_unique<TilePlacementFilter>(under, width_, height_, dx, dy, nullptr,
                                                            info.noData ? &*info.noData : &fillPixel_,
                                                            resampled != nullptr);
        // Let go only once the placement stage exists, so that a failed allocation for that stage
        // still frees the resampler.
        resampled.release();
        if (const Status s = placed->setScratchBuffer(&scratch_))
            return s;
        if (const Status s = placed->open())
            return s;
        t.stage = std::move(placed);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    // Below 1 means that no read is under way, so the next strip that meets the tile begins one.
    t.counter = -1;
    stage = t.stage.get();
    return 0;
}

void MosaicFilter::release(std::uint32_t k)
{
    TileState& t = tiles_[k];
    // The stage goes first because it may read directly from the image that is returned next.
    t.stage.reset();
    t.counter = -1;
    if (t.image)
        provider_->closeTile(k, std::move(t.image));
    held_.erase(std::remove(held_.begin(), held_.end(), k), held_.end());
}

// Turns the scene into map coordinates and asks the index. At magnification 0.5 and 2 units per
// pixel, x = 100 lies 100 / 0.5 * 2 = 400 units from the origin.
Status MosaicFilter::tilesUnder(const Scene& scene, std::vector<std::uint32_t>& out) const
{
    const GeoPosition& g = *geo_;
    const double m = scene.magnification();
    const double xa = g.xOrigin() + scene.x() / m * g.xResolution();
    const double xb = g.xOrigin() + scene.rightEdge() / m * g.xResolution();
    const double ya = g.yOrigin() + scene.y() / m * g.yResolution();
    const double yb = g.yOrigin() + scene.bottomEdge() / m * g.yResolution();
    out.clear();
    const Status s = index_->search({std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb)},
                                    [&](std::uint32_t k) {
                                        out.push_back(k);
                                        return Status{0};
                                    });
    if (s)
        return s;
    // A tile whose read is under way gets every strip of it, whatever rounding says.
    for (const std::uint32_t k : held_)
        if (tiles_[k].counter > 0)
            out.push_back(k);
    // Tiles under way may have been found by the index as well, so duplicates are removed.
    // Ascending order also decides overlaps: the tile with the higher number is written later.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return 0;
}

// Works out the scene with which a tile's read begins, in mosaic pixels at the strip's
// magnification, or returns false when the tile has nothing to give to this strip.
bool MosaicFilter::partOf(std::uint32_t k, const Scene& strip, double readBottom, Scene& part) const
{
    const TileInfo& info = info_[k];
    if (info.width == 0 || info.height == 0)
        return false;
    const GeoPosition& g = *geo_;
    const double m = strip.magnification();
    const double c0 = (info.footprint.xMin - g.xOrigin()) / g.xResolution() * m;
    const double c1 = (info.footprint.xMax - g.xOrigin()) / g.xResolution() * m;
    const double r0 = (info.footprint.yMin - g.yOrigin()) / g.yResolution() * m;
    const double r1 = (info.footprint.yMax - g.yOrigin()) / g.yResolution() * m;
    const double left = std::min(c0, c1), right = std::max(c0, c1), top = std::min(r0, r1);
    // Rounded up to a whole row but not past the end of the read. A tile ending at row 50.3 gives
    // 51, so a strip starting at row 40 opens a part 11 rows high, while one starting at row 51 is
    // refused.
    const double bottom = std::min(std::ceil(std::max(r0, r1)), readBottom);
    if (!(left < strip.rightEdge() && right > strip.x() && top < strip.bottomEdge() && bottom - strip.y() >= 1))
        return false;
    // From the strip down to the tile's bottom edge, so the tile's strips are the mosaic's.
    part = Scene(strip.x(), strip.y(), strip.width(), bottom - strip.y(), m);
    return true;
}

Status MosaicFilter::decodeStripInto(SceneBuffer& window, const Scene& strip)
{
    if (!index_)
        return kInvalidArgument;
    try {
        if (const Status s = tilesUnder(strip, hits_))
            return s;
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    // Must come before the tiles, which write into the same window and leave gaps between them.
    if (const Status s = fillWithBackground(strip, window))
        return s;
    // The bottom of the whole read, when one is stored, so that a tile's read spans its later
    // strips as well.
    const double readBottom = storedScene() ? storedScene()->bottomEdge() : strip.bottomEdge();
    for (const std::uint32_t k : hits_) {
        TileState& t = tiles_[k];
        Scene part;
        // A tile that only touches the strip is not opened for it.
        if (t.counter < 1 && !partOf(k, strip, readBottom, part))
            continue;
        PipelineStage* stage = nullptr;
        if (const Status s = stageOf(k, stage))
            return s;
        if (t.counter < 1) {
            // Strip height and copy mode are set before beginRead, so the tile's strips follow the
            // mosaic's. The cast holds because stageOf builds no other kind of stage.
            if (const Status s = stage->setStripHeight(stripHeight_))
                return s;
            static_cast<TilePlacementFilter*>(stage)->setTolerantCopy(copyMode_);
            if (const Status s = stage->beginRead(part))
                return s;
            t.counter = static_cast<std::int32_t>(std::min<std::uint32_t>(stage->stripCount(), INT32_MAX));
        }
        if (const Status s = stage->pullStrip(window, strip))
            return s;
    }
    // Counts down once per strip; tilesUnder adds the running tiles to the hits, so each was also
    // pulled once. A count of 3 reaches 0 on the third strip and ends the read. The stage then
    // survives until the next strip, which either starts a new read on it or takes the count to -1
    // and releases it. The loop walks a copy because release changes held_.
    for (const std::uint32_t k : std::vector<std::uint32_t>(held_)) {
        TileState& t = tiles_[k];
        if (--t.counter == 0) {
            if (const Status s = t.stage->endRead())
                return s;
        } else if (t.counter < 0) {
            release(k);
        }
    }
    return 0;
}

// Ends the reads still running, carries on past an error and returns the first one. The stages
// stay held with a count of 0, ready for the next decode or for release by it.
Status MosaicFilter::finishDecode()
{
    Status first = 0;
    for (const std::uint32_t k : held_) {
        TileState& t = tiles_[k];
        if (t.stage && t.counter > 0) {
            const Status s = t.stage->endRead();
            if (!first)
                first = s;
            t.counter = 0;
        }
    }
    return first;
}

std::int64_t MosaicFilter::sceneSizeInKB(const Scene& scene)
{
    // Serves both as the upper limit of the estimate and as the answer when the tile search fails.
    const std::int64_t own = PipelineStage::sceneSizeInKB(scene);
    std::vector<std::uint32_t> hits;
    std::int64_t sum = 0;
    try {
        if (tilesUnder(scene, hits))
            return own;
    } catch (const std::bad_alloc&) {
        return own;
    }
    for (const std::uint32_t k : hits) {
        // Remembers whether the stage was there before, so that only tiles opened for this
        // estimate are closed again and a running read is left alone.
        const bool lent = tiles_[k].stage != nullptr;
        PipelineStage* stage = nullptr;
        if (stageOf(k, stage) == 0)
            sum += std::max<std::int64_t>(stage->sceneSizeInKB(scene), 0);
        if (!lent && tiles_[k].counter < 0)
            release(k);
    }
    return std::min(own, sum);
}

}  // namespace mrsid
