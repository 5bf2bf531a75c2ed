#include "console/text_input.hpp"

namespace {

constexpr unsigned char end_of_file_mark = 0x1A;

} // namespace

std::ptrdiff_t read_text_mode(void* reader, std::span<unsigned char> into)
{
    auto& text = *static_cast<TextModeReader*>(reader);
    for (;;) {
        if (text.ended || into.empty())
            return 0;
        const std::ptrdiff_t got = text.device(text.device_context, into);
        if (got <= 0)
            return got;

        std::size_t size = static_cast<std::size_t>(got);
        for (std::size_t i = 0; i < size; ++i) {
            if (into[i] == end_of_file_mark) {
                size = i;
                text.ended = true;
                break;
            }
        }
        const bool ends_with_carriage_return = size > 0 && into[size - 1] == '\r';

        std::size_t kept = 0;
        for (std::size_t i = 0; i < size; ++i)
            if (into[i] != '\r')
                into[kept++] = into[i];

        // At least one carriage return was dropped, so the byte fits.
        while (ends_with_carriage_return) {
            unsigned char next = 0;
            if (text.device(text.device_context, std::span<unsigned char>(&next, 1)) <= 0)
                break; // the next read meets the end or the failure again
            if (next == end_of_file_mark) {
                text.ended = true;
                break;
            }
            if (next != '\r') {
                into[kept++] = next;
                break;
            }
        }

        if (kept > 0)
            return static_cast<std::ptrdiff_t>(kept);
        // Only carriage returns: read on.
    }
}
