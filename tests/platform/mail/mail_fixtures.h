/*
 * Supplies mail messages in both formats together with the values a reader must find in them. The
 * .eml cases are plain literals, while the .msg cases are functions that fill a compound file
 * through MsgWriter, which turns text and numbers into the streams and storages of the format. A
 * test walks a case table or passes a single case to writeMsgCase, which creates the file, lets
 * the case's function write to it and closes it before giving back the path. A file is complete
 * only after the writer has closed.
 */
#pragma once
// Valid messages of both formats, shared by the mail tests.
#include "tests/support/sandbox.h"

// GLib before Qt: Qt's "signals" keyword breaks the GLib headers.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <QFile>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// One message with many encodings at once: Q-encoded header words in two charsets, a multipart
// inside a multipart, and two attachment names, one in the extended filename* form and one as a
// Base64 word in the content type. The sent time, 10:30 at +0100, is the same moment as in the
// Outlook message written below.
inline const char* const kEml =
    "From: Anna Berg <anna@example.com>\r\n"
    "To: Bo Lind <bo@example.com>, carl@example.com\r\n"
    "Cc: =?ISO-8859-1?Q?J=F6rg?= <jorg@example.com>\r\n"
    "Subject: =?UTF-8?Q?Plan_f=C3=BCr_Montag?=\r\n"
    "Date: Tue, 01 Dec 2026 10:30:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
    "\r\n"
    "--alt\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Gr=FC=DFe aus Malm=F6\r\n"
    "--alt\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><body><p>Hello <b>HTML</b></p></body></html>\r\n"
    "--alt--\r\n"
    "--outer\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--outer\r\n"
    "Content-Type: image/png; name=\"=?UTF-8?B?w7ZsLnBuZw==?=\"\r\n"
    "Content-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "--outer--\r\n";

// Messages as mail programs write them, each with what a reader must make of it.
struct EmlCase {
    const char* what;
    // Held as a C string, so a message ends at its first NUL and cannot contain one.
    const char* text;
    const char* subject;
    // Name and address as "Name <address>", or the one of the two that the message has.
    const char* from;
    const char* body;   // the text body, trimmed
    std::vector<const char*> attachments;
};

// The expected texts are UTF-8, while the message texts hold raw bytes on purpose. Where a label
// is missing or wrong the bytes decide: "Grüße" marked us-ascii reads as UTF-8, and 0x80 in
// unlabelled text is the euro sign of Windows-1252.
inline const std::vector<EmlCase>& realWorldEmls()
{
    // Some cases rest on rules that are easy to miss. In "M=C3" and "=BCll" the two bytes of "ü"
    // are split over two encoded words, so the words must be joined before the charset is decoded.
    // Spaces between adjacent encoded words vanish, while the ones around the plain word "mit"
    // stay. An inline text part serves as the body even with a file name, but the next named text
    // part becomes an attachment. An attached message without a name takes its subject.
    static const std::vector<EmlCase> cases = {
        {"adjacent encoded words of one charset",
         "From: =?UTF-8?B?SsO2cmc=?= =?UTF-8?B?IE3DvGxsZXI=?= <joerg@example.com>\r\n"
         "Subject: =?UTF-8?B?UmVjaG51bmcgZsO8cg==?=\r\n =?UTF-8?B?IE3DpHJ6IDIwMjQ=?=\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAnbei.\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?UmVjaG51bmcgZsO8cg==?= =?UTF-8?B?IE3DpHJ6LnBkZg==?=\"\r\n"
         "Content-Disposition: attachment;\r\n filename=\"=?UTF-8?B?UmVjaG51bmcgZsO8cg==?= =?UTF-8?B?IE3DpHJ6LnBkZg==?=\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n",
         "Rechnung für März 2024", "Jörg Müller <joerg@example.com>", "Anbei.", {"Rechnung für März.pdf"}},
        {"words of two charsets, a character split over two words",
         "From: =?ISO-8859-1?Q?Malm=F6?= =?UTF-8?B?IEvDtmxu?= <mk@example.com>\r\n"
         "Subject: =?ISO-8859-1?Q?=C4rger?= mit =?UTF-8?Q?M=C3?= =?UTF-8?Q?=BCll?=\r\n\r\nx\r\n",
         "Ärger mit Müll", "Malmö Köln <mk@example.com>", "x", {}},
        {"inline text parts with file names",
         "From: a@example.com\r\nSubject: Notiz\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8; name=\"notiz.txt\"\r\n"
         "Content-Disposition: inline; filename=\"notiz.txt\"\r\n\r\nDie Notiz.\r\n"
         "--b\r\nContent-Type: text/plain; name=\"zweite.txt\"\r\n\r\nnoch eine\r\n"
         "--b\r\nContent-Type: text/plain; name=\"log.txt\"\r\nContent-Disposition: attachment\r\n\r\nlog\r\n"
         "--b--\r\n",
         "Notiz", "a@example.com", "Die Notiz.", {"zweite.txt", "log.txt"}},
        {"no blank line before the body",
         "From: a@example.com\r\nSubject: Kein Abstand\r\nHallo Welt,\r\nzweite Zeile\r\n",
         "Kein Abstand", "a@example.com", "Hallo Welt,\r\nzweite Zeile", {}},
        {"indented first header line",
         " From: a@example.com\r\nSubject: Eingerückt\r\n\r\nText\r\n",
         "Eingerückt", "a@example.com", "Text", {}},
        {"text without a subtype",
         "From: a@example.com\r\nSubject: t\r\nContent-Type: text\r\n\r\nNur Text\r\n",
         "t", "a@example.com", "Nur Text", {}},
        {"part with only a content type",
         "From: a@example.com\r\nSubject: Teil\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\nInhalt des Teils\r\n--b--\r\n",
         "Teil", "a@example.com", "Inhalt des Teils", {}},
        {"UTF-8 labelled us-ascii",
         "From: a@example.com\r\nSubject: ascii\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nGrüße\r\n",
         "ascii", "a@example.com", "Grüße", {}},
        {"unlabelled 8-bit text",
         "From: a@example.com\r\nSubject: 8bit \x93Preis\x94\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "Preis 5\x80, \x93zitiert\x94\r\n",
         "8bit “Preis”", "a@example.com", "Preis 5€, “zitiert”", {}},
        {"plain text labelled base64",
         "From: a@example.com\r\nSubject: b64\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "Das ist kein Base64, sondern Text.\r\n",
         "b64", "a@example.com", "Das ist kein Base64, sondern Text.", {}},
        {"sender without address",
         "From: MAILER DAEMON <>\r\nSubject: Undelivered Mail\r\n\r\nx\r\n",
         "Undelivered Mail", "MAILER DAEMON", "x", {}},
        {"attached messages",
         "From: a@example.com\r\nSubject: Weiter\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsiehe unten\r\n"
         "--b\r\nContent-Type: message/rfc822; name=\"Protokoll.eml\"\r\n"
         "Content-Disposition: attachment; filename=\"Protokoll.eml\"\r\n\r\n"
         "From: b@example.com\r\nSubject: Sitzung\r\n\r\ninnen\r\n"
         "--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: c@example.com\r\nSubject: Ohne Namen\r\n\r\ninnen\r\n"
         "--b--\r\n",
         "Weiter", "a@example.com", "siehe unten", {"Protokoll.eml", "Ohne Namen.eml"}},
    };
    return cases;
}

// An Outlook message written the way Outlook lays it out: property streams per object.
class MsgWriter {
public:
    explicit MsgWriter(const QString& path)
    {
        // The library must be set up before its first object is made. The compound file is then
        // built on top of the plain output file.
        gsf_init();
        sink_ = gsf_output_stdio_new(QFile::encodeName(path).constData(), nullptr);
        root_ = gsf_outfile_msole_new(sink_);
    }
    // Finishes a file that was not closed by hand. After an explicit close there is nothing left
    // to do, since close empties the list and clears both pointers.
    ~MsgWriter() { close(); }

    static std::string utf16(const std::string& utf8)
    {
        const QString s = QString::fromStdString(utf8);
        // Two bytes for each UTF-16 unit, with no terminator. The units are copied in the
        // machine's own byte order, which is the little-endian order of the format on a
        // little-endian machine.
        return std::string(reinterpret_cast<const char*>(s.utf16()), static_cast<std::size_t>(s.size()) * 2);
    }
    static std::string le32(std::uint32_t v)
    {
        std::string b(4, '\0');
        // Lowest byte first: 0x37050003 becomes 03 00 05 37.
        for (int i = 0; i < 4; ++i)
            b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
        return b;
    }
    // One fixed-size property entry: tag, flags, 8 value bytes.
    static std::string entry(std::uint32_t tag, std::uint64_t value)
    {
        // Sixteen bytes in all. The value is cut into two 32-bit halves, the low one first, so a
        // small number such as 5 is followed by zeros.
        return le32(tag) + le32(6) + le32(static_cast<std::uint32_t>(value)) + le32(static_cast<std::uint32_t>(value >> 32));
    }

    void stream(GsfOutfile* dir, const std::string& name, const std::string& data)
    {
        // FALSE asks for a stream and TRUE, in storage, for a directory that can take children. A
        // stream gets its whole content here and is closed at once, so it need not be kept.
        GsfOutput* out = gsf_outfile_new_child(dir, name.c_str(), FALSE);
        gsf_output_write(out, data.size(), reinterpret_cast<const guint8*>(data.data()));
        gsf_output_close(out);
        g_object_unref(out);
    }
    GsfOutfile* storage(const std::string& name) { return storage(root_, name); }
    GsfOutfile* storage(GsfOutfile* parent, const std::string& name)
    {
        auto* dir = GSF_OUTFILE(gsf_outfile_new_child(parent, name.c_str(), TRUE));
        // A storage stays open because its streams are written later. The writer keeps the
        // reference and releases it in close, so callers must not release the pointer, nor use it
        // after closing.
        open_.push_back(dir);
        return dir;
    }
    GsfOutfile* root() { return root_; }

    void close()
    {
        // Storages are listed in the order of their creation, a parent before its children. Going
        // backwards closes the children first, as an inner storage must be finished before the one
        // that holds it.
        for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
            gsf_output_close(GSF_OUTPUT(*it));
            g_object_unref(*it);
        }
        open_.clear();
        // The root comes after its storages, since closing it completes the compound file; the
        // output file below it is released last.
        if (root_) {
            gsf_output_close(GSF_OUTPUT(root_));
            g_object_unref(root_);
            // Cleared so that a second call, such as the destructor's, passes over it.
            root_ = nullptr;
        }
        if (sink_) {
            g_object_unref(sink_);
            sink_ = nullptr;
        }
    }

private:
    GsfOutput* sink_ = nullptr;
    GsfOutfile* root_ = nullptr;
    // The storages handed out and not yet closed, each with one reference owned by the writer.
    std::vector<GsfOutfile*> open_;
};

inline QString writeOutlookMessage()
{
    // Each call has a new directory, so the fixed file name does not clash between tests.
    const QString path = QString::fromStdString((testsupport::makeTempDir("msg") / "order.msg").string());
    MsgWriter w(path);
    // 2026-12-01 09:30:00 UTC as a FILETIME.
    const std::uint64_t sent = (1796117400ull + 11644473600ull) * 10000000ull;
    // A FILETIME counts steps of 100 ns from 1601. The Unix time is therefore moved by the
    // 11644473600 seconds between 1601 and 1970 and multiplied by ten million. The second entry,
    // 65001, is the code page number of UTF-8.
    w.stream(w.root(), "__properties_version1.0",
             std::string(32, '\0') + MsgWriter::entry(0x00390040, sent) + MsgWriter::entry(0x3FDE0003, 65001));
    w.stream(w.root(), "__substg1.0_0037001F", MsgWriter::utf16("Bestellung Nr. 7"));
    w.stream(w.root(), "__substg1.0_0C1A001F", MsgWriter::utf16("Åsa Nilsson"));
    w.stream(w.root(), "__substg1.0_5D01001F", MsgWriter::utf16("asa@example.com"));
    w.stream(w.root(), "__substg1.0_1000001F", MsgWriter::utf16("Body text"));
    // Written as the UTF-8 bytes of the source, not through utf16, which agrees with the code page
    // 65001 listed above.
    w.stream(w.root(), "__substg1.0_10130102", "<html><body><i>Grüß</i></body></html>");
    const struct { const char* name; const char* addr; int type; } recips[] = {
        {"Bo Lind", "bo@example.com", 1}, {"Carl", "carl@example.com", 2}};
    for (int i = 0; i < 2; ++i) {
        GsfOutfile* r = w.storage("__recip_version1.0_#0000000" + std::to_string(i));
        // A recipient's property stream has an 8-byte header before its entries. The type tells
        // To, 1, from Cc, 2.
        w.stream(r, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x0C150003, recips[i].type));
        w.stream(r, "__substg1.0_3001001F", MsgWriter::utf16(recips[i].name));
        w.stream(r, "__substg1.0_39FE001F", MsgWriter::utf16(recips[i].addr));
    }
    const char* attachments[] = {"Offert 2026.pdf", "ritning.dwg"};
    for (int i = 0; i < 2; ++i) {
        GsfOutfile* a = w.storage("__attach_version1.0_#0000000" + std::to_string(i));
        // The header alone, with no attachment method: a reader has to go by the data stream.
        w.stream(a, "__properties_version1.0", std::string(8, '\0'));
        w.stream(a, "__substg1.0_3707001F", MsgWriter::utf16(attachments[i]));
        w.stream(a, "__substg1.0_37010102", "payload");
    }
    w.close();
    return path;
}

// Outlook messages as Outlook and Exchange write them, each with what a reader must make of it.
struct MsgCase {
    const char* what;
    // Fills the file through the given writer and leaves the closing to writeMsgCase. A plain
    // function pointer, so a case cannot capture values.
    void (*write)(MsgWriter&);
    // False for a file the reader has to refuse; the expected values are then blank.
    bool readable;
    const char* subject;
    const char* from;
    // To and Cc are listed apart, each entry as "Name <address>" or the name alone if no address
    // can be found.
    std::vector<const char*> to;
    std::vector<const char*> cc;
    const char* body;   // the text body, trimmed
    std::vector<const char*> attachments;
};

namespace msgcases {

inline std::string u(const char* utf8) { return MsgWriter::utf16(utf8); }

inline void recipient(MsgWriter& w, int index, int type, std::initializer_list<std::pair<const char*, std::string>> props)
{
    // The index is pasted after seven zeros, so it must be a single digit to keep the eight-digit
    // name.
    GsfOutfile* r = w.storage("__recip_version1.0_#0000000" + std::to_string(index));
    w.stream(r, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x0C150003, std::uint64_t(type)));
    // The names are full stream names, and the data must already be in the form that the name's
    // ending calls for: UTF-16 for 001F.
    for (const auto& [name, data] : props)
        w.stream(r, name, data);
}

// The LZFu stream of "{\rtf1\ansi\ansicpg1252\pard hello world}\r\n", as the published format
// gives it: references into the initial dictionary, literals, and the end marker.
inline const std::string kCompressedRtf(
    "\x2d\x00\x00\x00\x2b\x00\x00\x00\x4c\x5a\x46\x75\xf1\xc5\xc7\xa7"
    "\x03\x00\x0a\x00\x72\x63\x70\x67\x31\x32\x35\x42\x32\x0a\xf3\x20\x68\x65\x6c\x09\x00\x20"
    "\x62\x77\x05\xb0\x6c\x64\x7d\x0a\x80\x0f\xa0", 49);

inline void exchangeSmtp(MsgWriter& w)
{
    // The sender and both recipients have the address type EX, whose address is a directory path
    // and no use to a reader. For the sender and the first recipient a further stream holds the
    // mail address. The second has none, so only the name "Carl Ek" is expected.
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0'));
    w.stream(w.root(), "__substg1.0_0037001F", u("Angebot"));
    w.stream(w.root(), "__substg1.0_0C1A001F", u("Anna Berg"));
    w.stream(w.root(), "__substg1.0_0C1E001F", u("EX"));
    w.stream(w.root(), "__substg1.0_0C1F001F", u("/O=EXAMPLE/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ANNA"));
    w.stream(w.root(), "__substg1.0_5D02001F", u("anna@example.com"));
    recipient(w, 0, 1, {{"__substg1.0_3001001F", u("Bo Lind")}, {"__substg1.0_3002001F", u("EX")},
                        {"__substg1.0_3003001F", u("/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=BO")},
                        {"__substg1.0_39FE001F", u("bo@example.com")}});
    recipient(w, 1, 2, {{"__substg1.0_3001001F", u("Carl Ek")}, {"__substg1.0_3002001F", u("EX")},
                        {"__substg1.0_3003001F", u("/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=CARL")}});
}

inline void exchangeHeaders(MsgWriter& w)
{
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0'));
    w.stream(w.root(), "__substg1.0_0037001F", u("Lieferung"));
    w.stream(w.root(), "__substg1.0_0C1A001F", u("Anna Berg"));
    w.stream(w.root(), "__substg1.0_0C1E001F", u("EX"));
    w.stream(w.root(), "__substg1.0_0C1F001F", u("/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=ANNA"));
    // No property holds a mail address here, so they must come from the transport headers, matched
    // by name. The To header is folded over two lines and has a quoted name with a comma in it,
    // which must not split the address. It lists both people under To, yet the second is expected
    // in Cc, because the recipient's own type 2 decides.
    w.stream(w.root(), "__substg1.0_007D001F",
             u("Received: from mx.example.com\r\nFrom: Anna Berg <anna@example.com>\r\n"
               "To: Bo Lind <bo@example.com>,\r\n \"Ek, Carl\" <carl@example.com>\r\nSubject: Lieferung\r\n"));
    recipient(w, 0, 1, {{"__substg1.0_3001001F", u("Bo Lind")}, {"__substg1.0_3002001F", u("EX")},
                        {"__substg1.0_3003001F", u("/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=BO")}});
    recipient(w, 1, 2, {{"__substg1.0_3001001F", u("Ek, Carl")}, {"__substg1.0_3002001F", u("EX")},
                        {"__substg1.0_3003001F", u("/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=CARL")}});
}

inline void twoCodePages(MsgWriter& w)
{
    // Two code pages that disagree, 1252 and 65001. The texts below are 8-bit streams, with names
    // ending in 001E, and must be read with the first: F6 E4 FC is "öäü" in 1252 but malformed as
    // UTF-8.
    w.stream(w.root(), "__properties_version1.0",
             std::string(32, '\0') + MsgWriter::entry(0x3FFD0003, 1252) + MsgWriter::entry(0x3FDE0003, 65001));
    w.stream(w.root(), "__substg1.0_0037001E", "\xF6\xE4\xFC");
    w.stream(w.root(), "__substg1.0_0C1A001E", "J\xF6rg");
    // The literal is split because "e" is a hex digit and would otherwise be taken into the escape
    // before it.
    w.stream(w.root(), "__substg1.0_1000001E", "Gr\xFC\xDF" "e");
}

// Property list entries of variable-size properties hold their size.
inline std::string sizeEntry(std::uint32_t tag, std::uint32_t size) { return MsgWriter::entry(tag, size); }

// Garbage where the subject and the sender's name belong, and a readable body.
inline void garbledSubjectAndName(MsgWriter& w, const std::string& listed)
{
    // The caller supplies the list entries, so the same garbage can be paired with different
    // claims about its size and type.
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0') + listed);
    // Five bytes cannot be whole UTF-16 units, and the first unit, 0xD813, is a high surrogate
    // with no low one after it.
    w.stream(w.root(), "__substg1.0_0037001F", std::string("\x13\xD8\x00\xFF\x41", 5));
    // The length is even this time, but the text opens with 0xDC00, a low surrogate with nothing
    // before it.
    w.stream(w.root(), "__substg1.0_0C1A001F", std::string("\x00\xDC\x11\x22\x33\x44\x55\x66", 8));
    w.stream(w.root(), "__substg1.0_1000001F", u("Text"));
}

inline void damagedProperties(MsgWriter& w)
{
    const std::string address = u("asa@example.com");
    // The subject is listed with 16 bytes and has 5, the name with 4096 and has 8. The address and
    // the body are listed with their true size plus two bytes for a terminator: "Text" takes 8 and
    // is listed as 10. The reader is expected to drop the first two and use the address as the
    // sender.
    garbledSubjectAndName(w, sizeEntry(0x0037001F, 16) + sizeEntry(0x0C1A001F, 0x1000)
                                 + sizeEntry(0x5D01001F, std::uint32_t(address.size() + 2)) + sizeEntry(0x1000001F, 10));
    w.stream(w.root(), "__substg1.0_5D01001F", address);
}

// The name's id is listed with another type than its stream has.
inline void unreadable(MsgWriter& w) { garbledSubjectAndName(w, sizeEntry(0x0037001F, 16) + sizeEntry(0x0C1A001E, 3)); }

inline void compressedRtfOnly(MsgWriter& w)
{
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0'));
    w.stream(w.root(), "__substg1.0_0037001F", u("RTF"));
    w.stream(w.root(), "__substg1.0_0C1A001F", u("Anna Berg"));
    // The constant is built with an explicit length because it contains zero bytes. The case
    // expects an empty text body, so the RTF must not show up there as text.
    w.stream(w.root(), "__substg1.0_10090102", kCompressedRtf);
}

inline void attachedMessages(MsgWriter& w)
{
    w.stream(w.root(), "__properties_version1.0", std::string(32, '\0'));
    w.stream(w.root(), "__substg1.0_0037001F", u("Weiter"));
    w.stream(w.root(), "__substg1.0_0C1A001F", u("Anna Berg"));
    // The first attachment has a display name that differs from its inner subject, so the expected
    // "Protokoll der Sitzung.eml" shows that the display name wins. The second has none and falls
    // back to the subject "Nachtrag".
    const struct { const char* displayName; const char* innerSubject; } embedded[] = {
        {"Protokoll der Sitzung", "Sitzung"}, {nullptr, "Nachtrag"}};
    for (int i = 0; i < 2; ++i) {
        GsfOutfile* a = w.storage("__attach_version1.0_#0000000" + std::to_string(i));
        w.stream(a, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x37050003, 5));
        if (embedded[i].displayName)
            w.stream(a, "__substg1.0_3001001F", u(embedded[i].displayName));
        // The inner message is a storage within the attachment's own storage; its property stream
        // has the 24-byte header of an attached message.
        GsfOutfile* inner = w.storage(a, "__substg1.0_3701000D");
        w.stream(inner, "__properties_version1.0", std::string(24, '\0'));
        w.stream(inner, "__substg1.0_0037001F", u(embedded[i].innerSubject));
    }
    // Continues the numbering after the two attached messages, this time with an ordinary file
    // whose bytes sit in a data stream.
    GsfOutfile* a = w.storage("__attach_version1.0_#00000002");
    w.stream(a, "__properties_version1.0", std::string(8, '\0') + MsgWriter::entry(0x37050003, 1));
    w.stream(a, "__substg1.0_3707001F", u("plan.pdf"));
    w.stream(a, "__substg1.0_37010102", "%PDF");
}

}  // namespace msgcases

inline const std::vector<MsgCase>& realWorldMsgs()
{
    using namespace msgcases;
    // The damaged and the unreadable case share the same broken subject and name. The damaged one
    // has an address stream as well, which is enough for a sender; the other has none and must be
    // refused, even though its body stream is intact.
    static const std::vector<MsgCase> cases = {
        {"Exchange addresses with SMTP properties", exchangeSmtp, true, "Angebot", "Anna Berg <anna@example.com>",
         {"Bo Lind <bo@example.com>"}, {"Carl Ek"}, "", {}},
        {"Exchange addresses with transport headers", exchangeHeaders, true, "Lieferung",
         "Anna Berg <anna@example.com>", {"Bo Lind <bo@example.com>"}, {"Ek, Carl <carl@example.com>"}, "", {}},
        {"message code page differs from the Internet one", twoCodePages, true, "öäü", "Jörg", {}, {}, "Grüße", {}},
        {"damaged property list", damagedProperties, true, "", "asa@example.com", {}, {}, "Text", {}},
        {"nothing readable", unreadable, false, "", "", {}, {}, "", {}},
        {"compressed RTF body only", compressedRtfOnly, true, "RTF", "Anna Berg", {}, {}, "", {}},
        {"attached Outlook messages", attachedMessages, true, "Weiter", "Anna Berg", {}, {},
         "", {"Protokoll der Sitzung.eml", "Nachtrag.eml", "plan.pdf"}},
    };
    return cases;
}

inline QString writeMsgCase(const MsgCase& c)
{
    // Each call makes a new directory, so the cases can share one file name.
    const QString path = QString::fromStdString((testsupport::makeTempDir("msgcase") / "m.msg").string());
    MsgWriter w(path);
    c.write(w);
    // Closed before the path is handed out, since the reader needs the finished file.
    w.close();
    return path;
}
