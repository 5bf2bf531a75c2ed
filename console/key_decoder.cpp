#include "console/key_decoder.hpp"

#include "console/key_reports.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr unsigned char escape = 0x1B;
constexpr unsigned char del = 0x7F;

DecodedKey key_of(std::size_t consumed, KeyPress press)
{
    return {DecodedKey::key, consumed, press};
}

DecodedKey character_key(std::size_t consumed, unsigned char character)
{
    return key_of(consumed, KeyPress{character, 0, 0});
}

DecodedKey special_key(std::size_t consumed, std::uint16_t virtual_key, unsigned modifiers)
{
    return key_of(consumed, KeyPress{0, virtual_key, modifiers});
}

DecodedKey skipped(std::size_t consumed)
{
    return {DecodedKey::skip, consumed, {}};
}

DecodedKey need_more()
{
    return {};
}

// The key a CSI or SS3 sequence ends in, by its final byte; 0 for none.
std::uint16_t key_for_final_byte(unsigned char final_byte)
{
    switch (final_byte) {
    case 'A': return vk::up;
    case 'B': return vk::down;
    case 'C': return vk::right;
    case 'D': return vk::left;
    case 'E': // the keypad's middle key, "begin"
    case 'G': // the same on the Linux console
        return vk::numpad_0 + 5;
    case 'F': return vk::end;
    case 'H': return vk::home;
    case 'P': return vk::f1;
    case 'Q': return vk::f1 + 1;
    case 'R': return vk::f1 + 2;
    case 'S': return vk::f1 + 3;
    default: return 0;
    }
}

// rxvt's lower-case finals: the cursor keys with a modifier ("Esc [ a" is
// Shift+Up, "Esc O a" Ctrl+Up); 0 for any other byte.
std::uint16_t arrow_for_lower_case_final(unsigned char final_byte)
{
    switch (final_byte) {
    case 'a': return vk::up;
    case 'b': return vk::down;
    case 'c': return vk::right;
    case 'd': return vk::left;
    default: return 0;
    }
}

// "CSI n ~" keys, by n, in the vt220 numbering that xterm uses (7 and 8 are
// rxvt's Home and End).
struct TildeKey {
    unsigned number;
    std::uint16_t virtual_key;
};

constexpr std::array<TildeKey, 20> tilde_keys = {{
    {1, vk::home},      {2, vk::insert},  {3, vk::del},     {4, vk::end},      {5, vk::page_up},
    {6, vk::page_down}, {7, vk::home},    {8, vk::end},     {11, vk::f1},      {12, vk::f1 + 1},
    {13, vk::f1 + 2},   {14, vk::f1 + 3}, {15, vk::f1 + 4}, {17, vk::f1 + 5},  {18, vk::f1 + 6},
    {19, vk::f1 + 7},   {20, vk::f1 + 8}, {21, vk::f1 + 9}, {23, vk::f1 + 10}, {24, vk::f1 + 11},
}};

// F13 to F20 in the same numbering.
constexpr std::array<unsigned, 8> f13_to_f20 = {25, 26, 28, 29, 31, 32, 33, 34};

// The key a "CSI n ~" number stands for, and the modifier it implies; no key
// (0) for a number we do not know.
KeyPress key_for_number(unsigned number, ShiftedFunctionKeys shifted)
{
    if (const auto key = std::ranges::find(tilde_keys, number, &TildeKey::number);
        key != tilde_keys.end())
        return KeyPress{0, key->virtual_key, 0};
    const auto high = std::ranges::find(f13_to_f20, number);
    if (high == f13_to_f20.end())
        return {};
    const auto index = static_cast<std::uint16_t>(high - f13_to_f20.begin());
    switch (shifted) {
    case ShiftedFunctionKeys::shift_f3_to_f10:
        return KeyPress{0, static_cast<std::uint16_t>(vk::f1 + 2 + index), modifier_shift};
    case ShiftedFunctionKeys::shift_f1_to_f8:
        return KeyPress{0, static_cast<std::uint16_t>(vk::f1 + index), modifier_shift};
    case ShiftedFunctionKeys::f13_to_f20: break;
    }
    return {};
}

// rxvt ends "CSI n" with something other than "~" to add a modifier.
unsigned modifiers_for_numbered_final(unsigned char final_byte)
{
    switch (final_byte) {
    case '$': return modifier_shift;
    case '^': return modifier_ctrl;
    case '@': return modifier_ctrl | modifier_shift;
    default: return 0;
    }
}

// The keypad in application mode, "SS3 p" to "SS3 y" and the operators.
std::uint16_t key_for_keypad_byte(unsigned char byte)
{
    if (byte >= 'p' && byte <= 'y')
        return static_cast<std::uint16_t>(vk::numpad_0 + (byte - 'p'));
    switch (byte) {
    case 'j': return vk::numpad_multiply;
    case 'k': return vk::numpad_add;
    case 'm': return vk::numpad_subtract;
    case 'n': return vk::numpad_decimal;
    case 'o': return vk::numpad_divide;
    case 'M': return vk::enter;
    default: return 0;
    }
}

constexpr bool is_parameter_byte(unsigned char byte)
{
    return byte >= 0x30 && byte <= 0x3F;
}

constexpr bool is_intermediate_byte(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2F;
}

constexpr bool is_final_byte(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

constexpr bool is_digit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

// Up to two numeric parameters, "n" or "n;m". False for anything else
// (private markers, three parameters): no key we know.
bool parse_parameters(std::span<const unsigned char> text, unsigned& first, unsigned& second)
{
    first = 1;
    second = 1;
    unsigned* target = &first;
    bool digits_seen = false;
    unsigned value = 0;
    for (const unsigned char byte : text) {
        if (is_digit(byte)) {
            if (value > 9999)
                return false;
            value = value * 10 + (byte - '0');
            digits_seen = true;
        } else if (byte == ';' && target == &first) {
            if (digits_seen)
                first = value;
            target = &second;
            value = 0;
            digits_seen = false;
        } else {
            return false;
        }
    }
    if (digits_seen)
        *target = value;
    return true;
}

// Alt with the key for the byte after Esc, or that byte as a plain character
// when no key types it.
DecodedKey alt_key(unsigned char byte, std::size_t consumed, const TerminalKeys& terminal)
{
    KeyPress press;
    if (byte < 0x80 && key_typing(byte, terminal.erase, press)) {
        press.modifiers |= modifier_alt;
        return key_of(consumed, press);
    }
    return character_key(consumed, byte);
}

// Where a control sequence after "Esc [" or "Esc O" ends, by the standard
// grammar: parameter bytes, then intermediate bytes, then one final byte.
struct SequenceShape {
    std::size_t parameters_end = 0; // one past the last parameter byte
    std::size_t end = 0;            // the final byte's index, or bytes.size()
};

SequenceShape shape_of(std::span<const unsigned char> bytes)
{
    SequenceShape shape;
    std::size_t end = 2;
    while (end < bytes.size() && is_parameter_byte(bytes[end]))
        ++end;
    shape.parameters_end = end;
    // rxvt's Shift form of a numbered key ends in "$", which is an
    // intermediate byte to the grammar; after a bare number it ends the key.
    const bool bare_number =
        end > 2 &&
        std::all_of(bytes.begin() + 2, bytes.begin() + static_cast<std::ptrdiff_t>(end), is_digit);
    if (!(bare_number && end < bytes.size() && bytes[end] == '$')) {
        while (end < bytes.size() && is_intermediate_byte(bytes[end]))
            ++end;
    }
    shape.end = end;
    return shape;
}

// The part of a CSI or SS3 sequence that a key does not depend on: waits for
// the final byte, and gives up on broken and overlong sequences. True when
// `result` is the answer already.
bool sequence_settled(std::span<const unsigned char> bytes, const SequenceShape& shape,
                      bool more_may_follow, const TerminalKeys& terminal, DecodedKey& result)
{
    const bool answer = bytes[1] == '[' && bytes.size() > 2 && (bytes[2] == '?' || bytes[2] == '>');
    if (shape.end == bytes.size()) {
        if (more_may_follow && shape.end < (answer ? max_answer_length : max_key_sequence))
            result = need_more();
        else
            result = shape.end == 2 ? alt_key(bytes[1], 2, terminal) : skipped(shape.end);
        return true;
    }
    const unsigned char final_byte = bytes[shape.end];
    if (!is_final_byte(final_byte) && final_byte != '$') {
        // Not a sequence after all. Esc [ and a control byte is Alt+[ typed
        // before that byte; a broken sequence is dropped up to the stray byte.
        result = shape.end == 2 ? alt_key(bytes[1], 2, terminal) : skipped(shape.end);
        return true;
    }
    if (shape.parameters_end != shape.end && final_byte != '$') {
        result = skipped(shape.end + 1); // intermediates: no key we know
        return true;
    }
    return false;
}

// "Esc [ ..." from its third byte on.
DecodedKey decode_csi(std::span<const unsigned char> bytes, bool more_may_follow,
                      const TerminalKeys& terminal)
{
    if (bytes.size() == 2)
        return more_may_follow ? need_more() : alt_key('[', 2, terminal);

    // The Linux console sends F1 to F5 as "Esc [ [ A" to "Esc [ [ E".
    if (bytes[2] == '[') {
        if (bytes.size() == 3)
            return more_may_follow ? need_more() : skipped(3);
        if (bytes[3] >= 'A' && bytes[3] <= 'E')
            return special_key(4, static_cast<std::uint16_t>(vk::f1 + (bytes[3] - 'A')), 0);
        return skipped(4);
    }

    const SequenceShape shape = shape_of(bytes);
    if (DecodedKey settled; sequence_settled(bytes, shape, more_may_follow, terminal, settled))
        return settled;
    const unsigned char final_byte = bytes[shape.end];
    const std::size_t consumed = shape.end + 1;

    // Terminals asked to tell every key apart report keys in forms of their own.
    const auto parameters = bytes.subspan(2, shape.parameters_end - 2);
    KeyPress reported;
    switch (decode_key_report(parameters, final_byte, reported)) {
    case KeyReport::key: return key_of(consumed, reported);
    case KeyReport::skip: return skipped(consumed);
    case KeyReport::not_a_report: break;
    }

    // Kitty adds the event type to these keys' modifier; a release ends nothing.
    std::array<unsigned char, max_key_sequence> plain{};
    std::size_t plain_size = 0;
    if (parameters.size() > plain.size() ||
        strip_event_type(parameters, plain, plain_size) == event_release)
        return skipped(consumed);

    unsigned number = 1;
    unsigned modifier_parameter = 1;
    if (!parse_parameters(std::span(plain).first(plain_size), number, modifier_parameter))
        return skipped(consumed);
    const unsigned modifiers = modifiers_from_parameter(modifier_parameter, xterm_alt_bits);
    const bool no_parameters = shape.parameters_end == 2;

    if (final_byte == 'Z')
        return special_key(consumed, vk::tab, modifiers | modifier_shift);
    if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
        if (no_parameters)
            return skipped(consumed);
        const KeyPress key = key_for_number(number, terminal.shifted_function_keys);
        if (key.virtual_key == 0)
            return skipped(consumed);
        return special_key(consumed, key.virtual_key,
                           key.modifiers | modifiers | modifiers_for_numbered_final(final_byte));
    }
    if (const std::uint16_t arrow = arrow_for_lower_case_final(final_byte); arrow != 0)
        return no_parameters ? special_key(consumed, arrow, modifier_shift) : skipped(consumed);
    // Cursor keys carry their modifier as "1;m"; a bare first parameter
    // (a cursor position report, say) is no key.
    const std::uint16_t key = key_for_final_byte(final_byte);
    if (key == 0 || (number != 1 && !no_parameters))
        return skipped(consumed);
    return special_key(consumed, key, modifiers);
}

// "Esc O ..." from its third byte on: cursor keys in application mode, F1 to
// F4, and the keypad in application mode.
DecodedKey decode_ss3(std::span<const unsigned char> bytes, bool more_may_follow,
                      const TerminalKeys& terminal)
{
    const SequenceShape shape = shape_of(bytes);
    if (DecodedKey settled; sequence_settled(bytes, shape, more_may_follow, terminal, settled))
        return settled;
    const unsigned char final_byte = bytes[shape.end];
    const std::size_t consumed = shape.end + 1;
    if (final_byte == '$')
        return skipped(consumed);

    // The modifier stands alone ("Esc O 5 P", Ctrl+F1) or second, after a
    // 1 ("Esc O 1 ; 2 P", Shift+F1, as older VTE sends it).
    const auto parameters = bytes.subspan(2, shape.parameters_end - 2);
    unsigned first = 1;
    unsigned second = 1;
    if (!parse_parameters(parameters, first, second))
        return skipped(consumed);
    const bool two_parameters = std::ranges::find(parameters, ';') != parameters.end();
    const unsigned modifiers =
        modifiers_from_parameter(two_parameters ? second : first, xterm_alt_bits);

    if (const std::uint16_t key = key_for_final_byte(final_byte); key != 0)
        return special_key(consumed, key, modifiers);
    if (const std::uint16_t arrow = arrow_for_lower_case_final(final_byte); arrow != 0)
        return special_key(consumed, arrow, modifiers | modifier_ctrl);
    if (const std::uint16_t key = key_for_keypad_byte(final_byte); key != 0)
        return special_key(consumed, key, modifiers);
    return skipped(consumed);
}

// A character of one or more bytes, as one key: its first byte counts.
DecodedKey decode_character(std::span<const unsigned char> bytes, std::size_t start,
                            bool more_may_follow, const TerminalKeys& terminal, bool with_alt)
{
    const unsigned char lead = bytes[start];
    const std::size_t length = character_length(terminal.encoding, lead);
    std::size_t end = start + 1;
    while (end < start + length) {
        if (end == bytes.size()) {
            if (more_may_follow)
                return need_more();
            break;
        }
        // A byte that cannot continue the character starts the next key.
        if (!is_trail_byte(terminal.encoding, bytes[end]))
            break;
        ++end;
    }
    if (with_alt)
        return alt_key(lead, end, terminal);
    if (lead == 0) // Ctrl+Space (or Ctrl+@) types NUL: a key without a character
        return special_key(1, vk::space, modifier_ctrl);
    if (lead == terminal.erase) // Backspace, whatever byte it sends, as on the console
        return special_key(1, vk::backspace, 0);
    return character_key(end, lead);
}

DecodedKey decode_escape(std::span<const unsigned char> bytes, bool more_may_follow,
                         const TerminalKeys& terminal);

// "Esc Esc ...": rxvt and iTerm2 send Alt with a cursor, editing or function
// key as Esc and then that key's own sequence; anything else after the second
// Esc is Alt+Esc followed by a key of its own.
DecodedKey decode_double_escape(std::span<const unsigned char> bytes, bool more_may_follow,
                                const TerminalKeys& terminal)
{
    if (bytes.size() == 2)
        return more_may_follow ? need_more() : alt_key(escape, 2, terminal);
    if (bytes[2] != '[' && bytes[2] != 'O')
        return alt_key(escape, 2, terminal);
    DecodedKey inner = decode_escape(bytes.subspan(1), more_may_follow, terminal);
    if (inner.status == DecodedKey::need_more)
        return inner;
    ++inner.consumed;
    inner.press.modifiers |= modifier_alt;
    return inner;
}

// A sequence that starts with Esc, at least two bytes.
DecodedKey decode_escape(std::span<const unsigned char> bytes, bool more_may_follow,
                         const TerminalKeys& terminal)
{
    if (bytes[1] == '[')
        return decode_csi(bytes, more_may_follow, terminal);
    if (bytes[1] == 'O')
        return decode_ss3(bytes, more_may_follow, terminal);
    if (bytes[1] == escape)
        return decode_double_escape(bytes, more_may_follow, terminal);
    return decode_character(bytes, 1, more_may_follow, terminal, true);
}

} // namespace

ShiftedFunctionKeys shifted_function_keys_for(std::string_view term)
{
    if (begins_with(term, "rxvt") || begins_with(term, "putty"))
        return ShiftedFunctionKeys::shift_f3_to_f10;
    if (begins_with(term, "linux"))
        return ShiftedFunctionKeys::shift_f1_to_f8;
    return ShiftedFunctionKeys::f13_to_f20;
}

unsigned char backspace_byte_for_erase(unsigned char erase)
{
    return erase == 0x08 || erase == del ? erase : del;
}

DecodedKey decode_terminal_key(std::span<const unsigned char> bytes, bool more_may_follow,
                               const TerminalKeys& terminal)
{
    if (bytes.empty())
        return more_may_follow ? need_more() : skipped(0);
    if (bytes[0] != escape)
        return decode_character(bytes, 0, more_may_follow, terminal, false);
    if (bytes.size() == 1)
        return more_may_follow ? need_more() : character_key(1, escape);
    return decode_escape(bytes, more_may_follow, terminal);
}

DecodedKey decode_terminal_key(std::span<const unsigned char> bytes, bool more_may_follow,
                               Encoding encoding)
{
    return decode_terminal_key(bytes, more_may_follow, TerminalKeys{encoding});
}
