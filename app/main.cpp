#include <cstdio>

#include "app/command_line.hpp"
#include "console/console.hpp"
#include "story/story.hpp"

namespace {

// The options answer before the console starts: nothing here opens the
// terminal, changes its mode or asks it anything. A failed write fails the
// run, as in every GNU program, so that "--help > /dev/full" is no success.
int print(std::FILE* stream, std::string_view text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The arguments after the program's name.
    const std::span<const char* const> arguments =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    const CommandLine command = read_command_line(arguments);
    switch (command.action) {
    case CommandLine::help: return print(stdout, help_text());
    case CommandLine::version: return print(stdout, version_text());
    case CommandLine::wrong_argument: {
        char line[256];
        print(stderr, std::string_view(line, wrong_argument_line(command.argument, line)));
        return usage_error_status;
    }
    case CommandLine::play: break;
    }
    console_start();
    play_story();
    console_finish();
    return 0;
}
