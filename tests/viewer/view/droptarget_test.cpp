/*
 * Checks how a drop turns into a file to open. First the dropped data is reduced to local file
 * paths, then a dropped file that is a shell link is replaced by its target. A problem with a link
 * is returned as a report text next to the path.
 */
#include "viewer/view/droptarget.h"

#include "tests/support/sandbox.h"
#include "tests/support/shelllinks.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(DropTarget, OnlyLocalFilesCount)
{
    const struct {
        const char* what;
        QList<QUrl> urls;
        QStringList files;
    } cases[] = {
        {"one file", {QUrl::fromLocalFile("/d/a.pdf")}, {"/d/a.pdf"}},
        {"two files", {QUrl::fromLocalFile("/d/a.pdf"), QUrl::fromLocalFile("/d/b.dwg")}, {"/d/a.pdf", "/d/b.dwg"}},
        {"a file and a web address", {QUrl("https://example.invalid/a.pdf"), QUrl::fromLocalFile("/d/a.pdf")}, {"/d/a.pdf"}},
        {"web addresses only", {QUrl("https://example.invalid/a.pdf"), QUrl("mailto:x@example.invalid")}, {}},
    };
    for (const auto& c : cases) {
        QMimeData data;
        data.setUrls(c.urls);
        EXPECT_EQ(DroppedLocalFiles(&data), c.files) << c.what;
    }
    // Plain text that happens to look like a path is not a file URL and gives no files.
    QMimeData text;
    text.setText("/d/a.pdf");
    EXPECT_EQ(DroppedLocalFiles(&text), QStringList());
    EXPECT_EQ(DroppedLocalFiles(nullptr), QStringList());
}

// A link holding only a relative path to its target.
std::string relativeLink(const std::u16string& relative)
{
    // With the other fields empty, the target can only be found by way of the folder the link lies
    // in.
    return shelllinks::link({"", u"", "", "", u"", relative});
}

TEST(DropTarget, ShellLinksOpenTheirTargetInAnyLetterCase)
{
    const fs::path dir = testsupport::makeTempDir("drop");
    // The target has to exist, since a link to a missing file is not followed.
    std::ofstream(dir / "plan.dxf") << "0\nEOF\n";
    std::ofstream(dir / "a.lnk", std::ios::binary) << relativeLink(u"plan.dxf");
    std::ofstream(dir / "B.LNK", std::ios::binary) << relativeLink(u".\\plan.dxf");
    std::ofstream(dir / "broken.Lnk", std::ios::binary) << relativeLink(u"gone.dxf");
    const QString base = QString::fromStdString(dir.string()) + "/";
    QString report;
    EXPECT_EQ(FileToOpenForDrop(base + "a.lnk", report), base + "plan.dxf");
    EXPECT_EQ(report, "");
    // The link stores its target as .\plan.dxf, so the Windows separator has to be handled too.
    EXPECT_EQ(FileToOpenForDrop(base + "B.LNK", report), base + "plan.dxf");
    // For a broken link the link itself comes back, and the report carries the reason.
    EXPECT_EQ(FileToOpenForDrop(base + "broken.Lnk", report), base + "broken.Lnk");
    EXPECT_TRUE(report.contains("does not exist")) << report.toStdString();
    EXPECT_EQ(FileToOpenForDrop(base + "plan.dxf", report), base + "plan.dxf");
    // The same variable held the broken link's message, so the call must have cleared it.
    EXPECT_EQ(report, "");
}

}  // namespace
