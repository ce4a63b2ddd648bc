// Drawings saved as PDF and SVG show what the screen's renderer draws, read back by
// independent readers (poppler for PDF, Qt's SVG renderer), and stay compact.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <cmath>

#include "engine/rxconverter.h"
#include "engine/rxdoc.h"
#include "engine/rxrender.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

QByteArray num(double v)
{
    return QByteArray::number(v, 'g', 8);
}

QByteArray rectRing(double x0, double y0, double x1, double y1)
{
    return "93\n4\n10\n" + num(x0) + "\n20\n" + num(y0) + "\n10\n" + num(x1) + "\n20\n" + num(y0) + "\n10\n" + num(x1) +
        "\n20\n" + num(y1) + "\n10\n" + num(x0) + "\n20\n" + num(y1) + "\n97\n0\n";
}

// Cells of 40 mm with a line, an arc (each cell its own angles), a circle, a closed and a bulged
// polyline, a turned (some stretched) text, a solid hatch with an island or a hatch of dashes;
// a two-line text below; a sheet with a frame, a title and a viewport onto part of the model.
QByteArray mixedDrawing(int cells)
{
    QByteArray s;
    for (int i = 0; i < cells; ++i) {
        const double x = (i % 4) * 40.0, y = (i / 4) * 40.0;
        const QByteArray c = QByteArray::number(1 + i % 6);
        s += "0\nLINE\n62\n" + c + "\n10\n" + num(x + 2) + "\n20\n" + num(y + 2) + "\n11\n" + num(x + 30) + "\n21\n" +
            num(y + 8) + "\n";
        const int a0 = (i * 37) % 360, a1 = (a0 + 60 + i * 23) % 360;
        s += "0\nARC\n62\n" + QByteArray::number(1 + (i + 1) % 6) + "\n10\n" + num(x + 12) + "\n20\n" + num(y + 22) +
            "\n40\n8\n50\n" + num(a0) + "\n51\n" + num(a1) + "\n";
        s += "0\nCIRCLE\n62\n5\n10\n" + num(x + 30) + "\n20\n" + num(y + 31) + "\n40\n" + num(3 + i % 4) + "\n";
        s += "0\nLWPOLYLINE\n62\n3\n90\n4\n70\n1\n10\n" + num(x + 24) + "\n20\n" + num(y + 12) + "\n10\n" + num(x + 36) +
            "\n20\n" + num(y + 12) + "\n10\n" + num(x + 36) + "\n20\n" + num(y + 22) + "\n10\n" + num(x + 24) + "\n20\n" +
            num(y + 22) + "\n";
        s += "0\nLWPOLYLINE\n62\n4\n90\n3\n70\n0\n10\n" + num(x + 4) + "\n20\n" + num(y + 36) + "\n42\n0.6\n10\n" +
            num(x + 14) + "\n20\n" + num(y + 38) + "\n10\n" + num(x + 20) + "\n20\n" + num(y + 32) + "\n";
        s += "0\nTEXT\n62\n" + c + "\n10\n" + num(x + 3) + "\n20\n" + num(y + 12) + "\n40\n3\n50\n" + num((i * 30) % 360) +
            "\n41\n" + (i % 3 == 0 ? "0.7" : "1") + "\n1\nAb" + QByteArray::number(i) + "\n";
        if (i % 2 == 0)
            s += "0\nHATCH\n62\n8\n10\n0\n20\n0\n2\nSOLID\n70\n1\n71\n0\n91\n2\n92\n3\n72\n0\n73\n1\n" +
                rectRing(x + 20, y + 2, x + 38, y + 10) + "92\n2\n72\n0\n73\n1\n" + rectRing(x + 25, y + 4, x + 30, y + 8) +
                "75\n0\n76\n1\n98\n0\n";
        else
            s += "0\nHATCH\n62\n6\n10\n0\n20\n0\n2\nDASHES\n70\n0\n71\n0\n91\n1\n92\n3\n72\n0\n73\n1\n" +
                rectRing(x + 20, y + 2, x + 38, y + 10) +
                "75\n0\n76\n1\n52\n0\n41\n1\n77\n0\n78\n1\n53\n45\n43\n0\n44\n0\n45\n-1.4142\n46\n1.4142\n79\n2\n49\n1.5\n"
                "49\n-0.5\n98\n0\n";
    }
    s += "0\nMTEXT\n62\n1\n10\n5\n20\n-5\n40\n2.5\n41\n80\n1\nFirst line\\Psecond line\n";
    s += "0\nLWPOLYLINE\n67\n1\n90\n4\n70\n1\n10\n0\n20\n0\n10\n150\n20\n0\n10\n150\n20\n100\n10\n0\n20\n100\n";
    s += "0\nTEXT\n67\n1\n10\n10\n20\n90\n40\n4\n1\nSheet\n";
    s += "0\nVIEWPORT\n67\n1\n10\n75\n20\n45\n40\n120\n41\n70\n68\n1\n69\n2\n12\n60\n22\n40\n45\n50\n";
    return fx::dxfWithEntities(s);
}

bool isInk(QRgb c)
{
    return std::min({qRed(c), qGreen(c), qBlue(c)}) < 160;
}

// Which channels an ink lacks against white paper: the same for a colour and its smoothed edge.
int hueOf(QRgb c)
{
    const int r = 255 - qRed(c), g = 255 - qGreen(c), b = 255 - qBlue(c), most = std::max({r, g, b});
    return (2 * r > most ? 1 : 0) | (2 * g > most ? 2 : 0) | (2 * b > most ? 4 : 0);
}

// Ink pixels of `a` with no ink of their hue within two pixels in `b`, over both pictures'
// common area, and how many ink pixels `a` has there.
std::pair<int, int> unmatchedInk(const QImage& a, const QImage& b)
{
    const int w = std::min(a.width(), b.width()), h = std::min(a.height(), b.height());
    int missing = 0, ink = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = a.pixel(x, y);
            if (!isInk(c))
                continue;
            ++ink;
            bool found = false;
            for (int dy = -2; dy <= 2 && !found; ++dy)
                for (int dx = -2; dx <= 2 && !found; ++dx) {
                    if (!b.rect().contains(x + dx, y + dy))
                        continue;
                    const QRgb d = b.pixel(x + dx, y + dy);
                    found = isInk(d) && hueOf(d) == hueOf(c);
                }
            missing += !found;
        }
    return {missing, ink};
}

class VectorOutput : public ::testing::Test {
protected:
    std::filesystem::path dir = testsupport::makeTempDir("vector");
    TRxConverter conv;
    static constexpr double kPxPerMm = 3;

    // The active layout as the screen's renderer draws it at kPxPerMm, a pixel over its extents
    // (a page of whole points may end a little past them).
    static QImage screen(TRxDoc& d)
    {
        double rw, rh;
        d.GetRotatedExtents(0, rw, rh);
        QImage img(int(std::ceil(rw * kPxPerMm)) + 1, int(std::ceil(rh * kPxPerMm)) + 1, QImage::Format_RGB32);
        QPainter p(&img);
        rx::render(p, d, d.ViewTransform(0, 0, 0, 0, 0, kPxPerMm, kPxPerMm), img.rect(), rx::RenderOptions());
        return img;
    }

    QImage pdfPage(const QString& pdf) const
    {
        QProcess p;
        p.start("pdftoppm", {"-r", QString::number(kPxPerMm * 25.4), "-png",
                             "-singlefile", pdf, fx::path(dir, "page")});
        p.waitForFinished(60000);
        return QImage(fx::path(dir, "page.png")).convertToFormat(QImage::Format_RGB32);
    }

    static QImage svgPicture(const QString& svg, QSize size)
    {
        QSvgRenderer r(svg);
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::white);
        if (!r.isValid())
            return QImage();
        QPainter p(&img);
        // The view box is the drawing at 96 dpi, its size rounded up.
        r.render(&p, QRectF(QPointF(0, 0), r.viewBoxF().size() * (kPxPerMm * 25.4 / 96)));
        return img;
    }
};

TEST_F(VectorOutput, PdfAndSvgShowWhatTheScreenDraws)
{
    TRxDoc d;
    d.OpenStream(QVariant(mixedDrawing(12)));
    ASSERT_EQ(d.NumLayouts(), 2);
    for (int layout : {0, 1}) {
        SCOPED_TRACE(layout == 0 ? "model" : "sheet with a viewport");
        d.SetActiveLayout(layout);
        const QImage ref = screen(d);
        const QString pdf = fx::path(dir, "d.pdf"), svg = fx::path(dir, "d.svg");
        conv.VectorSave(pdf, &d, "Acrobat PDF");
        conv.VectorSave(svg, &d, "Scalable Vector Graphics");
        const QImage page = pdfPage(pdf);
        ASSERT_FALSE(page.isNull());
        EXPECT_LE(std::abs(page.width() - ref.width()), 2);
        EXPECT_LE(std::abs(page.height() - ref.height()), 2);
        const QImage picture = svgPicture(svg, ref.size());
        ASSERT_FALSE(picture.isNull());
        // Labels stay text in SVG: a text element each, not an outline beside an empty one.
        QFile file(svg);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray body = file.readAll();
        EXPECT_TRUE(body.contains(layout == 0 ? ">Ab3</text>" : ">Sheet</text>"));
        EXPECT_FALSE(body.contains("\n ></text>"));
        // Both ways round: nothing drawn that the screen lacks, nothing the screen has left out.
        // Curves and glyphs are rasterised by other code, so a few pixels may fall further off.
        // Qt's SVG output has no clipping: a viewport's content shows past its frame there.
        const struct {
            const char* what;
            const QImage& a;
            const QImage& b;
            bool clipped;
        } pairs[] = {{"screen in PDF", ref, page, false},
                     {"PDF on screen", page, ref, false},
                     {"screen in SVG", ref, picture, false},
                     {"SVG on screen", picture, ref, true}};
        for (const auto& c : pairs) {
            if (c.clipped && layout == 1)
                continue;
            const auto [missing, ink] = unmatchedInk(c.a, c.b);
            EXPECT_GT(ink, 3000) << c.what;
            EXPECT_LT(missing, ink / 200) << c.what << ": " << missing << " of " << ink;
        }
    }
}

TEST_F(VectorOutput, CirclesAndPolylinesCostTheirCurvesAndPoints)
{
    // Circles of 10 mm and closed polylines of 20 points in one pen: each circle is a few curves
    // and each polyline its points, in one path for all. Drawn as short segments, the pair
    // takes about 10 KB.
    auto drawing = [](int n) {
        QByteArray s;
        for (int i = 0; i < n; ++i) {
            const double x = (i % 20) * 25.0, y = (i / 20) * 25.0;
            s += "0\nCIRCLE\n62\n5\n10\n" + num(x + 10) + "\n20\n" + num(y + 10) + "\n40\n10\n";
            s += "0\nLWPOLYLINE\n62\n5\n90\n20\n70\n1\n";
            for (int k = 0; k < 20; ++k)
                s += "10\n" + num(x + 10 + 5 * std::cos(k * M_PI / 10)) + "\n20\n" + num(y + 10 + 5 * std::sin(k * M_PI / 10)) + "\n";
        }
        return fx::dxfWithEntities(s);
    };
    for (const char* format : {"Acrobat PDF", "Scalable Vector Graphics"}) {
        SCOPED_TRACE(format);
        qint64 bytes[2];
        for (int k : {0, 1}) {
            TRxDoc d;
            d.OpenStream(QVariant(drawing(k == 0 ? 20 : 400)));
            const QString out = fx::path(dir, k == 0 ? "few" : "many");
            conv.VectorSave(out, &d, format);
            bytes[k] = QFileInfo(out).size();
        }
        // 20 points and four curves of about 16 characters each: well under 1000 bytes a pair.
        EXPECT_LT((bytes[1] - bytes[0]) / 380, 1000) << bytes[0] << " " << bytes[1];
        EXPECT_GT(bytes[1], bytes[0]);
    }
}

}  // namespace
