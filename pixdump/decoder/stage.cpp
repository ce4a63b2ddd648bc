/*
 * Keeps an image's properties and drives the reading of a scene in horizontal strips. Once open
 * has made the metadata store, many of the setters record their value there as well as in a field.
 * A read runs beginRead, then stripScene and pullStrip for each strip, then endRead; beginRead
 * sets the stored scene and strip plan the later steps rely on. Derived stages do the decoding in
 * startDecode, decodeStripInto and finishDecode, while a filter passes questions of size, strip
 * height and clipping to its source. A status of 0 means success throughout.
 */
#include "pixdump/decoder/stage.h"

#include "pixdump/decoder/streams.h"

#include <cmath>
#include <new>

namespace mrsid {

namespace {

constexpr std::int32_t kTagNoData = 103, kTagInputLut = 104, kTagDynWindow = 107, kTagDynLevel = 108,
                       kTagWidth = 113, kTagHeight = 114, kTagColorScheme = 116, kTagDefaultData = 119,
                       kTagTransparent = 120, kTagBitsPerSample = 130, kTagDataType = 133;

// The integer types up to 32 bits keep their own code as metadata type. 0 means there is no
// counterpart, which recordPixel reports as an invalid argument.
std::int32_t metadataTypeOf(std::int32_t dataType)
{
    switch (dataType) {
    case kUInt8: case kSInt8: case kUInt16: case kSInt16: case kUInt32: case kSInt32: return dataType;
    case kFloat32: return kMetaFloat32;
    case kFloat64: return kMetaFloat64;
    case kUInt64: return kMetaUInt64;
    case kSInt64: return kMetaSInt64;
    default: return 0;
    }
}

// -1 means the colour space has no code; setPixelProperties then leaves the tag as it was.
std::int32_t colorSchemeCode(std::int32_t colorspace)
{
    switch (colorspace) {
    case kColorRGB: return 0;
    case kColorCMYK: return 2;
    case kColorGray: return 3;
    case kColorMultiband: return 10;
    default: return -1;
    }
}

std::int32_t dataTypeCode(std::int32_t type)
{
    switch (type) {
    case kUInt8: return 0;
    case kSInt8: return 10;
    case kUInt16: return 2;
    case kSInt16: return 11;
    case kUInt32: return 14;
    case kSInt32: return 12;
    case kFloat32: return 1;
    case kFloat64: return 16;
    case kUInt64: return 15;
    case kSInt64: return 13;
    default: return -1;
    }
}

// A status other than "invalid argument" from a recording.
Status keepUnlessInvalid(Status s) { return s == kInvalidArgument ? 0 : s; }

}  // namespace

RasterImage::RasterImage() = default;
RasterImage::~RasterImage() = default;

// Until this has run, the setters keep their fields and skip the metadata. Calling it again starts
// over with an empty store.
Status RasterImage::open()
{
    try {
        metadata_ = std::make_unique<MetadataStore>();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return 0;
}

// Sizes round up so that a partly covered last pixel counts: 1001 columns at 0.5 give 500.5, hence
// 501. The extents come from a virtual method, so a class that overrides it changes the size as
// well.
Status RasterImage::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    double ew = 0, eh = 0;
    if (const Status s = extentAtMagnification(width_, m, ew))
        return s;
    if (const Status s = extentAtMagnification(height_, m, eh))
        return s;
    ew = std::ceil(ew);
    eh = std::ceil(eh);
    // Written as a negated range so that NaN fails too; converting a double outside the 32-bit
    // range would be undefined.
    if (!(ew >= 0 && ew <= 4294967295.0 && eh >= 0 && eh <= 4294967295.0))
        return kMagnificationOutOfRange;
    w = static_cast<std::uint32_t>(ew);
    h = static_cast<std::uint32_t>(eh);
    return 0;
}

Status RasterImage::positionAtMagnification(double v, double m, double& out)
{
    out = v * m;
    return 0;
}

Status RasterImage::extentAtMagnification(double v, double m, double& out)
{
    out = v * m;
    return 0;
}

Status RasterImage::recordPixel(std::int32_t tag, const Pixel& pixel)
{
    if (!metadata_)
        return 0;
    const std::int32_t type = pixel.dataType();
    const std::int32_t mtype = metadataTypeOf(type);
    if (mtype == 0)
        return kInvalidArgument;
    std::vector<std::uint8_t> data;
    // The samples are packed band after band in their native bytes, so three 16-bit bands make 6
    // bytes.
    for (std::uint16_t b = 0; b < pixel.bandCount(); ++b)
        data.insert(data.end(), pixel.sample(b).bytes(), pixel.sample(b).bytes() + pixel.sample(b).size());
    return metadata_->setVector(tag, mtype, pixel.bandCount(), data.data());
}

Status RasterImage::setPixelProperties(const Pixel& pixel)
{
    try {
        pixel_ = pixel;
        // The limits start as copies of the pixel to take over its bands and type. This discards
        // limits set earlier, so setMinMaxPixels has to come after this call.
        minPixel_ = pixel;
        minPixel_.setMinimum();
        maxPixel_ = pixel;
        maxPixel_.setMaximum();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    if (!metadata_)
        return 0;
    const std::int32_t scheme = colorSchemeCode(pixel.colorspace());
    if (scheme >= 0)
        if (const Status s = keepUnlessInvalid(
                metadata_->setScalar(kTagColorScheme, kMetaUInt32, static_cast<std::uint32_t>(scheme))))
            return s;
    const std::int32_t type = dataTypeCode(pixel.dataType());
    if (type >= 0)
        if (const Status s = keepUnlessInvalid(
                metadata_->setScalar(kTagDataType, kMetaUInt32, static_cast<std::uint32_t>(type))))
            return s;
    // The bit depth is refreshed only where the tag already exists, and from the first band:
    // 2-byte samples give 16.
    if (metadata_->has(kTagBitsPerSample) && pixel.bandCount() > 0) {
        const auto bits = static_cast<std::uint16_t>(8 * pixel.sample(0).size());
        if (const Status s = keepUnlessInvalid(metadata_->setScalar(kTagBitsPerSample, kMetaUInt16, bits)))
            return s;
    }
    return 0;
}

Status RasterImage::setSize(std::uint32_t width, std::uint32_t height)
{
    width_ = width;
    height_ = height;
    // An image without a position gets a default one built from its height, 99.0 for 100 rows. A
    // later call with another height keeps it, since geo_ is then set; implicitGeo_ tells it from
    // a position given through storeGeoPosition.
    if (!geo_) {
        geo_.emplace(0.0, static_cast<double>(height) - 1.0, 1.0, -1.0, 0.0, 0.0);
        implicitGeo_ = true;
    }
    if (!metadata_)
        return 0;
    if (const Status s = metadata_->setScalar(kTagWidth, kMetaUInt32, width))
        return s;
    return metadata_->setScalar(kTagHeight, kMetaUInt32, height);
}

Status RasterImage::storeBackground(const Pixel* pixel)
{
    // Null drops the pixel but leaves a record made earlier in the metadata.
    if (!pixel) {
        background_.reset();
        return 0;
    }
    background_ = *pixel;
    // The tag depends on the type: 8-bit unsigned backgrounds go under kTagNoData, all others
    // under kTagDefaultData.
    return recordPixel(pixel->dataType() == kUInt8 ? kTagNoData : kTagDefaultData, *pixel);
}

Status RasterImage::storeNoData(const Pixel* pixel)
{
    if (!pixel) {
        noData_.reset();
        return 0;
    }
    noData_ = *pixel;
    // Recorded under kTagTransparent; kTagNoData is taken by 8-bit backgrounds.
    return recordPixel(kTagTransparent, *pixel);
}

Status RasterImage::setColorMap(const ColorMap* map)
{
    if (!map) {
        colorMap_.reset();
        return 0;
    }
    try {
        colorMap_ = std::make_unique<ColorMap>(*map);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    if (map->bandCount() != 3 || map->dataType() != kUInt8)
        return kInvalidArgument;
    if (!metadata_)
        return 0;
    try {
        // The record is two-dimensional, 3 by the number of entries, so a map of 256 entries makes
        // 768 values. An exception raised on the way becomes a status below.
        return metadata_->replace(MetadataRecord(metadataTagName(kTagInputLut), kMetaUInt8, {3, map->entryCount()},
                                                 map->data()));
    } catch (const VODevoRirariviv& e) {
        return e.status();
    }
}

Status RasterImage::setMinMaxPixels(const Pixel& minimum, const Pixel& maximum)
{
    // Neither the order of the two pixels nor their type is checked, and nothing goes to the
    // metadata.
    minPixel_ = minimum;
    maxPixel_ = maximum;
    return 0;
}

Status RasterImage::setMagnificationRange(double minimum, double maximum)
{
    minMag_ = minimum;
    maxMag_ = maximum;
    return 0;
}

Status RasterImage::setName(const char* name)
{
    if (name)
        name_ = name;
    else
        name_.reset();
    return 0;
}

Status RasterImage::storeGeoPosition(const GeoPosition& geo)
{
    // A position given explicitly ends the implicit state, even when its values equal the default.
    geo_ = geo;
    implicitGeo_ = false;
    return metadata_ ? geoPositionToMetadata(geo, *metadata_) : 0;
}

// The order matters. setPixelProperties resets the limits, so they are copied after it, and
// storeGeoPosition clears implicitGeo_, so the flag follows it. The first failure ends the copy
// and leaves the properties already taken over in place.
Status RasterImage::copyImageProperties(const RasterImage& other)
{
    if (const Status s = setPixelProperties(other.pixel_))
        return s;
    if (const Status s = setSize(other.width_, other.height_))
        return s;
    if (const Status s = storeBackground(other.backgroundPixel()))
        return s;
    if (const Status s = storeNoData(other.noDataPixel()))
        return s;
    if (const Status s = setColorMap(other.colorMap()))
        return s;
    if (const Status s = setMinMaxPixels(other.minPixel_, other.maxPixel_))
        return s;
    if (const Status s = setMagnificationRange(other.minMag_, other.maxMag_))
        return s;
    if (other.geo_)
        if (const Status s = storeGeoPosition(*other.geo_))
            return s;
    implicitGeo_ = other.implicitGeo_;
    if (const Status s = setName(other.name()))
        return s;
    if (metadata_ && other.metadata_) {
        // Where both images have a store, this drops what the setters above recorded, so the
        // result holds the other image's records alone.
        metadata_->clear();
        if (const Status s = metadata_->addAll(*other.metadata_))
            return s;
    }
    interpolationAllowed_ = other.interpolationAllowed_;
    return 0;
}

Pixel RasterImage::backgroundFillPixel() const
{
    try {
        if (background_)
            return *background_;
        Pixel p(pixel_);
        if (p.colorspace() == kColorCMYK)
            p.setMaximum();
        else
            p.setMinimum();
        return p;
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
}

Status RasterImage::fillWithBackground(const Scene& scene, SceneBuffer& buffer) const
{
    // Without a background the buffer stays untouched and the call succeeds; backgroundFillPixel's
    // substitute is not used here.
    return background_ ? buffer.fill(scene, *background_) : 0;
}

Status RasterImage::bitsPerSample(std::int32_t dataType, std::uint32_t& bits) const
{
    std::uint16_t stored = 0;
    // A stored depth comes first, except for 32-bit floats. Next comes the full size of the type,
    // unless both dynamic range tags exist, in which case the window decides.
    if (dataType != kFloat32 && metadata_ && metadata_->getScalar(kTagBitsPerSample, kMetaUInt16, stored) == 0) {
        bits = stored;
        return 0;
    }
    if (!metadata_ || !metadata_->has(kTagDynWindow) || !metadata_->has(kTagDynLevel)) {
        bits = 8 * dataTypeSize(dataType);
        return 0;
    }
    const MetadataRecord* r = nullptr;
    metadata_->find(kTagDynWindow, r);
    // Text or a record of several values gives no single window width.
    if (!r->isScalar() || r->type() == kMetaAscii)
        return 50026;
    const double w = r->valueAsDouble(0);
    bits = 0;
    if (w != 1) {
        double v = w - 1;
        // Counts the binary digits of w - 1: a window of 4096 gives 4095 and 12 halvings, one of
        // 256 gives 8. A width of 1 leaves 0 bits, and the cap ends the loop for an infinite
        // width.
        while (v >= 1 && bits < 64) {
            v = std::floor(v / 2);
            ++bits;
        }
    }
    return 0;
}

// --- PipelineStage -----------------------------------------------------------------------

bool PipelineStage::clipScene(const Scene& in, Scene& out)
{
    std::uint32_t w = 0, h = 0;
    if (sizeAtMagnification(in.magnification(), w, h) != 0)
        return false;
    // Works on a copy, so out changes only when something of the scene is left.
    Scene s(in);
    if (!s.intersect(Scene(0, 0, w, h, in.magnification())))
        return false;
    out = s;
    return true;
}

bool PipelineStage::sceneInside(const Scene& s)
{
    if (s.x() < 0 || s.y() < 0 || s.magnification() < 0)
        return false;
    std::uint32_t w = 0, h = 0;
    if (sizeAtMagnification(s.magnification(), w, h) != 0)
        return false;
    // A scene that ends exactly on the image's edge is inside. The edge is the rounded-up size, so
    // 501 is allowed where the exact extent is 500.5.
    return w >= s.rightEdge() && h >= s.bottomEdge() && minMagnification() <= s.magnification() &&
           s.magnification() <= maxMagnification();
}

Status PipelineStage::setScene(const Scene& in, int mode, Scene& out, double dx, double dy)
{
    // The shift is applied before any check, and to a copy, so in and out may be the same object.
    Scene s(in);
    s.translate(dx, dy);
    switch (mode) {
    case 1: out = s; return 0;
    case 2:
        if (!sceneInside(s))
            return kEmptyScene;
        out = s;
        return 0;
    case 3: return clipScene(s, out) ? 0 : kEmptyScene;
    default: return 2;
    }
}

std::int64_t PipelineStage::sceneSizeInKB(const Scene& scene)
{
    const double w = std::trunc(scene.width()), h = std::trunc(scene.height());
    // Below about 1.4e17 pixels the product with up to 64 bytes a pixel fits in 64 bits. Negative
    // and NaN sizes give -1 as well.
    if (!(w >= 0 && h >= 0 && w * h < 9e18 / 64))
        return -1;
    // The division comes last and truncates: 1000 x 1000 pixels of 3 bytes give 2929.
    return static_cast<std::int64_t>(pixelInfo().bytesPerPixel()) * static_cast<std::int64_t>(h) *
           static_cast<std::int64_t>(w) / 1024;
}

Scene& PipelineStage::stripScene(Scene& out, std::uint32_t i)
{
    // Valid only between beginRead and endRead, as the scene and plan are used unchecked.
    const Scene& s = *stored_;
    const double h = plan_->height;
    const double y = s.y() + static_cast<double>(i) * h;
    // The last strip takes what remains: 100 rows in strips of 16 leave 4 rows for index 6, which
    // starts 96 rows down.
    const double height = s.bottomEdge() - y < h ? s.bottomEdge() - y : h;
    out = Scene(s.x(), y, s.width(), height, s.magnification());
    return out;
}

Status PipelineStage::clearMetadata()
{
    if (metadata_)
        metadata_->clear();
    return 0;
}

Status PipelineStage::report(bool haveStrip, const Scene* strip, bool finished)
{
    // The interrupt is asked first, and a status other than 0 from it ends the read without a
    // progress call.
    if (interrupt_)
        if (const Status s = interrupt_->interrupted())
            return s;
    if (!progress_)
        return 0;
    float fraction = 0.0f;
    if (finished)
        fraction = 1.0f;
    else if (haveStrip && stored_ && stored_->height() != 0)
        fraction = static_cast<float>((strip->y() - stored_->y()) / stored_->height());
    return progress_->progress(fraction);
}

Status PipelineStage::beginRead(const Scene& scene)
{
    // The negated test also rejects a NaN magnification.
    if (!(scene.magnification() >= minMagnification() && scene.magnification() <= maxMagnification()))
        return kMagnificationOutOfRange;
    Scene clipped;
    if (!clipScene(scene, clipped))
        return kEmptyScene;
    // Clipping may move an edge by a fraction of a pixel. Such a scene is accepted if both
    // versions round to the same one, and it is then read as given, not as clipped.
    if (!(clipped == scene)) {
        Scene a(clipped), b(scene);
        a.round();
        b.round();
        if (!(a == b))
            return kSceneOutOfRange;
    }
    // A strip plan needs at least one row a strip.
    const std::int32_t h = stripHeight();
    if (h < 1)
        return kInvalidArgument;
    const std::int32_t rows = scene.integerHeight();
    if (rows <= 0)
        return kEmptyScene;
    try {
        stored_ = scene;
        // Rounds the strip count up: (100 + 15) / 16 = 7. The 64-bit sum cannot overflow for row
        // counts near the 32-bit limit.
        plan_ = StripPlan{h, static_cast<std::uint32_t>((static_cast<std::int64_t>(rows) + h - 1) / h)};
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    // The scene and plan are set first so that the decoder can already ask for storedScene and
    // stripCount.
    if (const Status s = startDecode(*stored_))
        return s;
    return report(false, nullptr, false);
}

Status PipelineStage::pullStrip(SceneBuffer& window, const Scene& strip)
{
    if (const Status s = decodeStripInto(window, strip))
        return s;
    // An interrupt is noticed only after a whole strip is decoded; its status then ends the loop
    // in readStrips.
    return report(true, &strip, false);
}

Status PipelineStage::endRead()
{
    if (const Status s = finishDecode())
        return s;
    if (const Status s = report(false, nullptr, true))
        return s;
    // Dropped last, so finishDecode can still use the scene and its strips.
    stored_.reset();
    plan_.reset();
    return 0;
}

Status PipelineStage::readScene(const Scene& scene, SceneBuffer& buffer)
{
    const std::int32_t iw = scene.integerWidth(), ih = scene.integerHeight();
    // The whole scene must fit, so a small buffer is refused before decoding starts. Sizes of 0 or
    // less pass here and are left for beginRead to refuse.
    if ((iw > 0 && buffer.windowWidth() < static_cast<std::uint32_t>(iw)) ||
        (ih > 0 && buffer.windowHeight() < static_cast<std::uint32_t>(ih)))
        return kSceneBufferSize;
    return readStrips(scene, buffer, nullptr);
}

Status PipelineStage::readSceneByStrips(const Scene& scene, SceneBuffer& strip, const StripTaker& take)
{
    const std::int32_t iw = scene.integerWidth();
    // Only the width is checked ahead; readStrips tests the height for each strip, as the buffer
    // needs to hold just one at a time.
    if (iw > 0 && strip.windowWidth() < static_cast<std::uint32_t>(iw))
        return kSceneBufferSize;
    return readStrips(scene, strip, &take);
}

Status PipelineStage::readStrips(const Scene& scene, SceneBuffer& buffer, const StripTaker* take)
{
    // Checked before beginRead, so a mismatch leaves no read open.
    if (const Status s = pixelInfo().compatible(buffer.pixel()))
        return s;
    if (const Status s = beginRead(scene))
        return s;
    const std::uint32_t n = stripCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        Scene strip;
        stripScene(strip, i);
        // The strip's first row relative to the scene, rounded to the nearest: a scene from y =
        // 10.5 with a strip at 26.5 gives row 16. Rounding absorbs small floating-point errors.
        const double r = std::floor(strip.y() - stored_->y() + 0.5);
        const std::int32_t sw = strip.integerWidth(), sh = strip.integerHeight();
        // Strips handed on one by one all go to the top of the buffer.
        const std::uint32_t at = take ? 0 : static_cast<std::uint32_t>(std::max(r, 0.0));
        Status status = 0;
        if (sw <= 0 || sh <= 0 || r < 0) {
            status = kSceneTooLarge;
        } else if (!buffer.windowFits(0, at, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh))) {
            status = kSceneBufferSize;
        } else {
            try {
                // The window has exactly the strip's size, so the decoder sees its target at row 0
                // wherever the strip lies in the buffer.
                SceneBuffer window(buffer, 0, at, static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh));
                status = pullStrip(window, strip);
                if (!status && take)
                    status = (*take)(window, static_cast<std::uint32_t>(r));
            } catch (const std::bad_alloc&) {
                status = kAllocationFailed;
            }
        }
        if (status) {
            // The decoder is still shut down after a failure, and the status of that call is
            // ignored so that the first error is the one returned.
            endRead();
            return status;
        }
    }
    return endRead();
}

// --- PipelineFilter ----------------------------------------------------------------------

PipelineFilter::~PipelineFilter()
{
    // A source that is not owned belongs to the caller and must outlive the filter.
    if (ownsSource_)
        delete source_;
}

Status PipelineFilter::open()
{
    if (const Status s = RasterImage::open())
        return s;
    // The forwarding methods below use source_ without a test, so a filter without a source has to
    // be stopped here.
    return source_ ? 0 : kInvalidArgument;
}

Status PipelineFilter::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    // The answer comes from the source, not from this filter's own width_ and height_; a filter
    // that changes the geometry has to override it.
    return source_->sizeAtMagnification(m, w, h);
}
std::int64_t PipelineFilter::encodedSize() { return source_->encodedSize(); }
Status PipelineFilter::positionAtMagnification(double v, double m, double& out)
{
    return source_->positionAtMagnification(v, m, out);
}
Status PipelineFilter::extentAtMagnification(double v, double m, double& out)
{
    return source_->extentAtMagnification(v, m, out);
}
std::int32_t PipelineFilter::stripHeight() { return source_->stripHeight(); }
Status PipelineFilter::setStripHeight(std::int32_t rows) { return source_->setStripHeight(rows); }
std::int64_t PipelineFilter::sceneSizeInKB(const Scene& scene) { return source_->sceneSizeInKB(scene); }
bool PipelineFilter::clipScene(const Scene& in, Scene& out) { return source_->clipScene(in, out); }
Status PipelineFilter::clearMetadata()
{
    // Clears this stage's records first and then the source's, so the call runs down the whole
    // chain of filters.
    PipelineStage::clearMetadata();
    return source_ ? source_->clearMetadata() : 0;
}

// --- GeoSourceStage ----------------------------------------------------------------------

Status GeoSourceStage::worldFileGeoreference(const FileSpec* imagePath, ByteStream* worldFile, bool& found)
{
    found = false;
    if (!useWorldFile_)
        return 0;
    // Starts from the current position, so whatever the world file reader leaves alone is kept.
    GeoPosition geo(geo_ ? *geo_ : GeoPosition());
    // A given stream wins, and the image path is then not searched. With neither, found stays
    // false and the position is unchanged.
    if (worldFile) {
        if (const Status s = readWorldFile(*worldFile, geo))
            return s;
        found = true;
    } else if (imagePath) {
        if (const Status s = findWorldFile(*imagePath, true, geo, found))
            return s;
    }
    // Goes through the virtual setter, so a derived class's own handling applies; by default the
    // position is stored as explicit and recorded.
    return found ? setGeoPosition(geo) : 0;
}

}  // namespace mrsid
