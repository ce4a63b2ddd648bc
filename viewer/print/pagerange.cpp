/*
 * Turns a typed page range into spans and tests pages against them. SplitPageRange cuts the text
 * at the separators, ParsePageRange converts the items to numbers, and PageInRange parses the text
 * anew on each call, so a bad item raises even if an earlier one holds the page.
 */
#include "viewer/print/pagerange.h"

#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"

namespace {

bool isSeparator(QChar c) { return c == u',' || c == u';'; }

std::int32_t pageNumber(const QString& text, const QString& item)
{
    std::int32_t n = 0;
    if (!rtl::TryStrToInt(text.toStdString(), n))
        throw EConvertError(QStringLiteral("'%1' is not a valid page range").arg(item).toStdString());
    return n;
}

}  // namespace

int SplitPageRange(const QString& Text, QStringList& List)
{
    List.clear();
    QString rest = Text.trimmed();
    // An empty item between separators is kept, but an empty rest is dropped: "2,,5" gives three
    // items and "2," gives one.
    for (;;) {
        int sep = -1;
        for (int i = 0; i < rest.size() && sep < 0; ++i)
            if (isSeparator(rest[i]))
                sep = i;
        if (sep < 0)
            break;
        List << rest.left(sep).trimmed();
        rest = rest.mid(sep + 1).trimmed();
    }
    if (!rest.isEmpty())
        List << rest;
    return int(List.size());
}

std::vector<PageSpan> ParsePageRange(const QString& Range)
{
    std::vector<PageSpan> spans;
    if (Range.isEmpty())
        return spans;
    QStringList items;
    SplitPageRange(Range, items);
    for (const QString& item : items) {
        // The first dash splits the item, so "-5" has an empty start.
        const int dash = int(item.indexOf(u'-'));
        if (dash < 0) {
            const int n = pageNumber(item, item);
            spans.push_back({n, n});
        } else {
            // Only the first 10 characters after the dash count as the end.
            spans.push_back({pageNumber(item.left(dash), item), pageNumber(item.mid(dash + 1, 10), item)});
        }
    }
    return spans;
}

bool PageInRange(int Page, const QString& Range)
{
    // Needed because an empty range yields no spans and would otherwise match no page.
    if (Range.isEmpty())
        return true;
    for (const PageSpan& s : ParsePageRange(Range))
        if (s.first <= Page && Page <= s.last)
            return true;
    return false;
}
