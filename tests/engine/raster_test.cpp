// Scans drawn reduced: the raster draw methods, and the one pen of a 1-bit scan.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <tiffio.h>
#include <bit>
#include <functional>
#include <random>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxrender.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int kSide = 2400, kLines = 60, kSpacing = 40;

// A 1-bit scan with kLines one-pixel black lines across and as many down.
QString gridScan()
{
    QImage scan(kSide, kSide, QImage::Format_Mono);
    scan.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    scan.fill(0);
    for (int i = 0; i < kLines; ++i) {
        const int at = 7 + i * kSpacing;
        for (int t = 0; t < kSide; ++t) {
            scan.setPixel(t, at, 1);
            scan.setPixel(at, t, 1);
        }
    }
    const QString file = fx::path(testsupport::makeTempDir("scan"), "grid.png");
    EXPECT_TRUE(scan.save(file));
    return file;
}

QImage draw(TRxDoc& d, int method, double scale)
{
    const int side = int(std::ceil(kSide * scale));
    QImage img(side, side, QImage::Format_RGB32);
    TRxDisplay disp;
    disp.SetRasterDrawMethod(method);
    HDC dc = CreateImageDC(img);
    disp.Draw(dc, &d, 0, 0, 0, side, side, 0, 0, scale, scale);
    DeleteDC(dc);
    return img;
}

// Runs of pixels darker than the paper along a row (across) or a column (down).
int inkRuns(const QImage& img, int at, bool across)
{
    int runs = 0;
    bool in = false;
    for (int t = 0; t < (across ? img.width() : img.height()); ++t) {
        const bool ink = qGray(across ? img.pixel(t, at) : img.pixel(at, t)) < 250;
        runs += ink && !in;
        in = ink;
    }
    return runs;
}

TEST(RasterDrawMethods, PreserveBlackKeepsEveryLineAtAnyReduction)
{
    TRxDoc d;
    d.Open(gridScan());
    for (const double reduction : {1.5, 3.0, 5.5, 12.0, 17.0}) {
        SCOPED_TRACE(reduction);
        const QImage img = draw(d, 2, 1 / reduction);
        // Between two lines, so only the lines of the other direction are met: each of them is
        // black where it falls, not a grey of its share of the pixel.
        const int between = int((7 + kSpacing / 2) / reduction);
        int across = 0, down = 0;
        for (int i = 0; i < kLines; ++i) {
            const int at = int((7 + i * kSpacing) / reduction);
            int darkest[2] = {255, 255};
            for (int t = std::max(0, at - 1); t <= std::min(img.width() - 1, at + 1); ++t) {
                darkest[0] = std::min(darkest[0], qGray(img.pixel(t, between)));
                darkest[1] = std::min(darkest[1], qGray(img.pixel(between, t)));
            }
            across += darkest[0] < 20;
            down += darkest[1] < 20;
        }
        EXPECT_EQ(across, kLines);
        EXPECT_EQ(down, kLines);
        if (reduction < 16) {   // apart by more than two pixels: separate lines on the screen
            EXPECT_EQ(inkRuns(img, between, true), kLines);
        }
    }
}

TEST(RasterDrawMethods, NormalSamplesAntiAliasingGivesGreys)
{
    TRxDoc d;
    d.Open(gridScan());
    const double scale = 1 / 12.0;
    const int between = int((7 + kSpacing / 2) * scale);
    const QImage normal = draw(d, 0, scale);
    EXPECT_LT(inkRuns(normal, between, true), kLines);   // sampling misses lines

    for (const double reduction : {3.0, 12.0}) {
        SCOPED_TRACE(reduction);
        const QImage smooth = draw(d, 1, 1 / reduction);
        const int row = int((7 + kSpacing / 2) / reduction);
        EXPECT_EQ(inkRuns(smooth, row, true), kLines);
        int greys = 0, black = 0;
        for (int x = 0; x < smooth.width(); ++x) {
            const int g = qGray(smooth.pixel(x, row));
            greys += g >= 20 && g < 250;
            black += g < 20;
        }
        EXPECT_GE(greys, kLines);   // a line is the grey of its share of the pixel
        EXPECT_EQ(black, 0);
    }
}

TEST(RasterDrawMethods, ReducedViewPixelsCombineTheBlockTheyCover)
{
    // Every pixel of a reduced view is the mean, darkest or brightest of the page pixels it
    // covers, channel by channel, whatever the page's pixel format.
    using R = rx::RasterPyramid::Reduce;
    std::mt19937 rng(7);
    QImage colour(61, 47, QImage::Format_RGB32), mono(61, 47, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x) {
            colour.setPixel(x, y, qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
            mono.setPixel(x, y, rng() % 3 == 0);
        }
    struct Case { const char* what; QImage page; R how; };
    const Case cases[] = {
        {"32 bit mean", colour, R::Average},
        {"32 bit darkest", colour, R::Ink},
        {"32 bit brightest", colour, R::Light},
        {"24 bit mean", colour.convertToFormat(QImage::Format_RGB888), R::Average},
        {"24 bit darkest", colour.convertToFormat(QImage::Format_RGB888), R::Ink},
        {"grey mean", colour.convertToFormat(QImage::Format_Grayscale8), R::Average},
        {"1 bit darkest", mono, R::Ink},
        {"1 bit mean", mono, R::Average},
    };
    for (const Case& c : cases) {
        const QImage page = c.page.convertToFormat(QImage::Format_RGB32);   // the colours as drawn
        const rx::RasterPyramid pyramid(c.page);
        for (const double scale : {0.55, 0.7, 0.93}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(scale));
            const rx::RasterPyramid::View v = pyramid.view(QRectF(3.5, 2.25, 50, 40), scale, c.how, qRgb(0, 0, 0));
            ASSERT_FALSE(v.image.isNull());
            ASSERT_GT(v.imageToBase.m11(), 1.0);   // reduced
            auto edge = [&](int ox, int oy) {
                const QPointF at = v.imageToBase.map(QPointF(ox, oy));
                return QPoint(int(std::floor(at.x() + 1e-9)), int(std::floor(at.y() + 1e-9)));
            };
            int wrong = 0;
            for (int oy = 0; oy < v.image.height(); ++oy)
                for (int ox = 0; ox < v.image.width(); ++ox) {
                    const QPoint from = edge(ox, oy), to = edge(ox + 1, oy + 1);
                    int acc[4] = {0, 0, 0, 0};
                    if (c.how == R::Ink)
                        std::fill_n(acc, 4, 255);
                    for (int y = from.y(); y < std::max(to.y(), from.y() + 1); ++y)
                        for (int x = from.x(); x < std::max(to.x(), from.x() + 1); ++x) {
                            const QRgb p = page.pixel(x, y);
                            const int ch[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
                            for (int k = 0; k < 4; ++k)
                                acc[k] = c.how == R::Average ? acc[k] + ch[k]
                                    : c.how == R::Ink        ? std::min(acc[k], ch[k])
                                                             : std::max(acc[k], ch[k]);
                        }
                    if (c.how == R::Average) {
                        const int n = std::max(to.y() - from.y(), 1) * std::max(to.x() - from.x(), 1);
                        for (int& a : acc)
                            a = (a + n / 2) / n;
                    }
                    const QRgb want = qRgba(acc[0], acc[1], acc[2], acc[3]), got = v.image.pixel(ox, oy);
                    if (got != want && wrong++ == 0)
                        ADD_FAILURE() << "at " << ox << "," << oy << ": " << std::hex << got << " instead of " << want;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A 1-bit page of random ink (a third of its pixels) with a few one-pixel lines.
QImage noisyMono(int w, int h)
{
    std::mt19937 rng(11);
    QImage page(w, h, QImage::Format_Mono);
    page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page.setPixel(x, y, rng() % 3 == 0 || x == 41 || y == 23);
    return page;
}

// Device pixel X (or Y) on the page, divided by the scale as the engine does: the inverse matrix
// can round across an edge that falls exactly on a page pixel's.
double onPage(const QTransform& t, double X, bool down)
{
    return down ? (X - t.dy()) / t.m22() : (X - t.dx()) / t.m11();
}

// Draws the pyramid on the device's grid at t into a larger image from (1, 1) and checks that
// the area is the device pixels whose centres fall on the page, that the image's one-pixel
// border stays as it was, and that each device pixel (X, Y) is want(X, Y). Gives the pixels
// that differ.
int wrongOnDevice(const rx::RasterPyramid& pyramid, const QTransform& t, rx::RasterPyramid::Reduce how,
                  const std::function<QRgb(int, int)>& want)
{
    const QRect area = pyramid.onDevice(t);
    auto centreOnPage = [&](int X, int Y) {
        const double x = onPage(t, X + 0.5, false), y = onPage(t, Y + 0.5, true);
        return x >= 0 && y >= 0 && x < pyramid.size().width() && y < pyramid.size().height();
    };
    EXPECT_TRUE(centreOnPage(area.left(), area.top()) && centreOnPage(area.right(), area.bottom()));
    EXPECT_FALSE(centreOnPage(area.left() - 1, area.top()) || centreOnPage(area.left(), area.top() - 1) ||
                 centreOnPage(area.right() + 1, area.bottom()) || centreOnPage(area.right(), area.bottom() + 1));
    QImage into(area.size() + QSize(2, 2), QImage::Format_RGB32);
    into.fill(Qt::red);
    pyramid.drawOnDevice(t, area, how, qRgb(0, 0, 0), into, QPoint(1, 1));
    int border = 0;
    for (int x = 0; x < into.width(); ++x)
        border += (into.pixel(x, 0) != qRgb(255, 0, 0)) + (into.pixel(x, into.height() - 1) != qRgb(255, 0, 0));
    for (int y = 0; y < into.height(); ++y)
        border += (into.pixel(0, y) != qRgb(255, 0, 0)) + (into.pixel(into.width() - 1, y) != qRgb(255, 0, 0));
    EXPECT_EQ(border, 0);
    int wrong = 0;
    for (int oy = 0; oy < area.height(); ++oy)
        for (int ox = 0; ox < area.width(); ++ox) {
            const int X = area.x() + ox, Y = area.y() + oy;
            const QRgb got = reinterpret_cast<const QRgb*>(into.constScanLine(oy + 1))[ox + 1], w = want(X, Y);
            if (got != w && wrong++ == 0)
                ADD_FAILURE() << "at " << X << "," << Y << ": " << std::hex << got << " instead of " << w;
        }
    return wrong;
}

TEST(RasterDrawMethods, ScanPixelsAreTheirOwnBlockOfThePage)
{
    // A 1-bit page drawn on the device's grid: each device pixel is the page pixel under its
    // centre (normal, and preserve black enlarged), any ink (preserve black) or the mean
    // (anti-aliasing) of the page block it covers, at the grain of the level it is read from.
    using R = rx::RasterPyramid::Reduce;
    const QImage page = noisyMono(203, 151);
    const rx::RasterPyramid pyramid(page);
    const QImage colours = page.convertToFormat(QImage::Format_RGB32);
    struct Case { R how; double scale; int grain; };
    const Case cases[] = {{R::Sample, 0.93, 1}, {R::Sample, 0.41, 1}, {R::Sample, 0.07, 1},
                          {R::Ink, 0.93, 1},    {R::Ink, 0.55, 1},    {R::Ink, 0.3, 2},
                          {R::Ink, 0.11, 8},    {R::Average, 0.7, 1}, {R::Average, 0.52, 1},
                          {R::Sample, 1.0, 1},  {R::Sample, 2.6, 1},  {R::Ink, 1.7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.how)) + " at " + std::to_string(c.scale));
        const QTransform t = QTransform::fromScale(c.scale, c.scale * 0.9) * QTransform::fromTranslate(3.3, -2.6);
        // The page block of device pixel (X, Y): from its corner to the next one's, both
        // floored to the grain and to the page.
        auto corner = [&](int X, int Y) {
            return QPoint(std::clamp(int(std::floor(onPage(t, X, false) / c.grain)) * c.grain, 0, page.width()),
                          std::clamp(int(std::floor(onPage(t, Y, true) / c.grain)) * c.grain, 0, page.height()));
        };
        EXPECT_EQ(wrongOnDevice(pyramid, t, c.how, [&](int X, int Y) {
            if (c.how == R::Sample || c.scale * 0.9 >= 1)
                return colours.pixel(int(onPage(t, X + 0.5, false)), int(onPage(t, Y + 0.5, true)));
            const QPoint from = corner(X, Y), to = corner(X + 1, Y + 1);
            const int x1 = std::min(std::max(to.x(), from.x() + c.grain), page.width());
            const int y1 = std::min(std::max(to.y(), from.y() + c.grain), page.height());
            int ink = 0;
            for (int y = from.y(); y < y1; ++y)
                for (int x = from.x(); x < x1; ++x)
                    ink += page.pixelIndex(x, y);
            const int n = (x1 - from.x()) * (y1 - from.y());
            const int g = c.how == R::Ink ? (ink ? 0 : 255) : (255 * (n - ink) + n / 2) / n;
            return qRgb(g, g, g);
        }), 0);
    }
}

// Random pixels in a format, as a pyramid holds them.
QImage noisy(int w, int h, QImage::Format format, unsigned seed)
{
    std::mt19937 rng(seed);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba(int(rng() % 256), int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    return img.convertToFormat(format);
}

TEST(RasterDrawMethods, ColourPixelsAreTheirOwnBlockOfTheirLevel)
{
    // A colour page drawn on the device's grid. Its reduced levels of mixed pixels are the
    // decoder's (here images of their own, so a pixel read from the wrong level or place shows):
    // normal is the pixel of the finest level not coarser than the device under each device
    // pixel's centre, anti-aliasing the mean of that level's block the device pixel covers,
    // preserve black (and the brightest) the darkest (brightest) of the page block at that
    // level's grain. Enlarged, normal and preserve black take the page pixel under the centre.
    using R = rx::RasterPyramid::Reduce;
    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_RGB32,
                                      QImage::Format_ARGB32_Premultiplied};
    struct Case { R how; double scale; int grain; };
    const Case cases[] = {{R::Sample, 0.93, 1}, {R::Sample, 0.41, 2}, {R::Sample, 0.2, 4},  {R::Sample, 0.07, 8},
                          {R::Average, 0.7, 1}, {R::Average, 0.3, 2}, {R::Average, 0.11, 8}, {R::Ink, 0.55, 1},
                          {R::Ink, 0.3, 2},     {R::Ink, 0.11, 8},    {R::Light, 0.3, 2},   {R::Sample, 1.0, 1},
                          {R::Sample, 2.6, 1},  {R::Ink, 1.7, 1}};
    for (const QImage::Format format : formats) {
        // 204 pixels: a 24-bit row fills its line to the last byte.
        const QImage page = noisy(204, 151, format, 3);
        std::vector<QImage> levels{page};
        for (int k = 1; k <= rx::RasterPyramid::kReducedLevels; ++k)
            levels.push_back(noisy((204 + (1 << k) - 1) >> k, (151 + (1 << k) - 1) >> k, format, unsigned(10 + k)));
        const rx::RasterPyramid pyramid(page, [&](int k, const rx::RasterPyramid::Continue&) { return levels[std::size_t(k)]; });
        // The pixels as drawn: 32 bits, alpha premultiplied.
        std::vector<QImage> drawn;
        for (const QImage& l : levels)
            drawn.push_back(l.convertToFormat(l.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32));
        auto px = [](const QImage& img, int x, int y) { return reinterpret_cast<const QRgb*>(img.constScanLine(y))[x]; };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(format) + ": " + std::to_string(int(c.how)) + " at " + std::to_string(c.scale));
            const QTransform t = QTransform::fromScale(c.scale, c.scale * 0.9) * QTransform::fromTranslate(3.3, -2.6);
            const int k = std::countr_zero(unsigned(c.grain));
            const QImage& sampled = drawn[std::size_t(c.how == R::Sample || c.how == R::Average ? k : 0)];
            const int grain = c.how == R::Sample || c.how == R::Average ? c.grain : 1;
            // Where device place X falls on the image read, floored, as an index of its pixels.
            auto at = [&](double X, bool down) {
                return int(std::floor(onPage(t, X, down) / c.grain)) * c.grain / grain;
            };
            EXPECT_EQ(wrongOnDevice(pyramid, t, c.how, [&](int X, int Y) {
                if (c.how == R::Sample || c.scale * 0.9 >= 1)
                    return px(sampled, at(X + 0.5, false), at(Y + 0.5, true));
                const int x0 = std::clamp(at(X, false), 0, sampled.width()), y0 = std::clamp(at(Y, true), 0, sampled.height());
                const int x1 = std::min(std::max(std::clamp(at(X + 1, false), 0, sampled.width()), x0 + c.grain / grain),
                                        sampled.width());
                const int y1 = std::min(std::max(std::clamp(at(Y + 1, true), 0, sampled.height()), y0 + c.grain / grain),
                                        sampled.height());
                int acc[4] = {0, 0, 0, 0};
                if (c.how == R::Ink)
                    std::fill_n(acc, 4, 255);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        for (int ch = 0; ch < 4; ++ch) {
                            const int v = int(px(sampled, x, y) >> (8 * ch)) & 0xFF;
                            acc[ch] = c.how == R::Average ? acc[ch] + v : c.how == R::Ink ? std::min(acc[ch], v) : std::max(acc[ch], v);
                        }
                QRgb w = 0;
                for (int ch = 0; ch < 4; ++ch) {
                    const int n = (x1 - x0) * (y1 - y0);
                    w |= QRgb(c.how == R::Average ? (acc[ch] + n / 2) / n : acc[ch]) << (8 * ch);
                }
                return w;
            }), 0);
        }
    }
}

TEST(RasterDrawMethods, APageDrawnInPartsEqualsItDrawnWhole)
{
    // A page is drawn band by band, or straight into the display's picture: any part of the
    // view drawn alone (its bands then start elsewhere) has the pixels of the whole paint there,
    // in every draw method, and both ways give the same pixels (a page with alpha is laid over
    // the background either way). 1-bit, colour and grey JPEG, and a PNG with alpha.
    const auto dir = testsupport::makeTempDir("bands");
    const QString mono = fx::path(dir, "noisy.png"), colour = fx::path(dir, "noisy.jpg"), grey = fx::path(dir, "grey.jpg"),
                  alpha = fx::path(dir, "alpha.png");
    ASSERT_TRUE(noisyMono(1500, 1100).save(mono));
    ASSERT_TRUE(QImageWriter(colour, "jpeg").write(fx::noiseImage(1500, 1100)));
    ASSERT_TRUE(QImageWriter(grey, "jpeg").write(fx::noiseImage(1500, 1100).convertToFormat(QImage::Format_Grayscale8)));
    ASSERT_TRUE(noisy(1500, 1100, QImage::Format_ARGB32, 5).save(alpha));
    const QSize view(1100, 800);   // large enough to be drawn in slices of rows at once
    for (const QString& file : {mono, colour, grey, alpha}) {
        TRxDoc d;
        d.Open(file);
        for (const int method : {0, 1, 2})
            for (const double scale : {1.6, 0.9, 0.47, 0.33, 0.21, 0.08}) {
                if (method == 1 && scale > 1)
                    continue;   // enlarged, anti-aliasing is smoothed by the painter
                SCOPED_TRACE(file.toStdString() + ": " + std::to_string(method) + " at " + std::to_string(scale));
                const QTransform t = QTransform::fromScale(scale, scale) * QTransform::fromTranslate(-17.4, 9.7);
                auto paint = [&](const QRect& clip, bool direct) {
                    rx::RenderOptions o;
                    o.rasterMethod = method;
                    o.directLines = direct;
                    QImage img(view, QImage::Format_RGB32);
                    img.fill(Qt::red);
                    QPainter p(&img);
                    rx::render(p, d, t, clip, o);
                    return img;
                };
                const QImage whole = paint(QRect(QPoint(0, 0), view), false);
                EXPECT_EQ(paint(QRect(QPoint(0, 0), view), true), whole);
                for (const QRect part : {QRect(0, 1, 700, 63), QRect(5, 37, 600, 100), QRect(0, 64, 700, 65),
                                         QRect(333, 129, 1, 200), QRect(20, 300, 640, 150)}) {
                    const QImage alone = paint(part, part.x() % 2 != 0);
                    int wrong = 0;
                    for (int y = part.top(); y <= part.bottom(); ++y)
                        for (int x = part.left(); x <= part.right(); ++x)
                            wrong += alone.pixel(x, y) != whole.pixel(x, y);
                    EXPECT_EQ(wrong, 0) << "part at " << part.x() << "," << part.y();
                    EXPECT_EQ(alone.pixel(part.left(), std::max(0, part.top() - 1)), qRgb(255, 0, 0)) << "drawn outside";
                }
            }
    }
}

TEST(RasterDrawMethods, OneBitScanHasOnePenThatRecoloursItsInk)
{
    TRxDoc d;
    d.Open(gridScan());
    ASSERT_EQ(d.NumPens(), 1);
    int no, style;
    double width;
    std::int32_t colour;
    d.GetPenInfo(0, no, style, width, colour);
    EXPECT_EQ(colour, 0x000000);
    d.SetPenTableIndex(0, -1, -1, 0x0000FF);   // red
    for (const int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        const QImage img = draw(d, method, method == 0 ? 1.0 : 1 / 3.0);
        const int at = method == 0 ? 7 : 2;   // on the first line down
        const QColor c = img.pixelColor(at, 100);
        EXPECT_GT(c.red() - c.green(), 50);   // red, or a mix of red and the white paper
        EXPECT_EQ(c.green(), c.blue());
        EXPECT_EQ(img.pixelColor(at + 5, 101), QColor(Qt::white));
    }
    d.RestorePenTable();
    d.GetPenInfo(0, no, style, width, colour);
    EXPECT_EQ(colour, 0x000000);

    const QString colourFile = fx::path(testsupport::makeTempDir("colour"), "c.png");
    ASSERT_TRUE(fx::boxImage(40, 24, QRect(4, 4, 12, 7)).save(colourFile));
    TRxDoc colourImage;
    colourImage.Open(colourFile);
    EXPECT_EQ(colourImage.NumPens(), 0);
}

TEST(RasterFiles, OneBitTiffPagesKeepTheirInkWhicheverWayTheyCountIt)
{
    // 40 x 30, a black box at (8..15, 4..9); written in strips of 7 rows.
    struct Case { const char* what; uint16_t photometric, compression; };
    const Case cases[] = {{"white is zero, Group 4", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4},
                          {"black is zero, no compression", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}};
    const auto dir = testsupport::makeTempDir("tiff1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = fx::path(dir, "one.tif");
        TIFF* tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
        for (uint32_t y = 0; y < 30; ++y) {
            const bool box = y >= 4 && y < 10;
            const uchar ink = c.photometric == PHOTOMETRIC_MINISWHITE ? 0xFF : 0x00;
            uchar row[5];
            std::fill(row, row + 5, uchar(~ink));
            if (box)
                row[1] = ink;   // pixels 8..15
            ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1);
        }
        TIFFClose(tif);
        TRxDoc d;
        d.Open(file);
        EXPECT_EQ(d.NumPens(), 1);
        QImage img(40, 30, QImage::Format_RGB32);
        TRxDisplay disp;
        HDC dc = CreateImageDC(img);
        disp.Draw(dc, &d, 0, 0, 0, 40, 30, 0, 0, 1, 1);
        DeleteDC(dc);
        EXPECT_EQ(img.pixelColor(8, 4), QColor(Qt::black));
        EXPECT_EQ(img.pixelColor(15, 9), QColor(Qt::black));
        EXPECT_EQ(img.pixelColor(16, 9), QColor(Qt::white));
        EXPECT_EQ(img.pixelColor(8, 10), QColor(Qt::white));
    }
}

TEST(RasterFiles, JpegPagesFittedAndAtFullSize)
{
    // Left half red, right half blue; the large one is decoded in the background and its first
    // paints come from an eighth of it.
    struct Case { const char* what; int w, h; bool grey; };
    const Case cases[] = {{"small", 64, 48, false}, {"small grey", 64, 48, true}, {"large", 4096, 4096, false}};
    const auto dir = testsupport::makeTempDir("jpeg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage src(c.w, c.h, QImage::Format_RGB32);
        src.fill(Qt::blue);
        for (int y = 0; y < c.h; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(src.scanLine(y)), c.w / 2, qRgb(255, 0, 0));
        if (c.grey)
            src = src.convertToFormat(QImage::Format_Grayscale8);
        src.setDotsPerMeterX(11811);   // 300 dpi
        src.setDotsPerMeterY(11811);
        const QString file = fx::path(dir, "p.jpg");
        ASSERT_TRUE(QImageWriter(file, "jpeg").write(src));
        TRxDoc d;
        d.Open(file);
        EXPECT_EQ(d.Width(), c.w);
        EXPECT_EQ(d.DPI(), 300);
        const QColor left = src.pixelColor(0, 0), right = src.pixelColor(c.w - 1, 0);
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
        };
        for (const double scale : {64.0 / c.w, 1.0}) {
            SCOPED_TRACE(scale);
            QImage img(64, 48, QImage::Format_RGB32);
            TRxDisplay disp;
            disp.SetRasterDrawMethod(1);
            HDC dc = CreateImageDC(img);
            disp.Draw(dc, &d, 0, 0, 0, 64, 48, 0, 0, scale, scale);
            DeleteDC(dc);
            EXPECT_TRUE(near(img.pixelColor(5, 5), left)) << img.pixelColor(5, 5).name().toStdString();
            const int rightX = scale == 1.0 ? 63 : 58;   // full size: the left part only shows
            EXPECT_TRUE(near(img.pixelColor(rightX, 5), scale == 1.0 && c.w > 64 ? left : right))
                << img.pixelColor(rightX, 5).name().toStdString();
        }
    }
}

TEST(RasterFiles, FarTooSmallForTheClaimedImageIsRefusedBeforeDecoding)
{
    // A small GIF claiming 12336 x 20539 pixels, and a TIFF claiming 16000 x 16000 uncompressed.
    QByteArray gif = fx::gifOf(fx::boxImage(40, 24, QRect(4, 4, 12, 7)));
    const auto le16 = [](QByteArray& b, int at, int v) {
        b[at] = char(v & 0xFF);
        b[at + 1] = char(v >> 8);
    };
    le16(gif, 6, 12336);
    le16(gif, 8, 20539);
    const int descriptor = int(gif.indexOf(',', 13));
    ASSERT_GT(descriptor, 0);
    le16(gif, descriptor + 5, 12336);
    le16(gif, descriptor + 7, 20539);

    QByteArray tif;
    {
        QBuffer b(&tif);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(fx::boxImage(40, 24, QRect(4, 4, 12, 7)).save(&b, "TIFF"));
    }
    // The width and length entries of the first directory (short or long values).
    const int ifd = int(quint8(tif[4]) | quint8(tif[5]) << 8 | quint8(tif[6]) << 16 | quint8(tif[7]) << 24);
    const int entries = quint8(tif[ifd]) | quint8(tif[ifd + 1]) << 8;
    for (int i = 0; i < entries; ++i) {
        const int e = ifd + 2 + 12 * i;
        const int tag = quint8(tif[e]) | quint8(tif[e + 1]) << 8;
        if (tag == 256 || tag == 257) {
            tif[e + 2] = 4;   // a long
            tif[e + 3] = 0;
            le16(tif, e + 8, 16000);
            le16(tif, e + 10, 0);
        }
    }
    for (const QByteArray& file : {gif, tif}) {
        TRxDoc d;
        try {
            d.OpenStream(QVariant(file));
            ADD_FAILURE() << "opened";
        } catch (const EOleException& e) {
            EXPECT_NE(std::string(e.what()).find("too small"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(d.IsOpen());
    }
}

}  // namespace
