#pragma once
// Placement of an image on the earth: affine position plus coordinate system, world files,
// and the conversion to and from image metadata.
#include "pixdump/decoder/metadata.h"
#include "pixdump/decoder/scene.h"

#include <string>

namespace mrsid {

constexpr Status kErrorReadingFile = 50006;
constexpr Status kWorldFileName = 50010;

class GeoPosition {
public:
    GeoPosition() = default;
    GeoPosition(double xOrigin, double yOrigin, double xRes, double yRes, double xRot, double yRot,
                const char* wkt = nullptr);

    double xOrigin() const { return xOrigin_; }
    double yOrigin() const { return yOrigin_; }
    double xResolution() const { return xRes_; }
    double yResolution() const { return yRes_; }
    double xRotation() const { return xRot_; }
    double yRotation() const { return yRot_; }
    const char* wkt() const { return hasWkt_ ? wkt_.c_str() : nullptr; }

    void setOrigin(double x, double y) { xOrigin_ = x; yOrigin_ = y; }
    void setResolution(double x, double y) { xRes_ = x; yRes_ = y; }
    void setRotation(double x, double y) { xRot_ = x; yRot_ = y; }
    void setWkt(const char* wkt);

    void pixelToWorld(double column, double row, double magnification, double& x, double& y) const;
    GeoPosition placementOf(const Scene& scene) const;

private:
    double xOrigin_ = 0, yOrigin_ = 0, xRes_ = 1.0, yRes_ = -1.0, xRot_ = 0, yRot_ = 0;
    bool hasWkt_ = false;
    std::string wkt_;
};

class FileSpec;
class ByteStream;

Status worldFileExtension(const FileSpec& imagePath, char* out4);
Status readWorldFile(ByteStream& stream, GeoPosition& geo);
Status findWorldFile(const FileSpec& imagePath, bool deriveName, GeoPosition& geo, bool& found);

Status geoPositionToMetadata(const GeoPosition& geo, MetadataStore& store);
Status metadataToGeoPosition(const MetadataStore& store, GeoPosition& geo, bool& found);

// The coordinate-system makers from georeferencing keys. Each fills wkt and returns 0, or a status
// when it cannot; a maker left null is simply not tried.
using WKTMaker = Status (*)(const MetadataStore& store, std::string& wkt);
struct WKTMakers {
    WKTMaker fromGeoTIFFKeys = nullptr;
    WKTMaker fromDOQ = nullptr;
    WKTMaker fromIMG = nullptr;
};
WKTMakers& wktMakers();

// Fills geo from the metadata and, when it has no WKT, seeks one from the georeferencing keys.
// found is false when the metadata holds no placement.
Status georeferenceFromMetadata(const MetadataStore& store, GeoPosition& geo, bool& found);

}  // namespace mrsid
