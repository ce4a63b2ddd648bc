// The viewer frame's status bar, page buttons and layout tabs.
#include "viewer/view/fracviewbtn.h"

#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"
#include "platform/win/rtl.h"
#include "viewer/services/guard.h"
#include "viewer/view/fracviewimg.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTabBar>

namespace {

// Starting widths in pixels. Panel 3 does not keep its 120: stBarResize gives it whatever the
// other four, 600 together, leave free.
constexpr int kPanelWidths[TStatusPanels::kCount] = {180, 180, 80, 120, 160};
constexpr int kLast = TStatusPanels::kCount - 1;
// Layout pages are loaded one by one until the count is known, but never without end.
constexpr int kMaxPageLoads = 250;

}  // namespace

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent)
{
    // Panels are placed by hand, left to right at their widths, as a status bar does: the bar
    // never holds the window at a minimum width.
    for (int i = 0; i < kCount; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setFrameStyle(i == 3 ? QFrame::NoFrame : QFrame::Panel | QFrame::Sunken);
        widths_[i] = kPanelWidths[i];
    }
    panels_[2]->setText("Page: 0/0");
    // The height has to be fixed before place(), which stretches the panels to the bar's height.
    setFixedHeight(panels_[0]->sizeHint().height() + 4);
    place();
}

// Each panel starts where the one before it ends. With the starting widths the left edges are 0,
// 180, 360, 440 and 560. It must run after every change of a width or of the bar's height.
void TStatusPanels::place()
{
    int left = 0;
    for (int i = 0; i < kCount; ++i) {
        panels_[i]->setGeometry(left, 0, widths_[i], height());
        left += widths_[i];
    }
}

QString TStatusPanels::Text(int index) const
{
    return panels_[index]->text();
}

// The index is not checked here or in the other accessors; callers pass 0 to kCount - 1.
void TStatusPanels::SetText(int index, const QString& text)
{
    panels_[index]->setText(text);
    // A text wider than its panel is read whole on hover.
    panels_[index]->setToolTip(text);
}

int TStatusPanels::PanelWidth(int index) const
{
    return widths_[index];
}

void TStatusPanels::SetPanelWidth(int index, int width)
{
    // stBarResize passes a negative width when the bar is narrower than its other panels; the
    // panel then collapses to nothing.
    widths_[index] = std::max(0, width);
    place();
}

void TStatusPanels::SetLastPanelLowered(bool lowered)
{
    lowered_ = lowered;
    panels_[kLast]->setFrameStyle(lowered ? QFrame::Panel | QFrame::Sunken : QFrame::NoFrame);
}

void TStatusPanels::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The handler runs first because it may change panel widths. The place() after it lays the
    // panels out even when no handler is set.
    if (OnResize)
        OnResize();
    place();
}

// The progress bar is a child of the status bar, laid over its last panel by ProgressBarResize,
// and stays hidden until something shows it.
void TFraCViewBtn::CreateProgressBar()
{
    FProgressBar = new QProgressBar(stBar);
    FProgressBar->setObjectName("FProgressBar");
    FProgressBar->setTextVisible(false);
    FProgressBar->setRange(0, 100);
    FProgressBar->setValue(0);
    FProgressBar->hide();
}

void TFraCViewBtn::SetLastPanelText(const QString& text)
{
    stBar->SetText(kLast, text);
}

// Gives panel 3 the space left by the others. In a bar 1000 wide the others take 180 + 180 + 80 +
// 160 = 600, so panel 3 gets 400. The progress bar is moved afterwards, since its left edge
// depends on that width.
void TFraCViewBtn::stBarResize()
{
    guarded(this, "TFraCViewBtn.stBarResize", FFileLoggingEnabled, [&] {
        // isVisibleTo asks whether the bar would show once this frame does, so the layout is also
        // right before the window first appears.
        if (!stBar->isVisibleTo(this))
            return;
        int others = 0;
        for (int i = 0; i < TStatusPanels::kCount; ++i)
            if (i != 3)
                others += stBar->PanelWidth(i);
        stBar->SetPanelWidth(3, stBar->width() - others);
        ProgressBarResize();
    });
}

void TFraCViewBtn::ProgressBarResize()
{
    if (!stBar->isVisibleTo(this) || !FProgressBar)
        return;
    // The progress bar starts 3 pixels inside the last panel and is 26 narrower than it: 134 for a
    // panel of 160.
    const int left = stBar->PanelWidth(0) + stBar->PanelWidth(1) + stBar->PanelWidth(2) + stBar->PanelWidth(3) + 3;
    FProgressBar->setGeometry(left, 2, stBar->PanelWidth(kLast) - 26, stBar->height() - 2);
}

void TFraCViewBtn::UpdateStatusBar()
{
    guarded(this, "TFraCViewBtn.UpdateStatusBar", FFileLoggingEnabled, [&] {
        if (!stBar->isVisibleTo(this))
            return;
        if (fFileOpened) {
            stBar->SetText(0, QFileInfo(GetCurrentFilename()).fileName());
            // Extent divided by dots per inch, times 25.4, gives millimetres: 2480 dots at 300 dpi
            // come to 209.97, shown as 210. Without a resolution there is nothing to convert by,
            // so the plain extent is shown.
            const double w = RxDoc_.Width();
            const double h = RxDoc_.Height();
            const int dpi = RxDoc_.DPI();
            QString size;
            if (dpi != 0)
                size = "Size: " + QString::number(rtl::Round(w / dpi * 25.4)) + " x " +
                       QString::number(rtl::Round(h / dpi * 25.4)) + " (mm)";
            else
                // Whole units, halves to even like the millimetres: fractional extents of a
                // drawing would otherwise show fifteen digits.
                size = "Size: " + ui::FloatToStrF(w, 0) + " x " + ui::FloatToStrF(h, 0) + " (pixels)";
            stBar->SetText(1, size);
            // Pages() may load pages to find the count, so this call can take time. A count still
            // unknown after that is shown as "?".
            const int pages = Pages();
            stBar->SetText(2, "Page: " + QString::number(RxDoc_.ActivePage() + 1) + "/" +
                                  (pages == -1 ? QString("?") : QString::number(pages)));
        } else {
            stBar->SetText(0, QString());
            stBar->SetText(1, QString());
            stBar->SetText(2, "Page: 0/0");
        }
        EndProgress();
    });
}

void TFraCViewBtn::EndProgress()
{
    if (FProgressBar) {
        FProgressBar->setValue(0);
        FProgressBar->hide();
    }
    stBar->SetLastPanelLowered(true);
}

// Returns the page count, loading pages until the document knows it. -1 means it is still unknown
// after kMaxPageLoads loads; 0 is the value left when the guarded body sets none.
int TFraCViewBtn::Pages()
{
    int result = 0;
    guarded(this, "TFraCViewBtn.GetPages", FFileLoggingEnabled, [&] {
        if (fFileOpened && RxDoc_.Pages() == -1) {
            RxDoc_.type_();
            int loads = 0;
            do {
                RxDoc_.LoadNextPage();
                ++loads;
            } while (RxDoc_.Pages() == -1 && loads < kMaxPageLoads);
            result = RxDoc_.Pages();
            return;
        }
        result = RxDoc_.Pages();
    });
    return result;
}

// Sets the buttons for a document standing on its first page. An unknown count (-1) leaves page
// down enabled, as there may be more pages.
void TFraCViewBtn::SetPageButtons()
{
    guarded(this, "TFraCViewBtn.SetPageButtons", FFileLoggingEnabled, [&] {
        acPageUp->setEnabled(false);
        if (fFileOpened)
            acPageDown->setEnabled(RxDoc_.Pages() != 1);
    });
}

void TFraCViewBtn::acPageUpExecute()
{
    guarded(this, "TFraCViewBtn.acPageUpExecute", FFileLoggingEnabled, [&] {
        if (fFileOpened) {
            RxDoc_.SetActivePage(RxDoc_.ActivePage() - 1);
            // The page is read back, so the buttons follow the page the document really took.
            // Indexes start at 0: going back to index 1 of 3 pages gives 1 < 2 and enables page
            // down.
            const int page = RxDoc_.ActivePage();
            if (page == 0)
                acPageUp->setEnabled(false);
            if (page < RxDoc_.Pages() - 1)
                acPageDown->setEnabled(true);
            UpdateStatusBar();
        }
        FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::acPageDownExecute()
{
    guarded(this, "TFraCViewBtn.acPageDownExecute", FFileLoggingEnabled, [&] {
        if (fFileOpened) {
            RxDoc_.SetActivePage(RxDoc_.ActivePage() + 1);
            const int page = RxDoc_.ActivePage();
            // Index 2 of 3 pages is the last one, as 3 == 2 + 1.
            if (RxDoc_.Pages() == page + 1)
                acPageDown->setEnabled(false);
            if (page != 0)
                acPageUp->setEnabled(true);
            UpdateStatusBar();
        }
        FraCViewImg1->Repaint();
    });
}

void TFraCViewBtn::SetTabControl()
{
    guarded(this, "TFraCViewBtn.SetTabControl", FFileLoggingEnabled, [&] {
        // Removing and adding tabs changes the current index; unblocked, the bar would announce
        // these as tab changes while it is only being rebuilt.
        const QSignalBlocker block(tbTabs);
        while (tbTabs->count() > 0)
            tbTabs->removeTab(0);
        if (!fFileOpened || !FVisible_Tabs || RxDoc_.NumLayouts() < 2) {
            tbTabs->hide();
            return;
        }
        for (int i = 0; i < RxDoc_.NumLayouts(); ++i) {
            QString name;
            int pages = 0, current = 0;
            RxDoc_.GetLayoutInfoIndex(i, name, pages, current);
            tbTabs->addTab(QString(name).replace('&', QStringLiteral("&&")));   // "&" is no mnemonic here
        }
        tbTabs->setCurrentIndex(RxDoc_.ActiveLayout());
        tbTabs->show();
    });
}

// Switches the layout, then applies the pen table to the document again and fits the view to the
// new extents. UpdateStatusBar comes before SetPageButtons, so its search for the page count is
// done when the buttons read that count. It has its own try block because a failure is shown to
// the user as well as logged.
void TFraCViewBtn::tbTabsChange(int index)
{
    try {
        if (fFileOpened) {
            const ui::WaitCursor hourglass;
            RxDoc_.SetActiveLayout(index);
            FraCViewImg1->PenTable().ApplyTo(RxDoc_);
        }
        FraCViewImg1->DoZoomExtents();
        UpdateStatusBar();
        SetPageButtons();
    } catch (const std::exception& e) {
        LogGuardedException(this, "TFraCViewBtn.tbTabsChange", FFileLoggingEnabled, &e);
        ui::MessageDlg(QString("Occured an error when changing layout.\nMessage: %1").arg(QString::fromUtf8(e.what())),
                       ui::mtInformation, {ui::mbOK});
    }
}
