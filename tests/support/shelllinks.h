#pragma once
// Shell link files for tests, built byte by byte from the published format.
#include <cstdint>
#include <string>

namespace shelllinks {

// Shell link files written field by field from the published format: a 76-byte header, an
// optional LinkInfo structure (volume and local base path, network share, common path suffix,
// optionally with Unicode copies) and the string data that follows it.
struct LinkSpec {
    std::string localBase;      // ANSI local base path ("C:\dir")
    std::u16string localBaseUnicode;
    std::string netName;        // "\\server\share"
    std::string suffix;         // common path suffix ("file.dwg")
    std::u16string suffixUnicode;
    std::u16string relative;    // the RELATIVE_PATH string
};

inline void put32(std::string& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

inline void put16(std::string& b, std::uint16_t v)
{
    b += char(v & 0xFF);
    b += char(v >> 8);
}

inline void set32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

inline void putUtf16z(std::string& b, const std::u16string& s)
{
    for (char16_t c : s)
        put16(b, std::uint16_t(c));
    put16(b, 0);
}

inline std::string linkInfo(const LinkSpec& s)
{
    const bool unicode = !s.localBaseUnicode.empty() || !s.suffixUnicode.empty();
    const std::uint32_t headerSize = unicode ? 0x24 : 0x1C;
    std::string b(headerSize, '\0');
    std::uint32_t flags = 0;
    if (!s.localBase.empty())
        flags |= 1;   // VolumeIDAndLocalBasePath
    if (!s.netName.empty())
        flags |= 2;   // CommonNetworkRelativeLinkAndPathSuffix
    set32(b, 4, headerSize);
    set32(b, 8, flags);
    if (flags & 1) {
        set32(b, 12, std::uint32_t(b.size()));   // VolumeID
        const std::string label = "DATA";
        put32(b, 0x10 + std::uint32_t(label.size()) + 1);
        put32(b, 3);            // DRIVE_FIXED
        put32(b, 0x12345678);   // serial number
        put32(b, 0x10);         // label offset
        b += label + '\0';
        set32(b, 16, std::uint32_t(b.size()));
        b += s.localBase + '\0';
    }
    if (flags & 2) {
        set32(b, 20, std::uint32_t(b.size()));   // CommonNetworkRelativeLink
        const std::size_t at = b.size();
        put32(b, 0);            // size, set below
        put32(b, 0);            // no device name, no provider type
        put32(b, 0x14);         // NetName offset
        put32(b, 0);            // DeviceName offset
        put32(b, 0);            // provider type
        b += s.netName + '\0';
        set32(b, at, std::uint32_t(b.size() - at));
    }
    set32(b, 24, std::uint32_t(b.size()));   // CommonPathSuffix
    b += s.suffix + '\0';
    if (unicode) {
        if (!s.localBaseUnicode.empty()) {
            set32(b, 28, std::uint32_t(b.size()));
            putUtf16z(b, s.localBaseUnicode);
        }
        set32(b, 32, std::uint32_t(b.size()));
        putUtf16z(b, s.suffixUnicode);
    }
    set32(b, 0, std::uint32_t(b.size()));
    return b;
}

inline std::string link(const LinkSpec& s)
{
    const bool hasInfo = !s.localBase.empty() || !s.netName.empty();
    std::uint32_t flags = 0x80;   // IsUnicode
    if (hasInfo)
        flags |= 0x02;   // HasLinkInfo
    if (!s.relative.empty())
        flags |= 0x08;   // HasRelativePath
    std::string b;
    put32(b, 0x4C);
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    b.append(reinterpret_cast<const char*>(clsid), 16);
    put32(b, flags);
    put32(b, 0x20);             // FILE_ATTRIBUTE_ARCHIVE
    b.append(24, '\0');         // creation, access and write times
    put32(b, 1234);             // file size
    put32(b, 0);                // icon index
    put32(b, 1);                // SW_SHOWNORMAL
    put16(b, 0);                // hot key
    b.append(10, '\0');         // reserved
    if (hasInfo)
        b += linkInfo(s);
    if (!s.relative.empty()) {
        put16(b, std::uint16_t(s.relative.size()));
        for (char16_t c : s.relative)
            put16(b, std::uint16_t(c));
    }
    put32(b, 0);   // terminal block
    return b;
}

}  // namespace shelllinks
