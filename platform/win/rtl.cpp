/*
 * Numbers and decimal text become integers here with a range check instead of silent wrapping.
 * RoundToInt passes through Round and then CheckedInt, and StrToInt is TryStrToInt with failure
 * turned into an exception. MulDiv and TryStrToInt report failure through their result instead of
 * throwing.
 */
#include "platform/win/rtl.h"

#include "platform/win/exceptions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace rtl {

std::int64_t Round(double value)
{
    double r = std::nearbyint(value);  // default rounding mode: halves to even
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw ERangeError("Range check error");
    return static_cast<std::int64_t>(r);
}

std::int32_t CheckedInt(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ERangeError("Range check error");
    return static_cast<std::int32_t>(value);
}

std::int32_t RoundToInt(double value)
{
    return CheckedInt(Round(value));
}

std::int32_t TruncToInt(double value)
{
    double t = std::trunc(value);
    // Tested after truncation, so 2147483647.9 passes as 2147483647. A NaN fails both comparisons
    // and therefore throws, as it does in Round.
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        throw ERangeError("Range check error");
    return static_cast<std::int32_t>(t);
}

std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c)
{
    if (c == 0)
        return -1;
    std::int64_t p = static_cast<std::int64_t>(a) * b;
    std::int64_t q = p / c;
    // The direction comes from p and c because q may be 0: 1 * 1 / 2 goes from 0 to 1, and -7 * 1
    // / 2 from -3 to -4.
    std::int64_t rem = p % c;
    // Away from zero when the remainder is at least half the divisor.
    if (rem != 0 && 2 * (rem < 0 ? -rem : rem) >= (c < 0 ? -static_cast<std::int64_t>(c) : c))
        q += ((p < 0) != (c < 0)) ? -1 : 1;
    if (q < std::numeric_limits<std::int32_t>::min() || q > std::numeric_limits<std::int32_t>::max())
        return -1;
    return static_cast<std::int32_t>(q);
}

bool TryStrToInt(std::string_view text, std::int32_t& out)
{
    if (text.empty())
        return false;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return false;
    std::int64_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
        // 2147483648 is let through for "-2147483648"; without the minus the later test rejects
        // it. Stopping here also keeps a long run of digits from overflowing value.
        if (value > 2147483648LL)
            return false;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t v = 0;
    if (!TryStrToInt(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

std::string IntToStr(std::int64_t value)
{
    return std::to_string(value);
}

}  // namespace rtl
