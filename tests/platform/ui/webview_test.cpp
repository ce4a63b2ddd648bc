/*
 * Runs ui::WebView on local pages that the tests write to temporary directories, and checks
 * scripts, network access, layout and the report of an engine that cannot start. load() turns the
 * view's callbacks into a blocking call by means of an event loop. For the layout, printed() has
 * the loaded page written to a PDF and reads it back with pdftotext and pdfimages, and wordBox()
 * looks up where a word ended up. The page must be loaded before it is printed, and the two
 * poppler programs must be installed.
 */
#include "platform/ui/webview.h"

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The file is closed when the function returns, so the page is complete on disk before anybody
// loads it.
QString writePage(const fs::path& dir, const char* name, const QByteArray& html)
{
    const fs::path p = dir / name;
    QFile f(QString::fromStdString(p.string()));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(html);
    return QString::fromStdString(p.string());
}

// Loads the page and waits for the end of the load; false on a failed or endless load.
bool load(ui::WebView& view, const QString& path, std::vector<int>* progress = nullptr)
{
    QEventLoop loop;
    bool ok = false;
    // Kept apart from ok to tell a load that ended badly from one that never ended; both make the
    // function return false.
    bool done = false;
    view.OnLoadFinished = [&](bool result) {
        ok = result;
        done = true;
        loop.quit();
    };
    view.OnProgressChange = [&](int p) {
        if (progress)
            progress->push_back(p);
    };
    // ok stays false here, so an engine error counts as a failed load without waiting for the
    // timeout.
    view.OnError = [&](const QString&) {
        done = true;
        loop.quit();
    };
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    view.Navigate(path);
    // Navigate may report an error before it returns. The quit() of that callback has no effect on
    // a loop that is not running yet, so entering it then would mean waiting out the 30 seconds.
    if (!done)
        loop.exec();
    return done && ok;
}

TEST(WebView, ScriptsDoNotRun)
{
    const fs::path dir = testsupport::makeTempDir("web");
    const QString page = writePage(dir, "script.html",
                                   "<html><head><title>original</title></head><body>"
                                   "<script>document.title = 'changed by a script';</script>text</body></html>");
    ui::WebView view;
    std::vector<int> progress;
    ASSERT_TRUE(load(view, page, &progress)) << view.Error().toStdString();
    EXPECT_EQ(view.Title(), "original");
    // Fatal, as back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    // The same page with scripts on changes its title: the check above can see a script run.
    view.Engine()->page()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // The page has to be loaded again, since its script was passed over during the first load.
    ASSERT_TRUE(load(view, page));
    EXPECT_EQ(view.Title(), "changed by a script");
}

TEST(WebView, LocalPagesReachNoRemoteAddress)
{
    QTcpServer server;
    // No port is given, so the system picks a free one, and the page is written with that number.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    const fs::path dir = testsupport::makeTempDir("web");
    const QString page = writePage(dir, "remote.html",
                                   "<html><head><link rel=stylesheet href='" + url + "/s.css'></head><body>"
                                   "<img src='" + url + "/i.png'><iframe src='" + url + "/f.html'></iframe></body></html>");
    ui::WebView view;
    // The result does not matter here: whether or not the load succeeds, only the connections are
    // counted.
    load(view, page);
    QEventLoop settle;
    // Gives late requests another half second. The event loop has to run during that time, because
    // it delivers newConnection on this thread.
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(connections, 0);
}

// Chromium's own rendering of a page, read back by poppler: text positions and images.
struct Printed {
    QString bbox;        // pdftotext -bbox output
    QString imageList;   // pdfimages -list output
};

Printed printed(ui::WebView& view, const fs::path& dir)
{
    const QString pdf = QString::fromStdString((dir / "page.pdf").string());
    QEventLoop loop;
    bool done = false;
    // The loop is the context object of the connection, so the connection ends with this function
    // and the lambda cannot run once its locals are gone.
    QObject::connect(view.Engine()->page(), &QWebEnginePage::pdfPrintingFinished, &loop, [&](const QString&, bool ok) {
        done = ok;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // Only starts the printing; the signal connected above reports the end, so the connection has
    // to be made first.
    view.Engine()->page()->printToPdf(pdf);
    loop.exec();
    // If printing fails, the function still returns, with whatever the two programs print for the
    // missing file.
    EXPECT_TRUE(done);
    Printed out;
    QProcess p;
    // The last argument sends the result to standard output, where it is read without a further
    // file.
    p.start("pdftotext", {"-bbox", pdf, "-"});
    p.waitForFinished(30000);
    out.bbox = QString::fromUtf8(p.readAllStandardOutput());
    p.start("pdfimages", {"-list", pdf});
    p.waitForFinished(30000);
    out.imageList = QString::fromUtf8(p.readAllStandardOutput());
    return out;
}

// Returns the box of the first word that matches exactly, in PDF points with y growing downwards,
// or a null rectangle if the word is not on the page.
QRectF wordBox(const QString& bbox, const QString& word)
{
    static const QRegularExpression re(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
    for (auto it = re.globalMatch(bbox); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(5) == word)
            return QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    }
    return {};
}

TEST(WebView, CssLayoutImageAndTableAreRendered)
{
    const fs::path dir = testsupport::makeTempDir("web");
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(QString::fromStdString((dir / "red.png").string())));
    // Each label is a single word without spaces, because pdftotext lists word by word and
    // wordBox() compares whole words.
    const QString page = writePage(dir, "layout.html", R"(<html><head><style>
        body { font-family: sans-serif; }
        .row { display: flex; justify-content: space-between; width: 600px; }
        .grid { display: grid; grid-template-columns: 100px 100px; grid-template-rows: 40px 40px; }
        td { padding: 4px; border: 1px solid black; }
        </style></head><body>
        <div class="row"><span>FlexLeft</span><span>FlexRight</span></div>
        <div class="grid"><div>GridA</div><div>GridB</div><div>GridC</div><div>GridD</div></div>
        <img src="red.png" width="40" height="30">
        <table><tr><td>CellOne</td><td>CellTwo</td></tr><tr><td>CellThree</td><td>CellFour</td></tr></table>
        </body></html>)");
    ui::WebView view;
    view.resize(800, 600);
    ASSERT_TRUE(load(view, page)) << view.Error().toStdString();
    const Printed out = printed(view, dir);

    const QRectF left = wordBox(out.bbox, "FlexLeft"), right = wordBox(out.bbox, "FlexRight");
    // A missing word gives a null rectangle, whose zeros would make the comparisons below
    // misleading.
    ASSERT_FALSE(left.isNull()) << out.bbox.toStdString();
    ASSERT_FALSE(right.isNull());
    EXPECT_NEAR(left.top(), right.top(), 1.0);        // one line
    // The limit is well under 450 because the gap is what the two words leave of that width.
    EXPECT_GT(right.left() - left.right(), 250.0);    // pushed to the ends of 600 px (450 pt)

    const QRectF a = wordBox(out.bbox, "GridA"), b = wordBox(out.bbox, "GridB"), c = wordBox(out.bbox, "GridC");
    EXPECT_NEAR(a.top(), b.top(), 1.0);
    // A CSS pixel is 1/96 inch and a point 1/72, so 100 px are 75 pt and 40 px are 30 pt.
    EXPECT_NEAR(b.left() - a.left(), 75.0, 2.0);      // 100 px columns
    EXPECT_NEAR(c.top() - a.top(), 30.0, 2.0);        // 40 px rows
    EXPECT_NEAR(c.left(), a.left(), 1.0);

    const QRectF one = wordBox(out.bbox, "CellOne"), two = wordBox(out.bbox, "CellTwo"),
                 three = wordBox(out.bbox, "CellThree");
    EXPECT_NEAR(one.top(), two.top(), 1.0);
    // The second table row starts below the end of the first one's text.
    EXPECT_GT(three.top(), one.bottom());
    EXPECT_NEAR(three.left(), one.left(), 1.0);

    // The image is in the output at its size.
    EXPECT_TRUE(out.imageList.contains(QRegularExpression("\\n\\s*1\\s+\\d+\\s+image\\s+40\\s+30\\b")))
        << out.imageList.toStdString();
}

TEST(WebView, AnEngineThatCannotStartIsShownAndReported)
{
    const struct {
        const char* what;
        const char* helper;
        bool root;
        // A part of the message that names the cause, so the rest of the wording may change.
        const char* error;
    } cases[] = {
        {"helper program missing", "/nonexistent/QtWebEngineProcess", false, "helper program"},
        {"root with the sandbox on", nullptr, true, "root"},
    };
    for (const auto& c : cases) {
        if (c.root && geteuid() != 0)
            continue;   // only an administrator's run can see this one
        testsupport::ScopedEnv helper("QTWEBENGINEPROCESS_PATH", c.helper);
        testsupport::ScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", nullptr);
        // Built after the environment variables are set, and destroyed before they are restored at
        // the end of the row.
        ui::WebView view;
        QString reported;
        view.OnError = [&](const QString& text) { reported = text; };
        view.Navigate("/nonexistent/a.html");
        // No event loop has run since Navigate, so the error must be reported from within that
        // call. The page does not exist either, but the message has to name the engine's problem.
        EXPECT_TRUE(reported.contains(c.error)) << c.what << ": " << reported.toStdString();
        EXPECT_EQ(view.Error(), reported) << c.what;
        EXPECT_EQ(view.Engine(), nullptr) << c.what;
        auto* label = view.findChild<QLabel*>("webError");
        ASSERT_NE(label, nullptr);
        // The view itself is never shown, so isVisible() would be false in any case; isVisibleTo()
        // tells whether the label would appear along with it.
        EXPECT_TRUE(label->isVisibleTo(&view)) << c.what;
        EXPECT_EQ(label->text(), reported) << c.what;
    }
}

}  // namespace
