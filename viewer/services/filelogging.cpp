/*
 * Queues log lines in memory and writes them to a dated text file that other writers may be using
 * at the same moment. Add formats and queues a line; SaveToFile then finds the file name, locks an
 * existing file and appends to it, or creates a new one complete with its header. Finding a name
 * also creates the log folder, and logging is switched off for the object when that fails.
 * LogToFile, LogLine and LogException each run this cycle on a short-lived logger of their own.
 */
#include "viewer/services/filelogging.h"

#include "platform/win/exceptions.h"
#include "platform/win/fileattr.h"
#include "platform/win/folders.h"
#include "platform/win/sysinfo.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TFileLogging", text);
}

const char* const kLineEnd = "\r\n";

// Exists as anything, a dangling link included: such a name cannot be created.
bool nameTaken(const QString& path)
{
    struct stat st{};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A single write may take only part of the data, so the loop goes on where it stopped: if 60 of
// 100 bytes are taken, p moves on by 60 and 40 are left. An interrupted call is repeated. On
// false, part of the data may already be in the file.
bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Sole owner of a file descriptor, with -1 for none. Copying is barred because two owners would
// close the same number twice, and the second close could hit a file opened in between.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);   // also releases the flock
    }
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Only Locked fills the caller's Fd. SaveToFile answers Missing by creating the file and Held by
// moving to another name.
enum class OpenResult { Locked, Missing, Held };

// Opens an existing log file for appending with the writers' exclusive lock. A file we cannot
// open or lock (another writer, no permission, not a plain file) counts as held.
OpenResult openLocked(const QString& path, Fd& out)
{
    // O_NONBLOCK keeps the open from hanging on a special file before the S_ISREG test below can
    // turn it away. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor
    // and, with it, the lock. O_APPEND puts each write at the current end of the file.
    int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? OpenResult::Missing : OpenResult::Held;
    Fd file(fd);
    struct stat st{};
    // LOCK_NB makes a busy lock fail at once; the waiting is left to openWaiting. On this return
    // the local Fd closes the descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0)
        return OpenResult::Held;
    out.reset(file.release());
    return OpenResult::Locked;
}

// Waits about 55 ms in 5 ms steps for a held file, as long as another writer appends.
OpenResult openWaiting(const QString& path, Fd& out)
{
    OpenResult r = openLocked(path, out);
    if (r != OpenResult::Held)
        return r;
    QThread::msleep(5);
    // The first 5 ms pause is not counted, so the longest wait is 5 + 10 * 5 = 55 ms, with twelve
    // attempts to open in all.
    int counted = 0;
    r = openLocked(path, out);
    while (r == OpenResult::Held && counted < 50) {
        QThread::msleep(5);
        counted += 5;
        r = openLocked(path, out);
    }
    return r;
}

// A new file appears with its header and lines at once (written under a hidden name, then linked),
// so no other writer ever appends to a file whose header is still missing.
enum class CreateResult { Created, Exists, Failed };

CreateResult createWith(const QString& path, const QByteArray& content)
{
    QFileInfo info(path);
    // The temporary file lies in the target's own folder because a hard link cannot cross file
    // systems. For "log/A.txt" the pattern is "log/.A.txt.XXXXXX"; mkostemp overwrites the X
    // characters in this buffer, so temp holds the real name afterwards.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return CreateResult::Failed;
    bool written;
    {
        // The inner scope closes the file before it is linked under its final name.
        Fd file(fd);
        written = writeAll(fd, content);
    }
    CreateResult result = CreateResult::Failed;
    if (written) {
        // Unlike a rename, link never replaces an existing file. When two writers create the same
        // log, one gets Created and the other Exists, and the first one's lines are kept. The
        // unlink below then removes just the temporary name; the content lives on under the linked
        // one.
        if (::link(temp.constData(), QFile::encodeName(path).constData()) == 0)
            result = CreateResult::Created;
        else if (errno == EEXIST)
            result = CreateResult::Exists;
    }
    ::unlink(temp.constData());
    return result;
}

}  // namespace

// Only the pointer to the extra header lines is kept, so the caller's list must outlive the
// logger's last save.
TFileLogging::TFileLogging(int maxNumItems, const QStringList* extraHeaderInfo)
    : m_nMaxNumItems(maxNumItems), m_ExtraheaderInfo(extraHeaderInfo)
{
}

void TFileLogging::Add(const QString& messageString, TMessageType messageType)
{
    const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")) + QLatin1Char(';');
    QString line;
    switch (messageType) {
    case mtInformationMessage: line = time + QStringLiteral("[Information];") + messageString; break;
    case mtWarningMessage: line = time + QStringLiteral("[Warning];") + messageString; break;
    case mtErrorMessage: line = time + QStringLiteral("[Error];") + messageString; break;
    case mtExceptionMessage: line = time + QStringLiteral("[Exception];") + messageString; break;
    case mtTimeStampOnly: line = time + messageString; break;
    case mtTrace: line = time + QStringLiteral("[Trace];") + messageString; break;
    case mtMessageOnly: line = messageString; break;
    default: line = time + QStringLiteral("[Unknown];") + messageString; break;
    }
    // The oldest lines give way: with a limit of 5, a sixth line pushes out the first. The newest
    // line is queued even when the limit is 0 or less, since the loop stops at an empty list.
    while (!m_LoggStringList.isEmpty() && m_LoggStringList.size() >= m_nMaxNumItems)
        m_LoggStringList.removeFirst();
    m_LoggStringList.append(line);
}

bool TFileLogging::ensureFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return true;
    m_etLastError = etCreateDirectoryFailed;
    m_bLoggingEnabled = false;
    return false;
}

// Returns the folder with a trailing slash, ready for a file name to be added, and creates the
// folders that are missing. Callers that want nothing but a name cause this too.
bool TFileLogging::GetLogFilePath(QString& logFilePath)
{
    try {
        const QString appData = QString::fromStdString(win::UserAppDataFolder());
        if (appData.isEmpty()) {
            m_bLoggingEnabled = false;
            return false;
        }
        const QString root = appData + QStringLiteral("/Kestrin/Velmor Desktop/log");
        if (!ensureFolder(root))
            return false;
        m_strLogFileRoot = root;
        if (m_strSubDirectory.isEmpty()) {
            logFilePath = root + QLatin1Char('/');
            return true;
        }
        const QString sub = root + QLatin1Char('/') + m_strSubDirectory;
        if (!ensureFolder(sub))
            return false;
        logFilePath = sub + QLatin1Char('/');
        return true;
    } catch (...) {
        return false;
    }
}

bool TFileLogging::GetFullFilename(QString& fullFilename, TLogFilenameType logfileType)
{
    QString folder;
    if (!GetLogFilePath(folder))
        return false;
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString standard = folder + m_strFileNamePrefix + QLatin1Char('_') + date + QStringLiteral(".txt");
    switch (logfileType) {
    case lfntStandard:
        fullFilename = standard;
        return true;
    case lfntIncremented:
        // A free name is not reserved: another writer may take it before the file is created,
        // which SaveToFile handles by trying again.
        if (!nameTaken(standard)) {
            fullFilename = standard;
            return true;
        }
        // Numbering starts at 2 and follows the prefix directly: with prefix "App", the file after
        // "App_<date>.txt" is "App2_<date>.txt", then "App3_<date>.txt".
        for (int n = 2; n < 1000000; ++n) {
            QString name = folder + m_strFileNamePrefix + QString::number(n) + QLatin1Char('_') + date + QStringLiteral(".txt");
            if (!nameTaken(name)) {
                fullFilename = name;
                return true;
            }
        }
        return false;
    case lfntTimestamp:
        fullFilename = folder + m_strFileNamePrefix + QLatin1Char('_') +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral(".txt");
        return true;
    }
    return false;
}

int TFileLogging::deleteOldFiles(const QString& folder) const
{
    const QDateTime limit = QDateTime::currentDateTime().addDays(-m_nMaxAgeInDays);
    int removed = 0;
    // The pattern covers the numbered names as well: for prefix "App", both "App_<date>.txt" and
    // "App2_<date>.txt" match. Age goes by the time of last change, not by the date in the name.
    const QFileInfoList old = QDir(folder).entryInfoList({m_strFileNamePrefix + QStringLiteral("*.txt")},
                                                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& file : old) {
        if (file.isDir() || file.lastModified() >= limit)
            continue;
        const std::string path = QFile::encodeName(file.absoluteFilePath()).toStdString();
        win::FileSetAttr(path, win::faArchive);   // clears read-only
        if (win::DeleteFile(path))
            ++removed;
    }
    return removed;
}

QByteArray TFileLogging::header(int removedFiles)
{
    // The version is read once per logger and kept for later headers.
    if (!m_bVersionRead) {
        m_strExeVersion = QString::fromStdString(win::ProgramFileVersion());
        m_bVersionRead = true;
    }
    QString user = QString::fromStdString(win::UserName());
    if (user.isEmpty())
        user = QStringLiteral("Unknown");
    const QString rule(80, QLatin1Char('/'));
    const QString lead = QStringLiteral("//   ");
    QStringList lines;
    lines << rule << lead + tr("Date: ") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))
          << lead + tr("Computer Name: ") + QString::fromStdString(win::ComputerName()).left(15)
          << lead + tr("User Name: ") + user << lead + tr("Velmor Desktop Version: ") + m_strExeVersion;
    if (m_ExtraheaderInfo)
        for (const QString& extra : *m_ExtraheaderInfo)
            lines << lead + extra;
    // This count is why old files are deleted before the header is built.
    if (removedFiles > 0)
        lines << lead + QLatin1Char('(') + tr("Amount of old files removed: ") + QString::number(removedFiles) + QLatin1Char(')');
    lines << rule;
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + kLineEnd;
    return out;
}

bool TFileLogging::SaveToFile(const QString& logFilename)
{
    bool result = false;
    try {
        if (!m_LoggStringList.isEmpty() && m_bLoggingEnabled) {
            QByteArray lines;
            for (const QString& line : m_LoggStringList)
                lines += line.toUtf8() + kLineEnd;
            QString target = logFilename;
            // A name given by the caller is used as it is; an empty one becomes today's standard
            // name. If no name can be made, the loop is skipped and the result stays false.
            bool named = !target.isEmpty() || GetFullFilename(target, lfntStandard);
            // A file that someone creates between our look and our create is appended to instead.
            for (int attempt = 0; named && attempt < 8 && !result; ++attempt) {
                Fd file;
                OpenResult open = openWaiting(target, file);
                if (open == OpenResult::Held) {
                    // Still held after the wait, so the lines go to the next free numbered file.
                    // That name is built from the logger's own folder and prefix, even when the
                    // caller passed a file name.
                    named = GetFullFilename(target, lfntIncremented);
                    if (!named)
                        break;
                    // The name was free a moment ago, so Missing is the usual answer and leads to
                    // the creation below.
                    open = openLocked(target, file);
                }
                if (open == OpenResult::Locked) {
                    result = writeAll(file.get(), lines);
                    break;
                }
                if (open == OpenResult::Held)
                    continue;
                // Reached only when the target does not exist, so old files are cleared when a new
                // log begins and not on each save.
                const int removed = deleteOldFiles(QFileInfo(target).absolutePath());
                CreateResult created = createWith(target, header(removed) + lines);
                if (created == CreateResult::Failed)
                    break;
                // Exists leaves the result false, and the next round opens the other writer's file
                // and appends the lines without a second header.
                result = created == CreateResult::Created;
            }
        }
    } catch (...) {
        result = false;
    }
    // Runs whatever the outcome, also when logging is disabled or an exception was caught.
    Clear();
    return result;
}

// Only looks and creates nothing, unlike GetLogFilePath. The path is spelled out in both places
// and has to stay the same; an empty subDirectory asks about the log folder itself.
bool TFileLogging::LogFilePathExists(const QString& subDirectory)
{
    const QString appData = QString::fromStdString(win::UserAppDataFolder());
    if (appData.isEmpty())
        return false;
    return QFileInfo(appData + QStringLiteral("/Kestrin/Velmor Desktop/log/") + subDirectory).isDir();
}

bool TFileLogging::LogToFile(const QString& message, TMessageType messageType, const QString& subDirectory,
                             const QString& filenamePrefix, const QStringList* extraHeaderInfo,
                             const QString& fullFilename)
{
    // Room for one line is enough, as the logger lives for this one message.
    TFileLogging log(1, extraHeaderInfo);
    log.SetSubDirectory(subDirectory);
    log.SetFileNamePrefix(filenamePrefix);
    log.SetMaxAgeInDays(30);
    log.Add(message, messageType);
    return log.SaveToFile(fullFilename);
}

// Creates the folder if needed but not the file.
bool TFileLogging::GetLogfileName(const QString& subDirectory, const QString& filenamePrefix,
                                  TLogFilenameType logFilenameType, QString& logFilename)
{
    TFileLogging log(1);
    log.SetSubDirectory(subDirectory);
    log.SetFileNamePrefix(filenamePrefix);
    return log.GetFullFilename(logFilename, logFilenameType);
}

// ---------------------------------------------------------------------------------------------

QString LogSender::ClassName() const
{
    // A live object reports its runtime class through its meta object; the stored names serve
    // senders without one.
    if (object_)
        return QString::fromLatin1(object_->metaObject()->className());
    return QString::fromUtf8(className_);
}

QString LogSender::ParentClassName() const
{
    if (object_) {
        // QObject itself has no superclass, which gives an empty name.
        const QMetaObject* parent = object_->metaObject()->superClass();
        return parent ? QString::fromLatin1(parent->className()) : QString();
    }
    return QString::fromUtf8(parentClassName_);
}

void LogLine(const QString& message, bool enabled, TMessageType messageType) noexcept
{
    if (!enabled)
        return;
    // The function is noexcept, so an exception leaving it would end the program; a failed log
    // entry is dropped instead.
    try {
        TFileLogging log(1);
        log.Add(message, messageType);
        log.SaveToFile();
    } catch (...) {
    }
}

void LogException(const QString& message, bool enabled, const LogSender& sender, const std::exception& e) noexcept
{
    if (!enabled)
        return;
    try {
        // The limit matches the five lines below; a smaller one would push out the class name
        // first. They are saved in one call, so no other writer that takes the lock can put lines
        // between them.
        TFileLogging log(5);
        log.Add(QStringLiteral("Class Name:") + QString::fromLatin1(exceptionClassName(e)), mtExceptionMessage);
        log.Add(QStringLiteral("Message:") + QString::fromUtf8(e.what()), mtExceptionMessage);
        log.Add(QStringLiteral("Calling Class:") + sender.ClassName(), mtExceptionMessage);
        log.Add(QStringLiteral("Calling Parent:") + sender.ParentClassName(), mtExceptionMessage);
        log.Add(QStringLiteral("Message:") + message, mtInformationMessage);
        log.SaveToFile();
    } catch (...) {
    }
}

QString ExceptionInMessage(const char* classAndMethod)
{
    return QCoreApplication::translate("TFileLogging", "Exception in %1").arg(QString::fromUtf8(classAndMethod));
}
