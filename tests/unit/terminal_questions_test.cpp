// The conversation with a terminal that may report keys exactly: questions,
// answers, switches, and the keys typed while it goes on.

#include "console/key_decoder.hpp"
#include "console/keys.hpp"
#include "console/terminal_questions.hpp"
#include "tests/unit/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// What is left of `bytes` once the answers are taken out.
std::string without_answers(std::string bytes, bool more_may_follow, TerminalAnswers& answers)
{
    std::span<unsigned char> span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    bytes.resize(drop_answers(span, more_may_follow, answers));
    return bytes;
}

// Bytes that came while the questions were out: answers apart, keys in order.
TEST(TerminalQuestions, AnswersAreTakenAndKeysTypedMeanwhileKept)
{
    const std::string bytes =
        std::string("a\x1b[?0u") + "\x1b[A" + "\x1b[>4;1m" + "\xc3\xa9" + "\x1b[?62;22c" + "b";
    TerminalAnswers answers;
    EXPECT_EQ(without_answers(bytes, true, answers), "a\x1b[A\xc3\xa9"
                                                     "b");
    EXPECT_EQ(answers.device_attributes, 1U);
    EXPECT_EQ(answers.keyboard_flags, 0);
    EXPECT_EQ(answers.modify_other_keys, 1);
}

// Answers that come late, as the link or the terminal delays them, between
// and behind the player's keys: byte by byte, each is taken out once whole,
// a lone Esc before one included, and every one is counted.
TEST(TerminalQuestions, LateAnswersAreTakenOutWhereverTheyArrive)
{
    const std::string arriving =
        std::string("2\r") + "\x1b[>4;0m" + "\x1b" + "\x1b[?62;22c" + "1\x1b[?62;22c" + "\x1b[50u";
    TerminalAnswers answers;
    std::string unread;
    for (const char byte : arriving) {
        unread = without_answers(unread + byte, true, answers);
        EXPECT_FALSE(unread.find("\x1b[?62;22c") != std::string::npos);
    }
    EXPECT_EQ(unread, "2\r\x1b"
                      "1\x1b[50u");
    EXPECT_EQ(answers.device_attributes, 2U);
    EXPECT_EQ(answers.modify_other_keys, 0);
}

TEST(TerminalQuestions, WhatIsNotWholeWaitsWhileMoreMayCome)
{
    for (const std::string prefix : {"\x1b[?", "\x1b[?6", "\x1b[>4;"}) {
        TerminalAnswers answers;
        EXPECT_EQ(without_answers("x" + prefix, true, answers), "x" + prefix);
        EXPECT_TRUE(ends_in_unfinished_answer(as_bytes("x" + prefix)));
        // Nothing more coming: a broken answer is dropped.
        EXPECT_EQ(without_answers("x" + prefix, false, answers), "x");
        EXPECT_EQ(answers.device_attributes, 0U);
    }
    // The start of a key is no business of the answers'.
    for (const std::string key : {"\x1b", "\x1b[", "\x1b[1;", "\xe3\x81"}) {
        TerminalAnswers answers;
        EXPECT_EQ(without_answers(key, false, answers), key);
        EXPECT_FALSE(ends_in_unfinished_answer(as_bytes(key)));
    }
}

TEST(TerminalQuestions, EachAnswerFormIsRead)
{
    struct Case {
        std::string bytes;
        int flags;
        int level;
        unsigned attributes;
    };
    const Case cases[] = {
        {"\x1b[?u", 0, -1, 0},         {"\x1b[?31u", 31, -1, 0},      {"\x1b[>4m", -1, 0, 0},
        {"\x1b[>4;2m", -1, 2, 0},      {"\x1b[>1;2m", -1, -1, 0},     {"\x1b[?1;2c", -1, -1, 1},
        {"\x1b[?62;4;22c", -1, -1, 1}, {"\x1b[>0;276;0c", -1, -1, 0},
    };
    for (const Case& c : cases) {
        TerminalAnswers answers;
        EXPECT_EQ(without_answers(c.bytes, true, answers), "") << testing::PrintToString(c.bytes);
        EXPECT_EQ(answers.keyboard_flags, c.flags) << testing::PrintToString(c.bytes);
        EXPECT_EQ(answers.modify_other_keys, c.level) << testing::PrintToString(c.bytes);
        EXPECT_EQ(answers.device_attributes, c.attributes) << testing::PrintToString(c.bytes);
    }
}

// xterm's device attributes list its features: longer than any key.
TEST(TerminalQuestions, ALongAnswerIsOneAnswerAndNoKey)
{
    const std::string answer = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
    TerminalAnswers answers;
    EXPECT_EQ(without_answers(answer.substr(0, 33), true, answers), answer.substr(0, 33));
    EXPECT_EQ(without_answers(answer, true, answers), "");
    EXPECT_EQ(answers.device_attributes, 1U);

    // Late, in a pause, byte by byte: one sequence that no key stands for.
    DecodedKey decoded;
    for (std::size_t count = 1; count <= answer.size(); ++count) {
        decoded = decode_terminal_key(as_bytes(answer.substr(0, count)), count < answer.size(),
                                      TerminalKeys{});
        if (decoded.status != DecodedKey::need_more)
            break;
    }
    EXPECT_EQ(decoded.status, DecodedKey::skip);
    EXPECT_EQ(decoded.consumed, answer.size());
}

TEST(TerminalQuestions, TheQuestionsEndWithTheOneEveryTerminalAnswers)
{
    // The two questions some terminals do not know sit between a save of
    // the cursor and its restore, which put back whatever a misreading of
    // them moved or set (st takes "CSI ? u" for a restore of the cursor and
    // "CSI ? 4 m" for underlining).
    const std::string asked = "\0337\x1b[?u\x1b[?4m\0338\x1b[c";
    EXPECT_EQ(key_report_queries("xterm-256color"), asked);
    EXPECT_EQ(key_report_queries("st-256color"), asked);
    EXPECT_EQ(key_report_queries("vt100"), asked);
    // No type, or one that takes no control sequences: nothing is asked.
    EXPECT_EQ(key_report_queries(""), "");
    EXPECT_EQ(key_report_queries("dumb"), "");
    // The Linux console takes "CSI ? 4 m" for a colour of its selection.
    EXPECT_EQ(key_report_queries("linux"), "\0337\x1b[?u\0338\x1b[c");
    EXPECT_EQ(key_report_queries("linux-16color"), "\0337\x1b[?u\0338\x1b[c");
}

std::string switch_bytes(const KeyReporting& reporting, bool on)
{
    std::array<char, 16> into{};
    return {into.data(), key_reporting_switch(reporting, on, into)};
}

TEST(TerminalQuestions, TheAnswersChooseHowAPauseSwitchesReports)
{
    TerminalAnswers kitty;
    kitty.keyboard_flags = 0;
    kitty.modify_other_keys = 0; // a terminal that answers both speaks kitty's
    EXPECT_EQ(switch_bytes(key_reporting_for(kitty), true), "\x1b[>9u");
    EXPECT_EQ(switch_bytes(key_reporting_for(kitty), false), "\x1b[<u");

    TerminalAnswers xterm;
    xterm.modify_other_keys = 1;
    EXPECT_EQ(switch_bytes(key_reporting_for(xterm), true), "\x1b[>4;2m");
    EXPECT_EQ(switch_bytes(key_reporting_for(xterm), false), "\x1b[>4;1m");
    xterm.modify_other_keys = 0;
    EXPECT_EQ(switch_bytes(key_reporting_for(xterm), false), "\x1b[>4;0m");

    TerminalAnswers neither;
    neither.device_attributes = 1;
    EXPECT_EQ(key_reporting_for(neither).kind, KeyReporting::none);
    EXPECT_EQ(switch_bytes(key_reporting_for(neither), true), "");
    EXPECT_EQ(switch_bytes(key_reporting_for(neither), false), "");
}

// tmux and GNU screen: the question that tells them apart, their answers
// taken out of what the player types, and the reports a pause asks of tmux.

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
