/* The viewer: the load-view cycle, display modes, the view loop, the grey
 * palette, the help overlay and the file commands. This header is what the
 * parts of the viewer (and its tests) may use of each other.
 */
#ifndef PIXSCOPE_APP_H
#define PIXSCOPE_APP_H

#include <allegro.h>

/* Room for any path the selector can give back, plus an appended extension. */
constexpr int PATH_BUFFER_SIZE = 4096;

/* The state of the load-view cycle: the only state the viewer shares. */
struct CYCLE_STATE {
   BITMAP *image;                     /* this turn's image, owned by the cycle */
   PALETTE image_pal;                 /* the image's own colours */
   PALETTE grey_pal;                  /* their grey form */
   unsigned char grey_mode;           /* 1 while grey_pal is on screen */
   unsigned char help_shown;          /* 1 while the help overlay is drawn */
   char image_path[PATH_BUFFER_SIZE]; /* the chosen file; edited by the selectors */
   int turn;                          /* 0 in the first turn */
};

/* cycle.cpp: start-up and the turns. */
int run_viewer(void);
BITMAP *load_screenshot(const char *path, RGB *pal);
int close_requested(void);

/* display_mode.cpp */
struct DISPLAY_MODE {
   const char *dos_driver; /* the driver the DOS build used for this screen */
   int card;               /* what stands for it here */
   int w, h;
};
extern const DISPLAY_MODE desktop_mode;
const DISPLAY_MODE *find_display_mode(int image_w, int image_h);
void set_display_mode(const DISPLAY_MODE *mode);
[[noreturn]] void display_mode_failed(const DISPLAY_MODE *mode);
void fit_display_mode(BITMAP *image, const char *image_path);

/* grey_palette.cpp */
void make_grey_palette(const RGB *image_pal, RGB *grey_pal);

/* view_loop.cpp */
typedef void (*COMMAND_PROC)(CYCLE_STATE *state);
struct COMMAND_KEY {
   int scancode;
   COMMAND_PROC run;
};
const COMMAND_KEY *find_command_key(int turn, const volatile char *held);
void view_loop(CYCLE_STATE *state);
void poll_keys(void);

/* held_keys.cpp */
int any_key_held(void);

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
void show_desktop_screen(int background);
void draw_screen_lines(const SCREEN_LINE *lines, int count);
int select_file(const char *message, char *path, const char *extensions);
int names_a_file(const char *path);

/* checked_stream.cpp */
typedef int (*PACKFILE_WRITER)(PACKFILE *f, BITMAP *bmp, const RGB *pal);
int save_image_checked(const char *filename, PACKFILE_WRITER write, BITMAP *bmp, const RGB *pal);

/* safe_write.cpp */
typedef int (*WRITE_FILE_PROC)(const char *path, void *context);
int write_file_safely(const char *path, WRITE_FILE_PROC write_file, void *context);
int copy_file(const char *source, const char *destination);

/* save_commands.cpp */
void save_as_jpeg(CYCLE_STATE *state);
void save_as_bmp(CYCLE_STATE *state);
void save_as_pcx(CYCLE_STATE *state);

/* file_commands.cpp */
void delete_image(CYCLE_STATE *state);
void copy_image(CYCLE_STATE *state);

#endif
