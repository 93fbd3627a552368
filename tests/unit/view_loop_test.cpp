#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app.h"

namespace {

const int COMMAND_SCANCODES[] = {KEY_J, KEY_B, KEY_P, KEY_D, KEY_C};

KEY_TABLE viewer_table(void)
{
   KEY_TABLE keys;
   make_key_table(&keys, VIEWER_KEYS, VIEWER_KEY_COUNT, nullptr, 0);
   return keys;
}

/* The command key found with these keys held, or NULL. */
const VIEWER_KEY *found_key(int turn, std::initializer_list<int> held_keys)
{
   char held[KEY_MAX] = {0};
   for (int k : held_keys)
      held[k] = 1;
   const KEY_TABLE keys = viewer_table();
   return find_command_key(&keys, turn, held);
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
      EXPECT_EQ(command->command, e.run);
      EXPECT_NE(command->act, nullptr);
   }
}

/* The view loop's order on one pass, with keys of a test table whose acts
 * write down their names. Every case ends within its first pass, so the loop
 * never sleeps. */
std::string acted;
int press_on_hold[2] = {0, 0}; /* scancodes the first while-held act presses, or 0 */

KEY_OUTCOME note(const VIEWER_KEY *k, KEY_OUTCOME outcome)
{
   acted += static_cast<char>('a' + k->argument);
   return outcome;
}
KEY_OUTCOME before_all(CYCLE_STATE *, const VIEWER_KEY *k)
{
   return note(k, KEY_VIEW_LEAVES);
}
KEY_OUTCOME while_held(CYCLE_STATE *, const VIEWER_KEY *k)
{
   for (int &pressed : press_on_hold) {
      if (pressed)
         key[pressed] = 1;
      pressed = 0;
   }
   return note(k, KEY_VIEW_GOES_ON);
}
KEY_OUTCOME command(CYCLE_STATE *, const VIEWER_KEY *k)
{
   return note(k, KEY_VIEW_COMMAND_RAN);
}
KEY_OUTCOME ends(CYCLE_STATE *, const VIEWER_KEY *k)
{
   return note(k, KEY_VIEW_ENDS);
}
KEY_OUTCOME goes_on(CYCLE_STATE *, const VIEWER_KEY *k)
{
   return note(k, KEY_VIEW_GOES_ON);
}

/* Arguments name the rows: a, b, ... */
const VIEWER_KEY TEST_KEYS[] = {
   {{KEY_1}, {1}, nullptr, KEY_BEFORE_ALL, before_all, 0},
   {{KEY_2}, {2}, nullptr, KEY_WHILE_HELD, while_held, 1},
   {{KEY_3}, {3}, nullptr, KEY_WHILE_HELD, while_held, 2},
   {{KEY_4}, {4}, nullptr, KEY_IN_TURN_ORDER, command, 3, nullptr, 2, 1},
   {{KEY_5}, {5}, nullptr, KEY_IN_TURN_ORDER, command, 4, nullptr, 1, 2},
   {{KEY_6}, {6}, nullptr, KEY_ONCE_PER_PRESS, goes_on, 5},
   {{KEY_7}, {7}, nullptr, KEY_ONCE_PER_PRESS, ends, 6},
   {{KEY_8}, {8}, nullptr, KEY_ONCE_PER_PRESS, nullptr, 7}, /* a selector's, acting on nothing */
};
/* Taken as pressed between passes, it ends the view. */
const VIEWER_KEY TAKEN_KEY = {{KEY_9}, {9}, nullptr, KEY_ONCE_PER_PRESS, ends, 25};
const VIEWER_KEY *take_key(CYCLE_STATE *)
{
   return &TAKEN_KEY;
}
const VIEWER_PROGRAM TEST_PROGRAM = {"test", nullptr, 0, 0, {0, 0}, nullptr, take_key};

struct LOOP_CASE {
   const char *name;
   std::vector<int> held; /* when the loop begins */
   int pressed_by_hold;   /* pressed by the first while-held act */
   int turn;
   KEY_OUTCOME outcome;
   const char *acted;
};

class ViewLoopOrderTest : public testing::TestWithParam<LOOP_CASE> {};

TEST_P(ViewLoopOrderTest, KeysActInTheOrderOfTheirTiming)
{
   const LOOP_CASE &c = GetParam();
   memset(const_cast<char *>(key), 0, KEY_MAX);
   for (int k : c.held)
      key[k] = 1;
   acted.clear();
   press_on_hold[0] = c.pressed_by_hold;
   CYCLE_STATE state = {};
   state.program = &TEST_PROGRAM;
   state.turn = c.turn;
   make_key_table(&state.keys, TEST_KEYS, sizeof TEST_KEYS / sizeof TEST_KEYS[0], nullptr, 0);
   EXPECT_EQ(view_loop(&state), c.outcome);
   EXPECT_EQ(acted, c.acted);
   memset(const_cast<char *>(key), 0, KEY_MAX);
}

INSTANTIATE_TEST_SUITE_P(
   Cases, ViewLoopOrderTest,
   testing::Values(
      LOOP_CASE{"BeforeAllWinsOverEveryOtherKey",
                {KEY_1, KEY_2, KEY_4, KEY_7},
                0,
                0,
                KEY_VIEW_LEAVES,
                "a"},
      LOOP_CASE{"WhileHeldKeysAllActThenTheCommandOfTheFirstTurn",
                {KEY_2, KEY_3, KEY_4, KEY_5},
                0,
                0,
                KEY_VIEW_COMMAND_RAN,
                "bce"},
      LOOP_CASE{"ALaterTurnHasItsOwnCommandOrder", {KEY_4, KEY_5}, 0, 3, KEY_VIEW_COMMAND_RAN, "d"},
      LOOP_CASE{"AKeyPressedDuringThePassActs", {KEY_2}, KEY_7, 0, KEY_VIEW_ENDS, "bg"},
      LOOP_CASE{
         "AKeyDownBeforeTheLoopWaitsForItsNextPress", {KEY_2, KEY_7}, 0, 0, KEY_VIEW_ENDS, "bz"},
      LOOP_CASE{"AKeyWithoutAnActionActsOnNothing", {KEY_8}, 0, 0, KEY_VIEW_ENDS, "z"}),
   [](const testing::TestParamInfo<LOOP_CASE> &info) { return std::string(info.param.name); });

/* 6 and 7 go down on the same pass: 6, first in the table, acts and its
 * view goes on, which ends the pass; 7 never acts while it stays down, nor 6
 * again, and the next pass ends by the key taken between passes. */
TEST(ViewLoop, OfTwoPressesOnOnePassOnlyTheFirstActsAndOnlyOnce)
{
   memset(const_cast<char *>(key), 0, KEY_MAX);
   key[KEY_2] = 1;
   acted.clear();
   press_on_hold[0] = KEY_7;
   press_on_hold[1] = KEY_6;
   CYCLE_STATE state = {};
   state.program = &TEST_PROGRAM;
   make_key_table(&state.keys, TEST_KEYS, sizeof TEST_KEYS / sizeof TEST_KEYS[0], nullptr, 0);
   EXPECT_EQ(view_loop(&state), KEY_VIEW_ENDS);
   EXPECT_EQ(acted, "bfbz");
   memset(const_cast<char *>(key), 0, KEY_MAX);
}

} // namespace
