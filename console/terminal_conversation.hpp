// The conversation with the keyboard's terminal, decided in one place: when
// to ask it questions, which answers are still to come, which mode it should
// be in, how long to wait for its next byte, what a pause and a number entry
// get from the bytes it sends, and how long the exit waits for a late answer.
//
// Plain code over bytes and time. It makes no system call: it hands out one
// request at a time (write these bytes, then take the terminal, switch the
// reports, read a byte within so many milliseconds...) and is told what came
// of it. The platform's console does exactly what it is asked and nothing
// more, so that every decision here runs the same in a unit test with a
// scripted terminal and clock.
//
// A terminal may answer at once, seconds later (a far host, a terminal still
// starting) or never (Emacs's terminal, a serial console), and none of the
// three can be told from the others in time. So a key ends a pause whether
// the answers are in or not, and every byte read is searched for answers
// wherever they turn up. Since the driver would echo an answer the moment it
// arrives, the terminal goes back to the driver only once everything asked
// has been answered; until then the number entry edits and echoes the
// player's line itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/key_decoder.hpp"
#include "console/keys.hpp"
#include "console/line_editor.hpp"
#include "console/terminal_questions.hpp"

// How long the bytes of one key may take to arrive. A terminal sends an
// escape sequence in one go; a lone Esc has nothing behind it.
inline constexpr int key_sequence_timeout_ms = 50;
// How long an answer may take, at most, once it has begun to arrive, and how
// long the program waits at exit for an answer still to come: a terminal
// that answers nothing is waited for a second from its question, and only
// when the whole run was shorter than that. A terminal that has answered
// before is given twice its slowest answer, so that over a slow link its
// last answer reaches us and not the shell.
inline constexpr int answer_timeout_ms = 1000;

// The question every terminal answers, and answers after whatever it was
// asked or told before: its answer says the terminal has caught up.
inline constexpr std::string_view device_attributes_question = "\x1b[c";
// How long, at most, the lines of one text wait for a terminal built on VTE
// to catch up with them (see line_shown_begins): short enough that nobody
// feels it.
inline constexpr int line_report_budget_ms = 50;

// The answers the terminal still owes, and until when they are waited for.
// The platform keeps them where its signal handlers can reach them: a stop
// or an ending signal gives the terminal back to the shell, whose line mode
// would read, and echo at its prompt, an answer that came after.
struct OwedAnswers {
    unsigned count = 0;
    std::int64_t due_ms = 0;
    bool operator==(const OwedAnswers&) const = default;
};

// How much longer, at `now_ms`, a stop or an ending signal waits for the
// answers `owed`, with the terminal still quiet, when `came` is what it has
// read from the terminal since: 0 once they are all in or their time is up.
// `came` is counted up to max_unread_keys bytes. Safe in a signal handler:
// plain code over the bytes, no allocation.
int owed_answers_wait_ms(const OwedAnswers& owed, std::span<const unsigned char> came,
                         std::int64_t now_ms);

// The held terminal as a stop, a continue or an ending signal finds it.
struct HeldTerminal {
    bool mode_taken = false;    // the terminal has our mode right now
    bool wants_reports = false; // the pause wants exact key reports
    bool reports_on = false;    // the terminal has them on right now
    bool in_foreground = false; // we are the terminal's foreground job
    unsigned owed = 0;          // answers the terminal still owes
};

// What a stop or an ending signal does before the shell gets the terminal.
struct GiveBackSteps {
    // Wait for the answers owed, reading them out of the terminal's input:
    // the shell's line mode would read, and echo at its prompt, an answer
    // that came after. Only in the foreground with our mode on: from the
    // background a read would stop us, and the input is the shell's.
    bool wait_for_answers = false;
    // Turn the reports off; only in the foreground, where the terminal is
    // ours to write to.
    bool switch_reports_off = false;
    // Put back the saved mode: only what we changed.
    bool put_back_mode = false;
    bool operator==(const GiveBackSteps&) const = default;
};
GiveBackSteps give_back_steps(const HeldTerminal& held);

// What a continue does: as the foreground job the pause takes its mode
// again, and the reports if it wants them and they are off (after SIGSTOP,
// which we never see, they are still on: a second switch would be one push
// more than the pause pops), asking the terminal when they are on. In the
// background it leaves the terminal alone, the shell's mode on it.
struct TakeAgainSteps {
    bool take_mode = false;
    bool switch_reports_on = false;
    bool operator==(const TakeAgainSteps&) const = default;
};
TakeAgainSteps take_again_steps(const HeldTerminal& held);

// What the platform is asked to do next. The bytes in `write` go to the
// terminal first, whatever the request.
//
// Its spans (`write`, `switch_on`, `switch_off`, `line`) point into the
// conversation's own buffers: they are good until the next call that takes
// the conversation, and are used or copied before it.
struct TerminalRequest {
    enum Kind : std::uint8_t {
        // Wait to be the foreground job, save the terminal's mode (unless it
        // is kept already), take the signals, set single-key mode.
        take_for_pause,
        // As take_for_pause, but the quiet line mode, in which Ctrl+C, Ctrl+Z
        // and Ctrl+\ still send their signals: for a wait while text is shown.
        take_quietly,
        // The quiet line mode: no echo, no line editing by the driver.
        keep_quiet,
        // The saved mode and the shell's signal handling back.
        give_back,
        // Exact key reports on for the pause, or off again.
        reports_on,
        reports_off,
        // One byte from the terminal, waiting at most `wait_ms` (-1: for as
        // long as it takes).
        read_byte,
        // The number entry's line comes from standard input as it is.
        read_standard_input,
        // Finished: the pause's key in `key`, or the entry's line in `line`
        // (empty for the end of input).
        done,
    };
    Kind kind = done;
    std::span<const unsigned char> write;
    int wait_ms = -1;
    // When set, the sequences that switch the reports from now on, to be
    // kept where the signal handlers can send them.
    bool new_report_switches = false;
    std::span<const char> switch_on;
    std::span<const char> switch_off;
    int key = -1;
    std::span<const unsigned char> line;
    // What the terminal still owes once `write` is sent.
    OwedAnswers owed;
};

// What came of a request, and the time (milliseconds of a monotonic clock).
struct TerminalOutcome {
    enum Kind : std::uint8_t {
        ok,           // done; for reports_on/off: the terminal was switched
        failed,       // not done; a mode that could not be kept was given back
        background,   // take_for_pause: never let into the foreground; nothing changed
        byte_came,    // read_byte: `byte` came
        nothing_came, // read_byte: the wait ran out
        interrupted,  // read_byte: a signal broke in; nothing came yet
        taken_again,  // read_byte: "fg" gave the pause its mode and reports back
    };
    Kind kind = ok;
    unsigned char byte = 0;
    std::int64_t now_ms = 0;
    // take_for_pause: the editing keys of the mode it found, and its erase
    // character.
    LineEditing editing{};
    unsigned char erase = 0x7F;
};

enum class TerminalMode : std::uint8_t { given_back, single_key, quiet_line };

struct TerminalConversation {
    // Set at start-up.
    std::string_view terminal_type;
    TerminalKeys keys;
    bool has_terminal = false;
    // Whether standard input is the terminal the keys come from: then the
    // keys no pause took are typed ahead into the number entry.
    bool input_is_keyboard = false;

    // Reading the terminal: bytes read and not yet used, in the order they
    // came (the key being read, or the start of the next one, or keys typed
    // while the terminal was answering), and how many of them, from the
    // front, came while echo was off: they stay unshown when an entry
    // takes them.
    std::array<unsigned char, max_unread_keys> unread{};
    std::size_t unread_count = 0;
    std::size_t unread_unechoed = 0;
    LineEditor line_editor;
    LineEditing editing;
    int held_back = nothing_held_back;

    // The questions. Every set ends with the device attributes, which a
    // terminal answers after all it was asked before: the count of their
    // answers says how many sets are answered in full.
    unsigned asked = 0;
    TerminalAnswers answers;
    // When the latest sets went out, by their number modulo the size.
    std::array<std::int64_t, 8> asked_at{};
    int slowest_answer_ms = 0;
    bool key_reports_asked = false;
    std::array<char, 16> switch_on{};
    std::array<char, 16> switch_off{};
    std::size_t switch_on_size = 0;
    std::size_t switch_off_size = 0;
    bool switches_new = false;
    bool reports_wanted = false;

    // Where a pause, an entry or the exit stands: which request is out.
    enum class Step : std::uint8_t {
        idle,                // none: the last request was `done` or `read_standard_input`
        pause_taking,        // take_for_pause
        pause_switching_on,  // reports_on at the start of the pause
        pause_reading,       // read_byte for the pause's key
        pause_switching_mid, // reports_on once the first answers came mid-pause
        pause_switching_off, // reports_off as the pause ends
        pause_draining,      // read_byte of what has come already, not waiting
        pause_leaving,       // give_back or keep_quiet
        entry_reading,       // read_byte for the quiet entry's line
        entry_giving_back,   // give_back between two lines
        exit_waiting,        // read_byte while a last answer may come
        exit_giving_back,    // give_back at exit
        line_taking,         // take_quietly for a line's round trip or a text's wait
        line_waiting,        // read_byte for the round trip's answer
        line_leaving,        // give_back or keep_quiet after it
    };
    // How long the read that is out may wait.
    enum class ByteWait : std::uint8_t {
        forever,    // for the next key
        briefly,    // for the rest of a key or an answer
        not_at_all, // for what has come already
    };

    // The terminal as we hold it, and where the pause or entry stands.
    TerminalMode mode = TerminalMode::given_back;
    bool in_pause = false;
    std::int64_t now_ms = 0;
    Step step = Step::idle;
    ByteWait byte_wait = ByteWait::forever;
    int key = -1;

    // Bytes to write with the next request: questions, echo.
    std::array<unsigned char, max_echo + 64> out{};
    std::size_t out_size = 0;
    // The entry's line, handed out with `done`.
    std::array<unsigned char, max_line_length> line{};

    // Whether the last byte written to standard output was a line feed.
    bool output_at_line_start = true;
    // A line's round trip: until when it waits, and whether it took the
    // terminal from the driver for it.
    std::int64_t line_until_ms = 0;
    bool line_took_terminal = false;
    // Whether the wait asks the terminal to catch up (a line's round trip)
    // and ends with its answer, or only waits (a text's wait between bells).
    bool line_asks = false;
};

void conversation_start(TerminalConversation& conversation, std::string_view terminal_type,
                        const TerminalKeys& keys, bool has_terminal, bool input_is_keyboard);

// A pause: the first request, then one for each outcome until `done`.
TerminalRequest pause_begins(TerminalConversation& conversation);
// A number entry's read of standard input: the first request, then one for
// each outcome until `done` or `read_standard_input`.
TerminalRequest entry_begins(TerminalConversation& conversation);
// After a line written to a terminal built on VTE: asks the terminal to
// catch up (the device attributes, which it answers once it has taken all it
// was sent before) and waits for the answer until `until_ms` at most. VTE
// tells a screen reader what changed with each batch of output it takes, and
// tells a batch that starts to scroll the screen wrong, so a line can go
// unsaid; a batch that ends after each line has every line said. For the
// wait the terminal is in the quiet line mode, so that the answer never
// shows while Ctrl+C still ends the program; keys typed meanwhile are kept
// for the next pause or entry. The first request, then one for each outcome
// until `done`.
TerminalRequest line_shown_begins(TerminalConversation& conversation, std::int64_t now_ms,
                                  std::int64_t until_ms);
// A wait in the middle of a text (the time between two bells) until
// `until_ms`, with the terminal held in the quiet line mode as for a line's
// round trip: keys typed meanwhile neither show in the middle of the story's
// lines nor pile up in the driver, and stay for the pause or entry they were
// typed for, as the console's input queue keeps them. The first request, then
// one for each outcome until `done`; it may end early, with the unread keys'
// room full.
TerminalRequest text_wait_begins(TerminalConversation& conversation, std::int64_t now_ms,
                                 std::int64_t until_ms);
// The exit: the first request, then one for each outcome until `done`.
TerminalRequest conversation_ends(TerminalConversation& conversation, std::int64_t now_ms);

TerminalRequest conversation_next(TerminalConversation& conversation,
                                  const TerminalOutcome& outcome);

// The platform's side of the conversation: what it does with each request.
// The console and the unit tests' scripted terminal each fill one in, so
// that both run the one loop below.
struct TerminalPlatform {
    void* context = nullptr;
    // Keeps the switches, and what is owed, where its signal handlers reach
    // them.
    void (*keep_report_switches)(void* context, std::span<const char> on,
                                 std::span<const char> off) = nullptr;
    void (*keep_owed_answers)(void* context, const OwedAnswers& owed) = nullptr;
    void (*write)(void* context, std::span<const unsigned char> bytes) = nullptr;
    TerminalOutcome (*perform)(void* context, const TerminalRequest& request) = nullptr;
};

// Does what the conversation asks, one request at a time, until it has its
// result: `done`, or `read_standard_input` for the platform's own read.
TerminalRequest converse(TerminalConversation& conversation, TerminalRequest request,
                         const TerminalPlatform& platform);

// Standard output's bytes as they go out, and whether the story's last text
// wants a line feed after it so that the shell's prompt starts a line of its
// own (only on a terminal: files and pipes get the exact bytes).
void note_output(TerminalConversation& conversation, std::span<const unsigned char> bytes);
std::string_view closing_line_feed(const TerminalConversation& conversation,
                                   bool output_is_terminal);
