/*
 * Checks that a file's kind follows from its extension alone, and that the engine file test also
 * looks at the file's size on disk.
 */
#include "viewer/services/filekinds.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(FileKinds, ByExtensionInAnyCase)
{
    // Kinds are 1 HTML, 2 RTF, 3 archive, 4 mail and 0 for the rest. The last extension of the
    // last path part decides, so archive.zip.bak and /a.htm/plan are both 0.
    const struct { const char* name; int kind; } cases[] = {
        {"Report.HTM", 1}, {"/docs/page.html", 1}, {"a.asp", 1}, {"b.Xml", 1}, {"c.xsl", 1}, {".htm", 1},
        {"letter.rtf", 2},
        {"mail.Eml", 4}, {"/x/y/Outlook.MSG", 4},
        {"data.lr", 3}, {"pack.ZIP", 3},
        {"drawing.dwg", 0}, {"noextension", 0}, {"/a.htm/plan", 0}, {"archive.zip.bak", 0}, {"htm", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(GetFileKind(name), c.kind) << c.name;
        EXPECT_EQ(IsHtmlFile(name), c.kind == 1) << c.name;
        EXPECT_EQ(IsRtfFile(name), c.kind == 2) << c.name;
        EXPECT_EQ(IsArchiveFile(name), c.kind == 3) << c.name;
        EXPECT_EQ(IsMailFile(name), c.kind == 4) << c.name;
    }
}

// An existing file of zero bytes is refused, while a missing one of kind 0 is accepted. Files of
// another kind are refused whether they exist or not.
TEST(FileKinds, EngineFileIsKindZeroAndNotAnEmptyFile)
{
    const auto dir = testsupport::makeTempDir("kinds");
    std::ofstream(dir / "a.dwg").close();
    std::ofstream(dir / "full.dwg") << "x";
    std::ofstream(dir / "c.rtf") << "{\\rtf1}";
    const auto path = [&](const char* n) { return QString::fromStdString((dir / n).string()); };
    EXPECT_FALSE(IsEngineFile(path("a.dwg")));
    EXPECT_TRUE(IsEngineFile(path("full.dwg")));
    EXPECT_TRUE(IsEngineFile(path("b.dwg")));   // missing
    EXPECT_FALSE(IsEngineFile(path("c.rtf")));
    EXPECT_FALSE(IsEngineFile(path("missing.eml")));
}

}  // namespace
