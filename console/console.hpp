// The three things the story asks of a console: show a text, wait for one key
// press, read a typed number. One implementation per platform, chosen by the
// build (console/posix, console/win32); nothing platform-specific shows here.
#pragma once

#include <cstdint>
#include <string_view>

// One scene text, UTF-8 in the source; converted to the console's encoding
// as it is written.
using Text = std::string_view;

// The answer to one menu.
using Choice = std::int32_t;

// Opens the keyboard device and classifies the standard streams. Call once,
// before anything else here.
void console_start();

// Writes out buffered output and closes the keyboard device. Call once, last.
void console_finish();

// Writes every byte of the text, in order. Failures are ignored.
void show_text(Text text);

// Pauses for one key press. Returns the key's character (as a signed byte),
// 0 for the first half of a special key, a held-back scan code, or -1 when
// there is no keyboard to wait on.
int wait_key();

// Reads a decimal number from standard input into `choice`. Returns 1 when a
// number was stored, 0 when the entry held no number, -1 when input ended or
// failed first. On 0 and -1 `choice` keeps its value.
int read_choice(Choice& choice);
