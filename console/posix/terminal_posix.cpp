// Taking the terminal for a pause and giving it back, whatever happens in
// between: an ending signal, a stop from the keyboard or from elsewhere, a
// "bg" or "fg". The state the signal handlers need lives here and only here.

#include "console/posix/terminal_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// The terminal modes of the pause in progress, for the signal handlers.
struct PauseModes {
    int tty = -1;
    termios saved{};
    termios single_key{};
    // The mode we hold now, and take again after "fg": single-key mode in a
    // pause, the quiet line mode after one.
    termios held{};
    // Whether the terminal is ours (saved mode, signals) until given back.
    bool kept = false;
    // What turns exact key reports on and off again, when the terminal has
    // them.
    unsigned char reports_on[16] = {};
    std::size_t reports_on_size = 0;
    unsigned char reports_off[16] = {};
    std::size_t reports_off_size = 0;
    // Whether this pause wants the reports on; whether the terminal has its
    // mode and its reports from us right now. The two differ while we are
    // stopped or in the background, when the terminal is the shell's and we
    // touch nothing of it.
    volatile std::sig_atomic_t wants_reports = 0;
    volatile std::sig_atomic_t mode_taken = 0;
    volatile std::sig_atomic_t reports_on_now = 0;
    // Set on "fg" when the pause switched the reports on again.
    volatile std::sig_atomic_t taken_again = 0;
    // What the terminal still owes; changed only with the signals held.
    OwedAnswers owed;
    // What a stop read while it waited for them, from `stop_read_taken` on, and
    // when. Written by the handlers, taken with the signals held.
    unsigned char stop_read[max_unread_keys] = {};
    volatile std::sig_atomic_t stop_read_size = 0;
    volatile std::sig_atomic_t stop_read_taken = 0;
    std::int64_t stop_read_at_ms = 0;
};
PauseModes pause_modes;

// Signals that would otherwise end or stop the program with the terminal in
// single-key mode.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// And SIGCONT, after which the pause takes its mode again.
constexpr std::size_t handled_signal_count =
    std::size(ending_signals) + std::size(stopping_signals) + 1;

struct SignalDispositions {
    struct sigaction previous[handled_signal_count];
    int numbers[handled_signal_count];
    std::size_t count = 0;
};
SignalDispositions dispositions;

sigset_t handled_signals()
{
    sigset_t handled;
    sigemptyset(&handled);
    for (const int s : ending_signals)
        sigaddset(&handled, s);
    for (const int s : stopping_signals)
        sigaddset(&handled, s);
    sigaddset(&handled, SIGCONT);
    return handled;
}

// Holds the handled signals while the state their handlers read is changed,
// so that no handler sees it half changed; gives the mask it found.
sigset_t hold_signals()
{
    const sigset_t handled = handled_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &handled, &previous);
    return previous;
}

void release_signals(const sigset_t& previous)
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Safe in a signal handler.
void send_switch(bool on)
{
    if (on)
        write_all(pause_modes.tty, {pause_modes.reports_on, pause_modes.reports_on_size});
    else
        write_all(pause_modes.tty, {pause_modes.reports_off, pause_modes.reports_off_size});
    pause_modes.reports_on_now = on ? 1 : 0;
}

bool in_foreground()
{
    return tcgetpgrp(pause_modes.tty) == getpgrp();
}

// The held terminal as the decisions about it see it. Safe in a signal
// handler.
HeldTerminal held_now()
{
    HeldTerminal held;
    held.mode_taken = pause_modes.mode_taken != 0;
    held.wants_reports = pause_modes.wants_reports != 0;
    held.reports_on = pause_modes.reports_on_now != 0;
    held.in_foreground = in_foreground();
    held.owed = pause_modes.owed.count;
    return held;
}

// The keyboard as the shell wants it: reports off, then the saved mode (see
// give_back_steps).
bool restore_saved_mode()
{
    const GiveBackSteps steps = give_back_steps(held_now());
    if (steps.switch_reports_off)
        send_switch(false);
    if (!steps.put_back_mode)
        return true;
    pause_modes.mode_taken = 0;
    return tcsetattr(pause_modes.tty, TCSANOW, &pause_modes.saved) == 0;
}

// Safe in a signal handler. Before the shell gets the terminal, the answers
// it still owes are waited for as long as the conversation says, with the
// terminal as quiet as we hold it, and read out of its input together with
// any key typed meanwhile (see give_back_steps).
void take_owed_answers()
{
    if (!give_back_steps(held_now()).wait_for_answers)
        return;
    // Room at the back: what the pause has taken already goes.
    const std::size_t taken = static_cast<std::size_t>(pause_modes.stop_read_taken);
    const std::size_t size = static_cast<std::size_t>(pause_modes.stop_read_size);
    std::memmove(pause_modes.stop_read, pause_modes.stop_read + taken, size - taken);
    pause_modes.stop_read_size = static_cast<std::sig_atomic_t>(size - taken);
    pause_modes.stop_read_taken = 0;
    for (;;) {
        const std::size_t size_now = static_cast<std::size_t>(pause_modes.stop_read_size);
        const int wait = owed_answers_wait_ms(pause_modes.owed, {pause_modes.stop_read, size_now},
                                              monotonic_ms());
        if (wait <= 0 || size_now == sizeof pause_modes.stop_read)
            return;
        pollfd ready{pause_modes.tty, POLLIN, 0};
        const int polled = poll(&ready, 1, wait);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return;
        const ssize_t got = ::read(pause_modes.tty, pause_modes.stop_read + size_now,
                                   sizeof pause_modes.stop_read - size_now);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return; // the terminal is gone
        pause_modes.stop_read_size =
            static_cast<std::sig_atomic_t>(size_now + static_cast<std::size_t>(got));
        pause_modes.stop_read_at_ms = monotonic_ms();
    }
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
    // What it read dies with us.
    take_owed_answers();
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
    // What it read waits for the pause after "fg".
    take_owed_answers();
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
// once it is continued as the foreground job. Continued in the background
// ("bg") it leaves the terminal alone: the shell has it, and the pause's
// next read stops the job until "fg".
void on_continue_in_pause(int)
{
    const int saved_errno = errno;
    const TakeAgainSteps steps = take_again_steps(held_now());
    if (steps.take_mode) {
        pause_modes.mode_taken = tcsetattr(pause_modes.tty, TCSANOW, &pause_modes.held) == 0;
        if (steps.switch_reports_on) {
            send_switch(true);
            pause_modes.taken_again = 1;
        }
    } else {
        // The shell has put its own mode back; the reports, if a SIGSTOP
        // left them on, stay on until we are in the foreground again.
        pause_modes.mode_taken = 0;
    }
    errno = saved_errno;
}

void take_signal(int signal_number, void (*handler)(int))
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

void take_signals()
{
    dispositions.count = 0;
    for (const int s : ending_signals)
        take_signal(s, on_ending_signal);
    for (const int s : stopping_signals)
        take_signal(s, on_stopping_signal);
    take_signal(SIGCONT, on_continue_in_pause);
}

void give_back_signals()
{
    for (std::size_t i = 0; i < dispositions.count; ++i)
        sigaction(dispositions.numbers[i], &dispositions.previous[i], nullptr);
    dispositions.count = 0;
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

// Between pauses, while the terminal may still send an answer: the driver
// neither echoes nor edits (the program does both, see line_editor.hpp), so
// that an answer arriving then never shows. Everything else stays as the
// shell had it: Ctrl+C, Ctrl+Z and Ctrl+\ still send their signals, Enter
// still arrives as a line feed, Ctrl+S and Ctrl+Q still stop and start.
termios quiet_line_mode(const termios& saved)
{
    termios mode = saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// Sets `mode` as the one held, with the signals held so that no handler
// takes the old one in between.
bool hold_mode(const termios& mode)
{
    const sigset_t previous = hold_signals();
    pause_modes.held = mode;
    // In the background the mode is taken after "fg" instead.
    bool set = true;
    if (in_foreground()) {
        set = tcsetattr(pause_modes.tty, TCSANOW, &pause_modes.held) == 0;
        pause_modes.mode_taken = set ? 1 : 0;
    }
    release_signals(previous);
    return set;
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

} // namespace

void write_all(int fd, std::span<const unsigned char> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a closed pipe or a full disk: the story goes on
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

std::int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool is_controlling_terminal(int fd)
{
    // /dev/tty is a device of its own to fstat, so the terminal is known by
    // its session instead: only our controlling terminal has ours.
    return tcgetsid(fd) == getsid(0);
}

// Seen from the background, the terminal's mode is the shell's own, and
// "restoring" that after the pause would leave the story's questions without
// echo. False where nothing could ever continue a stop: the stop signals are
// ignored or blocked, or the process group is orphaned (no shell left to
// "fg" it), in which case the stop is dropped.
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

void set_key_report_switches(std::span<const char> on, std::span<const char> off)
{
    pause_modes.reports_on_size = std::min(on.size(), sizeof pause_modes.reports_on);
    std::memcpy(pause_modes.reports_on, on.data(), pause_modes.reports_on_size);
    pause_modes.reports_off_size = std::min(off.size(), sizeof pause_modes.reports_off);
    std::memcpy(pause_modes.reports_off, off.data(), pause_modes.reports_off_size);
}

namespace {

bool take_terminal(int tty, bool quietly)
{
    if (pause_modes.kept) {
        pause_modes.wants_reports = 0;
        pause_modes.taken_again = 0;
        if (hold_mode(quietly ? quiet_line_mode(pause_modes.saved) : pause_modes.single_key))
            return true;
        give_back_terminal();
        return false;
    }
    termios saved{};
    if (tcgetattr(tty, &saved) != 0)
        return false;
    pause_modes.tty = tty;
    pause_modes.saved = saved;
    pause_modes.single_key = single_key_mode(saved);
    pause_modes.held = quietly ? quiet_line_mode(saved) : pause_modes.single_key;
    pause_modes.wants_reports = 0;
    pause_modes.reports_on_now = 0;
    pause_modes.taken_again = 0;
    take_signals();
    // TCSANOW and not TCSAFLUSH: keys typed before the pause began are meant
    // to end it.
    pause_modes.mode_taken = 1;
    if (tcsetattr(tty, TCSANOW, &pause_modes.held) != 0) {
        pause_modes.mode_taken = 0;
        give_back_signals();
        return false;
    }
    pause_modes.kept = true;
    return true;
}

} // namespace

bool take_terminal_for_pause(int tty)
{
    return take_terminal(tty, false);
}

bool take_terminal_quietly(int tty)
{
    return take_terminal(tty, true);
}

bool keep_terminal_quiet()
{
    if (hold_mode(quiet_line_mode(pause_modes.saved)))
        return true;
    give_back_terminal();
    return false;
}

LineEditing saved_line_editing()
{
    const termios& saved = pause_modes.saved;
    const bool extended = (saved.c_lflag & IEXTEN) != 0;
    LineEditing editing;
    editing.kill = saved.c_cc[VKILL];
    editing.word_erase = extended ? saved.c_cc[VWERASE] : 0;
    editing.end_of_file = saved.c_cc[VEOF];
    editing.end_of_line = saved.c_cc[VEOL];
    editing.end_of_line_2 = extended ? saved.c_cc[VEOL2] : 0;
    editing.literal_next = extended ? saved.c_cc[VLNEXT] : 0;
    editing.echo = (saved.c_lflag & ECHO) != 0;
    editing.echo_control = (saved.c_lflag & ECHOCTL) != 0;
    return editing;
}

// Switched with the signals held, so that no handler sees the reports half
// switched and switches them a second time.
bool switch_key_reports(bool on)
{
    if (pause_modes.reports_on_size == 0 || (pause_modes.wants_reports != 0) == on)
        return false;
    const sigset_t previous = hold_signals();
    pause_modes.wants_reports = on ? 1 : 0;
    const bool switched = on ? pause_modes.mode_taken != 0 : pause_modes.reports_on_now != 0;
    if (switched)
        send_switch(on);
    release_signals(previous);
    return switched;
}

bool terminal_taken_again()
{
    const bool again = pause_modes.taken_again != 0;
    pause_modes.taken_again = 0;
    return again;
}

void set_owed_answers(const OwedAnswers& owed)
{
    // Nearly every request says the same again: the signals are held only
    // for a change.
    if (owed == pause_modes.owed)
        return;
    const sigset_t previous = hold_signals();
    pause_modes.owed = owed;
    release_signals(previous);
}

bool take_kept_byte(unsigned char& byte, std::int64_t& came_ms)
{
    if (pause_modes.stop_read_taken == pause_modes.stop_read_size)
        return false;
    const sigset_t previous = hold_signals();
    byte = pause_modes.stop_read[pause_modes.stop_read_taken];
    pause_modes.stop_read_taken = pause_modes.stop_read_taken + 1;
    came_ms = pause_modes.stop_read_at_ms;
    if (pause_modes.stop_read_taken == pause_modes.stop_read_size) {
        pause_modes.stop_read_taken = 0;
        pause_modes.stop_read_size = 0;
    }
    release_signals(previous);
    return true;
}

bool give_back_terminal()
{
    const sigset_t previous = hold_signals();
    pause_modes.wants_reports = 0;
    const bool restored = restore_saved_mode();
    pause_modes.kept = false;
    release_signals(previous);
    give_back_signals();
    return restored;
}

unsigned char saved_erase_character()
{
    return pause_modes.saved.c_cc[VERASE];
}
