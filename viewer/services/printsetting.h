#pragma once
// A named set of choices for printing a document, and the print scale it carries.
// The enumerations' ordinals are what the settings files and the registry store.
#include "viewer/services/desktopconfiguration.h"
#include "viewer/services/pentable.h"

#include <QString>

#include <cstdint>
#include <memory>

enum EPrintDialogType { dtPrint, dtPrintSettings };
enum TAlignVert { alvTop, alvMiddle, alvBottom };
enum TAlignHor { alhLeft, alhCenter, alhRight };
enum TDrawingUnit { duMM, duM, duInch };

// Dividend units on paper show divisor units of the drawing (1:2 prints at half size).
class TPrintScale {
public:
    TPrintScale(std::int32_t ADividend, std::int32_t ADivisor) : Fdivisor(ADivisor), Fdividend(ADividend) {}

    std::int32_t Dividend() const { return Fdividend; }
    void SetDividend(std::int32_t value) { Fdividend = value; }
    std::int32_t Divisor() const { return Fdivisor; }
    void SetDivisor(std::int32_t value) { Fdivisor = value; }
    std::int32_t Factor() const { return Ffactor; }
    void SetFactor(std::int32_t value) { Ffactor = value; }

    // Dividend / Divisor; 0 for a divisor of 0, which no print can use.
    double Scale() const;
    // Same dividend and divisor (1:2 is not 2:4).
    bool IsEqual(const TPrintScale& other) const;
    // "1:2   (50%)": the percentage to two decimals, whole from 1 on, halves to even, in the
    // user's locale. A divisor of 0 has no percentage ("1:0").
    QString Text() const;

private:
    std::int32_t Fdivisor;
    std::int32_t Fdividend;
    std::int32_t Ffactor = 1;
};

class TPrintSetting {
public:
    TPrintSetting();
    TPrintSetting(const TPrintSetting&) = delete;
    TPrintSetting& operator=(const TPrintSetting&) = delete;

    const QString& Name() const { return FName; }
    void SetName(const QString& value) { FName = value; }
    const QString& Description() const { return FDescription; }
    void SetDescription(const QString& value) { FDescription = value; }
    const QString& Printer() const { return FPrinter; }
    void SetPrinter(const QString& value) { FPrinter = value; }
    TAlignVert DocumentAlignVertical() const { return FDocumentAlignVert; }
    void SetDocumentAlignVertical(TAlignVert value) { FDocumentAlignVert = value; }
    TAlignHor DocumentAlignHorizontal() const { return FDocumentAlignHor; }
    void SetDocumentAlignHorizontal(TAlignHor value) { FDocumentAlignHor = value; }
    std::int32_t PaperOrientation() const { return FPaperOrientation; }
    void SetPaperOrientation(std::int32_t value) { FPaperOrientation = value; }
    bool Collate() const { return FCollate; }
    void SetCollate(bool value) { FCollate = value; }
    std::int32_t DocumentOffsetX() const { return FDocumentOffsetX; }
    void SetDocumentOffsetX(std::int32_t value) { FDocumentOffsetX = value; }
    std::int32_t DocumentOffsetY() const { return FDocumentOffsetY; }
    void SetDocumentOffsetY(std::int32_t value) { FDocumentOffsetY = value; }
    std::int32_t Copies() const { return FCopies; }
    void SetCopies(std::int32_t value) { FCopies = value; }
    const TPrintScale& DocumentScale() const { return *FDocumentScale; }
    TPrintScale& DocumentScale() { return *FDocumentScale; }
    // Copies dividend and divisor; the given scale stays the caller's.
    void SetDocumentScale(const TPrintScale& value);
    bool UsePenTable() const { return FUsePenTable; }
    void SetUsePenTable(bool value) { FUsePenTable = value; }
    TPenTable& PenTable() const { return *FPenTable; }
    bool Monochrome() const { return FMonochrome; }
    void SetMonochrome(bool value) { FMonochrome = value; }
    std::int32_t PaperSize() const { return FPaperSize; }
    void SetPaperSize(std::int32_t value) { FPaperSize = value; }
    const QString& Range() const { return FRange; }
    void SetRange(const QString& value) { FRange = value; }
    const QString& PaperFormat() const { return FPaperFormat; }
    void SetPaperFormat(const QString& value) { FPaperFormat = value; }
    bool FitToPaper() const { return FFitToPaper; }
    void SetFitToPaper(bool value) { FFitToPaper = value; }
    bool IsReadOnly() const { return FIsReadOnly; }
    void SetIsReadOnly(bool value) { FIsReadOnly = value; }
    double PrinterStartPosX() const { return FPrinterStartPosX; }
    void SetPrinterStartPosX(double value) { FPrinterStartPosX = value; }
    double PrinterStartPosY() const { return FPrinterStartPosY; }
    void SetPrinterStartPosY(double value) { FPrinterStartPosY = value; }
    TDrawingUnit DrawingUnit() const { return FDrawingUnit; }
    void SetDrawingUnit(TDrawingUnit value) { FDrawingUnit = value; }
    bool PrintRedlines() const { return FPrintRedlines; }
    void SetPrintRedlines(bool value) { FPrintRedlines = value; }

    // Writes the whole setting into the element and returns it.
    IXMLPrintSettingType XML(const IXMLPrintSettingType& element) const;
    // Reads the whole setting from the element; Monochrome, Range and the start positions
    // are not stored and stay as they are.
    void SetXML(const IXMLPrintSettingType& element);

private:
    QString FName;
    QString FDescription;
    QString FPrinter;
    TAlignVert FDocumentAlignVert = alvTop;
    TAlignHor FDocumentAlignHor = alhLeft;
    std::int32_t FPaperOrientation = 1;
    bool FCollate = false;
    std::int32_t FDocumentOffsetX = 0;
    std::int32_t FDocumentOffsetY = 0;
    std::int32_t FCopies = 1;
    std::unique_ptr<TPrintScale> FDocumentScale;
    bool FUsePenTable = false;
    std::unique_ptr<TPenTable> FPenTable;
    bool FMonochrome = false;
    std::int32_t FPaperSize = 9;
    QString FRange;
    QString FPaperFormat = QStringLiteral("A4");
    bool FFitToPaper = false;
    bool FIsReadOnly = false;
    double FPrinterStartPosX = 0;
    double FPrinterStartPosY = 0;
    TDrawingUnit FDrawingUnit = duMM;
    bool FPrintRedlines = false;
};
