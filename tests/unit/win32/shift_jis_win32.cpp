/*
 * Converts UTF-8 to code page 932 bytes or to UTF-16, both by way of wide_of, and returns a marker
 * string for text that cannot be converted.
 */
#include "../shift_jis.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

namespace {

// UTF-8 as the system's wide characters; empty when the input is empty or
// not UTF-8.
std::vector<wchar_t> wide_of(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // One unit per byte is enough: a 3-byte kana needs one unit, a 4-byte emoji two.
    std::vector<wchar_t> wide(utf8.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), size);
    wide.resize(wide_size > 0 ? static_cast<std::size_t>(wide_size) : 0);
    return wide;
}

} // namespace

std::string to_shift_jis(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const std::vector<wchar_t> wide = wide_of(utf8);
    std::string result(utf8.size() * 2, '\0');
    // Becomes TRUE when a character has no exact match and the default character replaces it;
    // WC_NO_BEST_FIT_CHARS keeps lookalikes from passing unnoticed.
    BOOL lossy = FALSE;
    const int result_size =
        !wide.empty() ? WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(),
                                            static_cast<int>(wide.size()), result.data(),
                                            static_cast<int>(result.size()), nullptr, &lossy)
                      : 0;
    if (result_size <= 0 || lossy)
        return "<not convertible>";
    result.resize(static_cast<std::size_t>(result_size));
    return result;
}

std::u16string to_utf16(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The input has bytes here, so an empty result means invalid UTF-8.
    const std::vector<wchar_t> wide = wide_of(utf8);
    if (wide.empty())
        return u"<not convertible>";
    return std::u16string(wide.begin(), wide.end());
}
