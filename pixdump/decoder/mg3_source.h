/*
 * Declares a chain of classes in which each refers to the one before: the source owns all three
 * helpers, the context reads the descriptor, and the decoder reads the context. They are therefore
 * created in that order and destroyed in reverse. Each has a step to run before its accessors or
 * work methods are used: load(), open() and startDecode(). The store is held by reference and must
 * outlive them.
 */
#pragma once
// The MG3 single-tile source: the tile's view (descriptor), its decode context (coded-data index
// built once at the first read) and the tile decoder that answers scene reads strip by strip.
#include "pixdump/decoder/mg3_wavelet.h"
#include "pixdump/decoder/mrsid_source.h"

#include <memory>

namespace mrsid {

class MG3TileDescriptor {
public:
    MG3TileDescriptor(MG3Store& store, std::int64_t tileId) : store_(store), id_(tileId) {}
    Status load();

    // Dereferences a pointer that load() sets, so call it only after a successful load.
    const MG3TileObject& tile() const { return *tile_; }
    const MG3TileInfo& info() const { return info_; }
    const MG3TileProperties& properties() const { return props_; }
    bool hasProperties() const { return hasProps_; }
    std::int64_t id() const { return id_; }
    bool cropped() const;
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::int32_t levelCount() const;
    // The valid rectangle's size at a level of the cropped image.
    Status regionSizeAtLevel(std::int32_t level, std::uint32_t& width, std::uint32_t& height) const;

private:
    MG3Store& store_;
    std::int64_t id_;
    bool loaded_ = false;
    // Belongs to the store and is not freed here; info_ is a separate copy.
    const MG3TileObject* tile_ = nullptr;
    MG3TileInfo info_;
    MG3TileProperties props_;
    bool hasProps_ = false;
    // Size of the valid rectangle for a cropped tile, of the full tile otherwise; zero until
    // loaded.
    std::uint32_t width_ = 0, height_ = 0;
};

class MG3DecodeContext {
public:
    MG3DecodeContext(MG3Store& store, const MG3TileDescriptor& descriptor, std::int32_t model)
        : store_(store), descriptor_(descriptor), model_(model)
    {
    }
    ~MG3DecodeContext();
    Status open();
    const MG3TileInfo& info() const { return info_; }
    // Like stream(), this needs a successful open(), since the pointer behind it is null before
    // that.
    MG3CodedData& codedData() { return *data_; }
    ByteStream& stream() { return *stream_; }
    std::int32_t model() const { return model_; }

private:
    MG3Store& store_;
    const MG3TileDescriptor& descriptor_;
    // Holds the requested model until open() replaces it with the one chosen for this tile.
    std::int32_t model_;
    MG3TileInfo info_;
    // Owned despite being a raw pointer: the destructor hands it to closeStream().
    ByteStream* stream_ = nullptr;
    std::unique_ptr<MG3CodedData> data_;
};

class MG3TileDecoder {
public:
    explicit MG3TileDecoder(MG3DecodeContext& context) : context_(context) {}
    Status startDecode(const Scene& scene);
    Status decodeStripInto(SceneBuffer& window, const Scene& strip);
    Status finishDecode();

private:
    MG3DecodeContext& context_;
    std::unique_ptr<MG3SubbandSource> source_;
    // Exists from a successful startDecode() to finishDecode(); null means that no strip can be
    // decoded. source_ lives on between reads.
    std::unique_ptr<MG3Synthesis> synthesis_;
    MG3Rect region_;                  // tile coordinates at the decode level
    std::int64_t originX_ = 0, originY_ = 0;  // the scene's (0, 0) there
    std::vector<const std::int32_t*> rows_;
};

class MG3Source : public MrSIDSourceBase {
public:
    MG3Source(MG3Store& store, std::int64_t tileId, const FileSpec* path, bool useWorldFile, std::int32_t memoryModel,
              std::int32_t streamUsage);
    ~MG3Source() override;

    Status open() override;
    Status sizeAtMagnification(double m, std::uint32_t& w, std::uint32_t& h) override;
    std::int64_t encodedSize() override;
    Status positionAtMagnification(double v, double m, double& out) override;
    Status extentAtMagnification(double v, double m, double& out) override;
    Status decodeStripInto(SceneBuffer& window, const Scene& strip) override;
    Status startDecode(const Scene& scene) override;
    Status finishDecode() override;
    std::int32_t levelCount() override;
    std::array<std::uint8_t, 4> version() override { return store_.version(); }

    const MG3TileDescriptor* descriptor() const { return descriptor_.get(); }
    const MG3DecodeContext* context() const { return context_.get(); }

private:
    Status setImageProperties();
    Status createDecoder();

    MG3Store& store_;
    std::int64_t id_;
    // Null when the source was made without a path.
    std::unique_ptr<FileSpec> path_;
    // Declared in order of dependence, so members destroyed in reverse do not outlive what they
    // refer to.
    std::unique_ptr<MG3TileDescriptor> descriptor_;
    std::unique_ptr<MG3DecodeContext> context_;
    std::unique_ptr<MG3TileDecoder> decoder_;
};

}  // namespace mrsid
