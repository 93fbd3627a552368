/* The key help drawn over the image on screen. */
#include "app.h"

static const char *const HELP_HEAD[] = {" ", " ", "=*= PIXSCOPE Keys =*=", " "};
static const int HELP_HEAD_LINES = sizeof HELP_HEAD / sizeof HELP_HEAD[0];
static const char *const HELP_TAIL[] = {
   " ",
   "PIXSCOPE (c) 2026 the PIXSCOPE project",
   "Written by the PIXSCOPE developers",
};

/* make_help_lines:
 *  The lines into `lines` (HELP_LINES_MAX), the head without its first
 *  head_skip lines; their count. It reads nothing but constant data, so it
 *  may run as the program's statics are initialised.
 */
int make_help_lines(const KEY_TABLE *keys, int head_skip, const char **lines)
{
   int n = 0;
   for (int i = head_skip; i < HELP_HEAD_LINES; i++)
      lines[n++] = HELP_HEAD[i];
   for (int i = 0; i < keys->count && n < HELP_LINES_MAX; i++) {
      if (keys->rows[i]->help)
         lines[n++] = keys->rows[i]->help;
   }
   for (const char *line : HELP_TAIL) {
      if (n < HELP_LINES_MAX)
         lines[n++] = line;
   }
   return n;
}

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

/* draw_help:
 *  The help lines, centred on centre_x from the top of the screen.
 */
void draw_help(const KEY_TABLE *keys, int head_skip, int centre_x)
{
   const char *lines[HELP_LINES_MAX];
   const int count = make_help_lines(keys, head_skip, lines);
   for (int i = 0; i < count; i++)
      draw_help_line(centre_x, HELP_LINE_PITCH * i, lines[i]);
}
