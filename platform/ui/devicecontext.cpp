/*
 * Wraps a QPainter on a window, image or printer in a shared handle, and finds and opens printers.
 * Painter and image contexts can draw at once; a printer context gets its painter in beginJob and
 * loses it in endJob or abortJob, with newPage called before each page, the first included.
 * release() ends what the context owns and sets released_, after which painter() and printer()
 * give null to every holder. PDF jobs without a file name get one from freePdfPrinterFile.
 */
#include "platform/ui/devicecontext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

namespace ui {

DeviceContext::DeviceContext(Kind kind) : kind_(kind) {}

DeviceContext::~DeviceContext() { release(); }

std::shared_ptr<DeviceContext> DeviceContext::onPainter(QPainter& painter)
{
    std::shared_ptr<DeviceContext> dc(new DeviceContext(Kind::Painter));
    dc->borrowed_ = &painter;
    // An inactive painter has no device; the resolution then stays at 96.
    if (QPaintDevice* dev = painter.device()) {
        dc->dpiX_ = dev->logicalDpiX();
        dc->dpiY_ = dev->logicalDpiY();
    }
    return dc;
}

std::shared_ptr<DeviceContext> DeviceContext::onImage(QImage& image)
{
    std::shared_ptr<DeviceContext> dc(new DeviceContext(Kind::Image));
    // The painter starts on the image here and keeps pointing at it, so the image must outlive the
    // context or its release.
    dc->owned_ = std::make_unique<QPainter>(&image);
    dc->dpiX_ = image.logicalDpiX();
    dc->dpiY_ = image.logicalDpiY();
    return dc;
}

std::shared_ptr<DeviceContext> DeviceContext::onPrinter(std::unique_ptr<QPrinter> printer)
{
    std::shared_ptr<DeviceContext> dc(new DeviceContext(Kind::Printer));
    dc->dpiX_ = dc->dpiY_ = printer ? printer->resolution() : 0;
    dc->printer_ = std::move(printer);
    return dc;
}

QPainter* DeviceContext::painter() const
{
    if (released_)
        return nullptr;
    if (borrowed_)
        return borrowed_;
    return owned_ && owned_->isActive() ? owned_.get() : nullptr;
}

QPrinter* DeviceContext::printer() const { return released_ ? nullptr : printer_.get(); }

int DeviceContext::dpiX() const { return dpiX_; }
int DeviceContext::dpiY() const { return dpiY_; }

bool DeviceContext::beginJob(const QString& jobName)
{
    if (released_ || !printer_ || inJob())
        return false;
    printer_->setDocName(jobName);
    // Claimed before painting starts, because the file name must be set before begin(). A name
    // already set is kept.
    if (printer_->outputFormat() == QPrinter::PdfFormat && printer_->outputFileName().isEmpty()) {
        const QString file = freePdfPrinterFile(jobName);
        if (file.isEmpty())
            return false;
        printer_->setOutputFileName(file);
    }
    owned_ = std::make_unique<QPainter>();
    if (!owned_->begin(printer_.get())) {
        owned_.reset();
        return false;
    }
    pageStarted_ = false;
    return true;
}

bool DeviceContext::newPage()
{
    if (!inJob())
        return false;
    // The first page exists once the job has begun; every later one is asked for.
    if (!pageStarted_) {
        pageStarted_ = true;
        return true;
    }
    return printer_->newPage();
}

void DeviceContext::abortJob()
{
    if (!inJob())
        return;
    // A PDF is finished first, so that the file is closed when it is removed. A real printer is
    // aborted before end(), which would otherwise submit the job.
    if (printer_->outputFormat() == QPrinter::PdfFormat) {
        owned_->end();
        QFile::remove(printer_->outputFileName());
    } else {
        printer_->abort();
        owned_->end();
    }
    owned_.reset();
    pageStarted_ = false;
}

void DeviceContext::endJob()
{
    if (owned_ && owned_->isActive() && kind_ == Kind::Printer)
        owned_->end();
    // The kind check spares an image context's painter, which lives until release().
    if (kind_ == Kind::Printer)
        owned_.reset();
    pageStarted_ = false;
}

bool DeviceContext::inJob() const
{
    return !released_ && kind_ == Kind::Printer && owned_ && owned_->isActive();
}

void DeviceContext::release()
{
    if (released_)
        return;
    // The painter goes before the printer it draws on. A running job is thereby finished, not
    // dropped, and a borrowed painter is only forgotten, not ended.
    if (owned_ && owned_->isActive())
        owned_->end();
    owned_.reset();
    printer_.reset();
    borrowed_ = nullptr;
    released_ = true;
}

QString pdfPrinterFolder()
{
    const QByteArray dir = qgetenv("VELMOR_PDF_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir);
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString freePdfPrinterFile(const QString& jobName)
{
    // Named after the job, without any folder the name carries.
    QString base = QFileInfo(jobName).completeBaseName();
    // An empty job name, or one such as ".pdf", leaves nothing here.
    if (base.isEmpty())
        base = QStringLiteral("document");
    const QDir folder(pdfPrinterFolder());
    if (!QDir().mkpath(folder.path()))
        return QString();
    for (int n = 1; n < 100000; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".pdf") : QStringLiteral("%1 (%2).pdf").arg(base).arg(n);
        // Creating the file claims the name, so two jobs at once never share one.
        QFile f(folder.filePath(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return f.fileName();
        // Failing although the name is free means the folder cannot be written, so further numbers
        // would fail too.
        if (!f.exists())
            return QString();
    }
    return QString();
}

QStringList printerNames()
{
    QStringList names{QString::fromLatin1(kPdfPrinterName)};
    // openPrinter gives that name to the PDF printer, so a system queue of the same name is left
    // out.
    for (const QString& n : QPrinterInfo::availablePrinterNames())
        if (n != names.front())
            names << n;
    return names;
}

QString defaultPrinterName()
{
    const QPrinterInfo system = QPrinterInfo::defaultPrinter();
    return system.isNull() ? QString::fromLatin1(kPdfPrinterName) : system.printerName();
}

std::unique_ptr<QPrinter> openPrinter(const QString& name)
{
    if (name == QLatin1String(kPdfPrinterName)) {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setPrinterName(QString());
        return printer;
    }
    const QPrinterInfo info = QPrinterInfo::printerInfo(name);
    if (info.isNull())
        return nullptr;
    return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

}  // namespace ui

HDC CreateDC(QPainter& painter) { return ui::DeviceContext::onPainter(painter); }
HDC CreateImageDC(QImage& image) { return ui::DeviceContext::onImage(image); }
HDC CreatePrinterDC(std::unique_ptr<QPrinter> printer)
{
    return ui::DeviceContext::onPrinter(std::move(printer));
}

void DeleteDC(HDC& dc)
{
    // Only the caller's handle is reset; copies keep the object, now released.
    if (dc)
        dc->release();
    dc.reset();
}
