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

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Copies the bytes of an open source into a new file that must not exist yet.
bool copyInto(int from, const std::string& to, QString& error)
{
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = systemError();
        return false;
    }
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (!ok)
        error = systemError();
    if (::close(out) != 0 && ok) {
        error = systemError();
        ok = false;
    }
    return ok;
}

}  // namespace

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
    const std::string mapped = win::MapWindowsPath(local8(Name), local8(Folder));
    return mapped.empty() ? QString() : QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(mapped)));
}

QString CopyNameOf(const QString& Source)
{
    const qsizetype cut = std::max(Source.lastIndexOf('/'), Source.lastIndexOf('\\'));
    const QString name = Source.mid(cut + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return QString();
    return name;
}

TLocalCopies::~TLocalCopies() = default;

void TLocalCopies::BeginOpen()
{
    openFolder_.clear();
}

// The copy folder, made when it is missing (one level), and refused unless it is the user's alone.
bool TLocalCopies::ensurePrivateFolder(const QString& folder)
{
    const std::string path = local8(folder);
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
    std::string tmpl = local8(withSlash(parent) + "open-XXXXXX");
    if (!::mkdtemp(tmpl.data())) {
        lastError_ = "No folder for the copy can be made in " + parent + ": " + systemError();
        return QString();
    }
    const QString made = QFile::decodeName(QByteArray::fromStdString(tmpl));
    madeFolders_ << made;
    return made;
}

QString TLocalCopies::MakeCopy(const QString& Source)
{
    lastError_.clear();
    try {
        if (FCopyFolder.isEmpty()) {
            ui::MessageDlg("Could not get folder to copy files to.", ui::mtError, {ui::mbOK});
            lastError_ = "Could not get folder to copy files to.";
            return QString();
        }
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
        if (::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(from);
            lastError_ = "The file " + Source + " is no regular file.";
            return QString();
        }
        QString folder;
        if (ensurePrivateFolder(FCopyFolder)) {
            if (openFolder_.isEmpty())
                openFolder_ = makeFolderIn(FCopyFolder);
            folder = openFolder_;
            // Two references of one open with the same name each get a copy of their own.
            struct stat existing{};
            if (!folder.isEmpty() && ::lstat(local8(withSlash(folder) + name).c_str(), &existing) == 0)
                folder = makeFolderIn(openFolder_);
        }
        if (folder.isEmpty()) {
            ::close(from);
            return QString();
        }
        const QString target = withSlash(folder) + name;
        const QString temporary = withSlash(folder) + ".copying-" + name;
        QString error;
        bool ok = copyInto(from, local8(temporary), error);
        ::close(from);
        if (ok && ::rename(local8(temporary).c_str(), local8(target).c_str()) != 0) {
            error = systemError();
            ok = false;
        }
        if (!ok) {
            ::unlink(local8(temporary).c_str());
            lastError_ = "The file " + Source + " cannot be copied to " + target + ": " + error;
            return QString();
        }
        FCopiedFiles << target;
        return target;
    } catch (const std::exception& e) {
        lastError_ = QString::fromUtf8(e.what());
        return QString();
    }
}

void TLocalCopies::DeleteCopiedFiles()
{
    try {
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
        openFolder_.clear();
    } catch (const std::exception& e) {
        LogLine(QString::fromUtf8(e.what()), true, mtErrorMessage);
        ui::MessageDlg(QString("Occured an error when deleting the temporary files created for the viewer.\nMessage: %1")
                           .arg(QString::fromUtf8(e.what())),
                       ui::mtError, {ui::mbOK});
    }
}
