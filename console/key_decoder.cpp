#include "console/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr unsigned char escape = 0x1B;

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

// The punctuation keys of the US layout, by the two characters each types.
struct PunctuationKey {
    char plain;
    char shifted;
    std::uint16_t virtual_key;
};

constexpr std::array<PunctuationKey, 11> punctuation_keys = {{
    {'\\', '|', vk::backslash},
    {'/', '?', vk::slash},
    {'-', '_', vk::minus},
    {'=', '+', vk::equals},
    {'[', '{', vk::left_bracket},
    {']', '}', vk::right_bracket},
    {';', ':', vk::semicolon},
    {'\'', '"', vk::quote},
    {',', '<', vk::comma},
    {'.', '>', vk::period},
    {'`', '~', vk::grave},
}};

// What the digit keys type with Shift, from 0 to 9.
constexpr std::string_view shifted_digits = ")!@#$%^&*(";

// The key (and the modifiers besides Alt) that types an ASCII byte. A terminal
// sends Alt+key as Esc and then that byte. False when no key of the table
// types it.
bool key_for_ascii(unsigned char byte, KeyPress& press)
{
    press = KeyPress{0, 0, modifier_alt};
    if (byte >= 'a' && byte <= 'z') {
        press.virtual_key = static_cast<std::uint16_t>(vk::letter_a + (byte - 'a'));
    } else if (byte >= 'A' && byte <= 'Z') {
        press.virtual_key = byte;
        press.modifiers |= modifier_shift;
    } else if (byte >= '0' && byte <= '9') {
        press.virtual_key = byte;
    } else if (byte == ' ') {
        press.virtual_key = vk::space;
    } else if (byte == 0x7F || byte == 0x08) {
        press.virtual_key = vk::backspace;
    } else if (byte == '\t') {
        press.virtual_key = vk::tab;
    } else if (byte == '\r') {
        press.virtual_key = vk::enter;
    } else if (byte == '\n') {
        press.virtual_key = vk::enter;
        press.modifiers |= modifier_ctrl;
    } else if (byte == escape) {
        press.virtual_key = vk::esc;
    } else if (byte == 0) {
        press.virtual_key = vk::space;
        press.modifiers |= modifier_ctrl;
    } else if (byte >= 0x01 && byte <= 0x1A) {
        press.virtual_key = static_cast<std::uint16_t>(vk::letter_a + (byte - 1));
        press.modifiers |= modifier_ctrl;
    } else if (byte == 0x1C) {
        press.virtual_key = vk::backslash;
        press.modifiers |= modifier_ctrl;
    } else if (byte == 0x1D) {
        press.virtual_key = vk::right_bracket;
        press.modifiers |= modifier_ctrl;
    } else if (byte == 0x1E) {
        press.virtual_key = '6';
        press.modifiers |= modifier_ctrl;
    } else if (byte == 0x1F) {
        press.virtual_key = vk::minus;
        press.modifiers |= modifier_ctrl;
    } else if (const auto digit = shifted_digits.find(static_cast<char>(byte));
               digit != std::string_view::npos) {
        press.virtual_key = static_cast<std::uint16_t>(vk::digit_0 + digit);
        press.modifiers |= modifier_shift;
    } else {
        for (const PunctuationKey& key : punctuation_keys) {
            if (byte == static_cast<unsigned char>(key.plain)) {
                press.virtual_key = key.virtual_key;
            } else if (byte == static_cast<unsigned char>(key.shifted)) {
                press.virtual_key = key.virtual_key;
                press.modifiers |= modifier_shift;
            }
        }
    }
    return press.virtual_key != 0;
}

// xterm's modifier parameter: 1 plus a bit set of Shift (1), Alt (2), Ctrl (4)
// and Meta (8, taken as Alt).
unsigned modifiers_from_parameter(unsigned parameter)
{
    if (parameter < 2)
        return 0;
    const unsigned bits = parameter - 1;
    unsigned modifiers = 0;
    if (bits & 1)
        modifiers |= modifier_shift;
    if (bits & (2 | 8))
        modifiers |= modifier_alt;
    if (bits & 4)
        modifiers |= modifier_ctrl;
    return modifiers;
}

// The key a CSI or SS3 sequence ends in, by its final byte; 0 for none.
std::uint16_t key_for_final_byte(unsigned char final_byte)
{
    switch (final_byte) {
    case 'A': return vk::up;
    case 'B': return vk::down;
    case 'C': return vk::right;
    case 'D': return vk::left;
    case 'E': return vk::numpad_0 + 5; // the keypad's middle key, "begin"
    case 'F': return vk::end;
    case 'H': return vk::home;
    case 'P': return vk::f1;
    case 'Q': return vk::f1 + 1;
    case 'R': return vk::f1 + 2;
    case 'S': return vk::f1 + 3;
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

std::uint16_t key_for_tilde_number(unsigned number)
{
    const auto key = std::ranges::find(tilde_keys, number, &TildeKey::number);
    return key != tilde_keys.end() ? key->virtual_key : 0;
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

constexpr bool is_csi_parameter(unsigned char byte)
{
    return byte >= 0x30 && byte <= 0x3F;
}

constexpr bool is_csi_intermediate(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2F;
}

constexpr bool is_csi_final(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

// Up to two numeric parameters, "n" or "n;m". False for anything else
// (private markers, three parameters, intermediates): no key we know.
bool parse_parameters(std::span<const unsigned char> text, unsigned& first, unsigned& second)
{
    first = 1;
    second = 1;
    unsigned* target = &first;
    bool digits_seen = false;
    unsigned value = 0;
    for (const unsigned char byte : text) {
        if (byte >= '0' && byte <= '9') {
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
DecodedKey alt_key(unsigned char byte, std::size_t consumed)
{
    KeyPress press;
    if (byte < 0x80 && key_for_ascii(byte, press))
        return key_of(consumed, press);
    return character_key(consumed, byte);
}

// "Esc [ ..." from its third byte on.
DecodedKey decode_csi(std::span<const unsigned char> bytes, bool more_may_follow)
{
    if (bytes.size() == 2)
        return more_may_follow ? need_more() : alt_key('[', 2);

    // The Linux console sends F1 to F5 as "Esc [ [ A" to "Esc [ [ E".
    if (bytes[2] == '[') {
        if (bytes.size() == 3)
            return more_may_follow ? need_more() : skipped(3);
        if (bytes[3] >= 'A' && bytes[3] <= 'E')
            return special_key(4, static_cast<std::uint16_t>(vk::f1 + (bytes[3] - 'A')), 0);
        return skipped(4);
    }

    std::size_t end = 2;
    while (end < bytes.size() && is_csi_parameter(bytes[end]))
        ++end;
    std::size_t parameters_end = end;
    while (end < bytes.size() && is_csi_intermediate(bytes[end]))
        ++end;
    if (end == bytes.size()) {
        if (more_may_follow && end < max_key_sequence)
            return need_more();
        return skipped(end);
    }
    const unsigned char final_byte = bytes[end];
    if (!is_csi_final(final_byte)) {
        // Not a sequence after all. Esc [ and a control byte is Alt+[ typed
        // before that byte; a broken sequence is dropped up to the stray byte.
        return end == 2 ? alt_key('[', 2) : skipped(end);
    }
    const std::size_t consumed = end + 1;
    if (parameters_end != end)
        return skipped(consumed);

    unsigned number = 1;
    unsigned modifier_parameter = 1;
    if (!parse_parameters(bytes.subspan(2, parameters_end - 2), number, modifier_parameter))
        return skipped(consumed);
    const unsigned modifiers = modifiers_from_parameter(modifier_parameter);

    if (final_byte == 'Z')
        return special_key(consumed, vk::tab, modifiers | modifier_shift);
    if (final_byte == '~') {
        const std::uint16_t key = key_for_tilde_number(number);
        return key != 0 ? special_key(consumed, key, modifiers) : skipped(consumed);
    }
    // Cursor keys carry their modifier as "1;m"; a bare first parameter
    // (a cursor position report, say) is no key.
    const std::uint16_t key = key_for_final_byte(final_byte);
    if (key == 0 || (number != 1 && parameters_end != 2))
        return skipped(consumed);
    return special_key(consumed, key, modifiers);
}

// "Esc O ..." from its third byte on: cursor keys in application mode, F1 to
// F4, and the keypad in application mode.
DecodedKey decode_ss3(std::span<const unsigned char> bytes, bool more_may_follow)
{
    std::size_t end = 2;
    unsigned modifier_parameter = 1;
    // Some terminals put the modifier here: "Esc O 5 P" is Ctrl+F1.
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9' && end < 4) {
        modifier_parameter = (end == 2 ? 0 : modifier_parameter * 10) + (bytes[end] - '0');
        ++end;
    }
    if (end == bytes.size()) {
        if (more_may_follow)
            return need_more();
        return end == 2 ? alt_key('O', 2) : skipped(end);
    }
    const unsigned char final_byte = bytes[end];
    const std::size_t consumed = end + 1;
    const unsigned modifiers = modifiers_from_parameter(modifier_parameter);
    if (std::uint16_t key = key_for_final_byte(final_byte); key != 0)
        return special_key(consumed, key, modifiers);
    if (std::uint16_t key = key_for_keypad_byte(final_byte); key != 0)
        return special_key(consumed, key, modifiers);
    if (end == 2 && !is_csi_final(final_byte))
        return alt_key('O', 2); // Alt+O, then a key of its own
    return skipped(consumed);
}

// A character of one or more bytes, as one key: its first byte counts.
DecodedKey decode_character(std::span<const unsigned char> bytes, std::size_t start,
                            bool more_may_follow, Encoding encoding, bool with_alt)
{
    const unsigned char lead = bytes[start];
    const std::size_t length = character_length(encoding, lead);
    std::size_t end = start + 1;
    while (end < start + length) {
        if (end == bytes.size()) {
            if (more_may_follow)
                return need_more();
            break;
        }
        // A byte that cannot continue the character starts the next key.
        if (!is_trail_byte(encoding, bytes[end]))
            break;
        ++end;
    }
    if (with_alt)
        return alt_key(lead, end);
    if (lead == 0) // Ctrl+Space (or Ctrl+@) types NUL: a key without a character
        return special_key(1, vk::space, modifier_ctrl);
    return character_key(end, lead);
}

} // namespace

DecodedKey decode_terminal_key(std::span<const unsigned char> bytes, bool more_may_follow,
                               Encoding encoding)
{
    if (bytes.empty())
        return more_may_follow ? need_more() : skipped(0);
    if (bytes[0] != escape)
        return decode_character(bytes, 0, more_may_follow, encoding, false);
    if (bytes.size() == 1)
        return more_may_follow ? need_more() : character_key(1, escape);
    if (bytes[1] == '[')
        return decode_csi(bytes, more_may_follow);
    if (bytes[1] == 'O')
        return decode_ss3(bytes, more_may_follow);
    return decode_character(bytes, 1, more_may_follow, encoding, true);
}
