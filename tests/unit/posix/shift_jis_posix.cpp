#include "../shift_jis.hpp"

#include <iconv.h>

std::string to_shift_jis(std::string_view utf8)
{
    iconv_t converter = iconv_open("CP932", "UTF-8");
    std::string result(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out = result.data();
    std::size_t out_left = result.size();
    const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (status == static_cast<std::size_t>(-1))
        return "<not convertible>";
    result.resize(result.size() - out_left);
    return result;
}

std::u16string to_utf16(std::string_view utf8)
{
    iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    std::string bytes(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out = bytes.data();
    std::size_t out_left = bytes.size();
    const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (status == static_cast<std::size_t>(-1))
        return u"<not convertible>";
    std::u16string result((bytes.size() - out_left) / 2, u'\0');
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return result;
}
