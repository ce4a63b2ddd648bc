#pragma once
// The device context: one small handle over a QPainter that paints a window, an image or a
// printer. Handles are shared; DeleteDC releases the context, and every holder then sees a
// released context instead of a dangling painter.
#include <QImage>
#include <QString>
#include <memory>

class QPainter;
class QPaintDevice;
class QPrinter;

namespace ui {

class DeviceContext {
public:
    enum class Kind { Painter, Image, Printer };

    ~DeviceContext();
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    Kind kind() const { return kind_; }
    bool released() const { return released_; }
    // The painter to draw with; null once released, and for a printer outside a job.
    QPainter* painter() const;
    // Null once released; only a printer context has one.
    QPrinter* printer() const;
    int dpiX() const;
    int dpiY() const;

    // Printer contexts: a job paints between beginJob and endJob; endJob is idempotent.
    bool beginJob(const QString& jobName);
    bool newPage();
    void endJob();
    // Drops the running job: a PDF file written so far is removed.
    void abortJob();
    bool inJob() const;

    void release();

    static std::shared_ptr<DeviceContext> onPainter(QPainter& painter);
    static std::shared_ptr<DeviceContext> onImage(QImage& image);
    static std::shared_ptr<DeviceContext> onPrinter(std::unique_ptr<QPrinter> printer);

private:
    explicit DeviceContext(Kind kind);

    Kind kind_;
    bool released_ = false;
    QPainter* borrowed_ = nullptr;           // window paint: the host's painter
    std::unique_ptr<QPainter> owned_;        // image and printer contexts
    std::unique_ptr<QPrinter> printer_;
    bool pageStarted_ = false;
    int dpiX_ = 96;
    int dpiY_ = 96;
};

}  // namespace ui

using HDC = std::shared_ptr<ui::DeviceContext>;

// Over a painter that is active (inside a paint event); the painter stays the host's.
HDC CreateDC(QPainter& painter);
// Over an image; the context paints it until released.
HDC CreateImageDC(QImage& image);
// Over a printer; painting starts with the job.
HDC CreatePrinterDC(std::unique_ptr<QPrinter> printer);
// Releases the context; the handle is reset. Other holders see it released.
void DeleteDC(HDC& dc);

namespace ui {

// The printer that always exists: it writes the job into a PDF file in pdfPrinterFolder().
inline constexpr const char* kPdfPrinterName = "Velmor PDF Printer";
// VELMOR_PDF_DIR when set, else the user's documents folder.
QString pdfPrinterFolder();
// "<job>.pdf" in pdfPrinterFolder(), else "<job> (2).pdf" and so on: the first free name, claimed
// by creating the file. "" when the folder cannot be made or written.
QString freePdfPrinterFile(const QString& jobName);
// The PDF printer first, then the system's queues.
QStringList printerNames();
// The system's default queue, else the PDF printer.
QString defaultPrinterName();
// A printer by name (the PDF printer included); null when no such printer exists.
std::unique_ptr<QPrinter> openPrinter(const QString& name);

}  // namespace ui
