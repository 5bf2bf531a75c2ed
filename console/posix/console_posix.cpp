// The console on a POSIX terminal.
//
// Text goes to standard output, numbers come from standard input, and key
// presses come from the controlling terminal, /dev/tty, so that a pause still
// waits for a person when standard input is a file. The terminal is put into
// single-key mode only for the length of one pause and is always put back,
// also when a signal ends or stops the program in the middle of one.
//
// A terminal that can report every key exactly (kitty, xterm) is asked to,
// for the same length only: at the first pause it is asked whether it can,
// and each pause turns the reports on and off again with the mode.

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
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console/console.hpp"
#include "console/encoding.hpp"
#include "console/input_stream.hpp"
#include "console/key_decoder.hpp"
#include "console/key_reports.hpp"
#include "console/keys.hpp"
#include "console/output_stream.hpp"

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
    // Bytes read from the terminal and not yet decoded, in the order they
    // came: the key being read, or the start of the next one, or keys typed
    // while the terminal was answering its questions.
    unsigned char unread[4 * max_answer_length] = {};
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

// The terminal modes of the pause in progress, for the signal handlers.
struct PauseModes {
    int tty = -1;
    termios saved{};
    termios single_key{};
    // What turns exact key reports on and off again, when the terminal has
    // them; and whether this pause has them on.
    char reports_on[16] = {};
    std::size_t reports_on_size = 0;
    char reports_off[16] = {};
    std::size_t reports_off_size = 0;
    volatile std::sig_atomic_t reporting = 0;
};
PauseModes pause_modes;

// Signals that would otherwise end or stop the program with the terminal in
// single-key mode.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// And SIGCONT, after which the pause takes its mode again.
constexpr std::size_t handled_signal_count =
    std::size(ending_signals) + std::size(stopping_signals) + 1;

void write_all(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a closed pipe or a full disk: the story goes on
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_standard_output(void*, std::span<const unsigned char> bytes)
{
    if (bytes.empty())
        return;
    write_all(STDOUT_FILENO, bytes.data(), bytes.size());
    output_at_line_start = bytes.back() == '\n';
}

std::ptrdiff_t read_standard_input(void*, std::span<unsigned char> into)
{
    // Whoever drives us through a pipe must see the question before we wait.
    output_flush(output);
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

// Safe in a signal handler: one write.
void switch_key_reports(bool on)
{
    if (on)
        write_all(pause_modes.tty, reinterpret_cast<const unsigned char*>(pause_modes.reports_on),
                  pause_modes.reports_on_size);
    else
        write_all(pause_modes.tty, reinterpret_cast<const unsigned char*>(pause_modes.reports_off),
                  pause_modes.reports_off_size);
}

// The keyboard as the shell wants it: reports off, then the saved mode.
void restore_saved_mode()
{
    if (pause_modes.reporting)
        switch_key_reports(false);
    tcsetattr(pause_modes.tty, TCSANOW, &pause_modes.saved);
}

void unblock_and_raise(int signal_number)
{
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}

// Puts the terminal back, then lets the signal do what it would have done, so
// that the parent sees why we died.
void on_ending_signal(int signal_number)
{
    restore_saved_mode();
    signal(signal_number, SIG_DFL);
    unblock_and_raise(signal_number);
}

void on_stopping_signal(int signal_number);

struct sigaction handler_for(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // While one handler runs, the others wait: a stop in the middle of an
    // ending must not leave the terminal half put back. With SIGTTOU blocked
    // the mode can be restored even from the background.
    sigemptyset(&action.sa_mask);
    for (const int s : ending_signals)
        sigaddset(&action.sa_mask, s);
    for (const int s : stopping_signals)
        sigaddset(&action.sa_mask, s);
    return action;
}

// The shell gets the terminal back as we found it while we are stopped, and
// the pause picks up again after "fg" (see on_continue_in_pause).
void on_stopping_signal(int signal_number)
{
    const int saved_errno = errno;
    restore_saved_mode();
    signal(signal_number, SIG_DFL);
    unblock_and_raise(signal_number);
    // Continued.
    const struct sigaction again = handler_for(on_stopping_signal);
    sigaction(signal_number, &again, nullptr);
    errno = saved_errno;
}

// However the pause was stopped (also by SIGSTOP, which we never see, and
// after which the shell puts its own mode back), it takes its mode again
// once it is continued as the foreground job.
void on_continue_in_pause(int)
{
    const int saved_errno = errno;
    if (tcgetpgrp(pause_modes.tty) == getpgrp()) {
        tcsetattr(pause_modes.tty, TCSANOW, &pause_modes.single_key);
        if (pause_modes.reporting)
            switch_key_reports(true);
    }
    errno = saved_errno;
}

struct SignalDispositions {
    struct sigaction previous[handled_signal_count];
    int numbers[handled_signal_count];
    std::size_t count = 0;
};

void take_signal(SignalDispositions& dispositions, int signal_number, void (*handler)(int))
{
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0)
        return;
    // Ignored by whoever started us (nohup, a background job): leave it so.
    // Ignoring SIGCONT does not keep it from continuing us, though.
    if (previous.sa_handler == SIG_IGN && signal_number != SIGCONT)
        return;
    const struct sigaction action = handler_for(handler);
    sigaction(signal_number, &action, nullptr);
    dispositions.previous[dispositions.count] = previous;
    dispositions.numbers[dispositions.count] = signal_number;
    ++dispositions.count;
}

void take_signals(SignalDispositions& dispositions)
{
    for (const int s : ending_signals)
        take_signal(dispositions, s, on_ending_signal);
    for (const int s : stopping_signals)
        take_signal(dispositions, s, on_stopping_signal);
    take_signal(dispositions, SIGCONT, on_continue_in_pause);
}

void give_back_signals(const SignalDispositions& dispositions)
{
    for (std::size_t i = 0; i < dispositions.count; ++i)
        sigaction(dispositions.numbers[i], &dispositions.previous[i], nullptr);
}

termios single_key_mode(const termios& saved)
{
    termios mode = saved;
    // No line editing, no echo: a key press is read the moment it is made
    // and never shows. No signals from keys: Ctrl+C, Ctrl+Z and Ctrl+\ are
    // keys like any other here. IEXTEN off so Ctrl+V and Ctrl+O are too.
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    // Enter stays 13, Ctrl+S and Ctrl+Q are keys rather than flow control,
    // and all eight bits of a byte arrive.
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    // Block until one byte arrives; no timer.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

volatile std::sig_atomic_t continued = 0;

void on_continue(int)
{
    continued = 1;
}

bool ignored_or_blocked(int signal_number)
{
    struct sigaction current {};
    sigset_t blocked;
    sigemptyset(&blocked);
    if (sigaction(signal_number, nullptr, &current) != 0 ||
        sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0)
        return true;
    return current.sa_handler == SIG_IGN || sigismember(&blocked, signal_number) == 1;
}

// A pause takes the terminal only as the foreground job: seen from the
// background, the terminal's mode is the shell's own, and "restoring" that
// after the pause would leave the story's questions without echo. So a
// story in the background stops, as a background job that reads the
// terminal does, and carries on after "fg". False where nothing could ever
// continue it: the stop signals are ignored or blocked, or the process group
// is orphaned (no shell left to "fg" it), in which case the stop is dropped.
bool wait_for_foreground(int tty)
{
    for (;;) {
        const pid_t foreground = tcgetpgrp(tty);
        if (foreground == getpgrp())
            return true;
        if (foreground < 0 || ignored_or_blocked(SIGTTIN) || ignored_or_blocked(SIGTTOU))
            return false;
        struct sigaction on_continue_action {};
        on_continue_action.sa_handler = on_continue;
        sigemptyset(&on_continue_action.sa_mask);
        struct sigaction previous {};
        sigaction(SIGCONT, &on_continue_action, &previous);
        continued = 0;
        // The whole job stops, as the terminal would stop it; the stop takes
        // effect before kill returns, and the handler notes the "fg" or "bg".
        kill(0, SIGTTIN);
        sigaction(SIGCONT, &previous, nullptr);
        if (continued == 0)
            return false;
    }
}

void wait_for_terminal();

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
            // Stopped and continued, say, and the reports turned on again.
            const std::size_t before = keys.unread_count;
            if (pause_modes.reporting)
                wait_for_terminal();
            if (keys.unread_count > before)
                return true;
            continue;
        }
        return false;
    }
}

int milliseconds_since(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                            (now.tv_nsec - start.tv_nsec) / 1000000);
}

// Asks the terminal `questions` and waits for the answers, which end with the
// device attributes that every terminal gives. Keys typed meanwhile stay
// unread, in order, for this pause and the next.
TerminalAnswers ask_terminal(std::string_view questions)
{
    write_all(keys.tty, reinterpret_cast<const unsigned char*>(questions.data()), questions.size());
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
            // Stopped and continued, say: the terminal gets its time anew.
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
// does; one typed before that is kept as a key of this pause or the next.
void wait_for_terminal()
{
    ask_terminal("\x1b[c");
}

void set_up_key_reports(const KeyReporting& reporting)
{
    pause_modes.reports_on_size = key_reporting_switch(reporting, true, pause_modes.reports_on);
    pause_modes.reports_off_size = key_reporting_switch(reporting, false, pause_modes.reports_off);
}

// Turns the reports on for the pause, or off before it returns, with the
// signals held, so that no handler sees them half switched and switches them
// a second time.
void key_reports_for_pause(bool on)
{
    if (pause_modes.reports_on_size == 0 || (pause_modes.reporting != 0) == on)
        return;
    sigset_t handled;
    sigset_t previous;
    sigemptyset(&handled);
    for (const int s : ending_signals)
        sigaddset(&handled, s);
    for (const int s : stopping_signals)
        sigaddset(&handled, s);
    sigaddset(&handled, SIGCONT);
    sigprocmask(SIG_BLOCK, &handled, &previous);
    switch_key_reports(on);
    pause_modes.reporting = on ? 1 : 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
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
    if (!wait_for_foreground(keys.tty))
        return -1;

    termios saved{};
    if (tcgetattr(keys.tty, &saved) != 0)
        return -1;
    terminal_keys.erase = backspace_byte_for_erase(saved.c_cc[VERASE]);

    pause_modes.tty = keys.tty;
    pause_modes.saved = saved;
    pause_modes.single_key = single_key_mode(saved);
    SignalDispositions dispositions;
    take_signals(dispositions);

    // TCSANOW and not TCSAFLUSH: keys typed before the pause began are meant
    // to end it.
    int result = -1;
    if (tcsetattr(keys.tty, TCSANOW, &pause_modes.single_key) == 0) {
        // Asked in single-key mode, so that the answers are never echoed.
        if (!key_reports_asked) {
            key_reports_asked = true;
            const std::string_view queries = key_report_queries(terminal_type);
            if (!queries.empty())
                set_up_key_reports(key_reporting_for(ask_terminal(queries)));
        }
        key_reports_for_pause(true);
        if (pause_modes.reporting)
            wait_for_terminal();
        result = read_one_key();
        if (pause_modes.reporting) {
            key_reports_for_pause(false);
            wait_for_terminal();
        }
        if (tcsetattr(keys.tty, TCSANOW, &saved) != 0)
            result = -1;
    }
    give_back_signals(dispositions);
    return result;
}

int read_choice(Choice& choice)
{
    return read_number(input, choice);
}
