#include "engine/rxconverter.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cmath>
#include <cstdio>
#include <memory>
#include <tiffio.h>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxengine.h"
#include "engine/rxrender.h"

using namespace rx;

namespace {

constexpr qint64 kMaxOutputPixels = qint64(1) << 28;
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

QImage canvas(int w, int h, COLORREF back)
{
    if (w <= 0 || h <= 0 || qint64(w) * h > kMaxOutputPixels)
        fail(QStringLiteral("An image of %1 x %2 dots cannot be made.").arg(w).arg(h));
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

QImage toDepth(const QImage& img, int bits)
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
        out = img.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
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

    // Active page into an image: fitted and centred, or at the caller's transform.
    QImage raster(int w, int h, COLORREF back, double rot, double fileL, double fileT, double sx, double sy) const
    {
        QImage img = canvas(w, h, back);
        QTransform t;
        if (sx == 0 || sy == 0) {
            double rw, rh;
            doc.GetRotatedExtents(rot, rw, rh);
            const double s = std::min(w / rw, h / rh);
            t = doc.ViewTransform(rot, (w - rw * s) / 2, (h - rh * s) / 2, 0, 0, s, s);
        } else {
            t = doc.ViewTransform(rot, 0, 0, fileL, fileT, sx, sy);
        }
        QPainter p(&img);
        const double scale = std::sqrt(std::fabs(t.determinant()));
        render(p, doc, t, img.rect(), options(back, unitsPerMm() * scale));
        return img;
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

// Pages go out one by one: each is written and dropped before the next is drawn, so a long
// document converts in the memory of one page. Nothing reaches the target until finish().
class PageWriter {
public:
    virtual ~PageWriter() = default;
    virtual void add(const QImage& page) = 0;
    virtual void finish() = 0;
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
        if (t_) {
            TIFFClose(t_);
            QFile::remove(part_);
        }
    }
    void add(const QImage& img) override
    {
        if (!writePage(img))
            fail(QStringLiteral("Could not write %1.").arg(file_));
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
    bool writePage(const QImage& img)
    {
        const int w = img.width(), h = img.height();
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
        bool ok = true;
        std::vector<uint8_t> row;
        if (img.format() == QImage::Format_Mono) {
            // Black is 1: min-is-white, as fax coding expects.
            const bool blackIsZero = qGray(img.color(0)) < qGray(img.color(1));
            TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(t_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
            for (int y = 0; y < h && ok; ++y) {
                const uchar* s = img.constScanLine(y);
                row.assign(s, s + (w + 7) / 8);
                if (blackIsZero)
                    for (uint8_t& b : row)
                        b = uint8_t(~b);
                ok = TIFFWriteScanline(t_, row.data(), uint32_t(y), 0) >= 0;
            }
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
            for (int y = 0; y < h && ok; ++y) {
                const uchar* s = img.constScanLine(y);
                if (depth == 8) {
                    row.assign(s, s + w);
                } else {
                    row.assign(std::size_t(w + 1) / 2, 0);
                    for (int x = 0; x < w; ++x)
                        row[std::size_t(x / 2)] |= uint8_t((s[x] & 0x0F) << ((x & 1) ? 0 : 4));
                }
                ok = TIFFWriteScanline(t_, row.data(), uint32_t(y), 0) >= 0;
            }
        } else {
            TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t_, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t_, 0));
            for (int y = 0; y < h && ok; ++y) {
                row.assign(img.constScanLine(y), img.constScanLine(y) + 3 * w);
                ok = TIFFWriteScanline(t_, row.data(), uint32_t(y), 0) >= 0;
            }
        }
        return ok && TIFFWriteDirectory(t_);
    }

    QString file_, part_;
    int pages_, dpi_, bits_;
    int written_ = 0;
    TIFF* t_ = nullptr;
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
    void add(const QImage& img) override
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
    void finish() override
    {
        p_.end();
        pdf_.reset();
        if (!out_.commit())
            fail(QStringLiteral("Could not write %1: %2").arg(file_, out_.errorString()));
    }

private:
    QString file_;
    QSaveFile out_;
    int res_;
    bool lossy_;
    std::unique_ptr<QPdfWriter> pdf_;
    QPainter p_;
};

// The page in the depth asked for (JPEG has true colour only) at its resolution.
QImage outputPage(QImage img, Out out, int bits, int dpi)
{
    img = toDepth(img, out == Out::Jpeg ? 24 : bits);
    setDpi(img, dpi);
    return img;
}

void writeSinglePage(const QString& file, Out out, const QImage& img)
{
    writeQt(file, img, out == Out::Bmp ? "bmp" : out == Out::Jpeg ? "jpeg" : "png");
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
    return std::make_unique<PdfPages>(file, dpi, QFileInfo(doc.LocalName()).fileName(), isJpegSource(doc));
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

}  // namespace

void TRxConverter::RasterFileFit(const QString& FileName, IRxDoc* Doc, const QString& Format, int Width, int Height,
                                 int BitsPixel, std::int32_t BackColor, int DPI)
{
    checkFile(FileName);
    TRxDoc& doc = openDoc(Doc);
    const Out out = rasterOut(Format);
    Job job{doc, mono_, usePenTable_};
    const QImage page =
        outputPage(job.raster(Width, Height, COLORREF(BackColor) & 0xFFFFFF, 0, 0, 0, 0, 0), out, BitsPixel, DPI);
    if (out == Out::Tiff || out == Out::Pdf) {
        const std::unique_ptr<PageWriter> writer = pageWriter(FileName, out, 1, BitsPixel, DPI, doc);
        writer->add(page);
        writer->finish();
    } else {
        writeSinglePage(FileName, out, page);
    }
}

void TRxConverter::RasterFileMP(const QString& FileName, IRxDoc* Doc, const QString& Format, int Width, int Height,
                                int BitsPixel, std::int32_t BackColor, int DPI, double Rotation, double FileL,
                                double FileT, double ScaleX, double ScaleY)
{
    checkFile(FileName);
    TRxDoc& doc = openDoc(Doc);
    const Out out = rasterOut(Format);
    const bool multi = rasterFilter(Format)->multiPage;
    Job job{doc, mono_, usePenTable_};
    const COLORREF back = COLORREF(BackColor) & 0xFFFFFF;
    const int active = doc.ActivePage();
    const int count = doc.Pages() < 0 ? 1 : doc.Pages();
    auto page = [&] { return outputPage(job.raster(Width, Height, back, Rotation, FileL, FileT, ScaleX, ScaleY), out, BitsPixel, DPI); };
    if (out != Out::Tiff && out != Out::Pdf) {
        writeSinglePage(FileName, out, page());
        return;
    }
    const int pages = !multi || doc.IsVector() || count <= 1 ? 1 : count;
    const std::unique_ptr<PageWriter> writer = pageWriter(FileName, out, pages, BitsPixel, DPI, doc);
    try {
        if (pages == 1) {
            writer->add(page());
        } else {
            for (int i = 0; i < pages; ++i) {
                doc.SetActivePage(i);
                writer->add(page());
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
