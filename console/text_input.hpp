// Standard input as a Windows text stream: Ctrl+Z (0x1A) ends the input for
// good, carriage returns are dropped, and a carriage return that ends one
// read takes the next byte of the device in its place, so that a carriage
// return and line feed split between two reads still make one line feed.
// Platform-neutral so that the rules are tested everywhere.
#pragma once

#include <cstddef>
#include <span>

#include "console/input_stream.hpp"

struct TextModeReader {
    ReadFn device = nullptr;
    void* device_context = nullptr;
    // A Ctrl+Z was read, or the device came to its end while completing a
    // carriage return: the device is not read again.
    bool ended = false;
    // A read failed while completing a carriage return; the bytes before it
    // are handed out first, then every read fails.
    bool failed = false;
};

// A ReadFn over a TextModeReader (passed as `reader`).
std::ptrdiff_t read_text_mode(void* reader, std::span<unsigned char> into);
