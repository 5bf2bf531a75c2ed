// Keys without a character of their own (cursor keys, F1 to F12, keys held
// with Alt, ...) and the two-part codes the story's pauses report for them.
// Both platforms look keys up here: Windows gets virtual key codes from the
// console, the terminal form decodes them from escape sequences.
#pragma once

#include <array>
#include <cstdint>

// Windows virtual key codes, under names that do not clash with <windows.h>.
namespace vk {
inline constexpr std::uint16_t backspace = 0x08;
inline constexpr std::uint16_t tab = 0x09;
inline constexpr std::uint16_t enter = 0x0D;
inline constexpr std::uint16_t esc = 0x1B;
inline constexpr std::uint16_t space = 0x20;
inline constexpr std::uint16_t page_up = 0x21;
inline constexpr std::uint16_t page_down = 0x22;
inline constexpr std::uint16_t end = 0x23;
inline constexpr std::uint16_t home = 0x24;
inline constexpr std::uint16_t left = 0x25;
inline constexpr std::uint16_t up = 0x26;
inline constexpr std::uint16_t right = 0x27;
inline constexpr std::uint16_t down = 0x28;
inline constexpr std::uint16_t insert = 0x2D;
inline constexpr std::uint16_t del = 0x2E;
inline constexpr std::uint16_t digit_0 = 0x30;  // '0' .. '9'
inline constexpr std::uint16_t letter_a = 0x41; // 'A' .. 'Z'
inline constexpr std::uint16_t letter_z = 0x5A;
inline constexpr std::uint16_t numpad_0 = 0x60; // numpad_0 .. numpad_0 + 9
inline constexpr std::uint16_t numpad_multiply = 0x6A;
inline constexpr std::uint16_t numpad_add = 0x6B;
inline constexpr std::uint16_t numpad_subtract = 0x6D;
inline constexpr std::uint16_t numpad_decimal = 0x6E;
inline constexpr std::uint16_t numpad_divide = 0x6F;
inline constexpr std::uint16_t f1 = 0x70; // f1 .. f1 + 11
inline constexpr std::uint16_t semicolon = 0xBA;
inline constexpr std::uint16_t equals = 0xBB;
inline constexpr std::uint16_t comma = 0xBC;
inline constexpr std::uint16_t minus = 0xBD;
inline constexpr std::uint16_t period = 0xBE;
inline constexpr std::uint16_t slash = 0xBF;
inline constexpr std::uint16_t grave = 0xC0;
inline constexpr std::uint16_t left_bracket = 0xDB;
inline constexpr std::uint16_t backslash = 0xDC;
inline constexpr std::uint16_t right_bracket = 0xDD;
inline constexpr std::uint16_t quote = 0xDE;
} // namespace vk

// A code in the table: a character code (0 to 255), an extended code (this
// bit set, the key's PC scan code in the low byte), or ignored_key.
inline constexpr std::int16_t extended_key = 0x100;
inline constexpr std::int16_t ignored_key = -1;

struct SpecialKeyRow {
    std::int16_t virtual_key;
    std::int16_t alone;
    std::int16_t shift;
    std::int16_t ctrl;
    std::int16_t alt;
};

inline constexpr std::size_t special_key_count = 89;

// special_key_count rows, then an end row whose virtual key is -1.
extern const std::array<SpecialKeyRow, special_key_count + 1> SpecialKeyTable;

// The first row for the virtual key, or nullptr.
const SpecialKeyRow* find_special_key(int virtual_key);

enum KeyModifier : unsigned {
    modifier_shift = 1,
    modifier_ctrl = 2,
    modifier_alt = 4,
};

// The modifiers of a Windows console key event, from its control-key state
// (left and right Alt and Ctrl, Shift; the lock keys play no part).
unsigned modifiers_from_control_key_state(std::uint32_t control_key_state);

// One key press as a console reports it: the character it types, if any, and
// which key it was with which modifiers held.
struct KeyPress {
    unsigned char character = 0;
    std::uint16_t virtual_key = 0;
    unsigned modifiers = 0;
};

inline constexpr int nothing_held_back = -1;

// What a key press does to a pause: ends it with `result` (and leaves a scan
// code for the next pause), or is skipped and the pause goes on.
struct KeyOutcome {
    bool ends_pause = false;
    int result = 0;
    int held_back = nothing_held_back;
};

KeyOutcome resolve_key_press(const KeyPress& press);

// A code held back by a special key ends the next pause at once: returns it
// and clears it, or returns nothing_held_back.
int take_held_back(int& held_back);

// What a pause does with a key press: false when it goes on; otherwise
// true, with the pause's result in `result` and the scan code for the
// next pause (or nothing_held_back) in `held_back`.
bool key_press_ends_pause(const KeyPress& press, int& result, int& held_back);

// The key of the US layout that types an ASCII byte, with the modifiers that
// byte needs (Shift for "!", Ctrl for ^A); Backspace for the erase byte.
// False when no key of the table types it. Terminals send bytes, not keys:
// this is how a byte is read back as the key that sent it.
bool key_typing(unsigned char byte, unsigned char erase, KeyPress& press);
