// The POSIX terminal as a pause takes it and gives it back: single-key mode,
// exact key reports switched on and off, the quiet line mode kept after a
// pause while the terminal still owes an answer, and the signals and job
// control that must never leave the terminal otherwise than the shell had it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "console/line_editor.hpp"
#include "console/terminal_conversation.hpp"

// Writes all of `bytes` to `fd`, across interrupted and partial writes; gives
// up quietly on a closed pipe or a full disk. Safe in a signal handler.
void write_all(int fd, std::span<const unsigned char> bytes);

// Milliseconds of the monotonic clock, the conversation's time. Safe in a
// signal handler.
std::int64_t monotonic_ms();

// Whether `fd` is the controlling terminal, the one /dev/tty opens.
bool is_controlling_terminal(int fd);

// A pause takes the terminal only as the foreground job. In the background
// the story stops, as a background job that reads the terminal does, and
// carries on after "fg". False where nothing could ever continue it.
bool wait_for_foreground(int tty);

// The sequences that turn exact key reports on and off on this terminal,
// chosen once; empty when it has none.
void set_key_report_switches(std::span<const char> on, std::span<const char> off);

// Takes the terminal for one pause: saves its mode, takes the signals that
// would end or stop the program, and sets single-key mode. False when the
// mode could not be read or set, and then nothing was changed. Kept quiet
// since the last pause, the terminal only changes mode.
bool take_terminal_for_pause(int tty);
// The same with the quiet line mode, for a wait while text is shown: keys
// that send signals still send them.
bool take_terminal_quietly(int tty);

// After a pause, keeps the terminal instead of giving it back: no echo and
// no line editing by the driver, keys that send signals as the shell had
// them. False when that mode could not be set; the terminal is then given
// back.
bool keep_terminal_quiet();

// The line editing and echo of the mode the terminal was found in.
LineEditing saved_line_editing();

// Turns exact reports on for the pause, or off before it ends. True when the
// terminal was switched, and so has an answer to give before keys count.
bool switch_key_reports(bool on);

// True once after "fg" gave the pause its mode back and switched the reports
// on again: the terminal's answer to a question tells when that is done.
bool terminal_taken_again();

// The answers the terminal still owes, as the conversation last said. A stop
// or an ending signal waits for them, with the terminal still quiet, before
// it gives the terminal back: read by the shell, an answer would be typed at
// its prompt.
void set_owed_answers(const OwedAnswers& owed);

// The bytes a stop read while it waited for answers (the answers, and keys
// typed meanwhile), one at a time for the pause or entry after "fg", with
// the time they came. False when there are none.
bool take_kept_byte(unsigned char& byte, std::int64_t& came_ms);

// Puts back the mode the pause found, with the reports off, and the signals
// as they were. False when the mode could not be put back.
bool give_back_terminal();

// The erase character of the mode the pause found.
unsigned char saved_erase_character();
