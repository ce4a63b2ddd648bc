#pragma once
// The MG2 decoder: file structure, subband trees per strip, carry-over between strips,
// inverse wavelet and colour output.
#include "pixdump/decoder/mg2_entropy.h"
#include "pixdump/decoder/mg2_format.h"
#include "pixdump/decoder/scenebuffer.h"
#include "pixdump/decoder/stage.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mrsid {

constexpr Status kMG2Interrupt = 8040;
constexpr Status kMG2SomethingWrong = 8114;
constexpr Status kMG2SupportTooLarge = 8117;
constexpr Status kMG2BadColorConversion = 8118;

class MG2Decoder {
public:
    MG2Decoder(ByteStream& stream, bool dither, bool keepStreamOpen, bool cacheBlocks);
    virtual ~MG2Decoder();

    // Reads the header and the segment of every subband.
    Status open();

    virtual Status lockIfShared() { return shared_ ? mutex_.lock() : 0; }
    virtual Status unlockIfShared() { return shared_ ? mutex_.unlock() : 0; }
    virtual Status lock() { return mutex_.lock(); }
    virtual Status unlock() { return mutex_.unlock(); }
    virtual Status beginStreamAccess();
    virtual Status endStreamAccess();
    // A new decoder with the same flags over a duplicate of the stream that it owns, opened;
    // null on any failure.
    virtual std::unique_ptr<MG2Decoder> duplicate();

    const MG2Header& header() const { return header_; }
    std::uint32_t bands() const { return header_.bands; }
    std::uint32_t levels() const { return header_.levels; }
    bool dither() const { return dither_; }
    MG2SubbandReader* reader(std::uint32_t index) const
    {
        return index < readers_.size() ? readers_[index].get() : nullptr;
    }

private:
    std::unique_ptr<ByteStream> ownStream_;  // a duplicate's stream; outlives the readers over it
    ByteStream& stream_;
    bool dither_, keepOpen_, cacheBlocks_;
    bool shared_ = false;
    Mutex mutex_;
    MG2Header header_;
    std::vector<std::unique_ptr<MG2SubbandReader>> readers_;
};

struct MG2SubbandNode {
    std::int32_t level = 0;
    std::int64_t lengthX = 0, lengthY = 0;
    float weight = 1.0f;
    MG2Rect rect;
    std::uint32_t sequence = 0;  // subband index of a leaf
    std::vector<std::vector<float>> planes;
    // The rows the planes hold, from top on (rect.y0 but for a leaf). A leaf holds rows top..lastRow:
    // decoding reads each cell it starts to the cell's end, so a leaf can hold rows below its
    // rectangle. The next strip's leaf (heir) takes such a leaf's planes over; the leaf then reads
    // its rows through the heir and leaves the heir's rows (from heir->rect.y0 on) as they are.
    std::int64_t top = 0, lastRow = 0;
    MG2SubbandNode* heir = nullptr;
    std::unique_ptr<MG2SubbandNode> child[2][2];  // [x high][y high]

    MG2SubbandNode() = default;
    MG2SubbandNode(const MG2SubbandNode&) = delete;
    MG2SubbandNode& operator=(const MG2SubbandNode&) = delete;
    ~MG2SubbandNode();  // hands its planes back for the next strip
    // Planes of the node's size, taken from the planes earlier strips gave back; zeroed unless the
    // caller writes them whole.
    void allocatePlanes(std::uint32_t bands, bool zeroed = true);
    void releasePlanes();

    bool isLeaf() const { return !child[0][0]; }
    std::vector<std::vector<float>>& rows() { return heir ? heir->planes : planes; }
    std::int64_t width() const { return rect.empty() ? 0 : rect.width(); }
    std::int64_t height() const { return rect.empty() ? 0 : rect.height(); }
};

// Builds the tree covering what synthesis needs for the coded rectangle at coded level A.
std::unique_ptr<MG2SubbandNode> buildMG2Tree(const MG2Rect& rect, std::int32_t level, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t levels);

// Rebuilds every split node from its children; the root then holds its own planes.
void collapseMG2Tree(MG2SubbandNode& node, std::uint32_t bands, InterruptSink* interrupt);

// Converts B planes of width x height into the buffer window.
Status writeMG2Strip(SceneBuffer& window, std::int64_t width, std::int64_t height,
                     const std::vector<std::vector<float>>& planes);

class MG2StripDecoder {
public:
    MG2StripDecoder(MG2Decoder& decoder, InterruptSink* interrupt) : decoder_(decoder), interrupt_(interrupt) {}

    Status begin(const MG2Rect& codedRect, std::int32_t codedLevel, std::int32_t stripHeight);
    Status decodeStrip(SceneBuffer& window);
    Status end();

private:
    // A block read for this strip or an earlier one, with its pieces' codes built and their bytes
    // read: a block spans several strips and is read once.
    struct OpenPiece {
        // For the step of the leaf that reads the piece, shared by the pieces of that step.
        std::shared_ptr<const MG2Dequantizer> dequantizer;
        // Where each subtile's decoding stopped; a subtile without one starts from its first byte
        // (also after its block was closed: decoding again up to the region gives the same values).
        // Empty while no subtile has stopped halfway (cells are mostly read whole).
        std::vector<std::optional<MG2EntropyState>> states;
        std::vector<std::uint8_t> bytes;  // from the first subtile on (MG2SubbandReader::pieceBytes)
        MG2HuffmanTable table;
    };
    struct OpenBlock {
        MG2Block* block = nullptr;
        std::unique_ptr<MG2Block> owned;
        std::vector<std::unique_ptr<OpenPiece>> pieces;  // one per band, null where absent
        std::int64_t strip = 0;                          // the last strip that read it
    };

    MG2Rect stripRect(std::int64_t i) const;
    static std::uint64_t blockKey(const MG2SubbandReader& reader, std::uint32_t index)
    {
        return std::uint64_t{reader.index()} << 32 | index;
    }
    OpenBlock& openBlock(MG2SubbandReader& reader, std::uint32_t index);
    void closeUnusedBlocks();
    void runStrip(SceneBuffer& window, Status& status);
    // Decodes the rows of node's leaves that they do not hold yet.
    void decodeLeaves(MG2SubbandNode& node);
    void decodeLeaf(MG2SubbandNode& leaf);
    // Hands the rows of from's leaves that the leaves of to (the next strip's tree) need over to them.
    void carryRows(MG2SubbandNode& from, MG2SubbandNode& to, bool root);
    void ask();
    // The dequantisation of a step, made once for the pieces that share it (blocks of one subband).
    std::shared_ptr<const MG2Dequantizer> dequantizerFor(float step);

    MG2Decoder& decoder_;
    InterruptSink* interrupt_;
    std::int64_t stripIndex_ = 0, stripCount_ = 0;
    std::int32_t stripHeight_ = 64;
    std::int32_t level_ = 0;
    MG2Rect requested_, clipped_;
    std::unordered_map<std::uint64_t, OpenBlock> open_;  // by blockKey
    std::unique_ptr<MG2SubbandNode> current_, next_;
    bool begun_ = false;
    std::vector<std::uint32_t> blocks_;
    // Per subband, the first row the next strip's leaf still has to decode (blocks above it are done).
    std::vector<std::int64_t> neededFrom_;
    std::unordered_map<std::uint32_t, std::shared_ptr<const MG2Dequantizer>> dequantizers_;  // by the step
};

}  // namespace mrsid
