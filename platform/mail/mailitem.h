#pragma once
// The e-mail library's model of one message, as the broker hands it out.
#include "platform/win/exceptions.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A message file that cannot be read or is not an e-mail message.
VELMOR_DECLARE_EXCEPTION(EMailError, Exception);

namespace mail {

class MailAttachment {
public:
    // contentError: why the message does not hold the content readably ("" when it does).
    MailAttachment(QString name, QString contentType, QByteArray content = {}, QString contentError = {})
        : name_(std::move(name)), contentType_(std::move(contentType)), content_(std::move(content)),
          contentError_(std::move(contentError)) {}
    const QString& Name() const { return name_; }
    const QString& ContentType() const { return contentType_; }
    // The attached file's bytes, decoded; EMailError saying why when they cannot be had.
    const QByteArray& Content() const;

private:
    QString name_;
    QString contentType_;
    QByteArray content_;
    QString contentError_;
};

class MailAttachments {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Zero-based; EMailError outside 0 .. Count()-1.
    const MailAttachment& Item(int index) const;
    void Add(MailAttachment a) { items_.push_back(std::move(a)); }

private:
    std::vector<MailAttachment> items_;
};

// Texts are decoded (header words, transfer encodings, character sets) to Unicode.
class MailMessage {
public:
    QString from;
    QStringList to;
    QStringList cc;
    QString subject;
    QDateTime date;       // invalid when the message carries none
    QString textBody;
    QString htmlBody;
    QByteArray rtfBody;   // RTF, shown when there is no HTML body

    const MailAttachments& Attachments() const { return attachments_; }
    MailAttachments& Attachments() { return attachments_; }

private:
    MailAttachments attachments_;
};

// Readers of the two file formats; EMailError with a clear text on any fault.
std::shared_ptr<MailMessage> readEmlFile(const QString& path);
std::shared_ptr<MailMessage> readEmlData(const QByteArray& data);
std::shared_ptr<MailMessage> readMsgFile(const QString& path);
// The message as an Internet message (MIME, UTF-8, every part base64); what an attached Outlook
// message is saved as. Attachments whose content cannot be had are left out.
QByteArray writeEmlData(const MailMessage& message);

// Largest message file the readers accept.
constexpr qint64 kMaxMailFileSize = 256 * 1024 * 1024;

}  // namespace mail
