/*
 * Allocates, measures and frees length-prefixed UTF-16 strings, and converts between UTF-8 and
 * UTF-16. Callers hold a pointer to the characters, while the block begins kPrefix bytes earlier
 * with the byte count. SysStringLen and SysFreeString step back by that amount, so they accept
 * null or a pointer made by SysAllocStringLen, and no other. The converters work on standard
 * strings and stop without a result at the first malformed sequence.
 */
#include "platform/com/bstr.h"

#include <cstring>
#include <new>

namespace {

// The length prefix in bytes sits just before the characters, as on Windows.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t len)
{
    // Keeps prefix, characters and terminator together within 32 bits: the limit is 2147483644
    // characters, or 4294967288 bytes plus 6.
    constexpr std::uint32_t kMaxLen = (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR);
    if (len > kMaxLen)
        return nullptr;
    const std::size_t bytes = std::size_t{len} * sizeof(OLECHAR);
    auto* block = static_cast<unsigned char*>(::operator new(kPrefix + bytes + sizeof(OLECHAR), std::nothrow));
    if (!block)
        return nullptr;
    const auto byteLen = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLen, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    // The terminator is not counted in the prefix: "abc" stores 6 and takes 4 + 6 + 2 = 12 bytes.
    chars[len] = u'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    // Stops at the first NUL; text with embedded NULs has to go through SysAllocStringLen.
    return SysAllocStringLen(text, static_cast<std::uint32_t>(std::char_traits<OLECHAR>::length(text)));
}

void SysFreeString(BSTR s)
{
    if (s)
        ::operator delete(reinterpret_cast<unsigned char*>(s) - kPrefix);
}

std::uint32_t SysStringLen(BSTR s)
{
    if (!s)
        return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - kPrefix, kPrefix);
    return bytes / sizeof(OLECHAR);
}

namespace com {

std::optional<std::u16string> Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            // Reached by stray continuation bytes (0x80 to 0xBF), by 0xC0 and 0xC1, which could
            // begin nothing but overlong forms, and by 0xF5 and up, which lie beyond U+10FFFF.
            return std::nullopt;
        }
        // A sequence cut off by the end of the text fails here, which keeps the loop below inside
        // the view. The subtraction cannot wrap, as i is below the size.
        if (len > text.size() - i)
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Two-byte forms need no overlong test, since the smallest accepted lead byte, 0xC2,
        // already gives at least 0x80.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            // What remains fits in 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, giving
            // D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Tests for the end before looking at the next unit; a high surrogate must be followed
            // directly by a low one.
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            // The increment consumes the low surrogate, so the loop does not meet it again as an
            // unpaired one. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace com
