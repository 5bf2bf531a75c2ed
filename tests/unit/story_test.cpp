/*
 * Plays the whole story once for each scripted input and compares what the fake console recorded,
 * in order, with the transcript that input should lead to. A parameter row pairs the typed text
 * with a pointer to a shared transcript, and each transcript starts with the same opening. The
 * console's state lives outside the test object, so it is reset before every play.
 */
#include "story/story.hpp"

#include <gtest/gtest.h>

#include "fake_console.hpp"

namespace {

using Transcript = std::vector<std::string>;

// Stands before the endings because they copy it while the constants are initialised, in order of
// definition.
const Transcript opening = {"OPENING", "<key>", "ENCOUNTER", "FIRST_MENU", "<read>"};

Transcript after_opening(const Transcript& rest)
{
    Transcript all = opening;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

const Transcript clear_ending =
    after_opening({"KEEP", "FOOD_MENU", "<read>", "ATE_WELL", "CLEAR", "<key>"});
const Transcript yuck_ending = after_opening(
    {"KEEP", "FOOD_MENU", "<read>", "YUCK", "CREATURE_GONE", "<key>", "THE_END", "<key>"});
const Transcript burn_ending = after_opening({"DISPOSAL_PROMPT", "DISPOSAL_MENU", "<read>", "BURN",
                                              "CREATURE_GONE", "<key>", "THE_END", "<key>"});
const Transcript wrap_ending = after_opening({"DISPOSAL_PROMPT", "DISPOSAL_MENU", "<read>", "WRAP",
                                              "CREATURE_GONE", "<key>", "THE_END", "<key>"});
// Nothing follows the first number: no text, no second read and no wait for a key.
const Transcript silent_end = opening;

struct Course {
    const char* input;
    const Transcript* expected;
};

class StoryCourse : public testing::TestWithParam<Course> {};

TEST_P(StoryCourse, ShowsTheTextsOfItsEnding)
{
    fake_console::reset(GetParam().input);
    play_story();
    EXPECT_EQ(fake_console::transcript(), *GetParam().expected);
}

// 4294967298 is 2^32 + 2 and 4294967297 is 2^32 + 1, so in 32 bits they count as 2 and 1. A lone
// "-" leaves 1 at the first menu and is used up, so the 1 on the next line reaches the second menu
// and burns.
INSTANTIATE_TEST_SUITE_P(Answers, StoryCourse,
                         testing::Values(
                             // The four endings and the silent end.
                             Course{"2\n1\n", &clear_ending}, Course{"2\n2\n", &yuck_ending},
                             Course{"2\n3\n", &yuck_ending}, Course{"1\n1\n", &burn_ending},
                             Course{"1\n2\n", &wrap_ending}, Course{"1\n0\n", &wrap_ending},
                             Course{"3\n", &silent_end}, Course{"0\n", &silent_end},
                             Course{"-1\n", &silent_end},
                             // Numbers as the number rules read them.
                             Course{"02\n+1\n", &clear_ending}, Course{"2 1\n", &clear_ending},
                             Course{"4294967298\n4294967297\n", &clear_ending},
                             // Entries without a number keep the start values: 1 at the first menu
                             // (the disposal branch), 256 at the second (not 1).
                             Course{"", &wrap_ending}, Course{"abc\n", &wrap_ending},
                             Course{"1x\n", &wrap_ending}, Course{"-\n1\n", &burn_ending},
                             Course{"2\nx\n", &yuck_ending}, Course{"2\n", &yuck_ending}));

} // namespace
