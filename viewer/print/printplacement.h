#pragma once
// Where and how large a page lands on paper: the six numbers the printer object's Print takes.
// Pure arithmetic over the page, the printer's metrics and the setting, so it is table-tested.
#include "viewer/services/printsetting.h"

#include <cstdint>

// The active page as the engine describes it.
struct PrintPageInfo {
    int DPI = 0;                 // 0 for a vector page
    double OriginalScale = 1;    // document units per millimetre (vector pages)
    double Width = 0;            // page extent in document units
    double Height = 0;
};

// The printable area of the device context.
struct PrinterMetrics {
    int PrinterWidth = 0;        // device pixels
    int PrinterHeight = 0;
    int HorizontalDPI = 0;
    int VerticalDPI = 0;
};

struct PrintPlacement {
    std::int32_t OffSetX = 0, OffSetY = 0;   // device pixels
    double FileX = 0, FileY = 0;             // document units
    double ScaleX = 0, ScaleY = 0;           // device pixels per document unit
};

// Millimetres per drawing unit: 1, 1000 and 25.4 (a print at scale is at scale in inches too).
double DrawingUnitMillimetres(TDrawingUnit unit);

// Kind 0 start, 1 centre, 2 end. Sizes in inches: a document smaller than the paper moves on the
// paper (PrinterShift), a larger one moves under it (FileShift).
void Displacement(int Kind, double& PrinterShift, double DocumentSize, double PaperSize, double& FileShift);

// Raises (EZeroDivide, ERangeError, EConvertError) when no placement exists: a zero extent, a
// zero scale or resolution, an offset outside the Integer range. Never returns a half result.
PrintPlacement ComputePrintingPos(const PrintPageInfo& page, const PrinterMetrics& printer,
                                  const TPrintSetting& PS);
