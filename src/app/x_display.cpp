/* Everything of the viewer that talks to the X server itself rather than
 * through Allegro's input and graphics: the windows' identity, the probe for
 * a display at start-up, the keymap that the wait before a selector asks, and
 * the handler for a lost connection.
 *
 * Who the viewer's windows are to the desktop: WM_CLASS "pixscope",
 * "Pixscope" (which a panel matches against the desktop entries'
 * StartupWMClass) and our icon instead of Allegro's.
 *
 * Allegro's X11 driver makes a window for every mode it sets, and names and
 * decorates each one from what it holds at that moment: the name and class
 * from xwin_set_window_name, the icon from its global allegro_icon (XPM
 * data, which no Allegro header declares). Both must be in place before
 * allegro_init, whose window keeps Allegro's own name otherwise.
 */
#include <allegro.h>
#include <xalleg.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <X11/Xlib.h>

#include "app.h"
#include "icon.h"

extern "C" void *allegro_icon;

static const char WINDOW_NAME[] = "pixscope";
static const char WINDOW_CLASS[] = "Pixscope";
static const int WINDOW_ICON_SIZE = 48;
static const int KEYMAP_BYTES = 32;
static const int BITS_PER_BYTE = 8;
/* How long a lost X connection waits for a signal that comes with it. */
static const long SIGNAL_WITH_X_GONE_MS = 100;
static const int STATUS_X_GONE = 1;

/* set_window_identity:
 *  Names the windows to come and gives them our icon. Returns the icon's
 *  XPM data, which must outlive every window Allegro makes; NULL when there
 *  was no memory for it (the windows keep Allegro's icon then).
 */
char **set_window_identity(void)
{
   xwin_set_window_name(WINDOW_NAME, WINDOW_CLASS);
   char **icon = make_icon_xpm(WINDOW_ICON_SIZE);
   if (icon)
      allegro_icon = icon;
   return icon;
}

/* release_window_identity:
 *  Frees the icon once no window will be made any more.
 */
void release_window_identity(char **icon)
{
   if (icon && allegro_icon == icon)
      allegro_icon = nullptr;
   free(static_cast<void *>(icon));
}

/* x_display_opens:
 *  Whether the X display that DISPLAY names can be reached at all, to tell a
 *  missing display from Allegro failing on one that is there.
 */
int x_display_opens(void)
{
   Display *display = XOpenDisplay(nullptr);
   if (!display)
      return 0;
   XCloseDisplay(display);
   return 1;
}

/* The connection that the keymap is asked over, besides Allegro's own (which
 * its input thread uses unlocked): opened at the first question and kept for
 * the rest of the run, since every selector asks several times. A function
 * without arguments reaches it from the wait before every selector. */
static Display *keymap_display = nullptr;
static int keymap_display_tried = 0;

/* x_viewer_key_held:
 *  Whether a key of the key table is physically down, as the X server's
 *  keymap says; -1 when there is no connection to ask over.
 */
int x_viewer_key_held(void)
{
   if (!keymap_display_tried) {
      keymap_display = XOpenDisplay(nullptr);
      keymap_display_tried = 1;
   }
   if (!keymap_display)
      return -1;
   char keymap[KEYMAP_BYTES];
   XQueryKeymap(keymap_display, keymap);
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      for (int n = 0; n < KEY_NAMES_MAX && VIEWER_KEYS[i].keysyms[n]; n++) {
         const KeyCode code = XKeysymToKeycode(keymap_display, VIEWER_KEYS[i].keysyms[n]);
         if (code && (keymap[code / BITS_PER_BYTE] >> (code % BITS_PER_BYTE) & 1))
            return 1;
      }
   }
   return 0;
}

void close_x_keymap(void)
{
   if (keymap_display)
      XCloseDisplay(keymap_display);
   keymap_display = nullptr;
   keymap_display_tried = 0;
}

/* end_without_x:
 *  Xlib's handler for a lost connection to the X server, on whichever thread
 *  met it. Xlib would end the process with exit(), whose exit hooks then shut
 *  Allegro down on the dead connection under the running program (a deadlock
 *  or a crash): nothing of Allegro's may run any more. The file being written
 *  is removed and the process ends at once, by a signal that has arrived with
 *  the loss (a session ends so), else with status 1.
 */
static int end_without_x(Display *display)
{
   abandon_unfinished_file();
   end_by_signal_within(SIGNAL_WITH_X_GONE_MS);
   fprintf(stderr, "pixscope: lost the connection to the X display %s\n", DisplayString(display));
   _exit(STATUS_X_GONE);
}

/* watch_x_connection:
 *  Before allegro_init, so that Allegro's connection has the handler too.
 */
void watch_x_connection(void)
{
   XSetIOErrorHandler(end_without_x);
}
