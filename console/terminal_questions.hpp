// The conversation with a terminal that may report keys exactly: the
// questions a pause asks it, its answers, the switches that turn the reports
// on and off, and the keys the player types while all that goes on.
//
// Plain functions over bytes; the POSIX console does the reading and writing.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "console/key_decoder.hpp"

// Room for the bytes read from the terminal and not yet used: the key being
// read, keys typed while the terminal was answering, and keys typed ahead of
// the number entry.
inline constexpr std::size_t max_unread_keys = 4 * max_answer_length;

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

// The keys read from the terminal that no pause has taken, as the text they
// type into the number entry that reads the same terminal: what the player
// typed ahead, or typed while the terminal was still reporting every key.
// A reported key gives the character it types; Enter ends the line and
// Backspace (the erase byte, or its report) takes back the line's last
// character, as the terminal's own line editing would; releases, modifier
// keys alone and late answers give nothing; any other sequence stays as it
// came. At most `text.size()` bytes, which need be no more than `keys.size()`.
std::size_t typed_ahead_text(std::span<const unsigned char> keys, const TerminalKeys& terminal,
                             std::span<unsigned char> text);
