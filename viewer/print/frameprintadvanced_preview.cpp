// The preview of the advanced print frame: a second viewer frame with every bar hidden, the
// print area drawn over it on every repaint, dragged with the mouse.
#include "engine/rxdoc_interface.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/messages.h"
#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"
#include "viewer/print/dmoprint.h"
#include "viewer/print/frameprintadvanced.h"
#include "viewer/print/frameprinter.h"
#include "viewer/print/printplacement.h"
#include "viewer/services/filelogging.h"
#include "viewer/services/guard.h"
#include "viewer/view/fracviewbtn.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPrinter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Screen coordinates of an area far larger than the image stay drawable.
std::int32_t screenCoordinate(double v)
{
    // Clamping comes before rounding because a deep zoom can map a corner to a pixel value beyond
    // 32 bits. 3.2e9 becomes 10000000, -5e8 is unchanged in effect as -10000000, and an ordinary
    // 812.6 just rounds to 813.
    return rtl::RoundToInt(std::clamp(v, -1.0e7, 1.0e7));
}

}  // namespace

// Builds the preview frame and points its image's events at this class. Until it has run
// FraViewBtn is null, which is why the methods below test the pointer before using it.
void TFraPrintAdvanced::InitPreview()
{
    LogLine(QStringLiteral("TFraPrintAdvanced.InitPreview"), FFileLoggingEnabled, mtTrace);
    guarded(this, "TFraPrintAdvanced.InitPreview", FFileLoggingEnabled, [&] {
        FraViewBtn = new TFraCViewBtn(pnlPreview, true);
        FraViewBtn->setObjectName(QStringLiteral("FraViewBtn"));
        auto* layout = new QVBoxLayout(pnlPreview);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the frame to the layout makes pnlPreview its Qt parent, so it is destroyed with
        // the panel and needs no delete here.
        layout->addWidget(FraViewBtn);
        FraViewBtn->resize(281, 346);
        FraViewBtn->setFocusPolicy(Qt::TabFocus);
        FraViewBtn->SetAlignButtonBar(Qt::TopToolBarArea);
        FraViewBtn->SetAllowLatestPrintSetting(true);
        FraViewBtn->SetVisibleEdit(false);
        FraViewBtn->SetVisibleFile(false);
        FraViewBtn->SetVisiblePages(false);
        FraViewBtn->SetVisiblePrint(false);
        FraViewBtn->SetVisibleRotate(false);
        FraViewBtn->SetVisibleView(false);
        FraViewBtn->SetVisibleStatusBar(false);
        FraViewBtn->SetVisibleSettings(false);
        FraViewBtn->SetVisibleMeasure(false);
        FraViewBtn->SetVisibleGeneralToolbar(false);
        FraViewBtn->SetVisibleTabs(false);
        FraViewBtn->SetForceHideRedliningToolbar(true);
        FraViewBtn->SetSettingsReadOnly(false);
        FraViewBtn->SetVisibleAll(true);
        FraViewBtn->SetShowDocumentOutline(false);

        TFraCViewImg& img = *FraViewBtn->FraCViewImg1;
        img.OnClick = [this](QObject*) { FraViewBtn->FraCViewImg1->setFocus(); };
        img.OnMouseDown = [this](QObject*, Qt::MouseButton, Qt::MouseButtons, Qt::KeyboardModifiers, int X, int Y) {
            previewMouseDown(X, Y);
        };
        img.OnMouseMove = [this](QObject*, Qt::MouseButtons held, Qt::KeyboardModifiers, int X, int Y) {
            previewMouseMove(held, X, Y);
        };
        img.OnMouseUp = [this](QObject*, Qt::MouseButton, Qt::MouseButtons, Qt::KeyboardModifiers, int, int) {
            previewMouseUp();
        };
        img.OnResize = [this](QObject*) { previewResize(); };
        img.OnMouseWheel = nullptr;
        img.OnDblClick = nullptr;
        // The pens shown come from UpdatePenTable instead, which copies the table of the setting
        // being edited into the image.
        img.SetDoNotLoadPenTable(true);
        img.OnRepaint = [this](QObject* sender, const HDC& dc) { DoDrawFrame(sender, dc); };
    });
}

// The null test must come first: the image can only be asked for its document once InitPreview has
// made the frame.
bool TFraPrintAdvanced::previewShowsDocument() const
{
    return FraViewBtn && FraViewBtn->FraCViewImg1->RxDoc();
}

// Computes nothing itself: it marks the area as stale and repaints, and DoDrawFrame then works it
// out from the controls. An area that was dragged is replaced by the one the edits describe.
void TFraPrintAdvanced::UpdatePreview()
{
    LogLine(QStringLiteral("TFraPrintAdvanced.UpdatePreview"), FFileLoggingEnabled, mtTrace);
    if (!cbxPreview->isChecked() || !FraViewBtn)
        return;
    FNeedRecalc = true;
    FraViewBtn->FraCViewImg1->Repaint();
}

void TFraPrintAdvanced::UpdatePenTable()
{
    LogLine(QStringLiteral("TFraPrintAdvanced.UpdatePenTable"), FFileLoggingEnabled, mtTrace);
    if (!cbxPreview->isChecked() || !FraViewBtn)
        return;
    guarded(this, "TFraPrintAdvanced.UpdatePenTable", FFileLoggingEnabled, [&] {
        TPrintSetting PS;
        // The result can be ignored here. False only means that the scale edits are invalid; the
        // pen table is filled in either case.
        fillSetting(PS, false);
        TFraCViewImg& img = *FraViewBtn->FraCViewImg1;
        img.SetRxDisp_UsePenTable(PS.UsePenTable());
        img.PenTable().InitFrom(PS.PenTable());
        // The image keeps its own copy of the table, but an open document must be given the pens
        // as well. Without a document only the copy is updated.
        if (IRxDoc* doc = img.RxDoc())
            img.PenTable().ApplyTo(*doc);
        ui::ProcessMessages();
        img.Repaint();
    });
}

void TFraPrintAdvanced::SetPrintername(const QString& name)
{
    LogLine(QStringLiteral("TFraPrintAdvanced.SetPrintername"), FFileLoggingEnabled, mtTrace);
    guarded(this, "TFraPrintAdvanced.SetPrintername", FFileLoggingEnabled, [&] {
        TPrintSetting PS;
        fillSetting(PS, false);
        TdmoPrint& module = *GetPrintModule();
        // The new context is made before anything is replaced. If this throws, FPreviewDC, its key
        // and FPrintername still describe the previous printer.
        HDC dc = module.PrintDCwithSettings(name, PS);
        module.RxPrinter.SetPrintDC(dc);
        // The context handed before is released: the printer object holds the new one.
        DeleteDC(FPreviewDC);
        FPreviewDC = dc;
        // Records what the context was made for. UpdatePrintArea compares this key with the
        // current choice, so a change from portrait (1) to landscape (2) alone is enough to make a
        // new context.
        FPreviewDCFor = PreviewDCFor{name, PS.PaperSize(), PS.PaperOrientation()};
        FPrintername = name;
    });
}

void TFraPrintAdvanced::OnDeactivate()
{
    LogLine(QStringLiteral("TFraPrintAdvanced.OnDeactivate"), FFileLoggingEnabled, mtTrace);
    try {
        if (!FraViewBtn || FraViewBtn->DidCopy())
            return;
        FraViewBtn->FileClose();
        cbxPreview->setChecked(false);
        // Unchecking the box from code emits no clicked signal, so the panel is hidden explicitly.
        pnlPreview->hide();
        // The area and its page describe the closed document. With both gone a mouse press finds
        // nothing to drag, and the next paint has to compute them again.
        FArea.reset();
        FAreaPage.reset();
        ui::ProcessMessages();
    } catch (...) {
        // closing is best effort: the dialog goes away in any case
    }
}

// Unchecking only hides the panel and leaves the document open, so checking again skips the
// opening step. Any exception on the way to a visible document ends in the catch block, which puts
// the box and the panel back to off.
void TFraPrintAdvanced::cbxPreviewClick()
{
    LogLine(QStringLiteral("TFraPrintAdvanced.cbxPreviewClick"), FFileLoggingEnabled, mtTrace);
    if (!cbxPreview->isChecked()) {
        pnlPreview->hide();
        return;
    }
    pnlPreview->show();
    const ui::WaitCursor wait;
    try {
        if (!previewShowsDocument() && !FFilename.isEmpty()) {
            if (!FraViewBtn || !FraViewBtn->FileOpen(FFilename))
                throw Exception("The document could not be opened: " + FFilename.toStdString());
            // The layout is chosen only for a document opened just now. The initial -1 leaves the
            // document on the layout it opened with.
            if (FActiveLayout >= 0 && FraViewBtn->FileOpened())
                FraViewBtn->RxDoc().SetActiveLayout(FActiveLayout);
        }
        if (!previewShowsDocument())
            throw Exception("No document to show.");
        TFraCViewImg& img = *FraViewBtn->FraCViewImg1;
        img.SetRedlinesVisible(cbxPrintRedlines->isChecked());
        img.Repaint();
        SetPrintername(FPrintername);
        UpdatePenTable();
        // Repaints and message processing above may already have computed an area from an older
        // context or printer. Dropping it makes the paint after the zoom start from the context
        // that SetPrintername has just made.
        FArea.reset();
        FNeedRecalc = true;
        img.DoZoomExtents();
        if (cbxPrintRedlines->isChecked())
            printRedlinesClick();
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraPrintAdvanced.cbxPreviewClick", FFileLoggingEnabled, &e);
        cbxPreview->setChecked(false);
        pnlPreview->hide();
        ui::MessageDlg(QStringLiteral("Could not find document to show preview of."), ui::mtError, {ui::mbOK});
    }
}

// Collects the page data that the area computation needs, or nothing when no document is shown.
std::optional<PreviewPage> TFraPrintAdvanced::previewPage() const
{
    IRxDoc* doc = previewShowsDocument() ? FraViewBtn->FraCViewImg1->RxDoc() : nullptr;
    if (!doc)
        return std::nullopt;
    PreviewPage page;
    QString name, compression;
    double transX = 0, transY = 0, width = 0, height = 0, minZ = 0, maxZ = 0;
    // Only the page resolution and the original scale are kept from this call. Name, compression,
    // translation and size are received because the call returns them; the page's bounds come from
    // GetMediaExtents.
    doc->GetPageInfo(doc->ActivePage(), name, compression, page.PageDPI, page.OriginalScale, transX, transY, width,
                     height);
    page.DocumentDPI = doc->DPI();
    doc->GetMediaExtents(page.MinX, page.MinY, minZ, page.MaxX, page.MaxY, maxZ);
    // Rasters have their world Y axis down, drawings up; the preview never turns the view.
    page.YDown = doc->type_() < 3;
    return page;
}

// Gathers the layout inputs in one value, so that the area and a later drag back to offsets use
// the same ones. Margins keep their default when there is no usable context.
PreviewOptions TFraPrintAdvanced::previewOptions(const TPrintSetting& PS) const
{
    PreviewOptions o;
    // The paper dimensions come from the printer frame, in tenths of a millimetre, and are not
    // turned for landscape; the orientation is passed separately.
    o.Paper = FraPrinter->CurrentPaperSize();
    o.Orientation = PS.PaperOrientation();
    o.FitToPaper = PS.FitToPaper();
    o.Scale = PS.DocumentScale().Scale();
    o.UnitMillimetres = DrawingUnitMillimetres(PS.DrawingUnit());
    o.AlignVertical = PS.DocumentAlignVertical();
    o.AlignHorizontal = PS.DocumentAlignHorizontal();
    o.OffsetX = PS.DocumentOffsetX();
    o.OffsetY = PS.DocumentOffsetY();
    // The print's own context says what it cannot print on; without one the whole paper prints.
    if (QPrinter* printer = FPreviewDC && !FPreviewDC->released() ? FPreviewDC->printer() : nullptr) {
        const QPageLayout layout = printer->pageLayout();
        const QRectF full = layout.fullRect(QPageLayout::Millimeter);
        const QRectF paint = layout.paintRect(QPageLayout::Millimeter);
        // Each margin is the gap between the paper's edge and the printable rectangle. With paper
        // from 0 to 210 mm and printing from 5 to 204 mm across, the left margin is 5 and the
        // right one 6.
        o.Margins = QMarginsF(paint.left() - full.left(), paint.top() - full.top(), full.right() - paint.right(),
                              full.bottom() - paint.bottom());
    }
    return o;
}

// Computes the area from the document and the controls and stores it with the page and options it
// came from. The three belong together: dragging and the conversion back to offsets rely on the
// stored page and options matching the area.
void TFraPrintAdvanced::UpdatePrintArea()
{
    LogLine(QStringLiteral("TFraPrintAdvanced.UpdatePrintArea"), FFileLoggingEnabled, mtTrace);
    guarded(this, "TFraPrintAdvanced.UpdatePrintArea", FFileLoggingEnabled, [&] {
        const std::optional<PreviewPage> page = previewPage();
        if (!page)
            return;
        TPrintSetting PS;
        // No positive scale, no area: nothing is drawn that the print would not do.
        if (!fillSetting(PS, false)) {
            FArea.reset();
            return;
        }
        // Another printer, paper or orientation has other margins: the context follows them.
        if (FPreviewDCFor != PreviewDCFor{FPrintername, PS.PaperSize(), PS.PaperOrientation()})
            SetPrintername(FPrintername);
        // Must follow the context check above, because the margins are read from FPreviewDC.
        const PreviewOptions options = previewOptions(PS);
        FArea = ComputePreviewArea(*page, options);
        FAreaPage = page;
        FAreaOptions = options;
    });
}

// The caller must have checked that there is an area and a document. World axes may run against
// the screen's, so the top can end up below the bottom; the corners are kept that way and sorted
// where a hit is tested.
void TFraPrintAdvanced::mapAreaToScreen()
{
    IRxDoc* doc = FraViewBtn->FraCViewImg1->RxDoc();
    double l = 0, t = 0, r = 0, b = 0;
    doc->WorldToScreen(FArea->X, FArea->Y, l, t);
    doc->WorldToScreen(FArea->X + FArea->W, FArea->Y + FArea->H, r, b);
    FPrintArea = {screenCoordinate(l), screenCoordinate(t), screenCoordinate(r), screenCoordinate(b)};
}

void TFraPrintAdvanced::DoDrawFrame(QObject*, const HDC& DC)
{
    if (!cbxPreview->isChecked())
        return;
    try {
        // A drag changes FArea without setting FNeedRecalc, so its repaints draw the moved area
        // instead of computing it again from the edits.
        if (FNeedRecalc || !FArea) {
            UpdatePrintArea();
            FNeedRecalc = false;
        }
        if (!FArea)
            return;
        mapAreaToScreen();
        FraViewBtn->FraCViewImg1->DrawFrame(DC, FPrintArea);
        frameErrorShown_ = false;
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraPrintAdvanced.DoDrawFrame", FFileLoggingEnabled, &e);
        FArea.reset();
        // Never a modal box inside a paint: it is shown once the paint is over, and once only
        // while the area keeps failing (closing the box repaints).
        if (frameErrorShown_)
            return;
        frameErrorShown_ = true;
        // The text is copied because the exception no longer exists when the timer fires. Passing
        // this as context cancels the call if the frame is destroyed first.
        QTimer::singleShot(0, this, [message = QString::fromStdString(e.what())] {
            ui::MessageDlg(QStringLiteral("An error occured when calculating print frame.\nMessage: %1").arg(message),
                           ui::mtError, {ui::mbOK});
        });
    }
}

// Starts a drag only strictly inside the area; (-1, -1) stands for no drag. Sorting matters for
// the test: with a top of 400 and a bottom of 100, a press at 250 would otherwise never count as
// inside.
void TFraPrintAdvanced::previewMouseDown(int X, int Y)
{
    const TRect r = viewmath::Normalized(FPrintArea);
    const bool inside = FArea && X > r.Left && X < r.Right && Y > r.Top && Y < r.Bottom;
    FPrevMousePos = inside ? QPoint(X, Y) : QPoint(-1, -1);
    dragMoved_ = false;
}

void TFraPrintAdvanced::previewMouseMove(Qt::MouseButtons Held, int X, int Y)
{
    if (!(Held & Qt::LeftButton) || FPrevMousePos == QPoint(-1, -1) || !FArea || !FAreaPage)
        return;
    if (X == FPrevMousePos.x() || Y == FPrevMousePos.y())
        return;
    guarded(this, "TFraPrintAdvanced.PreviewMouseMove", FFileLoggingEnabled, [&] {
        TFraCViewImg& img = *FraViewBtn->FraCViewImg1;
        // The whole area moves from where it was: no corner is taken from another's new value.
        FArea = DragPreviewArea(*FAreaPage, *FArea, X - FPrevMousePos.x(), Y - FPrevMousePos.y(), img.FZoomScale);
        // Each step is measured from the last handled position. After a move from (100, 100) to
        // (110, 105) the area has shifted by 10 and 5 pixels, and the next step counts from (110,
        // 105).
        FPrevMousePos = QPoint(X, Y);
        dragMoved_ = true;
        ui::ProcessMessages();
        img.Repaint();
        ui::ProcessMessages();
    });
}

// Ends the drag and clears its state first, so that neither an early return nor an exception
// leaves one under way. A press and release without movement changes no setting.
void TFraPrintAdvanced::previewMouseUp()
{
    const bool moved = FPrevMousePos != QPoint(-1, -1) && dragMoved_;
    FPrevMousePos = QPoint(-1, -1);
    dragMoved_ = false;
    if (!moved || !FArea || !FAreaPage)
        return;
    guarded(this, "TFraPrintAdvanced.PreviewMouseUp", FFileLoggingEnabled, [&] {
        SetChanged();
        // The edits show the millimetres that place the page where the area now lies.
        const QPoint mm = OffsetsOfArea(*FAreaPage, FAreaOptions, *FArea);
        // Text written by the drag must not be handled as an offset the user typed, so the flag is
        // down just for these two calls. The offsets are whole millimetres, so an area computed
        // from them later can lie slightly off the dragged one.
        offsetHandlersAttached_ = false;
        edOffsetX->setText(QString::number(mm.x()));
        edOffsetY->setText(QString::number(mm.y()));
        offsetHandlersAttached_ = true;
    });
}

// A new image size calls for a new zoom, and the area is computed again from the controls in the
// paint that follows.
void TFraPrintAdvanced::previewResize()
{
    if (!FraViewBtn)
        return;
    FNeedRecalc = true;
    FraViewBtn->FraCViewImg1->DoZoomExtents();
}
