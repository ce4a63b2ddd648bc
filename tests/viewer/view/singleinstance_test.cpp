#include "platform/win/instancelock.h"
#include "tests/support/sandbox.h"
#include "viewer/view/singleinstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

namespace {

QString folder()
{
    static const QString f = QString::fromStdString(testsupport::makeTempDir("runtime").string());
    return f;
}

// Runs the probe as a second process while this process serves the endpoint.
int runSecondStart(const QStringList& args, const QString& workDir = QString())
{
    QProcess probe;
    if (!workDir.isEmpty())
        probe.setWorkingDirectory(workDir);
    probe.start(HANDOVER_PROBE, QStringList{folder()} + args);
    if (!probe.waitForStarted(10000))
        return -1;
    QElapsedTimer t;
    t.start();
    while (probe.state() != QProcess::NotRunning && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    probe.waitForFinished(1000);
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
}

TEST(SingleInstance, SecondStartHandsItsPathOverAndWaitsForTheFirst)
{
    QStringList received;
    singleinstance::Endpoint endpoint(folder(), [&](const QString& p) { received << p; });
    ASSERT_TRUE(endpoint.listen());

    const QString work = QString::fromStdString(testsupport::makeTempDir("work").string());
    struct Case { QStringList args; QString expected; };
    const Case cases[] = {
        {{}, QString()},                                          // no parameter: front only
        {{"/data/plan.dxf"}, "/data/plan.dxf"},
        {{"sub/rel.png"}, QDir(work).filePath("sub/rel.png")},   // made absolute by the sender
        {{"/a b/ü.tif", "/ignored"}, "/a b/ü.tif"},                // only the first parameter
    };
    for (const auto& c : cases) {
        received.clear();
        EXPECT_EQ(runSecondStart(c.args, work), 0) << c.args.join(' ').toStdString();
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.front(), c.expected);
    }
}

TEST(SingleInstance, NobodyListeningIsAFailedHandOver)
{
    EXPECT_EQ(runSecondStart({"/x"}), 1);
}

TEST(SingleInstance, StaleEndpointOfADeadInstanceIsReplaced)
{
    {
        singleinstance::Endpoint dead(folder(), {});
        ASSERT_TRUE(dead.listen());
    }
    // A crashed instance leaves its socket file behind.
    QFile stale(QDir(folder()).filePath(singleinstance::kEndpointName));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QStringList received;
    singleinstance::Endpoint endpoint(folder(), [&](const QString& p) { received << p; });
    ASSERT_TRUE(endpoint.listen());
    EXPECT_EQ(runSecondStart({"/y"}), 0);
    EXPECT_EQ(received, QStringList{"/y"});
}

TEST(NamedMutex, OnlyOneProcessOwnsItAndItDiesWithItsOwner)
{
    const std::string dir = folder().toStdString();
    EXPECT_FALSE(win::NamedMutex::isHeld(dir, singleinstance::kMutexName));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        win::NamedMutex m(dir, singleinstance::kMutexName);
        char c = m.owns() ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_TRUE(win::NamedMutex::isHeld(dir, singleinstance::kMutexName));
    win::NamedMutex mine(dir, singleinstance::kMutexName);
    EXPECT_FALSE(mine.owns());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(win::NamedMutex::isHeld(dir, singleinstance::kMutexName));
    win::NamedMutex after(dir, singleinstance::kMutexName);
    EXPECT_TRUE(after.owns());
}

}  // namespace
