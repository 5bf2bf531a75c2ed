// The texts' Shift_JIS and UTF-16 forms, made with the platform's own
// converters: iconv on POSIX, the code page tables on Windows.
#pragma once

#include <string>
#include <string_view>

// "<not convertible>" when some character has no Shift_JIS form.
std::string to_shift_jis(std::string_view utf8);

// UTF-16 in the platform's byte order; "<not convertible>" for ill-formed UTF-8.
std::u16string to_utf16(std::string_view utf8);
