#pragma once
// Page ranges as users type them: "3", "2-4", items separated by "," or ";". Pages count from 1;
// an empty range is every page.
#include <QString>
#include <QStringList>

#include <vector>

// Clears the list and fills it with the trimmed items (an item may be empty); returns their number.
int SplitPageRange(const QString& Text, QStringList& List);

struct PageSpan {
    int first = 0;
    int last = 0;
};

// The spans of a range; EConvertError naming the item for one that is no page number or span
// ("x", "3-", "2 - 4", an empty item). A span with its end after the start is empty, no error.
std::vector<PageSpan> ParsePageRange(const QString& Range);

// Whether the page is in the range; an invalid range raises as ParsePageRange does.
bool PageInRange(int Page, const QString& Range);
