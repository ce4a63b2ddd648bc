// The text codes of DXF strings: control sequences of single-line texts and the formatting of
// multi-line texts, reduced to what the renderer draws.
#include "engine/rxdxf_text.h"

#include <QStringList>

namespace rx {
namespace {

// \U+XXXX at i (the backslash); the character or nothing.
bool unicodeEscape(const QString& t, qsizetype i, QString& out)
{
    // The escape takes seven characters, so the last digit at i + 6 must exist. The backslash
    // itself is left to the callers to test.
    if (i + 6 >= t.size() || t[i + 1] != QLatin1Char('U') || t[i + 2] != QLatin1Char('+'))
        return false;
    // Each hex digit shifts the value by one place: 00D8 gives 0, 0, 13, then 13 * 16 + 8 = 216. A
    // non-hex digit returns with out untouched, and the caller treats the backslash as ordinary
    // input.
    char32_t code = 0;
    for (qsizetype k = i + 3; k < i + 7; ++k) {
        const char16_t u = t[k].unicode();
        const int d = u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'f' ? u - 'a' + 10 : u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
        if (d < 0)
            return false;
        code = code * 16 + char32_t(d);
    }
    out = QString::fromUcs4(&code, 1);
    return true;
}

}  // namespace

// One pass copies the text and replaces codes as it meets them. The underline flag is only ever
// raised, so the caller must clear it first; null is accepted.
QString controlCodes(const QString& t, bool* underline)
{
    QString out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('%') && i + 2 < t.size() && t[i + 1] == QLatin1Char('%')) {
            const QChar k = t[i + 2].toLower();
            const char* sym = k == QLatin1Char('c') ? "\u00D8" : k == QLatin1Char('d') ? "\u00B0"
                : k == QLatin1Char('p')                          ? "\u00B1"
                : k == QLatin1Char('%')                          ? "%"
                                                                 : nullptr;
            if (sym) {
                out += QString::fromUtf8(sym);
                // With the loop's own step this passes the three characters of the code, so
                // "%%C50" becomes the diameter sign and "50".
                i += 2;
                continue;
            }
            if (k == QLatin1Char('u') || k == QLatin1Char('o')) {
                if (k == QLatin1Char('u') && underline)
                    *underline = true;
                i += 2;
                continue;
            }
            if (t[i + 2].isDigit()) {   // %%nnn: a character by its number
                qsizetype e = i + 2;
                // At most three digits belong to the code: "%%0655" yields character 65, "A", and
                // then a plain "5".
                while (e < t.size() && e < i + 5 && t[e].isDigit())
                    ++e;
                const int code = t.mid(i + 2, e - i - 2).toInt();
                // Numbers outside 1 to 255 fall through, and the code stays in the text as
                // written.
                if (code > 0 && code < 256) {
                    out += QChar(code);
                    i = e - 1;
                    continue;
                }
            }
        }
        QString u;
        if (c == QLatin1Char('\\') && unicodeEscape(t, i, u)) {
            out += u;
            i += 6;
            continue;
        }
        out += c;
    }
    return out;
}

// Strips the formatting first, then hands the result to controlCodes, because percent codes may
// occur here too.
QString mtextPlain(const QString& t)
{
    QString out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            continue;
        // A backslash at the very end has nothing to introduce and is kept as text.
        if (c != QLatin1Char('\\') || i + 1 >= t.size()) {
            out += c;
            continue;
        }
        const QChar k = t[i + 1];
        QString u;
        // Must precede the one-letter switches, which would swallow only the backslash and U and
        // leave the digits visible.
        if (unicodeEscape(t, i, u)) {
            out += u;
            i += 6;
        } else if (k == QLatin1Char('\\') || k == QLatin1Char('{') || k == QLatin1Char('}')) {
            out += k;
            ++i;
        } else if (k == QLatin1Char('P') || k == QLatin1Char('X')) {
            out += QLatin1Char('\n');
            ++i;
        } else if (k == QLatin1Char('~')) {
            out += QChar(0x00A0);
            ++i;
        } else if (k == QLatin1Char('S')) {
            // Stacked: top and bottom of a fraction or tolerance, up to an unescaped ';'.
            qsizetype e = i + 2;
            QString stack;
            while (e < t.size() && t[e] != QLatin1Char(';')) {
                // The backslash is dropped and the next character taken literally, so an escaped
                // semicolon does not end the stack.
                if (t[e] == QLatin1Char('\\') && e + 1 < t.size())
                    ++e;
                stack += t[e];
                ++e;
            }
            stack.replace(QLatin1Char('#'), QLatin1Char('/'));
            stack.replace(QLatin1Char('^'), QLatin1Char(' '));
            // "1#2" comes out as "1/2" and "+0.1^-0.2" as "+0.1 -0.2"; trimming removes the blank
            // left when one half is empty.
            out += stack.trimmed();
            i = e;
        } else if (QStringLiteral("fFHhCcTtQqWwAap").contains(k)) {
            const qsizetype semi = t.indexOf(QLatin1Char(';'), i);
            // These codes carry a value up to the semicolon: "\H2.5;Text" leaves "Text". Without a
            // semicolon the rest of the text is dropped.
            i = semi > 0 ? semi : t.size();
        } else {
            ++i;   // one-letter switches (\L \l \O \o \K \k ...)
        }
    }
    return controlCodes(out, nullptr);
}

std::vector<QString> wrapLines(const QString& text, double width, const std::function<double(const QString&)>& advance)
{
    std::vector<QString> lines;
    for (const QString& para : text.split(QLatin1Char('\n'))) {
        // Written as a negation so that zero, negative and NaN widths all turn wrapping off.
        if (!(width > 0)) {
            lines.push_back(para);
            continue;
        }
        QString line;
        for (const QString& word : para.split(QLatin1Char(' '))) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // Measures the whole candidate line. At one unit per character and width 10, "ab
            // cdefgh ij" breaks before "ij", since 12 exceeds 10. An empty line takes its word
            // unmeasured, which keeps long words whole.
            if (!line.isEmpty() && advance(candidate) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        // Pushes the unfinished line, so an empty paragraph still yields an empty line.
        lines.push_back(line);
    }
    return lines;
}

}  // namespace rx
