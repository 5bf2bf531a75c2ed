// Feeds arbitrary bytes, split into arbitrary reads, to the number reader and
// checks every entry against a model of the number rules written separately
// here: same outcome, same value, and the same bytes left in the stream.
//
// Input layout: byte 0 picks how reads are split and whether the device ends
// in a failure; the rest is what standard input holds.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "console/input_stream.hpp"

namespace {

struct SplitDevice {
    std::string_view data;
    std::size_t offset = 0;
    unsigned split_seed = 0;
    bool fails_at_end = false;

    static std::ptrdiff_t read(void* context, std::span<unsigned char> into)
    {
        auto& device = *static_cast<SplitDevice*>(context);
        if (device.offset == device.data.size())
            return device.fails_at_end ? -1 : 0;
        // Read sizes from 1 to 16 bytes, varying from read to read.
        device.split_seed = device.split_seed * 1103515245u + 12345u;
        std::size_t size = 1 + (device.split_seed >> 16) % 16;
        size = std::min({size, into.size(), device.data.size() - device.offset});
        for (std::size_t i = 0; i < size; ++i)
            into[i] = static_cast<unsigned char>(device.data[device.offset + i]);
        device.offset += size;
        return static_cast<std::ptrdiff_t>(size);
    }
};

// The model reads the whole input as one string and keeps only a position:
// a byte "pushed back" is simply a byte not yet passed.
struct ModelResult {
    int outcome;
    std::int32_t value;
};

bool model_space(unsigned char c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

ModelResult model_entry(std::string_view s, std::size_t& pos, std::int32_t previous)
{
    while (pos < s.size() && model_space(static_cast<unsigned char>(s[pos])))
        ++pos;
    if (pos == s.size())
        return {-1, previous};
    bool minus = false;
    std::size_t taken = 0;
    if (s[pos] == '+' || s[pos] == '-') {
        minus = s[pos] == '-';
        ++pos;
        ++taken;
        if (pos == s.size())
            return {-1, previous};
    }
    if (s[pos] < '0' || s[pos] > '9')
        return {0, previous};

    // 128-bit arithmetic, reduced to 64 bits after each step.
    const unsigned __int128 two_to_64 = static_cast<unsigned __int128>(1) << 64;
    unsigned __int128 value = 0;
    bool saturated = false;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && taken < 32767) {
        if (value * 10 >= two_to_64) {
            saturated = true;
            ++pos;
            break;
        }
        value = (value * 10 + static_cast<unsigned>(s[pos] - '0')) % two_to_64;
        ++pos;
        ++taken;
    }
    std::int64_t as_signed;
    if (saturated)
        as_signed = minus ? INT64_MIN : INT64_MAX;
    else
        as_signed = static_cast<std::int64_t>(
            static_cast<std::uint64_t>(minus ? (two_to_64 - value) % two_to_64 : value));
    return {1, static_cast<std::int32_t>(static_cast<std::uint32_t>(
                   static_cast<std::uint64_t>(as_signed) & 0xFFFFFFFFu))};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    SplitDevice device{input, 0, data[0], (data[0] & 0x80) != 0};
    InputStream in{SplitDevice::read, &device};

    std::size_t model_position = 0;
    Choice choice = 12345;
    for (int entry = 0; entry < 8; ++entry) {
        const Choice before = choice;
        const int outcome = read_number(in, choice);
        const ModelResult expected = model_entry(input, model_position, before);
        if (outcome != expected.outcome || choice != expected.value)
            std::abort();
        if (outcome != 1 && choice != before)
            std::abort();
        if (outcome == -1)
            break;
    }
    // What is left must be what the model has not passed yet.
    std::size_t rest = model_position;
    for (int byte = next_byte(in); byte != no_byte; byte = next_byte(in)) {
        if (rest == input.size() || static_cast<unsigned char>(input[rest]) != byte)
            std::abort();
        ++rest;
    }
    if (rest != input.size())
        std::abort();
    return 0;
}
