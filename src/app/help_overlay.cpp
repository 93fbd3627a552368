/* The key help drawn over the image on screen. */
#include "app.h"

const char *const help_lines[] = {
   " ",
   " ",
   "=*= PIXSCOPE Keys =*=",
   " ",
   "G - Change image to greyscale",
   "R - Revert to colour",
   "J - Save image as JPEG",
   "B - Save image as BMP",
   "P - Save image as PCX",
   "D - Delete an image",
   "C - Copy an image",
   "F1 - Toggle this help blurb",
   "ESC - Load a new image",
   " ",
   "PIXSCOPE (c) 2026 the PIXSCOPE project",
   "Written by the PIXSCOPE developers",
};
const int help_line_count = sizeof help_lines / sizeof help_lines[0];

static const int HELP_LINE_PITCH = 11;
static const int HELP_OUTLINE_COLOUR = 159;
static const int HELP_TEXT_COLOUR = 164;

/* draw_help_line:
 *  One line: four outline copies shifted right, left, down and up, then the
 *  text itself on top.
 */
static void draw_help_line(int cx, int y, const char *text)
{
   const int outline[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
   for (const auto &offset : outline)
      textprintf_centre_ex(screen, font, cx + offset[0], y + offset[1], HELP_OUTLINE_COLOUR, -1,
                           "%s", text);
   textprintf_centre_ex(screen, font, cx, y, HELP_TEXT_COLOUR, -1, "%s", text);
}

/* toggle_help:
 *  Draws the help over the image, or redraws the image to remove it.
 */
void toggle_help(CYCLE_STATE *state)
{
   BITMAP *image = state->image;
   if (!state->help_shown) {
      for (int i = 0; i < help_line_count; i++)
         draw_help_line(image->w / 2, HELP_LINE_PITCH * i, help_lines[i]);
      state->help_shown = 1;
   } else {
      blit(image, screen, 0, 0, 0, 0, image->w, image->h);
      state->help_shown = 0;
   }
}
