/*
 * Lists printers and their papers through Qt and keeps a paper number and an orientation per
 * printer in TRegister. A stored number has meaning only against the paper list of the same
 * printer, so PaperSizeByNumber builds that list again for each lookup. CurrentPaperName turns the
 * stored number into a name, and OpenConfiguredPrinter applies the setup to a printer it has just
 * opened. The PDF printer is recognised by its name before QPrinterInfo is asked.
 */
#include "viewer/print/printercatalog.h"

#include "platform/ui/devicecontext.h"
#include "viewer/services/vmregister.h"

#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

namespace {

// One key serves all printers; the value names begin with the printer's name, as in "name|Paper".
// Changing a suffix would make setups already stored read as defaults.
const QString kSetupKey = vmreg::kBaseKey + QStringLiteral("PrinterSetup");

bool isPdfPrinter(const QString& printer) { return printer == QLatin1String(ui::kPdfPrinterName); }

std::vector<QPageSize> pageSizesOf(const QString& printer)
{
    std::vector<QPageSize> sizes;
    if (isPdfPrinter(printer)) {
        // A file takes any paper.
        for (int id = 0; id < int(QPageSize::LastPageSize); ++id)
            if (id != QPageSize::Custom)
                sizes.emplace_back(QPageSize::PageSizeId(id));
        return sizes;
    }
    const QPrinterInfo info = QPrinterInfo::printerInfo(printer);
    for (const QPageSize& s : info.supportedPageSizes())
        sizes.push_back(s);
    return sizes;
}

std::vector<PrinterPaper> papersOf(const QString& printer)
{
    std::vector<PrinterPaper> papers;
    const std::vector<QPageSize> sizes = pageSizesOf(printer);
    papers.reserve(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QPageSize& s = sizes[i];
        const QSizeF mm = s.size(QPageSize::Millimeter);
        const int code = s.windowsId();
        PrinterPaper p;
        p.name = s.name();
        // Paper codes from 1 to 255 are kept, so A4 is 9. Other sizes are numbered by position,
        // index 3 becoming 1003, which holds only while the printer lists its sizes in the same
        // order.
        p.number = code > 0 && code < 256 ? code : 1000 + int(i);
        // The shorter side goes first whatever way round Qt gives the size. Rounding, not
        // truncating, keeps 215.9 mm at 2159 despite floating point error.
        p.size = QPoint(int(std::lround(std::min(mm.width(), mm.height()) * 10)),
                        int(std::lround(std::max(mm.width(), mm.height()) * 10)));
        p.pageSize = s;
        papers.push_back(std::move(p));
    }
    return papers;
}

bool printerExists(const QString& printer)
{
    // An unknown name gives a null QPrinterInfo, which is how a removed printer is noticed.
    return isPdfPrinter(printer) || !QPrinterInfo::printerInfo(printer).isNull();
}

}  // namespace

QStringList PrinterCatalogNames() { return ui::printerNames(); }

std::optional<PrinterDetails> ReadPrinterDetails(const QString& printer)
{
    if (!printerExists(printer))
        return std::nullopt;
    PrinterDetails d;
    if (isPdfPrinter(printer)) {
        d.port = ui::pdfPrinterFolder();
        d.driver = QStringLiteral("PDF file");
    } else {
        const QPrinterInfo info = QPrinterInfo::printerInfo(printer);
        d.port = QStringLiteral("CUPS");
        d.driver = info.makeAndModel();
        d.location = info.location();
        d.comment = info.description();
    }
    d.papers = papersOf(printer);
    return d;
}

std::optional<QPageSize> PaperSizeByNumber(const QString& printer, int number)
{
    // The first paper with the number wins. Number 0 matches nothing, since papersOf gives out
    // codes above 0 or numbers from 1000.
    for (const PrinterPaper& p : papersOf(printer))
        if (p.number == number)
            return p.pageSize;
    return std::nullopt;
}

PrinterSetup ReadPrinterSetup(const QString& printer)
{
    TRegister reg;
    PrinterSetup s;
    s.paperNumber = reg.ReadInteger(kSetupKey, printer + QStringLiteral("|Paper"), 0);
    // A stored value other than 2 reads as portrait, so callers see only 1 or 2.
    s.orientation = reg.ReadInteger(kSetupKey, printer + QStringLiteral("|Orientation"), 1) == 2 ? 2 : 1;
    return s;
}

void WritePrinterSetup(const QString& printer, const PrinterSetup& setup)
{
    TRegister reg;
    reg.WriteInteger(kSetupKey, printer + QStringLiteral("|Paper"), setup.paperNumber);
    reg.WriteInteger(kSetupKey, printer + QStringLiteral("|Orientation"), setup.orientation);
}

QString CurrentPaperName(const QString& printer)
{
    if (!printerExists(printer))
        return QString();
    // Number 0, or a paper the printer does not list, falls through to the default: A4 for the PDF
    // printer, the queue's own default otherwise.
    if (const std::optional<QPageSize> s = PaperSizeByNumber(printer, ReadPrinterSetup(printer).paperNumber))
        return s->name();
    if (isPdfPrinter(printer))
        return QPageSize(QPageSize::A4).name();
    return QPrinterInfo::printerInfo(printer).defaultPageSize().name();
}

std::unique_ptr<QPrinter> OpenConfiguredPrinter(const QString& printer)
{
    std::unique_ptr<QPrinter> p = ui::openPrinter(printer);
    if (!p)
        return p;
    const PrinterSetup s = ReadPrinterSetup(printer);
    // Without a matching paper the printer keeps the page size it was opened with.
    if (const std::optional<QPageSize> size = PaperSizeByNumber(printer, s.paperNumber))
        p->setPageSize(*size);
    // Set even when no paper matched, so a setup with paper 0 still turns the page.
    p->setPageOrientation(s.orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
    return p;
}
