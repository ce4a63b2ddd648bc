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
    MailAttachment(QString name, QString contentType)
        : name_(std::move(name)), contentType_(std::move(contentType)) {}
    const QString& Name() const { return name_; }
    const QString& ContentType() const { return contentType_; }

private:
    QString name_;
    QString contentType_;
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

// Largest message file the readers accept.
constexpr qint64 kMaxMailFileSize = 256 * 1024 * 1024;

}  // namespace mail
