// Runs arbitrary terminal bytes through the key decoder the way a pause does,
// one byte at a time, and checks that decoding always ends, that every key
// takes at least one byte, and that every code is one wait_key may return.
// Then it shapes the same bytes into one well-formed control sequence, as a
// terminal sends for one key, and checks that it is read as one key or one
// skipped sequence, never as several. The same bytes, taken as what came
// while the terminal was answering its questions, are split into answers and
// keys without losing or inventing a byte of the keys, and typed into a line
// the program edits itself, whose line and echo always fit their room.
//
// Input layout: byte 0 picks the terminal's encoding and type; the rest is
// what the terminal sends.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "console/key_decoder.hpp"
#include "console/key_reports.hpp"
#include "console/line_editor.hpp"
#include "console/terminal_questions.hpp"

namespace {

// "Esc [" or "Esc O" (after one more Esc for Alt), parameter bytes,
// intermediate bytes and a final byte, all chosen by the input.
std::vector<unsigned char> control_sequence_from(const std::uint8_t* data, std::size_t size)
{
    std::vector<unsigned char> sequence;
    if (size < 3)
        return sequence;
    const unsigned shape = data[0];
    if (shape & 1)
        sequence.push_back(0x1B);
    sequence.push_back(0x1B);
    sequence.push_back((shape & 2) ? 'O' : '[');
    const std::size_t parameters = (shape >> 2) % 8;
    const std::size_t intermediates = (shape >> 5) % 3;
    std::size_t next = 1;
    auto take = [&](unsigned char low, unsigned char span) {
        const unsigned char byte = next < size ? data[next] : 0;
        ++next;
        return static_cast<unsigned char>(low + byte % span);
    };
    for (std::size_t i = 0; i < parameters; ++i)
        sequence.push_back(take(0x30, 0x10));
    for (std::size_t i = 0; i < intermediates; ++i)
        sequence.push_back(take(0x20, 0x10));
    sequence.push_back(take(0x40, 0x3F));
    return sequence;
}

// rxvt's "Esc [ 3 $" ends at the "$", an intermediate byte to the grammar,
// when only digits stand before it: such a sequence is that key and then
// another, by design.
bool ends_early_by_design(const std::vector<unsigned char>& sequence)
{
    std::size_t start = sequence[1] == 0x1B ? 3 : 2;
    std::size_t end = start;
    while (end < sequence.size() && sequence[end] >= '0' && sequence[end] <= '9')
        ++end;
    return end > start && end + 1 < sequence.size() && sequence[end] == '$';
}

void check_one_key(const std::vector<unsigned char>& sequence, const TerminalKeys& terminal)
{
    if (sequence.empty() || ends_early_by_design(sequence))
        return;
    DecodedKey decoded;
    for (std::size_t count = 1; count <= sequence.size(); ++count) {
        const std::span<const unsigned char> bytes(sequence.data(), count);
        decoded = decode_terminal_key(bytes, count < sequence.size(), terminal);
        if (decoded.status != DecodedKey::need_more)
            break;
    }
    if (decoded.status == DecodedKey::need_more || decoded.consumed != sequence.size())
        std::abort(); // one key press read as more than one key
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Encoding encodings[] = {Encoding::utf8, Encoding::shift_jis, Encoding::euc_jp};
    const Encoding encoding = encodings[data[0] % 3];
    const ShiftedFunctionKeys readings[] = {ShiftedFunctionKeys::f13_to_f20,
                                            ShiftedFunctionKeys::shift_f3_to_f10,
                                            ShiftedFunctionKeys::shift_f1_to_f8};
    const unsigned char erase = (data[0] & 0x10) ? 0x08 : 0x7F;
    const TerminalKeys terminal{encoding, erase, readings[(data[0] / 3) % 3]};
    check_one_key(control_sequence_from(data + 1, size - 1), terminal);
    std::vector<unsigned char> stream(data + 1, data + size);

    TerminalAnswers answers;
    std::vector<unsigned char> keys(stream);
    if (drop_answers(keys, (data[0] & 0x20) != 0, answers) > keys.size())
        std::abort();

    LineEditor editor;
    std::array<unsigned char, max_echo> echo{};
    std::array<unsigned char, max_line_length> line{};
    for (std::size_t at = 0; at < stream.size();) {
        const std::span<const unsigned char> rest(stream.data() + at, stream.size() - at);
        const DecodedKey key = decode_terminal_key(rest, false, terminal);
        const std::size_t length = key_length(key, rest.size());
        std::size_t echo_size = 0;
        const LineStatus status = edit_line(editor, rest.first(length), (data[0] & 0x40) != 0,
                                            terminal, LineEditing{}, echo, echo_size);
        if (editor.size > max_line_length || echo_size > echo.size())
            std::abort();
        if (status != LineStatus::editing && take_line(editor, line) > line.size())
            std::abort();
        at += length;
    }

    std::size_t position = 0;
    std::size_t steps = 0;
    while (position < stream.size()) {
        if (++steps > stream.size())
            std::abort(); // some key consumed nothing
        std::size_t count = 1;
        DecodedKey decoded;
        for (;;) {
            const std::span<const unsigned char> bytes(stream.data() + position, count);
            const bool more_may_follow = count < max_answer_length;
            decoded = decode_terminal_key(bytes, more_may_follow, terminal);
            if (decoded.status != DecodedKey::need_more)
                break;
            if (!more_may_follow)
                std::abort(); // asked for more than a key may take
            if (position + count == stream.size()) {
                decoded = decode_terminal_key(bytes, false, terminal);
                if (decoded.status == DecodedKey::need_more)
                    std::abort();
                break;
            }
            ++count;
        }
        if (decoded.consumed < 1 || decoded.consumed > count)
            std::abort();
        position += decoded.consumed;
        if (decoded.status != DecodedKey::key)
            continue;
        const KeyOutcome outcome = resolve_key_press(decoded.press);
        if (!outcome.ends_pause)
            continue;
        if (outcome.result < -128 || outcome.result > 255)
            std::abort();
        if (outcome.held_back != nothing_held_back &&
            (outcome.held_back < 0 || outcome.held_back > 255 || outcome.result != 0))
            std::abort();
    }
    return 0;
}
