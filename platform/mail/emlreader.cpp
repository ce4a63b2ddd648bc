// Internet messages (RFC 5322 / MIME) through GMime.
// GMime first: Qt's "signals" keyword would break the GLib headers.
#include <gmime/gmime.h>

#include "platform/mail/emlheaders.h"
#include "platform/mail/mailitem.h"
#include "platform/mail/textcodec.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace mail {

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

template <class T>
struct GUnref {
    void operator()(T* p) const { if (p) g_object_unref(p); }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref<T>>;

QString fromUtf8(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

QStringList addresses(InternetAddressList* list)
{
    QStringList out;
    if (!list)
        return out;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        GString_ text(internet_address_to_string(a, nullptr, FALSE));
        if (text && *text.get())
            out << QString::fromUtf8(text.get());
    }
    return out;
}

// GMime drops a whole field holding a mailbox with an empty address ("MAILER DAEMON <>");
// the name is still who sent it.
QStringList addressField(GMimeObject* top, InternetAddressList* list, const char* header)
{
    QStringList out = addresses(list);
    if (!out.isEmpty())
        return out;
    QString v = fromUtf8(g_mime_object_get_header(top, header));
    v.remove(QLatin1String("<>"));
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    if (!v.isEmpty())
        out << v;
    return out;
}

// The name a part carries: its disposition's file name, else its content type's name.
QString fileNameOf(GMimeObject* obj)
{
    const char* name = g_mime_object_get_content_disposition_parameter(obj, "filename");
    if (!name || !*name)
        name = g_mime_object_get_content_type_parameter(obj, "name");
    return fromUtf8(name);
}

QByteArray streamBytes(GMimeStream* s)
{
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_stream_reset(s);
    g_mime_stream_write_to_stream(s, mem.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), static_cast<qsizetype>(bytes->len));
}

bool looksLikeBase64(const QByteArray& bytes)
{
    for (const char c : bytes)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' && !std::isspace(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The text of a text part. A charset label is not trusted blindly (see decodeCharset), and
// text labelled base64 that plainly is not base64 is shown as it stands.
QString partText(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    const char* label = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    const QByteArray charset = label ? QByteArray(label) : QByteArray();
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (raw && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
        const QByteArray asItStands = streamBytes(raw);
        if (!looksLikeBase64(asItStands))
            return decodeCharset(asItStands, charset);
    }
    GRef<GMimeStream> decoded(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, decoded.get());
    return decodeCharset(streamBytes(decoded.get()), charset);
}

// Why base64 text is not base64; "" when it is. Line breaks and blanks are allowed anywhere.
QString base64Fault(const QByteArray& text)
{
    qsizetype digits = 0, padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (!std::isalnum(c) && c != '+' && c != '/')
            return QStringLiteral("the character '%1' at byte %2 is not base64").arg(QChar(c)).arg(i);
        if (padding > 0)
            return QStringLiteral("data follows the end mark '=' at byte %1").arg(i);
        ++digits;
    }
    if (padding > 2 || digits % 4 == 1 || (padding > 0 && (digits + padding) % 4 != 0))
        return QStringLiteral("the base64 data is cut short");
    return {};
}

// Why quoted-printable text is not; "" when it is. "=" starts a hex pair or a soft line break.
QString quotedPrintableFault(const QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '=')
            continue;
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            i += 2;
            continue;
        }
        qsizetype j = i + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t'))
            ++j;
        if (j == text.size() || text[j] == '\n' || (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n'))
            continue;
        return QStringLiteral("'=' at byte %1 is followed by neither two hex digits nor a line break").arg(i);
    }
    return {};
}

struct Content {
    QByteArray bytes;
    QString error;
};

// The bytes an attachment part stands for: the attached message as it stands, a part's content
// decoded from its transfer encoding.
Content partContent(GMimeObject* obj, const QString& name)
{
    const auto fault = [&](const QString& why) {
        return Content{{}, QStringLiteral("The attachment \"%1\" cannot be decoded: %2").arg(name, why)};
    };
    if (GMIME_IS_MESSAGE_PART(obj)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
        if (!inner)
            return fault(QStringLiteral("the attached message is empty"));
        GRef<GMimeStream> mem(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
        return {streamBytes(mem.get()), {}};
    }
    GMimePart* part = GMIME_PART(obj);
    const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
    const QByteArray label = QByteArray(g_mime_object_get_header(obj, "Content-Transfer-Encoding")).trimmed();
    if (!label.isEmpty() && encoding == GMIME_CONTENT_ENCODING_DEFAULT)
        return fault(QStringLiteral("the transfer encoding \"%1\" is not known").arg(QString::fromLatin1(label)));
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    if (GMimeStream* raw = g_mime_data_wrapper_get_stream(content)) {
        const QByteArray encoded = streamBytes(raw);
        const QString why = encoding == GMIME_CONTENT_ENCODING_BASE64            ? base64Fault(encoded)
                            : encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ? quotedPrintableFault(encoded)
                                                                                 : QString();
        if (!why.isEmpty())
            return fault(why);
        // GMime drops a last group whose padding was left out; Qt's decoder keeps it.
        if (encoding == GMIME_CONTENT_ENCODING_BASE64)
            return {QByteArray::fromBase64(encoded), {}};
    }
    GRef<GMimeStream> decoded(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, decoded.get()) < 0)
        return fault(QStringLiteral("its data cannot be read"));
    return {streamBytes(decoded.get()), {}};
}

// Messages nest inside messages and multiparts; a hostile file may nest without end.
constexpr int kMaxDepth = 64;

struct Walker {
    MailMessage& item;

    void attachment(GMimeObject* obj, const QString& fallbackName)
    {
        GString_ type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(obj)));
        QString name = fileNameOf(obj);
        if (name.isEmpty())
            name = fallbackName;
        Content c = partContent(obj, name);
        item.Attachments().Add(MailAttachment(name, fromUtf8(type.get()), std::move(c.bytes), std::move(c.error)));
    }

    void walk(GMimeObject* obj, int depth)
    {
        if (!obj)
            return;
        if (depth > kMaxDepth)
            throw EMailError("The e-mail message is nested too deeply");
        if (GMIME_IS_MULTIPART(obj)) {
            GMimeMultipart* mp = GMIME_MULTIPART(obj);
            const int n = g_mime_multipart_get_count(mp);
            for (int i = 0; i < n; ++i)
                walk(g_mime_multipart_get_part(mp, i), depth + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(obj)) {
            // An attached message is one attachment, named by its own file name, else by its subject.
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
            QString subject = inner ? fromUtf8(g_mime_message_get_subject(inner)) : QString();
            attachment(obj, (subject.isEmpty() ? QStringLiteral("message") : subject) + QStringLiteral(".eml"));
            return;
        }
        if (!GMIME_IS_PART(obj))
            return;
        GMimePart* part = GMIME_PART(obj);
        GMimeContentType* ct = g_mime_object_get_content_type(obj);
        // A text part shown inline is the body even when it carries a file name, as long as
        // there is no body yet.
        if (!g_mime_part_is_attachment(part)) {
            const bool plain = g_mime_content_type_is_type(ct, "text", "plain");
            const bool html = g_mime_content_type_is_type(ct, "text", "html");
            QString* target = plain ? &item.textBody : html ? &item.htmlBody : nullptr;
            if (target && target->isEmpty()) {
                *target = partText(part);
                return;
            }
        }
        attachment(obj, QStringLiteral("attachment"));
    }
};

}  // namespace

std::shared_ptr<MailMessage> readEmlFile(const QString& path)
{
    initGMime();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EMailError(("Cannot open the e-mail file " + path + ": " + f.errorString()).toStdString());
    if (f.size() > kMaxMailFileSize)
        throw EMailError(("The e-mail file is too large: " + path).toStdString());
    // read(n) reserves n bytes first: ask for what the file holds, not for the limit.
    const QByteArray data = f.read(std::min(f.size(), kMaxMailFileSize));
    if (data.isEmpty())
        throw EMailError(("The e-mail file is empty: " + path).toStdString());
    try {
        return readEmlData(data);
    } catch (const EMailError& e) {
        throw EMailError(e.what() + (": " + path.toStdString()));
    }
}

std::shared_ptr<MailMessage> readEmlData(const QByteArray& data)
{
    initGMime();
    const QByteArray tidy = tidyHeaderBlocks(data);
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(tidy.constData(), static_cast<size_t>(tidy.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // Raw 8-bit header text that is not UTF-8 is Windows-1252, as in bodies.
    static const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    std::unique_ptr<GMimeParserOptions, void (*)(GMimeParserOptions*)> options(g_mime_parser_options_new(),
                                                                            g_mime_parser_options_free);
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), options.get()));
    // GMime takes almost anything as a message; one without a single header is not one.
    GMimeObject* top = msg ? GMIME_OBJECT(msg.get()) : nullptr;
    if (!top || g_mime_header_list_get_count(g_mime_object_get_header_list(top)) == 0)
        throw EMailError("Not an e-mail message");

    auto item = std::make_shared<MailMessage>();
    item->subject = fromUtf8(g_mime_message_get_subject(msg.get()));
    item->from = addressField(top, g_mime_message_get_from(msg.get()), "From").join(QStringLiteral("; "));
    item->to = addressField(top, g_mime_message_get_to(msg.get()), "To");
    item->cc = addressField(top, g_mime_message_get_cc(msg.get()), "Cc");
    if (GDateTime* d = g_mime_message_get_date(msg.get())) {
        const int offsetSeconds = static_cast<int>(g_date_time_get_utc_offset(d) / G_TIME_SPAN_SECOND);
        item->date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(d), Qt::OffsetFromUTC, offsetSeconds);
    }
    Walker{*item}.walk(g_mime_message_get_mime_part(msg.get()), 0);
    return item;
}

}  // namespace mail
