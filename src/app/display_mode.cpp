/* Display modes: which screen an image gets, and setting it. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"

/* The five screens: the VGA (320x200), Mode-X (320x400) and VESA (the larger
 * three) screens of the PC, each an X11 window of exactly that size at 8 bits
 * per pixel. */
static const int WINDOWED = GFX_AUTODETECT_WINDOWED;
static const DISPLAY_MODE MODE_320X200 = {WINDOWED, 320, 200};
static const DISPLAY_MODE MODE_320X400 = {WINDOWED, 320, 400};
static const DISPLAY_MODE MODE_640X480 = {WINDOWED, 640, 480};
static const DISPLAY_MODE MODE_800X600 = {WINDOWED, 800, 600};
static const DISPLAY_MODE MODE_1024X768 = {WINDOWED, 1024, 768};

const DISPLAY_MODE COMMAND_SCREEN_MODE = MODE_640X480;

enum HEIGHT_RULE { HEIGHT_EXACTLY, HEIGHT_AT_MOST };

struct MODE_ROW {
   int image_w;
   HEIGHT_RULE rule;
   int image_h;
   const DISPLAY_MODE *mode;
};

/* First matching row wins: 320x400 is tested before the 200-line screen. */
static const MODE_ROW MODE_TABLE[] = {
   {320, HEIGHT_EXACTLY, 400, &MODE_320X400},   {320, HEIGHT_AT_MOST, 200, &MODE_320X200},
   {640, HEIGHT_AT_MOST, 480, &MODE_640X480},   {800, HEIGHT_AT_MOST, 600, &MODE_800X600},
   {1024, HEIGHT_AT_MOST, 768, &MODE_1024X768},
};

static const char WINDOW_TITLE[] = "PIXSCOPE";
static const char WRONG_DIMENSIONS_MESSAGE[] =
   "Error: file %s is of the wrong dimensions.\nSee PIXSCOPE.TXT for more information\n";

/* find_display_mode:
 *  The screen that an image of this size is shown on, or NULL when none fits.
 *  An image without pixels fits no screen.
 */
const DISPLAY_MODE *find_display_mode(int image_w, int image_h)
{
   if (image_h < 1)
      return nullptr;
   for (const MODE_ROW &row : MODE_TABLE) {
      if (row.image_w != image_w)
         continue;
      if (row.rule == HEIGHT_EXACTLY ? image_h == row.image_h : image_h <= row.image_h)
         return row.mode;
   }
   return nullptr;
}

/* Allegro's screen is the process's own: so is the count of its switches. */
static unsigned display_modes_set = 0;

unsigned display_mode_serial(void)
{
   return display_modes_set;
}

/* set_display_mode:
 *  Switches to a screen, cleared to colour 0. A screen that cannot be set
 *  leaves nothing to draw on, so the program ends there.
 */
void set_display_mode(const DISPLAY_MODE *mode)
{
   set_display_mode_with_virtual_screen(mode, 0, 0);
}

/* set_display_mode_with_virtual_screen:
 *  The same with a screen of at least virtual_w x virtual_h pixels behind the
 *  window (Allegro's virtual screen), into which the window can grow
 *  without another switch. display_mode_serial tells one screen from the
 *  next.
 */
void set_display_mode_with_virtual_screen(const DISPLAY_MODE *mode, int virtual_w, int virtual_h)
{
   if (set_gfx_mode(mode->card, mode->w, mode->h, virtual_w, virtual_h) != 0)
      display_mode_failed(mode, allegro_error);
   display_modes_set++;
   set_window_title(WINDOW_TITLE);
   x_name_window(WINDOW_TITLE);
   x_describe_window();
   x_watch_window_keys();
}

/* While it is installed, Allegro's timer thread wakes every millisecond. */
static const int QUICK_TICK_MS = 1;

/* A retrace of its own each tick: nothing but the mode switch's wait for one
 * reads retrace_count, and on X11 a retrace stands for nothing on screen. */
static void quick_tick(void)
{
   retrace_count++;
}

/* shorten_mode_switch_waits:
 *  Allegro's X11 driver has no retrace: set_gfx_mode waits until the timer
 *  thread moves retrace_count (70 times a second, so 7 ms on average and up
 *  to 14 ms), and that thread sleeps as long as its shortest timer lets it,
 *  up to 27.5 ms. A 1 ms timer that moves retrace_count itself, taken over
 *  from the mouse pointer's 10 ms one before a file selector's pointer is
 *  hidden, and given up once the image is on screen, keeps each such wait to
 *  a millisecond. It costs nothing at rest, since it is gone by then.
 */
void shorten_mode_switch_waits(int on)
{
   if (on)
      install_int(quick_tick, QUICK_TICK_MS);
   else
      remove_int(quick_tick);
}

/* same_colours:
 *  Whether two palettes show the same colours (Allegro's filler byte aside).
 */
static int same_colours(const RGB *a, const RGB *b)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b)
         return 0;
   }
   return 1;
}

/* show_palette:
 *  Puts a palette on screen, as set_palette does, in the form that costs
 *  least; with `now`, the new colours, and whatever was drawn before them, are
 *  on screen when it returns. Allegro's X11 window driver has no retrace: its
 *  set_palette waits instead for the timer thread's next tick (up to 27.5 ms,
 *  and a whole one after a mode switch, which has just waited itself), and
 *  what it draws then waits in Xlib's buffer for the input thread's next pass
 *  (up to 10 ms). So on that driver the palette is set without the wait, and
 *  for `now` Allegro's connection is sent and synchronised instead. A palette
 *  with the colours already on screen is not set again, since nothing would
 *  change; with `now`, what was drawn is still sent (without waiting for the
 *  server: G held comes here on every pass).
 */
void show_palette(const RGB *image_pal, int now)
{
   PALETTE pal;
   limit_palette(image_pal, pal);
   PALETTE on_screen;
   get_palette(on_screen);
   const int on_x = gfx_driver && gfx_driver->id == GFX_XWINDOWS;
   if (same_colours(on_screen, pal)) {
      if (now && on_x)
         x_send_drawing(0);
      return;
   }
   if (!on_x) {
      set_palette(pal);
      return;
   }
   if (x_can_send_screen()) {
      /* Allegro converts and sends its whole screen in the new colours; the
         window shows only its own part of a larger virtual screen. */
      x_take_palette(pal);
      x_send_screen(0, 0, SCREEN_W, SCREEN_H);
   } else {
      set_palette_range(pal, 0, PAL_SIZE - 1, FALSE);
   }
   if (now)
      x_send_drawing(1);
}

/* set_palette_before_drawing:
 *  The palette, in the form show_palette puts on screen, for a screen about to
 *  be drawn over entirely: on Allegro's X11 window driver the screen as it is
 *  is not converted and sent again in the new colours, which the drawing
 *  would do once more.
 */
void set_palette_before_drawing(const RGB *image_pal)
{
   PALETTE pal;
   limit_palette(image_pal, pal);
   if (gfx_driver && gfx_driver->id == GFX_XWINDOWS)
      x_take_palette(pal);
   else
      set_palette(pal);
}

/* display_mode_failed:
 *  Ends the program when a screen cannot be set, with the reason: on
 *  standard error only, since standard output holds the messages of the
 *  image files alone.
 */
void display_mode_failed(const DISPLAY_MODE *mode, const char *reason)
{
   char text[FAILURE_SIZE];
   snprintf(text, sizeof text, "pixscope: cannot open its %dx%d window: %s\n", mode->w, mode->h,
            reason);
   fatal_exit(nullptr, text);
}

[[noreturn]] static void wrong_dimensions(const char *image_path)
{
   char text[FAILURE_SIZE];
   snprintf(text, sizeof text, WRONG_DIMENSIONS_MESSAGE, image_path);
   fatal_exit(text, text);
}

/* exit_if_header_unfit:
 *  Ends the program as fit_display_mode would when the file's header (read as
 *  the format the file is about to be read as) claims a size that no screen
 *  fits, before a pixel is decoded: a header can claim far more pixels than
 *  the file holds, and decoding them first costs seconds and gigabytes. Headers that cannot be read
 * and formats without a size reader are left to the reader, and so are sizes of opposite signs,
 *  which create_bitmap refuses (sizes of 0, or both negative, give a bitmap
 *  without pixels, which no screen fits either).
 */
void exit_if_header_unfit(const IMAGE_FORMAT *format, const char *image_path)
{
   int w = 0, h = 0;
   if (read_image_size_as(format, image_path, &w, &h, nullptr) != 0)
      return;
   if (static_cast<long long>(w) * h >= 0 && !find_display_mode(w, h))
      wrong_dimensions(image_path);
}

/* fit_display_mode:
 *  Sets the screen that the image calls for and draws the image at the top
 *  left in its palette, or ends the program when no screen fits. The window
 *  shows nothing before the image: neither the switch's clearing nor
 *  Allegro's default palette is sent to it, nor the image in that palette.
 */
void fit_display_mode(BITMAP *image, const RGB *pal, const char *image_path)
{
   const DISPLAY_MODE *mode = find_display_mode(image->w, image->h);
   if (!mode)
      wrong_dimensions(image_path);
   x_hold_window_drawing(1);
   set_display_mode(mode);
   set_palette_before_drawing(pal);
   x_hold_window_drawing(0);
   blit(image, screen, 0, 0, 0, 0, image->w, image->h);
   /* The rows below a shorter image: colour 0 of its palette. */
   if (image->h < SCREEN_H)
      rectfill(screen, 0, image->h, SCREEN_W - 1, SCREEN_H - 1, 0);
}
