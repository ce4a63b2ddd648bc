#pragma once
// The diagnostic log: one text file a day below the user's application data
// ("Kestrin/Velmor Desktop/log"), appended line by line, with a header when a file is started.
// Several viewer processes may log at once: every writer holds an exclusive flock on the day's file
// for its whole append; a writer that cannot get it within about 55 ms starts the next free
// numbered file of the day instead. Logging never raises into its caller.
#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <exception>
#include <type_traits>

class QObject;

enum TMessageType : int {
    mtInformationMessage,
    mtWarningMessage,
    mtErrorMessage,
    mtExceptionMessage,
    mtTimeStampOnly,
    mtTrace,
    mtMessageOnly,
};

enum TErrorType { etNoError, etCreateDirectoryFailed };

enum TLogFilenameType { lfntStandard, lfntIncremented, lfntTimestamp };

// A small buffer of formatted lines that is appended to a log file in one go.
class TFileLogging {
public:
    // extraHeaderInfo (not owned, may be nullptr) adds lines to the header of a new file.
    explicit TFileLogging(int maxNumItems, const QStringList* extraHeaderInfo = nullptr);

    // Formats the line now; when the buffer is full the oldest line goes.
    void Add(const QString& messageString, TMessageType messageType);
    void Clear() { m_LoggStringList.clear(); }
    int Count() const { return static_cast<int>(m_LoggStringList.size()); }

    // The log folder with a trailing "/", created when missing.
    bool GetLogFilePath(QString& logFilePath);
    bool GetFullFilename(QString& fullFilename, TLogFilenameType logfileType);
    // Appends the buffer to the file (the day's standard file when empty) and empties the buffer.
    bool SaveToFile(const QString& logFilename = QString());

    QString FileNamePrefix() const { return m_strFileNamePrefix; }
    void SetFileNamePrefix(const QString& prefix) { m_strFileNamePrefix = prefix; }
    int MaxAgeInDays() const { return m_nMaxAgeInDays; }
    void SetMaxAgeInDays(int days) { m_nMaxAgeInDays = days; }
    QString SubDirectory() const { return m_strSubDirectory; }
    void SetSubDirectory(const QString& sub) { m_strSubDirectory = sub; }
    TErrorType LastError() const { return m_etLastError; }

    static bool LogFilePathExists(const QString& subDirectory);
    // One message with these settings; fullFilename empty means the day's standard file.
    static bool LogToFile(const QString& message, TMessageType messageType, const QString& subDirectory,
                          const QString& filenamePrefix, const QStringList* extraHeaderInfo,
                          const QString& fullFilename);
    static bool GetLogfileName(const QString& subDirectory, const QString& filenamePrefix,
                               TLogFilenameType logFilenameType, QString& logFilename);

private:
    bool ensureFolder(const QString& folder);
    QByteArray header(int removedFiles);
    int deleteOldFiles(const QString& folder) const;

    QString m_strLogFileRoot;
    QStringList m_LoggStringList;
    int m_nMaxNumItems;
    QString m_strExeVersion;
    bool m_bVersionRead = false;
    const QStringList* m_ExtraheaderInfo;
    int m_nMaxAgeInDays = 30;
    QString m_strFileNamePrefix = QStringLiteral("log");
    QString m_strSubDirectory;
    TErrorType m_etLastError = etNoError;
    bool m_bLoggingEnabled = true;
};

// Names the sender of an exception report: its class and its parent class. QObject senders are
// named by their meta-object; other classes name themselves with VELMOR_CLASS_NAMES.
class LogSender {
public:
    LogSender(std::nullptr_t) {}
    LogSender(const QObject* object) : object_(object) {}
    LogSender(const char* className, const char* parentClassName)
        : className_(className), parentClassName_(parentClassName)
    {
    }
    template <class T>
        requires(!std::is_base_of_v<QObject, T>) && requires(const T& t) {
            { t.className() } -> std::convertible_to<const char*>;
            { t.parentClassName() } -> std::convertible_to<const char*>;
        }
    LogSender(const T* named)
        : className_(named ? named->className() : ""), parentClassName_(named ? named->parentClassName() : "")
    {
    }

    QString ClassName() const;
    QString ParentClassName() const;

private:
    const QObject* object_ = nullptr;
    const char* className_ = "";
    const char* parentClassName_ = "";
};

// For classes that are not QObjects: VELMOR_CLASS_NAMES(TPrintScale, TObject) in the class body.
#define VELMOR_CLASS_NAMES(Name, Parent)                                     \
    const char* className() const noexcept { return #Name; }                \
    const char* parentClassName() const noexcept { return #Parent; }

// One line to the day's log, when enabled (the caller's FFileLoggingEnabled).
void LogLine(const QString& message, bool enabled, TMessageType messageType = mtInformationMessage) noexcept;
// The five-line report of an exception caught in a method of sender.
void LogException(const QString& message, bool enabled, const LogSender& sender, const std::exception& e) noexcept;
// "Exception in %s" for the method "Class.Method".
QString ExceptionInMessage(const char* classAndMethod);
