/*
 * Checks which command key is chosen when several are held, and which function its action starts.
 * The helpers build an array of held keys, pass it with a turn number to find_command_key and
 * reduce the answer to a first scancode. That scancode identifies the key in the first two tests;
 * the third passes the key's action on to find_command.
 */
#include <gtest/gtest.h>

#include "app.h"

namespace {

const int COMMAND_SCANCODES[] = {KEY_J, KEY_B, KEY_P, KEY_D, KEY_C};

/* The command key found with these keys held, or NULL. */
const VIEWER_KEY *found_key(int turn, std::initializer_list<int> held_keys)
{
   char held[KEY_MAX] = {0};
   for (int k : held_keys)
      held[k] = 1;
   return find_command_key(turn, held);
}

/* Its first scancode, or 0. */
int found(int turn, std::initializer_list<int> held_keys)
{
   const VIEWER_KEY *command = found_key(turn, held_keys);
   // Zero can stand for "no command" because Allegro's scancodes for real keys start above it.
   return command ? command->scancodes[0] : 0;
}

TEST(CommandKeys, EachKeyAloneInEveryTurn)
{
   for (int turn : {0, 1, 5}) {
      SCOPED_TRACE(turn);
      for (int k : COMMAND_SCANCODES)
         EXPECT_EQ(found(turn, {k}), k);
      EXPECT_EQ(found(turn, {}), 0);
      EXPECT_EQ(found(turn, {KEY_G, KEY_R, KEY_F1, KEY_ESC, KEY_A, KEY_ENTER}), 0);
   }
}

TEST(CommandKeys, OrderDependsOnTheTurn)
{
   // In turn 0 the order is J, B, P, D, C. In later turns P drops behind D and C, giving J, B, D,
   // C, P, so P and D held together give P first and D afterwards.
   const struct {
      std::initializer_list<int> held;
      int first_turn, later_turn;
   } cases[] = {
      {{KEY_J, KEY_D}, KEY_J, KEY_J},
      {{KEY_P, KEY_D}, KEY_P, KEY_D},
      {{KEY_P, KEY_C}, KEY_P, KEY_C},
      {{KEY_B, KEY_P}, KEY_B, KEY_B},
      {{KEY_D, KEY_C}, KEY_D, KEY_D},
      {{KEY_J, KEY_B, KEY_P, KEY_D, KEY_C}, KEY_J, KEY_J},
      {{KEY_B, KEY_P, KEY_D, KEY_C}, KEY_B, KEY_B},
      {{KEY_P, KEY_D, KEY_C}, KEY_P, KEY_D},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(found(0, c.held), c.first_turn);
      EXPECT_EQ(found(1, c.held), c.later_turn);
      EXPECT_EQ(found(7, c.held), c.later_turn);
   }
}

TEST(CommandKeys, EachKeyStartsItsOwnCommand)
{
   const struct {
      int scancode;
      COMMAND_PROC run;
   } expected[] = {{KEY_J, save_as_jpeg},
                   {KEY_B, save_as_bmp},
                   {KEY_P, save_as_pcx},
                   {KEY_D, delete_image},
                   {KEY_C, copy_image}};
   for (const auto &e : expected) {
      const VIEWER_KEY *command = found_key(0, {e.scancode});
      ASSERT_NE(command, nullptr);
      EXPECT_EQ(find_command(command->action), e.run);
   }
   for (KEY_ACTION other : {KEY_ACTION_GREY, KEY_ACTION_COLOUR, KEY_ACTION_HELP, KEY_ACTION_LEAVE})
      EXPECT_EQ(find_command(other), nullptr);
}

} // namespace
