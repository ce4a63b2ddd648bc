#pragma once
// MG3 code blocks: the MQ arithmetic decoder, the one-pass-per-plane bit-plane decoder that turns
// a block's segments into 32-bit coefficients for every band, and the reversible colour step that
// is undone on decoded coefficients.
#include "pixdump/decoder/mg3_tileinfo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mrsid {

struct MG3SegmentDescriptor {
    enum : std::uint8_t { kRaw = 0x02, kOwned = 0x04, kPresent = 0x40, kPrefixRead = 0x80 };
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    std::uint16_t prefix = 0;
    std::uint8_t flags = 0;
};

// The block decoder works with this many descriptors per band, indexed by plane.
constexpr std::uint32_t kMG3Planes = 32;

// A context holds its probability state as Qe | (2 x state + MPS) << 16 | (the shift that brings Qe
// up to 0x8000) << 24. After a renormalisation it becomes the low half of kMQNext[(value >> 16) & 0x7F]
// when the MPS was decoded and the high half when the LPS was (the MPS swap applied).
extern const std::array<std::uint64_t, 94> kMQNext;

// A plain value with everything inline: a pass works on a copy in a local, which none of the pass's
// own stores into flag and coefficient rows can alias (a member would be reloaded around each one).
class MQDecoder {
public:
    static constexpr int kContexts = 19;
    MQDecoder() { resetContexts(); }
    void resetContexts();
    // A context at any state of the probability table, for tests against published sequences.
    void setContext(int cx, std::uint8_t state, std::uint8_t mps);
    void start(const std::uint8_t* data, std::uint64_t length)
    {
        p_ = data;
        end_ = data ? data + length : data;
        const std::uint32_t b = p_ < end_ ? *p_++ : 0xFF;
        lastFF_ = b == 0xFF;
        c_ = b << 16;
        byteIn();
        c_ <<= 7;
        ct_ -= 7;
        a_ = 0x8000;
    }
    // Without a branch on the decision: half of the bits of a lossless picture are close to coin
    // tosses, which no predictor gets right.
    [[gnu::always_inline]] int decode(int cx)
    {
        std::uint32_t& s = cx_[cx];
        const std::uint32_t e = s, qe = e & 0xFFFF, q16 = e << 16, mps = e >> 16 & 1;
        const std::uint64_t next = kMQNext[e >> 16 & 0x7F];
        a_ -= qe;
        // Which half the code lies in and the conditional exchange give whether the LPS was decoded;
        // the updates are masks, since a compiler turns selects back into branches.
        const std::uint32_t lower = 0u - static_cast<std::uint32_t>(c_ < q16);
        const std::uint32_t lps = (lower & 1) ^ static_cast<std::uint32_t>(a_ < qe);
        // The shift back up to 0x8000: Qe's own in the lower half, at most two in the upper one (A - Qe
        // stays above 0x29FF there).
        const std::uint32_t upperShift = static_cast<std::uint32_t>(a_ < 0x8000) + static_cast<std::uint32_t>(a_ < 0x4000);
        std::uint32_t n = (e >> 24 & lower) | (upperShift & ~lower);
        const auto moved = static_cast<std::uint32_t>(next >> (lps * 32));
        s = e ^ ((e ^ moved) & (0u - static_cast<std::uint32_t>(n != 0)));
        c_ -= q16 & ~lower;
        a_ = ((qe & lower) | (a_ & ~lower)) << n;
        while (n > ct_) [[unlikely]] {
            c_ <<= ct_;
            n -= ct_;
            byteIn();
        }
        c_ <<= n;
        ct_ -= n;
        return static_cast<int>(mps ^ lps);
    }

private:
    // Bytes are taken as they come, with no marker test: after 0xFF the next byte gives 7 bits. Past
    // the end the string goes on as 0xFF after a byte that was not 0xFF and 0x7F after one that
    // was, an endless run of 1-bits.
    void byteIn()
    {
        const std::uint32_t ff = lastFF_;
        const std::uint32_t b = p_ < end_ ? *p_++ : 0xFFu >> ff;
        c_ += b << (8 + ff);
        ct_ = 8 - ff;
        lastFF_ = b == 0xFF;
    }

    std::uint32_t cx_[kContexts];
    std::uint32_t a_ = 0, c_ = 0;
    std::uint32_t ct_ = 0;
    std::uint32_t lastFF_ = 0;
    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* end_ = nullptr;
};

// The context tables, indexed by the neighbourhood bits of a coefficient's state word.
struct MG3ContextTables {
    std::uint8_t zc[3][256];  // LL/LH, HL, HH
    // The context of a coefficient in a pass for each zero-coding table, indexed by its neighbourhood
    // byte, refined bit << 8 and significant bit << 9: refinement contexts for significant ones.
    std::uint8_t pass[3][1024];
    std::uint8_t sc[256];
    std::uint8_t xf[256];
};
const MG3ContextTables& mg3ContextTables();
// Which zero-coding table a subband uses: 0 LL/LH, 1 HL, 2 HH.
int mg3ZeroTableOf(std::uint32_t subband);

class RawBits;

class MG3BlockDecoder {
public:
    // Decodes one block of every band. desc holds kMG3Planes descriptors per band; rows[b] points
    // at the block's top-left coefficient of band b; stride is the row distance in coefficients.
    // The block area is zeroed first; only its window is decoded.
    void decodeBlock(const MG3BlockWindow& window, std::uint16_t bands, const MG3SegmentDescriptor* desc,
                     std::int32_t* const* rows, std::size_t stride);

private:
    void decodePlane(const MG3SegmentDescriptor& d, std::uint32_t mask, std::int32_t* out, std::size_t stride);
    template <bool raw>
    void pass(RawBits& bits, std::uint32_t mask, std::int32_t* out, std::size_t stride);

    MQDecoder mq_;
    std::vector<std::uint32_t> flags_;
    std::uint32_t fw_ = 0;  // flag row length: block width + 4
    const std::uint8_t* labels_ = nullptr;
    std::int64_t x0_ = 0, x1_ = -1, y0_ = 0, y1_ = -1;
};

// The colour step a stored colour-transform code asks for: 1 none, 10 forward lifting, 4 inverse
// lifting, 254 unsupported.
std::uint8_t inverseColourCode(std::uint8_t stored);
void colourLiftForward(std::int32_t* c0, std::int32_t* c1, std::int32_t* c2, std::size_t step, std::size_t count);
void colourLiftInverse(std::int32_t* c0, std::int32_t* c1, std::int32_t* c2, std::size_t step, std::size_t count);
// Undoes the colour step over count sample triples of bands 0 to 2.
void inverseColourTransform(std::uint8_t code, std::int32_t* const* bands, std::size_t count);

}  // namespace mrsid
