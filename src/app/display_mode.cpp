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

const DISPLAY_MODE DESKTOP_MODE = MODE_640X480;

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

/* set_display_mode:
 *  Switches to a screen, cleared to colour 0. A screen that cannot be set
 *  leaves nothing to draw on, so the program ends there.
 */
void set_display_mode(const DISPLAY_MODE *mode)
{
   if (set_gfx_mode(mode->card, mode->w, mode->h, 0, 0) != 0)
      display_mode_failed(mode);
   set_window_title(WINDOW_TITLE);
}

/* display_mode_failed:
 *  Ends the program when a screen cannot be set, with Allegro's reason.
 */
void display_mode_failed(const DISPLAY_MODE *mode)
{
   char reason[ALLEGRO_ERROR_SIZE];
   snprintf(reason, sizeof reason, "%s", allegro_error);
   allegro_exit();
   fprintf(stderr, "pixscope: cannot open its %dx%d window: %s\n", mode->w, mode->h, reason);
   exit(1);
}

/* fit_display_mode:
 *  Sets the screen that the image calls for and draws the image at the top
 *  left, or ends the program when no screen fits.
 */
void fit_display_mode(BITMAP *image, const char *image_path)
{
   const DISPLAY_MODE *mode = find_display_mode(image->w, image->h);
   if (!mode) {
      allegro_exit();
      printf(WRONG_DIMENSIONS_MESSAGE, image_path);
      fprintf(stderr, WRONG_DIMENSIONS_MESSAGE, image_path); /* see the open error */
      exit(1);
   }
   set_display_mode(mode);
   blit(image, screen, 0, 0, 0, 0, image->w, image->h);
}
