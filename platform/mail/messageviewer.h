#pragma once
// The e-mail library's viewer control: shows a mail item (header block and body) and prints it.
// Message HTML is shown as rich text only: no scripts, and no resource is ever loaded, neither
// remote nor local, so a message cannot reach out or read the user's files.
#include "platform/mail/mailitem.h"

#include <QTextDocument>
#include <QWidget>

#include <memory>

class QTextBrowser;

namespace mail {

// A document that refuses every resource (images, style sheets) a message refers to.
class MailDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

class MessageViewerCtl : public QWidget {
    Q_OBJECT
public:
    explicit MessageViewerCtl(QWidget* parent = nullptr);

    std::shared_ptr<const MailMessage> MailItem() const { return item_; }
    void SetMailItem(std::shared_ptr<const MailMessage> item);
    void Clear();

    // vWithDialog -1: the print dialog comes first and may cancel; 0: straight to the printer,
    // which is the one chosen in this control's last print dialog, else the system's default
    // queue, else the PDF printer. False when nothing was printed.
    bool PrintOut(int vWithDialog);

    // What is shown and printed.
    const QTextDocument& document() const { return *doc_; }

private:
    std::shared_ptr<const MailMessage> item_;
    QString printerName_;
    MailDocument* doc_;
    QTextBrowser* browser_;
};

// The document of a mail item: a header block (sender, recipients, date, subject,
// attachments) over the HTML body, else the RTF body, else the plain body.
void buildMailDocument(QTextDocument& doc, const MailMessage& item);

}  // namespace mail
