/* The view loop: the key table's keys acting on the image on screen. */
#include "app.h"

/* Whether each once-per-press key of the table was down on the last pass,
 * so that one acts when it goes down and not again while it is held. */
struct PRESS_WATCH {
   unsigned char was_down[KEY_TABLE_MAX];
};

/* first_press:
 *  The first once-per-press key of the table that has gone down since the
 *  last pass, or NULL; the watch is brought up to date.
 */
static const VIEWER_KEY *first_press(PRESS_WATCH *watch, const KEY_TABLE *keys)
{
   const VIEWER_KEY *pressed = nullptr;
   for (int i = 0; i < keys->count; i++) {
      const VIEWER_KEY *k = keys->rows[i];
      if (k->timing != KEY_ONCE_PER_PRESS || !k->act)
         continue;
      const int down = key_is_held(k, key);
      if (down && !watch->was_down[i] && !pressed)
         pressed = k;
      watch->was_down[i] = static_cast<unsigned char>(down);
   }
   return pressed;
}

/* act_on_press:
 *  What a pressed key does. After a new window the key is waited for to be
 *  up, since the new window takes a key still held as pressed again; the
 *  watch then starts from the keys as they are, so that a press of another
 *  key right after the switch counts.
 */
static KEY_OUTCOME act_on_press(CYCLE_STATE *state, PRESS_WATCH *watch, const VIEWER_KEY *k)
{
   const KEY_OUTCOME outcome = k->act(state, k);
   if (outcome != KEY_VIEW_IN_NEW_WINDOW)
      return outcome;
   wait_until_key_up(k);
   first_press(watch, &state->keys);
   return KEY_VIEW_GOES_ON;
}

/* The held keys that act on every pass, each read before any acts; 1 while
 * one is held, so that the loop keeps passing instead of sleeping until the
 * next key event. */
static int act_while_held(CYCLE_STATE *state)
{
   const VIEWER_KEY *held[KEY_TABLE_MAX];
   int count = 0;
   for (int i = 0; i < state->keys.count; i++) {
      const VIEWER_KEY *k = state->keys.rows[i];
      if (k->timing == KEY_WHILE_HELD && k->act && key_is_held(k, key))
         held[count++] = k;
   }
   for (int i = 0; i < count; i++)
      held[i]->act(state, held[i]);
   return count > 0;
}

static KEY_OUTCOME act_on_release(CYCLE_STATE *state, PRESS_WATCH *watch, const VIEWER_KEY *k)
{
   wait_for_key_release(k);
   if (close_requested())
      return KEY_VIEW_CLOSED;
   return act_on_press(state, watch, k);
}

/* view_loop:
 *  Polls the keys until a key or the window's close button ends the image's
 *  view, and says how. On each pass the keys are tried in the order of their
 *  timing: a key before all (ESC) wins over every other key of its pass; the
 *  keys while held act; then the first command key held in the turn's order;
 *  then the first once-per-press key gone down (one already down when the
 *  loop begins waits for its next press); then a key on its release (F1);
 *  then the key the program takes as pressed between passes. Between passes
 *  the loop sleeps until a key event, unless a key while held is held.
 */
KEY_OUTCOME view_loop(CYCLE_STATE *state)
{
   const KEY_TABLE *keys = &state->keys;
   PRESS_WATCH watch = {};
   first_press(&watch, keys);
   for (;;) {
      const unsigned seen = input_events_seen();
      if (close_requested())
         return KEY_VIEW_CLOSED;
      const VIEWER_KEY *first = find_held_key(keys, KEY_BEFORE_ALL, key);
      if (first)
         return first->act(state, first);
      const int repeating = act_while_held(state);
      const VIEWER_KEY *command = find_command_key(keys, state->turn, key);
      if (command)
         return command->act(state, command);
      const VIEWER_KEY *pressed = first_press(&watch, keys);
      if (pressed) {
         const KEY_OUTCOME outcome = act_on_press(state, &watch, pressed);
         if (outcome != KEY_VIEW_GOES_ON)
            return outcome;
         continue;
      }
      const VIEWER_KEY *released = find_held_key(keys, KEY_ON_RELEASE, key);
      if (released) {
         const KEY_OUTCOME outcome = act_on_release(state, &watch, released);
         if (outcome != KEY_VIEW_GOES_ON)
            return outcome;
      }
      const VIEWER_KEY *taken =
         state->program->key_between_passes ? state->program->key_between_passes(state) : nullptr;
      if (taken) {
         const KEY_OUTCOME outcome = act_on_press(state, &watch, taken);
         if (outcome != KEY_VIEW_GOES_ON)
            return outcome;
      }
      wait_for_keys(seen, repeating);
   }
}

/* wait_for_key_without_image:
 *  On a screen in place of an image: sleeps until a key before all or a
 *  once-per-press key ends it, or the window is closed. The other keys do
 *  nothing there, nor does a once-per-press key whose view goes on.
 */
KEY_OUTCOME wait_for_key_without_image(CYCLE_STATE *state)
{
   const KEY_TABLE *keys = &state->keys;
   PRESS_WATCH watch = {};
   first_press(&watch, keys);
   for (;;) {
      const unsigned seen = input_events_seen();
      if (close_requested())
         return KEY_VIEW_CLOSED;
      const VIEWER_KEY *first = find_held_key(keys, KEY_BEFORE_ALL, key);
      if (first)
         return first->act(state, first);
      const VIEWER_KEY *pressed = first_press(&watch, keys);
      if (pressed) {
         const KEY_OUTCOME outcome = act_on_press(state, &watch, pressed);
         if (outcome != KEY_VIEW_GOES_ON)
            return outcome;
      }
      wait_for_keys(seen, 0);
   }
}
