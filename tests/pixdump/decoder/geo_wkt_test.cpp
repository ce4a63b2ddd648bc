/*
 * Checks the conversions between image metadata and WKT coordinate systems, using GDAL as the
 * reference. Metadata comes either from a GeoTIFF that GDAL writes and readGeoTiffFileAsMetadata
 * reads back, or from records set directly by the helpers. The resulting WKT is parsed again and
 * mostly compared as a system or by its parameters, so differences in wording do not matter. The
 * conversions need GDAL_DATA to name an existing folder, which the fixture arranges before each
 * test. A return value of 0 means success.
 */
#include "pixdump/decoder/geo.h"
#include "pixdump/decoder/geo_gdal.h"
#include "pixdump/decoder/geo_osr.h"
#include "pixdump/decoder/geotiff_wkt.h"

#include "tests/pixdump/decoder/geo_records.h"
#include "tests/pixdump/decoder/geotiff_file.h"
#include "tests/support/sandbox.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace mrsid;
using namespace georecords;

namespace {

using Srs = std::unique_ptr<void, void (*)(OGRSpatialReferenceH)>;

// Bad text is recorded as a failure without stopping the test, and the caller still gets a handle
// it can pass on, though it describes no system.
Srs srsFromWkt(const std::string& wkt)
{
    Srs srs(OSRNewSpatialReference(nullptr), OSRDestroySpatialReference);
    // The import moves this pointer past the text it has read, so it needs a variable of its own.
    // The string itself keeps its contents.
    char* p = const_cast<char*>(wkt.c_str());
    if (OSRImportFromWkt(srs.get(), &p) != OGRERR_NONE)
        ADD_FAILURE() << "not a WKT: " << wkt;
    return srs;
}

Srs srsFromEpsg(int code)
{
    Srs srs(OSRNewSpatialReference(nullptr), OSRDestroySpatialReference);
    EXPECT_EQ(OSRImportFromEPSG(srs.get(), code), OGRERR_NONE) << code;
    return srs;
}

// GDAL allocates the exported text, so it is copied first and then released with CPLFree. A null
// result becomes an empty string.
std::string wktOf(OGRSpatialReferenceH h)
{
    char* text = nullptr;
    OSRExportToWkt(h, &text);
    std::string s = text ? text : "";
    CPLFree(text);
    return s;
}

class GeoWkt : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::is_directory("/usr/share/gdal")) << "gdal-data is not installed";
        // Set again for every test, because the last test of the fixture leaves the variable
        // naming a folder that does not exist.
        setenv("GDAL_DATA", "/usr/share/gdal", 1);
        GDALAllRegister();
    }

    // The keys GDAL's own GeoTIFF writer stores for a coordinate system, as image metadata.
    MetadataStore keysWrittenByGdal(OGRSpatialReferenceH srs)
    {
        const std::string path = (testsupport::makeTempDir("geotiff") / "keys.tif").string();
        GDALDriverH driver = GDALGetDriverByName("GTiff");
        GDALDatasetH ds = GDALCreate(driver, path.c_str(), 4, 4, 1, GDT_Byte, nullptr);
        EXPECT_NE(ds, nullptr);
        // The top-left corner lies at (500000, 6000000) with pixels of 10 by 10. The row step is
        // negative because y falls from one row to the next. The centre of the first pixel is
        // therefore (500005, 5999995), which the last test relies on.
        double transform[6] = {500000.0, 10.0, 0.0, 6000000.0, 0.0, -10.0};
        GDALSetGeoTransform(ds, transform);
        GDALSetProjection(ds, wktOf(srs).c_str());
        // Closing writes the file out, so it must come before the tags are read back.
        GDALClose(ds);
        MetadataStore store;
        EXPECT_TRUE(readGeoTiffFileAsMetadata(path, store));
        return store;
    }
};

}  // namespace

// The keys a GeoTIFF writer stores go through our maker and come out as the same coordinate system.
TEST_F(GeoWkt, GeoTiffKeysOfCommonSystemsGiveTheSameSystem)
{
    struct Row {
        int epsg;
        const char* what;
    };
    const Row rows[] = {
        {32633, "UTM 33 north"},
        {32733, "UTM 33 south"},
        {26915, "NAD83 UTM 15 north"},
        {27700, "British National Grid"},
        {3006, "SWEREF99 TM"},
        {31467, "Gauss-Krueger zone 3"},
        {2263, "state plane New York Long Island, US feet"},
        {4326, "geographic WGS 84"},
        {4267, "geographic NAD27"},
        {4269, "geographic NAD83"},
        {2154, "Lambert conformal conic, Lambert-93"},
        {3031, "polar stereographic south"},
        {3413, "polar stereographic north"},
        {3035, "Lambert azimuthal equal area, Europe"},
        {5070, "Albers equal area, CONUS"},
        {28992, "oblique stereographic, Netherlands"},
        {3857, "web Mercator"},
    };
    // Each code makes a full round trip: EPSG system, keys in a file, metadata records, WKT, and a
    // system again that must equal the first.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Srs expected = srsFromEpsg(r.epsg);
        MetadataStore store = keysWrittenByGdal(expected.get());
        ASSERT_TRUE(hasGeoTIFFKeys(store));
        std::string wkt;
        ASSERT_EQ(geoTIFFToWKT(store, wkt), 0);
        Srs made = srsFromWkt(wkt);
        EXPECT_TRUE(OSRIsSame(made.get(), expected.get())) << wkt;
    }
}

TEST_F(GeoWkt, LocalSystemKeysGiveALocalSystem)
{
    Srs local(OSRNewSpatialReference(nullptr), OSRDestroySpatialReference);
    OSRSetLocalCS(local.get(), "Site grid");
    OSRSetLinearUnits(local.get(), "metre", 1.0);
    MetadataStore store = keysWrittenByGdal(local.get());
    std::string wkt;
    ASSERT_EQ(geoTIFFToWKT(store, wkt), 0);
    Srs made = srsFromWkt(wkt);
    // GeoTIFF has no local systems: what a reader makes of them is a projected system with no projection
    // or a local one; either way it is neither geographic nor placed on a datum by EPSG.
    EXPECT_FALSE(OSRIsGeographic(made.get())) << wkt;
    EXPECT_DOUBLE_EQ(OSRGetLinearUnits(made.get(), nullptr), 1.0) << wkt;
}

TEST_F(GeoWkt, MetadataWktWithoutKeysIsNormalisedThroughKeys)
{
    Srs utm = srsFromEpsg(32633);
    MetadataStore store;
    text(store, "IMAGE::WKT", wktOf(utm.get()));
    std::string wkt;
    ASSERT_EQ(geoTIFFToWKT(store, wkt), 0);
    EXPECT_TRUE(OSRIsSame(srsFromWkt(wkt).get(), utm.get())) << wkt;

    // The same WKT turned straight into tags must carry the EPSG code as a key, not just a
    // description of the projection.
    TiffTagList tags;
    ASSERT_EQ(wktToGeoTIFFTags(wktOf(utm.get()), tags), 0);
    const TiffTag* dir = tags.find(kTagGeoKeyDirectory);
    ASSERT_NE(dir, nullptr);
    bool pcs = false;
    // The first four shorts are the directory's header, then each key takes four: id, location,
    // count, value. The entry sought is 3072, 0, 1, 32633, so the code is read at i + 3.
    for (std::uint32_t i = 4; i + 3 < dir->count; i += 4)
        pcs |= dir->as<std::uint16_t>()[i] == 3072 && dir->as<std::uint16_t>()[i + 3] == 32633;
    EXPECT_TRUE(pcs);
}

TEST_F(GeoWkt, DoqCodes)
{
    MetadataStore store;
    // All three records are needed: the system code, the datum and the units. The store with only
    // the first one is refused at the end of this test.
    u16(store, "GEO::ProjectedCSTypeGeoKey", {26915});
    u16(store, "GEO::HORIZONTAL_DATUM", {4});
    u16(store, "IMAGE::HORIZONTAL_UNITS", {1});
    std::string wkt;
    ASSERT_EQ(doqToWKT(store, wkt), 0);
    // Both temporary systems live until the whole expression ends, so the raw handles stay valid
    // during the comparison.
    EXPECT_TRUE(OSRIsSame(srsFromWkt(wkt).get(), srsFromEpsg(26915).get())) << wkt;

    u16(store, "GEO::ProjectedCSTypeGeoKey", {1});  // no such system
    // Emptied first, so the check below shows that a failed conversion puts nothing into the
    // output.
    wkt.clear();
    EXPECT_EQ(doqToWKT(store, wkt), kInvalidDOQ);
    EXPECT_TRUE(wkt.empty());

    MetadataStore partial;
    u16(partial, "GEO::ProjectedCSTypeGeoKey", {26915});
    EXPECT_NE(doqToWKT(partial, wkt), 0);
}

namespace {

// Writes a complete set of IMG records. A test may store a record again afterwards to replace one
// of them, as the internal system does with its type. The eccentricity and radius stay the same
// whichever axes are passed.
void imgProjection(MetadataStore& s, int number, int zone, std::vector<double> p, double a = 6378137.0,
                   double b = 6356752.314245, const char* spheroid = "WGS 84")
{
    text(s, "IMG::PROJECTION:NAME", "Projection");
    text(s, "IMG::PROJECTION:TYPE", "Earth");
    u16(s, "IMG::PROJECTION:NUMBER", {static_cast<std::uint16_t>(number)});
    u16(s, "IMG::PROJECTION:ZONE", {static_cast<std::uint16_t>(zone)});
    // The record holds 15 parameters, so a test lists just the leading ones and the rest become
    // zero.
    p.resize(15, 0.0);
    f64(s, "IMG::PROJECTION:PARAMETERS", p);
    text(s, "IMG::SPHEROID:NAME", spheroid);
    f64(s, "IMG::SPHEROID:SEMI_MAJOR_AXIS", {a});
    f64(s, "IMG::SPHEROID:SEMI_MINOR_AXIS", {b});
    f64(s, "IMG::SPHEROID:ECCENTRICITY_SQUARED", {0.00669437999014});
    f64(s, "IMG::SPHEROID:RADIUS", {6371000.0});
}

// A missing parameter returns -999 and also fails the test under its name, so it cannot pass for a
// real zero.
double parm(OGRSpatialReferenceH h, const char* name)
{
    OGRErr err = OGRERR_NONE;
    const double v = OSRGetProjParm(h, name, -999.0, &err);
    EXPECT_EQ(err, OGRERR_NONE) << name;
    return v;
}

}  // namespace

TEST_F(GeoWkt, ImgProjectionRecords)
{
    // Angles in the parameter record are in radians, so 49 degrees is stored as about 0.855.
    constexpr double rad = 1.0 / 57.29577951308232;
    {
        SCOPED_TRACE("UTM zone 33 south");
        MetadataStore s;
        // The zone comes from its own record. The fourth parameter chooses the hemisphere, and -1
        // means south.
        imgProjection(s, 1, 33, {0, 0, 0, -1});
        text(s, "IMG::HORIZONTAL_UNITS", "meters");
        std::string wkt;
        ASSERT_EQ(imgToWKT(s, wkt), 0);
        Srs srs = srsFromWkt(wkt);
        // Starts at 1 so that the 0 expected below has to come from the call.
        int north = 1;
        EXPECT_EQ(OSRGetUTMZone(srs.get(), &north), 33) << wkt;
        EXPECT_EQ(north, 0);
        EXPECT_DOUBLE_EQ(OSRGetSemiMajor(srs.get(), nullptr), 6378137.0);
    }
    {
        SCOPED_TRACE("Lambert conformal conic as Lambert-93");
        MetadataStore s;
        // Positions 2 and 3 hold the standard parallels, 4 the central meridian, 5 the latitude of
        // origin, 6 and 7 the false easting and northing. The semi-minor axis differs from the
        // default only in the fourth decimal.
        imgProjection(s, 4, 0, {0, 0, 49 * rad, 44 * rad, 3 * rad, 46.5 * rad, 700000, 6600000}, 6378137.0,
                      6356752.314140347, "GRS 1980");
        std::string wkt;
        ASSERT_EQ(imgToWKT(s, wkt), 0);
        Srs made = srsFromWkt(wkt), lambert93 = srsFromEpsg(2154);
        for (const char* p : {SRS_PP_STANDARD_PARALLEL_1, SRS_PP_STANDARD_PARALLEL_2, SRS_PP_LATITUDE_OF_ORIGIN,
                              SRS_PP_CENTRAL_MERIDIAN, SRS_PP_FALSE_EASTING, SRS_PP_FALSE_NORTHING})
            EXPECT_NEAR(parm(made.get(), p), parm(lambert93.get(), p), 1e-9) << p;
        EXPECT_NEAR(OSRGetInvFlattening(made.get(), nullptr), OSRGetInvFlattening(lambert93.get(), nullptr), 1e-6);
        EXPECT_DOUBLE_EQ(OSRGetLinearUnits(made.get(), nullptr), 1.0);  // no units record: metres
    }
    {
        SCOPED_TRACE("state plane Alabama East in US feet, NAD83 by its axis");
        MetadataStore s;
        // No parameters are given: the zone number alone determines the projection, through the
        // same mapping that turns 3101 into 101 in the table test below.
        imgProjection(s, 2, 3101, {});
        text(s, "IMG::HORIZONTAL_UNITS", "FEET");
        std::string wkt;
        ASSERT_EQ(imgToWKT(s, wkt), 0);
        Srs made = srsFromWkt(wkt);
        EXPECT_NEAR(parm(made.get(), SRS_PP_CENTRAL_MERIDIAN), -85.8333333333, 1e-6) << wkt;
        EXPECT_DOUBLE_EQ(OSRGetLinearUnits(made.get(), nullptr), 0.3048006096012192);
        EXPECT_NE(wkt.find("NAD83"), std::string::npos) << wkt;
    }
    {
        SCOPED_TRACE("internal system with an unknown unit");
        MetadataStore s;
        imgProjection(s, 0, 0, {});
        text(s, "IMG::PROJECTION:TYPE", "Internal");
        // An unknown unit keeps its name but counts as one metre, so the conversion still
        // succeeds.
        text(s, "IMG::HORIZONTAL_UNITS", "furlong");
        std::string wkt;
        ASSERT_EQ(imgToWKT(s, wkt), 0);
        Srs made = srsFromWkt(wkt);
        EXPECT_TRUE(OSRIsLocal(made.get())) << wkt;
        char* unit = nullptr;
        EXPECT_DOUBLE_EQ(OSRGetLinearUnits(made.get(), &unit), 1.0);
        EXPECT_STREQ(unit, "furlong");
    }
    {
        SCOPED_TRACE("geographic on a sphere");
        MetadataStore s;
        // With equal axes the inverse flattening a / (a - b) would divide by zero, and "inf" in
        // the text would not be a usable number.
        imgProjection(s, 0, 0, {}, 6371000.0, 6371000.0);
        std::string wkt;
        ASSERT_EQ(imgToWKT(s, wkt), 0);
        Srs made = srsFromWkt(wkt);
        EXPECT_TRUE(OSRIsGeographic(made.get())) << wkt;
        EXPECT_EQ(wkt.find("inf"), std::string::npos) << wkt;
    }
    {
        SCOPED_TRACE("names only, no projection records: local");
        MetadataStore s;
        text(s, "IMG::PROJECTION:NAME", "Site");
        text(s, "IMG::HORIZONTAL_UNITS", "ft");
        std::string wkt;
        ASSERT_EQ(imgToWKT(s, wkt), 0);
        Srs made = srsFromWkt(wkt);
        EXPECT_TRUE(OSRIsLocal(made.get())) << wkt;
        EXPECT_DOUBLE_EQ(OSRGetLinearUnits(made.get(), nullptr), 0.3048006096012192);
    }
}

TEST(GeoImgTables, UnitsAndStatePlaneZones)
{
    // A plain foot is the US survey foot, 1200/3937 m, while the international one is exactly
    // 0.3048 m. The mile is 5280 survey feet. Unknown and null names give 1.
    EXPECT_DOUBLE_EQ(imgUnitFactor("FEET"), 0.3048006096012192);
    EXPECT_DOUBLE_EQ(imgUnitFactor("International_Foot"), 0.3048);
    EXPECT_DOUBLE_EQ(imgUnitFactor("mi"), 1609.3472186944373);
    EXPECT_DOUBLE_EQ(imgUnitFactor("km"), 1000.0);
    EXPECT_DOUBLE_EQ(imgUnitFactor("furlong"), 1.0);
    EXPECT_DOUBLE_EQ(imgUnitFactor(nullptr), 1.0);
    EXPECT_EQ(imgStatePlaneZone(3101), 101);
    EXPECT_EQ(imgStatePlaneZone(3576), 903);
    EXPECT_EQ(imgStatePlaneZone(6051), 5201);  // listed twice: the first pair wins
    // Zone 0 is an entry of the table, whereas a result of 0 means that the zone was not found, as
    // for 1234.
    EXPECT_EQ(imgStatePlaneZone(0), 2500);
    EXPECT_EQ(imgStatePlaneZone(1234), 0);
}

TEST_F(GeoWkt, NumericLocaleIsRestoredAlsoOnFailure)
{
    // "C.UTF-8" formats numbers like "C" but has another name, so a conversion that switched the
    // locale without switching back would show up here.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C.UTF-8"), nullptr);
    MetadataStore good, bad;
    imgProjection(good, 1, 33, {});
    u16(bad, "GEO::ProjectedCSTypeGeoKey", {1});
    u16(bad, "GEO::HORIZONTAL_DATUM", {1});
    u16(bad, "IMAGE::HORIZONTAL_UNITS", {1});
    std::string wkt;
    EXPECT_EQ(imgToWKT(good, wkt), 0);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");
    EXPECT_EQ(doqToWKT(bad, wkt), kInvalidDOQ);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C.UTF-8");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

TEST_F(GeoWkt, ImageWithKeysFindsItsWktOnlyWithGdalData)
{
    MetadataStore store = keysWrittenByGdal(srsFromEpsg(32633).get());
    ASSERT_TRUE(store.has(std::string("IMAGE::XY_ORIGIN")));
    GeoPosition geo;
    bool found = false;
    ASSERT_EQ(georeferenceFromMetadata(store, geo, found), 0);
    ASSERT_TRUE(found);
    ASSERT_NE(geo.wkt(), nullptr);
    EXPECT_TRUE(OSRIsSame(srsFromWkt(geo.wkt()).get(), srsFromEpsg(32633).get()));
    EXPECT_DOUBLE_EQ(geo.xOrigin(), 500005.0);  // the centre of the top-left pixel
    EXPECT_DOUBLE_EQ(geo.yOrigin(), 5999995.0);

    // Without GDAL's data the direct conversions fail with a code of their own, but georeferencing
    // still succeeds: the placement is found and only the WKT stays null.
    unsetenv("GDAL_DATA");
    std::string wkt;
    EXPECT_EQ(geoTIFFToWKT(store, wkt), kGdalDataNotSet);
    EXPECT_EQ(imgToWKT(store, wkt), kGdalDataNotSet);
    GeoPosition without;
    ASSERT_EQ(georeferenceFromMetadata(store, without, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(without.wkt(), nullptr);
    // A folder that does not exist counts the same as an unset variable.
    setenv("GDAL_DATA", "/nonexistent/folder", 1);
    EXPECT_EQ(geoTIFFToWKT(store, wkt), kGdalDataNotSet);
}
