// Checks of the MG3 test writer that need no decoder: the building blocks against hand-worked
// values, the MQ coder against the published test sequence and its own decoder, the byte
// layout read back by a small parser kept here, and round trips through the reference decode.
#include "tests/pixdump/writer/mg3_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

using namespace mg3writer;

namespace {

// A gradient with texture and an edge, so that every subband carries something.
Image testImage(uint32_t w, uint32_t h, uint32_t bands, uint32_t seed = 1)
{
    Image img(w, h, bands);
    // A fixed seed makes the picture a pure function of its arguments, so a test can call
    // testImage again with the same ones and compare against the result instead of keeping a copy.
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t b = 0; b < bands; ++b) {
                // The horizontal ramp is shifted by three columns per band so the bands differ, a
                // weaker vertical ramp is added, and the noise term runs from -12 to 12.
                double v = 30 + 160.0 * (x + 3 * b) / w + 40.0 * y / h + double(rng() % 25) - 12;
                // The lower right part is inverted and halved, which makes the edge: 200 becomes
                // 155 there.
                if (x > w / 2 && y > h / 3)
                    v = 255 - v / 2;
                // Narrow pictures with three bands can leave the 8-bit range. At width 7, x 3,
                // band 2 the ramp alone gives 30 + 160 * 9 / 7, about 236, and the vertical part
                // can push it past 255. The clamp must come before the cast, which is undefined
                // for a double that does not fit.
                img.at(x, y, b) = uint8_t(std::clamp(v, 0.0, 255.0));
            }
    return img;
}

// Object headers of the container, parsed from the bytes alone.
struct ParsedObject {
    // Values as read from the bytes; a field that the header leaves out stays 0, so an absent key
    // and a key of 0 look the same here.
    uint8_t type = 0;
    uint64_t keyA = 0, keyB = 0, extra = 0, id = 0;
    bool options = false;
    uint8_t optA = 0, optB = 0;
    uint64_t headerOffset = 0, payloadOffset = 0, length = 0;
};

// Walks the objects from the bytes alone, without the layout the writer reports, so that comparing
// the two is a real check. Each header says which of its fields are present and how wide they are,
// and the next object starts right after the payload. A header cut off in its two flag bytes makes
// at() throw.
std::vector<ParsedObject> parseObjects(const std::vector<uint8_t>& f)
{
    std::vector<ParsedObject> out;
    uint64_t pos = 8;
    // Two-bit width codes of the key fields: 0 means the field is absent, 1 and 2 are byte counts,
    // 3 stands for four bytes.
    auto width = [](unsigned code) { return code == 0 ? 0u : code == 1 ? 1u : code == 2 ? 2u : 4u; };
    while (pos < f.size()) {
        ParsedObject o;
        o.headerOffset = pos;
        const uint8_t b0 = f.at(pos), b1 = f.at(pos + 1);
        pos += 2;
        o.type = b0 & 0x0F;
        // The mask covers the high half of the byte except 0x40, which is the flag for the two
        // option bytes.
        EXPECT_EQ(b0 & 0xB0, 0) << "reserved bits of byte 0";
        o.options = (b0 & 0x40) != 0;
        // Reads the next field and moves pos past it, so the calls below must stay in file order.
        // Width 0 consumes nothing and gives 0, which is how absent fields pass through the same
        // code.
        auto field = [&](unsigned w) {
            const uint64_t v = w ? getBE(f, pos, w) : 0;
            pos += w;
            return v;
        };
        o.keyA = field(width(b1 >> 6));
        o.keyB = field(width((b1 >> 4) & 3));
        o.extra = field((b1 & 8) ? 4 : 0);
        o.id = field((b1 & 4) ? 4 : 0);
        if (o.options) {
            o.optA = uint8_t(field(1));
            o.optB = uint8_t(field(1));
        }
        // The length field is always there; its two-bit code is an exponent, giving 1, 2, 4 or 8
        // bytes.
        const unsigned lw = 1u << (b1 & 3);
        o.length = field(lw);
        o.payloadOffset = pos;
        // All ones means "to the end of the file" in the 8-byte form only; in a narrower field the
        // same pattern is an ordinary length. The real length is filled in here, so callers can
        // compare it with the layout's payload length.
        if (lw == 8 && o.length == UINT64_MAX)
            o.length = f.size() - pos;
        pos += o.length;
        out.push_back(o);
    }
    // The last payload must end exactly at the end of the file. A length that is too large ends
    // the loop with pos beyond it and is caught here.
    EXPECT_EQ(pos, f.size());
    return out;
}

// A segment header read back: present flag, raw flag, value, bytes used.
struct ParsedHeader {
    bool present = false, raw = false;
    uint64_t value = 0;
    unsigned length = 0;
};

// Reads one segment header: flags and five value bits in the first byte, then seven more bits per
// byte, lowest bits first, while the continuation bit is set. Example: 0xA1 0x02 is present, not
// raw, low bits 1, continued; 2 << 5 adds 64, so the value is 65 and the length 2.
ParsedHeader parseHeader(const std::vector<uint8_t>& f, uint64_t at, bool wide)
{
    ParsedHeader h;
    uint8_t b = f.at(at);
    h.present = (b & 0x80) != 0;
    h.raw = (b & 0x40) != 0;
    h.value = b & 0x1F;
    h.length = 1;
    bool more = (b & 0x20) != 0;
    unsigned shift = 5;
    while (more) {
        b = f.at(at + h.length);
        ++h.length;
        // In the short form the fourth byte is the last one and has no continuation bit: all eight
        // bits belong to the value, at shift 19. That gives 5 + 7 + 7 + 8 = 27 value bits.
        if (!wide && h.length == 4) {
            h.value |= uint64_t(b) << shift;
            break;
        }
        h.value |= uint64_t(b & 0x7F) << shift;
        shift += 7;
        more = (b & 0x80) != 0;
        // The wide form ends at eight bytes at the latest, 5 + 7 * 7 = 54 value bits, so a
        // continuation bit in the eighth byte is an error.
        if (wide && h.length == 8 && more)
            throw std::runtime_error("over-long wide header");
    }
    return h;
}

// Blocks of one band over all subbands. Multiplied by the bands and by 32 planes it is the length
// of the segment sequence, which the tests compare with the sum of the recorded counts.
size_t totalBlocks(const TileCode& t)
{
    size_t n = 0;
    for (const auto& sb : t.table)
        n += size_t(sb.blockRows) * sb.blockColumns;
    return n;
}

}  // namespace

// ---- building blocks ----------------------------------------------------------------------------

TEST(Mg3WriterRounding, TiesGoToTheEvenInteger)
{
    // One sum is put through both roundings. Quarters tie when the sum is 2 modulo 4: 6 / 4 = 1.5
    // goes to 2, while 10 / 4 = 2.5 goes down to 2. Halves tie at every odd sum: 3 / 2 goes to 2
    // and 5 / 2 also to 2. Negative sums must mirror the positive ones, which a plain arithmetic
    // shift would not do.
    struct Case {
        int32_t sum, quarter, half;
    };
    // Update-step ties 2, 6, -2, -6; predict-step ties 1, 3, -1, -3; plus ordinary values.
    const Case cases[] = {{2, 0, 1},   {6, 2, 3},   {-2, 0, -1}, {-6, -2, -3}, {1, 0, 0},  {3, 1, 2},
                          {-1, 0, 0},  {-3, -1, -2}, {0, 0, 0},  {5, 1, 2},    {-5, -1, -2}, {10, 2, 5},
                          {14, 4, 7},  {-10, -2, -5}, {7, 2, 4}, {-7, -2, -4}};
    for (const Case& c : cases) {
        EXPECT_EQ(detail::quarterRound(c.sum), c.quarter) << c.sum;
        EXPECT_EQ(detail::halfRound(c.sum), c.half) << c.sum;
    }
}

TEST(Mg3WriterWavelet, InverseUndoesForwardAndMatchesHandWorkedLines)
{
    // Synthesis of hand-worked lines (low at even, high at odd positions).
    std::vector<int32_t> a{10, 2, 12, -1};
    // Even positions first: 10 - quarterRound(2 + 2) = 9, the left neighbour being mirrored, and
    // 12 - quarterRound(2 - 1) = 12. Then the odd ones from the new even ones: 2 + halfRound(9 +
    // 12) = 12, a tie at 10.5 that goes to 10, and -1 + halfRound(12 + 12) = 11, the right
    // neighbour being mirrored.
    detail::inverse53(a.data(), a.size());
    EXPECT_EQ(a, (std::vector<int32_t>{9, 12, 12, 11}));
    std::vector<int32_t> b{10, 2, 12, -1, 7};
    // With an odd length the line ends on a low sample, whose missing right neighbour is mirrored:
    // 7 - quarterRound(-1 - 1) = 7, since -0.5 rounds to 0. The sample before it becomes -1 +
    // halfRound(12 + 7) = 9, the tie at 9.5 going to 10.
    detail::inverse53(b.data(), b.size());
    EXPECT_EQ(b, (std::vector<int32_t>{9, 12, 12, 9, 7}));

    std::mt19937 rng(7);
    // Consecutive lengths give both parities, and the shortest lines are those where the mirrored
    // ends touch every sample. Rounding is allowed inside the lifting steps as long as the inverse
    // subtracts exactly what the forward step added, hence the exact comparison.
    for (size_t n = 2; n < 40; ++n) {
        for (int rep = 0; rep < 20; ++rep) {
            std::vector<int32_t> x(n);
            for (auto& v : x)
                v = int32_t(rng() % 2001) - 1000;
            auto y = x;
            detail::forward53(y.data(), n);
            detail::inverse53(y.data(), n);
            ASSERT_EQ(y, x) << "n " << n;
        }
    }
}

TEST(Mg3WriterColour, LiftsInvertEachOtherAndMatchHandWorkedTriples)
{
    EXPECT_EQ(detail::colourForward(10, 20, 30), (std::array<int32_t, 3>{18, -18, 2}));
    EXPECT_EQ(detail::colourForward(0, 0, 0), (std::array<int32_t, 3>{0, 0, 0}));
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // The first half of the triples is in the size range of ordinary coefficients, the second
        // goes up to 2^26 to exercise large magnitudes.
        const int32_t range = i < 10000 ? 600 : (1 << 26);
        std::uniform_int_distribution<int32_t> d(-range, range);
        const int32_t c0 = d(rng), c1 = d(rng), c2 = d(rng);
        const auto f = detail::colourForward(c0, c1, c2);
        ASSERT_EQ(detail::colourInverse(f[0], f[1], f[2]), (std::array<int32_t, 3>{c0, c1, c2}));
        // Both orders of composition are needed, because the stored colour code decides which
        // lifting the writer applies: with 10 and 13 a reader undoes colourForward, with 4 and 7
        // it undoes colourInverse.
        const auto v = detail::colourInverse(c0, c1, c2);
        ASSERT_EQ(detail::colourForward(v[0], v[1], v[2]), (std::array<int32_t, 3>{c0, c1, c2}));
    }
}

TEST(Mg3WriterSubbands, TableSizesFollowTheHalvingRule)
{
    const auto t = subbands(5, 3, 1, 2);
    ASSERT_EQ(t.size(), 5u);
    // A 5 x 3 image halves into 3 low and 2 high columns, 2 low and 1 high rows. S0 and the
    // residual LL are therefore both 3 x 2, HL is 2 x 2, LH 3 x 1 and HH 2 x 1.
    const std::pair<uint32_t, uint32_t> sizes[] = {{3, 2}, {3, 2}, {2, 2}, {3, 1}, {2, 1}};
    for (size_t s = 0; s < t.size(); ++s) {
        EXPECT_EQ(t[s].width, sizes[s].first) << s;
        EXPECT_EQ(t[s].height, sizes[s].second) << s;
    }
    // Block counts round up: with block size 2, the 2 columns of HL fill one block and the 3
    // columns of LH need a second, partial one.
    EXPECT_EQ(t[2].blockColumns, 1u);
    EXPECT_EQ(t[3].blockColumns, 2u);
    // Without levels the table is S0 alone; each level adds four entries.
    EXPECT_EQ(subbands(7, 9, 0, 4).size(), 1u);
}

TEST(Mg3WriterBlockOrder, OrderOneIsAPermutationAndInterleavesRows)
{
    // 6 x 6, block size 2, one level: each block row holds S0, LL, HL, LH, HH; the partial rows last.
    const detail::BlockOrder six(1, 6, 6, 1, 2);
    // Every subband here is 3 x 3 samples, so 2 x 2 blocks, the second row and column partial. One
    // block row takes 5 subbands times 2 columns = 10 ordinals, so block (1, 1) of HH gets 10 + 2
    // * 4 + 1 = 19, the last one.
    for (uint32_t s = 0; s < 5; ++s)
        for (uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(six.ordinal(s, 0, c), 2 * s + c);
            EXPECT_EQ(six.ordinal(s, 1, c), 10 + 2 * s + c);
        }
    // 8 x 8, block size 2, two levels: the 16 finest-level blocks come first.
    const detail::BlockOrder eight(1, 8, 8, 2, 2);
    // The finest subbands 5 to 8 are 4 x 4 samples, 2 x 2 blocks each, which makes the 16 ordinals
    // below 16.
    for (uint32_t s = 5; s <= 8; ++s)
        for (uint32_t r = 0; r < 2; ++r)
            for (uint32_t c = 0; c < 2; ++c)
                EXPECT_LT(eight.ordinal(s, r, c), 16u);
    // The coarse subbands are 2 x 2 samples, a single block each, and follow in index order as 16
    // to 20.
    for (uint32_t s = 0; s <= 4; ++s)
        EXPECT_EQ(eight.ordinal(s, 0, 0), 16 + s);

    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        // Block sizes run from 2 to 64 and image sides from 17 to 513, so partial blocks,
        // single-block subbands and many-block subbands all turn up.
        const uint32_t bs = 2 + rng() % 63, levels = 1 + rng() % 4;
        const uint32_t w = 17 + rng() % 497, h = 17 + rng() % 497;
        const auto table = subbands(w, h, levels, bs);
        bool tiny = false;
        for (const auto& sb : table)
            tiny |= sb.width == 0 || sb.height == 0;
        if (tiny)
            continue;
        const detail::BlockOrder order(1, w, h, levels, bs);
        std::set<uint32_t> seen;
        for (const auto& sb : table)
            for (uint32_t r = 0; r < sb.blockRows; ++r)
                for (uint32_t c = 0; c < sb.blockColumns; ++c)
                    seen.insert(order.ordinal(sb.index, r, c));
        // As many distinct ordinals as the total, with the largest one below it by one, means that
        // 0 to total - 1 are all used, without a gap.
        ASSERT_EQ(seen.size(), order.total()) << w << "x" << h << " bs " << bs << " L " << levels;
        ASSERT_EQ(*seen.rbegin(), order.total() - 1);
    }
}

TEST(Mg3WriterSegmentHeaders, EncodeTheVariableLengthForms)
{
    struct Case {
        bool present, raw;
        uint64_t value;
        bool wide;
        std::vector<uint8_t> bytes;
    };
    // The values sit at the limits of the forms: 31 is the last that fits the first byte and 32
    // the first that needs a second; 2^27 - 1 fills the short form. 2^40 in the wide form has its
    // only bit in the seventh byte, at shift 5 + 5 * 7 = 40.
    const Case cases[] = {
        {true, false, 5, false, {0x85}},
        {false, false, 5, false, {0x05}},
        {true, true, 3, false, {0xC3}},
        {true, false, 65, false, {0xA1, 0x02}},
        {false, false, 1u << 19, false, {0x20, 0x80, 0x80, 0x01}},
        {false, false, (1u << 27) - 1, false, {0x3F, 0xFF, 0xFF, 0xFF}},
        {true, false, 31, false, {0x9F}},
        {true, false, 32, false, {0xA0, 0x01}},
        {false, false, uint64_t(1) << 40, true, {0x20, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
    };
    // Each header is compared with fixed bytes and also read back, so a mistake shared by the
    // writer and the parser above would still show in the bytes.
    for (const Case& c : cases) {
        const auto b = detail::segmentHeader(c.present, c.raw, c.value, c.wide);
        EXPECT_EQ(b, c.bytes) << c.value;
        const ParsedHeader h = parseHeader(b, 0, c.wide);
        EXPECT_EQ(h.value, c.value);
        EXPECT_EQ(h.length, b.size());
    }
    // A run covers at least one segment, so 0 is refused, and 2^27 needs one bit more than the
    // short form has. Both must throw rather than write a header that reads back as something
    // else.
    EXPECT_THROW(detail::segmentHeader(false, false, 0, false), std::invalid_argument);
    EXPECT_THROW(detail::segmentHeader(true, false, 1u << 27, false), std::invalid_argument);
}

// ---- the MQ coder -------------------------------------------------------------------------------

TEST(Mg3WriterMq, EncoderReproducesThePublishedTestSequence)
{
    // The MQ coder's published test: 256 decisions in one context starting at state 0.
    const uint8_t input[32] = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                               0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                               0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    const std::vector<uint8_t> coded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                                        0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                                        0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF};
    // One context with its default state 0 and most probable symbol 0 serves all decisions; the
    // input bytes are taken most significant bit first. A different start state would change the
    // stream from its beginning.
    detail::MqEncoder enc;
    detail::MqContext cx;
    for (uint8_t byte : input)
        for (int i = 7; i >= 0; --i)
            enc.encode((byte >> i) & 1, cx);
    const auto out = enc.finish();
    // The published stream goes on with the terminating marker; the flush gives what precedes it.
    ASSERT_GE(out.size(), coded.size());
    // Only the published length is compared, since the flush may leave further bytes after it.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(coded.size())), coded);

    // The decoder gets everything the encoder returned, and a context of its own that starts in
    // the same state as the encoder's did.
    detail::MqDecoder dec(out.data(), out.size());
    detail::MqContext dx;
    for (uint8_t byte : input)
        for (int i = 7; i >= 0; --i)
            ASSERT_EQ(dec.decode(dx), (byte >> i) & 1);
}

TEST(Mg3WriterMq, RoundTripsSkewedAndCarryHeavySequences)
{
    std::mt19937 rng(5);
    for (int rep = 0; rep < 300; ++rep) {
        const size_t n = 1 + rng() % 3000;
        // Contexts 0 to 2 get this share of ones and the others the complement. A value near 0 or
        // 100 makes nearly every decision predictable, one near 50 makes them costly, so both long
        // and short renormalisations occur.
        const uint32_t skew = rng() % 100;  // per cent of ones
        std::vector<int> bits(n), ctx(n);
        for (size_t i = 0; i < n; ++i) {
            ctx[i] = int(rng() % 19);
            bits[i] = int(rng() % 100 < (ctx[i] < 3 ? skew : 100 - skew));
        }
        // Encoder and decoder each have a full set of contexts. Both sets start from the same
        // reset and are then changed by the same decisions, so they stay equal as long as every
        // decoded bit is right; the first wrong bit spoils all that follow.
        std::array<detail::MqContext, 19> ec, dc;
        detail::resetContexts(ec);
        detail::resetContexts(dc);
        detail::MqEncoder enc;
        for (size_t i = 0; i < n; ++i)
            enc.encode(bits[i], ec[size_t(ctx[i])]);
        const auto bytes = enc.finish();
        // After 0xFF a byte has 7 bits plus the carry it may receive: never a marker value.
        for (size_t i = 0; i + 1 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF) {
                ASSERT_LE(bytes[i + 1], 0x8F);
            }
        }
        // finish() drops a final 0xFF, so the decoder has to go on correctly past the end of the
        // data. Very short sequences may leave no bytes at all, which is accepted as well.
        ASSERT_TRUE(bytes.empty() || bytes.back() != 0xFF);
        detail::MqDecoder dec(bytes.data(), bytes.size());
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(dec.decode(dc[size_t(ctx[i])]), bits[i]) << "rep " << rep << " bit " << i;
    }
}

TEST(Mg3WriterMq, AnEmptySegmentDecodesAsOnes)
{
    // With length 0 the pointer must not be read; everything the decoder consumes is what it
    // supplies itself after the end of the data.
    detail::MqDecoder dec(nullptr, 0);
    std::array<detail::MqContext, 19> cx;
    detail::resetContexts(cx);
    // In a fresh context the most probable symbol is 0, so a run of 1-bits in the code window
    // decodes as whatever the arithmetic gives; it must equal what a stream of 0xFF bytes gives.
    const std::vector<uint8_t> ones(64, 0xFF);
    // The byte after 0xFF carries only seven code bits, so 0x7F fills them with ones. A plain run
    // of 0xFF bytes would look like a marker, being above 0x8F, and would not test real data.
    std::vector<uint8_t> stuffed;
    for (uint8_t b : ones) {
        stuffed.push_back(b);
        stuffed.push_back(0x7F);
    }
    detail::MqDecoder ref(stuffed.data(), stuffed.size());
    std::array<detail::MqContext, 19> rx;
    detail::resetContexts(rx);
    // Both decoders use the same context for each decision, and 17 contexts in turn let their
    // states drift apart from one another, so equality is checked over many states.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(dec.decode(cx[size_t(i % 17)]), ref.decode(rx[size_t(i % 17)])) << i;
}

// ---- context tables ------------------------------------------------------------------------------

TEST(Mg3WriterTables, ContextsFollowTheNeighbourCounts)
{
    // The context depends on the kind of subband, not on its level: 2 and 6 are both HL, 4 and 8
    // both HH.
    struct Zc {
        uint32_t subband, flags;
        uint8_t ctx;
    };
    // Flags: 0x10 E, 0x20 W, 0x40 N, 0x80 S, 0x01..0x08 diagonals.
    const Zc zc[] = {
        {0, 0x00, 0}, {0, 0x01, 1}, {0, 0x03, 2}, {0, 0x40, 3}, {0, 0xC0, 4}, {0, 0x10, 5}, {0, 0x11, 6},
        {0, 0x50, 7}, {0, 0x30, 8}, {3, 0x30, 8}, {1, 0x30, 8},  // LL and LH share the first column
        {2, 0xC0, 8}, {2, 0x30, 4}, {2, 0x40, 5},                 // HL: horizontal and vertical swapped
        {4, 0x0F, 8}, {4, 0x07, 8}, {4, 0x13, 7}, {4, 0x03, 6}, {4, 0x31, 5}, {4, 0x11, 4}, {4, 0x01, 3},
        {4, 0x30, 2}, {4, 0x10, 1}, {8, 0x10, 1}, {6, 0x30, 4},
    };
    // In the low-pass and LH columns horizontal neighbours weigh most: two of them give 8, two
    // vertical ones 4. HL swaps the two directions. HH counts diagonals first: three or more give
    // 8 whatever the others are, and without any the straight neighbours reach 2 at most.
    for (const Zc& c : zc)
        EXPECT_EQ(detail::zeroContext(c.subband, c.flags), c.ctx) << c.subband << " " << c.flags;

    // Low bits say which straight neighbours are significant, high bits which of these are
    // positive. So 0x11 is a positive east neighbour and 0x01 a negative one: same context 12,
    // opposite flip.
    struct Sc {
        uint32_t k;  // flags >> 4: bits 0-3 E W N S significant, 4-7 E W N S positive
        uint8_t ctx, flip;
    };
    const Sc sc[] = {
        {0x00, 9, 0},  {0x11, 12, 0}, {0x01, 12, 1}, {0x33, 12, 0}, {0x13, 9, 0},  // E+ W- cancel
        {0x44, 10, 0}, {0x04, 10, 1}, {0x55, 13, 0}, {0x05, 13, 1}, {0x15, 11, 0}, {0x45, 11, 1},
    };
    // Two neighbours of equal sign on one axis count like one: 0x33 gives the same as 0x11. When
    // the axes disagree, the horizontal one decides the flip: 0x15 (east positive, north negative)
    // gives 0 and 0x45 gives 1, both in context 11.
    for (const Sc& c : sc) {
        EXPECT_EQ(detail::signContext(c.k), c.ctx) << c.k;
        EXPECT_EQ(detail::signFlip(c.k), c.flip) << c.k;
    }
}

// ---- one code block ------------------------------------------------------------------------------

TEST(Mg3WriterBlock, BandsRoundTripForEveryPlaneKind)
{
    std::mt19937 rng(9);
    // The plane choices are all MQ, all raw, alternating, and MQ up to plane 26 with raw after it.
    // Mixtures matter because significance found in a plane of one kind steers the coding of the
    // next plane of the other kind.
    const std::function<bool(uint32_t)> kinds[] = {
        [](uint32_t) { return false; },
        [](uint32_t) { return true; },
        [](uint32_t p) { return p % 2 == 1; },
        [](uint32_t p) { return p > 26; },
    };
    for (int rep = 0; rep < 120; ++rep) {
        const uint32_t w = 1 + rng() % 19, h = 1 + rng() % 19, subband = rng() % 9;
        // The range sets how many planes are coded. Plane 31 is the lowest bit, so magnitudes up
        // to 3 need planes 30 and 31, up to 200 planes 24 to 31, and up to 70000 planes 15 to 31.
        const int32_t range = rep % 3 == 0 ? 3 : rep % 3 == 1 ? 200 : 70000;
        std::vector<int32_t> v(size_t(w) * h);
        // About a third of the values is forced to 0, so that isolated coefficients and zero
        // neighbourhoods occur even with the large range.
        for (auto& x : v)
            x = rng() % 3 == 0 ? 0 : int32_t(rng() % uint32_t(2 * range + 1)) - range;
        for (const auto& raw : kinds) {
            const CodedBand band = detail::encodeBand(v.data(), w, h, subband, 31, raw);
            ASSERT_EQ(detail::decodeBand(band, w, h, subband), v) << "rep " << rep;
            for (const Segment& s : band.segments)
                EXPECT_EQ(s.raw, raw(s.plane));
            // Lossy: planes after `last` dropped, the reader's reconstruction offset added.
            const uint32_t last = 22 + uint32_t(rng() % 9);
            // Dropping planes only removes segments from the end. The remaining ones stay
            // decodable as they are, since each plane has its own coder and earlier planes do not
            // depend on later ones.
            CodedBand cut = band;
            while (!cut.segments.empty() && cut.segments.back().plane > last)
                cut.segments.pop_back();
            // first and last must be kept in step with the segments, as a reader derives them. If
            // every plane is gone, first becomes 32, the value for a band with nothing coded. That
            // happens here with the smallest range, whose first plane is 30 at the earliest, when
            // last is 22.
            if (cut.segments.empty())
                cut.first = 32;
            else
                cut.last = cut.segments.back().plane;
            const auto got = detail::decodeBand(cut, w, h, subband);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    ASSERT_EQ(got[y * w + x], detail::truncated(v[y * w + x], last, x, y, w))
                        << "rep " << rep << " last " << last;
        }
    }
}

TEST(Mg3WriterBlock, LeadingZeroPlanesAreTrimmedAndZeroBandsCodeNothing)
{
    const std::vector<int32_t> zero(12, 0);
    // An all-zero band has no first plane to code, so it yields no segment at all; in a file it
    // turns into part of an absent run.
    EXPECT_TRUE(detail::encodeBand(zero.data(), 4, 3, 1, 31, {}).segments.empty());
    std::vector<int32_t> v(12, 0);
    // Index 5 in a block 4 wide is position (1, 1), the position used for the same value below.
    v[5] = -5;  // magnitude 101b: planes 29..31
    const CodedBand b = detail::encodeBand(v.data(), 4, 3, 1, 31, {});
    EXPECT_EQ(b.first, 29u);
    EXPECT_EQ(b.last, 31u);
    ASSERT_EQ(b.segments.size(), 3u);
    // Without plane 31 the magnitude 5 keeps 4. The reader's offset then adds 1 or 0 depending on
    // the position, and the sign is put back last, hence -5 and 4.
    EXPECT_EQ(detail::truncated(-5, 30, 1, 1, 4), -5);  // (1,1) in a 4-wide block: odd, 4 + 1
    EXPECT_EQ(detail::truncated(5, 30, 0, 0, 4), 4);    // even: 4 + 0
    // The only bit of 1 lies in the dropped plane. A coefficient whose kept planes are all zero
    // stays 0 and gets no offset, as the reader never saw it become significant.
    EXPECT_EQ(detail::truncated(1, 30, 1, 0, 4), 0);
}

TEST(Mg3WriterBlock, RawPlanesArePaddedWithZeroBits)
{
    // One coefficient of 1, raw plane 31: significance 1, sign bit 0 -> 0b10 padded to 0x80.
    const int32_t one = 1, minus = -1;
    // A single coefficient has no significant neighbours, so the sign context's flip bit is 0 and
    // the sign is stored unchanged. For -1 that gives the bits 1 and 1, padded to 0xC0.
    const auto raw = [](uint32_t) { return true; };
    const CodedBand p = detail::encodeBand(&one, 1, 1, 0, 31, raw);
    ASSERT_EQ(p.segments.size(), 1u);
    EXPECT_EQ(p.segments[0].bytes, (std::vector<uint8_t>{0x80}));
    const CodedBand n = detail::encodeBand(&minus, 1, 1, 0, 31, raw);
    EXPECT_EQ(n.segments[0].bytes, (std::vector<uint8_t>{0xC0}));
}

// ---- files ---------------------------------------------------------------------------------------

namespace {

// A row of settings for one file. colour 0 lets the writer choose the code from the band count,
// and chunkBlocks matters for layout 3 only, where 0 gives one chunk.
struct FileCase {
    const char* name;
    uint32_t w, h, bands, levels, blockSize;
    uint8_t order, layout;
    bool wide, prefix, residual;
    PlaneKind planes;
    uint8_t colour;
    uint32_t chunkBlocks;
};

// Together the rows cover both block orders, the three layouts, both count widths, every plane
// kind and the colour codes 1, 4, 7, 10 and 13. Many sizes are odd, so that low and high halves
// differ. A new option should get a row here, because the round trip and the byte layout checks
// both run over this table.
const FileCase kFiles[] = {
    {"grey 3x3 L0", 3, 3, 1, 0, 4, 5, 0, false, false, false, PlaneKind::Mq, 0, 0},
    {"grey 5x7 order1 layout2", 5, 7, 1, 1, 2, 1, 2, false, false, false, PlaneKind::Mq, 0, 0},
    {"grey 13x11 raw", 13, 11, 1, 2, 3, 5, 0, false, true, false, PlaneKind::Raw, 0, 0},
    {"grey 31x17 bypass wide", 31, 17, 1, 2, 8, 1, 2, true, false, true, PlaneKind::Bypass, 0, 0},
    {"rgb 9x9 code10 layout3", 9, 9, 3, 1, 4, 1, 3, false, false, false, PlaneKind::Mq, 10, 2},
    {"rgb 24x20 code4 mixed", 24, 20, 3, 2, 5, 5, 3, true, true, false, PlaneKind::Mixed, 4, 3},
    {"rgb 19x25 code13 order1", 19, 25, 3, 3, 2, 1, 0, false, false, true, PlaneKind::Bypass, 13, 0},
    {"rgb 33x12 code7 layout3 one chunk", 33, 12, 3, 1, 16, 5, 3, true, false, false, PlaneKind::Raw, 7, 0},
    {"rgb 40x40 code1", 40, 40, 3, 2, 8, 1, 2, false, true, true, PlaneKind::Mq, 1, 0},
};

// Options not named here keep their defaults, in particular no target ratio and no last plane, so
// every file made from the table is lossless.
Options optionsOf(const FileCase& c)
{
    Options o;
    o.levels = c.levels;
    o.blockSize = c.blockSize;
    o.blockOrder = c.order;
    o.layout = c.layout;
    o.wideCounts = c.wide;
    o.prefix = c.prefix;
    o.residualLow = c.residual;
    o.planes = c.planes;
    o.colourCode = c.colour;
    o.chunkBlocks = c.chunkBlocks;
    return o;
}

}  // namespace

TEST(Mg3WriterFile, LosslessFilesDecodeToTheirInput)
{
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        const Image img = testImage(c.w, c.h, c.bands);
        const Written w = encodeImage(img, optionsOf(c));
        // The reference decode starts from the coded bytes, not from the kept coefficients, so
        // block coding, colour step and wavelet all have to be exact for the samples to match.
        const Image back = referenceDecode(w);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_EQ(back.samples, img.samples);
    }
}

TEST(Mg3WriterFile, StructuresLieWhereTheLayoutSays)
{
    for (const FileCase& c : kFiles) {
        SCOPED_TRACE(c.name);
        Options o = optionsOf(c);
        // Metadata and tile properties are added so that the file also has the two keyed objects,
        // and the tile data object still has to come last.
        o.metadata = Metadata().ascii("IMAGE::TEST", "x");
        o.properties = TileProperties{std::array<double, 6>{100, 200, 0, 0, 1, -1}, 7, PixelValue{5, {1, 2, 3}}, {}};
        const Written w = encodeImage(testImage(c.w, c.h, c.bands), o);
        const auto& f = w.bytes;
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8),
                  (std::vector<uint8_t>{'m', 's', 'i', 'd', 3, 0, 26, 116}));

        // The recorded layout is compared with an independent walk over the file; the later checks
        // can then use the recorded offsets.
        const auto parsed = parseObjects(f);
        ASSERT_EQ(parsed.size(), w.layout.objects.size());
        for (size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].type, w.layout.objects[i].type);
            EXPECT_EQ(parsed[i].headerOffset, w.layout.objects[i].headerOffset);
            EXPECT_EQ(parsed[i].payloadOffset, w.layout.objects[i].payloadOffset);
            EXPECT_EQ(parsed[i].length, w.layout.objects[i].payloadLength);
            EXPECT_EQ(parsed[i].id, 1u);
        }
        const TileLayout& tl = w.layout.tiles.at(0);
        ASSERT_TRUE(tl.metadata && tl.properties);
        EXPECT_EQ(tl.metadata->keyA, 1u);
        EXPECT_EQ(tl.properties->keyA, 3u);
        // The properties payload starts with a 4-byte length that does not count itself, hence the
        // 4 added. The metadata payload has the same form, with the encoded block behind the
        // length.
        EXPECT_EQ(getBE(f, tl.properties->payloadOffset, 4) + 4, tl.properties->payloadLength);
        const auto block = o.metadata->encode();
        EXPECT_EQ(getBE(f, tl.metadata->payloadOffset, 4), block.size());
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(tl.metadata->payloadOffset + 4),
                                       f.begin() + long(tl.metadata->end())),
                  block);

        // Tile info fields.
        EXPECT_EQ(getBE(f, tl.info.width, 4), c.w);
        EXPECT_EQ(getBE(f, tl.info.height, 4), c.h);
        EXPECT_EQ(getBE(f, tl.info.levels, 1), c.levels);
        EXPECT_EQ(getBE(f, tl.info.bands, 2), c.bands);
        EXPECT_EQ(getBE(f, tl.info.planes, 1), 32u);
        EXPECT_EQ(getBE(f, tl.info.blockSize, 2), c.blockSize);
        EXPECT_EQ(getBE(f, tl.info.sampleBits, 1), 8u);
        // The colour space follows the band count and not the colour transform: the file with
        // colour code 4 has 10 here as well.
        EXPECT_EQ(getBE(f, tl.info.colourSpace, 1), c.bands == 3 ? 10u : 1u);
        EXPECT_EQ(getBE(f, tl.info.flags, 8), c.prefix ? 4u : 0u);
        // Without a valid rectangle the format byte is the last one of the tile info object.
        EXPECT_EQ(tl.info.format + 1, tl.tile.end());

        // Tile data object.
        const bool wide = c.wide;
        // The two option bytes are written only when wide counts need them; with short counts the
        // object has none and the parser leaves optB at 0.
        EXPECT_EQ(parsed.back().options, wide);
        EXPECT_EQ(parsed.back().optB, wide ? 1 : 0);
        EXPECT_EQ(f.at(tl.blockOrderOffset), c.order);
        EXPECT_EQ(f.at(tl.layoutOffset), c.layout);
        // The data object opens with one byte for the block order, one for the layout and the
        // 64-bit value, 10 bytes in all. The offset arithmetic further down relies on this number.
        EXPECT_EQ(tl.dataStart, tl.data.payloadOffset + 10);
        EXPECT_EQ(getBE(f, tl.valueOffset, 8), tl.data.end() - tl.dataStart);

        // Every segment header decodes to what was recorded; bodies hold the coded bytes.
        const TileCode& t = w.tiles[0];
        uint64_t covered = 0;
        for (const SegmentLayout& s : tl.segments) {
            const ParsedHeader h = parseHeader(f, s.headerOffset, wide);
            ASSERT_EQ(h.length, s.headerLength);
            ASSERT_EQ(h.present, s.present);
            ASSERT_EQ(h.raw, s.raw);
            // The same field has two meanings: the byte length of a present segment's data, not
            // counting its prefix, or the number of segments an absent run skips.
            ASSERT_EQ(h.value, s.present ? s.dataLength : s.count);
            covered += s.count;
        }
        // Every plane of every block and band must be covered exactly once, by a present segment
        // or inside a run. A reader finds its place in the sequence only by adding up these
        // counts, so one wrong count would shift all later segments.
        EXPECT_EQ(covered, totalBlocks(t) * c.bands * 32);
        for (size_t pos = 0; pos < t.blocks.size(); ++pos) {
            const CodedBlock& cb = t.blocks[pos];
            bool any = false;
            for (const CodedBand& b : cb.bands)
                any |= !b.segments.empty();
            // firstPresent has one entry per block in block order and is negative for a block with
            // nothing coded, so it must be tested before it is used as an index.
            ASSERT_EQ(tl.firstPresent[pos] >= 0, any);
            if (!any)
                continue;
            const SegmentLayout& s = tl.segments[size_t(tl.firstPresent[pos])];
            EXPECT_EQ(s.block.subband, cb.ref.subband);
            EXPECT_EQ(s.block.block, cb.ref.block);
            // A block's first present segment is the first coded plane of the first band that has
            // any, so s.band picks the band and index 0 its plane.
            const Segment& seg = cb.bands[s.band].segments[0];
            EXPECT_EQ(seg.plane, s.plane);
            // The recorded body offset points at the 16-bit prefix when there is one; the coded
            // bytes start two bytes later.
            const uint64_t data = s.bodyOffset + (c.prefix ? 2 : 0);
            EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(data), f.begin() + long(data + seg.bytes.size())),
                      seg.bytes);
        }

        // Offset fields of layouts 2 and 3 locate the headers.
        if (c.layout == 3) {
            EXPECT_EQ(getBE(f, tl.chunkCountOffset, 8), tl.chunks.size());
        }
        for (const ChunkLayout& ch : tl.chunks) {
            const uint64_t off = getBE(f, ch.offsetField, wide ? 8 : 4);
            // Recomputes the header position the way a reader does. The base is the offset field's
            // position minus the 10 opening bytes; the 4-byte form counts from the object header
            // instead, so its length is taken off too.
            const uint64_t headers = ch.offsetField - 10 + off - (wide ? 0 : tl.data.headerLength);
            EXPECT_EQ(headers, ch.headers);
            EXPECT_EQ(ch.bodies, ch.offsetField + (wide ? 8 : 4));
        }
        // In layout 2 the field lies exactly 10 bytes into the payload, so the same rule reduces
        // to the payload's start for 8-byte offsets and to the object header's first byte for
        // 4-byte ones.
        if (c.layout == 2) {
            ASSERT_EQ(tl.chunks.size(), 1u);
            const uint64_t off = getBE(f, tl.chunks[0].offsetField, wide ? 8 : 4);
            EXPECT_EQ(off, wide ? tl.chunks[0].headers - tl.data.payloadOffset
                                : tl.chunks[0].headers - tl.data.headerOffset);
        }
        // Chunks follow each other without gaps, since a reader finds the next offset field only
        // by reaching the end of the previous chunk's headers. The last one has to end with the
        // object.
        for (size_t i = 1; i < tl.chunks.size(); ++i)
            EXPECT_EQ(tl.chunks[i].offsetField, tl.chunks[i - 1].end);
        if (!tl.chunks.empty()) {
            EXPECT_EQ(tl.chunks.back().end, tl.data.end());
        }
    }
}

TEST(Mg3WriterFile, LayoutThreeChunksEndOnPresentSegments)
{
    Options o;
    o.levels = 2;
    o.blockSize = 4;
    o.layout = 3;
    o.chunkBlocks = 3;
    const Written w = encodeImage(testImage(21, 18, 1), o);
    const TileLayout& tl = w.layout.tiles[0];
    ASSERT_GT(tl.chunks.size(), 2u);
    // The last chunk is left out: its headers run on until the sequence is complete and may close
    // with an absent run. In the others a reader stops scanning when the bodies are used up, so an
    // absent run after the last body would be read as the next offset field.
    for (size_t c = 0; c + 1 < tl.chunks.size(); ++c) {
        // The bodies of a chunk end where its headers start, and its last header is a present one.
        const SegmentLayout* lastOfChunk = nullptr;
        for (const SegmentLayout& s : tl.segments)
            if (s.chunk == c)
                lastOfChunk = &s;
        ASSERT_NE(lastOfChunk, nullptr);
        EXPECT_TRUE(lastOfChunk->present);
        // No prefix is written in this file, so offset plus data length is the end of the body.
        EXPECT_EQ(lastOfChunk->bodyOffset + lastOfChunk->dataLength, tl.chunks[c].headers);
    }
    EXPECT_EQ(referenceDecode(w).samples, testImage(21, 18, 1).samples);

    // Absent runs split at a limit, and a chosen 64-bit value, change nothing else.
    o.maxRun = 5;
    o.dataValue = 0x123456789ull;
    const Written runs = encodeImage(testImage(21, 18, 1), o);
    uint64_t covered = 0;
    for (const SegmentLayout& s : runs.layout.tiles[0].segments) {
        if (!s.present) {
            EXPECT_LE(s.count, 5u);
        }
        covered += s.count;
    }
    EXPECT_EQ(covered, totalBlocks(runs.tiles[0]) * 32);
    // Every run longer than 5 is now several headers, so there must be more segments, while the
    // covered total is the same as for unsplit runs.
    EXPECT_GT(runs.layout.tiles[0].segments.size(), tl.segments.size());
    EXPECT_EQ(getBE(runs.bytes, runs.layout.tiles[0].valueOffset, 8), 0x123456789ull);

    Options none;
    none.layout = 3;
    // An empty chunk list can only stand for a tile whose coefficients are all zero. The textured
    // image further down has others, and encoding it this way must throw instead of losing them.
    none.emptyChunks = true;
    none.levels = 1;
    const Written empty = encodeImage(Image(6, 6, 1), none);
    EXPECT_EQ(getBE(empty.bytes, empty.layout.tiles[0].chunkCountOffset, 8), 0u);
    // With a chunk count of 0 neither an offset field nor any header follows; the object ends
    // right after the 8-byte count.
    EXPECT_EQ(empty.layout.tiles[0].chunkCountOffset + 8, empty.layout.tiles[0].data.end());
    EXPECT_THROW(encodeImage(testImage(6, 6, 1), none), std::invalid_argument);
}

TEST(Mg3WriterFile, ObjectHeaderFormsAndTheRunToEndForm)
{
    struct Case {
        uint8_t width;
        bool toEnd;
        uint8_t keyWidth;
        uint32_t extra;
    };
    for (const Case c : {Case{0, false, 0, 0}, Case{4, false, 2, 0}, Case{8, false, 4, 7}, Case{0, true, 1, 0x01020304},
                         Case{2, false, 0, 5}}) {
        Options o;
        o.levels = 1;
        o.lengthWidth = c.width;
        o.lastObjectToEnd = c.toEnd;
        o.keyWidth = c.keyWidth;
        o.extraValue = c.extra;
        o.properties = TileProperties{std::nullopt, -3, PixelValue{5, {9}}, {}};
        const Written w = encodeImage(testImage(8, 8, 1), o);
        const auto parsed = parseObjects(w.bytes);
        // Tile info, tile properties and tile data, in this order; no metadata is set.
        ASSERT_EQ(parsed.size(), 3u);
        EXPECT_EQ(parsed[1].keyA, 3u);
        for (size_t i = 0; i < parsed.size(); ++i) {
            const ObjectLayout& ol = w.layout.objects[i];
            EXPECT_EQ(parsed[i].extra, c.extra);
            // With the smallest width only the properties object has a key A field, for its key 3;
            // the other two have key 0 and leave it out. A forced width applies to all three, and
            // four bytes have the code 3.
            const unsigned keyACode = c.keyWidth == 0 ? (i == 1 ? 1 : 0) : c.keyWidth == 4 ? 3 : c.keyWidth;
            EXPECT_EQ(w.bytes.at(ol.headerOffset + 1) >> 6, keyACode);
            if (c.width) {
                EXPECT_EQ(ol.lengthWidth, c.width);
            }
            EXPECT_EQ(parsed[i].length, ol.payloadLength);
        }
        if (c.toEnd) {
            // Running to the end needs the 8-byte length field even though the case asks for the
            // smallest width. The parser has already replaced the all-ones value, so the raw field
            // is read again here.
            EXPECT_EQ(getBE(w.bytes, w.layout.objects.back().lengthFieldOffset, 8), UINT64_MAX);
        }
        EXPECT_EQ(referenceDecode(w).samples, testImage(8, 8, 1).samples);
    }
}

TEST(Mg3WriterFile, LossyFilesReachTheirRatioWithBoundedError)
{
    const Image img = testImage(128, 96, 3, 4);
    double lastRatio = 0;
    for (double target : {10.0, 20.0}) {
        Options o;
        o.levels = 4;
        o.blockSize = 16;
        o.targetRatio = target;
        o.planes = PlaneKind::Bypass;
        const Written w = encodeImage(img, o);
        // Planes are dropped whole, so the size moves in steps and the ratio only comes near the
        // target. For 10 anything between 6 and 16 passes.
        EXPECT_GT(w.ratio(), target * 0.6) << target;
        EXPECT_LT(w.ratio(), target * 1.6) << target;
        EXPECT_GT(w.ratio(), lastRatio);
        lastRatio = w.ratio();
        const Image back = referenceDecode(w);
        double se = 0;
        for (size_t i = 0; i < img.samples.size(); ++i)
            se += std::pow(double(back.samples[i]) - img.samples[i], 2);
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(img.samples.size())));
        // 22 dB corresponds to a mean squared error of about 410, or roughly 20 grey steps. The
        // bound catches a broken reconstruction, not a small loss of quality.
        EXPECT_GT(psnr, 22.0) << target;
        EXPECT_NE(back.samples, img.samples);
        // Block decoding of the written bytes gives exactly the modelled truncation.
        const TileCode& t = w.tiles[0];
        // Two ways to the same picture: here planes are cleared in the kept coefficients and the
        // offset is added by the model, while the image above came from the coded bytes. Colour
        // code 10 is what the writer picks for RGB by default.
        const Coefficients expected = expectedCoefficients(t);
        EXPECT_EQ(referenceInverse(expected, 10, 0, 255).samples, back.samples);
    }
}

TEST(Mg3WriterFile, OutputIsClampedToTheTileRange)
{
    const Image img = testImage(20, 18, 3, 9);
    Options o;
    o.levels = 2;
    o.sampleMin = 60;
    o.sampleMax = 200;
    const Written w = encodeImage(img, o);
    EXPECT_EQ(getBE(w.bytes, w.layout.tiles[0].info.sampleMin, 4), 60u);
    EXPECT_EQ(getBE(w.bytes, w.layout.tiles[0].info.sampleMax, 4), 200u);
    const Image back = referenceDecode(w);
    // These flags make sure that the picture really has samples below 60 and above 200; otherwise
    // the comparison would pass without any clamping having been tested.
    bool clampedLow = false, clampedHigh = false;
    for (size_t i = 0; i < img.samples.size(); ++i) {
        ASSERT_EQ(back.samples[i], std::clamp<uint8_t>(img.samples[i], 60, 200));
        clampedLow |= img.samples[i] < 60;
        clampedHigh |= img.samples[i] > 200;
    }
    EXPECT_TRUE(clampedLow && clampedHigh);
}

TEST(Mg3WriterFile, RecutAndThreadsGiveTheSameCoding)
{
    const Image img = testImage(96, 80, 3, 6);
    Options o;
    o.levels = 3;
    o.blockSize = 8;
    o.threads = 1;
    // Blocks are coded independently, so the number of threads may change the speed but not a
    // single byte.
    const Written one = encodeImage(img, o);
    o.threads = 4;
    const Written four = encodeImage(img, o);
    EXPECT_EQ(one.bytes, four.bytes);

    o.targetRatio = 12;
    const Written direct = encodeImage(img, o);
    // Cutting the finished lossless file must equal encoding for the ratio directly, which holds
    // only if both choose the same planes to drop and if a plane's bytes do not depend on the
    // planes after it.
    const Written cut = recut(one, 12);
    EXPECT_EQ(cut.bytes, direct.bytes);
    EXPECT_EQ(referenceDecode(cut).samples, referenceDecode(direct).samples);
    // A further cut keeps dropping; it never brings planes back.
    const Written further = recut(cut, 25);
    EXPECT_GT(further.ratio(), cut.ratio());
    // Plane numbers grow towards the lower bits, so a stronger cut may lower the last kept plane
    // of a subband or leave it, but not raise it.
    for (size_t s = 0; s < cut.tiles[0].lastPlanes.size(); ++s)
        EXPECT_LE(further.tiles[0].lastPlanes[s], cut.tiles[0].lastPlanes[s]);
    // A target the file already exceeds asks for nothing, and the bytes must come back unchanged.
    EXPECT_EQ(recut(cut, 5).bytes, cut.bytes);

    // Without the kept coefficients the file and its reference decode stay the same.
    o.keepStored = false;
    const Written lean = encodeImage(img, o);
    EXPECT_EQ(lean.bytes, direct.bytes);
    EXPECT_TRUE(lean.tiles[0].stored.data.empty());
    EXPECT_EQ(referenceDecode(lean).samples, referenceDecode(direct).samples);
    // recut works on the coded segments and does not need the kept coefficients.
    // expectedCoefficients starts from them and therefore has to refuse this tile.
    EXPECT_EQ(recut(lean, 25).bytes, further.bytes);
    EXPECT_THROW(expectedCoefficients(lean.tiles[0]), std::invalid_argument);
}

TEST(Mg3WriterFile, ReducedLevelsAreTheLowBands)
{
    const Image img = testImage(37, 29, 1, 2);
    Options o;
    o.levels = 3;
    o.blockSize = 4;
    const Written w = encodeImage(img, o);
    for (uint32_t f = 1; f <= 3; ++f) {
        // Encoding the same image with only f levels leaves as S0 the low band f levels down,
        // which is what a reduced decode of the deeper file must show. The image is grey, so no
        // colour step comes between them.
        Options lo = o;
        lo.levels = f;
        const Written low = encodeImage(img, lo);
        const auto& s0 = low.tiles[0].stored.data[0][0];
        const Image got = referenceDecode(w, 0, f);
        ASSERT_EQ(got.samples.size(), s0.size());
        for (size_t i = 0; i < s0.size(); ++i)
            ASSERT_EQ(got.samples[i], uint8_t(std::clamp(s0[i], 0, 255))) << "f " << f << " i " << i;
    }
    // Magnification 2: one more level with zero detail bands, i.e. the 5/3 interpolation.
    const Image twice = referenceDecode(w, 0, -1);
    ASSERT_EQ(twice.width, 74u);
    ASSERT_EQ(twice.height, 58u);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            // With zero detail the update step subtracts quarterRound(0) = 0, so the original
            // samples survive at the even positions.
            ASSERT_EQ(twice.at(2 * x, 2 * y, 0), img.at(x, y, 0));
        }
    // Three neighbouring samples as low values with zero detail between them. Index 3 lies between
    // columns 4 and 5 of row 5, which is position (9, 10) in the doubled image. It is away from
    // both ends, so the mirroring of this short line does not reach it, and the even row passes
    // the vertical step unchanged.
    std::vector<int32_t> line{img.at(3, 5, 0), 0, img.at(4, 5, 0), 0, img.at(5, 5, 0), 0};
    detail::inverse53(line.data(), line.size());
    EXPECT_EQ(twice.at(2 * 4 + 1, 2 * 5, 0), uint8_t(std::clamp(line[3], 0, 255)));

    // With split low bands the residual of the next level is added below the full size.
    o.residualLow = true;
    const Written split = encodeImage(img, o);
    // A reduced decode must add the residual of the next finer level to its own result; without it
    // the image would carry only part of the low band.
    EXPECT_EQ(referenceDecode(split, 0, 1).samples, referenceDecode(w, 0, 1).samples);
    EXPECT_EQ(referenceDecode(split).samples, img.samples);
}

TEST(Mg3WriterFile, ValidRectanglesCodeOnlyTheirWindows)
{
    struct Case {
        uint32_t w, h, levels, blockSize;
        ValidRect rect;
        PlaneKind planes;
    };
    const Case cases[] = {
        {24, 20, 2, 4, {3, 2, 17, 14, 0}, PlaneKind::Mq},
        {31, 27, 3, 3, {0, 0, 30, 26, 0}, PlaneKind::Raw},  // the whole tile
        {33, 29, 2, 5, {5, 1, 12, 13, 1}, PlaneKind::Mixed},  // in the half-size image
        {40, 36, 2, 8, {0, 0, 19, 17, 1}, PlaneKind::Mq},   // all of the half-size image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " offset " << int(c.rect.levelOffset));
        const Image img = testImage(c.w, c.h, 3, c.w);
        Options o;
        o.levels = c.levels;
        o.blockSize = c.blockSize;
        o.planes = c.planes;
        o.valid = c.rect;
        const Written w = encodeImage(img, o);
        const TileLayout& tl = w.layout.tiles[0];
        EXPECT_EQ(getBE(w.bytes, tl.info.flags, 8), 0x8000u);
        EXPECT_EQ(getBE(w.bytes, tl.info.validRect, 4), c.rect.x0);
        // The four corners are stored as 4-byte values, so 12 bytes in comes the last one, y1.
        EXPECT_EQ(getBE(w.bytes, tl.info.validRect + 12, 4), c.rect.y1);
        EXPECT_EQ(w.bytes.at(tl.info.levelOffset), c.rect.levelOffset);
        // With the rectangle the tile info grows, and the level offset takes the place of the last
        // byte.
        EXPECT_EQ(tl.info.levelOffset + 1, tl.tile.end());

        // Nothing outside a window is coded; some blocks have an empty one unless the rect is full.
        const TileCode& t = w.tiles[0];
        const Coefficients expected = expectedCoefficients(t);
        size_t emptyWindows = 0;
        for (const CodedBlock& cb : t.blocks) {
            emptyWindows += cb.window.x0 > cb.window.x1 || cb.window.y0 > cb.window.y1;
            for (uint32_t y = 0; y < cb.height; ++y)
                for (uint32_t x = 0; x < cb.width; ++x) {
                    // Window corners are block-local and inclusive, so an empty window, with its
                    // start past its end, lets no coefficient through.
                    const bool in = x >= cb.window.x0 && x <= cb.window.x1 && y >= cb.window.y0 && y <= cb.window.y1;
                    if (!in) {
                        ASSERT_EQ(expected.data[0][cb.ref.subband][(cb.y0 + y) * t.table[cb.ref.subband].width +
                                                                   cb.x0 + x],
                                  0);
                    }
                }
        }
        const bool full = c.rect.x0 == 0 && c.rect.y0 == 0 && c.rect.levelOffset == 0;
        // The condition fits these four cases: with block sizes 4 and 5 some blocks lie out of the
        // rectangle's reach, while the whole tile and the case with blocks of 8 leave none empty.
        // New cases need it checked again.
        EXPECT_EQ(emptyWindows > 0, !full && c.blockSize < 6);

        // The rectangle decodes to the picture inside it (at the tile's level offset).
        const Image back = referenceDecode(w);
        // Inclusive corners: columns 3 to 17 are 15 samples.
        ASSERT_EQ(back.width, c.rect.x1 - c.rect.x0 + 1);
        ASSERT_EQ(back.height, c.rect.y1 - c.rect.y0 + 1);
        const Image twice = referenceDecode(w, 0, -1);
        EXPECT_EQ(twice.width, 2 * back.width);
        EXPECT_EQ(twice.height, 2 * back.height);
        const Image half = referenceDecode(w, 0, 1);
        // A halved size rounds up, so a width of 15 gives 8.
        EXPECT_EQ(half.width, (back.width - 1) / 2 + 1);
        Options plain = o;
        plain.valid.reset();
        // The rectangle's corners refer to the image at its level offset, so the file without a
        // rectangle is decoded at that level before the two are compared.
        const Image whole = referenceDecode(encodeImage(img, plain), 0, c.rect.levelOffset);
        for (uint32_t y = 0; y < back.height; ++y)
            for (uint32_t x = 0; x < back.width; ++x)
                for (uint32_t b = 0; b < 3; ++b)
                    ASSERT_EQ(back.at(x, y, b), whole.at(c.rect.x0 + x, c.rect.y0 + y, b)) << x << "," << y;
    }
    Options bad;
    bad.levels = 1;
    // The last column of a 12 wide image is 11, so an x1 of 12 is outside. At level offset 1 the
    // image is 6 wide, and 6 is outside for the same reason.
    bad.valid = ValidRect{0, 0, 12, 3, 0};
    EXPECT_THROW(encodeImage(testImage(12, 12, 1), bad), std::invalid_argument);
    bad.valid = ValidRect{0, 0, 6, 3, 1};
    EXPECT_THROW(encodeImage(testImage(12, 12, 1), bad), std::invalid_argument);
}

TEST(Mg3WriterFile, SeveralTilesAndRefusedShapes)
{
    TileInput a{testImage(10, 9, 3), {}, {}}, b{testImage(7, 12, 3, 3), {}, {}};
    a.options.levels = b.options.levels = 1;
    b.options.tileId = 2;
    const Written w = encodeTiles({a, b});
    ASSERT_EQ(w.layout.tiles.size(), 2u);
    EXPECT_EQ(w.layout.tiles[1].tile.id, 2u);
    // Each tile has two objects here, its info and its data.
    EXPECT_EQ(parseObjects(w.bytes).size(), 4u);
    EXPECT_EQ(referenceDecode(w, 0).samples, a.image.samples);
    EXPECT_EQ(referenceDecode(w, 1).samples, b.image.samples);
    // Both inputs have tile id 1, and the id is what ties a tile's objects together.
    EXPECT_THROW(encodeTiles({a, a}), std::invalid_argument);

    // A 3 x 2 mosaic: each tile holds its cell of the picture, its origin where the cell starts.
    const Image pic = testImage(50, 31, 3, 8);
    Options mo;
    mo.levels = 2;
    const Written m = encodeMosaic(pic, 3, 2, mo, 500.0, 900.0, 2.0, -2.0);
    ASSERT_EQ(m.layout.tiles.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        // Ids count along the rows from 1, so tile i is column i % 3 of row i / 3.
        const MosaicCell cell = mosaicCell(pic, 3, 2, i % 3, i / 3);
        const TileLayout& tl = m.layout.tiles[i];
        EXPECT_EQ(tl.tile.id, i + 1);
        ASSERT_TRUE(tl.properties);
        const uint64_t body = tl.properties->payloadOffset + 4;
        EXPECT_EQ(m.bytes.at(body), 1);  // geo values only
        auto dbl = [&](unsigned k) {
            // Doubles are stored as their big-endian 64-bit pattern; copying the bits with memcpy
            // turns them back without breaking the aliasing rules.
            const uint64_t bits = getBE(m.bytes, body + 1 + 8 * k, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        };
        EXPECT_EQ(dbl(0), 500.0 + 2.0 * cell.x);
        // The y resolution is negative, so the origin falls as the cell's row grows: a cell
        // starting at row 10 would have 900 - 20 = 880.
        EXPECT_EQ(dbl(1), 900.0 - 2.0 * cell.y);
        EXPECT_EQ(dbl(4), 2.0);
        EXPECT_EQ(dbl(5), -2.0);
        const Image back = referenceDecode(m, i);
        ASSERT_EQ(back.width, cell.width);
        for (uint32_t y = 0; y < cell.height; ++y)
            for (uint32_t x = 0; x < cell.width; ++x)
                ASSERT_EQ(back.at(x, y, 1), pic.at(cell.x + x, cell.y + y, 1));
    }

    // An embedded MG2 tile next to an MG3 tile: its object holds the MG2 file byte for byte.
    mg2writer::Options m2;
    m2.levels = 2;
    const Image picture = testImage(24, 20, 3, 4);
    const auto mg2 = mg2writer::encodeImage(picture, m2).bytes;
    // The tile is the finished MG2 file; the picture passed along with it only gives the size.
    TileInput embedded{picture, {}, mg2};
    embedded.options.tileId = 9;
    embedded.options.properties = TileProperties{std::array<double, 6>{10, 20, 0, 0, 1, -1}, {}, {}, {}};
    const Written mixed = encodeTiles({a, embedded});
    const auto objects = parseObjects(mixed.bytes);
    // Info and data of the first tile, then the type 7 object and its properties. The embedded
    // tile has no info or data object of its own.
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[2].type, 7);
    EXPECT_EQ(objects[2].id, 9u);
    EXPECT_EQ(objects[2].keyA, 0u);
    EXPECT_EQ(objects[3].type, 2);
    EXPECT_EQ(objects[3].keyA, 3u);
    const ObjectLayout& seven = mixed.layout.tiles[1].tile;
    EXPECT_EQ(seven.headerOffset, objects[2].headerOffset);
    EXPECT_EQ(std::vector<uint8_t>(mixed.bytes.begin() + long(seven.payloadOffset),
                                   mixed.bytes.begin() + long(seven.end())),
              mg2);
    EXPECT_EQ(referenceDecode(mixed, 0).samples, a.image.samples);
    // The reference decode covers MG3 coding only and refuses the embedded tile.
    EXPECT_THROW(referenceDecode(mixed, 1), std::invalid_argument);
    // Cutting has no MG3 planes to drop in the embedded tile, so its payload keeps its size even
    // in a file cut to a ratio of 30.
    EXPECT_EQ(recut(mixed, 30).layout.tiles[1].tile.payloadLength, mg2.size());

    Options o;
    o.levels = 1;
    EXPECT_THROW(encodeImage(testImage(5, 2, 1), o), std::invalid_argument);  // the image under 3
    o.levels = 3;
    EXPECT_THROW(encodeImage(testImage(5, 9, 1), o), std::invalid_argument);  // 5 -> 3 -> 2 synthesised
    o.levels = 2;
    // The minimum of 3 applies to the image and the synthesised levels, here 5 x 9 and 3 x 5, not
    // to S0. With a third level the 2 x 3 band would have to be synthesised itself, which is why
    // that was refused.
    const Written small = encodeImage(testImage(5, 9, 1), o);  // S0 of 2 x 3 is allowed
    EXPECT_EQ(referenceDecode(small).samples, testImage(5, 9, 1).samples);
    EXPECT_EQ(referenceDecode(small, 0, 2).width, 2u);
    o.blockSize = 0;
    EXPECT_THROW(encodeImage(testImage(9, 9, 1), o), std::invalid_argument);
    Options grey;
    grey.levels = 1;
    // Code 10 needs three bands; size and levels are valid here, so the colour code is the only
    // reason to throw.
    grey.colourCode = 10;
    EXPECT_THROW(encodeImage(testImage(9, 9, 1), grey), std::invalid_argument);
}
