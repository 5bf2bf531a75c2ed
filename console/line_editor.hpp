// A typed line edited and echoed by the program rather than by the terminal
// driver: for the number entry while the terminal may still answer a
// question. The driver echoes whatever arrives, an answer included, the
// moment it arrives; so until the answer is in, the driver's echo stays off
// and the line is edited here, key by key, the way the driver would.
//
// Plain functions over bytes; the POSIX console does the reading and writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/input_stream.hpp"
#include "console/key_decoder.hpp"

// The keys that edit a line, and how a line shows, as the terminal's mode
// has them. A key of 0 is switched off.
struct LineEditing {
    unsigned char kill = 0x15;        // Ctrl+U: takes back the whole line
    unsigned char word_erase = 0x17;  // Ctrl+W: takes back the last word
    unsigned char end_of_file = 0x04; // Ctrl+D: hands over the line; on an empty one, the end
    unsigned char end_of_line = 0;    // further keys that end a line
    unsigned char end_of_line_2 = 0;
    unsigned char literal_next = 0x16; // Ctrl+V: the next key types itself
    bool echo = true;
    bool echo_control = true; // control characters show as ^X
};

// As long as the stream's buffer, which takes the line at once.
inline constexpr std::size_t max_line_length = input_block_size;

struct LineEditor {
    std::array<unsigned char, max_line_length> line{};
    std::size_t size = 0;
    // Where each character starts, and how many columns its echo took: 0 for
    // one typed before the entry began, which was never shown.
    std::array<std::uint16_t, max_line_length> starts{};
    std::array<std::uint8_t, max_line_length> columns{};
    std::size_t characters = 0;
    bool literal_next = false;
};

enum class LineStatus { editing, ended, input_ended };

// Room for the echo of any one key: taking back a whole line of wide
// characters writes three bytes a column.
inline constexpr std::size_t max_echo = 6 * max_line_length + 8;

// Applies one key, its bytes as the key decoder cut them, and puts what the
// terminal should show for it into `echo` (nothing unless `shown`: a key
// typed while echo was off stays unshown, as the driver would leave it).
// Returns `ended` once the line is whole, and `input_ended` for the end of
// input on an empty line.
LineStatus edit_line(LineEditor& editor, std::span<const unsigned char> key, bool shown,
                     const TerminalKeys& terminal, const LineEditing& editing,
                     std::span<unsigned char, max_echo> echo, std::size_t& echo_size);

// Hands over the line so far into `into` and starts a new one; its size.
std::size_t take_line(LineEditor& editor, std::span<unsigned char> into);
