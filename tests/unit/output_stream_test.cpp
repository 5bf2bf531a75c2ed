/*
 * Records what an output stream hands to its device and compares it with the texts put in, first
 * on plain devices, then on a terminal with a scripted clock. Unbuffered streams have written
 * everything when output_put returns, while buffered ones hold bytes until a block overflows or
 * output_flush is called. The timed tests also check when each bell goes out and how long the
 * stream asked to sleep. Their terminal and clock live in file-level variables that ringing_stream
 * sets, so it has to run before a timed stream is used.
 */
#include "console/output_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct RecordingDevice {
    std::vector<std::string> writes;

    // Static, so that it fits the stream's plain function pointer; the device comes back through
    // the context. The bytes are copied into a string because the span is only borrowed for the
    // call.
    static void write(void* context, std::span<const unsigned char> bytes)
    {
        static_cast<RecordingDevice*>(context)->writes.emplace_back(bytes.begin(), bytes.end());
    }
};

OutputStream stream_to(RecordingDevice& device, bool buffered, bool crlf)
{
    OutputStream out;
    out.write = RecordingDevice::write;
    // The stream keeps a bare pointer, so the device has to outlive it.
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

TEST(OutputStream, AConsoleGetsEveryByteBeforeReturningWithLineFeedsTranslated)
{
    RecordingDevice device;
    OutputStream out = stream_to(device, false, true);
    const std::string long_text = std::string(700, 'x') + "\n";
    output_put(out, "a\nb\a\n\n");
    output_put(out, long_text);
    // How many writes the long text is split into is left open; only the joined bytes count.
    std::string all;
    for (const std::string& w : device.writes)
        all += w;
    EXPECT_EQ(all, "a\r\nb\a\r\n\r\n" + std::string(700, 'x') + "\r\n");
    // Nothing may stay behind in the block of an unbuffered stream.
    EXPECT_EQ(out.used, 0u);
}

TEST(OutputStream, AFileGetsFullBlocksThenTheRestAtFlush)
{
    RecordingDevice device;
    OutputStream out = stream_to(device, true, false);
    output_put(out, std::string(300, 'a'));
    EXPECT_TRUE(device.writes.empty());
    output_put(out, std::string(300, 'b'));
    ASSERT_EQ(device.writes.size(), 1u);
    // A block holds 512 bytes: 300 of the first text and 212 of the second, which leaves 300 - 212
    // = 88 for the flush.
    EXPECT_EQ(device.writes[0], std::string(300, 'a') + std::string(212, 'b'));
    output_flush(out);
    ASSERT_EQ(device.writes.size(), 2u);
    EXPECT_EQ(device.writes[1], std::string(88, 'b'));
    // Flushing an empty block must not reach the device, not even with an empty write.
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
    // The waiting line feed and 511 more bytes fill the block to exactly 512. A full block is not
    // yet written: that takes one more byte or a flush.
    output_put(out, std::string(511, 'c'));
    EXPECT_EQ(device.writes.size(), 1u);
    output_flush(out);
    EXPECT_EQ(device.writes[1], "\n" + std::string(511, 'c'));
}

// A terminal on a scripted clock: each write with the time it came, each
// sleep as asked. A sleep moves the clock on by what was asked, or by less
// when `cut_short` says a signal broke into it.
struct TimedTerminal {
    struct Write {
        std::string bytes;
        std::int64_t at_ms;
    };
    std::vector<Write> writes;
    std::vector<std::int64_t> sleeps;
    // Added to the clock after a write is recorded, so at_ms is the time the write began.
    std::int64_t write_takes_ms = 0;
    std::int64_t cut_short_ms = 0;
};

// The clock and sleep functions get no context argument, so they reach the terminal and the time
// through these two variables.
TimedTerminal* timed = nullptr;
std::int64_t clock_ms = 0;

std::int64_t scripted_clock()
{
    return clock_ms;
}

void scripted_sleep(std::int64_t ms)
{
    timed->sleeps.push_back(ms);
    // A cut sleep still moves the clock on by at least 1 ms, so code that sleeps again until a
    // bell is due gets there. With 100 to cut, a sleep of 50 loses 49.
    const std::int64_t cut = std::min(timed->cut_short_ms, ms - 1);
    // The cut applies to one sleep only; the next runs its full length.
    timed->cut_short_ms = 0;
    clock_ms += ms - cut;
}

void timed_write(void*, std::span<const unsigned char> bytes)
{
    timed->writes.push_back({std::string(bytes.begin(), bytes.end()), clock_ms});
    clock_ms += timed->write_takes_ms;
}

OutputStream ringing_stream(TimedTerminal& terminal, bool crlf = false)
{
    // Redirects every timed stream to this terminal and restarts the clock, so only the stream
    // made last can be used.
    timed = &terminal;
    clock_ms = 100000;
    OutputStream out;
    out.write = timed_write;
    out.line_feed_as_crlf = crlf;
    out.space_bells = true;
    out.clock = scripted_clock;
    out.sleep = scripted_sleep;
    return out;
}

std::string all_written(const TimedTerminal& terminal)
{
    std::string all;
    for (const TimedTerminal::Write& w : terminal.writes)
        all += w.bytes;
    return all;
}

// The times at which the bells went out, in order.
std::vector<std::int64_t> bell_times(const TimedTerminal& terminal)
{
    // Bells in the same write get the same time, which shows up as a gap of 0 in the spacing
    // checks.
    std::vector<std::int64_t> times;
    for (const TimedTerminal::Write& w : terminal.writes)
        for (const char c : w.bytes)
            if (c == '\a')
                times.push_back(w.at_ms);
    return times;
}

TEST(OutputStream, EachBellOfARunRingsOnItsOwnWithinTheSpacingLimits)
{
    // How every run of the story's bells looks: at the end of a text, in
    // the middle, after the last line feed, and ten in a row.
    const std::vector<std::string> texts = {
        "こんなの\a\n",
        "くださいね！！\a\a\a\a\a\n\n\n",
        "わぁーーー\n\n\n\a\a\a焼くなーーー\n\n\n\a\a\a",
        "まじい・・・\n\a\a",
        "ぞーー\n\n\n\a\a\a\a\a\a\a\a\a\a",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // A new terminal for each text, so that no run waits for the last bell of the text before.
        TimedTerminal terminal;
        OutputStream out = ringing_stream(terminal);
        output_put(out, text);
        EXPECT_EQ(all_written(terminal), text);
        const std::vector<std::int64_t> times = bell_times(terminal);
        ASSERT_EQ(times.size(),
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\a')));
        for (std::size_t i = 1; i < times.size(); ++i) {
            // xterm drops a bell within 200 ms of the last; more than 400
            // drags the story.
            EXPECT_GE(times[i] - times[i - 1], 200) << "bell " << i;
            EXPECT_LE(times[i] - times[i - 1], 400) << "bell " << i;
        }
        for (const TimedTerminal::Write& w : terminal.writes) {
            const auto bells = std::count(w.bytes.begin(), w.bytes.end(), '\a');
            EXPECT_LE(bells, 1) << "bells written together in " << w.bytes;
        }
        // Nothing waits after the last bell: the story goes on at once.
        EXPECT_EQ(clock_ms, times.back());
    }
}

TEST(OutputStream, TheTextBeforeABellShowsBeforeTheWaitAndTheRestRightAfterTheBell)
{
    TimedTerminal terminal;
    OutputStream out = ringing_stream(terminal);
    output_put(out, "わぁ\n\a\a焼くな\n\a");
    // The first bell has nothing to wait for and shares a write with its text. The last one must
    // wait, so the words before it go out first in a write of their own.
    const std::vector<std::string> expected = {"わぁ\n\a", "\a", "焼くな\n", "\a"};
    ASSERT_EQ(terminal.writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(terminal.writes[i].bytes, expected[i]) << i;
    // The words between the runs come with the bell before them, not after
    // the wait.
    EXPECT_EQ(terminal.writes[2].at_ms, terminal.writes[1].at_ms);
    // Three bells have two gaps, and writes take no time here, so both sleeps are the full
    // spacing.
    EXPECT_EQ(terminal.sleeps, (std::vector<std::int64_t>{bell_spacing_ms, bell_spacing_ms}));
}

TEST(OutputStream, ABellWaitsOnlyForWhatIsLeftOfTheSpacingSinceTheLastBell)
{
    struct Case {
        std::int64_t later_ms; // between the first text's bell and the second text
        std::int64_t wait_ms;
    };
    // The time already passed is taken off the wait: 120 ms later, 120 ms less. Once the spacing
    // is reached or exceeded there is no sleep, not one of zero or less.
    const Case cases[] = {
        {0, bell_spacing_ms}, {120, bell_spacing_ms - 120}, {bell_spacing_ms, 0}, {5000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later_ms);
        TimedTerminal terminal;
        OutputStream out = ringing_stream(terminal);
        output_put(out, "a\a");
        clock_ms += c.later_ms;
        output_put(out, "b\a");
        if (c.wait_ms == 0) {
            EXPECT_TRUE(terminal.sleeps.empty());
            // With no wait due, text and bell stay together in one write; otherwise the text goes
            // ahead and the bell follows alone.
            EXPECT_EQ(terminal.writes.back().bytes, "b\a");
        } else {
            EXPECT_EQ(terminal.sleeps, std::vector<std::int64_t>{c.wait_ms});
            EXPECT_EQ(terminal.writes.back().bytes, "\a");
        }
    }
}

TEST(OutputStream, ASlowWriteOrASleepCutShortNeverBringsTwoBellsCloser)
{
    TimedTerminal terminal;
    OutputStream out = ringing_stream(terminal);
    terminal.write_takes_ms = 50; // a terminal that holds each write up
    output_put(out, "\a");
    // Set after the first bell, which does not sleep, so the cut falls on the wait before the
    // second.
    terminal.cut_short_ms = 100; // a signal breaks into the sleep
    output_put(out, "\a\a");
    const std::vector<std::int64_t> times = bell_times(terminal);
    ASSERT_EQ(times.size(), 3u);
    // Each bell is seen once its write is done.
    EXPECT_GE(times[1] - (times[0] + 50), 200);
    // Spacing counts from the end of the previous write. If the first bell's write starts at
    // 100000 it is done at 100050, and the second may not start before 100250.
    EXPECT_GE(times[2] - (times[1] + 50), 200);
    EXPECT_EQ(all_written(terminal), "\a\a\a");
}

TEST(OutputStream, AConsoleGetsItsBellsSpacedAndItsLineFeedsTranslated)
{
    TimedTerminal terminal;
    OutputStream out = ringing_stream(terminal, true);
    output_put(out, "a\n\a\a\n");
    EXPECT_EQ(all_written(terminal), "a\r\n\a\a\r\n");
    // A single sleep: the line feeds around the bells, though each becomes two bytes, add no wait.
    EXPECT_EQ(terminal.sleeps, std::vector<std::int64_t>{bell_spacing_ms});
}

TEST(OutputStream, AFileOrPipeTakesItsBellsWithoutWaiting)
{
    for (const bool crlf : {false, true}) {
        TimedTerminal terminal;
        OutputStream out = ringing_stream(terminal, crlf);
        out.buffered = true;
        out.space_bells = false;
        output_put(out, "ぞーー\n\a\a\a\a\a\a\a\a\a\a");
        output_flush(out);
        EXPECT_TRUE(terminal.sleeps.empty());
        // The whole text is far shorter than a block, so the only write is the one from the flush.
        ASSERT_EQ(terminal.writes.size(), 1u);
        EXPECT_EQ(terminal.writes[0].bytes,
                  crlf ? "ぞーー\r\n\a\a\a\a\a\a\a\a\a\a" : "ぞーー\n\a\a\a\a\a\a\a\a\a\a");
    }
}

} // namespace
