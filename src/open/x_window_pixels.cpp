/* Drawing straight into the window's pixels, past the screen and Allegro's
 * conversion of it, and sending them.
 */
#include "open.h"

/* x_window_pixels:
 *  The window's pixels as Allegro converts its 8-bit screen into them, where
 *  each is 4 bytes: the rows, and the pixel of each index, read back from
 *  Allegro's own conversion of the 256 indices, so that a picture drawn
 *  straight into the window's pixels is exactly what Allegro would convert it
 *  to. The indices are converted from a row of our own into the pixels' own
 *  row, not the window's: the server may still be reading the window's
 *  pixels for a copy sent earlier. 0 elsewhere (x_send_screen then).
 */
int x_window_pixels(WINDOW_PIXELS *pixels)
{
   if (!x_can_send_screen() || bitmap_color_depth(screen) != 8 || x_allegro_window_depth() != 32 ||
       x_allegro_virtual_height() < 2)
      return 0;
   x_allegro_lock();
   unsigned char indices[PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++)
      indices[i] = static_cast<unsigned char>(i);
   x_allegro_convert_row(indices, reinterpret_cast<unsigned char *>(pixels->of_index), PAL_SIZE);
   pixels->rows = x_allegro_window_lines();
   x_allegro_unlock();
   return 1;
}

/* x_send_window:
 *  Sends the rectangle of the window's pixels as they are. Drawn over the
 *  whole of a window resized while requests are held, it lets the window's
 *  Expose events come again behind it.
 */
void x_send_window(int x, int y, int w, int h)
{
   if (!x_allegro_display())
      return;
   x_allegro_lock();
   x_allegro_redraw(x, y, w, h);
   x_resume_exposures();
   x_allegro_unlock();
}
