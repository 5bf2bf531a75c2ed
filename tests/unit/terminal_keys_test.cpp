// What real terminals send for each key, read from tests/data/terminal_keys.tsv
// (terminfo entries and recordings, see record_terminal_keys.py there), and
// the terminal-dependent parts of key decoding: the control-sequence grammar,
// the erase character and the terminal type.

#include "console/key_decoder.hpp"
#include "tests/unit/bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds the bytes of one key press the way a pause reads them: one at a time
// while the decoder asks for more, then as all there is; key by key, since a
// terminal that reports every key sends the modifiers held as keys of their
// own first. Returns the outcome as the data file writes it ("R/H", or "none"
// when the pause goes on), or a description of what went wrong.
std::string pause_outcome(const std::string& bytes, const TerminalKeys& terminal)
{
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::string rest = bytes.substr(start);
        DecodedKey decoded;
        for (std::size_t count = 1;; ++count) {
            const std::span<const unsigned char> seen = as_bytes(rest).first(count);
            decoded = decode_terminal_key(seen, count < rest.size(), terminal);
            if (decoded.status != DecodedKey::need_more || count == rest.size())
                break;
        }
        if (decoded.status == DecodedKey::need_more)
            return "waits for more";
        start += std::max<std::size_t>(decoded.consumed, 1);
        const KeyOutcome outcome =
            decoded.status == DecodedKey::key ? resolve_key_press(decoded.press) : KeyOutcome{};
        if (!outcome.ends_pause)
            continue;
        if (start != bytes.size())
            return "split after " + std::to_string(start) + " bytes";
        return std::to_string(outcome.result) + "/" +
               (outcome.held_back == nothing_held_back ? "-" : std::to_string(outcome.held_back));
    }
    return "none";
}

// "\x1b[A" as the data file writes it: \xNN escapes, everything else as is.
std::string unescape(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

struct TerminalKeyRow {
    std::string terminal, term, source, key, bytes, expected, status;
};

std::vector<TerminalKeyRow> read_rows()
{
    std::ifstream file(TERMINAL_KEYS_FILE);
    std::vector<TerminalKeyRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        TerminalKeyRow row;
        for (std::string* field : {&row.terminal, &row.term, &row.source, &row.key, &row.bytes,
                                   &row.expected, &row.status})
            std::getline(fields, *field, '\t');
        row.bytes = unescape(row.bytes);
        rows.push_back(row);
    }
    return rows;
}

TerminalKeys keys_of(const std::string& term)
{
    return TerminalKeys{Encoding::utf8, 0x7F, shifted_function_keys_for(term)};
}

TEST(RealTerminals, EveryKeyGivesItsOutcomeOrIsListedAsInexpressible)
{
    const std::vector<TerminalKeyRow> rows = read_rows();
    ASSERT_GT(rows.size(), 1000U) << "the data file is missing or cut short";
    std::map<std::string, int> right;
    for (const TerminalKeyRow& row : rows) {
        const std::string outcome = pause_outcome(row.bytes, keys_of(row.term));
        const std::string where = row.terminal + " (" + row.source + "), " + row.key + ": " +
                                  testing::PrintToString(row.bytes);
        if (row.status == "ok") {
            EXPECT_EQ(outcome, row.expected) << where;
            ++right[row.terminal];
        } else {
            ASSERT_EQ(row.status, "inexpressible") << where;
            // Listed as inexpressible only if it really is: nothing sent, or
            // bytes that cannot give this key's outcome.
            if (!row.bytes.empty()) {
                EXPECT_NE(outcome, row.expected) << where << " is expressible after all";
            }
        }
    }
    // Every terminal of the file has keys that work.
    for (const char* terminal :
         {"xterm", "rxvt-unicode", "VTE (GNOME Terminal)", "older VTE", "konsole", "Linux console",
          "screen", "tmux", "PuTTY", "kitty", "alacritty", "foot", "st", "Terminal.app", "iTerm2",
          "xterm, reports off", "xterm, modifyOtherKeys", "kitty, reports off",
          "kitty, keyboard protocol"})
        EXPECT_GT(right[terminal], 5) << terminal;
}

// Whatever the terminal, a control sequence arriving in one piece is one key
// or one skipped sequence, known or not.
TEST(RealTerminals, AnyControlSequenceIsOneKeyOrOneSkip)
{
    const TerminalKeys usual;
    for (const std::string sequence :
         {"\x1bO1;2P", "\x1bO5P", "\x1b[1;2;3;4X", "\x1b[?25h", "\x1b[ q", "\x1b[>1;2u", "\x1bO x",
          "\x1b[27;5;13~", "\x1b[200~", "\x1b\x1b[1;5C", "\x1b\x1bOP", "\x1b\x1b[99~", "\x1b[3$",
          "\x1b[24@", "\x1b[11^"}) {
        const std::string outcome = pause_outcome(sequence, usual);
        EXPECT_TRUE(outcome.find('/') != std::string::npos || outcome == "none")
            << testing::PrintToString(sequence) << ": " << outcome;
    }
    EXPECT_EQ(pause_outcome("\x1bO1;2P", usual), "0/84");    // Shift+F1, older VTE
    EXPECT_EQ(pause_outcome("\x1b\x1b[A", usual), "0/152");  // Alt+Up, rxvt
    EXPECT_EQ(pause_outcome("\x1b\x1b[5^", usual), "0/153"); // Alt+Ctrl+PgUp: Alt first
    EXPECT_EQ(pause_outcome("\x1b\x1b", usual), "0/1");      // Alt+Esc
    EXPECT_EQ(pause_outcome("\x1b[1;2;3;4X", usual), "none");
}

TEST(RealTerminals, ALoneEscEscWaitsForWhatFollows)
{
    const std::string bytes = "\x1b\x1b";
    EXPECT_EQ(decode_terminal_key(as_bytes(bytes), true, TerminalKeys{}).status,
              DecodedKey::need_more);
    // An Alt+Esc followed by a key of its own: two keys.
    const std::string two_keys = "\x1b\x1bx";
    const DecodedKey first = decode_terminal_key(as_bytes(two_keys), true, TerminalKeys{});
    EXPECT_EQ(first.status, DecodedKey::key);
    EXPECT_EQ(first.consumed, 2U);
}

// F13 to F20 are Shift with other function keys in some terminals only.
TEST(RealTerminals, TheTerminalTypeDecidesWhatF13ToF20Are)
{
    struct Case {
        const char* term;
        std::string bytes;
        const char* outcome;
    };
    const Case cases[] = {
        {"xterm-256color", "\x1b[25~", "none"},
        {"", "\x1b[34~", "none"},
        {"rxvt-unicode-256color", "\x1b[25~", "0/86"}, // Shift+F3
        {"rxvt", "\x1b[34~", "0/93"},                  // Shift+F10
        {"putty-256color", "\x1b[28~", "0/88"},        // Shift+F5
        {"linux", "\x1b[25~", "0/84"},                 // Shift+F1
        {"linux", "\x1b[34~", "0/91"},                 // Shift+F8
        {"rxvt-unicode", "\x1b[25^", "0/96"},          // Ctrl+Shift+F3
        {"rxvt-unicode", "\x1b[23~", "0/133"},         // F11 (and Shift+F1)
    };
    for (const Case& c : cases)
        EXPECT_EQ(pause_outcome(c.bytes, keys_of(c.term)), c.outcome) << c.term;
}

// Backspace is the terminal's erase character, DEL or ^H; the other of the
// two is Ctrl+Backspace or Ctrl+H.
TEST(RealTerminals, BackspaceIsTheEraseCharacter)
{
    const TerminalKeys del_erase{Encoding::utf8, 0x7F};
    const TerminalKeys bs_erase{Encoding::utf8, 0x08};
    EXPECT_EQ(pause_outcome("\x7f", del_erase), "8/-");
    EXPECT_EQ(pause_outcome("\x08", del_erase), "8/-"); // Ctrl+H
    EXPECT_EQ(pause_outcome("\x08", bs_erase), "8/-");
    EXPECT_EQ(pause_outcome("\x7f", bs_erase), "127/-");
    EXPECT_EQ(pause_outcome("\x1b\x7f", del_erase), "0/14"); // Alt+Backspace
    EXPECT_EQ(pause_outcome("\x1b\x08", bs_erase), "0/14");
    EXPECT_EQ(pause_outcome("\x1b\x08", del_erase), "0/35"); // Alt+Ctrl+H

    EXPECT_EQ(backspace_byte_for_erase(0x08), 0x08);
    EXPECT_EQ(backspace_byte_for_erase(0x7F), 0x7F);
    EXPECT_EQ(backspace_byte_for_erase('#'), 0x7F); // no key sends that for Backspace
    EXPECT_EQ(backspace_byte_for_erase(0), 0x7F);   // erase switched off
}

} // namespace
