#include "console/text_input.hpp"

namespace {

constexpr unsigned char end_of_file_mark = 0x1A;

// Cuts the read at a Ctrl+Z, which ends the device for good. Returns the
// bytes before it.
std::size_t cut_at_end_mark(TextModeReader& text, std::span<unsigned char> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == end_of_file_mark) {
            text.ended = true;
            return i;
        }
    }
    return bytes.size();
}

// The byte that stands in for a carriage return that ended a read: the next
// one of the device that is not itself a carriage return. Returns false when
// there is none (a Ctrl+Z, the end of the device, a failed read); the reader
// then remembers why, so the device is not read again.
bool completing_byte(TextModeReader& text, unsigned char& next)
{
    for (;;) {
        const std::ptrdiff_t got = text.device(text.device_context, std::span(&next, 1));
        if (got < 0)
            text.failed = true;
        else if (got == 0 || next == end_of_file_mark)
            text.ended = true;
        else if (next != '\r')
            return true;
        if (text.failed || text.ended)
            return false;
    }
}

} // namespace

std::ptrdiff_t read_text_mode(void* reader, std::span<unsigned char> into)
{
    auto& text = *static_cast<TextModeReader*>(reader);
    for (;;) {
        if (text.failed)
            return -1;
        if (text.ended || into.empty())
            return 0;
        const std::ptrdiff_t got = text.device(text.device_context, into);
        if (got <= 0)
            return got;

        const std::size_t size = cut_at_end_mark(text, into.first(static_cast<std::size_t>(got)));
        // After a Ctrl+Z nothing more is read, not even to complete a
        // carriage return: it is simply dropped like the others.
        const bool completes_carriage_return = !text.ended && size > 0 && into[size - 1] == '\r';

        std::size_t kept = 0;
        for (std::size_t i = 0; i < size; ++i)
            if (into[i] != '\r')
                into[kept++] = into[i];

        // At least one carriage return was dropped, so the byte fits.
        unsigned char next = 0;
        if (completes_carriage_return && completing_byte(text, next))
            into[kept++] = next;

        if (kept > 0)
            return static_cast<std::ptrdiff_t>(kept);
        // Nothing but carriage returns: read on, or report what stopped us.
    }
}
