/*
 * Shows a tree widget as a flat report list and passes header, sorting and clipboard activity on
 * to callbacks. Header signals and an event filter on the header's viewport end in the virtual
 * Do... methods, which call a callback if one is set. trackedColumn_ ties a drag together: a left
 * press on a divider sets it, resizes of that column are reported while it is set, and the release
 * clears it. Sort column and order are stored first and then applied together by applySort.
 */
#include "viewer/services/vmlistviewex.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>

TvmListViewEx::TvmListViewEx(QWidget* owner) : QTreeWidget(owner)
{
    setRootIsDecorated(false);   // a list, not a tree
    setItemsExpandable(false);
    QHeaderView* h = header();
    h->setSectionsMovable(false);
    h->setStretchLastSection(false);   // columns keep the widths they are given
    h->viewport()->installEventFilter(this);
    connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        // Resizes made by code, or of a column that is not being dragged, skip the tracking event
        // but still count as a header change.
        if (trackedColumn_ == logical)
            DoColumnResize(logical, newSize);
        DoHeaderChanged();
    });
    // Connected after the view's own handler, so the width is the one the double-click gave.
    connect(h, &QHeaderView::sectionHandleDoubleClicked, this,
            [this](int logical) { DoDividerDblClick(logical, columnWidth(logical)); });
    connect(model(), &QAbstractItemModel::headerDataChanged, this, [this] { DoHeaderChanged(); });
    // Puts the default column and order into effect before the first item is added.
    applySort();
}

void TvmListViewEx::SetHold(bool hold)
{
    FHold = hold;
    // Paint events were dropped while the list was held, so a full repaint is requested on
    // release.
    if (!hold)
        viewport()->update();
}

QWidget* TvmListViewEx::EditControlHandle() const
{
    // Outside editing, a focused widget in the viewport is not taken for an editor.
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    QWidget* focus = QApplication::focusWidget();
    return (focus && viewport()->isAncestorOf(focus)) ? focus : nullptr;
}

void TvmListViewEx::SetSortColumn(int column)
{
    FSortColumn = column;
    applySort();
    viewport()->update();
}

void TvmListViewEx::SetSortOrder(TSortOrder order)
{
    FSortOrder = order;
    applySort();
}

// Items are kept sorted by the sort column's text; the header is not a sort button.
void TvmListViewEx::applySort()
{
    // Enabling sorting also makes Qt show the indicator and accept header clicks, so both are
    // switched off again below, after this call. With TS_NONE the items keep their present order.
    setSortingEnabled(FSortOrder != TS_NONE);
    if (FSortOrder != TS_NONE)
        sortByColumn(FSortColumn, FSortOrder == TS_DESCENDING ? Qt::DescendingOrder : Qt::AscendingOrder);
    header()->setSortIndicatorShown(false);
    header()->setSectionsClickable(false);
}

int TvmListViewEx::ColumnIndexOf(const QString& caption) const
{
    const QTreeWidgetItem* head = headerItem();
    for (int i = 0; i < columnCount(); ++i)
        if (head->text(i) == caption)
            return i;
    return -1;
}

QString TvmListViewEx::ColumnTag(int colIndex) const
{
    if (colIndex < 0 || colIndex >= columnCount())
        return QString();
    return headerItem()->text(colIndex);
}

void TvmListViewEx::DoColumnResizeBegin(int column, int width)
{
    if (OnColumnResizeBegin)
        OnColumnResizeBegin(this, column, width);
}

void TvmListViewEx::DoColumnResizeEnd(int column, int width)
{
    if (OnColumnResizeEnd)
        OnColumnResizeEnd(this, column, width);
}

void TvmListViewEx::DoColumnResize(int column, int width)
{
    if (OnColumnResize)
        OnColumnResize(this, column, width);
}

void TvmListViewEx::DoDividerDblClick(int column, int width)
{
    if (OnDividerDblClick)
        OnDividerDblClick(this, column, width);
}

void TvmListViewEx::DoHeaderChanged()
{
    if (OnHeaderChanged)
        OnHeaderChanged(this);
}

void TvmListViewEx::paintEvent(QPaintEvent* event)
{
    if (FHold)
        return;
    QTreeWidget::paintEvent(event);
}

void TvmListViewEx::keyPressEvent(QKeyEvent* event)
{
    const struct { QKeySequence::StandardKey key; TNotifyEvent TvmListViewEx::*handler; } keys[] = {
        {QKeySequence::Cut, &TvmListViewEx::OnCut},
        {QKeySequence::Copy, &TvmListViewEx::OnCopy},
        {QKeySequence::Paste, &TvmListViewEx::OnPaste},
    };
    for (const auto& k : keys) {
        if (event->matches(k.key)) {
            if (this->*k.handler)
                (this->*k.handler)(this);
            // The key is consumed even without a handler; otherwise the base class would do its
            // own copy to the clipboard.
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

// The section whose divider is under x, the way the header itself decides where a resize starts.
int TvmListViewEx::dividerAt(int x) const
{
    const QHeaderView* h = header();
    int visual = h->visualIndexAt(x);
    if (visual == -1)
        return -1;
    const int logical = h->logicalIndex(visual);
    const int pos = h->sectionViewportPosition(logical);
    const int grip = h->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, h);
    // With pos 100, size 80 and grip 4, x = 102 is at the left edge, x = 178 at the right edge,
    // and x = 140 at neither.
    bool atLeft = x < pos + grip;
    bool atRight = x > pos + h->sectionSize(logical) - grip;
    if (h->isRightToLeft())
        std::swap(atLeft, atRight);
    int section = -1;
    if (atLeft) {
        // The left edge belongs to the nearest visible section before this one; hidden sections
        // are stepped over, and with none visible the result stays -1.
        while (visual > 0 && section == -1) {
            int previous = h->logicalIndex(--visual);
            if (!h->isSectionHidden(previous))
                section = previous;
        }
    } else if (atRight) {
        section = logical;
    }
    // The user can drag Interactive sections alone, so other resize modes report no divider.
    if (section != -1 && h->sectionResizeMode(section) != QHeaderView::Interactive)
        return -1;
    return section;
}

bool TvmListViewEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == header()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // The filter runs before the header handles the press, so the width reported below
                // is the one before the drag.
                trackedColumn_ = dividerAt(mouse->position().toPoint().x());
                if (trackedColumn_ != -1)
                    DoColumnResizeBegin(trackedColumn_, columnWidth(trackedColumn_));
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && trackedColumn_ != -1) {
                const int column = trackedColumn_;
                // Cleared before the callback, so that a width set by the handler is not reported
                // as tracking.
                trackedColumn_ = -1;
                DoColumnResizeEnd(column, columnWidth(column));
            }
        }
    }
    return QTreeWidget::eventFilter(watched, event);
}
