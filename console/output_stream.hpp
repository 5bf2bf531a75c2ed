// Standard output as the console layer writes it. To a terminal or console
// every byte goes out before the call returns; to a file or pipe the bytes
// collect in one block that goes out when it cannot take more and when the
// owner flushes it. Where the platform's text streams want it, each line feed
// goes out as carriage return and line feed. Where bells reach something that
// rings them, each bell goes out on its own, spaced from the one before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Writes `bytes` to the device. A failure is the device's business: the story
// goes on regardless, so nothing is reported back.
using WriteFn = void (*)(void* context, std::span<const unsigned char> bytes);

// Milliseconds of a clock that never goes back.
using ClockFn = std::int64_t (*)();

// Waits `ms` milliseconds, on the clock of ClockFn.
using SleepFn = void (*)(std::int64_t ms);

inline constexpr std::size_t output_block_size = 512;

// The least time between two bells, also on the web page (web/bell.js, whose
// figure must stay the same, so that the story sounds alike everywhere).
// Terminals merge bells that come close together: xterm drops every bell
// within 200 ms of the last (its bellSuppressTime), and a terminal that plays
// a sound for each bell plays a quick run as one. 300 ms stays clear of
// xterm's limit on a busy machine, and the ten bells of the wrapping still
// take under three seconds, a drum roll rather than a wait.
inline constexpr std::int64_t bell_spacing_ms = 300;

struct OutputStream {
    WriteFn write = nullptr;
    void* context = nullptr;
    bool buffered = false;
    bool line_feed_as_crlf = false;
    // Set where the bells ring, a terminal or console: each bell then goes
    // out at least bell_spacing_ms after the one before it. Needs `clock`
    // and `sleep`. A file or pipe takes its bytes without waiting.
    bool space_bells = false;
    ClockFn clock = nullptr;
    SleepFn sleep = nullptr;
    bool bell_written = false;
    std::int64_t last_bell_ms = 0;
    std::array<unsigned char, output_block_size> block{};
    std::size_t used = 0;
};

// How long a bell about to go out at `now_ms` must wait for the last one to
// have rung long enough: 0 when none has rung yet or it rang long enough ago.
std::int64_t wait_before_bell(const OutputStream& out, std::int64_t now_ms);

void output_put(OutputStream& out, std::string_view bytes);
void output_flush(OutputStream& out);
