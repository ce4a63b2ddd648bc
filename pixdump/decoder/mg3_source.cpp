/*
 * Serves one tile of an MG3 store as a raster image that can be read by scene and magnification.
 * Opening reads the tile object and sets size, pixel type, metadata and georeferencing without
 * indexing the coded data. The first startDecode() then builds a decode context from the tile's
 * data object, plus a tile decoder, and later reads reuse both. Each read runs startDecode(),
 * decodeStripInto() for its strips, then finishDecode(): the first fixes a region in tile
 * coordinates and a synthesis for it, the second pulls rows and stores them clamped, the third
 * drops the state of that read.
 */
#include "pixdump/decoder/mg3_source.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace mrsid {

// --- descriptor --------------------------------------------------------------------------------

Status MG3TileDescriptor::load()
{
    // A descriptor loads once, even if that load fails, because the flag is set before the store
    // is touched. MG3Source::open() makes a new descriptor for each attempt.
    if (loaded_)
        return kMG3BadContext;
    loaded_ = true;
    if (const Status s = store_.beginStreamAccess())
        return s;
    Status s = 0;
    MG3ObjectHeader q;
    q.type = 1;
    q.id = id_;
    MG3Object* o = nullptr;
    s = store_.findObject(q, o);
    // A search can succeed without finding an object; that becomes an error here, so the cast
    // below works on a real one.
    if (!s && !o)
        s = kMG3BadContext;
    if (!s) {
        tile_ = static_cast<const MG3TileObject*>(o);
        info_ = tile_->info;
        s = store_.readTileProperties(id_, info_.colourSpace, hasProps_, props_);
    }
    // Ends the access begun above even after a failed search or property read. The earlier error
    // takes precedence over one from ending the access.
    const Status e = store_.endStreamAccess();
    if (s || e)
        return s ? s : e;
    // The corners of the valid rectangle are inclusive, hence the + 1: x0 = 10 and x1 = 109 give a
    // width of 100.
    width_ = cropped() ? static_cast<std::uint32_t>(info_.valid.x1 - info_.valid.x0 + 1) : info_.width;
    height_ = cropped() ? static_cast<std::uint32_t>(info_.valid.y1 - info_.valid.y0 + 1) : info_.height;
    return 0;
}

// readMG3TileInfo() starts the valid rectangle as the whole full-size tile, so this is true only
// once the rectangle has been changed from that.
bool MG3TileDescriptor::cropped() const
{
    return info_.valid != MG3Rect{0, 0, std::int64_t{info_.width} - 1, std::int64_t{info_.height} - 1};
}

// A cropped tile's valid rectangle is measured at levelOffset, so only the levels from there on
// count: 5 levels with an offset of 2 leave 3.
std::int32_t MG3TileDescriptor::levelCount() const
{
    return cropped() ? info_.levels - info_.levelOffset : info_.levels;
}

// Writes w and h only after both sides pass, so a failed call leaves them as they were. The 32-bit
// check matters for negative levels, which enlarge.
Status MG3TileDescriptor::regionSizeAtLevel(std::int32_t level, std::uint32_t& w, std::uint32_t& h) const
{
    if (levelOverflows(width_, level) || levelOverflows(height_, level))
        return kMG3IntegerOverflow;
    const std::int64_t sw = sizeAtLevel(width_, level), sh = sizeAtLevel(height_, level);
    if (sw > 0xffffffffll || sh > 0xffffffffll)
        return kMG3IntegerOverflow;
    w = static_cast<std::uint32_t>(sw);
    h = static_cast<std::uint32_t>(sh);
    return 0;
}

// --- decode context ----------------------------------------------------------------------------

MG3DecodeContext::~MG3DecodeContext()
{
    // The coded data was created on *stream_, so it is released while that stream is still open.
    // The stream is null if open() failed before duplicating it.
    data_.reset();
    if (stream_)
        closeStream(stream_);
}

// Finds the data object that shares the tile's id, completes a private copy of the tile info from
// it, and indexes the coded data over a stream of its own.
Status MG3DecodeContext::open()
{
    if (const Status s = store_.beginStreamAccess())
        return s;
    MG3ObjectHeader q;
    q.type = 4;
    q.id = descriptor_.id();
    MG3Object* o = nullptr;
    Status s = store_.findObject(q, o);
    if (!s && !o)
        s = kMG3BadContext;
    const Status e = store_.endStreamAccess();
    if (s || e)
        return s ? s : e;
    const auto& object = *static_cast<const MG3TileDataObject*>(o);
    try {
        info_ = descriptor_.info();
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    }
    // Block order and layout come from the data object, not the tile object, so they are filled in
    // on the context's copy. This has to precede chooseMemoryModel(), which tests both.
    info_.blockOrder = object.blockOrder;
    info_.layout = object.layout;
    // The colour step reads three bands and knows four codes; anything else cannot be undone.
    if (inverseColourCode(info_.colourTransform) == 254 || (info_.colourTransform != 1 && info_.bands < 3))
        return kMG3FormatError;
    // The duplicate belongs to this context, whose destructor closes it. It may already be open,
    // in which case open() is skipped.
    stream_ = store_.duplicateStream();
    if (!stream_ || (!stream_->isOpen() && stream_->open() != 0))
        return kMG3IOError;
    model_ = chooseMemoryModel(model_, info_, object.value, object.header.optionA);
    return MG3CodedData::create(info_, object, object.header.optionB, object.header.headerLength, model_, *stream_,
                                data_);
}

// --- tile decoder ------------------------------------------------------------------------------

Status MG3TileDecoder::startDecode(const Scene& scene)
{
    const MG3TileInfo& info = context_.info();
    // Dropping the previous synthesis first means that a start which fails leaves none, and
    // decodeStripInto() then refuses to run.
    synthesis_.reset();
    const std::int32_t level = magnificationToLevel(scene.magnification());
    // Above magnification 1 the levels go on with zero detail bands, as long as sizes fit.
    if (level > info.levels || level < -30)
        return kMG3BadArgument;
    // The scene's level counts from the level-offset image, f from the full-size tile: offset 1
    // and level 2 give f = 3.
    const std::int32_t f = info.levelOffset + level;
    if (f > info.levels)
        return kMG3BadArgument;
    if (info.extensionA != 0 || info.extensionB != 0)
        return kMG3BadArgument;
    if (levelOverflows(info.width, f) || levelOverflows(info.height, f))
        return kMG3IntegerOverflow;
    const std::int64_t w = sizeAtLevel(info.width, f), h = sizeAtLevel(info.height, f);
    // The valid rectangle lies in the coordinates of the level-offset image.
    originX_ = positionAtLevel(info.valid.x0, level);
    originY_ = positionAtLevel(info.valid.y0, level);
    const std::int64_t vw = sizeAtLevel(info.valid.x1 - info.valid.x0 + 1, level);
    const std::int64_t vh = sizeAtLevel(info.valid.y1 - info.valid.y0 + 1, level);
    // The region is the overlap of the scene, the valid rectangle and the whole image at this
    // level, with inclusive ends. With origin 5, first column 10, scene width 100, valid width 60
    // and image width 80, x0 is 15 and x1 is min(114, 64, 79) = 64.
    const std::int64_t sx = scene.firstColumn(), sy = scene.firstRow();
    region_ = {std::max<std::int64_t>(originX_ + sx, originX_), std::max<std::int64_t>(originY_ + sy, originY_),
               std::min<std::int64_t>({originX_ + sx + scene.integerWidth() - 1, originX_ + vw - 1, w - 1}),
               std::min<std::int64_t>({originY_ + sy + scene.integerHeight() - 1, originY_ + vh - 1, h - 1})};
    // A scene that misses the image altogether is an error, not an empty read.
    if (region_.x1 < region_.x0 || region_.y1 < region_.y0)
        return kMG3BadArgument;
    // Built at the first read and kept for later ones; finishDecode() clears it without destroying
    // it. rows_ holds one row pointer per band, which the synthesis fills in.
    if (!source_) {
        try {
            source_ = std::make_unique<MG3SubbandSource>(info, context_.codedData(), context_.stream());
            rows_.resize(info.bands);
        } catch (const std::bad_alloc&) {
            return kMG3OutOfMemory;
        }
    }
    // The second argument is the number of level steps up from the coarsest level: with 5 levels,
    // f = 2 gives 3, and f = -1 gives 6, one step beyond the coded detail.
    synthesis_ = MG3Synthesis::create(info, static_cast<std::uint32_t>(info.levels - f), region_);
    return synthesis_ ? 0 : kMG3BadArgument;
}

namespace {

// Clamps before narrowing, since the cast alone would keep just the low bits: with limits 0 and
// 255, a value of 300 is stored as 255 instead of 44. std::clamp needs lo <= hi, and
// buildSubbandTable() refuses a tile where that fails.
template <class T>
void store(std::uint8_t* dst, const std::int32_t* src, std::size_t n, std::int32_t lo, std::int32_t hi)
{
    T* d = reinterpret_cast<T*>(dst);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = static_cast<T>(std::clamp(src[i], lo, hi));
}

}  // namespace

// Moves the strip from scene to tile coordinates by adding the origin, then clips its rows to
// region_. Window samples outside the region are not written here.
Status MG3TileDecoder::decodeStripInto(SceneBuffer& window, const Scene& strip)
{
    if (!synthesis_)
        return kMG3BadArgument;
    const MG3TileInfo& info = context_.info();
    const std::int64_t y0 = std::max<std::int64_t>(originY_ + strip.firstRow(), region_.y0);
    const std::int64_t y1 = std::min<std::int64_t>(originY_ + strip.lastRow(), region_.y1);
    const std::int64_t x0 = originX_ + strip.firstColumn();
    // This is the width of the region, not of the strip, so the strip must span all columns of the
    // scene given to startDecode().
    const auto n = static_cast<std::size_t>(region_.x1 - region_.x0 + 1);
    for (std::int64_t y = y0; y <= y1; ++y) {
        if (const Status s = synthesis_->row(y, *source_, rows_.data()))
            return s;
        // Counted from the strip's own first row, not from the clipped y0, so that clipped rows
        // keep their place: with origin 5 and first row -2, decoding starts at y = 5 and writes to
        // window row 2.
        const std::size_t r = static_cast<std::size_t>(y - (originY_ + strip.firstRow()));
        for (std::uint16_t b = 0; b < info.bands; ++b) {
            const std::uint32_t size = window.sampleSize(b);
            // totalWidth() is the row stride in samples, and the sum is scaled to bytes last: row
            // 2, stride 100, column offset 3 and 2-byte samples give byte 406.
            std::uint8_t* d = window.bandWindow(b) +
                              (r * window.totalWidth() + static_cast<std::size_t>(region_.x0 - x0)) * size;
            switch (info.sampleType) {
            case kMG3U8: store<std::uint8_t>(d, rows_[b], n, info.sampleMin, info.sampleMax); break;
            case kMG3S8: store<std::int8_t>(d, rows_[b], n, info.sampleMin, info.sampleMax); break;
            case kMG3U16: store<std::uint16_t>(d, rows_[b], n, info.sampleMin, info.sampleMax); break;
            case kMG3S16: store<std::int16_t>(d, rows_[b], n, info.sampleMin, info.sampleMax); break;
            // MG3Source::open() fails for sample types outside the four above, because
            // setImageProperties() refuses them.
            default: return kMG3NotReached;
            }
        }
    }
    return 0;
}

// The synthesis fits one region only and is dropped, while the source stays allocated for the next
// read. Calling this without a started read does no harm to either.
Status MG3TileDecoder::finishDecode()
{
    synthesis_.reset();
    if (source_)
        source_->clear();
    return 0;
}

// --- source ------------------------------------------------------------------------------------

MG3Source::MG3Source(MG3Store& store, std::int64_t tileId, const FileSpec* path, bool useWorldFile,
                     std::int32_t memoryModel, std::int32_t streamUsage)
    : MrSIDSourceBase(memoryModel, streamUsage, useWorldFile), store_(store), id_(tileId)
{
    // The path is optional. Without one, encodedSize() answers -1 and no name is set. A
    // constructor has no Status to return, so an allocation failure leaves as the library's
    // exception.
    try {
        if (path)
            path_ = std::make_unique<FileSpec>(*path);
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
    stripHeight_ = 64;
}

MG3Source::~MG3Source()
{
    // The decoder refers to the context and the context to the descriptor, so they are released in
    // that order.
    decoder_.reset();
    context_.reset();
}

Status MG3Source::open()
{
    if (const Status s = RasterImage::open())
        return s;
    try {
        descriptor_ = std::make_unique<MG3TileDescriptor>(store_, id_);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    // A descriptor that failed to load is discarded, so later calls find null and report
    // kMG3BadContext or zero levels.
    if (const Status s = descriptor_->load()) {
        descriptor_.reset();
        return s;
    }
    try {
        return setImageProperties();
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
}

// The order of steps matters: the metadata is read before the background, range, georeference and
// colour map steps that consult it, and the resulting georeference is written back at the end.
Status MG3Source::setImageProperties()
{
    const MG3TileDescriptor& d = *descriptor_;
    const MG3TileInfo& info = d.info();
    if (const Status s = setSize(d.width(), d.height()))
        return s;
    const std::int32_t colorspace = mg3Colorspace(info.colourSpace);
    if (colorspace == 0)
        return kUnsupportedColorspace;
    const std::int32_t dataType = mg3FrameworkType(info.sampleType);
    if (dataType == kDataNone || dataType == kUInt32 || dataType == kSInt32)
        return kReaderUnsupportedDatatype;

    MetadataStore& md = *metadata_;
    // A tile without a metadata entry is accepted, and the store is then left as it was.
    if (store_.exists(1, 0, id_)) {
        MemoryStream ms;
        if (ms.init(0, 1.6f) != 0 || ms.open() != 0)
            return kErrorReadingMetadata;
        if (const Status s = store_.readKeyed(1, 0, id_, ms))
            return s;
        // The reader has to start at the first byte of what readKeyed() put into the memory
        // stream.
        if (ms.seek(0, kSeekBegin) != 0)
            return kErrorReadingMetadata;
        if (const Status s = MetadataBlockReader(md, ms).read())
            return s;
    }

    Pixel pixel(colorspace, info.bands, dataType);
    std::uint32_t bits = 0;
    if (const Status s = bitsPerSample(dataType, bits))
        return s;
    for (std::uint16_t b = 0; b < pixel.bandCount(); ++b)
        pixel.sample(b).setBits(bits);
    if (const Status s = setPixelProperties(pixel))
        return s;

    std::optional<Pixel> background, noData;
    if (const Status s = metadataBackgroundAndNoData(md, pixel, background, noData))
        return s;
    // Metadata takes precedence; the tile properties only fill in what it left unset. If neither
    // has a value, a null pointer is passed on.
    if (!background && d.properties().background)
        background = d.properties().background;
    if (!noData && d.properties().noData)
        noData = d.properties().noData;
    if (const Status s = setBackgroundPixel(background ? &*background : nullptr))
        return s;
    if (const Status s = setNoDataPixel(noData ? &*noData : nullptr))
        return s;

    bool ranged = false;
    double minimum = info.sampleMin, maximum = info.sampleMax;
    if (const Status s = metadataDynamicRange(md, ranged, minimum, maximum))
        return s;
    // Both variables were passed by reference, so without a reported range they are put back to
    // the tile's limits, whatever the call left in them.
    if (!ranged) {
        minimum = info.sampleMin;
        maximum = info.sampleMax;
    }
    Pixel lo(pixel), hi(pixel);
    // Truncation goes towards zero: 254.7 becomes 254 and -3.5 becomes -3.
    lo.setAll(std::trunc(minimum));
    hi.setAll(std::trunc(maximum));
    if (const Status s = setMinMaxPixels(lo, hi))
        return s;

    if (const Status s = georeferenceFromOwnMetadata())
        return s;
    // The tile's own values replace the position taken from metadata but keep its WKT. The sign of
    // g[5] is forced, so 30 and -30 both give -30.
    if (d.hasProperties() && d.properties().hasGeo()) {
        const double* g = d.properties().geo;
        const GeoPosition base(geo_ ? *geo_ : GeoPosition());
        const GeoPosition tileGeo(g[0], g[1], g[4], -std::fabs(g[5]), 0, 0, base.wkt());
        if (const Status s = setGeoPosition(tileGeo))
            return s;
    }
    bool found = false;
    if (useWorldFile())
        if (const Status s = worldFileGeoreference(path_.get(), nullptr, found))
            return s;

    if (const Status s = colorMapFromOwnMetadata())
        return s;

    // The lowest magnification is that of the coarsest level: 5 levels give 1/32.
    if (const Status s = setMagnificationRange(1.0 / std::ldexp(1.0, levelCount()), std::ldexp(1.0, 20)))
        return s;
    if (path_)
        if (const Status s = setName(path_->utf8()))
            return s;
    setStripHeight(64);
    return geo_ ? geoPositionToMetadata(*geo_, md) : 0;
}

Status MG3Source::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    if (!descriptor_)
        return kMG3BadContext;
    return descriptor_->regionSizeAtLevel(magnificationToLevel(m), w, h);
}

std::int64_t MG3Source::encodedSize() { return path_ ? static_cast<std::int64_t>(fileSizeOf(*path_)) : -1; }

Status MG3Source::positionAtMagnification(double v, double m, double& out)
{
    const std::int32_t level = magnificationToLevel(m);
    // Written as a negated comparison so that NaN fails too. The bound keeps the cast below within
    // 64 bits, whose limit is about 9.22e18.
    if (!(std::fabs(v) < 4e18))
        return kMG3IntegerOverflow;
    const auto x = static_cast<std::int64_t>(std::floor(v));
    if (levelOverflows(x, level))
        return kMG3IntegerOverflow;
    out = static_cast<double>(positionAtLevel(x, level));
    return 0;
}

// Rounds up where positionAtMagnification() rounds down, so a partly covered sample still counts:
// an extent of 10.2 is scaled as 11.
Status MG3Source::extentAtMagnification(double v, double m, double& out)
{
    const std::int32_t level = magnificationToLevel(m);
    if (!(std::fabs(v) < 4e18))
        return kMG3IntegerOverflow;
    const auto x = static_cast<std::int64_t>(std::ceil(v));
    if (levelOverflows(x, level))
        return kMG3IntegerOverflow;
    out = static_cast<double>(sizeAtLevel(x, level));
    return 0;
}

Status MG3Source::createDecoder()
{
    if (decoder_)
        return 0;
    std::int32_t model = 0;
    if (const Status s = mg3InternalModel(memoryModel_, model))
        return s;
    try {
        auto context = std::make_unique<MG3DecodeContext>(store_, *descriptor_, model);
        if (const Status s = context->open())
            return s;
        // Stored only after a successful open(), so a failure leaves decoder_ null and the next
        // startDecode() tries again. The move changes the owner, not the object's address, so the
        // decoder's reference holds.
        context_ = std::move(context);
        decoder_ = std::make_unique<MG3TileDecoder>(*context_);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return 0;
}

Status MG3Source::startDecode(const Scene& scene)
{
    if (!descriptor_)
        return kMG3BadContext;
    try {
        if (const Status s = createDecoder())
            return s;
        return decoder_->startDecode(scene);
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    }
}

Status MG3Source::decodeStripInto(SceneBuffer& window, const Scene& strip)
{
    // The decoder exists only after a startDecode() that got past createDecoder().
    if (!decoder_)
        return kMG3BadContext;
    try {
        return decoder_->decodeStripInto(window, strip);
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kMG3OutOfMemory;
    }
}

Status MG3Source::finishDecode() { return decoder_ ? decoder_->finishDecode() : 0; }

std::int32_t MG3Source::levelCount() { return descriptor_ ? descriptor_->levelCount() : 0; }

}  // namespace mrsid
