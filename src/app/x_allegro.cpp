/* The one file that reaches into Allegro's X11 driver; everything else of the
 * viewer's X code goes through the small functions it exports. They were
 * read against Allegro 4.4.3.1 as Debian packages it (liballegro4-dev
 * 2:4.4.3.1-3); a later Allegro may lay them out otherwise.
 *
 * What is used, and why (what public Allegro lacks):
 *  - _xwin (<xalleg.h>): the driver's connection (display), its two windows
 *    (window, which it draws in, and wm_window, its top-level parent, which
 *    the window manager sees), the window's XImage and whether it is shared
 *    (ximage, use_shm), the screen's rows and the window's pixel rows with
 *    the converter between them (screen_line, buffer_line, screen_to_buffer,
 *    fast_visual_depth), the virtual screen's size and scroll, and the sizes
 *    it keeps of the window and screen. Allegro offers no way to ask any of
 *    them, nor to resize a window without a mode switch.
 *  - _xwin_window_redrawer (<xalleg.h>): the hook that sends a rectangle of
 *    the window's pixels to the window; called to send our own drawing, and
 *    set aside to send nothing while drawing is held.
 *  - xwin_set_window_name (<xalleg.h>): the name and class of the windows to
 *    come; set_window_title sets neither the class nor a window not made yet.
 *  - allegro_icon (declared by no header): the XPM the driver makes each
 *    window's icon from.
 *  - XLOCK/XUNLOCK and _xwin_handle_input (<allegro/platform/aintunix.h>):
 *    the driver's lock of its connection, which its input thread takes too,
 *    and its input pass, to run one at once when a key comes.
 *  - _add_exit_func/_remove_exit_func (<allegro/internal/aintern.h>): a hook
 *    that Allegro's exit runs before it closes its connection; atexit runs
 *    too late for a thread reading that connection.
 *  - gfx_driver->drawing_mode, w and h, written: the driver's drawing mode
 *    hook, which a mode switch calls just before it clears the screen, and
 *    the screen size it reports, which follows a window resized here.
 */
#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <xalleg.h>

#include "app.h"

extern "C" void *allegro_icon;

struct _XDisplay *x_allegro_display(void)
{
   return _xwin.display;
}

unsigned long x_allegro_window(void)
{
   return _xwin.window;
}

unsigned long x_allegro_wm_window(void)
{
   return _xwin.wm_window;
}

unsigned long x_allegro_top_window(void)
{
   return _xwin.wm_window ? _xwin.wm_window : _xwin.window;
}

void x_allegro_lock(void)
{
   XLOCK();
}

void x_allegro_unlock(void)
{
   XUNLOCK();
}

void x_allegro_handle_input(void)
{
   _xwin_handle_input();
}

void x_allegro_add_exit_func(void (*func)(void), const char *desc)
{
   _add_exit_func(func, desc);
}

void x_allegro_remove_exit_func(void (*func)(void))
{
   _remove_exit_func(func);
}

void x_allegro_set_window_name(const char *name, const char *window_class)
{
   xwin_set_window_name(name, window_class);
}

void *x_allegro_icon(void)
{
   return allegro_icon;
}

void x_allegro_set_icon(void *xpm)
{
   allegro_icon = xpm;
}

struct _XImage *x_allegro_ximage(void)
{
   return _xwin.ximage;
}

int x_allegro_shm(void)
{
   return _xwin.use_shm;
}

int x_allegro_virtual_width(void)
{
   return _xwin.virtual_width;
}

int x_allegro_virtual_height(void)
{
   return _xwin.virtual_height;
}

unsigned char *const *x_allegro_screen_lines(void)
{
   return _xwin.screen_line;
}

unsigned char *const *x_allegro_window_lines(void)
{
   return _xwin.buffer_line;
}

int x_allegro_window_depth(void)
{
   return _xwin.fast_visual_depth;
}

int x_allegro_converts(void)
{
   return _xwin.screen_to_buffer != nullptr;
}

void x_allegro_convert(int x, int y, int w, int h)
{
   if (_xwin.screen_to_buffer)
      _xwin.screen_to_buffer(x, y, w, h);
}

/* The converter reads the screen's rows through screen_line and writes the
 * window's through buffer_line, so both of the last row are pointed at ours
 * for the call. */
void x_allegro_convert_row(unsigned char *screen_pixels, unsigned char *window_pixels, int w)
{
   const int last = _xwin.virtual_height - 1;
   unsigned char *const screen_row = _xwin.screen_line[last];
   unsigned char *const window_row = _xwin.buffer_line[last];
   _xwin.screen_line[last] = screen_pixels;
   _xwin.buffer_line[last] = window_pixels;
   x_allegro_convert(0, last, w, 1);
   _xwin.screen_line[last] = screen_row;
   _xwin.buffer_line[last] = window_row;
}

X_AREA_PROC x_allegro_set_converter(X_AREA_PROC converter)
{
   const X_AREA_PROC was = _xwin.screen_to_buffer;
   _xwin.screen_to_buffer = converter;
   return was;
}

/* The redrawer takes window coordinates, which the virtual screen's scroll
 * sets apart from the screen's. */
void x_allegro_redraw(int x, int y, int w, int h)
{
   _xwin_window_redrawer(x - _xwin.scroll_x, y - _xwin.scroll_y, w, h);
}

X_AREA_PROC x_allegro_set_redrawer(X_AREA_PROC redrawer)
{
   const X_AREA_PROC was = _xwin_window_redrawer;
   _xwin_window_redrawer = redrawer;
   return was;
}

/* The hook is a function without arguments: what it runs, and the driver it
 * was put on (which a mode switch meanwhile may have left), are kept here. */
struct DRAWING_MODE_HOOK {
   GFX_DRIVER *driver;
   void (*drawing_mode)(void); /* the driver's own */
   void (*after)(void);
};
static DRAWING_MODE_HOOK drawing_mode_hook = {nullptr, nullptr, nullptr};

static void drawing_mode_then_after(void)
{
   if (drawing_mode_hook.drawing_mode)
      drawing_mode_hook.drawing_mode();
   drawing_mode_hook.after();
}

void x_allegro_after_drawing_mode(void (*after)(void))
{
   if (drawing_mode_hook.driver) {
      drawing_mode_hook.driver->drawing_mode = drawing_mode_hook.drawing_mode;
      drawing_mode_hook = DRAWING_MODE_HOOK{nullptr, nullptr, nullptr};
   }
   if (after && gfx_driver && gfx_driver->id == GFX_XWINDOWS) {
      drawing_mode_hook = DRAWING_MODE_HOOK{gfx_driver, gfx_driver->drawing_mode, after};
      gfx_driver->drawing_mode = drawing_mode_then_after;
   }
}

void x_allegro_set_window_size(int w, int h)
{
   _xwin.window_width = _xwin.screen_width = w;
   _xwin.window_height = _xwin.screen_height = h;
   gfx_driver->w = w;
   gfx_driver->h = h;
}
