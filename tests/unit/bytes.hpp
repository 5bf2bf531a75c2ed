// Test strings as the bytes a terminal or a device hands over.
#pragma once

#include <span>
#include <string_view>

inline std::span<const unsigned char> as_bytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}
