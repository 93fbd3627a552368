/* What the viewer reads of the desktop: the screen's size, the work area that
 * the window manager leaves beside its panels, and the windows' properties
 * of format 32 these come in.
 */
#include <climits>
#include <vector>

#include <X11/Xlib.h>

#include "open.h"

/* A property of format 32 (CARDINAL or WINDOW), as longs (Xlib's form for
 * format 32); empty when unset. */
std::vector<long> x_window_longs(Display *display, Window window, const char *name)
{
   std::vector<long> values;
   const Atom property = XInternAtom(display, name, True);
   if (property == None)
      return values;
   Atom type = None;
   int format = 0;
   unsigned long count = 0, after = 0;
   unsigned char *data = nullptr;
   if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type,
                          &format, &count, &after, &data) == Success &&
       data && format == 32) {
      const long *longs = reinterpret_cast<const long *>(data);
      values.assign(longs, longs + count);
   }
   if (data)
      XFree(data);
   return values;
}

static std::vector<long> root_longs(Display *display, const char *name)
{
   return x_window_longs(display, DefaultRootWindow(display), name);
}

int x_window_manager_present(Display *display)
{
   return !root_longs(display, "_NET_SUPPORTING_WM_CHECK").empty();
}

int x_screen_size(int *w, int *h)
{
   Display *display = x_connection();
   if (!display)
      return 0;
   *w = DisplayWidth(display, DefaultScreen(display));
   *h = DisplayHeight(display, DefaultScreen(display));
   return 1;
}

/* _NET_WORKAREA holds x, y, w, h for each desktop; the first desktop's is
 * taken, since a window manager gives every desktop the same where it keeps
 * panels. The whole screen where it is not set. */
void x_read_work_area(Display *display, int *x, int *y, int *w, int *h)
{
   const int screen_number = DefaultScreen(display);
   *x = *y = 0;
   *w = DisplayWidth(display, screen_number);
   *h = DisplayHeight(display, screen_number);
   const std::vector<long> area = root_longs(display, "_NET_WORKAREA");
   if (area.size() >= 4 && area[2] > 0 && area[3] > 0) {
      *x = static_cast<int>(area[0]);
      *y = static_cast<int>(area[1]);
      *w = static_cast<int>(area[2]);
      *h = static_cast<int>(area[3]);
   }
}

int x_work_area(int *w, int *h)
{
   Display *display = x_connection();
   if (!display)
      return 0;
   int x = 0, y = 0;
   x_read_work_area(display, &x, &y, w, h);
   return 1;
}
