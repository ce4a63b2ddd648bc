/*
 * Checks how a page range is split into items and whether a page falls in it. SplitPageRange only
 * cuts and trims, keeping inner blanks and empty middle items; ParsePageRange is the one that
 * raises on them.
 */
#include <gtest/gtest.h>

#include "platform/win/exceptions.h"
#include "viewer/print/pagerange.h"

namespace {

TEST(SplitPageRange, CommaAndSemicolonSeparateAlike)
{
    struct {
        const char* text;
        QStringList items;
    } cases[] = {
        {"", {}},
        {"  7 ", {"7"}},
        {"1,3;5", {"1", "3", "5"}},
        {"1;3;5", {"1", "3", "5"}},
        {" 1 , 2-4 ;", {"1", "2-4"}},
        {"1,,2", {"1", "", "2"}},
        {"2 - 4", {"2 - 4"}},
    };
    for (const auto& c : cases) {
        // The stale entry shows that the list is replaced, not appended to.
        QStringList list{"stale"};
        EXPECT_EQ(SplitPageRange(c.text, list), c.items.size()) << c.text;
        EXPECT_EQ(list, c.items) << c.text;
    }
}

TEST(PageInRange, Table)
{
    struct {
        const char* range;
        std::vector<int> in;    // of pages 1 to 6
    } cases[] = {
        {"", {1, 2, 3, 4, 5, 6}},
        {"3", {3}},
        {"2-4", {2, 3, 4}},
        {"4-2", {}},
        {"1,5-6", {1, 5, 6}},
        {"6;1", {1, 6}},
        // Only 10 characters after the dash count: "00000000033" is read as 0000000003.
        {"1-00000000033", {1, 2, 3}},
    };
    // A backward span such as 4-2 is valid but holds no page, whereas an empty range holds them
    // all.
    for (const auto& c : cases)
        for (int page = 1; page <= 6; ++page)
            EXPECT_EQ(PageInRange(page, c.range), std::count(c.in.begin(), c.in.end(), page) == 1)
                << c.range << " page " << page;
}

TEST(PageInRange, InvalidRangesRaise)
{
    for (const char* bad : {"x", "2 - 4", "3-", "-5", "1,,2", "1, x", "2-y", "1.5"})
        EXPECT_THROW(ParsePageRange(bad), EConvertError) << bad;
}

}  // namespace
