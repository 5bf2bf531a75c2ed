#include "console/terminal_questions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "console/key_reports.hpp"
#include "console/keys.hpp"

namespace {

constexpr unsigned char escape = 0x1B;

std::size_t put(std::span<char> into, std::size_t at, std::string_view text)
{
    const std::size_t n = std::min(text.size(), into.size() - std::min(at, into.size()));
    std::copy_n(text.begin(), n, into.begin() + static_cast<std::ptrdiff_t>(at));
    return at + n;
}

// An answer starts "Esc [ ?" or "Esc [ >"; no key does. Its length, or 0 when
// it is not whole yet.
std::size_t answer_length(std::span<const unsigned char> bytes)
{
    for (std::size_t i = 3; i < bytes.size(); ++i) {
        if (bytes[i] >= 0x40 && bytes[i] <= 0x7E)
            return i + 1;
        if (bytes[i] < 0x20 || bytes[i] > 0x3F)
            return i; // broken off: drop what there was of it
    }
    return 0;
}

bool is_answer_start(std::span<const unsigned char> bytes)
{
    return bytes.size() >= 3 && bytes[0] == escape && bytes[1] == '[' &&
           (bytes[2] == '?' || bytes[2] == '>');
}

// A number that makes up the whole of `text`; -1 otherwise.
int whole_number(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? value : -1;
}

void note_answer(std::span<const unsigned char> answer, TerminalAnswers& answers)
{
    const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
    const char final_byte = text.back();
    // Built from the pointer, not with substr: substr can throw, and the
    // program links to the C library alone.
    const std::string_view middle(text.data() + 3, text.size() - 4);
    if (text[2] == '?' && final_byte == 'c') {
        ++answers.device_attributes;
    } else if (text[2] == '?' && final_byte == 'u') {
        answers.keyboard_flags = middle.empty() ? 0 : std::max(whole_number(middle), -1);
    } else if (text[2] == '>' && final_byte == 'm' && begins_with(middle, "4")) {
        // "4;level", or "4" alone for a level that was never set.
        if (middle == "4")
            answers.modify_other_keys = 0;
        else if (begins_with(middle, "4;"))
            answers.modify_other_keys = whole_number({middle.data() + 2, middle.size() - 2});
    } else if (text[2] == '>' && final_byte == 'c') {
        // "id;version;rom": only the id says who answers.
        const std::string_view id(middle.data(), std::min(middle.find(';'), middle.size()));
        answers.terminal_id = whole_number(id);
    }
}

// A key sent as a report, "Esc [ parameters final": what it says, without
// telling its bytes from any other sequence's.
KeyReport as_key_report(std::span<const unsigned char> sequence, KeyPress& press)
{
    if (sequence.size() < 4 || sequence[0] != escape || sequence[1] != '[')
        return KeyReport::not_a_report;
    return decode_key_report(sequence.subspan(2, sequence.size() - 3), sequence.back(), press);
}

} // namespace

std::string_view key_report_queries(std::string_view term)
{
    // A terminal that takes no control sequences at all (Emacs's shell
    // buffers, say) would show them: ask nothing.
    if (term.empty() || term == "dumb")
        return "";
    // On the Linux console "CSI ? Ps m" sets the colours of the selection
    // pointer: the modifyOtherKeys question is left out there.
    //
    // A terminal that knows neither question may take it for another
    // command: st restores the cursor for "CSI ? u" and underlines for
    // "CSI ? 4 m". So the two go between a save of the cursor (ESC 7, which
    // keeps its place and the character attributes) and its restore (ESC 8):
    // whatever a misread question moved or set is put back, and a terminal
    // that knows them loses nothing. Every terminal knows the device
    // attributes question.
    // (ESC 7 and ESC 8 are written "\0337" and "\0338": an octal escape
    // ends after three digits, where "\x1b7" would run on.)
    if (begins_with(term, "linux"))
        return "\0337\x1b[?u\0338\x1b[c";
    // tmux and screen take "CSI > c" for the question it is, and answer it
    // themselves; other terminals are not asked, lest one take it for another.
    if (begins_with(term, "screen") || begins_with(term, "tmux"))
        return "\0337\x1b[?u\x1b[?4m\x1b[>c\0338\x1b[c";
    return "\0337\x1b[?u\x1b[?4m\0338\x1b[c";
}

std::size_t drop_answers(std::span<unsigned char> bytes, bool more_may_follow,
                         TerminalAnswers& answers)
{
    // No key's bytes hold "Esc [ ?" or "Esc [ >", and no character's hold
    // Esc at all: wherever those start, an answer does.
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::span<const unsigned char> rest = bytes.subspan(at);
        if (!is_answer_start(rest)) {
            bytes[kept++] = bytes[at++];
            continue;
        }
        const std::size_t length = answer_length(rest);
        if (length == 0) {
            if (more_may_follow && rest.size() < max_answer_length) {
                std::copy(rest.begin(), rest.end(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(kept));
                kept += rest.size();
            }
            break;
        }
        note_answer(rest.first(length), answers);
        at += length;
    }
    return kept;
}

bool ends_in_unfinished_answer(std::span<const unsigned char> bytes)
{
    const auto last_escape = std::find(bytes.rbegin(), bytes.rend(), escape);
    if (last_escape == bytes.rend())
        return false;
    const std::span<const unsigned char> tail =
        bytes.last(static_cast<std::size_t>(last_escape - bytes.rbegin()) + 1);
    return is_answer_start(tail) && answer_length(tail) == 0 && tail.size() < max_answer_length;
}

TypedKey typed_key(std::span<const unsigned char> bytes, const TerminalKeys& terminal)
{
    KeyPress press;
    switch (as_key_report(bytes, press)) {
    case KeyReport::skip: return {TypedKey::nothing};
    case KeyReport::key: {
        // The character the key types by the key table; a key that types
        // none (a cursor or function key, Alt with a letter, a character
        // outside ASCII) stays as the terminal sent it.
        const KeyOutcome outcome = resolve_key_press(press);
        if (!outcome.ends_pause || outcome.held_back != nothing_held_back || outcome.result <= 0)
            return {};
        if (outcome.result == '\b')
            return {TypedKey::erase};
        if (outcome.result == '\r')
            return {TypedKey::end_line};
        return {TypedKey::type, static_cast<unsigned char>(outcome.result), true};
    }
    case KeyReport::not_a_report: break;
    }
    if (bytes.size() == 1 && bytes[0] == terminal.erase)
        return {TypedKey::erase};
    if (bytes.size() == 1 && (bytes[0] == '\r' || bytes[0] == '\n'))
        return {TypedKey::end_line};
    return {};
}

KeyReporting key_reporting_for(const TerminalAnswers& answers)
{
    if (answers.keyboard_flags >= 0)
        return {KeyReporting::kitty, 0};
    if (answers.modify_other_keys >= 0)
        return {KeyReporting::xterm, answers.modify_other_keys};
    // tmux does not say its level; a pane starts with the reports off.
    if (answers.terminal_id == tmux_terminal_id)
        return {KeyReporting::xterm, 0};
    return {};
}

std::size_t key_reporting_switch(const KeyReporting& reporting, bool on, std::span<char> into)
{
    switch (reporting.kind) {
    case KeyReporting::kitty:
        // Pushed on the terminal's own stack and popped again, so that flags
        // set before the pause come back as they were. 1: disambiguate, 8:
        // every key as a report. Not 2, release events: the release of the
        // key that ends a pause would come after the pause, into the line
        // where the next answer is typed.
        return put(into, 0, on ? "\x1b[>9u" : "\x1b[<u");
    case KeyReporting::xterm: {
        if (on)
            return put(into, 0, "\x1b[>4;2m");
        std::array<char, 8> level{};
        const auto end = std::to_chars(level.data(), level.data() + level.size(),
                                       std::clamp(reporting.restore_level, 0, 3))
                             .ptr;
        std::size_t at = put(into, 0, "\x1b[>4;");
        at = put(into, at, std::string_view(level.data(), end));
        return put(into, at, "m");
    }
    case KeyReporting::none: break;
    }
    return 0;
}
