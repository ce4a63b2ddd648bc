/*
 * Walks a GeoTIFF's key directory entry by entry and stores each key as a metadata record named by
 * its number and name, then adds the placement if the file has a pixel scale and a tie point.
 * Records stored before a malformed entry is met stay in the store when false is returned.
 */
#include "tests/pixdump/decoder/geotiff_file.h"

#include "tests/pixdump/decoder/geo_records.h"

#include <geotiff/geotiff.h>
#include <geotiff/xtiffio.h>

#include <memory>
#include <vector>

using namespace georecords;

bool readGeoTiffFileAsMetadata(const std::string& path, mrsid::MetadataStore& store)
{
    // The XTIFF open is needed because it registers the GeoTIFF tags with libtiff.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(XTIFFOpen(path.c_str(), "r"), XTIFFClose);
    if (!tif)
        return false;
    std::uint16_t n = 0;
    std::uint16_t* dir = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_GEOKEYDIRECTORY, &n, &dir) || n < 4)
        return false;
    std::uint16_t nd = 0;
    double* params = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_GEODOUBLEPARAMS, &nd, &params);
    char* ascii = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_GEOASCIIPARAMS, &ascii);
    const std::string asciiParams = ascii ? ascii : "";

    // dir[3] is the declared number of keys, and the second test keeps a wrong number from reading
    // past the array.
    for (std::uint32_t k = 0; k < dir[3] && 4 + 4 * k + 3 < n; ++k) {
        const std::uint16_t* e = dir + 4 + 4 * k;
        const std::string name = "GEOTIFF_NUM::" + std::to_string(e[0]) + "::" + GTIFKeyName(static_cast<geokey_t>(e[0]));
        // Location 0 means that e[3] is the value itself. Otherwise e[1] names the tag holding the
        // values, e[2] their count and e[3] the offset of the first.
        if (e[1] == 0)
            u16(store, name, {e[3]});
        else if (e[1] == TIFFTAG_GEODOUBLEPARAMS && e[3] + e[2] <= nd)
            f64(store, name, std::vector<double>(params + e[3], params + e[3] + e[2]));
        else if (e[1] == TIFFTAG_GEOASCIIPARAMS && e[2] > 0 && e[3] + e[2] <= asciiParams.size())
            text(store, name, asciiParams.substr(e[3], e[2] - 1));  // without the '|' terminator
        else
            return false;
    }

    std::uint16_t ns = 0, nt = 0;
    double* scale = nullptr;
    double* tie = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_GEOPIXELSCALE, &ns, &scale) && ns >= 2 &&
        TIFFGetField(tif.get(), TIFFTAG_GEOTIEPOINTS, &nt, &tie) && nt >= 6) {
        // Metadata places the centre of the top-left pixel; the file's tie point is its corner.
        placement(store, tie[3] + scale[0] / 2, tie[4] - scale[1] / 2, scale[0], scale[1]);
    }
    return true;
}
