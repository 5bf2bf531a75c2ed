// The console's own conversation loop with a scripted terminal as its
// platform, for the unit tests that play a terminal: `Terminal` keeps the
// report switches (switch_on, switch_off), takes the bytes sent (send), does
// what is asked (perform) and counts the requests (steps); one that has an
// `owed` member keeps there what the conversation says is owed.
#pragma once

#include "console/terminal_conversation.hpp"

#include <gtest/gtest.h>

#include <span>

template <class Terminal>
TerminalRequest converse_scripted(Terminal& terminal, TerminalRequest request, int most_steps)
{
    // A conversation that never finishes is cut off: the terminal is gone.
    // The limit travels with the terminal, since the table's functions take
    // no state of their own.
    terminal.most_steps = most_steps;
    const TerminalPlatform platform{
        &terminal,
        [](void* t, std::span<const char> on, std::span<const char> off) {
            static_cast<Terminal*>(t)->switch_on.assign(on.begin(), on.end());
            static_cast<Terminal*>(t)->switch_off.assign(off.begin(), off.end());
        },
        [](void* t, const OwedAnswers& owed) {
            if constexpr (requires { static_cast<Terminal*>(t)->owed = owed; })
                static_cast<Terminal*>(t)->owed = owed;
        },
        [](void* t, std::span<const unsigned char> bytes) {
            static_cast<Terminal*>(t)->send(bytes);
        },
        [](void* t, const TerminalRequest& r) {
            auto& scripted = *static_cast<Terminal*>(t);
            if (++scripted.steps > scripted.most_steps) {
                ADD_FAILURE() << "the conversation never finished";
                return TerminalOutcome{TerminalOutcome::failed};
            }
            return scripted.perform(r);
        },
    };
    return converse(terminal.conversation, request, platform);
}
