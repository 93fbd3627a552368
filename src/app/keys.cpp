/* Every key the viewer acts on, in one table: its names to Allegro (the key
 * array) and to the X server (the keymap that the wait before a selector
 * asks), its help line, when it acts, and in which program. The view loop,
 * the help overlay and the wait before a selector all read it, so a key is
 * added here and nowhere else.
 */
#include <X11/keysym.h>

#include "app.h"

/* In the order of the help overlay. The command keys' ranks give the two
 * orders in which the view loop tests them: the first turn tests P before D
 * and C, every later turn after them, so that with P and D held together the
 * first turn saves a PCX and a later one deletes. Both orders are the
 * viewer's own since its first release, and the tests pin them. */
const VIEWER_KEY VIEWER_KEYS[] = {
   {KEY_ACTION_GREY,
    {KEY_G},
    {XK_g},
    "G - Change image to greyscale",
    KEY_WHILE_HELD,
    IN_BOTH,
    0,
    0},
   {KEY_ACTION_COLOUR, {KEY_R}, {XK_r}, "R - Revert to colour", KEY_WHILE_HELD, IN_BOTH, 0, 0},
   {KEY_ACTION_SAVE_JPEG, {KEY_J}, {XK_j}, "J - Save image as JPEG", KEY_WHILE_HELD, IN_BOTH, 1, 1},
   {KEY_ACTION_SAVE_BMP, {KEY_B}, {XK_b}, "B - Save image as BMP", KEY_WHILE_HELD, IN_BOTH, 2, 2},
   {KEY_ACTION_SAVE_PCX, {KEY_P}, {XK_p}, "P - Save image as PCX", KEY_WHILE_HELD, IN_BOTH, 3, 5},
   {KEY_ACTION_DELETE, {KEY_D}, {XK_d}, "D - Delete an image", KEY_WHILE_HELD, IN_BOTH, 4, 3},
   {KEY_ACTION_COPY, {KEY_C}, {XK_c}, "C - Copy an image", KEY_WHILE_HELD, IN_BOTH, 5, 4},
   /* F1 is read while held too, but acts on its release. */
   {KEY_ACTION_HELP,
    {KEY_F1},
    {XK_F1},
    "F1 - Toggle this help blurb",
    KEY_WHILE_HELD,
    IN_BOTH,
    0,
    0},
   {KEY_ACTION_LEAVE,
    {KEY_ESC},
    {XK_Escape},
    "ESC - Load a new image",
    KEY_WHILE_HELD,
    IN_BOTH,
    0,
    0},
   /* pixscope-open's: each acts once per press, and its window is the next
      picture's, so that a key held on ends the stepping (the view loop waits
      until every key is up before it acts on any). Home and End share a
      help line. */
   {KEY_ACTION_NEXT,
    {KEY_RIGHT, KEY_PGDN, KEY_SPACE},
    {XK_Right, XK_Next, XK_space},
    "Right/Space - Next image",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_PREVIOUS,
    {KEY_LEFT, KEY_PGUP, KEY_BACKSPACE},
    {XK_Left, XK_Prior, XK_BackSpace},
    "Left/BackSpace - Previous image",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_FIRST,
    {KEY_HOME},
    {XK_Home},
    "Home/End - First/last image",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_LAST, {KEY_END}, {XK_End}, nullptr, KEY_ONCE_PER_PRESS, IN_PIXSCOPE_OPEN, 0, 0},
   /* The picture's size and shape. The plus key is the equals key, with
      Shift or without: the key, not what it types, is read. */
   {KEY_ACTION_ZOOM_IN,
    {KEY_EQUALS, KEY_PLUS_PAD},
    {XK_equal, XK_KP_Add},
    "+/- - Zoom in/out",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_ZOOM_OUT,
    {KEY_MINUS, KEY_MINUS_PAD},
    {XK_minus, XK_KP_Subtract},
    nullptr,
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_ACTUAL_SIZE,
    {KEY_0, KEY_0_PAD},
    {XK_0, XK_KP_0},
    "0/Z - Actual size/Fit to screen",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_FIT, {KEY_Z}, {XK_z}, nullptr, KEY_ONCE_PER_PRESS, IN_PIXSCOPE_OPEN, 0, 0},
   {KEY_ACTION_FULLSCREEN,
    {KEY_F, KEY_F11},
    {XK_f, XK_F11},
    "F/F11 - Toggle full screen",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_CRT_SHAPE,
    {KEY_A},
    {XK_a},
    "A - Toggle 4:3 shape of 320/640",
    KEY_ONCE_PER_PRESS,
    IN_PIXSCOPE_OPEN,
    0,
    0},
   {KEY_ACTION_QUIT, {KEY_Q}, {XK_q}, "Q - Quit", KEY_ONCE_PER_PRESS, IN_PIXSCOPE_OPEN, 0, 0},
   /* The selectors' own: a Return still down from before must not confirm
      the next selector. */
   {KEY_ACTION_CONFIRM,
    {KEY_ENTER, KEY_ENTER_PAD},
    {XK_Return, XK_KP_Enter},
    nullptr,
    KEY_ONCE_PER_PRESS,
    IN_BOTH,
    0,
    0},
};
const int VIEWER_KEY_COUNT = sizeof VIEWER_KEYS / sizeof VIEWER_KEYS[0];
static_assert(sizeof VIEWER_KEYS / sizeof VIEWER_KEYS[0] <= VIEWER_KEY_COUNT_MAX,
              "the view loop watches at most VIEWER_KEY_COUNT_MAX keys");

static const int COMMAND_KEY_COUNT = 5;

int key_is_held(const VIEWER_KEY *k, const volatile char *held)
{
   for (int i = 0; i < KEY_NAMES_MAX && k->scancodes[i]; i++) {
      if (held[k->scancodes[i]])
         return 1;
   }
   return 0;
}

const VIEWER_KEY *find_viewer_key(KEY_ACTION action)
{
   for (const VIEWER_KEY &k : VIEWER_KEYS) {
      if (k.action == action)
         return &k;
   }
   return nullptr;
}

int action_held(KEY_ACTION action, const volatile char *held)
{
   const VIEWER_KEY *k = find_viewer_key(action);
   return k && key_is_held(k, held);
}

/* find_command_key:
 *  The first command key held, in this turn's order, or NULL.
 */
const VIEWER_KEY *find_command_key(int turn, const volatile char *held)
{
   for (int rank = 1; rank <= COMMAND_KEY_COUNT; rank++) {
      for (const VIEWER_KEY &k : VIEWER_KEYS) {
         const int k_rank = turn == 0 ? k.first_turn_rank : k.later_turn_rank;
         if (k_rank == rank && key_is_held(&k, held))
            return &k;
      }
   }
   return nullptr;
}
