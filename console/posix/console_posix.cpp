// The console on a POSIX terminal.
//
// Text goes to standard output, numbers come from standard input, and key
// presses come from the controlling terminal, /dev/tty, so that a pause still
// waits for a person when standard input is a file.
//
// What a pause, a number entry and the exit say to the terminal, and when,
// is decided in terminal_conversation.cpp: this file makes the system calls
// it asks for, one request at a time, and tells it what came of each. How a
// pause takes the terminal, and always gives it back, whatever the signals
// and the shell do meanwhile, is in terminal_posix.cpp.

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "console/console.hpp"
#include "console/encoding.hpp"
#include "console/input_stream.hpp"
#include "console/output_stream.hpp"
#include "console/posix/terminal_posix.hpp"
#include "console/terminal_conversation.hpp"

namespace {

InputStream input;
OutputStream output;
// The keyboard's terminal; -1 when there is none.
int tty = -1;
TerminalConversation conversation;
// Set under a terminal built on VTE, which names itself in VTE_VERSION, when
// standard output is the keyboard's terminal: each line is then followed by
// a round trip to the terminal, so that its screen reader hears every line.
bool round_trip_after_lines = false;
// Set only when the terminal wants something other than UTF-8.
iconv_t converter{};
bool converting = false;

void write_standard_output(void*, std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return;
    write_all(STDOUT_FILENO, bytes);
    note_output(conversation, bytes);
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

TerminalOutcome::Kind read_terminal_byte(int wait_ms, unsigned char& byte)
{
    // Before each wait, not only after one a signal broke into: a stop that
    // came while we were busy between reads breaks into none.
    if (terminal_taken_again())
        return TerminalOutcome::taken_again;
    if (wait_ms >= 0) {
        pollfd ready{tty, POLLIN, 0};
        const int polled = poll(&ready, 1, wait_ms);
        if (polled < 0 && errno == EINTR)
            return TerminalOutcome::interrupted;
        if (polled <= 0)
            return TerminalOutcome::nothing_came;
    }
    const ssize_t got = ::read(tty, &byte, 1);
    if (got == 1)
        return TerminalOutcome::byte_came;
    if (got < 0 && errno == EINTR)
        return TerminalOutcome::interrupted;
    return TerminalOutcome::failed;
}

TerminalOutcome::Kind done_if(bool done)
{
    return done ? TerminalOutcome::ok : TerminalOutcome::failed;
}

TerminalOutcome perform(const TerminalRequest& request)
{
    TerminalOutcome outcome;
    switch (request.kind) {
    case TerminalRequest::take_for_pause:
        // Whatever the pause is about must be visible while we wait to be
        // let in.
        output_flush(output);
        if (!wait_for_foreground(tty)) {
            outcome.kind = TerminalOutcome::background;
            break;
        }
        outcome.kind = done_if(take_terminal_for_pause(tty));
        outcome.editing = saved_line_editing();
        outcome.erase = saved_erase_character();
        break;
    case TerminalRequest::take_quietly:
        // Asked only in the foreground, between writes: nothing to wait for.
        if (tcgetpgrp(tty) != getpgrp()) {
            outcome.kind = TerminalOutcome::background;
            break;
        }
        outcome.kind = done_if(take_terminal_quietly(tty));
        outcome.editing = saved_line_editing();
        outcome.erase = saved_erase_character();
        break;
    case TerminalRequest::keep_quiet: outcome.kind = done_if(keep_terminal_quiet()); break;
    case TerminalRequest::give_back: outcome.kind = done_if(give_back_terminal()); break;
    case TerminalRequest::reports_on: outcome.kind = done_if(switch_key_reports(true)); break;
    case TerminalRequest::reports_off: outcome.kind = done_if(switch_key_reports(false)); break;
    case TerminalRequest::read_byte:
        // What a stop read came before anything still in the terminal.
        if (take_kept_byte(outcome.byte, outcome.now_ms)) {
            outcome.kind = TerminalOutcome::byte_came;
            return outcome;
        }
        outcome.kind = read_terminal_byte(request.wait_ms, outcome.byte);
        break;
    case TerminalRequest::read_standard_input:
    case TerminalRequest::done: break;
    }
    outcome.now_ms = monotonic_ms();
    return outcome;
}

// The terminal's side of the conversation, as this console does it.
constexpr TerminalPlatform terminal_platform{
    nullptr,
    [](void*, std::span<const char> on, std::span<const char> off) {
        set_key_report_switches(on, off);
    },
    [](void*, const OwedAnswers& owed) { set_owed_answers(owed); },
    [](void*, std::span<const unsigned char> bytes) { write_all(tty, bytes); },
    [](void*, const TerminalRequest& request) { return perform(request); },
};

// Does what the conversation asks until it has its result.
TerminalRequest converse(TerminalRequest request)
{
    return converse(conversation, request, terminal_platform);
}

// Sleeps until `until` on the monotonic clock, whatever signals come
// meanwhile (a stop and "fg" included: the time is up then, or nearly).
void sleep_until_ms(std::int64_t until)
{
    const timespec at{static_cast<time_t>(until / 1000),
                      static_cast<long>(until % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// The wait before a bell. In the foreground the terminal is held quiet
// meanwhile, as for a pause, so that keys typed while the bells ring are
// kept for the pause or menu ahead rather than echoed into the text.
void wait_between_bells(std::int64_t ms)
{
    const std::int64_t until = monotonic_ms() + ms;
    if (tty >= 0 && tcgetpgrp(tty) == getpgrp())
        converse(text_wait_begins(conversation, monotonic_ms(), until));
    sleep_until_ms(until);
}

std::ptrdiff_t read_standard_input(void*, std::span<unsigned char> into)
{
    // Whoever drives us through a pipe must see the question before we wait.
    output_flush(output);
    const TerminalRequest request = converse(entry_begins(conversation));
    if (request.kind == TerminalRequest::done) {
        const std::size_t size = std::min(request.line.size(), into.size());
        std::copy_n(request.line.begin(), size, into.begin());
        return static_cast<std::ptrdiff_t>(size);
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
    TerminalKeys terminal_keys;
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
    const std::string_view terminal_type = term ? term : "";
    terminal_keys.shifted_function_keys = shifted_function_keys_for(terminal_type);

    output.write = write_standard_output;
    output.buffered = isatty(STDOUT_FILENO) == 0;
    // Only a terminal rings the bells; a file or pipe gets them at once.
    output.space_bells = !output.buffered;
    output.clock = monotonic_ms;
    output.sleep = wait_between_bells;
    input.read = read_standard_input;

    // O_NOCTTY: never become the controlling terminal's owner by opening it.
    tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* vte_version = std::getenv("VTE_VERSION");
    round_trip_after_lines = vte_version != nullptr && *vte_version != '\0' && !output.buffered &&
                             tty >= 0 && is_controlling_terminal(STDOUT_FILENO);
    conversation_start(conversation, terminal_type, terminal_keys, tty >= 0,
                       is_controlling_terminal(STDIN_FILENO));
}

void console_finish()
{
    output_flush(output);
    // The last text ends without a line feed; on a terminal the shell's
    // prompt would follow it on the same line. Files and pipes get the exact
    // bytes.
    output_put(output, closing_line_feed(conversation, !output.buffered));
    converse(conversation_ends(conversation, monotonic_ms()));
    if (tty >= 0)
        close(tty);
    tty = -1;
    if (converting)
        iconv_close(converter);
    converting = false;
}

namespace {

void write_text(Text text)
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

} // namespace

void show_text(Text text)
{
    if (!round_trip_after_lines) {
        write_text(text);
        return;
    }
    const std::int64_t until_ms = monotonic_ms() + line_report_budget_ms;
    while (!text.empty()) {
        const std::size_t line_end = text.find('\n');
        const std::size_t line_size = line_end == Text::npos ? text.size() : line_end + 1;
        write_text(text.substr(0, line_size));
        text.remove_prefix(line_size);
        // A job in the background leaves the terminal's mode alone.
        if (line_end != Text::npos && tcgetpgrp(tty) == getpgrp())
            converse(line_shown_begins(conversation, monotonic_ms(), until_ms));
    }
}

int wait_key()
{
    return converse(pause_begins(conversation)).key;
}

int read_choice(Choice& choice)
{
    return read_number(input, choice);
}
