/*
 * Moves an image's placement between world files, metadata tags and GeoPosition, and works out map
 * coordinates from it. findWorldFile settles the file name and leaves the parsing to
 * readWorldFile. georeferenceFromMetadata reads the tags through metadataToGeoPosition first and
 * turns to the WKT makers only if a placement was found without a WKT. The metadata holds the y
 * resolution with the opposite sign to GeoPosition, so both conversions flip it. A placement that
 * is simply absent is reported through found, with status 0.
 */
#include "pixdump/decoder/geo.h"

#include "pixdump/decoder/geo_osr.h"
#include "pixdump/decoder/geotiff_wkt.h"
#include "pixdump/decoder/streams.h"

#include <cctype>
#include <cstring>
#include <charconv>
#include <new>
#include <vector>

namespace mrsid {

namespace {
constexpr std::int32_t kTagXYOrigin = 124, kTagXRes = 126, kTagYRes = 127, kTagXRot = 129, kTagYRot = 135,
                       kTagWkt = 137;
}

GeoPosition::GeoPosition(double xOrigin, double yOrigin, double xRes, double yRes, double xRot, double yRot,
                         const char* wkt)
    : xOrigin_(xOrigin), yOrigin_(yOrigin), xRes_(xRes), yRes_(yRes), xRot_(xRot), yRot_(yRot)
{
    setWkt(wkt);
}

void GeoPosition::setWkt(const char* wkt)
{
    try {
        // The flag keeps a null WKT apart from an empty one. It is set before the copy, so a
        // failed copy has to clear it again.
        hasWkt_ = wkt != nullptr;
        wkt_ = wkt ? wkt : "";
    } catch (const std::bad_alloc&) {
        hasWkt_ = false;
        throw VODevoRirariviv(kAllocationFailed);
    }
}

// Pixel offsets are divided by m, which must not be 0: with origin 100, x resolution 2, no
// rotation and m = 0.5, column 10 lies at 100 + 20 / 0.5 = 140.
void GeoPosition::pixelToWorld(double column, double row, double m, double& x, double& y) const
{
    x = xOrigin_ + (column * xRes_ + row * xRot_) / m;
    y = yOrigin_ + (column * yRot_ + row * yRes_) / m;
}

// The origin moves to the scene's first pixel and the four coefficients are divided by m. Pixel
// (0, 0) of the result at magnification 1 is thus the same point as the scene's first pixel here.
GeoPosition GeoPosition::placementOf(const Scene& scene) const
{
    const double m = scene.magnification();
    double x, y;
    pixelToWorld(scene.firstColumn(), scene.firstRow(), m, x, y);
    return GeoPosition(x, y, xRes_ / m, yRes_ / m, xRot_ / m, yRot_ / m, wkt());
}

// Takes the first and last letters of the image's extension and adds a w: "tif" gives "tfw" and
// "TIF" gives "TFW". The w is a capital only when both letters are. out needs room for four
// characters.
Status worldFileExtension(const FileSpec& imagePath, char* out)
{
    if (!out)
        return kWorldFileName;
    const std::string e = imagePath.extension();
    if (e.size() < 2) {
        // An extension under two characters has no first and last letter to take; the four bytes
        // include the terminator.
        std::memcpy(out, "xxx", 4);
        return 0;
    }
    const char first = e.front(), last = e.back();
    const bool upper = first >= 'A' && first <= 'Z' && last >= 'A' && last <= 'Z';
    out[0] = first;
    out[1] = last;
    out[2] = upper ? 'W' : 'w';
    out[3] = '\0';
    return 0;
}

Status readWorldFile(ByteStream& stream, GeoPosition& geo)
{
    const std::int64_t length = streamLength(stream);
    // The limit keeps the length within the 32-bit count that read is given below.
    if (length < 0 || length >= (std::int64_t{1} << 31))
        return kErrorReadingFile;
    std::vector<char> text;
    try {
        text.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return kAllocationFailed;
    }
    if (length > 0 && stream.read(text.data(), static_cast<std::uint32_t>(length)) != length)
        return stream.lastError();
    // Six numbers separated by white space, independent of the locale.
    double v[6];
    const char* p = text.data();
    const char* end = p + text.size();
    for (double& d : v) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
        if (p < end && *p == '+')
            ++p;
        const auto r = std::from_chars(p, end, d);
        if (r.ec != std::errc())
            return kErrorReadingFile;
        p = r.ptr;
    }
    // The file's order is x resolution, y rotation, x rotation, y resolution, x origin, y origin:
    // "2 0 0 -2 500 1000" gives resolution (2, -2) and origin (500, 1000). geo is changed only
    // after all six have parsed, and text after them is ignored.
    geo.setResolution(v[0], v[3]);
    geo.setRotation(v[2], v[1]);
    geo.setOrigin(v[4], v[5]);
    return 0;
}

Status findWorldFile(const FileSpec& imagePath, bool deriveName, GeoPosition& geo, bool& found)
{
    found = false;
    FileSpec path(imagePath);
    // Without deriveName, imagePath is taken as the world file's own path.
    if (deriveName) {
        char ext[4];
        if (const Status s = worldFileExtension(path, ext))
            return s;
        path.replaceExtension(ext);
    }
    if (!fileExists(path))
        return 0;
    // Set before opening, so a file that exists but cannot be read gives found together with an
    // error status.
    found = true;
    ByteStream* stream = openReadStream(path);
    if (!stream)
        return kErrorReadingFile;
    // The status is kept until the stream is closed, so a failed parse closes it too.
    const Status s = readWorldFile(*stream, geo);
    closeStream(stream);
    return s;
}

Status geoPositionToMetadata(const GeoPosition& geo, MetadataStore& store)
{
    const double origin[2] = {geo.xOrigin(), geo.yOrigin()};
    if (const Status s = store.setVector(kTagXYOrigin, kMetaFloat64, 2, origin))
        return s;
    if (const Status s = store.setScalar(kTagXRes, kMetaFloat64, geo.xResolution()))
        return s;
    if (const Status s = store.setScalar(kTagYRes, kMetaFloat64, -geo.yResolution()))
        return s;
    // Rotation is written as a pair or not at all; metadataToGeoPosition reads a missing pair as
    // 0.
    if (geo.xRotation() != 0 || geo.yRotation() != 0) {
        if (const Status s = store.setScalar(kTagXRot, kMetaFloat64, geo.xRotation()))
            return s;
        if (const Status s = store.setScalar(kTagYRot, kMetaFloat64, geo.yRotation()))
            return s;
    }
    if (geo.wkt())
        return store.setText(kTagWkt, geo.wkt());
    return 0;
}

Status metadataToGeoPosition(const MetadataStore& store, GeoPosition& geo, bool& found)
{
    found = false;
    // Origin and both resolutions are the minimum for a placement; rotation and WKT are optional.
    if (!store.has(kTagXYOrigin) || !store.has(kTagXRes) || !store.has(kTagYRes))
        return 0;
    const MetadataRecord* origin = nullptr;
    if (const Status s = store.getVector(kTagXYOrigin, kMetaFloat64, origin))
        return s;
    if (origin->elementCount() < 2)
        return kDatatypeMismatch;
    double xRes = 0, yRes = 0;
    if (const Status s = store.getScalar(kTagXRes, kMetaFloat64, xRes))
        return s;
    if (const Status s = store.getScalar(kTagYRes, kMetaFloat64, yRes))
        return s;
    if (xRes == 0)
        xRes = 1.0;
    // The sign of the stored value is dropped and set again below, so 2 and -2 both end as a y
    // resolution of -2. A zero becomes 1.0, as for x, since it would put all rows of an unrotated
    // image at the same y.
    yRes = yRes < 0 ? -yRes : yRes;
    if (yRes == 0)
        yRes = 1.0;
    double xRot = 0, yRot = 0;
    if (store.has(kTagXRot) && store.has(kTagYRot)) {
        if (const Status s = store.getScalar(kTagXRot, kMetaFloat64, xRot))
            return s;
        if (const Status s = store.getScalar(kTagYRot, kMetaFloat64, yRot))
            return s;
    }
    // The numbers have all been read by now, so a failure among them leaves geo untouched.
    geo.setOrigin(origin->valueAsDouble(0), origin->valueAsDouble(1));
    geo.setResolution(xRes, -yRes);
    geo.setRotation(xRot, yRot);
    if (store.has(kTagWkt)) {
        std::string wkt;
        if (const Status s = store.getText(kTagWkt, wkt))
            return s;
        geo.setWkt(wkt.c_str());
    }
    found = true;
    return 0;
}

WKTMakers& wktMakers()
{
    // One table shared by all callers; since it is returned by reference, a maker can be replaced
    // or set to null.
    static WKTMakers makers{geoTIFFToWKT, doqToWKT, imgToWKT};
    return makers;
}

namespace {

bool hasDOQCodes(const MetadataStore& store)
{
    return store.has(std::string("GEO::ProjectedCSTypeGeoKey")) || store.has(std::string("GEO::HORIZONTAL_DATUM")) ||
           store.has(std::string("IMAGE::HORIZONTAL_UNITS"));
}

// Accepts either the projection name with the units or, failing that, the full set of nine records
// below.
bool hasIMGRecords(const MetadataStore& store)
{
    if (store.has(std::string("IMG::PROJECTION:NAME")) && store.has(std::string("IMG::HORIZONTAL_UNITS")))
        return true;
    for (const char* n : {"IMG::PROJECTION:TYPE", "IMG::PROJECTION:NUMBER", "IMG::PROJECTION:ZONE",
                          "IMG::PROJECTION:PARAMETERS", "IMG::SPHEROID:NAME", "IMG::SPHEROID:SEMI_MAJOR_AXIS",
                          "IMG::SPHEROID:SEMI_MINOR_AXIS", "IMG::SPHEROID:ECCENTRICITY_SQUARED",
                          "IMG::SPHEROID:RADIUS"})
        if (!store.has(std::string(n)))
            return false;
    return true;
}

}  // namespace

Status georeferenceFromMetadata(const MetadataStore& store, GeoPosition& geo, bool& found)
{
    if (const Status s = metadataToGeoPosition(store, geo, found))
        return s;
    if (!found || geo.wkt())
        return 0;
    // Only a WKT counts: the makers' statuses are not reported.
    const WKTMakers& makers = wktMakers();
    std::string wkt;
    bool made = false;
    // The makers run in a fixed order, and the next is tried only while no earlier one has
    // returned 0 with a non-empty WKT. If none does, the placement still stands without a WKT and
    // the status is 0.
    if (hasGeoTIFFKeys(store) && makers.fromGeoTIFFKeys)
        made = makers.fromGeoTIFFKeys(store, wkt) == 0 && !wkt.empty();
    if (!made && hasDOQCodes(store) && makers.fromDOQ)
        made = makers.fromDOQ(store, wkt) == 0 && !wkt.empty();
    if (!made && hasIMGRecords(store) && makers.fromIMG)
        made = makers.fromIMG(store, wkt) == 0 && !wkt.empty();
    if (made)
        geo.setWkt(wkt.c_str());
    return 0;
}

}  // namespace mrsid
