// Keys reported exactly by kitty's keyboard protocol and xterm's
// modifyOtherKeys, as the key decoder reads them.

#include "console/key_decoder.hpp"
#include "console/key_reports.hpp"
#include "tests/unit/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// What a pause does with the bytes, as "R/H" (ends with R, holds back H) or
// "none" (goes on); the whole sequence must be one key or one skip.
std::string outcome_of(const std::string& bytes)
{
    const DecodedKey decoded = decode_terminal_key(as_bytes(bytes), false, TerminalKeys{});
    if (decoded.consumed != bytes.size())
        return "split after " + std::to_string(decoded.consumed) + " bytes";
    if (decoded.status != DecodedKey::key)
        return "none";
    const KeyOutcome outcome = resolve_key_press(decoded.press);
    if (!outcome.ends_pause)
        return "none";
    return std::to_string(outcome.result) + "/" +
           (outcome.held_back == nothing_held_back ? "-" : std::to_string(outcome.held_back));
}

struct ReportCase {
    const char* what;
    std::string bytes;
    const char* outcome;
};

TEST(KeyReports, EachReportGivesTheTableOutcomeOfItsKey)
{
    const ReportCase cases[] = {
        // Kitty: the keys that plain bytes cannot tell apart.
        {"Ctrl+1", "\x1b[49;5u", "none"},
        {"Ctrl+3", "\x1b[51;5u", "none"},
        {"Ctrl+;", "\x1b[59;5u", "none"},
        {"Ctrl+2", "\x1b[50;5u", "0/3"},
        {"Ctrl+Tab", "\x1b[9;5u", "0/148"},
        {"Ctrl+keypad +", "\x1b[57413;5u", "0/144"},
        {"Ctrl+Enter", "\x1b[13;5u", "10/-"},
        {"Ctrl+Space", "\x1b[32;5u", "0/3"},
        {"Ctrl+Backspace", "\x1b[127;5u", "127/-"},
        // Every key as a report: plain keys give their characters.
        {"a", "\x1b[97u", "97/-"},
        {"Shift+a", "\x1b[97;2u", "65/-"},
        {"Ctrl+a", "\x1b[97;5u", "1/-"},
        {"Ctrl+Shift+a", "\x1b[97;6u", "1/-"},
        {"Alt+a", "\x1b[97;3u", "0/30"},
        {"Meta+a", "\x1b[97;33u", "0/30"},
        {"Super+a", "\x1b[97;9u", "97/-"},
        {"Shift+1", "\x1b[49;2u", "33/-"},
        {"Shift+1, shifted key given", "\x1b[49:33;2u", "33/-"},
        {"a with its text", "\x1b[97;1;97u", "97/-"},
        {"Enter", "\x1b[13u", "13/-"},
        {"Esc", "\x1b[27u", "27/-"},
        {"Backspace", "\x1b[127u", "8/-"},
        {"Tab", "\x1b[9u", "9/-"},
        {"Shift+Tab", "\x1b[9;2u", "0/15"},
        {"e acute", "\x1b[233u", "-61/-"},
        {"a kana", "\x1b[12354u", "-29/-"},
        // The keypad: digits with Num Lock (its bit changes nothing), the
        // editing keys without.
        {"keypad 5", "\x1b[57404u", "53/-"},
        {"keypad 5, Num Lock", "\x1b[57404;129u", "53/-"},
        {"Shift+keypad 5", "\x1b[57404;2u", "0/76"},
        {"Ctrl+keypad 5", "\x1b[57404;5u", "0/143"},
        {"Alt+keypad 0", "\x1b[57399;3u", "none"},
        {"keypad *", "\x1b[57411u", "42/-"},
        {"Ctrl+keypad .", "\x1b[57409;5u", "0/147"},
        {"keypad Enter", "\x1b[57414u", "13/-"},
        {"keypad Left", "\x1b[57417u", "0/75"},
        {"keypad Delete", "\x1b[57426;5u", "0/147"},
        {"keypad Begin", "\x1b[57427u", "53/-"},
        // Repeats are presses; releases, modifier and lock keys alone and
        // keys without a row end nothing.
        {"a repeated", "\x1b[97;1:2u", "97/-"},
        {"a released", "\x1b[97;1:3u", "none"},
        {"left Shift", "\x1b[57441;2u", "none"},
        {"right Ctrl", "\x1b[57448;5u", "none"},
        {"Caps Lock", "\x1b[57358;65u", "none"},
        {"Num Lock", "\x1b[57360u", "none"},
        {"F13", "\x1b[57376u", "none"},
        {"Play", "\x1b[57428u", "none"},
        // The usual sequences with kitty's event type.
        {"Ctrl+Up pressed", "\x1b[1;5:1A", "0/141"},
        {"Up repeated", "\x1b[1;1:2A", "0/72"},
        {"Up released", "\x1b[1;1:3A", "none"},
        {"Delete released", "\x1b[3;1:3~", "none"},
        {"F3", "\x1b[13~", "0/61"},
        {"Shift+F3 pressed", "\x1b[13;2:1~", "0/86"},
        // xterm's modifyOtherKeys, with the character typed.
        {"xterm Ctrl+1", "\x1b[27;5;49~", "none"},
        {"xterm Ctrl+2", "\x1b[27;5;50~", "0/3"},
        {"xterm Ctrl+Tab", "\x1b[27;5;9~", "0/148"},
        {"xterm Ctrl+Enter", "\x1b[27;5;13~", "10/-"},
        {"xterm Shift+Enter", "\x1b[27;2;13~", "13/-"},
        {"xterm Ctrl+Shift+1", "\x1b[27;6;33~", "none"},
        {"xterm Ctrl+Shift+a", "\x1b[27;6;65~", "1/-"},
        {"xterm Alt+a", "\x1b[27;3;97~", "0/30"},
        {"xterm Meta+a", "\x1b[27;9;97~", "0/30"},
        {"xterm Ctrl+;", "\x1b[27;5;59~", "none"},
        {"xterm Ctrl+,", "\x1b[27;5;44~", "none"},
        // Answers and other sequences are no keys.
        {"kitty's answer", "\x1b[?9u", "none"},
        {"restore cursor", "\x1b[u", "none"},
        {"no code", "\x1b[;5u", "none"},
        {"code too large", "\x1b[99999999u", "none"},
        {"no xterm form: Ctrl+Delete", "\x1b[3;5~", "0/147"},
    };
    for (const ReportCase& c : cases)
        EXPECT_EQ(outcome_of(c.bytes), c.outcome) << c.what;
}

} // namespace
