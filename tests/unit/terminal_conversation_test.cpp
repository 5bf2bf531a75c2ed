// The conversation with the terminal, driven by a scripted terminal and a
// scripted clock: what a pause and an entry get, what the terminal is sent,
// which modes it is put in, and when the exit lets go of it. Every case runs
// a whole stretch of story (pauses, entries, the exit) in milliseconds.

#include "console/output_stream.hpp"
#include "console/terminal_conversation.hpp"
#include "tests/unit/bytes.hpp"
#include "tests/unit/scripted_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// What the first pause asks a terminal of an ordinary type, and what the
// terminals answer.
const std::string questions = "\0337\x1b[?u\x1b[?4m\0338\x1b[c";
const std::string attributes = "\x1b[c";
const std::string attributes_answer = "\x1b[?62;22c";
const std::string kitty_flags_answer = "\x1b[?0u";
const std::string kitty_on = "\x1b[>9u";
const std::string kitty_off = "\x1b[<u";

struct Arrival {
    std::int64_t at;
    std::string bytes;
};

// How the scripted terminal answers its questions.
struct Answering {
    int latency_ms = -1;        // -1: it answers nothing
    int pieces = 1;             // each answer cut into this many pieces...
    int piece_gap_ms = 0;       // ...this far apart
    bool kitty = false;         // it reports keys exactly when asked
    int answers = 1000;         // how many device attributes it answers before it goes quiet
    unsigned char erase = 0x7F; // the erase character of its mode
};

struct Script {
    const char* what;
    Answering answering;
    std::vector<Arrival> typed;
    // A stop (Ctrl+Z) and "fg" at once, at each of these times.
    std::vector<std::int64_t> stops;
    // The story's calls: p a pause, e a number entry, l a line's round trip,
    // w the wait before a bell; the exit follows.
    std::string calls;
    // What the story got: "p<key>" for a pause, "e<line>" for an entry, and
    // the exit's time as "x@<ms>".
    std::string results;
    // Everything sent to the terminal, questions, switches and echo.
    std::string sent;
    // The modes asked for: T taken for a pause, t taken quietly (for a line's
    // round trip or a wait before a bell), Q kept quiet, B given back,
    // + and - the reports switched, z a stop and "fg".
    std::string modes;
    // How long each stop lasts before "fg", while the shell reads the
    // terminal.
    std::int64_t stopped_for_ms = 0;
};

struct ScriptedTerminal {
    Answering answering;
    std::vector<Arrival> arrivals; // in order of time
    std::vector<std::int64_t> stops;
    std::int64_t stopped_for_ms = 0;
    std::int64_t now = 0;
    std::string sent;
    // What the shell read while the story was stopped.
    std::string shell;
    // What the platform was last told is owed, and what a stop read while it
    // waited for that, with the time it came.
    OwedAnswers owed;
    std::string kept;
    std::int64_t kept_at = 0;
    std::string modes;
    std::string switch_on;
    std::string switch_off;
    bool reports_wanted = false;
    bool reports_on = false;
    bool taken_again = false;
    int answers_given = 0;
    TerminalConversation conversation;

    void arrive(std::int64_t at, const std::string& bytes)
    {
        const auto after = std::find_if(arrivals.begin(), arrivals.end(),
                                        [&](const Arrival& a) { return a.at > at; });
        arrivals.insert(after, Arrival{at, bytes});
    }

    void answer(const std::string& bytes)
    {
        const int pieces = std::max(1, answering.pieces);
        const std::size_t piece = (bytes.size() + pieces - 1) / pieces;
        for (int i = 0; i < pieces; ++i)
            if (i * piece < bytes.size())
                arrive(now + answering.latency_ms + i * answering.piece_gap_ms,
                       bytes.substr(i * piece, piece));
    }

    // The terminal reads what it is sent, and answers what it is asked.
    void send(std::span<const unsigned char> bytes)
    {
        const std::string text(bytes.begin(), bytes.end());
        sent += text;
        if (answering.latency_ms < 0)
            return;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const std::string rest = text.substr(at);
            if (answering.kitty && rest.starts_with("\x1b[?u"))
                answer(kitty_flags_answer);
            if (rest.starts_with(attributes) && answers_given < answering.answers) {
                ++answers_given;
                answer(attributes_answer);
            }
        }
    }

    void send(const std::string& text)
    {
        send(as_bytes(text));
    }

    // A stop and "fg" as the signal handlers see them: the answers still
    // owed waited for and kept, the reports off for the shell, which reads
    // what comes while the story is stopped, and the reports on again for
    // the pause that wants them.
    void stop_and_continue(std::int64_t at)
    {
        now = at;
        modes += 'z';
        HeldTerminal held;
        held.mode_taken = true;
        held.wants_reports = reports_wanted;
        held.reports_on = reports_on;
        held.in_foreground = true;
        held.owed = owed.count;
        const GiveBackSteps stop = give_back_steps(held);
        for (; stop.wait_for_answers;) {
            const int wait = owed_answers_wait_ms(owed, as_bytes(kept), now);
            if (wait <= 0)
                break;
            if (arrivals.empty() || arrivals.front().at > now + wait) {
                now += wait;
                break;
            }
            now = std::max(now, arrivals.front().at);
            kept += arrivals.front().bytes;
            kept_at = now;
            arrivals.erase(arrivals.begin());
        }
        if (stop.switch_reports_off) {
            send(switch_off);
            reports_on = false;
        }
        now += stopped_for_ms;
        while (!arrivals.empty() && arrivals.front().at <= now) {
            shell += arrivals.front().bytes;
            arrivals.erase(arrivals.begin());
        }
        held.reports_on = reports_on;
        if (take_again_steps(held).switch_reports_on) {
            send(switch_on);
            reports_on = true;
            taken_again = true;
        }
    }

    TerminalOutcome::Kind read_byte(int wait_ms, unsigned char& byte)
    {
        if (taken_again) {
            taken_again = false;
            return TerminalOutcome::taken_again;
        }
        const std::int64_t until = wait_ms < 0 ? INT64_MAX : now + wait_ms;
        const std::int64_t next = arrivals.empty() ? INT64_MAX : arrivals.front().at;
        for (auto stop = stops.begin(); stop != stops.end(); ++stop) {
            if (*stop >= now && *stop < std::min(until, std::max(next, now + 1))) {
                const std::int64_t at = *stop;
                stops.erase(stop);
                stop_and_continue(at);
                return TerminalOutcome::interrupted;
            }
        }
        if (next > until) {
            now = until;
            return TerminalOutcome::nothing_came;
        }
        if (next == INT64_MAX)
            return TerminalOutcome::failed; // nothing will ever come: the terminal is gone
        now = std::max(now, next);
        byte = static_cast<unsigned char>(arrivals.front().bytes[0]);
        arrivals.front().bytes.erase(0, 1);
        if (arrivals.front().bytes.empty())
            arrivals.erase(arrivals.begin());
        return TerminalOutcome::byte_came;
    }

    bool switch_reports(bool on)
    {
        if (switch_on.empty() || reports_wanted == on)
            return false;
        reports_wanted = on;
        modes += on ? '+' : '-';
        if (reports_on == on)
            return false;
        send(on ? switch_on : switch_off);
        reports_on = on;
        return true;
    }

    TerminalOutcome perform(const TerminalRequest& request)
    {
        TerminalOutcome outcome;
        switch (request.kind) {
        case TerminalRequest::take_for_pause:
            modes += 'T';
            outcome.erase = answering.erase;
            break;
        case TerminalRequest::take_quietly:
            modes += 't';
            outcome.erase = answering.erase;
            break;
        case TerminalRequest::keep_quiet: modes += 'Q'; break;
        case TerminalRequest::give_back:
            modes += 'B';
            if (reports_on)
                send(switch_off);
            reports_on = reports_wanted = false;
            break;
        case TerminalRequest::reports_on:
        case TerminalRequest::reports_off:
            outcome.kind = switch_reports(request.kind == TerminalRequest::reports_on)
                               ? TerminalOutcome::ok
                               : TerminalOutcome::failed;
            break;
        case TerminalRequest::read_byte:
            if (!kept.empty()) {
                outcome.kind = TerminalOutcome::byte_came;
                outcome.byte = static_cast<unsigned char>(kept[0]);
                outcome.now_ms = kept_at;
                kept.erase(0, 1);
                return outcome;
            }
            outcome.kind = read_byte(request.wait_ms, outcome.byte);
            break;
        default: ADD_FAILURE() << "asked to perform a finished request"; break;
        }
        outcome.now_ms = now;
        return outcome;
    }

    // The console's own loop, with this terminal as its platform.
    int steps = 0;
    int most_steps = 0;
    TerminalRequest converse(TerminalRequest request)
    {
        return converse_scripted(*this, request, 10000);
    }

    // The driver's own line, once the terminal is given back: what is typed
    // up to the next line feed (the cases type nothing the driver edits).
    std::string driver_line()
    {
        std::string line;
        while (!arrivals.empty() && !line.ends_with('\n')) {
            now = std::max(now, arrivals.front().at);
            line += arrivals.front().bytes[0];
            arrivals.front().bytes.erase(0, 1);
            if (arrivals.front().bytes.empty())
                arrivals.erase(arrivals.begin());
        }
        return line;
    }
};

std::string run(const Script& script, ScriptedTerminal& terminal)
{
    terminal.answering = script.answering;
    terminal.stops = script.stops;
    terminal.stopped_for_ms = script.stopped_for_ms;
    for (const Arrival& typed : script.typed)
        terminal.arrive(typed.at, typed.bytes);
    conversation_start(terminal.conversation, "xterm-256color", TerminalKeys{}, true, true);
    std::string results;
    for (const char call : script.calls) {
        if (call == 'l') {
            // A line written under VTE, and its round trip.
            terminal.converse(line_shown_begins(terminal.conversation, terminal.now,
                                                terminal.now + line_report_budget_ms));
            results += "l@" + std::to_string(terminal.now) + " ";
            continue;
        }
        if (call == 'w') {
            // The wait before a bell, as long as the bells' spacing.
            terminal.converse(text_wait_begins(terminal.conversation, terminal.now,
                                               terminal.now + bell_spacing_ms));
            results += "w@" + std::to_string(terminal.now) + " ";
            continue;
        }
        if (call == 'p') {
            results +=
                "p" + std::to_string(terminal.converse(pause_begins(terminal.conversation)).key);
        } else {
            const TerminalRequest got = terminal.converse(entry_begins(terminal.conversation));
            results += "e" + (got.kind == TerminalRequest::done
                                  ? std::string(got.line.begin(), got.line.end())
                                  : terminal.driver_line());
        }
        results += " ";
    }
    terminal.converse(conversation_ends(terminal.conversation, terminal.now));
    return results + "x@" + std::to_string(terminal.now);
}

TEST(TerminalConversation, ScriptedTerminals)
{
    const Answering at_once{10};
    const Answering never{};
    const Answering slow_in_pieces{1500, 2, 300};
    const Answering kitty{10, 1, 0, true};
    const Answering slow_kitty{1500, 1, 0, true};
    const Answering slow_kitty_then_silent{1500, 1, 0, true, 1};
    const Script scripts[] = {
        {"a terminal that answers at once gets the terminal back at the pause's end",
         at_once,
         {{100, "x"}, {500, "1\n"}},
         {},
         "pe",
         "p120 e1\n x@500",
         questions,
         "TB"},
        {"answers 1.5 s late and in pieces: the line is echoed here and none of them shows",
         slow_in_pieces,
         {{100, "x"}, {1000, "1"}, {2000, "2\n"}},
         {},
         "pe",
         "p120 e12\n x@2000",
         questions + "1" + "2\n",
         "TQB"},
        {"a terminal that never answers: the entry is echoed here, the exit waits a second",
         never,
         {{100, "x"},
          {400, "3\x7f"
                "4\n"}},
         {},
         "pe",
         "p120 e4\n x@1000",
         questions + "3\b \b4\n",
         "TQB"},
        {"keys typed ahead of a pause: the first ends it, the rest answer the menu unshown",
         at_once,
         {{0, "x13\x7f"
              "2\n"}},
         {},
         "pe",
         "p120 e12\n x@10",
         questions,
         "TQB"},
        {"typed ahead, and the last answer behind them: handed over as they edit the line",
         Answering{0},
         {{0, "x13\x7f"
              "2\n"}},
         {},
         "pe",
         "p120 e12\n x@0",
         questions,
         "TB"},
        {"kitty: the reports go on when it says it has them, and off at the pause's end",
         kitty,
         {{100, "x"}, {200, "1\n"}},
         {},
         "pe",
         "p120 e1\n x@200",
         questions + kitty_on + attributes + kitty_off + attributes,
         "T+-QB"},
        {"a stop and fg at a pause: the reports come back on, and the terminal is asked again",
         kitty,
         {{100, "x"}, {200, "1\n"}},
         {50},
         "pe",
         "p120 e1\n x@200",
         questions + kitty_on + attributes + kitty_off + kitty_on + attributes + kitty_off +
             attributes,
         "T+z-QB"},
        {"a stop at a pause before the answers: they are waited for and kept from the shell",
         Answering{300, 1, 0, true},
         {{3000, "x"}, {3100, "1\n"}},
         {50},
         "pe",
         "p120 e1\n x@3300",
         questions + kitty_on + attributes + kitty_off + attributes + "1\n",
         "Tz+-QB",
         2000},
        {"a stop and fg at a quiet entry: the line goes on where it was",
         never,
         {{100, "x"}, {200, "5"}, {400, "6\n"}},
         {300},
         "pe",
         "p120 e56\n x@1000",
         questions + "56\n",
         "TQzB"},
        {"a later pause takes the terminal, and its signals, again",
         at_once,
         {{100, "x"}, {200, "1\n"}, {300, "y"}},
         {},
         "pep",
         "p120 e1\n p121 x@300",
         questions,
         "TBTB"},
        {"the exit waits for a slow terminal's last answer, twice its slowest at most",
         slow_kitty,
         {{100, "x"}, {2000, "1\n"}, {2100, "y"}},
         {},
         "pep",
         "p120 e1\n p121 x@3600",
         questions + kitty_on + attributes + kitty_off + attributes,
         "TQBT+-QB"},
        {"the exit's bound: a terminal that stops answering is waited for no longer",
         slow_kitty_then_silent,
         {{100, "x"}, {2000, "1\n"}, {2100, "y"}},
         {},
         "pep",
         "p120 e1\n p121 x@5100",
         questions + kitty_on + attributes + kitty_off + attributes,
         "TQBT+-QB"},
        {"a lone Esc ends a pause once nothing has followed it for 50 ms",
         at_once,
         {{100, "\x1b"}},
         {},
         "p",
         "p27 x@150",
         questions,
         "TB"},
        {"a terminal gone at a pause ends it with no key",
         at_once,
         {},
         {},
         "pe",
         "p-1 e x@10",
         questions,
         "TB"},
        {"a terminal gone at a quiet entry ends the input",
         never,
         {{100, "x"}, {200, "7"}},
         {},
         "pe",
         "p120 e x@1000",
         questions + "7",
         "TQB"},
        {"a key typed ahead that types nothing (kitty's Shift) leaves the entry to the driver",
         Answering{0},
         {{0, "x\x1b[57441u"}, {100, "1\n"}},
         {},
         "pe",
         "p120 e1\n x@100",
         questions,
         "TB"},
        {"typed ahead under stty erase ^H: Backspace takes back a digit",
         Answering{0, 1, 0, false, 1000, 0x08},
         {{0, "x13\b2\n"}},
         {},
         "pe",
         "p120 e12\n x@0",
         questions,
         "TB"},
    };
    for (const Script& script : scripts) {
        ScriptedTerminal terminal;
        EXPECT_EQ(run(script, terminal), script.results) << script.what;
        EXPECT_EQ(terminal.sent, script.sent) << script.what;
        EXPECT_EQ(terminal.modes, script.modes) << script.what;
        // Nothing is typed while stopped: whatever the shell read was an
        // answer, typed at its prompt.
        EXPECT_EQ(terminal.shell, "") << script.what;
    }
}

// What a stop or an ending signal does before the shell gets the terminal,
// and what a continue takes again: the decisions the signal handlers apply.
TEST(TerminalConversation, HeldTerminalAtStopsAndContinues)
{
    struct Case {
        const char* what;
        HeldTerminal held;    // mode taken, wants reports, reports on, foreground, owed
        GiveBackSteps stop;   // wait for answers, reports off, mode back
        TakeAgainSteps again; // mode, reports on (and asked)
    };
    const Case cases[] = {
        {"a plain pause", {true, false, false, true, 0}, {false, false, true}, {true, false}},
        {"a pause with the reports on",
         {true, true, true, true, 0},
         {false, true, true},
         {true, false}},
        {"the reports off for the shell, on again after fg",
         {true, true, false, true, 0},
         {false, false, true},
         {true, true}},
        {"answers owed: waited for",
         {true, true, true, true, 2},
         {true, true, true},
         {true, false}},
        {"answers owed, the mode not ours: the input is the shell's",
         {false, true, true, true, 1},
         {false, true, false},
         {true, false}},
        {"in the background: nothing written, nothing read, nothing taken",
         {true, true, true, false, 1},
         {false, false, true},
         {false, false}},
        {"after a bg the shell's mode is on: only what we changed goes back",
         {false, true, false, false, 0},
         {false, false, false},
         {false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(give_back_steps(c.held), c.stop) << c.what;
        EXPECT_EQ(take_again_steps(c.held), c.again) << c.what;
    }
}

TEST(TerminalConversation, LineRoundTrips)
{
    const Answering at_once{10};
    const Answering never{};
    const Script scripts[] = {
        {"before the first pause has asked its questions, a line asks nothing",
         at_once,
         {{100, "x"}, {500, "1\n"}},
         {},
         "lpe",
         "l@0 p120 e1\n x@500",
         questions,
         "TB"},
        {"a line taken without echo, asked, and given back as soon as the answer is in",
         at_once,
         {{100, "x"}, {500, "1\n"}},
         {},
         "plle",
         "p120 l@110 l@120 e1\n x@500",
         questions + attributes + attributes,
         "TBtBtB"},
        {"a key typed while the line waits is kept, unshown, for the next pause",
         at_once,
         {{100, "x"}, {105, "y"}},
         {},
         "plp",
         "p120 l@110 p121 x@110",
         questions + attributes,
         // Kept quiet after the line: the key might begin a line typed ahead.
         "TBtQTB"},
        {"keys typed while the line waits answer the next menu",
         at_once,
         {{100, "x"}, {105, "12\n"}},
         {},
         "ple",
         "p120 l@110 e12\n x@110",
         questions + attributes,
         "TBtB"},
        {"a terminal that never answers: the line waits 50 ms, the terminal kept quiet",
         never,
         {{100, "x"}, {400, "1\n"}},
         {},
         "plle",
         "p120 l@150 l@200 e1\n x@1150",
         questions + attributes + attributes + "1\n",
         "TQB"},
    };
    for (const Script& script : scripts) {
        ScriptedTerminal terminal;
        EXPECT_EQ(run(script, terminal), script.results) << script.what;
        EXPECT_EQ(terminal.sent, script.sent) << script.what;
        EXPECT_EQ(terminal.modes, script.modes) << script.what;
        EXPECT_EQ(terminal.shell, "") << script.what;
    }
}

// The wait before a bell holds the terminal quiet and asks nothing: keys
// typed while the bells ring neither show nor reach the driver's line mode
// as one unedited piece, and go to the pause or menu they were typed for.
TEST(TerminalConversation, WaitsBetweenBells)
{
    const Answering at_once{10};
    const Script scripts[] = {
        {"the wait lasts its whole time, asks nothing and gives the terminal back",
         at_once,
         {{100, "x"}, {1000, "1\n"}},
         {},
         "pwwe",
         "p120 w@400 w@700 e1\n x@1000",
         questions,
         "TBtBtB"},
        {"a key typed while a bell waits ends the next pause",
         at_once,
         {{100, "x"}, {250, "y"}},
         {},
         "pwp",
         "p120 w@400 p121 x@400",
         questions,
         "TBtQTB"},
        {"a line typed while the bells ring answers the next menu, unshown, and a key after "
         "it ends the pause",
         at_once,
         {{100, "x"},
          {200, "2\x7f"
                "1\nz"}},
         {},
         "pwwep",
         "p120 w@400 w@700 e1\n p122 x@700",
         questions,
         "TBtQTB"},
        {"before any pause too; a whole line typed meanwhile lets the terminal go back",
         at_once,
         {{100, "3\n"}, {700, "k"}},
         {},
         "wep",
         "w@300 e3\n p107 x@700",
         questions,
         "tBTB"},
    };
    for (const Script& script : scripts) {
        ScriptedTerminal terminal;
        EXPECT_EQ(run(script, terminal), script.results) << script.what;
        EXPECT_EQ(terminal.sent, script.sent) << script.what;
        EXPECT_EQ(terminal.modes, script.modes) << script.what;
        EXPECT_EQ(terminal.shell, "") << script.what;
    }
}

// How long a stop or an ending signal still waits for the answers owed,
// given what it has read since.
TEST(TerminalConversation, OwedAnswersWait)
{
    struct Case {
        const char* what;
        OwedAnswers owed;
        std::string came;
        std::int64_t now;
        int wait;
    };
    const Case cases[] = {
        {"nothing owed", {0, 1000}, "", 0, 0},
        {"owed, nothing came", {1, 1000}, "", 200, 800},
        {"the time is up", {1, 1000}, "", 1000, 0},
        {"kitty's flags are not the last answer", {1, 1000}, kitty_flags_answer, 200, 800},
        {"the attributes half come", {1, 1000}, "\x1b[?62;", 200, 800},
        {"the attributes came", {1, 1000}, kitty_flags_answer + attributes_answer, 200, 0},
        {"between keys typed meanwhile", {1, 1000}, "x" + attributes_answer + "1", 200, 0},
        {"one of two sets", {2, 1000}, attributes_answer, 200, 800},
        {"both sets", {2, 1000}, attributes_answer + attributes_answer, 200, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(owed_answers_wait_ms(c.owed, as_bytes(c.came), c.now), c.wait) << c.what;
}

// What a pause left unread reaches the number entries once the terminal is
// the driver's again: each entry's read ends with "|", the end of input
// shows as "$".
std::string typed_ahead(const std::string& keys, unsigned char erase)
{
    TerminalConversation conversation;
    conversation_start(conversation, "xterm-256color", TerminalKeys{}, true, true);
    conversation.keys.erase = erase;
    std::copy(keys.begin(), keys.end(), conversation.unread.begin());
    conversation.unread_count = keys.size();
    conversation.unread_unechoed = keys.size();
    std::string text;
    for (int entries = 0; entries < 100; ++entries) {
        const TerminalRequest got = entry_begins(conversation);
        if (got.kind == TerminalRequest::read_standard_input)
            return text;
        if (!got.write.empty())
            ADD_FAILURE() << "keys typed while echo was off were shown";
        if (got.line.empty())
            return text + "$";
        text += std::string(got.line.begin(), got.line.end()) + "|";
    }
    ADD_FAILURE() << "the keys never ran out";
    return text;
}

// The same line editor, with the same rules, whether a key was typed ahead
// or at the entry.
TEST(TerminalConversation, KeysTypedAheadEditTheLinesTheyType)
{
    struct Case {
        const char* what;
        std::string keys;
        std::string text;
    };
    const Case cases[] = {
        {"plain bytes, Enter as a line end", "2\r", "2\n|"},
        {"two lines, one entry each", "2\n1\n", "2\n|1\n|"},
        {"kitty: 2 and Enter", "\x1b[50u\x1b[13u", "2\n|"},
        {"kitty: keypad 1, keypad Enter", "\x1b[57400u\x1b[57414u", "1\n|"},
        {"kitty: repeats type, releases do not", "\x1b[50;1:2u\x1b[50;1:3u", "2|"},
        {"kitty: Shift alone, Shift+= and Space", "\x1b[57441;2u\x1b[61;2u\x1b[32u", "+ |"},
        {"kitty: a letter, a shifted one", "\x1b[120u\x1b[120;2u", "xX|"},
        {"kitty: Backspace takes back a digit", "1\x1b[50u\x1b[127u3\r", "13\n|"},
        {"the erase byte does too", "12\x7f\r", "1\n|"},
        {"^H where that is the erase byte", "12\b\r", "1\n|"},
        {"no further back than the line",
         "1\r\x7f\x7f"
         "2\r",
         "1\n|2\n|"},
        {"a character of three bytes goes at once", "1\xe3\x81\x82\x7f", "1|"},
        {"xterm: Ctrl+2 is a key, not text", "\x1b[27;5;50~2", "\x1b[27;5;50~2|"},
        {"xterm: Shift+2 as its character", "\x1b[27;2;64~", "@|"},
        {"a cursor key stays as it came", "\x1b[A1", "\x1b[A1|"},
        {"a late answer is nothing typed", "\x1b[?62;22c3\r", "3\n|"},
        {"an answer broken off is nothing typed", "\x1b[?62;2", ""},
        {"tmux's late answers are nothing typed", "1\x1b[>84;0;0c\x1b[?1;2c\r", "1\n|"},
        {"Ctrl+U takes back the line",
         "12\x15"
         "3\r",
         "3\n|"},
        {"Ctrl+W takes back the last word",
         "1 23\x17"
         "4\r",
         "1 4\n|"},
        {"Ctrl+V types the next key as it is", "\x16\x7f\r", "\x7f\n|"},
        {"Ctrl+D hands over what there is", "5\x04", "5|"},
        {"Ctrl+D on an empty line is the end of input", "\x04", "$"},
        {"nothing typed leaves the entry to the driver", "\x1b[57441u", ""},
    };
    for (const Case& c : cases) {
        const unsigned char erase = c.keys.find('\b') != std::string::npos ? 0x08 : 0x7F;
        EXPECT_EQ(typed_ahead(c.keys, erase), c.text) << c.what;
    }
}

// The story's last text ends without a line feed; on a terminal the shell's
// prompt gets a line of its own, files and pipes get the exact bytes.
TEST(TerminalConversation, ClosingLineFeed)
{
    struct Case {
        std::string last_write;
        bool terminal;
        std::string_view line_feed;
    };
    const Case cases[] = {
        {"", true, ""},      {"text", true, "\n"},  {"text\n", true, ""},
        {"text", false, ""}, {"text\n", false, ""},
    };
    for (const Case& c : cases) {
        TerminalConversation conversation;
        note_output(conversation, as_bytes(c.last_write));
        EXPECT_EQ(closing_line_feed(conversation, c.terminal), c.line_feed)
            << c.last_write << " " << c.terminal;
    }
}

} // namespace
