/* The 640x480 screen that the title and the file commands share, and the
 * line that tells of a file command that failed. */
#include <cstdarg>
#include <cstdio>

#include "app.h"

static const int SCREEN_CENTRE_X = 320;
static const int FAILURE_LINE_Y = 98;
static const int SCREEN_COLUMNS = 80; /* of Allegro's 8-pixel font */
static const char CUT_MARK[] = "...";
static const int CUT_MARK_LENGTH = 3;
static const int MAX_CHARACTER_BYTES = 4; /* of Allegro's UTF-8 text */

/* show_command_screen:
 *  Back to 640x480 in Allegro's desktop palette, filled with a background colour
 *  (the mode switch leaves colour 0, white), with the mouse pointer shown.
 *  Returns when the table's keys were last seen up, for the selector that
 *  follows.
 */
KEYS_UP_SINCE show_command_screen(int background, const KEY_TABLE *keys)
{
   const KEYS_UP_SINCE since = note_keys_up(keys);
   set_display_mode(&COMMAND_SCREEN_MODE);
   show_palette(desktop_palette, 0);
   if (background != SCREEN_WHITE)
      clear_to_color(screen, background);
   show_mouse(screen);
   return since;
}

/* draw_screen_lines:
 *  Black lines of text centred on the screen, on a transparent background.
 */
void draw_screen_lines(const SCREEN_LINE *lines, int count)
{
   for (int i = 0; i < count; i++)
      textprintf_centre_ex(screen, font, SCREEN_CENTRE_X, lines[i].y, SCREEN_BLACK, -1, "%s",
                           lines[i].text);
}

/* select_file:
 *  Allegro's file selector on a path buffer of PATH_BUFFER_SIZE bytes, at its
 *  classic size so that the lines above it stay visible. Non-zero when OK was
 *  chosen; zero, as for Cancel, once the window is being closed. since: taken
 *  before the selector's screen was set up.
 */
int select_file(const KEYS_UP_SINCE *since, const char *message, char *path, const char *extensions)
{
   settle_keys_for_selector(since);
   if (close_requested())
      return 0;
   const int chosen = file_select_ex(message, path, extensions, PATH_BUFFER_SIZE, OLD_FILESEL_WIDTH,
                                     OLD_FILESEL_HEIGHT);
   end_if_signalled();
   return chosen;
}

/* names_a_file:
 *  Whether a path the selector gave back ends in a file name. OK pressed on a
 *  directory gives a path with an empty name part.
 */
int names_a_file(const char *path)
{
   return get_filename(path)[0] != '\0';
}

/* draw_cut_line:
 *  A line of text centred on the screen, on a transparent background; a line
 *  longer than the screen is cut, with "..." at its end.
 */
void draw_cut_line(int y, int colour, const char *text)
{
   char line[SCREEN_COLUMNS * MAX_CHARACTER_BYTES + 1];
   if (ustrlen(text) > SCREEN_COLUMNS) {
      ustrzncpy(line, sizeof line, text, SCREEN_COLUMNS - CUT_MARK_LENGTH);
      ustrzcat(line, sizeof line, CUT_MARK);
   } else {
      ustrzcpy(line, sizeof line, text);
   }
   textprintf_centre_ex(screen, font, SCREEN_CENTRE_X, y, colour, -1, "%s", line);
}

/* draw_failure_line:
 *  The failure of the last file command, if any, in red under the title
 *  lines.
 */
void draw_failure_line(const char *failure)
{
   if (failure[0])
      draw_cut_line(FAILURE_LINE_Y, SCREEN_RED, failure);
}

/* command_failed:
 *  What a file command that failed returns: its line, which the view loop
 *  puts on standard error under the program's name, and which the next
 *  screen shows.
 */
COMMAND_FAILURE command_failed(const char *format, ...)
{
   COMMAND_FAILURE failure;
   va_list args;
   va_start(args, format);
   vsnprintf(failure.text, sizeof failure.text, format, args);
   va_end(args);
   return failure;
}
