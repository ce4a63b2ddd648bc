#pragma once
// A report-style list view with column-header events (resize begin, tracking, end, divider
// double-click, header changed) and clipboard events for the standard cut, copy and paste keys.
// Columns cannot be reordered by dragging.
#include "platform/ui/events.h"

#include <QTreeWidget>

#include <functional>

using TLVColumnResizeEvent = std::function<void(QObject* Sender, int columnindex, int columnwidth)>;

enum TSortOrder { TS_NONE, TS_ASCENDING, TS_DESCENDING };

class TvmListViewEx : public QTreeWidget {
    Q_OBJECT
public:
    explicit TvmListViewEx(QWidget* owner = nullptr);

    TNotifyEvent OnCopy;
    TNotifyEvent OnCut;
    TNotifyEvent OnPaste;
    TLVColumnResizeEvent OnColumnResizeBegin;
    TLVColumnResizeEvent OnColumnResizeEnd;
    TLVColumnResizeEvent OnColumnResize;
    TLVColumnResizeEvent OnDividerDblClick;
    TNotifyEvent OnHeaderChanged;

    // While set, the list is not painted (for many changes in a row).
    bool Hold() const { return FHold; }
    void SetHold(bool hold);
    // The in-place editor while an item is edited, else nullptr.
    QWidget* EditControlHandle() const;
    bool SortDescending() const { return FSortOrder == TS_DESCENDING; }
    int SortColumn() const { return FSortColumn; }
    void SetSortColumn(int column);
    TSortOrder SortOrder() const { return FSortOrder; }
    void SetSortOrder(TSortOrder order);

    // The first column with exactly this caption (case counts), or -1.
    int ColumnIndexOf(const QString& caption) const;
    // The caption of the column; "" for an index that has no column.
    QString ColumnTag(int colIndex) const;

protected:
    virtual void DoColumnResizeBegin(int column, int width);
    virtual void DoColumnResizeEnd(int column, int width);
    virtual void DoColumnResize(int column, int width);
    virtual void DoDividerDblClick(int column, int width);
    virtual void DoHeaderChanged();

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int dividerAt(int x) const;
    void applySort();

    int FSortColumn = 0;
    TSortOrder FSortOrder = TS_ASCENDING;
    bool FHold = false;
    int trackedColumn_ = -1;   // the column whose divider the mouse holds
};
