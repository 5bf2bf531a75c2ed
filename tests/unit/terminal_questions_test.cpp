// The conversation with a terminal that may report keys exactly: questions,
// answers, switches, and the keys typed while it goes on.

#include "console/terminal_questions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

std::span<const unsigned char> as_bytes(const std::string& s)
{
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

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

} // namespace
