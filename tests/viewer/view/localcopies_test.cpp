/*
 * Checks the code that copies documents from remote storage into a private local folder, so that a
 * viewer can open them from there. The first tests are tables over the free functions that pick
 * the copy folder, decide whether a path is copied, and reduce or expand names. The later ones
 * drive TLocalCopies in the order SetCopyFolder, BeginOpen, MakeCopy or SaveFile, then
 * DeleteCopiedFiles, and compare the outcome with what is on disk. The kind of a drive comes from
 * a replaceable probe, so no real network share is needed.
 */
#include "viewer/view/localcopies.h"

#include "platform/ui/dialogs.h"
#include "platform/win/drivekind.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// The ASSERT needs a void function. If it fails, it returns from this helper alone and the calling
// test goes on.
void write(const fs::path& p, const QByteArray& bytes)
{
    // QFile does not create missing folders, so they have to exist before the open.
    fs::create_directories(p.parent_path());
    QFile f(q(p));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing or unreadable file gives an empty array, so comparing with non-empty content fails for
// a lost copy as well as for a wrong one.
QByteArray read(const QString& p)
{
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything below a folder, files and folders alike.
QStringList entriesBelow(const QString& folder)
{
    QStringList out;
    // Hidden and System make leftover dot files and dangling links count too. Links to folders are
    // listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// The storage of everything below `remote` counts as a network share.
struct RemoteProbe {
    explicit RemoteProbe(const fs::path& remote)
    {
        const std::string prefix = remote.string();
        // The prefix is captured by value because the probe is called after the constructor has
        // returned. rfind with position 0 can match at the start of the path alone, which makes it
        // a prefix test.
        win::SetDriveProbe([prefix](const std::string& p) {
            return p.rfind(prefix, 0) == 0 ? win::DriveKind::Remote : win::DriveKind::Fixed;
        });
    }
    // Runs even when an ASSERT leaves the test early, so a probe for one test's folder does not
    // stay installed for the next.
    ~RemoteProbe() { win::SetDriveProbe({}); }
};

TEST(LocalCopies, CopyFolderTable)
{
    const QString temp = GetTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_EQ(GetCopyFolder(""), QDir(temp).filePath("Velmor desktop") + "/");
    // The result ends in exactly one slash, whether or not the setting had one, so a file name can
    // be appended directly.
    EXPECT_EQ(GetCopyFolder("/srv/copies"), "/srv/copies/");
    EXPECT_EQ(GetCopyFolder("/srv/copies/"), "/srv/copies/");
}

TEST(LocalCopies, WhichFilesAreCopied)
{
    const fs::path share = testsupport::makeTempDir("share");
    RemoteProbe probe(share);
    const struct {
        QString path;
        bool copied;
    } cases[] = {
        {q(share / "a.dwg"), true},
        {q(share / "plan.TOP"), false},   // opened in place whatever the storage
        {q(share / "plan.top"), false},
        {q(share / "plan.topx"), true},
        {"/home/user/a.dwg", false},
        {"relative/a.dwg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileShouldBeCopied(c.path), c.copied) << c.path.toStdString();
    // Replaces the probe that RemoteProbe installed. Its destructor still clears this one at the
    // end of the test.
    win::SetDriveProbe([](const std::string&) { return win::DriveKind::Unknown; });
    EXPECT_TRUE(FileShouldBeCopied("/anything/a.dwg"));   // storage that cannot be examined is not trusted
}

TEST(LocalCopies, NamesAndReferencesTable)
{
    // Both slash kinds separate, and what follows the last one is the name. If that is empty, "."
    // or "..", there is no usable name: "a/b\.." leaves ".." and so gives "".
    const struct {
        const char* source;
        const char* name;
    } names[] = {
        {"/srv/a/b.dwg", "b.dwg"}, {"x\\y\\c.dwg", "c.dwg"}, {"c.dwg", "c.dwg"}, {"..\\..\\", ""},
        {"..", ""}, {".", ""}, {"", ""}, {"dir/..", ""}, {"a\\.", ""}, {"/", ""}, {"a/b\\..", ""},
    };
    for (const auto& c : names)
        EXPECT_EQ(CopyNameOf(c.source), c.name) << c.source;

    // Backslashes become slashes and ".." is folded away: "..\xref\b.dwg" seen from
    // /srv/share/proj is /srv/share/xref/b.dwg. An absolute name ignores the folder. A drive
    // letter before a rooted path is dropped, but "C:b.dwg" depends on that drive's current folder
    // and gives no path.
    const struct {
        const char* name;
        const char* folder;
        const char* full;
    } refs[] = {
        {"..\\xref\\b.dwg", "/srv/share/proj", "/srv/share/xref/b.dwg"},
        {"../xref/b.dwg", "/srv/share/proj", "/srv/share/xref/b.dwg"},
        {"b.dwg", "/srv/share/proj", "/srv/share/proj/b.dwg"},
        {"/abs/b.dwg", "/srv/share/proj", "/abs/b.dwg"},
        {"C:\\x\\b.dwg", "/srv/share/proj", "/x/b.dwg"},
        {"C:b.dwg", "/srv/share/proj", ""},
    };
    for (const auto& c : refs)
        EXPECT_EQ(ExpandFileNameToDir(c.name, c.folder), c.full) << c.name;
}

TEST(LocalCopies, OpenReferenceCloseLeavesTheCopyFolderEmpty)
{
    const fs::path share = testsupport::makeTempDir("share");
    write(share / "proj" / "a.dwg", "drawing");
    write(share / "xref" / "b.dwg", "reference");
    write(share / "xref" / "sub" / "a.dwg", "same name as the drawing");
    RemoteProbe probe(share);
    const QString doc = q(share / "proj" / "a.dwg");
    ASSERT_TRUE(FileShouldBeCopied(doc));

    TLocalCopies copies;
    copies.SetCopyFolder(GetCopyFolder(""));
    copies.BeginOpen();
    const QString copy = copies.MakeCopy(doc);
    ASSERT_FALSE(copy.isEmpty()) << copies.LastError().toStdString();
    EXPECT_TRUE(copy.startsWith(copies.CopyFolder()));
    EXPECT_TRUE(copy.endsWith("/a.dwg"));
    EXPECT_EQ(read(copy), "drawing");
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(copies.CopyFolder()).constData(), &st), 0);
    // The mask strips the file type bits from st_mode; what remains must grant access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The engine asks for references relative to the document's own folder.
    const QString folder = q(share / "proj");
    const QString ref = copies.MakeCopy(ExpandFileNameToDir("..\\xref\\b.dwg", folder));
    EXPECT_EQ(read(ref), "reference");
    const QString same = copies.MakeCopy(ExpandFileNameToDir("../xref/sub/a.dwg", folder));
    EXPECT_EQ(read(same), "same name as the drawing");
    EXPECT_EQ(read(copy), "drawing");   // the document's copy is not overwritten
    // The list keeps the order in which the copies were made, the document first.
    EXPECT_EQ(copies.CopiedFiles(), (QStringList{copy, ref, same}));

    QFile::setPermissions(ref, QFile::ReadOwner);   // read-only copies go too
    copies.DeleteCopiedFiles();
    EXPECT_TRUE(copies.CopiedFiles().isEmpty());
    // Folders count as entries here, so any subfolder made for the copies must be gone as well.
    EXPECT_EQ(entriesBelow(copies.CopyFolder()), QStringList());
}

TEST(LocalCopies, EquallyNamedDocumentsNeverCollide)
{
    // No remote probe is needed: whether to copy is FileShouldBeCopied's decision, and MakeCopy
    // copies local files just the same.
    const fs::path share = testsupport::makeTempDir("share");
    write(share / "one" / "a.dwg", "first");
    write(share / "two" / "a.dwg", "second");
    TLocalCopies frame1, frame2;
    frame1.SetCopyFolder(GetCopyFolder(""));
    frame2.SetCopyFolder(GetCopyFolder(""));
    frame1.BeginOpen();
    frame2.BeginOpen();
    const QString c1 = frame1.MakeCopy(q(share / "one" / "a.dwg"));
    const QString c2 = frame2.MakeCopy(q(share / "two" / "a.dwg"));
    ASSERT_FALSE(c1.isEmpty());
    ASSERT_FALSE(c2.isEmpty());
    EXPECT_NE(c1, c2);
    frame2.DeleteCopiedFiles();   // e.g. the print preview's frame closes
    EXPECT_EQ(read(c1), "first");

    // One frame, two opens after another.
    frame1.BeginOpen();
    const QString c3 = frame1.MakeCopy(q(share / "two" / "a.dwg"));
    EXPECT_NE(c3, c1);
    EXPECT_EQ(read(c1), "first");
    EXPECT_EQ(read(c3), "second");
    // The second BeginOpen kept the first open's copy, so this one call has to remove the copies
    // of both opens.
    frame1.DeleteCopiedFiles();
    EXPECT_EQ(entriesBelow(frame1.CopyFolder()), QStringList());
}

TEST(LocalCopies, AttachmentNamesStayInsideTheCopyFolder)
{
    const QString longStem(300, QChar(0xE9));   // 600 bytes in UTF-8
    // Control characters become underscores and a name without a usable last part becomes
    // "attachment". Long names are cut to 200 bytes of UTF-8, keeping the extension: 98 letters of
    // 2 bytes plus the 4 bytes of ".pdf" make 200.
    const struct {
        QString name;
        QString copy;
    } names[] = {
        {"plan.pdf", "plan.pdf"},
        {"../../x", "x"},
        {"..\\..\\x.doc", "x.doc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\a\\b.pdf", "b.pdf"},
        {"", "attachment"},
        {"..", "attachment"},
        {"dir/", "attachment"},
        {QString("a\nb\tc") + QChar(0) + ".txt", "a_b_c_.txt"},
        {longStem + ".pdf", QString(98, QChar(0xE9)) + ".pdf"},
        {QString(300, 'x'), QString(200, 'x')},
    };
    for (const auto& c : names)
        EXPECT_EQ(AttachmentCopyName(c.name).toStdString(), c.copy.toStdString()) << c.name.toStdString();

    TLocalCopies copies;
    copies.SetCopyFolder(GetCopyFolder(""));
    copies.BeginOpen();
    // The length is given because the literal contains a zero byte, at which a plain conversion
    // would stop after "%PDF".
    const QByteArray content("%PDF\0\xff bytes", 12);
    QStringList made;
    for (const auto& c : names) {
        const QString copy = copies.SaveFile(c.name, content);
        ASSERT_FALSE(copy.isEmpty()) << c.name.toStdString() << ": " << copies.LastError().toStdString();
        EXPECT_EQ(QFileInfo(copy).fileName(), c.copy);
        // Inside the copy folder, whatever the name said.
        EXPECT_TRUE(QFileInfo(copy).canonicalFilePath().startsWith(QFileInfo(copies.CopyFolder()).canonicalFilePath() + "/"))
            << copy.toStdString();
        EXPECT_EQ(read(copy), content);
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The folder that directly holds the copy must be private too, even if it lies below the
        // copy folder.
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(copy).path()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        made << copy;
    }
    // "attachment" came three times: each save has a file of its own.
    EXPECT_EQ(QSet<QString>(made.begin(), made.end()).size(), made.size());
    EXPECT_EQ(copies.CopiedFiles(), made);
    copies.DeleteCopiedFiles();
    EXPECT_EQ(entriesBelow(copies.CopyFolder()), QStringList());
}

TEST(LocalCopies, FailedCopiesGiveNoPathAndLeaveNothing)
{
    const fs::path share = testsupport::makeTempDir("share");
    write(share / "a.dwg", "x");
    const fs::path base = testsupport::makeTempDir("copies");
    ::chmod(base.c_str(), 0700);

    TLocalCopies copies;
    copies.SetCopyFolder(q(base / "private") + "/");
    copies.BeginOpen();
    EXPECT_EQ(copies.MakeCopy(q(share / "missing.dwg")), "");
    EXPECT_NE(copies.LastError(), "");
    EXPECT_EQ(copies.MakeCopy(q(share)), "");            // a folder is no document
    // The last part of this path is "..", for which CopyNameOf gives an empty name.
    EXPECT_EQ(copies.MakeCopy(q(share) + "/.."), "");    // nor is a name that leaves the folder
    EXPECT_TRUE(copies.CopiedFiles().isEmpty());
    EXPECT_EQ(entriesBelow(q(base / "private")).filter("/a.dwg"), QStringList());

    // A copy folder that others could reach, or a link, is refused.
    fs::create_directories(base / "open");
    ::chmod((base / "open").c_str(), 0777);
    fs::create_symlink(base / "private", base / "link");
    // The source exists and is readable, so the folder is the reason for the refusal, and the
    // message check pins that down.
    for (const char* name : {"open", "link"}) {
        copies.SetCopyFolder(q(base / name));
        EXPECT_EQ(copies.MakeCopy(q(share / "a.dwg")), "") << name;
        EXPECT_TRUE(copies.LastError().contains("not private")) << copies.LastError().toStdString();
    }
    EXPECT_EQ(entriesBelow(q(base / "open")), QStringList());

    // No copy folder at all: the error box, then no path.
    ui::Script<ui::MessageRequest, int> box(ui::MessageBoxes(), {ui::mrOk});
    // The fallback to the temp folder belongs to GetCopyFolder. An empty string given straight to
    // SetCopyFolder means that there is no folder.
    copies.SetCopyFolder("");
    EXPECT_EQ(copies.MakeCopy(q(share / "a.dwg")), "");
    ASSERT_EQ(box.Shown().size(), 1u);
    EXPECT_EQ(box.Shown()[0].text, "Could not get folder to copy files to.");
    EXPECT_EQ(box.Shown()[0].type, ui::mtError);
    EXPECT_EQ(box.Shown()[0].buttons, (ui::TMsgDlgButtons{ui::mbOK}));
}

}  // namespace
