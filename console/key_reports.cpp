#include "console/key_reports.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Up to three fields of up to three parts: "code:shifted:base;mods:event;text".
// A part left empty is 0.
struct ReportFields {
    std::array<std::array<unsigned, 3>, 3> value{};
    std::size_t fields = 0;
    bool has_parts = false; // some field has a ":" part
};

bool parse_report_fields(std::span<const unsigned char> parameters, ReportFields& fields)
{
    std::size_t field = 0;
    std::size_t part = 0;
    for (const unsigned char byte : parameters) {
        if (byte >= '0' && byte <= '9') {
            unsigned& value = fields.value[field][part];
            if (value > 0x10FFFF)
                return false;
            value = value * 10 + (byte - '0');
        } else if (byte == ';' && field + 1 < fields.value.size()) {
            ++field;
            part = 0;
        } else if (byte == ':' && part + 1 < fields.value[field].size()) {
            ++part;
            fields.has_parts = true;
        } else {
            return false; // a private marker ("?", ">"): an answer, not a key
        }
    }
    fields.fields = field + 1;
    return true;
}

// Kitty's codes in the private use area for keys without a character.
struct FunctionalKey {
    unsigned code;
    std::uint16_t virtual_key;
};

// The cursor and editing keys as codes of their own, then the keypad: its
// digits arrive with Num Lock on, its cursor and editing keys without.
constexpr std::array<FunctionalKey, 41> functional_keys = {{
    {57344, vk::esc},
    {57345, vk::enter},
    {57346, vk::tab},
    {57347, vk::backspace},
    {57348, vk::insert},
    {57349, vk::del},
    {57350, vk::left},
    {57351, vk::right},
    {57352, vk::up},
    {57353, vk::down},
    {57354, vk::page_up},
    {57355, vk::page_down},
    {57356, vk::home},
    {57357, vk::end},
    {57399, vk::numpad_0 + 0},
    {57400, vk::numpad_0 + 1},
    {57401, vk::numpad_0 + 2},
    {57402, vk::numpad_0 + 3},
    {57403, vk::numpad_0 + 4},
    {57404, vk::numpad_0 + 5},
    {57405, vk::numpad_0 + 6},
    {57406, vk::numpad_0 + 7},
    {57407, vk::numpad_0 + 8},
    {57408, vk::numpad_0 + 9},
    {57409, vk::numpad_decimal},
    {57410, vk::numpad_divide},
    {57411, vk::numpad_multiply},
    {57412, vk::numpad_subtract},
    {57413, vk::numpad_add},
    {57414, vk::enter},
    {57415, vk::equals},
    {57417, vk::left},
    {57418, vk::right},
    {57419, vk::up},
    {57420, vk::down},
    {57421, vk::page_up},
    {57422, vk::page_down},
    {57423, vk::home},
    {57424, vk::end},
    {57425, vk::insert},
    {57426, vk::del},
}};

// The keypad's middle key without Num Lock, as the usual decoding takes it.
constexpr unsigned kitty_keypad_begin = 57427;

constexpr bool in_private_use_area(unsigned code)
{
    return code >= 0xE000 && code <= 0xF8FF;
}

// The first byte of a character in UTF-8, for a key that types a character
// outside ASCII: the pause ends with it, as with the character itself.
unsigned char utf8_lead(unsigned code)
{
    if (code < 0x800)
        return static_cast<unsigned char>(0xC0 | (code >> 6));
    if (code < 0x10000)
        return static_cast<unsigned char>(0xE0 | (code >> 12));
    return static_cast<unsigned char>(0xF0 | (code >> 18));
}

// The key a reported code stands for: a character's code (the key's own,
// unshifted, in kitty; the one typed, in xterm) or kitty's functional code.
// False for keys that end no pause: modifier and lock keys alone, F13 and up,
// media keys.
bool key_for_code(unsigned code, unsigned modifiers, KeyPress& press)
{
    if (code < 0x80) {
        if (!key_typing(static_cast<unsigned char>(code), 0x7F, press))
            return false;
        press.modifiers |= modifiers;
        // A letter on its own types itself; only with a modifier does the
        // table have a say.
        if (press.modifiers == 0 && press.virtual_key >= vk::letter_a &&
            press.virtual_key <= vk::letter_z)
            press = KeyPress{static_cast<unsigned char>(code), 0, 0};
        return true;
    }
    if (!in_private_use_area(code)) {
        press = KeyPress{utf8_lead(code), 0, 0};
        return code <= 0x10FFFF;
    }
    const auto key = std::ranges::find(functional_keys, code, &FunctionalKey::code);
    if (key != functional_keys.end()) {
        press = KeyPress{0, key->virtual_key, modifiers};
        return true;
    }
    if (code == kitty_keypad_begin) {
        press = KeyPress{0, static_cast<std::uint16_t>(vk::numpad_0 + 5), modifiers};
        return true;
    }
    return false;
}

} // namespace

KeyReport decode_key_report(std::span<const unsigned char> parameters, unsigned char final_byte,
                            KeyPress& press)
{
    ReportFields fields;
    if (parameters.empty() || !parse_report_fields(parameters, fields))
        return KeyReport::not_a_report;
    unsigned code = 0;
    unsigned modifiers = 0;
    if (final_byte == 'u') {
        code = fields.value[0][0];
        if (code == 0 || fields.value[1][1] == event_release)
            return KeyReport::skip;
        modifiers = modifiers_from_parameter(fields.value[1][0], kitty_alt_bits);
    } else if (final_byte == '~' && fields.fields == 3 && !fields.has_parts &&
               fields.value[0][0] == 27) {
        code = fields.value[2][0];
        modifiers = modifiers_from_parameter(fields.value[1][0], xterm_alt_bits);
    } else {
        return KeyReport::not_a_report;
    }
    return key_for_code(code, modifiers, press) ? KeyReport::key : KeyReport::skip;
}

unsigned strip_event_type(std::span<const unsigned char> parameters, std::span<unsigned char> plain,
                          std::size_t& plain_size)
{
    plain_size = 0;
    unsigned event = 1;
    std::size_t field = 0;
    bool in_event = false;
    for (const unsigned char byte : parameters) {
        if (byte == ';') {
            ++field;
            in_event = false;
        } else if (byte == ':' && field == 1 && !in_event) {
            in_event = true;
            event = 0;
            continue;
        }
        if (in_event) {
            if (byte >= '0' && byte <= '9' && event < 10)
                event = event * 10 + (byte - '0');
            continue;
        }
        if (plain_size < plain.size())
            plain[plain_size++] = byte;
    }
    return event;
}

unsigned modifiers_from_parameter(unsigned parameter, unsigned alt_bits)
{
    if (parameter < 2)
        return 0;
    const unsigned bits = parameter - 1;
    unsigned modifiers = 0;
    if (bits & 1)
        modifiers |= modifier_shift;
    if (bits & alt_bits)
        modifiers |= modifier_alt;
    if (bits & 4)
        modifiers |= modifier_ctrl;
    return modifiers;
}
