/*
 * Expands a compressed RTF property to its RTF bytes, or throws EMailError when the 16-byte header
 * does not hold up. Stored text is cut out directly, while LZFu data is expanded through a
 * 4096-byte ring that starts out holding kPrefix. Every expanded byte goes to the output and the
 * ring together, so later references can reach it. Data that ends early yields the text decoded so
 * far.
 */
#include "platform/mail/compressedrtf.h"

#include "platform/mail/mailitem.h"

#include <array>

namespace mail {

namespace {

// The dictionary every LZFu stream starts with.
constexpr char kPrefix[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr std::size_t kPrefixSize = sizeof(kPrefix) - 1;
static_assert(kPrefixSize == 207);

constexpr std::uint32_t kLzfu = 0x75465A4C;  // "LZFu"
constexpr std::uint32_t kMela = 0x414C454D;  // "MELA": stored uncompressed
// A control byte and eight two-byte references give at most 8 * 17 bytes for 17 read.
constexpr qint64 kMaxExpansion = 8;

// The caller makes sure that at + 3 lies inside d. Bytes are taken from the highest down: 4C 5A 46
// 75 gives 0x75465A4C, which is kLzfu.
std::uint32_t le32(const QByteArray& d, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(d[at + i]);
    return v;
}

}  // namespace

QByteArray decompressRtf(const QByteArray& data)
{
    if (data.size() < 16)
        throw EMailError("The compressed RTF body is truncated");
    const qint64 compSize = le32(data, 0);
    const qint64 rawSize = le32(data, 4);
    const std::uint32_t type = le32(data, 8);
    // The compressed size counts from after its own field.
    const qsizetype end = static_cast<qsizetype>(std::min<qint64>(data.size(), 4 + compSize));
    if (type == kMela)
        return data.mid(16, static_cast<qsizetype>(std::min<qint64>(rawSize, std::max<qsizetype>(end - 16, 0))));
    if (type != kLzfu)
        throw EMailError("The compressed RTF body has an unknown compression");
    // Checked before reserve(), so a false size cannot ask for a huge buffer: 17 payload bytes
    // allow at most 8 * 17 + 16 = 152.
    if (rawSize > kMaxExpansion * std::max<qint64>(end - 16, 0) + 16 || rawSize > kMaxMailFileSize)
        throw EMailError("The compressed RTF body claims more text than it holds");

    std::array<char, 4096> dict{};
    std::copy(kPrefix, kPrefix + kPrefixSize, dict.begin());
    std::size_t writePos = kPrefixSize;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(rawSize));
    const auto put = [&](char c) {
        dict[writePos] = c;
        writePos = (writePos + 1) % dict.size();
        out += c;
    };
    qsizetype in = 16;
    while (in < end && out.size() < rawSize) {
        const auto control = static_cast<std::uint8_t>(data[in++]);
        for (int bit = 0; bit < 8 && in < end && out.size() < rawSize; ++bit) {
            if (!(control & (1u << bit))) {
                put(data[in++]);
                continue;
            }
            if (in + 1 >= end)
                return out;
            // Big-endian, unlike the header: 12 bits of ring position, then 4 bits of length less
            // 2. 0x0004 copies 6 bytes from position 0, which is "{\rtf1" while the prefix is
            // still there.
            const unsigned ref = (static_cast<std::uint8_t>(data[in]) << 8) | static_cast<std::uint8_t>(data[in + 1]);
            in += 2;
            const std::size_t offset = ref >> 4;
            if (offset == writePos)
                return out;  // the end marker
            const unsigned length = (ref & 0x0F) + 2;
            // Byte by byte, since a run may overlap what it writes: an offset one behind writePos
            // repeats the last byte.
            for (unsigned k = 0; k < length && out.size() < rawSize; ++k)
                put(dict[(offset + k) % dict.size()]);
        }
    }
    return out;
}

}  // namespace mail
