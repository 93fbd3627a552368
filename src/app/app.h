/* The viewer. This header is what the parts of the viewer (and its tests) may
 * use of each other, one section per file, from the bottom layer up: each
 * file calls only the sections above its own.
 */
#ifndef PIXSCOPE_APP_H
#define PIXSCOPE_APP_H

#include <chrono>

#include <allegro.h>

#include "formats.h"

/* Room for the longest failure line: two paths and a reason. */
constexpr int FAILURE_SIZE = 2 * PATH_BUFFER_SIZE + 256;

/* input.cpp: whether the keys the viewer acts on were all up when a selector's screen began to
 * be set up, and when; the rest before the selector counts from there. */
struct KEY_SETTLE {
   int keys_were_up;
   std::chrono::steady_clock::time_point at;
};

/* The state of the load-view cycle: the only state the viewer shares. */
struct CYCLE_STATE {
   BITMAP *image;                     /* this turn's image, owned by the cycle */
   PALETTE image_pal;                 /* the image's own colours */
   PALETTE grey_pal;                  /* their grey form */
   unsigned char grey_mode;           /* 1 while grey_pal is on screen */
   unsigned char help_shown;          /* 1 after an odd number of F1 toggles; a new image
                                         keeps it, so it says what the next F1 does */
   char image_path[PATH_BUFFER_SIZE]; /* the chosen file; edited by the selectors */
   int turn;                          /* 0 in the first turn */
   KEY_SETTLE title_settle;           /* taken before the title screen's mode switch */
   char **window_icon;                /* the windows' icon (XPM), owned by the cycle */
   char failure[FAILURE_SIZE];        /* why the last file command failed, without the
                                         program's name; shown by the title screen until
                                         the next image is chosen, empty when none did */
};

/* signals.cpp: ending the process when told to from outside. */
void watch_signals(void);
void take_signals_from_allegro(void);
int end_requested(void);
void end_if_signalled(void);

/* window_identity.cpp: the windows' class and icon, set before allegro_init. */
char **set_window_identity(void);
void release_window_identity(char **icon);

/* input.cpp: window and keyboard input. */
int x_display_opens(void);
void start_input(void);
int close_requested(void);
void poll_keys(void);
unsigned input_events_seen(void);
void wait_for_keys(unsigned seen, int repeating);
void wait_for_key_release(int scancode);
KEY_SETTLE begin_key_settle(void);
void settle_keys_for_selector(const KEY_SETTLE *since);

/* display_mode.cpp: which screen an image gets, and setting it. */
struct DISPLAY_MODE {
   int card; /* Allegro's driver for this screen */
   int w, h;
};
extern const DISPLAY_MODE DESKTOP_MODE;
const DISPLAY_MODE *find_display_mode(int image_w, int image_h);
void set_display_mode(const DISPLAY_MODE *mode);
void show_palette(const RGB *pal, int now);
void quicken_mode_switches(int on);
[[noreturn]] void display_mode_failed(const DISPLAY_MODE *mode);
void refuse_unfit_header(const IMAGE_FORMAT *format, const char *image_path);
void fit_display_mode(BITMAP *image, const char *image_path);

/* zoom.cpp: pixscope-open's picture at a zoom. A zoom is a whole factor
 * (divisor 1) or a whole divisor (factor 1). */
struct ZOOM {
   int factor;
   int divisor;
};
/* A picture and the room it may take on screen. */
struct ZOOM_VIEW {
   int image_w, image_h;
   int area_w, area_h;
   int crt_shape; /* 1: pixels shown 5 wide to 6 tall where the size was a CRT's */
};
constexpr int MOST_FITTING_FACTOR = 4; /* the largest zoom chosen by itself */
constexpr int MOST_DIVISOR = 16;       /* the smallest zoom a key steps to */
int crt_shape_applies(int w, int h);
void zoomed_size(const ZOOM_VIEW *view, ZOOM zoom, int *zoomed_w, int *zoomed_h);
ZOOM fitting_zoom(const ZOOM_VIEW *view);
ZOOM step_zoom(const ZOOM_VIEW *view, ZOOM zoom, int direction);
ZOOM actual_size_zoom(const ZOOM_VIEW *view);
ZOOM carried_zoom(const ZOOM_VIEW *view, ZOOM zoom);
BITMAP *make_zoomed_bitmap(BITMAP *image, int zoomed_w, int zoomed_h);
/* The full screen's border: the lowest grey level, the lowest index on a tie. */
int darkest_colour(const RGB *pal);

/* help_overlay.cpp */
extern const char *const help_lines[];
extern const int help_line_count;
void toggle_help(CYCLE_STATE *state);

/* desktop_screen.cpp: the 640x480 screen of the title and the file commands. */
struct SCREEN_LINE {
   int y;
   const char *text;
};
static const int DESKTOP_WHITE = 0; /* colours of desktop_palette */
static const int DESKTOP_RED = 1;
static const int DESKTOP_BLACK = 15;
KEY_SETTLE show_desktop_screen(int background);
void draw_screen_lines(const SCREEN_LINE *lines, int count);
void draw_failure_line(const char *failure);
void report_failure(CYCLE_STATE *state, const char *format, ...)
   __attribute__((format(printf, 2, 3)));
int select_file(const KEY_SETTLE *since, const char *message, char *path, const char *extensions);
int names_a_file(const char *path);

/* save_commands.cpp: J, B, P. */
void save_as_jpeg(CYCLE_STATE *state);
void save_as_bmp(CYCLE_STATE *state);
void save_as_pcx(CYCLE_STATE *state);

/* file_commands.cpp: D, C. */
void delete_image(CYCLE_STATE *state);
void copy_image(CYCLE_STATE *state);

/* view_loop.cpp: the keys while an image is shown. */
typedef void (*COMMAND_PROC)(CYCLE_STATE *state);
struct COMMAND_KEY {
   int scancode;
   COMMAND_PROC run;
};
const COMMAND_KEY *find_command_key(int turn, const volatile char *held);
void view_loop(CYCLE_STATE *state);

/* cycle.cpp: start-up and the turns. first_path, when not NULL, is the first
 * turn's image, read as if the load selector had chosen it. */
int run_viewer(const char *first_path);

#endif
