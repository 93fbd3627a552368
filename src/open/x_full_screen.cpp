/* Full screen as the window manager gives it (the EWMH's
 * _NET_WM_STATE_FULLSCREEN): asking for it, and whether it holds.
 */
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "open.h"

/* The EWMH's request to change a state: a client message to the root
 * window, action 1 to add, 0 to remove. A window that no manager holds is
 * moved over the screen itself instead. */
void x_request_fullscreen(int on)
{
   Display *display = x_connection();
   const Window window = x_allegro_top_window();
   if (!display || !window)
      return;
   if (!x_window_manager_present(display)) {
      if (on)
         XMoveWindow(display, window, 0, 0);
      XFlush(display);
      return;
   }
   XEvent event;
   memset(&event, 0, sizeof event);
   event.xclient.type = ClientMessage;
   event.xclient.window = window;
   event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
   event.xclient.format = 32;
   event.xclient.data.l[0] = on ? 1 : 0;
   event.xclient.data.l[1] =
      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
   event.xclient.data.l[3] = 1; /* a normal application */
   XSendEvent(display, DefaultRootWindow(display), False,
              SubstructureRedirectMask | SubstructureNotifyMask, &event);
   XFlush(display);
}

/* Whether the window manager still holds the window full screen: -1 where
 * no window manager says (none runs, or it keeps no _NET_WM_STATE). */
int x_window_fullscreen(void)
{
   Display *display = x_connection();
   const Window window = x_allegro_top_window();
   if (!display || !window || !x_window_manager_present(display))
      return -1;
   const Atom state = XInternAtom(display, "_NET_WM_STATE", True);
   const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
   if (state == None || fullscreen == None)
      return 0;
   Atom type = None;
   int format = 0;
   unsigned long count = 0, after = 0;
   unsigned char *data = nullptr;
   int found = 0;
   if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                          &after, &data) == Success &&
       data && format == 32) {
      const Atom *atoms = reinterpret_cast<const Atom *>(data);
      for (unsigned long i = 0; i < count; i++)
         found |= atoms[i] == fullscreen;
   }
   if (data)
      XFree(data);
   return found;
}
