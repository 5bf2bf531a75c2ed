// Standard input as the number reader sees it: a block buffer, room for one
// pushed-back byte, and end and error flags that stick. The device behind it
// is a function, so the same reader runs over a terminal, a file, a pipe, a
// Windows console or a test's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "console/console.hpp"

// One read of the device into `into`: the number of bytes read (at least one),
// 0 at the end of input, or a negative number when the read failed.
using ReadFn = std::ptrdiff_t (*)(void* context, std::span<unsigned char> into);

inline constexpr std::size_t input_block_size = 512;
inline constexpr int no_byte = -1;

struct InputStream {
    ReadFn read = nullptr;
    void* context = nullptr;
    std::array<unsigned char, input_block_size> buffer{};
    std::size_t position = 0;
    std::size_t count = 0;
    int pushed_back = no_byte;
    bool at_end = false;
    bool failed = false;
};

// The next byte (0 to 255), or no_byte at the end of input or after a failed
// read. Once either happens, the device is never read again.
int next_byte(InputStream& in);

// Makes `byte` the next byte of the stream. There is room for one.
void push_back(InputStream& in, int byte);

// The number entry rules: skip white space, one optional sign, decimal digits.
// Returns 1 and stores the number, 0 when no number was there (the offending
// byte stays in the stream), -1 when input ended or failed first.
int read_number(InputStream& in, Choice& choice);

// How many characters of sign and digits one number may take; the next one is
// left in the stream.
inline constexpr std::size_t max_number_length = 32767;
