// What the command line asks for: the story, or one of the two options every
// GNU program answers, or nothing this program knows.
//
// Plain functions over the arguments and texts; app/main.cpp does the writing,
// before the console is started, so that neither option touches the terminal.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

struct CommandLine {
    enum Action { play, help, version, wrong_argument } action = play;
    // For wrong_argument: the first argument that is no option of ours.
    std::string_view argument;
};

// Reads the arguments after the program's name. In order, as getopt_long
// would: --help or --version ends the reading, an unknown option ("-x",
// "--xyz") is wrong at once, "--" ends the options, and an argument that is
// no option is wrong only when neither option came.
CommandLine read_command_line(std::span<const char* const> arguments);

// What --help and --version print, whole.
std::string_view help_text();
std::string_view version_text();

// The one line for a wrong argument, with a pointer to --help, in `into`;
// its length. The argument is shown with its control characters as "?" and
// cut short to fit, so that whatever was typed cannot command the terminal.
std::size_t wrong_argument_line(std::string_view argument, std::span<char> into);

// The status for a command line this program does not understand, as GNU
// programs give it.
inline constexpr int usage_error_status = 2;
