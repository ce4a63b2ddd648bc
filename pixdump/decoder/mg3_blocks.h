#pragma once
// MG3 code blocks: the MQ arithmetic decoder, the one-pass-per-plane bit-plane decoder that turns
// a block's segments into 32-bit coefficients for every band, and the reversible colour step that
// is undone on decoded coefficients.
#include "pixdump/decoder/mg3_tileinfo.h"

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

struct MQQeEntry {
    std::uint16_t qe;
    std::uint8_t nmps, nlps, swap;
};
// The probability states of the published MQ coder.
extern const MQQeEntry kMQQe[47];

class MQDecoder {
public:
    static constexpr int kContexts = 19;
    MQDecoder() { resetContexts(); }
    void resetContexts();
    // A context at any state of the probability table, for tests against published sequences.
    void setContext(int cx, std::uint8_t state, std::uint8_t mps)
    {
        state_[cx] = state;
        mps_[cx] = mps;
    }
    void start(const std::uint8_t* data, std::uint64_t length);
    // Inline: it runs once per coefficient and plane.
    int decode(int cx)
    {
        const MQQeEntry& q = kMQQe[state_[cx]];
        a_ -= q.qe;
        int d;
        if ((c_ >> 16) >= q.qe) {
            c_ -= std::uint32_t{q.qe} << 16;
            if (a_ & 0x8000)
                return mps_[cx];
            // The upper sub-interval: the MPS, unless the conditional exchange gives it the LPS.
            d = a_ < q.qe ? lps(cx, q) : mps(cx, q);
        } else {
            d = a_ < q.qe ? mps(cx, q) : lps(cx, q);
            a_ = q.qe;
        }
        do {
            if (ct_ == 0)
                byteIn();
            a_ <<= 1;
            c_ <<= 1;
            --ct_;
        } while (!(a_ & 0x8000));
        return d;
    }

private:
    void byteIn();
    int mps(int cx, const MQQeEntry& q)
    {
        state_[cx] = q.nmps;
        return mps_[cx];
    }
    int lps(int cx, const MQQeEntry& q)
    {
        const int d = 1 - mps_[cx];
        if (q.swap)
            mps_[cx] = static_cast<std::uint8_t>(d);
        state_[cx] = q.nlps;
        return d;
    }

    std::uint8_t state_[kContexts];
    std::uint8_t mps_[kContexts];
    std::uint32_t a_ = 0, c_ = 0;
    int ct_ = 0;
    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    bool lastFF_ = false;
};

// The context tables, indexed by the neighbourhood bits of a coefficient's state word.
struct MG3ContextTables {
    std::uint8_t zc[3][256];  // LL/LH, HL, HH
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
    const std::uint8_t* zc_ = nullptr;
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
