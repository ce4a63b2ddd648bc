#pragma once
// The printers of the machine as the print module and the printer frame see them: the PDF
// printer and the system's queues, their details and papers, and each printer's own setup
// (paper and orientation, kept per user) that a print starts from.
#include <QPageSize>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QPrinter;

struct PrinterPaper {
    QString name;
    int number = 0;   // the paper code; sizes without one get 1000 + their index
    QPoint size;      // width and height in tenths of a millimetre, portrait
    QPageSize pageSize;
};

struct PrinterDetails {
    QString port, driver, location, comment;
    std::vector<PrinterPaper> papers;
};

// The printer's own setup; paperNumber 0 means the printer's default paper.
struct PrinterSetup {
    int paperNumber = 0;
    int orientation = 1;   // 1 portrait, 2 landscape
};

QStringList PrinterCatalogNames();
// Nothing for a printer that does not exist.
std::optional<PrinterDetails> ReadPrinterDetails(const QString& printer);
std::optional<QPageSize> PaperSizeByNumber(const QString& printer, int number);

PrinterSetup ReadPrinterSetup(const QString& printer);
void WritePrinterSetup(const QString& printer, const PrinterSetup& setup);
// The name of the paper the printer's setup selects ("" when the printer has none).
QString CurrentPaperName(const QString& printer);

// The printer with its own setup applied; null when there is no such printer.
std::unique_ptr<QPrinter> OpenConfiguredPrinter(const QString& printer);
