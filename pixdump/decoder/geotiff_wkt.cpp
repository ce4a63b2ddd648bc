/*
 * Converts between GeoTIFF tags held in memory and WKT by letting the GeoTIFF library believe it
 * works on a file. A tag list is passed as the library's file pointer, and getTag, setTag and
 * tagType answer its reads and writes from that list. GDAL supplies the two calls that translate
 * between the library's definitions and WKT. geoTIFFToWKT joins the parts: it builds tags from the
 * metadata, falls back to the stored WKT when there are no keys, and reads the result back as WKT.
 * The libraries must be loaded before a handle is made, and the work on handles is done under
 * geoMutex.
 */
#include "pixdump/decoder/geotiff_wkt.h"

#include "pixdump/decoder/filespec.h"
#include "pixdump/decoder/geo_gdal.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <new>

// No GDAL header may be included here: the GeoTIFF library's private header defines names GDAL's
// headers define differently.
#include <geotiff/geo_normalize.h>
#include <geotiff/geo_tiffp.h>
#include <geotiff/geotiff.h>

// GDAL exports these without installing their header.
extern "C" {
// The pointer types below are taken from these two declarations, so they must match what GDAL
// exports; no header checks them.
char* GTIFGetOGISDefn(GTIF*, const GTIFDefn*);
int GTIFSetFromOGISDefn(GTIF*, const char*);
}

namespace mrsid {

namespace {

// The GeoTIFF calls, bound when the libraries are first needed (loadGeoLibraries); the two that turn
// definitions into WKT and back are GDAL's.
namespace geotiff {
// Two lists are kept because each is looked up in a different library.
#define VELMOR_GEOTIFF_CALLS(X) \
    X(_GTIFcalloc) \
    X(GTIFNewWithMethodsEx) \
    X(GTIFFree) \
    X(GTIFAllocDefn) \
    X(GTIFGetDefn) \
    X(GTIFFreeDefn) \
    X(GTIFWriteKeys)
#define VELMOR_GDAL_GEOTIFF_CALLS(X) \
    X(GTIFGetOGISDefn) \
    X(GTIFSetFromOGISDefn)
#define VELMOR_DECLARE_CALL(f) decltype(&::f) f = nullptr;
VELMOR_GEOTIFF_CALLS(VELMOR_DECLARE_CALL)
VELMOR_GDAL_GEOTIFF_CALLS(VELMOR_DECLARE_CALL)
#undef VELMOR_DECLARE_CALL
}  // namespace geotiff

}  // namespace

// The lookup ends at the first missing name, and the pointers after it stay null.
bool bindGeoTiffCalls(void* gdalLibrary, void* geoTiffLibrary)
{
#define VELMOR_BIND_CALL(library, f) \
    if (!(geotiff::f = reinterpret_cast<decltype(geotiff::f)>(::dlsym(library, #f)))) \
        return false;
#define VELMOR_BIND_GEOTIFF(f) VELMOR_BIND_CALL(geoTiffLibrary, f)
#define VELMOR_BIND_GDAL(f) VELMOR_BIND_CALL(gdalLibrary, f)
    VELMOR_GEOTIFF_CALLS(VELMOR_BIND_GEOTIFF)
    VELMOR_GDAL_GEOTIFF_CALLS(VELMOR_BIND_GDAL)
#undef VELMOR_BIND_GDAL
#undef VELMOR_BIND_GEOTIFF
#undef VELMOR_BIND_CALL
    return true;
}

namespace {

// Counted in values, not bytes: the spare room getTag adds behind each copy.
constexpr int kLibraryMaxValues = 1000;

// The cast is valid because GeoTiffHandle passed the address of a TiffTagList as the file pointer,
// and the library hands it back untouched.
TiffTagList& listOf(tiff_t* tif) { return *reinterpret_cast<TiffTagList*>(tif); }

tagtype_t tagType(tiff_t*, pinfo_t tag)
{
    switch (tag) {
    case kTagGeoAsciiParams:
        return TYPE_ASCII;
    case kTagModelPixelScale:
    case kTagModelTransformation:
    case kTagModelTiepoint:
    case kTagGeoDoubleParams:
        return TYPE_DOUBLE;
    case kTagGeoKeyDirectory:
        return TYPE_SHORT;
    default:
        return TYPE_UNKNOWN;
    }
}

// A copy the library owns (it reallocates and frees it with its own allocator).
int getTag(tiff_t* tif, pinfo_t number, int* count, void* value)
{
    const TiffTag* tag = listOf(tif).find(number);
    // Returning 0 makes the tag look absent to the library, which is also the answer for a count
    // beyond 65535.
    if (!tag || tag->count > 65535)
        return 0;
    const std::uint32_t size = tiffFieldSize(tag->type);
    // A tag of 3 doubles gets (3 + 1000) * 8 = 8024 bytes. calloc zeroes the part behind the
    // values.
    auto* copy = static_cast<char*>(geotiff::_GTIFcalloc(static_cast<gsize_t>((tag->count + kLibraryMaxValues) * size)));
    if (!copy)
        return 0;
    if (!tag->values.empty())
        std::memcpy(copy, tag->values.data(), tag->values.size());
    *count = static_cast<int>(tag->count);
    *static_cast<char**>(value) = copy;
    return 1;
}

// The tag number alone decides the stored type. Numbers outside these six are refused with 0.
int setTag(tiff_t* tif, pinfo_t number, int count, void* value)
{
    try {
        switch (number) {
        case kTagModelPixelScale:
        case kTagModelTiepoint:
        case kTagModelTransformation:
        case kTagGeoDoubleParams:
            if (count < 0)
                return 0;
            listOf(tif).set(number, kTiffDouble, static_cast<std::uint32_t>(count), value);
            return 1;
        case kTagGeoKeyDirectory:
            if (count < 0)
                return 0;
            listOf(tif).set(number, kTiffShort, static_cast<std::uint32_t>(count), value);
            return 1;
        case kTagGeoAsciiParams: {
            // The library passes no useful count for its text: it ends at its NUL.
            const char* text = static_cast<const char*>(value);
            listOf(tif).set(number, kTiffAscii, static_cast<std::uint32_t>(std::strlen(text) + 1), text);
            return 1;
        }
        default:
            return 0;
        }
    } catch (const std::bad_alloc&) {
        // The caller is C code that an exception must not pass through, so a lack of memory
        // becomes an ordinary failure.
        return 0;
    }
}

// Takes the library's messages and drops them, since GdalQuiet covers just GDAL's own.
void silent(GTIF*, int, const char*, ...) {}

// The library's handle over a tag list, freed on every way out.
class GeoTiffHandle {
public:
    // The handle keeps the address of tags, so the list has to outlive it. A failed creation
    // leaves get() null.
    explicit GeoTiffHandle(TiffTagList& tags)
    {
        TIFFMethod methods{getTag, setTag, tagType};
        handle_ = geotiff::GTIFNewWithMethodsEx(&tags, &methods, silent, nullptr);
    }
    ~GeoTiffHandle()
    {
        if (handle_)
            geotiff::GTIFFree(handle_);
    }
    GeoTiffHandle(const GeoTiffHandle&) = delete;
    GeoTiffHandle& operator=(const GeoTiffHandle&) = delete;
    GTIF* get() const { return handle_; }

private:
    GTIF* handle_ = nullptr;
};

}  // namespace

Status wktFromGeoTIFFTags(const TiffTagList& tags, std::string& wkt)
{
    if (const Status s = checkGdalData())
        return s;
    ScopedLock lock(geoMutex());
    GdalQuiet quiet;
    // The library only reads through the handle here; the copy keeps the caller's list untouched.
    TiffTagList list = tags;
    // Declared after the list so that it is freed before the list goes away.
    GeoTiffHandle gtif(list);
    if (!gtif.get())
        return 1;
    GTIFDefn* defn = geotiff::GTIFAllocDefn();
    if (!defn)
        return kAllocationFailed;
    // Stays 1 when the library finds no definition in the tags; otherwise takeGdalText decides.
    Status status = 1;
    if (geotiff::GTIFGetDefn(gtif.get(), defn))
        status = takeGdalText(geotiff::GTIFGetOGISDefn(gtif.get(), defn), wkt);
    // takeGdalText turns a lack of memory into a status, so nothing can jump past this release.
    geotiff::GTIFFreeDefn(defn);
    return status;
}

Status wktToGeoTIFFTags(const std::string& wkt, TiffTagList& tags)
{
    if (const Status s = loadGeoLibraries())
        return s;
    ScopedLock lock(geoMutex());
    GdalQuiet quiet;
    GeoTiffHandle gtif(tags);
    if (!gtif.get())
        return 1;
    // The first call sets keys inside the handle alone. GTIFWriteKeys is what sends them through
    // setTag into tags, so leaving it out would give an unchanged list.
    if (!geotiff::GTIFSetFromOGISDefn(gtif.get(), wkt.c_str()) || !geotiff::GTIFWriteKeys(gtif.get()))
        return 1;
    return 0;
}

Status geoTIFFToWKT(const MetadataStore& store, std::string& wkt)
{
    TiffTagList tags;
    bool keysFound = false;
    if (const Status s = buildGeoTIFFTags(store, tags, keysFound))
        return s;
    // The position tags built above stay in the list, and the keys made from the stored WKT join
    // them.
    if (!keysFound) {
        const MetadataRecord* r = nullptr;
        if (store.find(std::string("IMAGE::WKT"), r) || !r || r->texts().empty())
            return 1;
        if (const Status s = checkGdalData())
            return s;
        if (const Status s = wktToGeoTIFFTags(r->texts().front(), tags))
            return s;
    }
    // Stored WKT also takes this way through tags and back, so both sources give text in the form
    // GDAL writes.
    return wktFromGeoTIFFTags(tags, wkt);
}

}  // namespace mrsid
