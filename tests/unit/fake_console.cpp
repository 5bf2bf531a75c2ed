/*
 * Stands in for the console functions the story calls, so a whole run finishes without a terminal.
 * Each call appends to one shared list in call order, and number entries go through the real
 * reader over a scripted device.
 */
#include "fake_console.hpp"

#include "console/console.hpp"
#include "console/input_stream.hpp"
#include "fake_device.hpp"
#include "story/texts.hpp"

namespace {

FakeDevice device;
InputStream input;
std::vector<std::string> calls;

const char* name_of(Text text)
{
    struct Named {
        Text text;
        const char* name;
    };
    const Named texts[] = {
        {TEXT_OPENING, "OPENING"},
        {TEXT_ENCOUNTER, "ENCOUNTER"},
        {TEXT_FIRST_MENU, "FIRST_MENU"},
        {TEXT_KEEP, "KEEP"},
        {TEXT_FOOD_MENU, "FOOD_MENU"},
        {TEXT_ATE_WELL, "ATE_WELL"},
        {TEXT_CLEAR, "CLEAR"},
        {TEXT_YUCK, "YUCK"},
        {TEXT_DISPOSAL_PROMPT, "DISPOSAL_PROMPT"},
        {TEXT_DISPOSAL_MENU, "DISPOSAL_MENU"},
        {TEXT_BURN, "BURN"},
        {TEXT_WRAP, "WRAP"},
        {TEXT_CREATURE_GONE, "CREATURE_GONE"},
        {TEXT_THE_END, "THE_END"},
    };
    for (const Named& named : texts)
        if (named.text == text)
            return named.name;
    // Reached when a text has no row above, so it shows up in the transcript.
    return "<unknown text>";
}

} // namespace

namespace fake_console {

void reset(const std::string& standard_input)
{
    // The stream keeps a pointer to this device. Replacing both also drops any pushed-back byte or
    // end-of-input state from the previous run.
    device = FakeDevice{{standard_input}};
    input = InputStream{FakeDevice::read, &device};
    calls.clear();
}

const std::vector<std::string>& transcript()
{
    return calls;
}

} // namespace fake_console

void console_start() {}
void console_finish() {}

void show_text(Text text)
{
    calls.emplace_back(name_of(text));
}

int wait_key()
{
    calls.emplace_back("<key>");
    return -1;
}

int read_choice(Choice& choice)
{
    // Recorded before reading, so an entry that yields no number is listed too.
    calls.emplace_back("<read>");
    return read_number(input, choice);
}
