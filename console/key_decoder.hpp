// Turns the bytes a terminal sends for one key into a KeyPress: plain
// characters (one key however many bytes the character takes), Esc followed
// by a character (that key with Alt), and the CSI and SS3 sequences that
// xterm-compatible terminals send for cursor, editing and function keys.
#pragma once

#include <cstddef>
#include <span>

#include "console/encoding.hpp"
#include "console/keys.hpp"

struct DecodedKey {
    enum Status {
        need_more, // the bytes so far start a longer key: read on
        key,       // `press` is a key; `consumed` bytes were its own
        skip,      // `consumed` bytes were a sequence no key stands for
    };
    Status status = need_more;
    std::size_t consumed = 0;
    KeyPress press{};
};

// The longest sequence worth waiting for; anything longer is skipped.
inline constexpr std::size_t max_key_sequence = 32;

// Decodes the first key in `bytes` (at least one byte). When `more_may_follow`
// is false, no further bytes are coming soon, so a prefix is taken for what it
// is (a lone Esc is the Esc key) and need_more is never returned.
DecodedKey decode_terminal_key(std::span<const unsigned char> bytes, bool more_may_follow,
                               Encoding encoding);
