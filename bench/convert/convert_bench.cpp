// Conversion beside ImageMagick's convert on the same inputs and outputs: 20 A4 scans at 300 dpi
// (1 bit, Group 4) to one PDF each, the A0 scan to a 1-bit PNG, the 10000 x 10000 JPEG to a
// 24-bit TIFF (LZW on both sides); the 200,000-entity drawing to PDF and SVG (ours only). Each
// side runs in a child process of its own, so its peak memory is its own; outputs are checked
// by pdfinfo, tiffinfo and identify.
//
// Debian's ImageMagick policy caps images at 128 megapixels and 256 MiB and refuses the "PDF"
// coder by name: the run points MAGICK_CONFIGURE_PATH at a policy in the work folder that lifts
// the resource caps, and asks for PDF by the coder's other name, "EPDF:" (the same PDF writer).
//
//   convert_bench [work folder] [case] [rounds]
// case: scans, a0, jpeg or dxf (all when none is given); rounds: that many alternations of
// ours and ImageMagick on each case, reported as median and worst (the machine is noisy).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "bench/inputs/benchinputs.h"
#include "engine/rxconverter.h"
#include "engine/rxdoc.h"

namespace {

struct Run {
    double ms = 0;
    double cpuMs = 0;   // user and system time of all its threads
    double peakMiB = 0;
    qint64 bytes = 0;
    bool ok = false;
};

// fn in a child process: wall time and the child's peak memory.
Run inChild(const std::function<bool()>& fn)
{
    Run r;
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const bool ok = fn();
        std::fflush(stdout);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid)
        return r;
    r.ms = t.nsecsElapsed() / 1e6;
    r.peakMiB = use.ru_maxrss / 1024.0;
    r.cpuMs = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

bool runProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

qint64 sizeOf(const QStringList& files)
{
    qint64 n = 0;
    for (const QString& f : files)
        n += QFileInfo(f).size();
    return n;
}

// An A4 page at 300 dpi, 1 bit, Group 4: lines of "words" as a text page would have.
void makeA4Scan(const QString& file, unsigned seed)
{
    constexpr int w = 2480, h = 3508;
    TIFF* tif = benchinputs::OpenFaxTiff(file, w, h, 300.0f, h);
    if (!tif)
        return;
    std::mt19937 rnd(seed);
    std::vector<uchar> line(std::size_t(w + 7) / 8);
    std::vector<std::pair<int, int>> words;
    for (int y = 0; y < h; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const int inLine = (y - 300) % 60;
        if (y >= 300 && y < h - 300 && inLine == 0) {
            words.clear();
            for (int x = 250; x < w - 250;) {
                const int len = 30 + int(rnd() % 160);
                words.emplace_back(x, std::min(x + len, w - 250));
                x += len + 25;
            }
        }
        if (y >= 300 && y < h - 300 && inLine < 32)
            for (const auto& [x0, x1] : words)
                for (int x = x0; x < x1; ++x)
                    if ((x * 7 + y * 3 + int(seed)) % 11 < 6)
                        line[std::size_t(x >> 3)] |= uchar(0x80 >> (x & 7));
        TIFFWriteScanline(tif, line.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
}

void writePolicy(const QString& dir)
{
    QFile f(dir + "/policy.xml");
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write("<policymap>\n"
            "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"map\" value=\"8GiB\"/>\n"
            "  <policy domain=\"resource\" name=\"width\" value=\"128KP\"/>\n"
            "  <policy domain=\"resource\" name=\"height\" value=\"128KP\"/>\n"
            "  <policy domain=\"resource\" name=\"area\" value=\"4GP\"/>\n"
            "  <policy domain=\"resource\" name=\"disk\" value=\"16GiB\"/>\n"
            "</policymap>\n");
}

void report(const char* who, const Run& r)
{
    if (!r.ok)
        std::printf("  %-22s failed\n", who);
    else
        std::printf("  %-22s %9.1f ms  cpu %9.1f ms  peak %7.1f MiB  output %9.1f KB\n", who, r.ms, r.cpuMs,
                    r.peakMiB, r.bytes / 1024.0);
}

// Ours and ImageMagick alternated `rounds` times; each side's median run (by time) and the
// worst of each, and the time ratio of each round. False when ours failed in any round.
bool sideBySide(int rounds, const std::function<bool()>& oursFn, const QStringList& oursOut,
                const std::function<bool()>& peerFn, const QStringList& peerOut)
{
    std::vector<Run> ours, peer;
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(inChild(oursFn));
        ours.back().bytes = sizeOf(oursOut);
        peer.push_back(inChild(peerFn));
        peer.back().bytes = sizeOf(peerOut);
        if (rounds > 1 && ours.back().ok && peer.back().ok) {
            ratios.push_back(ours.back().ms / peer.back().ms);
            std::printf("  round %d: ours %.1f ms, ImageMagick %.1f ms, ratio %.3f\n", i + 1, ours.back().ms,
                        peer.back().ms, ratios.back());
        }
    }
    auto byTime = [](std::vector<Run> runs) {
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
        return std::pair{runs[runs.size() / 2], runs.back()};
    };
    const bool allOk = std::all_of(ours.begin(), ours.end(), [](const Run& r) { return r.ok; });
    const auto [oursMedian, oursWorst] = byTime(ours);
    const auto [peerMedian, peerWorst] = byTime(peer);
    const Run o = allOk ? oursMedian : Run{}, m = peerMedian;
    report(rounds > 1 ? "ours (median):" : "ours:", o);
    report(rounds > 1 ? "ImageMagick (median):" : "ImageMagick convert:", m);
    if (o.ok && m.ok)
        std::printf("  ours / ImageMagick:    time %.3f, peak memory %.2f, size %.2f\n", o.ms / m.ms,
                    o.peakMiB / m.peakMiB, double(o.bytes) / double(m.bytes));
    if (rounds > 1 && !ratios.empty())
        std::printf("  worst: ours %.1f ms, ImageMagick %.1f ms, round ratio %.3f\n", oursWorst.ms, peerWorst.ms,
                    *std::max_element(ratios.begin(), ratios.end()));
    return allOk;
}

// The conversion as the convert module asks for it: the document's own size at its resolution.
bool convertOurs(const QString& in, const QString& out, const char* format, int bits, bool allPages)
{
    try {
        TRxDoc doc;
        doc.Open(in);
        TRxConverter conv;
        conv.SetUsePenTable(1);
        const int w = int(doc.Width()), h = int(doc.Height()), dpi = doc.DPI();
        if (allPages)
            conv.RasterFileMP(out, &doc, format, w, h, bits, 0xFFFFFF, dpi, 0, 0, 0, 0, 0);
        else
            conv.RasterFileFit(out, &doc, format, w, h, bits, 0xFFFFFF, dpi);
        return true;
    } catch (const std::exception& e) {
        std::printf("  ours: %s\n", e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const int rounds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 99) : 1;
    if (!only.isEmpty() && !QStringList{"scans", "a0", "jpeg", "dxf"}.contains(only)) {
        std::fprintf(stderr, "Unknown case %s: scans, a0, jpeg or dxf.\n", argv[2]);
        return 2;
    }
    auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    const benchinputs::Files inputs = benchinputs::Ensure(dir);
    writePolicy(dir);
    qputenv("MAGICK_CONFIGURE_PATH", dir.toLocal8Bit());
    int status = 0;

    if (wanted("scans")) {
        QStringList scans, oursPdf, peerPdf;
        for (int i = 0; i < 20; ++i) {
            scans << dir + QStringLiteral("/a4_%1.tif").arg(i);
            oursPdf << dir + QStringLiteral("/ours_a4_%1.pdf").arg(i);
            peerPdf << dir + QStringLiteral("/magick_a4_%1.pdf").arg(i);
            if (!QFile::exists(scans.back()))
                makeA4Scan(scans.back(), unsigned(i + 1));
        }
        std::printf("20 A4 scans, 300 dpi, 1 bit (Group 4 TIFF, %.0f KB together), one PDF each\n",
                    sizeOf(scans) / 1024.0);
        const bool ok = sideBySide(
            rounds,
            [&] {
                for (int i = 0; i < 20; ++i)
                    if (!convertOurs(scans[i], oursPdf[i], "Acrobat PDF", 1, true))
                        return false;
                return true;
            },
            oursPdf,
            [&] {
                for (int i = 0; i < 20; ++i)
                    if (!runProgram("convert", {scans[i], "EPDF:" + peerPdf[i]}))
                        return false;
                return true;
            },
            peerPdf);
        const QString info = output("pdfinfo", {oursPdf[0]});
        std::printf("  pdfinfo of ours: %s; pdfimages: %s\n",
                    qPrintable(info.section("Page size:", 1).section('\n', 0, 0).simplified()),
                    qPrintable(output("pdfimages", {"-list", oursPdf[0]}).section('\n', 2, 2).simplified()));
        status |= ok && info.contains("Page size") ? 0 : 1;
    }

    if (wanted("a0")) {
        std::printf("A0 scan, 13250 x 18720, 400 dpi, 1 bit, to a 1-bit PNG\n");
        const QString oursPng = dir + "/ours_a0.png", peerPng = dir + "/magick_a0.png";
        const bool ok = sideBySide(
            rounds, [&] { return convertOurs(inputs.scan, oursPng, "Portable Network Graphics Format", 1, false); },
            {oursPng}, [&] { return runProgram("convert", {inputs.scan, "-depth", "1", "PNG:" + peerPng}); },
            {peerPng});
        const QString png = output("identify", {oursPng}).simplified();
        std::printf("  identify of ours: %s\n", qPrintable(png.section(' ', 1, 4)));
        status |= ok && png.contains("13250x18720") ? 0 : 1;
    }

    if (wanted("jpeg")) {
        std::printf("JPEG 10000 x 10000 to a 24-bit TIFF (LZW)\n");
        const QString oursTif = dir + "/ours_colour.tif", peerTif = dir + "/magick_colour.tif";
        const bool ok = sideBySide(
            rounds, [&] { return convertOurs(inputs.colour, oursTif, "Tagged Image File Format", 24, false); },
            {oursTif}, [&] { return runProgram("convert", {inputs.colour, "-compress", "lzw", peerTif}); },
            {peerTif});
        const QString tiff = output("tiffinfo", {oursTif});
        std::printf("  tiffinfo of ours: %s, %s, %s\n",
                    qPrintable(tiff.section("Image Width:", 1).section('\n', 0, 0).simplified()),
                    qPrintable(tiff.section("Bits/Sample:", 1).section('\n', 0, 0).simplified()),
                    qPrintable(tiff.section("Compression Scheme:", 1).section('\n', 0, 0).simplified()));
        status |= ok && tiff.contains("Image Width: 10000") ? 0 : 1;
    }

    if (wanted("dxf")) {
        std::printf("DXF drawing, 200000 entities, to PDF and SVG\n");
        for (const auto& [format, ext] :
             {std::pair{"Acrobat PDF", "pdf"}, std::pair{"Scalable Vector Graphics", "svg"}}) {
            const QString out = dir + "/ours_drawing." + ext;
            Run r = inChild([&, format = format] {
                try {
                    TRxDoc doc;
                    doc.Open(inputs.drawing);
                    TRxConverter conv;
                    conv.SetUsePenTable(1);
                    if (QByteArray(format) == "Acrobat PDF")
                        conv.VectorSaveTransform(out, &doc, format, 25.4, 1.0, 0.0);
                    else
                        conv.VectorSave(out, &doc, format);
                    return true;
                } catch (const std::exception& e) {
                    std::printf("  ours: %s\n", e.what());
                    return false;
                }
            });
            r.bytes = QFileInfo(out).size();
            report(ext, r);
            status |= r.ok ? 0 : 1;
        }
        std::printf("  pdfinfo of the drawing: %s\n",
                    qPrintable(output("pdfinfo", {dir + "/ours_drawing.pdf"})
                                   .section("Page size:", 1)
                                   .section('\n', 0, 0)
                                   .simplified()));
    }
    return status;
}
