/*
 * Checks the table that gives a pause its answer for a key, and the functions that pick a code
 * from it. A code is one of three kinds: a plain value returned at once, extended_key joined with
 * a scan code, which resolve_key_press splits into result 0 and the scan code held back, or -1 for
 * a combination the pause goes on through. The table is tested by row order, by exact codes of
 * chosen rows and by the kind of code in each column. After that come the choice of column from a
 * key press and the modifiers read from a console's state bits.
 */
#include "console/keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds the code of a key that answers in two steps: E(72), the code of Up, resolves to result 0
// with 72 held back.
constexpr int E(int scan)
{
    return extended_key | scan;
}

// Rows as a console reports them, in the order the table must hold them.
std::vector<int> expected_row_order()
{
    std::vector<int> keys = {vk::backspace, vk::tab, vk::enter, vk::esc, vk::space};
    for (int k = '0'; k <= '9'; ++k)
        keys.push_back(k);
    for (int k = 'A'; k <= 'Z'; ++k)
        keys.push_back(k);
    for (int k : {vk::page_up, vk::page_down, vk::end, vk::home, vk::left, vk::up, vk::right,
                  vk::down, vk::insert, vk::del})
        keys.push_back(k);
    // Keypad digits, like the function keys below, are counted up from the first one, so their
    // virtual keys have to be consecutive.
    for (int k = 0; k < 10; ++k)
        keys.push_back(vk::numpad_0 + k);
    for (int k : {vk::numpad_multiply, vk::numpad_add, vk::numpad_subtract, vk::numpad_decimal,
                  vk::numpad_divide})
        keys.push_back(k);
    for (int k = 0; k < 12; ++k)
        keys.push_back(vk::f1 + k);
    for (int k : {vk::backslash, vk::slash, vk::minus, vk::equals, vk::left_bracket,
                  vk::right_bracket, vk::semicolon, vk::quote, vk::comma, vk::period, vk::grave})
        keys.push_back(k);
    return keys;
}

// The size check has to stop the test, because the loop indexes expected by the table's own count.
// The groups add up to 5 + 10 + 26 + 10 + 10 + 5 + 12 + 11 = 89 rows. The end row sits at index
// special_key_count, so the array holds one element more than the count says.
TEST(SpecialKeyTable, HoldsTheRowsInOrderThenTheEndRow)
{
    const std::vector<int> expected = expected_row_order();
    ASSERT_EQ(expected.size(), special_key_count);
    for (std::size_t i = 0; i < special_key_count; ++i)
        EXPECT_EQ(SpecialKeyTable[i].virtual_key, expected[i]) << "row " << i;
    EXPECT_EQ(SpecialKeyTable[special_key_count].virtual_key, -1);
}

// One key with its expected code in each column; -1 stands for an ignored combination, as for
// Ctrl+1.
struct TellingRow {
    int key;
    int alone, shift, ctrl, alt;
};

TEST(SpecialKeyTable, TellingRows)
{
    const TellingRow rows[] = {
        {vk::backspace, 8, 8, 127, E(14)},
        {vk::tab, 9, E(15), E(148), E(165)},
        {vk::enter, 13, 13, 10, E(166)},
        {vk::space, 32, 32, E(3), 32},
        {'1', 49, 33, -1, E(120)},
        {'2', 50, 64, E(3), E(121)},
        {'A', 97, 65, 1, E(30)},
        {vk::up, E(72), E(72), E(141), E(152)},
        {vk::f1, E(59), E(84), E(94), E(104)},
        {vk::numpad_0 + 5, 53, E(76), E(143), -1},
    };
    for (const TellingRow& expected : rows) {
        const SpecialKeyRow* row = find_special_key(expected.key);
        // A missing row stops the test here, since the checks below read through the pointer.
        ASSERT_NE(row, nullptr) << expected.key;
        EXPECT_EQ(row->alone, expected.alone) << expected.key;
        EXPECT_EQ(row->shift, expected.shift) << expected.key;
        EXPECT_EQ(row->ctrl, expected.ctrl) << expected.key;
        EXPECT_EQ(row->alt, expected.alt) << expected.key;
    }
}

enum class CodeClass { ignored, extended, character };

bool is_numpad_digit(int key)
{
    return key >= vk::numpad_0 && key <= vk::numpad_0 + 9;
}

bool is_numpad_operator(int key)
{
    return key == vk::numpad_multiply || key == vk::numpad_add || key == vk::numpad_subtract ||
           key == vk::numpad_decimal || key == vk::numpad_divide;
}

// The class every code must have, by key and column (0 alone, 1 Shift,
// 2 Ctrl, 3 Alt), written out from the rules rather than from the table.
CodeClass required_class(int key, int column)
{
    const bool ctrl = column == 2;
    const bool alt = column == 3;
    const bool shift = column == 1;
    // Ctrl+2 and Ctrl+6 are left out because both have a code: Ctrl+2 is extended, by the Ctrl
    // rule further down, and Ctrl+6 falls through to character.
    const bool ctrl_ignored_digit = key >= '0' && key <= '9' && key != '2' && key != '6';
    const bool ctrl_ignored_punctuation = key == vk::slash || key == vk::equals ||
                                          key == vk::semicolon || key == vk::quote ||
                                          key == vk::comma || key == vk::period || key == vk::grave;
    // Ignored combinations must be settled first, because the rules below are wider: Alt makes
    // every key but Space extended, which would otherwise take in Alt with keypad 5.
    if ((ctrl && (ctrl_ignored_digit || ctrl_ignored_punctuation)) || (alt && is_numpad_digit(key)))
        return CodeClass::ignored;

    // The range covers the keys from page_up to down and needs their values to be consecutive;
    // Insert and Delete are named one by one.
    const bool navigation = key >= vk::page_up && key <= vk::down;
    const bool editing = key == vk::insert || key == vk::del;
    const bool function = key >= vk::f1 && key < vk::f1 + 12;
    // These keys have no character in any column, so the modifier is not looked at.
    if (navigation || editing || function)
        return CodeClass::extended;
    // Alt+Space gives a plain 32, so it has to get past this rule to the last line.
    if (alt && key != vk::space)
        return CodeClass::extended;
    if (shift && (key == vk::tab || is_numpad_digit(key)))
        return CodeClass::extended;
    // Ctrl+Enter and Ctrl+Backspace are missing on purpose of the rule: they give the characters
    // 10 and 127.
    if (ctrl && (key == vk::tab || key == vk::space || key == '2' || is_numpad_digit(key) ||
                 is_numpad_operator(key)))
        return CodeClass::extended;
    return CodeClass::character;
}

TEST(SpecialKeyTable, EveryCodeHasItsClass)
{
    for (std::size_t i = 0; i < special_key_count; ++i) {
        const SpecialKeyRow& row = SpecialKeyTable[i];
        // The order must match the column numbers of required_class, or codes would be held
        // against another column's rule.
        const int codes[] = {row.alone, row.shift, row.ctrl, row.alt};
        for (int column = 0; column < 4; ++column) {
            const int code = codes[column];
            const CodeClass expected = required_class(row.virtual_key, column);
            SCOPED_TRACE(testing::Message() << "key " << row.virtual_key << " column " << column);
            switch (expected) {
            case CodeClass::ignored: EXPECT_EQ(code, ignored_key); break;
            case CodeClass::extended:
                // An ignored code of -1 has every bit set and would pass the flag test alone; the
                // sign and mask checks keep it out and hold the code to nine bits.
                EXPECT_TRUE(code >= 0 && (code & extended_key) && (code & ~0x1FF) == 0);
                break;
            case CodeClass::character: EXPECT_TRUE(code >= 1 && code <= 127); break;
            }
        }
    }
}

// A key press and what a pause makes of it; result and held_back are compared only when ends is
// true.
struct PressCase {
    KeyPress press;
    bool ends;
    int result;
    int held_back;
};

// A nonzero character is used before the table is looked at, so Ctrl+C arriving with character 3
// gives 3. With character 0 the modifiers choose a single column: Up with Shift and Ctrl reads the
// Ctrl column, E(141), and so gives 0 with 141 held back.
TEST(ResolveKeyPress, ColumnRules)
{
    const PressCase cases[] = {
        // A character ends the pause with its byte, read as a signed byte.
        {{'x', 'X', 0}, true, 'x', nothing_held_back},
        {{0xFF, 0, 0}, true, -1, nothing_held_back},
        {{0x80, 0, 0}, true, -128, nothing_held_back},
        {{3, 'C', modifier_ctrl}, true, 3, nothing_held_back},
        // Without a character the table decides; Alt outranks Ctrl outranks
        // Shift.
        {{0, vk::up, 0}, true, 0, 72},
        {{0, vk::up, modifier_shift | modifier_ctrl}, true, 0, 141},
        {{0, vk::up, modifier_ctrl | modifier_alt}, true, 0, 152},
        {{0, vk::f1, modifier_shift}, true, 0, 84},
        {{0, vk::tab, modifier_shift}, true, 0, 15},
        {{0, vk::space, modifier_alt}, true, 32, nothing_held_back},
        {{0, vk::enter, modifier_ctrl}, true, 10, nothing_held_back},
        // A letter alone without a character: 0, nothing held back.
        {{0, 'A', 0}, true, 0, nothing_held_back},
        {{0, 'A', modifier_shift}, true, 65, nothing_held_back},
        {{0, 'A', modifier_alt}, true, 0, 30},
        // Ignored combinations and keys outside the table go unnoticed.
        {{0, '1', modifier_ctrl}, false, 0, nothing_held_back},
        {{0, vk::numpad_0 + 5, modifier_alt}, false, 0, nothing_held_back},
        {{0, 0x10 /* Shift itself */, modifier_shift}, false, 0, nothing_held_back},
        {{0, 0x14 /* Caps Lock */, 0}, false, 0, nothing_held_back},
        {{0, vk::numpad_0 + 5, 0}, true, 53, nothing_held_back},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.press.virtual_key << " char "
                                        << int{c.press.character} << " mods " << c.press.modifiers);
        const KeyOutcome outcome = resolve_key_press(c.press);
        EXPECT_EQ(outcome.ends_pause, c.ends);
        if (c.ends) {
            EXPECT_EQ(outcome.result, c.result);
            EXPECT_EQ(outcome.held_back, c.held_back);
        }
    }
}

// Either side's bit is enough for a modifier, and both together count once. In 0x11D the bit 0x100
// is dropped, 0x10 gives Shift, 0x08 and 0x04 give Ctrl, and 0x01 gives Alt.
TEST(ControlKeyState, GivesTheModifiersThatChooseTheColumn)
{
    // The Windows console's bits: right and left Alt 0x01 and 0x02, right and
    // left Ctrl 0x04 and 0x08, Shift 0x10; Num Lock 0x20, Scroll Lock 0x40,
    // Caps Lock 0x80 and the enhanced-key flag 0x100 are not modifiers.
    const struct {
        std::uint32_t state;
        unsigned modifiers;
    } cases[] = {
        {0x000, 0},
        {0x001, modifier_alt},
        {0x002, modifier_alt},
        {0x004, modifier_ctrl},
        {0x008, modifier_ctrl},
        {0x010, modifier_shift},
        {0x1E0, 0},
        {0x00A, modifier_alt | modifier_ctrl}, // AltGr: right Alt with left Ctrl
        {0x012, modifier_alt | modifier_shift},
        {0x11D, modifier_ctrl | modifier_shift | modifier_alt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modifiers_from_control_key_state(c.state), c.modifiers) << "state " << c.state;
    // Left Alt with keypad 5 is ignored; read as Ctrl it would end the pause.
    const KeyPress alt_keypad_5{0, vk::numpad_0 + 5, modifiers_from_control_key_state(0x002)};
    EXPECT_FALSE(resolve_key_press(alt_keypad_5).ends_pause);
}

} // namespace
