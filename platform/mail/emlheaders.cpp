/*
 * Rewrites the header fields of a message line by line and copies body lines unchanged. A field is
 * gathered with its continuation lines and repaired only when the next field, a blank line, body
 * text or the end of input completes it. Completed Content-Type fields also steer the walk: they
 * add the boundaries that reopen a header block later on, and tell whether the content after the
 * blank line starts with headers again. The set of boundaries grows over the whole message.
 */
#include "platform/mail/emlheaders.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <cctype>

namespace mail {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips a whole run of CR and LF, so a line of "\r\r\n" also counts as blank.
QByteArray withoutEol(const QByteArray& line)
{
    qsizetype n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        --n;
    return line.left(n);
}

// "Name:" with a name of printable ASCII other than the colon; mail programs allow blanks
// before the colon.
bool isFieldLine(const QByteArray& line)
{
    // Bytes above 126 end the name whether char is signed or not: negative values fail the first
    // test, large ones the second. "Subject : x" is a field, "Hello world: x" is not.
    qsizetype i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':')
        ++i;
    if (i == 0)
        return false;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return i < line.size() && line[i] == ':';
}

QByteArray fieldName(const QByteArray& field)
{
    return field.left(field.indexOf(':')).trimmed().toLower();
}

// Lowercased for comparing types only; a boundary is case-sensitive and has to be read from the
// field itself.
QByteArray fieldValue(const QByteArray& field)
{
    return field.mid(field.indexOf(':') + 1).trimmed().toLower();
}

// begin and end (one past the last character) are byte offsets into the field. They hold because
// the search runs on Latin-1 text, where one byte is one character.
struct EncodedWord {
    qsizetype begin;
    qsizetype end;
    QByteArray charset;
    QByteArray bytes;
};

// An "=" without two hex digits after it is kept as text: "a_b=3D=" gives "a b==".
QByteArray decodeQ(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                   && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The encoded words of a field, decoded each on its own.
QList<EncodedWord> encodedWords(const QByteArray& field)
{
    static const QRegularExpression word(QStringLiteral(R"(=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=)"));
    QList<EncodedWord> out;
    const QString text = QString::fromLatin1(field);
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray payload = m.captured(3).toLatin1();
        const bool base64 = m.captured(2).compare(QLatin1String("b"), Qt::CaseInsensitive) == 0;
        QByteArray bytes;
        if (base64) {
            // Lenient: padding anywhere, missing padding and stray characters are all seen.
            QByteArray clean = payload;
            clean.replace('=', QByteArray());
            bytes = QByteArray::fromBase64(clean);
        } else {
            bytes = decodeQ(payload);
        }
        out.push_back({m.capturedStart(), m.capturedEnd(), m.captured(1).toLatin1(), bytes});
    }
    return out;
}

// A language tag (RFC 2231) does not make a charset another one.
QByteArray bareCharset(const QByteArray& charset)
{
    const qsizetype star = charset.indexOf('*');
    return (star < 0 ? charset : charset.left(star)).toLower();
}

// An empty range counts as whitespace, so words that touch are merged too. CR and LF count because
// a run may go on over folded lines.
bool onlyWhitespace(const QByteArray& s, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i)
        if (!isBlank(s[i]) && s[i] != '\r' && s[i] != '\n')
            return false;
    return true;
}

// Joins the decoded bytes of each run and writes them as one B word, whatever encodings the run
// used. "=?utf-8?B?4g==?= =?utf-8?B?gqw=?=" holds E2 and 82 AC, and becomes "=?utf-8?B?4oKs?=",
// one whole character.
QByteArray mergeEncodedWords(const QByteArray& field)
{
    if (!field.contains("=?"))
        return field;
    const QList<EncodedWord> words = encodedWords(field);
    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < words.size();) {
        qsizetype j = i + 1;
        QByteArray bytes = words[i].bytes;
        while (j < words.size() && bareCharset(words[j].charset) == bareCharset(words[i].charset)
               && onlyWhitespace(field, words[j - 1].end, words[j].begin)) {
            bytes += words[j].bytes;
            ++j;
        }
        // A word on its own is not re-encoded: copied stays where it is, and a later mid() takes
        // the word over as it stands.
        if (j > i + 1) {
            out += field.mid(copied, words[i].begin - copied);
            out += "=?" + words[i].charset + "?B?" + bytes.toBase64() + "?=";
            copied = words[j - 1].end;
        }
        i = j;
    }
    return out + field.mid(copied);
}

QByteArray tidyField(QByteArray field)
{
    const QByteArray name = fieldName(field);
    if (name == "content-type") {
        // "text" alone, or "text; charset=...": the subtype mail programs assume.
        const qsizetype colon = field.indexOf(':');
        qsizetype at = colon + 1;
        while (at < field.size() && isBlank(field[at]))
            ++at;
        if (field.mid(at, 4).toLower() == "text") {
            qsizetype after = at + 4;
            while (after < field.size() && isBlank(field[after]))
                ++after;
            // Only a bare "text" qualifies: "text; charset=x" becomes "text/plain; charset=x",
            // while "text/html" stops at the slash and stays.
            if (after >= field.size() || field[after] == ';' || field[after] == '\r' || field[after] == '\n')
                field.insert(at + 4, "/plain");
        }
    }
    return mergeEncodedWords(field);
}

// The delimiter line of a multipart's boundary parameter, or nothing.
QByteArray boundaryLine(const QByteArray& contentType)
{
    static const QRegularExpression boundary(QStringLiteral(R"re(;\s*boundary\s*=\s*(?:"([^"]*)"|([^\s;"]+)))re"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = boundary.match(QString::fromLatin1(contentType));
    if (!m.hasMatch())
        return {};
    // A group that took no part in the match is null, which tells the unquoted form from the
    // quoted one.
    const QString b = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
    // An empty boundary must not give "--": isBoundaryLine drops trailing blanks, so a signature
    // separator "-- " would then open a header block.
    return b.isEmpty() ? QByteArray() : "--" + b.toLatin1();
}

bool isBoundaryLine(const QByteArray& line, const QSet<QByteArray>& boundaries)
{
    if (!line.startsWith("--") || boundaries.isEmpty())
        return false;
    QByteArray l = withoutEol(line);
    while (!l.isEmpty() && isBlank(l.back()))
        l.chop(1);
    // The whole line has to match, so the closing "--b--" of boundary "b" opens no header block.
    return boundaries.contains(l);
}

}  // namespace

QByteArray tidyHeaderBlocks(const QByteArray& message)
{
    // A multipart declares its boundary in a header block before any part uses it.
    QSet<QByteArray> boundaries;
    QByteArray out;
    out.reserve(message.size() + 64);

    bool inHeader = true;
    // True until the block's first field or body line. While it is true, an indented line cannot
    // be a continuation, as there is no field to continue.
    bool blockStart = true;
    bool nextIsMessage = false;  // the block's content is itself a message, with headers of its own
    QByteArray field;
    // Needs the complete field, since a boundary parameter or an encoded word may stand on a
    // continuation line.
    const auto flush = [&] {
        if (field.isEmpty())
            return;
        if (fieldName(field) == "content-type") {
            const QByteArray v = fieldValue(field);
            if (v.startsWith("message/rfc822") || v.startsWith("message/global"))
                nextIsMessage = true;
            const QByteArray b = boundaryLine(field);
            if (!b.isEmpty())
                boundaries.insert(b);
        }
        out += tidyField(field);
        field.clear();
    };
    // Leaves boundaries alone: after a nested multipart, the outer one's delimiter must still be
    // recognised.
    const auto startBlock = [&] {
        inHeader = true;
        blockStart = true;
        nextIsMessage = false;
    };

    qsizetype pos = 0;
    while (pos < message.size()) {
        qsizetype eol = message.indexOf('\n', pos);
        eol = eol < 0 ? message.size() : eol + 1;
        const QByteArray line = message.mid(pos, eol - pos);
        const bool first = pos == 0;
        pos = eol;

        if (!inHeader) {
            out += line;
            if (isBoundaryLine(line, boundaries))
                startBlock();
            continue;
        }
        const QByteArray bare = withoutEol(line);
        if (bare.isEmpty()) {
            // Comes before nextIsMessage is read, because the Content-Type may be the block's last
            // field.
            flush();
            out += line;
            // Saved first, as startBlock() resets the flag. For an attached message the next line
            // is a header again, otherwise it is body.
            const bool message = nextIsMessage;
            startBlock();
            inHeader = message;
            continue;
        }
        // blockStart stays true, so the line after the separator may still lose its indent.
        if (first && line.startsWith("From ")) {
            out += line;  // an mbox separator line
            continue;
        }
        if (isBlank(line[0]) && !blockStart) {
            field += line;
            continue;
        }
        // An indented first field loses its indent; indented body text keeps it.
        qsizetype indent = 0;
        while (indent < line.size() && isBlank(line[indent]))
            ++indent;
        blockStart = false;
        if (isFieldLine(line.mid(indent))) {
            flush();
            field = line.mid(indent);
            continue;
        }
        // Body text where a header belongs: the blank line was left out.
        flush();
        // The added blank line takes the line ending of the text it precedes: "Subject:
        // a\r\nHello\r\n" becomes "Subject: a\r\n\r\nHello\r\n".
        out += line.endsWith("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
        out += line;
        if (isBoundaryLine(line, boundaries))
            startBlock();
        else
            inHeader = false;
    }
    // Input that ends inside a header block still has its last field pending here.
    flush();
    return out;
}

}  // namespace mail
