#include "console/terminal_conversation.hpp"

#include <algorithm>

namespace {

using Conversation = TerminalConversation;

using Step = TerminalConversation::Step;
using ByteWait = TerminalConversation::ByteWait;
using enum TerminalConversation::Step;
using enum TerminalConversation::ByteWait;

std::span<unsigned char> unread_bytes(Conversation& c)
{
    return {c.unread.data(), c.unread_count};
}

void put_out(Conversation& c, std::span<const unsigned char> bytes)
{
    const std::size_t n = std::min(bytes.size(), c.out.size() - c.out_size);
    std::copy_n(bytes.begin(), n, c.out.begin() + static_cast<std::ptrdiff_t>(c.out_size));
    c.out_size += n;
}

void put_out(Conversation& c, std::string_view text)
{
    put_out(c, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

unsigned answers_to_come(const Conversation& c)
{
    return c.asked - std::min(c.answers.device_attributes, c.asked);
}

// The bound of every wait for an answer still to come: a terminal that has
// answered before gets twice its slowest answer; one that never answered
// gets what it always got, a second from its question, and no more.
std::int64_t answers_due_ms(const Conversation& c)
{
    const int bound = std::max(answer_timeout_ms, 2 * c.slowest_answer_ms);
    return c.asked_at[(c.asked - 1) % c.asked_at.size()] + bound;
}

// Sends `questions`, which end with the device attributes question.
void ask(Conversation& c, std::string_view questions)
{
    put_out(c, questions);
    c.asked_at[c.asked % c.asked_at.size()] = c.now_ms;
    ++c.asked;
}

TerminalRequest request(Conversation& c, TerminalRequest::Kind kind, int wait_ms = -1)
{
    TerminalRequest r;
    r.kind = kind;
    r.wait_ms = wait_ms;
    r.write = {c.out.data(), c.out_size};
    c.out_size = 0;
    // Told with every request, so that a signal at any point knows what is
    // still to come, the questions in `write` included.
    r.owed.count = answers_to_come(c);
    if (r.owed.count > 0)
        r.owed.due_ms = answers_due_ms(c);
    if (c.switches_new) {
        r.new_report_switches = true;
        r.switch_on = {c.switch_on.data(), c.switch_on_size};
        r.switch_off = {c.switch_off.data(), c.switch_off_size};
        c.switches_new = false;
    }
    if (kind == TerminalRequest::done || kind == TerminalRequest::read_standard_input)
        c.step = idle;
    return r;
}

TerminalRequest done_with_key(Conversation& c, int key)
{
    TerminalRequest r = request(c, TerminalRequest::done);
    r.key = key;
    return r;
}

TerminalRequest done_with_line(Conversation& c, std::size_t size)
{
    TerminalRequest r = request(c, TerminalRequest::done);
    r.line = {c.line.data(), size};
    return r;
}

std::size_t possible_answer_length(std::span<const unsigned char> bytes);

// How long the rest of a key or an answer may take. An answer may come in
// pieces over a slow link, cut anywhere, even right after its Esc or
// "Esc [": while one is still to come, those are waited on rather than read
// as the Esc key or Alt+[ after the time a key's bytes take. "Esc [" as long
// as an answer may take, however late it is: only Alt+[ waits for that. A
// lone Esc as long once the terminal has begun to answer, and otherwise only
// until the answers are due, since the Esc key would wait for every answer
// a silent terminal never gives.
int rest_wait_ms(Conversation& c)
{
    const std::span<const unsigned char> bytes = unread_bytes(c);
    if (ends_in_unfinished_answer(bytes))
        return answer_timeout_ms;
    const std::size_t possible = possible_answer_length(bytes);
    const bool has_answered = c.answers.device_attributes > 0 || c.answers.keyboard_flags >= 0 ||
                              c.answers.modify_other_keys >= 0 || c.answers.terminal_id >= 0;
    if (answers_to_come(c) > 0 && (possible == 2 || (possible == 1 && has_answered)))
        return answer_timeout_ms;
    if (answers_to_come(c) > 0 && possible == 1)
        return static_cast<int>(std::clamp<std::int64_t>(
            answers_due_ms(c) - c.now_ms, key_sequence_timeout_ms, answer_timeout_ms));
    return key_sequence_timeout_ms;
}

TerminalRequest read_request(Conversation& c, ByteWait wait)
{
    c.byte_wait = wait;
    int wait_ms = -1;
    if (wait == not_at_all)
        wait_ms = 0;
    else if (wait == briefly)
        wait_ms = rest_wait_ms(c);
    return request(c, TerminalRequest::read_byte, wait_ms);
}

// The first answers say whether the terminal reports keys exactly, and how
// it is switched. True when a pause in progress should switch at once, so
// that the key that ends it is reported exactly too.
bool choose_key_reporting(Conversation& c)
{
    const KeyReporting reporting = key_reporting_for(c.answers);
    c.switch_on_size = key_reporting_switch(reporting, true, c.switch_on);
    c.switch_off_size = key_reporting_switch(reporting, false, c.switch_off);
    c.switches_new = true;
    return c.in_pause && c.switch_on_size > 0 && !c.reports_wanted;
}

// Takes the answers out of the unread bytes, wherever they are, and notes
// what they say. True when the pause should switch the reports on now.
bool take_answers(Conversation& c)
{
    const unsigned before = c.answers.device_attributes;
    c.unread_count = drop_answers(unread_bytes(c), true, c.answers);
    // An answer only ever ends at the back, so what was taken came off there.
    c.unread_unechoed = std::min(c.unread_unechoed, c.unread_count);
    const unsigned now = c.answers.device_attributes;
    for (unsigned n = before; n < now && n < c.asked; ++n)
        c.slowest_answer_ms = std::max(
            c.slowest_answer_ms, static_cast<int>(c.now_ms - c.asked_at[n % c.asked_at.size()]));
    return before == 0 && now > 0 && c.asked > 0 && choose_key_reporting(c);
}

bool add_unread(Conversation& c, unsigned char byte)
{
    if (c.unread_count == c.unread.size())
        return false;
    c.unread[c.unread_count++] = byte;
    return take_answers(c);
}

// Drops the first `count` unread bytes, which have been used.
void use_unread(Conversation& c, std::size_t count)
{
    count = std::min(count, c.unread_count);
    std::copy(c.unread.begin() + static_cast<std::ptrdiff_t>(count),
              c.unread.begin() + static_cast<std::ptrdiff_t>(c.unread_count), c.unread.begin());
    c.unread_count -= count;
    c.unread_unechoed -= std::min(c.unread_unechoed, count);
}

// How many bytes at the end may still become an answer: an Esc, "Esc [",
// or an answer begun and not yet whole.
std::size_t possible_answer_length(std::span<const unsigned char> bytes)
{
    const auto last_escape = std::find(bytes.rbegin(), bytes.rend(), 0x1B);
    if (last_escape == bytes.rend())
        return 0;
    const std::size_t length = static_cast<std::size_t>(last_escape - bytes.rbegin()) + 1;
    if (length == 1 || (length == 2 && bytes.back() == '['))
        return length;
    return ends_in_unfinished_answer(bytes) ? length : 0;
}

// What a read's outcome means to the key reader.
enum class ReadResult { more, no_more, failed, again };

ReadResult take_read(Conversation& c, const TerminalOutcome& o, bool& switch_now)
{
    switch (o.kind) {
    case TerminalOutcome::byte_came: switch_now = add_unread(c, o.byte); return ReadResult::more;
    case TerminalOutcome::interrupted: return ReadResult::again;
    case TerminalOutcome::taken_again:
        // Brought back by "fg", with the reports switched on again: the
        // terminal is asked once more, so that it is known when it has
        // caught up.
        ask(c, device_attributes_question);
        return ReadResult::again;
    default: break;
    }
    return c.byte_wait == forever ? ReadResult::failed : ReadResult::no_more;
}

// The next key, whole at the front of the unread bytes; or, when there is
// none yet, the read that brings more.
bool next_key(Conversation& c, bool more_may_follow, DecodedKey& decoded, TerminalRequest& read)
{
    if (c.unread_count == 0) {
        read = read_request(c, forever);
        return false;
    }
    // A full buffer takes what there is: no key is that long.
    const bool full = c.unread_count == c.unread.size();
    decoded = decode_terminal_key(unread_bytes(c), more_may_follow && !full, c.keys);
    if (decoded.status == DecodedKey::need_more) {
        read = read_request(c, briefly);
        return false;
    }
    return true;
}

// Taken from the driver: the editing keys and erase character of the mode
// it was found in, for the lines typed later.
void note_mode_found(Conversation& c, const TerminalOutcome& o, TerminalMode mode)
{
    c.mode = mode;
    c.editing = o.editing;
    c.keys.erase = backspace_byte_for_erase(o.erase);
}

// --- A pause ---------------------------------------------------------------

// Whether the unread bytes end in a line begun and not ended: the driver
// could not edit it any further, so the rest of it is read and edited here.
bool line_begun_in_unread(Conversation& c)
{
    LineEditor scratch;
    std::array<unsigned char, max_echo> echo;
    std::size_t echo_size = 0;
    std::span<const unsigned char> rest = unread_bytes(c);
    while (!rest.empty()) {
        const DecodedKey decoded = decode_terminal_key(rest, false, c.keys);
        const std::size_t used = key_length(decoded, rest.size());
        if (edit_line(scratch, rest.first(used), false, c.keys, c.editing, echo, echo_size) !=
            LineStatus::editing)
            take_line(scratch, scratch.line);
        rest = rest.subspan(used);
    }
    return scratch.size > 0 || scratch.literal_next;
}

// Whether the terminal stays quiet after a pause rather than go back to the
// driver: while an answer is still to come (it must never show), and while
// a line typed ahead is unfinished.
bool stays_quiet(Conversation& c)
{
    return answers_to_come(c) > 0 || line_begun_in_unread(c);
}

// The terminal back to the driver, or kept quiet (see stays_quiet).
TerminalRequest leave_terminal(Conversation& c)
{
    if (!stays_quiet(c))
        return request(c, TerminalRequest::give_back);
    return request(c, TerminalRequest::keep_quiet);
}

// The end of a pause. The terminal goes back to the driver as the pause
// found it, or is kept quiet (see stays_quiet). What came during the pause
// was typed with echo off and stays unshown.
TerminalRequest pause_leave(Conversation& c)
{
    c.unread_unechoed = c.unread_count;
    c.step = pause_leaving;
    return leave_terminal(c);
}

// Whatever has come already is read first: the answers among it may be all
// that the terminal still owes, and keys typed behind the pause's own would
// otherwise reach the driver's line mode as one unedited chunk, lines run
// together and the next pause's key in the entry's buffer.
TerminalRequest pause_drain(Conversation& c)
{
    if (c.unread_count < c.unread.size()) {
        c.step = pause_draining;
        return read_request(c, not_at_all);
    }
    return pause_leave(c);
}

// The answer after the switch-off says that no report is on its way any
// more: until it has come, the terminal stays quiet and what is typed after
// the pause is read key by key, reports as the text they type.
TerminalRequest pause_switch_off(Conversation& c)
{
    if (c.reports_wanted) {
        c.reports_wanted = false;
        c.step = pause_switching_off;
        return request(c, TerminalRequest::reports_off);
    }
    c.in_pause = false;
    return pause_drain(c);
}

// Reads key presses until one ends the pause.
TerminalRequest pause_read_keys(Conversation& c, bool more_may_follow)
{
    for (;;) {
        DecodedKey decoded;
        TerminalRequest read;
        if (!next_key(c, more_may_follow, decoded, read)) {
            c.step = pause_reading;
            return read;
        }
        // Whatever follows the key stays for the next one.
        use_unread(c, key_length(decoded, c.unread_count));
        int result = 0;
        if (decoded.status == DecodedKey::key &&
            key_press_ends_pause(decoded.press, result, c.held_back)) {
            c.key = result;
            return pause_switch_off(c);
        }
        more_may_follow = true;
    }
}

TerminalRequest switch_reports_on(Conversation& c, Step step)
{
    c.reports_wanted = true;
    c.step = step;
    return request(c, TerminalRequest::reports_on);
}

// Switched on, the terminal reports the keys typed after it has caught up;
// the pause reads from now on all the same, and a key typed before ends it
// as the terminal sent it. After each switch the terminal is asked once
// more, so that its answers follow what it was sent step by step.
TerminalRequest pause_taken(Conversation& c, const TerminalOutcome& o)
{
    if (o.kind != TerminalOutcome::ok) {
        // A mode that could not be set was given back; one never reached
        // from the background was never touched.
        if (o.kind == TerminalOutcome::failed)
            c.mode = TerminalMode::given_back;
        return done_with_key(c, -1);
    }
    note_mode_found(c, o, TerminalMode::single_key);
    c.in_pause = true;
    // At the first pause, in single-key mode so that the answers are never
    // echoed: can this terminal report every key, and how is it switched?
    // The pause does not wait for the answer: a key ends it all the same.
    if (!c.key_reports_asked) {
        c.key_reports_asked = true;
        const std::string_view queries = key_report_queries(c.terminal_type);
        if (!queries.empty())
            ask(c, queries);
    }
    if (c.switch_on_size > 0)
        return switch_reports_on(c, pause_switching_on);
    return pause_read_keys(c, true);
}

// The reports are on: the terminal is asked once more, so that its answers
// follow what it was sent step by step.
TerminalRequest pause_switched_on(Conversation& c, const TerminalOutcome& o)
{
    if (o.kind == TerminalOutcome::ok)
        ask(c, device_attributes_question);
    return pause_read_keys(c, true);
}

TerminalRequest pause_read(Conversation& c, const TerminalOutcome& o)
{
    bool switch_now = false;
    switch (take_read(c, o, switch_now)) {
    case ReadResult::again: return read_request(c, c.byte_wait);
    case ReadResult::failed: c.key = -1; return pause_switch_off(c);
    case ReadResult::more:
        if (switch_now)
            return switch_reports_on(c, pause_switching_mid);
        return pause_read_keys(c, true);
    case ReadResult::no_more: return pause_read_keys(c, false);
    }
    return pause_read_keys(c, false);
}

TerminalRequest pause_switched_off(Conversation& c, const TerminalOutcome& o)
{
    if (o.kind == TerminalOutcome::ok)
        ask(c, device_attributes_question);
    c.in_pause = false;
    return pause_drain(c);
}

TerminalRequest pause_drained(Conversation& c, const TerminalOutcome& o)
{
    bool switch_now = false;
    const ReadResult result = take_read(c, o, switch_now);
    if (result == ReadResult::more || result == ReadResult::again)
        return pause_drain(c);
    return pause_leave(c);
}

TerminalRequest pause_left(Conversation& c, const TerminalOutcome& o)
{
    c.mode = o.kind == TerminalOutcome::ok && stays_quiet(c) ? TerminalMode::quiet_line
                                                             : TerminalMode::given_back;
    return done_with_key(c, o.kind == TerminalOutcome::ok ? c.key : -1);
}

// --- A number entry --------------------------------------------------------

// One key at the front of the unread bytes through the one line editor,
// with the rules of the terminal's saved mode, whether it was typed ahead of
// the entry or at it. What came while echo was off stays unshown.
LineStatus edit_unread_key(Conversation& c, const DecodedKey& decoded)
{
    const std::size_t used = key_length(decoded, c.unread_count);
    const bool shown = used > c.unread_unechoed;
    std::array<unsigned char, max_echo> echo;
    std::size_t echo_size = 0;
    const LineStatus status =
        edit_line(c.line_editor, std::span<const unsigned char>(c.unread.data(), used), shown,
                  c.keys, c.editing, echo, echo_size);
    use_unread(c, used);
    put_out(c, std::span<const unsigned char>(echo.data(), echo_size));
    return status;
}

TerminalRequest line_done(Conversation& c, LineStatus status)
{
    if (status == LineStatus::input_ended)
        return done_with_line(c, 0);
    return done_with_line(c, take_line(c.line_editor, c.line));
}

// The keys read from the terminal that no pause has taken, once the terminal
// is the driver's again. A pause read them before the player's line: they
// come first, as they would have from the terminal itself, one line at a
// time.
TerminalRequest entry_typed_ahead(Conversation& c)
{
    // An answer still unfinished now is not coming any more.
    c.unread_count = drop_answers(unread_bytes(c), false, c.answers);
    c.unread_unechoed = std::min(c.unread_unechoed, c.unread_count);
    while (c.unread_count > 0) {
        const LineStatus status =
            edit_unread_key(c, decode_terminal_key(unread_bytes(c), false, c.keys));
        if (status != LineStatus::editing)
            return line_done(c, status);
    }
    // A line begun and not ended goes as it is, and the driver's follows.
    const std::size_t typed = take_line(c.line_editor, c.line);
    if (typed > 0)
        return done_with_line(c, typed);
    return request(c, TerminalRequest::read_standard_input);
}

// The number entry while the terminal is kept quiet: the player's line,
// read key by key, edited and echoed here; answers go where they always go.
// Once everything asked is answered, between two lines, the terminal goes
// back to the driver and the entry reads on the usual way.
TerminalRequest entry_read_keys(Conversation& c, bool more_may_follow, bool drained = false)
{
    for (;;) {
        // Never in the middle of a literal next: the driver would take the
        // key that follows as an edit. And only once what has come already
        // is read: the driver would hand it out as one unedited chunk.
        if (answers_to_come(c) == 0 && c.line_editor.size == 0 && !c.line_editor.literal_next &&
            c.unread_count == 0) {
            if (!drained) {
                c.step = entry_reading;
                return read_request(c, not_at_all);
            }
            c.step = entry_giving_back;
            return request(c, TerminalRequest::give_back);
        }
        DecodedKey decoded;
        TerminalRequest read;
        if (!next_key(c, more_may_follow, decoded, read)) {
            c.step = entry_reading;
            return read;
        }
        const LineStatus status = edit_unread_key(c, decoded);
        if (status != LineStatus::editing)
            return line_done(c, status);
        more_may_follow = true;
    }
}

TerminalRequest entry_read(Conversation& c, const TerminalOutcome& o)
{
    bool switch_now = false;
    switch (take_read(c, o, switch_now)) {
    case ReadResult::again: return read_request(c, c.byte_wait);
    case ReadResult::failed: return done_with_line(c, 0);
    case ReadResult::more: return entry_read_keys(c, true);
    case ReadResult::no_more: return entry_read_keys(c, false, c.byte_wait == not_at_all);
    }
    return done_with_line(c, 0);
}

TerminalRequest entry_given_back(Conversation& c)
{
    c.mode = TerminalMode::given_back;
    return entry_typed_ahead(c);
}

// --- The exit --------------------------------------------------------------

// At exit, with the terminal kept quiet: an answer still to come would land
// at the shell's prompt, so it is waited for (see answers_due_ms). Keys
// typed meanwhile are dropped.
TerminalRequest exit_wait(Conversation& c)
{
    if (answers_to_come(c) > 0) {
        const std::int64_t left = answers_due_ms(c) - c.now_ms;
        if (left > 0) {
            c.step = exit_waiting;
            c.byte_wait = not_at_all;
            return request(c, TerminalRequest::read_byte, static_cast<int>(left));
        }
    }
    c.step = exit_giving_back;
    return request(c, TerminalRequest::give_back);
}

TerminalRequest exit_waited(Conversation& c, const TerminalOutcome& o)
{
    bool switch_now = false;
    switch (take_read(c, o, switch_now)) {
    case ReadResult::more:
        // Keep only what may yet become an answer.
        use_unread(c, c.unread_count - possible_answer_length(unread_bytes(c)));
        return exit_wait(c);
    case ReadResult::again: return exit_wait(c);
    case ReadResult::failed:
    case ReadResult::no_more: break;
    }
    c.step = exit_giving_back;
    return request(c, TerminalRequest::give_back);
}

TerminalRequest exit_given_back(Conversation& c)
{
    c.mode = TerminalMode::given_back;
    return done_with_key(c, 0);
}

// --- A line's round trip ----------------------------------------------------

// The terminal goes back as the line found it: to the driver once every
// answer is in, kept quiet while one is still to come. What came meanwhile
// was typed with echo off and stays unshown.
TerminalRequest line_leave(Conversation& c)
{
    c.unread_unechoed = c.unread_count;
    if (!c.line_took_terminal)
        return done_with_key(c, 0);
    c.step = line_leaving;
    return leave_terminal(c);
}

// Reads until the answer is in (a round trip) or the time is up, and then
// what has come already: left to the driver, keys typed in the quiet mode
// would reach it as one unedited piece once it edits lines again.
// Whether the wait is over: its time is up, or the answer it asked for is in.
bool line_waited(const Conversation& c)
{
    return c.now_ms >= c.line_until_ms || (c.line_asks && answers_to_come(c) == 0);
}

TerminalRequest line_wait(Conversation& c)
{
    if (c.unread_count == c.unread.size())
        return line_leave(c);
    c.step = line_waiting;
    c.byte_wait = not_at_all;
    return request(c, TerminalRequest::read_byte,
                   line_waited(c) ? 0 : static_cast<int>(c.line_until_ms - c.now_ms));
}

TerminalRequest line_asked_or_waiting(Conversation& c)
{
    if (c.line_asks)
        ask(c, device_attributes_question);
    return line_wait(c);
}

TerminalRequest line_taken(Conversation& c, const TerminalOutcome& o)
{
    if (o.kind != TerminalOutcome::ok) {
        if (o.kind == TerminalOutcome::failed)
            c.mode = TerminalMode::given_back;
        return done_with_key(c, 0);
    }
    note_mode_found(c, o, TerminalMode::quiet_line);
    return line_asked_or_waiting(c);
}

TerminalRequest line_read(Conversation& c, const TerminalOutcome& o)
{
    bool switch_now = false;
    switch (take_read(c, o, switch_now)) {
    case ReadResult::more:
    case ReadResult::again: return line_wait(c);
    case ReadResult::failed:
    case ReadResult::no_more: break;
    }
    // Nothing came: the time is up, or what had come is all read.
    if (o.kind == TerminalOutcome::nothing_came && !line_waited(c))
        return line_wait(c);
    return line_leave(c);
}

TerminalRequest line_left(Conversation& c, const TerminalOutcome& o)
{
    c.mode = o.kind == TerminalOutcome::ok && stays_quiet(c) ? TerminalMode::quiet_line
                                                             : TerminalMode::given_back;
    return done_with_key(c, 0);
}

} // namespace

int owed_answers_wait_ms(const OwedAnswers& owed, std::span<const unsigned char> came,
                         std::int64_t now_ms)
{
    const std::int64_t left = owed.due_ms - now_ms;
    if (owed.count == 0 || left <= 0)
        return 0;
    // The device attributes come last in every set: counting theirs counts
    // the sets answered in full.
    std::array<unsigned char, max_unread_keys> scratch;
    const std::size_t size = std::min(came.size(), scratch.size());
    std::copy_n(came.begin(), size, scratch.begin());
    TerminalAnswers answers;
    drop_answers({scratch.data(), size}, true, answers);
    if (answers.device_attributes >= owed.count)
        return 0;
    // A bound far beyond any wait, so that the result fits an int.
    return static_cast<int>(std::min<std::int64_t>(left, std::int64_t{answer_timeout_ms} * 1000));
}

GiveBackSteps give_back_steps(const HeldTerminal& held)
{
    GiveBackSteps steps;
    steps.wait_for_answers = held.owed > 0 && held.mode_taken && held.in_foreground;
    steps.switch_reports_off = held.reports_on && held.in_foreground;
    steps.put_back_mode = held.mode_taken;
    return steps;
}

TakeAgainSteps take_again_steps(const HeldTerminal& held)
{
    TakeAgainSteps steps;
    steps.take_mode = held.in_foreground;
    steps.switch_reports_on = held.in_foreground && held.wants_reports && !held.reports_on;
    return steps;
}

void conversation_start(TerminalConversation& c, std::string_view terminal_type,
                        const TerminalKeys& keys, bool has_terminal, bool input_is_keyboard)
{
    c.terminal_type = terminal_type;
    c.keys = keys;
    c.has_terminal = has_terminal;
    c.input_is_keyboard = has_terminal && input_is_keyboard;
}

TerminalRequest pause_begins(TerminalConversation& c)
{
    if (const int code = take_held_back(c.held_back); code != nothing_held_back)
        return done_with_key(c, code);
    if (!c.has_terminal)
        return done_with_key(c, -1);
    c.step = pause_taking;
    return request(c, TerminalRequest::take_for_pause);
}

TerminalRequest entry_begins(TerminalConversation& c)
{
    if (!c.input_is_keyboard)
        return request(c, TerminalRequest::read_standard_input);
    if (c.mode != TerminalMode::given_back)
        return entry_read_keys(c, true);
    return entry_typed_ahead(c);
}

namespace {

TerminalRequest line_begins(TerminalConversation& c, std::int64_t now_ms, std::int64_t until_ms,
                            bool asks)
{
    c.now_ms = now_ms;
    c.line_until_ms = until_ms;
    c.line_asks = asks;
    // Kept quiet since a pause, the terminal echoes nothing already.
    c.line_took_terminal = c.mode == TerminalMode::given_back;
    if (c.line_took_terminal) {
        c.step = line_taking;
        return request(c, TerminalRequest::take_quietly);
    }
    return line_asked_or_waiting(c);
}

} // namespace

TerminalRequest line_shown_begins(TerminalConversation& c, std::int64_t now_ms,
                                  std::int64_t until_ms)
{
    // Nothing is asked before the first pause has asked its questions: the
    // first answer that comes is taken as theirs, to choose the key reports.
    if (!c.has_terminal || !c.key_reports_asked || now_ms >= until_ms) {
        c.now_ms = now_ms;
        return done_with_key(c, 0);
    }
    return line_begins(c, now_ms, until_ms, true);
}

TerminalRequest text_wait_begins(TerminalConversation& c, std::int64_t now_ms,
                                 std::int64_t until_ms)
{
    if (!c.has_terminal || now_ms >= until_ms) {
        c.now_ms = now_ms;
        return done_with_key(c, 0);
    }
    return line_begins(c, now_ms, until_ms, false);
}

TerminalRequest conversation_ends(TerminalConversation& c, std::int64_t now_ms)
{
    c.now_ms = now_ms;
    c.held_back = nothing_held_back;
    if (c.mode == TerminalMode::given_back)
        return done_with_key(c, 0);
    return exit_wait(c);
}

TerminalRequest conversation_next(TerminalConversation& c, const TerminalOutcome& outcome)
{
    c.now_ms = outcome.now_ms;
    // Each step is the request that is out; what came of it leads on.
    switch (c.step) {
    case pause_taking: return pause_taken(c, outcome);
    case pause_switching_on:
    case pause_switching_mid: return pause_switched_on(c, outcome);
    case pause_reading: return pause_read(c, outcome);
    case pause_switching_off: return pause_switched_off(c, outcome);
    case pause_draining: return pause_drained(c, outcome);
    case pause_leaving: return pause_left(c, outcome);
    case entry_reading: return entry_read(c, outcome);
    case entry_giving_back: return entry_given_back(c);
    case exit_waiting: return exit_waited(c, outcome);
    case exit_giving_back: return exit_given_back(c);
    case line_taking: return line_taken(c, outcome);
    case line_waiting: return line_read(c, outcome);
    case line_leaving: return line_left(c, outcome);
    case idle: break;
    }
    // Nothing was out: a call out of turn.
    return done_with_key(c, -1);
}

TerminalRequest converse(TerminalConversation& c, TerminalRequest request,
                         const TerminalPlatform& platform)
{
    for (;;) {
        if (request.new_report_switches)
            platform.keep_report_switches(platform.context, request.switch_on, request.switch_off);
        // Before the questions go out, so that a signal never misses an
        // answer to them.
        platform.keep_owed_answers(platform.context, request.owed);
        platform.write(platform.context, request.write);
        if (request.kind == TerminalRequest::done ||
            request.kind == TerminalRequest::read_standard_input)
            return request;
        request = conversation_next(c, platform.perform(platform.context, request));
    }
}

void note_output(TerminalConversation& c, std::span<const unsigned char> bytes)
{
    if (!bytes.empty())
        c.output_at_line_start = bytes.back() == '\n';
}

std::string_view closing_line_feed(const TerminalConversation& c, bool output_is_terminal)
{
    return output_is_terminal && !c.output_at_line_start ? "\n" : "";
}
