/*
 * Runs the story once, between opening and closing the console.
 */
#include "console/console.hpp"
#include "story/story.hpp"

int main()
{
    console_start();
    play_story();
    console_finish();
    return 0;
}
