// The line editor against the real thing: many generated lines, typed into
// the kernel's own line discipline on a pseudo-terminal and into the editor,
// must echo the same bytes and give the same line. The lines come from a
// seeded generator; a failure names its seed and line, and
// LINE_DISCIPLINE_SEED=<seed> replays the run.
//
// Wide, full-width and half-width characters are checked against their
// columns as wcwidth gives them instead: the kernel erases one column for any
// character, which is wrong on the screen for the wide ones.

#include "console/line_editor.hpp"

#include "tests/unit/bytes.hpp"
#include "tests/unit/posix/pseudo_terminal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned char erase_key = 0x7F;
constexpr unsigned char kill_key = 0x15;
constexpr unsigned char word_erase_key = 0x17;
constexpr unsigned char literal_next_key = 0x16;
constexpr unsigned char end_of_file_key = 0x04;
constexpr unsigned char end_of_line_key = 0x0F;

std::uint32_t seed_of_run()
{
    const char* chosen = std::getenv("LINE_DISCIPLINE_SEED");
    return chosen ? static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10)) : 20261214;
}

std::string escaped(const std::string& bytes)
{
    std::string text;
    for (const unsigned char byte : bytes) {
        char hex[8];
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

struct Edited {
    std::string echo;
    std::string line;
    bool input_ended = false;
};

LineEditing editing_keys()
{
    LineEditing editing;
    editing.kill = kill_key;
    editing.word_erase = word_erase_key;
    editing.end_of_file = end_of_file_key;
    editing.end_of_line = end_of_line_key;
    editing.end_of_line_2 = 0;
    editing.literal_next = literal_next_key;
    return editing;
}

// The keys through the editor, cut as the key decoder cuts them, up to the
// end of the line.
Edited edit(const std::string& keys, Encoding encoding = Encoding::utf8)
{
    TerminalKeys terminal;
    terminal.encoding = encoding;
    terminal.erase = erase_key;
    const LineEditing editing = editing_keys();
    LineEditor editor;
    Edited edited;
    std::size_t at = 0;
    LineStatus status = LineStatus::editing;
    while (at < keys.size() && status == LineStatus::editing) {
        const std::span<const unsigned char> rest = as_bytes(keys).subspan(at);
        const std::size_t length =
            key_length(decode_terminal_key(rest, false, terminal), rest.size());
        std::array<unsigned char, max_echo> echo{};
        std::size_t echo_size = 0;
        status = edit_line(editor, rest.first(length), true, terminal, editing, echo, echo_size);
        edited.echo.append(echo.begin(), echo.begin() + static_cast<std::ptrdiff_t>(echo_size));
        at += length;
    }
    edited.input_ended = status == LineStatus::input_ended;
    std::array<unsigned char, max_line_length> line{};
    const std::size_t size = take_line(editor, line);
    if (!edited.input_ended)
        edited.line.assign(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(size));
    return edited;
}

// --- Against the kernel ------------------------------------------------------

// After each line the terminal's side writes this, so that all of the
// line's echo is known to have come before it. Ends with a line feed, which
// takes the column back to 0 for the next line.
const std::string end_marker = "\n=END=\n";

class KernelLineDiscipline : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const PseudoTerminalPair pair = open_pseudo_terminal();
        master = pair.master;
        tty = pair.tty;
        ASSERT_GE(master, 0);
        ASSERT_GE(tty, 0);
        termios mode{};
        ASSERT_EQ(tcgetattr(tty, &mode), 0);
        // Enter as a line feed; no flow control, no signals from keys (the
        // quiet entry leaves those to the driver, which never hands them
        // over as keys).
        mode.c_iflag = ICRNL;
        // A line feed goes out as it is, and starts column 0 again.
        mode.c_oflag = OPOST | ONLRET;
        mode.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHOKE | ECHOCTL | IEXTEN;
        mode.c_cc[VERASE] = erase_key;
        mode.c_cc[VKILL] = kill_key;
        mode.c_cc[VWERASE] = word_erase_key;
        mode.c_cc[VLNEXT] = literal_next_key;
        mode.c_cc[VEOF] = end_of_file_key;
        mode.c_cc[VEOL] = end_of_line_key;
        mode.c_cc[VEOL2] = _POSIX_VDISABLE;
        // Reprint and discard are no editing keys of the entry's.
        mode.c_cc[VREPRINT] = _POSIX_VDISABLE;
        mode.c_cc[VDISCARD] = _POSIX_VDISABLE;
        ASSERT_EQ(tcsetattr(tty, TCSANOW, &mode), 0);
    }

    void TearDown() override
    {
        close(tty);
        close(master);
    }

    // Reads the master side until it has sent `end`; what came before it.
    std::string echo_until(const std::string& end)
    {
        std::string got;
        while (got.find(end) == std::string::npos) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0) {
                ADD_FAILURE() << "no echo came";
                return got;
            }
            char chunk[512];
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got.substr(0, got.find(end));
    }

    Edited kernel(const std::string& keys)
    {
        Edited edited;
        EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        char line[4096];
        ssize_t n = -1;
        do
            n = read(tty, line, sizeof line);
        while (n < 0 && errno == EINTR);
        EXPECT_GE(n, 0);
        edited.input_ended = n == 0;
        if (n > 0)
            edited.line.assign(line, static_cast<std::size_t>(n));
        EXPECT_EQ(write(tty, end_marker.data(), end_marker.size()),
                  static_cast<ssize_t>(end_marker.size()));
        edited.echo = echo_until(end_marker);
        return edited;
    }

    int master = -1;
    int tty = -1;
};

// One line of keys: ASCII letters, digits, blanks, punctuation, Tabs,
// control characters and every editing key, ended by Enter, the end-of-line
// key or the end-of-file key. Esc is left out: the decoder joins it to the
// key after it (Alt), which the driver cannot know.
std::string generated_line(std::mt19937& random)
{
    static const std::string ordinary = "ab1_+ .\t\x01\x02\x08\x0b\x1c";
    static const std::string editing = {static_cast<char>(erase_key), kill_key, word_erase_key,
                                        literal_next_key};
    static const std::string ends = {'\r', '\n', static_cast<char>(end_of_line_key),
                                     end_of_file_key};
    std::uniform_int_distribution<int> length_of(0, 30);
    std::uniform_int_distribution<int> kind_of(0, 9);
    std::string keys;
    bool literal = false;
    const int length = length_of(random);
    for (int i = 0; i < length; ++i) {
        const int kind = kind_of(random);
        const std::string& from = kind < 6 ? ordinary : kind < 9 ? editing : ends;
        const char key =
            from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        keys += key;
        // A line end stops the line, unless Ctrl+V made it literal.
        if (literal)
            literal = false;
        else if (key == static_cast<char>(literal_next_key))
            literal = true;
        else if (kind == 9)
            return keys;
    }
    // Ctrl+V waits for one more key.
    if (literal)
        keys += 'a';
    return keys + ends[std::uniform_int_distribution<std::size_t>(0, ends.size() - 1)(random)];
}

TEST_F(KernelLineDiscipline, GeneratedLinesEchoAndEndAsTheKernelHasThem)
{
    const std::uint32_t seed = seed_of_run();
    constexpr int lines = 1500;
    int failures = 0;
    for (int index = 0; index < lines && failures < 5; ++index) {
        std::mt19937 random(seed + static_cast<std::uint32_t>(index));
        const std::string keys = generated_line(random);
        const Edited expected = kernel(keys);
        const Edited got = edit(keys);
        if (got.echo != expected.echo || got.line != expected.line ||
            got.input_ended != expected.input_ended) {
            ++failures;
            ADD_FAILURE() << "LINE_DISCIPLINE_SEED=" << seed << ", line " << index << ": keys \""
                          << escaped(keys) << "\"\n  kernel echo \"" << escaped(expected.echo)
                          << "\", line \"" << escaped(expected.line) << "\""
                          << (expected.input_ended ? " (end of input)" : "") << "\n  editor echo \""
                          << escaped(got.echo) << "\", line \"" << escaped(got.line) << "\""
                          << (got.input_ended ? " (end of input)" : "");
        }
    }
}

// --- Against wcwidth ----------------------------------------------------------

// One row of a terminal's screen: a cell per column, the right half of a
// wide character empty, and the cursor.
struct ScreenRow {
    std::vector<std::string> cells;
    std::size_t cursor = 0;

    void put(const std::string& character, std::size_t width)
    {
        if (cells.size() < cursor + width)
            cells.resize(cursor + width, " ");
        // Writing over either half of a wide character wipes all of it.
        for (std::size_t column = cursor; column < cursor + width; ++column) {
            if (cells[column].empty() && column > 0)
                cells[column - 1] = " ";
            if (column + 1 < cells.size() && cells[column + 1].empty())
                cells[column + 1] = " ";
        }
        cells[cursor] = character;
        for (std::size_t column = cursor + 1; column < cursor + width; ++column)
            cells[column] = "";
        cursor += width;
    }

    // What shows, without the blanks at the end.
    std::string shown() const
    {
        std::string text;
        for (const std::string& cell : cells)
            text += cell;
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

std::size_t columns_of(const std::string& character)
{
    std::mbstate_t state{};
    wchar_t wide = 0;
    if (std::mbrtowc(&wide, character.data(), character.size(), &state) != character.size())
        return 1;
    const int width = wcwidth(wide);
    return width < 0 ? 0 : static_cast<std::size_t>(width);
}

std::size_t character_length(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The screen once `bytes` are written to an empty row.
void write_to(ScreenRow& row, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = character_length(byte);
        if (byte == '\b') {
            row.cursor -= row.cursor > 0 ? 1 : 0;
        } else if (byte == '\t') {
            row.cursor = (row.cursor / 8 + 1) * 8;
        } else if (byte >= 0x20) {
            const std::string character = bytes.substr(at, length);
            row.put(character, columns_of(character));
        }
        at += length;
    }
}

// How the line shows as it stands: a Tab to the next stop, a control
// character as ^X, everything else as wide as wcwidth says.
ScreenRow rendered(const std::string& line)
{
    ScreenRow row;
    for (std::size_t at = 0; at < line.size();) {
        const unsigned char byte = static_cast<unsigned char>(line[at]);
        const std::size_t length = character_length(byte);
        if (byte == '\t')
            row.cursor = (row.cursor / 8 + 1) * 8;
        else if (byte < 0x20 || byte == 0x7F)
            write_to(row, std::string{'^', static_cast<char>(byte ^ 0x40)});
        else
            write_to(row, line.substr(at, length));
        at += length;
    }
    return row;
}

TEST(LineEditorColumns, GeneratedLinesShowAsWideAsWcwidthSays)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // ASCII, Latin, kana, kanji, Hangul, the full-width digit and letter
    // and half-width katakana, with Tabs and every erasing key.
    const std::vector<std::string> characters = {"a",
                                                 "1",
                                                 " ",
                                                 "\t",
                                                 "\x01",
                                                 "\xc3\xa9",
                                                 "\xe3\x81\x82",
                                                 "\xe6\xbc\xa2",
                                                 "\xed\x95\x9c",
                                                 "\xef\xbc\x91",
                                                 "\xef\xbc\xa1",
                                                 "\xef\xbd\xb1",
                                                 "\xef\xbe\x9e"};
    const std::vector<std::string> erasing = {"\x7f", "\x7f", "\x15", "\x17"};
    const std::uint32_t seed = seed_of_run();
    int failures = 0;
    for (int index = 0; index < 1500 && failures < 5; ++index) {
        std::mt19937 random(seed + static_cast<std::uint32_t>(index));
        std::uniform_int_distribution<int> length_of(1, 30);
        std::uniform_int_distribution<int> kind_of(0, 3);
        std::string keys;
        std::string shown_after_each;
        ScreenRow screen;
        std::string echo_so_far;
        const int length = length_of(random);
        for (int i = 0; i < length; ++i) {
            const std::vector<std::string>& from = kind_of(random) == 0 ? erasing : characters;
            keys += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
            // The line so far, and all the echo so far, with the line not
            // ended yet.
            const Edited edited = edit(keys + "\x0f");
            ScreenRow row;
            const std::string echo = edited.echo.substr(0, edited.echo.size() - 2); // less ^O
            write_to(row, echo);
            const ScreenRow expected =
                rendered(edited.line.substr(0, edited.line.size() - 1)); // less the line end
            if (row.shown() != expected.shown() || row.cursor != expected.cursor) {
                ++failures;
                ADD_FAILURE() << "LINE_DISCIPLINE_SEED=" << seed << ", line " << index
                              << ": keys \"" << escaped(keys) << "\"\n  screen \""
                              << escaped(row.shown()) << "\", cursor " << row.cursor
                              << "\n  line \"" << escaped(expected.shown()) << "\", cursor "
                              << expected.cursor;
                break;
            }
        }
    }
}

} // namespace
