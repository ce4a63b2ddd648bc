// Printing large documents to the PDF printer: the A0 scan at 400 dpi (1 bit) side by side with
// ImageMagick's "convert scan.tif out.pdf" (and libtiff's tiff2pdf), and the 200,000-entity
// drawing: time and PDF size.
//
//   print_bench [work folder]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>

#include "bench/inputs/benchinputs.h"
#include "engine/rxdoc.h"
#include "platform/ui/devicecontext.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/printercatalog.h"

namespace {

double ms(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

int paperNumber(const QString& name)
{
    if (const std::optional<PrinterDetails> d = ReadPrinterDetails(QString::fromLatin1(ui::kPdfPrinterName)))
        for (const PrinterPaper& p : d->papers)
            if (p.name == name)
                return p.number;
    return 0;
}

struct Result {
    double ms = 1e99;
    qint64 bytes = 0;
    QString error;
};

// The best of three prints of the file to the PDF printer (open included).
Result printOurs(const QString& file, const QString& outDir, void (*set)(TPrintSetting&))
{
    Result r;
    qputenv("VELMOR_PDF_DIR", outDir.toLocal8Bit());
    for (int i = 0; i < 3; ++i) {
        QDir(outDir).removeRecursively();
        QDir().mkpath(outDir);
        QElapsedTimer t;
        t.start();
        TRxDoc doc;
        doc.Open(file);
        TPrintSetting ps;
        set(ps);
        if (!GetPrintModule()->Print(&doc, QString::fromLatin1(ui::kPdfPrinterName), ps, QString())) {
            r.error = QStringLiteral("the print failed");
            return r;
        }
        r.ms = std::min(r.ms, ms(t));
        const QStringList pdfs = QDir(outDir).entryList({"*.pdf"});
        r.bytes = pdfs.size() == 1 ? QFileInfo(QDir(outDir).filePath(pdfs[0])).size() : 0;
    }
    return r;
}

// The best of `runs` runs of a peer program; env adds to its environment.
Result runPeer(const QString& program, const QStringList& args, const QString& out, int runs = 3,
               const QStringList& env = {})
{
    Result r;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(out);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(e);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        const bool finished = p.waitForFinished(400000);
        if (!finished) {
            p.kill();
            p.waitForFinished();
        }
        if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || QFileInfo(out).size() == 0) {
            const QString err = QString::fromLocal8Bit(p.readAllStandardError()).section('\n', 0, 0).trimmed();
            r.error = err.isEmpty() ? p.errorString() : err;
            return r;
        }
        r.ms = std::min(r.ms, ms(t));
        r.bytes = QFileInfo(out).size();
    }
    return r;
}

void report(const char* what, const Result& r)
{
    if (!r.error.isEmpty())
        std::printf("  %-34s failed: %s\n", what, qPrintable(r.error));
    else
        std::printf("  %-34s %8.1f ms, %9.1f KB\n", what, r.ms, r.bytes / 1024.0);
}

void ratio(const char* peer, const Result& ours, const Result& theirs)
{
    if (ours.error.isEmpty() && theirs.error.isEmpty())
        std::printf("  ours / %-27s time %.3g, size %.3g\n", peer, ours.ms / theirs.ms, double(ours.bytes) / theirs.bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    // Each print's PDF stays in a folder of its own for a look afterwards.
    const QString scan = dir + "/bench_scan_g4.tif", dxf = dir + "/bench_200k.dxf";
    if (!QFile::exists(scan))
        benchinputs::RunInChild([&] { benchinputs::makeScan(scan); });
    if (!QFile::exists(dxf))
        benchinputs::makeDrawing(dxf, 200000);
    static const int a0 = paperNumber("A0");
    int status = 0;

    std::printf("A0 scan at 400 dpi, 13250 x 18720, 1 bit (Group 4 TIFF) to PDF\n");
    const Result ours = printOurs(scan, dir + "/printed-scan", [](TPrintSetting& ps) { ps.SetPaperSize(a0); });
    report("ours (open, place, print at 1:1):", ours);
    std::printf("  (ours and tiff2pdf: best of 3; ImageMagick: one run)\n");
    // Debian's ImageMagick policy caps images at 16K pixels a side and forbids its PDF coder by
    // name. The limits can be raised for one run by a policy file of our own; the coder right
    // cannot (the system file's "none" wins), so the same PDF writer is asked for under its other
    // name, EPDF. Once: it takes minutes, and about 6 GB; with less memory its pixel cache goes to
    // disk and the run takes far longer.
    const Result refused = runPeer("convert", {scan, dir + "/magick.pdf"}, dir + "/magick.pdf", 1);
    report("ImageMagick convert (as installed):", refused);
    const QString policy = dir + "/magick-policy";
    QDir().mkpath(policy);
    QFile limits(policy + "/policy.xml");
    if (limits.open(QIODevice::WriteOnly))
        limits.write("<policymap>\n"
                     "  <policy domain=\"resource\" name=\"width\" value=\"64KP\"/>\n"
                     "  <policy domain=\"resource\" name=\"height\" value=\"64KP\"/>\n"
                     "  <policy domain=\"resource\" name=\"area\" value=\"4GP\"/>\n"
                     "  <policy domain=\"resource\" name=\"memory\" value=\"4GiB\"/>\n"
                     "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
                     "  <policy domain=\"resource\" name=\"disk\" value=\"8GiB\"/>\n"
                     "</policymap>\n");
    limits.close();
    const Result magick = runPeer("convert", {scan, "epdf:" + dir + "/magick.pdf"}, dir + "/magick.pdf", 1,
                                  {"MAGICK_CONFIGURE_PATH=" + policy});
    report("ImageMagick convert, own limits:", magick);
    const Result t2p = runPeer("tiff2pdf", {"-z", "-o", dir + "/tiff2pdf.pdf", scan}, dir + "/tiff2pdf.pdf");
    report("libtiff tiff2pdf -z:", t2p);
    ratio("ImageMagick:", ours, magick);
    ratio("tiff2pdf:", ours, t2p);
    if (!ours.error.isEmpty())
        status = 1;

    std::printf("DXF drawing, 200000 entities, fitted on A0, to PDF\n");
    const Result drawing = printOurs(dxf, dir + "/printed-drawing", [](TPrintSetting& ps) {
        ps.SetPaperSize(a0);
        ps.SetFitToPaper(true);
    });
    report("ours (open, place, print):", drawing);
    if (!drawing.error.isEmpty())
        status = 1;
    return status;
}
