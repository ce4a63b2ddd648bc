/*
 * Decodes 8-bit text into UTF-16 through iconv, and maps font character set numbers to code pages.
 * A converter object lives for one decoding call: it opens the iconv descriptor, falls back to
 * Windows-1252 or plain ASCII when it must, and replaces undecodable bytes one at a time so that
 * the rest of the text still comes through.
 */
#include "platform/win/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace win {

namespace {

// Numbers not listed fall to CP1252, and so does the 0 that CodePageOfCharset returns for a set
// without a code page.
const char* iconvName(unsigned codePage)
{
    switch (codePage) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 852: return "CP852";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "GBK";
    case 949: return "CP949";
    case 950: return "BIG5";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 10000: return "MACINTOSH";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 65001: return "UTF-8";
    default: return "CP1252";
    }
}

// Owns its iconv descriptor, hence no copies: two owners would close it twice.
class Converter {
public:
    explicit Converter(unsigned codePage) : cd_(iconv_open("UTF-16LE", iconvName(codePage)))
    {
        // The installed iconv may not know the chosen name; Windows-1252 is then tried before
        // giving up.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            cd_ = iconv_open("UTF-16LE", "CP1252");
    }
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::u16string run(std::string_view bytes)
    {
        std::u16string out;
        // With no descriptor at all, ASCII bytes are kept and each other byte becomes U+FFFD.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            for (unsigned char c : bytes)
                out += c < 0x80 ? char16_t(c) : u'\uFFFD';
            return out;
        }
        out.reserve(bytes.size());
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char16_t buffer[512];
        while (inLeft > 0) {
            char* dst = reinterpret_cast<char*>(buffer);
            std::size_t dstLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
            // Saved at once, because the appends below may allocate and change errno.
            const int err = errno;
            // Output made before an error is kept too. The bytes are joined low byte first, so the
            // result does not depend on the machine's byte order: 0x41 0x00 gives U+0041.
            for (std::size_t i = 0; i < (sizeof buffer - dstLeft) / 2; ++i) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer) + 2 * i;
                out += char16_t(b[0] | (b[1] << 8));
            }
            if (rc != std::size_t(-1))
                break;
            // Only the buffer was full; iconv has already moved the input on, so the next round
            // continues from there.
            if (err == E2BIG)
                continue;
            // A byte the code page has no character for, or a lead byte at the end of the text.
            out += u'\uFFFD';
            // Skips a single byte and resets the conversion state. With code page 932, the bytes
            // 0x41 0x82 give "A" and then U+FFFD for the lone lead byte.
            ++in;
            --inLeft;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage)
{
    Converter converter(codePage);
    return converter.run(bytes);
}

unsigned CodePageOfCharset(int charset)
{
    switch (charset) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
    }
}

}  // namespace win
