// The texts as a Windows console's wide-character output takes them. A
// console shows UTF-16 whatever its code page, so this is how Japanese
// reaches a console set to any code page but Shift_JIS's.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16, each line feed as carriage return and line feed, as the
// text stream writes it; bells and every other character pass unchanged. A
// byte that does not belong to a well-formed UTF-8 character becomes U+FFFD.
std::u16string console_utf16(std::string_view utf8);
