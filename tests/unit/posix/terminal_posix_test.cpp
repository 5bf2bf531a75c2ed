// How a pause takes a terminal and gives it back, on a pseudo-terminal: the
// mode, and the signals that must end or stop the program only with the
// terminal as the shell had it.

#include "console/posix/terminal_posix.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        tty = open(ptsname(master), O_RDWR | O_NOCTTY);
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

} // namespace
