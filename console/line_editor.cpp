#include "console/line_editor.hpp"

#include <algorithm>

#include "console/terminal_questions.hpp"

namespace {

constexpr bool is_control(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// What Ctrl+W takes as part of a word, as the kernel's line discipline does:
// letters, digits and the underscore; and characters of several bytes, which
// are letters of other scripts.
constexpr bool is_word_byte(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '_' || byte >= 0x80;
}

// The code point of one UTF-8 character; 0 for a broken one.
char32_t utf8_code_point(std::span<const unsigned char> bytes)
{
    const unsigned char lead = bytes[0];
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || bytes.size() != length)
        return 0;
    // 0xE3 0x81 0x82 has a lead for three bytes: 3, then 3 * 64 + 1 = 193, then 193 * 64 + 2 =
    // 0x3042, a wide character. The 0 for a broken one lies in none of the wide ranges, so it
    // counts one column.
    char32_t point = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i)
        point = (point << 6) | (bytes[i] & 0x3F);
    return point;
}

// Full-width characters: kana, kanji, Hangul, the full-width forms.
constexpr bool is_wide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns a character of several bytes takes on the screen.
std::size_t character_columns(std::span<const unsigned char> bytes, Encoding encoding)
{
    switch (encoding) {
    case Encoding::utf8: return is_wide(utf8_code_point(bytes)) ? 2 : 1;
    case Encoding::shift_jis: return bytes.size() >= 2 ? 2 : 1;
    case Encoding::euc_jp: return bytes[0] == 0x8E ? 1 : 2; // 0x8E: half-width kana
    }
    return 1;
}

struct Echo {
    std::span<unsigned char, max_echo> into;
    std::size_t& size;

    void put(unsigned char byte)
    {
        if (size < into.size())
            into[size++] = byte;
    }
};

// The columns the line takes up to its character `index`: where a tab
// typed after them would start. The entry starts a line of its own.
std::size_t column_of(const LineEditor& editor, std::size_t index)
{
    std::size_t column = 0;
    for (std::size_t i = 0; i < index; ++i)
        column += editor.columns[i];
    return column;
}

void erase_last(LineEditor& editor, Echo& echo)
{
    if (editor.characters == 0)
        return;
    const std::size_t index = --editor.characters;
    const bool tab = editor.line[editor.starts[index]] == '\t';
    // Each column is stepped back over, blanked and stepped back over again; a wide character
    // takes two rounds, six bytes. A tab printed nothing, so moving back is enough.
    for (std::size_t i = 0; i < editor.columns[index]; ++i) {
        echo.put('\b');
        if (!tab) {
            echo.put(' ');
            echo.put('\b');
        }
    }
    editor.size = editor.starts[index];
}

// Takes back what follows the last word, then the word.
void erase_word(LineEditor& editor, Echo& echo)
{
    bool in_word = false;
    while (editor.characters > 0) {
        const bool word = is_word_byte(editor.line[editor.starts[editor.characters - 1]]);
        if (!word && in_word)
            return;
        in_word = in_word || word;
        erase_last(editor, echo);
    }
}

// Adds one character, its bytes as typed, and shows it the way the driver
// would: control characters as ^X where the mode says so.
void type(LineEditor& editor, std::span<const unsigned char> bytes, bool shown,
          const TerminalKeys& terminal, const LineEditing& editing, Echo& echo)
{
    // One byte stays free for the line feed that ends the line.
    if (bytes.empty() || editor.size + bytes.size() + 1 > editor.line.size() ||
        editor.characters == editor.starts.size())
        return;
    std::size_t columns = 0;
    if (shown) {
        if (bytes.size() > 1 && bytes[0] >= 0x80) {
            columns = character_columns(bytes, terminal.encoding);
            for (const unsigned char byte : bytes)
                echo.put(byte);
        } else {
            for (const unsigned char byte : bytes) {
                if (byte == '\t') {
                    // A tab reaches the next multiple of 8: at column 10 it takes 8 - 10 % 8 = 6
                    // columns, at column 8 a full 8.
                    columns += 8 - (column_of(editor, editor.characters) + columns) % 8;
                    echo.put(byte);
                } else if (is_control(byte) && editing.echo_control) {
                    columns += 2;
                    echo.put('^');
                    // Flipping bit 0x40 gives the caret form: 0x01 shows as ^A and 0x7F as ^?.
                    echo.put(byte ^ 0x40);
                } else {
                    columns += is_control(byte) ? 0 : 1;
                    echo.put(byte);
                }
            }
        }
    }
    editor.starts[editor.characters] = static_cast<std::uint16_t>(editor.size);
    editor.columns[editor.characters] =
        static_cast<std::uint8_t>(std::min<std::size_t>(columns, 255));
    ++editor.characters;
    std::copy(bytes.begin(), bytes.end(),
              editor.line.begin() + static_cast<std::ptrdiff_t>(editor.size));
    editor.size += bytes.size();
}

// Enter shows as the line feed it is; an end-of-line key of the mode's own,
// like any control character, as ^X where the mode says so.
LineStatus end_line(LineEditor& editor, unsigned char byte, bool shown, const LineEditing& editing,
                    Echo& echo)
{
    editor.line[std::min(editor.size, editor.line.size() - 1)] = byte;
    editor.size = std::min(editor.size + 1, editor.line.size());
    if (shown && byte != '\n' && is_control(byte) && editing.echo_control) {
        echo.put('^');
        echo.put(byte ^ 0x40);
    } else if (shown) {
        echo.put(byte);
    }
    return LineStatus::ended;
}

bool is_set(unsigned char key, unsigned char byte)
{
    // Without the test for 0, a NUL byte would set off every key that is switched off.
    return key != 0 && key == byte;
}

} // namespace

LineStatus edit_line(LineEditor& editor, std::span<const unsigned char> key, bool shown,
                     const TerminalKeys& terminal, const LineEditing& editing,
                     std::span<unsigned char, max_echo> echo_into, std::size_t& echo_size)
{
    echo_size = 0;
    Echo echo{echo_into, echo_size};
    shown = shown && editing.echo;
    if (key.empty())
        return LineStatus::editing;
    // A key reported exactly edits as the byte it stands for: Ctrl+U
    // reported is the kill key as much as the byte 0x15 is.
    const TypedKey typed = typed_key(key, terminal);
    if (editor.literal_next) {
        editor.literal_next = false;
        // Typed as that byte too, not as the report.
        unsigned char byte = typed.character;
        if (typed.edit == TypedKey::erase)
            byte = terminal.erase;
        else if (typed.edit == TypedKey::end_line)
            byte = '\r';
        const bool as_byte = key.size() > 1 && (typed.reported || typed.edit == TypedKey::erase ||
                                                typed.edit == TypedKey::end_line);
        type(editor, as_byte ? std::span<const unsigned char>(&byte, 1) : key, shown, terminal,
             editing, echo);
        return LineStatus::editing;
    }
    if (key.size() == 1 || (typed.reported && typed.edit == TypedKey::type)) {
        const unsigned char byte = key.size() == 1 ? key[0] : typed.character;
        if (is_set(editing.literal_next, byte)) {
            // A caret over which the next key will show.
            if (shown && editing.echo_control) {
                echo.put('^');
                echo.put('\b');
            }
            editor.literal_next = true;
            return LineStatus::editing;
        }
        if (is_set(editing.end_of_file, byte))
            return editor.size == 0 ? LineStatus::input_ended : LineStatus::ended;
        if (is_set(editing.kill, byte)) {
            while (editor.characters > 0)
                erase_last(editor, echo);
            return LineStatus::editing;
        }
        if (is_set(editing.word_erase, byte)) {
            erase_word(editor, echo);
            return LineStatus::editing;
        }
        if (is_set(editing.end_of_line, byte) || is_set(editing.end_of_line_2, byte))
            return end_line(editor, byte, shown, editing, echo);
    }
    switch (typed.edit) {
    case TypedKey::nothing: break;
    case TypedKey::erase: erase_last(editor, echo); break;
    case TypedKey::end_line: return end_line(editor, '\n', shown, editing, echo);
    case TypedKey::type:
        type(editor, typed.reported ? std::span<const unsigned char>(&typed.character, 1) : key,
             shown, terminal, editing, echo);
        break;
    }
    return LineStatus::editing;
}

std::size_t take_line(LineEditor& editor, std::span<unsigned char> into)
{
    const std::size_t size = std::min(editor.size, into.size());
    std::copy_n(editor.line.begin(), size, into.begin());
    // `starts` and `columns` can keep their old values, as `type` overwrites an entry before
    // `characters` covers it. Text that did not fit into `into` is gone after this, so the caller
    // must pass enough room.
    editor.size = 0;
    editor.characters = 0;
    editor.literal_next = false;
    return size;
}
