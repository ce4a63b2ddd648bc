/*
 * Turns a page's extent, the printer's metrics and a print setting into a scale and a position.
 * The scale is settled first, together with U, the document units on one inch of paper, which the
 * alignment needs later. The position then comes from the first rule that applies: start position,
 * millimetre offsets or alignment. Divisions by a variable go through checkedQuotient, so a bad
 * input ends in an exception and not in an infinite number.
 */
#include "viewer/print/printplacement.h"

#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"

#include <cmath>

namespace {

constexpr long double kMillimetresPerInch = 25.4L;

double checkedQuotient(double a, double b, const char* what)
{
    // Floating point division by zero gives infinity or NaN without an error, so the divisor is
    // tested first. A quotient that overflows is a separate case, caught below.
    if (b == 0 || !std::isfinite(b))
        throw EZeroDivide(std::string("Division by zero: ") + what);
    const double q = a / b;
    if (!std::isfinite(q))
        throw ERangeError(std::string("Out of range: ") + what);
    return q;
}

}  // namespace

double DrawingUnitMillimetres(TDrawingUnit unit)
{
    switch (unit) {
    case duM: return 1000;
    case duInch: return double(kMillimetresPerInch);
    case duMM: break;
    }
    return 1;
}

void Displacement(int Kind, double& PrinterShift, double DocumentSize, double PaperSize, double& FileShift)
{
    // Both are cleared first, so Kind 0 means no shift and the caller can reuse its variables for
    // the second axis.
    PrinterShift = 0;
    FileShift = 0;
    if (Kind != 1 && Kind != 2)
        return;
    const double gap = PaperSize > DocumentSize ? PaperSize - DocumentSize : DocumentSize - PaperSize;
    // At most one shift is set. Paper 10 and document 6 leave a gap of 4: PrinterShift is 2 for
    // centre, 4 for end. With a document of 14 the same numbers go to FileShift.
    double& shift = PaperSize > DocumentSize ? PrinterShift : FileShift;
    shift = Kind == 1 ? gap / 2.0 : gap;
}

PrintPlacement ComputePrintingPos(const PrintPageInfo& page, const PrinterMetrics& printer, const TPrintSetting& PS)
{
    PrintPlacement r;
    double U = 0;   // document units on one inch of paper
    if (PS.FitToPaper()) {
        const double sx = checkedQuotient(printer.PrinterWidth, page.Width, "page width");
        const double sy = checkedQuotient(printer.PrinterHeight, page.Height, "page height");
        // The smaller ratio serves both axes, so the whole page fits undistorted. A 1000 x 1000
        // page on 2000 x 3000 pixels gets scale 2; at 600 DPI U is 300.
        if (sx >= sy) {
            r.ScaleX = r.ScaleY = sy;
            U = checkedQuotient(printer.VerticalDPI, sy, "fitted scale");
        } else {
            r.ScaleX = r.ScaleY = sx;
            U = checkedQuotient(printer.HorizontalDPI, sx, "fitted scale");
        }
    } else {
        const double S = PS.DocumentScale().Scale();
        const double F = DrawingUnitMillimetres(PS.DrawingUnit());
        const double perInch = page.DPI == 0 ? double(kMillimetresPerInch * page.OriginalScale) : double(page.DPI);
        // A vector page with OriginalScale 1 has 25.4 units per inch; at scale 0.5 U becomes 50.8,
        // so each unit prints half as large.
        U = checkedQuotient(checkedQuotient(perInch, S, "print scale"), F, "drawing unit");
        r.ScaleX = checkedQuotient(printer.HorizontalDPI, U, "document units per inch");
        r.ScaleY = checkedQuotient(printer.VerticalDPI, U, "document units per inch");
    }
    // checkedQuotient lets negative results through, so the sign is tested here.
    if (!(r.ScaleX > 0) || !(r.ScaleY > 0) || !std::isfinite(r.ScaleX) || !std::isfinite(r.ScaleY))
        throw ERangeError("The print scale must be positive.");

    if (PS.PrinterStartPosX() != 0 && PS.PrinterStartPosY() != 0 && !PS.FitToPaper())
        return r;   // the print loop takes the start position itself as the file origin
    if (PS.DocumentOffsetX() != 0 || PS.DocumentOffsetY() != 0) {
        // In 64 bits: a large offset is a range error, never a wrapped number.
        const std::int64_t px = std::int64_t(printer.HorizontalDPI) * PS.DocumentOffsetX();
        const std::int64_t py = std::int64_t(printer.VerticalDPI) * PS.DocumentOffsetY();
        // X is negated, Y is not: 10 mm at 600 DPI gives -236 and 236 pixels.
        r.OffSetX = rtl::CheckedInt(-rtl::Round(double(px / kMillimetresPerInch)));
        r.OffSetY = rtl::RoundToInt(double(py / kMillimetresPerInch));
        return r;
    }
    // Displacement compares inches, so both sizes are converted first. Its results go back through
    // the DPI to pixels for the paper and through U to document units for the file.
    const double DW = checkedQuotient(page.Width, U, "document width");
    const double DH = checkedQuotient(page.Height, U, "document height");
    const double PW = checkedQuotient(printer.PrinterWidth, printer.HorizontalDPI, "horizontal resolution");
    const double PH = checkedQuotient(printer.PrinterHeight, printer.VerticalDPI, "vertical resolution");
    double p = 0, f = 0;
    Displacement(int(PS.DocumentAlignHorizontal()), p, DW, PW, f);
    r.OffSetX = rtl::RoundToInt(printer.HorizontalDPI * p);
    r.FileX = f * U;
    Displacement(int(PS.DocumentAlignVertical()), p, DH, PH, f);
    r.OffSetY = rtl::RoundToInt(printer.VerticalDPI * p);
    r.FileY = f * U;
    return r;
}
