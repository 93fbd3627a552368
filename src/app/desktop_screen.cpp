/* The 640x480 desktop screen that the title and the file commands share. */
#include "app.h"

static const int SCREEN_CENTRE_X = 320;

/* show_desktop_screen:
 *  Back to 640x480 in the desktop palette, filled with a background colour
 *  (the mode switch leaves colour 0, white), with the mouse pointer shown.
 *  Returns the start of the key settle for the selector that follows.
 */
KEY_SETTLE show_desktop_screen(int background)
{
   const KEY_SETTLE settle = begin_key_settle();
   set_display_mode(&DESKTOP_MODE);
   show_palette(desktop_palette, 0);
   if (background != DESKTOP_WHITE)
      clear_to_color(screen, background);
   show_mouse(screen);
   return settle;
}

/* draw_screen_lines:
 *  Black lines of text centred on the screen, on a transparent background.
 */
void draw_screen_lines(const SCREEN_LINE *lines, int count)
{
   for (int i = 0; i < count; i++)
      textprintf_centre_ex(screen, font, SCREEN_CENTRE_X, lines[i].y, DESKTOP_BLACK, -1, "%s",
                           lines[i].text);
}

/* select_file:
 *  Allegro's file selector on a path buffer of PATH_BUFFER_SIZE bytes, at its
 *  classic size so that the lines above it stay visible. Non-zero when OK was
 *  chosen; zero, as for Cancel, once the window is being closed. since: the
 *  key settle begun before the selector's screen was set up, or NULL.
 */
int select_file(const KEY_SETTLE *since, const char *message, char *path, const char *extensions)
{
   settle_keys_for_selector(since);
   if (close_requested())
      return 0;
   return file_select_ex(message, path, extensions, PATH_BUFFER_SIZE, OLD_FILESEL_WIDTH,
                         OLD_FILESEL_HEIGHT);
}

/* names_a_file:
 *  Whether a path the selector gave back ends in a file name. OK pressed on a
 *  directory gives a path with an empty name part.
 */
int names_a_file(const char *path)
{
   return get_filename(path)[0] != '\0';
}
