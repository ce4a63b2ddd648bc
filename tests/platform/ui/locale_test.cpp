/*
 * Converts numbers to text and back under the user locale. setUserLocale changes state that the
 * conversion functions share and that lasts until the next call, so each test sets a locale before
 * it converts.
 */
#include "platform/ui/locale.h"
#include "platform/win/exceptions.h"

#include <gtest/gtest.h>

TEST(UserLocale, FloatTextFollowsTheUserSeparatorWithoutGroups)
{
    ui::setUserLocale(QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(ui::FloatToStr(1234567.25), "1234567,25");
    EXPECT_EQ(ui::FloatToStrF(1234.5, 2), "1234,50");
    EXPECT_DOUBLE_EQ(ui::StrToFloat("2,5"), 2.5);
    // The Swedish separator is the comma, so a point is refused.
    EXPECT_THROW(ui::StrToFloat("2.5"), EConvertError);

    ui::setUserLocale(QLocale::c());
    // 1e20 and 1e-5 take an exponent while 0.0001 does not; a third stops at 15 significant
    // digits.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"}, {0.1, "0.1"}, {1e20, "1E20"}, {1e-5, "1E-5"}, {0.0001, "0.0001"}, {-3, "-3"}, {1.0 / 3, "0.333333333333333"}};
    for (auto [v, text] : cases)
        EXPECT_EQ(ui::FloatToStr(v), text);
    EXPECT_THROW(ui::StrToFloat("abc"), EConvertError);
    // A group separator is refused on input, not skipped.
    EXPECT_THROW(ui::StrToFloat("1,500"), EConvertError);
    EXPECT_THROW(ui::StrToFloat(""), EConvertError);
}

TEST(UserLocale, FixedDecimalsRoundHalvesToEven)
{
    ui::setUserLocale(QLocale::c());
    // 0.125 and 0.375 are exact in binary, so they are true halves: the first stays at the even 2,
    // the second goes up to the even 8.
    const struct { double value; int decimals; const char* text; } cases[] = {
        {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {-0.125, 2, "-0.12"},
        {1.005, 2, "1.00"},   // 1.00499999... in binary
        {0.126, 2, "0.13"}, {1234567.891, 1, "1234567.9"}, {7, 3, "7.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::FloatToStrF(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
    ui::setUserLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ui::FloatToStrF(0.125, 2), "0,12");
    EXPECT_EQ(ui::FloatToStrF(1234.5, 2), "1234,50");
}
