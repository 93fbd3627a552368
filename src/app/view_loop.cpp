/* The view loop: single keys acting on the image on screen. */
#include "app.h"

static const COMMAND_KEY KEY_J_SAVE_JPEG = {KEY_J, save_as_jpeg};
static const COMMAND_KEY KEY_B_SAVE_BMP = {KEY_B, save_as_bmp};
static const COMMAND_KEY KEY_P_SAVE_PCX = {KEY_P, save_as_pcx};
static const COMMAND_KEY KEY_D_DELETE = {KEY_D, delete_image};
static const COMMAND_KEY KEY_C_COPY = {KEY_C, copy_image};

/* The command keys, in the order they are tested. The first turn tests P
 * before D and C, every later turn after them: with P and D held together the
 * first turn saves a PCX and a later one deletes. Both orders are the viewer's
 * own since its first release, so they are kept, and the tests pin them. */
static const int COMMAND_KEY_COUNT = 5;
static const COMMAND_KEY *const FIRST_TURN_ORDER[COMMAND_KEY_COUNT] = {
   &KEY_J_SAVE_JPEG, &KEY_B_SAVE_BMP, &KEY_P_SAVE_PCX, &KEY_D_DELETE, &KEY_C_COPY};
static const COMMAND_KEY *const LATER_TURN_ORDER[COMMAND_KEY_COUNT] = {
   &KEY_J_SAVE_JPEG, &KEY_B_SAVE_BMP, &KEY_D_DELETE, &KEY_C_COPY, &KEY_P_SAVE_PCX};

/* find_command_key:
 *  The first command key held, in this turn's order, or NULL.
 */
const COMMAND_KEY *find_command_key(int turn, const volatile char *held)
{
   const COMMAND_KEY *const *order = turn == 0 ? FIRST_TURN_ORDER : LATER_TURN_ORDER;
   for (int i = 0; i < COMMAND_KEY_COUNT; i++) {
      if (held[order[i]->scancode])
         return order[i];
   }
   return nullptr;
}

/* view_loop:
 *  Polls the keys until ESC, a file command or the window's close button ends
 *  the image's turn. Keys act while held: G and R set their palette on every
 *  pass, R after G so that both held leave the colours on screen; ESC wins
 *  over every other key of its pass; F1 alone acts on its release, and only
 *  when no command key is held. Between passes the loop sleeps until a key
 *  event, unless G or R is held.
 */
void view_loop(CYCLE_STATE *state)
{
   for (;;) {
      const unsigned seen = input_events_seen();
      if (close_requested() || key[KEY_ESC])
         return;
      if (key[KEY_G]) {
         show_palette(state->grey_pal, 1);
         state->grey_mode = 1;
      }
      if (key[KEY_R]) {
         show_palette(state->image_pal, 1);
         state->grey_mode = 0;
      }
      const COMMAND_KEY *command = find_command_key(state->turn, key);
      if (command) {
         command->run(state);
         return;
      }
      if (key[KEY_F1]) {
         wait_for_key_release(KEY_F1);
         if (close_requested())
            return;
         toggle_help(state);
      }
      wait_for_keys(seen, key[KEY_G] || key[KEY_R]);
   }
}
