/*
 * Checks how image metadata becomes GeoTIFF tags. Each building test fills a MetadataStore, runs
 * buildGeoTIFFTags and compares the resulting arrays number by number. Key records end up in the
 * key directory, with texts and doubles moved to tags of their own, while the placement becomes
 * either a pixel scale with a tie point or a full transformation. The call returns 0 on success
 * and 1 for a record that cannot be a key, and its flag tells whether there were key records.
 */
#include "pixdump/decoder/geotiff_tags.h"

#include "tests/pixdump/decoder/geo_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mrsid;
using namespace georecords;

namespace {

// The tag must exist, since the pointer is used unchecked. The count is in elements, not bytes.
std::vector<std::uint16_t> shorts(const TiffTag* t) { return {t->as<std::uint16_t>(), t->as<std::uint16_t>() + t->count}; }
std::vector<double> doubles(const TiffTag* t) { return {t->as<double>(), t->as<double>() + t->count}; }

}  // namespace

TEST(GeoTiffTags, ListIsSortedAndReplaces)
{
    TiffTagList tags;
    tags.setDoubles(34736, {1.0});
    tags.setDoubles(33550, {1, 2, 3});
    // Setting a number again replaces its values, so the list still has two tags, ordered by
    // number and not by insertion.
    tags.setDoubles(34736, {4.0, 5.0});
    ASSERT_EQ(tags.tags().size(), 2u);
    EXPECT_EQ(tags.tags()[0].number, 33550);
    EXPECT_EQ(doubles(tags.find(34736)), (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(tags.find(1), nullptr);
    EXPECT_EQ(tiffFieldSize(kTiffSRational), 8u);
    EXPECT_EQ(tiffFieldSize(kTiffSShort), 2u);
    EXPECT_EQ(tiffFieldSize(kTiffFloat), 4u);
    EXPECT_EQ(tiffFieldSize(kTiffUndefined), 1u);
}

TEST(GeoTiffTags, KeyDirectoryOfOneShortKey)
{
    MetadataStore store;
    u16(store, "GEO::ProjectedCSTypeGeoKey", {32633});
    TiffTagList tags;
    bool keys = false;
    ASSERT_EQ(buildGeoTIFFTags(store, tags, keys), 0);
    EXPECT_TRUE(keys);
    // The header 1, 1, 0 is followed by the number of keys. In the entry, location 0 means that
    // the value 32633 is stored in place.
    EXPECT_EQ(shorts(tags.find(kTagGeoKeyDirectory)), (std::vector<std::uint16_t>{1, 1, 0, 1, 3072, 0, 1, 32633}));
    EXPECT_EQ(tags.find(kTagModelPixelScale), nullptr);  // no placement in the metadata
}

TEST(GeoTiffTags, AsciiAndDoubleKeysInKeyOrder)
{
    MetadataStore store;
    // The records go in out of order because the directory must list its keys by ascending id.
    text(store, "GEOTIFF_NUM::2049::GeogCitationGeoKey", "x");
    f64(store, "GEOTIFF_NUM::2057::GeogSemiMajorAxisGeoKey", {6378137.0});
    text(store, "GEOTIFF_NUM::1026::GTCitationGeoKey", "WGS 84");
    f64(store, "GEOTIFF_NUM::2059::GeogInvFlatteningGeoKey", {298.257223563});
    u16(store, "GEOTIFF_NUM::1024::GTModelTypeGeoKey", {2});
    u16(store, "GEOTIFF_NUM::1024", {2});  // same key again: replaces
    TiffTagList tags;
    bool keys = false;
    ASSERT_EQ(buildGeoTIFFTags(store, tags, keys), 0);
    // Texts share one tag and are found by offset: "WGS 84|" takes 7 characters from 0, so "x|"
    // starts at 7 with 2. The doubles are numbered likewise, at 0 and 1.
    EXPECT_EQ(shorts(tags.find(kTagGeoKeyDirectory)),
              (std::vector<std::uint16_t>{1, 1, 0, 5,                   //
                                          1024, 0, 1, 2,                //
                                          1026, kTagGeoAsciiParams, 7, 0,  //
                                          2049, kTagGeoAsciiParams, 2, 7,  //
                                          2057, kTagGeoDoubleParams, 1, 0, //
                                          2059, kTagGeoDoubleParams, 1, 1}));
    const TiffTag* ascii = tags.find(kTagGeoAsciiParams);
    ASSERT_NE(ascii, nullptr);
    // The count is 7 + 2 + 1 for the closing zero. The length is given explicitly, as the literal
    // would otherwise end before that zero.
    EXPECT_EQ(std::string(ascii->as<char>(), ascii->count), std::string("WGS 84|x|\0", 10));
    EXPECT_EQ(doubles(tags.find(kTagGeoDoubleParams)), (std::vector<double>{6378137.0, 298.257223563}));
}

TEST(GeoTiffTags, PixelIsAreaMovesTheTiePointToTheCorner)
{
    struct Row {
        const char* name;
        std::vector<std::uint16_t> rasterType;  // empty: no raster type key
        double tieX, tieY;
    };
    // The placement gives the pixel centre (1000, 2000) with pixels of 10 by 20. For area rasters
    // the tie point moves half a pixel to the corner, 1000 - 5 = 995 and 2000 + 10 = 2010. For
    // point rasters it stays at the centre.
    const Row rows[] = {
        {"default is area", {}, 995.0, 2010.0},
        {"area", {1}, 995.0, 2010.0},
        {"point", {2}, 1000.0, 2000.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MetadataStore store;
        placement(store, 1000.0, 2000.0, 10.0, 20.0);
        if (!r.rasterType.empty())
            u16(store, "GEOTIFF_NUM::1025::GTRasterTypeGeoKey", r.rasterType);
        TiffTagList tags;
        bool keys = false;
        ASSERT_EQ(buildGeoTIFFTags(store, tags, keys), 0);
        EXPECT_EQ(doubles(tags.find(kTagModelPixelScale)), (std::vector<double>{10.0, 20.0, 0.0}));
        EXPECT_EQ(doubles(tags.find(kTagModelTiepoint)), (std::vector<double>{0, 0, 0, r.tieX, r.tieY, 0}));
        EXPECT_EQ(tags.find(kTagModelTransformation), nullptr);
    }
}

TEST(GeoTiffTags, RotationGivesTheTransformation)
{
    MetadataStore store;
    placement(store, 100.0, 200.0, 2.0, 4.0);
    f64(store, "IMAGE::X_ROTATION", {0.5});
    f64(store, "IMAGE::Y_ROTATION", {0.25});
    // Point raster type, so the translation below stays at the centre, (100, 200), with no
    // half-pixel shift.
    u16(store, "GEOTIFF_NUM::1025", {2});
    TiffTagList tags;
    bool keys = false;
    ASSERT_EQ(buildGeoTIFFTags(store, tags, keys), 0);
    // The 4 by 4 matrix is stored row by row: x = 2 * column + 0.5 * row + 100 and y = 0.25 *
    // column - 4 * row + 200. It takes the place of the tie point.
    EXPECT_EQ(doubles(tags.find(kTagModelTransformation)),
              (std::vector<double>{2.0, 0.5, 0, 100.0, 0.25, -4.0, 0, 200.0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(tags.find(kTagModelTiepoint), nullptr);
}

TEST(GeoTiffTags, RecordsThatCannotBeKeysStopTheBuilding)
{
    struct Row {
        const char* name;
        void (*add)(MetadataStore&);
    };
    const Row rows[] = {
        {"unsigned 32-bit value",
         [](MetadataStore& s) {
             // The value would fit into 16 bits, so it is the record's type that is refused.
             const std::uint32_t v = 7;
             s.replace(MetadataRecord("GEOTIFF_NUM::3072", kMetaUInt32, {1}, &v));
         }},
        {"key id beyond 16 bits", [](MetadataStore& s) { u16(s, "GEOTIFF_NUM::70000::Big", {1}); }},
        {"key id 0", [](MetadataStore& s) { u16(s, "GEOTIFF_NUM::0", {1}); }},
        {"no digits", [](MetadataStore& s) { u16(s, "GEOTIFF_NUM::x", {1}); }},
        {"no values", [](MetadataStore& s) { u16(s, "GEOTIFF_NUM::3072", {}); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MetadataStore store;
        r.add(store);
        TiffTagList tags;
        bool keys = false;
        EXPECT_EQ(buildGeoTIFFTags(store, tags, keys), 1);
    }
    // Other records, including other GEO:: names, are no keys at all.
    MetadataStore store;
    u16(store, "GEO::HORIZONTAL_DATUM", {6326});
    text(store, "IMAGE::WKT", "LOCAL_CS[\"x\"]");
    TiffTagList tags;
    // Starts true so that the false expected below must be set by the call.
    bool keys = true;
    EXPECT_EQ(buildGeoTIFFTags(store, tags, keys), 0);
    EXPECT_FALSE(keys);
    EXPECT_TRUE(tags.tags().empty());
}

TEST(GeoTiffTags, HasKeysByRecordName)
{
    MetadataStore store;
    EXPECT_FALSE(hasGeoTIFFKeys(store));
    u16(store, "GEO::ProjectedCSTypeGeoKey", {1});
    // A GEO:: name does not count here, although buildGeoTIFFTags does make a key from this very
    // record.
    EXPECT_FALSE(hasGeoTIFFKeys(store));
    text(store, "GEOTIFF_CHAR::GTCitationGeoKey", "x");
    EXPECT_TRUE(hasGeoTIFFKeys(store));
}
