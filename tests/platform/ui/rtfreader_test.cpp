#include "platform/ui/rtfreader.h"

#include "platform/win/codepage.h"
#include "tests/support/mangle.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>

#include <cmath>

namespace {

// The document lives only for this call, so a caller gets the plain text and the Result. Tests
// that look at formats, blocks or tables have to keep a QTextDocument of their own.
QString textOf(const QByteArray& data, rtf::Result* result = nullptr)
{
    QTextDocument doc;
    const rtf::Result r = rtf::ToDocument(data, doc);
    if (result)
        *result = r;
    return doc.toPlainText();
}

// A file that cannot be opened is recorded as a failure but does not stop the caller, which goes
// on with an empty array.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The directory macro must expand to a string literal, since it is joined with "/rtf/" by the
// preprocessor's literal pasting.
QString testData(const char* name)
{
    return QStringLiteral(VELMOR_TEST_DATA_DIR "/rtf/") + name;
}

TEST(RtfReader, TextOfTheDocumentTable)
{
    const struct {
        const char* what;
        QByteArray rtf;
        QString text;
    } cases[] = {
        {"paragraphs", "{\\rtf1 Hello\\par World}", "Hello\nWorld"},
        {"a last paragraph mark leaves no empty line", "{\\rtf1 Hello\\par}", "Hello"},
        {"\\u with its one fallback character", "{\\rtf1\\uc1 caf\\u233?\\par}", "caf\u00e9"},
        {"\\uc2 skips two code-page bytes", "{\\rtf1\\uc2 x\\u8364\\'80\\'80y}", "x\u20acy"},
        {"\\uc0 skips nothing", "{\\rtf1\\uc0 \\u8364 y}", "\u20acy"},
        {"\\uc scoped by its group", "{\\rtf1{\\uc2 \\u233 ab}\\u233 cd}", "\u00e9\u00e9d"},
        {"negative \\u values form a surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", QString::fromUtf8("\xf0\x9f\x98\x80")},
        {"\\'hh in the document's code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\u041f\u0440\u0438"},
        {"\\'hh in the font's character set",
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f1 \\'cf\\f0 \\'e9}", "\u041f\u00e9"},
        {"double-byte code page", "{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b}", "\u65e5\u672c"},
        {"raw 8-bit bytes in the code page", "{\\rtf1\\ansi caf\xe9}", "caf\u00e9"},
        {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"bookkeeping, hidden text and field instructions left out",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}{\\*\\generator W;}"
         "{\\header H}A{\\v hidden}B{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt C}}{\\*\\unknown Z}}",
         "ABC"},
        {"picture placeholder", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", "a[Picture]b"},
        {"one placeholder for a picture with its fallback",
         "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip 00}}{\\nonshppict{\\pict\\wmetafile8 00}}b}", "a[Picture]b"},
        {"\\bin data is skipped, braces in it included", "{\\rtf1 a{\\pict\\bin4 }}}}}b}", "a[Picture]b"},
        {"tab, line, dash, non-breaking space", "{\\rtf1 a\\tab b\\line c\\emdash\\~d}", "a\tb\nc\u2014 d"},
        {"quotes and bullets", "{\\rtf1 \\lquote a\\rquote \\ldblquote b\\rdblquote \\bullet}",
         "\u2018a\u2019\u201cb\u201d\u2022"},
        {"truncated file keeps its text", "{\\rtf1 abc {\\b def", "abc def"},
        {"text after the document group", "{\\rtf1 a}b", "a"},
        {"overlong control word is ignored", "{\\rtf1 \\" + QByteArray(40, 'x') + "123 a}", "a"},
        {"huge numbers are clamped", "{\\rtf1\\fs99999999999999999999 \\u99999999999 \\uc99999999 a}", "\ufffda"},
        {"bad hex escape", "{\\rtf1 a\\'zzb}", "azzb"},
    };
    for (const auto& c : cases) {
        rtf::Result r;
        // The checks in this loop are non-fatal and carry the row's description, so one failing
        // row does not hide those after it.
        EXPECT_EQ(textOf(c.rtf, &r), c.text) << c.what;
        EXPECT_TRUE(r.rtf) << c.what;
        // This holds for the truncated file and the bad hex escape too: such damage is read as far
        // as it goes and is not reported as an error.
        EXPECT_TRUE(r.error.isEmpty()) << c.what << ": " << r.error.toStdString();
    }
}

// The RTF signature counts only at the very start of the data. Without it the bytes are text in
// one of two encodings: C3 A9 is a valid UTF-8 sequence for é, while a lone E9 followed by a space
// is not, so that row has to be read as Windows-1252. Empty data is neither RTF nor an error.
TEST(RtfReader, DataThatIsNotRtfIsPlainText)
{
    const struct {
        QByteArray data;
        QString text;
    } cases[] = {
        {"plain {\\rtf1 not at the start}", "plain {\\rtf1 not at the start}"},
        {"caf\xc3\xa9 in UTF-8", "caf\u00e9 in UTF-8"},
        {"caf\xe9 in Windows-1252", "caf\u00e9 in Windows-1252"},
        {"", ""},
    };
    for (const auto& c : cases) {
        rtf::Result r;
        EXPECT_EQ(textOf(c.data, &r), c.text);
        EXPECT_FALSE(r.rtf);
        EXPECT_TRUE(r.error.isEmpty());
    }
}

// Every format is applied to one letter in a group of its own, so a letter's index in the text
// selects the format to check: 0 is the bold B, 7 the highlighted H, 8 the n after \plain. The
// colour table starts with an empty entry, which makes \cf1 the red and \highlight2 the blue.
TEST(RtfReader, CharacterAndParagraphFormats)
{
    QTextDocument doc;
    rtf::ToDocument("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;"
                    "\\red0\\green0\\blue200;}\\pard\\qc\\fs40 {\\b B}{\\i I}{\\ul U}{\\cf1 R}{\\f1 M}{\\strike S}"
                    "{\\super P}{\\highlight2 H}\\b\\plain n\\par\\pard\\qr\\li720 {\\b x}y\\par}",
                    doc);
    // Fatal, because the positions below are indexes into exactly this text; one character more or
    // less would make each check read its neighbour.
    ASSERT_EQ(doc.toPlainText(), "BIURMSPHn\nxy");
    auto at = [&](int pos) {
        QTextCursor c(&doc);
        c.setPosition(pos + 1);   // the format of the character before the cursor
        return c.charFormat();
    };
    EXPECT_EQ(at(0).fontWeight(), QFont::Bold);
    EXPECT_TRUE(at(1).fontItalic());
    EXPECT_FALSE(at(1).fontWeight() == QFont::Bold);   // bold ended with its group
    EXPECT_TRUE(at(2).fontUnderline());
    EXPECT_EQ(at(3).foreground().color(), QColor(255, 0, 0));
    // \f1 is looked up in the font table, and the group's end must bring back the \deff0 font for
    // the letters after it.
    EXPECT_EQ(at(4).fontFamilies().toStringList(), QStringList{"Courier New"});
    EXPECT_EQ(at(0).fontFamilies().toStringList(), QStringList{"Arial"});
    EXPECT_TRUE(at(5).fontStrikeOut());
    EXPECT_EQ(at(6).verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(at(7).background().color(), QColor(0, 0, 200));
    EXPECT_FALSE(at(8).fontWeight() == QFont::Bold);   // \plain after \b
    EXPECT_DOUBLE_EQ(at(8).fontPointSize(), 12.0);     // \plain resets the size too
    // \fs counts half-points, so \fs40 is 20 points.
    EXPECT_DOUBLE_EQ(at(0).fontPointSize(), 20.0);
    // Text without \cf must carry no colour of its own; NoBrush is what Qt returns for a format
    // whose foreground was never set.
    EXPECT_EQ(at(0).foreground().style(), Qt::NoBrush);

    const QTextBlock first = doc.firstBlock();
    const QTextBlock second = first.next();
    EXPECT_EQ(first.blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(second.blockFormat().alignment(), Qt::AlignRight);
    // A twip is 1/1440 inch, so 720 of them at 96 units per inch give 48.
    EXPECT_DOUBLE_EQ(second.blockFormat().leftMargin(), 48.0);   // 720 twips, half an inch
}

// Looks only at the direct children of the root frame, so a table nested in another one is not
// found. The table belongs to the document, and the pointer is valid no longer than that.
QTextTable* firstTable(QTextDocument& doc)
{
    for (QTextFrame* f : doc.rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f))
            return t;
    return nullptr;
}

// Selects from the first to the last position in the cell. selectedText() separates paragraphs
// with U+2029 and not with a line feed, which is why a cell of two paragraphs is compared with
// QChar::ParagraphSeparator. Row and column must lie inside the table.
QString cellText(QTextTable* t, int row, int column)
{
    const QTextTableCell cell = t->cellAt(row, column);
    QTextCursor c = cell.firstCursorPosition();
    c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c.selectedText();
}

TEST(RtfReader, TablesKeepRowsAndCells)
{
    QTextDocument doc;
    // The second row has one cell more than it declares; the third declares none.
    rtf::ToDocument("{\\rtf1 before\\par"
                    "\\trowd\\cellx1000\\cellx2000\\pard\\intbl {\\b A}\\cell B\\par C\\cell\\row"
                    "\\trowd\\cellx1000\\cellx2000\\pard\\intbl 1\\cell 2\\cell 3\\cell\\row"
                    "\\trowd\\pard\\intbl \\cell x\\cell\\row"
                    "\\pard after\\par}",
                    doc);
    QTextTable* t = firstTable(doc);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows(), 3);
    // The widest row sets the column count by the cells it holds: the second row declares two with
    // \cellx but ends three with \cell.
    EXPECT_EQ(t->columns(), 3);
    EXPECT_EQ(cellText(t, 0, 0), "A");
    EXPECT_EQ(cellText(t, 0, 1), QString("B") + QChar::ParagraphSeparator + "C");
    EXPECT_EQ(cellText(t, 1, 2), "3");
    EXPECT_EQ(cellText(t, 2, 0), "");
    EXPECT_EQ(cellText(t, 2, 1), "x");
    EXPECT_EQ(doc.firstBlock().text(), "before");
    // The text around the table stays outside it, and the closing \par adds no empty block after
    // "after".
    EXPECT_EQ(doc.lastBlock().text(), "after");
}

TEST(RtfReader, HostileDataIsBounded)
{
    rtf::Result r;
    // The braces go past the depth limit, so reading stops among them: the "a" before them is kept
    // and the "b" behind them is never reached.
    EXPECT_EQ(textOf("{\\rtf1 a" + QByteArray(rtf::kMaxDepth + 10, '{') + "b", &r), "a");
    EXPECT_TRUE(r.rtf);
    EXPECT_TRUE(r.error.contains("deeper than 256")) << r.error.toStdString();

    // The spaces alone fill the limit, and the eight bytes around them exceed it. Read as RTF they
    // would come out as spaces, so the empty text shows that nothing was taken from the data.
    EXPECT_EQ(textOf("{\\rtf1 " + QByteArray(rtf::kMaxInput, ' ') + "}", &r), "");
    EXPECT_TRUE(r.error.contains("larger than 64 MiB")) << r.error.toStdString();

    // Every row claims more columns than a table may have.
    QByteArray wide = "{\\rtf1\\trowd";
    // Right cell edges at 10, 20 and so on up to 2000 twips, in rising order, so that only their
    // number is out of the ordinary.
    for (int i = 0; i < 200; ++i)
        wide += "\\cellx" + QByteArray::number(i * 10 + 10);
    wide += "\\pard\\intbl";
    for (int i = 0; i < 200; ++i)
        wide += " c\\cell";
    wide += "\\row}";
    QTextDocument doc;
    rtf::ToDocument(wide, doc);
    ASSERT_NE(firstTable(doc), nullptr);
    // The limit on columns caps the table without refusing it.
    EXPECT_EQ(firstTable(doc)->columns(), rtf::kMaxTableColumns);
    EXPECT_EQ(doc.toPlainText().count('c'), 200);   // the cells past the limit share the last one
}

TEST(RtfReader, TooManyParagraphsStopTheReading)
{
    QByteArray many = "{\\rtf1 ";
    // Runs kMaxParagraphs + 2 times, so the limit is passed before the reader gets to "end".
    for (int i = 0; i <= rtf::kMaxParagraphs + 1; ++i)
        many += "\\par ";
    many += "end}";
    QTextDocument doc;
    const rtf::Result r = rtf::ToDocument(many, doc);
    EXPECT_TRUE(r.error.contains("more than 500000 paragraphs")) << r.error.toStdString();
    // A document starts with one block and each paragraph break adds another, hence the one above
    // the limit.
    EXPECT_LE(doc.blockCount(), rtf::kMaxParagraphs + 1);
    EXPECT_FALSE(doc.toPlainText().contains("end"));
}

TEST(RtfReader, DamagedFilesNeitherCrashNorAllocateMuch)
{
    const QByteArray good = fileBytes(testData("libreoffice.rtf"));
    // With an empty sample there would be nothing to damage, and the test would pass without
    // testing anything.
    ASSERT_FALSE(good.isEmpty());
    const auto cases = mangle::text(good.toStdString(), 2126, 400);
    const mangle::Tally t = mangle::feed(cases, 4 << 20, [](const std::string& data) {
        QTextDocument doc;
        rtf::ToDocument(QByteArray::fromStdString(data), doc);
        // Ties the size of the document to that of its input: 1000 bytes may give at most 2016
        // characters. The constant leaves room for very short data, since even an empty
        // QTextDocument counts one character.
        return doc.characterCount() <= qsizetype(data.size()) * 2 + 16;
    });
    EXPECT_EQ(t.refused, 0);
}

// ---- Against an independent reader -------------------------------------------------------------

QString run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    // The wait has to come first, because exit status and exit code mean something only once the
    // process has ended. A program that is not installed ends up here too, as waitForFinished()
    // returns false for it.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + " failed: " + p.errorString() + " " + QString::fromLocal8Bit(p.readAllStandardError());
    if (out)
        *out = p.readAllStandardOutput();
    // An empty string means success; any other result is the text of the failure. The output is
    // handed over only in the case of success.
    return {};
}

// The words of a text; a "?" of the other reader stands for one character it could not show.
QStringList words(const QString& text)
{
    QStringList out;
    QString word;
    for (const QChar c : text) {
        // Keeping "?" inside words lets "d?j?" stay one word, as "déjà" does on our side. Spaces
        // and other punctuation only separate, so differences in layout between the two readers do
        // not count.
        if (c.isLetterOrNumber() || c == '?') {
            word += c;
        } else if (!word.isEmpty()) {
            out << word;
            word.clear();
        }
    }
    // A text that ends in a letter has no separator to push its last word out.
    if (!word.isEmpty())
        out << word;
    return out;
}

// The words must have the same length, and a "?" of theirs matches only a character of ours
// outside ASCII. So "déjà" equals "d?j?" but "deja" does not, since its plain e should have come
// through.
bool sameWord(const QString& ours, const QString& theirs)
{
    if (ours.size() != theirs.size())
        return false;
    for (qsizetype i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i] && !(theirs[i] == '?' && ours[i].unicode() >= 0x80))
            return false;
    return true;
}

// unrtf's text: its own heading lines end at a line of dashes; bytes are in the document's code page.
QString unrtfText(const QString& file, unsigned codePage)
{
    QByteArray out;
    const QString failed = run("unrtf", {"--text", file}, &out);
    EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
    const qsizetype body = out.indexOf("-----------------\n");
    EXPECT_GE(body, 0);
    // 18 is the length of the marker, 17 dashes and a line feed. A longer line of dashes works as
    // well, as the marker then matches its last 17.
    const QByteArray text = out.mid(body + 18);
    const std::u16string u = win::DecodeCodePage(std::string_view(text.constData(), std::size_t(text.size())), codePage);
    return QString::fromUtf16(u.data(), qsizetype(u.size()));
}

// The ASSERT macros return from this function only, so a test that calls it goes on with its own
// checks after a fatal failure here.
void expectSameWordsAsUnrtf(const QString& file)
{
    QTextDocument doc;
    const rtf::Result r = rtf::ToDocument(fileBytes(file), doc);
    ASSERT_TRUE(r.rtf);
    ASSERT_TRUE(r.error.isEmpty());
    const QStringList ours = words(doc.toPlainText());
    const QStringList theirs = words(unrtfText(file, 1252));
    // Two empty or nearly empty lists would agree with each other, so a minimum of text is asked
    // for first.
    ASSERT_GT(ours.size(), 20);
    // The lists are compared index by index, and one extra word would shift all that follow; the
    // counts are therefore settled first, with both texts in the message.
    ASSERT_EQ(ours.size(), theirs.size()) << "ours:   " << ours.join(' ').toStdString()
                                          << "\ntheirs: " << theirs.join(' ').toStdString();
    for (qsizetype i = 0; i < ours.size(); ++i)
        EXPECT_TRUE(sameWord(ours[i], theirs[i])) << i << ": " << ours[i].toStdString() << " / " << theirs[i].toStdString();
}

TEST(RtfReaderFidelity, PandocOutputReadsAsUnrtfReadsIt)
{
    const QString rtfFile = QString::fromStdString((testsupport::sandboxDir() / "pandoc.rtf").string());
    // -s asks for a standalone document. Without it pandoc writes a fragment that lacks the {\rtf1
    // header, and the reader would take it for plain text.
    const QString failed = run("pandoc", {"-s", "-f", "markdown", "-t", "rtf", testData("pandoc.md"), "-o", rtfFile});
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    expectSameWordsAsUnrtf(rtfFile);

    QTextDocument doc;
    rtf::ToDocument(fileBytes(rtfFile), doc);
    // The comparison with unrtf accepts "?" for any character outside ASCII, so the exact letters
    // need a check of their own.
    EXPECT_TRUE(doc.toPlainText().contains(QString::fromUtf8("Ελληνικά and 日本語")));
    QTextTable* t = firstTable(doc);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows(), 3);
    EXPECT_EQ(t->columns(), 2);
    EXPECT_EQ(cellText(t, 2, 0), "three");
}

// Saved by a word processor (LibreOffice Writer from libreoffice.html).
TEST(RtfReaderFidelity, WordProcessorFileReadsAsUnrtfReadsIt)
{
    expectSameWordsAsUnrtf(testData("libreoffice.rtf"));
    QTextDocument doc;
    rtf::ToDocument(fileBytes(testData("libreoffice.rtf")), doc);
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.contains(QString::fromUtf8("déjà vu, Größe, Ærø"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("Привет мир"))) << text.toStdString();
    // words() drops the euro sign, the dashes and the quotes, so this is the check that covers
    // them.
    EXPECT_TRUE(text.contains(QString::fromUtf8("€ – — “quoted”"))) << text.toStdString();
    QTextTable* t = firstTable(doc);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows(), 3);
    EXPECT_EQ(cellText(t, 1, 0), "Apples");
}

// ---- As the view shows it ----------------------------------------------------------------------

struct Ink {
    // Number of pixels whose gray value is below 128.
    int count = 0;
    double slant = 0;   // mean x of the upper third of the ink minus that of the lower third
    bool red = false;
};

// Works in two passes: the first finds the top and bottom rows of the ink, the second counts it
// and averages x over its upper and lower thirds. A letter that leans right has its upper part
// further right, which gives a positive slant.
Ink inkIn(const QImage& img, const QRect& r)
{
    Ink ink;
    // Starts with the bounds swapped so that the first dark pixel sets both. Without any ink they
    // stay swapped, but then the second pass counts nothing either, and count and slant stay 0.
    int top = r.bottom(), bottom = r.top();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    double upper = 0, lower = 0;
    int nUpper = 0, nLower = 0;
    // For ink in rows 10 to 40 this is 10, so rows 10 to 20 are the upper part and 30 to 40 the
    // lower.
    const int third = (bottom - top) / 3;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Comes before the darkness test because a light red can fail that one: (255, 89, 89)
            // has a gray value of 146.
            if (c.red() > 160 && c.green() < 90 && c.blue() < 90)
                ink.red = true;
            if (qGray(c.rgb()) >= 128)
                continue;
            ++ink.count;
            if (y <= top + third)
                upper += x, ++nUpper;
            else if (y >= bottom - third)
                lower += x, ++nLower;
        }
    // Ink of a single row falls wholly into the upper part; the test avoids a division by zero and
    // leaves the slant at 0.
    if (nUpper && nLower)
        ink.slant = upper / nUpper - lower / nLower;
    return ink;
}

TEST(RtfReaderView, BoldItalicColourAndTableAppearOnScreen)
{
    QTextEdit view;
    view.setReadOnly(true);
    view.resize(640, 480);
    rtf::ToDocument("{\\rtf1{\\colortbl;\\red220\\green0\\blue0;}\\fs48 IIIIIIIIIIII\\par {\\b IIIIIIIIIIII}\\par "
                    "llllllllllll\\par {\\i llllllllllll}\\par {\\cf1 colour}\\par "
                    "\\trowd\\cellx2000\\cellx4000\\pard\\intbl one\\cell two\\cell\\row\\pard after\\par}",
                    *view.document());
    view.show();
    const QImage shot = view.viewport()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QTextDocument* doc = view.document();
    auto blockInk = [&](int n) {
        // The layout gives document coordinates. They can be used on the screenshot as they are
        // because the view has not been scrolled.
        const QRectF r = doc->documentLayout()->blockBoundingRect(doc->findBlockByNumber(n));
        return inkIn(shot, r.toAlignedRect().intersected(shot.rect()));
    };
    const Ink plain = blockInk(0), bold = blockInk(1), upright = blockInk(2), italic = blockInk(3), colour = blockInk(4);
    ASSERT_GT(plain.count, 0);
    // Bold must have over a quarter more ink: with 1000 pixels in the plain line, more than 1250.
    EXPECT_GT(bold.count, plain.count * 5 / 4) << "bold " << bold.count << ", plain " << plain.count;
    EXPECT_LT(std::abs(upright.slant), 1.0);
    EXPECT_GT(italic.slant, 1.5);
    EXPECT_TRUE(colour.red);
    EXPECT_FALSE(plain.red);

    // The table's grid: a long horizontal line below the text lines.
    QTextTable* t = firstTable(*doc);
    ASSERT_NE(t, nullptr);
    const QRectF tr = doc->documentLayout()->frameBoundingRect(t);
    int longest = 0;
    for (int y = int(tr.top()); y < int(tr.bottom()) && y < shot.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shot.width(); ++x) {
            // Counts neighbouring dark pixels and starts again at each light one. The threshold of
            // 200 also lets in a gray border, and strokes of letters give only short runs.
            run = qGray(shot.pixel(x, y)) < 200 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    EXPECT_GT(longest, 100);
    // The screenshot is kept only when a check has failed, to show what was drawn.
    if (::testing::Test::HasFailure())
        shot.save(QString::fromStdString((testsupport::sandboxDir() / "rtf-view.png").string()));
}

}  // namespace
