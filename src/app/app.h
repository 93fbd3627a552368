/* The viewer. This header is what the parts of the viewer (and its tests) may
 * use of each other, one section per file, from the bottom layer up: the key
 * table, signals, the fatal exit, the X files, input, display modes, the
 * help overlay, the command screen, the save and file commands, pixscope-open's
 * picture window, the view loop, the cycle. Each file calls only the sections above its own.
 */
#ifndef PIXSCOPE_APP_H
#define PIXSCOPE_APP_H

#include <chrono>
#include <cstdint>
#include <vector>

#include <allegro.h>

#include "files.h"
#include "formats.h"

/* The names the viewer's messages begin with: the viewer's, and the one it
 * runs under when pixscope-open starts it on a file. */
constexpr char VIEWER_PROGRAM_NAME[] = "pixscope";
constexpr char OPEN_PROGRAM_NAME[] = "pixscope-open";

/* Room for the longest failure line: two paths and a reason. */
constexpr int FAILURE_SIZE = 2 * PATH_BUFFER_SIZE + 256;

/* input.cpp: whether the keys the viewer acts on were all up when a selector's screen began to
 * be set up, and when; the rest before the selector counts from there. */
struct KEY_SETTLE {
   int keys_were_up;
   std::chrono::steady_clock::time_point at;
};

/* keys.cpp: every key the viewer acts on. */
enum KEY_ACTION {
   KEY_ACTION_GREY,
   KEY_ACTION_COLOUR,
   KEY_ACTION_SAVE_JPEG,
   KEY_ACTION_SAVE_BMP,
   KEY_ACTION_SAVE_PCX,
   KEY_ACTION_DELETE,
   KEY_ACTION_COPY,
   KEY_ACTION_HELP,
   KEY_ACTION_LEAVE,
   KEY_ACTION_NEXT,
   KEY_ACTION_PREVIOUS,
   KEY_ACTION_FIRST,
   KEY_ACTION_LAST,
   KEY_ACTION_QUIT,
   KEY_ACTION_ZOOM_IN,
   KEY_ACTION_ZOOM_OUT,
   KEY_ACTION_ACTUAL_SIZE,
   KEY_ACTION_FIT,
   KEY_ACTION_FULLSCREEN,
   KEY_ACTION_CRT_SHAPE,
   KEY_ACTION_CONFIRM,
   KEY_ACTION_NONE, /* the window closed, or no key */
};
enum KEY_TIMING {
   KEY_WHILE_HELD,     /* acts on every pass that sees it down */
   KEY_ONCE_PER_PRESS, /* acts once, however long it is held */
};
enum KEY_PROGRAMS {
   IN_PIXSCOPE = 1,
   IN_PIXSCOPE_OPEN = 2,
   IN_BOTH = IN_PIXSCOPE | IN_PIXSCOPE_OPEN
};
constexpr int KEY_NAMES_MAX = 3;
struct VIEWER_KEY {
   KEY_ACTION action;
   int scancodes[KEY_NAMES_MAX];         /* Allegro's, 0 after the last */
   unsigned long keysyms[KEY_NAMES_MAX]; /* the X server's (KeySym), 0 after the last */
   const char *help;                     /* its line in the help overlay, or NULL */
   KEY_TIMING timing;
   int programs;        /* KEY_PROGRAMS */
   int first_turn_rank; /* a command key's place in the first turn's order, from 1; 0 for
                           the other keys */
   int later_turn_rank; /* the same in every later turn */
};
extern const VIEWER_KEY VIEWER_KEYS[];
extern const int VIEWER_KEY_COUNT;
constexpr int VIEWER_KEY_COUNT_MAX = 32;
int key_is_held(const VIEWER_KEY *k, const volatile char *held);
const VIEWER_KEY *find_viewer_key(KEY_ACTION action);
int action_held(KEY_ACTION action, const volatile char *held);
const VIEWER_KEY *find_command_key(int turn, const volatile char *held);

/* signals.cpp: ending the process when told to from outside. */
void watch_signals(void);
void take_signals_from_allegro(void);
int end_requested(void);
void end_if_signalled(void);
void end_by_signal_within(long ms);

/* fatal_exit.cpp */
[[noreturn]] void fatal_exit(const char *stdout_text, const char *stderr_text);

/* The X files: what the viewer asks and tells the X server itself, past
 * Allegro. Xlib's types without Xlib: struct _XDisplay is Display, struct
 * _XImage is XImage, and an unsigned long a Window. */
// NOLINTNEXTLINE(bugprone-reserved-identifier): Xlib's own name
struct _XDisplay;
// NOLINTNEXTLINE(bugprone-reserved-identifier): Xlib's own name
struct _XImage;

/* x_allegro.cpp: Allegro's X11 driver, the only file that reaches into it. */
typedef void (*X_AREA_PROC)(int x, int y, int w, int h);
struct _XDisplay *x_allegro_display(void); /* NULL while Allegro has no window */
unsigned long x_allegro_window(void);      /* the window Allegro draws in */
unsigned long x_allegro_wm_window(void);   /* its parent, which the window manager sees */
unsigned long x_allegro_top_window(void);  /* the parent, else the window */
/* Recursive; Allegro's input thread takes it too. */
void x_allegro_lock(void);
void x_allegro_unlock(void);
void x_allegro_handle_input(void);
/* Run by Allegro's exit, before its connection closes. */
void x_allegro_add_exit_func(void (*func)(void), const char *desc);
void x_allegro_remove_exit_func(void (*func)(void));
/* The name, class and icon (XPM data) of the windows to come. */
void x_allegro_set_window_name(const char *name, const char *window_class);
void *x_allegro_icon(void);
void x_allegro_set_icon(void *xpm);
struct _XImage *x_allegro_ximage(void); /* the window's pixels */
int x_allegro_shm(void);                /* whether they are shared with the server */
int x_allegro_virtual_width(void);
int x_allegro_virtual_height(void);
unsigned char *const *x_allegro_screen_lines(void);
unsigned char *const *x_allegro_window_lines(void);
int x_allegro_window_depth(void);
/* Allegro's conversion of the screen's pixels into the window's. */
int x_allegro_converts(void);
void x_allegro_convert(int x, int y, int w, int h);
/* w pixels of a screen row of our own converted into a row of our own; the
 * screen must have a row. */
void x_allegro_convert_row(unsigned char *screen_pixels, unsigned char *window_pixels, int w);
/* Each of these returns the one it replaces; a NULL converter converts
 * nothing. The redrawer sends a rectangle of the window's pixels. */
X_AREA_PROC x_allegro_set_converter(X_AREA_PROC converter);
void x_allegro_redraw(int x, int y, int w, int h); /* in the screen's coordinates */
X_AREA_PROC x_allegro_set_redrawer(X_AREA_PROC redrawer);
/* Runs `after` each time the X11 driver sets its drawing mode, after its
 * own, until called with NULL; nothing on another driver. */
void x_allegro_after_drawing_mode(void (*after)(void));
/* Allegro's record of the window's and screen's size, for a window resized
 * without a mode switch. */
void x_allegro_set_window_size(int w, int h);

/* x_connection.cpp: the viewer's own connection, besides Allegro's. */
int x_display_opens(void);
void x_watch_connection(void);
struct _XDisplay *x_connection(void); /* opened at the first call; NULL without a display */
void x_close_connection(void);

/* x_identity.cpp: the windows' class, name and icon, set before allegro_init
 * with the program they belong to. */
char **x_set_window_identity(int program);
void x_release_window_identity(char **icon);
int x_window_program(void);
void x_forget_icon_pixmaps(void);
void x_name_window(const char *utf8_title);
void x_describe_window(void);

/* x_keymap.cpp */
int x_viewer_key_held(void);
int x_key_held(const VIEWER_KEY *k);

/* x_key_watch.cpp */
void x_watch_window_keys(void);
void x_stop_key_watch(void);

/* x_close.cpp: the viewer's connections closed, the key watch's among them. */
void x_close_connections(void);

/* x_exposures.cpp */
int x_read_window_masks(void);
void x_drop_exposures(void);
void x_resume_exposures(void);

/* x_drawing.cpp */
void x_send_drawing(int wait);
int x_can_send_screen(void);
void x_send_screen(int x, int y, int w, int h);
void x_hold_window_drawing(int hold);
void x_take_palette(const RGB *pal);

/* x_window_pixels.cpp: the window's pixels, 4 bytes each, that Allegro
 * converts its screen into: the address of each row, and the pixel that each
 * index of the screen becomes in the palette on screen. */
struct WINDOW_PIXELS {
   unsigned char *const *rows;
   uint32_t of_index[PAL_SIZE];
};
int x_window_pixels(WINDOW_PIXELS *pixels);
void x_send_window(int x, int y, int w, int h);

/* x_work_area.cpp */
std::vector<long> x_window_longs(struct _XDisplay *display, unsigned long window, const char *name);
int x_window_manager_present(struct _XDisplay *display);
int x_screen_size(int *w, int *h);
void x_read_work_area(struct _XDisplay *display, int *x, int *y, int *w, int *h);
int x_work_area(int *w, int *h);

/* x_full_screen.cpp */
void x_request_fullscreen(int on);
int x_window_fullscreen(void);

/* x_resize.cpp */
void x_hold_window_requests(int hold);
int x_resize_window(int w, int h, int keep_on_work_area);

/* x_resident.cpp */
void x_make_virtual_screen_resident(void);

/* input.cpp: window and keyboard input. */
void start_input(void);
int close_requested(void);
void poll_keys(void);
unsigned input_events_seen(void);
void wait_for_keys(unsigned seen, int repeating);
void wait_for_key_release(KEY_ACTION action);
KEY_SETTLE begin_key_settle(void);
void settle_keys_for_selector(const KEY_SETTLE *since);
void wait_until_viewer_keys_up(void);
void wait_until_key_up(KEY_ACTION action);
int wait_for_any_key(void);

/* display_mode.cpp: which screen an image gets, and setting it. */
struct DISPLAY_MODE {
   int card; /* Allegro's driver for this screen */
   int w, h;
};
extern const DISPLAY_MODE COMMAND_SCREEN_MODE;
const DISPLAY_MODE *find_display_mode(int image_w, int image_h);
void set_display_mode(const DISPLAY_MODE *mode);
void set_display_mode_with_room(const DISPLAY_MODE *mode, int room_w, int room_h);
unsigned display_mode_serial(void);
void show_palette(const RGB *pal, int now);
void set_palette_before_drawing(const RGB *pal);
void quicken_mode_switches(int on);
[[noreturn]] void display_mode_failed(const DISPLAY_MODE *mode, const char *reason);
void refuse_unfit_header(const IMAGE_FORMAT *format, const char *image_path);
void fit_display_mode(BITMAP *image, const RGB *pal, const char *image_path);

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
/* The same with another largest factor: full screen takes the largest whole zoom that fits. */
ZOOM fitting_zoom_up_to(const ZOOM_VIEW *view, int most_factor);
ZOOM carried_zoom_up_to(const ZOOM_VIEW *view, ZOOM zoom, int most_factor);
ZOOM step_zoom(const ZOOM_VIEW *view, ZOOM zoom, int direction);
ZOOM actual_size_zoom(const ZOOM_VIEW *view);
ZOOM carried_zoom(const ZOOM_VIEW *view, ZOOM zoom);
/* Which image column and row each window column and row shows, by the
 * nearest rule, at a zoomed size; 1:1 needs none (both NULL). */
struct ZOOM_MAPS {
   int *columns;
   int *rows;
   int w, h; /* the zoomed size */
};
/* 0, with the maps empty, where there is no memory for them. */
int make_zoom_maps(ZOOM_MAPS *maps, int image_w, int image_h, int zoomed_w, int zoomed_h);
void free_zoom_maps(ZOOM_MAPS *maps);
/* The image zoomed into the linear 8-bit bitmap `to`, its top left at (x, y),
 * which the bitmap must hold; or into the window's pixels, each index as the
 * pixel it becomes. */
void zoom_into(BITMAP *image, const ZOOM_MAPS *maps, BITMAP *to, int x, int y);
void zoom_into_pixels(BITMAP *image, const ZOOM_MAPS *maps, const WINDOW_PIXELS *pixels, int x,
                      int y);
/* The full screen's border: the lowest grey level, the lowest index on a tie. */
int darkest_colour(const RGB *pal);

/* help_overlay.cpp */
extern const char *const *const help_lines;
extern const int help_line_count;
extern const char *const *const open_help_lines; /* pixscope-open's */
extern const int open_help_line_count;
void toggle_help(BITMAP *image, unsigned char *help_shown, int program);
void draw_help(int program, int centre_x);

/* command_screen.cpp: the 640x480 screen of the title and the file commands. */
struct SCREEN_LINE {
   int y;
   const char *text;
};
static const int SCREEN_WHITE = 0; /* colours of desktop_palette */
static const int SCREEN_RED = 1;
static const int SCREEN_BLACK = 15;
KEY_SETTLE show_command_screen(int background);
void draw_screen_lines(const SCREEN_LINE *lines, int count);
void draw_failure_line(const char *failure);
void draw_cut_line(int y, int colour, const char *text);
/* Why a file command failed, without the program's name; empty when it did not. */
struct COMMAND_FAILURE {
   char text[FAILURE_SIZE];
};
/* What a file command works on: the image on screen, the palette it is shown
 * in, and the path buffer that its first selector starts from and edits. */
struct COMMAND_TARGET {
   BITMAP *image;
   const RGB *pal;
   char *image_path;
};
typedef COMMAND_FAILURE (*COMMAND_PROC)(const COMMAND_TARGET *target);
COMMAND_FAILURE command_failed(const char *format, ...) __attribute__((format(printf, 1, 2)));
int select_file(const KEY_SETTLE *since, const char *message, char *path, const char *extensions);
int names_a_file(const char *path);

/* save_commands.cpp: J, B, P. */
COMMAND_FAILURE save_as_jpeg(const COMMAND_TARGET *target);
COMMAND_FAILURE save_as_bmp(const COMMAND_TARGET *target);
COMMAND_FAILURE save_as_pcx(const COMMAND_TARGET *target);

/* file_commands.cpp: D, C. */
COMMAND_FAILURE delete_image(const COMMAND_TARGET *target);
COMMAND_FAILURE copy_image(const COMMAND_TARGET *target);

/* picture_window.cpp: pixscope-open's picture on screen at its zoom, in a
 * window of that size or full screen. The view is carried from one picture
 * to the next: the zoom in a window and the zoom full screen, each either
 * chosen (by a key or an option) or the one that fits each picture; full
 * screen or not; the CRT's shape. pal is the palette on screen. */
struct PICTURE_VIEW {
   ZOOM window_zoom;
   int window_zoom_chosen;
   ZOOM screen_zoom;
   int screen_zoom_chosen;
   int fullscreen;
   int crt_shape;
   int fullscreen_held;     /* 1 once the window manager has said the window is full screen */
   int fullscreen_asks;     /* the requests sent for this window */
   int fullscreen_asked;    /* this window was asked to be full screen */
   unsigned room_mode;      /* display_mode_serial of the screen set up with room, + 1 */
   ZOOM_MAPS maps;          /* the picture at its zoom (its size in maps.w, maps.h) */
   int x, y;                /* the picture's top left on screen */
   long long watched_at_ms; /* when the window manager's state was last read */
};

int is_view_action(KEY_ACTION action);
int show_zoomed_picture(PICTURE_VIEW *view, BITMAP *image, const RGB *pal);
int change_view(PICTURE_VIEW *view, BITMAP *image, const RGB *pal, KEY_ACTION action);
void toggle_picture_help(PICTURE_VIEW *view, BITMAP *image, unsigned char *help_shown);
int fullscreen_left_by_window_manager(PICTURE_VIEW *view);
void release_picture_view(PICTURE_VIEW *view);

/* view_loop.cpp: the keys while an image is shown, in the state of the
 * load-view cycle, which the view loop and the cycle share. */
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
   char **window_icon;                /* the windows' icon as XPM, or NULL; owned by the cycle */
   COMMAND_FAILURE failure;           /* the last file command's; shown by the title
                                         screen until the next image is chosen */
   int program;                       /* KEY_PROGRAMS: the one running */
   PICTURE_VIEW view;                 /* pixscope-open's zoom and full screen */
   char window_title[PATH_BUFFER_SIZE + 64]; /* pixscope-open's for the picture (UTF-8),
                                                given again after a change of zoom */
   const char *program_name;                 /* the name its messages begin with */
};

COMMAND_PROC find_command(KEY_ACTION action);
KEY_ACTION view_loop(CYCLE_STATE *state);
KEY_ACTION wait_for_browse_key(void);

/* cycle.cpp: start-up and the turns. */
int run_viewer(void);

/* cycle.cpp: the steps of a turn, for a program that runs turns of its own.
 * show_picture reads a file by its content and shows it as a new image; -1
 * with the reason when it cannot be shown, which is then not fatal;
 * show_decoded_picture shows one decoded into memory (-1: no memory). */
void start_viewer(CYCLE_STATE *state, const char *first_path);
int choose_on_title_screen(CYCLE_STATE *state);
int show_picture(CYCLE_STATE *state, const char *path, REASON *reason);
int show_decoded_picture(CYCLE_STATE *state, const DECODED_PICTURE *picture);
void end_viewer(CYCLE_STATE *state);

#endif
