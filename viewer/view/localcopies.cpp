/*
 * Decides which documents need a local copy, makes the copies and removes them again. MakeCopy
 * reads from a source file and SaveFile from memory; both run through writeCopy, which picks a
 * folder, fills a temporary file and renames it. The copies of one open share a subfolder that is
 * made at the first copy after BeginOpen. Finished copies and made folders are listed as they
 * appear, and DeleteCopiedFiles works through both lists. Failures return an empty path and leave
 * the reason in lastError_.
 */
#include "viewer/view/localcopies.h"

#include "platform/ui/dialogs.h"
#include "platform/win/drivekind.h"
#include "platform/win/exceptions.h"
#include "platform/win/fileattr.h"
#include "platform/win/folders.h"
#include "platform/win/shelllink.h"
#include "viewer/services/filelogging.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString withSlash(const QString& folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

std::string local8(const QString& s)
{
    return QFile::encodeName(s).toStdString();
}

// Reads errno, so it has to run right after the failed call, before another system call can
// overwrite the value.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writes `size` bytes to fd; false on an error.
bool writeAll(int fd, const char* data, std::size_t size)
{
    // A write may take fewer bytes than asked: if 4096 of 65536 go out, the next round continues
    // at offset 4096. An interrupted write is repeated from the same place.
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += std::size_t(w);
    }
    return true;
}

// A new file, which must not exist yet, filled by fill(fd); false with the reason.
bool writeNew(const std::string& to, const std::function<bool(int)>& fill, QString& error)
{
    // O_EXCL makes the call fail if the name exists, even as a link, so nothing already there is
    // written through or truncated. Mode 0600 keeps the content to the user.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = systemError();
        return false;
    }
    bool ok = fill(out);
    if (!ok)
        error = systemError();
    // Some file systems report a failed write only at close, so a close error also fails the copy.
    // An earlier error from fill is kept, as it is the real cause.
    if (::close(out) != 0 && ok) {
        error = systemError();
        ok = false;
    }
    return ok;
}

// Copies what is left of an open source into fd.
bool copyAll(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(to, buffer, std::size_t(n)))
            return false;
    }
}

// Longest file name a copy gets, in bytes: the temporary name adds its prefix, and file systems
// take 255.
constexpr qsizetype kMaxCopyNameBytes = 200;

}  // namespace

// A failed lookup throws; here it becomes an empty string, which GetCopyFolder passes on and
// haveCopyFolder later reports to the user.
QString GetTempFolder()
{
    try {
        return QFile::decodeName(QByteArray::fromStdString(win::TempFolder()));
    } catch (const std::exception&) {
        return QString();
    }
}

QString GetCopyFolder(const QString& Configured)
{
    if (!Configured.isEmpty())
        return withSlash(Configured);
    const QString temp = GetTempFolder();
    if (temp.isEmpty())
        return QString();
    return withSlash(temp) + "Velmor desktop/";
}

bool FileHasLocalStorage(const QString& Path)
{
    if (QFileInfo(Path).isRelative())
        return true;
    return win::GetDriveKind(local8(Path)) == win::DriveKind::Fixed;
}

bool FileShouldBeCopied(const QString& Path)
{
    return !FileHasLocalStorage(Path) && QFileInfo(Path).suffix().compare("top", Qt::CaseInsensitive) != 0;
}

QString ExpandFileNameToDir(const QString& Name, const QString& Folder)
{
    if (QFileInfo(Name).isAbsolute())
        return Name;
    // An empty result means the name could not be mapped; it is returned as it is, since cleaning
    // it would not give a usable path. Otherwise "." and ".." parts are folded away.
    const std::string mapped = win::MapWindowsPath(local8(Name), local8(Folder));
    return mapped.empty() ? QString() : QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(mapped)));
}

QString CopyNameOf(const QString& Source)
{
    // Without a separator both searches give -1, so the name starts at 0 and is kept whole. A path
    // that ends in a separator leaves an empty name.
    const qsizetype cut = std::max(Source.lastIndexOf('/'), Source.lastIndexOf('\\'));
    const QString name = Source.mid(cut + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return QString();
    return name;
}

QString AttachmentCopyName(const QString& Name)
{
    QString name = CopyNameOf(Name);
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = '_';
    if (name.isEmpty() || name == "." || name == "..")
        return "attachment";
    if (name.toUtf8().size() <= kMaxCopyNameBytes)
        return name;
    // Too long: the end of the stem goes, a short extension stays (it gives the file its kind).
    const qsizetype dot = name.lastIndexOf('.');
    // The extension counts with its dot and may have 16 characters at most. A dot in first place
    // starts no extension, so a name like ".profile" is all stem.
    const QString ext = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - ext.size());
    // The limit is in bytes while the string is cut by characters, so the size is measured again
    // after each cut. With 300 letters "a" and ".pdf", 196 letters stay. A surrogate pair goes as
    // a whole, because half of one is no valid character.
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxCopyNameBytes)
        stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    return stem + ext;
}

TLocalCopies::~TLocalCopies() = default;

// Only forgets the current subfolder; the next copy makes a new one. Earlier copies stay on disk
// and listed until DeleteCopiedFiles.
void TLocalCopies::BeginOpen()
{
    openFolder_.clear();
}

// The copy folder, made when it is missing (one level), and refused unless it is the user's alone.
bool TLocalCopies::ensurePrivateFolder(const QString& folder)
{
    const std::string path = local8(folder);
    // An existing folder is accepted here, and the privacy check follows in both cases, so a
    // folder that someone else made beforehand is refused as well.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        lastError_ = "The copy folder " + folder + " cannot be made: " + systemError();
        return false;
    }
    if (!win::IsPrivateFolder(path)) {
        lastError_ = "The copy folder " + folder +
                     " is not private to this user (a link, another owner, or open to others).";
        return false;
    }
    return true;
}

QString TLocalCopies::makeFolderIn(const QString& parent)
{
    // mkdtemp replaces the six X in place with a unique ending and creates the folder for the user
    // alone, so the buffer must be writable and is read back afterwards.
    std::string tmpl = local8(withSlash(parent) + "open-XXXXXX");
    if (!::mkdtemp(tmpl.data())) {
        lastError_ = "No folder for the copy can be made in " + parent + ": " + systemError();
        return QString();
    }
    const QString made = QFile::decodeName(QByteArray::fromStdString(tmpl));
    // Parents are listed before the folders made inside them; the deletion relies on this order.
    madeFolders_ << made;
    return made;
}

QString TLocalCopies::folderFor(const QString& name)
{
    if (!ensurePrivateFolder(FCopyFolder))
        return QString();
    if (openFolder_.isEmpty())
        openFolder_ = makeFolderIn(FCopyFolder);
    if (openFolder_.isEmpty())
        return QString();
    // Two copies of one open with the same name each get a folder of their own.
    struct stat existing{};
    // lstat also sees a dangling link as a taken name. The second "a.dwg" of an open goes to a new
    // folder inside openFolder_, which itself stays the same for names that follow.
    if (::lstat(local8(withSlash(openFolder_) + name).c_str(), &existing) == 0)
        return makeFolderIn(openFolder_);
    return openFolder_;
}

QString TLocalCopies::writeCopy(const QString& name, const QString& what, const std::function<bool(int)>& fill)
{
    const QString folder = folderFor(name);
    if (folder.isEmpty())
        return QString();
    const QString target = withSlash(folder) + name;
    // The temporary file lies in the target's own folder, so the rename stays on one file system
    // and the final name appears only with complete content.
    const QString temporary = withSlash(folder) + ".copying-" + name;
    QString error;
    bool ok = writeNew(local8(temporary), fill, error);
    if (ok && ::rename(local8(temporary).c_str(), local8(target).c_str()) != 0) {
        error = systemError();
        ok = false;
    }
    // Covers a failed fill and a failed rename alike. The reason was saved in error before the
    // unlink, which may change errno.
    if (!ok) {
        ::unlink(local8(temporary).c_str());
        lastError_ = what + " cannot be copied to " + target + ": " + error;
        return QString();
    }
    // Listed only after the rename, so CopiedFiles holds finished copies and no temporary names.
    FCopiedFiles << target;
    return target;
}

bool TLocalCopies::haveCopyFolder()
{
    if (!FCopyFolder.isEmpty())
        return true;
    ui::MessageDlg("Could not get folder to copy files to.", ui::mtError, {ui::mbOK});
    lastError_ = "Could not get folder to copy files to.";
    return false;
}

QString TLocalCopies::MakeCopy(const QString& Source)
{
    lastError_.clear();
    try {
        if (!haveCopyFolder())
            return QString();
        const QString name = CopyNameOf(Source);
        if (name.isEmpty()) {
            lastError_ = "\"" + Source + "\" names no file to copy.";
            return QString();
        }
        const int from = ::open(local8(Source).c_str(), O_RDONLY | O_CLOEXEC);
        if (from < 0) {
            lastError_ = "The file " + Source + " cannot be read: " + systemError();
            return QString();
        }
        struct stat st{};
        // The check asks the open descriptor and not the path, so it is about the very file that
        // is read next. A directory can be opened for reading too and is turned away here.
        if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(from);
            lastError_ = "The file " + Source + " is no regular file.";
            return QString();
        }
        const QString copy = writeCopy(name, "The file " + Source, [from](int to) { return copyAll(from, to); });
        ::close(from);
        return copy;
    } catch (const std::exception& e) {
        lastError_ = QString::fromUtf8(e.what());
        return QString();
    }
}

QString TLocalCopies::SaveFile(const QString& Name, const QByteArray& Content)
{
    lastError_.clear();
    try {
        if (!haveCopyFolder())
            return QString();
        // The name comes from inside a document, so it is cleaned and shortened first; MakeCopy
        // keeps the source's own file name instead, without a length limit.
        const QString name = AttachmentCopyName(Name);
        return writeCopy(name, "The attachment " + name, [&Content](int to) {
            return writeAll(to, Content.constData(), std::size_t(Content.size()));
        });
    } catch (const std::exception& e) {
        lastError_ = QString::fromUtf8(e.what());
        return QString();
    }
}

void TLocalCopies::DeleteCopiedFiles()
{
    try {
        // Going backwards keeps the indexes still to visit valid when an entry is removed.
        for (qsizetype i = FCopiedFiles.size() - 1; i >= 0; --i) {
            const std::string path = local8(FCopiedFiles[i]);
            win::FileSetAttr(path, 0);
            if (win::DeleteFile(path))
                FCopiedFiles.removeAt(i);
        }
        // The folders made for them, innermost first; a folder that still holds a copy stays.
        for (qsizetype i = madeFolders_.size() - 1; i >= 0; --i)
            if (::rmdir(local8(madeFolders_[i]).c_str()) == 0 || errno == ENOENT)
                madeFolders_.removeAt(i);
        // The current subfolder may just have been removed, so a later copy has to make a new one.
        openFolder_.clear();
    } catch (const std::exception& e) {
        LogLine(QString::fromUtf8(e.what()), true, mtErrorMessage);
        ui::MessageDlg(QString("Occured an error when deleting the temporary files created for the viewer.\nMessage: %1")
                           .arg(QString::fromUtf8(e.what())),
                       ui::mtError, {ui::mbOK});
    }
}
