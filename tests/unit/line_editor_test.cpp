// The number entry's own line editing, used while the terminal may still
// send an answer: what the line becomes and what the terminal shows.

#include "console/line_editor.hpp"
#include "tests/unit/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// What one run of keys leaves behind. The status stays at editing when the keys run out before a
// line end or an end of input.
struct Typed {
    std::string line;
    std::string echo;
    LineStatus status = LineStatus::editing;
};

// Types `keys`, cut into keys as the decoder cuts them, the first
// `unshown` bytes as typed before the entry began; stops at a line's end.
Typed type_keys(const std::string& keys, std::size_t unshown = 0,
                const LineEditing& editing = LineEditing{}, Encoding encoding = Encoding::utf8)
{
    TerminalKeys terminal;
    // The decoder and the editor are given the same terminal, so both read a multi-byte character
    // in the same encoding.
    terminal.encoding = encoding;
    LineEditor editor;
    Typed typed;
    std::size_t at = 0;
    while (at < keys.size() && typed.status == LineStatus::editing) {
        const std::span<const unsigned char> rest = as_bytes(keys).subspan(at);
        const DecodedKey decoded = decode_terminal_key(rest, false, terminal);
        // A decoder that consumes nothing would leave the loop on the same byte for good, so at
        // least one byte is always passed on.
        const std::size_t length = std::max<std::size_t>(decoded.consumed, 1);
        std::array<unsigned char, max_echo> echo{};
        std::size_t echo_size = 0;
        // A key is shown once its last byte lies past the unshown ones. With unshown at 1, the key
        // at byte 0 gives 1 > 1 and stays hidden, and the next one-byte key gives 2 > 1 and shows.
        typed.status = edit_line(editor, rest.first(length), at + length > unshown, terminal,
                                 editing, echo, echo_size);
        typed.echo.append(echo.begin(), echo.begin() + static_cast<std::ptrdiff_t>(echo_size));
        at += length;
    }
    std::array<unsigned char, max_line_length> line{};
    const std::size_t size = take_line(editor, line);
    typed.line.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(size));
    return typed;
}

TEST(LineEditor, KeysEditTheLineAsTheTerminalWould)
{
    struct Case {
        const char* what;
        std::string keys;
        std::string line;
        std::string echo;
    };
    // Some literals are cut in two after \x7f or \x15 because a hex escape takes in every hex
    // digit after it: "\x7f2" would be one escape. In the echoes "\b \b" steps back, blanks one
    // column and steps back again. A tab needs only the steps back: after "1" it runs from column
    // 1 to 8, hence seven \b.
    const Case cases[] = {
        {"a line", "12\n", "12\n", "12\n"},
        {"Enter as a carriage return", "2\r", "2\n", "2\n"},
        {"Backspace",
         "3\x7f"
         "2\n",
         "2\n", "3\b \b2\n"},
        {"Backspace on an empty line",
         "\x7f\x7f"
         "1\n",
         "1\n", "1\n"},
        {"Ctrl+U takes back the line",
         "12\x15"
         "3\n",
         "3\n", "12\b \b\b \b3\n"},
        {"Ctrl+W the last word and the blanks after it", "1 23 \x17\n", "1 \n",
         "1 23 \b \b\b \b\b \b\n"},
        {"a control character shows as ^X and goes as two columns", "\x01\x7f\n", "\n",
         "^A\b \b\b \b\n"},
        {"a wide character goes as two columns", "\xe3\x81\x82\x7f\n", "\n",
         "\xe3\x81\x82\b \b\b \b\n"},
        {"a tab goes back to where it started", "1\t\x7f\n", "1\n", "1\t\b\b\b\b\b\b\b\n"},
        {"Ctrl+V shows a caret, then types the next key as it is", "\x16\x15\n", "\x15\n",
         "^\b^U\n"},
        {"Ctrl+W stops where a word of letters, digits and _ starts", "a_1+2\x17\x17\n", "\n",
         "a_1+2\b \b\b \b\b \b\b \b\b \b\n"},
        {"kitty's reports type their characters", "\x1b[50u\x1b[127u\x1b[49u\x1b[13u", "1\n",
         "2\b \b1\n"},
        {"a release types nothing", "\x1b[50;1:3u1\n", "1\n", "1\n"},
        {"a cursor key types itself", "\x1b[A\n", "\x1b[A\n", "^[[A\n"},
        {"Ctrl+D hands over what there is", "5\x04", "5", "5"},
    };
    for (const Case& c : cases) {
        const Typed typed = type_keys(c.keys);
        EXPECT_EQ(typed.line, c.line) << c.what;
        EXPECT_EQ(typed.echo, c.echo) << c.what;
        // Ctrl+D after "5" also gives ended, although that line carries no line feed; input_ended
        // is kept for an empty line.
        EXPECT_EQ(typed.status, LineStatus::ended) << c.what;
    }
}

TEST(LineEditor, CtrlDOnAnEmptyLineEndsTheInput)
{
    EXPECT_EQ(type_keys("\x04").status, LineStatus::input_ended);
    // A line emptied by Backspace counts as empty just as one never typed into.
    EXPECT_EQ(type_keys("1\x7f\x04").status, LineStatus::input_ended);
}

// Typed before the entry, while echo was off: it was never shown, so taking
// it back shows nothing either.
TEST(LineEditor, KeysTypedAheadStayUnshown)
{
    // Only the "2" was typed ahead. The first Backspace is itself a shown key, yet it must print
    // nothing, since no column was drawn for the "2"; the second finds the line already empty.
    const Typed typed = type_keys("2\x7f\x7f"
                                  "1\n",
                                  1);
    EXPECT_EQ(typed.line, "1\n");
    EXPECT_EQ(typed.echo, "1\n");
}

TEST(LineEditor, TheModeDecidesWhatShowsAndWhichKeysEdit)
{
    LineEditing quiet;
    quiet.echo = false;
    // Without echo the keys still edit: Backspace takes the 2 out of the line while nothing at all
    // is printed.
    EXPECT_EQ(type_keys("12\x7f\n", 0, quiet).echo, "");
    EXPECT_EQ(type_keys("12\x7f\n", 0, quiet).line, "1\n");

    LineEditing plain;
    plain.echo_control = false;
    plain.kill = 0; // switched off: Ctrl+U is a character
    const Typed typed = type_keys("\x15"
                                  "1\n",
                                  0, plain);
    EXPECT_EQ(typed.line, "\x15"
                          "1\n");
    // With echo_control off the control character goes out as its own byte, not as the two columns
    // ^U.
    EXPECT_EQ(typed.echo, "\x15"
                          "1\n");
}

TEST(LineEditor, ShiftJisCharactersAreWide)
{
    // Two bytes make one character here, so a single Backspace has to remove both and blank two
    // columns.
    const Typed typed = type_keys("\x82\xa0\x7f\n", 0, LineEditing{}, Encoding::shift_jis);
    EXPECT_EQ(typed.echo, "\x82\xa0\b \b\b \b\n");
}

// Backspace backs over as many columns as the character took on the screen.
TEST(LineEditor, BackspaceTakesBackTheColumnsACharacterTook)
{
    struct Case {
        const char* what;
        std::string keys;
        Encoding encoding;
        std::string echo;
    };
    // The width comes from the character, not from its byte count: the half-width katakana is two
    // bytes in EUC-JP and three in UTF-8, and takes one column in both. The tab starts at column 2
    // after the wide character, so going back takes 8 - 2 = 6 steps.
    const Case cases[] = {
        {"a full-width digit, as a Japanese input method types it", "\xef\xbc\x91\x7f\n",
         Encoding::utf8, "\xef\xbc\x91\b \b\b \b\n"},
        {"a tab after a wide character: from column 2 to 8", "\xe3\x81\x82\t\x7f\n", Encoding::utf8,
         "\xe3\x81\x82\t\b\b\b\b\b\b\n"},
        {"a half-width katakana in EUC-JP: one column", "a\x8e\xb1\x7f\n", Encoding::euc_jp,
         "a\x8e\xb1\b \b\n"},
        {"a half-width katakana in UTF-8: one column", "a\xef\xbd\xb1\x7f\n", Encoding::utf8,
         "a\xef\xbd\xb1\b \b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(type_keys(c.keys, 0, LineEditing{}, c.encoding).echo, c.echo) << c.what;
}

TEST(LineEditor, AFullLineTakesNoMoreButStillEnds)
{
    const Typed typed = type_keys(std::string(2 * max_line_length, '7') + "\n");
    // One place of max_line_length stays free for the line feed, so the surplus digits are dropped
    // and Enter can still end the line.
    EXPECT_EQ(typed.line, std::string(max_line_length - 1, '7') + "\n");
    EXPECT_EQ(typed.status, LineStatus::ended);
}

} // namespace
