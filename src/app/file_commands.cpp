/* Deleting and copying image files. */
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "app.h"

static const SCREEN_LINE DELETE_LINES[] = {
   {60, "DELETE AN IMAGE"},
   {72, "Make sure you know what you're doing!"},
};
static const SCREEN_LINE COPY_SOURCE_LINES[] = {
   {60, "Copy an image"},
   {72, "Select a SOURCE image"},
};
static const SCREEN_LINE COPY_DESTINATION_LINES[] = {
   {60, "Copy an image"},
   {72, "Select the DESTINATION image"},
};

#define LINE_COUNT(lines) static_cast<int>(sizeof(lines) / sizeof((lines)[0]))

/* select_image_file:
 *  The selector for an image file; non-zero when a file name was confirmed.
 */
static int select_image_file(const KEYS_UP_SINCE *since, const char *message, char *path)
{
   char types[FORMAT_TYPE_LIST_SIZE];
   format_type_list(FILE_COMMAND_LIST, types, sizeof types);
   return select_file(since, message, path, types) && names_a_file(path);
}

/* remove_image_file:
 *  Removes a file (or a link, not what it leads to); 0, or 1 with the
 *  reason. remove() would take an empty directory too: only files are
 *  deleted.
 */
static int remove_image_file(const char *path, REASON *reason)
{
   struct stat st;
   const int error = lstat(path, &st) != 0 ? errno
                     : S_ISDIR(st.st_mode) ? EISDIR
                     : remove(path) != 0   ? errno
                                           : 0;
   if (error)
      refuse_errno(reason, error);
   return error != 0;
}

/* delete_image:
 *  The red screen and the selector on the image's own name; the file chosen
 *  is removed with no further question. A delete that fails is reported.
 */
COMMAND_FAILURE delete_image(const COMMAND_TARGET *target)
{
   char *path = target->image_path;
   const KEYS_UP_SINCE since = show_command_screen(SCREEN_RED, target->keys);
   draw_screen_lines(DELETE_LINES, LINE_COUNT(DELETE_LINES));
   if (!select_image_file(&since, "Choose an image to DELETE", path))
      return COMMAND_FAILURE{};
   show_mouse(nullptr);
   REASON reason;
   clear_reason(&reason);
   if (remove_image_file(path, &reason) != 0)
      return command_failed("could not delete %s: %s", path, reason.text);
   return COMMAND_FAILURE{};
}

/* start_in_current_directory:
 *  Fills a path buffer so that the selector opens in the current directory.
 *  With no current directory to be had, the buffer is left empty.
 */
static void start_in_current_directory(char *path)
{
   if (!getcwd(path, PATH_BUFFER_SIZE - 1)) {
      path[0] = '\0';
      return;
   }
   put_backslash(path);
}

/* copy_image:
 *  A source chosen from the image's own name, a destination chosen from the
 *  current directory, and the source's bytes copied to it. A copy that fails
 *  is reported.
 */
COMMAND_FAILURE copy_image(const COMMAND_TARGET *target)
{
   char *path = target->image_path;
   char dest_path[PATH_BUFFER_SIZE];
   start_in_current_directory(dest_path);
   const KEYS_UP_SINCE since = show_command_screen(SCREEN_WHITE, target->keys);
   draw_screen_lines(COPY_SOURCE_LINES, LINE_COUNT(COPY_SOURCE_LINES));
   if (!select_image_file(&since, "Choose the SOURCE image to copy", path))
      return COMMAND_FAILURE{};
   clear(screen);
   draw_screen_lines(COPY_DESTINATION_LINES, LINE_COUNT(COPY_DESTINATION_LINES));
   /* No mode switch before this one: its rest counts from its own wait. */
   KEYS_UP_SINCE from_its_wait = since;
   from_its_wait.keys_were_up = 0;
   if (!select_image_file(&from_its_wait, "Choose the DESTINATION image", dest_path))
      return COMMAND_FAILURE{};
   show_mouse(nullptr);
   REASON reason;
   clear_reason(&reason);
   if (copy_file(path, dest_path, &reason) != 0)
      return command_failed("could not copy %s to %s: %s", path, dest_path, reason.text);
   return COMMAND_FAILURE{};
}
