/* Whether a key is still held down, as the X server sees it.
 *
 * Allegro forgets the held keys whenever its window changes (every mode
 * switch), and when the new window gets the focus the server's repeats of a
 * key still held arrive as fresh presses: into a file selector's name field,
 * or as the ESC that cancels it. The server's own keymap knows better.
 */
#include <X11/Xlib.h>

#include "app.h"

static const int KEYMAP_BYTES = 32;

/* A connection of our own, only for asking the keymap. */
static Display *keymap_display = nullptr;

/* any_key_held:
 *  Non-zero while any key is physically down. Without a connection to ask,
 *  Allegro's own key array answers.
 */
int any_key_held(void)
{
   if (!keymap_display)
      keymap_display = XOpenDisplay(nullptr);
   if (keymap_display) {
      char keymap[KEYMAP_BYTES];
      XQueryKeymap(keymap_display, keymap);
      for (char bits : keymap) {
         if (bits)
            return 1;
      }
      return 0;
   }
   for (int i = 0; i < KEY_MAX; i++) {
      if (key[i])
         return 1;
   }
   return 0;
}
