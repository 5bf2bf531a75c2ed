// Turns the bytes a terminal sends for one key into a KeyPress: plain
// characters (one key however many bytes the character takes), Esc followed
// by a character or by a whole key sequence (that key with Alt), and the CSI
// and SS3 sequences that terminals send for cursor, editing and function
// keys, in the forms of xterm, rxvt, VTE, the Linux console and their kin.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "console/encoding.hpp"
#include "console/keys.hpp"

struct DecodedKey {
    enum Status {
        need_more, // the bytes so far start a longer key: read on
        key,       // `press` is a key; `consumed` bytes were its own
        skip,      // `consumed` bytes were a sequence no key stands for
    };
    Status status = need_more;
    std::size_t consumed = 0;
    KeyPress press{};
};

// The longest sequence worth waiting for; anything longer is skipped.
inline constexpr std::size_t max_key_sequence = 32;
// The same for the answers a terminal gives to a question ("Esc [ ?" or
// "Esc [ >" and parameters), which no key sends and some terminals make long:
// xterm lists its features in its device attributes.
inline constexpr std::size_t max_answer_length = 128;

// How "Esc [ 25 ~" to "Esc [ 34 ~" (F13 to F20 in the vt220 numbering) are
// meant. Terminals that lack those keys send them for Shift with F1 to F10,
// but not all from the same key on.
enum class ShiftedFunctionKeys {
    f13_to_f20,      // real F13 to F20: no key of ours (xterm and most others)
    shift_f3_to_f10, // Shift+F1 is F11, so F13 is Shift+F3 (rxvt, PuTTY)
    shift_f1_to_f8,  // Shift+F1 is F13 (the Linux console's usual keymaps)
};

// What a decoder needs to know about the terminal beyond its bytes.
struct TerminalKeys {
    Encoding encoding = Encoding::utf8;
    // The byte the Backspace key sends: the terminal's erase character,
    // DEL in most terminals and ^H in some.
    unsigned char erase = 0x7F;
    ShiftedFunctionKeys shifted_function_keys = ShiftedFunctionKeys::f13_to_f20;
};

// Whether `text` begins with `prefix`. std::string_view::starts_with is built
// on substr, which can throw: unoptimised it would bring the C++ runtime
// library into a program that otherwise needs only the C library.
constexpr bool begins_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::string_view(text.data(), prefix.size()) == prefix;
}

// How many of the `available` bytes a decoded key takes: at least one, so
// that reading always moves on, and no more than there are.
constexpr std::size_t key_length(const DecodedKey& decoded, std::size_t available)
{
    const std::size_t length = decoded.consumed < available ? decoded.consumed : available;
    return length > 0 ? length : 1;
}

// The reading of F13 to F20 for a terminal type (the TERM variable).
ShiftedFunctionKeys shifted_function_keys_for(std::string_view term);

// The erase character as the Backspace key's byte: only ^H and DEL are bytes
// that key sends; anything else (an erase set to '#', or none) leaves DEL.
unsigned char backspace_byte_for_erase(unsigned char erase);

// Decodes the first key in `bytes` (at least one byte). When `more_may_follow`
// is false, no further bytes are coming soon, so a prefix is taken for what it
// is (a lone Esc is the Esc key) and need_more is never returned.
DecodedKey decode_terminal_key(std::span<const unsigned char> bytes, bool more_may_follow,
                               const TerminalKeys& terminal);

// The same for a terminal of the usual kind in the given encoding.
DecodedKey decode_terminal_key(std::span<const unsigned char> bytes, bool more_may_follow,
                               Encoding encoding);
