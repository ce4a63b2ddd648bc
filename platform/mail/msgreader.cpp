// Outlook messages: an OLE2 compound file whose streams hold the message's MAPI properties.
// Variable-size properties are streams "__substg1.0_IIIITTTT" (property id, type in hex);
// fixed-size ones are 16-byte entries of the "__properties_version1.0" stream.
#include "platform/mail/compressedrtf.h"
#include "platform/mail/mailitem.h"
#include "platform/mail/textcodec.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <mutex>
#include <optional>

namespace mail {

namespace {

template <class T>
struct GUnref {
    // Gives back one GObject reference instead of deleting, since libgsf objects are
    // reference-counted and may be held elsewhere too.
    void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

constexpr std::uint16_t PT_LONG = 0x0003;
constexpr std::uint16_t PT_SYSTIME = 0x0040;
constexpr std::uint16_t PT_STRING8 = 0x001E;
constexpr std::uint16_t PT_UNICODE = 0x001F;
constexpr std::uint16_t PT_BINARY = 0x0102;
constexpr std::uint16_t PT_OBJECT = 0x000D;

// Property ids, the upper half of a 32-bit tag whose lower half is the type. PR_SUBJECT as
// PT_UNICODE has the tag 0x0037001F and the stream name "__substg1.0_0037001f".
constexpr std::uint16_t PR_SUBJECT = 0x0037;
constexpr std::uint16_t PR_CLIENT_SUBMIT_TIME = 0x0039;
constexpr std::uint16_t PR_SENT_REPRESENTING_NAME = 0x0042;
constexpr std::uint16_t PR_SENT_REPRESENTING_ADDRTYPE = 0x0064;
constexpr std::uint16_t PR_SENT_REPRESENTING_EMAIL = 0x0065;
constexpr std::uint16_t PR_TRANSPORT_MESSAGE_HEADERS = 0x007D;
constexpr std::uint16_t PR_SENDER_NAME = 0x0C1A;
constexpr std::uint16_t PR_SENDER_ADDRTYPE = 0x0C1E;
constexpr std::uint16_t PR_SENDER_EMAIL = 0x0C1F;
constexpr std::uint16_t PR_RECIPIENT_TYPE = 0x0C15;
constexpr std::uint16_t PR_DISPLAY_CC = 0x0E03;
constexpr std::uint16_t PR_DISPLAY_TO = 0x0E04;
constexpr std::uint16_t PR_MESSAGE_DELIVERY_TIME = 0x0E06;
constexpr std::uint16_t PR_BODY = 0x1000;
constexpr std::uint16_t PR_RTF_COMPRESSED = 0x1009;
constexpr std::uint16_t PR_HTML = 0x1013;
constexpr std::uint16_t PR_DISPLAY_NAME = 0x3001;
constexpr std::uint16_t PR_ADDRTYPE = 0x3002;
constexpr std::uint16_t PR_EMAIL_ADDRESS = 0x3003;
constexpr std::uint16_t PR_ATTACH_DATA = 0x3701;
constexpr std::uint16_t PR_ATTACH_FILENAME = 0x3704;
constexpr std::uint16_t PR_ATTACH_METHOD = 0x3705;
constexpr std::uint16_t PR_ATTACH_LONG_FILENAME = 0x3707;
constexpr std::uint16_t PR_ATTACH_LONG_PATHNAME = 0x370D;
constexpr std::uint16_t PR_ATTACH_MIME_TAG = 0x370E;
constexpr std::uint16_t PR_ATTACH_PATHNAME = 0x3708;
constexpr std::uint16_t PR_SMTP_ADDRESS = 0x39FE;
constexpr std::uint16_t PR_INTERNET_CPID = 0x3FDE;
constexpr std::uint16_t PR_MESSAGE_CODEPAGE = 0x3FFD;
constexpr std::uint16_t PR_SENDER_SMTP_ADDRESS = 0x5D01;
constexpr std::uint16_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;

constexpr std::uint32_t ATTACH_BY_VALUE = 1;
constexpr std::uint32_t ATTACH_BY_REF_ONLY = 4;
constexpr std::uint32_t ATTACH_EMBEDDED_MSG = 5;
constexpr std::uint32_t ATTACH_OLE = 6;

// Needs four readable bytes at p. The bytes 1F 00 37 00 are taken from the last to the first and
// give 0x0037001F. Without the cast to an unsigned byte, a value from 0x80 up could be
// sign-extended and overwrite the higher bits.
std::uint32_t le32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    return v;
}

std::uint64_t le64(const char* p)
{
    return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Stored strings may carry their terminator, or several. Trailing NULs go, those inside the text
// stay.
QString chopNuls(QString s)
{
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s;
}

bool isStorage(GsfInput* in)
{
    // Zero children still counts as a storage, so an empty folder passes; a plain stream reports a
    // negative count.
    return GSF_IS_INFILE(in) && gsf_infile_num_children(GSF_INFILE(in)) >= 0;
}

// One storage (folder) of the compound file with case-insensitive child lookup.
class Storage {
public:
    // Keeps a bare pointer to the directory without taking a reference, so the caller's GRef must
    // outlive this object. For nested storages fileSize is still the size of the whole file, the
    // upper bound for each stream.
    Storage(GsfInfile* dir, gsf_off_t fileSize) : dir_(dir), fileSize_(fileSize)
    {
        const int n = gsf_infile_num_children(dir);
        for (int i = 0; i < n; ++i)
            if (const char* name = gsf_infile_name_by_index(dir, i))
                children_.insert(QString::fromUtf8(name).toLower(), i);
    }

    // The prefix must be lower case, because it is compared with the lower-cased keys, and the
    // names returned are lower case too. Sorting replaces the arbitrary hash order, which would
    // otherwise shuffle recipients and attachments.
    QStringList namesWithPrefix(const QString& prefix) const
    {
        QStringList out;
        for (auto it = children_.begin(); it != children_.end(); ++it)
            if (it.key().startsWith(prefix))
                out << it.key();
        out.sort();
        return out;
    }

    bool has(const QString& name) const { return children_.contains(name.toLower()); }

    // Keeps absence apart from damage: a missing name, or one that belongs to a storage, gives
    // nullopt, while an impossible size or a short read throws EMailError.
    std::optional<QByteArray> stream(const QString& name) const
    {
        auto it = children_.find(name.toLower());
        if (it == children_.end())
            return std::nullopt;
        GRef<GsfInput> in(gsf_infile_child_by_index(dir_, *it));
        // Streams and storages are both infiles; only a storage has children.
        if (!in || isStorage(in.get()))
            return std::nullopt;
        const gsf_off_t size = gsf_input_size(in.get());
        // A directory entry may claim any size; no stream is larger than its file.
        if (size < 0 || size > fileSize_ || size > kMaxMailFileSize)
            throw EMailError("The e-mail file has a damaged property stream");
        // The buffer can start uninitialized because the read either fills it whole or the
        // function throws. An empty stream skips the read and gives an empty array, not nullopt.
        QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (size > 0 && !gsf_input_read(in.get(), static_cast<size_t>(size), reinterpret_cast<guint8*>(data.data())))
            throw EMailError("The e-mail file has a truncated property stream");
        return data;
    }

    // The caller owns the returned reference and must keep it for as long as a Storage built on it
    // is in use. Null means that the name is absent or belongs to a stream.
    GRef<GsfInfile> storage(const QString& name) const
    {
        auto it = children_.find(name.toLower());
        if (it == children_.end())
            return nullptr;
        GsfInput* in = gsf_infile_child_by_index(dir_, *it);
        if (in && !isStorage(in)) {
            g_object_unref(in);
            return nullptr;
        }
        return GRef<GsfInfile>(in ? GSF_INFILE(in) : nullptr);
    }

    gsf_off_t fileSize() const { return fileSize_; }

private:
    GsfInfile* dir_;
    gsf_off_t fileSize_;
    QHash<QString, int> children_;
};

// The hex digits come out in lower case and padded to four places. Storage lowers the file's own
// names as well, so the case used in the file does not matter.
QString propertyStreamName(std::uint16_t id, std::uint16_t type)
{
    return QStringLiteral("__substg1.0_%1%2").arg(id, 4, 16, QLatin1Char('0')).arg(type, 4, 16, QLatin1Char('0'));
}

// The properties of one object (message, recipient, attachment).
class PropertyBag {
public:
    // headerSize: 32 for the message itself, 24 for an attached message, 8 for recipients and
    // attachments.
    PropertyBag(const Storage& s, int headerSize, int codePage = 0) : s_(s), codePage_(codePage)
    {
        if (auto fixed = s.stream(QStringLiteral("__properties_version1.0"))) {
            // An entry holds its tag at offset 0 and its value at offset 8. With a 32-byte header,
            // a 64-byte stream gives entries at 32 and 48; a tail shorter than 16 bytes is
            // ignored. For a repeated tag the last entry wins.
            for (qsizetype off = headerSize; off + 16 <= fixed->size(); off += 16) {
                const char* e = fixed->constData() + off;
                fixed_.insert(le32(e), le64(e + 8));
                listedIds_.insert(static_cast<std::uint16_t>(le32(e) >> 16));
            }
        }
    }

    // Returns all eight value bytes. A PT_LONG fills just the lower four, so callers cut the
    // result to 32 bits before they use it.
    std::optional<std::uint64_t> fixedValue(std::uint16_t id, std::uint16_t type) const
    {
        auto it = fixed_.find(tag(id, type));
        if (it == fixed_.end())
            return std::nullopt;
        return *it;
    }

    // A code page property; nothing when absent or not a code page.
    int codePage(std::uint16_t id) const
    {
        const auto v = fixedValue(id, PT_LONG);
        const int cp = v ? static_cast<int>(static_cast<std::uint32_t>(*v)) : 0;
        return knownCodePage(cp) ? cp : 0;
    }

    // A variable-size property. The property list gives each one's size and type; a stream that
    // does not fit them is damage and is skipped rather than shown.
    std::optional<QByteArray> raw(std::uint16_t id, std::uint16_t type) const
    {
        auto data = s_.stream(propertyStreamName(id, type));
        if (!data)
            return std::nullopt;
        if (auto listed = fixedValue(id, type)) {
            // For a variable-size property the low 32 bits are the listed size, which may include
            // a terminator the stream leaves out. A Unicode stream of 4 bytes passes with a listed
            // size of 4 or 6 and is dropped with 8.
            const qint64 claimed = static_cast<qint64>(*listed & 0xFFFFFFFFu);
            const qint64 terminator = type == PT_UNICODE ? 2 : type == PT_STRING8 ? 1 : 0;
            if (claimed != data->size() && claimed != data->size() + terminator)
                return std::nullopt;
        } else if (listedIds_.contains(id)) {
            // The id is listed, but under another type, so this stream contradicts the list. An id
            // that is not listed at all is accepted.
            return std::nullopt;
        }
        // UTF-16 text takes two bytes per unit, so an odd length means a cut or damaged string.
        if (type == PT_UNICODE && data->size() % 2 != 0)
            return std::nullopt;
        return data;
    }

    // Prefers the UTF-16 form and turns to the 8-bit one, read in the bag's code page, when the
    // first is absent or was rejected by raw(). An empty result can mean a missing property as
    // well as an empty one.
    QString text(std::uint16_t id) const
    {
        if (auto w = raw(id, PT_UNICODE)) {
            QStringDecoder utf16(QStringDecoder::Utf16LE);
            return chopNuls(utf16(*w));
        }
        if (auto b = raw(id, PT_STRING8))
            return chopNuls(decodeCodePage(*b, codePage_));
        return {};
    }

    // The order of the ids is the order of preference; an empty property counts as missing.
    QString firstText(std::initializer_list<std::uint16_t> ids) const
    {
        for (auto id : ids) {
            QString t = text(id);
            if (!t.isEmpty())
                return t;
        }
        return {};
    }

    // True when the storage has neither listed properties nor property streams. readMessage uses
    // this to turn away compound files that are not messages.
    bool empty() const { return fixed_.isEmpty() && s_.namesWithPrefix(QStringLiteral("__substg1.0_")).isEmpty(); }

private:
    static std::uint32_t tag(std::uint16_t id, std::uint16_t type) { return (static_cast<std::uint32_t>(id) << 16) | type; }

    // A reference, not a copy: the Storage must outlive the bag.
    const Storage& s_;
    int codePage_;
    QHash<std::uint32_t, std::uint64_t> fixed_;
    // Ids without their type, so that raw() can tell a property listed under a different type from
    // one that is not listed.
    QSet<std::uint16_t> listedIds_;
};

// An Exchange directory path ("/O=.../CN=RECIPIENTS/CN=...") is no address to show.
QString smtpOnly(const QString& addressType, const QString& address)
{
    // The leading slash also catches a directory path whose address type is missing.
    if (addressType.compare(QLatin1String("EX"), Qt::CaseInsensitive) == 0 || address.startsWith(QLatin1Char('/')))
        return {};
    return address;
}

// "Name <address>" split; a bare address has no name.
std::pair<QString, QString> splitMailbox(const QString& mailbox)
{
    // The last "<" starts the address, so an earlier one stays part of the name. In "Sales" <box>,
    // with its quotes, the bracket is at index 8 of 13 characters, so the address is the 3
    // characters from index 9 and the name loses its quotes. Text with neither a closing bracket
    // nor an "@" gives two empty strings.
    const qsizetype open = mailbox.lastIndexOf(QLatin1Char('<'));
    if (open < 0 || !mailbox.endsWith(QLatin1Char('>')))
        return {QString(), mailbox.contains(QLatin1Char('@')) ? mailbox.trimmed() : QString()};
    QString name = mailbox.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return {name, mailbox.mid(open + 1, mailbox.size() - open - 2).trimmed()};
}

// The Internet headers the message was received with, when it keeps them.
std::shared_ptr<MailMessage> transportHeaders(const PropertyBag& msg)
{
    const QString headers = msg.text(PR_TRANSPORT_MESSAGE_HEADERS);
    if (headers.trimmed().isEmpty())
        return nullptr;
    try {
        // The added blank line ends the header block, so the text parses as a message without a
        // body. Headers just fill gaps in the properties, so a parse failure gives null instead of
        // failing the whole message.
        return readEmlData(headers.toUtf8() + "\r\n\r\n");
    } catch (const EMailError&) {
        return nullptr;
    }
}

// The address the transport headers give a recipient of this display name.
QString headerAddressOf(const MailMessage* headers, const QString& name)
{
    // Bare addresses split into an empty name, so without this check a recipient with no name
    // would be given the first of them. To is searched before Cc, and the first match wins.
    if (!headers || name.isEmpty())
        return {};
    for (const QStringList* list : {&headers->to, &headers->cc})
        for (const QString& mailbox : *list) {
            const auto [n, address] = splitMailbox(mailbox);
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return address;
        }
    return {};
}

// An attached Outlook message is listed as a message file, never by a bare display name.
QString embeddedMessageName(const Storage& attachment, const PropertyBag& a, int codePage)
{
    // Falls back from the file names to the display name, then to the subject inside the attached
    // message, then to "message". A subject of "Report" becomes "Report.eml".
    QString name = a.firstText({PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME});
    if (name.isEmpty()) {
        if (GRef<GsfInfile> dir = attachment.storage(propertyStreamName(PR_ATTACH_DATA, PT_OBJECT))) {
            const Storage inner(dir.get(), attachment.fileSize());
            name = PropertyBag(inner, 24, codePage).text(PR_SUBJECT);
        }
    }
    if (name.isEmpty())
        name = QStringLiteral("message");
    if (name.endsWith(QLatin1String(".msg"), Qt::CaseInsensitive) || name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
        return name;
    return name + QStringLiteral(".eml");
}

QString nameAndAddress(const QString& name, const QString& address)
{
    // With both parts empty the result is empty, which readMessage takes as no recipient. Equal
    // parts are shown once, not as a name followed by itself in brackets.
    if (address.isEmpty() || name == address)
        return name;
    if (name.isEmpty())
        return address;
    return name + QStringLiteral(" <") + address + QLatin1Char('>');
}

QDateTime fromFileTime(std::uint64_t ft)
{
    // 100-ns ticks since 1601; anything before 1970 or after 9999 is not a real send date.
    constexpr std::uint64_t kEpoch1970 = 116444736000000000ull;
    constexpr std::uint64_t kYear9999 = 2650467743990000000ull;
    // The invalid date returned here makes readMessage try the delivery time. For valid input,
    // 15,000,000 ticks past the 1970 mark give second 1; the fraction is dropped.
    if (ft < kEpoch1970 || ft > kYear9999)
        return {};
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>((ft - kEpoch1970) / 10000000ull), Qt::UTC);
}

// Blank parts are dropped, so "A; ;B" gives A and B.
QStringList splitDisplayList(const QString& s)
{
    QStringList out;
    for (const QString& part : s.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

// A message's storage: the file's root, or an attached message's (a shorter property header).
struct MessageStorage {
    Storage top;
    int headerSize;
    int parentCodePage;
    int depth;
    // Shared by reference through all nesting levels, so attachments at every depth draw on one
    // allowance. This and path refer to the caller's variables, which must outlive the struct.
    qint64& contentBudget;
    const QString& path;
};

// Bounds the recursion of readMessage. The file's own message has depth 0, so attached messages
// are read down to depth 8; one attached below that is listed with an error.
constexpr int kMaxAttachedDepth = 8;

// Fills one item in steps: code page, sender, date, body, recipients, attachments. Attached
// messages come back here through a nested MessageStorage. Throws EMailError when the storage has
// no properties, or neither subject nor sender; for an attached message the caller turns that into
// the attachment's error text.
std::shared_ptr<MailMessage> readMessage(MessageStorage& m)
{
    const gsf_off_t fileSize = m.top.fileSize();
    // The first bag is opened without a code page, just to read the code page properties, which
    // are numbers. The second bag, msg, then decodes the 8-bit strings with the result.
    const PropertyBag probe(m.top, m.headerSize);
    if (probe.empty())
        throw EMailError(("Not an Outlook message file (no message properties): " + m.path).toStdString());
    // 8-bit strings are in the message's own code page; the Internet code page is the one the
    // HTML body was received in. An attached message without either is in its parent's.
    const int messageCodePage = probe.codePage(PR_MESSAGE_CODEPAGE);
    const int internetCodePage = probe.codePage(PR_INTERNET_CPID);
    // With no message code page and an Internet code page of 28592, strings are read as 28592. If
    // all three are 0, decodeCodePage falls back to Windows-1252.
    const int codePage = messageCodePage ? messageCodePage : internetCodePage ? internetCodePage : m.parentCodePage;
    const Storage& top = m.top;
    const PropertyBag msg(top, m.headerSize, codePage);
    const std::shared_ptr<const MailMessage> headers = transportHeaders(msg);

    auto item = std::make_shared<MailMessage>();
    item->subject = msg.text(PR_SUBJECT);
    // Each source is tried only while the address is still empty: the sender's SMTP address, the
    // sender's plain address unless it is a directory path, the same pair for the represented
    // sender, and last the From header.
    QString senderAddress = msg.text(PR_SENDER_SMTP_ADDRESS);
    if (senderAddress.isEmpty())
        senderAddress = smtpOnly(msg.text(PR_SENDER_ADDRTYPE), msg.text(PR_SENDER_EMAIL));
    if (senderAddress.isEmpty())
        senderAddress = msg.text(PR_SENT_REPRESENTING_SMTP_ADDRESS);
    if (senderAddress.isEmpty())
        senderAddress = smtpOnly(msg.text(PR_SENT_REPRESENTING_ADDRTYPE), msg.text(PR_SENT_REPRESENTING_EMAIL));
    const auto [headerName, headerAddress] = splitMailbox(headers ? headers->from : QString());
    if (senderAddress.isEmpty())
        senderAddress = headerAddress;
    QString senderName = msg.firstText({PR_SENDER_NAME, PR_SENT_REPRESENTING_NAME});
    item->from = nameAndAddress(senderName.isEmpty() ? headerName : senderName, senderAddress);
    if (auto t = msg.fixedValue(PR_CLIENT_SUBMIT_TIME, PT_SYSTIME))
        item->date = fromFileTime(*t);
    // Covers both a missing submit time and one that fromFileTime rejected as out of range.
    if (!item->date.isValid())
        if (auto t = msg.fixedValue(PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME))
            item->date = fromFileTime(*t);
    item->textBody = msg.text(PR_BODY);
    if (auto html = msg.raw(PR_HTML, PT_BINARY)) {
        // The order is the reverse of that for strings: the Internet code page comes first. With
        // neither known, bytes that form valid UTF-8 are read as such and others as Windows-1252;
        // the parent's code page is not used here.
        const int htmlCodePage = internetCodePage ? internetCodePage : messageCodePage;
        const bool utf8 = htmlCodePage == 65001 || (htmlCodePage == 0 && QUtf8StringView(*html).isValidUtf8());
        item->htmlBody = chopNuls(utf8 ? QString::fromUtf8(*html) : decodeCodePage(*html, htmlCodePage));
    } else {
        item->htmlBody = msg.text(PR_HTML);
    }
    if (item->textBody.isEmpty() && item->htmlBody.isEmpty()) {
        // Only the RTF body; a damaged one is skipped like any damaged property.
        if (auto rtf = msg.raw(PR_RTF_COMPRESSED, PT_BINARY)) {
            try {
                item->rtfBody = decompressRtf(*rtf);
            } catch (const EMailError&) {
            }
        }
    }

    const QStringList recips = top.namesWithPrefix(QStringLiteral("__recip_version1.0_#"));
    for (const QString& name : recips) {
        GRef<GsfInfile> dir = top.storage(name);
        if (!dir)
            continue;
        const Storage s(dir.get(), fileSize);
        const PropertyBag r(s, 8, codePage);
        const QString displayName = r.text(PR_DISPLAY_NAME);
        QString address = r.text(PR_SMTP_ADDRESS);
        if (address.isEmpty())
            address = smtpOnly(r.text(PR_ADDRTYPE), r.text(PR_EMAIL_ADDRESS));
        // The message may hold just a directory path for this recipient, so the address is looked
        // up by display name in the received headers.
        if (address.isEmpty())
            address = headerAddressOf(headers.get(), displayName);
        const QString who = nameAndAddress(displayName, address);
        if (who.isEmpty())
            continue;
        // A recipient without a type counts as 1 and goes to To; 2 goes to Cc, and other values
        // join neither list.
        const auto type = r.fixedValue(PR_RECIPIENT_TYPE, PT_LONG).value_or(1) & 0xFFFFFFFFu;
        if (type == 1)
            item->to << who;
        else if (type == 2)
            item->cc << who;
    }
    // The display lists hold plain text split at semicolons, so they are used just when the
    // message has no recipient storages at all.
    if (recips.isEmpty()) {
        item->to = splitDisplayList(msg.text(PR_DISPLAY_TO));
        item->cc = splitDisplayList(msg.text(PR_DISPLAY_CC));
    }
    // Comes before the attachments, so no attachment content is read for a message that is about
    // to be rejected.
    if (item->subject.isEmpty() && item->from.isEmpty())
        throw EMailError(("Not a readable Outlook message (no subject and no sender): " + m.path).toStdString());

    for (const QString& name : top.namesWithPrefix(QStringLiteral("__attach_version1.0_#"))) {
        GRef<GsfInfile> dir = top.storage(name);
        if (!dir)
            continue;
        const Storage s(dir.get(), fileSize);
        const PropertyBag a(s, 8, codePage);
        QString fileName;
        // A missing method counts as by value, so the data is still looked for.
        const std::uint32_t method = a.fixedValue(PR_ATTACH_METHOD, PT_LONG).value_or(ATTACH_BY_VALUE) & 0xFFFFFFFFu;
        if (method == ATTACH_EMBEDDED_MSG)
            fileName = embeddedMessageName(s, a, codePage);
        else
            fileName = a.firstText({PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME});
        if (fileName.isEmpty())
            fileName = QStringLiteral("attachment");
        const QString cannot = QStringLiteral("The attachment \"%1\" cannot be saved: ").arg(fileName);
        QByteArray content;
        QString error;
        if (method == ATTACH_EMBEDDED_MSG) {
            // Saved as an Internet message, the form its ".eml" name promises.
            GRef<GsfInfile> inner = s.storage(propertyStreamName(PR_ATTACH_DATA, PT_OBJECT));
            if (!inner) {
                error = cannot + QStringLiteral("the attached message is missing");
            } else if (m.depth >= kMaxAttachedDepth) {
                error = cannot + QStringLiteral("messages are attached too deeply");
            } else {
                try {
                    // The recursion charges nested contents to the shared budget, and the finished
                    // message is then charged on top. Its strings fall back to this message's code
                    // page, and its property header is 24 bytes long.
                    MessageStorage attached{Storage(inner.get(), fileSize), 24, codePage, m.depth + 1, m.contentBudget, m.path};
                    content = writeEmlData(*readMessage(attached));
                    // Thrown inside the try so that the handler below treats it like a failed
                    // read: the content is dropped and the reason becomes the error text.
                    if (content.size() > m.contentBudget)
                        throw EMailError("the attached messages are larger than the file can hold");
                    m.contentBudget -= content.size();
                } catch (const EMailError& e) {
                    content.clear();
                    error = cannot + QString::fromUtf8(e.what());
                }
            }
        } else if (method > ATTACH_BY_VALUE && method <= ATTACH_BY_REF_ONLY) {
            error = cannot + QStringLiteral("it is a link to %1, not held in the message")
                                 .arg(a.firstText({PR_ATTACH_LONG_PATHNAME, PR_ATTACH_PATHNAME}));
        } else if (method == ATTACH_OLE) {
            error = cannot + QStringLiteral("it is an embedded OLE object");
        } else {
            try {
                // Also reached by methods that have no branch of their own, such as 0. Data larger
                // than the remaining budget is reported as unreadable and costs nothing, so a
                // smaller attachment after it can still fit.
                if (auto data = a.raw(PR_ATTACH_DATA, PT_BINARY); data && data->size() <= m.contentBudget) {
                    m.contentBudget -= data->size();
                    content = std::move(*data);
                } else {
                    error = cannot + QStringLiteral("the message holds no readable data for it");
                }
            } catch (const EMailError& e) {
                error = cannot + QString::fromUtf8(e.what());
            }
        }
        // Added even when its content could not be read, so the attachment stays in the list with
        // the reason in its error text.
        item->Attachments().Add(MailAttachment(fileName, a.text(PR_ATTACH_MIME_TAG), std::move(content), std::move(error)));
    }
    return item;
}

}  // namespace

std::shared_ptr<MailMessage> readMsgFile(const QString& path)
{
    static std::once_flag once;
    // libgsf must be initialized before its first use, and call_once keeps that to one run even
    // when several threads read messages.
    std::call_once(once, [] { gsf_init(); });

    GError* err = nullptr;
    GRef<GsfInput> input(gsf_input_stdio_new(QFile::encodeName(path).constData(), &err));
    if (!input) {
        QString why = err ? QString::fromUtf8(err->message) : QString();
        g_clear_error(&err);
        throw EMailError(("Cannot open the e-mail file " + path + ": " + why).toStdString());
    }
    const gsf_off_t fileSize = gsf_input_size(input.get());
    // Checked before the compound file is parsed, so an oversized file costs no further reading.
    if (fileSize > kMaxMailFileSize)
        throw EMailError(("The e-mail file is too large: " + path).toStdString());
    GRef<GsfInfile> root(gsf_infile_msole_new(input.get(), &err));
    if (!root) {
        g_clear_error(&err);
        throw EMailError(("Not an Outlook message file (damaged compound file): " + path).toStdString());
    }

    // In a sound file no two streams share their sectors, so the attachments are never much
    // larger than the file (attached messages are saved base64-coded); damage that claims more
    // is not read.
    qint64 contentBudget = 4 * qint64(fileSize);
    // The file's own message has the 32-byte property header, no parent code page and depth 0. A
    // file of 1 MB starts with a budget of 4 MB.
    MessageStorage m{Storage(root.get(), fileSize), 32, 0, 0, contentBudget, path};
    return readMessage(m);
}

}  // namespace mail
