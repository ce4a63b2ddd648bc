/*
 * Holds the print choices and copies them to and from a settings element, the pen table through
 * its own load and save. The scale and pen table objects live as long as the setting and are
 * updated in place, so references obtained from the accessors stay valid across a load. Stored
 * enumeration values are range-checked on reading.
 */
#include "viewer/services/printsetting.h"

#include "platform/ui/locale.h"
#include "platform/win/rtl.h"

namespace {

// A stored ordinal outside the enumeration is a bad value: the read default.
template <class E>
E ordinal(std::int32_t value, E last, E def)
{
    // The test precedes the cast, and last must be the highest enumerator: for the vertical
    // alignment 2 gives alvBottom, while 3 or -1 gives the default alvTop.
    return value >= 0 && value <= static_cast<std::int32_t>(last) ? static_cast<E>(value) : def;
}

}  // namespace

// ---- TPrintScale ----

double TPrintScale::Scale() const
{
    // The cast makes this a floating-point division; in integers 1:2 would give 0 instead of 0.5.
    return Fdivisor == 0 ? 0.0 : static_cast<double>(Fdividend) / Fdivisor;
}

bool TPrintScale::IsEqual(const TPrintScale& other) const
{
    return Fdividend == other.Fdividend && Fdivisor == other.Fdivisor;
}

QString TPrintScale::Text() const
{
    QString text = QString::number(Fdividend) + ':' + QString::number(Fdivisor);
    if (Fdivisor == 0)
        return text;
    // Hundredths of a percent in one division, so that halves (1:8 = 12.5%) stay exact.
    double percent = static_cast<double>(rtl::Round(static_cast<double>(Fdividend) * 10000.0 / Fdivisor)) / 100.0;
    // 1:3 is 33.33 here and shows as 33%, 1:8 is 12.5 and shows as 12%, but 1:200 stays at 0.5%.
    if (percent >= 1)
        percent = static_cast<double>(rtl::Round(percent));
    return text + QStringLiteral("   (") + ui::FloatToStr(percent) + QStringLiteral("%)");
}

// ---- TPrintSetting ----

TPrintSetting::TPrintSetting()
    : FDocumentScale(std::make_unique<TPrintScale>(1, 1)), FPenTable(std::make_unique<TPenTable>())
{
}

void TPrintSetting::SetDocumentScale(const TPrintScale& value)
{
    // The factor is not copied; this setting's scale keeps its own.
    FDocumentScale->SetDividend(value.Dividend());
    FDocumentScale->SetDivisor(value.Divisor());
}

IXMLPrintSettingType TPrintSetting::XML(const IXMLPrintSettingType& element) const
{
    element.Setname(FName);
    element.SetReadOnly(FIsReadOnly);
    element.SetDescription(FDescription);
    element.SetPrinter(FPrinter);
    const IXMLPaperType paper = element.Paper();
    paper.SetSize(FPaperSize);
    paper.SetFormat(FPaperFormat);
    paper.SetOrientation(FPaperOrientation);
    paper.SetCollate(FCollate);
    paper.SetCopies(FCopies);
    const IXMLDocumentType document = element.Document();
    document.SetFitToPaper(FFitToPaper);
    document.SetScaleDividend(FDocumentScale->Dividend());
    document.SetScaleDivisor(FDocumentScale->Divisor());
    document.SetAlingmentVertical(FDocumentAlignVert);
    document.SetAlingmentHorizontal(FDocumentAlignHor);
    document.SetOffsetX(FDocumentOffsetX);
    document.SetOffsetY(FDocumentOffsetY);
    document.SetUsePenTable(FUsePenTable);
    document.SetDrawingUnit(FDrawingUnit);
    document.SetPrintRedlines(FPrintRedlines);
    // The pen table writes its own monochrome flag here, which is separate from FMonochrome of
    // this setting.
    FPenTable->SaveTo(element.PenTable());
    return element;
}

void TPrintSetting::SetXML(const IXMLPrintSettingType& element)
{
    FName = element.name();
    FIsReadOnly = element.ReadOnly();
    FDescription = element.Description();
    FPrinter = element.Printer();
    const IXMLPaperType paper = element.Paper();
    FPaperSize = paper.Size();
    FPaperFormat = paper.Format();
    FPaperOrientation = paper.Orientation();
    FCollate = paper.Collate();
    FCopies = paper.Copies();
    const IXMLDocumentType document = element.Document();
    FFitToPaper = document.FitToPaper();
    FDocumentScale->SetDividend(document.ScaleDividend());
    FDocumentScale->SetDivisor(document.ScaleDivisor());
    // The stored number may be no valid enumerator, so it goes through the range check instead of
    // a plain cast.
    FDocumentAlignVert = ordinal(document.AlingmentVertical(), alvBottom, alvTop);
    FDocumentAlignHor = ordinal(document.AlingmentHorizontal(), alhRight, alhLeft);
    FDocumentOffsetX = document.OffsetX();
    FDocumentOffsetY = document.OffsetY();
    FUsePenTable = document.UsePenTable();
    FDrawingUnit = ordinal(document.DrawingUnit(), duInch, duMM);
    FPrintRedlines = document.PrintRedlines();
    const IXMLPenTableType penTable = element.PenTable();
    // An element without children resets the table; otherwise pens from a previously loaded
    // setting would stay in effect.
    if (penTable.Node().HasChildNodes())
        FPenTable->LoadFrom(penTable);
    else
        FPenTable->Clear();
}
