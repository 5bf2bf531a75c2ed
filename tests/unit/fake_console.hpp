// The console as the story tests see it: show_text and wait_key are recorded
// in one transcript; read_choice is the real number reader over scripted
// standard input.
#pragma once

#include <string>
#include <vector>

namespace fake_console {

// Starts a run with this much standard input and an empty transcript.
void reset(const std::string& standard_input);

// One entry per call: the name of a shown text, "<key>" for a pause, "<read>"
// for a number entry.
const std::vector<std::string>& transcript();

} // namespace fake_console
