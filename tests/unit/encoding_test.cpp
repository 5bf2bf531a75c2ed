/*
 * Holds two tables still, from character set name to encoding and from encoding to the name given
 * to iconv, with no locale set or text converted.
 */
#include "console/encoding.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Encoding, FollowsTheLocalesCharacterSet)
{
    struct Case {
        const char* codeset;
        Encoding expected;
    };
    // Rows differ in case and separators, so a match on one exact spelling would fail. The last
    // one ends in a known name and still expects UTF-8.
    const Case cases[] = {
        {"UTF-8", Encoding::utf8},
        {"utf8", Encoding::utf8},
        {"SHIFT_JIS", Encoding::shift_jis},
        {"Shift-JIS", Encoding::shift_jis},
        {"SJIS", Encoding::shift_jis},
        {"CP932", Encoding::shift_jis},
        {"WINDOWS-31J", Encoding::shift_jis},
        {"EUC-JP", Encoding::euc_jp},
        {"eucJP", Encoding::euc_jp},
        {"EUC-JP-MS", Encoding::euc_jp},
        // Character sets that cannot show Japanese get UTF-8.
        {"ANSI_X3.4-1968", Encoding::utf8},
        {"ISO-8859-1", Encoding::utf8},
        {"", Encoding::utf8},
        {"A-NAME-FAR-LONGER-THAN-ANY-CHARACTER-SET-HAS-SJIS", Encoding::utf8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(encoding_for_codeset(c.codeset), c.expected) << c.codeset;
}

TEST(Encoding, OnlyTheJapaneseEncodingsAreConverted)
{
    // A null name stands for no conversion, so this compares the pointer itself.
    EXPECT_EQ(iconv_name(Encoding::utf8), nullptr);
    EXPECT_STREQ(iconv_name(Encoding::shift_jis), "CP932");
    EXPECT_STREQ(iconv_name(Encoding::euc_jp), "EUC-JP");
}

} // namespace
