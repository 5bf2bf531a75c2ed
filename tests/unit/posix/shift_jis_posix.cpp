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
