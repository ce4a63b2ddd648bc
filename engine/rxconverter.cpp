#include "engine/rxconverter.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#include <tiffio.h>
#include <zlib.h>

#include "engine/g4encoder.h"
#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxengine.h"
#include "engine/rxrender.h"
#include "engine/tifflzw.h"

using namespace rx;

namespace {

// Pages are drawn in bands of this many dots, so no output needs a canvas of its full size.
constexpr qint64 kBandPixels = qint64(1) << 23;
// Beyond this an output would take hours to draw (a drawing at full size at print resolution).
constexpr int kMaxSide = 1 << 20;
constexpr qint64 kMaxOutputPixels = qint64(1) << 32;
// Formats written from one whole image (not TIFF) hold at most this many bytes of it.
constexpr qint64 kMaxImageBytes = (qint64(1) << 31) - 1;
constexpr int kPdfResolution = 1200;

enum class Out { Tiff, Bmp, Jpeg, Png, Pdf, Svg, Plot };

Out rasterOut(const QString& format)
{
    const SaveFilter* f = rasterFilter(format);
    if (!f)
        fail(QStringLiteral("Unknown raster format %1.").arg(format));
    const QString ext = QLatin1String(f->extension);
    return ext == "tif" ? Out::Tiff : ext == "bmp" ? Out::Bmp : ext == "jpg" ? Out::Jpeg : ext == "png" ? Out::Png : Out::Pdf;
}

Out vectorOut(const QString& format)
{
    const SaveFilter* f = vectorFilter(format);
    if (!f)
        fail(QStringLiteral("Unknown vector format %1.").arg(format));
    const QString ext = QLatin1String(f->extension);
    return ext == "pdf" ? Out::Pdf : ext == "svg" ? Out::Svg : Out::Plot;
}

void checkSize(int w, int h)
{
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || qint64(w) * h > kMaxOutputPixels)
        fail(QStringLiteral("An image of %1 x %2 dots cannot be made.").arg(w).arg(h));
}

QImage canvas(int w, int h, COLORREF back)
{
    QImage img(w, h, QImage::Format_RGB32);
    if (img.isNull())
        fail(QStringLiteral("Not enough memory for an image of %1 x %2 dots.").arg(w).arg(h));
    img.fill(ui::ColorRefToQColor(back));
    return img;
}

// The standard 16 colours, for 4 bits a pixel.
QList<QRgb> palette16()
{
    QList<QRgb> p;
    for (int i = 0; i < 16; ++i) {
        const int v = (i & 8) ? 255 : 128;
        p << (i == 7 ? qRgb(192, 192, 192) : i == 8 ? qRgb(128, 128, 128)
              : qRgb((i & 4) ? v : 0, (i & 2) ? v : 0, (i & 1) ? v : 0));
    }
    return p;
}

// A colour cube of 6 x 6 x 6 and 40 further greys: one table for every band of a page.
QList<QRgb> palette256()
{
    QList<QRgb> p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p << qRgb(r * 51, g * 51, b * 51);
    for (int i = 0; i < 40; ++i) {
        const int v = 6 + i * 245 / 39;
        p << qRgb(v, v, v);
    }
    return p;
}

// A page of one band gets the colours it has at 8 bits; a page of several bands one shared table.
QImage toDepth(const QImage& img, int bits, bool banded)
{
    QImage out;
    switch (bits) {
    case 1:
        out = img.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::AvoidDither);
        break;
    case 4:
        out = img.convertToFormat(QImage::Format_Indexed8, palette16(), Qt::ThresholdDither);
        break;
    case 8:
        out = banded ? img.convertToFormat(QImage::Format_Indexed8, palette256(), Qt::ThresholdDither)
                     : img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        break;
    case 24:
        out = img.convertToFormat(QImage::Format_RGB888);
        break;
    default:
        fail(QStringLiteral("%1 bits a pixel cannot be written.").arg(bits));
    }
    if (out.isNull())
        fail(QStringLiteral("Not enough memory to convert the image."));
    return out;
}

void checkFile(const QString& file)
{
    if (file.isEmpty())
        fail(QStringLiteral("No file name was given."));
}

struct Job {
    TRxDoc& doc;
    int mono;
    int usePenTable;

    RenderOptions options(COLORREF back, double pxPerMm) const
    {
        RenderOptions o;
        o.background = back;
        o.mono = mono != 0;
        o.monoColor = 0;
        o.usePenTable = usePenTable != 0;
        o.penPixelsPerMm = pxPerMm;
        return o;
    }

    double unitsPerMm() const { return doc.IsVector() ? doc.vector()->unitsPerMm : doc.DPI() / 25.4; }

    // Active page: fitted and centred into w x h, or at the caller's transform.
    QTransform transform(int w, int h, double rot, double fileL, double fileT, double sx, double sy) const
    {
        if (sx == 0 || sy == 0) {
            double rw, rh;
            doc.GetRotatedExtents(rot, rw, rh);
            const double s = std::min(w / rw, h / rh);
            return doc.ViewTransform(rot, (w - rw * s) / 2, (h - rh * s) / 2, 0, 0, s, s);
        }
        return doc.ViewTransform(rot, 0, 0, fileL, fileT, sx, sy);
    }

    // The page's decoded pixels when a paint would copy them unchanged: an opaque colour or
    // grey raster page at its own size, neither turned nor moved (pens, the mono option and
    // the background act on 1-bit pages or transparent pixels only). Null otherwise.
    const QImage* asDecoded(const QTransform& t, int w, int h) const
    {
        const RasterPyramid* pyr = doc.raster();
        if (!pyr || pyr->isMono() || pyr->size() != QSize(w, h) || t != QTransform())
            return nullptr;
        const QImage& base = pyr->base();
        const QImage::Format f = base.format();
        return f == QImage::Format_RGB888 || f == QImage::Format_RGB32 || f == QImage::Format_Grayscale8 ? &base
                                                                                                          : nullptr;
    }

    // The page drawn band by band, top to bottom; each band goes to `sink` in `bits` a pixel
    // with its first row. At 24 bits a page taken as decoded goes out in its own rows, unpainted.
    template <class Sink>
    void bands(const QTransform& t, int w, int h, COLORREF back, int bits, Sink&& sink) const
    {
        checkSize(w, h);
        const int rows = int(std::clamp<qint64>(kBandPixels / w, 1, h));
        if (const QImage* base = bits == 24 ? asDecoded(t, w, h) : nullptr) {
            for (int y = 0; y < h; y += rows) {
                // The rows where they are: a band that does not own them (the page outlives it).
                const int n = std::min(rows, h - y);
                const QImage part(base->constScanLine(y), w, n, base->bytesPerLine(), base->format());
                sink(base->format() == QImage::Format_RGB888 ? part : toDepth(part, 24, true), y);
            }
            return;
        }
        const bool banded = rows < h;
        const RenderOptions o = options(back, unitsPerMm() * std::sqrt(std::fabs(t.determinant())));
        // One canvas for every band (the last may be shorter): no fresh memory for each band.
        QImage band;
        for (int y = 0; y < h; y += rows) {
            if (band.height() != std::min(rows, h - y))
                band = canvas(w, std::min(rows, h - y), back);
            else
                band.fill(ui::ColorRefToQColor(back));
            {
                QPainter p(&band);
                render(p, doc, t * QTransform::fromTranslate(0, -y), band.rect(), o);
            }
            sink(toDepth(band, bits, banded), y);
        }
    }
};

void setDpi(QImage& img, int dpi)
{
    if (dpi > 0) {
        const int dpm = int(std::lround(dpi / 0.0254));
        img.setDotsPerMeterX(dpm);
        img.setDotsPerMeterY(dpm);
    }
}

void writeQt(const QString& file, const QImage& img, const char* format)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Could not write %1: %2").arg(file, out.errorString()));
    QImageWriter w(&out, format);
    if (QByteArray(format) == "jpeg")
        w.setQuality(90);
    if (!w.write(img) || !out.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(file, w.errorString()));
}

// A page stored in the source as Group 4 fax data that the output takes unchanged.
struct FaxPage {
    QByteArray data;
    int w = 0, h = 0;
};

// A page of one whole image, put together from its bands (formats that take whole images).
class PageImage {
public:
    // Refused before anything is drawn when the whole image would not fit.
    PageImage(int w, int h, int bits)
    {
        const qint64 lineBytes = (qint64(w) * (bits == 4 ? 8 : bits) + 31) / 32 * 4;
        if (lineBytes * h > kMaxImageBytes)
            fail(QStringLiteral("An image of %1 x %2 dots is too large for this format.").arg(w).arg(h));
    }
    void band(const QImage& rows, int y, int h)
    {
        if (y == 0) {
            img_ = QImage(rows.width(), h, rows.format());
            if (img_.isNull())
                fail(QStringLiteral("Not enough memory for an image of %1 x %2 dots.").arg(rows.width()).arg(h));
            img_.setColorTable(rows.colorTable());
        }
        const qsizetype n = std::min(rows.bytesPerLine(), img_.bytesPerLine());
        for (int r = 0; r < rows.height(); ++r)
            std::memcpy(img_.scanLine(y + r), rows.constScanLine(r), std::size_t(n));
    }
    QImage take(int dpi)
    {
        setDpi(img_, dpi);
        return std::move(img_);
    }

private:
    QImage img_;
};

// Pages go out one by one, each band by band: a page is written and dropped before the next
// is drawn, so a long document converts in the memory of one page (TIFF: of one band). Nothing
// reaches the target until finish().
class PageWriter {
public:
    virtual ~PageWriter() = default;
    // Rows of a page h dots high, starting at row y; y 0 begins a page.
    virtual void band(const QImage& rows, int y, int h) = 0;
    // A page taken over as stored; false when this writer cannot.
    virtual bool fax(const FaxPage&) { return false; }
    virtual void finish() = 0;
};

// 24-bit TIFF pages are coded in worker threads, a piece of whole strips of about this many
// bytes at a time.
constexpr qint64 kRgbPieceBytes = qint64(1) << 20;

// Strips of rps rows of a 24-bit page coded as the page's fields say (LZW after the horizontal
// predictor): rows [first, first + count) of `rows`, and where each strip lies.
struct CodedStrips {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<std::size_t, std::size_t>> strips;   // offset, length
};

CodedStrips codeRgbStrips(const QImage& rows, int first, int count, int rps)
{
    const std::size_t rowBytes = 3 * std::size_t(rows.width());
    CodedStrips out;
    out.bytes.reserve(rowBytes * std::size_t(count) / 2);
    TiffLzwCoder coder;
    for (int y = 0; y < count; y += rps) {
        const std::size_t at = out.bytes.size();
        coder.codeStrip(rows.constScanLine(first + y), std::min(rps, count - y), rowBytes, rows.bytesPerLine(), 3,
                        out.bytes);
        out.strips.emplace_back(at, out.bytes.size() - at);
    }
    return out;
}

// The strips of a 24-bit page, coded in worker threads while the next rows are drawn, written
// in order. A piece of rows that two bands share is copied; any other is coded where it lies.
class RgbStrips {
public:
    RgbStrips(TIFF* t, int w, int h, int rowsPerStrip)
        : t_(t), w_(w), h_(h), rps_(rowsPerStrip),
          pieceRows_(rps_ * int(std::max<qint64>(1, kRgbPieceBytes / (qint64(rps_) * 3 * w)))),
          workers_(std::clamp(int(std::thread::hardware_concurrency()), 1, 8))
    {
    }
    // The page's next rows, RGB888; false when libtiff refused a strip.
    bool add(const QImage& rows)
    {
        for (int r = 0; r < rows.height();) {
            const int piece = std::min(pieceRows_, h_ - queued_);
            const int avail = rows.height() - r;
            if (held_ == 0 && avail >= piece) {
                if (!code(rows, r, piece))
                    return false;
                r += piece;
                continue;
            }
            if (held_ == 0) {
                carry_ = QImage(w_, piece, QImage::Format_RGB888);
                if (carry_.isNull())
                    fail(QStringLiteral("Not enough memory for an image of %1 x %2 dots.").arg(w_).arg(piece));
            }
            const int n = std::min(piece - held_, avail);
            for (int k = 0; k < n; ++k)
                std::memcpy(carry_.scanLine(held_ + k), rows.constScanLine(r + k), 3 * std::size_t(w_));
            held_ += n;
            r += n;
            if (held_ == piece) {
                held_ = 0;
                if (!code(std::exchange(carry_, QImage()), 0, piece))
                    return false;
            }
        }
        return true;
    }

    // Every strip written; false when libtiff refused one.
    bool finish()
    {
        bool ok = queued_ == h_;
        while (!coding_.empty())
            ok = writeFirst() && ok;
        return ok && written_ == TIFFNumberOfStrips(t_);
    }

private:
    // At most one piece a worker in flight: the oldest is written before another starts.
    bool code(QImage rows, int first, int count)
    {
        if (int(coding_.size()) >= workers_ && !writeFirst())
            return false;
        auto piece = [rows = std::move(rows), first, count, rps = rps_] {
            return codeRgbStrips(rows, first, count, rps);
        };
        try {
            coding_.push_back(std::async(std::launch::async, piece));
        } catch (const std::system_error&) {
            coding_.push_back(std::async(std::launch::deferred, piece));   // no thread to be had: coded when written
        }
        queued_ += count;
        return true;
    }

    bool writeFirst()
    {
        const CodedStrips c = coding_.front().get();
        coding_.pop_front();
        for (const auto& [offset, length] : c.strips)
            if (TIFFWriteRawStrip(t_, written_++, const_cast<uint8_t*>(c.bytes.data() + offset), tmsize_t(length)) < 0)
                return false;
        return true;
    }

    TIFF* t_;
    int w_, h_, rps_, pieceRows_, workers_;
    int queued_ = 0, held_ = 0;
    uint32_t written_ = 0;
    QImage carry_;
    std::deque<std::future<CodedStrips>> coding_;   // of std::async: dropping one waits for its piece
};

class TiffPages final : public PageWriter {
public:
    TiffPages(const QString& file, int pages, int dpi, int bits)
        : file_(file), part_(file + QStringLiteral(".partial")), pages_(pages), dpi_(dpi), bits_(bits)
    {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        t_ = TIFFOpen(QFile::encodeName(part_).constData(), "w");
        if (!t_)
            fail(QStringLiteral("Could not write %1.").arg(file));
    }
    ~TiffPages() override
    {
        rgb_.reset();
        if (t_) {
            TIFFClose(t_);
            QFile::remove(part_);
        }
    }
    void band(const QImage& rows, int y, int h) override
    {
        const bool last = y + rows.height() == h;
        if ((y == 0 && !beginPage(rows, h)) || !writeRows(rows, y) || (last && !endPage()))
            fail(QStringLiteral("Could not write %1.").arg(file_));
        if (last)
            ++written_;
    }
    void finish() override
    {
        TIFFClose(t_);
        t_ = nullptr;
        if (std::rename(QFile::encodeName(part_).constData(), QFile::encodeName(file_).constData()) != 0) {
            QFile::remove(part_);
            fail(QStringLiteral("Could not write %1.").arg(file_));
        }
    }

private:
    bool beginPage(const QImage& img, int h)
    {
        const int w = img.width();
        TIFFSetField(t_, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t_, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t_, TIFFTAG_XRESOLUTION, float(dpi_ > 0 ? dpi_ : 96));
        TIFFSetField(t_, TIFFTAG_YRESOLUTION, float(dpi_ > 0 ? dpi_ : 96));
        TIFFSetField(t_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (pages_ > 1) {
            TIFFSetField(t_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t_, TIFFTAG_PAGENUMBER, uint16_t(written_), uint16_t(pages_));
        }
        if (img.format() == QImage::Format_Mono) {
            // Black is 1: min-is-white, as fax coding expects.
            blackIsZero_ = qGray(img.color(0)) < qGray(img.color(1));
            TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(t_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        } else if (img.format() == QImage::Format_Indexed8) {
            // 16 colours are stored 4 bits a pixel, two pixels a byte.
            const int depth = bits_ == 4 ? 4 : 8;
            const std::size_t entries = std::size_t(1) << depth;
            std::vector<uint16_t> r(entries), g(entries), b(entries);
            for (int c = 0; c < img.colorCount() && std::size_t(c) < entries; ++c) {
                r[std::size_t(c)] = uint16_t(qRed(img.color(c)) * 257);
                g[std::size_t(c)] = uint16_t(qGreen(img.color(c)) * 257);
                b[std::size_t(c)] = uint16_t(qBlue(img.color(c)) * 257);
            }
            TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, depth);
            TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(t_, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
            TIFFSetField(t_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t_, 0));
        } else {
            TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            // Differences to the left pixel: photographs pack about half as large.
            TIFFSetField(t_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            const uint32_t rows = TIFFDefaultStripSize(t_, 0);
            TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, rows);
            rgb_ = std::make_unique<RgbStrips>(t_, w, h, int(rows));
        }
        return true;
    }

    bool endPage()
    {
        const bool coded = !rgb_ || rgb_->finish();
        rgb_.reset();
        return coded && TIFFWriteDirectory(t_);
    }

    bool writeRows(const QImage& img, int y0)
    {
        if (rgb_)
            return rgb_->add(img);
        const int w = img.width();
        bool ok = true;
        for (int y = 0; y < img.height() && ok; ++y) {
            const uchar* s = img.constScanLine(y);
            if (img.format() == QImage::Format_Mono) {
                row_.assign(s, s + (w + 7) / 8);
                if (blackIsZero_)
                    for (uint8_t& b : row_)
                        b = uint8_t(~b);
            } else if (img.format() == QImage::Format_Indexed8 && bits_ == 4) {
                row_.assign(std::size_t(w + 1) / 2, 0);
                for (int x = 0; x < w; ++x)
                    row_[std::size_t(x / 2)] |= uint8_t((s[x] & 0x0F) << ((x & 1) ? 0 : 4));
            } else {
                row_.assign(s, s + w);
            }
            ok = TIFFWriteScanline(t_, row_.data(), uint32_t(y0 + y), 0) >= 0;
        }
        return ok;
    }

    QString file_, part_;
    int pages_, dpi_, bits_;
    int written_ = 0;
    bool blackIsZero_ = false;
    std::vector<uint8_t> row_;
    TIFF* t_ = nullptr;
    std::unique_ptr<RgbStrips> rgb_;   // the 24-bit page being written
};

void applyPdfSettings(QPdfWriter& pdf, const QString& title)
{
    const EngineSettings s = engineSettings();
    pdf.setTitle(s.pdfTitle.isEmpty() ? title : s.pdfTitle);
    pdf.setCreator(QStringLiteral("Velmor document engine"));
    if (s.pdfA)
        pdf.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
}

// 1-bit pages stay 1-bit; greys and colours are stored losslessly unless the source itself was
// a JPEG (nothing is gained by storing its artefacts without loss).
class PdfPages final : public PageWriter {
public:
    PdfPages(const QString& file, int dpi, const QString& title, bool lossy)
        : file_(file), out_(file), res_(dpi > 0 ? dpi : 96), lossy_(lossy)
    {
        if (!out_.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Could not write %1: %2").arg(file, out_.errorString()));
        pdf_ = std::make_unique<QPdfWriter>(&out_);
        applyPdfSettings(*pdf_, title);
        pdf_->setResolution(res_);
        pdf_->setPageMargins(QMarginsF(0, 0, 0, 0));
    }
    ~PdfPages() override
    {
        if (p_.isActive())
            p_.end();
    }
    void band(const QImage& rows, int y, int h) override
    {
        if (y == 0)
            page_.emplace(rows.width(), h, rows.depth());
        page_->band(rows, y, h);
        if (y + rows.height() == h)
            add(page_->take(0));
    }
    void finish() override
    {
        p_.end();
        pdf_.reset();
        if (!out_.commit())
            fail(QStringLiteral("Could not write %1: %2").arg(file_, out_.errorString()));
    }

private:
    void add(const QImage& img)
    {
        pdf_->setPageSize(QPageSize(QSizeF(img.width() * 72.0 / res_, img.height() * 72.0 / res_), QPageSize::Point));
        if (!p_.isActive() ? !p_.begin(pdf_.get()) : !pdf_->newPage())
            fail(QStringLiteral("Could not write %1.").arg(file_));
        p_.setRenderHint(QPainter::LosslessImageRendering, !lossy_);
        const QRectF target(0, 0, img.width(), img.height());
        if (img.format() == QImage::Format_Mono) {
            p_.setPen(Qt::black);
            p_.drawImage(target, inkIsZero(img));
        } else {
            p_.drawImage(target, img);
        }
    }

    QString file_;
    QSaveFile out_;
    int res_;
    bool lossy_;
    std::unique_ptr<QPdfWriter> pdf_;
    QPainter p_;
    std::optional<PageImage> page_;
};

// The active page's own Group 4 data when it is written exactly as stored: a 1-bit TIFF page of
// one strip, fax-coded min-is-white, top row first, at the output's size. Nothing otherwise.
std::optional<FaxPage> storedFaxPage(TRxDoc& doc, int w, int h)
{
    const QString suffix = QFileInfo(doc.LocalName()).suffix().toLower();
    if (suffix != QLatin1String("tif") && suffix != QLatin1String("tiff"))
        return std::nullopt;
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(QFile::encodeName(doc.LocalName()).constData(), "rm");
    if (!t)
        return std::nullopt;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> close(t, TIFFClose);
    if (doc.ActivePage() > 0xFFFF || !TIFFSetDirectory(t, tdir_t(std::max(0, doc.ActivePage()))) || TIFFIsTiled(t) ||
        TIFFNumberOfStrips(t) != 1)
        return std::nullopt;
    uint32_t tw = 0, th = 0, options = 0;
    uint16_t compression = 0, bits = 0, spp = 1, photometric = 0, fill = 1, orientation = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_GROUP4OPTIONS, &options);
    if (compression != COMPRESSION_CCITTFAX4 || bits != 1 || spp != 1 || photometric != PHOTOMETRIC_MINISWHITE ||
        fill != FILLORDER_MSB2LSB || orientation != ORIENTATION_TOPLEFT || (options & GROUP4OPT_UNCOMPRESSED) ||
        tw != uint32_t(w) || th != uint32_t(h))
        return std::nullopt;
    // Fax data is at most a few bytes a row more than the rows themselves.
    const tmsize_t size = TIFFRawStripSize(t, 0);
    if (size <= 0 || size > qint64(th) * (tw / 8 + 16) + 4096)
        return std::nullopt;
    FaxPage page{QByteArray(qsizetype(size), Qt::Uninitialized), w, h};
    if (TIFFReadRawStrip(t, 0, page.data.data(), size) != size)
        return std::nullopt;
    return page;
}

// PDF of image pages written as they come: each page is one image, streamed band by band
// in Group 4 (1-bit pages) or through Flate (8-bit pages with their colour table, 24-bit as
// RGB), or the source's own Group 4 data. The file is complete only after finish().
class PdfRaster final : public PageWriter {
public:
    PdfRaster(const QString& file, int dpi, const QString& title)
        : file_(file), out_(file), res_(dpi > 0 ? dpi : 96), title_(title)
    {
        if (!out_.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Could not write %1: %2").arg(file, out_.errorString()));
        write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
        offsets_.resize(3);   // 1 catalog, 2 pages, 3 information
    }
    ~PdfRaster() override
    {
        if (zOpen_)
            deflateEnd(&z_);
    }

    void band(const QImage& rows, int y, int h) override
    {
        if (y == 0)
            beginImage(rows, h);
        const int w = rows.width();
        const bool last = y + rows.height() == h;
        if (fax_) {
            fax_->addRows(rows.constBits(), rows.height(), rows.bytesPerLine());
            write(fax_->takeBytes());
            if (last) {
                write(fax_->finish());
                fax_.reset();
                endImage(w, h);
            }
            return;
        }
        const qsizetype n = rows.format() == QImage::Format_Indexed8 ? w : 3 * qsizetype(w);
        for (int r = 0; r < rows.height(); ++r)
            deflateBytes(rows.constScanLine(r), std::size_t(n), Z_NO_FLUSH);
        if (last) {
            deflateBytes(nullptr, 0, Z_FINISH);
            deflateEnd(&z_);
            zOpen_ = false;
            endImage(w, h);
        }
    }

    bool fax(const FaxPage& page) override
    {
        image_ = newObject();
        write(QStringLiteral("<< /Type /XObject /Subtype /Image /Width %1 /Height %2 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %1 /Rows %2 "
                             ">> /Length %3 >>\nstream\n")
                  .arg(page.w)
                  .arg(page.h)
                  .arg(page.data.size())
                  .toLatin1());
        write(page.data);
        write("\nendstream\nendobj\n");
        endPage(page.w, page.h);
        return true;
    }

    void finish() override
    {
        offsets_[0] = out_.pos();
        write("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
        offsets_[1] = out_.pos();
        QByteArray kids;
        for (int p : pages_)
            kids += QByteArray::number(p) + " 0 R ";
        write("2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages_.size()) +
              " >>\nendobj\n");
        offsets_[2] = out_.pos();
        const EngineSettings s = engineSettings();
        write("3 0 obj\n<< /Title " + pdfText(s.pdfTitle.isEmpty() ? title_ : s.pdfTitle) +
              " /Creator (Velmor document engine) >>\nendobj\n");
        const qint64 xref = out_.pos();
        write("xref\n0 " + QByteArray::number(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        for (qint64 o : offsets_)
            write(QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n");
        write("trailer\n<< /Size " + QByteArray::number(offsets_.size() + 1) + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
              QByteArray::number(xref) + "\n%%EOF\n");
        if (!out_.commit())
            fail(QStringLiteral("Could not write %1: %2").arg(file_, out_.errorString()));
    }

private:
    // UTF-16 with its byte-order mark, in hex: any title is safe in it.
    static QByteArray pdfText(const QString& s)
    {
        QByteArray hex = "<FEFF";
        for (QChar c : s)
            hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
        return hex + ">";
    }

    void write(const QByteArray& bytes)
    {
        if (out_.write(bytes) != bytes.size())
            fail(QStringLiteral("Could not write %1: %2").arg(file_, out_.errorString()));
    }

    int newObject()
    {
        offsets_.push_back(out_.pos());
        const int n = int(offsets_.size());
        write(QByteArray::number(n) + " 0 obj\n");
        return n;
    }

    void beginImage(const QImage& rows, int h)
    {
        if (rows.format() == QImage::Format_Mono) {
            // 1-bit pages in Group 4, coded as the bands come.
            fax_ = std::make_unique<G4Encoder>(rows.width(), G4InkBit(rows));
            image_ = newObject();
            write("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(rows.width()) + " /Height " +
                  QByteArray::number(h) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                  "/DecodeParms << /K -1 /Columns " + QByteArray::number(rows.width()) + " /Rows " +
                  QByteArray::number(h) + " >> /Length " + QByteArray::number(image_ + 1) + " 0 R >>\nstream\n");
            streamStart_ = out_.pos();
            return;
        }
        QByteArray space = "/DeviceRGB /BitsPerComponent 8";
        if (rows.format() == QImage::Format_Indexed8) {
            QByteArray table;
            for (QRgb c : rows.colorTable())
                table += QByteArray::number(qRed(c) << 16 | qGreen(c) << 8 | qBlue(c), 16).rightJustified(6, '0');
            space = "[/Indexed /DeviceRGB " + QByteArray::number(std::max<qsizetype>(1, rows.colorCount()) - 1) + " <" +
                    table + ">] /BitsPerComponent 8";
        }
        image_ = newObject();
        write("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(rows.width()) + " /Height " +
              QByteArray::number(h) + " /ColorSpace " + space + " /Filter /FlateDecode /Length " +
              QByteArray::number(image_ + 1) + " 0 R >>\nstream\n");
        z_ = {};
        if (deflateInit(&z_, 6) != Z_OK)
            fail(QStringLiteral("Not enough memory to write %1.").arg(file_));
        zOpen_ = true;
        streamStart_ = out_.pos();
    }

    void deflateBytes(const uint8_t* data, std::size_t n, int flush)
    {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(n);
        int rc = Z_OK;
        do {
            z_.next_out = buffer_;
            z_.avail_out = sizeof buffer_;
            rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR)
                fail(QStringLiteral("Could not write %1.").arg(file_));
            write(QByteArray::fromRawData(reinterpret_cast<const char*>(buffer_), qsizetype(sizeof buffer_ - z_.avail_out)));
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

    void endImage(int w, int h)
    {
        const qint64 length = out_.pos() - streamStart_;
        write("\nendstream\nendobj\n");
        newObject();
        write(QByteArray::number(length) + "\nendobj\n");
        endPage(w, h);
    }

    // The content and page objects of the image just written, the page at the resolution's size.
    void endPage(int w, int h)
    {
        const QByteArray pw = QByteArray::number(w * 72.0 / res_, 'f', 4), ph = QByteArray::number(h * 72.0 / res_, 'f', 4);
        const QByteArray content = "q " + pw + " 0 0 " + ph + " 0 0 cm /Im Do Q\n";
        const int contentObject = newObject();
        write("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
        pages_.push_back(newObject());
        write("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pw + " " + ph + "] /Resources << /XObject << /Im " +
              QByteArray::number(image_) + " 0 R >> >> /Contents " + QByteArray::number(contentObject) +
              " 0 R >>\nendobj\n");
    }

    QString file_;
    QSaveFile out_;
    int res_;
    QString title_;
    std::vector<qint64> offsets_;
    std::vector<int> pages_;
    int image_ = 0;
    z_stream z_{};
    bool zOpen_ = false;
    qint64 streamStart_ = 0;
    Bytef buffer_[1 << 16];
    std::unique_ptr<G4Encoder> fax_;
};

// The active page in the depth asked for (JPEG has true colour only) into a format of one image.
void writeSinglePage(const QString& file, Out out, const Job& job, const QTransform& t, int w, int h, COLORREF back,
                     int bits, int dpi)
{
    const int depth = out == Out::Jpeg ? 24 : bits;
    PageImage page(w, h, depth);
    job.bands(t, w, h, back, depth, [&](const QImage& rows, int y) { page.band(rows, y, h); });
    writeQt(file, page.take(dpi), out == Out::Bmp ? "bmp" : out == Out::Jpeg ? "jpeg" : "png");
}

bool isJpegSource(TRxDoc& doc)
{
    const QString suffix = QFileInfo(doc.LocalName()).suffix().toLower();
    return suffix == "jpg" || suffix == "jpeg" || suffix == "jpe" || suffix == "jfif";
}

std::unique_ptr<PageWriter> pageWriter(const QString& file, Out out, int pages, int bits, int dpi, TRxDoc& doc)
{
    if (out == Out::Tiff)
        return std::make_unique<TiffPages>(file, pages, dpi, bits);
    const QString title = QFileInfo(doc.LocalName()).fileName();
    // Archive PDF and the lossy pages of JPEG sources go through Qt's PDF writer.
    if (engineSettings().pdfA || isJpegSource(doc))
        return std::make_unique<PdfPages>(file, dpi, title, isJpegSource(doc));
    return std::make_unique<PdfRaster>(file, dpi, title);
}

TRxDoc& openDoc(IRxDoc* d)
{
    TRxDoc& doc = rxDocOf(d);
    if (!doc.IsOpen())
        fail(QStringLiteral("No document is open."));
    return doc;
}

// The plot file: pen-up and pen-down paths in plotter units, Y up from the bottom of the page.
void writePlot(const QString& file, const TRxDoc& doc, const QTransform& t, double pageH, const RenderOptions& o)
{
    QByteArray s = "IN;";
    const VectorLayout& lay = doc.vector()->layouts[std::size_t(doc.ActiveLayoutIndex())];
    const auto& pens = doc.pens();
    const auto& layers = doc.layers();
    int current = -1;
    auto coord = [&](const QPointF& w) {
        const QPointF d = t.map(w);
        return QByteArray::number(std::lround(d.x())) + ',' + QByteArray::number(std::lround(pageH - d.y()));
    };
    auto path = [&](const QPointF* pts, std::size_t n, bool closed) {
        if (n == 0)
            return;
        s += "PU" + coord(pts[0]) + ";PD";
        for (std::size_t i = 1; i < n; ++i)
            s += (i > 1 ? "," : "") + coord(pts[i]);
        if (closed && n > 2)
            s += ',' + coord(pts[0]);
        if (n == 1)
            s += coord(pts[0]);
        s += ";";
    };
    std::vector<QPointF> arc;
    for (const Prim& e : lay.prims) {
        if (e.layer >= 0 && std::size_t(e.layer) < layers.size() && !layers[std::size_t(e.layer)].state)
            continue;
        const int no = o.mono ? 1 : (e.pen >= 0 && std::size_t(e.pen) < pens.size() ? pens[std::size_t(e.pen)].no : 1);
        if (no != current) {
            s += "SP" + QByteArray::number(no) + ";";
            current = no;
        }
        switch (e.type) {
        case Prim::Polyline:
        case Prim::Polygon:
        case Prim::Point: {
            // Separate segments and the rings of an area are paths of their own; an infinite
            // line has no end a plotter could reach.
            const QPointF* pts = lay.pts.data() + e.first;
            if (e.flags & Prim::Infinite)
                break;
            if (e.flags & Prim::Segments) {
                for (std::uint32_t k = 0; k + 1 < e.count; k += 2)
                    path(pts + k, 2, false);
            } else if (e.rings > 0) {
                std::uint32_t at = 0;
                for (std::uint32_t k = 0; k < e.rings && at < e.count; ++k) {
                    const std::uint32_t n = std::min(lay.ringSizes[e.ring0 + k], e.count - at);
                    path(pts + at, n, true);
                    at += n;
                }
            } else {
                path(pts, e.count, e.closed || e.type == Prim::Polygon);
            }
            break;
        }
        case Prim::Circle:
        case Prim::Arc: {
            double a0 = e.type == Prim::Arc ? e.a0 : 0, a1 = e.type == Prim::Arc ? e.a1 : 360;
            while (a1 <= a0)
                a1 += 360;
            const int n = std::clamp(int(std::ceil((a1 - a0) / 5)), 4, 72);
            arc.clear();
            for (int k = 0; k <= n; ++k) {
                const double a = (a0 + (a1 - a0) * k / n) * M_PI / 180;
                arc.emplace_back(e.cx + e.r * std::cos(a), e.cy + e.r * std::sin(a));
            }
            path(arc.data(), arc.size(), false);
            break;
        }
        case Prim::Text: {
            QByteArray text = lay.texts[e.extra].text.toLatin1();
            text.replace('\x03', ' ');
            s += "PU" + coord(QPointF(e.cx, e.cy)) + ";LB" + text + "\x03;";
            break;
        }
        case Prim::Image:
            break;
        }
    }
    s += "PU;SP0;";
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(s) != s.size() || !out.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(file, out.errorString()));
}

// Fitted (ScaleX or ScaleY 0) or at the transform; the active page, or every page when the
// format takes several.
void rasterFile(const Job& job, const QString& FileName, const QString& Format, int Width, int Height, int BitsPixel,
                std::int32_t BackColor, int DPI, double Rotation, double FileL, double FileT, double ScaleX,
                double ScaleY, bool allPages)
{
    TRxDoc& doc = job.doc;
    const Out out = rasterOut(Format);
    checkSize(Width, Height);
    const COLORREF back = COLORREF(BackColor) & 0xFFFFFF;
    if (out != Out::Tiff && out != Out::Pdf) {
        writeSinglePage(FileName, out, job, job.transform(Width, Height, Rotation, FileL, FileT, ScaleX, ScaleY), Width,
                        Height, back, BitsPixel, DPI);
        return;
    }
    const int active = doc.ActivePage();
    const int count = doc.Pages() < 0 ? 1 : doc.Pages();
    const bool multi = allPages && rasterFilter(Format)->multiPage;
    const int pages = !multi || doc.IsVector() || count <= 1 ? 1 : count;
    const std::unique_ptr<PageWriter> writer = pageWriter(FileName, out, pages, BitsPixel, DPI, doc);
    // A 1-bit page fitted at its own size is the source's page unchanged: its fax data may go as it is.
    const bool asStored = BitsPixel == 1 && Rotation == 0 && (ScaleX == 0 || ScaleY == 0) && back == 0xFFFFFF;
    auto page = [&] {
        if (asStored)
            if (const std::optional<FaxPage> stored = storedFaxPage(doc, Width, Height); stored && writer->fax(*stored))
                return;
        job.bands(job.transform(Width, Height, Rotation, FileL, FileT, ScaleX, ScaleY), Width, Height, back, BitsPixel,
                  [&](const QImage& rows, int y) { writer->band(rows, y, Height); });
    };
    try {
        if (pages == 1) {
            page();
        } else {
            for (int i = 0; i < pages; ++i) {
                doc.SetActivePage(i);
                page();
            }
            doc.SetActivePage(active);
        }
    } catch (...) {
        if (doc.ActivePage() != active)
            doc.SetActivePage(active);
        throw;
    }
    writer->finish();
}

}  // namespace

void TRxConverter::RasterFileFit(const QString& FileName, IRxDoc* Doc, const QString& Format, int Width, int Height,
                                 int BitsPixel, std::int32_t BackColor, int DPI)
{
    checkFile(FileName);
    const Job job{openDoc(Doc), mono_, usePenTable_};
    rasterFile(job, FileName, Format, Width, Height, BitsPixel, BackColor, DPI, 0, 0, 0, 0, 0, false);
}

void TRxConverter::RasterFileMP(const QString& FileName, IRxDoc* Doc, const QString& Format, int Width, int Height,
                                int BitsPixel, std::int32_t BackColor, int DPI, double Rotation, double FileL,
                                double FileT, double ScaleX, double ScaleY)
{
    checkFile(FileName);
    const Job job{openDoc(Doc), mono_, usePenTable_};
    rasterFile(job, FileName, Format, Width, Height, BitsPixel, BackColor, DPI, Rotation, FileL, FileT, ScaleX, ScaleY,
               true);
}

void TRxConverter::VectorSave(const QString& FileName, IRxDoc* Doc, const QString& Format)
{
    TRxDoc& doc = openDoc(Doc);
    if (!doc.IsVector())
        fail(QStringLiteral("Only drawings can be saved as vector files."));
    // Real size: the drawing's units per inch.
    VectorSaveTransform(FileName, Doc, Format, doc.vector()->unitsPerMm * 25.4, 1.0, 0.0);
}

void TRxConverter::VectorSaveTransform(const QString& FileName, IRxDoc* Doc, const QString& Format, double DPI,
                                       double Scale, double Rotation)
{
    checkFile(FileName);
    TRxDoc& doc = openDoc(Doc);
    if (doc.type_() != 3)
        fail(QStringLiteral("Only drawings can be saved as vector files."));
    const Out out = vectorOut(Format);
    if (!(DPI > 0) || !(Scale > 0) || !std::isfinite(DPI) || !std::isfinite(Scale))
        fail(QStringLiteral("The resolution and the scale must be positive."));
    double rw, rh;
    doc.GetRotatedExtents(Rotation, rw, rh);
    const double wIn = rw / DPI * Scale, hIn = rh / DPI * Scale;
    if (!(wIn > 0) || !(hIn > 0) || wIn > 20000 || hIn > 20000)
        fail(QStringLiteral("The page of %1 x %2 inches cannot be made.").arg(wIn).arg(hIn));
    Job job{doc, mono_, usePenTable_};
    const QString title = QFileInfo(doc.LocalName()).fileName();

    if (out == Out::Plot) {
        const double s = 1016.0 * Scale / DPI;   // plotter units a document unit
        const QTransform t = doc.ViewTransform(Rotation, 0, 0, 0, 0, s, s);
        writePlot(FileName, doc, t, rh * s, job.options(0xFFFFFF, 0));
        return;
    }
    if (out == Out::Svg) {
        constexpr double res = 96;
        const double s = res * Scale / DPI;
        QSaveFile file(FileName);
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Could not write %1: %2").arg(FileName, file.errorString()));
        {
            QSvgGenerator svg;
            svg.setOutputDevice(&file);
            svg.setResolution(int(res));
            svg.setSize(QSize(int(std::ceil(rw * s)), int(std::ceil(rh * s))));
            svg.setViewBox(QRectF(0, 0, rw * s, rh * s));
            svg.setTitle(title);
            QPainter p;
            if (!p.begin(&svg))
                fail(QStringLiteral("Could not write %1.").arg(FileName));
            RenderOptions o = job.options(0xFFFFFF, res / 25.4);
            o.fillBackground = false;
            render(p, doc, doc.ViewTransform(Rotation, 0, 0, 0, 0, s, s), QRect(0, 0, int(std::ceil(rw * s)), int(std::ceil(rh * s))), o);
            p.end();
        }
        if (!file.commit())
            fail(QStringLiteral("Could not write %1: %2").arg(FileName, file.errorString()));
        return;
    }
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("Could not write %1: %2").arg(FileName, file.errorString()));
    {
        QPdfWriter pdf(&file);
        applyPdfSettings(pdf, title);
        pdf.setResolution(kPdfResolution);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setPageSize(QPageSize(QSizeF(wIn * 25.4, hIn * 25.4), QPageSize::Millimeter));
        const double s = kPdfResolution * Scale / DPI;
        QPainter p;
        if (!p.begin(&pdf))
            fail(QStringLiteral("Could not write %1.").arg(FileName));
        RenderOptions o = job.options(0xFFFFFF, kPdfResolution / 25.4);
        o.fillBackground = false;
        const QRect page(0, 0, int(std::ceil(rw * s)), int(std::ceil(rh * s)));
        render(p, doc, doc.ViewTransform(Rotation, 0, 0, 0, 0, s, s), page, o);
        p.end();
    }
    if (!file.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(FileName, file.errorString()));
}
