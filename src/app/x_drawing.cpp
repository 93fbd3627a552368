/* Sending what is drawn on Allegro's X11 screen to its window, holding it
 * back through a mode switch, and the palette taken into the window's pixels
 * without a conversion of the whole screen.
 */
#include <cstring>

#include <X11/Xlib.h>

#include "app.h"

/* x_send_drawing:
 *  Sends what Allegro has drawn and queued on its own connection, which would
 *  otherwise wait in Xlib's buffer for its input thread's next pass (up to
 *  10 ms); with `wait`, until the server has done it all, so that it is on
 *  screen when this returns. Allegro's lock keeps its threads off the
 *  connection meanwhile.
 */
void x_send_drawing(int wait)
{
   Display *display = x_allegro_display();
   if (!display)
      return;
   x_allegro_lock();
   if (wait)
      XSync(display, False);
   else
      XFlush(display);
   x_allegro_unlock();
}

/* x_can_send_screen:
 *  Whether what is written straight into the screen's lines can be sent by
 *  x_send_screen: Allegro's X11 window, whose screen is converted to the
 *  window's pixels in a buffer of their own. Elsewhere the screen is drawn
 *  through Allegro, which sends what it draws itself.
 */
int x_can_send_screen(void)
{
   return x_allegro_display() && screen && gfx_driver && gfx_driver->id == GFX_XWINDOWS &&
          is_linear_bitmap(screen) && x_allegro_converts() && x_allegro_screen_lines() &&
          x_allegro_window_lines() && x_allegro_window_depth() > 0 &&
          screen->line[0] == x_allegro_screen_lines()[0];
}

/* A pixel's bytes at a colour depth, as Allegro counts them. */
static size_t bytes_per_pixel(int depth)
{
   if (depth <= 8)
      return 1;
   if (depth <= 16)
      return 2;
   return depth <= 24 ? 3 : 4;
}

static void convert_rows(int x, int y, int w, int h)
{
   unsigned char *const *screen_lines = x_allegro_screen_lines();
   unsigned char *const *window_lines = x_allegro_window_lines();
   const size_t screen_bytes = bytes_per_pixel(bitmap_color_depth(screen));
   const size_t window_bytes = bytes_per_pixel(x_allegro_window_depth());
   const size_t row_bytes = screen_bytes * static_cast<size_t>(w);
   for (int r = y; r < y + h; r++) {
      const size_t at = screen_bytes * static_cast<size_t>(x);
      if (r > y && memcmp(screen_lines[r] + at, screen_lines[r - 1] + at, row_bytes) == 0) {
         memcpy(window_lines[r] + window_bytes * static_cast<size_t>(x),
                window_lines[r - 1] + window_bytes * static_cast<size_t>(x),
                window_bytes * static_cast<size_t>(w));
      } else {
         x_allegro_convert(x, r, w, 1);
      }
   }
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
   x_allegro_lock();
   if (x < 0) {
      w += x;
      x = 0;
   }
   if (y < 0) {
      h += y;
      y = 0;
   }
   const int virtual_w = x_allegro_virtual_width(), virtual_h = x_allegro_virtual_height();
   w = w < virtual_w - x ? w : virtual_w - x;
   h = h < virtual_h - y ? h : virtual_h - y;
   if (w > 0 && h > 0) {
      convert_rows(x, y, w, h);
      x_allegro_redraw(x, y, w, h);
      x_resume_exposures();
   }
   x_allegro_unlock();
}

/* A mode switch of Allegro's X11 driver clears the new screen and then puts
 * its default palette on it, converting each to the window's pixels and
 * sending it whole to the server: work that the picture drawn next covers at
 * once (and, on a virtual screen larger than the window, a conversion of all of it).
 * While drawing is held, the switch converts nothing (the driver's drawing
 * mode hook, which the switch calls just before it clears, takes the
 * converter away until the hold ends) and the window redrawer sends nothing
 * (an Expose meanwhile is covered by the drawing too). */
struct DRAWING_HOLD {
   int held;
   X_AREA_PROC redrawer;
   X_AREA_PROC converter;
};
static DRAWING_HOLD drawing_hold = {0, nullptr, nullptr};

static void draw_nothing(int, int, int, int) {}

static void take_converter_away(void)
{
   const X_AREA_PROC converter = x_allegro_set_converter(nullptr);
   if (converter)
      drawing_hold.converter = converter;
}

void x_hold_window_drawing(int hold)
{
   if (!x_allegro_display() || hold == drawing_hold.held)
      return;
   x_allegro_lock();
   if (hold) {
      drawing_hold.redrawer = x_allegro_set_redrawer(draw_nothing);
      x_allegro_after_drawing_mode(take_converter_away);
   } else {
      x_allegro_set_redrawer(drawing_hold.redrawer);
      x_allegro_after_drawing_mode(nullptr);
      if (drawing_hold.converter)
         x_allegro_set_converter(drawing_hold.converter);
      drawing_hold = DRAWING_HOLD{0, nullptr, nullptr};
   }
   drawing_hold.held = hold;
   x_allegro_unlock();
}

/* x_take_palette:
 *  The palette's colours for what is drawn next, without the conversion of
 *  the whole screen in them, nor the sending of it, that Allegro's palette
 *  change makes: for a screen about to be drawn over entirely. Allegro's lock
 *  is its own recursive one.
 */
void x_take_palette(const RGB *pal)
{
   if (!x_allegro_display())
      return;
   x_allegro_lock();
   const X_AREA_PROC convert = x_allegro_set_converter(nullptr);
   const X_AREA_PROC redraw = x_allegro_set_redrawer(draw_nothing);
   set_palette_range(pal, 0, PAL_SIZE - 1, FALSE);
   x_allegro_set_converter(convert);
   x_allegro_set_redrawer(redraw);
   x_allegro_unlock();
}
