// Prints through a private CUPS scheduler of the test's own: its configuration, spool and socket
// live in a temporary folder, and CUPS_SERVER points the process at it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCheckBox>
#include <QLabel>
#include <QMarginsF>
#include <QTabWidget>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/rxdoc.h"
#include "platform/ui/devicecontext.h"
#include "printfixtures.h"
#include "tests/support/sandbox.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/print/frameprinter.h"
#include "viewer/print/printercatalog.h"
#include "viewer/services/rxenginecontrol.h"
#include "viewer/view/fracviewbtn.h"
#include "viewer/view/fracviewimg.h"

namespace {

// The queue name also names the file its jobs print into: out/VelmorTestPdf.pdf.
const QString kQueue = QStringLiteral("VelmorTestPdf");
// The same printer with edges it cannot print on (mm: left, top, right, bottom).
const QString kMarginQueue = QStringLiteral("VelmorTestMargins");
// All four differ, so two edges that are swapped somewhere show up as a shifted position.
const QMarginsF kMargins(5, 12, 8, 10);

// Without perms the file keeps the mode it was created with; the filter script needs its execute
// bits set. Failure throws, so the scheduler never starts on a missing configuration file.
void writeText(const QString& file, const QString& text, QFile::Permissions perms = QFile::Permissions())
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
        throw std::runtime_error("cannot write " + file.toStdString());
    f.close();
    if (perms)
        f.setPermissions(perms);
}

// A PDF "printer": its papers come from a small PPD, and its one filter passes the PDF through
// to a file. The margins (mm) are where it cannot print.
QString ppd(const QMarginsF& marginsMm = {})
{
    // The cupsFilter2 line at the end names the program passthrough, which has to match the script
    // that start() writes into bin/filter.
    QString s = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
                "*LanguageEncoding: ISOLatin1\n*PCFileName: \"VELMOR.PPD\"\n*Manufacturer: \"Velmor\"\n"
                "*Product: \"(Velmor Test PDF)\"\n*ModelName: \"Velmor Test PDF\"\n*ShortNickName: \"Velmor Test PDF\"\n"
                "*NickName: \"Velmor Test PDF\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
                "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
                "*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
                "*cupsFilter2: \"application/pdf application/vnd.cups-pdf 0 passthrough\"\n";
    // Sizes in points of 1/72 inch, rounded to whole points: A4 is 210 by 297 mm, so 595 by 842.
    // The paper list of the print frame is expected in this same order.
    const std::pair<const char*, const char*> sizes[] = {{"A4", "595 842"}, {"A3", "842 1191"}, {"A0", "2384 3370"}};
    for (const char* option : {"PageSize", "PageRegion"}) {
        s += QStringLiteral("*OpenUI *%1: PickOne\n*OrderDependency: 10 AnySetup *%1\n*Default%1: A4\n").arg(option);
        for (const auto& [name, pt] : sizes)
            s += QStringLiteral("*%1 %2/%2: \"<</PageSize[%3]>>setpagedevice\"\n").arg(option, name, pt);
        s += QStringLiteral("*CloseUI: *%1\n").arg(option);
    }
    s += "*DefaultImageableArea: A4\n*DefaultPaperDimension: A4\n";
    // Millimetres to points: a left margin of 5 mm becomes about 14.17. The default margins are
    // zero, which makes the whole sheet printable.
    const QMarginsF m = marginsMm * 72 / 25.4;
    for (const auto& [name, pt] : sizes) {
        const QStringList wh = QString(pt).split(' ');
        // A PPD gives the imageable area as left, bottom, right and top, all counted from the
        // lower left corner, so the right and top margins are subtracted from the paper size. For
        // A4 with kMargins that is about 14.17, 28.35, 572.32 and 807.98.
        s += QStringLiteral("*ImageableArea %1/%1: \"%2 %3 %4 %5\"\n*PaperDimension %1/%1: \"%6\"\n")
                 .arg(name)
                 .arg(m.left())
                 .arg(m.bottom())
                 .arg(wh[0].toDouble() - m.right())
                 .arg(wh[1].toDouble() - m.top())
                 .arg(pt);
    }
    return s;
}

// Owns a cupsd process and the folder it lives in. start() has to succeed before takeOutput() can
// deliver anything; it writes the configuration, launches the scheduler and adds both queues. Jobs
// print into out/, and takeOutput() moves each result away before the next job.
class PrivateCups {
public:
    // The scheduler's jobs run as another user, so the folder is one that user can enter.
    PrivateCups()
    {
        // mkdtemp fills in the name inside the buffer and makes the folder with mode 0700, which
        // chmod then widens. If either step fails dir_ stays empty, and start() reports that.
        QByteArray tmpl = QDir(QDir::tempPath()).filePath("velmor-cups-XXXXXX").toLocal8Bit();
        if (mkdtemp(tmpl.data()) && chmod(tmpl.constData(), 0755) == 0)
            dir_ = QString::fromLocal8Bit(tmpl);
    }
    ~PrivateCups()
    {
        // The scheduler goes first, since it could still write logs and spool files into the
        // folder being removed.
        stop();
        // An empty path means the current directory to QDir, so without this test a failed
        // constructor would end in deleting that.
        if (!dir_.isEmpty())
            QDir(dir_).removeRecursively();
    }
    void stop()
    {
        if (cupsd_.state() != QProcess::NotRunning) {
            // A polite request first, so that cupsd can end its own children; it is killed only
            // after five seconds. The last wait collects the process after a kill.
            cupsd_.terminate();
            if (!cupsd_.waitForFinished(5000))
                cupsd_.kill();
            cupsd_.waitForFinished(5000);
        }
    }

    // "" when the scheduler runs with the queue, else why it cannot.
    QString start()
    {
        if (dir_.isEmpty())
            return "no folder for the scheduler";
        // Both programs are needed: cupsd to run the jobs and lpadmin to add the queues. The
        // callers turn a returned reason into a skipped test, not a failed one.
        if (!QFileInfo::exists("/usr/sbin/cupsd") || QStandardPaths::findExecutable("lpadmin").isEmpty())
            return "cupsd or lpadmin is not installed";
        // The scheduler refuses to run its jobs as root; as root they run as lp.
        QString user = "lp", groupName = "lp";
        // An ordinary user cannot start jobs under another account, so the scheduler is given the
        // caller's own user and group. The names are copied, because getpwuid and getgrgid return
        // storage that later calls may overwrite.
        if (geteuid() != 0) {
            const passwd* pw = getpwuid(geteuid());
            const struct group* gr = getgrgid(getegid());
            if (!pw || !gr)
                return "no user name";
            user = pw->pw_name;
            groupName = gr->gr_name;
        } else if (!getpwnam("lp")) {
            return "no lp account";
        }
        for (const char* sub : {"conf", "spool", "cache", "state", "tmp", "log", "out", "bin/filter"})
            QDir().mkpath(path(sub));
        // Qt keeps one hex digit each for owner, user, group and others, so 0x7777 is read, write
        // and execute for all of them. The output can then be created whichever account writes it.
        QFile::setPermissions(path("out"), QFile::Permissions(0x7777));
        // ServerBin points at the private bin folder, so the system's own helpers are linked into
        // it. The filter folder is a real one and holds just the passthrough script.
        for (const char* sub : {"backend", "daemon", "notifier"})
            QFile::link("/usr/lib/cups/" + QString(sub), path("bin/") + sub);
        // CUPS passes the file name as the sixth argument, or leaves it out and sends the data on
        // standard input. The expansion vanishes when there is no sixth argument, and cat then
        // reads standard input.
        writeText(path("bin/filter/passthrough"), "#!/bin/sh\nexec cat ${6:+\"$6\"}\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther);
        // Listens on the socket in the private folder only. The open policy without authentication
        // lets lpadmin add queues without a password.
        writeText(path("conf/cupsd.conf"),
                  "Listen " + socket() +
                      "\nLogLevel warn\nWebInterface No\nBrowsing No\nBrowseLocalProtocols none\n"
                      "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        // FileDevice has to be on, or CUPS rejects the file: addresses given to lpadmin below. The
        // text is in two parts because one call of arg() fills at most nine places.
        writeText(path("conf/cups-files.conf"),
                  QStringLiteral("User %1\nGroup %2\nSystemGroup %3\nServerRoot %4\nRequestRoot %5\nCacheDir %6\n"
                                 "StateDir %7\nTempDir %8\nAccessLog %9/access_log\n")
                          .arg(user, groupName, geteuid() == 0 ? QString("root") : groupName, path("conf"), path("spool"),
                               path("cache"), path("state"), path("tmp"), path("log")) +
                      QStringLiteral("ErrorLog %1/error_log\nPageLog %1/page_log\nFileDevice Yes\nServerBin %2\n")
                          .arg(path("log"), path("bin")));
        writeText(path("velmor.ppd"), ppd());
        writeText(path("margins.ppd"), ppd(kMargins));
        // With -f cupsd stays in the foreground and remains a direct child, so the state, error
        // output and terminate() of cupsd_ apply to the scheduler itself.
        cupsd_.start("/usr/sbin/cupsd", {"-f", "-c", path("conf/cupsd.conf"), "-s", path("conf/cups-files.conf")});
        if (!cupsd_.waitForStarted(5000))
            return "cupsd does not start: " + cupsd_.errorString();
        // Waits up to about ten seconds, 100 rounds of 100 ms. waitForFinished serves as the pause
        // and returns true only if cupsd has ended, so an early exit is reported at once.
        for (int i = 0; i < 100 && !QFileInfo::exists(socket()); ++i) {
            if (cupsd_.waitForFinished(100))
                return "cupsd ended: " + QString::fromLocal8Bit(cupsd_.readAllStandardError()) + errorLog();
        }
        if (!QFileInfo::exists(socket()))
            return "cupsd made no socket: " + errorLog();
        for (const auto& [queue, file] : {std::pair{kQueue, "velmor.ppd"}, std::pair{kMarginQueue, "margins.ppd"}}) {
            QProcess lpadmin;
            // After -p, the option -E enables the queue and makes it accept jobs; before -p it
            // would ask for encryption. The location and description given here are the texts the
            // first test expects in the print frame.
            lpadmin.start("lpadmin", {"-h", socket(), "-p", queue, "-E", "-v", "file://" + output(queue), "-P",
                                      path(file), "-L", "Test bench", "-D", "Private PDF queue"});
            if (!lpadmin.waitForFinished(30000) || lpadmin.exitCode() != 0)
                return "lpadmin failed: " + QString::fromLocal8Bit(lpadmin.readAllStandardError()) + errorLog();
        }
        return QString();
    }

    QString path(const QString& sub) const { return QDir(dir_).filePath(sub); }
    QString socket() const { return path("cups.sock"); }
    QString output(const QString& queue) const { return path("out/" + queue + ".pdf"); }
    QString errorLog() const
    {
        QFile f(path("log/error_log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll().right(2000)) : QString();
    }

    // Waits until the queue has no job left, then takes the output away so the next job has a
    // file of its own; "" when nothing came.
    QString takeOutput(const QString& queue, const QString& as)
    {
        // Tries 600 times with 100 ms between, so at least a minute. Both conditions count: an
        // empty queue alone says nothing about a result, and a file alone may still be growing.
        // QFileInfo is made anew each time because it caches the size.
        for (int i = 0; i < 600; ++i) {
            QProcess lpstat;
            lpstat.start("lpstat", {"-h", socket(), "-o", queue});
            lpstat.waitForFinished(10000);
            if (lpstat.readAllStandardOutput().trimmed().isEmpty() && QFileInfo(output(queue)).size() > 0)
                break;
            QThread::msleep(100);
        }
        const QString to = path(as);
        // QFile::rename does not overwrite, so each job needs a new name in as. A missing output
        // also makes it fail and gives the empty string.
        return QFile::rename(output(queue), to) ? to : QString();
    }

private:
    QString dir_;
    QProcess cupsd_;
};

// One scheduler for the process: the CUPS library keeps the first server it was pointed at.
struct SharedCups {
    // Has to stay above why: members are initialized in the order of declaration, and why calls
    // start() on this one.
    PrivateCups cups;
    QString why = cups.start();   // "" when it runs
};
SharedCups& sharedCups()
{
    // Built on the first call, so a run that selects neither of the print tests starts no
    // scheduler.
    static SharedCups shared;
    return shared;
}

TEST(CupsPrint, PrintsThroughAPrivateScheduler)
{
    PrivateCups& cups = sharedCups().cups;
    if (!sharedCups().why.isEmpty())
        GTEST_SKIP() << sharedCups().why.toStdString();
    // Has to be in place before the first question to CUPS below, and last until the final job is
    // collected. setenv copies the value, so the temporary byte array may go away after this line.
    testsupport::ScopedEnv server("CUPS_SERVER", cups.socket().toLocal8Bit().constData());

    ASSERT_TRUE(PrinterCatalogNames().contains(kQueue)) << PrinterCatalogNames().join(", ").toStdString();
    TFraPrinter frame;
    frame.SetActivePrinter(kQueue);
    // The type comes from the PPD's names; the location and comment come from the -L and -D
    // options of lpadmin.
    EXPECT_EQ(frame.lbType->text(), "Velmor Test PDF");
    EXPECT_EQ(frame.lbWhere->text(), "Test bench");
    EXPECT_EQ(frame.lbComment->text(), "Private PDF queue");
    QStringList papers;
    for (int i = 0; i < frame.cbxPaperFormat->count(); ++i)
        papers << frame.cbxPaperFormat->itemText(i);
    EXPECT_EQ(papers, (QStringList{"A4", "A3", "A0"}));
    EXPECT_EQ(frame.PaperFormat(), "A4");

    const QString docs = cups.path("docs");
    QDir().mkpath(docs);
    struct Job {
        const char* what;
        const char* file;
        void (*write)(const QString&);
        const char* paper;
        double lineX, lineY;        // mm from the printable area's corner
        // In the order x, y, width, height. The drawing's window runs from 21 to 59 mm across and
        // 31 to 49 mm down, and so contains the lines expected at 30 and 45.
        double region[4];           // where to look for the lines, mm from the same corner
    } jobs[] = {
        // The drawing at 1:1, 20 mm in and 30 mm down: its lines at x 30 and y 45.
        {"A4 drawing", "lined.dxf", pfx::writeLinedDrawing, "A4", 30, 45, {21, 31, 38, 18}},
        {"A0 scan", "a0.tif", pfx::writeA0Scan, "A0", pfx::kA0LineX + 20, pfx::kA0LineY + 30, {0, 0, 150, 150}},
    };
    for (const Job& j : jobs) {
        SCOPED_TRACE(j.what);
        const QString file = QDir(docs).filePath(j.file);
        j.write(file);
        TRxDoc doc;
        doc.Open(file);
        TPrintSetting ps;
        frame.SetPaperFormat(j.paper);
        frame.SetCopies(1);
        frame.GetPrintSettings(ps);
        // A negative X offset moves the content right and a positive Y offset moves it down. The
        // drawing's lines lie 10 mm from its left and 15 mm from its top, which gives 30 and 45.
        ps.SetDocumentOffsetX(-20);
        ps.SetDocumentOffsetY(30);
        // Placement counts from the printable area's corner.
        HDC dc = GetPrintModule()->PrintDCwithSettings(kQueue, ps);
        ASSERT_TRUE(dc);
        // Taken from a device context with the same settings as the job, so the expected position
        // follows the page layout the queue really gives.
        const QPointF origin = dc->printer()->pageLayout().paintRect(QPageLayout::Millimeter).topLeft();
        DeleteDC(dc);
        ASSERT_TRUE(GetPrintModule()->Print(&doc, kQueue, ps, QString()));
        const QString pdf = cups.takeOutput(kQueue, QString(j.file) + ".pdf");
        ASSERT_FALSE(pdf.isEmpty()) << cups.errorLog().toStdString();
        const QSizeF size = pfx::pageSizePoints(pdf);
        const QSizeF expect = QPageSize(*PaperSizeByNumber(kQueue, ps.PaperSize())).size(QPageSize::Point);
        // One point of tolerance, because the PPD has whole points while A4 is really about 595.28
        // by 841.89.
        EXPECT_NEAR(size.width(), expect.width(), 1);
        EXPECT_NEAR(size.height(), expect.height(), 1);
        const pfx::LineAt at = pfx::findLines(pdf, 1, origin.x() + j.region[0], origin.y() + j.region[1], j.region[2],
                                              j.region[3], 300);
        EXPECT_NEAR(at.x, origin.x() + j.lineX, 0.5);
        EXPECT_NEAR(at.y, origin.y() + j.lineY, 0.5);
        if (QString(j.paper) == "A0") {
            EXPECT_EQ(pfx::imageBits(pdf), QList<int>{1});   // the scan stays 1 bit through the spooler
        }
    }
}

// A queue that cannot print on the paper's edges: the preview's area is its printable part,
// and the print lands where the preview shows it, placed by offsets, alignment or fitting.
TEST(CupsPrint, PrintsWhereThePreviewShowsOnAQueueWithMargins)
{
    const QMarginsF& margins = kMargins;
    // The paper less its margins: 197 by 275 mm.
    const QSizeF printable(210 - 5 - 8, 297 - 12 - 10);
    PrivateCups& cups = sharedCups().cups;
    if (!sharedCups().why.isEmpty())
        GTEST_SKIP() << sharedCups().why.toStdString();
    testsupport::ScopedEnv server("CUPS_SERVER", cups.socket().toLocal8Bit().constData());
    const QString docs = cups.path("docs");
    QDir().mkpath(docs);
    const QString file = QDir(docs).filePath("lined.dxf");
    pfx::writeLinedDrawing(file);
    const QPointF mark(10, 5);   // where the drawing's two lines cross; its top is at y 20

    const struct {
        const char* what;
        int offsetX, offsetY;
        TAlignVert vertical;
        TAlignHor horizontal;
        bool fit;
    } cases[] = {
        {"offsets", -20, 30, alvTop, alhLeft, false},
        {"bottom right", 0, 0, alvBottom, alhRight, false},
        {"fitted, bottom right", 0, 0, alvBottom, alhRight, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPrintSetting ps;
        ps.SetPaperSize(9);
        ps.SetPaperFormat("A4");
        ps.SetDocumentOffsetX(c.offsetX);
        ps.SetDocumentOffsetY(c.offsetY);
        ps.SetDocumentAlignVertical(c.vertical);
        ps.SetDocumentAlignHorizontal(c.horizontal);
        ps.SetFitToPaper(c.fit);
        TFraPrintAdvanced frame;
        frame.resize(760, 620);
        frame.show();
        frame.PrinterInfo(kMarginQueue);
        frame.ShowPrintSettings(ps, false);
        frame.SetFilename(file);
        frame.PageControl->setCurrentWidget(frame.TabOptions);
        frame.cbxPreview->click();
        QCoreApplication::processEvents();
        // repaint() paints at once instead of queueing, so the print area read below belongs to
        // the settings just shown.
        frame.FraViewBtn->FraCViewImg1->viewport()->repaint();
        ASSERT_TRUE(frame.PrintAreaWorld());
        const PreviewArea area = *frame.PrintAreaWorld();
        // The area has the printable part's shape; at 1:1 its size in millimetres.
        EXPECT_NEAR(area.W / area.H, printable.width() / printable.height(), 1e-6);
        if (!c.fit) {
            EXPECT_NEAR(area.W, printable.width(), 0.01);
        }
        // Millimetres of paper per drawing unit: 1 at 1:1, another value when the drawing is
        // fitted.
        const double mmPerUnit = printable.width() / area.W;
        // Where the preview shows the mark, in mm from the printable part's corner (Y up).
        const QPointF shown((mark.x() - area.X) * mmPerUnit, (area.Y + area.H - mark.y()) * mmPerUnit);

        TPrintSetting out;
        // Prints with the settings the frame hands back, not with ps, so a value lost on the way
        // through the frame moves the result.
        ASSERT_TRUE(frame.GetPrintSettings(out));
        frame.OnDeactivate();
        TRxDoc doc;
        doc.Open(file);
        ASSERT_TRUE(GetPrintModule()->Print(&doc, kMarginQueue, out, QString()));
        // The position of the case in the table, from 0 to 2. It works because c is a reference
        // into cases, and it gives each job a file name of its own.
        const QString pdf = cups.takeOutput(kMarginQueue, QStringLiteral("margins-%1.pdf").arg(&c - cases));
        ASSERT_FALSE(pdf.isEmpty()) << cups.errorLog().toStdString();
        // From the printable corner to the paper's corner. In the offsets case the mark belongs at
        // 30 and 45 as in the first test, so on paper it is at 35 and 57 mm.
        const QPointF expect(margins.left() + shown.x(), margins.top() + shown.y());
        // Three drawing units to each side of the expected point, so the search window covers the
        // same part of the drawing at every scale.
        const double r = 3 * mmPerUnit;
        const pfx::LineAt at = pfx::findLines(pdf, 1, expect.x() - r, expect.y() - r, 2 * r, 2 * r, 300);
        EXPECT_NEAR(at.x, expect.x(), 0.5);
        EXPECT_NEAR(at.y, expect.y(), 0.5);
    }
    SetRxEngineEnabled(false);
}

}  // namespace
