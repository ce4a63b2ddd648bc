#pragma once
// GUIDs and their registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace com {

// The braced form only, hex digits of either case; nullopt for anything else.
constexpr std::optional<GUID> GuidFromString(std::string_view s) noexcept
{
    if (s.size() != 38 || s.front() != '{' || s.back() != '}')
        return std::nullopt;
    std::uint8_t bytes[16] = {};
    std::size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (s[pos] != '-')
                return std::nullopt;
            ++pos;
        }
        int value = 0;
        for (int k = 0; k < 2; ++k, ++pos) {
            char c = s[pos];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    GUID g;
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

// For the identities written in the code: a malformed literal does not compile.
consteval GUID MakeGuid(std::string_view s)
{
    auto g = GuidFromString(s);
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

// Upper case, braced, as the registry holds it.
std::string GuidToString(const GUID& g);

}  // namespace com
