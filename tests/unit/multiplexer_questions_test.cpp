// tmux and GNU screen: the question that tells them apart, their answers
// taken out of what the player types, and the reports a pause asks of tmux.

#include "console/key_decoder.hpp"
#include "console/keys.hpp"
#include "console/terminal_questions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

std::span<const unsigned char> as_bytes(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// tmux's and screen's answers to the questions, as each sends them.
const std::string tmux_answers = "\x1b[>84;0;0c\x1b[?1;2c";
const std::string screen_answers = "\x1b[>83;40800;0c\x1b[?1;2c";

TEST(MultiplexerQuestions, OnlyTmuxAndScreenAreAskedWhoTheyAre)
{
    // Inside the save and restore of the cursor with the other two, before
    // the question whose answer ends the wait.
    const std::string asked = "\0337\x1b[?u\x1b[?4m\x1b[>c\0338\x1b[c";
    for (const char* term : {"screen", "screen-256color", "screen.xterm-256color", "tmux",
                             "tmux-256color", "tmux-direct"})
        EXPECT_EQ(key_report_queries(term), asked) << term;
    for (const char* term :
         {"xterm-256color", "st-256color", "rxvt-unicode", "xterm-screen", "linux", "vt100"})
        EXPECT_EQ(key_report_queries(term).find("\x1b[>c"), std::string_view::npos) << term;
}

// Byte by byte, as a slow link brings them, between keys the player types:
// each answer is taken out once whole, and only the keys stay.
std::string keys_left(const std::string& answers, TerminalAnswers& noted)
{
    const std::string bytes = "a" + answers.substr(0, 5) + answers.substr(5) + "\x1b[A" + "b";
    std::string unread;
    for (const char byte : bytes) {
        unread += byte;
        std::span<unsigned char> span(reinterpret_cast<unsigned char*>(unread.data()),
                                      unread.size());
        unread.resize(drop_answers(span, true, noted));
    }
    return unread;
}

TEST(MultiplexerQuestions, TheirAnswersAreTakenOutAndNoted)
{
    TerminalAnswers tmux;
    EXPECT_EQ(keys_left(tmux_answers, tmux), "a\x1b[A"
                                             "b");
    EXPECT_EQ(tmux.terminal_id, tmux_terminal_id);
    // Its secondary attributes are no answer to the question that ends the
    // wait: one set asked, one answered.
    EXPECT_EQ(tmux.device_attributes, 1U);
    EXPECT_EQ(tmux.keyboard_flags, -1);
    EXPECT_EQ(tmux.modify_other_keys, -1);

    TerminalAnswers screen;
    EXPECT_EQ(keys_left(screen_answers, screen), "a\x1b[A"
                                                 "b");
    EXPECT_EQ(screen.terminal_id, 83);
    EXPECT_EQ(screen.device_attributes, 1U);

    // A broken or empty id names no one.
    TerminalAnswers odd;
    EXPECT_EQ(keys_left("\x1b[>c\x1b[?1;2c", odd), "a\x1b[A"
                                                   "b");
    EXPECT_EQ(odd.terminal_id, -1);
    TerminalAnswers longer;
    keys_left("\x1b[>841;0;0c\x1b[?1;2c", longer);
    EXPECT_EQ(longer.terminal_id, 841);
}

std::string switch_bytes(const KeyReporting& reporting, bool on)
{
    std::array<char, 16> into{};
    return {into.data(), key_reporting_switch(reporting, on, into)};
}

TEST(MultiplexerQuestions, APauseInTmuxSwitchesModifyOtherKeysOnAndOffAgain)
{
    TerminalAnswers tmux;
    tmux.device_attributes = 1;
    tmux.terminal_id = tmux_terminal_id;
    EXPECT_EQ(key_reporting_for(tmux).kind, KeyReporting::xterm);
    EXPECT_EQ(switch_bytes(key_reporting_for(tmux), true), "\x1b[>4;2m");
    // A pane starts with them off, and is left so.
    EXPECT_EQ(switch_bytes(key_reporting_for(tmux), false), "\x1b[>4;0m");

    // screen passes no reports: it is used as it is.
    TerminalAnswers screen;
    screen.device_attributes = 1;
    screen.terminal_id = 83;
    EXPECT_EQ(key_reporting_for(screen).kind, KeyReporting::none);

    // A terminal that answers for itself keeps its own way and its own level.
    TerminalAnswers says_both = tmux;
    says_both.modify_other_keys = 1;
    EXPECT_EQ(switch_bytes(key_reporting_for(says_both), false), "\x1b[>4;1m");
    says_both.keyboard_flags = 0;
    EXPECT_EQ(key_reporting_for(says_both).kind, KeyReporting::kitty);
}

// What a key tmux reports does at a pause: as in xterm alone.
struct PauseOutcome {
    bool ends = false;
    int result = 0;
    int held_back = nothing_held_back;
};

PauseOutcome at_a_pause(const std::string& sequence)
{
    const DecodedKey decoded = decode_terminal_key(as_bytes(sequence), false, TerminalKeys{});
    EXPECT_EQ(decoded.consumed, sequence.size()) << sequence.substr(1);
    PauseOutcome outcome;
    if (decoded.status == DecodedKey::key)
        outcome.ends = key_press_ends_pause(decoded.press, outcome.result, outcome.held_back);
    return outcome;
}

TEST(MultiplexerQuestions, KeysTmuxReportsEndPausesAsInXterm)
{
    // tmux's form and xterm's: Ctrl+Tab is a special key, which ends this
    // pause and holds back its code for the next; Ctrl+1 ends none.
    for (const auto& [tmux_form, xterm_form] :
         {std::pair{"\x1b[9;5u", "\x1b[27;5;9~"}, std::pair{"\x1b[49;5u", "\x1b[27;5;49~"},
          std::pair{"\x1b[59;5u", "\x1b[27;5;59~"}}) {
        const PauseOutcome tmux = at_a_pause(tmux_form);
        const PauseOutcome xterm = at_a_pause(xterm_form);
        EXPECT_EQ(tmux.ends, xterm.ends) << tmux_form + 1;
        EXPECT_EQ(tmux.result, xterm.result) << tmux_form + 1;
        EXPECT_EQ(tmux.held_back, xterm.held_back) << tmux_form + 1;
    }
    const PauseOutcome ctrl_tab = at_a_pause("\x1b[9;5u");
    EXPECT_TRUE(ctrl_tab.ends);
    EXPECT_EQ(ctrl_tab.result, 0);
    EXPECT_NE(ctrl_tab.held_back, nothing_held_back);
    EXPECT_FALSE(at_a_pause("\x1b[49;5u").ends);
}

} // namespace
