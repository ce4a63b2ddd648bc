// Raster documents: Qt's image readers decode, libtiff tells the pages of a TIFF.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <QImageReader>
#include <cstring>
#include <tiffio.h>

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

std::vector<RasterPageInfo> tiffPages(const QString& path, const QByteArray& data)
{
    quietTiff();
    MemTiff mem{&data};
    TIFF* tif = data.isEmpty()
        ? TIFFOpen(QFile::encodeName(path).constData(), "rm")
        : TIFFClientOpen("stream", "rm", &mem, memRead, memWrite, memSeek, memClose, memSize, memMap,
                         memUnmap);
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
    // BMP run lengths may skip whole rows in two bytes: no least size for them.
    const qint64 pixels = qint64(s.width()) * s.height();
    const qint64 least = m->format == QLatin1String("png") ? leastBytes(pixels, kDeflatePixelsPerByte)
        : m->format == QLatin1String("gif")                ? leastBytes(pixels, kLzwPixelsPerByte)
        : m->format == QLatin1String("jpeg")               ? leastBytes(pixels, kJpegPixelsPerByte)
                                                           : 0;
    for (int i = 0; i < std::max(count, 1) && i < 100000; ++i)
        m->pages.push_back({s.width(), s.height(), 0, comp, least});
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
