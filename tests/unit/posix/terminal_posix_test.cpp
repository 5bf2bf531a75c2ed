// How a pause takes a terminal and gives it back, on a pseudo-terminal: the
// mode, and the signals that must end or stop the program only with the
// terminal as the shell had it.

#include "console/posix/terminal_posix.hpp"

#include "tests/unit/posix/pseudo_terminal.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int handled_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};

bool handled(int signal_number)
{
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

class PseudoTerminal : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const int s : handled_signals)
            signal(s, SIG_DFL);
        const PseudoTerminalPair pair = open_pseudo_terminal();
        master = pair.master;
        tty = pair.tty;
        ASSERT_GE(master, 0);
        ASSERT_GE(tty, 0);
    }

    void TearDown() override
    {
        close(tty);
        close(master);
    }

    bool line_mode() const
    {
        termios mode{};
        tcgetattr(tty, &mode);
        return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
    }

    int master = -1;
    int tty = -1;
};

// Each pause takes the signals, the first and every later one, also after
// the terminal was given back; the quiet mode after a pause keeps them; and
// once the terminal is given back they are the shell's again, so that Ctrl+Z
// at a menu and "fg" find the menu in the driver's line mode.
TEST_F(PseudoTerminal, EveryPauseTakesTheSignalsAndGivesThemBack)
{
    struct Step {
        const char* what;
        bool (*act)(int tty);
        bool signals_taken;
    };
    const Step steps[] = {
        {"the first pause", take_terminal_for_pause, true},
        {"given back", [](int) { return give_back_terminal(); }, false},
        {"a later pause", take_terminal_for_pause, true},
        {"kept quiet after it", [](int) { return keep_terminal_quiet(); }, true},
        {"the pause after that", take_terminal_for_pause, true},
        {"given back at last", [](int) { return give_back_terminal(); }, false},
    };
    ASSERT_TRUE(line_mode());
    for (const Step& step : steps) {
        ASSERT_TRUE(step.act(tty)) << step.what;
        for (const int s : handled_signals)
            EXPECT_EQ(handled(s), step.signals_taken) << step.what << ": signal " << s;
        if (!step.signals_taken) {
            EXPECT_TRUE(line_mode()) << step.what;
        }
    }
}

TEST_F(PseudoTerminal, APauseTakesSingleKeyModeAndPutsTheModeBack)
{
    ASSERT_TRUE(take_terminal_for_pause(tty));
    EXPECT_FALSE(line_mode());
    ASSERT_TRUE(give_back_terminal());
    EXPECT_TRUE(line_mode());
}

// Whether `pid` has ended, or sleeps in a poll (a handler waiting for an
// answer): the two things a signal at a pause can lead to.
bool ended_or_polling(pid_t pid)
{
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
        return true;
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall_file >> number;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// A signal at a pause while the terminal still owes an answer: the answer,
// arriving after the signal, is waited for and read with echo still off, so
// that it never shows and never reaches the shell. After a stop, what was
// read (the answer, and a key typed with it) is there for the pause; an
// ending signal still ends the program. The program runs in a child whose
// controlling terminal the pseudo-terminal is; its process group is orphaned,
// so the stop does not stop it, as if "fg" came at once.
TEST_F(PseudoTerminal, ASignalAtAPauseTakesTheAnswerStillOwed)
{
    const std::string answer = "\x1b[?62;22c";
    for (const int signal_number : {SIGTERM, SIGTSTP}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            setsid();
            const int own = open(ptsname(master), O_RDWR);
            if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0 || !take_terminal_for_pause(own))
                _exit(2);
            set_owed_answers({1, monotonic_ms() + 10000});
            // The stop is held until the wait below, which lets it in: sent
            // before the wait began, it would otherwise be handled first and
            // leave the wait nothing to end it.
            sigset_t stop;
            sigset_t before;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTSTP);
            sigprocmask(SIG_BLOCK, &stop, &before);
            if (write(ready[1], "r", 1) != 1)
                _exit(2);
            sigsuspend(&before);
            // Continued after the stop: what it read, for the pause.
            unsigned char byte = 0;
            std::int64_t came_ms = 0;
            while (take_kept_byte(byte, came_ms))
                if (write(ready[1], &byte, 1) != 1)
                    _exit(2);
            give_back_terminal();
            _exit(0);
        }
        close(ready[1]);
        char r = 0;
        ASSERT_EQ(read(ready[0], &r, 1), 1);
        kill(pid, signal_number);
        const std::int64_t deadline = monotonic_ms() + 10000;
        while (!ended_or_polling(pid) && monotonic_ms() < deadline)
            usleep(1000);
        // The answer comes late, a key right behind it.
        const std::string late = answer + "k";
        ASSERT_EQ(write(master, late.data(), late.size()), static_cast<ssize_t>(late.size()));
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string kept;
        char byte = 0;
        while (read(ready[0], &byte, 1) == 1)
            kept += byte;
        close(ready[0]);
        // Nothing the terminal showed: the driver echoed none of it.
        std::string shown;
        pollfd readable{master, POLLIN, 0};
        while (poll(&readable, 1, 0) == 1) {
            char chunk[64];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            shown.append(chunk, static_cast<std::size_t>(got));
        }
        EXPECT_EQ(shown.find("62;22c"), std::string::npos) << "signal " << signal_number;
        if (signal_number == SIGTERM) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(kept, late);
        }
    }
}

// What the master side has been sent so far.
std::string sent_to_terminal(int master)
{
    std::string sent;
    pollfd readable{master, POLLIN, 0};
    while (poll(&readable, 1, 100) == 1) {
        char chunk[64];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0)
            break;
        sent.append(chunk, static_cast<std::size_t>(got));
    }
    return sent;
}

// A stop or a continue that lands after the read's look at the held terminal
// and before its wait: the wait must not sleep through it. "fg" switching the
// reports on again ends the wait, and the next look says so, so that the
// pause asks the terminal when it has caught up; a stop that took the answer
// still owed (and a key behind it) out of the terminal ends the wait, and the
// next look hands those bytes out. Had the wait let the signal in before it
// slept, it would sleep on with nothing left to wake it; an alarm ends the
// child then. The child's process group is orphaned, so the stop itself does
// not stop it.
TEST_F(PseudoTerminal, ASignalBetweenTheLookAndTheWaitEndsTheWait)
{
    const std::string on = "\x1b[>9u";
    const std::string off = "\x1b[<u";
    const std::string late = "\x1b[?62;22ck";
    struct Case {
        const char* what;
        // Sent to itself before the look, its handler run at once (0: none),
        // and after the look, held until the wait.
        int before_look;
        int after_look;
        // Whether the terminal owes an answer, which comes, with a key, while
        // the stop's handler waits for it.
        bool answer_owed;
        // What the next look finds.
        TerminalOutcome::Kind next;
        std::string sent;
    };
    const Case cases[] = {
        {"a continue", SIGTSTP, SIGCONT, false, TerminalOutcome::taken_again, on + off + on + off},
        {"a stop that reads the answer owed", 0, SIGTSTP, true, TerminalOutcome::byte_came,
         on + off},
    };
    for (const Case& c : cases) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            alarm(10);
            setsid();
            const int own = open(ptsname(master), O_RDWR);
            if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0 || !take_terminal_for_pause(own))
                _exit(2);
            set_key_report_switches(on, off);
            if (!switch_key_reports(true))
                _exit(3);
            if (c.answer_owed)
                set_owed_answers({1, monotonic_ms() + 10000});
            if (c.before_look != 0)
                kill(getpid(), c.before_look);
            const TerminalLook look = look_at_held_terminal();
            if (look.kind != TerminalOutcome::ok)
                _exit(4);
            kill(getpid(), c.after_look);
            if (write(ready[1], "r", 1) != 1)
                _exit(5);
            unsigned char byte = 0;
            if (wait_for_held_terminal(look, own, -1, byte) != TerminalOutcome::interrupted)
                _exit(6);
            std::int64_t came_ms = 0;
            if (read_held_terminal(own, 0, byte, came_ms) != c.next)
                _exit(7);
            if (c.next == TerminalOutcome::byte_came && byte != late[0])
                _exit(8);
            // The conversation's clock goes on from the time given.
            if (came_ms < monotonic_ms() - 5000)
                _exit(9);
            give_back_terminal();
            _exit(0);
        }
        close(ready[1]);
        char r = 0;
        ASSERT_EQ(read(ready[0], &r, 1), 1);
        close(ready[0]);
        if (c.answer_owed) {
            const std::int64_t deadline = monotonic_ms() + 10000;
            while (!ended_or_polling(pid) && monotonic_ms() < deadline)
                usleep(1000);
            ASSERT_EQ(write(master, late.data(), late.size()), static_cast<ssize_t>(late.size()));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.what << ": status " << status
            << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? " (the wait slept on)" : "");
        EXPECT_EQ(sent_to_terminal(master), c.sent) << c.what;
    }
}

} // namespace
