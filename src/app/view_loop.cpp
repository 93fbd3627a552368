/* The view loop: single keys acting on the image on screen. */
#include "app.h"

struct COMMAND {
   KEY_ACTION action;
   COMMAND_PROC run;
};
static const COMMAND COMMANDS[] = {
   {KEY_ACTION_SAVE_JPEG, save_as_jpeg}, {KEY_ACTION_SAVE_BMP, save_as_bmp},
   {KEY_ACTION_SAVE_PCX, save_as_pcx},   {KEY_ACTION_DELETE, delete_image},
   {KEY_ACTION_COPY, copy_image},
};

/* find_command:
 *  What a command key starts, or NULL for a key that starts no command.
 */
COMMAND_PROC find_command(KEY_ACTION action)
{
   for (const COMMAND &c : COMMANDS) {
      if (c.action == action)
         return c.run;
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
      if (close_requested() || action_held(KEY_ACTION_LEAVE, key))
         return;
      const int grey_held = action_held(KEY_ACTION_GREY, key);
      const int colour_held = action_held(KEY_ACTION_COLOUR, key);
      if (grey_held) {
         show_palette(state->grey_pal, 1);
         state->grey_mode = 1;
      }
      if (colour_held) {
         show_palette(state->image_pal, 1);
         state->grey_mode = 0;
      }
      const VIEWER_KEY *command = find_command_key(state->turn, key);
      if (command) {
         const COMMAND_TARGET target = {
            state->image, state->grey_mode ? state->grey_pal : state->image_pal, state->image_path};
         state->failure = find_command(command->action)(&target);
         return;
      }
      if (action_held(KEY_ACTION_HELP, key)) {
         wait_for_key_release(KEY_ACTION_HELP);
         if (close_requested())
            return;
         toggle_help(state->image, &state->help_shown);
      }
      wait_for_keys(seen, grey_held || colour_held);
   }
}
