#pragma once
// The composite MG3 source: a container of several georeferenced tiles (MG3 tiles and embedded
// MG2 images) read as one image through the mosaic filter, which opens each tile only while
// the strips being read meet it.
#include "pixdump/decoder/mosaic_filter.h"
#include "pixdump/decoder/mrsid_source.h"

#include <memory>
#include <vector>

namespace mrsid {

constexpr Status kUnknownTileFormat = 50612;

class MG3CompositeSource : public MrSIDSourceBase {
public:
    // The store stays the caller's and must outlive the source.
    MG3CompositeSource(MG3Store& store, std::int32_t memoryModel, std::int32_t streamUsage);
    ~MG3CompositeSource() override;

    Status open() override;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override;
    std::int64_t encodedSize() override { return -1; }
    Status positionAtMagnification(double v, double m, double& out) override;
    Status extentAtMagnification(double v, double m, double& out) override;
    Status setStripHeight(std::int32_t rows) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status startDecode(const Scene& scene) override;
    Status finishDecode() override;
    std::int32_t levelCount() override { return levels_; }
    std::array<std::uint8_t, 4> version() override { return store_.version(); }

    enum TileKind { kEmbeddedMG2 = 1, kMG3Tile = 2 };
    std::uint32_t tileCount() const { return static_cast<std::uint32_t>(tiles_.size()); }

private:
    struct Tile {
        std::int64_t id = 0;
        TileKind kind = kMG3Tile;
        GeoPosition geo;
    };
    class Provider : public MosaicTileProvider {
    public:
        explicit Provider(MG3CompositeSource& owner) : owner_(owner) {}
        std::uint32_t tileCount() override { return owner_.tileCount(); }
        Status openTile(std::uint32_t tile, std::unique_ptr<PipelineStage>& image) override
        {
            return owner_.openTile(tile, image);
        }
        void closeTile(std::uint32_t, std::unique_ptr<PipelineStage> image) override { image.reset(); }

    private:
        MG3CompositeSource& owner_;
    };

    Status estimateCompositeMemory();
    Status openTile(std::uint32_t tile, std::unique_ptr<PipelineStage>& image);
    Status openMG3Tile(const Tile& tile, std::unique_ptr<MrSIDSourceBase>& out);
    Status openMG2Tile(const Tile& tile, std::unique_ptr<MrSIDSourceBase>& out);

    MG3Store& store_;
    std::vector<Tile> tiles_;
    Provider provider_{*this};
    std::unique_ptr<MosaicFilter> mosaic_;
    std::int32_t levels_ = 0;
};

}  // namespace mrsid
