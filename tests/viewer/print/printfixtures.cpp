/*
 * Writes scans and drawings whose lines lie at known places, and measures printed PDFs by running
 * poppler's command line tools on them. The writers place ink by exact pixel or drawing unit and
 * throw when they cannot create their file. The readers go through run() and turn a failed tool
 * into an empty or -1 result instead of an exception, so a test sees it as a wrong value.
 * findLines renders a region to an image file beside the PDF, counts its dark pixels and lets
 * darkest() find the line in each direction.
 */
#include "printfixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>
#include <tiffio.h>

namespace pfx {

QString path(const std::filesystem::path& dir, const char* name)
{
    return QString::fromStdString((dir / name).string());
}

QString run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // and a timeout end the same way.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

void writeLinedScan(const QString& file)
{
    QImage img(600, 300, QImage::Format_Mono);
    // Index 0 is white and 1 is black, so fill(0) below gives a blank page and setPixel with 1
    // puts ink on it.
    img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    img.fill(0);
    for (int y = 0; y < 300; ++y)
        for (int x = 150; x <= 153; ++x)
            img.setPixel(x, y, 1);
    for (int y = 200; y <= 203; ++y)
        for (int x = 0; x < 600; ++x)
            img.setPixel(x, y, 1);
    // 300 dots per inch divided by 0.0254 metres per inch is 11811 dots per metre.
    img.setDotsPerMeterX(11811);
    img.setDotsPerMeterY(11811);
    if (!img.save(file, "PNG"))
        throw std::runtime_error("cannot write the scan");
}

namespace {

// A 1-bit G4 TIFF; ink(page, y, row) sets the black pixels of a row (bit 7 of byte 0 is x 0).
template <class Ink>
void writeMonoTiff(const QString& file, int w, int h, double dpi, int pages, Ink ink)
{
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "w");
    if (!t)
        throw std::runtime_error("cannot write the TIFF");
    // One bit per pixel, rounded up to whole bytes: a width of 300 takes 38 bytes, with 4 bits
    // left over at the end.
    std::vector<unsigned char> row(std::size_t((w + 7) / 8));
    for (int page = 0; page < pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        // A 0 bit means white here, so a cleared row is blank paper and the bits set by ink are
        // black.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, page, pages);
        for (int y = 0; y < h; ++y) {
            // The buffer is reused and setBits only adds bits; without clearing it, a horizontal
            // line would go on down the rest of the page.
            std::fill(row.begin(), row.end(), 0);
            ink(page, y, row.data());
            TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
        }
        // This ends the page. The next one starts with no tags of its own, which is why they are
        // set inside the loop.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// The range leaves out to: setBits(row, 30, 34) sets the last two bits of byte 3 and the first two
// of byte 4. The caller keeps to within the row.
void setBits(unsigned char* row, int from, int to)
{
    for (int x = from; x < to; ++x)
        row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
}

}  // namespace

void writePagedTiff(const QString& file, int pages)
{
    writeMonoTiff(file, 300, 300, 300, pages, [](int page, int, unsigned char* row) {
        // Page 0 has its line at pixels 30 to 33, page 1 at 60 to 63. The line stays inside the
        // 300 pixels up to page index 8, where it covers 270 to 273.
        setBits(row, 30 * (page + 1), 30 * (page + 1) + 4);
    });
}

void writeA0Scan(const QString& file)
{
    // At 400 dpi, 13250 x 18720 pixels make 841.4 x 1188.7 mm.
    writeMonoTiff(file, 13250, 18720, 400, 1, [](int, int y, unsigned char* row) {
        setBits(row, 800, 804);
        if (y >= 1000 && y < 1004)
            setBits(row, 0, 13250);
    });
}

void writeLinedDrawing(const QString& file)
{
    auto line = [](double x1, double y1, double x2, double y2) {
        // DXF alternates a group code line with a value line: 8 is the layer, 10 and 20 the start
        // point, 11 and 21 the end point.
        return QStringLiteral("0\nLINE\n8\n0\n10\n%1\n20\n%2\n11\n%3\n21\n%4\n").arg(x1).arg(y1).arg(x2).arg(y2);
    };
    QString s = QStringLiteral("0\nSECTION\n2\nENTITIES\n");
    s += line(0, 0, 40, 0) + line(40, 0, 40, 20) + line(40, 20, 0, 20) + line(0, 20, 0, 0);
    s += line(10, 0, 10, 20) + line(0, 5, 40, 5);
    // The text starts at (22, 12) with height 3, clear of the crossing at (10, 5) that the tests
    // search for.
    s += QStringLiteral("0\nTEXT\n8\n0\n10\n22\n20\n12\n40\n3\n1\nVelmor\n");
    s += QStringLiteral("0\nENDSEC\n0\nEOF\n");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(s.toLatin1()) != s.size())
        throw std::runtime_error("cannot write the drawing");
}

QSizeF pageSizePoints(const QString& pdf, int page)
{
    // With a page range, pdfinfo puts the page number into its size line, which the pattern below
    // relies on.
    const QString info = run("pdfinfo", {"-f", QString::number(page), "-l", QString::number(page), pdf});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Page\\s+%1 size:\\s+([0-9.]+) x ([0-9.]+)").arg(page)).match(info);
    return m.hasMatch() ? QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()) : QSizeF();
}

int pageCount(const QString& pdf)
{
    const QRegularExpressionMatch m = QRegularExpression("Pages:\\s+(\\d+)").match(run("pdfinfo", {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QList<int> imageBits(const QString& pdf)
{
    QList<int> bits;
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n');
    // The first two lines are the column headings and a rule. Column 7, counted from 0, holds the
    // bits per component; the blank last line has too few columns and drops out.
    for (const QString& l : lines.mid(2)) {
        const QStringList cols = l.simplified().split(' ');
        if (cols.size() > 7)
            bits << cols[7].toInt();
    }
    return bits;
}

namespace {

// Centre of the columns whose dark count is at least half the most.
double darkest(const std::vector<int>& counts)
{
    // The counts must not be empty, as the result of max_element is read at once; findLines leaves
    // earlier when there is no image.
    const int most = *std::max_element(counts.begin(), counts.end());
    if (most == 0)
        return -1;
    double sum = 0;
    int n = 0;
    // With counts 0, 10, 10, 4, 0 the columns 1 and 2 pass, their mean is 1.5, and the added half
    // gives 2.0, the edge between the two pixels.
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] * 2 >= most) {
            sum += double(i);
            ++n;
        }
    return sum / n + 0.5;
}

}  // namespace

LineAt findLines(const QString& pdf, int page, double x0Mm, double y0Mm, double wMm, double hMm, int dpi)
{
    const auto px = [dpi](double mm) { return QString::number(std::lround(mm / 25.4 * dpi)); };
    const QString base = pdf + QStringLiteral(".crop");
    // Smoothing is off so that thin lines keep hard edges for the threshold below, and -singlefile
    // keeps the page number out of the output name.
    run("pdftoppm", {"-r", QString::number(dpi), "-f", QString::number(page), "-l", QString::number(page), "-x",
                     px(x0Mm), "-y", px(y0Mm), "-W", px(wMm), "-H", px(hMm), "-aa", "no", "-aaVector", "no",
                     "-gray", "-singlefile", pdf, base});
    const QImage img(base + ".pgm");
    // The image is already in memory, and removing the file keeps a later failed rendering from
    // picking up this one.
    QFile::remove(base + ".pgm");
    if (img.isNull())
        return {};
    std::vector<int> cols(std::size_t(img.width())), rows(std::size_t(img.height()));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                ++cols[std::size_t(x)];
                ++rows[std::size_t(y)];
            }
    const double cx = darkest(cols), cy = darkest(rows);
    // The region began at a whole pixel, so its origin is worked out from that pixel and not from
    // the millimetres asked for: 12.3 mm at 300 dpi is pixel 145, which is 12.277 mm.
    const double x0 = std::lround(x0Mm / 25.4 * dpi) * 25.4 / dpi, y0 = std::lround(y0Mm / 25.4 * dpi) * 25.4 / dpi;
    return {cx < 0 ? -1 : x0 + cx * 25.4 / dpi, cy < 0 ? -1 : y0 + cy * 25.4 / dpi};
}

}  // namespace pfx
