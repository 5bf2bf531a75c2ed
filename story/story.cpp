#include "story/story.hpp"

#include "console/console.hpp"
#include "story/texts.hpp"

int creature_gone_ending()
{
    show_text(TEXT_CREATURE_GONE);
    wait_key();
    show_text(TEXT_THE_END);
    wait_key();
    return 0;
}

void play_story()
{
    // An entry without a number leaves an answer as it was, so these start
    // values decide where such an entry leads: into the disposal branch, and
    // from there to the paper.
    Choice first_choice = 1;
    Choice second_choice = 256;

    show_text(TEXT_OPENING);
    wait_key();

    show_text(TEXT_ENCOUNTER);
    show_text(TEXT_FIRST_MENU);
    read_choice(first_choice);

    if (first_choice == 2) {
        show_text(TEXT_KEEP);
        show_text(TEXT_FOOD_MENU);
        read_choice(second_choice);
        if (second_choice == 1) {
            show_text(TEXT_ATE_WELL);
            show_text(TEXT_CLEAR);
            wait_key();
        } else {
            show_text(TEXT_YUCK);
            creature_gone_ending();
        }
    } else if (first_choice == 1) {
        show_text(TEXT_DISPOSAL_PROMPT);
        show_text(TEXT_DISPOSAL_MENU);
        read_choice(second_choice);
        if (second_choice == 1)
            show_text(TEXT_BURN);
        else
            show_text(TEXT_WRAP);
        creature_gone_ending();
    }
}
