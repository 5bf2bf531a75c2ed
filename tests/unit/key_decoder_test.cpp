#include "console/key_decoder.hpp"
#include "tests/unit/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KeyBytesCase {
    std::string bytes;
    std::size_t consumed;
    int result;    // what wait_key returns
    int held_back; // what the next wait_key returns at once
};

class TerminalKey : public testing::TestWithParam<KeyBytesCase> {};

// Each case is everything the terminal sent: nothing more is coming.
TEST_P(TerminalKey, GivesItsCode)
{
    const KeyBytesCase& c = GetParam();
    const DecodedKey decoded = decode_terminal_key(as_bytes(c.bytes), false, Encoding::utf8);
    ASSERT_EQ(decoded.status, DecodedKey::key);
    EXPECT_EQ(decoded.consumed, c.consumed);
    const KeyOutcome outcome = resolve_key_press(decoded.press);
    ASSERT_TRUE(outcome.ends_pause);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.held_back, c.held_back);
}

constexpr int none = nothing_held_back;

INSTANTIATE_TEST_SUITE_P(
    Sequences, TerminalKey,
    testing::Values(
        // Characters, including the control keys that are keys during a pause.
        KeyBytesCase{"a", 1, 'a', none}, KeyBytesCase{"\r", 1, 13, none},
        KeyBytesCase{"\x03", 1, 3, none}, KeyBytesCase{"\x1a", 1, 26, none},
        KeyBytesCase{"\x1c", 1, 28, none},
        // DEL is the usual terminal's Backspace, which gives 8 as on the console.
        KeyBytesCase{"\x7f", 1, 8, none}, KeyBytesCase{"\x1b", 1, 27, none},
        // A multi-byte character is one key, its first byte as a signed byte.
        KeyBytesCase{"\xc3\xa9", 2, -61, none}, KeyBytesCase{"\xe3\x81\x82", 3, -29, none},
        KeyBytesCase{"\xf0\x9f\x98\x80", 4, -16, none}, KeyBytesCase{"\xff", 1, -1, none},
        KeyBytesCase{"\xe3"
                     "a",
                     1, -29, none},
        // Ctrl+Space sends NUL.
        KeyBytesCase{std::string(1, '\0'), 1, 0, 3},
        // Cursor and editing keys, normal and application mode.
        KeyBytesCase{"\x1b[A", 3, 0, 72}, KeyBytesCase{"\x1bOA", 3, 0, 72},
        KeyBytesCase{"\x1b[B", 3, 0, 80}, KeyBytesCase{"\x1b[D", 3, 0, 75},
        KeyBytesCase{"\x1b[H", 3, 0, 71}, KeyBytesCase{"\x1b[1~", 4, 0, 71},
        KeyBytesCase{"\x1b[F", 3, 0, 79}, KeyBytesCase{"\x1b[2~", 4, 0, 82},
        KeyBytesCase{"\x1b[3~", 4, 0, 83}, KeyBytesCase{"\x1b[5~", 4, 0, 73},
        KeyBytesCase{"\x1b[6~", 4, 0, 81}, KeyBytesCase{"\x1b[E", 3, 53, none},
        // Function keys in their xterm, vt220 and Linux console forms.
        KeyBytesCase{"\x1bOP", 3, 0, 59}, KeyBytesCase{"\x1b[11~", 5, 0, 59},
        KeyBytesCase{"\x1b[[A", 4, 0, 59}, KeyBytesCase{"\x1b[[E", 4, 0, 63},
        KeyBytesCase{"\x1bOS", 3, 0, 62}, KeyBytesCase{"\x1b[15~", 5, 0, 63},
        KeyBytesCase{"\x1b[21~", 5, 0, 68}, KeyBytesCase{"\x1b[24~", 5, 0, 134},
        // Modifier parameters: 2 Shift, 3 Alt, 5 Ctrl and their sums.
        KeyBytesCase{"\x1b[1;5A", 6, 0, 141}, KeyBytesCase{"\x1b[1;3A", 6, 0, 152},
        KeyBytesCase{"\x1b[1;2P", 6, 0, 84}, KeyBytesCase{"\x1b[1;5P", 6, 0, 94},
        KeyBytesCase{"\x1b[1;7A", 6, 0, 152}, KeyBytesCase{"\x1b[3;5~", 6, 0, 147},
        KeyBytesCase{"\x1b[24;2~", 7, 0, 136}, KeyBytesCase{"\x1bO5P", 4, 0, 94},
        KeyBytesCase{"\x1b[Z", 3, 0, 15},
        // 9 and above add xterm's Meta, which counts as Alt.
        KeyBytesCase{"\x1b[1;9A", 6, 0, 152}, KeyBytesCase{"\x1b[1;10A", 7, 0, 152},
        KeyBytesCase{"\x1b[1;13P", 7, 0, 104}, KeyBytesCase{"\x1b[3;16~", 7, 0, 163},
        // Keypad in application mode.
        KeyBytesCase{"\x1bOp", 3, '0', none}, KeyBytesCase{"\x1bOM", 3, 13, none},
        // Esc and a character: that key with Alt.
        KeyBytesCase{"\x1b"
                     "a",
                     2, 0, 30},
        KeyBytesCase{"\x1b"
                     "A",
                     2, 0, 30},
        KeyBytesCase{"\x1b ", 2, 32, none},
        KeyBytesCase{"\x1b"
                     "1",
                     2, 0, 120},
        KeyBytesCase{"\x1b!", 2, 0, 120}, KeyBytesCase{"\x1b\x7f", 2, 0, 14},
        KeyBytesCase{"\x1b\r", 2, 0, 166}, KeyBytesCase{"\x1b\t", 2, 0, 165},
        KeyBytesCase{"\x1b\x1b", 2, 0, 1}, KeyBytesCase{"\x1b/", 2, 0, 53},
        KeyBytesCase{"\x1b\x01", 2, 0, 30}, KeyBytesCase{"\x1b\xc3\xa9", 3, -61, none},
        // Esc [ or Esc O with nothing after: Alt+[ and Alt+O.
        KeyBytesCase{"\x1b[", 2, 0, 26}, KeyBytesCase{"\x1bO", 2, 0, 24},
        // Only the first key counts; the rest is the next key's.
        KeyBytesCase{"\x1b[Ax", 3, 0, 72}, KeyBytesCase{"ab", 1, 'a', none}));

struct SkippedCase {
    std::string bytes;
    std::size_t consumed;
};

class UnknownSequence : public testing::TestWithParam<SkippedCase> {};

TEST_P(UnknownSequence, IsConsumedWholeAndSkipped)
{
    const SkippedCase& c = GetParam();
    const DecodedKey decoded = decode_terminal_key(as_bytes(c.bytes), false, Encoding::utf8);
    EXPECT_EQ(decoded.status, DecodedKey::skip);
    EXPECT_EQ(decoded.consumed, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(Sequences, UnknownSequence,
                         testing::Values(SkippedCase{"\x1b[200~", 6},
                                         SkippedCase{"\x1b[<0;12;5M", 10},
                                         SkippedCase{"\x1b[12;40R", 8},
                                         SkippedCase{"\x1b[?1;2c", 7}, SkippedCase{"\x1b[?11u", 6},
                                         SkippedCase{"\x1b[99~", 5}, SkippedCase{"\x1b[1;5", 5},
                                         SkippedCase{"\x1b[[Z", 4}));

// Keys a pause must go on through: Alt (or Meta) with a keypad digit.
TEST(TerminalKey, IgnoredCombinationsDoNotEndAPause)
{
    for (const std::string bytes : {"\x1b[1;3E", "\x1b[1;9E", "\x1b[1;12E", "\x1bO9u", "\x1bO3p"}) {
        const DecodedKey decoded = decode_terminal_key(as_bytes(bytes), false, Encoding::utf8);
        ASSERT_EQ(decoded.status, DecodedKey::key) << testing::PrintToString(bytes);
        EXPECT_EQ(decoded.consumed, bytes.size()) << testing::PrintToString(bytes);
        EXPECT_FALSE(resolve_key_press(decoded.press).ends_pause) << testing::PrintToString(bytes);
    }
}

TEST(TerminalKey, APrefixAsksForMoreWhileMoreMayCome)
{
    for (const std::string prefix : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\x1b[[", "\xe3\x81"}) {
        const DecodedKey decoded = decode_terminal_key(as_bytes(prefix), true, Encoding::utf8);
        EXPECT_EQ(decoded.status, DecodedKey::need_more) << testing::PrintToString(prefix);
    }
    const std::string complete = "\x1b[A";
    EXPECT_EQ(decode_terminal_key(as_bytes(complete), true, Encoding::utf8).status,
              DecodedKey::key);
}

TEST(TerminalKey, AnEndlessSequenceIsCutAtTheLimit)
{
    const std::string endless = "\x1b[" + std::string(max_key_sequence - 2, '1');
    const DecodedKey decoded = decode_terminal_key(as_bytes(endless), true, Encoding::utf8);
    EXPECT_EQ(decoded.status, DecodedKey::skip);
    EXPECT_EQ(decoded.consumed, max_key_sequence);
}

TEST(TerminalKey, CharacterLengthFollowsTheTerminalsEncoding)
{
    struct Case {
        Encoding encoding;
        std::string bytes;
        std::size_t consumed;
    };
    // A character cut short would leave its last bytes to answer the next
    // menu, so every edge of the lead and trail byte ranges has a row, with
    // the byte just outside next to it.
    const Case cases[] = {
        {Encoding::utf8, "\xc2\xa9", 2},         // ©, the first two-byte lead
        {Encoding::utf8, "\xc1\xbf", 1},         // never a lead
        {Encoding::utf8, "\xdf\xbf", 2},         // U+07FF, the last two-byte lead
        {Encoding::utf8, "\xe0\xa4\x85", 3},     // अ, the first three-byte lead
        {Encoding::utf8, "\xef\xbc\x91", 3},     // full-width １, the last one
        {Encoding::utf8, "\xef\xbf\xbd", 3},     // U+FFFD, trail bytes up to 0xBF
        {Encoding::utf8, "\xe3\x80\x8c", 3},     // 「, a trail byte of 0x80
        {Encoding::utf8, "\xf0\x90\x80\x80", 4}, // the first four-byte lead
        {Encoding::utf8, "\xf4\x8f\xbf\xbf", 4}, // the last one
        {Encoding::utf8, "\xf5\x80", 1},         // never a lead
        {Encoding::shift_jis, "\x82\xa0", 2},    // あ
        {Encoding::shift_jis, "\xb1", 1},        // half-width ｱ
        {Encoding::shift_jis, "\x80\x61", 1},    // not a lead
        {Encoding::shift_jis, "\x81\x40", 2},    // full-width space: first lead, first trail
        {Encoding::shift_jis, "\x9f\xfc", 2},    // last lead of the first range, last trail
        {Encoding::shift_jis, "\xa0\x61", 1},    // not a lead
        {Encoding::shift_jis, "\xdf\x61", 1},    // half-width ﾟ
        {Encoding::shift_jis, "\xe0\x40", 2},    // first lead of the second range
        {Encoding::shift_jis, "\xfc\x4b", 2},    // its last lead
        {Encoding::shift_jis, "\x81\x7f", 1},    // DEL is never a trail byte
        {Encoding::euc_jp, "\xa4\xa2", 2},       // あ
        {Encoding::euc_jp, "\xa1\xa1", 2},       // full-width space: first lead and trail
        {Encoding::euc_jp, "\xfe\xfe", 2},       // last lead and trail
        {Encoding::euc_jp, "\xa0\x61", 1},       // not a lead
        {Encoding::euc_jp, "\x8e\xb1", 2},       // half-width ｱ
        {Encoding::euc_jp, "\x8f\xb0\xa1", 3},
    };
    for (const Case& c : cases) {
        const DecodedKey decoded = decode_terminal_key(as_bytes(c.bytes), false, c.encoding);
        EXPECT_EQ(decoded.status, DecodedKey::key);
        EXPECT_EQ(decoded.consumed, c.consumed) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.press.character, static_cast<unsigned char>(c.bytes[0]));
    }
}

} // namespace
