// Keys as terminals report them once asked to tell every key apart, and the
// questions that find out whether a terminal can.
//
// Two forms: kitty's keyboard protocol ("CSI code ; modifiers : event u",
// with codes of its own for the keypad and the modifier keys, and the event
// type added to the cursor and function keys' usual sequences), and xterm's
// modifyOtherKeys ("CSI 27 ; modifiers ; code ~"). Without them a terminal
// sends Ctrl+1 as "1", Ctrl+Tab as Tab and Ctrl with the keypad's + as "+".
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "console/key_decoder.hpp"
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

// --- Asking the terminal ---------------------------------------------------

// The questions for a terminal of type `term`: kitty's keyboard flags, xterm's
// modifyOtherKeys level, then the device attributes that every terminal
// answers, last, so that its answer ends the wait. None for a terminal that
// takes no control sequences, or of no known type.
std::string_view key_report_queries(std::string_view term);

// What the terminal answered so far.
struct TerminalAnswers {
    bool device_attributes = false; // the last answer: nothing more is coming
    int keyboard_flags = -1;        // kitty's flags, or -1 for no answer
    int modify_other_keys = -1;     // xterm's level, or -1 for no answer
};

// Takes the answers off the front of `bytes` and copies every other byte,
// the keys typed meanwhile, into `keys`, in order. Returns how many bytes of
// `bytes` were used; the rest is the start of something not yet whole, worth
// waiting for while `more_may_follow`. Stops early when `keys` is full.
std::size_t take_answers(std::span<const unsigned char> bytes, bool more_may_follow,
                         const TerminalKeys& terminal, TerminalAnswers& answers,
                         std::span<unsigned char> keys, std::size_t& key_count);

// How a pause asks for exact keys, chosen from the answers.
struct KeyReporting {
    enum Kind { none, kitty, xterm } kind = none;
    int restore_level = 0; // xterm's modifyOtherKeys level to put back
};

KeyReporting key_reporting_for(const TerminalAnswers& answers);

// The sequence that turns exact reports on (or back off) for a pause, in
// `into` (16 bytes are plenty); its length, 0 when there is nothing to send.
std::size_t key_reporting_switch(const KeyReporting& reporting, bool on, std::span<char> into);
