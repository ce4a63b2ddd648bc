#pragma once
// Shows, lists and prints e-mail messages through the e-mail library's broker and viewer
// control. Failures come back as a text in AMessage; the operations raise only where noted.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace mail {
class Broker;
class MailMessage;
class MessageViewerCtl;
}  // namespace mail

class TEmailManager {
public:
    TEmailManager();
    ~TEmailManager();
    TEmailManager(const TEmailManager&) = delete;
    TEmailManager& operator=(const TEmailManager&) = delete;

    // Loads the file and shows it in the viewer; the message becomes the one whose attachments
    // GetMailAttachments lists.
    bool ShowMailItemInViewer(mail::MessageViewerCtl* AMessageViewer, const QString& Filename, QString& AMessage);
    // The names of the shown message's attachments, in order, replacing the list's content.
    bool GetMailAttachments(QStringList* Attachments, QString& AMessage);
    // The name and the bytes of the shown message's attachment Index (from 0).
    bool GetMailAttachment(int Index, QString& Name, QByteArray& Content, QString& AMessage);
    // Prints each message of the list; True when at least one was printed. AMessage keeps the
    // text of the last file that failed.
    bool PrintMailItems(QWidget* AOwner, const QStringList& AFileList, bool AShowPrintDialog, QString& AMessage);

private:
    void LoadMailItem(const QString& Filename, QString& Message, std::shared_ptr<const mail::MailMessage>& Item);

    std::shared_ptr<const mail::MailMessage> FViewerMailItem;
    std::shared_ptr<mail::Broker> FMVCOMBroker;
};
