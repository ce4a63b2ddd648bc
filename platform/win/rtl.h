#pragma once
// The number rules every component shares: rounding, checked conversions, MulDiv, strict
// integer text. One place, so no component rounds or converts on its own.
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Halves to even, as the system's Round does. Out of the Int64 range: ERangeError.
std::int64_t Round(double value);
// Round, then check the result fits an Integer (32-bit).
std::int32_t RoundToInt(double value);
// Truncation towards zero with the same range check.
std::int32_t TruncToInt(double value);
// A 64-bit value into an Integer, or ERangeError.
std::int32_t CheckedInt(std::int64_t value);

// a * b / c with a 64-bit product, rounded halves away from zero; -1 when c is 0.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// Strict decimal text: optional sign, digits, nothing else (no blanks); EConvertError otherwise,
// with the system's message "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, std::int32_t& out);
std::string IntToStr(std::int64_t value);

}  // namespace rtl
