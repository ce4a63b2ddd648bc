/*
 * Turns encoded bytes into Unicode, given either a charset label or a code page number. A known
 * number is mapped to a charset name, so both routes meet in decodeCharset, which handles ASCII
 * labels, UTF-8 and Windows-1252 itself and leaves the rest to iconv. Windows-1252 is the fallback
 * for charsets iconv cannot open and for single bytes it refuses, so callers get text and not an
 * error.
 */
#include "platform/mail/textcodec.h"

#include <glib.h>

#include <cerrno>

namespace mail {

namespace {

// 0x80-0x9F of Windows-1252; 0 where the code page defines no character.
constexpr char16_t k1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

bool isAsciiLabel(const QByteArray& charset)
{
    const QByteArray c = charset.trimmed().toLower();
    return c.isEmpty() || c == "us-ascii" || c == "ascii" || c == "ansi_x3.4-1968" || c == "iso646-us"
        || c == "us";
}

// iconv, with each byte it refuses read as Windows-1252 so nothing is lost.
QString convert(const QByteArray& bytes, const char* charset)
{
    GIConv cd = g_iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<GIConv>(-1))
        return decodeWindows1252(bytes);
    QString out;
    QByteArray buf(4096, Qt::Uninitialized);
    gchar* in = const_cast<gchar*>(bytes.constData());
    gsize inLeft = static_cast<gsize>(bytes.size());
    // iconv advances in and lowers inLeft as it goes. A full output buffer (E2BIG) is no failure:
    // the part already converted is appended and the next round goes on from there.
    while (inLeft > 0) {
        gchar* o = buf.data();
        gsize oLeft = static_cast<gsize>(buf.size());
        const gsize r = g_iconv(cd, &in, &inLeft, &o, &oLeft);
        out += QString::fromUtf8(buf.constData(), o - buf.constData());
        if (r == static_cast<gsize>(-1) && errno != E2BIG) {
            // A byte the charset does not have, or a sequence cut off at the end.
            out += decodeWindows1252(QByteArray(in, 1));
            // Skipping the refused byte guarantees progress, and the call with null pointers
            // resets the shift state before the next byte.
            ++in;
            --inLeft;
            g_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    g_iconv_close(cd);
    return out;
}

QByteArray codePageCharset(int codePage)
{
    // The part number is the distance from 28590, so 28592 gives "ISO-8859-2".
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    switch (codePage) {
    case 65001: return "UTF-8";
    case 1252: return "WINDOWS-1252";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 10000: return "MACINTOSH";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51936: return "GB2312";
    case 51949: return "EUC-KR";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    default: return "CP" + QByteArray::number(codePage);
    }
}

}  // namespace

QString decodeWindows1252(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const char16_t mapped = b >= 0x80 && b <= 0x9F ? k1252High[b - 0x80] : 0;
        // 0x80 becomes U+20AC through the table; 0x81, which has no entry there, and 0xE9 keep
        // their own values.
        out += QChar(mapped ? mapped : char16_t(b));
    }
    return out;
}

QString decodeCharset(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray c = charset.trimmed().toLower();
    // Text labelled ASCII, or not labelled, may still hold high bytes. Valid UTF-8 is taken as
    // such; a lone 0xE9 is not valid and is read as Windows-1252.
    if (isAsciiLabel(c))
        return QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes) : decodeWindows1252(bytes);
    if (c == "utf-8" || c == "utf8")
        return QString::fromUtf8(bytes);
    if (c == "windows-1252" || c == "cp1252")
        return decodeWindows1252(bytes);
    return convert(bytes, c.constData());
}

QString decodeCodePage(const QByteArray& bytes, int codePage)
{
    return knownCodePage(codePage) ? decodeCharset(bytes, codePageCharset(codePage)) : decodeWindows1252(bytes);
}

bool knownCodePage(int codePage)
{
    if (codePage <= 0 || codePage > 65535)
        return false;
    const QByteArray name = codePageCharset(codePage);
    if (name == "UTF-8" || name == "WINDOWS-1252")
        return true;
    // Opening a converter is the test of whether iconv has the charset. The two names accepted
    // above need none, as decodeCharset handles them itself.
    GIConv cd = g_iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<GIConv>(-1))
        return false;
    g_iconv_close(cd);
    return true;
}

}  // namespace mail
