/*
 * Checks how an output stream cuts text into device writes, with a recording device in place of a
 * real one. Each test sets the two switches through stream_to, puts text, and compares the
 * recorded writes. Buffered text waits for a full block of 512 bytes or a flush; unbuffered text
 * is out when output_put returns.
 */
#include "console/output_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps each write as its own entry, so tests can see where the blocks were cut.
struct RecordingDevice {
    std::vector<std::string> writes;

    static void write(void* context, std::span<const unsigned char> bytes)
    {
        static_cast<RecordingDevice*>(context)->writes.emplace_back(bytes.begin(), bytes.end());
    }
};

// The stream holds the device's address, so the device must outlive it.
OutputStream stream_to(RecordingDevice& device, bool buffered, bool crlf)
{
    OutputStream out;
    out.write = RecordingDevice::write;
    out.context = &device;
    out.buffered = buffered;
    out.line_feed_as_crlf = crlf;
    return out;
}

TEST(OutputStream, ATerminalGetsEachTextInOneWriteAsItIs)
{
    RecordingDevice device;
    OutputStream out = stream_to(device, false, false);
    output_put(out, "ある日\n\a");
    output_put(out, "お・わ・り");
    EXPECT_EQ(device.writes, (std::vector<std::string>{"ある日\n\a", "お・わ・り"}));
}

// The writes are joined first because the number of them is left open here; only the bytes and
// their order are fixed.
TEST(OutputStream, AConsoleGetsEveryByteBeforeReturningWithLineFeedsTranslated)
{
    RecordingDevice device;
    OutputStream out = stream_to(device, false, true);
    const std::string long_text = std::string(700, 'x') + "\n";
    output_put(out, "a\nb\a\n\n");
    output_put(out, long_text);
    std::string all;
    for (const std::string& w : device.writes)
        all += w;
    EXPECT_EQ(all, "a\r\nb\a\r\n\r\n" + std::string(700, 'x') + "\r\n");
    EXPECT_EQ(out.used, 0u);
}

// The second text fills the block with 212 bytes, 300 + 212 = 512, and leaves 88 for the flush. A
// flush with nothing waiting writes nothing.
TEST(OutputStream, AFileGetsFullBlocksThenTheRestAtFlush)
{
    RecordingDevice device;
    OutputStream out = stream_to(device, true, false);
    output_put(out, std::string(300, 'a'));
    EXPECT_TRUE(device.writes.empty());
    output_put(out, std::string(300, 'b'));
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], std::string(300, 'a') + std::string(212, 'b'));
    output_flush(out);
    ASSERT_EQ(device.writes.size(), 2u);
    EXPECT_EQ(device.writes[1], std::string(88, 'b'));
    output_flush(out);
    EXPECT_EQ(device.writes.size(), 2u);
}

TEST(OutputStream, ABlockIsWrittenOnlyWhenItCannotTakeTheNextByte)
{
    RecordingDevice device;
    OutputStream out = stream_to(device, true, true);
    output_put(out, std::string(511, 'a'));
    output_put(out, "\n"); // the carriage return fills the block, the line feed waits
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], std::string(511, 'a') + "\r");
    // The waiting line feed and 511 more bytes fill the block exactly, so it stays until the
    // flush.
    output_put(out, std::string(511, 'c'));
    EXPECT_EQ(device.writes.size(), 1u);
    output_flush(out);
    EXPECT_EQ(device.writes[1], "\n" + std::string(511, 'c'));
}

} // namespace
