/* Which keys of the key table are physically down, as the X server's keymap
 * says: the wait before a selector asks it.
 */
#include <climits>

#include <X11/Xlib.h>

#include "app.h"

static const int KEYMAP_BYTES = 32;

static int down_in_keymap(Display *display, const char *keymap, const VIEWER_KEY *k)
{
   for (int n = 0; n < KEY_NAMES_MAX && k->keysyms[n]; n++) {
      const KeyCode code = XKeysymToKeycode(display, k->keysyms[n]);
      if (code && (keymap[code / CHAR_BIT] >> (code % CHAR_BIT) & 1))
         return 1;
   }
   return 0;
}

/* x_table_key_held:
 *  Whether a key of the table is physically down; -1 when there is no
 *  connection to ask over.
 */
int x_table_key_held(const KEY_TABLE *keys)
{
   Display *display = x_connection();
   if (!display)
      return -1;
   char keymap[KEYMAP_BYTES];
   XQueryKeymap(display, keymap);
   for (int i = 0; i < keys->count; i++) {
      if (down_in_keymap(display, keymap, keys->rows[i]))
         return 1;
   }
   return 0;
}

/* x_key_held:
 *  The same for one key.
 */
int x_key_held(const VIEWER_KEY *k)
{
   Display *display = x_connection();
   if (!display)
      return -1;
   char keymap[KEYMAP_BYTES];
   XQueryKeymap(display, keymap);
   return down_in_keymap(display, keymap, k);
}
