/*
 * Tests the log writer by reading back the files it leaves under XDG_DATA_HOME. Lines are
 * buffered, then saved to a file for the day; starting such a file writes a header and removes old
 * logs, while later lines are appended. When another process holds the day's file, lines go to
 * numbered files instead. The helpers rebuild the expected header and replace time stamps, so
 * whole lines can be compared. The guard is covered as well, since it turns exceptions into log
 * lines.
 */
#include "viewer/services/filelogging.h"
#include "viewer/services/guard.h"

#include "platform/win/exceptions.h"
#include "platform/win/sysinfo.h"
#include "tests/support/sandbox.h"
#include "viewer/services/vmregister.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the variable on each call, so it follows a test that changes it. The variable must be set,
// as its value goes into the path unchecked.
fs::path logFolder()
{
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Kestrin" / "Velmor Desktop" / "log";
}

std::string today()
{
    return QDate::currentDate().toString("yyyyMMdd").toStdString();
}

// The numbered files differ in the prefix alone: log2 gives log2_, the day as eight digits, then
// .txt.
fs::path dayFile(const std::string& prefix = "log")
{
    return logFolder() / (prefix + "_" + today() + ".txt");
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file's lines; every line must end in CR LF.
std::vector<std::string> lines(const fs::path& p)
{
    std::string all = slurp(p);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find("\r\n", start);
        // A rest without CR LF is reported and left out of the result, which also ends the loop.
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF in " << p;
            break;
        }
        std::string line = all.substr(start, end - start);
        // Splitting at CR LF pairs would leave a lone line feed hidden inside a line, so it is
        // looked for separately.
        EXPECT_EQ(line.find('\n'), std::string::npos) << "bare line feed in " << p;
        out.push_back(line);
        start = end + 2;
    }
    return out;
}

// Rebuilds the header a new file must start with: six lines at least, plus one for each extra line
// and one more when old files were removed. The extra lines come before the removal count.
std::vector<std::string> header(const std::vector<std::string>& extra = {}, int removed = 0)
{
    std::string rule(80, '/');
    std::vector<std::string> h = {
        rule,
        "//   Date: " + QDate::currentDate().toString("yyyy-MM-dd").toStdString(),
        "//   Computer Name: " + win::ComputerName().substr(0, 15),
        "//   User Name: " + win::UserName(),
        "//   Velmor Desktop Version: " + win::ProgramFileVersion(),
    };
    for (const auto& e : extra)
        h.push_back("//   " + e);
    if (removed > 0)
        h.push_back("//   (Amount of old files removed: " + std::to_string(removed) + ")");
    h.push_back(rule);
    return h;
}

// A line with its time stamp replaced by "T", after checking its form.
std::string untimed(const std::string& line)
{
    // Hours run from 00 to 23 and milliseconds follow a colon, so 23:59:59:999; fits and
    // 24:00:00:000; does not.
    static const QRegularExpression stamp("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d:\\d{3};");
    QString l = QString::fromStdString(line);
    auto m = stamp.match(l);
    // Returned as text, so the caller's comparison fails and shows the offending line.
    if (!m.hasMatch())
        return "no time stamp: " + line;
    return "T;" + l.mid(m.capturedLength()).toStdString();
}

// Moves access and modification time back by whole days of 86400 seconds. It returns void because
// ASSERT_EQ leaves the function with a plain return.
void setAge(const fs::path& p, int days)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= static_cast<time_t>(days) * 86400;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Deletes the whole log tree before each test, so the first line logged starts a new day file and
// header.
class FileLog : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(fs::path(std::getenv("XDG_DATA_HOME")) / "Kestrin"); }
};

TEST_F(FileLog, FirstLineStartsTheDayFileWithHeaderLaterLinesAppend)
{
    LogLine("TFraPrintAdvanced.LoadSettings: Begin", true);
    auto first = lines(dayFile());
    auto expected = header();
    ASSERT_EQ(first.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.end() - 1), expected);
    EXPECT_EQ(untimed(first.back()), "T;[Information];TFraPrintAdvanced.LoadSettings: Begin");

    LogLine(QString::fromUtf8("Zeichnung \"Säge.dwg\""), true, mtWarningMessage);
    auto second = lines(dayFile());
    ASSERT_EQ(second.size(), first.size() + 1);
    EXPECT_EQ(untimed(second.back()), "T;[Warning];Zeichnung \"Säge.dwg\"");   // UTF-8 on disk
    // Only the one file, no leftovers of the atomic create.
    EXPECT_EQ(std::distance(fs::directory_iterator(logFolder()), fs::directory_iterator()), 1);
}

TEST_F(FileLog, EveryMessageTypeHasItsLineForm)
{
    auto dir = testsupport::makeTempDir("levels");
    QStringList extra = {"Project: X", "Mode: batch"};
    // Room for 20 lines, more than the eight added, so none is dropped. The extra lines belong in
    // the header.
    TFileLogging log(20, &extra);
    const struct { TMessageType type; const char* line; } cases[] = {
        {mtInformationMessage, "T;[Information];m"},
        {mtWarningMessage, "T;[Warning];m"},
        {mtErrorMessage, "T;[Error];m"},
        {mtExceptionMessage, "T;[Exception];m"},
        {mtTimeStampOnly, "T;m"},
        {mtTrace, "T;[Trace];m"},
        {static_cast<TMessageType>(42), "T;[Unknown];m"},
    };
    for (const auto& c : cases)
        log.Add("m", c.type);
    // This type carries no time stamp, so it stays out of the table, whose lines all pass through
    // untimed.
    log.Add("plain text", mtMessageOnly);
    EXPECT_EQ(log.Count(), 8);
    fs::path file = dir / "explicit.txt";
    ASSERT_TRUE(log.SaveToFile(QString::fromStdString(file.string())));
    // A successful save empties the buffer.
    EXPECT_EQ(log.Count(), 0);
    auto got = lines(file);
    auto h = header({"Project: X", "Mode: batch"});
    ASSERT_EQ(got.size(), h.size() + 8);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + h.size()), h);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(untimed(got[h.size() + i]), cases[i].line);
    EXPECT_EQ(got.back(), "plain text");
}

// With the flag off, the guard still catches the exception and returns false; it just leaves no
// trace on disk.
TEST_F(FileLog, FlagOffTouchesNoDisk)
{
    LogLine("x", false);
    LogException("Exception in T.M", false, nullptr, EConvertError("bad"));
    EXPECT_FALSE(guarded(nullptr, "T.M", false, [] { throw EConvertError("bad"); }));
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_DATA_HOME")) / "Kestrin"));
}

TEST_F(FileLog, FullBufferDropsTheOldestLineAndSavingEmptiesIt)
{
    // With room for one line, the second pushes out the first, so the saved file holds the header
    // and that second line.
    TFileLogging one(1);
    one.Add("first", mtInformationMessage);
    one.Add("second", mtInformationMessage);
    EXPECT_EQ(one.Count(), 1);
    ASSERT_TRUE(one.SaveToFile());
    auto got = lines(dayFile());
    EXPECT_EQ(untimed(got.back()), "T;[Information];second");
    EXPECT_EQ(got.size(), header().size() + 1);
    // Nothing buffered: nothing written, not even a file.
    TFileLogging empty(3);
    // A prefix of its own keeps the check apart from the day file written just before.
    empty.SetFileNamePrefix("empty");
    EXPECT_FALSE(empty.SaveToFile());
    EXPECT_FALSE(fs::exists(dayFile("empty")));
}

// A sender that is no QObject: the macro supplies the class and parent names that the guard
// reports.
struct PlainSender {
    VELMOR_CLASS_NAMES(TPrintScale, TObject)
};

TEST_F(FileLog, GuardReportsTheExceptionInFiveLinesAndSaysWhetherTheBodyRan)
{
    TAutoCad sender;   // a QObject: named by its meta-object
    bool ran = false;
    EXPECT_TRUE(guarded(&sender, "TAutoCad.Apply", true, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    // A body that ends normally logs nothing, so no file exists yet.
    EXPECT_FALSE(fs::exists(dayFile()));

    EXPECT_FALSE(guarded(&sender, "TAutoCad.Apply", true, [] { throw EConvertError("'1x' is not a valid integer value"); }));
    PlainSender plain;
    EXPECT_FALSE(guarded(&plain, "TPrintScale.Text", true, [] { throw std::runtime_error("oops"); }));
    // A thrown int has neither class nor text, so the report says Exception and Unknown exception;
    // without a sender both calling names stay empty.
    EXPECT_FALSE(guarded(nullptr, "TdmoPrint.Print", true, [] { throw 42; }));

    auto got = lines(dayFile());
    std::size_t h = header().size();
    // Three failures of five lines each make 15. In each report the fifth line names the method
    // and is logged as information.
    ASSERT_EQ(got.size(), h + 15);
    std::vector<std::string> report;
    for (std::size_t i = h; i < got.size(); ++i)
        report.push_back(untimed(got[i]));
    const std::vector<std::string> expected = {
        "T;[Exception];Class Name:EConvertError",
        "T;[Exception];Message:'1x' is not a valid integer value",
        "T;[Exception];Calling Class:TAutoCad",
        "T;[Exception];Calling Parent:TAutoCadFilterFonts",
        "T;[Information];Message:Exception in TAutoCad.Apply",
        "T;[Exception];Class Name:Exception",
        "T;[Exception];Message:oops",
        "T;[Exception];Calling Class:TPrintScale",
        "T;[Exception];Calling Parent:TObject",
        "T;[Information];Message:Exception in TPrintScale.Text",
        "T;[Exception];Class Name:Exception",
        "T;[Exception];Message:Unknown exception",
        "T;[Exception];Calling Class:",
        "T;[Exception];Calling Parent:",
        "T;[Information];Message:Exception in TdmoPrint.Print",
    };
    EXPECT_EQ(report, expected);
}

// Age is taken from the file times set by setAge, not from the date in the name. The cases at 29
// and 31 days pin the default limit between them.
TEST_F(FileLog, StartingADayFileDeletesOldLogFilesOfItsFolderOnly)
{
    fs::create_directories(logFolder() / "sub");
    struct { const char* name; int age; bool gone; } files[] = {
        {"log_20000101.txt", 31, true},
        {"log2_20000101.txt", 400, true},    // made read-only below
        {"LOG_19991231.TXT", 45, true},      // the mask ignores case
        {"log_young.txt", 29, false},
        {"other_20000101.txt", 90, false},   // another prefix
        {"log_20000101.bak", 90, false},
        {"sub/log_20000101.txt", 90, false}, // another folder
    };
    for (const auto& f : files) {
        std::ofstream(logFolder() / f.name) << "old";
        setAge(logFolder() / f.name, f.age);
    }
    // Done after writing and ageing the file. On POSIX systems deletion depends on the folder's
    // permissions, so a read-only file can still go.
    chmod((logFolder() / "log2_20000101.txt").c_str(), 0444);
    // Its name and age both match, but it is a folder and must stay.
    fs::create_directory(logFolder() / "log_folder.txt");
    setAge(logFolder() / "log_folder.txt", 90);

    LogLine("new day", true);
    for (const auto& f : files)
        EXPECT_EQ(!fs::exists(logFolder() / f.name), f.gone) << f.name;
    EXPECT_TRUE(fs::is_directory(logFolder() / "log_folder.txt"));
    auto got = lines(dayFile());
    // Three table entries are marked as gone, so the header carries a removal count of 3.
    auto h = header({}, 3);
    ASSERT_EQ(got.size(), h.size() + 1);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), h);

    // Appending starts nothing, so it deletes nothing.
    std::ofstream(logFolder() / "log_20000102.txt") << "old";
    setAge(logFolder() / "log_20000102.txt", 60);
    LogLine("same day", true);
    EXPECT_TRUE(fs::exists(logFolder() / "log_20000102.txt"));

    // A shorter limit of the writer itself.
    TFileLogging custom(1);
    custom.SetMaxAgeInDays(1);
    // The files to clean up are matched by prefix, and log_young.txt starts with this one. At 29
    // days it is past the limit of one day, so starting this writer's day file removes it.
    custom.SetFileNamePrefix("log_young");
    custom.Add("x", mtInformationMessage);
    ASSERT_TRUE(custom.SaveToFile());
    EXPECT_FALSE(fs::exists(logFolder() / "log_young.txt"));
}

// Another process holds the day's file locked (as a second viewer does while it appends).
class Holder {
public:
    // Returns once the child has reported whether it got the lock. The child answers through one
    // pipe and then waits on the other until the parent closes its end.
    explicit Holder(const fs::path& file)
    {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);   // else the read below never sees the end
            int fd = open(file.c_str(), O_RDWR);
            // Sends n when opening or locking fails, so the parent gets an answer in either case.
            char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(done[0], &c, 1);
            // Leaves without running the exit handlers or flushing the output buffers inherited
            // from the test process.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies early makes the read below return 0
        // rather than wait forever.
        close(ready[1]);
        close(done[0]);
        release_ = done[1];
        char c = 0;
        locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Holder() { release(); }
    bool locked() const { return locked_; }
    // Closing the pipe ends the child's read, and its exit drops the lock. Waiting for that exit
    // means the lock is gone on return. Setting pid_ to -1 turns a second call, such as the
    // destructor's, into a no-op.
    void release()
    {
        if (pid_ <= 0)
            return;
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// While the day file is locked, each line starts a file of its own: two goes to log2, and three to
// log3 because log2 already exists. Each gets a full header.
TEST_F(FileLog, DayFileHeldByAnotherProcessSendsTheLinesToTheNextNumberedFile)
{
    LogLine("one", true);
    const std::string before = slurp(dayFile());
    Holder other(dayFile());
    ASSERT_TRUE(other.locked());

    LogLine("two", true);
    LogLine("three", true, mtErrorMessage);
    EXPECT_EQ(slurp(dayFile()), before);
    auto second = lines(dayFile("log2"));
    auto third = lines(dayFile("log3"));
    auto h = header();
    ASSERT_EQ(second.size(), h.size() + 1);
    EXPECT_EQ(std::vector<std::string>(second.begin(), second.end() - 1), h);
    EXPECT_EQ(untimed(second.back()), "T;[Information];two");
    ASSERT_EQ(third.size(), h.size() + 1);
    EXPECT_EQ(untimed(third.back()), "T;[Error];three");

    other.release();
    // Once the lock is gone, logging returns to the day file instead of going on with log3.
    LogLine("four", true);
    EXPECT_EQ(untimed(lines(dayFile()).back()), "T;[Information];four");
}

// Started as a separate process by the test below: logs its lines into the folder it is given.
TEST(FileLogWriterProcess, WritesLines)
{
    const char* dataHome = std::getenv("VELMOR_LOG_WRITER_DATA");
    const char* id = std::getenv("VELMOR_LOG_WRITER_ID");
    // In an ordinary run the variables are unset, so the test skips itself.
    if (!dataHome || !id)
        GTEST_SKIP() << "only run as a child of ConcurrentWriterProcessesLoseNoLine";
    // Points this process at the parent's log folder, whatever the variable held at its start.
    setenv("XDG_DATA_HOME", dataHome, 1);
    for (int i = 0; i < 150; ++i)
        LogLine(QStringLiteral("writer %1 line %2").arg(id).arg(i), true);
}

// Starts this same test program three times, each copy running just the writer test, and then
// accounts for their lines across all files in the folder.
TEST_F(FileLog, ConcurrentWriterProcessesLoseNoLine)
{
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const int writers = 3;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("VELMOR_LOG_WRITER_DATA", std::getenv("XDG_DATA_HOME"), 1);
            setenv("VELMOR_LOG_WRITER_ID", std::to_string(w).c_str(), 1);
            execl(exe.c_str(), exe.c_str(), "--gtest_filter=FileLogWriterProcess.WritesLines", static_cast<char*>(nullptr));
            // Reached when execl fails; the exit status then fails the parent's check.
            _exit(127);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the folder is read, or lines could still be arriving.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Every line once, in each writer's order; every file begins with exactly one header.
    std::vector<int> next(writers, 0);
    const std::size_t h = header().size();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(logFolder())) {
        ++files;
        auto got = lines(entry.path());
        ASSERT_GE(got.size(), h) << entry.path();
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + h), header()) << entry.path();
        for (std::size_t i = h; i < got.size(); ++i) {
            int w = -1, n = -1;
            // Both numbers must be found, so a line broken up by another writer's output is caught
            // here.
            ASSERT_EQ(sscanf(untimed(got[i]).c_str(), "T;[Information];writer %d line %d", &w, &n), 2) << got[i];
            // Keeps the writer number within next before it is used as an index.
            ASSERT_TRUE(w >= 0 && w < writers);
            EXPECT_GE(n, next[w]) << "writer " << w << " out of order";
            next[w] = n + 1;
        }
    }
    EXPECT_GE(files, 1);
    std::size_t total = 0;
    for (const auto& entry : fs::directory_iterator(logFolder()))
        total += lines(entry.path()).size() - h;
    // Three writers of 150 lines make 450 once each file's header is taken off, so a lost line
    // shows even when the lines are spread over several files.
    EXPECT_EQ(total, std::size_t(writers) * 150);
}

TEST_F(FileLog, FileNamesOfEachKind)
{
    QString name;
    // An empty folder argument means the standard log folder. Asking for a name creates that
    // folder but not the file, which is why the next call still finds the standard name free.
    ASSERT_TRUE(TFileLogging::GetLogfileName("", "log", lfntStandard, name));
    EXPECT_EQ(name.toStdString(), dayFile().string());
    ASSERT_TRUE(TFileLogging::GetLogfileName("", "log", lfntIncremented, name));
    EXPECT_EQ(name.toStdString(), dayFile().string());   // the standard name while it is free
    // Empty files are enough to make log and log2 count as taken, which leaves log3.
    std::ofstream(dayFile()) << "";
    std::ofstream(dayFile("log2")) << "";
    ASSERT_TRUE(TFileLogging::GetLogfileName("", "log", lfntIncremented, name));
    EXPECT_EQ(name.toStdString(), dayFile("log3").string());
    ASSERT_TRUE(TFileLogging::GetLogfileName("", "trace", lfntTimestamp, name));
    EXPECT_TRUE(QRegularExpression("/log/trace_" + QString::fromStdString(today()) + "_\\d{6}\\.txt$").match(name).hasMatch())
        << name.toStdString();

    // The subfolder does not exist until the first line is logged into it.
    EXPECT_FALSE(TFileLogging::LogFilePathExists("print"));
    ASSERT_TRUE(TFileLogging::LogToFile("batch", mtTrace, "print", "conv", nullptr, ""));
    EXPECT_TRUE(TFileLogging::LogFilePathExists("print"));
    EXPECT_EQ(untimed(lines(logFolder() / "print" / ("conv_" + today() + ".txt")).back()), "T;[Trace];batch");
}

TEST_F(FileLog, FolderThatCannotBeMadeDisablesTheWriterQuietly)
{
    auto dir = testsupport::makeTempDir("nolog");
    // A regular file stands where the data folder should be, so no folder can be created below it.
    std::ofstream(dir / "file") << "x";
    testsupport::ScopedEnv data("XDG_DATA_HOME", (dir / "file").c_str());
    TFileLogging log(2);
    log.Add("lost", mtInformationMessage);
    EXPECT_FALSE(log.SaveToFile());
    EXPECT_EQ(log.LastError(), etCreateDirectoryFailed);
    // The buffer is emptied although the save failed, so the line is lost rather than kept for a
    // retry.
    EXPECT_EQ(log.Count(), 0);
    log.Add("still lost", mtInformationMessage);
    // The failure sticks to this writer: even a path in a usable folder is refused afterwards.
    EXPECT_FALSE(log.SaveToFile(QString::fromStdString((dir / "elsewhere.txt").string())));   // disabled
    EXPECT_FALSE(fs::exists(dir / "elsewhere.txt"));
    LogLine("nothing raises", true);
}

}  // namespace
