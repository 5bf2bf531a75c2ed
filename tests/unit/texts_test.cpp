// The texts as the player's console receives them: Shift_JIS.
#include "story/texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shift_jis.hpp"

namespace {

// One expected row for the table: `name` only labels failures, and the three counts describe the
// text after its conversion to Shift_JIS, not the UTF-8 in the source.
struct TextRow {
    const char* name;
    Text text;
    std::size_t bytes;
    long line_feeds;
    long bells;
};

// Holds the texts of fixed size. TEXT_OPENING is left out because its length follows
// STORY_CONTACT_ADDRESS; it has its own test below. A change to a text's wording, line feeds or
// bells needs its row changed too. For example, TEXT_THE_END is five double-byte characters, so 10
// bytes, with no line feed and no bell.
const TextRow table[] = {
    {"TEXT_ENCOUNTER", TEXT_ENCOUNTER, 75, 8, 1},
    {"TEXT_FIRST_MENU", TEXT_FIRST_MENU, 56, 11, 0},
    {"TEXT_KEEP", TEXT_KEEP, 46, 3, 5},
    {"TEXT_FOOD_MENU", TEXT_FOOD_MENU, 74, 12, 0},
    {"TEXT_ATE_WELL", TEXT_ATE_WELL, 23, 1, 0},
    {"TEXT_CLEAR", TEXT_CLEAR, 205, 13, 2},
    {"TEXT_YUCK", TEXT_YUCK, 23, 1, 2},
    {"TEXT_DISPOSAL_PROMPT", TEXT_DISPOSAL_PROMPT, 20, 3, 5},
    {"TEXT_DISPOSAL_MENU", TEXT_DISPOSAL_MENU, 42, 6, 0},
    {"TEXT_BURN", TEXT_BURN, 34, 6, 6},
    {"TEXT_WRAP", TEXT_WRAP, 64, 6, 10},
    {"TEXT_CREATURE_GONE", TEXT_CREATURE_GONE, 53, 1, 0},
    {"TEXT_THE_END", TEXT_THE_END, 10, 0, 0},
};

TEST(Texts, ShiftJisLengthLineFeedsAndBells)
{
    for (const TextRow& row : table) {
        const std::string sjis = to_shift_jis(row.text);
        EXPECT_EQ(sjis.size(), row.bytes) << row.name;
        // Counting single bytes is sound here: the second byte of a Shift_JIS pair is never below
        // 0x40, so it can't pass for a line feed or a bell.
        EXPECT_EQ(std::count(sjis.begin(), sjis.end(), '\n'), row.line_feeds) << row.name;
        EXPECT_EQ(std::count(sjis.begin(), sjis.end(), '\a'), row.bells) << row.name;
    }
}

TEST(Texts, HoldNoOtherControlCharactersNoPercentAndNoNul)
{
    for (const TextRow& row : table) {
        for (const char c : row.text) {
            // Where char is signed, bytes of a multi-byte character are negative and would fail
            // the comparison with 0x20; the cast prevents that. A NUL, tab or carriage return does
            // fail it.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\a') << row.name;
            EXPECT_NE(byte, 0x7F) << row.name;
            EXPECT_NE(c, '%') << row.name;
        }
    }
}

TEST(Texts, FullWidthMarksAreDoubleByteAndAsciiStaysAscii)
{
    struct Mark {
        const char* utf8;
        const char* sjis;
    };
    // The second byte of a pair can equal an ASCII character, as 0x5B in the fourth entry equals
    // '[', so a search for a lone ASCII character may hit the middle of a pair.
    const Mark marks[] = {
        {"？", "\x81\x48"}, {"！", "\x81\x49"}, {"・", "\x81\x45"}, {"ー", "\x81\x5B"},
        {"／", "\x81\x5E"}, {"■", "\x81\xA1"},  {"＼", "\x81\x5F"}, {"←", "\x81\xA9"},
        {"、", "\x81\x41"}, {"。", "\x81\x42"},
    };
    for (const Mark& mark : marks)
        EXPECT_EQ(to_shift_jis(mark.utf8), mark.sjis) << mark.utf8;

    const std::string encounter = to_shift_jis(TEXT_ENCOUNTER);
    EXPECT_NE(encounter.find("($$)\n($$)\n // \x81\xA9"), std::string::npos);
    EXPECT_NE(encounter.find("\a\n"), std::string::npos);

    const std::string first_menu = to_shift_jis(TEXT_FIRST_MENU);
    EXPECT_NE(first_menu.find("\x81\x48\n"), std::string::npos);
    // "コマンド" then an ASCII space; one empty line between the options.
    EXPECT_NE(first_menu.find("\x83\x52\x83\x7D\x83\x93\x83\x68 \n"), std::string::npos);
    EXPECT_NE(first_menu.find("\n\n2\x81\x45\x81\x45\x81\x45"), std::string::npos);
    // With the check above, this makes the gap exactly one empty line: two line feeds before the
    // 2, not three.
    EXPECT_EQ(first_menu.find("\n\n\n2"), std::string::npos);
    EXPECT_EQ(first_menu.find("\n1\x81\x45\x81\x45\x81\x45"), first_menu.find("\n1"));

    const std::string food_menu = to_shift_jis(TEXT_FOOD_MENU);
    // No space after "コマンド"; two empty lines between the options.
    EXPECT_NE(food_menu.find("\x83\x68\n"), std::string::npos);
    EXPECT_EQ(food_menu.find("\x83\x68 "), std::string::npos);
    EXPECT_NE(food_menu.find("1\x81\x45\x81\x45\x81\x45\x81\x5E\x81\xA1\x81\x5F\n\n\n2"),
              std::string::npos);
}

// Read together with the counts in the table: TEXT_KEEP has 5 bells and 3 line feeds in all, so
// matching them at its end also proves that none stand earlier.
TEST(Texts, BellsStandWhereTheyRing)
{
    EXPECT_TRUE(to_shift_jis(TEXT_YUCK).ends_with("\n\a\a"));
    EXPECT_TRUE(to_shift_jis(TEXT_BURN).ends_with("\n\a\a\a"));
    // This run is followed by a character, so it is not the one that ends the text: 3 + 3 gives
    // the 6 bells in the table.
    EXPECT_NE(to_shift_jis(TEXT_BURN).find("\n\a\a\a\x8F\xC4"), std::string::npos); // 焼
    EXPECT_TRUE(to_shift_jis(TEXT_WRAP).ends_with("\n" + std::string(10, '\a')));
    EXPECT_TRUE(to_shift_jis(TEXT_CLEAR).ends_with("\a\a\n\n"));
    EXPECT_TRUE(to_shift_jis(TEXT_KEEP).ends_with(std::string(5, '\a') + "\n\n\n"));
    EXPECT_TRUE(to_shift_jis(TEXT_DISPOSAL_PROMPT).ends_with(std::string(5, '\a') + "\n\n\n"));
    EXPECT_EQ(to_shift_jis(TEXT_THE_END), "\x82\xA8\x81\x45\x82\xED\x81\x45\x82\xE8");
}

TEST(Texts, TheOpeningIsANoteARequestForCommentsAndTheInstructions)
{
    const std::string opening = to_shift_jis(TEXT_OPENING);
    // The sum of the parts checked below: 3 in the note, 3 after the address and 6 in the
    // instructions.
    EXPECT_EQ(std::count(opening.begin(), opening.end(), '\n'), 12);
    EXPECT_EQ(std::count(opening.begin(), opening.end(), '\a'), 0);

    const std::string instructions = to_shift_jis(
        "始めるには、何かキーを押してください。\n\nこのプログラムはノンフィクションです。\n\n\n\n");
    EXPECT_EQ(instructions.size(), 82u);
    ASSERT_TRUE(opening.ends_with(instructions));

    // Two lines of note and an empty line come before the request.
    const std::size_t request = opening.find(to_shift_jis("いけんがありましたら、"));
    // Must stop the test on failure, since the offsets below are computed from `request` and would
    // wrap around from npos.
    ASSERT_NE(request, std::string::npos);
    const std::string note = opening.substr(0, request);
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 3);
    EXPECT_TRUE(note.ends_with("\n\n"));
    // The first empty line is the one that ends the note, so there is none between its two lines.
    EXPECT_EQ(note.find("\n\n"), note.size() - 2);

    const std::string after_address = to_shift_jis("までメールを\nお願いします。\n\n");
    // The address starts right behind the request's 11 double-byte characters, 22 bytes on.
    // Offsets count Shift_JIS bytes, so the lengths added must be those of converted strings.
    const std::size_t address = request + to_shift_jis("いけんがありましたら、").size();
    EXPECT_EQ(opening.substr(address, std::string_view(STORY_CONTACT_ADDRESS).size()),
              STORY_CONTACT_ADDRESS);
    EXPECT_EQ(opening.substr(address + std::string_view(STORY_CONTACT_ADDRESS).size(),
                             after_address.size() + instructions.size()),
              after_address + instructions);
    // Whatever address the build sets, nothing else comes between or after.
    EXPECT_EQ(opening.size(), address + std::string_view(STORY_CONTACT_ADDRESS).size() +
                                  after_address.size() + instructions.size());
}

TEST(Texts, TheContactAddressIsAPlainMailbox)
{
    // The build's setting, checked when it is configured; what the opening
    // can hold, checked here: ASCII letters, digits and . _ + - around one @,
    // so that it is the same bytes in every encoding and holds no control
    // character, no %, nothing that ends a string or starts markup.
    const std::string_view address = STORY_CONTACT_ADDRESS;
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(std::count(address.begin(), address.end(), '@'), 1) << address;
    EXPECT_EQ(address.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789._+-@"),
              std::string_view::npos)
        << address;
    // The opening's test relies on this: it uses the unconverted address both for its length and
    // for the comparison with converted text.
    EXPECT_EQ(to_shift_jis(std::string(address)), address);
}

} // namespace
