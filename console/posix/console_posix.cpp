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
//
// Nothing waits for an answer: a terminal may answer at once, seconds later
// (a far host, a terminal still starting) or never (Emacs's terminal, a
// serial console), and none of the three can be told from the others in
// time. So a key ends a pause whether the answers are in or not, and every
// read of the terminal takes answers out wherever they turn up. Since the
// driver would echo an answer the moment it arrives, the terminal is given
// back to the driver only once everything asked has been answered; until
// then the number entry edits and echoes the player's line itself.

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
// How long an answer may take, at most, once it has begun to arrive, and how
// long the program waits at exit for an answer still to come: a terminal
// that answers nothing is waited for a second from its question, and only
// when the whole run was shorter than that. A terminal that has answered
// before is given twice its slowest answer, so that over a slow link its
// last answer reaches us and not the shell.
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

// The conversation with the terminal. Every set of questions ends with the
// device attributes, which a terminal answers after all it was asked before:
// the count of their answers says how many sets are answered in full.
struct Conversation {
    unsigned asked = 0;
    TerminalAnswers answers;
    // When the latest sets went out, by their number modulo the size.
    timespec asked_at[8] = {};
    int slowest_answer_ms = 0;
};
Conversation conversation;
// Whether a pause is reading keys right now.
bool in_pause = false;
// How many of the unread bytes, from the front, came while echo was off:
// they stay unshown when the number entry takes them.
std::size_t unread_unechoed = 0;
LineEditor line_editor;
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

unsigned answers_to_come()
{
    return conversation.asked -
           std::min(conversation.answers.device_attributes, conversation.asked);
}

// Sends `questions`, which end with the device attributes question.
void ask_terminal(std::string_view questions)
{
    write_to_terminal(questions);
    clock_gettime(CLOCK_MONOTONIC, &conversation.asked_at[conversation.asked % 8]);
    ++conversation.asked;
}

// The first answers say whether the terminal reports keys exactly, and how
// it is switched. A pause in progress switches at once, so that the key that
// ends it is reported exactly too.
void choose_key_reporting()
{
    const KeyReporting reporting = key_reporting_for(conversation.answers);
    char on[16];
    char off[16];
    const std::size_t on_size = key_reporting_switch(reporting, true, on);
    const std::size_t off_size = key_reporting_switch(reporting, false, off);
    set_key_report_switches(std::span(on, on_size), std::span(off, off_size));
    if (in_pause && switch_key_reports(true))
        ask_terminal(device_attributes_question);
}

// Takes the answers out of the unread bytes, wherever they are, and notes
// what they say.
void take_answers_from_unread()
{
    const unsigned before = conversation.answers.device_attributes;
    keys.unread_count =
        drop_answers(std::span(keys.unread, keys.unread_count), true, conversation.answers);
    // An answer only ever ends at the back, so what was taken came off there.
    unread_unechoed = std::min(unread_unechoed, keys.unread_count);
    const unsigned now = conversation.answers.device_attributes;
    for (unsigned n = before; n < now && n < conversation.asked; ++n)
        conversation.slowest_answer_ms = std::max(conversation.slowest_answer_ms,
                                                  milliseconds_since(conversation.asked_at[n % 8]));
    if (before == 0 && now > 0 && conversation.asked > 0)
        choose_key_reporting();
}

// Drops the first `count` unread bytes, which have been used.
void use_unread(std::size_t count)
{
    count = std::min(count, keys.unread_count);
    std::memmove(keys.unread, keys.unread + count, keys.unread_count - count);
    keys.unread_count -= count;
    unread_unechoed -= std::min(unread_unechoed, count);
}

// Brought back by "fg", with the reports switched on again: the terminal is
// asked once more, so that it is known when it has caught up. Continued by
// "bg", the read stops the job again, and nothing is asked from the
// background.
void ask_again_if_taken_again()
{
    if (terminal_taken_again())
        ask_terminal(device_attributes_question);
}

enum class ByteWait { forever, briefly, not_at_all };

// Adds the next byte from the terminal to the unread ones, taking out an
// answer it completes. False when the terminal fails or, waiting briefly or
// not at all, when nothing arrives in time.
bool read_key_byte(ByteWait wait)
{
    if (keys.unread_count == std::size(keys.unread))
        return false; // no key is that long: take what there is
    for (;;) {
        // Before each wait, not only after one a signal broke into: a stop
        // that came while we were busy between reads breaks into none.
        ask_again_if_taken_again();
        if (wait != ByteWait::forever) {
            // The rest of an answer may come in pieces over a slow link.
            const int timeout =
                wait == ByteWait::not_at_all ? 0
                : ends_in_unfinished_answer(std::span(keys.unread, keys.unread_count))
                    ? answer_timeout_ms
                    : key_sequence_timeout_ms;
            pollfd ready{keys.tty, POLLIN, 0};
            const int polled = poll(&ready, 1, timeout);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return false;
        }
        unsigned char byte = 0;
        const ssize_t got = ::read(keys.tty, &byte, 1);
        if (got == 1) {
            keys.unread[keys.unread_count++] = byte;
            take_answers_from_unread();
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return false;
    }
}

DecodedKey decode_unread(bool more_may_follow)
{
    const std::span<const unsigned char> bytes(keys.unread, keys.unread_count);
    return decode_terminal_key(bytes, more_may_follow && keys.unread_count < std::size(keys.unread),
                               terminal_keys);
}

enum class NextKey { key, none_yet, failed };

// How many unread bytes a decoded key takes: at least one, so that reading
// always moves on, and no more than there are.
std::size_t key_length(const DecodedKey& decoded)
{
    return std::clamp<std::size_t>(decoded.consumed, 1, keys.unread_count);
}

// The next key, whole at the front of the unread bytes, reading as needed.
// none_yet when what came was an answer, and nothing is left.
NextKey next_key(DecodedKey& decoded)
{
    if (keys.unread_count == 0 && !read_key_byte(ByteWait::forever))
        return NextKey::failed;
    if (keys.unread_count == 0)
        return NextKey::none_yet;
    decoded = decode_unread(true);
    while (decoded.status == DecodedKey::need_more) {
        const bool more = read_key_byte(ByteWait::briefly);
        if (keys.unread_count == 0)
            return NextKey::none_yet;
        decoded = decode_unread(more);
    }
    return NextKey::key;
}

// Reads key presses until one ends the pause. -1 when the terminal fails.
int read_one_key()
{
    for (;;) {
        DecodedKey decoded;
        const NextKey next = next_key(decoded);
        if (next == NextKey::failed)
            return -1;
        if (next == NextKey::none_yet)
            continue;
        // Whatever follows the key stays for the next one.
        use_unread(key_length(decoded));
        int result = 0;
        if (decoded.status == DecodedKey::key &&
            key_press_ends_pause(decoded.press, result, keys.held_back))
            return result;
    }
}

// At the first pause, in single-key mode so that the answers are never
// echoed: can this terminal report every key, and how is it switched? The
// pause does not wait for the answer: a key ends it all the same.
void ask_about_key_reports()
{
    key_reports_asked = true;
    const std::string_view queries = key_report_queries(terminal_type);
    if (!queries.empty())
        ask_terminal(queries);
}

// The end of a pause. With every answer in, the terminal goes back to the
// driver as the pause found it. With one still to come it is kept quiet
// until then (see keep_terminal_quiet): an answer must never show. What
// came during the pause was typed with echo off and stays unshown.
bool leave_pause()
{
    while (answers_to_come() > 0 && read_key_byte(ByteWait::not_at_all)) {
    }
    unread_unechoed = keys.unread_count;
    if (answers_to_come() == 0)
        return give_back_terminal();
    return keep_terminal_quiet();
}

// The number entry while the terminal is kept quiet: the player's line, read
// key by key, edited and echoed here; answers go where they always go. Once
// everything asked is answered, between two lines, the terminal goes back
// to the driver and the entry reads on the usual way (returns -2 for that).
constexpr std::ptrdiff_t entry_goes_back_to_driver = -2;

std::ptrdiff_t read_line_quietly(std::span<unsigned char> into)
{
    const LineEditing editing = saved_line_editing();
    for (;;) {
        if (answers_to_come() == 0 && line_editor.size == 0 && keys.unread_count == 0) {
            give_back_terminal();
            return entry_goes_back_to_driver;
        }
        DecodedKey decoded;
        const NextKey next = next_key(decoded);
        if (next == NextKey::failed)
            return 0;
        if (next == NextKey::none_yet)
            continue;
        const std::size_t used = key_length(decoded);
        const bool shown = used > unread_unechoed;
        unsigned char echo[max_echo];
        std::size_t echo_size = 0;
        const LineStatus status =
            edit_line(line_editor, std::span<const unsigned char>(keys.unread, used), shown,
                      terminal_keys, editing, std::span<unsigned char, max_echo>(echo), echo_size);
        use_unread(used);
        write_all(keys.tty, std::span<const unsigned char>(echo, echo_size));
        if (status == LineStatus::input_ended)
            return 0;
        if (status == LineStatus::ended)
            return static_cast<std::ptrdiff_t>(take_line(line_editor, into));
    }
}

// At exit, with the terminal kept quiet: an answer still to come would land
// at the shell's prompt. A terminal that has answered before gets twice its
// slowest answer; one that never answered gets what it always got, a second
// from its question, and no more. Keys typed meanwhile are dropped.
void wait_for_answers_at_exit()
{
    const int bound = std::max(answer_timeout_ms, 2 * conversation.slowest_answer_ms);
    const timespec& last = conversation.asked_at[(conversation.asked + 7) % 8];
    while (answers_to_come() > 0) {
        const int left = bound - milliseconds_since(last);
        if (left <= 0)
            break;
        pollfd ready{keys.tty, POLLIN, 0};
        const int polled = poll(&ready, 1, left);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0 || !read_key_byte(ByteWait::not_at_all))
            break;
        // Keep only the start of an answer.
        if (!ends_in_unfinished_answer(std::span(keys.unread, keys.unread_count)))
            use_unread(keys.unread_count);
    }
}

std::ptrdiff_t read_standard_input(void*, std::span<unsigned char> into)
{
    // Whoever drives us through a pipe must see the question before we wait.
    output_flush(output);
    if (input_is_keyboard && terminal_kept()) {
        const std::ptrdiff_t got = read_line_quietly(into);
        if (got != entry_goes_back_to_driver)
            return got;
    }
    // A pause read these from the terminal before the player's line: they
    // come first, as they would have from the terminal itself. They were
    // typed while a pause had echo off, and stay unechoed.
    if (input_is_keyboard && keys.unread_count > 0) {
        const std::size_t typed = typed_ahead_text(
            std::span<const unsigned char>(keys.unread, keys.unread_count), terminal_keys, into);
        use_unread(keys.unread_count);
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
    if (terminal_kept()) {
        wait_for_answers_at_exit();
        give_back_terminal();
    }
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

    in_pause = true;
    if (!key_reports_asked)
        ask_about_key_reports();
    // Switched on, the terminal reports the keys typed after it has caught
    // up; the pause reads from now on all the same, and a key typed before
    // ends it as the terminal sent it. After each switch the terminal is
    // asked once more, so that its answers follow what it was sent step by
    // step. The answer after the switch-off says that no report is on its
    // way any more: until it has come, the terminal stays quiet and what is
    // typed after the pause is read key by key, reports as the text they
    // type.
    if (switch_key_reports(true))
        ask_terminal(device_attributes_question);
    int result = read_one_key();
    if (switch_key_reports(false))
        ask_terminal(device_attributes_question);
    in_pause = false;
    if (!leave_pause())
        result = -1;
    return result;
}

int read_choice(Choice& choice)
{
    return read_number(input, choice);
}
