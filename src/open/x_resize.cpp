/* Resizing the window within the screen Allegro holds, without a mode
 * switch, and holding Allegro's requests until the drawing that covers the
 * new size.
 */
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "open.h"

/* Requests held on Allegro's connection (x_hold_window_requests): a window
 * resized meanwhile drops its Expose events where nothing redirects the
 * resize (x_drop_exposures). */
static int requests_held = 0;

static int resizes_redirected(Display *display)
{
   XWindowAttributes root;
   return !XGetWindowAttributes(display, DefaultRootWindow(display), &root) ||
          (root.all_event_masks & SubstructureRedirectMask);
}

/* x_hold_window_requests:
 *  While held, Allegro's input thread, which sends what is queued on its
 *  connection whenever it reads it, waits for Allegro's lock: a resize
 *  queued meanwhile goes out only with the drawing that covers it (which
 *  sends it, or the release does), so that nothing of the window at its new
 *  size shows, or is read back, before the picture. What the hold asks the
 *  server itself (a new window's event masks) goes out before the resize.
 */
void x_hold_window_requests(int hold)
{
   if (!x_allegro_display() || hold == requests_held)
      return;
   if (hold) {
      x_allegro_lock();
      requests_held = 1;
      return;
   }
   x_resume_exposures();
   requests_held = 0;
   XFlush(x_allegro_display());
   x_allegro_unlock();
}

/* Where the next offset keeps a span of `size` from `start` inside the
 * `room` from `from`: as far as it goes, never before `from`. */
static int kept_inside(int start, int size, int from, int room)
{
   if (start + size > from + room)
      start = from + room - size;
   return start < from ? from : start;
}

/* A window manager leaves a window where it is when it grows; a mode
 * switch's new window was placed anew. So a grown window, frame and all, is
 * moved back onto the work area where it would leave it (the window is of
 * static gravity by then: the position asked for is its own). */
static void keep_on_work_area(Window window, int w, int h)
{
   Display *display = x_connection();
   if (!display || !x_window_manager_present(display))
      return;
   int ax = 0, ay = 0, aw = 0, ah = 0;
   x_read_work_area(display, &ax, &ay, &aw, &ah);
   /* left, right, top, bottom */
   std::vector<long> frame = x_window_longs(display, window, "_NET_FRAME_EXTENTS");
   frame.resize(4, 0);
   int x = 0, y = 0;
   Window child = None;
   if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
      return;
   const int left = static_cast<int>(frame[0]), top = static_cast<int>(frame[2]);
   const int frame_x = x - left, frame_y = y - top;
   const int frame_w = w + left + static_cast<int>(frame[1]);
   const int frame_h = h + top + static_cast<int>(frame[3]);
   const int to_x = kept_inside(frame_x, frame_w, ax, aw);
   const int to_y = kept_inside(frame_y, frame_h, ay, ah);
   if (to_x != frame_x || to_y != frame_y)
      XMoveWindow(display, window, to_x + left, to_y + top);
   XFlush(display);
}

/* x_resize_window:
 *  Gives the window a new size within the screen Allegro holds (a mode set
 *  with a virtual screen larger than the window), without a
 *  mode switch: the window stays the one the window manager holds, and
 *  nothing of the screen is made anew. SCREEN_W and SCREEN_H follow the
 *  window, as Allegro's redraws do (they show the screen up to the window's
 *  size); with on_work_area, it is kept there. 0, and nothing changed,
 *  where the virtual screen cannot hold it.
 */
int x_resize_window(int w, int h, int on_work_area)
{
   Display *display = x_allegro_display();
   const Window wm_window = x_allegro_wm_window();
   const Window window = x_allegro_window();
   if (!display || !screen || !gfx_driver || gfx_driver->id != GFX_XWINDOWS || w < 1 || h < 1 ||
       w > VIRTUAL_W || h > VIRTUAL_H || wm_window == None)
      return 0;
   Display *watch = x_connection();
   const int redirected = !watch || resizes_redirected(watch);
   x_allegro_lock();
   XSizeHints *hints = XAllocSizeHints();
   if (hints) {
      /* As Allegro's own (the window manager offers no other size), and of
         static gravity: a position asked for is the window's own, inside
         its frame, whatever the frame. */
      hints->flags = PMinSize | PMaxSize | PBaseSize | PWinGravity;
      hints->win_gravity = StaticGravity;
      hints->min_width = hints->max_width = hints->base_width = w;
      hints->min_height = hints->max_height = hints->base_height = h;
      XSetWMNormalHints(display, wm_window, hints);
      XFree(hints);
   }
   /* Of north-west bit gravity and no background, a window that changes
      size keeps what it shows and is neither cleared nor exposed whole: the
      drawing that follows covers it, in one conversion and one copy. */
   XSetWindowAttributes kept;
   kept.bit_gravity = NorthWestGravity;
   kept.background_pixmap = None;
   XChangeWindowAttributes(display, window, CWBitGravity | CWBackPixmap, &kept);
   XChangeWindowAttributes(display, wm_window, CWBitGravity | CWBackPixmap, &kept);
   if (!redirected && requests_held)
      x_drop_exposures();
   XResizeWindow(display, wm_window, static_cast<unsigned>(w), static_cast<unsigned>(h));
   XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
   x_allegro_set_window_size(w, h);
   x_allegro_unlock();
   /* A mode switch clips drawing on the screen to the window's size. */
   set_clip_rect(screen, 0, 0, w - 1, h - 1);
   if (on_work_area && redirected)
      keep_on_work_area(wm_window, w, h);
   return 1;
}
