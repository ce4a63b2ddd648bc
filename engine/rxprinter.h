#pragma once
// The printer: prints pages of documents into a printer device context.
#include <QTransform>
#include <memory>

#include "engine/pdfg4images.h"
#include "engine/rxrender.h"
#include "platform/ui/devicecontext.h"

class IRxDoc;

class TRxPrinter {
public:
    void StartDoc(const QString& JobName);
    void StartPage();
    void EndPage();
    // Ends the job; nothing when none is running. A PDF file whose 1-bit pages cannot be
    // completed is removed and the failure raised.
    void EndDoc();
    // Drops the running job (a PDF file written so far is removed); nothing when none is running.
    void AbortDoc();
    // The PDF printer's file for the next job: interactive asks with the save dialog, starting
    // from "<job>.pdf" in the PDF folder; otherwise the first free name there. False when the
    // user cancelled; other printers need no file and answer true.
    bool ChooseOutputFile(const QString& JobName, bool Interactive);

    // One page of the document (a 1-bit scan stays 1 bit on the device): world to paper is translate(lOffsetX, lOffsetY) x
    // scale(dScaleX, dScaleY) x translate(-dFileL, -dFileT) x the rotated page frame.
    void Print(IRxDoc* pDoc, double dRotation, int lOffsetX, int lOffsetY, double dFileL, double dFileT,
               double dScaleX, double dScaleY);

    // Printable area in device pixels and the device resolution; 0 without a context.
    int PrinterWidth() const;
    int PrinterHeight() const;
    int HorizontalDPI() const;
    int VerticalDPI() const;

    // The printer holds the context weakly: once its owner releases it, it is never used.
    HDC PrintDC() const;
    void SetPrintDC(const HDC& dc);

    int UsePenTable() const { return opt_.usePenTable ? 1 : 0; }
    void SetUsePenTable(int v) { opt_.usePenTable = v != 0; }
    // Pen widths on paper: millimetres x PenTableScale.
    double PenTableScale() const { return penTableScale_; }
    void SetPenTableScale(double v) { penTableScale_ = v; }
    int Monochrome() const { return opt_.mono ? 1 : 0; }
    void SetMonochrome(int v) { opt_.mono = v != 0; }
    int AllowHybridBmpPrint() const { return hybrid_; }
    void SetAllowHybridBmpPrint(int v) { hybrid_ = v ? 1 : 0; }

    // World-to-paper transform of the last Print, for printing markup over the page.
    QTransform PageTransform() const { return page_; }
    // The painter of the running job; null outside a job.
    QPainter* PagePainter() const;

private:
    HDC live() const;
    void printMono(QPainter& p, const QImage& scan, const QTransform& t, bool pdfFile);

    std::weak_ptr<ui::DeviceContext> dc_;
    rx::RenderOptions opt_;
    double penTableScale_ = 1;
    int hybrid_ = 0;
    QTransform page_;
    rx::PdfG4Images g4_;
};
