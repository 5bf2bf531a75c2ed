// Standard output as the console layer writes it. To a terminal or console
// every byte goes out before the call returns; to a file or pipe the bytes
// collect in one block that goes out when it cannot take more and when the
// owner flushes it. Where the platform's text streams want it, each line feed
// goes out as carriage return and line feed.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// Writes `bytes` to the device. A failure is the device's business: the story
// goes on regardless, so nothing is reported back.
using WriteFn = void (*)(void* context, std::span<const unsigned char> bytes);

inline constexpr std::size_t output_block_size = 512;

struct OutputStream {
    WriteFn write = nullptr;
    void* context = nullptr;
    bool buffered = false;
    bool line_feed_as_crlf = false;
    std::array<unsigned char, output_block_size> block{};
    std::size_t used = 0;
};

void output_put(OutputStream& out, std::string_view bytes);
void output_flush(OutputStream& out);
