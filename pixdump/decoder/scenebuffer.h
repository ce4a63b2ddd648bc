#pragma once
// The planar buffer a scene is decoded into (one plane per band), its windows and operations.
#include "pixdump/decoder/scene.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mrsid {

class SceneBuffer {
public:
    // With planes the buffer borrows them; with null it allocates zeroed planes and owns them.
    SceneBuffer(const Pixel& pixel, std::uint32_t width, std::uint32_t height, void** planes);
    // A window of a parent buffer, over the parent's planes.
    SceneBuffer(const SceneBuffer& parent, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                std::uint32_t height);
    SceneBuffer(const SceneBuffer&) = delete;
    SceneBuffer& operator=(const SceneBuffer&) = delete;

    // Whether a window at (x, y) of that size lies within this buffer's window.
    bool windowFits(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const;

    std::uint32_t windowWidth() const { return winW_; }
    std::uint32_t windowHeight() const { return winH_; }
    std::uint64_t windowPixelCount() const { return std::uint64_t{winW_} * winH_; }
    std::uint32_t totalWidth() const { return totalW_; }
    std::uint32_t totalHeight() const { return totalH_; }
    std::uint32_t windowX() const { return winX_; }
    std::uint32_t windowY() const { return winY_; }
    std::uint16_t bandCount() const { return bands_; }
    const Pixel& pixel() const { return pixel_; }
    void* plane(std::size_t band) const { return planes_[band]; }
    std::uint8_t* bandWindow(std::size_t band) const;
    std::uint32_t sampleSize(std::size_t band) const { return sizes_[band]; }

    Status copyFrom(const SceneBuffer& source, const Pixel* transparent = nullptr, double tolerance = -1.0);
    void importInterleaved(const void* source);
    Status fill(const Scene& scene, const Pixel& value);

private:
    Pixel pixel_;
    std::uint16_t bands_ = 0;
    std::vector<void*> planes_;
    std::vector<std::unique_ptr<std::uint8_t[]>> owned_;
    std::vector<std::uint32_t> sizes_;
    std::uint32_t totalW_ = 0, totalH_ = 0;
    std::uint32_t winX_ = 0, winY_ = 0, winW_ = 0, winH_ = 0;
};

// A byte buffer that only grows; used per band by the MG2 decoder.
class GrowableBuffer {
public:
    GrowableBuffer() = default;
    ~GrowableBuffer();
    GrowableBuffer(const GrowableBuffer&) = delete;
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;

    bool resize(std::uint32_t n);
    void fill(std::uint8_t value);
    std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }
    bool grew() const { return grew_; }

private:
    std::uint32_t capacity_ = 0;
    std::uint32_t size_ = 0;
    std::uint8_t* data_ = nullptr;
    bool grew_ = false;
};

}  // namespace mrsid
