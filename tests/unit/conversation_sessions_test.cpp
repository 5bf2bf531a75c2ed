// Whole sessions, generated from a seed, through the conversation with the
// terminal, held to a model of what the story would get from the Windows
// console's input queue.
//
// A session is the story's calls in order (pauses and number entries), the
// keys the player presses for them, cut into bursts that arrive at chosen
// moments, and a terminal: its type, whether and how it answers questions,
// whether it reports keys exactly. The scripted terminal below plays the
// terminal and its driver (line mode, single-key mode, the quiet mode, and
// what the driver does with bytes when the mode changes under them); the
// scripted clock moves only when a read waits.
//
// A failure names its seed. CONVERSATION_SEED=<seed> runs that one session
// alone and prints it; CONVERSATION_SESSIONS=<count> runs more or fewer,
// CONVERSATION_SHOWN=<count> shows that many faults in full.

#include "console/terminal_conversation.hpp"
#include "tests/unit/bytes.hpp"
#include "tests/unit/scripted_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

// --- Random numbers --------------------------------------------------------

// The same sequence from the same seed on every compiler and library.
struct Random {
    std::uint64_t state;

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    int below(int n)
    {
        return static_cast<int>(next() % static_cast<std::uint64_t>(n));
    }
    int between(int low, int high)
    {
        return low + below(high - low + 1);
    }
    bool chance(int percent)
    {
        return below(100) < percent;
    }
};

// --- Keys ------------------------------------------------------------------

enum class Edit { type, erase, kill, word_erase, literal_next, enter, end_of_input };

// One key as the player presses it: what a terminal sends for it, without
// and with kitty's exact reports, what it ends a pause with, and what it
// does in a line.
struct Key {
    const char* name;
    std::string_view plain;
    std::string_view reported;
    int pause_code;
    int held_back;
    Edit edit;
    std::string_view text; // what it types, for Edit::type
};

// Keys that end a pause. Each types a character, or is a special key that
// leaves a scan code for the next pause.
const Key pause_keys[] = {
    {"a", "a", "\x1b[97u", 97, -1, Edit::type, "a"},
    {"Shift+A", "A", "\x1b[97;2u", 65, -1, Edit::type, "A"},
    {"z", "z", "\x1b[122u", 122, -1, Edit::type, "z"},
    {"1", "1", "\x1b[49u", 49, -1, Edit::type, "1"},
    {"Shift+1", "!", "\x1b[49;2u", 33, -1, Edit::type, "!"},
    {"Space", " ", "\x1b[32u", 32, -1, Edit::type, " "},
    {"Tab", "\t", "\x1b[9u", 9, -1, Edit::type, "\t"},
    {"Up", "\x1b[A", "\x1b[A", 0, 72, Edit::type, ""},
    {"Right", "\x1b[C", "\x1b[C", 0, 77, Edit::type, ""},
    {"F1", "\x1bOP", "\x1b[P", 0, 59, Edit::type, ""},
    {"Delete", "\x1b[3~", "\x1b[3~", 0, 83, Edit::type, ""},
    // Typed through an input method: text, with or without reports.
    {"あ", "\xe3\x81\x82", "\xe3\x81\x82", -29, -1, Edit::type, "\xe3\x81\x82"},
    {"full-width X", "\xef\xbc\xb8", "\xef\xbc\xb8", -17, -1, Edit::type, "\xef\xbc\xb8"},
};

// Keys of a typed line besides the digits.
const Key line_typing_keys[] = {
    {"0", "0", "\x1b[48u", 48, -1, Edit::type, "0"},
    {"1", "1", "\x1b[49u", 49, -1, Edit::type, "1"},
    {"2", "2", "\x1b[50u", 50, -1, Edit::type, "2"},
    {"3", "3", "\x1b[51u", 51, -1, Edit::type, "3"},
    {"9", "9", "\x1b[57u", 57, -1, Edit::type, "9"},
    {"Shift+=", "+", "\x1b[61;2u", 43, -1, Edit::type, "+"},
    {"-", "-", "\x1b[45u", 45, -1, Edit::type, "-"},
    {"Space", " ", "\x1b[32u", 32, -1, Edit::type, " "},
    {"x", "x", "\x1b[120u", 120, -1, Edit::type, "x"},
    {"あ", "\xe3\x81\x82", "\xe3\x81\x82", -29, -1, Edit::type, "\xe3\x81\x82"},
};

const Key erase_key{"Backspace", "\x7f", "\x1b[127u", 8, -1, Edit::erase, "\x7f"};
const Key kill_key{"Ctrl+U", "\x15", "\x1b[117;5u", 21, -1, Edit::kill, "\x15"};
const Key word_erase_key{"Ctrl+W", "\x17", "\x1b[119;5u", 23, -1, Edit::word_erase, "\x17"};
const Key literal_next_key{"Ctrl+V", "\x16", "\x1b[118;5u", 22, -1, Edit::literal_next, "\x16"};
const Key enter_key{"Enter", "\r", "\x1b[13u", 13, -1, Edit::enter, ""};
const Key end_of_input_key{"Ctrl+D", "\x04", "\x1b[100;5u", 4, -1, Edit::end_of_input, ""};

// --- The model -------------------------------------------------------------

// What the story gets, following the Windows console: every key pressed
// waits in one queue, in order, however long before it is wanted. A pause
// takes the first key that ends a pause (every key here does), unless a
// scan code is held back, which it takes instead without touching the
// queue. A number entry takes the keys up to Enter, edited as a line.
//
// Where a terminal and the Windows console cannot agree, the model follows
// the terminal's driver, which is what a player at a terminal knows: Ctrl+U,
// Ctrl+W and Ctrl+V edit the line as the driver's kill, word erase and
// literal next do, and Ctrl+D on an empty line is the end of input, after
// which no entry reads any more. When the player stops typing for good (the
// terminal hangs up), a pause ends with -1 and an entry with the end of
// input.
struct ModelLine {
    std::vector<std::string> characters;
    bool literal = false;
    std::string text() const
    {
        std::string t;
        for (const std::string& c : characters)
            t += c;
        return t;
    }
};

// What Ctrl+W takes back as a word, as Linux's driver has it: letters,
// digits, the underscore, and the characters of other scripts; signs and
// spaces around it go with it, up to the word before.
bool in_word(std::string_view character)
{
    const auto c = static_cast<unsigned char>(character[0]);
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

// Applies one key to a line; true when the line is finished.
bool model_edit(ModelLine& line, const Key& key, bool& input_ended)
{
    if (line.literal) {
        line.literal = false;
        line.characters.emplace_back(key.text);
        return false;
    }
    switch (key.edit) {
    case Edit::type: line.characters.emplace_back(key.text); break;
    case Edit::erase:
        if (!line.characters.empty())
            line.characters.pop_back();
        break;
    case Edit::kill: line.characters.clear(); break;
    case Edit::word_erase:
        while (!line.characters.empty() && !in_word(line.characters.back()))
            line.characters.pop_back();
        while (!line.characters.empty() && in_word(line.characters.back()))
            line.characters.pop_back();
        break;
    case Edit::literal_next: line.literal = true; break;
    case Edit::enter: line.characters.emplace_back("\n"); return true;
    case Edit::end_of_input: input_ended = line.characters.empty(); return true;
    }
    return false;
}

// The story's results: "p<code>" for a pause, "e<line>" for an entry, "e$"
// for the end of input, "e-" for an entry after it (which reads nothing).
std::vector<std::string> model_results(const std::string& calls,
                                       const std::vector<const Key*>& keys)
{
    std::vector<std::string> results;
    std::size_t next = 0;
    int held_back = -1;
    bool input_ended = false;
    for (const char call : calls) {
        if (call == 'p') {
            if (held_back >= 0) {
                results.push_back("p" + std::to_string(held_back));
                held_back = -1;
            } else if (next < keys.size()) {
                const Key& key = *keys[next++];
                results.push_back("p" + std::to_string(key.pause_code));
                held_back = key.held_back;
            } else {
                results.emplace_back("p-1");
            }
            continue;
        }
        if (input_ended) {
            results.emplace_back("e-");
            continue;
        }
        ModelLine line;
        bool finished = false;
        while (!finished && next < keys.size())
            finished = model_edit(line, *keys[next++], input_ended);
        if (!finished || input_ended) {
            input_ended = true;
            results.emplace_back("e$");
        } else {
            results.push_back("e" + line.text());
        }
    }
    return results;
}

// --- Generated sessions ----------------------------------------------------

// How the scripted terminal answers questions.
struct Answering {
    int latency_ms = -1; // -1: never
    int pieces = 1;
    int piece_gap_ms = 0;
    bool kitty = false; // reports keys exactly when asked to
    bool multiplexer = false;
};

struct Burst {
    std::int64_t at;
    std::vector<const Key*> keys;
};

struct Session {
    std::uint64_t seed;
    std::string terminal_type;
    Answering answering;
    std::string calls;
    std::vector<const Key*> keys; // in the order pressed
    std::vector<Burst> bursts;
};

const char* const terminal_types[] = {
    "dumb",          "",      "linux", "vt100", "unknown-type", "xterm-256color", "xterm-kitty",
    "tmux-256color", "screen"};

// One line's keys: digits and signs and letters, edited on the way. An
// erase never reaches back past the line's own start, nor a kill or a word
// erase before anything is typed: the driver would take back a key typed
// ahead of the line for a pause, where the console's queue keeps it.
std::vector<const Key*> generate_line(Random& random)
{
    std::vector<const Key*> keys;
    ModelLine line;
    bool ended = false;
    const int length = random.between(0, 6);
    for (int i = 0; i < length; ++i) {
        const int what = random.below(100);
        const Key* key = &line_typing_keys[random.below(std::size(line_typing_keys))];
        if (!line.characters.empty() && what < 12)
            key = &erase_key;
        else if (!line.characters.empty() && what < 16)
            key = &kill_key;
        else if (!line.characters.empty() && what < 20)
            key = &word_erase_key;
        else if (what < 24) {
            keys.push_back(&literal_next_key);
            model_edit(line, literal_next_key, ended);
            key = random.chance(50) ? &erase_key : &line_typing_keys[0];
        }
        keys.push_back(key);
        model_edit(line, *key, ended);
    }
    keys.push_back(&enter_key);
    return keys;
}

Session generate_session(std::uint64_t seed)
{
    Random random{seed};
    Session s;
    s.seed = seed;
    s.terminal_type = terminal_types[random.below(std::size(terminal_types))];
    if (!random.chance(15)) {
        const int kind = random.below(3);
        s.answering.latency_ms =
            kind == 0 ? random.between(0, 20) : random.between(kind == 1 ? 20 : 300, 1500);
        s.answering.pieces = random.chance(30) ? random.between(2, 4) : 1;
        s.answering.piece_gap_ms = s.answering.pieces > 1 ? random.between(0, 100) : 0;
        s.answering.kitty = s.terminal_type == "xterm-kitty" || random.chance(20);
        s.answering.multiplexer =
            s.terminal_type.starts_with("tmux") || s.terminal_type.starts_with("screen");
    }

    // The story's calls, and the keys pressed for them, as the console's
    // queue would hand them out.
    const int call_count = random.between(1, 7);
    int held_back = -1;
    bool input_ended = false;
    const int typed_calls = random.chance(10) ? random.below(call_count) : call_count;
    // Which keys, by their place, may share a burst with what follows.
    std::vector<bool> ends_burst;
    for (int i = 0; i < call_count; ++i) {
        const bool pause = i == 0 ? !random.chance(20) : random.chance(50);
        s.calls += pause ? 'p' : 'e';
        if (i >= typed_calls)
            continue;
        if (pause) {
            if (held_back >= 0) {
                held_back = -1;
                continue;
            }
            const Key& key = pause_keys[random.below(std::size(pause_keys))];
            held_back = key.held_back;
            s.keys.push_back(&key);
            ends_burst.push_back(false);
            continue;
        }
        if (input_ended)
            continue;
        if (random.chance(4)) {
            // Behind a key for a pause, in the driver's line mode, it would
            // hand that key out as a line.
            if (!ends_burst.empty())
                ends_burst.back() = true;
            s.keys.push_back(&end_of_input_key);
            ends_burst.push_back(false);
            input_ended = true;
            continue;
        }
        const std::vector<const Key*> line = generate_line(random);
        // A line that kills or erases words, typed right behind a key for a
        // pause while the driver edits lines, would take that key with it,
        // and a literal next the driver took leaves its key to be read as
        // an edit: the player typed such a line after a look at the screen.
        const bool edits_back = std::any_of(line.begin(), line.end(), [](const Key* k) {
            return k->edit == Edit::kill || k->edit == Edit::word_erase ||
                   k->edit == Edit::literal_next;
        });
        if (edits_back && !ends_burst.empty())
            ends_burst.back() = true;
        s.keys.insert(s.keys.end(), line.begin(), line.end());
        ends_burst.resize(s.keys.size(), false);
    }
    // Keys typed after the last call go nowhere.
    if (typed_calls == call_count && random.chance(30)) {
        s.keys.push_back(&pause_keys[random.below(std::size(pause_keys))]);
        ends_burst.push_back(false);
    }

    // Cut into bursts: typed at once (pasted, typed ahead at a busy moment)
    // or one at a time, before the first pause, during a pause or an entry.
    std::int64_t at = random.chance(30) ? 0 : random.between(1, 400);
    const int style = random.below(3); // one burst, a few, or key by key
    for (std::size_t i = 0; i < s.keys.size(); ++i) {
        const bool new_burst = s.bursts.empty() || (i > 0 && ends_burst[i - 1]) ||
                               (style == 1 && random.chance(25)) || style == 2;
        if (new_burst) {
            if (!s.bursts.empty()) {
                const int gap = random.below(4);
                at += gap == 0   ? random.between(1, 40)
                      : gap == 1 ? random.between(50, 300)
                      : gap == 2 ? random.between(300, 2000)
                                 : 60;
            }
            s.bursts.push_back(Burst{at, {}});
        }
        s.bursts.back().keys.push_back(s.keys[i]);
    }
    return s;
}

// --- The scripted terminal and its driver ----------------------------------

const std::string kitty_on = "\x1b[>9u";
const std::string kitty_off = "\x1b[<u";

enum class DriverMode { line, single_key, quiet_line };

struct Arrival {
    std::int64_t at;
    const Burst* burst; // keys, encoded as the terminal is switched when they come
    std::string answer; // or an answer
};

struct ScriptedTerminal {
    const Session* session = nullptr;
    std::vector<Arrival> arrivals; // in order of time
    std::int64_t now = 0;
    DriverMode mode = DriverMode::line;
    // Whole lines, in line mode; a chunk the driver hands out at once.
    std::deque<std::string> lines;
    // Bytes not yet read: the line being edited in line mode, all of them in
    // the other modes.
    std::string pending;
    bool literal_next = false;
    bool reports_on = false;
    bool reports_wanted = false;
    std::string switch_on;
    std::string switch_off;
    // Answers the shell read, after the exit gave the terminal back.
    bool exited = false;
    std::string shell;
    std::string sent;
    // What came and what was asked, in order, for a session replayed alone.
    std::string log;
    TerminalConversation conversation;

    void arrive(Arrival arrival)
    {
        const auto after = std::find_if(arrivals.begin(), arrivals.end(),
                                        [&](const Arrival& a) { return a.at > arrival.at; });
        arrivals.insert(after, std::move(arrival));
    }

    // The driver in line mode: editing as it goes, with the keys the
    // conversation is told the mode has.
    void edit(unsigned char byte)
    {
        if (literal_next) {
            literal_next = false;
            pending += static_cast<char>(byte);
            return;
        }
        switch (byte) {
        case 0x7F:
            // Back over a whole UTF-8 character.
            while (!pending.empty() && (static_cast<unsigned char>(pending.back()) & 0xC0) == 0x80)
                pending.pop_back();
            if (!pending.empty())
                pending.pop_back();
            return;
        case 0x15: pending.clear(); return;
        case 0x17: {
            bool word = false;
            while (!pending.empty()) {
                std::size_t start = pending.size() - 1;
                while (start > 0 && (static_cast<unsigned char>(pending[start]) & 0xC0) == 0x80)
                    --start;
                const bool letter = in_word(std::string_view(pending).substr(start));
                if (word && !letter)
                    break;
                word = word || letter;
                pending.erase(start);
            }
            return;
        }
        case 0x16: literal_next = true; return;
        case 0x04:
            lines.push_back(pending);
            pending.clear();
            return;
        case '\r':
        case '\n':
            lines.push_back(pending + "\n");
            pending.clear();
            return;
        default: pending += static_cast<char>(byte); return;
        }
    }

    void take(const std::string& bytes)
    {
        if (exited) {
            shell += bytes;
            return;
        }
        for (const char c : bytes) {
            if (mode == DriverMode::line)
                edit(static_cast<unsigned char>(c));
            else if (mode == DriverMode::quiet_line && c == '\r')
                pending += '\n'; // ICRNL stays on in the quiet mode
            else
                pending += c;
        }
    }

    // Everything that has come by now, taken by the driver in its mode.
    void deliver()
    {
        while (!arrivals.empty() && arrivals.front().at <= now) {
            const Arrival a = arrivals.front();
            arrivals.erase(arrivals.begin());
            if (!a.burst) {
                log += " @" + std::to_string(a.at) + " answer " + a.answer;
                take(a.answer);
                continue;
            }
            std::string bytes;
            for (const Key* key : a.burst->keys)
                bytes += reports_on ? key->reported : key->plain;
            log += " @" + std::to_string(a.at) + " keys " + bytes;
            take(bytes);
        }
    }

    void set_mode(DriverMode new_mode)
    {
        deliver();
        if (new_mode == mode)
            return;
        if (mode == DriverMode::line) {
            // Out of line mode, the lines and the line begun are bytes to read.
            std::string all;
            for (const std::string& l : lines)
                all += l;
            pending = all + pending;
            lines.clear();
            literal_next = false;
        } else if (new_mode == DriverMode::line && !pending.empty()) {
            // Back into line mode, Linux hands out whatever is unread as one
            // chunk, unedited, for the next read.
            lines.push_back(pending);
            pending.clear();
        }
        mode = new_mode;
    }

    // The terminal answers in the order it was asked, one answer after the
    // other; the link may cut what it sends anywhere.
    std::int64_t last_answer_at = 0;

    void answer(const std::string& bytes)
    {
        const Answering& a = session->answering;
        const std::size_t piece = (bytes.size() + a.pieces - 1) / a.pieces;
        const std::int64_t from = std::max(now + a.latency_ms, last_answer_at);
        const std::int64_t last = from + (a.pieces - 1) * a.piece_gap_ms;
        // What the terminal sends is one stream: keys typed while the answer
        // trails over the link come behind it, in the order typed.
        std::vector<Arrival> behind;
        for (auto it = arrivals.begin(); it != arrivals.end();) {
            if (it->burst && it->at > from && it->at <= last) {
                behind.push_back(*it);
                it = arrivals.erase(it);
            } else {
                ++it;
            }
        }
        for (int i = 0; i < a.pieces; ++i)
            if (i * piece < bytes.size()) {
                last_answer_at = from + i * a.piece_gap_ms;
                arrive(Arrival{last_answer_at, nullptr, bytes.substr(i * piece, piece)});
            }
        for (Arrival& arrival : behind) {
            arrival.at = last_answer_at;
            arrive(arrival);
        }
    }

    void send(std::span<const unsigned char> bytes)
    {
        deliver();
        const std::string text(bytes.begin(), bytes.end());
        sent += text;
        std::string answers;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const std::string_view rest = std::string_view(text).substr(at);
            if (session->answering.kitty && rest.starts_with("\x1b[?u"))
                answers += "\x1b[?0u";
            if (session->answering.multiplexer && rest.starts_with("\x1b[>c"))
                answers += "\x1b[>84;0;0c";
            if (rest.starts_with("\x1b[c"))
                answers += "\x1b[?62;22c";
            if (rest.starts_with(kitty_on))
                reports_on = true;
            if (rest.starts_with(kitty_off))
                reports_on = false;
        }
        if (session->answering.latency_ms >= 0 && !answers.empty())
            answer(answers);
    }

    void send(const std::string& text)
    {
        send(as_bytes(text));
    }

    TerminalOutcome::Kind read_byte(int wait_ms, unsigned char& byte)
    {
        deliver();
        while (pending.empty()) {
            if (arrivals.empty()) {
                if (wait_ms < 0)
                    return TerminalOutcome::failed; // nothing will come: hung up
                now += wait_ms;
                return TerminalOutcome::nothing_came;
            }
            if (wait_ms >= 0 && arrivals.front().at > now + wait_ms) {
                now += wait_ms;
                return TerminalOutcome::nothing_came;
            }
            now = std::max(now, arrivals.front().at);
            deliver();
        }
        byte = static_cast<unsigned char>(pending[0]);
        pending.erase(0, 1);
        return TerminalOutcome::byte_came;
    }

    // A read of standard input in line mode: the next chunk the driver hands
    // out; empty at the end of input, or once nothing more will come.
    std::string read_line()
    {
        deliver();
        while (lines.empty() && !arrivals.empty()) {
            now = std::max(now, arrivals.front().at);
            deliver();
        }
        if (lines.empty())
            return "";
        std::string line = lines.front();
        lines.pop_front();
        return line;
    }

    bool switch_reports(bool on)
    {
        if (switch_on.empty() || reports_wanted == on)
            return false;
        reports_wanted = on;
        send(on ? switch_on : switch_off);
        return true;
    }

    TerminalOutcome perform(const TerminalRequest& request)
    {
        log += " [" + std::to_string(now) + " " + std::to_string(request.kind) + " " +
               std::to_string(request.wait_ms) + "]";
        TerminalOutcome outcome;
        switch (request.kind) {
        case TerminalRequest::take_for_pause: set_mode(DriverMode::single_key); break;
        case TerminalRequest::take_quietly:
        case TerminalRequest::keep_quiet: set_mode(DriverMode::quiet_line); break;
        case TerminalRequest::give_back:
            if (reports_wanted)
                send(switch_off);
            reports_wanted = false;
            set_mode(DriverMode::line);
            break;
        case TerminalRequest::reports_on:
        case TerminalRequest::reports_off:
            outcome.kind = switch_reports(request.kind == TerminalRequest::reports_on)
                               ? TerminalOutcome::ok
                               : TerminalOutcome::failed;
            break;
        case TerminalRequest::read_byte:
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
        return converse_scripted(*this, request, 100000);
    }
};

std::vector<std::string> run_session(const Session& s, ScriptedTerminal& t)
{
    t.session = &s;
    for (const Burst& burst : s.bursts)
        t.arrive(Arrival{burst.at, &burst, {}});
    conversation_start(t.conversation, s.terminal_type, TerminalKeys{}, true, true);
    std::vector<std::string> results;
    bool input_ended = false;
    for (const char call : s.calls) {
        if (call == 'p') {
            results.push_back("p" + std::to_string(t.converse(pause_begins(t.conversation)).key));
            continue;
        }
        if (input_ended) {
            results.emplace_back("e-");
            continue;
        }
        // The input stream reads on while the line is unfinished.
        std::string line;
        for (;;) {
            const TerminalRequest got = t.converse(entry_begins(t.conversation));
            const std::string read = got.kind == TerminalRequest::done
                                         ? std::string(got.line.begin(), got.line.end())
                                         : t.read_line();
            line += read;
            if (read.empty())
                input_ended = true;
            if (read.empty() || line.ends_with('\n'))
                break;
        }
        results.push_back("e" + line + (input_ended ? "$" : ""));
    }
    t.converse(conversation_ends(t.conversation, t.now));
    t.exited = true;
    // What the driver still holds, and all that comes after, is the shell's.
    t.shell = t.pending;
    for (const std::string& l : t.lines)
        t.shell += l;
    t.now = INT64_MAX;
    t.deliver();
    return results;
}

std::string escaped(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& results)
{
    std::string out;
    for (const std::string& r : results)
        out += escaped(r) + " ";
    return out;
}

std::string described(const Session& s)
{
    std::string out = "seed " + std::to_string(s.seed) + ": TERM=" + s.terminal_type;
    const Answering& a = s.answering;
    if (a.latency_ms < 0)
        out += ", answers nothing";
    else
        out += ", answers after " + std::to_string(a.latency_ms) + " ms in " +
               std::to_string(a.pieces) + " piece(s) " + std::to_string(a.piece_gap_ms) +
               " ms apart" + (a.kitty ? ", reports keys" : "");
    out += "\n  calls " + s.calls + "\n  typed";
    for (const Burst& b : s.bursts) {
        out += "\n    @" + std::to_string(b.at) + ":";
        for (const Key* k : b.keys)
            out += std::string(" ") + k->name;
    }
    return out;
}

// Whether the answers of this terminal come within the exit's wait for a
// terminal that has not answered yet: a later one may reach the shell.
bool answers_within_exit_wait(const Answering& a)
{
    return a.latency_ms + (a.pieces - 1) * a.piece_gap_ms < answer_timeout_ms;
}

// Keys typed after the story's last call are the shell's to read; an
// answer ("Esc [ ?" or "Esc [ >" and on) never is. No key sends either.
bool reached_the_shell(std::string_view shell)
{
    return shell.find("\x1b[?") != std::string_view::npos ||
           shell.find("\x1b[>") != std::string_view::npos;
}

// Empty when the session went as the model says; otherwise what differed.
std::string check_session(const Session& s, bool print)
{
    ScriptedTerminal terminal;
    const std::vector<std::string> got = run_session(s, terminal);
    const std::vector<std::string> wanted = model_results(s.calls, s.keys);
    std::string fault;
    if (got != wanted)
        fault = "the story got " + joined(got) + "\n  the console's queue gives " + joined(wanted);
    else if (reached_the_shell(terminal.shell) && answers_within_exit_wait(s.answering))
        fault = "the shell read an answer: " + escaped(terminal.shell);
    if (print)
        std::printf("%s\n  results %s\n  sent %s\n  log %s\n", described(s).c_str(),
                    joined(got).c_str(), escaped(terminal.sent).c_str(),
                    escaped(terminal.log).c_str());
    return fault.empty() ? fault : described(s) + "\n  " + fault;
}

std::uint64_t environment_number(const char* name, std::uint64_t otherwise)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

TEST(ConversationSessions, GeneratedSessionsFollowTheConsolesQueue)
{
    if (const char* seed = std::getenv("CONVERSATION_SEED"); seed && *seed) {
        const std::string fault =
            check_session(generate_session(std::strtoull(seed, nullptr, 10)), true);
        EXPECT_EQ(fault, "");
        return;
    }
    const std::uint64_t sessions = environment_number("CONVERSATION_SESSIONS", 50000);
    // The first few faults in full (CONVERSATION_SHOWN of them); the count
    // of all.
    const std::uint64_t shown = environment_number("CONVERSATION_SHOWN", 5);
    std::uint64_t faults = 0;
    for (std::uint64_t seed = 1; seed <= sessions; ++seed) {
        const std::string fault = check_session(generate_session(seed), false);
        if (!fault.empty() && ++faults <= shown)
            ADD_FAILURE() << fault << "\n  replay: CONVERSATION_SEED=" << seed;
    }
    EXPECT_EQ(faults, 0u) << "of " << sessions << " sessions";
}

// The model itself, on sessions whose outcome is plain.
TEST(ConversationSessions, ModelFollowsTheQueue)
{
    const Key& a = pause_keys[0];
    const Key& up = pause_keys[7];
    const Key& one = line_typing_keys[1];
    const Key& two = line_typing_keys[2];
    struct Case {
        const char* what;
        std::string calls;
        std::vector<const Key*> keys;
        std::string results;
    };
    const Case cases[] = {
        {"a key, a line, a key", "pep", {&a, &one, &enter_key, &a}, "p97 e1\\x0a p97 "},
        {"a held-back code ends the next pause, the key waits",
         "pep",
         {&up, &one, &enter_key, &a},
         "p0 e1\\x0a p72 "},
        {"a pause takes the first key of a line", "pe", {&one, &two, &enter_key}, "p49 e2\\x0a "},
        {"edited", "e", {&one, &erase_key, &two, &enter_key}, "e2\\x0a "},
        {"killed", "e", {&one, &kill_key, &two, &enter_key}, "e2\\x0a "},
        {"a literal erase", "e", {&literal_next_key, &erase_key, &enter_key}, "e\\x7f\\x0a "},
        {"the end of input, then no more reading", "eep", {&end_of_input_key, &a}, "e$ e- p97 "},
        {"nothing more typed", "pe", {}, "p-1 e$ "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joined(model_results(c.calls, c.keys)), c.results) << c.what;
}

} // namespace
