#pragma once
// Places one tile of a composite image at its offset in the composite's pixel grid and copies
// its pixels into the composite's strips, the tile's no-data value left transparent.
#include "pixdump/decoder/stage.h"

#include <cmath>
#include <vector>

namespace mrsid {

// Per-band scratch for decoded tile pieces; one is shared by all the tiles of a composite.
struct TileScratch {
    std::vector<GrowableBuffer> bands;
};

// A filter with an extent of its own (the composite's): sizes, positions and clipping follow
// it, not the source's.
class OwnExtentFilter : public PipelineFilter {
public:
    using PipelineFilter::PipelineFilter;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override
    {
        return RasterImage::sizeAtMagnification(m, w, h);
    }
    Status positionAtMagnification(double v, double m, double& out) override
    {
        return RasterImage::positionAtMagnification(v, m, out);
    }
    Status extentAtMagnification(double v, double m, double& out) override
    {
        return RasterImage::extentAtMagnification(v, m, out);
    }
    // The read protocol compares the clip with the requested scene: a read over a part of the
    // composite that the source misses is valid and delivers nothing there.
    bool clipScene(const Scene& in, Scene& out) override { return PipelineStage::clipScene(in, out); }
};

class TilePlacementFilter : public OwnExtentFilter {
public:
    TilePlacementFilter(PipelineStage* source, std::uint32_t mosaicWidth, std::uint32_t mosaicHeight, double xOffset,
                        double yOffset, const Pixel* background, const Pixel* noData, bool ownsSource);
    ~TilePlacementFilter() override;

    Status open() override;
    std::int64_t sceneSizeInKB(const Scene& scene) override;
    Status startDecode(const Scene& scene) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status finishDecode() override;

    // Near-no-data values may be dropped too, with a tolerance from the strip's magnification.
    Status setTolerantCopy(bool tolerant)
    {
        tolerant_ = tolerant;
        return 0;
    }
    // A given scratch replaces the current one and is not owned; null makes an owned one.
    Status setScratchBuffer(TileScratch* scratch);

private:
    // The scene in tile coordinates, clipped to the tile; false when nothing is left.
    bool localScene(const Scene& scene, Scene& out);
    double columnShift(double magnification) const { return std::floor(magnification * xOffset_ + 0.5); }
    double rowShift(double magnification) const { return std::floor(magnification * yOffset_ + 0.5); }

    std::uint32_t mosaicWidth_, mosaicHeight_;
    double xOffset_, yOffset_;
    std::optional<Pixel> givenBackground_, givenNoData_;
    Scene local_;
    bool active_ = false, readOpen_ = false;
    std::int32_t first_ = 0, last_ = 0;
    TileScratch* scratch_ = nullptr;
    std::unique_ptr<TileScratch> ownScratch_;
    bool fill_ = false, tolerant_ = false;
};

}  // namespace mrsid
