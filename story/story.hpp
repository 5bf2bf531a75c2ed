#pragma once

// Runs the story once, from the opening notice to one of its endings.
void play_story();

// The closing shared by the three endings in which the creature dies.
int creature_gone_ending();
