// Which Japanese encoding a terminal speaks, and how its characters are cut
// into bytes. The texts are UTF-8 in the program; anything else is converted
// as it is written.
#pragma once

#include <cstddef>
#include <string_view>

enum class Encoding { utf8, shift_jis, euc_jp };

// From a locale's character set name (nl_langinfo(CODESET)). A character set
// that cannot show Japanese at all (C, POSIX, ASCII, Latin-1, ...) gets UTF-8,
// which is what today's terminals show.
Encoding encoding_for_codeset(std::string_view codeset);

// The iconv name to convert the texts to; nullptr for UTF-8 (no conversion).
const char* iconv_name(Encoding encoding);

// How many bytes the character that starts with `lead` has; 1 for ASCII and
// for a byte that cannot start a character.
std::size_t character_length(Encoding encoding, unsigned char lead);

// Whether `byte` can stand after the first byte of a character.
bool is_trail_byte(Encoding encoding, unsigned char byte);
