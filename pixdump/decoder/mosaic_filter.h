#pragma once
// Several georeferenced tile images shown as one: the union of their footprints at the finest
// resolution, assembled strip by strip from only the tiles each strip meets.
#include "pixdump/decoder/mosaic_index.h"
#include "pixdump/decoder/mosaic_placement.h"

#include <memory>
#include <vector>

namespace mrsid {

constexpr Status kFilterInvalidArgument = 50203;
constexpr Status kIncompatibleXResolutions = 50206;
constexpr Status kIncompatibleYResolutions = 50207;
constexpr Status kXResolutionNotScalable = 50212;
constexpr Status kYResolutionNotScalable = 50213;

// Lends the tiles of a mosaic: each lent image is open and georeferenced, and comes back to
// the provider when the mosaic no longer needs it.
class MosaicTileProvider {
public:
    virtual ~MosaicTileProvider() = default;
    virtual std::uint32_t tileCount() = 0;
    virtual Status openTile(std::uint32_t tile, std::unique_ptr<PipelineStage>& image) = 0;
    virtual void closeTile(std::uint32_t tile, std::unique_ptr<PipelineStage> image) = 0;
};

class MosaicFilter : public OwnExtentFilter {
public:
    MosaicFilter(MosaicTileProvider* provider, const Pixel* background, bool exactScale, bool mixedResolution,
                 bool ownsProvider);
    ~MosaicFilter() override;

    // Near-no-data tile pixels may be dropped too (the placement filters' tolerant copy).
    void setCopyMode(bool tolerant) { copyMode_ = tolerant; }

    Status open() override;
    std::int64_t encodedSize() override { return static_cast<std::int64_t>(encodedSize_); }
    std::int32_t stripHeight() override { return stripHeight_; }
    Status setStripHeight(std::int32_t rows) override
    {
        stripHeight_ = rows;
        return 0;
    }
    std::int64_t sceneSizeInKB(const Scene& scene) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status startDecode(const Scene&) override { return 0; }
    Status finishDecode() override;

private:
    struct TileInfo {
        std::uint32_t width = 0, height = 0;
        double minMag = 1, maxMag = 1;
        double minSample = 0, maxSample = 0;  // band 0
        GeoPosition geo;
        std::optional<Pixel> noData;
        IndexRect footprint;
    };
    struct TileState {
        std::unique_ptr<PipelineStage> image;
        std::unique_ptr<PipelineStage> stage;  // the placement filter, over a resample filter when needed
        std::int32_t counter = -1;
    };

    Status gatherTile(std::uint32_t k, PipelineStage& tile, std::string& names, std::uint64_t& fileSizes);
    Status checkScales(const TileInfo& t, double& minMag, double& maxMag) const;
    Status stageOf(std::uint32_t tile, PipelineStage*& stage);
    void release(std::uint32_t tile);
    // The part of the read a tile meeting the strip is read for; false when it misses the strip.
    bool partOf(std::uint32_t tile, const Scene& strip, double readBottom, Scene& part) const;
    // The tiles whose footprint meets the scene, in ascending order.
    Status tilesUnder(const Scene& scene, std::vector<std::uint32_t>& out) const;

    MosaicTileProvider* provider_;
    bool ownsProvider_;
    std::optional<Pixel> givenBackground_;
    Pixel fillPixel_;
    bool exactScale_, mixedResolution_, copyMode_ = false;
    std::int32_t stripHeight_ = 64;
    std::uint64_t encodedSize_ = 0;
    double xSign_ = 1, ySign_ = -1;
    std::unique_ptr<MosaicTileIndex> index_;
    std::vector<TileInfo> info_;
    std::vector<TileState> tiles_;
    std::vector<std::uint32_t> held_;  // tiles with a lent image
    TileScratch scratch_;
    std::vector<std::uint32_t> hits_;
};

}  // namespace mrsid
