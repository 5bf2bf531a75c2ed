#include "../shift_jis.hpp"

#include <iconv.h>

namespace {

// UTF-8 into `to` through iconv; false when a character has no place there.
// `room` is how many output bytes one input byte may need.
bool convert(const char* to, std::string_view utf8, std::size_t room, std::string& bytes)
{
    iconv_t converter = iconv_open(to, "UTF-8");
    bytes.assign(utf8.size() * room, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* out = bytes.data();
    std::size_t out_left = bytes.size();
    const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    bytes.resize(bytes.size() - out_left);
    return status != static_cast<std::size_t>(-1);
}

} // namespace

std::string to_shift_jis(std::string_view utf8)
{
    std::string result;
    if (!convert("CP932", utf8, 2, result))
        return "<not convertible>";
    return result;
}

std::u16string to_utf16(std::string_view utf8)
{
    std::string bytes;
    if (!convert("UTF-16LE", utf8, 4, bytes))
        return u"<not convertible>";
    std::u16string result(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return result;
}
