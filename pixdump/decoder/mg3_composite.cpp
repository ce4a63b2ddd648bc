/*
 * Presents the tiles of an MG3 store as one image by way of a mosaic filter. Opening lists the
 * tiles, settles the memory model and builds the mosaic, whose properties this source takes over.
 * openTile makes the image of a single tile, either native MG3 or an embedded MG2 stream, and
 * applies its stored geographic position. Size, position and decode calls go on to the mosaic and
 * are refused as invalid until open has created it.
 */
#include "pixdump/decoder/mg3_composite.h"

#include "pixdump/decoder/mg3_source.h"

#include <algorithm>
#include <new>

namespace mrsid {

MG3CompositeSource::MG3CompositeSource(MG3Store& store, std::int32_t memoryModel, std::int32_t streamUsage)
    : MrSIDSourceBase(memoryModel, streamUsage, false), store_(store)
{
    stripHeight_ = 64;
}

MG3CompositeSource::~MG3CompositeSource() = default;

// Changes memory model 1 to 2 when the MG3 tiles together are estimated at more than 0x10000000
// (268,435,456). Other models are left alone, and embedded MG2 tiles are not counted.
Status MG3CompositeSource::estimateCompositeMemory()
{
    if (memoryModel_ != 1)
        return 0;
    if (const Status s = store_.beginStreamAccess())
        return s;
    std::int64_t sum = 0;
    Status status = 0;
    for (const Tile& t : tiles_) {
        if (t.kind != kMG3Tile)
            continue;
        MG3ObjectHeader q;
        q.type = 1;
        q.id = t.id;
        MG3Object* tile = nullptr;
        MG3Object* data = nullptr;
        // Errors leave the loop instead of returning, so that endStreamAccess below still pairs
        // with the begin above. The first error then takes precedence over one from the end call.
        if ((status = store_.findObject(q, tile)) != 0)
            break;
        q.type = 4;
        if ((status = store_.findObject(q, data)) != 0)
            break;
        if (!tile || !data) {
            status = kMG3BadContext;
            break;
        }
        const std::int64_t e = estimateTileMemory(static_cast<const MG3TileObject*>(tile)->info,
                                                  static_cast<const MG3TileDataObject*>(data)->value);
        // On overflow the sum sticks at the largest value, which is above the limit and so leads
        // to the same choice.
        if (__builtin_add_overflow(sum, e, &sum))
            sum = INT64_MAX;
    }
    const Status end = store_.endStreamAccess();
    if (status || end)
        return status ? status : end;
    if (sum > 0x10000000)
        memoryModel_ = 2;
    return 0;
}

Status MG3CompositeSource::open()
{
    if (const Status s = RasterImage::open())
        return s;
    try {
        const std::vector<MG3TileEntry>& list = store_.tileList();
        // Cleared first, so opening again does not add the tiles a second time.
        tiles_.clear();
        tiles_.reserve(list.size());
        for (const MG3TileEntry& e : list) {
            if (e.kind != 2 && e.kind != 3)
                return kUnknownTileFormat;
            tiles_.push_back({e.id, e.kind == 2 ? kMG3Tile : kEmbeddedMG2, GeoPosition()});
        }
        // Has to come before tiles are opened, because they are given memoryModel_ when they are
        // made.
        if (const Status s = estimateCompositeMemory())
            return s;
        mosaic_ = std::make_unique<MosaicFilter>(&provider_, nullptr, true, true, false);
        if (const Status s = mosaic_->open())
            return s;
        mosaic_->setCopyMode(true);
        if (const Status s = copyImageProperties(*mosaic_))
            return s;
        if (const Status s = setStripHeight(64))
            return s;
        return geo_ ? geoPositionToMetadata(*geo_, *metadata_) : 0;
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
}

Status MG3CompositeSource::openMG3Tile(const Tile& t, std::unique_ptr<MrSIDSourceBase>& out)
{
    auto src = std::make_unique<MG3Source>(store_, t.id, nullptr, false, memoryModel_, streamUsage_);
    if (const Status s = src->open())
        return s;
    out = std::move(src);
    return 0;
}

// The embedded image is read through a duplicate of the store's stream, narrowed to the object's
// byte range, so it does not depend on the store's own stream access, which has ended by then.
Status MG3CompositeSource::openMG2Tile(const Tile& t, std::unique_ptr<MrSIDSourceBase>& out)
{
    if (const Status s = store_.beginStreamAccess())
        return s;
    MG3ObjectHeader q;
    q.type = 7;
    q.keyA = 0;
    q.keyB = 0;
    q.id = t.id;
    MG3Object* o = nullptr;
    const Status found = store_.findObject(q, o);
    const Status end = store_.endStreamAccess();
    if (found || end)
        return found ? found : end;
    // None, or several objects claiming the tile: there is no one image to read.
    if (!o)
        return kMG3BadContext;
    const auto& object = *static_cast<const MG3EmbeddedMG2Object*>(o);
    ByteStream* duplicate = store_.duplicateStream();
    if (!duplicate)
        return 1;
    auto sub = std::make_unique<SubStream>();
    if (const Status s = sub->init(duplicate, object.start, object.end, true)) {
        // After a failed init the duplicate is closed here by hand.
        closeStream(duplicate);
        return s;
    }
    // sub remains the owner while the source is being built, so an exception there does not leak
    // it. Ownership passes once the source exists: it is told that it owns the stream, then sub
    // lets go.
    auto src = std::make_unique<MG2Source>(sub.get(), nullptr, memoryModel_, streamUsage_);
    src->setOwnsStream(true);
    sub.release();
    if (const Status s = src->open())
        return s;
    out = std::move(src);
    return 0;
}

// Hands over image only when all steps have succeeded. Exceptions from the steps are turned into
// status codes here.
Status MG3CompositeSource::openTile(std::uint32_t k, std::unique_ptr<PipelineStage>& image)
{
    if (k >= tiles_.size())
        return kInvalidArgument;
    Tile& t = tiles_[k];
    try {
        std::unique_ptr<MrSIDSourceBase> src;
        if (const Status s = t.kind == kMG3Tile ? openMG3Tile(t, src) : openMG2Tile(t, src))
            return s;
        src->setInterruptSink(interruptSink());
        // The composite's level count grows to that of the deepest tile opened so far.
        levels_ = std::max(levels_, src->levelCount());
        if (const Status s = store_.beginStreamAccess())
            return s;
        bool present = false;
        MG3TileProperties props;
        // The lookup needs the tile's colour space, so the source must be open by now.
        const Status read =
            store_.readTileProperties(t.id, mg3ColourSpaceCode(src->pixelInfo().colorspace()), present, props);
        const Status end = store_.endStreamAccess();
        if (read || end)
            return read ? read : end;
        // A composite's tiles keep the stored sign of the y resolution.
        if (present && props.hasGeo())
            if (const Status s = src->setGeoPosition(
                    GeoPosition(props.geo[0], props.geo[1], props.geo[4], props.geo[5], 0, 0)))
                return s;
        // Kept in the tile list as well; a source without a position leaves the entry as it was.
        if (src->geoPosition())
            t.geo = *src->geoPosition();
        image = std::move(src);
        return 0;
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
}

Status MG3CompositeSource::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    return mosaic_ ? mosaic_->sizeAtMagnification(m, w, h) : kInvalidArgument;
}

Status MG3CompositeSource::positionAtMagnification(double v, double m, double& out)
{
    return mosaic_ ? mosaic_->positionAtMagnification(v, m, out) : kInvalidArgument;
}

Status MG3CompositeSource::extentAtMagnification(double v, double m, double& out)
{
    return mosaic_ ? mosaic_->extentAtMagnification(v, m, out) : kInvalidArgument;
}

// Before the mosaic exists the height is just stored and the call succeeds.
Status MG3CompositeSource::setStripHeight(std::int32_t rows)
{
    stripHeight_ = rows;
    return mosaic_ ? mosaic_->setStripHeight(rows) : 0;
}

Status MG3CompositeSource::decodeStripInto(SceneBuffer& window, const Scene& strip)
{
    return mosaic_ ? mosaic_->pullStrip(window, strip) : kInvalidArgument;
}

Status MG3CompositeSource::startDecode(const Scene& scene)
{
    return mosaic_ ? mosaic_->beginRead(scene) : kInvalidArgument;
}

// With no mosaic there is nothing to end, so unlike startDecode this reports success.
Status MG3CompositeSource::finishDecode() { return mosaic_ ? mosaic_->endRead() : 0; }

}  // namespace mrsid
