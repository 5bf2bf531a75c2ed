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
// takes no control sequences, or of no known type. Under a TERM of tmux or
// GNU screen (both set "screen..." or their own name), their secondary device
// attributes as well, which tell tmux from screen.
std::string_view key_report_queries(std::string_view term);

// What the terminal answered so far.
struct TerminalAnswers {
    // How many device attributes came: each says that everything asked
    // before its question has been answered.
    unsigned device_attributes = 0;
    int keyboard_flags = -1;    // kitty's flags, or -1 for no answer
    int modify_other_keys = -1; // xterm's level, or -1 for no answer
    // The first number of the secondary device attributes: which terminal
    // this is (84: tmux, 83: GNU screen), or -1 for no answer.
    int terminal_id = -1;
};

// tmux answers neither question about key reports, but passes exact key
// reports on ("CSI code ; modifiers u", with its option extended-keys) to a
// program that switches on xterm's modifyOtherKeys.
inline constexpr int tmux_terminal_id = 84;

// Takes every whole answer out of `bytes`, noting what it says, and moves the
// other bytes (the keys typed meanwhile) together, in order. Returns how many
// bytes are left. An answer not yet whole stays at the end while
// `more_may_follow`; otherwise what there is of it is dropped.
std::size_t drop_answers(std::span<unsigned char> bytes, bool more_may_follow,
                         TerminalAnswers& answers);

// Whether `bytes` end in the start of an answer, still to be completed.
bool ends_in_unfinished_answer(std::span<const unsigned char> bytes);

// How a pause asks for exact keys, chosen from the answers.
struct KeyReporting {
    enum Kind { none, kitty, xterm } kind = none;
    int restore_level = 0; // xterm's modifyOtherKeys level to put back
};

KeyReporting key_reporting_for(const TerminalAnswers& answers);

// The sequence that turns exact reports on (or back off) for a pause, in
// `into` (16 bytes are plenty); its length, 0 when there is nothing to send.
std::size_t key_reporting_switch(const KeyReporting& reporting, bool on, std::span<char> into);

// What one key (its bytes as the key decoder cut them) does to a line being
// typed: a reported key types its character; Enter ends the line and
// Backspace (the erase byte, or its report) takes back the last character,
// as the terminal's own line editing would; releases and modifier keys alone
// do nothing; any other sequence types itself, byte for byte.
struct TypedKey {
    enum Edit { type, erase, end_line, nothing } edit = type;
    unsigned char character = 0; // for a reported key: what it types
    bool reported = false;
};

TypedKey typed_key(std::span<const unsigned char> bytes, const TerminalKeys& terminal);
