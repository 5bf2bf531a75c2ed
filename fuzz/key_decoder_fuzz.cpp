// Runs arbitrary terminal bytes through the key decoder the way a pause does,
// one byte at a time, and checks that decoding always ends, that every key
// takes at least one byte, and that every code is one wait_key may return.
//
// Input layout: byte 0 picks the terminal's encoding; the rest is what the
// terminal sends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "console/key_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Encoding encodings[] = {Encoding::utf8, Encoding::shift_jis, Encoding::euc_jp};
    const Encoding encoding = encodings[data[0] % 3];
    std::vector<unsigned char> stream(data + 1, data + size);

    std::size_t position = 0;
    std::size_t steps = 0;
    while (position < stream.size()) {
        if (++steps > stream.size())
            std::abort(); // some key consumed nothing
        std::size_t count = 1;
        DecodedKey decoded;
        for (;;) {
            const std::span<const unsigned char> bytes(stream.data() + position, count);
            const bool more_may_follow = count < max_key_sequence;
            decoded = decode_terminal_key(bytes, more_may_follow, encoding);
            if (decoded.status != DecodedKey::need_more)
                break;
            if (!more_may_follow)
                std::abort(); // asked for more than a key may take
            if (position + count == stream.size()) {
                decoded = decode_terminal_key(bytes, false, encoding);
                if (decoded.status == DecodedKey::need_more)
                    std::abort();
                break;
            }
            ++count;
        }
        if (decoded.consumed < 1 || decoded.consumed > count)
            std::abort();
        position += decoded.consumed;
        if (decoded.status != DecodedKey::key)
            continue;
        const KeyOutcome outcome = resolve_key_press(decoded.press);
        if (!outcome.ends_pause)
            continue;
        if (outcome.result < -128 || outcome.result > 255)
            std::abort();
        if (outcome.held_back != nothing_held_back &&
            (outcome.held_back < 0 || outcome.held_back > 255 || outcome.result != 0))
            std::abort();
    }
    return 0;
}
