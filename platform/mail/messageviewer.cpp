/*
 * Turns a mail item into one rich-text document and puts it on screen or on paper.
 * buildMailDocument does the layout for both: SetMailItem runs it on the document the browser
 * widget shows, while PrintOut runs it again on a separate document measured for the printer. The
 * control keeps the current item between the two, so printing needs an item to have been set, and
 * it keeps a printer name from one print to the next.
 */
#include "platform/mail/messageviewer.h"

#include "platform/ui/devicecontext.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/rtfreader.h"

#include <QAbstractTextDocumentLayout>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace mail {

QVariant MailDocument::loadResource(int, const QUrl&)
{
    return {};
}

namespace {

// The value comes from the message and is escaped; the label goes in as it stands and must be
// valid HTML. An empty value gives no row, so a mail without Cc shows no bare label.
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
    else if (!item.rtfBody.isEmpty())
        rtf::ToDocument(item.rtfBody, doc);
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
    // The empty block put in front of the body takes the header, which would otherwise run into
    // the body's first paragraph and share its format.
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


namespace {

QString chosenPrinterName(const QPrinter& p)
{
    // PDF output can leave the printer name empty, so the PDF printer's own name is stored and the
    // next PrintOut opens it again.
    if (p.outputFormat() == QPrinter::PdfFormat && p.printerName().isEmpty())
        return QString::fromLatin1(ui::kPdfPrinterName);
    return p.printerName();
}

}  // namespace

bool MessageViewerCtl::PrintOut(int vWithDialog)
{
    if (!item_)
        return false;
    if (printerName_.isEmpty())
        printerName_ = ui::defaultPrinterName();
    std::unique_ptr<QPrinter> printer = ui::openPrinter(printerName_);
    if (!printer)
        printer = ui::openPrinter(QString::fromLatin1(ui::kPdfPrinterName));
    if (vWithDialog != 0) {
        QPrintDialog dialog(printer.get(), this);
        if (ui::ShowModal(dialog) != ui::mrOk)
            return false;
        printerName_ = chosenPrinterName(*printer);
    }

    // A document of its own, laid out for the printer's resolution and page.
    MailDocument doc;
    buildMailDocument(doc, *item_);
    // The layout must measure with the printer's metrics before the page size is set and pages are
    // counted, or the breaks would follow screen resolution.
    doc.documentLayout()->setPaintDevice(printer.get());
    const QRectF page = printer->pageLayout().paintRectPixels(printer->resolution());
    doc.setPageSize(page.size());

    HDC dc = CreatePrinterDC(std::move(printer));
    const QString job = item_->subject.isEmpty() ? QStringLiteral("E-mail message") : item_->subject;
    if (!dc->beginJob(job))
        return false;
    const int pages = doc.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (!dc->newPage())
            break;
        QPainter* p = dc->painter();
        p->save();
        // Shifts page i's slice to the top of the sheet: at height 3000, page 2 covers 6000 to
        // 9000 and is drawn at 0 to 3000.
        p->translate(0, -i * page.height());
        doc.drawContents(p, QRectF(0, i * page.height(), page.width(), page.height()));
        p->restore();
    }
    dc->endJob();
    DeleteDC(dc);
    return true;
}

}  // namespace mail
