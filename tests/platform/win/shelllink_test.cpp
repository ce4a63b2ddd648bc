/*
 * Tests the reading of Windows shell links and the mapping of their targets to local paths. Links
 * are built in memory from a LinkSpec, written to a sandbox folder and read back. ReadShellLink is
 * checked for the raw Windows targets, MapWindowsPath for the translation of one path, and
 * ResolveShellLink for the full way from link file to existing local file. A failed resolve must
 * leave the path empty and explain itself in the error text, also for damaged input.
 */
#include "platform/win/shelllink.h"

#include "tests/support/mangle.h"
#include "tests/support/shelllinks.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace shelllinks;

// Replaces any earlier file of that name, so the loops can reuse one path. The temporary stream
// closes at the end of its statement, and the bytes are therefore complete on disk before the
// returned path is opened.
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
    // A drive letter or a server and share are dropped and the rest starts at the local root, so
    // \\server\share\proj\a.dwg becomes /proj/a.dwg. A relative path is appended to the base
    // folder with its ".." kept, and without a base it cannot be mapped. An empty result means
    // that there is no local equivalent.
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
    // A spec holds the local folder, its Unicode form, the share, the remaining path, its Unicode
    // form and the relative path. The wanted targets are ordered network, local, relative. The
    // remaining path is joined to both the folder and the share, as in the case with both. Where
    // Unicode forms exist they win: C:\X and "?" do not appear in the result.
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
    // The folder starts with a backslash, so "C:" in front of it makes a full drive path. The
    // share case cuts that first character off, because the rest is stored as a path below the
    // share. Mapping drops the drive or share again, which leads back into the sandbox.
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
        // The upper-case extension shows that the spelling of the link's name does not matter. The
        // file lies in links, next to docs, so that ..\docs\plan.dwg leads to the target from the
        // link's own folder. That relative path is the one that succeeds when the share's path,
        // /gone/plan.dwg, is not there.
        const std::string path = writeFile(dir / "links" / "Plan.LNK", link(c.spec));
        const win::ResolvedShellLink r = win::ResolveShellLink(path);
        if (*c.error) {
            EXPECT_EQ(r.path, "") << c.what;
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
        } else {
            // Both sides are normalized because a path found through the relative target may still
            // contain "links/..".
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
    // The cut at 40 bytes falls inside the 76-byte header of a shell link, and the last case is
    // one byte over the accepted size.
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
    // For a file that does not exist, any error text will do.
    EXPECT_NE(win::ResolveShellLink((dir / "none.lnk").string()).error, "");
}

TEST(ShellLink, DamagedLinksNeitherCrashNorAllocateMuch)
{
    const fs::path dir = testsupport::makeTempDir("lnk-mangled");
    // The link fills all the target fields, in plain and Unicode form, so that damage can hit each
    // kind of string.
    const std::string good = link({"C:\\Daten", u"C:\\D\u00e4ten", "\\\\srv\\proj", "a\\plan.dwg", u"a\\pl\u00e4n.dwg",
                                   u"..\\Daten\\a\\plan.dwg"});
    // Lying lengths: every 32-bit field of the LinkInfo header and the string count set huge.
    std::vector<mangle::Case> cases = mangle::binary(good, 2109, 400);
    // The LinkInfo block follows the 76-byte header directly, and its header has nine 32-bit
    // fields, so the loop visits offsets 76 to 108. Values this close to the 32-bit limit also
    // wrap when something is added: 0xFFFFFFF0 plus 16 is 0, which would slip past a bounds check
    // done on the sum.
    for (std::size_t at = 0x4C; at < 0x4C + 0x24; at += 4) {
        std::string d = good;
        set32(d, at, 0xFFFFFFF0u);
        cases.push_back({"LinkInfo field at " + std::to_string(at) + " set huge", d});
    }
    const mangle::Tally t = mangle::feed(cases, 4 << 20, [&](const std::string& data) {
        const win::ResolvedShellLink r = win::ResolveShellLink(writeFile(dir / "m.lnk", data));
        // Damage may leave a link that can still be parsed. It must then fail at the lookup of its
        // target, with an error as well, so the same condition holds for both outcomes.
        return r.path.empty() && !r.error.empty();   // nothing at the targets exists here
    });
    EXPECT_EQ(t.refused, 0);
}

}  // namespace
