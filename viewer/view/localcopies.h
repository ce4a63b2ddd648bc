#pragma once
// Local copies of documents that lie on storage other than a fixed local disk: the engine opens
// the copy, and the files the document references are copied too when the engine asks for them,
// so the engine never reads from the share or the stick while the document is open.
//
// The copy folder belongs to the user alone (no symbolic link, owned by the user, writable by
// nobody else). Each open copies into a fresh subfolder of its own, so equally named documents of
// two frames or two opens never overwrite each other; a copy is written under a temporary name
// and renamed, so a failed copy leaves nothing that could be opened in its place.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The user's private temporary folder; "" when there is none.
QString GetTempFolder();
// Configured with a trailing "/", or the temporary folder + "Velmor desktop/"; "" when neither.
QString GetCopyFolder(const QString& Configured);
// True for relative paths and for paths on a fixed local disk.
bool FileHasLocalStorage(const QString& Path);
// Not on local storage and not a ".top" file.
bool FileShouldBeCopied(const QString& Path);
// Name made absolute against Folder (Windows forms included, by the shell-link path rule).
QString ExpandFileNameToDir(const QString& Name, const QString& Folder);
// The file-name part a copy gets ("/" and "\" both separate); "" for "", "." and "..".
QString CopyNameOf(const QString& Source);
// A name from inside a file (an e-mail attachment's) made safe for a copy: its file-name part,
// control characters as "_", "attachment" for none, at most 200 bytes with a short extension kept.
QString AttachmentCopyName(const QString& Name);

class TLocalCopies {
public:
    TLocalCopies() = default;
    ~TLocalCopies();
    TLocalCopies(const TLocalCopies&) = delete;
    TLocalCopies& operator=(const TLocalCopies&) = delete;

    void SetCopyFolder(const QString& folder) { FCopyFolder = folder; }
    const QString& CopyFolder() const { return FCopyFolder; }

    // The copies that follow belong to a new open and go to a subfolder of their own.
    void BeginOpen();
    // The copy's path, or "" when no copy was made (LastError() says why). An empty copy folder
    // shows "Could not get folder to copy files to." first.
    QString MakeCopy(const QString& Source);
    // Content saved as a copy named by AttachmentCopyName(Name); "" as for MakeCopy.
    QString SaveFile(const QString& Name, const QByteArray& Content);
    // Deletes every copy, last first, with the folders made for them; a copy that cannot be
    // deleted stays listed and is tried again next time.
    void DeleteCopiedFiles();

    const QStringList& CopiedFiles() const { return FCopiedFiles; }
    const QString& LastError() const { return lastError_; }

private:
    bool ensurePrivateFolder(const QString& folder);
    QString makeFolderIn(const QString& parent);
    bool haveCopyFolder();
    QString folderFor(const QString& name);
    QString writeCopy(const QString& name, const QString& what, const std::function<bool(int)>& fill);

    QString FCopyFolder;
    QStringList FCopiedFiles;
    QStringList madeFolders_;   // subfolders made for copies, in the order they were made
    QString openFolder_;        // the subfolder of the current open; "" until its first copy
    QString lastError_;
};
