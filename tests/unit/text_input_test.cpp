#include "console/text_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_device.hpp"

namespace {

struct TextModeFixture : testing::Test {
    FakeDevice device;
    TextModeReader reader{FakeDevice::read, &device};
    InputStream in{read_text_mode, &reader};

    std::string drain()
    {
        std::string rest;
        for (int byte = next_byte(in); byte != no_byte; byte = next_byte(in))
            rest += static_cast<char>(byte);
        return rest;
    }
};

TEST_F(TextModeFixture, CtrlZInTheMiddleOfAReadEndsInputForGood)
{
    device.chunks = {"2\x1a"
                     "3\n",
                     "4\n"};
    Choice choice = 0;
    EXPECT_EQ(read_number(in, choice), 1);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(device.reads, 1); // the rest of the device is never read
}

TEST_F(TextModeFixture, CtrlZAtTheStartOfAReadGivesNothing)
{
    device.chunks = {"\x1a"
                     "1\n",
                     "2\n"};
    Choice choice = 5;
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(choice, 5);
    EXPECT_EQ(device.reads, 1);
}

TEST_F(TextModeFixture, CarriageReturnsAreDropped)
{
    device.chunks = {"1\r\n2\r\r\n"};
    EXPECT_EQ(drain(), "1\n2\n");
}

TEST_F(TextModeFixture, ACarriageReturnAndLineFeedSplitAcrossReadsMakeOneLineFeed)
{
    device.chunks = {"12\r", "\n3\r\n"};
    EXPECT_EQ(drain(), "12\n3\n");
}

TEST_F(TextModeFixture, ACarriageReturnEndingAReadTakesTheNextByteInItsPlace)
{
    device.chunks = {"1\r", "\r", "x4"};
    EXPECT_EQ(drain(), "1x4");
}

TEST_F(TextModeFixture, ACtrlZRightAfterASplitCarriageReturnEndsInput)
{
    device.chunks = {"7\r", "\x1a", "8"};
    EXPECT_EQ(drain(), "7");
    EXPECT_TRUE(reader.ended);
}

TEST_F(TextModeFixture, ACtrlZRightAfterACarriageReturnEndingAReadIsTheEnd)
{
    // The carriage return is the 511th byte and the Ctrl+Z the 512th of one
    // full block: nothing more may be read to complete the carriage return.
    device.chunks = {std::string(509, ' ') + "1\r\x1a", "5\r\n"};
    Choice choice = 0;
    EXPECT_EQ(read_number(in, choice), 1);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(device.reads, 1);
}

// The one-byte read that completes a carriage return meets the end of the
// device or fails: the bytes before it are still read, then the stream is at
// its end or failed like after any other read, and the device is left alone.
TEST_F(TextModeFixture, TheReadCompletingACarriageReturnEndsOrFailsTheStream)
{
    struct Case {
        std::vector<std::string> chunks;
        bool fails;
        std::string bytes;
    };
    const Case cases[] = {
        {{"4\r"}, true, "4"}, {{"4\r"}, false, "4"},        {{"\r"}, true, ""},
        {{"\r"}, false, ""},  {{"12\r", "\r"}, true, "12"},
    };
    for (const Case& c : cases) {
        FakeDevice fresh;
        fresh.chunks = c.chunks;
        fresh.fails_at_end = c.fails;
        TextModeReader text{FakeDevice::read, &fresh};
        InputStream stream{read_text_mode, &text};
        std::string got;
        for (int byte = next_byte(stream); byte != no_byte; byte = next_byte(stream))
            got += static_cast<char>(byte);
        SCOPED_TRACE(testing::PrintToString(c.chunks) +
                     (c.fails ? " then a failure" : " then the end"));
        EXPECT_EQ(got, c.bytes);
        EXPECT_EQ(stream.failed, c.fails);
        EXPECT_EQ(stream.at_end, !c.fails);
        const int reads = fresh.reads;
        EXPECT_EQ(reads, static_cast<int>(c.chunks.size()) + 1);
        Choice choice = 9;
        EXPECT_EQ(read_number(stream, choice), -1);
        EXPECT_EQ(choice, 9);
        EXPECT_EQ(fresh.reads, reads);
    }
}

TEST_F(TextModeFixture, AFailedReadSticks)
{
    device.chunks = {"3\r\n"};
    device.fails_at_end = true;
    Choice choice = 0;
    EXPECT_EQ(read_number(in, choice), 1);
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_TRUE(in.failed);
    const int reads = device.reads;
    EXPECT_EQ(read_number(in, choice), -1);
    EXPECT_EQ(device.reads, reads);
    EXPECT_EQ(choice, 3);
}

} // namespace
