/* The viewer's own keys and what each does to the image on screen. */
#include <cstdio>

#include <X11/keysym.h>

#include "app.h"

static KEY_OUTCOME show_palette_key(CYCLE_STATE *state, const VIEWER_KEY *k)
{
   show_palette(k->argument ? state->grey_pal : state->image_pal, 1);
   state->grey_mode = static_cast<unsigned char>(k->argument);
   return KEY_VIEW_GOES_ON;
}

/* run_file_command:
 *  The key's file command on the image, with the palette on screen; its
 *  failure is kept for the next screen and said on standard error under the
 *  program's name.
 */
static KEY_OUTCOME run_file_command(CYCLE_STATE *state, const VIEWER_KEY *k)
{
   const COMMAND_TARGET target = {state->image,
                                  state->grey_mode ? state->grey_pal : state->image_pal,
                                  state->image_path, &state->keys};
   state->failure = k->command(&target);
   if (state->failure.text[0])
      fprintf(stderr, "%s: %s\n", state->program->name, state->failure.text);
   return KEY_VIEW_COMMAND_RAN;
}

/* toggle_help:
 *  Draws the program's help over the image, centred on the screen, or draws
 *  the image again to remove it.
 */
static KEY_OUTCOME toggle_help(CYCLE_STATE *state, const VIEWER_KEY *)
{
   if (!state->help_shown) {
      draw_help(&state->keys, state->program->help_head_skip, SCREEN_W / 2);
      state->help_shown = 1;
   } else {
      if (state->program->draw_image)
         state->program->draw_image(state);
      else
         blit(state->image, screen, 0, 0, 0, 0, state->image->w, state->image->h);
      state->help_shown = 0;
   }
   return KEY_VIEW_GOES_ON;
}

static KEY_OUTCOME leave_image(CYCLE_STATE *, const VIEWER_KEY *)
{
   return KEY_VIEW_LEAVES;
}

/* The command keys' ranks give the two orders in which the view loop tests
 * them: the first turn tests P before D and C, every later turn after them,
 * so that with P and D held together the first turn saves a PCX and a later
 * one deletes. Both orders are the viewer's own since its first release, and
 * the tests pin them. G and R both act on a pass that sees both held, R
 * after G, which leaves the colours on screen. */
const VIEWER_KEY VIEWER_KEYS[] = {
   {{KEY_G}, {XK_g}, "G - Change image to greyscale", KEY_WHILE_HELD, show_palette_key, 1},
   {{KEY_R}, {XK_r}, "R - Revert to colour", KEY_WHILE_HELD, show_palette_key, 0},
   {{KEY_J},
    {XK_j},
    "J - Save image as JPEG",
    KEY_IN_TURN_ORDER,
    run_file_command,
    0,
    save_as_jpeg,
    1,
    1},
   {{KEY_B},
    {XK_b},
    "B - Save image as BMP",
    KEY_IN_TURN_ORDER,
    run_file_command,
    0,
    save_as_bmp,
    2,
    2},
   {{KEY_P},
    {XK_p},
    "P - Save image as PCX",
    KEY_IN_TURN_ORDER,
    run_file_command,
    0,
    save_as_pcx,
    3,
    5},
   {{KEY_D},
    {XK_d},
    "D - Delete an image",
    KEY_IN_TURN_ORDER,
    run_file_command,
    0,
    delete_image,
    4,
    3},
   {{KEY_C}, {XK_c}, "C - Copy an image", KEY_IN_TURN_ORDER, run_file_command, 0, copy_image, 5, 4},
   /* Only when no command key is held. */
   {{KEY_F1}, {XK_F1}, "F1 - Toggle this help blurb", KEY_ON_RELEASE, toggle_help},
   {{KEY_ESC}, {XK_Escape}, "ESC - Load a new image", KEY_BEFORE_ALL, leave_image},
   /* The selectors' own: a Return still down from before must not confirm
      the next selector. */
   {{KEY_ENTER, KEY_ENTER_PAD}, {XK_Return, XK_KP_Enter}, nullptr, KEY_ONCE_PER_PRESS},
};
const int VIEWER_KEY_COUNT = sizeof VIEWER_KEYS / sizeof VIEWER_KEYS[0];

/* pixscope's lines, made as the program starts: the table is constant data,
 * ready before any code runs. */
static const char *pixscope_lines[HELP_LINES_MAX];

static int make_pixscope_lines(void)
{
   KEY_TABLE keys;
   make_key_table(&keys, VIEWER_KEYS, VIEWER_KEY_COUNT, nullptr, 0);
   return make_help_lines(&keys, 0, pixscope_lines);
}

const int help_line_count = make_pixscope_lines();
const char *const *const help_lines = pixscope_lines;
