/* The Expose events of Allegro's two windows, turned off while requests are
 * held (x_hold_window_requests) and on again behind the drawing.
 *
 * A window resized while requests are held, where no window manager stands
 * between it and the server, takes no Expose events until the drawing that
 * covers it is queued: the resize is made at once, and Allegro's input thread
 * would otherwise send the uncovered part of each of its two windows again
 * behind the picture (as many pixels as the picture, on a zoom step). Where a
 * window manager takes the resize, it makes it later, and the Expose events
 * that follow draw the grown window.
 */
#include <X11/Xlib.h>

#include "app.h"

/* Allegro's event masks of its two windows, which it never changes: read
 * once a window, kept for every resize of it. */
struct WINDOW_MASKS {
   Window windows[2];
   long masks[2];
};
static WINDOW_MASKS window_masks = {{None, None}, {0, 0}};
static int exposures_off = 0;

int x_read_window_masks(void)
{
   const Window windows[2] = {x_allegro_wm_window(), x_allegro_window()};
   if (window_masks.windows[0] == windows[0] && window_masks.windows[1] == windows[1])
      return 1;
   for (int i = 0; i < 2; i++) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(x_allegro_display(), windows[i], &attributes))
         return 0;
      window_masks.masks[i] = attributes.your_event_mask;
      window_masks.windows[i] = windows[i];
   }
   return 1;
}

void x_drop_exposures(void)
{
   if (exposures_off || !x_read_window_masks())
      return;
   for (int i = 0; i < 2; i++)
      XSelectInput(x_allegro_display(), window_masks.windows[i],
                   window_masks.masks[i] & ~ExposureMask);
   exposures_off = 1;
}

void x_resume_exposures(void)
{
   if (!exposures_off)
      return;
   for (int i = 0; i < 2; i++)
      XSelectInput(x_allegro_display(), window_masks.windows[i], window_masks.masks[i]);
   exposures_off = 0;
}
