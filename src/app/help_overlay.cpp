/* The key help drawn over the image on screen. */
#include "app.h"

static const char *const HELP_HEAD[] = {" ", " ", "=*= PIXSCOPE Keys =*=", " "};
/* pixscope-open's has no blank lines above its heading: its four more keys
 * then end at y = 187, inside the 320x200 screen. */
static const int OPEN_HELP_HEAD_SKIP = 2;
static const char *const HELP_TAIL[] = {
   " ",
   "PIXSCOPE (c) 2026 the PIXSCOPE project",
   "Written by the PIXSCOPE developers",
};
static const int HELP_LINES_MAX = 32;

/* make_help_lines:
 *  The head, the help line of every key of the program's that has one, in
 *  the key table's order, and the credits, into lines (HELP_LINES_MAX). The
 *  key table is constant data, ready before any code runs, so this may run as
 *  the line lists are initialised.
 */
static const char *const *make_help_lines(const char **lines, int program, int head_skip,
                                          int *count)
{
   int n = 0;
   for (int i = head_skip; i < static_cast<int>(sizeof HELP_HEAD / sizeof HELP_HEAD[0]); i++)
      lines[n++] = HELP_HEAD[i];
   for (int i = 0; i < VIEWER_KEY_COUNT && n < HELP_LINES_MAX; i++) {
      if (VIEWER_KEYS[i].help && VIEWER_KEYS[i].programs & program)
         lines[n++] = VIEWER_KEYS[i].help;
   }
   for (const char *line : HELP_TAIL) {
      if (n < HELP_LINES_MAX)
         lines[n++] = line;
   }
   *count = n;
   return lines;
}

static const char *pixscope_lines[HELP_LINES_MAX];
static int help_lines_made = 0;
const char *const *const help_lines =
   make_help_lines(pixscope_lines, IN_PIXSCOPE, 0, &help_lines_made);
const int help_line_count = help_lines_made;

static const char *open_lines[HELP_LINES_MAX];
static int open_help_lines_made = 0;
const char *const *const open_help_lines =
   make_help_lines(open_lines, IN_PIXSCOPE_OPEN, OPEN_HELP_HEAD_SKIP, &open_help_lines_made);
const int open_help_line_count = open_help_lines_made;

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
 *  Draws the program's help over the image, or redraws the image to remove
 *  it.
 */
/* draw_help:
 *  The program's help lines, centred on centre_x from the top of the screen.
 */
void draw_help(int program, int centre_x)
{
   const int in_open = program == IN_PIXSCOPE_OPEN;
   const char *const *lines = in_open ? open_help_lines : help_lines;
   const int count = in_open ? open_help_line_count : help_line_count;
   for (int i = 0; i < count; i++)
      draw_help_line(centre_x, HELP_LINE_PITCH * i, lines[i]);
}

void toggle_help(BITMAP *image, unsigned char *help_shown, int program)
{
   if (!*help_shown) {
      draw_help(program, image->w / 2);
      *help_shown = 1;
   } else {
      blit(image, screen, 0, 0, 0, 0, image->w, image->h);
      *help_shown = 0;
   }
}
