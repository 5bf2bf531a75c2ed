/*
 * Sorts the program's arguments into one action and supplies the text for each answer, without
 * writing anything itself. The reader returns a view into the caller's argument strings, which the
 * caller passes on to the line builder. That builder fills the caller's buffer piece by piece,
 * each step starting where the last one ended.
 */
#include "app/command_line.hpp"

#include <algorithm>

#include "story/contact_address.hpp"

namespace {

constexpr std::string_view program_name = "strange-creature";

// The texts the GNU coding standards ask for. The version comes from the
// build, which has it from the project: the changelog and the metadata state
// the same one.
constexpr char help[] =
    "Usage: strange-creature [OPTION]\n"
    "A very short interactive story in Japanese, played in a text terminal.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "With no option, the story starts. See man 6 strange-creature for how to play.\n"
    "\n"
    "Report bugs to: " STORY_CONTACT_ADDRESS "\n";

constexpr char version[] = "strange-creature " STRANGE_CREATURE_VERSION "\n"
                           "Copyright (C) 2026 The strange-creature authors\n"
                           "License MIT: <https://spdx.org/licenses/MIT.html>\n"
                           "This is free software: you are free to change and redistribute it.\n"
                           "There is NO WARRANTY, to the extent permitted by law.\n";

// Longest part of a wrong argument that is shown: enough to recognise it.
constexpr std::size_t shown_argument_length = 64;

// Copies what fits and silently drops the rest, so a full buffer gives n = 0 and an unchanged
// position. Starting at 0 and passing each result back in keeps `at` within the buffer.
std::size_t put(std::span<char> into, std::size_t at, std::string_view text)
{
    const std::size_t n = std::min(text.size(), into.size() - std::min(at, into.size()));
    std::copy_n(text.begin(), n, into.begin() + static_cast<std::ptrdiff_t>(at));
    return at + n;
}

} // namespace

CommandLine read_command_line(std::span<const char* const> arguments)
{
    std::string_view first_operand;
    bool options_ended = false;
    for (const char* argument_bytes : arguments) {
        const std::string_view argument = argument_bytes != nullptr ? argument_bytes : "";
        // Only the first "--" is swallowed; after it, even "--help" or another "--" counts as an
        // operand.
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // "-" alone is, by custom, an operand (standard input), not an option.
        const bool is_option = !options_ended && argument.size() > 1 && argument[0] == '-';
        if (!is_option) {
            // A null data pointer means no operand yet. Testing for emptiness instead would let an
            // empty argument pass as none and start the story.
            if (first_operand.data() == nullptr)
                first_operand = argument;
            // Reading goes on, so "foo --help" still gives the help and "foo -x" reports "-x".
            continue;
        }
        if (argument == "--help")
            return {CommandLine::help, {}};
        if (argument == "--version")
            return {CommandLine::version, {}};
        return {CommandLine::wrong_argument, argument};
    }
    if (first_operand.data() != nullptr)
        return {CommandLine::wrong_argument, first_operand};
    return {};
}

std::string_view help_text()
{
    // Leaves out the terminating NUL, which would otherwise be written with the text.
    return {help, sizeof help - 1};
}

std::string_view version_text()
{
    return {version, sizeof version - 1};
}

std::size_t wrong_argument_line(std::string_view argument, std::span<char> into)
{
    const bool is_option = argument.size() > 1 && argument[0] == '-';
    std::size_t at = put(into, 0, program_name);
    at = put(into, at, is_option ? ": unrecognized option '" : ": unexpected argument '");
    // Counts bytes: 64 are shown whole, 65 become 64 and "...". The longest line is thus 160
    // bytes.
    const std::size_t shown = std::min(argument.size(), shown_argument_length);
    for (std::size_t i = 0; i < shown; ++i) {
        // Where char is signed, bytes from 0x80 up would compare below 0x20 and turn Japanese text
        // into "?".
        const auto byte = static_cast<unsigned char>(argument[i]);
        const char safe = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
        at = put(into, at, std::string_view(&safe, 1));
    }
    if (shown < argument.size())
        at = put(into, at, "...");
    at = put(into, at, "'; try '");
    at = put(into, at, program_name);
    at = put(into, at, " --help' for more information\n");
    return at;
}
