// Damaged documents of every kind the engine reads: each one opens or fails with the engine's
// error, without a crash, a sanitizer report or a huge allocation.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include "engine/rxdoc.h"
#include "engine/rxmodel.h"
#include "fixtures.h"
#include "platform/win/exceptions.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

namespace {

// Far above what a small damaged drawing may need, far below what a claimed count could ask for.
constexpr std::size_t kAllocationLimit = std::size_t(256) << 20;
// Scans may be large: a claimed image size is allowed up to the engine's own image limit.
constexpr std::size_t kImageAllocationLimit = std::size_t(rx::kMaxImageBytes) + (std::size_t(16) << 20);

std::string bytes(const QByteArray& b)
{
    return b.toStdString();
}

QByteArray encoded(const char* format)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    fx::boxImage(40, 24, QRect(4, 4, 12, 7)).save(&b, format);
    return out;
}

QByteArray twoPageTiff()
{
    const QString tif = fx::path(testsupport::makeTempDir("tiff"), "two.tif");
    fx::writeTwoPageTiff(tif);
    QFile f(tif);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens and walks every page and layout, as the viewer does after an open.
template <class Open>
bool openAndWalk(Open open)
{
    TRxDoc d;
    try {
        open(d);
    } catch (const EOleException&) {
        EXPECT_FALSE(d.IsOpen());
        return false;
    }
    // A later page may be damaged on its own: an error for that page, the document stays.
    for (int p = 1; p < d.Pages(); ++p) {
        try {
            d.SetActivePage(p);
        } catch (const EOleException&) {
        }
    }
    for (int l = 0; l < d.NumLayouts(); ++l)
        d.SetActiveLayout(l);
    double x0, y0, z0, x1, y1, z1;
    d.GetMediaExtents(x0, y0, z0, x1, y1, z1);
    double w, h;
    d.GetRotatedExtents(30, w, h);
    return true;
}

bool openBytes(const std::string& data)
{
    return openAndWalk([&](TRxDoc& d) { d.OpenStream(QVariant(QByteArray::fromStdString(data))); });
}

void expectBothOutcomes(const mangle::Tally& t)
{
    // Neither every case refused (the damage never reached the parser) nor every one opened.
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}

}  // namespace

TEST(MangledDocuments, DxfDrawings)
{
    const std::string good = bytes(fx::layeredDxf());
    auto cases = mangle::text(good, 0xD0F1u, 220);
    // A block nested in itself through many levels of BLOCK sections.
    std::string deep;
    for (int i = 0; i < 3000; ++i)
        deep += "0\nBLOCK\n2\nN" + std::to_string(i) + "\n10\n0\n20\n0\n0\nINSERT\n2\nN" + std::to_string(i + 1) + "\n10\n0\n20\n0\n";
    for (int i = 0; i < 3000; ++i)
        deep += "0\nENDBLK\n";
    // Found by the cases above: angles and colours at the edges of what a number may hold.
    const auto arc = [](const char* a0, const char* a1) {
        return bytes(fx::dxfWithEntities(QByteArray("0\nARC\n10\n0\n20\n0\n40\n10\n50\n") + a0 + "\n51\n" + a1 + "\n"));
    };
    cases.push_back({"arc sweeping 2147483648 degrees", arc("0", "2147483648")});
    cases.push_back({"arc ending at 1e12 degrees", arc("0", "1e12")});
    cases.push_back({"arc starting at 1e12 degrees", arc("1e12", "0")});
    cases.push_back({"arc starting at -1e12 degrees", arc("-1e12", "90")});
    cases.push_back({"arc in an unevenly scaled block",
                     bytes(fx::dxfWithEntities("0\nINSERT\n2\nA\n10\n0\n20\n0\n41\n2\n42\n1\n",
                                               "0\nBLOCK\n2\nA\n10\n0\n20\n0\n0\nARC\n10\n0\n20\n0\n40\n1\n50\n1e12\n51\n0\n0\nENDBLK\n"))});
    std::string minColour = good;
    minColour.replace(minColour.find("62\n-3\n"), 7, "62\n-2147483648\n");
    cases.push_back({"layer colour -2147483648", minColour});
    cases.push_back({"entity colour -2147483648", bytes(fx::dxfWithEntities("0\nLINE\n62\n-2147483648\n10\n0\n20\n0\n11\n1\n21\n1\n"))});
    cases.push_back({"blocks nested 3000 deep", bytes(fx::dxfWithEntities("0\nINSERT\n2\nN0\n10\n0\n20\n0\n", QByteArray::fromStdString(deep)))});
    expectBothOutcomes(mangle::feed(cases, kAllocationLimit, openBytes));
}

TEST(MangledDocuments, BinaryDxfDrawings)
{
    // Lengths, strings without their end and codes that name the wrong value kind.
    QFile f(QStringLiteral(VELMOR_TEST_DATA_DIR "/dxf/binary_r2010.dxf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    expectBothOutcomes(mangle::feed(mangle::binary(bytes(f.readAll()), 0xB1DFu, 120), kAllocationLimit, openBytes));
}

TEST(MangledDocuments, HpglPlots)
{
    const std::string good = "IN;IP0,0,4000,4000;SC0,100,0,100;SP1;PU0,0;PD4000,0,4000,2000;SP2;PU0,0;"
                             "PR0,2000,4000,0,-10,-10;PA100,100;CI50;AA0,0,90;LT2,4;PW0.5,1;SP3;"
                             "LBHello\x03;PU;SP0;";
    expectBothOutcomes(mangle::feed(mangle::text(good, 0x4E61u, 260), kAllocationLimit, openBytes));
}

TEST(MangledDocuments, RasterImages)
{
    struct Source { const char* name; QByteArray good; };
    const Source sources[] = {{"TIFF", twoPageTiff()},
                              {"PNG", encoded("PNG")},
                              {"BMP", encoded("BMP")},
                              {"JPEG", encoded("JPEG")},
                              {"GIF", fx::gifOf(fx::boxImage(40, 24, QRect(4, 4, 12, 7)))}};
    std::uint32_t seed = 0x7A5Eu;
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        expectBothOutcomes(mangle::feed(mangle::binary(bytes(s.good), seed++, 90), kImageAllocationLimit, openBytes));
    }
}

TEST(MangledDocuments, MultiPageTiffFilesByName)
{
    // The named-file path reads the TIFF from disk page by page rather than from memory.
    const auto dir = testsupport::makeTempDir("mangled-tif");
    const std::string good = bytes(twoPageTiff());
    ASSERT_FALSE(good.empty());
    const QString file = fx::path(dir, "bad.tif");
    expectBothOutcomes(mangle::feed(mangle::binary(good, 0x71F2u, 90), kImageAllocationLimit, [&](const std::string& data) {
        fx::writeFile(file, QByteArray::fromStdString(data));
        return openAndWalk([&](TRxDoc& d) { d.Open(file); });
    }));
}

TEST(MangledDocuments, DrawingsThroughADevice)
{
    // A device stream is read in pieces: a small drawing must not cost the size limit.
    const std::string good = bytes(fx::layeredDxf());
    expectBothOutcomes(mangle::feed(mangle::text(good, 0xDE71u, 40, 8), kAllocationLimit, [](const std::string& data) {
        QByteArray held = QByteArray::fromStdString(data);
        QBuffer dev(&held);
        return openAndWalk([&](TRxDoc& d) { d.OpenStream(QVariant::fromValue(static_cast<QObject*>(&dev))); });
    }));
}
