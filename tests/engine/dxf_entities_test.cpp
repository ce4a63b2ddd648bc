// DXF entities and text codes as drawn: each small drawing is rendered and its ink checked at
// known world points.
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxmodel.h"
#include "engine/rxrender.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

// Two dots fix the extents at 0..100 in both directions.
const QByteArray kFrame = "0\nPOINT\n10\n0\n20\n0\n0\nPOINT\n10\n100\n20\n100\n";
// Must agree with the picture size in Sheet: 100 units * 2 = 200 pixels.
constexpr double kScale = 2;   // pixels per unit

// A drawing's picture together with the mapping from world points to pixels. World y runs up and
// picture rows run down, so (50, 65) lands on column 100, row 200 - 130 = 70. QImage does not
// clear its pixels, so checks for blank points rest on the draw filling the whole picture.
struct Sheet {
    QImage img{200, 200, QImage::Format_RGB32};
    QPoint pixel(QPointF w) const { return QPoint(int(std::lround(w.x() * kScale)), int(std::lround(200 - w.y() * kScale))); }
    // Ink within r pixels of the world point.
    bool ink(QPointF w, int r = 1) const
    {
        // With r = 1 this looks at 3 x 3 pixels, 1.5 units across, which absorbs rounding. Pixels
        // outside the picture are skipped, so a point on the border can be asked for: x = 100
        // gives column 200, and column 199 still counts. The limit of 200 lets pale, smoothed line
        // edges pass as ink.
        const QPoint c = pixel(w);
        for (int y = c.y() - r; y <= c.y() + r; ++y)
            for (int x = c.x() - r; x <= c.x() + r; ++x)
                if (img.rect().contains(x, y) && qGray(img.pixel(x, y)) < 200)
                    return true;
        return false;
    }
};

// Renders the document onto a sheet where 100 units fill the picture, so that the world points in
// the tests can be compared with pixels directly.
Sheet draw(TRxDoc& d, int layout = 0)
{
    // Layout 0 means the layout that is active now, not a switch back to the first one. A layout
    // chosen here stays active in the document after the call.
    if (layout)
        d.SetActiveLayout(layout);
    Sheet s;
    HDC dc = CreateImageDC(s.img);
    TRxDisplay disp;
    disp.SetBackgroundColor(0x00FFFFFF);
    disp.SetUsePenTable(1);
    double x0, y0, z0, x1, y1, z1;
    // With the frame in the drawing both offsets come to 0. If the top of the extents lay at 80,
    // the second would be -20, which keeps world 100 at the upper edge of the sheet.
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    // The sheet shows world 0..100 whatever the extents (they start at x0, y1 at the top left).
    disp.Draw(dc, &d, 0, 0, 0, 200, 200, -x0, y1 - 100, kScale, kScale);
    // The device context paints into s.img, so it is released before the sheet is handed to the
    // caller.
    DeleteDC(dc);
    return s;
}

// One small drawing: its entities, the block definitions they refer to, and world points that must
// or must not carry ink. The blank points matter as much as the inked ones, since they sit where a
// mirrored, unclipped or wrongly bent shape would draw.
struct EntityCase {
    const char* what;
    QByteArray entities;
    QByteArray blocks;
    std::vector<QPointF> inked, blank;
};

// The points follow from the group values. A quadratic spline through control points (10,10),
// (50,90), (90,10) is at a quarter, a half and a quarter of them midway, which is (50,50). A bulge
// of 1 is a half circle, counterclockwise from (30,50) to (70,50), so it dips to (50,30). A width
// growing from 0 to 20 over 80 units is 17.5 at x = 80, so ink reaches 8.75 from the axis: 57 is
// inside, 61 outside.
TEST(DxfEntities, DrawnWhereTheirGeometrySays)
{
    const EntityCase cases[] = {
        {"ellipse", "0\nELLIPSE\n10\n50\n20\n50\n11\n30\n21\n0\n40\n0.5\n41\n0\n42\n6.283185307\n", "",
         {{80, 50}, {50, 65}, {20, 50}, {50, 35}}, {{50, 50}, {50, 80}}},
        {"elliptic arc seen from below (extrusion 0,0,-1)",
         "0\nELLIPSE\n10\n50\n20\n50\n11\n30\n21\n0\n40\n0.5\n41\n0\n42\n1.570796327\n210\n0\n220\n0\n230\n-1\n", "",
         {{80, 50}, {50, 35}}, {{50, 65}}},
        {"quadratic spline", "0\nSPLINE\n70\n8\n71\n2\n72\n6\n73\n3\n40\n0\n40\n0\n40\n0\n40\n1\n40\n1\n40\n1\n"
                             "10\n10\n20\n10\n10\n50\n20\n90\n10\n90\n20\n10\n", "",
         {{10, 10}, {50, 50}, {90, 10}}, {{50, 90}, {50, 30}}},
        {"solid hatch with an island",
         "0\nHATCH\n10\n0\n20\n0\n2\nSOLID\n70\n1\n71\n0\n91\n2\n"
         "92\n3\n72\n0\n73\n1\n93\n4\n10\n20\n20\n20\n10\n80\n20\n20\n10\n80\n20\n80\n10\n20\n20\n80\n97\n0\n"
         "92\n2\n72\n0\n73\n1\n93\n4\n10\n40\n20\n40\n10\n60\n20\n40\n10\n60\n20\n60\n10\n40\n20\n60\n97\n0\n"
         "75\n0\n76\n1\n98\n0\n", "",
         {{30, 30}, {70, 70}, {30, 70}}, {{50, 50}, {10, 10}}},
        {"spline by its fit points: a curve through them, not their polyline",
         "0\nSPLINE\n70\n8\n71\n3\n74\n3\n11\n10\n21\n50\n11\n50\n21\n90\n11\n90\n21\n50\n", "",
         {{10, 50}, {50, 90}, {90, 50}}, {{30, 70}, {70, 70}}},
        {"hatch bounded by a line and an arc edge",
         "0\nHATCH\n10\n0\n20\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n92\n1\n93\n2\n"
         "72\n1\n10\n20\n20\n50\n11\n80\n21\n50\n72\n2\n10\n50\n20\n50\n40\n30\n50\n0\n51\n180\n73\n1\n97\n0\n"
         "75\n0\n76\n1\n98\n0\n", "",
         {{50, 70}, {30, 55}}, {{50, 40}, {50, 85}}},
        {"pattern hatch of dashed lines",
         "0\nHATCH\n10\n0\n20\n0\n2\nDASHES\n70\n0\n71\n0\n91\n1\n"
         "92\n3\n72\n0\n73\n1\n93\n4\n10\n15\n20\n15\n10\n85\n20\n15\n10\n85\n20\n85\n10\n15\n20\n85\n97\n0\n"
         "75\n0\n76\n1\n52\n0\n41\n1\n77\n0\n78\n1\n53\n0\n43\n0\n44\n0\n45\n0\n46\n10\n79\n2\n49\n5\n49\n-5\n98\n0\n", "",
         {{52, 20}, {52, 40}, {22, 80}}, {{57, 20}, {52, 25}, {52, 10}, {92, 20}}},
        {"dimension block", "0\nDIMENSION\n2\n*D1\n10\n90\n20\n10\n70\n0\n", "0\nBLOCK\n2\n*D1\n70\n1\n10\n0\n20\n0\n0\nLINE\n10\n10\n20\n10\n11\n90\n21\n10\n0\nENDBLK\n",
         {{50, 10}}, {{50, 20}}},
        {"leader", "0\nLEADER\n71\n0\n76\n3\n10\n20\n20\n20\n10\n60\n20\n60\n10\n90\n20\n60\n", "",
         {{40, 40}, {75, 60}}, {{40, 60}}},
        {"attributes of an insert, the invisible one not drawn",
         "0\nINSERT\n66\n1\n2\nTAG\n10\n0\n20\n0\n"
         "0\nATTRIB\n10\n20\n20\n20\n40\n10\n1\nWWW\n2\nA\n70\n0\n"
         "0\nATTRIB\n10\n20\n20\n70\n40\n10\n1\nWWW\n2\nB\n70\n1\n0\nSEQEND\n",
         "0\nBLOCK\n2\nTAG\n10\n0\n20\n0\n0\nENDBLK\n", {{25, 25}}, {{25, 75}, {40, 75}}},
        {"3D face with a hidden edge", "0\n3DFACE\n10\n10\n20\n10\n11\n90\n21\n10\n12\n90\n22\n90\n13\n10\n23\n90\n70\n2\n", "",
         {{50, 10}, {50, 90}, {10, 50}}, {{90, 50}}},
        {"construction line across the view", "0\nXLINE\n10\n50\n20\n50\n11\n1\n21\n0\n", "", {{2, 50}, {98, 50}}, {{50, 60}}},
        {"ray one way only", "0\nRAY\n10\n50\n20\n30\n11\n1\n21\n0\n", "", {{98, 30}, {60, 30}}, {{20, 30}}},
        {"wipeout hides what came before it",
         "0\nLINE\n10\n0\n20\n50\n11\n100\n21\n50\n0\nWIPEOUT\n10\n40\n20\n40\n11\n20\n21\n0\n12\n0\n22\n20\n13\n1\n23\n1\n"
         "71\n2\n91\n5\n14\n-0.5\n24\n0.5\n14\n0.5\n24\n0.5\n14\n0.5\n24\n-0.5\n14\n-0.5\n24\n-0.5\n14\n-0.5\n24\n0.5\n", "",
         {{20, 50}, {80, 50}}, {{50, 50}}},
        {"multiple insert grid", "0\nINSERT\n2\nDOT\n10\n20\n20\n20\n70\n3\n71\n2\n44\n20\n45\n30\n",
         "0\nBLOCK\n2\nDOT\n10\n0\n20\n0\n0\nCIRCLE\n10\n0\n20\n0\n40\n3\n0\nENDBLK\n",
         {{23, 20}, {43, 20}, {63, 20}, {23, 50}, {63, 50}}, {{83, 20}, {23, 80}}},
        {"polyline of constant width", "0\nLWPOLYLINE\n90\n2\n70\n0\n43\n10\n10\n10\n20\n50\n10\n90\n20\n50\n", "",
         {{50, 54}, {50, 46}, {50, 50}}, {{50, 57}, {50, 43}}},
        {"polyline widening from 0 to 20", "0\nLWPOLYLINE\n90\n2\n70\n0\n10\n10\n20\n50\n40\n0\n41\n20\n10\n90\n20\n50\n", "",
         {{80, 57}, {80, 43}}, {{20, 54}, {80, 61}}},
        {"arc seen from below", "0\nARC\n10\n-50\n20\n50\n40\n20\n50\n0\n51\n90\n210\n0\n220\n0\n230\n-1\n", "",
         {{30, 50}, {50, 70}, {35.86, 64.14}}, {{64.14, 64.14}, {70, 50}}},
        {"insert seen from below", "0\nINSERT\n2\nBAR\n10\n-50\n20\n50\n210\n0\n220\n0\n230\n-1\n",
         "0\nBLOCK\n2\nBAR\n10\n0\n20\n0\n0\nLINE\n10\n0\n20\n0\n11\n20\n21\n0\n0\nENDBLK\n", {{40, 50}, {31, 50}}, {{60, 50}}},
        {"two-dimensional polyline with a bulge", "0\nPOLYLINE\n66\n1\n70\n0\n0\nVERTEX\n10\n30\n20\n50\n42\n1\n0\nVERTEX\n10\n70\n20\n50\n0\nSEQEND\n", "",
         {{50, 30}, {30, 50}, {70, 50}}, {{50, 70}}},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        ASSERT_NO_THROW(d.OpenStream(QVariant(fx::dxfWithEntities(kFrame + c.entities, c.blocks))));
        // The message is built only when the check fails, so front() is not reached on an empty
        // list.
        EXPECT_TRUE(d.vector()->skipped.empty()) << d.vector()->skipped.front().toStdString();
        double x0, y0, z0, x1, y1, z1;
        d.GetMediaExtents(x0, y0, z0, x1, y1, z1);   // the infinite lines stay out of the extents
        // The frame alone must set the extents. An entity that pushed them outward would also move
        // the offsets draw works out from them.
        EXPECT_DOUBLE_EQ(x0, 0);
        EXPECT_DOUBLE_EQ(x1, 100);
        EXPECT_DOUBLE_EQ(y1, 100);
        const Sheet s = draw(d);
        for (const QPointF& w : c.inked)
            EXPECT_TRUE(s.ink(w)) << "no ink at " << w.x() << "," << w.y();
        for (const QPointF& w : c.blank)
            EXPECT_FALSE(s.ink(w)) << "ink at " << w.x() << "," << w.y();
    }
}

// Ink rows and columns of the sheet.
QRect inkBox(const QImage& img)
{
    // The rectangle starts empty, and uniting an empty rectangle with a pixel gives just that
    // pixel. A picture without ink therefore returns an empty box, which the caller must test for.
    QRect r;
    // The limit of 128 is stricter than the 200 in Sheet::ink: faint smoothed edges would widen a
    // box that is measured, while they do no harm when only looking for ink.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                r |= QRect(x, y, 1, 1);
    return r;
}

TEST(DxfTexts, CodesBecomeTheirCharacters)
{
    // The groups hold a whole entity; want is the text after decoding, and underline is the flag
    // stored beside it.
    struct TextCase { const char* what; QByteArray groups; QString want; bool underline; };
    // A number code takes three digits, so %%065B is character 65, A, followed by a plain B. The
    // unicode escape takes four hex digits, so the a after 0414 stays a letter. In a stack, / and
    // # both become a slash while ^ becomes a space. Codes with a value, such as the height, go up
    // to and including their semicolon. In the multi-line case group 3 holds the first piece and
    // group 1 the last, and the space at the end of the first must survive the join.
    const TextCase cases[] = {
        {"diameter", "0\nTEXT\n10\n0\n20\n0\n40\n5\n1\n%%c10\n", QStringLiteral("\u00D810"), false},
        {"degree, plus-minus, percent", "0\nTEXT\n10\n0\n20\n0\n40\n5\n1\n30%%d %%p0.5 100%%%\n", QStringLiteral("30\u00B0 \u00B10.5 100%"), false},
        {"underline switch", "0\nTEXT\n10\n0\n20\n0\n40\n5\n1\n%%uUnder%%u\n", QStringLiteral("Under"), true},
        {"character by number", "0\nTEXT\n10\n0\n20\n0\n40\n5\n1\n%%065B\n", QStringLiteral("AB"), false},
        {"unicode escape in a text", "0\nTEXT\n10\n0\n20\n0\n40\n5\n1\n\\U+0414a\n", QStringLiteral("\u0414a"), false},
        {"paragraphs", "0\nMTEXT\n10\n0\n20\n0\n40\n5\n1\nA\\PB\n", QStringLiteral("A\nB"), false},
        {"stacked fraction", "0\nMTEXT\n10\n0\n20\n0\n40\n5\n1\n\\S1/2;\"\n", QStringLiteral("1/2\""), false},
        {"stacked with # and ^", "0\nMTEXT\n10\n0\n20\n0\n40\n5\n1\n\\S3#4; \\S+0.1^-0.1;\n", QStringLiteral("3/4 +0.1 -0.1"), false},
        {"format codes stripped", "0\nMTEXT\n10\n0\n20\n0\n40\n5\n1\n{\\fArial|b1|i0;Bold} \\H2.5x;\\C1;x\\Ly\\l\n", QStringLiteral("Bold xy"), false},
        {"escapes and a hard space", "0\nMTEXT\n10\n0\n20\n0\n40\n5\n1\na\\~b \\\\ \\{c\\} \\U+00E9\n", QStringLiteral("a\u00A0b \\ {c} \u00E9"), false},
        {"codes in a multi-line text", "0\nMTEXT\n10\n0\n20\n0\n40\n5\n3\n45%%d and \n1\n%%c8\n", QStringLiteral("45\u00B0 and \u00D88"), false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        d.OpenStream(QVariant(fx::dxfWithEntities(c.groups)));
        const auto& texts = d.vector()->layouts.front().texts;
        // Stops the test before texts[0] is read from an empty list.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, c.want);
        EXPECT_EQ(texts[0].underline, c.underline);
    }
}

TEST(DxfTexts, OlderDrawingsDecodeInTheirCodePage)
{
    // The same raw bytes serve as layer name and as text, so one drawing checks the decoding of
    // both. With an empty page the header variable is left out altogether, rather than written
    // with an empty value.
    auto drawing = [](const QByteArray& version, const QByteArray& page, const QByteArray& text) {
        QByteArray h = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\n" + version + "\n";
        if (!page.isEmpty())
            h += "9\n$DWGCODEPAGE\n3\n" + page + "\n";
        return h + "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nTEXT\n8\n" + text + "\n10\n0\n20\n0\n40\n5\n1\n" + text +
            "\n0\nENDSEC\n0\nEOF\n";
    };
    struct CodePageCase { QByteArray version, page, bytes; QString want; };
    // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so the first
    // case tells the two apart. In the last case the header still names a code page, yet the
    // version decides and the bytes are read as UTF-8.
    const CodePageCase cases[] = {
        {"AC1009", "ANSI_1252", "\xE9t\xE9 \x80", QStringLiteral("\u00E9t\u00E9 \u20AC")},
        {"AC1015", "ANSI_1251", "\xC4\xE0", QStringLiteral("\u0414\u0430")},
        {"AC1009", "", "\xE9t\xE9", QStringLiteral("\u00E9t\u00E9")},          // no code page: Western
        {"AC1021", "ANSI_1252", "\xC3\xA9t\xC3\xA9", QStringLiteral("\u00E9t\u00E9")},   // 2007 on: UTF-8
    };
    for (const CodePageCase& c : cases) {
        SCOPED_TRACE(c.page.toStdString());
        TRxDoc d;
        d.OpenStream(QVariant(drawing(c.version, c.page, c.bytes)));
        ASSERT_EQ(d.vector()->layouts.front().texts.size(), 1u);
        EXPECT_EQ(d.vector()->layouts.front().texts[0].text, c.want);
        QString name;
        std::int32_t colour;
        int state;
        // There is no LAYER table in these drawings: the layer exists because the text names it in
        // group 8.
        d.GetLayerInfo(1, name, colour, state);
        EXPECT_EQ(name, c.want);   // layer names too
    }
}

TEST(DxfTexts, DrawnAtTheirCapHeightAndFitted)
{
    // The rectangle is built from two corners in world units, so its top() holds the lower y and
    // its bottom() the higher one. In the multi-line case the lines are 5/3 of the text height
    // apart: 10 * 5/3 = 16.67, so the second baseline lies at 90 - 10 - 16.67 = 63.33.
    struct InkCase { const char* what; QByteArray groups; QRectF world; double tolX; };
    // The ink's box in world units (x0, y0, x1, y1; -1: not checked); letters without descenders.
    // Across, the glyphs' side bearings (about a seventh of the cap height, stretched by a fit)
    // lie between the ink and the text's advance.
    const InkCase cases[] = {
        {"cap height equals the text height", "0\nTEXT\n10\n10\n20\n10\n40\n20\n1\nHEH\n", QRectF(QPointF(-1, 10), QPointF(-1, 30)), 0},
        {"fitted between two points", "0\nTEXT\n10\n10\n20\n10\n11\n90\n21\n10\n40\n10\n72\n5\n1\nHIH\n", QRectF(QPointF(10, 10), QPointF(90, 20)), 5},
        {"aligned: the height follows the width", "0\nTEXT\n10\n10\n20\n10\n11\n50\n21\n10\n40\n50\n72\n3\n1\nHH\n",
         QRectF(QPointF(10, 10), QPointF(50, -1)), 3},
        {"right aligned on the second point", "0\nTEXT\n10\n0\n20\n0\n11\n90\n21\n50\n40\n10\n72\n2\n1\nEEE\n",
         QRectF(QPointF(-1, 50), QPointF(90, 60)), 1.5},
        {"multi-line text: two lines from the top", "0\nMTEXT\n10\n10\n20\n90\n40\n10\n71\n1\n1\nHH\\PHH\n",
         QRectF(QPointF(10, 90 - 10 - 50.0 / 3), QPointF(-1, 90)), 1.5},
    };
    for (const InkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        d.OpenStream(QVariant(fx::dxfWithEntities(kFrame + c.groups)));
        Sheet s = draw(d);
        {
            // The frame dots sit in the corners: leave them out.
            QPainter wipe(&s.img);
            // World (100,100) maps to pixel (200,0) and (0,0) to (0,200), so what shows of the
            // dots is at these two corners. The block ends the painter before the pixels are read.
            wipe.fillRect(QRect(195, 0, 5, 5), Qt::white);
            wipe.fillRect(QRect(0, 195, 5, 5), Qt::white);
        }
        const QRect ink = inkBox(s.img);
        ASSERT_FALSE(ink.isEmpty());
        // QRect's right() and bottom() name the last pixel inside, so one is added to reach the
        // outer edge: a last column of 179 gives 180 / 2 = 90. Rows are turned over in the same
        // way: a bottom row of 179 gives (200 - 179 - 1) / 2 = 10.
        const double x0 = ink.left() / kScale, x1 = (ink.right() + 1) / kScale;
        const double y0 = (200 - ink.bottom() - 1) / kScale, y1 = (200 - ink.top()) / kScale;
        const double tol = 1.5;   // units: pixel rounding
        // A side given as -1 is left out here, because that case does not determine it, such as
        // the width of a text that is not fitted.
        if (c.world.left() >= 0) {
            EXPECT_NEAR(x0, c.world.left(), c.tolX);
        }
        if (c.world.right() >= 0) {
            EXPECT_NEAR(x1, c.world.right(), c.tolX);
        }
        if (c.world.top() >= 0) {
            EXPECT_NEAR(y0, c.world.top(), tol);
        }
        if (c.world.bottom() >= 0) {
            EXPECT_NEAR(y1, c.world.bottom(), tol);
        }
    }
}

TEST(DxfTexts, MultiLineTextsWrapToTheirWidth)
{
    // Eight words in a box 30 wide: several lines, and the extents no wider than the box.
    TRxDoc d;
    // The frame is left out so that Width and Height below measure the text alone.
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nMTEXT\n10\n0\n20\n100\n40\n5\n41\n30\n71\n1\n1\nwords that wrap into lines when the box is narrow\n")));
    const auto& t = d.vector()->layouts.front().texts;
    ASSERT_EQ(t.size(), 1u);
    // Three breaks make at least four lines, which is also where the 4 * 5 for the height comes
    // from.
    EXPECT_GE(t[0].text.count(QLatin1Char('\n')), 3);
    EXPECT_LE(d.Width(), 31);
    EXPECT_GT(d.Height(), 4 * 5);
    const Sheet s = draw(d);
    // The spot covers about 38.5 to 41.5 across and 95.5 to 98.5 up, level with the first line of
    // text, so a line that was not wrapped would run through it.
    EXPECT_FALSE(s.ink(QPointF(40, 97), 3));   // nothing to the right of the box
}

}  // namespace

namespace {

// Nothing is expected of the pictures or of the snap results. The test is that opening, drawing
// and snapping come to an end without an overflow when coordinates are far larger than an int can
// hold.
TEST(DxfEntities, FarPointsDrawAndSnapWithoutOverflow)
{
    // Drawings of no width with one far point: the grid and the view meet numbers far beyond int.
    const QByteArray cases[] = {
        "0\nSECTION\n2\nENTITIES\n0\nLINE\n20\n6e10\n0\nENDSEC\n",
        fx::dxfWithEntities("0\nLINE\n10\n5\n20\n0\n11\n5\n21\n3e9\n"),
        fx::dxfWithEntities("0\nLINE\n10\n-1e11\n20\n0\n11\n1e11\n21\n0\n0\nCIRCLE\n10\n0\n20\n0\n40\n1\n"),
    };
    for (const QByteArray& data : cases) {
        TRxDoc d;
        ASSERT_NO_THROW(d.OpenStream(QVariant(data)));
        double w, h;
        d.GetRotatedExtents(0, w, h);
        // A drawing of no width makes the first quotient infinite, and the minimum then takes the
        // other one. With a height of 3e9 the zoom is about 6.7e-8, while the fixed zooms below
        // leave most of the drawing far outside the picture.
        const double fit = std::min(200 / w, 200 / h);
        for (const double zoom : {fit, 1.0, 1e4}) {
            QImage img(200, 200, QImage::Format_RGB32);
            HDC dc = CreateImageDC(img);
            TRxDisplay disp;
            disp.Draw(dc, &d, 0, 0, 0, 200, 200, 0, 0, zoom, zoom);
            // A turned view moved by 1e12 units takes the coordinates through the rotation as
            // well, on top of the large offsets.
            disp.Draw(dc, &d, 30, 0, 0, 200, 200, -1e12, 1e12, zoom, zoom);
            DeleteDC(dc);
            int kind;
            double sx, sy, sz;
            d.FindSnap(0xFFFF, 8, 100, 100, kind, sx, sy, sz);
            // These pixel positions fit in an int but lie close to its limit of 2147483647, so
            // adding a few more hundred million to them as ints would overflow.
            d.FindSnap(0xFFFF, 8, -2000000000, 2000000000, kind, sx, sy, sz);
        }
    }
}

}  // namespace

namespace {

TEST(DxfEntities, ExtentsLeaveFrozenLayersOut)
{
    // A frozen construction line far out is not part of the drawing's extents; a layer that is
    // only off still is (it can be switched on without a new zoom).
    const QByteArray tables = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n"
                              "0\nLAYER\n2\nBUILD\n70\n1\n62\n1\n0\nLAYER\n2\nOFF\n70\n0\n62\n-2\n0\nENDTAB\n0\nENDSEC\n";
    // If the frozen layer counted, x would run from -910, the left of its circle, to 5000. The
    // line on the layer that is off raises the top from 50 to 80, which shows that it does count.
    const QByteArray body = "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\n0\n11\n100\n21\n50\n"
                            "0\nLINE\n8\nBUILD\n10\n0\n20\n0\n11\n5000\n21\n0\n"
                            "0\nCIRCLE\n8\nBUILD\n10\n-900\n20\n0\n40\n10\n"
                            "0\nLINE\n8\nOFF\n10\n0\n20\n0\n11\n0\n21\n80\n0\nENDSEC\n0\nEOF\n";
    TRxDoc d;
    d.OpenStream(QVariant(tables + body));
    double x0, y0, z0, x1, y1, z1;
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    EXPECT_DOUBLE_EQ(x0, 0);
    EXPECT_DOUBLE_EQ(x1, 100);
    EXPECT_DOUBLE_EQ(y1, 80);
    EXPECT_EQ(d.GetLayerState(1), 0);
}

}  // namespace

namespace {

// A file that cannot be read gives an empty array instead of a failure, so callers have to notice
// it themselves.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(VELMOR_TEST_DATA_DIR "/dxf/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(DxfFiles, BinaryDrawingsReadAsText)
{
    for (const char* name : {"binary_r12.dxf", "binary_r2010.dxf"}) {
        SCOPED_TRACE(name);
        const QByteArray data = fixture(name);
        ASSERT_FALSE(data.isEmpty());
        TRxDoc d;
        ASSERT_NO_THROW(d.OpenStream(QVariant(data)));
        EXPECT_TRUE(d.vector()->skipped.empty());
        double x0, y0, z0, x1, y1, z1;
        d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
        EXPECT_DOUBLE_EQ(x0, 0);
        EXPECT_DOUBLE_EQ(x1, 100);
        EXPECT_DOUBLE_EQ(y1, 50);
        const auto& lay = d.vector()->layouts.front();
        ASSERT_EQ(lay.texts.size(), 1u);
        EXPECT_EQ(lay.texts[0].text, "Bin");
        bool red = false;
        for (int i = 0; i < d.NumLayers(); ++i) {
            QString n;
            std::int32_t c;
            int s;
            d.GetLayerInfo(i, n, c, s);
            // Colours carry red in the lowest byte, so 0x0000FF is pure red. The layer is looked
            // up by name because its index is not part of what is tested.
            red = red || (n == "RED" && c == 0x0000FF);
        }
        EXPECT_TRUE(red);
        // Cut short: what was read stands or the file is refused, never a crash.
        for (qsizetype cut : {qsizetype(23), data.size() / 3, data.size() - 5}) {
            // A cut at 23 keeps the 22-byte marker of a binary DXF and one byte more, so the data
            // ends inside the first group. The last cut removes just the end of the file.
            TRxDoc t;
            try {
                t.OpenStream(QVariant(data.left(cut)));
            } catch (const EOleException&) {
            }
        }
    }
}

TEST(DxfFiles, ViewportsShowModelSpaceWhereTheySay)
{
    TRxDoc d;
    ASSERT_NO_THROW(d.OpenStream(QVariant(fixture("viewports.dxf"))));
    int sheet = -1;
    for (int i = 0; i < d.NumLayouts(); ++i) {
        QString name;
        int pages, current;
        d.GetLayoutInfoIndex(i, name, pages, current);
        sheet = name == "Sheet" ? i : sheet;
    }
    // -1 means that no layout had the name. 0 is refused as well, since the sheet has to be a
    // layout apart from the model.
    ASSERT_GT(sheet, 0);
    d.SetActiveLayout(sheet);
    double x0, y0, z0, x1, y1, z1;
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    EXPECT_DOUBLE_EQ(x0, 0);
    EXPECT_DOUBLE_EQ(y0, 0);
    EXPECT_DOUBLE_EQ(x1, 300);
    EXPECT_DOUBLE_EQ(y1, 200);
    // One pixel per unit, for the extents just checked: the offsets can be 0, and 200 - y turns a
    // sheet position into a row.
    QImage img(300, 200, QImage::Format_RGB32);
    HDC dc = CreateImageDC(img);
    TRxDisplay disp;
    disp.SetBackgroundColor(0x00FFFFFF);
    disp.Draw(dc, &d, 0, 0, 0, 300, 200, 0, 0, 1, 1);
    DeleteDC(dc);
    auto ink = [&](double x, double y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = int(std::lround(x)) + dx, py = int(std::lround(200 - y)) + dy;
                if (img.rect().contains(px, py) && qGray(img.pixel(px, py)) < 200)
                    return true;
            }
        return false;
    };
    struct Spot { const char* what; double x, y; bool inked; };
    // The expected places are model distances times the viewport's scale. The circle of radius 10
    // reaches 10 * 0.64 = 6.4 from the first centre, and 10 * 1.2 = 12 from the second. The
    // square's edge, 50 from the model's centre, lies at 100 - 32 = 68 in the first, but at 100 +
    // 60 = 160 in the second, where the frame must cut it away.
    const Spot spots[] = {
        // Whole model at 0.64 about (100, 100).
        {"circle, right", 106.4, 100, true},
        {"line from the centre", 120, 100, true},
        {"square, left edge", 68, 100, true},
        {"square, top edge", 100, 132, true},
        {"inside the square", 85, 115, false},
        // A quarter turn at 1.2 about (250, 100): the line points up and is cut at the frame.
        {"turned circle, top", 250, 112, true},
        {"turned circle, left", 238, 100, true},
        {"turned line", 250, 125, true},
        {"turned line beyond the frame", 250, 140, false},
        {"the line unturned", 270, 100, false},
        {"square edge beyond the frame", 250, 160, false},
        {"between the viewports", 190, 100, false},
        {"border of the first", 60, 80, true},
        {"border of the second", 280, 120, true},
    };
    for (const Spot& s : spots)
        EXPECT_EQ(ink(s.x, s.y), s.inked) << s.what;
}

}  // namespace

namespace {

TEST(DxfFiles, ExternalReferencesDrawnWhereInsertedAndMissingFontsAsked)
{
    const auto dir = testsupport::makeTempDir("xref-dxf");
    // The referenced drawing: a line 0..10 on its layer WALL; it references itself as well,
    // which must end rather than recurse for ever.
    fx::writeFile(fx::path(dir, "part.dxf"),
                  fx::dxfWithEntities("0\nLINE\n8\nWALL\n10\n0\n20\n0\n11\n10\n21\n0\n0\nINSERT\n2\nSELF\n10\n0\n20\n5\n",
                                      "0\nBLOCK\n2\nSELF\n70\n4\n10\n0\n20\n0\n1\npart.dxf\n0\nENDBLK\n"));
    // Two styles name the same font file in different case, and the second adds a big font in
    // group 4. The block's path points to a folder that the handler below has to replace.
    const QByteArray host = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nSTYLE\n0\nSTYLE\n2\nSTANDARD\n3\nromans.shx\n"
                            "0\nSTYLE\n2\nOTHER\n3\nROMANS.SHX\n4\nbig.shx\n0\nENDTAB\n0\nENDSEC\n"
                            "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nPART\n70\n4\n10\n0\n20\n0\n1\nC:\\old\\part.dxf\n0\nENDBLK\n0\nENDSEC\n"
                            "0\nSECTION\n2\nENTITIES\n0\nPOINT\n10\n0\n20\n0\n0\nPOINT\n10\n100\n20\n100\n"
                            "0\nINSERT\n2\nPART\n10\n40\n20\n60\n41\n3\n42\n3\n0\nENDSEC\n0\nEOF\n";
    const QString file = fx::path(dir, "host.dxf");
    fx::writeFile(file, host);
    TRxDoc d;
    QStringList refs, fonts;
    // The handler may change the path in place, and sets the action along with it. It matches the
    // old folder, so the part's reference to itself is recorded but not redirected.
    d.OnXRefPath = [&](TRxDoc&, QString& f, int& action) {
        refs << f;
        if (f.endsWith("old\\part.dxf")) {
            f = fx::path(dir, "part.dxf");
            action = 4;
        }
    };
    // Leaves path and action as they came, so the fonts stay missing and the drawing must open
    // without them.
    d.OnFontPath = [&](TRxDoc&, QString& f, int&) { fonts << f; };
    d.Open(file);
    EXPECT_EQ(refs.front(), "C:\\old\\part.dxf");
    EXPECT_EQ(fonts, (QStringList{"romans.shx", "big.shx"}));   // each missing file once
    const Sheet s = draw(d);
    EXPECT_TRUE(s.ink({55, 60}));   // the referenced line, three times as long, at (40, 60)
    EXPECT_TRUE(s.ink({68, 60}));
    // The line ends at 40 + 10 * 3 = 70, so 68 is just inside and 75 beyond it.
    EXPECT_FALSE(s.ink({75, 60}));
    bool layer = false;
    for (int i = 0; i < d.NumLayers(); ++i) {
        QString n;
        std::int32_t c;
        int st;
        d.GetLayerInfo(i, n, c, st);
        // A layer from a referenced drawing is named after the block that refers to it, not after
        // its file: PART, a bar, then the layer's own name.
        layer = layer || n == "PART|WALL";
    }
    EXPECT_TRUE(layer);
}

}  // namespace

namespace {

TEST(DxfEntities, LinesSetIntoThePictureMatchThePaintersLines)
{
    // A fan of lines and circles, drawn once by the painter and once into the picture's pixels:
    // every pixel of one lies within a pixel of the other.
    QByteArray fan = kFrame;
    // One line every 15 degrees, each 45 units long, so steep, flat and diagonal slopes are drawn
    // in all four quadrants.
    for (int k = 0; k < 24; ++k) {
        const double a = k * M_PI / 12;
        fan += "0\nLINE\n10\n50\n20\n50\n11\n" + QByteArray::number(50 + 45 * std::cos(a)) + "\n21\n" +
            QByteArray::number(50 + 45 * std::sin(a)) + "\n";
    }
    fan += "0\nCIRCLE\n10\n30\n20\n70\n40\n7\n0\nPOINT\n10\n80\n20\n20\n";
    TRxDoc d;
    d.OpenStream(QVariant(fx::dxfWithEntities(fan)));
    // Both pictures share one transform, so a difference between them can only come from the way
    // the lines are set.
    const QTransform t = d.ViewTransform(0, 0, 0, 0, 0, kScale, kScale);
    auto paint = [&](bool direct) {
        QImage img(200, 200, QImage::Format_RGB32);
        QPainter p(&img);
        rx::RenderOptions o;
        o.directLines = direct;
        rx::render(p, d, t, img.rect(), o);
        return img;
    };
    const QImage a = paint(false), b = paint(true);
    auto near = [](const QImage& img, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (img.rect().contains(x + dx, y + dy) && qGray(img.pixel(x + dx, y + dy)) < 128)
                    return true;
        return false;
    };
    int inkA = 0, inkB = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool ia = qGray(a.pixel(x, y)) < 128, ib = qGray(b.pixel(x, y)) < 128;
            inkA += ia;
            inkB += ib;
            // The comparison runs both ways. Checking one direction alone would miss lines that
            // appear only in the other picture.
            if (ia) {
                EXPECT_TRUE(near(b, x, y)) << x << "," << y;
            }
            if (ib) {
                EXPECT_TRUE(near(a, x, y)) << x << "," << y;
            }
        }
    // Two blank pictures would pass the comparison above, so a minimum of ink is required. A line
    // of 45 units is 90 pixels long, and the bound asks for 80 on average.
    EXPECT_GT(inkA, 24 * 80);
    EXPECT_NEAR(inkB, inkA, inkA / 10);

    // A diagonal set into the pixels keeps one step per column: no jog where its rounded ends
    // would disagree with its slope.
    TRxDoc diag;
    // Both differences are 79.3, a slope of exactly 1, while the end points fall between pixels.
    // Rounding each end by itself could therefore give a slightly different slope.
    diag.OpenStream(QVariant(fx::dxfWithEntities(kFrame + "0\nLINE\n10\n10.3\n20\n10.1\n11\n89.6\n21\n89.4\n")));
    QImage img(200, 200, QImage::Format_RGB32);
    {
        QPainter p(&img);
        rx::RenderOptions o;
        o.directLines = true;
        rx::render(p, diag, diag.ViewTransform(0, 0, 0, 0, 0, kScale, kScale), img.rect(), o);
    }
    int lastRow = -1;
    // The line covers columns of about 21 to 179; its ends and the frame dots are left out, so
    // each column has just the line in it.
    for (int x = 30; x < 170; ++x) {
        int row = -1, count = 0;
        for (int y = 0; y < 200; ++y)
            if (qGray(img.pixel(x, y)) < 128) {
                row = y;
                ++count;
            }
        ASSERT_EQ(count, 1) << x;
        if (lastRow >= 0) {
            // World y grows to the right and rows count downward, so each column must be exactly
            // one row higher than the last. The first column has nothing to compare with.
            EXPECT_EQ(row, lastRow - 1) << x;
        }
        lastRow = row;
    }
}

}  // namespace

namespace {

TEST(DxfFiles, ViewportsClipToTheirOutlineAndFreezeTheirLayers)
{
    // A sheet (paper-space entities, no layout objects) with one viewport at scale 1 whose
    // clipping outline is a circle of radius 20, and in which layer HIDE is frozen.
    const QByteArray dxf =
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n5\nA1\n2\nHIDE\n70\n0\n62\n1\n0\nENDTAB\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n"
        "0\nLINE\n10\n0\n20\n50\n11\n100\n21\n50\n"
        "0\nLINE\n8\nHIDE\n10\n50\n20\n0\n11\n50\n21\n100\n"
        "0\nLWPOLYLINE\n67\n1\n90\n4\n70\n1\n10\n0\n20\n0\n10\n100\n20\n0\n10\n100\n20\n100\n10\n0\n20\n100\n"
        "0\nCIRCLE\n5\nC1\n67\n1\n10\n50\n20\n50\n40\n20\n"
        "0\nVIEWPORT\n67\n1\n10\n50\n20\n50\n40\n80\n41\n80\n68\n1\n69\n2\n12\n50\n22\n50\n45\n80\n90\n65536\n340\nC1\n341\nA1\n"
        "0\nENDSEC\n0\nEOF\n";
    TRxDoc d;
    d.OpenStream(QVariant(dxf));
    // The second layout comes from the entities marked with group 67 alone.
    ASSERT_EQ(d.NumLayouts(), 2);
    // The model has to be drawn first: draw(d) takes the active layout, and draw(d, 1) leaves the
    // sheet active.
    const Sheet model = draw(d);
    EXPECT_TRUE(model.ink({50, 60}));   // the frozen layer is frozen in the viewport only
    // The viewport shows 80 units of model in 80 units of sheet, both centred on (50, 50), so
    // model and sheet points coincide. Its frame runs from 10 to 90 and the outline from 30 to 70.
    // That puts (60, 50) 10 from the centre and inside the circle, and (80, 50) 30 away, where
    // only the frame would still show it.
    const Sheet sheet = draw(d, 1);
    EXPECT_TRUE(sheet.ink({60, 50}));    // inside the outline
    EXPECT_FALSE(sheet.ink({80, 50}));   // inside the frame, outside the outline
    EXPECT_FALSE(sheet.ink({50, 60}));   // frozen here
    EXPECT_TRUE(sheet.ink({50, 70}));    // the outline itself
    EXPECT_FALSE(sheet.ink({10, 90}));   // no rectangular border: the outline is the border
}

}  // namespace
