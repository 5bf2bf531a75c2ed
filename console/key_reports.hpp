// Keys as terminals report them once asked to tell every key apart.
//
// Two forms: kitty's keyboard protocol ("CSI code ; modifiers : event u",
// with codes of its own for the keypad and the modifier keys, and the event
// type added to the cursor and function keys' usual sequences), and xterm's
// modifyOtherKeys ("CSI 27 ; modifiers ; code ~"). Without them a terminal
// sends Ctrl+1 as "1", Ctrl+Tab as Tab and Ctrl with the keypad's + as "+".
//
// Only the reading of one sequence's parameters lives here, below the key
// decoder, which finds the sequences in the bytes and calls in.
#pragma once

#include <cstddef>
#include <span>

#include "console/keys.hpp"

enum class KeyReport {
    not_a_report, // some other sequence: the usual decoding applies
    key,          // a key pressed (or repeating while held)
    skip,         // a release, a modifier or lock key alone, a key no row has
};

// A control sequence "Esc [ parameters final" read as a key report.
KeyReport decode_key_report(std::span<const unsigned char> parameters, unsigned char final_byte,
                            KeyPress& press);

// Kitty adds the event type to the modifier of its cursor, editing and
// function keys ("1;5:3A" is Ctrl+Up released). Gives the event type (1 press,
// 2 repeat, 3 release) and puts the parameters without it into `plain`, which
// must have room for all of them; 1 and an unchanged copy when there is none.
unsigned strip_event_type(std::span<const unsigned char> parameters, std::span<unsigned char> plain,
                          std::size_t& plain_size);

inline constexpr unsigned event_release = 3;

// A modifier parameter of a control sequence: 1 plus a bit set of Shift (1),
// Alt (2), Ctrl (4) and more. Bit 8 is Meta in xterm, taken as Alt, and Super
// in kitty, where Meta is 32: `alt_bits` says which count as Alt. Super and
// Hyper have no column in the table, and the lock keys (kitty's 64 and 128)
// change no key, so they are left out.
inline constexpr unsigned xterm_alt_bits = 2 | 8;
inline constexpr unsigned kitty_alt_bits = 2 | 32;
unsigned modifiers_from_parameter(unsigned parameter, unsigned alt_bits);
