/*
 * Pins down the numeric helpers where rounding rules or integer limits matter. Round and MulDiv
 * treat halves differently, so one cannot stand in for the other. Out-of-range numbers raise
 * ERangeError, and malformed text raises EConvertError.
 */
#include "platform/win/exceptions.h"
#include "platform/win/rtl.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Rtl, RoundIsHalvesToEvenAndRangeChecked)
{
    const std::pair<double, std::int64_t> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.6, 3}};
    for (auto [in, out] : cases)
        EXPECT_EQ(rtl::Round(in), out) << in;
    EXPECT_THROW(rtl::RoundToInt(3e9), ERangeError);
    EXPECT_THROW(rtl::Round(1e300), ERangeError);
    EXPECT_THROW(rtl::Round(std::nan("")), ERangeError);
    // This is one below the smallest 32-bit integer, so dropping the fraction cannot bring it into
    // range.
    EXPECT_THROW(rtl::TruncToInt(-2147483649.0), ERangeError);
    EXPECT_EQ(rtl::TruncToInt(-2.9), -2);
}

TEST(Rtl, MulDivRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(rtl::MulDiv(3, 1, 2), 2);
    EXPECT_EQ(rtl::MulDiv(-3, 1, 2), -2);
    EXPECT_EQ(rtl::MulDiv(5, 1, 4), 1);
    // The product, 10000000000, does not fit in 32 bits and needs a wider intermediate.
    EXPECT_EQ(rtl::MulDiv(100000, 100000, 1000), 10000000);
    EXPECT_EQ(rtl::MulDiv(1, 2, 0), -1);
    // 21 / -2 is -10.5, which moves away from zero to -11. A zero divisor gives -1 instead of an
    // exception.
    EXPECT_EQ(rtl::MulDiv(7, 3, -2), -11);
}

TEST(Rtl, StrToIntIsStrictDecimal)
{
    EXPECT_EQ(rtl::StrToInt("12"), 12);
    EXPECT_EQ(rtl::StrToInt("-2147483648"), -2147483648LL);
    EXPECT_EQ(rtl::StrToInt("+7"), 7);
    for (const char* bad : {"", " 1", "1 ", "0x10", "1.0", "2147483648", "-", "12a"})
        EXPECT_THROW(rtl::StrToInt(bad), EConvertError) << bad;
    try {
        rtl::StrToInt("abc");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
        EXPECT_STREQ(e.className(), "EConvertError");
    }
}
