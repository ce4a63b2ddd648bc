#include "platform/mail/messageviewer.h"

#include <QLocale>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace mail {

QVariant MailDocument::loadResource(int, const QUrl&)
{
    return {};
}

namespace {

QString row(const QString& label, const QString& value)
{
    if (value.isEmpty())
        return {};
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(label, value.toHtmlEscaped());
}

}  // namespace

void buildMailDocument(QTextDocument& doc, const MailMessage& item)
{
    if (!item.htmlBody.isEmpty())
        doc.setHtml(item.htmlBody);
    else
        doc.setPlainText(item.textBody);

    QStringList names;
    const MailAttachments& atts = item.Attachments();
    for (int i = 0; i < atts.Count(); ++i)
        names << atts.Item(i).Name();
    const QString date = item.date.isValid() ? QLocale().toString(item.date, QLocale::LongFormat) : QString();
    const QString header = QStringLiteral("<table>") + row(QStringLiteral("From:"), item.from)
        + row(QStringLiteral("To:"), item.to.join(QStringLiteral("; ")))
        + row(QStringLiteral("Cc:"), item.cc.join(QStringLiteral("; "))) + row(QStringLiteral("Date:"), date)
        + row(QStringLiteral("Subject:"), item.subject)
        + row(QStringLiteral("Attachments:"), names.join(QStringLiteral("; "))) + QStringLiteral("</table><hr/>");
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::Start);
    c.insertBlock();
    c.movePosition(QTextCursor::Start);
    c.insertHtml(header);
}

MessageViewerCtl::MessageViewerCtl(QWidget* parent)
    : QWidget(parent), doc_(new MailDocument(this)), browser_(new QTextBrowser(this))
{
    browser_->setDocument(doc_);
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
}

void MessageViewerCtl::SetMailItem(std::shared_ptr<const MailMessage> item)
{
    item_ = std::move(item);
    doc_->clear();
    if (item_)
        buildMailDocument(*doc_, *item_);
}

void MessageViewerCtl::Clear()
{
    SetMailItem(nullptr);
}

}  // namespace mail
