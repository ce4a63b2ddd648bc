/*
 * Loads a message file into a shared mail item, choosing the reader by the file's first bytes, and
 * gives checked access to attachments. Failures surface as EMailError.
 */
#include "platform/mail/broker.h"

#include <QFile>

namespace mail {

const QByteArray& MailAttachment::Content() const
{
    // A stored content error is thrown when the content is asked for, so the attachment object
    // itself can still be used.
    if (!contentError_.isEmpty())
        throw EMailError(contentError_.toStdString());
    return content_;
}

const MailAttachment& MailAttachments::Item(int index) const
{
    if (index < 0 || index >= Count())
        throw EMailError(QStringLiteral("Attachment index %1 out of range").arg(index).toStdString());
    return items_[static_cast<std::size_t>(index)];
}

void Broker::AddFile(const QString& fileName, int flags)
{
    if (flags != 0)
        throw EMailError("Unsupported broker flags");
    // By content, not by name: some programs save MIME text under ".msg".
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EMailError(("Cannot open the e-mail file " + fileName + ": " + f.errorString()).toStdString());
    static const char ole2[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    // A file shorter than eight bytes yields a shorter array, compares unequal and goes to the EML
    // reader.
    const bool compound = f.read(8) == QByteArray(ole2, 8);
    f.close();
    // Assigned after the reader returns, so if anything above or the reader throws, the previously
    // loaded message stays.
    item_ = compound ? readMsgFile(fileName) : readEmlFile(fileName);
}

}  // namespace mail
