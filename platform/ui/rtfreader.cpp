/*
 * Turns RTF bytes into a QTextDocument in one pass, and shows other data as plain text. Reader
 * walks the bytes with a stack of group states. Control words change the current state, while text
 * gathers first as code-page bytes, then as decoded characters, and enters the document through
 * one cursor when flush runs. Pending text must therefore be flushed before its format,
 * destination or group changes. Paragraph and cell marks leave flags behind, which beginContent
 * acts on just before the next insertion.
 */
#include "platform/ui/rtfreader.h"

#include "platform/win/codepage.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace rtf {

namespace {

enum class Dest { Text, Skip, FontTable, ColorTable };

struct CharProps {
    int font = -1;   // -1: the document's default font
    // 24 half-points are 12 points; charFormat halves the value.
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool hidden = false;
    int fore = 0;    // colour table index; 0 is the automatic colour
    int back = 0;
    int vertical = 0;   // 1 superscript, -1 subscript
};

struct ParaProps {
    Qt::Alignment align = Qt::AlignLeft;
    int left = 0;   // twips
    int right = 0;
    int first = 0;
    int before = 0;
    int after = 0;
    bool inTable = false;
};

// What a group inherits and gives back: '{' pushes a copy and '}' restores it, so a change made
// inside a group ends with it. Fonts, colours, the row definition and the open table have to
// outlive groups and are members of Reader instead.
struct State {
    Dest dest = Dest::Text;
    CharProps chr;
    ParaProps para;
    int uc = 1;
};

struct Font {
    QString name;
    // 0: the font names none, and the document's own code page applies.
    unsigned codePage = 0;
};

constexpr int kMaxFonts = 4096;
constexpr int kMaxColors = 4096;
constexpr int kMaxWord = 32;
constexpr int kMaxSkipCount = 255;
// Twips to the document's pixels at 96 per inch.
constexpr double kTwipsPerPixel = 15.0;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Groups of the document's bookkeeping and of text the view does not show.
const std::unordered_set<std::string_view>& skippedDestinations()
{
    // A field's instruction is listed but its result (fldrslt) is not, so a field shows the result
    // stored with it. The views point at literals, which outlive the set.
    static const std::unordered_set<std::string_view> names = {
        "stylesheet", "info", "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator",
        "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles", "header", "headerl",
        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid",
        "atnauthor", "fldinst", "pgdsctbl", "filetbl", "objdata", "txe", "xe", "tc", "bkmkstart", "bkmkend",
        "pn", "keywords", "template", "userprops", "docvar", "private", "comment", "author", "operator",
        "title", "subject", "doccomm", "company", "fonttbl_alt", "falt", "panose", "mmathPr", "wgrffmtfilter",
        "passwordhash", "pgptbl", "protusertbl", "listpicture", "pictprop", "blipuid", "ftnsep", "ftnsepc",
        "ftncn", "aftnsep", "aftnsepc", "aftncn", "rxe", "shpinst", "sp", "sn", "sv", "do", "nonesttables",
    };
    return names;
}

class Reader {
public:
    Reader(const QByteArray& data, QTextDocument& document)
        : p_(data.constData()), end_(data.constData() + data.size()), cursor_(&document)
    {
    }

    QString run()
    {
        // The opening brace of the document group.
        ++p_;
        while (p_ < end_ && error_.isEmpty()) {
            const char c = *p_++;
            switch (c) {
            case '{':
                skipChars_ = 0;
                if (int(stack_.size()) >= kMaxDepth) {
                    error_ = QStringLiteral("The rich text nests its groups deeper than %1 levels; the rest is not shown.")
                                 .arg(kMaxDepth);
                    break;
                }
                stack_.push_back(st_);
                break;
            case '}':
                skipChars_ = 0;
                // The pending text belongs to the closing group, so it goes in before the outer
                // state returns.
                flush();
                if (stack_.empty()) {
                    p_ = end_;   // the document group is closed; what follows is not part of it
                    break;
                }
                st_ = stack_.back();
                stack_.pop_back();
                break;
            case '\\':
                controlWord();
                break;
            case '\r':
            // Bare line breaks are not text, and do not count as fallback characters either.
            case '\n':
                break;
            case '\t':
                if (!skipOne())
                    special(u'\t');
                break;
            default:
                textByte(c);
                break;
            }
        }
        // Keeps the text still pending when the input ends without its closing brace or a limit
        // stops the loop.
        flush();
        if (blockStarted_)
            cursor_.setBlockFormat(blockFormat());
        return error_;
    }

private:
    // Characters after a \u word stand in for readers without Unicode.
    bool skipOne()
    {
        if (skipChars_ <= 0)
            return false;
        --skipChars_;
        return true;
    }

    void textByte(char c)
    {
        if (skipOne())
            return;
        switch (st_.dest) {
        case Dest::Text:
            // Bytes wait undecoded, so that a character written as several \'xx escapes reaches
            // the decoder in one piece.
            bytes_ += c;
            break;
        case Dest::FontTable:
            if (c == ';')
                storeFont();
            else if (fontName_.size() < 256)
                fontName_ += c;
            break;
        case Dest::ColorTable:
            if (c == ';')
                storeColor();
            break;
        case Dest::Skip:
            break;
        }
    }

    // The current font's code page wins over the document's, so waiting bytes must be decoded
    // before the font changes.
    unsigned codePageNow() const
    {
        const auto it = fonts_.find(st_.chr.font >= 0 ? st_.chr.font : defaultFont_);
        if (it != fonts_.end() && it->second.codePage != 0)
            return it->second.codePage;
        return ansiCodePage_;
    }

    void decodeBytes()
    {
        if (bytes_.empty())
            return;
        const std::u16string text = win::DecodeCodePage(bytes_, codePageNow());
        text_ += QString::fromUtf16(text.data(), qsizetype(text.size()));
        bytes_.clear();
    }

    // Puts the text read so far into the document with the character format it was read under.
    void flush()
    {
        decodeBytes();
        if (text_.isEmpty())
            return;
        // Hidden text is decoded and dropped here without reaching beginContent, so it opens no
        // paragraph or table cell.
        if (st_.dest == Dest::Text && !st_.chr.hidden) {
            beginContent();
            cursor_.insertText(text_, charFormat());
        }
        text_.clear();
    }

    void special(char16_t c)
    {
        if (st_.dest != Dest::Text || st_.chr.hidden)
            return;
        // Keeps the order: in "a\~b" the "a" still waits in bytes_ when the no-break space
        // arrives, and has to reach text_ first.
        decodeBytes();
        text_ += QChar(c);
    }

    QTextCharFormat charFormat() const
    {
        QTextCharFormat f;
        const auto font = fonts_.find(st_.chr.font >= 0 ? st_.chr.font : defaultFont_);
        if (font != fonts_.end() && !font->second.name.isEmpty())
            f.setFontFamilies(QStringList{font->second.name});
        f.setFontPointSize(st_.chr.halfPoints / 2.0);
        if (st_.chr.bold)
            f.setFontWeight(QFont::Bold);
        f.setFontItalic(st_.chr.italic);
        f.setFontUnderline(st_.chr.underline);
        f.setFontStrikeOut(st_.chr.strike);
        // Index 0, an index outside the table and an entry without components leave the colour
        // unset, so the view's default shows.
        if (st_.chr.fore > 0 && st_.chr.fore < int(colors_.size()) && colors_[std::size_t(st_.chr.fore)].isValid())
            f.setForeground(colors_[std::size_t(st_.chr.fore)]);
        if (st_.chr.back > 0 && st_.chr.back < int(colors_.size()) && colors_[std::size_t(st_.chr.back)].isValid())
            f.setBackground(colors_[std::size_t(st_.chr.back)]);
        if (st_.chr.vertical > 0)
            f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        else if (st_.chr.vertical < 0)
            f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        return f;
    }

    // Lengths go from twips to pixels: an indent of 720 twips, half an inch, becomes 720 / 15 =
    // 48.
    QTextBlockFormat blockFormat() const
    {
        QTextBlockFormat f;
        f.setAlignment(st_.para.align);
        f.setLeftMargin(st_.para.left / kTwipsPerPixel);
        f.setRightMargin(st_.para.right / kTwipsPerPixel);
        f.setTextIndent(st_.para.first / kTwipsPerPixel);
        f.setTopMargin(st_.para.before / kTwipsPerPixel);
        f.setBottomMargin(st_.para.after / kTwipsPerPixel);
        return f;
    }

    // Charges n blocks against the paragraph limit. Table cells are charged too, since each holds
    // a block of its own. Going over sets error_, which ends the loop in run.
    bool countBlocks(int n)
    {
        blocks_ += n;
        if (blocks_ <= kMaxParagraphs)
            return true;
        error_ = QStringLiteral("The rich text has more than %1 paragraphs; the rest is not shown.").arg(kMaxParagraphs);
        return false;
    }

    // Before anything goes into the document: the table cell or the paragraph it belongs to.
    void beginContent()
    {
        // The order matters. Leaving a table or moving to a cell puts the cursor into a block that
        // already exists and clears pendingPar_; only when neither happens does a waiting
        // paragraph mark insert a block.
        if (table_ && !rowOpen_ && !st_.para.inTable)
            leaveTable();
        if (st_.para.inTable || rowOpen_)
            enterCell();
        if (pendingPar_) {
            pendingPar_ = false;
            if (countBlocks(1))
                cursor_.insertBlock(blockFormat());
        }
        if (!blockStarted_) {
            cursor_.setBlockFormat(blockFormat());
            blockStarted_ = true;
        }
    }

    // A paragraph mark opens the next paragraph only when something follows it, so that the last
    // paragraph of a table cell or of the document leaves no empty line behind.
    void paragraph()
    {
        flush();
        if (st_.dest != Dest::Text || st_.chr.hidden)
            return;
        // Runs for an empty paragraph too, which keeps blank lines: in "a\par\par b" the second
        // mark inserts the block the first one left pending, and "b" inserts another, giving three
        // paragraphs.
        beginContent();
        // Set again because alignment or indents may have changed since the paragraph's first
        // text; the values in force at the mark count.
        cursor_.setBlockFormat(blockFormat());
        pendingPar_ = true;
        blockStarted_ = false;
    }

    // Opens a row if none is open, creating the table with its first row, and then moves the
    // cursor if a new cell is due. When the block limit refuses the row, rowOpen_ stays false, and
    // endCell relies on that.
    void enterCell()
    {
        if (!rowOpen_) {
            const int columns = std::clamp(rowColumns_, 1, kMaxTableColumns);
            if (!countBlocks(columns))
                return;
            if (!table_) {
                pendingPar_ = false;   // the table itself starts on a line of its own
                QTextTableFormat format;
                format.setCellPadding(2);
                format.setCellSpacing(0);
                format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                // The cells' right edges of the first row give the column widths.
                if (int(cellEdges_.size()) == columns) {
                    QList<QTextLength> widths;
                    int left = 0;
                    for (const int edge : cellEdges_) {
                        // Edges are measured from the left, widths from the edge before: edges
                        // 1440 and 4320 give 1440 and 2880 twips, or 96 and 192 pixels. An edge
                        // that does not advance still gets 150 twips, 10 pixels.
                        widths << QTextLength(QTextLength::FixedLength, std::max(edge - left, 150) / kTwipsPerPixel);
                        left = std::max(edge, left);
                    }
                    format.setColumnWidthConstraints(widths);
                }
                table_ = cursor_.insertTable(1, columns, format);
                row_ = 0;
            } else {
                table_->appendRows(1);
                ++row_;
                // A wider row widens the whole table; a narrower one leaves its last cells empty.
                if (columns > table_->columns())
                    table_->appendColumns(columns - table_->columns());
            }
            rowOpen_ = true;
            column_ = 0;
            moveToCell_ = true;
        }
        if (moveToCell_) {
            moveToCell_ = false;
            // The row has more cells than its definition announced. The table grows by one column,
            // which costs a block in each row; at a limit the text goes on in the last column.
            if (column_ >= table_->columns()) {
                if (table_->columns() < kMaxTableColumns && countBlocks(table_->rows()))
                    table_->appendColumns(1);
                column_ = table_->columns() - 1;
            }
            cursor_ = table_->cellAt(row_, column_).lastCursorPosition();
            pendingPar_ = false;
            blockStarted_ = false;
        }
    }

    void endCell()
    {
        flush();
        if (st_.dest != Dest::Text)
            return;
        const bool inTable = st_.para.inTable;
        pendingPar_ = false;   // the cell's last paragraph mark
        st_.para.inTable = true;   // a cell mark belongs to a table even without its paragraph mark
        // Enters the cell even when it is empty, so that two cell marks in a row still advance two
        // columns.
        beginContent();
        st_.para.inTable = inTable;
        if (!rowOpen_)
            return;
        ++column_;
        // The move waits for the next content; made at once, the last cell mark of a row would add
        // a column nobody fills.
        moveToCell_ = true;
        pendingPar_ = false;
    }

    // Closes the row but keeps the table, so that the next table content appends a row to it. The
    // table is left only when beginContent meets text outside it.
    void endRow()
    {
        flush();
        if (st_.dest != Dest::Text)
            return;
        rowOpen_ = false;
        moveToCell_ = false;
        pendingPar_ = false;
    }

    void leaveTable()
    {
        // The position after the table's last one lies in the block that follows it. That block
        // already exists, so no pending paragraph mark may add another; it only needs its format.
        cursor_.setPosition(table_->lastPosition() + 1);
        table_ = nullptr;
        rowOpen_ = false;
        moveToCell_ = false;
        pendingPar_ = false;
        blockStarted_ = false;
    }

    // The placeholder takes the surrounding character format and must be flushed before the
    // destination becomes Skip, since a later flush would discard it. The picture's data is then
    // ignored until its group closes.
    void picture()
    {
        if (st_.dest == Dest::Text && !st_.chr.hidden) {
            flush();
            text_ = kPicturePlaceholder;
            flush();
        }
        st_.dest = Dest::Skip;
    }

    void storeFont()
    {
        // A full table takes no new font numbers, but a known one can still be redefined.
        if (int(fonts_.size()) < kMaxFonts || fonts_.count(fontIndex_)) {
            Font& f = fonts_[fontIndex_];
            const std::u16string name = win::DecodeCodePage(fontName_, fontCodePage_ ? fontCodePage_ : ansiCodePage_);
            f.name = QString::fromUtf16(name.data(), qsizetype(name.size())).trimmed();
            f.codePage = fontCodePage_;
        }
        fontName_.clear();
    }

    // Each semicolon ends an entry, with or without components. In ";\red255\green0\blue0;" the
    // first stores an invalid colour at index 0, the automatic one, and the second stores red at
    // index 1.
    void storeColor()
    {
        if (int(colors_.size()) < kMaxColors)
            colors_.push_back(colorSet_ ? QColor(red_, green_, blue_) : QColor());
        red_ = green_ = blue_ = 0;
        colorSet_ = false;
    }

    // Reads the letters, an optional signed number and one space that belongs to the word: "\b0 x"
    // is the word "b" with parameter 0, followed by the text "x". Letters beyond kMaxWord are
    // consumed but not kept.
    void controlWord()
    {
        if (p_ >= end_)
            return;
        if (!isLetter(*p_)) {
            controlSymbol(*p_++);
            return;
        }
        std::string word;
        while (p_ < end_ && isLetter(*p_)) {
            if (int(word.size()) < kMaxWord)
                word += *p_;
            ++p_;
        }
        bool hasParam = false;
        bool negative = false;
        long long value = 0;
        // A hyphen is a sign only before a digit; otherwise it stays in the input as text.
        if (p_ < end_ && *p_ == '-' && p_ + 1 < end_ && isDigit(p_[1])) {
            negative = true;
            ++p_;
        }
        while (p_ < end_ && isDigit(*p_)) {
            hasParam = true;
            // The cap keeps a long run of digits from overflowing; the result is cut to the range
            // of int below.
            value = std::min(value * 10 + (*p_ - '0'), 10000000000LL);
            ++p_;
        }
        if (p_ < end_ && *p_ == ' ')
            ++p_;
        const long long clamped = std::clamp(negative ? -value : value, -2147483648LL, 2147483647LL);
        // Handled even in skipped groups and in fallback text, because braces or backslashes among
        // the raw bytes would upset the group stack. The count is held to what is left of the
        // input.
        if (word == "bin") {
            // Raw bytes follow; they are never text.
            const long long n = std::min<long long>(std::max(0LL, clamped), end_ - p_);
            p_ += n;
            return;
        }
        if (word == "u") {
            unicode(int(clamped));
            return;
        }
        if (skipOne())
            return;
        handle(word, hasParam, int(clamped));
    }

    void controlSymbol(char c)
    {
        if (c == '\'') {
            int byte = 0;
            // Two hex digits make a byte: "\'e9" is 14 * 16 + 9 = 233. If either is missing,
            // nothing is added and the offending character is read as ordinary input.
            for (int i = 0; i < 2; ++i) {
                const int d = p_ < end_ ? QChar::fromLatin1(*p_).toLower().unicode() : -1;
                if (d >= '0' && d <= '9')
                    byte = byte * 16 + (d - '0');
                else if (d >= 'a' && d <= 'f')
                    byte = byte * 16 + (d - 'a' + 10);
                else
                    return;
                ++p_;
            }
            // textByte counts the fallback itself, so this returns before the skipOne below, which
            // would count the escape twice.
            textByte(char(byte));
            return;
        }
        if (skipOne())
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            textByte(c);
            break;
        case '~':
            special(u'\u00A0');
            break;
        case '_':
            special(u'\u2011');
            break;
        case '*':
            // Marks a destination that readers may ignore; its group is skipped whatever word
            // follows. Text already read in the group is flushed first, or it would be lost.
            flush();
            st_.dest = Dest::Skip;
            break;
        case '\r':
        case '\n':
            paragraph();
            break;
        default:   // optional hyphen, formula and index marks
            break;
        }
    }

    void unicode(int value)
    {
        if (value < 0)
            value += 65536;
        if (skipChars_ > 0)   // a \u inside the fallback of another one
            --skipChars_;
        else if (value >= 0 && value <= 0xFFFF)
            special(char16_t(value));
        else
            special(u'\uFFFD');
        skipChars_ = st_.uc;
    }

    void handle(const std::string& w, bool hasParam, int n)
    {
        // A switch without a number turns on: \b and \b1 set bold, \b0 clears it.
        const bool on = !hasParam || n != 0;
        if (st_.dest == Dest::Skip)
            return;
        if (st_.dest == Dest::FontTable) {
            if (w == "f") {
                fontIndex_ = n;
                fontName_.clear();
                fontCodePage_ = 0;
            } else if (w == "fcharset") {
                fontCodePage_ = win::CodePageOfCharset(n);
            } else if (w == "cpg" && n > 0) {
                fontCodePage_ = unsigned(n);
            }
            return;
        }
        if (st_.dest == Dest::ColorTable) {
            const int v = std::clamp(n, 0, 255);
            if (w == "red")
                red_ = v, colorSet_ = true;
            else if (w == "green")
                green_ = v, colorSet_ = true;
            else if (w == "blue")
                blue_ = v, colorSet_ = true;
            return;
        }
        // The words below may change the format, code page or destination, so the text before them
        // goes in under the old ones. The tables above return earlier, having no document text to
        // flush.
        flush();
        if (w == "fonttbl") {
            st_.dest = Dest::FontTable;
        } else if (w == "colortbl") {
            st_.dest = Dest::ColorTable;
            colors_.clear();
        } else if (w == "pict") {
            picture();
        } else if (skippedDestinations().count(w)) {
            st_.dest = Dest::Skip;
        } else if (w == "par" || w == "sect" || w == "page") {
            paragraph();
        } else if (w == "line") {
            special(u'\u2028');
        } else if (w == "tab") {
            special(u'\t');
        } else if (w == "cell") {
            endCell();
        } else if (w == "row") {
            endRow();
        } else if (w == "nestcell") {
            // Nested tables are flattened into the outer cell: tabs part their cells, line
            // separators their rows.
            special(u'\t');
        } else if (w == "nestrow") {
            special(u'\u2028');
        } else if (w == "trowd") {
            // Starts a new row definition, which enterCell reads when the row opens. A row without
            // one reuses the last.
            rowColumns_ = 0;
            cellEdges_.clear();
        } else if (w == "cellx") {
            rowColumns_ = std::min(rowColumns_ + 1, kMaxTableColumns);
            if (int(cellEdges_.size()) < kMaxTableColumns)
                cellEdges_.push_back(std::clamp(n, 0, 31680));
        } else if (w == "pard") {
            // Also clears inTable, so the next text leaves a table whose row has ended, unless
            // \intbl follows.
            st_.para = ParaProps{};
        } else if (w == "intbl") {
            st_.para.inTable = true;
        } else if (w == "ql") {
            st_.para.align = Qt::AlignLeft;
        } else if (w == "qr") {
            st_.para.align = Qt::AlignRight;
        } else if (w == "qc") {
            st_.para.align = Qt::AlignHCenter;
        } else if (w == "qj") {
            st_.para.align = Qt::AlignJustify;
        } else if (w == "li") {
            st_.para.left = std::clamp(n, -31680, 31680);
        } else if (w == "ri") {
            st_.para.right = std::clamp(n, -31680, 31680);
        } else if (w == "fi") {
            st_.para.first = std::clamp(n, -31680, 31680);
        } else if (w == "sb") {
            st_.para.before = std::clamp(n, 0, 31680);
        } else if (w == "sa") {
            st_.para.after = std::clamp(n, 0, 31680);
        } else if (w == "plain") {
            st_.chr = CharProps{};
        } else if (w == "b") {
            st_.chr.bold = on;
        } else if (w == "i") {
            st_.chr.italic = on;
        } else if (w == "ulnone" || (w == "ul" && !on)) {
            st_.chr.underline = false;
        } else if (w.rfind("ul", 0) == 0 && w != "ulc") {
            st_.chr.underline = true;
        } else if (w == "strike" || w == "striked") {
            st_.chr.strike = on;
        } else if (w == "v") {
            st_.chr.hidden = on;
        } else if (w == "fs") {
            st_.chr.halfPoints = std::clamp(hasParam ? n : 24, 2, 3276);
        } else if (w == "f") {
            st_.chr.font = n;
        } else if (w == "cf") {
            st_.chr.fore = n;
        } else if (w == "cb" || w == "highlight" || w == "chcbpat") {
            st_.chr.back = n;
        } else if (w == "super") {
            st_.chr.vertical = 1;
        } else if (w == "sub") {
            st_.chr.vertical = -1;
        } else if (w == "nosupersub") {
            st_.chr.vertical = 0;
        } else if (w == "uc") {
            st_.uc = std::clamp(n, 0, kMaxSkipCount);
        } else if (w == "ansicpg" && n > 0) {
            // Overrides the 1252 of an earlier \ansi: "\ansi\ansicpg1251" ends with 1251.
            ansiCodePage_ = unsigned(n);
        } else if (w == "ansi") {
            ansiCodePage_ = 1252;
        } else if (w == "mac") {
            ansiCodePage_ = 10000;
        } else if (w == "pc") {
            ansiCodePage_ = 437;
        } else if (w == "pca") {
            ansiCodePage_ = 850;
        } else if (w == "deff") {
            defaultFont_ = n;
        } else if (w == "emdash") {
            special(u'\u2014');
        } else if (w == "endash") {
            special(u'\u2013');
        } else if (w == "bullet") {
            special(u'\u2022');
        } else if (w == "lquote") {
            special(u'\u2018');
        } else if (w == "rquote") {
            special(u'\u2019');
        } else if (w == "ldblquote") {
            special(u'\u201C');
        } else if (w == "rdblquote") {
            special(u'\u201D');
        } else if (w == "emspace") {
            special(u'\u2003');
        } else if (w == "enspace") {
            special(u'\u2002');
        } else if (w == "qmspace") {
            special(u'\u2005');
        }
    }

    // Points into the caller's data, which has to outlive the Reader.
    const char* p_;
    const char* end_;
    QTextCursor cursor_;
    std::vector<State> stack_;
    State st_;
    QString error_;

    std::string bytes_;   // code-page bytes not yet decoded
    QString text_;        // decoded text not yet in the document
    int skipChars_ = 0;
    unsigned ansiCodePage_ = 1252;
    int defaultFont_ = 0;

    std::map<int, Font> fonts_;
    int fontIndex_ = 0;
    std::string fontName_;
    unsigned fontCodePage_ = 0;

    std::vector<QColor> colors_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colorSet_ = false;

    int blocks_ = 0;
    // A paragraph mark was read, but the block after it is not yet inserted.
    bool pendingPar_ = false;
    // The current block has its first format, so beginContent leaves it alone.
    bool blockStarted_ = false;

    // Owned by the document; null outside a table.
    QTextTable* table_ = nullptr;
    int row_ = 0;
    int column_ = 0;
    int rowColumns_ = 0;
    std::vector<int> cellEdges_;   // twips
    bool rowOpen_ = false;
    // The cursor must go to column_ before the next insertion.
    bool moveToCell_ = false;
};

// Tries UTF-8 first and, on a single invalid or cut-off sequence, decodes the whole data again as
// 1252. A lone byte 0xE9 at the end, as in an ANSI "café", is enough to cause that.
QString plainText(const QByteArray& data)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(data);
    if (!utf8.hasError())
        return text;
    const std::u16string ansi = win::DecodeCodePage(std::string_view(data.constData(), std::size_t(data.size())), 1252);
    return QString::fromUtf16(ansi.data(), qsizetype(ansi.size()));
}

QString tooLarge()
{
    return QStringLiteral("The file is larger than %1 MiB; rich text that large is not shown.").arg(kMaxInput / (1024 * 1024));
}

}  // namespace

// Undo recording is off while the document is filled, so the insertions are not kept as undo
// steps; the caller's setting returns on each path. result.rtf stays true when a limit stops the
// reading, with the reason in error.
Result ToDocument(const QByteArray& data, QTextDocument& document)
{
    Result result;
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.clear();
    if (data.size() > kMaxInput) {
        result.error = tooLarge();
    } else if (data.startsWith("{\\rtf")) {
        result.rtf = true;
        result.error = Reader(data, document).run();
    } else {
        document.setPlainText(plainText(data));
    }
    document.setUndoRedoEnabled(undo);
    return result;
}

Result FileToDocument(const QString& path, QTextDocument& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        document.clear();
        return {false, QStringLiteral("The file %1 cannot be read: %2").arg(path, file.errorString())};
    }
    // Checked before readAll, so that an oversized file is not loaded into memory first.
    if (file.size() > kMaxInput) {
        document.clear();
        return {false, tooLarge()};
    }
    return ToDocument(file.readAll(), document);
}

}  // namespace rtf
