/*
 * Showing and printing share one private loader, which resets the single broker, adds one file and
 * takes the message out of it. Showing stores the message in FViewerMailItem, and both attachment
 * calls read from that member alone, so they fail until a message has been loaded for showing.
 * Printing keeps its messages in local variables and uses a viewer control of its own, so the
 * shown message and its attachments are not changed by it.
 */
#include "viewer/services/emailmanager.h"

#include "platform/mail/broker.h"
#include "platform/mail/messageviewer.h"

TEmailManager::TEmailManager() : FMVCOMBroker(mail::CoBroker::Create()) {}

TEmailManager::~TEmailManager() = default;

void TEmailManager::LoadMailItem(const QString& Filename, QString& Message,
                                 std::shared_ptr<const mail::MailMessage>& Item)
{
    // Both outputs are cleared first, so a null Item is the one sign of failure callers need to
    // test; Message then holds the reason.
    Item.reset();
    Message.clear();
    if (!FMVCOMBroker) {
        Message = QStringLiteral("The email Broker is empty");
        return;
    }
    // One broker serves file after file, so it is reset before each AddFile.
    FMVCOMBroker->Reset();
    try {
        FMVCOMBroker->AddFile(Filename, 0);
    } catch (...) {
        Message = QStringLiteral("Exception when adding the email file");
        return;
    }
    try {
        Item = FMVCOMBroker->GetMailItem();
        if (!Item)
            Message = QStringLiteral("The email item is empty");
    } catch (...) {
        Item.reset();
        Message = QStringLiteral("Exception when reading the email item");
    }
}

bool TEmailManager::ShowMailItemInViewer(mail::MessageViewerCtl* AMessageViewer, const QString& Filename,
                                         QString& AMessage)
{
    AMessage.clear();
    std::shared_ptr<const mail::MailMessage> item;
    LoadMailItem(Filename, AMessage, item);
    if (!item)
        return false;
    if (!AMessageViewer) {
        AMessage = QStringLiteral("No message viewer assigned");
        return false;
    }
    // Stored before the viewer is tried, so the attachments can be listed even when SetMailItem
    // throws. A failed load or a null viewer returns earlier and keeps the previous message here.
    FViewerMailItem = item;
    try {
        AMessageViewer->SetMailItem(item);
    } catch (...) {
        // The item is loaded and listed; a viewer that cannot show it leaves only a blank view.
    }
    return true;
}

bool TEmailManager::GetMailAttachments(QStringList* Attachments, QString& AMessage)
{
    AMessage.clear();
    if (!Attachments) {
        AMessage = QStringLiteral("Attachment list object is nil");
        return false;
    }
    if (!FViewerMailItem) {
        AMessage = QStringLiteral("The email item is empty");
        return false;
    }
    try {
        // Cleared only after the null checks, so a call without a loaded message leaves the
        // caller's list as it was.
        Attachments->clear();
        const int count = FViewerMailItem->Attachments().Count();
        for (int i = 0; i < count; ++i)
            Attachments->append(FViewerMailItem->Attachments().Item(i).Name());
    } catch (...) {
        AMessage = QStringLiteral("Exception when getting the email attachments");
        return false;
    }
    return true;
}

bool TEmailManager::GetMailAttachment(int Index, QString& Name, QByteArray& Content, QString& AMessage)
{
    AMessage.clear();
    if (!FViewerMailItem) {
        AMessage = QStringLiteral("The email item is empty");
        return false;
    }
    try {
        const mail::MailAttachment& a = FViewerMailItem->Attachments().Item(Index);
        Name = a.Name();
        Content = a.Content();
    } catch (const std::exception& e) {
        AMessage = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

bool TEmailManager::PrintMailItems(QWidget* AOwner, const QStringList& AFileList, bool AShowPrintDialog,
                                   QString& AMessage)
{
    AMessage.clear();
    // The unique_ptr destroys this temporary control on return, although AOwner is its parent.
    auto viewer = std::make_unique<mail::MessageViewerCtl>(AOwner);
    viewer->resize(0, 0);
    viewer->setVisible(true);
    bool printed = false;
    for (const QString& file : AFileList) {
        QString message;
        std::shared_ptr<const mail::MailMessage> item;
        LoadMailItem(file, message, item);
        if (!item) {
            // A later success does not clear this text: when the second of three files fails to
            // load, the result is true and AMessage still tells why that file was left out.
            AMessage = message;
            continue;
        }
        try {
            viewer->SetMailItem(item);
        } catch (...) {
        }
        viewer->PrintOut(AShowPrintDialog ? -1 : 0);
        printed = true;
    }
    return printed;
}
