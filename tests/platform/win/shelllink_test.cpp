#include "platform/win/shelllink.h"

#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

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

void put32(std::string& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b += char((v >> (8 * i)) & 0xFF);
}

void put16(std::string& b, std::uint16_t v)
{
    b += char(v & 0xFF);
    b += char(v >> 8);
}

void set32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

void putUtf16z(std::string& b, const std::u16string& s)
{
    for (char16_t c : s)
        put16(b, std::uint16_t(c));
    put16(b, 0);
}

std::string linkInfo(const LinkSpec& s)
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

std::string link(const LinkSpec& s)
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

std::string writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The sandbox folder in Windows form, as a link made on a drive or a share would hold it.
std::string windowsForm(const fs::path& p)
{
    std::string s = p.string();
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

TEST(ShellLink, MapWindowsPathTable)
{
    const struct {
        const char* windows;
        const char* base;
        const char* local;
    } cases[] = {
        {"C:\\proj\\a.dwg", "/home/u", "/proj/a.dwg"},
        {"c:/proj//b.dwg", "/home/u", "/proj/b.dwg"},
        {"C:\\", "/home/u", "/"},
        {"\\\\server\\share\\proj\\a.dwg", "/home/u", "/proj/a.dwg"},
        {"\\\\server\\share", "/home/u", "/"},
        {"\\\\server\\share\\", "/home/u", "/"},
        {"\\proj\\a.dwg", "/home/u", "/proj/a.dwg"},
        {"..\\xref\\b.dwg", "/srv/docs/links", "/srv/docs/links/../xref/b.dwg"},
        {"a.dwg", "/srv/docs/", "/srv/docs/a.dwg"},
        {"C:a.dwg", "/home/u", ""},               // relative to a drive's current folder
        {"\\\\?\\C:\\a.dwg", "/home/u", ""},       // device paths
        {"\\\\.\\PhysicalDrive0", "/home/u", ""},
        {"\\\\server", "/home/u", ""},
        {"\\\\server\\\\a", "/home/u", ""},       // empty share name
        {"", "/home/u", ""},
        {"a.dwg", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::MapWindowsPath(c.windows, c.base), c.local) << c.windows;
}

TEST(ShellLink, TargetsAsTheLinkStoresThem)
{
    const fs::path dir = testsupport::makeTempDir("lnk-read");
    const struct {
        const char* what;
        LinkSpec spec;
        win::ShellLinkTargets want;
    } cases[] = {
        {"local path", {"C:\\Daten", u"", "", "plan.dwg", u"", u""}, {"", "C:\\Daten\\plan.dwg", ""}},
        {"network share", {"", u"", "\\\\srv\\proj", "plan.dwg", u"", u""}, {"\\\\srv\\proj\\plan.dwg", "", ""}},
        {"both, with a relative path",
         {"D:\\proj", u"", "\\\\srv\\proj", "a\\b.pdf", u"", u"..\\proj\\a\\b.pdf"},
         {"\\\\srv\\proj\\a\\b.pdf", "D:\\proj\\a\\b.pdf", "..\\proj\\a\\b.pdf"}},
        {"Unicode names",
         {"C:\\X", u"C:\\\u00dcbersicht", "", "?", u"\u65e5\u672c.dwg", u".\\\u00dcbersicht\\\u65e5\u672c.dwg"},
         {"", "C:\\\u00dcbersicht\\\u65e5\u672c.dwg", ".\\\u00dcbersicht\\\u65e5\u672c.dwg"}},
        {"relative path only", {"", u"", "", "", u"", u"docs\\r.txt"}, {"", "", "docs\\r.txt"}},
    };
    for (const auto& c : cases) {
        win::ShellLinkTargets got;
        std::string error;
        ASSERT_TRUE(win::ReadShellLink(writeFile(dir / "t.lnk", link(c.spec)), got, error)) << c.what << ": " << error;
        EXPECT_EQ(got.localPath, c.want.localPath) << c.what;
        EXPECT_EQ(got.networkPath, c.want.networkPath) << c.what;
        EXPECT_EQ(got.relativePath, c.want.relativePath) << c.what;
    }
}

TEST(ShellLink, ResolvesToAnExistingLocalTarget)
{
    const fs::path dir = testsupport::makeTempDir("lnk-resolve");
    fs::create_directories(dir / "docs");
    fs::create_directories(dir / "links");
    std::ofstream(dir / "docs" / "plan.dwg") << "x";
    const std::string folder = windowsForm(dir / "docs");
    const struct {
        const char* what;
        LinkSpec spec;
        const char* error;   // "" when the target is found
    } cases[] = {
        {"drive path", {"C:" + folder, u"", "", "plan.dwg", u"", u""}, ""},
        {"share", {"", u"", "\\\\srv\\share", folder.substr(1) + "\\plan.dwg", u"", u""}, ""},
        {"share missing here, relative path found", {"", u"", "\\\\srv\\share", "gone\\plan.dwg", u"", u"..\\docs\\plan.dwg"}, ""},
        {"missing target", {"C:" + folder, u"", "", "gone.dwg", u"", u""}, "does not exist"},
        {"unmappable target", {"", u"", "", "", u"", u""}, "has no file target"},
    };
    for (const auto& c : cases) {
        const std::string path = writeFile(dir / "links" / "Plan.LNK", link(c.spec));
        const win::ResolvedShellLink r = win::ResolveShellLink(path);
        if (*c.error) {
            EXPECT_EQ(r.path, "") << c.what;
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
        } else {
            EXPECT_EQ(fs::path(r.path).lexically_normal(), (dir / "docs" / "plan.dwg").lexically_normal()) << c.what;
            EXPECT_EQ(r.error, "") << c.what;
        }
    }
    // A drive-relative target cannot be mapped.
    const std::string odd = writeFile(dir / "links" / "odd.lnk", link({"", u"", "", "", u"", u"C:plan.dwg"}));
    EXPECT_NE(win::ResolveShellLink(odd).error.find("has no local path"), std::string::npos) << win::ResolveShellLink(odd).error;
}

TEST(ShellLink, FilesThatAreNoLinksAreReported)
{
    const fs::path dir = testsupport::makeTempDir("lnk-bad");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "this is not a link"},
        {"header cut short", link({"C:\\a", u"", "", "b", u"", u""}).substr(0, 40)},
        {"larger than any link", std::string(std::size_t(win::kMaxShellLinkSize) + 1, '\0')},
    };
    for (const auto& c : cases) {
        const win::ResolvedShellLink r = win::ResolveShellLink(writeFile(dir / "bad.lnk", c.bytes));
        EXPECT_EQ(r.path, "") << c.what;
        EXPECT_NE(r.error.find("shell link"), std::string::npos) << c.what << ": " << r.error;
    }
    EXPECT_NE(win::ResolveShellLink((dir / "none.lnk").string()).error, "");
}

TEST(ShellLink, DamagedLinksNeitherCrashNorAllocateMuch)
{
    const fs::path dir = testsupport::makeTempDir("lnk-mangled");
    const std::string good = link({"C:\\Daten", u"C:\\D\u00e4ten", "\\\\srv\\proj", "a\\plan.dwg", u"a\\pl\u00e4n.dwg",
                                   u"..\\Daten\\a\\plan.dwg"});
    // Lying lengths: every 32-bit field of the LinkInfo header and the string count set huge.
    std::vector<mangle::Case> cases = mangle::binary(good, 2109, 400);
    for (std::size_t at = 0x4C; at < 0x4C + 0x24; at += 4) {
        std::string d = good;
        set32(d, at, 0xFFFFFFF0u);
        cases.push_back({"LinkInfo field at " + std::to_string(at) + " set huge", d});
    }
    const mangle::Tally t = mangle::feed(cases, 4 << 20, [&](const std::string& data) {
        const win::ResolvedShellLink r = win::ResolveShellLink(writeFile(dir / "m.lnk", data));
        return r.path.empty() && !r.error.empty();   // nothing at the targets exists here
    });
    EXPECT_EQ(t.refused, 0);
}

}  // namespace
