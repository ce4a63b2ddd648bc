#pragma once
// The coded data of an MG3 tile: one long sequence of segments (per block in the tile's block
// order, per band, per bit plane: a segment or a run of absent ones) stored in one of three
// layouts. One scan builds a block index; blocks are then fetched on demand, decoded a block row
// at a time per subband, and served to the inverse transform as subband rows.
#include "pixdump/decoder/mg3_blocks.h"
#include "pixdump/decoder/mg3_container.h"
#include "pixdump/decoder/mg3_order.h"

#include <memory>
#include <mutex>
#include <vector>

namespace mrsid {

struct MG3SegmentHeader {
    bool present = false, raw = false;
    std::uint64_t value = 0;  // present: body length; absent: run length
};

// One header from p (avail bytes). used = 0 when more bytes are needed than avail.
Status parseMG3SegmentHeader(const std::uint8_t* p, std::size_t avail, bool wide, MG3SegmentHeader& h,
                             std::size_t& used);

// Reads a stream window [position, end) through a buffer.
class MG3BufferedReader {
public:
    MG3BufferedReader(ByteStream& stream, std::size_t bufferSize) : stream_(stream), size_(bufferSize) {}
    void reset(std::int64_t position, std::int64_t end);
    std::int64_t position() const { return pos_; }
    Status header(bool wide, MG3SegmentHeader& h);
    Status bytes(void* out, std::size_t n);

private:
    Status fill(std::size_t want);
    ByteStream& stream_;
    std::size_t size_;
    std::vector<std::uint8_t> buf_;
    std::int64_t bufStart_ = 0;  // file position of buf_[0]
    std::size_t bufLen_ = 0;
    std::int64_t pos_ = 0, end_ = 0;
};

// Where a block's segments start: its first present segment.
struct MG3BlockEntry {
    std::int64_t headerPos = -1;  // -1: the block has no present segment
    std::int64_t bodyPos = 0;
    std::uint32_t chunk = 0;
    std::uint32_t firstSegment = 0;  // band x plane count + plane within the block
};

// The coded-data reader of one tile and its block index.
class MG3CodedData {
public:
    // model: kMG3ModelFull or kMG3ModelPartial; 2015 for any other.
    static Status create(const MG3TileInfo& info, const MG3TileDataObject& object, std::uint8_t optionB,
                         std::int64_t objectHeaderLength, std::int32_t model, ByteStream& stream,
                         std::unique_ptr<MG3CodedData>& out);

    // Reads the block's segments into desc (kMG3Planes per band); the bytes live in body until
    // the next fetch. An absent block leaves every descriptor empty.
    Status fetch(std::uint32_t subband, std::uint32_t blockIndex, MG3BufferedReader& reader,
                 std::vector<MG3SegmentDescriptor>& desc, std::vector<std::uint8_t>& body);
    std::int32_t model() const { return model_; }
    std::uint64_t presentBlocks() const;

private:
    struct Chunk {
        std::int64_t headerStart, headerEnd, bodyStart;
    };
    struct Row {
        std::int64_t headerPos = -1, bodyPos = 0;
        std::uint64_t segment = 0;  // the sequence number of the header at headerPos
        std::vector<std::uint8_t> present;  // a bit per block column
    };
    // The walk over headers: inline bodies (layout 0) or bodies apart (layouts 2 and 3).
    struct Walker {
        std::int64_t headerPos, bodyPos;
        std::uint32_t chunk;
        std::uint64_t segment;
    };

    MG3CodedData(const MG3TileInfo& info) : info_(info) {}
    Status scan(ByteStream& stream);
    Status readHeader(MG3BufferedReader& r, Walker& w, MG3SegmentHeader& h, std::int64_t& body);
    Status record(std::uint64_t segment, const Walker& at, std::int64_t bodyPos);
    Status locate(std::uint32_t subband, std::uint32_t blockIndex, MG3BufferedReader& reader, Walker& w,
                  bool& present);

    const MG3TileInfo& info_;
    std::int32_t model_ = kMG3ModelFull;
    bool wide_ = false;
    std::uint8_t layout_ = 0;
    std::int64_t start_ = 0, end_ = 0, headerLength_ = 0;
    std::uint64_t perBlock_ = 0;  // bands x plane count
    std::unique_ptr<MG3BlockOrder> order_;
    std::vector<Chunk> chunks_;
    std::vector<std::vector<MG3BlockEntry>> full_;  // by subband, by block index
    std::vector<std::vector<Row>> rows_;            // by subband, by block row
    std::uint64_t lastBlock_ = ~std::uint64_t{0};
    std::mutex findLock_;
    // The last answer of a find, per row: where the walk stopped.
    struct Found {
        std::uint32_t subband = ~0u, row = 0;
        Walker at{};
    } found_;
};

// Serves rows of subband coefficients, decoding a block row of a subband at a time for all bands
// and undoing the colour step on it.
class MG3SubbandSource {
public:
    MG3SubbandSource(const MG3TileInfo& info, MG3CodedData& data, ByteStream& stream);
    // rows[b] points at column x0 of row r of subband s, valid until the next row of s; 0 without
    // touching rows when s is beyond the subband table.
    Status row(std::uint32_t s, std::uint32_t r, std::uint32_t x0, std::uint32_t x1, const std::int32_t** rows);
    void clear();

private:
    // Band after band, rows of width: in 16 bits while every value fits (the usual case, half the
    // memory), else in 32.
    struct Stripe {
        bool valid = false;
        bool wide = false;
        std::uint32_t c0 = 0, c1 = 0;    // block columns
        std::uint32_t y0 = 0, height = 0;
        std::uint32_t x0 = 0, width = 0;  // samples
        std::vector<std::int16_t> narrow;
        std::vector<std::int32_t> data;   // when wide
    };
    Status refill(std::uint32_t s, Stripe& st);
    Status widen(Stripe& st);

    const MG3TileInfo& info_;
    MG3CodedData& data_;
    std::uint8_t colour_;
    std::vector<Stripe> stripes_;
    std::vector<std::int32_t> block_;                // one block of every band, as decoded
    std::vector<std::vector<std::int32_t>> widened_;  // per subband: the last row served of a narrow stripe
    MG3BlockDecoder decoder_;
    MG3BufferedReader reader_;
    std::vector<MG3SegmentDescriptor> desc_;
    std::vector<std::uint8_t> body_;
};

}  // namespace mrsid
