// Group 4 coding, read back by independent decoders: libtiff for the coder itself, poppler
// for the 1-bit images put into Qt's PDF files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <random>
#include <tiffio.h>

#include "engine/g4encoder.h"
#include "engine/pdfg4images.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

// A 1-bit image (index 0 black) from ink(x, y).
template <class Ink>
QImage monoImage(int w, int h, Ink ink)
{
    QImage im(w, h, QImage::Format_Mono);
    im.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Index 1 is white, so the image starts blank and the loop only has to set ink.
    im.fill(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (ink(x, y))
                im.setPixel(x, y, 0);
    return im;
}

// Judges by colour and not by the stored bit, so images whose colour tables assign black to
// opposite bits can be compared.
bool isInk(const QImage& im, int x, int y) { return qGray(im.pixel(x, y)) < 128; }

// Where two images differ, as "x,y"; "" when they hold the same ink.
std::string firstDifference(const QImage& a, const QImage& b)
{
    // Comparing sizes first keeps pixel() within both images. A null image from a failed decode
    // shows up here as size 0x0.
    if (a.size() != b.size())
        return QStringLiteral("size %1x%2 against %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height()).toStdString();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (isInk(a, x, y) != isInk(b, x, y))
                return QStringLiteral("%1,%2").arg(x).arg(y).toStdString();
    return {};
}

// libtiff's reading of a Group 4 stream (min-is-white: a set bit is black).
QImage decodeWithLibtiff(const QByteArray& g4, int w, int h, const QString& file)
{
    // Wraps the coded bytes in a TIFF container and reads that file back. The tags must describe
    // the stream exactly, as the raw strip carries neither width nor height.
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "w");
    // EXPECT is used because ASSERT cannot return from a function with a result; the explicit null
    // check then leaves.
    EXPECT_TRUE(t);
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip spans the whole image, because the stream is a single run of rows, each coded
    // against its predecessor.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(h));
    // The raw write bypasses libtiff's own coder, so the strip holds exactly the bytes under test.
    TIFFWriteRawStrip(t, 0, const_cast<char*>(g4.constData()), g4.size());
    // Closing writes the directory, without which the file could not be reopened for reading.
    TIFFClose(t);
    t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    EXPECT_TRUE(t);
    if (!t)
        return {};
    QImage out(w, h, QImage::Format_Mono);
    // Bit 1 is black here, matching min-is-white, so decoded rows can go straight into the scan
    // lines. Format_Mono puts the leftmost pixel in the high bit, as libtiff delivers it.
    out.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    bool ok = true;
    // Rows are read in order and reading stops at the first failure, since later rows depend on
    // earlier ones.
    for (int y = 0; y < h && ok; ++y)
        ok = TIFFReadScanline(t, out.scanLine(y), std::uint32_t(y), 0) == 1;
    TIFFClose(t);
    EXPECT_TRUE(ok) << "libtiff could not decode the stream";
    return out;
}

// One picture to code: its size and a predicate telling which pixels are ink. Predicates may hold
// references to the noise buffers, which therefore have to outlive the cases.
struct CodeCase {
    const char* what;
    int w, h;
    std::function<bool(int, int)> ink;
};

TEST(G4, DecodesToTheSameInk)
{
    // The buffers draw from one generator in turn, so adding or reordering draws changes the
    // pictures after that point.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> noise(3000 * 40), sparse(3000 * 40);
    for (auto& v : noise)
        v = rng() & 1;
    // About one pixel in 50 is ink, so a row of 3000 holds around 60 dots between long white runs.
    for (auto& v : sparse)
        v = rng() % 50 == 0;
    // Text-like: rows that mostly repeat the row above, so pass and vertical modes are taken.
    std::vector<std::uint8_t> text(2000 * 60);
    // Row 0 comes from the pattern alone: bars 7 pixels wide with gaps of 14. Below it, a pixel
    // copies the one above about 11 times in 12 and otherwise takes the pattern.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 2000; ++x)
            text[std::size_t(y * 2000 + x)] = y > 0 && rng() % 12 != 0 ? text[std::size_t((y - 1) * 2000 + x)]
                                                                        : ((x / 7 + y / 5) % 3 == 0);
    // The longest make-up code stands for 2560 pixels, so longer runs must repeat it. In the
    // 9000-wide case, odd rows have a black run of 7997 = 3 * 2560 + 256 + 61, and even rows start
    // with a white run of 2561.
    const CodeCase cases[] = {
        {"all white", 100, 5, [](int, int) { return false; }},
        {"all black", 100, 5, [](int, int) { return true; }},
        {"one pixel wide", 1, 9, [](int, int y) { return y % 2 == 0; }},
        {"alternating pixels", 65, 6, [](int x, int y) { return (x + y) % 2 == 0; }},
        {"noise", 3000, 40, [&](int x, int y) { return noise[std::size_t(y * 3000 + x)] != 0; }},
        {"sparse noise", 3000, 40, [&](int x, int y) { return sparse[std::size_t(y * 3000 + x)] != 0; }},
        {"text-like", 2000, 60, [&](int x, int y) { return text[std::size_t(y * 2000 + x)] != 0; }},
        {"runs beyond 2560, both colours", 9000, 4,
         [](int x, int y) { return y % 2 ? x >= 3 && x < 8000 : (x >= 2561 && x < 2561 + 64 * 28) || x == 8999; }},
        // Row y: a white run of 64 (y % 41) + y, then a black run of 64 ((7 y) % 41) + 63 - y, so
        // every make-up and terminating code of both colours comes up.
        {"every run length code", 6000, 64,
         [](int x, int y) {
             // Row 2 has 64 * 2 + 2 = 130 white pixels, then 64 * 14 + 61 = 957 black ones. As 7
             // and 41 share no factor, black also meets each multiple from 0 to 40. Together the
             // runs reach at most 64 * 80 + 63 = 5183, so they fit the width of 6000.
             const int white = 64 * (y % 41) + y, black = 64 * ((7 * y) % 41) + 63 - y;
             return x >= white && x < white + black;
         }},
        {"steps of 1 to 4 pixels", 400, 30, [](int x, int y) { return x >= 100 + (y % 9) * (y % 5); }},
        {"ink at the row end", 13, 3, [](int x, int) { return x == 12; }},
    };
    const auto dir = testsupport::makeTempDir("g4");
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage src = monoImage(c.w, c.h, c.ink);
        // Each case overwrites the same file, which works because the decoder closes it before
        // returning.
        const QImage back = decodeWithLibtiff(rx::EncodeG4(src), c.w, c.h, fx::path(dir, "back.tif"));
        EXPECT_EQ(firstDifference(src, back), "");
    }
}

TEST(G4, TakesEitherInkBitAndRowsWithPadding)
{
    // The same ink as bits of 1 in rows of 12 bytes, as bits of 0, and as an LSB-first image.
    const int w = 70, h = 9, bpl = 12;
    const QImage src = monoImage(w, h, [](int x, int y) { return (x * 3 + y * 5) % 7 < 2; });
    // 70 pixels need 9 bytes, leaving 3 bytes of padding per row. The padding starts as blank in
    // each polarity: 0 where ink is 1, and 1 where ink is 0.
    std::vector<uchar> ones(std::size_t(bpl * h), 0), zeros(std::size_t(bpl * h), 0xFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (isInk(src, x, y)) {
                // The leftmost pixel is the high bit: x = 10 lands in byte 1 as 0x20.
                ones[std::size_t(y * bpl + x / 8)] |= uchar(0x80 >> (x % 8));
                zeros[std::size_t(y * bpl + x / 8)] &= uchar(~(0x80 >> (x % 8)));
            }
    QImage lsb = src.convertToFormat(QImage::Format_MonoLSB);
    // Swapping the colours and then inverting the bits cancel out to the eye, but ink is now
    // stored as 1 instead of 0. Doing only one of them would turn the picture into its negative.
    lsb.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    lsb.invertPixels();
    const auto dir = testsupport::makeTempDir("g4ink");
    const QString file = fx::path(dir, "back.tif");
    EXPECT_EQ(firstDifference(src, decodeWithLibtiff(rx::EncodeG4(ones.data(), w, h, bpl, 1), w, h, file)), "");
    EXPECT_EQ(firstDifference(src, decodeWithLibtiff(rx::EncodeG4(zeros.data(), w, h, bpl, 0), w, h, file)), "");
    EXPECT_EQ(firstDifference(src, decodeWithLibtiff(rx::EncodeG4(lsb), w, h, file)), "");
}

TEST(G4, BandsFedOneByOneCodeAsTheWholeImage)
{
    // Bands of uneven heights, coded bytes taken after each: the same stream as the whole
    // image at once, and it reads back as the image.
    const int w = 203, h = 61;
    const QImage src = monoImage(w, h, [](int x, int y) { return ((x / 5) ^ (y / 3)) % 3 == 0 || x == y; });
    const QByteArray whole = rx::EncodeG4(src);
    // The coder is told the width and ink bit but no height; the rows fed to it decide that.
    rx::G4Encoder coder(w, rx::G4InkBit(src));
    QByteArray banded;
    // The heights run 1, 5, 9, 4, 8, 12, 7, 11, which makes 57 rows, and the next band of 6 is cut
    // to the remaining 4.
    for (int y = 0, band = 1; y < h; y += band, band = band % 9 + 4) {
        const int rows = std::min(band, h - y);
        coder.addRows(src.constScanLine(y), rows, src.bytesPerLine());
        // Taking bytes between bands must not pad or drop a partly filled byte, or the joined
        // pieces would differ from the whole.
        banded += coder.takeBytes();
    }
    // finish() hands over the closing bytes, so it comes after the last band and its result must
    // be appended too.
    banded += coder.finish();
    // Equality also demands that the last row of a band remains the reference for the first row of
    // the next.
    EXPECT_EQ(banded, whole);
    const auto dir = testsupport::makeTempDir("g4bands");
    EXPECT_EQ(firstDifference(src, decodeWithLibtiff(banded, w, h, fx::path(dir, "back.tif"))), "");
    EXPECT_ANY_THROW(rx::G4Encoder(0, 1));
}

TEST(G4, RefusesWhatIsNoImage)
{
    // The four bytes suffice for one row of 8 pixels, so each call below breaks a single
    // condition.
    const uchar row[4] = {};
    EXPECT_ANY_THROW(rx::EncodeG4(row, 0, 1, 4, 1));
    EXPECT_ANY_THROW(rx::EncodeG4(row, 8, 0, 4, 1));
    // 40 pixels need 5 bytes, one more than the stride of 4.
    EXPECT_ANY_THROW(rx::EncodeG4(row, 40, 1, 4, 1));   // rows shorter than the width
    EXPECT_ANY_THROW(rx::EncodeG4(nullptr, 8, 1, 4, 1));
    EXPECT_ANY_THROW(rx::EncodeG4(QImage(8, 8, QImage::Format_RGB32)));
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Waits at most a minute. Neither a timeout nor a program that fails to start is reported
    // here; the caller sees missing output and its own checks fail.
    p.waitForFinished(60000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// "width height colour bpc enc" of each image, from pdfimages.
QStringList listImages(const QString& pdf)
{
    QStringList out;
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n');
    // The first two lines are the column titles and the rule beneath them.
    for (const QString& l : lines.mid(2)) {
        const QStringList f = l.simplified().split(' ');
        // Skips the empty piece after the last newline and keeps the indexes up to f[8] in range.
        // Column 6, the component count, is left out.
        if (f.size() > 8)
            out << QStringList{f[3], f[4], f[5], f[7], f[8]}.join(' ');
    }
    return out;
}

// Holds a fresh directory and the two pictures, and can write the same document repeatedly with
// different PdfG4Images objects. Members initialise in declaration order, so dir has to stay ahead
// of file, which is built from it.
struct PdfJob {
    std::filesystem::path dir = testsupport::makeTempDir("g4pdf");
    QString file = fx::path(dir, "out.pdf");
    QImage noise = monoImage(333, 201, [](int x, int y) { return (x * 7919 + y * 104729) % 11 < 4; });
    QImage frame = monoImage(120, 90, [](int x, int y) { return x < 10 || y < 10 || x >= 110 || y >= 80; });

    // Page 1: the noise and a colour image beside it; page 2: the frame at 1 to 3 inches.
    void write(rx::PdfG4Images& g4)
    {
        QPdfWriter pdf(file);
        // Resolution and margins are set before the painter starts, so page 1 already has its
        // origin at the paper's corner and 300 units to the inch.
        pdf.setResolution(300);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&pdf);
        // The target has the picture's own size, one image pixel per device unit.
        g4.Draw(p, QRectF(100, 100, 333, 201), noise);
        p.drawImage(QPointF(600, 100), fx::boxImage(40, 40, QRect(5, 5, 10, 10)));
        pdf.newPage();
        // Scales 120 x 90 pixels fivefold to 600 x 450 units, which is 2 by 1.5 inches.
        g4.Draw(p, QRectF(300, 300, 600, 450), frame);
        // Ending the painter completes the PDF on disk, which Finish() then works on.
        p.end();
    }
};

TEST(PdfG4, ImagesGoInAsGroup4AndReadBackExactly)
{
    PdfJob job;
    rx::PdfG4Images g4;
    job.write(g4);
    EXPECT_TRUE(g4.Pending());
    // Finish() rewrites the closed file by path, so it has to follow write(); afterwards nothing
    // is pending.
    g4.Finish(job.file);
    EXPECT_FALSE(g4.Pending());
    // The colour image went through the painter directly and stays a JPEG. Its place in the middle
    // is why the frame is extracted as img-002 and not img-001.
    EXPECT_EQ(listImages(job.file).join(" | ").toStdString(), "333 201 gray 1 ccitt | 40 40 rgb 8 jpeg | 120 90 gray 1 ccitt");
    run("pdfimages", {"-png", job.file, fx::path(job.dir, "img")});
    EXPECT_EQ(firstDifference(job.noise, QImage(fx::path(job.dir, "img-000.png"))), "");
    EXPECT_EQ(firstDifference(job.frame, QImage(fx::path(job.dir, "img-002.png"))), "");
    // Page 2 at 30 dpi: the frame's ink stands from 30 to 90 pixels across and 30 to 75 down.
    run("pdftoppm", {"-f", "2", "-l", "2", "-r", "30", "-gray", "-png", job.file, fx::path(job.dir, "page")});
    const QImage page(fx::path(job.dir, "page-2.png"));
    // A null image would make the pixel checks below meaningless, so the test stops here if
    // rendering failed.
    ASSERT_FALSE(page.isNull());
    // Two frame pixels make one page pixel at this resolution, so the bars of 10 are 5 wide: the
    // left one covers 30 to 35 across, the bottom one 70 to 75 down. The limits 100 and 200 leave
    // room for smoothing.
    EXPECT_LT(qGray(page.pixel(31, 50)), 100);    // left bar
    EXPECT_LT(qGray(page.pixel(60, 73)), 100);    // bottom bar
    EXPECT_GT(qGray(page.pixel(60, 50)), 200);    // inside
    EXPECT_GT(qGray(page.pixel(20, 50)), 200);    // left of it
    EXPECT_GT(qGray(page.pixel(95, 50)), 200);    // right of it
}

TEST(PdfG4, AFileThatCannotBeCompletedIsLeftAsItWas)
{
    PdfJob job;
    rx::PdfG4Images g4;
    job.write(g4);
    QFile f(job.file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Taken before any Finish(), so these are the bytes as the PDF writer left them, the base for
    // each kind of damage.
    const QByteArray asWritten = f.readAll();
    f.close();
    struct Damage {
        const char* what;
        std::function<QByteArray(QByteArray)> damage;
    };
    // The replacements keep the length, so the offsets in the file stay valid and only the altered
    // keyword or height differs.
    const Damage damages[] = {
        {"no cross-reference table", [](QByteArray d) { return d.replace("startxref", "startxreg"); }},
        {"cut short", [](QByteArray d) { return d.left(d.size() / 2); }},
        {"the stand-in gone", [](QByteArray d) { return d.replace("/Width 64\n/Height 1\n", "/Width 64\n/Height 2\n"); }},
        {"empty", [](QByteArray) { return QByteArray(); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        const QByteArray damaged = d.damage(asWritten);
        // Each round needs its own object with pending images. write() must come before
        // writeFile(), because it overwrites the same path with an intact document.
        rx::PdfG4Images again;
        job.write(again);
        fx::writeFile(job.file, damaged);
        EXPECT_ANY_THROW(again.Finish(job.file));
        // A failed Finish() drops the pending images too, so the object does not carry them into
        // another file.
        EXPECT_FALSE(again.Pending());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compares every byte with the damaged input, which shows that the failure left no partial
        // output behind.
        EXPECT_EQ(f.readAll(), damaged);
        // Closing lets the next round reopen f and rewrite the file.
        f.close();
    }
    // The document itself is intact here; only the path passed to Finish() names no existing file.
    EXPECT_ANY_THROW({
        rx::PdfG4Images g;
        job.write(g);
        g.Finish(job.file + ".missing");
    });
}

}  // namespace
