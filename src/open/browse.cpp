/* pixscope-open's turns: a picture of the list on screen (or, for a file
 * that cannot be shown, a message in its place), the stepping keys, and the
 * viewer's own keys. Commands come back to a picture, not to the title
 * screen: the list is read again after each, since a save, a copy or a
 * delete may have changed a folder, and the picture comes back read afresh
 * from its file. The viewer's library gives the steps of a turn; the order of
 * them is this program's.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "open.h"

static const char TITLE_SUFFIX[] = " - PIXSCOPE";
static const int MESSAGE_NAME_Y = 60;
static const int MESSAGE_REASON_Y = 72;
static const int MESSAGE_CLOSE_Y = 98;
/* The depth the worker decodes at; at any other, every file is read as it is shown. */
static const int AHEAD_DEPTH = 8;
static const SCREEN_LINE CLOSE_LINE = {MESSAGE_CLOSE_Y, "Press a key to close"};
/* U+FFFD, the replacement character, for a byte of a name that is not UTF-8. */
static const char REPLACEMENT[] = "\xEF\xBF\xBD";

/* Where the stepping is: the list, and the picture's own path, kept apart
 * from the selectors' edit buffer (the cycle's image_path); the way the last
 * step went (1 or -1), which the next file decoded ahead lies in. */
struct BROWSE_STATE {
   FILE_LIST *list;
   int index;
   char current[PATH_BUFFER_SIZE];
   char current_name[PATH_BUFFER_SIZE]; /* as given, for messages */
   DECODE_AHEAD *ahead;
   int direction;
};

/* utf8_sequence_length:
 *  The length of the well-formed UTF-8 sequence at s, or 0.
 */
static int utf8_sequence_length(const unsigned char *s)
{
   int length = 0;
   unsigned least = 0;
   if (s[0] < 0x80)
      return 1;
   if (s[0] >= 0xC2 && s[0] <= 0xDF) {
      length = 2;
      least = 0x80;
   } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
      length = 3;
      least = 0x800;
   } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
      length = 4;
      least = 0x10000;
   } else {
      return 0;
   }
   unsigned code = s[0] & (0x7F >> length);
   for (int i = 1; i < length; i++) {
      if ((s[i] & 0xC0) != 0x80)
         return 0;
      code = code << 6 | (s[i] & 0x3F);
   }
   const int surrogate = code >= 0xD800 && code <= 0xDFFF;
   return code >= least && code <= 0x10FFFF && !surrogate ? length : 0;
}

/* shown_name:
 *  A file's name without its folder, as text: a byte that is not part of
 *  well-formed UTF-8 (names are bytes) becomes U+FFFD.
 */
static void shown_name(const char *path, char *out, size_t size)
{
   const char *slash = strrchr(path, '/');
   const unsigned char *s = reinterpret_cast<const unsigned char *>(slash ? slash + 1 : path);
   size_t n = 0;
   while (*s) {
      const int length = utf8_sequence_length(s);
      const char *piece = length ? reinterpret_cast<const char *>(s) : REPLACEMENT;
      const size_t piece_length = length ? static_cast<size_t>(length) : sizeof REPLACEMENT - 1;
      if (n + piece_length + 1 > size)
         break;
      memcpy(out + n, piece, piece_length);
      n += piece_length;
      s += length ? length : 1;
   }
   out[n] = '\0';
}

/* name_picture_window:
 *  "shot07.pcx (7/31) - PIXSCOPE", kept to be given again to a new window of
 *  the picture.
 */
static void name_picture_window(OPEN_STATE *open, const BROWSE_STATE *browse)
{
   char name[PATH_BUFFER_SIZE];
   shown_name(browse->current, name, sizeof name);
   snprintf(open->window_title, sizeof open->window_title, "%s (%d/%d)%s", name, browse->index + 1,
            browse->list->count, TITLE_SUFFIX);
   x_name_window(open->window_title);
}

/* show_cannot_show_screen:
 *  The command screen that stands for a file that cannot be shown, in red,
 *  and with a line saying how to close when nothing else is to be stepped to.
 */
static void show_cannot_show_screen(CYCLE_STATE *state, const BROWSE_STATE *browse,
                                    const REASON *reason, int lone)
{
   show_command_screen(SCREEN_WHITE, &state->keys);
   show_mouse(nullptr);
   char name[PATH_BUFFER_SIZE];
   shown_name(browse->current, name, sizeof name);
   char line[PATH_BUFFER_SIZE + 16];
   snprintf(line, sizeof line, "Cannot show %s", name);
   draw_cut_line(MESSAGE_NAME_Y, SCREEN_RED, line);
   draw_cut_line(MESSAGE_REASON_Y, SCREEN_RED, reason->text);
   if (lone)
      draw_screen_lines(&CLOSE_LINE, 1);
}

/* show_listed_picture:
 *  show_picture, from the decode ahead when it has the file as it is now.
 */
static int show_listed_picture(CYCLE_STATE *state, BROWSE_STATE *browse, REASON *reason)
{
   DECODED_PICTURE picture;
   if (get_color_depth() == AHEAD_DEPTH &&
       take_decoded_ahead(browse->ahead, browse->current, &picture)) {
      const int shown = show_decoded_picture(state, &picture);
      free(picture.pixels);
      if (shown == 0)
         return 0;
   }
   return show_picture(state, browse->current, reason);
}

/* decode_next_ahead:
 *  The file a step the way of the last one would show, asked of the worker.
 */
static void decode_next_ahead(const BROWSE_STATE *browse)
{
   const int next = browse->index + browse->direction;
   if (get_color_depth() == AHEAD_DEPTH && next >= 0 && next < browse->list->count)
      decode_ahead(browse->ahead, browse->list->paths[next]);
}

/* show_current:
 *  The picture at the list's place, or the message in its place: how its
 *  view ended, with every key of the table up first.
 */
static KEY_OUTCOME show_current(CYCLE_STATE *state, BROWSE_STATE *browse, int *status)
{
   OPEN_STATE *open = static_cast<OPEN_STATE *>(state->program_state);
   REASON reason;
   clear_reason(&reason);
   if (show_listed_picture(state, browse, &reason) == 0) {
      if (reason.level == REASON_DAMAGED)
         fprintf(stderr, "%s: %s: %s\n", OPEN_PROGRAM_NAME, browse->current_name, reason.text);
      name_picture_window(open, browse);
      decode_next_ahead(browse);
      wait_until_table_keys_up(&state->keys);
      snprintf(state->image_path, sizeof state->image_path, "%s", browse->current);
      const KEY_OUTCOME outcome = view_loop(state);
      state->turn++;
      return outcome;
   }
   fprintf(stderr, "%s: %s: %s\n", OPEN_PROGRAM_NAME, browse->current_name, reason.text);
   const int lone = browse->list->count == 1;
   show_cannot_show_screen(state, browse, &reason, lone);
   wait_until_table_keys_up(&state->keys);
   if (lone) {
      wait_for_any_key();
      *status = STATUS_FAILED;
      open->ending = ENDED_BY_QUIT;
      return KEY_VIEW_ENDS;
   }
   return wait_for_key_without_image(state);
}

/* show_failure:
 *  A command that failed leaves its line (already on standard error) on the
 *  command screen, in red where the title screen has it, until a key.
 */
static void show_failure(CYCLE_STATE *state)
{
   if (!state->failure.text[0] || close_requested())
      return;
   show_mouse(nullptr);
   clear(screen);
   draw_failure_line(state->failure.text);
   wait_until_table_keys_up(&state->keys);
   wait_for_any_key();
   state->failure.text[0] = '\0';
}

static void set_place(BROWSE_STATE *browse, int index)
{
   browse->index = index;
   snprintf(browse->current, sizeof browse->current, "%s", browse->list->paths[index]);
   snprintf(browse->current_name, sizeof browse->current_name, "%s", browse->list->names[index]);
}

/* return_after_command:
 *  The list read again, and the place of the picture, or of the file after
 *  it (before it at the end) when it has gone. 0 when there is nothing left
 *  to show.
 */
static int return_after_command(BROWSE_STATE *browse)
{
   if (read_file_list(browse->list) != 0)
      return 1; /* out of memory: the list stays as it was */
   if (browse->list->count == 0)
      return 0;
   const int found = find_in_list(browse->list, browse->current);
   if (found >= 0) {
      set_place(browse, found);
      return 1;
   }
   const int last = browse->list->count - 1;
   set_place(browse, browse->index < last ? browse->index : last);
   return 1;
}

/* step:
 *  The place a stepping key leads to; the same place at either end.
 */
static int step(const BROWSE_STATE *browse, OPEN_ENDING ending)
{
   const int last = browse->list->count - 1;
   switch (ending) {
   case ENDED_BY_NEXT:
      return browse->index < last ? browse->index + 1 : last;
   case ENDED_BY_PREVIOUS:
      return browse->index > 0 ? browse->index - 1 : 0;
   case ENDED_BY_FIRST:
      return 0;
   case ENDED_BY_LAST:
      return last;
   default:
      return browse->index;
   }
}

/* start_new_list:
 *  The file chosen in the load selector, and its folder, as if the program
 *  had been started on it. 0 when out of memory.
 */
static int start_new_list(BROWSE_STATE *browse, const char *chosen)
{
   char path[PATH_BUFFER_SIZE];
   if (!make_absolute_path(chosen, path))
      return 0;
   char *paths[] = {path};
   const char *given[] = {chosen};
   FILE_LIST fresh;
   if (make_file_list(&fresh, paths, given, 1) != 0 || read_file_list(&fresh) != 0 ||
       fresh.count == 0) {
      free_file_list(&fresh);
      return 0;
   }
   free_file_list(browse->list);
   *browse->list = fresh;
   set_place(browse, find_in_list(browse->list, path));
   return 1;
}

/* browse:
 *  Runs the viewer on the list from the place `first`, in the view that the
 *  options asked for, until Q, the window's close button, a cancelled load
 *  selector or the last file deleted ends it; returns the exit status.
 */
int browse(FILE_LIST *list, int first, const PICTURE_VIEW *view)
{
   CYCLE_STATE state = {};
   OPEN_STATE open = {};
   open.view = *view;
   DECODE_AHEAD ahead = {};
   BROWSE_STATE browse = {list, 0, {}, {}, &ahead, 1};
   set_place(&browse, first);
   start_viewer(&state, &OPEN_PROGRAM, &open, browse.current);
   start_decode_ahead(&ahead);
   int status = STATUS_OK;
   for (int shown_again = 1, running = 1; running;) {
      KEY_OUTCOME outcome = KEY_VIEW_CLOSED;
      if (shown_again)
         outcome = show_current(&state, &browse, &status);
      else
         outcome = state.image ? view_loop(&state) : wait_for_key_without_image(&state);
      shown_again = 1;
      if (close_requested() || outcome == KEY_VIEW_CLOSED ||
          (outcome == KEY_VIEW_ENDS && open.ending == ENDED_BY_QUIT)) {
         running = 0;
      } else if (outcome == KEY_VIEW_ENDS) {
         const int place = step(&browse, open.ending);
         browse.direction = open.ending == ENDED_BY_NEXT || open.ending == ENDED_BY_FIRST ? 1 : -1;
         shown_again = place != browse.index;
         set_place(&browse, place);
      } else if (outcome == KEY_VIEW_LEAVES) {
         drop_decoded_ahead(&ahead);
         running = choose_on_title_screen(&state) && start_new_list(&browse, state.image_path);
      } else {
         drop_decoded_ahead(&ahead);
         show_failure(&state);
         running = !close_requested() && return_after_command(&browse);
      }
   }
   end_decode_ahead(&ahead);
   end_viewer(&state);
   release_picture_view(&open.view);
   return status;
}
