// The texts' Shift_JIS form, made with the platform's own converter: iconv on
// POSIX, the code page 932 tables on Windows, as the program itself does.
#pragma once

#include <string>
#include <string_view>

// "<not convertible>" when some character has no Shift_JIS form.
std::string to_shift_jis(std::string_view utf8);
