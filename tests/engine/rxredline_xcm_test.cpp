// The markup file: round trip of every field, damaged files refused with a clear message, and
// a save that fails leaving the previous file in place.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <csignal>
#include <sys/resource.h>

#include "engine/rxredline_xcm.h"
#include "platform/win/exceptions.h"
#include "tests/support/sandbox.h"

using namespace rx::markup;

namespace {

QString tempFile(const char* name)
{
    return QString::fromStdString((testsupport::makeTempDir("xcm") / name).string());
}

// Returns the encoded PNG, not raw pixels, as Mark::image holds it. The sides matter to the
// picture limit: png(40, 2) is too wide for an imageSide of 32.
QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::green);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Other tests pick marks by position: marks[0] is the line, marks[1] the text and marks[3] the
// picture, so new marks belong at the end. The count of four is checked after the failed save.
Layer sample()
{
    Layer l;
    l.users.push_back({"anna", "2026-12-21 10:00:00", {}, true, false});
    // The name holds all five characters that XML reserves, plus a non-ASCII letter. This second
    // user must exist because the text mark refers to index 1.
    l.users.push_back({QString::fromUtf8("bö <&\"'>"), "yesterday", {}, true, false});
    Mark line;
    line.type = dtLines;
    line.subType = lnPolycurve;
    line.alternative = 3;
    line.layer = 256;
    line.color = 0x00FF8040;
    line.lineSize = 0.35;
    line.marker = 1;
    line.page = 1;
    line.layout = 2;
    // 1.0 / 3 has no finite decimal form, so it comes back equal only if enough digits are
    // written.
    line.points = {{0.1, -2.5}, {1e9, 3.25}, {-7, 1.0 / 3}};
    Mark text;
    text.type = dtText;
    text.subType = txNote;
    text.alternative = 5;
    text.user = 1;
    text.screenRelative = 1;
    text.font = {"DejaVu Sans", 0, 12.5, 1, 2, 1, 700};
    // The last character lies outside the basic plane and is a surrogate pair in a QString. A
    // valid pair must survive, while the lone surrogate in the control character test is dropped.
    text.text = QString::fromUtf8("two\nlines & <tags> \xF0\x9F\x93\x8C");
    text.points = {{5, 5}};
    Mark dim;
    dim.type = dtArrows;
    dim.subType = arDimension;
    dim.alternative = 2;
    dim.dimensionScale = 0.00635;
    dim.dimensionName = "m";
    dim.points = {{0, 0}, {30, 40}};
    Mark pic;
    pic.type = dtPicture;
    pic.image = png(3, 2);
    pic.points = {{0, 0}, {3, 2}};
    l.marks = {line, text, dim, pic};
    return l;
}

TEST(MarkupFile, RoundTripKeepsEveryField)
{
    const QString path = tempFile("plan.dwg.xcm");
    const Layer l = sample();
    writeXcmFile(path, l);
    Layer back = readXcmFile(path);
    for (const User& u : back.users)
        EXPECT_EQ(u.file, path);
    for (const Mark& m : back.marks)
        EXPECT_TRUE(m.old);
    // Reading fills in two things the sample lacks: each user's file and each mark's old flag.
    // They are set on a copy here so that whole layers can be compared.
    Layer expect = l;
    for (User& u : expect.users)
        u.file = path;
    for (Mark& m : expect.marks)
        m.old = true;
    // Also catches a lost user or mark, which the loops over back would pass over in silence.
    EXPECT_EQ(back, expect);
}

TEST(MarkupFile, AMissingFileIsAnEmptyLayerAndAFolderIsRefused)
{
    EXPECT_EQ(readXcmFile(tempFile("none.xcm")), Layer{});
    // The directory itself carries a markup file's name, so the path exists but cannot be read as
    // a file.
    const QString folder = QString::fromStdString(testsupport::makeTempDir("plan.dwg.xcm").string());
    try {
        readXcmFile(folder);
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_TRUE(QString(e.what()).endsWith("cannot be read: it is not a file.")) << e.what();
    }
}

TEST(MarkupFile, ControlCharactersInTextDoNotSpoilTheFile)
{
    Layer l = sample();
    // XML 1.0 allows neither U+0001 nor a lone surrogate. The writer has to drop both, leaving
    // "ab", or the parser would refuse the whole file.
    l.marks[1].text = QString("a") + QChar(1) + "b" + QChar(0xD800);
    Layer back = parseXcm(serializeXcm(l), "x");
    EXPECT_EQ(back.marks[1].text, "ab");
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The reason is a fragment looked for anywhere in the message.
struct Damaged {
    const char* name;
    QByteArray content;
    const char* reason;
};

// The root element stays open for the cases to continue. It declares one user, so index 0 is valid
// and index 2 is not. This constant and the next must stay above kDamaged, which is built from
// them in order of definition.
const QByteArray kHead = "<?xml version=\"1.0\"?>\n<VelmorMarkup version=\"1\"><Users><User name=\"a\"/></Users>";
const QByteArray kMark = "<Mark type=\"2\" subtype=\"1\" user=\"0\"><Points><P x=\"0\" y=\"0\"/><P x=\"1\" y=\"1\"/></Points></Mark>";

// Every opened element is closed again, so the depth is the reason for refusal and not a truncated
// document.
QByteArray nested(int depth)
{
    QByteArray s = kHead + "<Marks>";
    for (int i = 0; i < depth; ++i)
        s += "<x>";
    for (int i = 0; i < depth; ++i)
        s += "</x>";
    return s + "</Marks></VelmorMarkup>";
}

class DamagedFile : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedFile, IsRefusedWithTheReason)
{
    const Damaged& d = GetParam();
    const QString path = tempFile("bad.xcm");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(d.content);
    // Closing flushes the buffered bytes, so the reader sees the whole content.
    f.close();
    // Small limits keep the cases short: four marks or users exceed 3, and five points exceed 4.
    // They apply to every case, so one meant to fail for another reason must stay within them.
    XcmLimits lim;
    lim.marks = 3;
    lim.users = 3;
    lim.pointsPerMark = 4;
    try {
        readXcmFile(path, lim);
        FAIL() << "read a damaged file";
    } catch (const EOleException& e) {
        const QString msg = QString::fromStdString(e.what());
        EXPECT_TRUE(msg.startsWith("The markup file '" + path + "' cannot be read: ")) << e.what();
        EXPECT_TRUE(msg.contains(d.reason)) << e.what();
    }
}

// clang-format off
const Damaged kDamaged[] = {
    {"Truncated", (kHead + "<Marks>" + kMark).left(kHead.size() + 40), "Premature end of document"},
    {"Empty", "", "Premature end of document"},
    {"Binary", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10), "line 1"},
    {"WrongRoot", "<Velmor_Desktop_Configuration/>", "the root element is 'Velmor_Desktop_Configuration'"},
    {"NoVersion", "<VelmorMarkup/>", "no attribute 'version'"},
    {"NewerVersion", "<VelmorMarkup version=\"2\"/>", "version 2 is newer"},
    {"Entities", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><VelmorMarkup version=\"1\">&e;</VelmorMarkup>",
     "document type declarations are not allowed"},
    {"TooManyMarks", kHead + "<Marks>" + kMark + kMark + kMark + kMark + "</Marks></VelmorMarkup>", "more than 3 marks"},
    {"TooManyUsers", "<VelmorMarkup version=\"1\"><Users><User/><User/><User/><User/></Users></VelmorMarkup>", "more than 3 users"},
    {"TooManyPoints", kHead + "<Marks><Mark type=\"2\" user=\"0\"><Points><P x=\"0\" y=\"0\"/><P x=\"0\" y=\"0\"/>"
     "<P x=\"0\" y=\"0\"/><P x=\"0\" y=\"0\"/><P x=\"0\" y=\"0\"/></Points></Mark></Marks></VelmorMarkup>", "more than 4 points"},
    {"DeepNesting", nested(10000), "nested deeper than 8"},
    {"UnknownUser", kHead + "<Marks><Mark type=\"2\" user=\"2\"><Points><P x=\"0\" y=\"0\"/><P x=\"1\" y=\"1\"/></Points></Mark></Marks></VelmorMarkup>",
     "names user 2"},
    {"NotANumber", kHead + "<Marks><Mark type=\"2\" user=\"0\"><Points><P x=\"nan\" y=\"0\"/><P x=\"1\" y=\"1\"/></Points></Mark></Marks></VelmorMarkup>",
     "attribute 'x' is not a number"},
    {"HugeCoordinate", kHead + "<Marks><Mark type=\"2\" user=\"0\"><Points><P x=\"1e300\" y=\"0\"/><P x=\"1\" y=\"1\"/></Points></Mark></Marks></VelmorMarkup>",
     "attribute 'x' is not a number"},
    {"BadType", kHead + "<Marks><Mark type=\"99\" user=\"0\"/></Marks></VelmorMarkup>", "attribute 'type'"},
    {"TooFewPoints", kHead + "<Marks><Mark type=\"3\" user=\"0\"><Points><P x=\"1\" y=\"1\"/></Points></Mark></Marks></VelmorMarkup>",
     "has 1 points, fewer than 2"},
    {"BrokenPicture", kHead + "<Marks><Mark type=\"7\" user=\"0\"><Points><P x=\"0\" y=\"0\"/><P x=\"1\" y=\"1\"/></Points>"
     "<Image>bm90IGFuIGltYWdl</Image></Mark></Marks></VelmorMarkup>", "no readable PNG"},
    {"TrailingElement", "<VelmorMarkup version=\"1\"/><VelmorMarkup version=\"1\"/>", "Extra content at end of document"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkupFile, HugePicturesAndHugeFilesAreRefusedBeforeDecoding)
{
    Layer l = sample();
    l.marks[3].image = png(40, 2);
    XcmLimits lim;
    // The picture is 40 pixels wide and 2 high, so one side over the limit is enough for refusal.
    lim.imageSide = 32;
    EXPECT_THROW(parseXcm(serializeXcm(l), "x", lim), EOleException);
    // Back to the defaults, so that only the byte limit can refuse the next file.
    lim = {};
    lim.fileBytes = 100;
    const QString path = tempFile("big.xcm");
    writeXcmFile(path, sample());
    try {
        readXcmFile(path, lim);
        FAIL();
    } catch (const EOleException& e) {
        EXPECT_TRUE(QString(e.what()).contains("larger than 100 bytes")) << e.what();
    }
}

TEST(MarkupFile, AFailedSaveLeavesThePreviousFile)
{
    const QString path = tempFile("keep.xcm");
    writeXcmFile(path, sample());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // A file-size limit below the new content makes the write fail half-way, as a full disk does.
    Layer bigger = sample();
    // Keeps the three original points and adds 4997, far more than the 100 spare bytes allowed
    // below can hold.
    bigger.marks[0].points.resize(5000, QPointF(1.5, 2.5));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code can report.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = rlim_t(before.size() + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is only noted here and asserted after the limit and the handler are restored,
    // since both affect the whole process and would disturb later tests.
    bool threw = false;
    try {
        writeXcmFile(path, bigger);
    } catch (const EOleException& e) {
        threw = QString(e.what()).startsWith("Could not save the markup file '" + path + "'");
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The comparison is byte for byte, so a partly overwritten file would show even if it still
    // parsed.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(readXcmFile(path).marks.size(), 4u);
}

}  // namespace
