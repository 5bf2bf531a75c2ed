// Every word the player reads.
//
// The texts are kept here as UTF-8 so that they can be read and edited as
// Japanese text. The program's canonical form is Shift_JIS: the console layer
// converts to it (or to the terminal's own encoding) as it writes. The tests
// hold every text to its Shift_JIS length, line feeds and bells, so an edit
// that changes a byte of the Shift_JIS form is caught.
//
// \n ends a line; \a rings the terminal bell where it stands. The empty lines
// and the bells are part of the presentation, not decoration.
#pragma once

#include "console/console.hpp"
// STORY_CONTACT_ADDRESS, where players send their comments: a setting of the
// build's, checked there to be a plain mailbox.
#include "story/contact_address.hpp"

// clang-format off
inline constexpr Text TEXT_OPENING =
    // Author note: two lines and an empty one.
    "これは、ゲームの最中に出てきた変な生物のお話です。\n"
    "キーを押すと先へ進み、番号を入れると答えになります。\n"
    "\n"
    // Request for comments.
    "いけんがありましたら、" STORY_CONTACT_ADDRESS "までメールを\n"
    "お願いします。\n"
    "\n"
    "始めるには、何かキーを押してください。\n"
    "\n"
    "このプログラムはノンフィクションです。\n"
    "\n\n\n";

inline constexpr Text TEXT_ENCOUNTER =
    "ある日\n"
    "ゲームをしていたら変な生物が出てきた。\n"
    "\n\n\n"
    "($$)\n"
    "($$)\n"
    " // ←こんなの\a\n";

// The space after the first コマンド and the single empty line between the
// options are deliberate: this menu is laid out unlike the food menu.
inline constexpr Text TEXT_FIRST_MENU =
    "何だこれは？\n"
    "\n\n"
    "コマンド \n"
    "\n\n"
    "1・・・捨てる\n"
    "\n"
    "2・・・飼う\n"
    "\n\n";

inline constexpr Text TEXT_KEEP =
    "きもいけど、かわいがってくださいね！！\a\a\a\a\a\n"
    "\n\n";

inline constexpr Text TEXT_FOOD_MENU =
    "では、えさは何を？・・・\n"
    "\n\n"
    "コマンド\n"
    "\n\n"
    "1・・・／■＼\n"
    "\n\n"
    "2・・・金魚のえさ\n"
    "\n\n";

inline constexpr Text TEXT_ATE_WELL =
    "とてもよく食べました。\n";

inline constexpr Text TEXT_CLEAR =
    "あなたは\n"
    "これからずっと／■＼を食べさせることにしました。\n"
    "\n"
    "そして永遠に暮らしましたとさ。\n"
    "\n"
    "めでたし、めでたし。\n"
    "\n"
    "クリアーー！！\n"
    "\n\n"
    "もし、このプログラムで気分が悪くなった場合は\n"
    "おちかくの病院までどうぞ。\a\a\n"
    "\n";

inline constexpr Text TEXT_YUCK =
    "うわっ、まじい・・・\n"
    "\a\a";

inline constexpr Text TEXT_DISPOSAL_PROMPT =
    "処理方法は？\a\a\a\a\a\n"
    "\n\n";

inline constexpr Text TEXT_DISPOSAL_MENU =
    "1・・・燃やす\n"
    "\n\n"
    "2・・・紙に包んで捨てる\n"
    "\n\n";

inline constexpr Text TEXT_BURN =
    "わぁーーー\n"
    "\n\n"
    "\a\a\a焼くなーーー\n"
    "\n\n"
    "\a\a\a";

inline constexpr Text TEXT_WRAP =
    "やめろーー！！\n"
    "\n"
    "紙に包むなー！！\n"
    "ガムじゃないぞーー\n"
    "\n\n"
    "\a\a\a\a\a\a\a\a\a\a";

inline constexpr Text TEXT_CREATURE_GONE =
    "変な生物はいなくなりました。きっと死んだのでしょう。\n";

// No line feed: the cursor stays after the last character.
inline constexpr Text TEXT_THE_END =
    "お・わ・り";
// clang-format on
