/* The key help drawn over the image on screen. */
#include "app.h"

static const char *const HELP_HEAD[] = {" ", " ", "=*= PIXSCOPE Keys =*=", " "};
static const char *const HELP_TAIL[] = {
   " ",
   "PIXSCOPE (c) 2026 the PIXSCOPE project",
   "Written by the PIXSCOPE developers",
};
static const int HELP_LINES_MAX = 32;

/* make_help_lines:
 *  The head, the help line of every key of pixscope's that has one, in the
 *  key table's order, and the credits. The key table is constant data, ready
 *  before any code runs, so this may run as help_lines is initialised.
 */
static const char *const *make_help_lines(int *count)
{
   static const char *lines[HELP_LINES_MAX];
   int n = 0;
   for (const char *line : HELP_HEAD)
      lines[n++] = line;
   for (int i = 0; i < VIEWER_KEY_COUNT && n < HELP_LINES_MAX; i++) {
      if (VIEWER_KEYS[i].help && VIEWER_KEYS[i].programs & IN_PIXSCOPE)
         lines[n++] = VIEWER_KEYS[i].help;
   }
   for (const char *line : HELP_TAIL) {
      if (n < HELP_LINES_MAX)
         lines[n++] = line;
   }
   *count = n;
   return lines;
}

static int help_lines_made = 0;
const char *const *const help_lines = make_help_lines(&help_lines_made);
const int help_line_count = help_lines_made;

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
void toggle_help(BITMAP *image, unsigned char *help_shown)
{
   if (!*help_shown) {
      for (int i = 0; i < help_line_count; i++)
         draw_help_line(image->w / 2, HELP_LINE_PITCH * i, help_lines[i]);
      *help_shown = 1;
   } else {
      blit(image, screen, 0, 0, 0, 0, image->w, image->h);
      *help_shown = 0;
   }
}
