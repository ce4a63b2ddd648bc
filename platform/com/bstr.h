#pragma once
// BSTR: UTF-16 text with its length in front, allocated and freed by the run time only.
// The "ANSI code page" of this system is UTF-8.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// nullptr when out of memory.
BSTR SysAllocString(const OLECHAR* text);
// Copies len characters (NULs included), or zero-fills them when text is null.
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t len);
void SysFreeString(BSTR s);   // null is allowed
std::uint32_t SysStringLen(BSTR s);   // 0 for null

namespace com {

struct BstrDeleter {
    void operator()(BSTR s) const noexcept { SysFreeString(s); }
};
using UniqueBstr = std::unique_ptr<OLECHAR, BstrDeleter>;

// The characters of a BSTR (empty for null).
inline std::u16string_view BstrView(BSTR s) noexcept
{
    return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view();
}

// Strict conversions: malformed input (overlong forms, encoded surrogates, unpaired surrogates,
// code points above U+10FFFF) gives nullopt rather than a guess.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

}  // namespace com
