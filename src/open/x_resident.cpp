/* Making the pages behind a virtual screen larger than the window resident,
 * on our side and on the server's, before the picture reaches them.
 */
#include <climits>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include "open.h"

/* The server maps the window's shared pixels on its side too, a page at a
 * time as it first reads them: a zoom or the full screen that reaches new
 * rows of the virtual screen took several milliseconds of its page faults before the
 * picture was on screen (about 8 ms for 2048 x 1536 of a 2560 x 1600 virtual screen).
 * One column of pixels a page apart, put into a pixmap one pixel wide, has
 * it read every page of it, at a few small requests. */
static void map_pixels_in_server(Display *display, XImage *image, long page)
{
   const int pixel_bytes = image->bits_per_pixel / CHAR_BIT;
   if (pixel_bytes < 1 || image->width < 1 || image->height < 1)
      return;
   const Pixmap column =
      XCreatePixmap(display, x_allegro_window(), 1, static_cast<unsigned>(image->height),
                    static_cast<unsigned>(image->depth));
   GC gc = XCreateGC(display, column, 0, nullptr);
   if (!gc) {
      XFreePixmap(display, column);
      return;
   }
   const int step =
      static_cast<int>(page / pixel_bytes) > 0 ? static_cast<int>(page / pixel_bytes) : 1;
   for (int x = 0;; x += step) {
      const int at = x < image->width ? x : image->width - 1;
      XShmPutImage(display, column, gc, image, at, 0, 0, 0, 1, static_cast<unsigned>(image->height),
                   False);
      if (at == image->width - 1)
         break;
   }
   XFreeGC(display, gc);
   XFreePixmap(display, column);
   XFlush(display);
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
 *  The virtual screen behind the window made resident now, while the picture is shown: the
 *  screen and the window's pixels on our side, and their shared pages on the
 *  server's. The first drawing on them would otherwise take a page fault
 *  every few kilobytes on each side, several milliseconds for a zoom or the
 *  full screen (their rows are spread over the virtual screen's width). It stays
 *  as resident as a full-screen picture would make it. The windows' event
 *  masks, which a resize within it reads, are read now too.
 */
void x_make_virtual_screen_resident(void)
{
   if (!x_allegro_display())
      return;
   x_allegro_lock();
   const long page = sysconf(_SC_PAGESIZE);
   unsigned char *const *screen_lines = x_allegro_screen_lines();
   const int virtual_h = x_allegro_virtual_height();
   if (page > 0 && screen_lines && virtual_h > 1)
      make_resident(screen_lines[0],
                    static_cast<size_t>(screen_lines[1] - screen_lines[0]) *
                       static_cast<size_t>(virtual_h),
                    page);
   XImage *image = x_allegro_ximage();
   if (page > 0 && image) {
      make_resident(image->data,
                    static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height),
                    page);
      if (x_allegro_shm())
         map_pixels_in_server(x_allegro_display(), image, page);
   }
   x_read_window_masks(); /* for the first resize, which would wait for them */
   x_allegro_unlock();
}
