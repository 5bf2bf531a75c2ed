// What the command line asks for, and the line a wrong argument gets.

#include "app/command_line.hpp"

#include "story/contact_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine read(std::vector<const char*> arguments)
{
    return read_command_line(arguments);
}

struct Case {
    std::vector<const char*> arguments;
    CommandLine::Action action;
    const char* wrong; // the argument named as wrong, if any
};

TEST(CommandLine, ArgumentsAreReadInOrderAsGetoptLongReadsThem)
{
    const Case cases[] = {
        {{}, CommandLine::play, ""},
        {{"--"}, CommandLine::play, ""},
        {{"--help"}, CommandLine::help, ""},
        {{"--version"}, CommandLine::version, ""},
        // The first of the two wins; what follows it is never looked at.
        {{"--help", "--version"}, CommandLine::help, ""},
        {{"--version", "--help"}, CommandLine::version, ""},
        {{"--version", "--bogus"}, CommandLine::version, ""},
        // An unknown option is wrong where it stands.
        {{"--bogus", "--help"}, CommandLine::wrong_argument, "--bogus"},
        {{"-h"}, CommandLine::wrong_argument, "-h"},
        {{"-V"}, CommandLine::wrong_argument, "-V"},
        {{"--hel"}, CommandLine::wrong_argument, "--hel"},
        {{"--help=1"}, CommandLine::wrong_argument, "--help=1"},
        {{"--Help"}, CommandLine::wrong_argument, "--Help"},
        {{"---help"}, CommandLine::wrong_argument, "---help"},
        // An operand is wrong unless an option comes to answer, after it too.
        {{"story"}, CommandLine::wrong_argument, "story"},
        {{"-"}, CommandLine::wrong_argument, "-"},
        {{""}, CommandLine::wrong_argument, ""},
        {{"a", "b"}, CommandLine::wrong_argument, "a"},
        {{"story", "--help"}, CommandLine::help, ""},
        {{"story", "--bogus"}, CommandLine::wrong_argument, "--bogus"},
        // After "--" everything is an operand, options' names included.
        {{"--", "--help"}, CommandLine::wrong_argument, "--help"},
        {{"--", "--"}, CommandLine::wrong_argument, "--"},
    };
    for (const Case& c : cases) {
        std::string listed;
        for (const char* argument : c.arguments)
            listed += std::string(" '") + argument + "'";
        const CommandLine got = read(c.arguments);
        EXPECT_EQ(got.action, c.action) << listed;
        if (c.action == CommandLine::wrong_argument) {
            EXPECT_EQ(got.argument, c.wrong) << listed;
            // The very argument, not a copy that could outlive it or differ.
            EXPECT_NE(got.argument.data(), nullptr) << listed;
        }
    }
}

std::string wrong_line(std::string_view argument, std::size_t room = 256)
{
    std::string line(room, '\0');
    line.resize(wrong_argument_line(argument, line));
    return line;
}

TEST(CommandLine, AWrongArgumentGetsOneLineThatPointsToHelp)
{
    EXPECT_EQ(wrong_line("--bogus"), "strange-creature: unrecognized option '--bogus'; "
                                     "try 'strange-creature --help' for more information\n");
    EXPECT_EQ(wrong_line("story"), "strange-creature: unexpected argument 'story'; "
                                   "try 'strange-creature --help' for more information\n");
    EXPECT_EQ(wrong_line("-"), "strange-creature: unexpected argument '-'; "
                               "try 'strange-creature --help' for more information\n");
}

TEST(CommandLine, AWrongArgumentCannotCommandTheTerminal)
{
    // An escape sequence, a bell, a line feed and DEL in the argument: the
    // line shows them as "?" and stays one line.
    const std::string line = wrong_line("--x\x1b]0;title\a\n\x7f"
                                        "\xe5\xa4\x89");
    EXPECT_EQ(line, "strange-creature: unrecognized option '--x?]0;title???\xe5\xa4\x89'; "
                    "try 'strange-creature --help' for more information\n");

    // However long the argument, the line ends as a line does.
    const std::string long_argument(5000, 'x');
    const std::string cut = wrong_line(long_argument);
    EXPECT_EQ(cut, "strange-creature: unexpected argument '" + std::string(64, 'x') +
                       "...'; try 'strange-creature --help' for more information\n");
    // And a buffer too small holds as much as fits, never more.
    EXPECT_EQ(wrong_line(long_argument, 10), "strange-cr");
}

TEST(CommandLine, HelpAndVersionSayWhatTheGnuStandardsAsk)
{
    const std::string_view help = help_text();
    EXPECT_TRUE(help.starts_with("Usage: strange-creature [OPTION]\n"));
    EXPECT_NE(help.find("\n      --help "), std::string_view::npos);
    EXPECT_NE(help.find("\n      --version "), std::string_view::npos);
    // The build's contact address, the one the story's opening names.
    EXPECT_TRUE(help.ends_with("\n\nReport bugs to: " STORY_CONTACT_ADDRESS "\n")) << help;

    const std::string_view version = version_text();
    // The name and the version; which version, the end-to-end test checks
    // against the changelog.
    const std::string_view first_line = version.substr(0, version.find('\n'));
    ASSERT_TRUE(first_line.starts_with("strange-creature "));
    const std::string_view number = first_line.substr(17);
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789."), std::string_view::npos) << first_line;
    EXPECT_NE(version.find("\nCopyright (C) 2026 The strange-creature authors\n"),
              std::string_view::npos);
    EXPECT_NE(version.find("\nLicense MIT"), std::string_view::npos);
    // Both end their last line; neither holds a control character but the
    // line feeds.
    for (const std::string_view text : {help, version}) {
        EXPECT_TRUE(text.ends_with('\n'));
        for (const char c : text)
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    }
}

} // namespace
