/* The view loop: single keys acting on the image on screen. */
#include "app.h"

/* Every pass of the loop yields this long, so that a shown image does not hold
 * a processor core (and starve the thread that updates the key array). */
static const int PASS_REST_MS = 1;

static const COMMAND_KEY key_j = {KEY_J, save_as_jpeg};
static const COMMAND_KEY key_b = {KEY_B, save_as_bmp};
static const COMMAND_KEY key_p = {KEY_P, save_as_pcx};
static const COMMAND_KEY key_d = {KEY_D, delete_image};
static const COMMAND_KEY key_c = {KEY_C, copy_image};

/* The command keys, in the order they are tested: one order for the first
 * turn, another for every later one. */
static const int COMMAND_KEY_COUNT = 5;
static const COMMAND_KEY *const first_turn_order[COMMAND_KEY_COUNT] = {&key_j, &key_b, &key_p,
                                                                       &key_d, &key_c};
static const COMMAND_KEY *const later_turn_order[COMMAND_KEY_COUNT] = {&key_j, &key_b, &key_d,
                                                                       &key_c, &key_p};

/* find_command_key:
 *  The first command key held, in this turn's order, or NULL.
 */
const COMMAND_KEY *find_command_key(int turn, const volatile char *held)
{
   const COMMAND_KEY *const *order = turn == 0 ? first_turn_order : later_turn_order;
   for (int i = 0; i < COMMAND_KEY_COUNT; i++) {
      if (held[order[i]->scancode])
         return order[i];
   }
   return nullptr;
}

/* poll_keys:
 *  Brings the key array up to date where the keyboard driver needs it, and
 *  gives the processor away for a moment.
 */
void poll_keys(void)
{
   if (keyboard_needs_poll())
      poll_keyboard();
   rest(PASS_REST_MS);
}

/* wait_for_release:
 *  Waits until the key is no longer held (or the window is being closed).
 */
static void wait_for_release(int scancode)
{
   while (key[scancode] && !close_requested())
      poll_keys();
}

/* view_loop:
 *  Polls the keys until ESC, a file command or the window's close button ends
 *  the image's turn.
 */
void view_loop(CYCLE_STATE *state)
{
   for (;;) {
      poll_keys();
      if (close_requested() || key[KEY_ESC])
         return;
      if (key[KEY_G]) {
         set_palette(state->grey_pal);
         state->grey_mode = 1;
      }
      if (key[KEY_R]) {
         set_palette(state->image_pal);
         state->grey_mode = 0;
      }
      const COMMAND_KEY *command = find_command_key(state->turn, key);
      if (command) {
         command->run(state);
         return;
      }
      if (key[KEY_F1]) {
         wait_for_release(KEY_F1);
         if (close_requested())
            return;
         toggle_help(state);
      }
   }
}
