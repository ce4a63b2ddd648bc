/*
 * Opens MrSID images of generation 2 or 3 and decodes them strip by strip behind one raster
 * interface. MrSIDSource probes the file's first bytes, builds the matching inner source, opens it
 * and copies its image properties; later reads and queries are forwarded to that inner source.
 * MG2Source reads the metadata first, then builds its decoder, then turns tags and header into
 * size, georeference, pixel type, value range and magnification limits. A read runs startDecode,
 * decodeStripInto for the strips, then finishDecode, and it cannot start until open has succeeded
 * in creating the decoder or inner source.
 */
#include "pixdump/decoder/mrsid_source.h"

#include "pixdump/decoder/mg3_composite.h"
#include "pixdump/decoder/mg3_source.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

namespace mrsid {

namespace {
constexpr std::int32_t kTagNoData = 103, kTagInputLut = 104, kTagNoDither = 105, kTagDynWindow = 107,
                       kTagDynLevel = 108, kTagColorScheme = 116, kTagDefaultData = 119, kTagTransparent = 120,
                       kTagDataType = 133;
}

// The byte after the four signature bytes decides: 1 and 2 both give generation 2, and 3 gives
// generation 3. The final seek returns the stream to its start so that the next reader meets the
// signature again. On a short read or a mismatch generation stays 0 and the position is not
// restored.
Status detectGeneration(ByteStream& stream, std::int32_t& generation)
{
    generation = 0;
    std::uint8_t b[8];
    if (stream.read(b, 8) < 8)
        return stream.lastError();
    if (std::memcmp(b, "msid", 4) != 0)
        return kInvalidMrSIDFile;
    if (b[4] == 1 || b[4] == 2)
        generation = 2;
    else if (b[4] == 3)
        generation = 3;
    else
        return kInvalidMrSIDFile;
    return stream.seek(0, kSeekBegin);
}

// Uses a short-lived stream of its own, closed before returning, so the source chosen afterwards
// opens the file afresh. A file that cannot be opened is reported the same way as one with a wrong
// signature.
Status detectFileGeneration(const FileSpec& path, std::int32_t& generation)
{
    generation = 0;
    Win32FileStream stream;
    if (stream.init(path, "rb") != 0 || stream.open() != 0)
        return kInvalidMrSIDFile;
    const Status s = detectGeneration(stream, generation);
    stream.close();
    return s;
}

// --- image properties from metadata ----------------------------------------------------------

Status metadataColorMap(const MetadataStore& md, std::unique_ptr<ColorMap>& map)
{
    const MetadataRecord* r = nullptr;
    // A missing table is not an error: map stays as the caller passed it, and
    // colorMapFromOwnMetadata takes a null map to mean that there is nothing to set.
    if (!md.has(kTagInputLut))
        return 0;
    if (const Status s = md.find(kTagInputLut, r))
        return s;
    std::int32_t type;
    switch (r->type()) {
    case kMetaUInt8: type = kUInt8; break;
    case kMetaUInt16: type = kUInt16; break;
    case kMetaFloat32: type = kFloat32; break;
    default: return kReaderUnsupportedDatatype;
    }
    // The record must be two-dimensional, bands first and entries second, with either one or three
    // bands.
    if (r->dimensions().size() != 2 || (r->dimensions()[0] != 1 && r->dimensions()[0] != 3))
        return kReaderUnsupportedDatatype;
    const auto bands = static_cast<std::uint16_t>(r->dimensions()[0]);
    const std::uint32_t entries = r->dimensions()[1];
    const Pixel entry(kColorRGB, bands, type);
    map = std::make_unique<ColorMap>(entry, entries);
    Pixel value(entry);
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Values are stored band after band, not entry after entry. With 256 entries, band 1 of
        // entry 5 is read from index 1 * 256 + 5 = 261.
        for (std::uint16_t b = 0; b < bands; ++b)
            value.sample(b).setDouble(r->valueAsDouble(std::uint64_t{b} * entries + i));
        map->setEntry(i, value);
    }
    return 0;
}

// Needs both the window (width) and the level (centre) tag; with either one missing, present stays
// false and the status is still 0. minimum and maximum are written only on full success, so a
// caller must test present before using them.
Status metadataDynamicRange(const MetadataStore& md, bool& present, double& minimum, double& maximum)
{
    present = false;
    if (!md.has(kTagDynWindow) || !md.has(kTagDynLevel))
        return 0;
    double w = 0, l = 0;
    if (const Status s = md.getScalar(kTagDynWindow, kMetaFloat64, w))
        return s;
    if (const Status s = md.getScalar(kTagDynLevel, kMetaFloat64, l))
        return s;
    // The range is inclusive, so maximum - minimum + 1 equals the window. A window of 256 and a
    // level of 128 give minimum (256 - 256 + 1) / 2 = 0.5 and maximum 256 + 0.5 - 1 = 255.5.
    minimum = (2 * l - w + 1) / 2;
    maximum = w + minimum - 1;
    present = true;
    return 0;
}

namespace {

// Builds a pixel shaped like image from a vector record. An absent tag leaves out empty and
// succeeds, while a record that is not a vector or has no data is an error. A sample type outside
// the supported list, or fewer elements than bands, gives an all-zero pixel instead of a failure.
Status readPixelValue(const MetadataStore& md, std::int32_t tag, const Pixel& image, std::optional<Pixel>& out)
{
    out.reset();
    const MetadataRecord* r = nullptr;
    const Status s = md.find(tag, r);
    if (s == kMetaTagNotFound)
        return 0;
    if (s)
        return s;
    if (!r->isVector() || !r->data())
        return kMetaBadFormat;
    Pixel p(image);
    p.setAll(0);
    const std::int32_t type = p.dataType();
    const bool supported = type == kUInt8 || type == kSInt8 || type == kUInt16 || type == kSInt16 || type == kFloat32;
    if (supported && r->elementCount() >= p.bandCount())
        for (std::uint16_t b = 0; b < p.bandCount(); ++b)
            p.sample(b).setDouble(r->valueAsDouble(b));
    out = p;
    return 0;
}

}  // namespace

Status metadataBackgroundAndNoData(const MetadataStore& md, const Pixel& pixel, std::optional<Pixel>& background,
                                   std::optional<Pixel>& noData)
{
    // The background comes from kTagDefaultData when that tag exists or the samples are not 8-bit
    // unsigned; otherwise kTagNoData stands in for it. Despite its name, kTagNoData does not feed
    // noData here: that value is taken from kTagTransparent.
    const std::int32_t bgTag = md.has(kTagDefaultData) || pixel.dataType() != kUInt8 ? kTagDefaultData : kTagNoData;
    if (const Status s = readPixelValue(md, bgTag, pixel, background))
        return s;
    return readPixelValue(md, kTagTransparent, pixel, noData);
}

Status MrSIDSourceBase::georeferenceFromOwnMetadata()
{
    // Starts from the position already set, if there is one, and stores the result only when the
    // metadata held a georeference; otherwise geo_ is left untouched.
    GeoPosition geo(geo_ ? *geo_ : GeoPosition());
    bool found = false;
    if (const Status s = georeferenceFromMetadata(*metadata_, geo, found))
        return s;
    return found ? setGeoPosition(geo) : 0;
}

Status MrSIDSourceBase::colorMapFromOwnMetadata()
{
    std::unique_ptr<ColorMap> map;
    if (const Status s = metadataColorMap(*metadata_, map))
        return s;
    return map ? setColorMap(map.get()) : 0;
}

// --- MG2Source ---------------------------------------------------------------------------

MG2Source::MG2Source(const FileSpec& path, bool useWorldFile, std::int32_t memoryModel, std::int32_t streamUsage)
    : MrSIDSourceBase(memoryModel, streamUsage, useWorldFile), ownsStream_(true)
{
    // A constructor has no status to return, so a failed copy of the path is thrown as
    // VODevoRirariviv with the status inside.
    try {
        path_ = std::make_unique<FileSpec>(path);
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
    stripHeight_ = 64;
}

// The caller keeps ownership of the stream and must keep it alive as long as this source, since
// the decoder works on it directly. path_ stays null in this form, which is why later code tests
// it before use.
MG2Source::MG2Source(ByteStream* stream, ByteStream* worldFileStream, std::int32_t memoryModel,
                     std::int32_t streamUsage)
    : MrSIDSourceBase(memoryModel, streamUsage, worldFileStream != nullptr), stream_(stream), ownsStream_(false),
      worldFile_(worldFileStream)
{
    stripHeight_ = 64;
}

MG2Source::~MG2Source()
{
    // Torn down in reverse order of dependence: the strip decoder was built on the decoder, and
    // the decoder on the stream, so the stream may be closed only after both are gone.
    stripDecoder_.reset();
    decoder_.reset();
    if (ownsStream_ && stream_)
        closeStream(stream_);
}

Status MG2Source::readMetadata()
{
    if (stream_->seek(0, kSeekBegin) != 0)
        return kErrorReadingMetadata;
    MG2Header header;
    if (const Status s = readMG2Header(*stream_, header))
        return s;
    // A zero offset means that the file carries no metadata block, which is a valid image.
    if (header.metadataOffset == 0)
        return 0;
    std::uint8_t marker[2];
    if (stream_->seek(header.metadataOffset, kSeekBegin) != 0 || stream_->read(marker, 2) != 2)
        return kErrorReadingMetadata;
    // Without the two marker bytes nothing is read, yet the status is still 0, so the image opens
    // with whatever the store already holds.
    if (marker[0] == 0xFF && marker[1] == 0xD1) {
        // Records read before a damaged place stay; the open goes on.
        MetadataBlockReader(*metadata_, *stream_).read();
    }
    return 0;
}

Status MG2Source::open()
{
    if (const Status s = RasterImage::open())
        return s;
    // The stream is created on the first open and kept; a stream handed in by the caller skips
    // this step.
    if (ownsStream_ && !stream_) {
        stream_ = openReadStreamBySize(*path_);
        if (!stream_) {
            pushStatus(kCantOpenFile);
            addStatusFileSpec(*path_);
            endStatus();
            return kCantOpenFile;
        }
    }
    if (!stream_)
        return kInvalidArgument;
    if (!stream_->isOpen() && stream_->open() != 0)
        return kCantOpenFile;
    // Metadata must be read before the decoder is built, because the dither flag passed to the
    // decoder's constructor comes from a tag. The stream is closed in between.
    const Status ms = readMetadata();
    stream_->close();
    if (ms)
        return ms;
    // The mere presence of the tag turns dithering off; its value is not looked at.
    dither_ = !metadata_->has(kTagNoDither);
    try {
        decoder_ = std::make_unique<MG2Decoder>(*stream_, dither_, streamUsage_ == 2, memoryModel_ == 4);
        // Each failure from here to the end of the handlers drops the decoder, so that later calls
        // testing decoder_ refuse to run on a half-opened one.
        Status s = decoder_->open();
        if (s) {
            stream_->close();
            decoder_.reset();
            return s;
        }
    } catch (const VODevoRirariviv& e) {
        decoder_.reset();
        return e.status();
    } catch (const std::bad_alloc&) {
        decoder_.reset();
        return kAllocationFailed;
    } catch (...) {
        decoder_.reset();
        return kInvalidMemoryModel;
    }
    try {
        if (const Status s = setImageProperties()) {
            if (ownsStream_)
                stream_->close();
            return s;
        }
    } catch (const VODevoRirariviv& e) {
        return e.status();
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    return 0;
}

// Derives the image properties from the decoder's header and the metadata, so it needs an opened
// decoder and a filled store. The first step that fails ends it, leaving the properties set before
// that step in place.
Status MG2Source::setImageProperties()
{
    MetadataStore& md = *metadata_;
    // Level 0 is full resolution, so its window gives the image's nominal size.
    const MG2Window win = mg2WindowAtLevel(decoder_->header(), 0);
    if (const Status s = setSize(static_cast<std::uint32_t>(win.width), static_cast<std::uint32_t>(win.height)))
        return s;

    if (const Status s = georeferenceFromOwnMetadata())
        return s;
    bool found = false;

    if (const Status s = worldFileGeoreference(path_.get(), worldFile_, found))
        return s;
    // The stream is borrowed and needed once, so the pointer is dropped without deleting it.
    worldFile_ = nullptr;

    // Files without the tag are taken as 8-bit unsigned. The codes below are the file's own
    // numbering and have to be mapped; an unlisted code fails the open.
    std::int32_t dataType = kUInt8;
    if (md.has(kTagDataType)) {
        std::uint32_t code = 0;
        if (const Status s = md.getScalar(kTagDataType, kMetaUInt32, code))
            return s;
        switch (code) {
        case 0: dataType = kUInt8; break;
        case 1: dataType = kFloat32; break;
        case 2: dataType = kUInt16; break;
        case 10: dataType = kSInt8; break;
        case 11: dataType = kSInt16; break;
        case 12: dataType = kSInt32; break;
        case 13: dataType = kSInt64; break;
        case 14: dataType = kUInt32; break;
        case 15: dataType = kUInt64; break;
        case 16: dataType = kFloat64; break;
        default: return kInvalidArgument;
        }
    }

    bool ranged = false;
    double minimum = 0, maximum = 0;
    // The status is ignored on purpose of leniency: an unreadable range counts as absent, and the
    // zeros set below make the later test on maximum pick a default.
    metadataDynamicRange(md, ranged, minimum, maximum);
    if (!ranged)
        minimum = maximum = 0;

    const std::uint32_t bands = decoder_->bands();
    // An explicit tag wins over the band count. Without it only 1, 3 or 4 bands can be
    // interpreted, so a five-band image opens only if its tag names a colour space, such as code
    // 10 for multiband.
    std::int32_t colorspace;
    if (md.has(kTagColorScheme)) {
        std::uint32_t code = 0;
        if (const Status s = md.getScalar(kTagColorScheme, kMetaUInt32, code))
            return s;
        switch (code) {
        case 0: colorspace = kColorRGB; break;
        case 2: colorspace = kColorCMYK; break;
        case 3: colorspace = kColorGray; break;
        case 10: colorspace = kColorMultiband; break;
        default: return kInvalidArgument;
        }
    } else if (bands == 1) {
        colorspace = kColorGray;
    } else if (bands == 3) {
        colorspace = kColorRGB;
    } else if (bands == 4) {
        colorspace = kColorCMYK;
    } else {
        return kUnsupportedColorspace;
    }

    if (const Status s = colorMapFromOwnMetadata())
        return s;

    Pixel pixel(colorspace, static_cast<std::uint16_t>(bands), dataType);
    std::uint32_t bits = 0;
    if (const Status s = bitsPerSample(dataType, bits))
        return s;
    for (std::uint16_t b = 0; b < pixel.bandCount(); ++b)
        pixel.sample(b).setBits(bits);

    std::optional<Pixel> background, noData;
    if (const Status s = metadataBackgroundAndNoData(md, pixel, background, noData))
        return s;
    if (const Status s = setBackgroundPixel(background ? &*background : nullptr))
        return s;
    if (const Status s = setNoDataPixel(noData ? &*noData : nullptr))
        return s;

    if (const Status s = setPixelProperties(pixel))
        return s;

    // With no range given, the upper end becomes the largest value of the type and the lower end
    // stays 0. Only three types have such a default; an image of another type needs a range in its
    // metadata to open.
    if (maximum == 0) {
        switch (dataType) {
        case kUInt8: maximum = 255; break;
        case kUInt16: maximum = 65535; break;
        case kFloat32: maximum = 3.4028234663852886e+38; break;
        default: return kReaderUnsupportedDatatype;
        }
    }
    Pixel lo(pixel), hi(pixel);
    // Types other than kFloat32 get whole limits: the range 0.5 to 255.5 from the example in
    // metadataDynamicRange becomes 0 to 255.
    lo.setAll(dataType == kFloat32 ? minimum : std::trunc(minimum));
    hi.setAll(dataType == kFloat32 ? maximum : std::trunc(maximum));
    if (const Status s = setMinMaxPixels(lo, hi))
        return s;

    // The lower limit follows the number of usable levels: with 5 of them it is 1/32. The upper
    // limit is fixed at 2^20 = 1048576.
    if (const Status s = setMagnificationRange(1.0 / std::ldexp(1.0, levelCount()), std::ldexp(1.0, 20)))
        return s;
    if (path_)
        if (const Status s = setName(path_->utf8()))
            return s;
    // Writes the final position back so that the metadata agrees with geo_.
    return geo_ ? geoPositionToMetadata(*geo_, md) : 0;
}

// level is written even when the result is false, so callers must check the result before using
// it.
bool MG2Source::levelOf(double m, std::int32_t& level) const
{
    level = magnificationToLevel(m);
    // Beyond these levels no size or position fits the coded image's arithmetic.
    return level >= -30 && level <= 62;
}

Status MG2Source::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    std::int32_t level;
    if (!decoder_ || !levelOf(m, level))
        return kMagnificationOutOfRange;
    const MG2Window win = mg2WindowAtLevel(decoder_->header(), level);
    // A level accepted by levelOf can still give a size beyond 32 bits, which the casts below
    // would silently cut, so it is refused here.
    if (win.width < 0 || win.height < 0 || win.width > 0xffffffffll || win.height > 0xffffffffll)
        return kMagnificationOutOfRange;
    w = static_cast<std::uint32_t>(win.width);
    h = static_cast<std::uint32_t>(win.height);
    return 0;
}

// Leaves the stream as it was found, opening it only if closed and closing it again afterwards.
// Before the stream exists the size comes from the path; -1 means that the size could not be
// determined.
std::int64_t MG2Source::encodedSize()
{
    if (stream_) {
        const bool wasOpen = stream_->isOpen();
        if (!wasOpen && stream_->open() != 0)
            return -1;
        const std::int64_t n = streamLength(*stream_);
        if (!wasOpen)
            stream_->close();
        return n;
    }
    if (path_)
        return static_cast<std::int64_t>(fileSizeOf(*path_));
    return -1;
}

Status MG2Source::positionAtMagnification(double v, double m, double& out)
{
    std::int32_t level;
    // The bound keeps the rounded value within 64-bit integers, whose limit is about 9.2e18.
    // Writing the test as a negated comparison also rejects NaN, which would pass a plain >=
    // check.
    if (!levelOf(m, level) || !(std::fabs(v) < 4e18))
        return kMagnificationOutOfRange;
    // Rounds halves upwards before scaling: 2.5 becomes 3 and -2.5 becomes -2.
    out = static_cast<double>(positionAtLevel(static_cast<std::int64_t>(std::floor(v + 0.5)), level));
    return 0;
}

// Works like positionAtMagnification but scales with sizeAtLevel, so a length must not be passed
// through the position call or the other way round.
Status MG2Source::extentAtMagnification(double v, double m, double& out)
{
    std::int32_t level;
    if (!levelOf(m, level) || !(std::fabs(v) < 4e18))
        return kMagnificationOutOfRange;
    out = static_cast<double>(sizeAtLevel(static_cast<std::int64_t>(std::floor(v + 0.5)), level));
    return 0;
}

Status MG2Source::startDecode(const Scene& scene)
{
    if (!decoder_)
        return kInvalidArgument;
    // The strip decoder is made on the first read and reused by later ones.
    if (!stripDecoder_) {
        try {
            stripDecoder_ = std::make_unique<MG2StripDecoder>(*decoder_, interruptSink());
        } catch (const std::bad_alloc&) {
            return kAllocationFailed;
        }
    }
    std::int32_t level;
    if (!levelOf(scene.magnification(), level))
        return kMagnificationOutOfRange;
    const MG2Header& h = decoder_->header();
    const MG2Window win = mg2WindowAtLevel(h, level);
    const std::int64_t x0 = scene.firstColumn(), y0 = scene.firstRow();
    const std::int64_t w = scene.integerWidth(), ht = scene.integerHeight();
    // The scene is relative to the window at this level and must lie wholly inside it; nothing is
    // clipped. The sums are done in 64 bits so that they cannot wrap for large scenes.
    if (x0 < 0 || y0 < 0 || w <= 0 || ht <= 0 || x0 + w > win.width || y0 + ht > win.height)
        return kMG2SupportTooLarge;
    // Shifts the scene into coded coordinates with inclusive corners: a window starting at 100, a
    // first column of 10 and a width of 64 give columns 110 to 173.
    const MG2Rect coded{win.x0 + x0, win.y0 + y0, win.x0 + x0 + w - 1, win.y0 + y0 + ht - 1};
    // A windowed image counts its levels from window[4], so the decoder needs the sum: level 1
    // with window[4] equal to 2 reads coded level 3.
    const std::int32_t L = h.hasWindow ? static_cast<std::int32_t>(h.window[4]) : 0;
    return stripDecoder_->begin(coded, level + L, stripHeight_);
}

Status MG2Source::decodeStripInto(SceneBuffer& window, const Scene&)
{
    return stripDecoder_ ? stripDecoder_->decodeStrip(window) : kInvalidArgument;
}

Status MG2Source::finishDecode() { return stripDecoder_ ? stripDecoder_->end() : 0; }

// Levels below the window's own starting level are not available to callers: 5 coded levels with
// window[4] equal to 2 leave 3. This must match the shift applied in startDecode.
std::int32_t MG2Source::levelCount()
{
    if (!decoder_)
        return 0;
    const MG2Header& h = decoder_->header();
    return static_cast<std::int32_t>(h.levels) - (h.hasWindow ? static_cast<std::int32_t>(h.window[4]) : 0);
}

std::array<std::uint8_t, 4> MG2Source::version()
{
    if (!decoder_)
        return {0, 0, 0, 0};
    const MG2Header& h = decoder_->header();
    return {h.version[0], h.version[1], h.version[2], 0};
}

// --- MrSIDSource -------------------------------------------------------------------------

MrSIDSource::MrSIDSource(const FileSpec& path, bool useWorldFile, std::int32_t memoryModel, std::int32_t streamUsage)
    : MrSIDSourceBase(memoryModel, streamUsage, useWorldFile)
{
    try {
        path_ = std::make_unique<FileSpec>(path);
    } catch (const std::bad_alloc&) {
        throw VODevoRirariviv(kAllocationFailed);
    }
}

MrSIDSource::~MrSIDSource() = default;

// The choice of inner source rests on the file's content, not its name. The inner source is opened
// before its properties are copied, because they are filled in by that open.
Status MrSIDSource::open()
{
    if (const Status s = RasterImage::open())
        return s;
    std::int32_t generation = 0;
    if (const Status s = detectFileGeneration(*path_, generation))
        return s;
    Status s;
    if (generation == 2)
        s = createMG2Source();
    else if (generation == 3)
        s = createMG3Source();
    else
        s = kInvalidMrSIDFile;
    if (s)
        return s;
    return copyImageProperties(*inner_);
}

Status MrSIDSource::createMG2Source()
{
    try {
        inner_ = std::make_unique<MG2Source>(*path_, useWorldFile(), memoryModel_, streamUsage_);
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    kind_ = 2;
    return inner_->open();
}

Status MrSIDSource::createMG3Source()
{
    mg3Stream_.reset(openReadStreamBySize(*path_));
    if (!mg3Stream_) {
        pushStatus(kCantOpenFile);
        addStatusFileSpec(*path_);
        endStatus();
        return kCantOpenFile;
    }
    try {
        // The store works on a raw pointer to mg3Stream_, and the inner source on a reference to
        // the store, so both must outlive inner_.
        store_ = std::make_unique<MG3FileStore>(mg3Stream_.get(), streamUsage_ == 2);
        if (const Status s = store_->open())
            return s;
        const std::vector<MG3TileEntry>& tiles = store_->tileList();
        if (tiles.empty())
            return kMG3BadContext;  // a container without tiles holds no image
        // A composite is served as a whole from its tiles. Otherwise the first listed tile is the
        // image, and it alone receives the path and the world file setting.
        if (store_->isComposite()) {
            inner_ = std::make_unique<MG3CompositeSource>(*store_, memoryModel_, streamUsage_);
            kind_ = 4;
        } else {
            inner_ = std::make_unique<MG3Source>(*store_, tiles.front().id, path_.get(), useWorldFile(),
                                                 memoryModel_, streamUsage_);
            kind_ = 3;
        }
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    } catch (const VODevoRirariviv& e) {
        return e.status();
    }
    return inner_->open();
}

Status MrSIDSource::sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h)
{
    return inner_ ? inner_->sizeAtMagnification(m, w, h) : kInvalidArgument;
}
std::int64_t MrSIDSource::encodedSize() { return inner_ ? inner_->encodedSize() : -1; }
Status MrSIDSource::positionAtMagnification(double v, double m, double& out)
{
    return inner_ ? inner_->positionAtMagnification(v, m, out) : kInvalidArgument;
}
Status MrSIDSource::extentAtMagnification(double v, double m, double& out)
{
    return inner_ ? inner_->extentAtMagnification(v, m, out) : kInvalidArgument;
}
void MrSIDSource::setProgressSink(ProgressSink* sink)
{
    if (inner_)
        inner_->setProgressSink(sink);
}
void MrSIDSource::setInterruptSink(InterruptSink* sink)
{
    if (inner_)
        inner_->setInterruptSink(sink);
}
// Before open there is no inner source, so this object's own value answers; afterwards the inner
// source's value counts.
std::int32_t MrSIDSource::stripHeight() { return inner_ ? inner_->stripHeight() : stripHeight_; }
Status MrSIDSource::setStripHeight(std::int32_t rows)
{
    return inner_ ? inner_->setStripHeight(rows) : SourceStage::setStripHeight(rows);
}
// The inner source goes through a complete read cycle of its own: beginRead from startDecode,
// pullStrip here for each strip, and endRead from finishDecode.
Status MrSIDSource::decodeStripInto(SceneBuffer& window, const Scene& strip)
{
    return inner_ ? inner_->pullStrip(window, strip) : kInvalidArgument;
}
Status MrSIDSource::startDecode(const Scene& scene) { return inner_ ? inner_->beginRead(scene) : kInvalidArgument; }
Status MrSIDSource::finishDecode() { return inner_ ? inner_->endRead() : 0; }
std::int32_t MrSIDSource::levelCount() { return inner_ ? inner_->levelCount() : 0; }
std::array<std::uint8_t, 4> MrSIDSource::version()
{
    return inner_ ? inner_->version() : std::array<std::uint8_t, 4>{0, 0, 0, 0};
}

}  // namespace mrsid
