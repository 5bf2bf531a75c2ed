/*
 * Turns a locale's character set name into one of three encodings and describes how each cuts
 * characters into bytes. A name is normalised, then looked up in two lists; whatever matches
 * neither becomes UTF-8. The length and trail-byte rules work as a pair: a lead byte only
 * announces a length, and each later byte still needs its own check.
 */
#include "console/encoding.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace {

// Upper case, with '-' and '_' dropped: "Shift_JIS", "SHIFT-JIS" and
// "shiftjis" are one name. Long names are cut; none we know is that long.
struct CodesetKey {
    std::array<char, 24> text{};
    std::size_t size = 0;
};

CodesetKey normalise(std::string_view name)
{
    CodesetKey key;
    for (char c : name) {
        if (c == '-' || c == '_')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        // The longest listed name has 13 characters, so a name cut at 24 still matches none.
        if (key.size == key.text.size())
            break;
        key.text[key.size++] = c;
    }
    return key;
}

constexpr std::array<std::string_view, 7> shift_jis_names = {
    "SHIFTJIS", "SJIS", "CP932", "WINDOWS31J", "MSKANJI", "IBM943", "SHIFTJISX0213",
};

constexpr std::array<std::string_view, 5> euc_jp_names = {
    "EUCJP", "EUCJPMS", "UJIS", "EUCJISX0213", "EUCJP2004",
};

bool is_one_of(std::string_view name, std::span<const std::string_view> names)
{
    return std::ranges::find(names, name) != names.end();
}

} // namespace

Encoding encoding_for_codeset(std::string_view codeset)
{
    const CodesetKey key = normalise(codeset);
    // Views the bytes inside key, so key must outlive it.
    const std::string_view name(key.text.data(), key.size);
    if (is_one_of(name, shift_jis_names))
        return Encoding::shift_jis;
    if (is_one_of(name, euc_jp_names))
        return Encoding::euc_jp;
    return Encoding::utf8;
}

const char* iconv_name(Encoding encoding)
{
    switch (encoding) {
    case Encoding::shift_jis:
        // CP932 rather than plain SHIFT_JIS: the two agree on every character
        // of the texts, and CP932 is what Japanese terminals actually decode.
        return "CP932";
    case Encoding::euc_jp: return "EUC-JP";
    case Encoding::utf8: break;
    }
    return nullptr;
}

std::size_t character_length(Encoding encoding, unsigned char lead)
{
    switch (encoding) {
    case Encoding::utf8:
        // 0xC0 and 0xC1 could only begin overlong forms, so they count as single bytes.
        if (lead >= 0xC2 && lead <= 0xDF)
            return 2;
        if (lead >= 0xE0 && lead <= 0xEF)
            return 3;
        if (lead >= 0xF0 && lead <= 0xF4)
            return 4;
        return 1;
    case Encoding::shift_jis:
        // 0xA1 to 0xDF between the ranges are half-width katakana, one byte each.
        if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))
            return 2;
        return 1;
    case Encoding::euc_jp:
        if (lead == 0x8F)
            return 3;
        if (lead == 0x8E || (lead >= 0xA1 && lead <= 0xFE))
            return 2;
        return 1;
    }
    return 1;
}

bool is_trail_byte(Encoding encoding, unsigned char byte)
{
    switch (encoding) {
    case Encoding::utf8: return byte >= 0x80 && byte <= 0xBF;
    // Overlaps ASCII: 0x5C, a backslash alone, is a valid second byte, so ask only after a lead
    // byte.
    case Encoding::shift_jis: return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
    case Encoding::euc_jp: return byte >= 0xA1 && byte <= 0xFE;
    }
    return false;
}
