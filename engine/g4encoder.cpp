/*
 * Codes 1-bit rows by their difference from the row above. Each row is first reduced to a list of
 * the positions where its colour changes; addRows walks that list beside the previous row's and
 * emits a pass, vertical or horizontal code for each step through a bit writer. The previous row's
 * list and the bits of an unfinished byte live in State between calls, so a page may be cut into
 * bands of any height with the same result. Coded bytes may be taken between bands, but finish()
 * comes last, and another image needs a new encoder.
 */
#include "engine/g4encoder.h"

#include "engine/rxmodel.h"

#include <array>
#include <cstring>
#include <vector>

namespace rx {

namespace {

// The code sits in the low bits of `bits`. The length has to be kept beside it because leading
// zeros count: "1" and "0001" both have the value 1.
struct Code {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
};

constexpr Code code(const char* s)
{
    Code c;
    for (; *s; ++s, ++c.length)
        c.bits = std::uint16_t((c.bits << 1) | (*s == '1' ? 1 : 0));
    return c;
}

// Terminating codes for runs 0..63, then make-up codes for 64, 128, .. 1728 (T.4 tables 2 and 3).
constexpr std::array<const char*, 64 + 27> kWhite = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000", "01011001", "01011010",
    "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011"};

// Indexed exactly as kWhite, so run() can choose a table by colour and use the same index in
// either.
constexpr std::array<const char*, 64 + 27> kBlack = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100", "0000101",
    "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000", "00001100111",
    "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000", "000011001010",
    "000011001011", "000011001100", "000011001101", "000001101000", "000001101001", "000001101010",
    "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110",
    "000011010111", "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101", "000001010010",
    "000001010011", "000000100100", "000000110111", "000000111000", "000000100111", "000000101000",
    "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
    // make-up
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};

// Make-up codes for 1792, 1856, .. 2560, the same for both colours.
constexpr std::array<const char*, 13> kLong = {"00000001000",  "00000001100",  "00000001101",  "000000010010",
                                               "000000010011", "000000010100", "000000010101", "000000010110",
                                               "000000010111", "000000011100", "000000011101", "000000011110",
                                               "000000011111"};

template <std::size_t N>
constexpr std::array<Code, N> codes(const std::array<const char*, N>& s)
{
    std::array<Code, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = code(s[i]);
    return out;
}

// Converted at compile time, so coding a run costs a table lookup and no string is read while rows
// are coded.
constexpr auto kWhiteCodes = codes(kWhite);
constexpr auto kBlackCodes = codes(kBlack);
constexpr auto kLongCodes = codes(kLong);

// Vertical modes for a1 - b1 = -3 .. 3; pass and horizontal.
constexpr std::array<Code, 7> kVertical = {code("0000010"), code("000010"), code("010"), code("1"),
                                           code("011"), code("000011"), code("0000011")};
constexpr Code kPass = code("0001");
constexpr Code kHorizontal = code("001");

// Packs codes into bytes, first bit highest. Between calls the low n_ bits of acc_, at most 7, are
// still waiting; bits above them have already gone out and are cut off by the cast to char.
// Putting 0001, 001 and 011 gives the byte 0x12 and leaves the two bits 11 waiting.
class BitWriter {
public:
    explicit BitWriter(std::size_t reserve) { out_.reserve(reserve); }

    void put(Code c)
    {
        acc_ = (acc_ << c.length) | c.bits;
        n_ += c.length;
        while (n_ >= 8) {
            n_ -= 8;
            out_.push_back(char(acc_ >> n_));
        }
    }

    // Writes make-up codes for the multiples of 64, then a terminating code for the remaining 0 to
    // 63. A run of 200 is make-up 3 (192) and terminating 8; a run of 1800 is kLong's first code
    // (1792) and 8; a run of 2561 is the 2560 code and terminating 1.
    void run(int length, int black)
    {
        const auto& table = black ? kBlackCodes : kWhiteCodes;
        while (length > 2560) {
            put(kLongCodes[12]);
            length -= 2560;
        }
        if (length >= 64) {
            const int makeUp = length / 64;   // 1 .. 40
            put(makeUp <= 27 ? table[std::size_t(63 + makeUp)] : kLongCodes[std::size_t(makeUp - 28)]);
            length -= makeUp * 64;
        }
        // Put even when nothing is left, since a decoder goes on adding make-up lengths until it
        // meets a terminating code.
        put(table[std::size_t(length)]);
    }

    // Hands over whole bytes only. The waiting bits stay in acc_, so taking bytes between bands
    // does not change the stream.
    QByteArray take()
    {
        QByteArray bytes(out_.data(), qsizetype(out_.size()));
        out_.clear();
        return bytes;
    }

    QByteArray finish()
    {
        // The last byte is filled up with zero bits on the right: 11 waiting becomes 0xC0.
        if (n_ > 0)
            out_.push_back(char(acc_ << (8 - n_)));
        n_ = 0;
        return take();
    }

private:
    std::vector<char> out_;
    std::uint64_t acc_ = 0;
    int n_ = 0;
};

// The first pixel at or after pos whose bit is not `same`; width when there is none.
int nextChange(const uchar* row, int rowBytes, int pos, int width, int same)
{
    // Inverting when `same` is 1 turns the pixels searched for into 1 bits in both cases, so
    // counting leading zeros finds the first of them.
    const std::uint64_t flip = same ? ~std::uint64_t(0) : 0;
    while (pos < width) {
        const int byte = pos >> 3, shift = pos & 7;
        std::uint64_t w = 0;
        int valid = 64;
        if (byte + 8 <= rowBytes) {
            std::memcpy(&w, row + byte, 8);
            // The load is little-endian; swapping puts the row's first pixel in the top bit.
            w = __builtin_bswap64(w);
        } else {
            // Fewer than 8 bytes remain, so they are gathered singly to avoid reading past the
            // row. `valid` counts the real bits, because the missing ones also become 1 when
            // inverted.
            valid = 8 * (rowBytes - byte);
            for (int i = 0; byte + i < rowBytes; ++i)
                w |= std::uint64_t(row[byte + i]) << (56 - 8 * i);
        }
        const std::uint64_t x = (w ^ flip) << shift;
        valid -= shift;
        if (x != 0) {
            const int at = __builtin_clzll(x);
            // A hit may still lie in the padding after the last pixel, hence the limit to width.
            if (at < valid)
                return std::min(pos + at, width);
        }
        pos += valid;
    }
    return width;
}

// Positions where the colour changes, starting from white, then three end marks.
void changesOf(const uchar* row, int rowBytes, int width, int inkBit, std::vector<int>& out)
{
    out.clear();
    int black = 0;
    for (int pos = 0;;) {
        // A pixel has this row's current colour when its bit is `same`.
        const int same = black ? inkBit : 1 - inkBit;
        pos = nextChange(row, rowBytes, pos, width, same);
        if (pos >= width)
            break;
        out.push_back(pos);
        black ^= 1;
    }
    // Three marks are needed because addRows may look two places past the first one: b1 can skip
    // an entry to match the colour, and b2 is the entry after b1. A 16-pixel row with pixels 4 to
    // 7 black gives 4, 8, 16, 16, 16.
    out.insert(out.end(), 3, width);
}

}  // namespace

// ref starts as three end marks, the list of an all-white row, which is what the first row of a
// page is compared with.
struct G4Encoder::State {
    State(int w, int ink) : width(w), inkBit(ink ? 1 : 0), out(64 * 1024), ref(3, w)
    {
        ref.reserve(64);
        cur.reserve(64);
    }
    int width;
    int inkBit;
    BitWriter out;
    std::vector<int> ref, cur;
};

G4Encoder::G4Encoder(int width, int inkBit)
{
    if (width <= 0)
        fail(QStringLiteral("A 1-bit image %1 pixels wide cannot be coded.").arg(width));
    s_ = std::make_unique<State>(width, inkBit);
}

G4Encoder::~G4Encoder() = default;

// With a white row above, the 16-pixel row 4, 8, 16 is coded as horizontal with runs of 4 white
// and 4 black, then vertical 0 at the end. The same row again costs three bits, one vertical 0 for
// each of 4, 8 and 16. Zero rows are accepted, even with null bits.
void G4Encoder::addRows(const uchar* bits, int rows, qsizetype bytesPerLine)
{
    const int width = s_->width;
    const int rowBytes = (width + 7) / 8;
    if (rows < 0 || (rows > 0 && (!bits || bytesPerLine < rowBytes)))
        fail(QStringLiteral("Rows of a 1-bit image %1 pixels wide cannot be coded.").arg(width));
    BitWriter& out = s_->out;
    std::vector<int>& ref = s_->ref;
    std::vector<int>& cur = s_->cur;
    for (int y = 0; y < rows; ++y) {
        changesOf(bits + qsizetype(y) * bytesPerLine, rowBytes, width, s_->inkBit, cur);
        // a0 starts just before the row, so a change at pixel 0 still counts as lying to its
        // right.
        int a0 = -1, black = 0;
        std::size_t ia = 0, jb = 0;
        while (a0 < width) {
            const int a1 = cur[ia];
            // a0 only grows, so jb never has to go back. The skip for colour goes into j alone, as
            // the skipped change may be the one wanted after the next colour switch.
            while (ref[jb] <= a0)
                ++jb;
            // b1 is the first change above, right of a0, to the colour opposite a0's: changes to
            // black stand at even places in the list.
            const std::size_t j = jb + ((jb & 1) != std::size_t(black) ? 1 : 0);
            const int b1 = ref[j], b2 = ref[j + 1];
            // The run above ends before a1, so it is passed over. The colour and a1 stay as they
            // are and are compared again from b2.
            if (b2 < a1) {
                out.put(kPass);
                a0 = b2;
            } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
                out.put(kVertical[std::size_t(a1 - b1 + 3)]);
                a0 = a1;
                black ^= 1;
                ++ia;
            } else {
                const int a2 = cur[ia + 1];
                out.put(kHorizontal);
                // The limit to 0 keeps the row's first run from being counted one pixel too long.
                // Two runs bring the colour back to what it was, so `black` is not switched.
                out.run(a1 - std::max(a0, 0), black);
                out.run(a2 - a1, 1 - black);
                a0 = a2;
                ia += 2;
            }
        }
        // The row just coded becomes the reference for the next, across calls too; the old list's
        // storage is used again.
        std::swap(ref, cur);
    }
}

QByteArray G4Encoder::takeBytes() { return s_->out.take(); }

QByteArray G4Encoder::finish()
{
    // The end-of-block code is the 12-bit end-of-line code twice.
    s_->out.put(code("000000000001"));
    s_->out.put(code("000000000001"));
    return s_->out.finish();
}

QByteArray EncodeG4(const uchar* bits, int width, int height, qsizetype bytesPerLine, int inkBit)
{
    if (width <= 0 || height <= 0 || !bits || bytesPerLine < (width + 7) / 8)
        fail(QStringLiteral("A 1-bit image of %1 x %2 pixels cannot be coded.").arg(width).arg(height));
    G4Encoder coder(width, inkBit);
    coder.addRows(bits, height, bytesPerLine);
    return coder.finish();
}

QByteArray EncodeG4(const QImage& mono)
{
    if (mono.depth() != 1)
        fail(QStringLiteral("Only a 1-bit image can be coded in Group 4."));
    // The coder reads the highest bit first. The ink bit is then taken from the converted image,
    // so that it matches the bits really coded.
    const QImage msbFirst = mono.format() == QImage::Format_MonoLSB ? mono.convertToFormat(QImage::Format_Mono) : mono;
    return EncodeG4(msbFirst.constBits(), msbFirst.width(), msbFirst.height(), msbFirst.bytesPerLine(), G4InkBit(msbFirst));
}

int G4InkBit(const QImage& mono)
{
    // With no table of two colours, or with two equally dark ones, 0 is the ink. A table of white,
    // black gives 1.
    return mono.colorCount() == 2 && qGray(mono.color(0)) > qGray(mono.color(1)) ? 1 : 0;
}

}  // namespace rx
