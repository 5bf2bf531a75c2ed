/*
 * Converts UTF-8 in one pass: the loop decodes a character from the front of the text, appends it
 * as one or two UTF-16 units and drops the bytes it took. A failed decode still takes one byte, so
 * the loop always ends. Nothing is kept between calls, so a character split across two comes out
 * as replacement characters.
 */
#include "console/utf16.hpp"

#include <cstddef>

namespace {

constexpr char32_t replacement_character = 0xFFFD;

struct Decoded {
    char32_t code_point = replacement_character;
    std::size_t length = 1; // bytes taken; a bad byte is taken alone
};

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// One character from the start of `bytes` (not empty). Overlong forms,
// surrogates and values past U+10FFFF are not well formed.
Decoded decode_one(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    // The least value that needs this length: C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1Fu;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0Fu;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07u;
        smallest = 0x10000;
    } else {
        // A continuation byte without a lead, or a byte from 0xF8 up.
        return {};
    }
    if (bytes.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(byte))
            return {};
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    if (code_point < smallest || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return {};
    return {code_point, length};
}

void append_utf16(std::u16string& out, char32_t code_point)
{
    if (code_point < 0x10000) {
        out += static_cast<char16_t>(code_point);
        return;
    }
    // U+1F600 leaves 0xF600, which gives the pair D83D DE00.
    const char32_t offset = code_point - 0x10000;
    out += static_cast<char16_t>(0xD800 + (offset >> 10));
    out += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
}

} // namespace

std::u16string console_utf16(std::string_view utf8)
{
    std::u16string out;
    // No character takes more units than bytes; only added carriage returns need the spare room,
    // and the string grows past it.
    out.reserve(utf8.size() + 16);
    while (!utf8.empty()) {
        const Decoded decoded = decode_one(utf8);
        if (decoded.code_point == '\n')
            out += u'\r';
        append_utf16(out, decoded.code_point);
        utf8.remove_prefix(decoded.length);
    }
    return out;
}
