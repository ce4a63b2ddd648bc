#include "platform/win/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePages, DecodeTable)
{
    const struct {
        std::string_view bytes;
        unsigned codePage;
        std::u16string text;
    } cases[] = {
        {"caf\xe9 \x80", 1252, u"caf\u00e9 \u20ac"},
        {"\xcf\xf0\xe8", 1251, u"\u041f\u0440\u0438"},
        {"\x93\xfa\x96\x7b", 932, u"\u65e5\u672c"},
        {"a\x93", 932, u"a\uFFFD"},              // a lead byte without its second byte
        {"\x81\x7f" "b", 932, u"\uFFFD\u007fb"},  // a pair the code page does not map
        {"caf\xe9", 4711, u"caf\u00e9"},          // unknown code pages read as Windows-1252
        {"", 1252, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::DecodeCodePage(c.bytes, c.codePage), c.text) << c.codePage;
}

TEST(CodePages, CharsetsGiveTheirCodePage)
{
    EXPECT_EQ(win::CodePageOfCharset(0), 1252u);
    EXPECT_EQ(win::CodePageOfCharset(128), 932u);
    EXPECT_EQ(win::CodePageOfCharset(204), 1251u);
    EXPECT_EQ(win::CodePageOfCharset(238), 1250u);
    EXPECT_EQ(win::CodePageOfCharset(2), 0u);   // symbol fonts have no code page
    EXPECT_EQ(win::CodePageOfCharset(1), 0u);
}

}  // namespace
