/* pixscope-open's own keys, what each does, and the record that gives them
 * and its ways to the viewer.
 *
 * Each acts once per press, and a step's window is the next picture's, so
 * that a key held on ends the stepping (the turns wait until every key is up
 * before they act on any).
 */
#include <string>

#include <X11/keysym.h>

#include "open.h"

static OPEN_STATE *open_state(CYCLE_STATE *state)
{
   return static_cast<OPEN_STATE *>(state->program_state);
}

static KEY_OUTCOME end_view(CYCLE_STATE *state, const VIEWER_KEY *k)
{
   open_state(state)->ending = static_cast<OPEN_ENDING>(k->argument);
   return KEY_VIEW_ENDS;
}

/* change_picture_view:
 *  The picture shown anew at its zoom, in the palette on screen; a new
 *  window is named again. A screen without a picture has nothing to change.
 */
static KEY_OUTCOME change_picture_view(CYCLE_STATE *state, const VIEWER_KEY *k)
{
   if (!state->image)
      return KEY_VIEW_GOES_ON;
   OPEN_STATE *open = open_state(state);
   const RGB *pal = state->grey_mode ? state->grey_pal : state->image_pal;
   if (!change_view(&open->view, state->image, pal, static_cast<VIEW_CHANGE>(k->argument)))
      return KEY_VIEW_GOES_ON;
   if (open->window_title[0])
      x_name_window(open->window_title);
   return KEY_VIEW_IN_NEW_WINDOW;
}

/* In the order of the help overlay; the phrases of --help in their own.
 * Home and End share a help line and a phrase, and so do + and -, 0 and Z. A
 * ~ in a phrase is a space the lines are not broken at. The plus key is the
 * equals key, with Shift or without: the key, not what it types, is read. */
const VIEWER_KEY OPEN_KEYS[] = {
   {{KEY_RIGHT, KEY_PGDN, KEY_SPACE},
    {XK_Right, XK_Next, XK_space},
    "Right/Space - Next image",
    KEY_ONCE_PER_PRESS,
    end_view,
    ENDED_BY_NEXT,
    nullptr,
    0,
    0,
    "Right, Page Down and Space show the next picture of FILE's folder,",
    1},
   {{KEY_LEFT, KEY_PGUP, KEY_BACKSPACE},
    {XK_Left, XK_Prior, XK_BackSpace},
    "Left/BackSpace - Previous image",
    KEY_ONCE_PER_PRESS,
    end_view,
    ENDED_BY_PREVIOUS,
    nullptr,
    0,
    0,
    "Left, Page Up and BackSpace the previous one,",
    2},
   {{KEY_HOME},
    {XK_Home},
    "Home/End - First/last image",
    KEY_ONCE_PER_PRESS,
    end_view,
    ENDED_BY_FIRST,
    nullptr,
    0,
    0,
    "Home and End the first and the last;",
    3},
   {{KEY_END}, {XK_End}, nullptr, KEY_ONCE_PER_PRESS, end_view, ENDED_BY_LAST},
   {{KEY_EQUALS, KEY_PLUS_PAD},
    {XK_equal, XK_KP_Add},
    "+/- - Zoom in/out",
    KEY_ONCE_PER_PRESS,
    change_picture_view,
    VIEW_ZOOM_IN,
    nullptr,
    0,
    0,
    "+ and - zoom~in and out,",
    5},
   {{KEY_MINUS, KEY_MINUS_PAD},
    {XK_minus, XK_KP_Subtract},
    nullptr,
    KEY_ONCE_PER_PRESS,
    change_picture_view,
    VIEW_ZOOM_OUT},
   {{KEY_0, KEY_0_PAD},
    {XK_0, XK_KP_0},
    "0/Z - Actual size/Fit to screen",
    KEY_ONCE_PER_PRESS,
    change_picture_view,
    VIEW_ACTUAL_SIZE,
    nullptr,
    0,
    0,
    "0 shows 1:1,",
    6},
   {{KEY_Z},
    {XK_z},
    nullptr,
    KEY_ONCE_PER_PRESS,
    change_picture_view,
    VIEW_FIT,
    nullptr,
    0,
    0,
    "Z fits again,",
    7},
   {{KEY_F, KEY_F11},
    {XK_f, XK_F11},
    "F/F11 - Toggle full screen",
    KEY_ONCE_PER_PRESS,
    change_picture_view,
    VIEW_FULLSCREEN,
    nullptr,
    0,
    0,
    "F or F11 toggles full screen,",
    8},
   {{KEY_A},
    {XK_a},
    "A - Toggle 4:3 shape of 320/640",
    KEY_ONCE_PER_PRESS,
    change_picture_view,
    VIEW_ASPECT,
    nullptr,
    0,
    0,
    "A~the 4:3 shape of 320x200 and 640x400 pictures.",
    9},
   {{KEY_Q},
    {XK_q},
    "Q - Quit",
    KEY_ONCE_PER_PRESS,
    end_view,
    ENDED_BY_QUIT,
    nullptr,
    0,
    0,
    "Q quits.",
    4},
};
const int OPEN_KEY_COUNT = sizeof OPEN_KEYS / sizeof OPEN_KEYS[0];

static void draw_picture_over_help(CYCLE_STATE *state)
{
   draw_picture_again(&open_state(state)->view, state->image);
}

/* Full screen, the window manager taking the window out of it (by its own
 * key or menu) counts as F. */
static const VIEWER_KEY *fullscreen_left(CYCLE_STATE *state)
{
   if (!fullscreen_left_by_window_manager(&open_state(state)->view))
      return nullptr;
   for (const VIEWER_KEY &k : OPEN_KEYS) {
      if (k.act == change_picture_view && k.argument == VIEW_FULLSCREEN)
         return &k;
   }
   return nullptr;
}

/* Its help leaves out the two blank lines above the heading, which has nine
 * lines more to hold than pixscope's. */
const VIEWER_PROGRAM OPEN_PROGRAM = {
   OPEN_PROGRAM_NAME, OPEN_KEYS, OPEN_KEY_COUNT, 2, {1, 1}, draw_picture_over_help, fullscreen_left,
};

std::string key_phrases(void)
{
   std::string phrases;
   for (int rank = 1; rank <= OPEN_KEY_COUNT; rank++) {
      for (const VIEWER_KEY &k : OPEN_KEYS) {
         if (k.usage && k.usage_rank == rank)
            phrases += (phrases.empty() ? "" : " ") + std::string(k.usage);
      }
   }
   return phrases;
}
