#pragma once
// Text in the system's code pages (Windows-1252, Shift-JIS, ...): what RTF, shell links and other
// files written on the system's own platform store as 8-bit text.
#include <string>
#include <string_view>

namespace win {

// The bytes as UTF-16. A byte sequence the code page cannot map gives U+FFFD and reading goes on;
// an unknown code page is read as Windows-1252.
std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage);

// The code page of a font character set number (0 ANSI, 128 Shift-JIS, 204 Cyrillic, ...); 0 for
// the default set (1), the symbol set (2) and numbers without a code page of their own.
unsigned CodePageOfCharset(int charset);

}  // namespace win
