// The console on a POSIX terminal.
//
// Text goes to standard output, numbers come from standard input, and key
// presses come from the controlling terminal, /dev/tty, so that a pause still
// waits for a person when standard input is a file. How a pause takes the
// terminal, and always gives it back, is in terminal_posix.cpp.
//
// A terminal that can report every key exactly (kitty, xterm) is asked to,
// for the length of a pause only: at the first pause it is asked whether it
// can, and each pause turns the reports on and off again with the mode. Keys
// the player types meanwhile are read along with the answers; what no pause
// takes goes on to the number entry, as if it had stayed in the terminal.

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "console/console.hpp"
#include "console/encoding.hpp"
#include "console/input_stream.hpp"
#include "console/key_decoder.hpp"
#include "console/keys.hpp"
#include "console/output_stream.hpp"
#include "console/posix/terminal_posix.hpp"
#include "console/terminal_questions.hpp"

namespace {

// How long the bytes of one key may take to arrive. A terminal sends an
// escape sequence in one go; a lone Esc has nothing behind it.
constexpr int key_sequence_timeout_ms = 50;
// How long the terminal has to answer whether it reports keys exactly. Every
// terminal answers the last question at once, so this is only ever waited out
// by one that answers nothing, once. It is generous because a busy machine or
// a remote link can delay an answer well past a fifth of a second, and a late
// answer would cost exact keys for the whole run.
constexpr int answer_timeout_ms = 1000;

struct KeyReader {
    int tty = -1;
    int held_back = nothing_held_back;
    // Bytes read from the terminal and not yet used, in the order they came:
    // the key being read, or the start of the next one, or keys typed while
    // the terminal was answering its questions.
    unsigned char unread[max_unread_keys] = {};
    std::size_t unread_count = 0;
};

KeyReader keys;
InputStream input;
OutputStream output;
// How this terminal sends its keys; the Backspace byte is taken from the
// terminal's mode at each pause.
TerminalKeys terminal_keys;
// Whether the last byte that went to standard output was a line feed, so that
// the shell's prompt can be left at the start of a line.
bool output_at_line_start = true;
// Set only when the terminal wants something other than UTF-8.
iconv_t converter{};
bool converting = false;

// The terminal's type, from TERM; empty when unset.
const char* terminal_type = "";
// Whether the terminal has been asked if it reports keys exactly.
bool key_reports_asked = false;
// Whether standard input is the terminal the keys come from: then the keys
// no pause took are typed ahead into the number entry.
bool input_is_keyboard = false;

void write_standard_output(void*, std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return;
    write_all(STDOUT_FILENO, bytes);
    output_at_line_start = bytes.back() == '\n';
}

std::ptrdiff_t read_standard_input(void*, std::span<unsigned char> into)
{
    // Whoever drives us through a pipe must see the question before we wait.
    output_flush(output);
    // A pause read these from the terminal before the player's line: they
    // come first, as they would have from the terminal itself. They were
    // typed while a pause had echo off, and stay unechoed.
    if (input_is_keyboard && keys.unread_count > 0) {
        const std::size_t typed = typed_ahead_text(
            std::span<const unsigned char>(keys.unread, keys.unread_count), terminal_keys, into);
        keys.unread_count = 0;
        if (typed > 0)
            return static_cast<std::ptrdiff_t>(typed);
    }
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, into.data(), into.size());
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

// A descriptor 0, 1 or 2 that came closed would be handed to the next file
// we open, and the terminal would end up as "standard input". /dev/null holds
// the place instead.
void reserve_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int placeholder = open("/dev/null", O_RDWR);
        if (placeholder >= 0 && placeholder != fd) {
            dup2(placeholder, fd);
            close(placeholder);
        }
    }
}

void write_to_terminal(std::string_view bytes)
{
    write_all(keys.tty, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

int milliseconds_since(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                            (now.tv_nsec - start.tv_nsec) / 1000000);
}

// The question every terminal answers, and answers after whatever it was
// asked or told before: its answer says the terminal has caught up.
constexpr std::string_view device_attributes_question = "\x1b[c";

// Asks the terminal `questions` and waits for the answers, which end with the
// device attributes that every terminal gives. Keys typed meanwhile stay
// unread, in order, for this pause, the next, or the number entry.
TerminalAnswers ask_terminal(std::string_view questions)
{
    write_to_terminal(questions);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);

    TerminalAnswers answers;
    unsigned char pending[2 * max_answer_length] = {};
    std::size_t pending_count = 0;
    const std::span<unsigned char> unread(keys.unread);
    while (!answers.device_attributes) {
        const int left = answer_timeout_ms - milliseconds_since(start);
        if (left <= 0 || pending_count == sizeof pending)
            break;
        pollfd ready{keys.tty, POLLIN, 0};
        const int polled = poll(&ready, 1, left);
        if (polled < 0 && errno == EINTR) {
            // Stopped and continued, say: the terminal gets its time anew,
            // and after "fg" a question of its own, since the reports were
            // switched on again behind the first.
            if (terminal_taken_again())
                write_to_terminal(device_attributes_question);
            clock_gettime(CLOCK_MONOTONIC, &start);
            continue;
        }
        if (polled <= 0)
            break;
        // One byte at a time: what comes after the last answer is not ours to
        // take; after a pause it is what the player types into the answer.
        const ssize_t got = ::read(keys.tty, pending + pending_count, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending_count += static_cast<std::size_t>(got);
        const std::size_t used = take_answers(std::span(pending, pending_count), true,
                                              terminal_keys, answers, unread, keys.unread_count);
        std::memmove(pending, pending + used, pending_count - used);
        pending_count -= used;
    }
    // What is left is the start of a key (or of a late answer, which the
    // decoder skips): the pause reads on from there.
    const std::size_t kept = std::min(pending_count, unread.size() - keys.unread_count);
    std::memcpy(keys.unread + keys.unread_count, pending, kept);
    keys.unread_count += kept;
    return answers;
}

// The terminal answers in order: once its device attributes are here, it has
// switched the reports as asked before. So a pause reads keys only once they
// are on, and a key typed after it reaches the typed answer the way it always
// does; one typed before that is kept for this pause, the next, or the
// number entry.
void wait_for_terminal()
{
    ask_terminal(device_attributes_question);
}

enum class ByteWait { forever, briefly };

// Adds the next byte from the terminal to the unread ones. False when the
// terminal fails or, waiting briefly, when nothing arrives in time.
bool read_key_byte(ByteWait wait)
{
    if (keys.unread_count == std::size(keys.unread))
        return false; // no key is that long: take what there is
    for (;;) {
        if (wait == ByteWait::briefly) {
            pollfd ready{keys.tty, POLLIN, 0};
            const int polled = poll(&ready, 1, key_sequence_timeout_ms);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return false;
        }
        unsigned char byte = 0;
        const ssize_t got = ::read(keys.tty, &byte, 1);
        if (got == 1) {
            keys.unread[keys.unread_count++] = byte;
            return true;
        }
        if (got < 0 && errno == EINTR) {
            // Brought back by "fg", with the reports switched on again: keys
            // count once the terminal has caught up. Continued by "bg", the
            // read stops the job again, and nothing is asked from the
            // background.
            const std::size_t before = keys.unread_count;
            if (terminal_taken_again())
                wait_for_terminal();
            if (keys.unread_count > before)
                return true;
            continue;
        }
        return false;
    }
}

DecodedKey decode_unread(bool more_may_follow)
{
    const std::span<const unsigned char> bytes(keys.unread, keys.unread_count);
    return decode_terminal_key(bytes, more_may_follow && keys.unread_count < std::size(keys.unread),
                               terminal_keys);
}

// Reads key presses until one ends the pause. -1 when the terminal fails.
int read_one_key()
{
    for (;;) {
        if (keys.unread_count == 0 && !read_key_byte(ByteWait::forever))
            return -1;
        DecodedKey decoded = decode_unread(true);
        while (decoded.status == DecodedKey::need_more)
            decoded = decode_unread(read_key_byte(ByteWait::briefly));

        // Whatever follows the key stays for the next one.
        const std::size_t used = std::clamp<std::size_t>(decoded.consumed, 1, keys.unread_count);
        std::memmove(keys.unread, keys.unread + used, keys.unread_count - used);
        keys.unread_count -= used;

        int result = 0;
        if (decoded.status == DecodedKey::key &&
            key_press_ends_pause(decoded.press, result, keys.held_back))
            return result;
    }
}

// At the first pause, in single-key mode so that the answers are never
// echoed: can this terminal report every key, and how is it switched?
void ask_about_key_reports()
{
    key_reports_asked = true;
    const std::string_view queries = key_report_queries(terminal_type);
    if (queries.empty())
        return;
    const KeyReporting reporting = key_reporting_for(ask_terminal(queries));
    char on[16];
    char off[16];
    const std::size_t on_size = key_reporting_switch(reporting, true, on);
    const std::size_t off_size = key_reporting_switch(reporting, false, off);
    set_key_report_switches(std::span(on, on_size), std::span(off, off_size));
}

} // namespace

void console_start()
{
    reserve_standard_descriptors();
    // A reader that went away must not kill the story; the write just fails.
    signal(SIGPIPE, SIG_IGN);

    setlocale(LC_CTYPE, "");
    Encoding& encoding = terminal_keys.encoding;
    encoding = encoding_for_codeset(nl_langinfo(CODESET));
    if (const char* name = iconv_name(encoding)) {
        converter = iconv_open(name, "UTF-8");
        // iconv_open's failure value is (iconv_t)-1.
        converting =
            converter != reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
        if (!converting)
            encoding = Encoding::utf8;
    }
    // The terminal's type is the only word on what its F13 to F20 mean.
    const char* term = std::getenv("TERM");
    terminal_type = term ? term : "";
    terminal_keys.shifted_function_keys = shifted_function_keys_for(terminal_type);

    output.write = write_standard_output;
    output.buffered = isatty(STDOUT_FILENO) == 0;
    input.read = read_standard_input;

    // O_NOCTTY: never become the controlling terminal's owner by opening it.
    keys.tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    input_is_keyboard = keys.tty >= 0 && is_controlling_terminal(STDIN_FILENO);
}

void console_finish()
{
    output_flush(output);
    // The last text ends without a line feed; on a terminal the shell's
    // prompt would follow it on the same line. Files and pipes get the exact
    // bytes.
    if (!output.buffered && !output_at_line_start)
        output_put(output, "\n");
    if (keys.tty >= 0)
        close(keys.tty);
    keys.tty = -1;
    keys.held_back = nothing_held_back;
    if (converting)
        iconv_close(converter);
    converting = false;
}

void show_text(Text text)
{
    if (!converting) {
        output_put(output, text);
        return;
    }
    // Shift_JIS and EUC-JP never take more bytes than UTF-8 for these texts,
    // so one buffer of the text's size is normally one pass.
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char converted[1024];
    while (in_left > 0) {
        char* out = converted;
        std::size_t out_left = sizeof converted;
        const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
        output_put(output, std::string_view(converted, sizeof converted - out_left));
        // Every character of the texts exists in both encodings (the tests
        // see to it), so the only expected stop is a full buffer.
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG)
            break;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
}

int wait_key()
{
    if (const int code = take_held_back(keys.held_back); code != nothing_held_back)
        return code;
    if (keys.tty < 0)
        return -1;
    // Whatever the pause is about must be visible while we wait to be let in.
    output_flush(output);
    if (!wait_for_foreground(keys.tty) || !take_terminal_for_pause(keys.tty))
        return -1;
    terminal_keys.erase = backspace_byte_for_erase(saved_erase_character());

    if (!key_reports_asked)
        ask_about_key_reports();
    if (switch_key_reports(true))
        wait_for_terminal();
    int result = read_one_key();
    if (switch_key_reports(false))
        wait_for_terminal();
    if (!give_back_terminal())
        result = -1;
    return result;
}

int read_choice(Choice& choice)
{
    return read_number(input, choice);
}
