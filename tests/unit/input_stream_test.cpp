/*
 * Checks the number reader and the byte stream beneath it against scripted devices. A table of
 * single entries compares outcome, value and leftover bytes. The tests after it cover what one
 * table row cannot: numbers split across reads, bytes carried into the next entry, and an end or
 * failure that must stick.
 */
#include "console/input_stream.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fake_device.hpp"

namespace {

// A start value that no row expects to read as a number, so a stray write to the variable shows.
constexpr Choice untouched = 77;

// The outcome is 1 for a number, 0 when another byte stops the entry, and -1 when input ends
// first. Unless it is 1, the value expected is the untouched one.
struct NumberCase {
    std::string input;
    int outcome;
    Choice value;
    std::string left_over;
};

// Everything still in the stream, pushed-back byte first.
std::string drain(InputStream& in)
{
    std::string rest;
    for (int byte = next_byte(in); byte != no_byte; byte = next_byte(in))
        rest += static_cast<char>(byte);
    return rest;
}

// GoogleTest finds this by argument type when it prints a parameter. The cut at 40 characters
// keeps the rows with over 32,000 zeros readable.
void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.input.size() > 40 ? c.input.substr(0, 40) + "..." : c.input);
}

class NumberEntry : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberEntry, OutcomeValueAndWhatRemains)
{
    const NumberCase& c = GetParam();
    // The whole input is one chunk, so these rows do not exercise split reads.
    FakeDevice device{{c.input}};
    InputStream in{FakeDevice::read, &device};
    Choice choice = untouched;

    EXPECT_EQ(read_number(in, choice), c.outcome);
    EXPECT_EQ(choice, c.value);
    // Must come last, since draining empties the stream.
    EXPECT_EQ(drain(in), c.left_over);
}

// The limit in a literal figure: a row built from the constant would move
// with it.
const std::string zeros_to_limit(32767, '0');

// The 32-bit result is the low half of the 64-bit one: 4294967297 is 2^32 + 1 and gives 1.
// Saturated values are cut the same way, so the largest 64-bit number gives -1 and the smallest
// gives 0. With 23 nines, 19 fit, the 20th saturates and is consumed, and three stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberEntry,
    testing::Values(NumberCase{"2\n", 1, 2, "\n"},
                    NumberCase{" \t\v\f\r\n 42 rest", 1, 42, " rest"}, NumberCase{"02", 1, 2, ""},
                    NumberCase{"+2x", 1, 2, "x"}, NumberCase{"-1\n", 1, -1, "\n"},
                    NumberCase{"2 1\n", 1, 2, " 1\n"}, NumberCase{"1x", 1, 1, "x"},
                    // No number: the variable keeps its value; the offending byte stays.
                    NumberCase{"abc", 0, untouched, "abc"}, NumberCase{"-\n", 0, untouched, "\n"},
                    NumberCase{"- 1", 0, untouched, " 1"}, NumberCase{"+-3", 0, untouched, "-3"},
                    NumberCase{"\xA0"
                               "5",
                               0, untouched,
                               "\xA0"
                               "5"},
                    // The input ends first.
                    NumberCase{"", -1, untouched, ""}, NumberCase{" \n\n ", -1, untouched, ""},
                    NumberCase{"-", -1, untouched, ""},
                    // Modulo 2^32.
                    NumberCase{"4294967297", 1, 1, ""}, NumberCase{"2147483648", 1, INT_MIN, ""},
                    NumberCase{"-2147483649", 1, INT_MAX, ""},
                    // The 64-bit accumulation wraps on addition ...
                    NumberCase{"18446744073709551615", 1, -1, ""},
                    NumberCase{"18446744073709551616", 1, 0, ""},
                    NumberCase{"18446744073709551619", 1, 3, ""},
                    // ... and saturates when a digit arrives that the multiplication
                    // cannot take; that digit is consumed, the rest stays.
                    NumberCase{"184467440737095516150", 1, -1, ""},
                    NumberCase{"18446744073709551620", 1, -1, ""},
                    NumberCase{"99999999999999999999999\n", 1, -1, "999\n"},
                    NumberCase{"-99999999999999999999999", 1, 0, "999"},
                    NumberCase{"000000000000000000000000000003", 1, 3, ""},
                    // At most 32767 characters of sign and digits; the next stays.
                    NumberCase{zeros_to_limit + "5", 1, 0, "5"},
                    NumberCase{"+" + zeros_to_limit.substr(1) + "5", 1, 0, "5"},
                    NumberCase{zeros_to_limit.substr(1) + "5", 1, 5, ""}));

TEST(NumberEntry, ANumberSplitAcrossReadsIsOneNumber)
{
    // The end of a chunk is not the end of a number; only the line feed in the third read stops
    // it.
    FakeDevice device{{"1", "2", "3\n"}};
    InputStream in{FakeDevice::read, &device};
    Choice choice = 0;
    EXPECT_EQ(read_number(in, choice), 1);
    EXPECT_EQ(choice, 123);
}

TEST(NumberEntry, LeftoversFeedTheNextEntryBeforeTheDeviceIsReadAgain)
{
    FakeDevice device{{"2 1\n", "9\n"}};
    InputStream in{FakeDevice::read, &device};
    Choice first = 0;
    Choice second = 0;
    EXPECT_EQ(read_number(in, first), 1);
    EXPECT_EQ(read_number(in, second), 1);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    // The line feed after the 1 ends the second number, so the second chunk is never needed.
    EXPECT_EQ(device.reads, 1);
}

TEST(NumberEntry, ARejectedCharacterRejectsEveryLaterEntry)
{
    FakeDevice device{{"1x\n"}};
    InputStream in{FakeDevice::read, &device};
    Choice choice = 0;
    EXPECT_EQ(read_number(in, choice), 1);
    // The x is put back each time, so every further entry meets it again and leaves the 1 in
    // place.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_number(in, choice), 0);
    EXPECT_EQ(choice, 1);
}

TEST(NumberEntry, ALoneSignAndEnterWaitsForTheNextLine)
{
    FakeDevice device{{"-\n", "2\n"}};
    InputStream in{FakeDevice::read, &device};
    Choice choice = untouched;
    // The minus is consumed but the line feed stays. The next entry skips it as leading space and
    // has to read the second chunk.
    EXPECT_EQ(read_number(in, choice), 0);
    EXPECT_EQ(read_number(in, choice), 1);
    EXPECT_EQ(choice, 2);
}

TEST(InputStream, TheEndSticksAndTheDeviceIsNotReadAgain)
{
    FakeDevice device{{"2"}};
    InputStream in{FakeDevice::read, &device};
    Choice choice = 0;
    // Nothing follows the digit, so the reader meets the end of input while still completing a
    // valid number.
    EXPECT_EQ(read_number(in, choice), 1);
    EXPECT_EQ(read_number(in, choice), -1);
    const int reads_at_end = device.reads;
    // The device could now deliver this chunk, so another read would change both the outcome and
    // the read count.
    device.chunks.push_back("7\n"); // typed after Ctrl+D: never looked at
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(device.reads, reads_at_end);
    EXPECT_TRUE(in.at_end);
    EXPECT_EQ(choice, 2);
}

TEST(InputStream, AFailedReadSticks)
{
    // With no chunks, the very first read fails.
    FakeDevice device{{}, true};
    InputStream in{FakeDevice::read, &device};
    Choice choice = untouched;
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(read_number(in, choice), -1);
    // The outcome is -1 for an end and a failure alike; this flag tells them apart.
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(device.reads, 1);
    EXPECT_EQ(choice, untouched);
}

} // namespace
