// Raster documents: Qt's image readers decode, libtiff tells the pages of a TIFF.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <QImageReader>
#include <cstring>
#include <tiffio.h>
// libjpeg wants its stdio declarations first.
#include <cstdio>
#include <jpeglib.h>
#include <csetjmp>
#include <memory>
#include <utility>

#include "engine/rxmodel.h"

namespace rx {
namespace {

struct MemTiff {
    const QByteArray* data;
    toff_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size)
{
    auto* m = static_cast<MemTiff*>(h);
    const toff_t len = toff_t(m->data->size());
    if (size <= 0 || m->pos >= len)
        return 0;
    const tmsize_t n = tmsize_t(std::min<toff_t>(toff_t(size), len - m->pos));
    std::memcpy(buf, m->data->constData() + m->pos, size_t(n));
    m->pos += toff_t(n);
    return n;
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* m = static_cast<MemTiff*>(h);
    const toff_t len = toff_t(m->data->size());
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? len : 0;
    // Offsets are unsigned; a "negative" relative seek wraps and is refused when past the end.
    const toff_t target = base + off;
    if (target > len)
        return toff_t(-1);
    m->pos = target;
    return target;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return toff_t(static_cast<MemTiff*>(h)->data->size()); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

void quietTiff()
{
    static const bool once = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)once;
}

QString tiffCompression(int c)
{
    switch (c) {
    case COMPRESSION_NONE: return QStringLiteral("None");
    case COMPRESSION_CCITTRLE: return QStringLiteral("CCITT RLE");
    case COMPRESSION_CCITTFAX3: return QStringLiteral("CCITT Group 3");
    case COMPRESSION_CCITTFAX4: return QStringLiteral("CCITT Group 4");
    case COMPRESSION_LZW: return QStringLiteral("LZW");
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return QStringLiteral("JPEG");
    case COMPRESSION_PACKBITS: return QStringLiteral("PackBits");
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return QStringLiteral("Deflate");
    default: return QStringLiteral("Other");
    }
}

int dpiOf(float res, int unit)
{
    if (!(res > 0) || res > 1e6f)
        return 0;
    if (unit == RESUNIT_CENTIMETER)
        return int(std::lround(res * 2.54));
    return int(std::lround(res));
}

// Most pixels a byte of the file can hold, by coding, well above what a coder reaches: a
// deflate byte gives at most 1032 bytes (8256 pixels of 1 bit), an LZW byte about 2560 bytes,
// a JPEG spends a bit at least on each block of 8 x 8; a fax row may take a single bit.
constexpr qint64 kDeflatePixelsPerByte = 16384, kLzwPixelsPerByte = 4096, kJpegPixelsPerByte = 1024,
                 kAnyPixelsPerByte = 65536;

qint64 leastBytes(qint64 pixels, qint64 perByte) { return pixels / perByte; }

// The file, or the bytes when there are any; mem must outlive the handle.
TIFF* openTiff(const QString& path, const QByteArray& data, MemTiff& mem)
{
    quietTiff();
    return data.isEmpty() ? TIFFOpen(QFile::encodeName(path).constData(), "rm")
                          : TIFFClientOpen("stream", "rm", &mem, memRead, memWrite, memSeek, memClose, memSize,
                                           memMap, memUnmap);
}

std::vector<RasterPageInfo> tiffPages(const QString& path, const QByteArray& data)
{
    MemTiff mem{&data};
    TIFF* tif = openTiff(path, data, mem);
    if (!tif)
        fail(QStringLiteral("The TIFF file could not be read."));
    std::vector<RasterPageInfo> pages;
    constexpr std::size_t kMaxPages = 100000;
    do {
        RasterPageInfo p;
        uint32_t w = 0, h = 0;
        uint16_t comp = COMPRESSION_NONE, unit = RESUNIT_INCH, bits = 1, samples = 1;
        float xres = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres))
            xres = 0;
        p.width = int(std::min<uint32_t>(w, INT32_MAX));
        p.height = int(std::min<uint32_t>(h, INT32_MAX));
        p.dpi = dpiOf(xres, unit);
        p.compression = tiffCompression(comp);
        const qint64 pixels = qint64(w) * h;
        switch (comp) {
        case COMPRESSION_NONE: p.leastFileBytes = (qint64(w) * bits * samples + 7) / 8 * h; break;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: p.leastFileBytes = h / 8; break;
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: p.leastFileBytes = leastBytes(pixels, kJpegPixelsPerByte); break;
        default: p.leastFileBytes = leastBytes(pixels, kAnyPixelsPerByte); break;
        }
        pages.push_back(p);
    } while (pages.size() < kMaxPages && TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

struct Reader {
    QBuffer buffer;
    std::unique_ptr<QImageReader> reader;
    Reader(const RasterModel& m)
    {
        if (!m.data.isEmpty()) {
            buffer.setData(m.data);
            buffer.open(QIODevice::ReadOnly);
            reader = std::make_unique<QImageReader>(&buffer, m.format.toLatin1());
        } else {
            reader = std::make_unique<QImageReader>(m.path, m.format.toLatin1());
        }
        reader->setDecideFormatFromContent(false);
        reader->setAutoTransform(false);
    }
};

void setLimits()
{
    // Large scans exceed Qt's default; the pixel check before each read bounds the rest.
    static const bool once = [] {
        QImageReader::setAllocationLimit(int(kMaxImageBytes >> 20));
        return true;
    }();
    (void)once;
}

// A 1-bit page of a striped TIFF read strip by strip straight into the image: a scan costs its
// 1-bit size and no copy of it. Null for any other page (Qt's reader takes it).
QImage tiffMono(const RasterModel& model, int page)
{
    MemTiff mem{&model.data};
    TIFF* tif = openTiff(model.path, model.data, mem);
    if (!tif)
        return QImage();
    const std::unique_ptr<TIFF, void (*)(TIFF*)> closer(tif, TIFFClose);
    uint32_t w = 0, h = 0, rowsPerStrip = 0;
    uint16_t bits = 1, samples = 1, photometric = 0;
    if (!TIFFSetDirectory(tif, tdir_t(page)) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return QImage();
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (bits != 1 || samples != 1 || TIFFIsTiled(tif) || w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
        return QImage();
    if ((qint64(w) + 7) / 8 * h > kMaxImageBytes)
        fail(QStringLiteral("The image is too large (%1 x %2).").arg(w).arg(h));
    QImage img(int(w), int(h), QImage::Format_Mono);
    if (img.isNull())
        fail(QStringLiteral("Not enough memory for the image."));
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, h);
    const std::size_t rowBytes = (std::size_t(w) + 7) / 8;
    std::vector<uchar> strip(rowBytes * rowsPerStrip);
    for (uint32_t row = 0; row < h; row += rowsPerStrip) {
        const uint32_t n = std::min(rowsPerStrip, h - row);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), strip.data(), tmsize_t(rowBytes * n)) < 0)
            fail(QStringLiteral("The image could not be decoded: strip %1 is damaged.").arg(TIFFComputeStrip(tif, row, 0)));
        for (uint32_t i = 0; i < n; ++i)
            std::memcpy(img.scanLine(int(row + i)), strip.data() + rowBytes * i, rowBytes);
    }
    const QRgb paper = qRgb(255, 255, 255), ink = qRgb(0, 0, 0);
    img.setColorTable(photometric == PHOTOMETRIC_MINISWHITE ? QList<QRgb>{paper, ink} : QList<QRgb>{ink, paper});
    return img;
}

// JPEG through libjpeg-turbo, which also decodes at 1/2, 1/4 and 1/8 of the size for about
// that share of the time: the reduced levels of a large photo come from there.
struct JpegError {
    jpeg_error_mgr mgr;   // first: the library's pointer to it is one to the whole
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// How often a long decode asks whether to go on (a few milliseconds of a large page).
constexpr JDIMENSION kRowsBetweenAsks = 64;

struct JpegJob {
    JpegError err;
    jpeg_decompress_struct info;
    QImage image;
    bool headerOnly = false, grey = false;
    int dpi = 0;
};

void jpegFail(j_common_ptr c)
{
    auto* err = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (a file cut short reads as grey, as with Qt's reader) are no errors.
void jpegQuiet(j_common_ptr, int) {}

// Only C calls and writes through job between setjmp and a longjmp out of the library, and
// `more`, which must not throw. denom 0 reads the header only.
bool runJpeg(JpegJob& job, const QByteArray& bytes, int denom, const RasterPyramid::Continue& more = {})
{
    job.info.err = jpeg_std_error(&job.err.mgr);
    job.err.mgr.error_exit = jpegFail;
    job.err.mgr.emit_message = jpegQuiet;
    jpeg_create_decompress(&job.info);
    if (setjmp(job.err.jump)) {
        jpeg_destroy_decompress(&job.info);
        return false;
    }
    jpeg_mem_src(&job.info, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size());
    jpeg_read_header(&job.info, TRUE);
    const bool grey = job.info.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && job.info.jpeg_color_space != JCS_YCbCr && job.info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&job.info);
        return true;   // CMYK and the like: left to Qt's reader
    }
    job.info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    job.info.scale_num = 1;
    job.info.scale_denom = unsigned(std::max(denom, 1));
    jpeg_calc_output_dimensions(&job.info);
    job.grey = grey;
    job.dpi = job.info.density_unit == 1 ? job.info.X_density
        : job.info.density_unit == 2     ? int(std::lround(job.info.X_density * 2.54))
                                         : 0;
    if (denom == 0) {
        job.headerOnly = true;
        jpeg_destroy_decompress(&job.info);
        return true;
    }
    const qint64 w = job.info.output_width, h = job.info.output_height;
    if (w * h * (grey ? 1 : 3) > kMaxImageBytes || w > INT32_MAX || h > INT32_MAX) {
        jpeg_destroy_decompress(&job.info);
        std::snprintf(job.err.message, sizeof job.err.message, "The image is too large (%lld x %lld).", w, h);
        return false;
    }
    job.image = QImage(int(w), int(h), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (job.image.isNull()) {
        jpeg_destroy_decompress(&job.info);
        std::snprintf(job.err.message, sizeof job.err.message, "Not enough memory for the image.");
        return false;
    }
    jpeg_start_decompress(&job.info);
    while (job.info.output_scanline < job.info.output_height) {
        if (more && job.info.output_scanline % kRowsBetweenAsks == 0 && !more()) {
            jpeg_destroy_decompress(&job.info);
            std::snprintf(job.err.message, sizeof job.err.message, "Decoding was stopped.");
            return false;
        }
        JSAMPROW row = job.image.scanLine(int(job.info.output_scanline));
        jpeg_read_scanlines(&job.info, &row, 1);
    }
    jpeg_finish_decompress(&job.info);
    jpeg_destroy_decompress(&job.info);
    return true;
}

// The page at 1/denom; null when libjpeg does not give it as RGB or grey.
QImage decodeJpeg(const QByteArray& bytes, int denom, const RasterPyramid::Continue& more = {})
{
    JpegJob job;
    if (!runJpeg(job, bytes, denom, more))
        fail(QStringLiteral("The image could not be decoded: %1").arg(QString::fromLatin1(job.err.message)));
    return job.image;
}

QByteArray fileBytes(const RasterModel& model)
{
    if (!model.data.isEmpty())
        return model.data;
    QFile f(model.path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The image could not be read: %1").arg(f.errorString()));
    return f.readAll();
}

// From this size a page is decoded in the background, its first paints served from 1/8.
constexpr qint64 kBackgroundPixels = qint64(16) << 20;

std::shared_ptr<RasterPyramid> jpegPage(const RasterModel& model)
{
    const QByteArray bytes = fileBytes(model);
    JpegJob header;
    if (!runJpeg(header, bytes, 0))
        fail(QStringLiteral("The image could not be decoded: %1").arg(QString::fromLatin1(header.err.message)));
    if (!header.headerOnly)
        return nullptr;   // a colour space left to Qt's reader
    // The reduced levels read the file again when they are first needed.
    const QByteArray held = model.data;
    const QString path = model.path;
    auto reduced = [held, path](int k, const RasterPyramid::Continue& more) {
        RasterModel m;
        m.data = held;
        m.path = path;
        try {
            return decodeJpeg(fileBytes(m), 1 << k, more);
        } catch (const EOleException&) {
            return QImage();   // the pyramid reduces the page instead
        }
    };
    const QSize size(int(header.info.image_width), int(header.info.image_height));
    if (qint64(size.width()) * size.height() < kBackgroundPixels)
        return std::make_shared<RasterPyramid>(decodeJpeg(bytes, 1), reduced);
    // The coarse level decoded now: it shows the fitted page and finds damage before the open ends.
    QImage coarse = decodeJpeg(bytes, 1 << RasterPyramid::kReducedLevels);
    return std::make_shared<RasterPyramid>(size, header.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888,
                                           std::move(coarse),
                                           [bytes](const RasterPyramid::Continue& more) { return decodeJpeg(bytes, 1, more); },
                                           reduced);
}

}  // namespace

std::shared_ptr<RasterModel> readRasterInfo(const QString& path, const QByteArray& data,
                                            const QString& format)
{
    setLimits();
    auto m = std::make_shared<RasterModel>();
    m->format = format.toLower();
    m->path = path;
    m->data = data;
    if (m->format == QLatin1String("tiff")) {
        m->pages = tiffPages(path, data);
        return m;
    }
    Reader r(*m);
    const QSize s = r.reader->size();
    if (!s.isValid())
        fail(QStringLiteral("The image could not be read: %1").arg(r.reader->errorString()));
    const int count = r.reader->imageCount();
    const QString comp = m->format == QLatin1String("png") ? QStringLiteral("Deflate")
        : m->format == QLatin1String("jpeg")               ? QStringLiteral("JPEG")
        : m->format == QLatin1String("gif")                ? QStringLiteral("LZW")
                                                           : QStringLiteral("None");
    int dpi = 0;
    if (m->format == QLatin1String("jpeg")) {   // the decoded page may come later: its density now
        JpegJob header;
        if (runJpeg(header, fileBytes(*m), 0) && header.headerOnly)
            dpi = header.dpi > 0 ? header.dpi : 96;
    }
    // BMP run lengths may skip whole rows in two bytes: no least size for them.
    const qint64 pixels = qint64(s.width()) * s.height();
    const qint64 least = m->format == QLatin1String("png") ? leastBytes(pixels, kDeflatePixelsPerByte)
        : m->format == QLatin1String("gif")                ? leastBytes(pixels, kLzwPixelsPerByte)
        : m->format == QLatin1String("jpeg")               ? leastBytes(pixels, kJpegPixelsPerByte)
                                                           : 0;
    for (int i = 0; i < std::max(count, 1) && i < 100000; ++i)
        m->pages.push_back({s.width(), s.height(), dpi, comp, least});
    return m;
}

std::shared_ptr<RasterPyramid> decodeRasterPage(const RasterModel& model, int page)
{
    setLimits();
    if (page < 0 || page >= int(model.pages.size()))
        fail(QStringLiteral("Page %1 does not exist.").arg(page + 1));
    const qint64 fileBytes = model.data.isEmpty() ? QFileInfo(model.path).size() : model.data.size();
    const RasterPageInfo& info = model.pages[std::size_t(page)];
    if (fileBytes < info.leastFileBytes)
        fail(QStringLiteral("The file is too small for the image of %1 x %2 pixels it claims: it is damaged or incomplete.")
                 .arg(info.width)
                 .arg(info.height));
    if (model.format == QLatin1String("tiff")) {
        if (QImage mono = tiffMono(model, page); !mono.isNull())
            return std::make_shared<RasterPyramid>(std::move(mono));
    } else if (model.format == QLatin1String("jpeg")) {
        if (auto pyr = jpegPage(model))
            return pyr;
    }
    Reader r(model);
    if (page > 0 && !r.reader->jumpToImage(page)) {
        for (int i = 0; i < page; ++i)
            if (!r.reader->jumpToNextImage())
                fail(QStringLiteral("Page %1 could not be read.").arg(page + 1));
    }
    // The header's size and depth bound what decoding allocates; check before decoding.
    const QSize s = r.reader->size();
    const QImage::Format f = r.reader->imageFormat();
    const int depth = f == QImage::Format_Invalid ? 32 : std::max(1, int(QImage::toPixelFormat(f).bitsPerPixel()));
    if (s.isValid() && qint64(s.width()) * s.height() * depth / 8 > kMaxImageBytes)
        fail(QStringLiteral("The image is too large (%1 x %2).").arg(s.width()).arg(s.height()));
    QImage img;
    if (!r.reader->read(&img) || img.isNull())
        fail(QStringLiteral("The image could not be decoded: %1").arg(r.reader->errorString()));
    return std::make_shared<RasterPyramid>(std::move(img));
}

}  // namespace rx
