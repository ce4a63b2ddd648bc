#include "platform/win/folders.h"
#include "tests/support/sandbox.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/frmmain.h"
#include "viewer/view/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

namespace {

QString runtimeFolder()
{
    return QString::fromStdString(win::TempFolder());
}

// Starts the real viewer as a second start while this process is the first one, and serves the
// hand-over until it ends. -1 when it did not end in time.
int secondStart(const QStringList& args, const QString& workDir)
{
    QProcess viewer;
    viewer.setWorkingDirectory(workDir);
    viewer.start(VELMOR_VIEWER, args);
    if (!viewer.waitForStarted(10000))
        return -1;
    QElapsedTimer t;
    t.start();
    while (viewer.state() != QProcess::NotRunning && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (viewer.state() != QProcess::NotRunning) {
        viewer.kill();
        viewer.waitForFinished(5000);
        return -1;
    }
    return viewer.exitStatus() == QProcess::NormalExit ? viewer.exitCode() : -1;
}

}  // namespace

TEST(ViewerStart, ASecondStartHandsItsFileToTheRunningWindowAndEnds)
{
    const QString work = QString::fromStdString(testsupport::makeTempDir("work").string());
    QDir(work).mkpath("sub");
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::black);
    ASSERT_TRUE(img.save(work + "/sub/rel.png"));
    ASSERT_TRUE(img.save(work + "/abs.png"));

    TFrmMain form;
    form.CreateViewer({});
    form.show();
    TInstanceMarks marks(runtimeFolder(), form);
    ASSERT_TRUE(marks.Published());

    struct Case {
        QStringList args;
        QString opened;
    };
    const Case cases[] = {
        {{work + "/abs.png", "/ignored.png"}, work + "/abs.png"},
        {{"sub/rel.png"}, work + "/sub/rel.png"},   // made absolute in the second start's folder
        {{}, work + "/sub/rel.png"},                 // no file: only to the front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        form.showMinimized();
        EXPECT_EQ(secondStart(c.args, work), 0);
        EXPECT_EQ(form.FraCViewBtn()->Filename(), c.opened);
        EXPECT_TRUE(form.FraCViewBtn()->FileOpened());
        EXPECT_FALSE(form.isMinimized());
    }
}

// The probe runs the program's application object with an event handler that throws twice, or
// one that faults, and prints the error boxes it was asked to show.
struct ProbeRun {
    QProcess::ExitStatus status;
    int code;
    QString out;
};

ProbeRun runExceptionProbe(const char* mode)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "handle_segv=0");   // the default action, as without sanitizers
    probe.setProcessEnvironment(env);
    probe.start(EXCEPTION_PROBE, {mode});
    EXPECT_TRUE(probe.waitForFinished(60000));
    return {probe.exitStatus(), probe.exitCode(), QString::fromUtf8(probe.readAllStandardOutput())};
}

TEST(ViewerStart, ExceptionsEscapingAnEventHandlerShowTheErrorBoxAndTheProgramGoesOn)
{
    const ProbeRun run = runExceptionProbe("throw");
    ASSERT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "error|VelmorViewer|Disk not ready.\n"
                       "error|VelmorViewer|'x' is not a valid integer value.\n"
                       "carried on\n");
}

TEST(ViewerStart, AFaultInAnEventHandlerEndsTheProcessWithoutABox)
{
    const ProbeRun run = runExceptionProbe("fault");
    EXPECT_EQ(run.status, QProcess::CrashExit);
    EXPECT_EQ(run.out, "");
}
