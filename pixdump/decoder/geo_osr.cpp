// The coordinate-system makers that go through GDAL's spatial-reference interface: DOQ codes and the
// IMG projection records.
#include "pixdump/decoder/geo_gdal.h"

#include "pixdump/decoder/filespec.h"
#include "pixdump/decoder/geo_osr.h"
#include "pixdump/decoder/streams.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <ogr_srs_api.h>

#include <clocale>
#include <cmath>
#include <dlfcn.h>
#include <new>
#include <string>

namespace mrsid {

namespace {

// GDAL's calls, bound when the libraries are first needed (loadGeoLibraries).
namespace gdal {
// This one list feeds both the pointer declarations and the dlsym lookups, so a call added here is
// declared and bound together and the two cannot drift apart.
#define VELMOR_GDAL_CALLS(X) \
    X(VSIFree) \
    X(CPLGetConfigOption) \
    X(CPLPopErrorHandler) \
    X(CPLPushErrorHandler) \
    X(CPLQuietErrorHandler) \
    X(OSRDestroySpatialReference) \
    X(OSRExportToWkt) \
    X(OSRGetAttrValue) \
    X(OSRGetLinearUnits) \
    X(OSRImportFromEPSG) \
    X(OSRIsLocal) \
    X(OSRIsProjected) \
    X(OSRNewSpatialReference) \
    X(OSRSetACEA) \
    X(OSRSetAE) \
    X(OSRSetEC) \
    X(OSRSetEquirectangular) \
    X(OSRSetGeogCS) \
    X(OSRSetGnomonic) \
    X(OSRSetHOM) \
    X(OSRSetLAEA) \
    X(OSRSetLCC) \
    X(OSRSetLinearUnits) \
    X(OSRSetLocalCS) \
    X(OSRSetMC) \
    X(OSRSetMercator) \
    X(OSRSetOrthographic) \
    X(OSRSetPS) \
    X(OSRSetPolyconic) \
    X(OSRSetProjCS) \
    X(OSRSetSinusoidal) \
    X(OSRSetStatePlaneWithUnits) \
    X(OSRSetStereographic) \
    X(OSRSetTM) \
    X(OSRSetUTM) \
    X(OSRSetVDG) \
    X(OSRValidate)
// decltype takes the signature from GDAL's header without using the function itself, so nothing
// here has to be linked against GDAL.
#define VELMOR_DECLARE_CALL(f) decltype(&::f) f = nullptr;
VELMOR_GDAL_CALLS(VELMOR_DECLARE_CALL)
#undef VELMOR_DECLARE_CALL
}  // namespace gdal

// Stops at the first name the library lacks, which leaves the later pointers null.
// loadGeoLibraries then reports failure, so a caller must see its 0 before going through gdal::.
bool bindGdalCalls(void* library)
{
#define VELMOR_BIND_CALL(f) \
    if (!(gdal::f = reinterpret_cast<decltype(gdal::f)>(::dlsym(library, #f)))) \
        return false;
    VELMOR_GDAL_CALLS(VELMOR_BIND_CALL)
#undef VELMOR_BIND_CALL
    return true;
}

}  // namespace

// The result is settled once for the life of the process, failure included: after a failed first
// load each later call returns 51306 without another try.
Status loadGeoLibraries()
{
    // Most images carry no coordinate system: the libraries (about 30 MiB of a process's memory with
    // what they pull in) are loaded the first time one does, and never unloaded.
    static const bool loaded = [] {
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call.
        // RTLD_LOCAL keeps the library's names out of the global scope, so they are reached
        // through the handle.
        void* gdalLibrary = ::dlopen(VELMOR_GDAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void* geoTiffLibrary = ::dlopen(VELMOR_GEOTIFF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        // Both handles are tested before any lookup, because a null handle names no library for
        // dlsym to search.
        return gdalLibrary && geoTiffLibrary && bindGdalCalls(gdalLibrary) &&
               bindGeoTiffCalls(gdalLibrary, geoTiffLibrary);
    }();
    return loaded ? 0 : kGdalDataNotSet;
}

Status checkGdalData()
{
    // Has to come first: CPLGetConfigOption is a null pointer until the libraries are bound.
    if (const Status s = loadGeoLibraries())
        return s;
    const char* folder = gdal::CPLGetConfigOption("GDAL_DATA", nullptr);
    return folder && isDirectory(FileSpec(folder)) ? 0 : kGdalDataNotSet;
}

// The text belongs to this function from the call on, whatever it returns. The caller must not
// free it, and out is set only when the result is 0.
Status takeGdalText(char* text, std::string& out)
{
    Status status = 1;
    if (text && *text) {
        try {
            out = text;
            status = 0;
        } catch (const std::bad_alloc&) {
            status = kAllocationFailed;
        }
    }
    // Running out of memory is caught above, so this line is reached on every path, and a null
    // text is accepted by VSIFree.
    gdal::VSIFree(text);
    return status;
}

// Goes through bound pointers, so an object may be made only after loadGeoLibraries has returned
// 0. GDAL stacks its handlers, and the destructor's pop brings back the one that was active
// before.
GdalQuiet::GdalQuiet() { gdal::CPLPushErrorHandler(gdal::CPLQuietErrorHandler); }
GdalQuiet::~GdalQuiet() { gdal::CPLPopErrorHandler(); }

namespace {

// 180 divided by pi. The IMG angles are held in radians and GDAL's setters take degrees:
// 0.7853981634 becomes 45.
constexpr double kDegreesPerRadian = 57.29577951308232;

// The numeric locale is "C" while the library formats and parses numbers, and is put back on every
// way out.
class CNumericLocale {
public:
    // Nothing is switched unless 0 is returned. entered_ is set last, so after a failure the
    // destructor leaves the locale alone.
    Status enter()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        try {
            // The name is copied because setlocale may overwrite the text it returned when it is
            // called again.
            saved_ = current ? current : "C";
        } catch (const std::bad_alloc&) {
            return kAllocationFailed;
        }
        if (!std::setlocale(LC_NUMERIC, "C"))
            return kLocaleNotSet;
        entered_ = true;
        return 0;
    }
    ~CNumericLocale()
    {
        if (entered_)
            std::setlocale(LC_NUMERIC, saved_.c_str());
    }

private:
    std::string saved_;
    bool entered_ = false;
};

// Owns one GDAL handle. The handle may be null when GDAL could not make it, so get() has to be
// tested before use.
class SpatialReference {
public:
    SpatialReference() : h_(gdal::OSRNewSpatialReference(nullptr)) {}
    ~SpatialReference()
    {
        if (h_)
            gdal::OSRDestroySpatialReference(h_);
    }
    // A copy would destroy the same handle twice.
    SpatialReference(const SpatialReference&) = delete;
    SpatialReference& operator=(const SpatialReference&) = delete;
    OGRSpatialReferenceH get() const { return h_; }

    // Returns 1 when GDAL refuses the export or gives an empty text, and 8 when the copy finds no
    // memory.
    Status exportTo(std::string& wkt) const
    {
        char* text = nullptr;
        if (gdal::OSRExportToWkt(h_, &text) != OGRERR_NONE) {
            // GDAL may have set the text even though the export failed, so it is freed here too.
            gdal::VSIFree(text);
            return 1;
        }
        return takeGdalText(text, wkt);
    }

private:
    OGRSpatialReferenceH h_;
};

// Accepts just 16-bit unsigned records with at least one element. A failed lookup passes on the
// store's own status, and code is left as it was on each failure.
Status readCode(const MetadataStore& store, const char* name, std::uint16_t& code)
{
    const MetadataRecord* r = nullptr;
    if (const Status s = store.find(std::string(name), r))
        return s;
    if (r->type() != kMetaUInt16 || r->elementCount() == 0)
        return kDatatypeMismatch;
    // A double holds every 16-bit integer exactly, so the detour loses nothing: 26917 comes back
    // as 26917.
    code = static_cast<std::uint16_t>(r->valueAsDouble(0));
    return 0;
}

// Null stands alike for a missing record, one that is not text and one without any texts.
const char* textOf(const MetadataStore& store, const char* name)
{
    const MetadataRecord* r = nullptr;
    if (store.find(std::string(name), r) || !r || r->type() != kMetaAscii || r->texts().empty())
        return nullptr;
    return r->texts().front().c_str();
}

// A missing record reads as 0.0, the same as a stored zero. The spheroid axes below rely on this
// to find out when a default is needed.
double numberOf(const MetadataStore& store, const char* name, std::uint64_t index = 0)
{
    const MetadataRecord* r = nullptr;
    if (store.find(std::string(name), r) || !r)
        return 0.0;
    return r->valueAsDouble(index);
}

// Runs fill over a new spatial reference with GDAL_DATA checked, the library locked and quiet and the
// numeric locale "C".
template <class Fill>
Status withSpatialReference(Fill fill)
{
    // This check also binds the calls, so it must precede GdalQuiet and SpatialReference, which
    // use them at once.
    if (const Status s = checkGdalData())
        return s;
    // setlocale acts on the whole process, so the lock is held until the old locale is back. The
    // locals are destroyed in reverse order: locale, reference, error handler, and the lock last.
    ScopedLock lock(geoMutex());
    GdalQuiet quiet;
    SpatialReference srs;
    if (!srs.get())
        return kAllocationFailed;
    CNumericLocale locale;
    if (const Status s = locale.enter())
        return s;
    return fill(srs);
}

}  // namespace

// The three records are read before GDAL is touched, so an image that lacks one fails without
// loading the libraries. The projected-system code is the one that is looked up, as an EPSG
// number.
Status doqToWKT(const MetadataStore& store, std::string& wkt)
{
    std::uint16_t pcs = 0, datum = 0, units = 0;
    if (const Status s = readCode(store, "GEO::ProjectedCSTypeGeoKey", pcs))
        return s;
    if (const Status s = readCode(store, "GEO::HORIZONTAL_DATUM", datum))
        return s;
    if (const Status s = readCode(store, "IMAGE::HORIZONTAL_UNITS", units))
        return s;
    return withSpatialReference([&](const SpatialReference& srs) {
        if (gdal::OSRImportFromEPSG(srs.get(), pcs) != OGRERR_NONE || gdal::OSRValidate(srs.get()) != OGRERR_NONE)
            return kInvalidDOQ;
        const Status s = srs.exportTo(wkt);
        // Status 1 is not among the results promised for DOQ codes, so a failed export becomes
        // 51305. Out of memory passes through unchanged.
        return s == 1 ? kInvalidDOQ : s;
    });
}

namespace {

// The steps build on each other: the root (local or projected) is named first, linear units need
// that root, the projection is set next, and the spheroid goes in last. State plane reads back the
// units set before it.
Status fillFromImg(const MetadataStore& store, const SpatialReference& srs, std::string& wkt)
{
    OGRSpatialReferenceH h = srs.get();
    const char* name = textOf(store, "IMG::PROJECTION:NAME");
    // Presence is asked separately from the text, since a record that exists but is not text gives
    // a null type and still counts as a projection.
    const bool withProjection = store.has(std::string("IMG::PROJECTION:TYPE"));
    const char* type = textOf(store, "IMG::PROJECTION:TYPE");
    // A missing number becomes 0, which below means plain latitude and longitude with no
    // projection.
    const int number = static_cast<int>(numberOf(store, "IMG::PROJECTION:NUMBER"));
    // With number 0 and a type other than "Internal" no root is made here, and the reference gets
    // just its geographic part further down.
    if (withProjection) {
        if (type && std::string(type) == "Internal")
            gdal::OSRSetLocalCS(h, name);
        else if (number != 0)
            gdal::OSRSetProjCS(h, name);
    } else {
        gdal::OSRSetLocalCS(h, name);
    }

    // Linear units belong to projected and local systems. A geographic one measures in angles and
    // is skipped.
    if (gdal::OSRIsProjected(h) || gdal::OSRIsLocal(h)) {
        const char* units = textOf(store, "IMG::HORIZONTAL_UNITS");
        if (units)
            gdal::OSRSetLinearUnits(h, units, imgUnitFactor(units));
        else
            gdal::OSRSetLinearUnits(h, "Meter", 1.0);
    }

    if (withProjection) {
        double a = numberOf(store, "IMG::SPHEROID:SEMI_MAJOR_AXIS");
        double b = numberOf(store, "IMG::SPHEROID:SEMI_MINOR_AXIS");
        // Zero means the axis was not given. The two defaults together give an inverse flattening
        // of about 298.257: 6378137 / (6378137 - 6356752.3).
        if (a == 0)
            a = 6378137.0;
        if (b == 0)
            b = 6356752.3;
        // A sphere has no flattening; GDAL writes its inverse flattening as 0.
        const double inverseFlattening = b == a ? 0.0 : 1.0 / (1.0 - b / a);
        const MetadataRecord* params = nullptr;
        store.find(std::string("IMG::PROJECTION:PARAMETERS"), params);
        // Parameters a damaged file leaves out read as 0.
        auto p = [params](std::uint64_t i) { return params ? params->valueAsDouble(i) : 0.0; };
        auto deg = [&p](std::uint64_t i) { return p(i) * kDegreesPerRadian; };
        const int zone = static_cast<int>(numberOf(store, "IMG::PROJECTION:ZONE"));
        // The records keep longitude at 4 and latitude at 5, while GDAL's setters take latitude
        // first, hence deg(5) before deg(4). False easting and northing are p(6) and p(7), lengths
        // that must not go through deg.
        switch (number) {
        case 0:
            break;
        // The sign of p(3) picks the hemisphere. A missing value reads as 0 and so means north;
        // zone 17 with -1 gives 17 south.
        case 1: gdal::OSRSetUTM(h, zone, p(3) >= 0); break;
        case 2: {
            char* unitName = nullptr;
            const double factor = gdal::OSRGetLinearUnits(h, &unitName);
            // The name GDAL hands out stays inside the reference, which the next call redefines,
            // so it is copied first.
            const std::string unitCopy = unitName ? unitName : "";
            // An equatorial radius within 1 m of 6378137 selects NAD83, any other NAD27. The
            // Clarke 1866 radius of 6378206.4 is 69.4 m off and gives NAD27. Passing the units
            // back in keeps those of the file.
            gdal::OSRSetStatePlaneWithUnits(h, imgStatePlaneZone(zone), std::fabs(a - 6378137.0) < 1, unitCopy.c_str(),
                                      factor);
            break;
        }
        case 3: gdal::OSRSetACEA(h, deg(2), deg(3), deg(5), deg(4), p(6), p(7)); break;
        case 4: gdal::OSRSetLCC(h, deg(2), deg(3), deg(5), deg(4), p(6), p(7)); break;
        case 5: gdal::OSRSetMercator(h, deg(5), deg(4), 1.0, p(6), p(7)); break;
        case 6: gdal::OSRSetPS(h, deg(5), deg(4), 1.0, p(6), p(7)); break;
        case 7: gdal::OSRSetPolyconic(h, deg(5), deg(4), p(6), p(7)); break;
        // p(8) tells whether there are two standard parallels. When it is 0 the first one is given
        // twice, which is the one-parallel form.
        case 8: gdal::OSRSetEC(h, deg(2), p(8) != 0 ? deg(3) : deg(2), deg(5), deg(4), p(6), p(7)); break;
        // p(2) is the scale factor here, not an angle as in cases 3, 4 and 8, so it is passed
        // without conversion.
        case 9: gdal::OSRSetTM(h, deg(5), deg(4), p(2), p(6), p(7)); break;
        case 10: gdal::OSRSetStereographic(h, deg(5), deg(4), 1.0, p(6), p(7)); break;
        case 11: gdal::OSRSetLAEA(h, deg(5), deg(4), p(6), p(7)); break;
        case 12: gdal::OSRSetAE(h, deg(5), deg(4), p(6), p(7)); break;
        case 13: gdal::OSRSetGnomonic(h, deg(5), deg(4), p(6), p(7)); break;
        case 14: gdal::OSRSetOrthographic(h, deg(5), deg(4), p(6), p(7)); break;
        case 16: gdal::OSRSetSinusoidal(h, deg(4), p(6), p(7)); break;
        case 17: gdal::OSRSetEquirectangular(h, deg(5), deg(4), p(6), p(7)); break;
        case 18: gdal::OSRSetMC(h, 0, deg(4), p(6), p(7)); break;
        case 19: gdal::OSRSetVDG(h, deg(4), p(6), p(7)); break;
        case 20:
            // p(3) is the azimuth of the centre line and p(2) its scale factor. This form is used
            // just when p(12) is positive.
            if (p(12) > 0)
                gdal::OSRSetHOM(h, deg(5), deg(4), deg(3), 0, p(2), p(6), p(7));
            break;
        default: gdal::OSRSetLocalCS(h, name); break;
        }
        // GDAL 3 gives every projected system a WGS 84 base of its own from the start, so "no
        // geographic system yet" never holds; the file's spheroid is put in unless the projection
        // (state plane) chose its datum itself.
        if ((number != 2 || !gdal::OSRGetAttrValue(h, "GEOGCS", 0)) && !gdal::OSRIsLocal(h)) {
            const char* spheroid = textOf(store, "IMG::SPHEROID:NAME");
            // The spheroid's name also serves as the name of the system and of the datum. The null
            // meridian and unit make GDAL fall back to Greenwich and degrees.
            gdal::OSRSetGeogCS(h, spheroid, spheroid, spheroid, a, inverseFlattening, nullptr, 0.0, nullptr, 0.0);
        }
    } else if (!gdal::OSRIsLocal(h)) {
        // Without a projection record the local system named above is the sole thing to export, so
        // if GDAL did not take it there is no WKT to give.
        return 1;
    }
    return srs.exportTo(wkt);
}

}  // namespace

Status imgToWKT(const MetadataStore& store, std::string& wkt)
{
    return withSpatialReference([&](const SpatialReference& srs) { return fillFromImg(store, srs, wkt); });
}

}  // namespace mrsid
