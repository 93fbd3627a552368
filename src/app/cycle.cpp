/* Start-up and the load-view cycle. */
#include <cstdio>
#include <cstdlib>

#include "app.h"

static const SCREEN_LINE TITLE_LINES[] = {
   {50, "PIXSCOPE v1.00"},
   {62, "--------------"},
   {74, "Press 'F1' while viewing an image to get a list of key commands"},
};

static const char LOAD_MESSAGE[] = "Load a screenshot";
static const char OPEN_ERROR_MESSAGE[] = "Error: could not open file %s\n";
/* The standard-error copy, with the reader's reason. */
static const char VIEWER_OPEN_ERROR[] = "%s: could not open %s: %s\n";

/* Exit statuses: the first load selector cancelled, a later one cancelled,
 * the window closed. */
static const int STATUS_FIRST_CANCEL = -1;
static const int STATUS_LATER_CANCEL = 0;
static const int STATUS_CLOSED = 0;

/* show_title_screen:
 *  The white 640x480 screen with the title lines and the mouse pointer.
 */
static void show_title_screen(CYCLE_STATE *state)
{
   if (state->turn > 0) {
      state->title_keys = note_keys_up(&state->keys);
      set_display_mode(&COMMAND_SCREEN_MODE);
   }
   clear(screen);
   state->image_path[0] = '\0';
   show_palette(desktop_palette, 0);
   show_mouse(screen);
   draw_screen_lines(TITLE_LINES, sizeof TITLE_LINES / sizeof TITLE_LINES[0]);
   draw_failure_line(state->failure.text);
}

void release_image(CYCLE_STATE *state)
{
   if (state->image) {
      destroy_bitmap(state->image);
      state->image = nullptr;
   }
}

/* start_up:
 *  The program's key table, Allegro and its services, and the first 640x480
 *  screen, which a viewer started on a file does without: its first screen
 *  is the file's.
 */
static void start_up(CYCLE_STATE *state, const VIEWER_PROGRAM *program, void *program_state,
                     const char *first_path)
{
   state->program = program;
   state->program_state = program_state;
   make_key_table(&state->keys, VIEWER_KEYS, VIEWER_KEY_COUNT, program->keys, program->key_count);
   state->help_shown = 0;
   watch_signals();
   x_watch_connection();
   state->window_icon = x_set_window_identity(&program->window_style);
   /* Without an X display there is no system driver, and nothing else of
      Allegro may be touched: report it as the first screen not being set. */
   const int started = allegro_init();
   take_signals_from_allegro();
   if (started != 0) {
      const char *display = getenv("DISPLAY");
      char reason[FAILURE_SIZE];
      if (x_display_opens())
         snprintf(reason, sizeof reason, "Allegro could not start on the X display \"%s\"",
                  display ? display : "");
      else
         snprintf(reason, sizeof reason,
                  "no X display to open it on (DISPLAY is \"%s\"); run it inside an X session",
                  display ? display : "");
      display_mode_failed(&COMMAND_SCREEN_MODE, reason);
   }
   start_input();
   if (!first_path) {
      state->title_keys = note_keys_up(&state->keys);
      set_display_mode(&COMMAND_SCREEN_MODE);
   }
   state->grey_mode = 0;
}

/* choose_turn_image:
 *  The title screen and the load selector; zero when the selector was
 *  cancelled.
 */
static int choose_turn_image(CYCLE_STATE *state)
{
   show_title_screen(state);
   char types[FORMAT_TYPE_LIST_SIZE];
   format_type_list(LOAD_LIST, types, sizeof types);
   return select_file(&state->title_keys, LOAD_MESSAGE, state->image_path, types);
}

/* run_turn:
 *  One turn: title screen, load selector, reading, showing, viewing. Returns 0
 *  to go on with the next turn, or 1 with *status set when the program ends.
 */
static int run_turn(CYCLE_STATE *state, int *status)
{
   const int chosen = choose_turn_image(state);
   const int closed = close_requested();
   if (chosen)
      state->failure.text[0] = '\0';
   if (closed || !chosen) {
      const int cancelled = state->turn == 0 ? STATUS_FIRST_CANCEL : STATUS_LATER_CANCEL;
      *status = closed ? STATUS_CLOSED : cancelled;
      release_image(state);
      return 1;
   }
   shorten_mode_switch_waits(1);
   show_mouse(nullptr);
   release_image(state);
   const IMAGE_FORMAT *format = find_format_by_extension(state->image_path);
   exit_if_header_unfit(format, state->image_path);
   REASON reason;
   clear_reason(&reason);
   state->image = load_image_as(format, state->image_path, state->image_pal, &reason);
   if (!state->image) {
      char shown[FAILURE_SIZE];
      char told[FAILURE_SIZE];
      snprintf(shown, sizeof shown, OPEN_ERROR_MESSAGE, state->image_path);
      snprintf(told, sizeof told, VIEWER_OPEN_ERROR, VIEWER_PROGRAM_NAME, state->image_path,
               reason.text);
      fatal_exit(shown, told);
   }
   /* A damaged file is shown as far as it goes. The viewer says only what it
      always has, libjpeg's first warning, bare as libjpeg words it. */
   if (reason.level == REASON_DAMAGED && format == find_format("jpg"))
      fprintf(stderr, "%s\n", reason.text);
   make_grey_palette(state->image_pal, state->grey_pal);
   fit_display_mode(state->image, state->image_pal, state->image_path);
   show_palette(state->image_pal, 1);
   shorten_mode_switch_waits(0);
   state->grey_mode = 0;
   view_loop(state);
   if (close_requested()) {
      *status = STATUS_CLOSED;
      release_image(state);
      return 1;
   }
   state->turn++;
   return 0;
}

/* run_viewer:
 *  Runs the cycle until a load selector is cancelled or the window is closed;
 *  returns the program's exit status. Fatal errors end the process directly.
 */
int run_viewer(void)
{
   static const VIEWER_PROGRAM pixscope = {
      VIEWER_PROGRAM_NAME, nullptr, 0, 0, {0, 0}, nullptr, nullptr};
   CYCLE_STATE state = {};
   start_up(&state, &pixscope, nullptr, nullptr);
   int status = 0;
   while (!run_turn(&state, &status)) {
   }
   end_if_signalled();
   x_close_connections();
   x_release_window_identity(state.window_icon);
   state.window_icon = nullptr;
   return status;
}

void start_viewer(CYCLE_STATE *state, const VIEWER_PROGRAM *program, void *program_state,
                  const char *first_path)
{
   start_up(state, program, program_state, first_path);
}

/* choose_on_title_screen:
 *  The title screen and the load selector; zero when the selector was
 *  cancelled or the window is being closed. The path is in image_path.
 */
int choose_on_title_screen(CYCLE_STATE *state)
{
   show_title_screen(state);
   char types[FORMAT_TYPE_LIST_SIZE];
   format_type_list(LOAD_LIST, types, sizeof types);
   return select_file(&state->title_keys, LOAD_MESSAGE, state->image_path, types) &&
          !close_requested();
}

/* end_viewer:
 *  What run_viewer does once the last turn is over.
 */
void end_viewer(CYCLE_STATE *state)
{
   release_image(state);
   end_if_signalled();
   x_close_connections();
   x_release_window_identity(state->window_icon);
   state->window_icon = nullptr;
}
