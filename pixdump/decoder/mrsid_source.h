#pragma once
// MrSID sources: the signature test, the generic source that dispatches by generation, and
// the MG2 source over the MG2 decoder.
#include "pixdump/decoder/mg2_decoder.h"
#include "pixdump/decoder/mg3_container.h"
#include "pixdump/decoder/stage.h"

#include <array>
#include <memory>

namespace mrsid {

constexpr Status kInvalidMemoryModel = 50603;
constexpr Status kErrorReadingMetadata = 50605;
constexpr Status kInvalidMrSIDFile = 50607;
constexpr Status kCantOpenFile = 50613;
constexpr Status kUnsupportedColorspace = 50601;
constexpr Status kReaderUnsupportedDatatype = 50602;

class MrSIDSourceBase : public GeoSourceStage {
public:
    MrSIDSourceBase(std::int32_t memoryModel, std::int32_t streamUsage, bool useWorldFile)
        : GeoSourceStage(useWorldFile), memoryModel_(memoryModel), streamUsage_(streamUsage)
    {
    }
    std::int32_t memoryModel() const { return memoryModel_; }
    std::int32_t streamUsage() const { return streamUsage_; }
    virtual std::int32_t levelCount() = 0;
    virtual std::array<std::uint8_t, 4> version() = 0;

protected:
    // The placement and the colour map the image's own metadata gives, when it gives them.
    Status georeferenceFromOwnMetadata();
    Status colorMapFromOwnMetadata();

    std::int32_t memoryModel_;
    std::int32_t streamUsage_;
};

Status detectGeneration(ByteStream& stream, std::int32_t& generation);

// Image properties a MrSID image's metadata may give.
Status metadataColorMap(const MetadataStore& md, std::unique_ptr<ColorMap>& map);
Status metadataDynamicRange(const MetadataStore& md, bool& present, double& minimum, double& maximum);
Status metadataBackgroundAndNoData(const MetadataStore& md, const Pixel& image, std::optional<Pixel>& background,
                                   std::optional<Pixel>& noData);
Status detectFileGeneration(const FileSpec& path, std::int32_t& generation);

class MG2Source : public MrSIDSourceBase {
public:
    MG2Source(const FileSpec& path, bool useWorldFile, std::int32_t memoryModel, std::int32_t streamUsage);
    MG2Source(ByteStream* stream, ByteStream* worldFileStream, std::int32_t memoryModel, std::int32_t streamUsage);
    ~MG2Source() override;

    Status open() override;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override;
    std::int64_t encodedSize() override;
    Status positionAtMagnification(double v, double m, double& out) override;
    Status extentAtMagnification(double v, double m, double& out) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status startDecode(const Scene& scene) override;
    Status finishDecode() override;
    std::int32_t levelCount() override;
    std::array<std::uint8_t, 4> version() override;

    // A caller that hands the stream over for good.
    void setOwnsStream(bool owns) { ownsStream_ = owns; }
    bool ditherFlag() const { return dither_; }

private:
    Status readMetadata();
    Status setImageProperties();
    // The level of a magnification, or false when no level can be read at it.
    bool levelOf(double m, std::int32_t& level) const;

    std::unique_ptr<MG2Decoder> decoder_;
    bool dither_ = true;
    std::unique_ptr<MG2StripDecoder> stripDecoder_;
    std::unique_ptr<FileSpec> path_;
    ByteStream* stream_ = nullptr;
    bool ownsStream_;
    ByteStream* worldFile_ = nullptr;
};

class MrSIDSource : public MrSIDSourceBase {
public:
    MrSIDSource(const FileSpec& path, bool useWorldFile, std::int32_t memoryModel, std::int32_t streamUsage);
    ~MrSIDSource() override;

    Status open() override;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override;
    std::int64_t encodedSize() override;
    Status positionAtMagnification(double v, double m, double& out) override;
    Status extentAtMagnification(double v, double m, double& out) override;
    void setProgressSink(ProgressSink* sink) override;
    void setInterruptSink(InterruptSink* sink) override;
    std::int32_t stripHeight() override;
    Status setStripHeight(std::int32_t rows) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status startDecode(const Scene& scene) override;
    Status finishDecode() override;
    std::int32_t levelCount() override;
    std::array<std::uint8_t, 4> version() override;

    // 2 MG2, 3 MG3 single image, 4 MG3 composite; 0 before open.
    std::int32_t innerKind() const { return kind_; }
    MrSIDSourceBase* inner() const { return inner_.get(); }

    virtual Status createMG2Source();
    virtual Status createMG3Source();

private:
    std::unique_ptr<FileSpec> path_;
    // The MG3 container stream and store outlive the inner source that reads through them.
    std::unique_ptr<ByteStream> mg3Stream_;
    std::unique_ptr<MG3FileStore> store_;
    std::unique_ptr<MrSIDSourceBase> inner_;
    std::int32_t kind_ = 0;
};

}  // namespace mrsid
