#pragma once
// The stage framework: every image (a source decoding a file, a filter over another image)
// knows its properties and delivers any scene of itself strip by strip into a SceneBuffer.
#include "pixdump/decoder/colormap.h"
#include "pixdump/decoder/geo.h"
#include "pixdump/decoder/metadata.h"
#include "pixdump/decoder/scenebuffer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mrsid {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual Status progress(float fraction) = 0;
};

class InterruptSink {
public:
    virtual ~InterruptSink() = default;
    virtual Status interrupted() = 0;
};

class RasterImage {
public:
    RasterImage();
    virtual ~RasterImage();

    virtual Status open();
    virtual Status sizeAtMagnification(double magnification, std::uint32_t& width, std::uint32_t& height);
    virtual std::int64_t encodedSize() = 0;
    virtual Status positionAtMagnification(double value, double magnification, double& out);
    virtual Status extentAtMagnification(double value, double magnification, double& out);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const Pixel& pixelInfo() const { return pixel_; }
    const Pixel* backgroundPixel() const { return background_ ? &*background_ : nullptr; }
    const Pixel* noDataPixel() const { return noData_ ? &*noData_ : nullptr; }
    const Pixel& minimumPixel() const { return minPixel_; }
    const Pixel& maximumPixel() const { return maxPixel_; }
    double minMagnification() const { return minMag_; }
    double maxMagnification() const { return maxMag_; }
    const GeoPosition* geoPosition() const { return geo_ ? &*geo_ : nullptr; }
    MetadataStore* metadata() const { return metadata_.get(); }
    const ColorMap* colorMap() const { return colorMap_.get(); }
    const char* name() const { return name_ ? name_->c_str() : nullptr; }
    bool interpolationAllowed() const { return interpolationAllowed_; }
    bool implicitGeo() const { return implicitGeo_; }

    Status setPixelProperties(const Pixel& pixel);
    Status setSize(std::uint32_t width, std::uint32_t height);
    Status setColorMap(const ColorMap* map);
    Status setMinMaxPixels(const Pixel& minimum, const Pixel& maximum);
    Status setMagnificationRange(double minimum, double maximum);
    Status setName(const char* name);
    void setInterpolationAllowed(bool allowed) { interpolationAllowed_ = allowed; }
    Status copyImageProperties(const RasterImage& other);

    // A copy of the background pixel, else black (CMYK: every band at its maximum).
    Pixel backgroundFillPixel() const;
    Status fillWithBackground(const Scene& scene, SceneBuffer& buffer) const;
    Status bitsPerSample(std::int32_t dataType, std::uint32_t& bits) const;

protected:
    // Records a pixel value under a tag: one element per band of the pixel's type.
    Status recordPixel(std::int32_t tag, const Pixel& pixel);
    Status storeBackground(const Pixel* pixel);
    Status storeNoData(const Pixel* pixel);
    Status storeGeoPosition(const GeoPosition& geo);

    std::uint32_t width_ = 0, height_ = 0;
    Pixel pixel_;
    std::optional<Pixel> background_, noData_;
    Pixel minPixel_, maxPixel_;
    double minMag_ = 1.0, maxMag_ = 1.0;
    std::optional<GeoPosition> geo_;
    std::unique_ptr<MetadataStore> metadata_;
    std::unique_ptr<ColorMap> colorMap_;
    std::optional<std::string> name_;
    bool interpolationAllowed_ = true;
    bool implicitGeo_ = false;
};

class PipelineStage : public RasterImage {
public:
    virtual void setProgressSink(ProgressSink* sink) { progress_ = sink; }
    virtual void setInterruptSink(InterruptSink* sink) { interrupt_ = sink; }
    virtual Status beginRead(const Scene& scene);
    virtual Status endRead();
    virtual Status pullStrip(SceneBuffer& stripWindow, const Scene& stripScene);
    virtual std::int32_t stripHeight() = 0;
    virtual Status setStripHeight(std::int32_t rows) = 0;
    virtual std::int64_t sceneSizeInKB(const Scene& scene);
    virtual bool clipScene(const Scene& in, Scene& out);
    virtual std::uint32_t stripCount() { return plan_ ? plan_->count : 0; }
    virtual Scene& stripScene(Scene& out, std::uint32_t index);
    virtual Status setBackgroundPixel(const Pixel* pixel) { return storeBackground(pixel); }
    virtual Status setNoDataPixel(const Pixel* pixel) { return storeNoData(pixel); }
    virtual Status setGeoPosition(const GeoPosition& geo) { return storeGeoPosition(geo); }
    virtual Status clearMetadata();
    virtual Status decodeStripInto(SceneBuffer& stripWindow, const Scene& stripScene) = 0;
    virtual Status startDecode(const Scene& scene) = 0;
    virtual Status finishDecode() = 0;
    virtual ProgressSink* progressSink() { return progress_; }
    virtual InterruptSink* interruptSink() { return interrupt_; }
    virtual PipelineStage* source() = 0;

    // Reads the scene into the buffer strip by strip.
    Status readScene(const Scene& scene, SceneBuffer& buffer);
    // Receives a strip just read (its window of the strip buffer) and the strip's first row in the
    // scene; a status other than 0 ends the read with it.
    using StripTaker = std::function<Status(const SceneBuffer& strip, std::uint32_t row)>;
    // Reads the scene strip by strip into the top of `strip` (as wide as the scene and as high as a
    // strip), handing each strip on before the next is read: the scene is never held whole.
    Status readSceneByStrips(const Scene& scene, SceneBuffer& strip, const StripTaker& take);
    const Scene* storedScene() const { return stored_ ? &*stored_ : nullptr; }
    // Whether the scene lies fully inside the image at its magnification.
    bool sceneInside(const Scene& scene);
    // The scene checked against the image: mode 1 keeps it, 2 demands it inside (else 50013),
    // 3 clips it (50013 when nothing is left); any other mode gives 2. dx, dy translate it first.
    Status setScene(const Scene& in, int mode, Scene& out, double dx = 0, double dy = 0);

protected:
    Status report(bool haveStrip, const Scene* strip, bool finished);

private:
    Status readStrips(const Scene& scene, SceneBuffer& buffer, const StripTaker* take);

    struct StripPlan {
        std::int32_t height;
        std::uint32_t count;
    };
    std::optional<Scene> stored_;
    std::optional<StripPlan> plan_;
    ProgressSink* progress_ = nullptr;
    InterruptSink* interrupt_ = nullptr;
};

class PipelineFilter : public PipelineStage {
public:
    PipelineFilter(PipelineStage* source, bool ownsSource) : source_(source), ownsSource_(ownsSource) {}
    ~PipelineFilter() override;

    Status open() override;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override;
    std::int64_t encodedSize() override;
    Status positionAtMagnification(double v, double m, double& out) override;
    Status extentAtMagnification(double v, double m, double& out) override;
    std::int32_t stripHeight() override;
    Status setStripHeight(std::int32_t rows) override;
    std::int64_t sceneSizeInKB(const Scene& scene) override;
    bool clipScene(const Scene& in, Scene& out) override;
    Status clearMetadata() override;
    PipelineStage* source() override { return source_; }

private:
    PipelineStage* source_;
    bool ownsSource_;
};

class SourceStage : public PipelineStage {
public:
    std::int32_t stripHeight() override { return stripHeight_; }
    Status setStripHeight(std::int32_t rows) override
    {
        stripHeight_ = rows;
        return 0;
    }
    PipelineStage* source() override { return nullptr; }

protected:
    std::int32_t stripHeight_ = 16;
};

class GeoSourceStage : public SourceStage {
public:
    explicit GeoSourceStage(bool useWorldFile) : useWorldFile_(useWorldFile) {}
    bool useWorldFile() const { return useWorldFile_; }

    // Places the image by a world file: the given stream, else the file next to the image path.
    Status worldFileGeoreference(const FileSpec* imagePath, ByteStream* worldFile, bool& found);

private:
    bool useWorldFile_;
};

}  // namespace mrsid
