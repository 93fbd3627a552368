/* Start-up and the load-view cycle. */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "formats.h"

static const SCREEN_LINE title_lines[] = {
   {50, "PIXSCOPE v1.00"},
   {62, "--------------"},
   {74, "Press 'F1' while viewing an image to get a list of key commands"},
};

static const char LOAD_MESSAGE[] = "Load a screenshot";
static const char LOAD_EXTENSIONS[] = "RAW;JPG;PCX;BMP";
static const char OPEN_ERROR_MESSAGE[] = "Error: could not open file %s\n";

/* Exit statuses: the first load selector cancelled, a later one cancelled. */
static const int STATUS_FIRST_CANCEL = -1;
static const int STATUS_LATER_CANCEL = 0;
static const int STATUS_CLOSED = 0;

typedef BITMAP *(*READER_PROC)(const char *filename, RGB *pal);

/* Allegro's readers trust the file; only files that our checks accept reach
   them. */
static BITMAP *read_pcx(const char *filename, RGB *pal)
{
   return pcx_file_is_safe(filename) ? load_pcx(filename, pal) : nullptr;
}

static BITMAP *read_bmp(const char *filename, RGB *pal)
{
   return bmp_file_is_safe(filename) ? load_bmp(filename, pal) : nullptr;
}

/* The readers, by extension; compared without regard to case. */
static const struct {
   const char *extension;
   READER_PROC read;
} readers[] = {
   {"raw", load_raw},
   {"jpg", load_jpeg},
   {"pcx", read_pcx},
   {"bmp", read_bmp},
};

/* Set from the window's close button, which Allegro calls on its own thread. */
static std::atomic<int> close_button_pressed{0};

static const int ESC_KEYPRESS = (KEY_ESC << 8) | 27;
static const int CLOSE_REPEAT_MS = 100;

/* on_close_button:
 *  Ends whatever file selector is open, as its ESC key would.
 */
static void on_close_button(void)
{
   close_button_pressed = 1;
   simulate_keypress(ESC_KEYPRESS);
}

/* repeat_close:
 *  A timer handler: a selector that was just opening when the close button
 *  was pressed empties the key buffer, so the ESC is sent again until the
 *  program has ended.
 */
static void repeat_close(void)
{
   if (close_button_pressed)
      simulate_keypress(ESC_KEYPRESS);
}

int close_requested(void)
{
   return close_button_pressed;
}

/* load_screenshot:
 *  Reads the file with the reader its extension names. NULL when there is no
 *  such reader or the reader fails.
 */
BITMAP *load_screenshot(const char *path, RGB *pal)
{
   const char *extension = get_extension(path);
   READER_PROC read = nullptr;
   for (const auto &reader : readers) {
      if (ustricmp(extension, reader.extension) == 0)
         read = reader.read;
   }
   return read ? read(path, pal) : nullptr;
}

/* show_title_screen:
 *  The white 640x480 screen with the title lines and the mouse pointer.
 */
static void show_title_screen(CYCLE_STATE *state)
{
   if (state->turn > 0)
      set_display_mode(&desktop_mode);
   clear(screen);
   state->image_path[0] = '\0';
   set_palette(desktop_palette);
   show_mouse(screen);
   draw_screen_lines(title_lines, sizeof title_lines / sizeof title_lines[0]);
}

static void release_image(CYCLE_STATE *state)
{
   if (state->image) {
      destroy_bitmap(state->image);
      state->image = nullptr;
   }
}

/* start_up:
 *  Allegro and its services, and the first 640x480 screen.
 */
static void start_up(CYCLE_STATE *state)
{
   state->help_shown = 0;
   /* Without an X display there is no system driver, and nothing else of
      Allegro may be touched: report it as the first screen not being set. */
   if (allegro_init() != 0) {
      const char *display = getenv("DISPLAY");
      snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "cannot open the X display \"%s\"",
               display ? display : "");
      display_mode_failed(&desktop_mode);
   }
   install_keyboard();
   install_timer();
   install_mouse();
   set_close_button_callback(on_close_button);
   install_int(repeat_close, CLOSE_REPEAT_MS);
   set_display_mode(&desktop_mode);
   state->grey_mode = 0;
}

/* run_turn:
 *  One turn: title screen, load selector, reading, showing, viewing. Returns 0
 *  to go on with the next turn, or 1 with *status set when the program ends.
 */
static int run_turn(CYCLE_STATE *state, int *status)
{
   show_title_screen(state);
   const int chosen = select_file(LOAD_MESSAGE, state->image_path, LOAD_EXTENSIONS);
   const int closed = close_requested();
   if (closed || !chosen) {
      const int cancelled = state->turn == 0 ? STATUS_FIRST_CANCEL : STATUS_LATER_CANCEL;
      *status = closed ? STATUS_CLOSED : cancelled;
      release_image(state);
      return 1;
   }
   show_mouse(nullptr);
   release_image(state);
   state->image = load_screenshot(state->image_path, state->image_pal);
   if (!state->image) {
      allegro_exit();
      printf(OPEN_ERROR_MESSAGE, state->image_path);
      exit(1);
   }
   make_grey_palette(state->image_pal, state->grey_pal);
   fit_display_mode(state->image, state->image_path);
   set_palette(state->image_pal);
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
   static CYCLE_STATE state;
   start_up(&state);
   int status = 0;
   while (!run_turn(&state, &status)) {
   }
   return status;
}
