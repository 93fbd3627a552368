/* Everything of the viewer that talks to the X server itself rather than
 * through Allegro's input and graphics: the windows' identity, the probe for
 * a display at start-up, the keymap that the wait before a selector asks,
 * sending what Allegro has drawn, the watch that hands a key press to Allegro
 * at once, and the handler for a lost connection.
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
#include <allegro/internal/aintern.h>
#include <xalleg.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "app.h"
#include "icon.h"

extern "C" void *allegro_icon;

static const char WINDOW_NAME[] = "pixscope";
static const char WINDOW_CLASS[] = "Pixscope";
static const int WINDOW_ICON_SIZE = 48;
/* The size docks scale _NET_WM_ICON from; 64 looks sharp in most of them. */
static const int NET_ICON_SIZE = 64;
static const int KEYMAP_BYTES = 32;
static const int BITS_PER_BYTE = 8;
/* How long a lost X connection waits for a signal that comes with it. */
static const long SIGNAL_WITH_X_GONE_MS = 100;
static const int STATUS_X_GONE = 1;

/* The program the windows belong to (KEY_PROGRAMS), set once with their
 * identity, as Allegro holds their name and class: it says which keys of the
 * key table the keymap is asked about, and whether the windows' titles are
 * set in UTF-8 by x_name_window. */
static int window_program = IN_PIXSCOPE;

static int icon_pixmaps_suit_screen(void);

/* x_set_window_identity:
 *  Names the windows to come and gives them our icon. Returns the icon's
 *  XPM data where Allegro makes the icon of each window (it must outlive
 *  every window Allegro makes), else NULL: on a TrueColor screen the icon is
 *  made once and given to each window by x_describe_window, and where there
 *  was no memory for the XPM the windows keep Allegro's icon.
 */
char **x_set_window_identity(int program)
{
   window_program = program;
   xwin_set_window_name(WINDOW_NAME, WINDOW_CLASS);
   if (icon_pixmaps_suit_screen())
      return nullptr;
   char **icon = make_icon_xpm(WINDOW_ICON_SIZE);
   if (icon)
      allegro_icon = icon;
   return icon;
}

/* x_release_window_identity:
 *  Frees the icon once no window will be made any more.
 */
void x_release_window_identity(char **icon)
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

/* The connection that the viewer asks and tells the X server over, besides
 * Allegro's own (which its input thread uses unlocked): opened at the first
 * question and kept for the rest of the run, since every selector asks
 * several times and every window is described anew. Functions without
 * arguments reach it from the wait before every selector. */
static Display *keymap_display = nullptr;
static int keymap_display_tried = 0;
/* The windows' icon, made on that connection (set_icon_hints). */
struct ICON_PIXMAPS {
   Pixmap icon;
   Pixmap mask;
   int tried;
};
static ICON_PIXMAPS icon_pixmaps = {None, None, 0};

/* open_keymap_display:
 *  The connection of the keymap questions, opened at the first; NULL when
 *  the display cannot be reached.
 */
static Display *open_keymap_display(void)
{
   if (!keymap_display_tried) {
      keymap_display = XOpenDisplay(nullptr);
      keymap_display_tried = 1;
   }
   return keymap_display;
}

/* x_viewer_key_held:
 *  Whether a key of the key table is physically down, as the X server's
 *  keymap says; -1 when there is no connection to ask over.
 */
static int down_in_keymap(const char *keymap, const VIEWER_KEY *k)
{
   for (int n = 0; n < KEY_NAMES_MAX && k->keysyms[n]; n++) {
      const KeyCode code = XKeysymToKeycode(keymap_display, k->keysyms[n]);
      if (code && (keymap[code / BITS_PER_BYTE] >> (code % BITS_PER_BYTE) & 1))
         return 1;
   }
   return 0;
}

int x_viewer_key_held(void)
{
   if (!open_keymap_display())
      return -1;
   char keymap[KEYMAP_BYTES];
   XQueryKeymap(keymap_display, keymap);
   for (int i = 0; i < VIEWER_KEY_COUNT; i++) {
      if ((VIEWER_KEYS[i].programs & window_program) && down_in_keymap(keymap, &VIEWER_KEYS[i]))
         return 1;
   }
   return 0;
}

/* x_key_held:
 *  The same for one key of the table.
 */
int x_key_held(const VIEWER_KEY *k)
{
   if (!open_keymap_display())
      return -1;
   char keymap[KEYMAP_BYTES];
   XQueryKeymap(keymap_display, keymap);
   return down_in_keymap(keymap, k);
}

/* x_name_window:
 *  In pixscope-open, the title of the window on screen, in UTF-8, as
 *  _NET_WM_NAME and as WM_NAME (in the form Xlib's conversion gives it for
 *  the locale's text, COMPOUND_TEXT where Latin-1 cannot hold it). Allegro's
 *  set_window_title takes 128 ASCII bytes and only WM_NAME, and every mode
 *  switch rewrites that: so this runs after each. The properties go over the
 *  keymap's connection, since Allegro's own belongs to its input thread; a
 *  window's properties can be set from any connection. pixscope keeps
 *  Allegro's title alone.
 */
void x_name_window(const char *utf8_title)
{
   /* The window the window manager sees, which Allegro names (its drawing
      window is a child of it). */
   Display *display = window_program == IN_PIXSCOPE_OPEN ? open_keymap_display() : nullptr;
   const Window window = _xwin.wm_window;
   if (!display || window == None)
      return;
   const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
   const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
   XChangeProperty(display, window, net_wm_name, utf8_string, 8, PropModeReplace,
                   reinterpret_cast<const unsigned char *>(utf8_title),
                   static_cast<int>(strlen(utf8_title)));
   XTextProperty text;
   char *list[] = {const_cast<char *>(utf8_title)};
   if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &text) >= Success) {
      XSetWMName(display, window, &text);
      XFree(text.value);
   } else {
      /* No conversion in this locale: the UTF-8 itself, which window
         managers read as well. */
      XChangeProperty(display, window, XA_WM_NAME, utf8_string, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char *>(utf8_title),
                      static_cast<int>(strlen(utf8_title)));
   }
   XFlush(display);
}

/* x_send_drawing:
 *  Sends what Allegro has drawn and queued on its own connection, which would
 *  otherwise wait in Xlib's buffer for its input thread's next pass (up to
 *  10 ms); with `wait`, until the server has done it all, so that it is on
 *  screen when this returns. Allegro's lock keeps its threads off the
 *  connection meanwhile.
 */
void x_send_drawing(int wait)
{
   if (!_xwin.display)
      return;
   XLOCK();
   if (wait)
      XSync(_xwin.display, False);
   else
      XFlush(_xwin.display);
   XUNLOCK();
}

static void resume_exposures(void);

/* x_can_send_screen:
 *  Whether what is written straight into the screen's lines can be sent by
 *  x_send_screen: Allegro's X11 window, whose screen is converted to the
 *  window's pixels in a buffer of their own. Elsewhere the screen is drawn
 *  through Allegro, which sends what it draws itself.
 */
int x_can_send_screen(void)
{
   return _xwin.display && screen && gfx_driver && gfx_driver->id == GFX_XWINDOWS &&
          is_linear_bitmap(screen) && _xwin.screen_to_buffer && _xwin.screen_line &&
          _xwin.buffer_line && _xwin.fast_visual_depth > 0 &&
          screen->line[0] == _xwin.screen_line[0];
}

/* x_send_screen:
 *  The rectangle of the screen, written into its lines, converted to the
 *  window's pixels and sent. Allegro's conversion looks every pixel up in
 *  the palette; a row the same as the one above (half the rows at 2x, three
 *  quarters at 4x, all of a full screen's border) is copied from the row
 *  above's pixels instead, several times quicker. Only where
 *  x_can_send_screen says so; drawn over the whole of a window resized while
 *  requests are held, as x_send_window.
 */
void x_send_screen(int x, int y, int w, int h)
{
   if (!x_can_send_screen())
      return;
   XLOCK();
   if (x < 0) {
      w += x;
      x = 0;
   }
   if (y < 0) {
      h += y;
      y = 0;
   }
   w = w < _xwin.virtual_width - x ? w : _xwin.virtual_width - x;
   h = h < _xwin.virtual_height - y ? h : _xwin.virtual_height - y;
   if (w > 0 && h > 0) {
      const size_t screen_bytes = static_cast<size_t>(BYTES_PER_PIXEL(bitmap_color_depth(screen)));
      const size_t window_bytes = static_cast<size_t>(BYTES_PER_PIXEL(_xwin.fast_visual_depth));
      const size_t row_bytes = screen_bytes * static_cast<size_t>(w);
      for (int r = y; r < y + h; r++) {
         const size_t at = screen_bytes * static_cast<size_t>(x);
         if (r > y &&
             memcmp(_xwin.screen_line[r] + at, _xwin.screen_line[r - 1] + at, row_bytes) == 0) {
            memcpy(_xwin.buffer_line[r] + window_bytes * static_cast<size_t>(x),
                   _xwin.buffer_line[r - 1] + window_bytes * static_cast<size_t>(x),
                   window_bytes * static_cast<size_t>(w));
         } else {
            _xwin.screen_to_buffer(x, r, w, 1);
         }
      }
      _xwin_window_redrawer(x - _xwin.scroll_x, y - _xwin.scroll_y, w, h);
      resume_exposures();
   }
   XUNLOCK();
}

/* x_window_pixels:
 *  The window's pixels as Allegro converts its 8-bit screen into them, where
 *  each is 4 bytes: the rows, and the pixel of each index, read back from
 *  Allegro's own conversion of the 256 indices, so that a picture drawn
 *  straight into the window's pixels is exactly what Allegro would convert it
 *  to. The converter is pointed for it at a row of each of our own, in place
 *  of the screen's last: the server may still be reading the window's pixels
 *  for a copy sent earlier. 0 elsewhere (x_send_screen then).
 */
int x_window_pixels(WINDOW_PIXELS *pixels)
{
   if (!x_can_send_screen() || bitmap_color_depth(screen) != 8 || _xwin.fast_visual_depth != 32 ||
       _xwin.virtual_height < 2)
      return 0;
   XLOCK();
   const int last = _xwin.virtual_height - 1;
   unsigned char *const screen_row = _xwin.screen_line[last];
   unsigned char *const window_row = _xwin.buffer_line[last];
   unsigned char indices[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++)
      indices[i] = static_cast<unsigned char>(i);
   _xwin.screen_line[last] = indices;
   _xwin.buffer_line[last] = reinterpret_cast<unsigned char *>(pixels->of_index);
   _xwin.screen_to_buffer(0, last, PAL_SIZE, 1);
   _xwin.screen_line[last] = screen_row;
   _xwin.buffer_line[last] = window_row;
   pixels->rows = _xwin.buffer_line;
   XUNLOCK();
   return 1;
}

/* x_send_window:
 *  Sends the rectangle of the window's pixels as they are. Drawn over the
 *  whole of a window resized while requests are held, it lets the window's
 *  Expose events come again behind it.
 */
void x_send_window(int x, int y, int w, int h)
{
   if (!_xwin.display)
      return;
   XLOCK();
   _xwin_window_redrawer(x - _xwin.scroll_x, y - _xwin.scroll_y, w, h);
   resume_exposures();
   XUNLOCK();
}

/* Requests held on Allegro's connection (x_hold_window_requests). A window
 * resized meanwhile, where no window manager stands between it and the
 * server, takes no Expose events until the drawing that covers it is queued:
 * the resize is made at once, and Allegro's input thread would otherwise send
 * the uncovered part of each of its two windows again behind the picture (as
 * many pixels as the picture, on a zoom step). Where a window manager takes
 * the resize, it makes it later, and the Expose events that follow draw the
 * grown window. */
struct REQUEST_HOLD {
   int held;
   int exposures_off;
};
static REQUEST_HOLD request_hold = {0, 0};
/* Allegro's event masks of its two windows, which it never changes. */
struct WINDOW_MASKS {
   Window windows[2];
   long masks[2];
};
static WINDOW_MASKS window_masks = {{None, None}, {0, 0}};

static int resizes_redirected(Display *display)
{
   XWindowAttributes root;
   return !XGetWindowAttributes(display, DefaultRootWindow(display), &root) ||
          (root.all_event_masks & SubstructureRedirectMask);
}

static int read_window_masks(void)
{
   const Window windows[2] = {_xwin.wm_window, _xwin.window};
   if (window_masks.windows[0] == windows[0] && window_masks.windows[1] == windows[1])
      return 1;
   for (int i = 0; i < 2; i++) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(_xwin.display, windows[i], &attributes))
         return 0;
      window_masks.masks[i] = attributes.your_event_mask;
      window_masks.windows[i] = windows[i];
   }
   return 1;
}

/* Only where the resize is not redirected: it is made at once then. */
static void drop_exposures_while_held(void)
{
   if (!request_hold.held || request_hold.exposures_off || !read_window_masks())
      return;
   for (int i = 0; i < 2; i++)
      XSelectInput(_xwin.display, window_masks.windows[i], window_masks.masks[i] & ~ExposureMask);
   request_hold.exposures_off = 1;
}

static void resume_exposures(void)
{
   if (!request_hold.exposures_off)
      return;
   for (int i = 0; i < 2; i++)
      XSelectInput(_xwin.display, window_masks.windows[i], window_masks.masks[i]);
   request_hold.exposures_off = 0;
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
   if (!_xwin.display || hold == request_hold.held)
      return;
   if (hold) {
      XLOCK();
      request_hold.held = 1;
      return;
   }
   resume_exposures();
   request_hold = REQUEST_HOLD{0, 0};
   XFlush(_xwin.display);
   XUNLOCK();
}

/* A mode switch of Allegro's X11 driver clears the new screen and then puts
 * its default palette on it, converting each to the window's pixels and
 * sending it whole to the server: work that the picture drawn next covers at
 * once (and, on a screen with room to grow, a conversion of all that room).
 * While drawing is held, the switch converts nothing (the driver's drawing
 * mode hook, which the switch calls just before it clears, takes the
 * converter away until the hold ends) and the window redrawer that Allegro
 * exports sends nothing (an Expose meanwhile is covered by the drawing too). */
struct DRAWING_HOLD {
   int held;
   void (*redrawer)(int, int, int, int);
   GFX_DRIVER *driver; /* whose drawing mode hook is ours meanwhile */
   void (*drawing_mode)(void);
   void (*converter)(int, int, int, int);
};
static DRAWING_HOLD drawing_hold = {0, nullptr, nullptr, nullptr, nullptr};

static void draw_nothing(int, int, int, int) {}

static void convert_nothing_after_drawing_mode(void)
{
   if (drawing_hold.drawing_mode)
      drawing_hold.drawing_mode();
   if (_xwin.screen_to_buffer)
      drawing_hold.converter = _xwin.screen_to_buffer;
   _xwin.screen_to_buffer = nullptr;
}

void x_hold_window_drawing(int hold)
{
   if (!_xwin.display || hold == drawing_hold.held)
      return;
   XLOCK();
   if (hold) {
      drawing_hold.redrawer = _xwin_window_redrawer;
      _xwin_window_redrawer = draw_nothing;
      if (gfx_driver && gfx_driver->id == GFX_XWINDOWS) {
         drawing_hold.driver = gfx_driver;
         drawing_hold.drawing_mode = gfx_driver->drawing_mode;
         gfx_driver->drawing_mode = convert_nothing_after_drawing_mode;
      }
   } else {
      _xwin_window_redrawer = drawing_hold.redrawer;
      if (drawing_hold.driver)
         drawing_hold.driver->drawing_mode = drawing_hold.drawing_mode;
      if (drawing_hold.converter)
         _xwin.screen_to_buffer = drawing_hold.converter;
      drawing_hold = DRAWING_HOLD{0, nullptr, nullptr, nullptr, nullptr};
   }
   drawing_hold.held = hold;
   XUNLOCK();
}

static int window_manager_present(Display *display);
static std::vector<long> window_longs(Display *display, Window window, const char *name);
static std::vector<long> root_longs(Display *display, const char *name);
static void work_area(Display *display, int *x, int *y, int *w, int *h);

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
   Display *display = open_keymap_display();
   if (!display || !window_manager_present(display))
      return;
   int ax = 0, ay = 0, aw = 0, ah = 0;
   work_area(display, &ax, &ay, &aw, &ah);
   /* left, right, top, bottom */
   std::vector<long> frame = window_longs(display, window, "_NET_FRAME_EXTENTS");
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
 *  with room to grow: a virtual screen larger than the window), without a
 *  mode switch: the window stays the one the window manager holds, and
 *  nothing of the screen is made anew. SCREEN_W and SCREEN_H follow the
 *  window, as Allegro's redraws do (they show the screen up to the window's
 *  size); with on_work_area, it is kept there. 0, and nothing changed,
 *  where the screen has no room for it.
 */
int x_resize_window(int w, int h, int on_work_area)
{
   if (!_xwin.display || !screen || !gfx_driver || gfx_driver->id != GFX_XWINDOWS || w < 1 ||
       h < 1 || w > VIRTUAL_W || h > VIRTUAL_H || _xwin.wm_window == None)
      return 0;
   Display *watch = open_keymap_display();
   const int redirected = !watch || resizes_redirected(watch);
   XLOCK();
   XSizeHints *hints = XAllocSizeHints();
   if (hints) {
      /* As Allegro's own (the window manager offers no other size), and of
         static gravity: a position asked for is the window's own, inside
         its frame, whatever the frame. */
      hints->flags = PMinSize | PMaxSize | PBaseSize | PWinGravity;
      hints->win_gravity = StaticGravity;
      hints->min_width = hints->max_width = hints->base_width = w;
      hints->min_height = hints->max_height = hints->base_height = h;
      XSetWMNormalHints(_xwin.display, _xwin.wm_window, hints);
      XFree(hints);
   }
   /* Of north-west bit gravity and no background, a window that changes
      size keeps what it shows and is neither cleared nor exposed whole: the
      drawing that follows covers it, in one conversion and one copy. */
   XSetWindowAttributes kept;
   kept.bit_gravity = NorthWestGravity;
   kept.background_pixmap = None;
   XChangeWindowAttributes(_xwin.display, _xwin.window, CWBitGravity | CWBackPixmap, &kept);
   XChangeWindowAttributes(_xwin.display, _xwin.wm_window, CWBitGravity | CWBackPixmap, &kept);
   if (!redirected)
      drop_exposures_while_held();
   XResizeWindow(_xwin.display, _xwin.wm_window, static_cast<unsigned>(w),
                 static_cast<unsigned>(h));
   XResizeWindow(_xwin.display, _xwin.window, static_cast<unsigned>(w), static_cast<unsigned>(h));
   _xwin.window_width = _xwin.screen_width = w;
   _xwin.window_height = _xwin.screen_height = h;
   gfx_driver->w = w;
   gfx_driver->h = h;
   XUNLOCK();
   /* A mode switch clips drawing on the screen to the window's size. */
   set_clip_rect(screen, 0, 0, w - 1, h - 1);
   if (on_work_area && redirected)
      keep_on_work_area(_xwin.wm_window, w, h);
   return 1;
}

/* The server maps the window's shared pixels on its side too, a page at a
 * time as it first reads them: a zoom or the full screen that reaches new
 * rows of the room took several milliseconds of its page faults before the
 * picture was on screen (about 8 ms for 2048 x 1536 of a 2560 x 1600 room).
 * One column of pixels a page apart, put into a pixmap one pixel wide, has
 * it read every page of the room, at a few small requests. */
static void map_room_in_server(long page)
{
   XImage *image = _xwin.ximage;
   const int pixel_bytes = image->bits_per_pixel / BITS_PER_BYTE;
   if (pixel_bytes < 1 || image->width < 1 || image->height < 1)
      return;
   const Pixmap column =
      XCreatePixmap(_xwin.display, _xwin.window, 1, static_cast<unsigned>(image->height),
                    static_cast<unsigned>(image->depth));
   GC gc = XCreateGC(_xwin.display, column, 0, nullptr);
   if (!gc) {
      XFreePixmap(_xwin.display, column);
      return;
   }
   const int step =
      static_cast<int>(page / pixel_bytes) > 0 ? static_cast<int>(page / pixel_bytes) : 1;
   for (int x = 0;; x += step) {
      const int at = x < image->width ? x : image->width - 1;
      XShmPutImage(_xwin.display, column, gc, image, at, 0, 0, 0, 1,
                   static_cast<unsigned>(image->height), False);
      if (at == image->width - 1)
         break;
   }
   XFreeGC(_xwin.display, gc);
   XFreePixmap(_xwin.display, column);
   XFlush(_xwin.display);
}

/* Pages of [start, start + size) made resident as if written, nothing
 * written: a hint, whose failure changes nothing. */
static void make_resident(void *start, size_t size, long page)
{
#ifdef MADV_POPULATE_WRITE
   const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + static_cast<uintptr_t>(page) - 1) &
                          ~(static_cast<uintptr_t>(page) - 1);
   const uintptr_t to = reinterpret_cast<uintptr_t>(start) + size;
   if (to > from)
      madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
   (void)start;
   (void)size;
   (void)page;
#endif
}

/* x_make_virtual_screen_resident:
 *  The room behind the window made now, while the picture is shown: the
 *  screen and the window's pixels on our side, and their shared pages on the
 *  server's. The first drawing on them would otherwise take a page fault
 *  every few kilobytes on each side, several milliseconds for a zoom or the
 *  full screen (their rows are spread over the room's width). The room stays
 *  as resident as a full-screen picture would make it. The windows' event
 *  masks, which a resize within the room reads, are read now too.
 */
void x_make_virtual_screen_resident(void)
{
   if (!_xwin.display)
      return;
   XLOCK();
   const long page = sysconf(_SC_PAGESIZE);
   if (page > 0 && _xwin.screen_line && _xwin.virtual_height > 1)
      make_resident(_xwin.screen_line[0],
                    static_cast<size_t>(_xwin.screen_line[1] - _xwin.screen_line[0]) *
                       static_cast<size_t>(_xwin.virtual_height),
                    page);
   if (page > 0 && _xwin.ximage) {
      make_resident(_xwin.ximage->data,
                    static_cast<size_t>(_xwin.ximage->bytes_per_line) *
                       static_cast<size_t>(_xwin.ximage->height),
                    page);
      if (_xwin.use_shm)
         map_room_in_server(page);
   }
   read_window_masks(); /* for the first resize, which would wait for them */
   XUNLOCK();
}

/* x_take_palette:
 *  The palette's colours for what is drawn next, without the conversion of
 *  the whole screen in them, nor the sending of it, that Allegro's palette
 *  change makes: for a screen about to be drawn over entirely. Allegro's lock
 *  is its own recursive one.
 */
void x_take_palette(const RGB *pal)
{
   if (!_xwin.display)
      return;
   XLOCK();
   void (*convert)(int, int, int, int) = _xwin.screen_to_buffer;
   void (*redraw)(int, int, int, int) = _xwin_window_redrawer;
   _xwin.screen_to_buffer = nullptr;
   _xwin_window_redrawer = draw_nothing;
   set_palette_range(pal, 0, PAL_SIZE - 1, FALSE);
   _xwin.screen_to_buffer = convert;
   _xwin_window_redrawer = redraw;
   XUNLOCK();
}

/* The key watch (pixscope-open only). Allegro's input thread reads its
 * connection every 10 ms, so a key press waited 5 ms on average before the
 * viewer saw it. A connection of our own takes the KeyPress events of
 * Allegro's window too (the server sends them to every client that asks; we
 * ask only where Allegro asks itself, so that nothing changes for it), and a
 * thread blocked on it has Allegro read its input as soon as one comes:
 * asleep otherwise, so it costs nothing at rest. The windows are chosen on
 * the thread's own connection at the main thread's request, which waits for
 * it, so that no window goes meanwhile; Allegro's exit stops the thread
 * before the connection it reads closes. */
struct KEY_WATCH {
   Display *display;
   pthread_t thread;
   int requests[2]; /* pipes: windows to watch in, done out */
   int answers[2];
   int running;
};
static KEY_WATCH key_watch = {nullptr, {}, {-1, -1}, {-1, -1}, 0};
static const int WATCHED_WINDOWS = 2;
/* A request without windows ends the thread. */
struct WATCH_REQUEST {
   Window windows[WATCHED_WINDOWS];
};

/* select_key_presses:
 *  The KeyPress events of each window that Allegro takes them on, on the
 *  watch's connection.
 */
static void select_key_presses(Display *display, const WATCH_REQUEST *request)
{
   for (Window window : request->windows) {
      XWindowAttributes attributes;
      if (window != None && XGetWindowAttributes(display, window, &attributes) &&
          (attributes.all_event_masks & KeyPressMask))
         XSelectInput(display, window, KeyPressMask);
   }
   XSync(display, False);
}

static int read_all(int fd, void *data, size_t size)
{
   char *p = static_cast<char *>(data);
   while (size > 0) {
      const ssize_t n = read(fd, p, size);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return -1;
      p += n;
      size -= static_cast<size_t>(n);
   }
   return 0;
}

static void *watch_keys(void *)
{
   Display *display = key_watch.display;
   pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {key_watch.requests[0], POLLIN, 0}};
   for (;;) {
      if (poll(fds, 2, -1) < 0) {
         if (errno == EINTR)
            continue;
         return nullptr;
      }
      if (fds[1].revents) {
         WATCH_REQUEST request;
         if (read_all(key_watch.requests[0], &request, sizeof request) != 0 ||
             request.windows[0] == None)
            return nullptr;
         select_key_presses(display, &request);
         const char done = 1;
         if (write(key_watch.answers[1], &done, 1) != 1)
            return nullptr;
      }
      int pressed = 0;
      while (XPending(display)) {
         XEvent event;
         XNextEvent(display, &event);
         pressed |= event.type == KeyPress;
      }
      if (pressed)
         _xwin_handle_input();
   }
}

static int send_request(const WATCH_REQUEST *request)
{
   return write(key_watch.requests[1], request, sizeof *request) == sizeof *request ? 0 : -1;
}

static void close_pipe(int *fds)
{
   for (int i = 0; i < 2; i++) {
      if (fds[i] >= 0)
         close(fds[i]);
      fds[i] = -1;
   }
}

/* stop_key_watch:
 *  Ends the thread and its connection; run by Allegro's exit as well, before
 *  Allegro's connection closes.
 */
static void stop_key_watch(void)
{
   _remove_exit_func(stop_key_watch);
   if (key_watch.running) {
      const WATCH_REQUEST end = {{None, None}};
      if (send_request(&end) == 0)
         pthread_join(key_watch.thread, nullptr);
      else
         pthread_detach(key_watch.thread);
      key_watch.running = 0;
   }
   close_pipe(key_watch.requests);
   close_pipe(key_watch.answers);
   if (key_watch.display)
      XCloseDisplay(key_watch.display);
   key_watch.display = nullptr;
}

static int start_key_watch(void)
{
   if (pipe(key_watch.requests) != 0 || pipe(key_watch.answers) != 0) {
      stop_key_watch();
      return -1;
   }
   key_watch.display = XOpenDisplay(nullptr);
   if (!key_watch.display || pthread_create(&key_watch.thread, nullptr, watch_keys, nullptr) != 0) {
      stop_key_watch();
      return -1;
   }
   key_watch.running = 1;
   _add_exit_func(stop_key_watch, "pixscope key watch");
   return 0;
}

/* x_watch_window_keys:
 *  After every mode switch in pixscope-open: the new window's key presses
 *  reach Allegro at once. Without the watch, they reach it as before.
 */
void x_watch_window_keys(void)
{
   if (window_program != IN_PIXSCOPE_OPEN || _xwin.window == None)
      return;
   if (!key_watch.running && start_key_watch() != 0)
      return;
   const WATCH_REQUEST request = {{_xwin.window, _xwin.wm_window}};
   char done = 0;
   if (send_request(&request) == 0)
      read_all(key_watch.answers[0], &done, 1);
}

void x_close_connections(void)
{
   if (keymap_display)
      XCloseDisplay(keymap_display);
   keymap_display = nullptr;
   keymap_display_tried = 0;
   icon_pixmaps = ICON_PIXMAPS{None, None, 0}; /* gone with the connection */
   stop_key_watch();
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

/* Allegro's top-level window: the one the window manager sees. */
static Window viewer_window(void)
{
   return _xwin.wm_window ? _xwin.wm_window : _xwin.window;
}

/* A property of the root window of format 32 (CARDINAL or WINDOW), as longs
 * (Xlib's form for format 32); empty when unset. */
static std::vector<long> window_longs(Display *display, Window window, const char *name)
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
   return window_longs(display, DefaultRootWindow(display), name);
}

int x_screen_size(int *w, int *h)
{
   Display *display = open_keymap_display();
   if (!display)
      return 0;
   *w = DisplayWidth(display, DefaultScreen(display));
   *h = DisplayHeight(display, DefaultScreen(display));
   return 1;
}

/* _NET_WORKAREA holds x, y, w, h for each desktop; the first desktop's is
 * taken, since a window manager gives every desktop the same where it keeps
 * panels. The whole screen where it is not set. */
static void work_area(Display *display, int *x, int *y, int *w, int *h)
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
   Display *display = open_keymap_display();
   if (!display)
      return 0;
   int x = 0, y = 0;
   work_area(display, &x, &y, w, h);
   return 1;
}

/* _NET_WM_ICON, for the docks and task bars that read no WM_HINTS pixmap:
 * width, height, then ARGB pixels, each in a long, as Xlib wants format 32. */
static std::vector<long> net_wm_icon(void)
{
   std::vector<unsigned char> rgba(static_cast<size_t>(NET_ICON_SIZE) * NET_ICON_SIZE * 4);
   draw_icon(NET_ICON_SIZE, rgba.data());
   std::vector<long> cardinals;
   cardinals.reserve(2 + static_cast<size_t>(NET_ICON_SIZE) * NET_ICON_SIZE);
   cardinals.push_back(NET_ICON_SIZE);
   cardinals.push_back(NET_ICON_SIZE);
   for (size_t i = 0; i < rgba.size(); i += 4) {
      const unsigned long argb = static_cast<unsigned long>(rgba[i + 3]) << 24 |
                                 static_cast<unsigned long>(rgba[i]) << 16 |
                                 static_cast<unsigned long>(rgba[i + 1]) << 8 | rgba[i + 2];
      cardinals.push_back(static_cast<long>(argb));
   }
   return cardinals;
}

/* The WM_HINTS icon, made once on our connection (which outlives every
 * window) as a pixmap of the screen's depth with a one-bit mask, and given to
 * each window. Allegro's X11 driver makes it anew for every window from
 * allegro_icon's XPM, asking the server for each of the icon's hundreds of
 * colours in a round trip of its own: most of the time a mode switch (each
 * change of zoom among them) took. Only on a TrueColor screen are the pixel
 * values known without asking; elsewhere Allegro goes on making it. */
static const int MIN_ICON_DEPTH = 15;
static const int COLOUR_BITS = 16; /* an X colour's samples */

static int icon_pixmaps_suit_screen(void)
{
   Display *display = open_keymap_display();
   if (!display)
      return 0;
   const int screen = DefaultScreen(display);
   return DefaultVisual(display, screen)->c_class == TrueColor &&
          DefaultDepth(display, screen) >= MIN_ICON_DEPTH;
}

/* The pixel of an 8-bit sample under a TrueColor mask: the sample's top bits
 * as an X colour, as the server's own colour allocation gives them. */
static unsigned long sample_pixel(unsigned char sample, unsigned long mask)
{
   int shift = 0, bits = 0;
   while (mask && !(mask >> shift & 1))
      shift++;
   while (mask >> (shift + bits) & 1)
      bits++;
   const unsigned long colour = sample * 257UL;
   return (colour >> (COLOUR_BITS - bits)) << shift;
}

static Pixmap make_icon_pixmap(Display *display, const unsigned char *rgba, int size)
{
   const int screen = DefaultScreen(display);
   Visual *visual = DefaultVisual(display, screen);
   const int depth = DefaultDepth(display, screen);
   char *data = static_cast<char *>(malloc(static_cast<size_t>(size) * size * 4));
   if (!data)
      return None;
   XImage *image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                                static_cast<unsigned>(size), static_cast<unsigned>(size), 32, 0);
   if (!image) {
      free(data);
      return None;
   }
   for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
         const unsigned char *px = rgba + (static_cast<size_t>(y) * size + x) * 4;
         XPutPixel(image, x, y,
                   sample_pixel(px[0], visual->red_mask) | sample_pixel(px[1], visual->green_mask) |
                      sample_pixel(px[2], visual->blue_mask));
      }
   }
   const Pixmap pixmap =
      XCreatePixmap(display, RootWindow(display, screen), static_cast<unsigned>(size),
                    static_cast<unsigned>(size), static_cast<unsigned>(depth));
   GC gc = XCreateGC(display, pixmap, 0, nullptr);
   XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(size),
             static_cast<unsigned>(size));
   XFreeGC(display, gc);
   XDestroyImage(image); /* frees data */
   return pixmap;
}

/* The mask as XBM data: a bit a pixel, the first pixel in the lowest bit,
 * rows padded to whole bytes; pixels at least half opaque are drawn, as in
 * the XPM. */
static Pixmap make_icon_mask(Display *display, const unsigned char *rgba, int size)
{
   const int row_bytes = (size + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
   std::vector<unsigned char> bits(static_cast<size_t>(row_bytes) * size, 0);
   for (int y = 0; y < size; y++) {
      for (int x = 0; x < size; x++) {
         unsigned char &byte = bits[static_cast<size_t>(y) * row_bytes + x / BITS_PER_BYTE];
         if (rgba[(static_cast<size_t>(y) * size + x) * 4 + 3] >= ICON_OPAQUE_FROM)
            byte = static_cast<unsigned char>(byte | 1U << (x % BITS_PER_BYTE));
      }
   }
   return XCreateBitmapFromData(display, DefaultRootWindow(display),
                                reinterpret_cast<const char *>(bits.data()),
                                static_cast<unsigned>(size), static_cast<unsigned>(size));
}

static void make_icon_pixmaps(Display *display, ICON_PIXMAPS *made)
{
   std::vector<unsigned char> rgba(static_cast<size_t>(WINDOW_ICON_SIZE) * WINDOW_ICON_SIZE * 4);
   draw_icon(WINDOW_ICON_SIZE, rgba.data());
   made->icon = make_icon_pixmap(display, rgba.data(), WINDOW_ICON_SIZE);
   if (made->icon != None)
      made->mask = make_icon_mask(display, rgba.data(), WINDOW_ICON_SIZE);
   if (made->icon != None && made->mask == None) {
      XFreePixmap(display, made->icon);
      made->icon = None;
   }
}

static void set_icon_hints(Display *display, Window window)
{
   if (!icon_pixmaps.tried) {
      icon_pixmaps.tried = 1;
      if (icon_pixmaps_suit_screen())
         make_icon_pixmaps(display, &icon_pixmaps);
   }
   if (icon_pixmaps.icon == None)
      return;
   XWMHints *hints = XGetWMHints(display, window);
   XWMHints fresh;
   memset(&fresh, 0, sizeof fresh);
   XWMHints *set = hints ? hints : &fresh;
   set->flags |= IconPixmapHint | IconMaskHint;
   set->icon_pixmap = icon_pixmaps.icon;
   set->icon_mask = icon_pixmaps.mask;
   XSetWMHints(display, window, set);
   if (hints)
      XFree(hints);
}

/* Drawn once: drawing it takes milliseconds, and every mode switch (each
 * change of zoom among them) gives it to a new window. */
static void set_wm_icon(Display *display, Window window)
{
   static const std::vector<long> cardinals = net_wm_icon();
   XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                   PropModeReplace, reinterpret_cast<const unsigned char *>(cardinals.data()),
                   static_cast<int>(cardinals.size()));
}

/* The EWMH asks for _NET_WM_PID only together with WM_CLIENT_MACHINE, which
 * says on which host the process id counts. */
static void set_wm_process(Display *display, Window window)
{
   char host[HOST_NAME_MAX + 1];
   if (gethostname(host, sizeof host) != 0)
      return;
   host[HOST_NAME_MAX] = '\0';
   char *names[] = {host};
   XTextProperty machine;
   if (XStringListToTextProperty(names, 1, &machine) == 0)
      return;
   XSetWMClientMachine(display, window, &machine);
   XFree(machine.value);
   const long pid = getpid();
   XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                   PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
}

/* After every mode switch: each one makes a new window. */
void x_describe_window(void)
{
   Display *display = open_keymap_display();
   const Window window = viewer_window();
   if (!display || !window)
      return;
   set_icon_hints(display, window);
   set_wm_icon(display, window);
   set_wm_process(display, window);
   XFlush(display);
}

static int window_manager_present(Display *display)
{
   return !root_longs(display, "_NET_SUPPORTING_WM_CHECK").empty();
}

/* The EWMH's request to change a state: a client message to the root
 * window, action 1 to add, 0 to remove. A window that no manager holds is
 * moved over the screen itself instead. */
void x_request_fullscreen(int on)
{
   Display *display = open_keymap_display();
   const Window window = viewer_window();
   if (!display || !window)
      return;
   if (!window_manager_present(display)) {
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
   Display *display = open_keymap_display();
   const Window window = viewer_window();
   if (!display || !window || !window_manager_present(display))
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
