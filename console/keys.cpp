/*
 * Turns key presses into the results a pause reports, by way of one table with a code for each key
 * and modifier state. key_typing maps a byte back to a US key and its modifiers, and
 * resolve_key_press picks the code for a press. An extended code is split in two: the pause ends
 * with 0, and the scan code goes into a variable the caller owns. That variable has to be emptied
 * through take_held_back before another key is resolved. Nothing here keeps state between calls.
 */
#include "console/keys.hpp"

#include <string_view>

namespace {

// An extended code: the key's PC scan code with the extended bit.
constexpr std::int16_t E(int scan_code)
{
    // E(72) is 0x100 | 72 = 328. Scan codes have to stay below 256, or they would run into the
    // marker bit that resolve_key_press tests and strips.
    return static_cast<std::int16_t>(extended_key | scan_code);
}

constexpr std::int16_t X = ignored_key;

constexpr std::int16_t key(int virtual_key)
{
    return static_cast<std::int16_t>(virtual_key);
}

constexpr unsigned char escape = 0x1B;
constexpr unsigned char del = 0x7F;

// The punctuation keys of the US layout, by the two characters each types.
struct PunctuationKey {
    char plain;
    char shifted;
    std::uint16_t virtual_key;
};

// No two entries share a character, so key_typing can go through all of them without stopping at a
// match. A '-' or '/' is read back as the main key, since the byte does not tell it from the
// keypad's.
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

} // namespace

// The codes follow the PC keyboard BIOS: a character where the key types one,
// otherwise the key's scan code (Alt+letter is the letter's scan code, Alt+1
// is 120, Ctrl+Up is 141, Shift+F1 is 84 ...).
// clang-format off
constexpr std::array<SpecialKeyRow, special_key_count + 1> SpecialKeyTable = {{
    //  key                 alone  shift   ctrl    alt
    {key(vk::backspace),      8,     8,    127,   E(14)},
    {key(vk::tab),            9,   E(15), E(148), E(165)},
    {key(vk::enter),         13,    13,     10,   E(166)},
    {key(vk::esc),           27,    27,     27,   E(1)},
    {key(vk::space),         32,    32,   E(3),    32},

    {key('0'),               48,    41,     X,    E(129)},
    {key('1'),               49,    33,     X,    E(120)},
    {key('2'),               50,    64,   E(3),   E(121)},
    {key('3'),               51,    35,     X,    E(122)},
    {key('4'),               52,    36,     X,    E(123)},
    {key('5'),               53,    37,     X,    E(124)},
    {key('6'),               54,    94,     30,   E(125)},
    {key('7'),               55,    38,     X,    E(126)},
    {key('8'),               56,    42,     X,    E(127)},
    {key('9'),               57,    40,     X,    E(128)},

    // The alone column of the letters is never used: a letter without a
    // character ends a pause with 0 and leaves nothing behind.
    {key('A'),               97,    65,      1,   E(30)},
    {key('B'),               98,    66,      2,   E(48)},
    {key('C'),               99,    67,      3,   E(46)},
    {key('D'),              100,    68,      4,   E(32)},
    {key('E'),              101,    69,      5,   E(18)},
    {key('F'),              102,    70,      6,   E(33)},
    {key('G'),              103,    71,      7,   E(34)},
    {key('H'),              104,    72,      8,   E(35)},
    {key('I'),              105,    73,      9,   E(23)},
    {key('J'),              106,    74,     10,   E(36)},
    {key('K'),              107,    75,     11,   E(37)},
    {key('L'),              108,    76,     12,   E(38)},
    {key('M'),              109,    77,     13,   E(50)},
    {key('N'),              110,    78,     14,   E(49)},
    {key('O'),              111,    79,     15,   E(24)},
    {key('P'),              112,    80,     16,   E(25)},
    {key('Q'),              113,    81,     17,   E(16)},
    {key('R'),              114,    82,     18,   E(19)},
    {key('S'),              115,    83,     19,   E(31)},
    {key('T'),              116,    84,     20,   E(20)},
    {key('U'),              117,    85,     21,   E(22)},
    {key('V'),              118,    86,     22,   E(47)},
    {key('W'),              119,    87,     23,   E(17)},
    {key('X'),              120,    88,     24,   E(45)},
    {key('Y'),              121,    89,     25,   E(21)},
    {key('Z'),              122,    90,     26,   E(44)},

    {key(vk::page_up),     E(73),  E(73),  E(132), E(153)},
    {key(vk::page_down),   E(81),  E(81),  E(118), E(161)},
    {key(vk::end),         E(79),  E(79),  E(117), E(159)},
    {key(vk::home),        E(71),  E(71),  E(119), E(151)},
    {key(vk::left),        E(75),  E(75),  E(115), E(155)},
    {key(vk::up),          E(72),  E(72),  E(141), E(152)},
    {key(vk::right),       E(77),  E(77),  E(116), E(157)},
    {key(vk::down),        E(80),  E(80),  E(145), E(160)},
    {key(vk::insert),      E(82),  E(82),  E(146), E(162)},
    {key(vk::del),         E(83),  E(83),  E(147), E(163)},

    // Keypad digits arrive as these keys only with Num Lock on; Shift turns
    // them back into the cursor keys printed on them.
    {key(vk::numpad_0 + 0),  48,   E(82),  E(146),   X},
    {key(vk::numpad_0 + 1),  49,   E(79),  E(117),   X},
    {key(vk::numpad_0 + 2),  50,   E(80),  E(145),   X},
    {key(vk::numpad_0 + 3),  51,   E(81),  E(118),   X},
    {key(vk::numpad_0 + 4),  52,   E(75),  E(115),   X},
    {key(vk::numpad_0 + 5),  53,   E(76),  E(143),   X},
    {key(vk::numpad_0 + 6),  54,   E(77),  E(116),   X},
    {key(vk::numpad_0 + 7),  55,   E(71),  E(119),   X},
    {key(vk::numpad_0 + 8),  56,   E(72),  E(141),   X},
    {key(vk::numpad_0 + 9),  57,   E(73),  E(132),   X},

    {key(vk::numpad_multiply), 42,  42,   E(150), E(55)},
    {key(vk::numpad_add),      43,  43,   E(144), E(78)},
    {key(vk::numpad_subtract), 45,  45,   E(142), E(74)},
    {key(vk::numpad_decimal),  46,  46,   E(147), E(83)},
    {key(vk::numpad_divide),   47,  47,   E(149), E(164)},

    {key(vk::f1 + 0),      E(59),  E(84),  E(94),  E(104)},
    {key(vk::f1 + 1),      E(60),  E(85),  E(95),  E(105)},
    {key(vk::f1 + 2),      E(61),  E(86),  E(96),  E(106)},
    {key(vk::f1 + 3),      E(62),  E(87),  E(97),  E(107)},
    {key(vk::f1 + 4),      E(63),  E(88),  E(98),  E(108)},
    {key(vk::f1 + 5),      E(64),  E(89),  E(99),  E(109)},
    {key(vk::f1 + 6),      E(65),  E(90),  E(100), E(110)},
    {key(vk::f1 + 7),      E(66),  E(91),  E(101), E(111)},
    {key(vk::f1 + 8),      E(67),  E(92),  E(102), E(112)},
    {key(vk::f1 + 9),      E(68),  E(93),  E(103), E(113)},
    {key(vk::f1 + 10),     E(133), E(135), E(137), E(139)},
    {key(vk::f1 + 11),     E(134), E(136), E(138), E(140)},

    // US layout punctuation: the key's own character, then its shifted one.
    {key(vk::backslash),     92,   124,     28,   E(43)},
    {key(vk::slash),         47,    63,     X,    E(53)},
    {key(vk::minus),         45,    95,     31,   E(130)},
    {key(vk::equals),        61,    43,     X,    E(131)},
    {key(vk::left_bracket),  91,   123,     27,   E(26)},
    {key(vk::right_bracket), 93,   125,     29,   E(27)},
    {key(vk::semicolon),     59,    58,     X,    E(39)},
    {key(vk::quote),         39,    34,     X,    E(40)},
    {key(vk::comma),         44,    60,     X,    E(51)},
    {key(vk::period),        46,    62,     X,    E(52)},
    {key(vk::grave),         96,   126,     X,    E(41)},

    {-1, X, X, X, X},
}};
// clang-format on

unsigned modifiers_from_control_key_state(std::uint32_t control_key_state)
{
    // The console's own bit values, so that this needs no Windows header.
    constexpr std::uint32_t right_alt = 0x01, left_alt = 0x02, right_ctrl = 0x04, left_ctrl = 0x08,
                            shift = 0x10;
    // The two Alt bits fold into one, as do the two Ctrl bits. 0x18 (left Ctrl and Shift) gives 2
    // | 1 = 3; 0x09, which is how Windows reports AltGr, gives 4 | 2 = 6.
    unsigned modifiers = 0;
    if (control_key_state & (left_alt | right_alt))
        modifiers |= modifier_alt;
    if (control_key_state & (left_ctrl | right_ctrl))
        modifiers |= modifier_ctrl;
    if (control_key_state & shift)
        modifiers |= modifier_shift;
    return modifiers;
}

const SpecialKeyRow* find_special_key(int virtual_key)
{
    for (const SpecialKeyRow& row : SpecialKeyTable) {
        // The end row has to be caught before the comparison: otherwise a lookup of -1 would hand
        // it back as if it were a key.
        if (row.virtual_key == -1)
            break;
        if (row.virtual_key == virtual_key)
            return &row;
    }
    return nullptr;
}

KeyOutcome resolve_key_press(const KeyPress& press)
{
    // A typed character wins over the table whatever modifiers are set, so AltGr combinations that
    // type something are not taken for Alt keys. The cast makes bytes from 0x80 up negative: 0xE9
    // becomes -23.
    if (press.character != 0)
        return {true, static_cast<signed char>(press.character), nothing_held_back};

    const SpecialKeyRow* row = find_special_key(press.virtual_key);
    if (row == nullptr)
        return {}; // Shift, Ctrl, Caps Lock ... alone: not a key press to us.

    std::int16_t code = 0;
    // One column is used even when several modifiers are held: Alt comes before Ctrl, Ctrl before
    // Shift. Ctrl+Shift+Tab therefore reads the ctrl column, E(148), and Ctrl+Alt+A the alt
    // column, E(30).
    if (press.modifiers & modifier_alt) {
        code = row->alt;
    } else if (press.modifiers & modifier_ctrl) {
        code = row->ctrl;
    } else if (press.modifiers & modifier_shift) {
        code = row->shift;
    } else if (press.virtual_key >= vk::letter_a && press.virtual_key <= vk::letter_z) {
        return {true, 0, nothing_held_back};
    } else {
        code = row->alone;
    }

    // This has to come before the extended test: -1 has all its bits set, so code & extended_key
    // would be true for it and the press would end the pause with a held back code of 255.
    if (code == ignored_key)
        return {};
    // Ctrl+Up is E(141) = 397: the pause returns 0 now, and 397 & 0xFF = 141 waits for the next
    // one.
    if (code & extended_key)
        return {true, 0, code & 0xFF};
    return {true, code, nothing_held_back};
}

bool key_press_ends_pause(const KeyPress& press, int& result, int& held_back)
{
    const KeyOutcome outcome = resolve_key_press(press);
    // On a skipped press both outputs stay as they were, so `result` means something only after
    // true.
    if (!outcome.ends_pause)
        return false;
    result = outcome.result;
    // This overwrites the old value, so a code still waiting must have been taken before the next
    // key is resolved, or it is lost.
    held_back = outcome.held_back;
    return true;
}

int take_held_back(int& held_back)
{
    // Read before it is cleared, so each code is delivered once. The marker -1 cannot be mistaken
    // for a code, since resolve_key_press holds back values from 0 to 255.
    const int code = held_back;
    held_back = nothing_held_back;
    return code;
}

bool key_typing(unsigned char byte, unsigned char erase, KeyPress& press)
{
    // Virtual key 0 serves below as the sign that no key was found. The character field stays 0,
    // so handing the press straight to resolve_key_press uses the table's codes, and 'a' would
    // give 0.
    press = KeyPress{};
    if (byte >= 'a' && byte <= 'z') {
        press.virtual_key = static_cast<std::uint16_t>(vk::letter_a + (byte - 'a'));
    } else if (byte >= 'A' && byte <= 'Z') {
        press.virtual_key = byte;
        press.modifiers |= modifier_shift;
    } else if (byte >= '0' && byte <= '9') {
        press.virtual_key = byte;
    } else if (byte == ' ') {
        press.virtual_key = vk::space;
    } else if (byte == erase) {
        // The erase byte is tested ahead of DEL and the control letters. With erase set to 0x08
        // that byte is Backspace; with erase set to 0x7F, 0x08 falls through to the control
        // letters and becomes Ctrl+H.
        press.virtual_key = vk::backspace;
    } else if (byte == del) {
        // Where Backspace sends ^H, DEL is what Ctrl+Backspace sends.
        press.virtual_key = vk::backspace;
        press.modifiers |= modifier_ctrl;
    } else if (byte == '\t') {
        // Tab, carriage return and line feed lie inside the range of the control letters below;
        // tested later they would be read as Ctrl+I, Ctrl+M and Ctrl+J.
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
        // ^C is 0x03: 0x41 + (3 - 1) = 0x43, the key 'C'. The 1 comes off because ^A is 1, not 0.
        press.virtual_key = static_cast<std::uint16_t>(vk::letter_a + (byte - 1));
        press.modifiers |= modifier_ctrl;
    } else if (byte == 0x1C) {
        // The four bytes after Esc belong to no letter. The keys chosen mirror the table's ctrl
        // column, where 28 to 31 stand for backslash, right bracket, 6 and minus.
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
        // The position in the string is the digit: '!' is found at 1 and gives the key '1' with
        // Shift.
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
    // Bytes from 0x80 up match no branch unless one is the erase byte, so the parts of a multibyte
    // character end here with false.
    return press.virtual_key != 0;
}
