/* The view loop: single keys acting on the image on screen. */
#include <cstdio>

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

/* Whether each of the program's once-per-press keys was down on the last
 * pass, so that one acts when it goes down and not again while it is held. */
struct PRESS_WATCH {
   unsigned char was_down[VIEWER_KEY_COUNT_MAX];
};

/* first_press:
 *  The first once-per-press key of the program that has gone down since the
 *  last pass, or KEY_ACTION_NONE; the watch is brought up to date.
 */
static KEY_ACTION first_press(PRESS_WATCH *watch, int program)
{
   KEY_ACTION pressed = KEY_ACTION_NONE;
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      const VIEWER_KEY &k = VIEWER_KEYS[i];
      if (k.timing != KEY_ONCE_PER_PRESS || !(k.programs & program) ||
          k.action == KEY_ACTION_CONFIRM)
         continue;
      const int down = key_is_held(&k, key);
      if (down && !watch->was_down[i] && pressed == KEY_ACTION_NONE)
         pressed = k.action;
      watch->was_down[i] = static_cast<unsigned char>(down);
   }
   return pressed;
}

/* change_picture_view:
 *  A key of the picture's size in pixscope-open: the picture shown anew at
 *  its zoom, in the palette on screen, the window named again. After a mode
 *  switch the key is waited for to be up, since the new window takes a key
 *  still held as pressed again; the watch then starts from the keys as they
 *  are, so that a press of another key right after the switch counts.
 */
static void change_picture_view(CYCLE_STATE *state, PRESS_WATCH *watch, KEY_ACTION action)
{
   const RGB *pal = state->grey_mode ? state->grey_pal : state->image_pal;
   if (!change_view(&state->view, state->image, pal, action))
      return;
   if (state->window_title[0])
      x_name_window(state->window_title);
   wait_until_key_up(action);
   first_press(watch, state->program);
}

/* The palette keys of one pass; 1 while either is held, so that the loop
 * keeps passing instead of sleeping until the next key event. */
static int apply_palette_keys(CYCLE_STATE *state)
{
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
   return grey_held || colour_held;
}

/* A file command on the image, with the palette on screen; its failure is
 * kept for the next screen and said on standard error under the program's
 * name. */
static void run_command(CYCLE_STATE *state, const VIEWER_KEY *command)
{
   const COMMAND_TARGET target = {
      state->image, state->grey_mode ? state->grey_pal : state->image_pal, state->image_path};
   state->failure = find_command(command->action)(&target);
   if (state->failure.text[0])
      fprintf(stderr, "%s: %s\n", state->program_name, state->failure.text);
}

/* F1 acts on its release; 0 when the window was closed meanwhile. */
static int apply_help_key(CYCLE_STATE *state)
{
   wait_for_key_release(KEY_ACTION_HELP);
   if (close_requested())
      return 0;
   if (state->program == IN_PIXSCOPE_OPEN)
      toggle_picture_help(&state->view, state->image, &state->help_shown);
   else
      toggle_help(state->image, &state->help_shown, state->program);
   return 1;
}

/* view_loop:
 *  Polls the keys until ESC, a file command, a once-per-press key of the
 *  program or the window's close button ends the image's view, and says
 *  which (KEY_ACTION_NONE for the close button). The viewer's keys act while
 *  held: G and R set their palette on every pass, R after G so that both held
 *  leave the colours on screen; ESC wins over every other key of its pass; F1
 *  alone acts on its release, and only when no command key is held. A
 *  once-per-press key acts as it goes down: one already down when the loop
 *  begins waits for its next press. Between passes the loop sleeps until a
 *  key event, unless G or R is held. In pixscope-open the keys of the
 *  picture's size act here, and full screen, the window manager taking the
 *  window out of it counts as F.
 */
KEY_ACTION view_loop(CYCLE_STATE *state)
{
   PRESS_WATCH watch = {};
   first_press(&watch, state->program);
   for (;;) {
      const unsigned seen = input_events_seen();
      if (close_requested())
         return KEY_ACTION_NONE;
      if (action_held(KEY_ACTION_LEAVE, key))
         return KEY_ACTION_LEAVE;
      const int repeating = apply_palette_keys(state);
      const VIEWER_KEY *command = find_command_key(state->turn, key);
      if (command) {
         run_command(state, command);
         return command->action;
      }
      const KEY_ACTION pressed = first_press(&watch, state->program);
      if (is_view_action(pressed)) {
         change_picture_view(state, &watch, pressed);
         continue;
      }
      if (pressed != KEY_ACTION_NONE)
         return pressed;
      if (action_held(KEY_ACTION_HELP, key) && !apply_help_key(state))
         return KEY_ACTION_NONE;
      if (state->program == IN_PIXSCOPE_OPEN && fullscreen_left_by_window_manager(&state->view))
         change_picture_view(state, &watch, KEY_ACTION_FULLSCREEN);
      wait_for_keys(seen, repeating);
   }
}

/* wait_for_browse_key:
 *  On a screen without a picture (pixscope-open's message): sleeps until ESC
 *  or a once-per-press key of pixscope-open goes down, or the window is
 *  closed (KEY_ACTION_NONE). The other keys do nothing there.
 */
KEY_ACTION wait_for_browse_key(void)
{
   PRESS_WATCH watch = {};
   first_press(&watch, IN_PIXSCOPE_OPEN);
   for (;;) {
      const unsigned seen = input_events_seen();
      if (close_requested())
         return KEY_ACTION_NONE;
      if (action_held(KEY_ACTION_LEAVE, key))
         return KEY_ACTION_LEAVE;
      const KEY_ACTION pressed = first_press(&watch, IN_PIXSCOPE_OPEN);
      if (pressed != KEY_ACTION_NONE)
         return pressed;
      wait_for_keys(seen, 0);
   }
}
