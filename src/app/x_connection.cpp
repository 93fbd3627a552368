/* The viewer's own connection to the X server, besides Allegro's: whether a
 * display can be reached at all, the connection kept for the rest of the run
 * and closing it, and the handler for a lost connection.
 */
#include <cstdio>

#include <unistd.h>

#include <X11/Xlib.h>

#include "app.h"

/* How long a lost X connection waits for a signal that comes with it. */
static const long SIGNAL_WITH_X_GONE_MS = 100;
static const int STATUS_X_GONE = 1;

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

/* The connection that the viewer asks and tells the X server over, besides
 * Allegro's own (which its input thread uses unlocked): opened at the first
 * question and kept for the rest of the run, since every selector asks
 * several times and every window is described anew. Functions without
 * arguments reach it from the wait before every selector. */
static Display *own_display = nullptr;
static int own_display_tried = 0;

Display *x_connection(void)
{
   if (!own_display_tried) {
      own_display = XOpenDisplay(nullptr);
      own_display_tried = 1;
   }
   return own_display;
}

/* Opened again at the next question. */
void x_close_connection(void)
{
   if (own_display)
      XCloseDisplay(own_display);
   own_display = nullptr;
   own_display_tried = 0;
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

/* x_watch_connection:
 *  Before allegro_init, so that Allegro's connection has the handler too.
 */
void x_watch_connection(void)
{
   XSetIOErrorHandler(end_without_x);
}
