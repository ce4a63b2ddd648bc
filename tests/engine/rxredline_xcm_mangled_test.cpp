// Damaged markup files: each one is read or refused with the engine's error, and whatever is
// read can be written and read back.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "engine/rxdoc.h"
#include "engine/rxredline.h"
#include "engine/rxredline_xcm.h"
#include "fixtures.h"
#include "platform/win/exceptions.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

using namespace rx::markup;

namespace {

// One mark with points, one with text and one with a picture, so damage to the serialized form can
// land in any of these parts. The newline, & and < make the writer escape something.
Layer small()
{
    Layer l;
    l.users.push_back({"anna", "2026-12-21 10:00:00", {}, true, false});
    Mark line;
    line.type = dtLines;
    line.subType = lnPolycurve;
    line.color = 0x00FF8040;
    line.lineSize = 0.35;
    line.points = {{0.1, -2.5}, {1e9, 3.25}, {-7, 1.0 / 3}};
    Mark text;
    text.type = dtText;
    text.subType = txNote;
    text.font = {"DejaVu Sans", 0, 12.5, 1, 2, 1, 700};
    text.text = QString::fromUtf8("two\nlines & <tags>");
    text.points = {{5, 5}};
    Mark pic;
    pic.type = dtPicture;
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::green);
    QBuffer buf(&pic.image);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    pic.points = {{0, 0}, {3, 2}};
    l.marks = {line, text, pic};
    return l;
}

}  // namespace

TEST(MangledMarkupFiles, OpenOrRefuseAndWhatIsReadRoundTrips)
{
    const auto dir = testsupport::makeTempDir("mangled-xcm");
    const QString png = fx::path(dir, "doc.png");
    ASSERT_TRUE(fx::boxImage(16, 16, QRect(1, 1, 4, 4)).save(png));
    TRxDoc doc;
    doc.Open(png);
    const std::string good = serializeXcm(small()).toStdString();
    auto cases = mangle::text(good, 0x3C3Eu, 300);
    // None of these elements is closed, so a reader without a depth limit would descend 5000
    // levels before the data ends.
    std::string deep = "<VelmorMarkup version=\"1\"><Marks>";
    for (int i = 0; i < 5000; ++i)
        deep += "<Mark>";
    cases.push_back({"5000 open elements", deep});
    const QString file = fx::path(dir, "bad.xcm");
    TRxRedline markup;
    // Returns true for a file that was read and false for one refused. Only EOleException counts
    // as a refusal; any other exception type leaves the lambda.
    const mangle::Tally t = mangle::feed(cases, std::size_t(16) << 20, [&](const std::string& data) {
        fx::writeFile(file, QByteArray::fromStdString(data));
        try {
            markup.OpenEx(&doc, file);
        } catch (const EOleException&) {
            return false;
        }
        // Reads the same bytes from memory to get a layer to write. The round trip checks only
        // that the rewritten form is readable, not that it equals the first.
        const Layer read = parseXcm(QByteArray::fromStdString(data), "bytes");
        EXPECT_NO_THROW(parseXcm(serializeXcm(read), "written again"));
        return true;
    });
    // If no case opened, the round trip above would never have run.
    EXPECT_GT(t.opened, 0);
    EXPECT_GT(t.refused, 0);
}
