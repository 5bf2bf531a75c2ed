/*
 * Supplies bytes one at a time from a block buffer and parses signed decimal numbers out of them.
 * A pushed-back byte is served first, then the buffer, and the device is read only when both are
 * used up. A byte read past the number's end goes back to the stream for the next read.
 */
#include "console/input_stream.hpp"

#include <cstdint>
#include <limits>

int next_byte(InputStream& in)
{
    if (in.pushed_back != no_byte) {
        const int byte = in.pushed_back;
        in.pushed_back = no_byte;
        return byte;
    }
    if (in.position == in.count) {
        if (in.at_end || in.failed || in.read == nullptr)
            return no_byte;
        const std::ptrdiff_t got = in.read(in.context, in.buffer);
        if (got < 0) {
            in.failed = true;
            return no_byte;
        }
        if (got == 0) {
            in.at_end = true;
            return no_byte;
        }
        in.position = 0;
        in.count = static_cast<std::size_t>(got);
    }
    return in.buffer[in.position++];
}

void push_back(InputStream& in, int byte)
{
    // Overwrites a byte already waiting, so read between two calls.
    in.pushed_back = byte;
}

namespace {

// Only ASCII white space counts; bytes of 128 and up are never skipped.
bool is_white_space(int byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

bool is_digit(int byte)
{
    return byte >= '0' && byte <= '9';
}

} // namespace

int read_number(InputStream& in, Choice& choice)
{
    int byte = next_byte(in);
    while (byte != no_byte && is_white_space(byte))
        byte = next_byte(in);
    if (byte == no_byte)
        return -1;

    bool negative = false;
    std::size_t taken = 0;
    if (byte == '+' || byte == '-') {
        negative = byte == '-';
        ++taken;
        byte = next_byte(in);
        if (byte == no_byte)
            return -1;
    }
    if (!is_digit(byte)) {
        // The sign is not put back: "-x" leaves only x.
        push_back(in, byte);
        return 0;
    }

    // The value wraps modulo 2^64 on addition; only the multiplication is
    // checked, and a digit that would overflow it saturates the value.
    constexpr std::uint64_t multiply_limit = std::numeric_limits<std::uint64_t>::max() / 10;
    std::uint64_t value = 0;
    bool saturated = false;
    for (;;) {
        if (value > multiply_limit) {
            saturated = true;
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(byte - '0');
        ++taken;
        byte = next_byte(in);
        if (byte == no_byte)
            break;
        // The sign and leading zeros count towards the length.
        if (taken == max_number_length || !is_digit(byte)) {
            push_back(in, byte);
            break;
        }
    }

    if (saturated) {
        value = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::uint64_t>::max() >> 1;
    } else if (negative) {
        // Two's complement negation: 5 becomes 2^64 - 5, whose low 32 bits are -5.
        value = ~value + 1;
    }
    // Keeps the low 32 bits: 4294967297 is stored as 1, and a saturated value as -1, or 0 with a
    // minus sign.
    choice = static_cast<Choice>(static_cast<std::uint32_t>(value));
    return 1;
}
