#include "console/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shift_jis.hpp"
#include "story/texts.hpp"

namespace {

TEST(ConsoleUtf16, CharactersLineFeedsBellsAndBadBytes)
{
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"($$)\n // \a", u"($$)\r\n // \a"},
        {"\n\n", u"\r\n\r\n"},
        {"\r\n", u"\r\r\n"}, // a carriage return of the text's own is kept
        {"変な生物", u"\u5909\u306A\u751F\u7269"},
        {"／■＼？・", u"\uFF0F\u25A0\uFF3C\uFF1F\u30FB"},
        {"\u00e9", u"\u00E9"},
        {"\U00020BB7", u"\xD842\xDFB7"}, // beyond 16 bits: a surrogate pair
        // Bytes that are no UTF-8 character each become U+FFFD; what
        // follows them is read afresh.
        {"\xff"
         "A",
         u"\uFFFDA"},
        {"\xe5\x89"
         "A",
         u"\uFFFD\uFFFDA"},
        {"\xe5\x89", u"\uFFFD\uFFFD"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                     // overlong "/"
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},           // a surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(console_utf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
}

// Against the platform's own converter: every text, line feeds made CR LF.
TEST(ConsoleUtf16, EveryTextAsThePlatformConvertsIt)
{
    const Text texts[] = {TEXT_OPENING,         TEXT_ENCOUNTER,     TEXT_FIRST_MENU, TEXT_KEEP,
                          TEXT_FOOD_MENU,       TEXT_ATE_WELL,      TEXT_CLEAR,      TEXT_YUCK,
                          TEXT_DISPOSAL_PROMPT, TEXT_DISPOSAL_MENU, TEXT_BURN,       TEXT_WRAP,
                          TEXT_CREATURE_GONE,   TEXT_THE_END};
    for (const Text text : texts) {
        std::string with_crlf;
        for (const char c : text)
            with_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(console_utf16(text), to_utf16(with_crlf)) << text;
    }
}

} // namespace
