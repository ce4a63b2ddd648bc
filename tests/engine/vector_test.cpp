/*
 * Checks how TRxDoc reads DXF drawings and HPGL plot files, fed from byte arrays or from files in
 * a temporary folder. The tests open a document and compare layers, layouts, pens, units and
 * extents with values worked out by hand from the drawing. Other cases feed broken input and
 * accept either an EOleException or an open document, whose lost entities show up in
 * vector()->skipped. The last test also draws through TRxDisplay into an image and counts dark
 * pixels, because text alignment is checked by where the ink lands.
 */
#include <gtest/gtest.h>

#include "engine/rxdisplay.h"
#include "engine/rxdoc.h"
#include "engine/rxmodel.h"
#include "fixtures.h"
#include "tests/support/sandbox.h"

namespace {

TEST(RxDocDxf, LayersLayoutsPensAndExtents)
{
    TRxDoc d;
    d.OpenStream(QVariant(fx::layeredDxf()));
    // A vector drawing has type 3 and no resolution of its own; the HPGL test expects the same
    // type and a page dpi of 0.
    EXPECT_EQ(d.type_(), 3);
    EXPECT_EQ(d.DPI(), 0);
    EXPECT_EQ(d.Pages(), 1);

    // Layers with their table colours and states.
    ASSERT_EQ(d.NumLayers(), 4);
    struct L { const char* name; std::int32_t color; int state; };
    // Colours hold red in the low byte, as a Win32 COLORREF does: WALLS has colour number 1, red
    // in DXF, and so reads 0x0000FF. A layer that is off and one that is frozen both read as state
    // 0.
    const L want[] = {{"0", 0x000000, 1}, {"WALLS", 0x0000FF, 1}, {"HIDDEN", 0x00FF00, 0}, {"FROZEN", 0xFF0000, 0}};
    for (int i = 0; i < 4; ++i) {
        QString name;
        std::int32_t color;
        int state;
        d.GetLayerInfo(i, name, color, state);
        EXPECT_EQ(name, want[i].name);
        EXPECT_EQ(color, want[i].color) << i;
        EXPECT_EQ(state, want[i].state) << i;
    }
    // The change is an override on top of the drawing's own state, which RestoreLayerState brings
    // back without a new open.
    d.SetLayerState(1, 0);
    EXPECT_EQ(d.GetLayerState(1), 0);
    d.RestoreLayerState();
    EXPECT_EQ(d.GetLayerState(1), 1);
    // Four layers have the indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_THROW(d.GetLayerState(4), EOleException);

    // Model first, then the paper-space layouts in tab order.
    ASSERT_EQ(d.NumLayouts(), 3);
    QString name;
    int pages, current;
    // Index 0 is the model, so the sheets start at 1.
    d.GetLayoutInfoIndex(1, name, pages, current);
    EXPECT_EQ(name, "Sheet A");
    d.GetLayoutInfoIndex(2, name, pages, current);
    EXPECT_EQ(name, "Sheet B");
    EXPECT_EQ(pages, 1);

    // Model extents: the walls, 0..100 x 0..50, hold everything else.
    double x0, y0, z0, x1, y1, z1;
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    EXPECT_DOUBLE_EQ(x0, 0);
    EXPECT_DOUBLE_EQ(y0, 0);
    EXPECT_DOUBLE_EQ(x1, 100);
    EXPECT_DOUBLE_EQ(y1, 50);
    double s, tx, ty;
    d.GetScalingInfo(s, tx, ty);
    EXPECT_EQ(s, 1.0);   // millimetres

    // Width, Height and the media extents follow the active layout, so the order of these calls
    // matters.
    d.SetActiveLayout(1);   // the SOLID of paper space: 30 x 20
    EXPECT_DOUBLE_EQ(d.Width(), 30);
    EXPECT_DOUBLE_EQ(d.Height(), 20);
    d.SetActiveLayout(2);   // a circle of radius 5 at 50,50
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    // The radius is taken off and added: 50 - 5 = 45 at the left, 50 + 5 = 55 at the top.
    EXPECT_DOUBLE_EQ(x0, 45);
    EXPECT_DOUBLE_EQ(y1, 55);
    EXPECT_THROW(d.SetActiveLayout(3), EOleException);

    // Pens: the colour numbers used: 1 by layer WALLS, 3 and 5 by entity and layer, 4 from an
    // insert passed BYBLOCK, 7 for layer 0.
    ASSERT_EQ(d.NumPens(), 5);
    std::vector<int> numbers;
    for (int i = 0; i < d.NumPens(); ++i) {
        int no, style;
        double w;
        std::int32_t c;
        d.GetPenInfo(i, no, style, w, c);
        numbers.push_back(no);
        EXPECT_DOUBLE_EQ(w, 0);   // no lineweight: one device pixel at every zoom
    }
    // The pens come in ascending order of their numbers. The next test relies on this when it
    // takes index 1 for pen 3.
    EXPECT_EQ(numbers, (std::vector<int>{1, 3, 4, 5, 7}));
}

TEST(RxDocDxf, PenTableMembersOverrideAndRestore)
{
    TRxDoc d;
    d.OpenStream(QVariant(fx::layeredDxf()));
    int no, style;
    double w;
    std::int32_t c;
    d.GetPenInfo(1, no, style, w, c);
    ASSERT_EQ(no, 3);
    EXPECT_EQ(c, 0x00FF00);
    // The first argument is the index in the pen table, not the pen number. The style just read is
    // passed back, so only width and colour change.
    d.SetPenTableIndex(1, style, 0.7, 0x123456);
    d.GetPenInfo(1, no, style, w, c);
    EXPECT_DOUBLE_EQ(w, 0.7);
    EXPECT_EQ(c, 0x123456);
    d.SetPenTableIndex(1, style, -1, -1);   // -1 keeps the drawing's own
    d.GetPenInfo(1, no, style, w, c);
    EXPECT_DOUBLE_EQ(w, 0);
    EXPECT_EQ(c, 0x00FF00);
    d.SetPenTableUnits(1);   // inches
    // The width is given in the unit set last, here inches.
    d.SetPenTableIndex(1, style, 0.1, 0);
    d.GetPenInfo(1, no, style, w, c);
    EXPECT_DOUBLE_EQ(w, 0.1);
    d.SetPenTableUnits(0);
    d.GetPenInfo(1, no, style, w, c);
    // Changing the unit converts the stored width instead of relabelling it: 0.1 inch x 25.4 =
    // 2.54 mm.
    EXPECT_DOUBLE_EQ(w, 2.54);
    d.RestorePenTable();
    d.GetPenInfo(1, no, style, w, c);
    EXPECT_EQ(c, 0x00FF00);
    // The table has five pens, so index 9 is refused; so is a unit code that is not known.
    EXPECT_THROW(d.SetPenTableIndex(9, 0, 1, 0), EOleException);
    EXPECT_THROW(d.SetPenTableUnits(7), EOleException);
}

TEST(RxDocDxf, DamagedAndHostileDrawingsFailCleanly)
{
    const QByteArray good = fx::layeredDxf();
    // The block LOOP contains an insert of LOOP, so expanding it without a check would not end.
    const QByteArray selfInsert = fx::dxfWithEntities(
        "0\nINSERT\n8\n0\n2\nLOOP\n10\n0\n20\n0\n",
        "0\nBLOCK\n2\nLOOP\n10\n0\n20\n0\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nINSERT\n2\nLOOP\n10\n1\n20\n0\n0\nENDBLK\n");
    // Each block inserts the next ten times: 10^7 lines unless the reader stops it.
    QByteArray fan;
    // B0 to B6 each hold ten inserts of the next block, and B7, added after the loop, ends the
    // chain with one line. The single insert of B0 sets off all seven levels.
    for (int i = 0; i < 7; ++i) {
        fan += "0\nBLOCK\n2\nB" + QByteArray::number(i) + "\n10\n0\n20\n0\n";
        for (int k = 0; k < 10; ++k)
            fan += "0\nINSERT\n2\nB" + QByteArray::number(i + 1) + "\n10\n" + QByteArray::number(k) + "\n20\n0\n";
        fan += "0\nENDBLK\n";
    }
    fan += "0\nBLOCK\n2\nB7\n10\n0\n20\n0\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n0\nENDBLK\n";
    const QByteArray fanOut = fx::dxfWithEntities("0\nINSERT\n2\nB0\n10\n0\n20\n0\n", fan);
    // A DXF file is a chain of pairs, a numeric group code and then its value. With letters in
    // place of a code the reader cannot tell where the next pair starts, so the whole file is
    // refused.
    const QByteArray badCode = fx::dxfWithEntities("0\nLINE\nxx\n0\n");
    for (const QByteArray& bad : {selfInsert, fanOut, badCode}) {
        TRxDoc d;
        EXPECT_THROW(d.OpenStream(QVariant(bad)), EOleException);
        // A failed open must not leave a half-filled document that claims to be open.
        EXPECT_FALSE(d.IsOpen());
    }
    // Damage confined to an entity or to the end loses only that: the rest opens, the loss is noted.
    const QByteArray keep = "0\nLINE\n10\n0\n20\n0\n11\n40\n21\n30\n";
    struct Damaged { const char* what; QByteArray data; bool noted; };
    // The flag tells whether the reader must record a loss. A missing end, a byte-order mark or
    // other line ends cost no entity, so nothing may be recorded for them.
    const Damaged damaged[] = {
        {"letters for a number", fx::dxfWithEntities(keep + "0\nLINE\n10\nabc\n20\n0\n11\n1\n21\n1\n"), true},
        {"a number out of range", fx::dxfWithEntities(keep + "0\nLINE\n10\n1e300\n20\n0\n11\n1\n21\n1\n"), true},
        {"a bad number in a block", fx::dxfWithEntities(keep + "0\nINSERT\n2\nB\n10\n0\n20\n0\n",
                                                        "0\nBLOCK\n2\nB\n10\n0\n20\n0\n0\nCIRCLE\n10\nx\n20\n0\n40\n1\n0\nENDBLK\n"), true},
        {"no EOF", fx::dxfWithEntities(keep).replace("0\nEOF\n", ""), false},
        {"cut inside the section", fx::dxfWithEntities(keep).left(fx::dxfWithEntities(keep).indexOf("0\nENDSEC\n0\nEOF")), false},
        {"a byte-order mark", "\xEF\xBB\xBF" + fx::dxfWithEntities(keep), false},
        {"CR LF lines", fx::dxfWithEntities(keep).replace("\n", "\r\n"), false},
    };
    for (const Damaged& c : damaged) {
        SCOPED_TRACE(c.what);
        TRxDoc d;
        ASSERT_NO_THROW(d.OpenStream(QVariant(c.data)));
        EXPECT_DOUBLE_EQ(d.Width(), 40);
        EXPECT_DOUBLE_EQ(d.Height(), 30);
        // The extents alone would not reveal every damaged entity: with abc read as 0, that line
        // would run from 0,0 to 1,1, inside 40 x 30.
        EXPECT_EQ(!d.vector()->skipped.empty(), c.noted);
    }
    // Half a drawing: what was read stands.
    TRxDoc half;
    // The cut falls just before the first TEXT entity, so the entities ahead of it in the model
    // layout must be kept.
    ASSERT_NO_THROW(half.OpenStream(QVariant(good.left(good.indexOf("0\nTEXT")))));
    EXPECT_GT(half.vector()->layouts.front().prims.size(), 0u);
    // Flipped bytes: an error or an open document, never a crash.
    for (int i = 0; i < good.size(); i += 11) {
        QByteArray bad = good;
        bad[i] = char(bad[i] ^ 0x21);
        TRxDoc d;
        try {
            d.OpenStream(QVariant(bad));
        } catch (const EOleException&) {
        }
    }
}

TEST(RxDocDxf, ReferencedImagesGoThroughTheEvent)
{
    const auto dir = testsupport::makeTempDir("xref");
    const QString img = fx::path(dir, "ref.png");
    ASSERT_TRUE(fx::boxImage(10, 10, QRect(0, 0, 10, 10)).save(img));
    // The IMAGE finds its file by handle: its group 340 and the IMAGEDEF's group 5 are both AA,
    // and the IMAGEDEF's group 1 holds the path. Ten pixels each way, with steps of one unit,
    // cover 0 to 10 in x and y.
    const QByteArray dxf = "0\nSECTION\n2\nENTITIES\n"
                           "0\nLINE\n10\n0\n20\n0\n11\n100\n21\n100\n"
                           "0\nIMAGE\n10\n0\n20\n0\n11\n1\n21\n0\n12\n0\n22\n1\n13\n10\n23\n10\n340\nAA\n"
                           "0\nENDSEC\n0\nSECTION\n2\nOBJECTS\n0\nIMAGEDEF\n5\nAA\n1\nC:\\old\\ref.png\n0\nENDSEC\n0\nEOF\n";
    TRxDoc d;
    QStringList asked;
    // The handler receives the path as the drawing stores it and answers through its reference
    // parameters, with a file that exists.
    d.OnXRefPath = [&](TRxDoc&, QString& file, int& action) {
        asked << file;
        file = img;
        action = 4;
    };
    d.OpenStream(QVariant(dxf));
    // The list must match exactly, so the event may come only once for the one image.
    EXPECT_EQ(asked, QStringList{"C:\\old\\ref.png"});
    d.OnXRefPath = [&](TRxDoc&, QString&, int& action) { action = 3; };
    // The second open reuses a document that already holds a drawing, without closing it first.
    d.OpenStream(QVariant(dxf));   // not found: the drawing opens without it
    EXPECT_TRUE(d.IsOpen());
}

TEST(RxDocHpgl, PlotFileUnitsPensAndPaths)
{
    const auto dir = testsupport::makeTempDir("plt");
    const QString file = fx::path(dir, "a.plt");
    // The first path reaches 4000,2000. The relative moves of the second add up to the same
    // corner, 0,2000 and then 4000,0 further, so they do not enlarge the page.
    fx::writeFile(file, "IN;SP1;PU0,0;PD4000,0,4000,2000;SP2;PU0,0;PR0,2000,4000,0;PU;SP0;");
    TRxDoc d;
    QString format;
    int preview;
    d.Check(file, format, preview);
    EXPECT_EQ(format, "HPGL");
    d.Open(file);
    EXPECT_EQ(d.type_(), 3);
    double s, tx, ty;
    d.GetScalingInfo(s, tx, ty);
    // There are 40 plotter units to a millimetre, so sizes stay in plotter units and the scale
    // carries the conversion: 2000 / 40 = 50 mm high.
    EXPECT_EQ(s, 40.0);
    QString name, comp;
    int dpi;
    double os, ox, oy, w, h;
    d.GetPageInfo(0, name, comp, dpi, os, ox, oy, w, h);
    EXPECT_EQ(dpi, 0);
    EXPECT_EQ(os, 40.0);
    EXPECT_DOUBLE_EQ(w, 4000);   // 100 mm
    EXPECT_DOUBLE_EQ(h, 2000);
    // SP0 puts the pen away and does not count as a pen.
    ASSERT_EQ(d.NumPens(), 2);
    int no, style;
    std::int32_t c;
    d.GetPenInfo(1, no, style, w, c);
    EXPECT_EQ(no, 2);
    EXPECT_EQ(c, 0x0000FF);
    // Flipped and cut plot files: an error or a document, never a crash.
    const QByteArray good = "IN;SP1;PU0,0;PD4000,0,4000,2000;CI300;LBlabel\x03;SP2;PR0,2000,-4000,0;PU;";
    for (int i = 0; i < good.size(); ++i) {
        QByteArray bad = good;
        bad[i] = char(bad[i] ^ 0x31);
        // Each position gives two inputs: the file with that byte changed, and the file cut just
        // before it. The cut at 0 is an empty stream.
        for (const QByteArray& b : {bad, good.left(i)}) {
            TRxDoc t;
            try {
                t.OpenStream(QVariant(b));
            } catch (const EOleException&) {
            }
        }
    }
    TRxDoc bad;
    // A coordinate of 10^12 fails the whole plot file, whereas a DXF number out of range costs
    // only its entity.
    EXPECT_THROW(bad.OpenStream(QVariant(QByteArray("IN;PA1000000000000,0;"))), EOleException);
}

}  // namespace

namespace {

TEST(RxDocDxf, BulgedPolylinesAndAlignedTexts)
{
    // A half circle from (0,0) to (10,0), counter-clockwise, so through (5,-5); a line for extents.
    TRxDoc d;
    // Group 42 is the bulge, the tangent of a quarter of the arc's angle: 1 means 180 degrees. The
    // chord of 10 gives a radius of 5 around 5,0. With the sign reversed the arc would rise to 5
    // and y0 would be 0.
    d.OpenStream(QVariant(fx::dxfWithEntities(
        "0\nLWPOLYLINE\n90\n2\n70\n0\n10\n0\n20\n0\n42\n1\n10\n10\n20\n0\n0\nLINE\n10\n0\n20\n0\n11\n10\n21\n5\n")));
    double x0, y0, z0, x1, y1, z1;
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    EXPECT_NEAR(y0, -5, 1e-9);
    EXPECT_NEAR(y1, 5, 1e-9);

    // Text centred on (50, 10) reaches both sides of it; left-aligned text starts there.
    auto inkBeside = [](const QByteArray& text) {
        TRxDoc t;
        t.OpenStream(QVariant(fx::dxfWithEntities("0\nLINE\n10\n0\n20\n0\n11\n100\n21\n20\n" + text)));
        QImage img(200, 40, QImage::Format_RGB32);
        HDC dc = CreateImageDC(img);
        TRxDisplay disp;
        disp.Draw(dc, &t, 0, 0, 0, 200, 40, 0, 0, 2, 2);
        DeleteDC(dc);
        int left = 0, right = 0;
        // The diagonal runs along y = 40 - x / 5, and pixels within 3 rows of it are ignored.
        // Columns 95 to 105 count for neither side, so a glyph edge on the anchor does not decide
        // the result.
        for (int y = 0; y < 19; ++y)   // above the line's part near the anchor
            for (int x = 0; x < 200; ++x)
                if (qGray(img.pixel(x, y)) < 128 && std::abs(y - (40 - x / 5)) > 3)
                    (x < 95 ? left : right) += x < 95 || x > 105;
        return std::pair{left, right};
    };
    // Group 72 = 1 centres the text on the second point, groups 11 and 21. The first point is 0,0,
    // so a reader that used it would put the text at the far left.
    const auto centred = inkBeside("0\nTEXT\n10\n0\n20\n0\n11\n50\n21\n10\n40\n6\n1\nWWWW\n72\n1\n");
    EXPECT_GT(centred.first, 0);
    EXPECT_GT(centred.second, 0);
    const auto left = inkBeside("0\nTEXT\n10\n50\n20\n10\n40\n6\n1\nWWWW\n");
    EXPECT_EQ(left.first, 0);
    EXPECT_GT(left.second, 0);
}

}  // namespace
