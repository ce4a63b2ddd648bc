// A message of the model written as an Internet message: what an attached Outlook message is
// saved as, so that it opens like any .eml file.
#include "platform/mail/mailitem.h"

#include <QLocale>

namespace mail {

namespace {

bool plainAscii(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// Header text: printable ASCII as it stands, anything else (line breaks included, so no value
// can start a header of its own) as UTF-8 encoded words of at most 45 bytes each.
QByteArray headerText(const QString& s)
{
    if (plainAscii(s))
        return s.toLatin1();
    QByteArray out;
    QString word;
    const auto flush = [&] {
        if (word.isEmpty())
            return;
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + word.toUtf8().toBase64() + "?=";
        word.clear();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const qsizetype n = s[i].isHighSurrogate() && i + 1 < s.size() ? 2 : 1;
        if ((word + s.mid(i, n)).toUtf8().size() > 45)
            flush();
        word += s.mid(i, n);
        i += n - 1;
    }
    flush();
    return out;
}

// "Name <address>": the name encoded, the address as it stands.
QByteArray mailbox(const QString& who)
{
    const qsizetype open = who.lastIndexOf('<');
    if (open > 0 && who.endsWith('>') && plainAscii(who.mid(open)))
        return headerText(who.left(open).trimmed()) + " " + who.mid(open).toLatin1();
    return headerText(who);
}

QByteArray mailboxes(const QStringList& list)
{
    QByteArray out;
    for (const QString& who : list)
        out += (out.isEmpty() ? "" : ",\r\n ") + mailbox(who);
    return out;
}

QByteArray base64Body(const QByteArray& data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// RFC 2231 form of a file name: any character survives.
QByteArray fileNameParameter(const QString& name)
{
    return "filename*=UTF-8''" + name.toUtf8().toPercentEncoding();
}

}  // namespace

QByteArray writeEmlData(const MailMessage& m)
{
    QByteArray out;
    out += "From: " + mailbox(m.from) + "\r\n";
    if (!m.to.isEmpty())
        out += "To: " + mailboxes(m.to) + "\r\n";
    if (!m.cc.isEmpty())
        out += "Cc: " + mailboxes(m.cc) + "\r\n";
    out += "Subject: " + headerText(m.subject) + "\r\n";
    if (m.date.isValid())
        out += "Date: " + QLocale::c().toString(m.date.toUTC(), "ddd, dd MMM yyyy hh:mm:ss").toLatin1() + " +0000\r\n";
    out += "MIME-Version: 1.0\r\n";
    // A boundary no base64 line and no header can hold.
    const QByteArray boundary = "=_velmor_part_=";
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    const auto part = [&](const QByteArray& headers, const QByteArray& body) {
        out += "--" + boundary + "\r\n" + headers + "Content-Transfer-Encoding: base64\r\n\r\n" + base64Body(body);
    };
    if (!m.textBody.isEmpty())
        part("Content-Type: text/plain; charset=utf-8\r\n", m.textBody.toUtf8());
    if (!m.htmlBody.isEmpty())
        part("Content-Type: text/html; charset=utf-8\r\n", m.htmlBody.toUtf8());
    if (m.textBody.isEmpty() && m.htmlBody.isEmpty() && !m.rtfBody.isEmpty())
        part("Content-Type: application/rtf\r\nContent-Disposition: attachment; filename=\"message.rtf\"\r\n", m.rtfBody);
    for (int i = 0; i < m.Attachments().Count(); ++i) {
        const MailAttachment& a = m.Attachments().Item(i);
        // One that cannot be had stays out, as it cannot be opened from the original either.
        QByteArray content;
        try {
            content = a.Content();
        } catch (const EMailError&) {
            continue;
        }
        const QByteArray type = a.ContentType().isEmpty() || !plainAscii(a.ContentType()) || a.ContentType().contains(';')
                                    ? QByteArray("application/octet-stream")
                                    : a.ContentType().toLatin1();
        part("Content-Type: " + type + "\r\nContent-Disposition: attachment; " + fileNameParameter(a.Name()) + "\r\n",
             content);
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace mail
