/* The viewer. This header is what the parts of the viewer (and its tests), and
 * a program built on it, may use of each other, one section per file, from
 * the bottom layer up: the key table's form, signals, the fatal exit, the X
 * files, input, display modes, the help overlay, the command screen, the save
 * and file commands, the viewer's keys, the view loop, the cycle. Each file
 * calls only the sections above its own. The order of the folders of src/ is
 * kept in tools/check_layers.py.
 */
#ifndef PIXSCOPE_APP_H
#define PIXSCOPE_APP_H

#include <chrono>
#include <cstdint>

#include <allegro.h>

#include "files.h"
#include "formats.h"

/* The name the viewer's messages begin with. */
constexpr char VIEWER_PROGRAM_NAME[] = "pixscope";

/* Room for the longest failure line: two paths and a reason. */
constexpr int FAILURE_SIZE = 2 * PATH_BUFFER_SIZE + 256;

/* keys.cpp: the form of the key table and its look-ups. A row names its keys
 * to Allegro (the key array) and to the X server (the keymap that the waits
 * for keys to be up ask), its help line, when it acts, and what it does. */
struct CYCLE_STATE;
struct VIEWER_KEY;
struct COMMAND_FAILURE;
struct COMMAND_TARGET;
typedef COMMAND_FAILURE (*COMMAND_PROC)(const COMMAND_TARGET *target);
/* What a key did to the view of the image on screen. */
enum KEY_OUTCOME {
   KEY_VIEW_GOES_ON,
   KEY_VIEW_IN_NEW_WINDOW, /* a new window takes a key still held as pressed again */
   KEY_VIEW_LEAVES,        /* for the title screen and the load selector */
   KEY_VIEW_COMMAND_RAN,   /* a file command ran; its failure is in the cycle's state */
   KEY_VIEW_ENDS,          /* a program's own key ended it: the program's state says why */
   KEY_VIEW_CLOSED,        /* the close button, or a signal */
};
typedef KEY_OUTCOME (*KEY_PROC)(CYCLE_STATE *state, const VIEWER_KEY *k);
/* When a key acts, in the order the view loop tries them on each pass. */
enum KEY_TIMING {
   KEY_BEFORE_ALL,     /* while held, before every other key of its pass */
   KEY_WHILE_HELD,     /* on every pass that sees it down, the pass going on */
   KEY_IN_TURN_ORDER,  /* while held, the first held in the turn's order alone */
   KEY_ONCE_PER_PRESS, /* once as it goes down, however long it is held */
   KEY_ON_RELEASE,     /* once it is let go, when no key above has acted */
};
constexpr int KEY_NAMES_MAX = 3;
struct VIEWER_KEY {
   int scancodes[KEY_NAMES_MAX];         /* Allegro's, 0 after the last */
   unsigned long keysyms[KEY_NAMES_MAX]; /* the X server's (KeySym), 0 after the last */
   const char *help;                     /* its line in the help overlay, or NULL */
   KEY_TIMING timing;
   KEY_PROC act = nullptr;         /* NULL for a key of the selectors alone */
   int argument = 0;               /* which of the things act does */
   COMMAND_PROC command = nullptr; /* the file command a command key starts */
   int first_turn_rank = 0;        /* a KEY_IN_TURN_ORDER key's place in the first turn, from 1 */
   int later_turn_rank = 0;        /* the same in every later turn */
   const char *usage = nullptr;    /* its phrase in a --help that tells of the keys, or NULL */
   int usage_rank = 0;             /* the phrase's place there, from 1 */
};
/* The keys a program acts on: the viewer's rows, then the program's own. */
constexpr int KEY_TABLE_MAX = 32;
struct KEY_TABLE {
   const VIEWER_KEY *rows[KEY_TABLE_MAX];
   int count;
};
void make_key_table(KEY_TABLE *table, const VIEWER_KEY *viewer_rows, int viewer_count,
                    const VIEWER_KEY *own_rows, int own_count);
int key_is_held(const VIEWER_KEY *k, const volatile char *held);
int table_key_held(const KEY_TABLE *table, const volatile char *held);
const VIEWER_KEY *find_held_key(const KEY_TABLE *table, KEY_TIMING timing,
                                const volatile char *held);
const VIEWER_KEY *find_command_key(const KEY_TABLE *table, int turn, const volatile char *held);

/* input.cpp: whether the keys of the table were all up when a selector's
 * screen began to be set up, and when; the rest before the selector counts
 * from there. */
struct KEYS_UP_SINCE {
   const KEY_TABLE *keys;
   int keys_were_up;
   std::chrono::steady_clock::time_point at;
};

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
 * with what their program asks of them. */
struct X_WINDOW_STYLE {
   int utf8_titles;  /* x_name_window names them in UTF-8; else Allegro's title stays alone */
   int keys_watched; /* each new window's key presses reach Allegro at once */
};
char **x_set_window_identity(const X_WINDOW_STYLE *style);
void x_release_window_identity(char **icon);
const X_WINDOW_STYLE *x_window_style(void);
void x_forget_icon_pixmaps(void);
void x_name_window(const char *utf8_title);
void x_describe_window(void);

/* x_keymap.cpp */
int x_table_key_held(const KEY_TABLE *keys);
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

/* input.cpp: window and keyboard input. */
void start_input(void);
int close_requested(void);
void poll_keys(void);
unsigned input_events_seen(void);
void wait_for_keys(unsigned seen, int repeating);
void wait_for_key_release(const VIEWER_KEY *k);
KEYS_UP_SINCE note_keys_up(const KEY_TABLE *keys);
void settle_keys_for_selector(const KEYS_UP_SINCE *since);
void wait_until_table_keys_up(const KEY_TABLE *keys);
void wait_until_key_up(const VIEWER_KEY *k);
int wait_for_any_key(void);

/* display_mode.cpp: which screen an image gets, and setting it. */
struct DISPLAY_MODE {
   int card; /* Allegro's driver for this screen */
   int w, h;
};
extern const DISPLAY_MODE COMMAND_SCREEN_MODE;
const DISPLAY_MODE *find_display_mode(int image_w, int image_h);
void set_display_mode(const DISPLAY_MODE *mode);
void set_display_mode_with_virtual_screen(const DISPLAY_MODE *mode, int virtual_w, int virtual_h);
unsigned display_mode_serial(void);
void show_palette(const RGB *pal, int now);
void set_palette_before_drawing(const RGB *pal);
void shorten_mode_switch_waits(int on);
[[noreturn]] void display_mode_failed(const DISPLAY_MODE *mode, const char *reason);
void exit_if_header_unfit(const IMAGE_FORMAT *format, const char *image_path);
void fit_display_mode(BITMAP *image, const RGB *pal, const char *image_path);

/* help_overlay.cpp: the key help drawn over the image: a head, the help line
 * of every key of the table that has one, in its order, and the credits. */
constexpr int HELP_LINES_MAX = 40;
int make_help_lines(const KEY_TABLE *keys, int head_skip, const char **lines);
void draw_help(const KEY_TABLE *keys, int head_skip, int centre_x);

/* command_screen.cpp: the 640x480 screen of the title and the file commands. */
struct SCREEN_LINE {
   int y;
   const char *text;
};
static const int SCREEN_WHITE = 0; /* colours of desktop_palette */
static const int SCREEN_RED = 1;
static const int SCREEN_BLACK = 15;
KEYS_UP_SINCE show_command_screen(int background, const KEY_TABLE *keys);
void draw_screen_lines(const SCREEN_LINE *lines, int count);
void draw_failure_line(const char *failure);
void draw_cut_line(int y, int colour, const char *text);
/* Why a file command failed, without the program's name; empty when it did not. */
struct COMMAND_FAILURE {
   char text[FAILURE_SIZE];
};
/* What a file command works on: the image on screen, the palette it is shown
 * in, the path buffer that its first selector starts from and edits, and the
 * keys that are waited for to be up before a selector. */
struct COMMAND_TARGET {
   BITMAP *image;
   const RGB *pal;
   char *image_path;
   const KEY_TABLE *keys;
};
COMMAND_FAILURE command_failed(const char *format, ...) __attribute__((format(printf, 1, 2)));
int select_file(const KEYS_UP_SINCE *since, const char *message, char *path,
                const char *extensions);
int names_a_file(const char *path);

/* save_commands.cpp: J, B, P. */
COMMAND_FAILURE save_as_jpeg(const COMMAND_TARGET *target);
COMMAND_FAILURE save_as_bmp(const COMMAND_TARGET *target);
COMMAND_FAILURE save_as_pcx(const COMMAND_TARGET *target);

/* file_commands.cpp: D, C. */
COMMAND_FAILURE delete_image(const COMMAND_TARGET *target);
COMMAND_FAILURE copy_image(const COMMAND_TARGET *target);

/* The state of the load-view cycle, which the viewer's keys, the view loop
 * and the cycle share. A program built on the viewer adds its own keys, and
 * its own way where the viewer has a seam (a NULL hook leaves the viewer's):
 * drawing the image again when the help goes, and a key it takes as pressed
 * between two passes of the view loop. */
struct VIEWER_PROGRAM {
   const char *name; /* the name its messages begin with */
   const VIEWER_KEY *keys;
   int key_count;
   int help_head_skip; /* the blank lines above the help's heading left out */
   X_WINDOW_STYLE window_style;
   void (*draw_image)(CYCLE_STATE *state);
   const VIEWER_KEY *(*key_between_passes)(CYCLE_STATE *state);
};
struct CYCLE_STATE {
   BITMAP *image;                     /* this turn's image, owned by the cycle */
   PALETTE image_pal;                 /* the image's own colours */
   PALETTE grey_pal;                  /* their grey form */
   unsigned char grey_mode;           /* 1 while grey_pal is on screen */
   unsigned char help_shown;          /* 1 after an odd number of F1 toggles; a new image
                                         keeps it, so it says what the next F1 does */
   char image_path[PATH_BUFFER_SIZE]; /* the chosen file; edited by the selectors */
   int turn;                          /* 0 in the first turn */
   KEYS_UP_SINCE title_keys;          /* taken before the title screen's mode switch */
   char **window_icon;                /* the windows' icon as XPM, or NULL; owned by the cycle */
   COMMAND_FAILURE failure;           /* the last file command's; shown by the title
                                         screen until the next image is chosen */
   const VIEWER_PROGRAM *program;
   void *program_state; /* the program's own, which its keys and hooks work on */
   KEY_TABLE keys;      /* the viewer's and the program's */
};

/* viewer_keys.cpp: the viewer's own keys, in the order of its help overlay,
 * and what each does; pixscope's help lines. */
extern const VIEWER_KEY VIEWER_KEYS[];
extern const int VIEWER_KEY_COUNT;
extern const char *const *const help_lines;
extern const int help_line_count;

/* view_loop.cpp: the keys while an image is shown, or a screen in its place. */
KEY_OUTCOME view_loop(CYCLE_STATE *state);
KEY_OUTCOME wait_for_key_without_image(CYCLE_STATE *state);

/* cycle.cpp: start-up and the turns. */
int run_viewer(void);

/* cycle.cpp: the steps of a turn, for a program that runs turns of its own;
 * start_viewer's first_path, when not NULL, is the file whose screen comes
 * first, in place of the title screen. */
void start_viewer(CYCLE_STATE *state, const VIEWER_PROGRAM *program, void *program_state,
                  const char *first_path);
int choose_on_title_screen(CYCLE_STATE *state);
void release_image(CYCLE_STATE *state);
void end_viewer(CYCLE_STATE *state);

#endif
