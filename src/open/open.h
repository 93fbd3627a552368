/* pixscope-open: the viewer started on files, as a file manager starts it,
 * stepping through a list of them, at any size, zoomed, full screen. This
 * header is what its parts (and its tests) may use of each other, one
 * section per file from the bottom up; below it is the viewer's app.h.
 */
#ifndef PIXSCOPE_OPEN_H
#define PIXSCOPE_OPEN_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "app.h"

constexpr char OPEN_PROGRAM_NAME[] = "pixscope-open";

/* The X files of the picture window, on the X layer of the viewer.
 *
 * x_window_pixels.cpp: the window's pixels, 4 bytes each, that Allegro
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

/* zoom.cpp: the picture at a zoom. A zoom is a whole factor
 * (divisor 1) or a whole divisor (factor 1). */
struct ZOOM {
   int factor;
   int divisor;
};
/* A picture and the area it may take on screen. */
struct ZOOM_VIEW {
   int image_w, image_h;
   int area_w, area_h;
   int aspect; /* 1: pixels shown 5 wide to 6 tall where the size was a CRT's */
};
constexpr int MOST_FITTING_FACTOR = 4; /* the largest zoom chosen by itself */
constexpr int MOST_DIVISOR = 16;       /* the smallest zoom a key steps to */
int aspect_applies(int w, int h);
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

/* picture_window.cpp: the picture on screen at its zoom, in a window of that
 * size or full screen. The view is carried from one picture to the next: the
 * zoom in a window and the zoom full screen, each either chosen (by a key or
 * an option) or the one that fits each picture; full screen or not; the 4:3
 * shape. pal is the palette on screen. */
struct PICTURE_VIEW {
   ZOOM window_zoom;
   int window_zoom_chosen;
   ZOOM screen_zoom;
   int screen_zoom_chosen;
   int fullscreen;
   int aspect;
   int fullscreen_held;          /* 1 once the window manager has said the window is full screen */
   int fullscreen_asks;          /* the requests sent for this window */
   int fullscreen_asked;         /* this window was asked to be full screen */
   unsigned virtual_screen_mode; /* display_mode_serial of the screen set up with a larger
                                    virtual screen, + 1 */
   ZOOM_MAPS maps;               /* the picture at its zoom (its size in maps.w, maps.h) */
   int x, y;                     /* the picture's top left on screen */
   long long watched_at_ms;      /* when the window manager's state was last read */
};
/* What a key of the picture's size and shape does. */
enum VIEW_CHANGE {
   VIEW_ZOOM_IN,
   VIEW_ZOOM_OUT,
   VIEW_ACTUAL_SIZE,
   VIEW_FIT,
   VIEW_FULLSCREEN,
   VIEW_ASPECT,
};
int show_zoomed_picture(PICTURE_VIEW *view, BITMAP *image, const RGB *pal);
int change_view(PICTURE_VIEW *view, BITMAP *image, const RGB *pal, VIEW_CHANGE change);
void draw_picture_again(const PICTURE_VIEW *view, BITMAP *image);
int fullscreen_left_by_window_manager(PICTURE_VIEW *view);
void release_picture_view(PICTURE_VIEW *view);

/* open_keys.cpp: pixscope-open's own keys, after the viewer's, and the
 * program record the viewer runs it by. Its keys and hooks work on an
 * OPEN_STATE. */
enum OPEN_ENDING {
   ENDED_BY_NEXT,
   ENDED_BY_PREVIOUS,
   ENDED_BY_FIRST,
   ENDED_BY_LAST,
   ENDED_BY_QUIT,
};
struct OPEN_STATE {
   PICTURE_VIEW view;
   char window_title[PATH_BUFFER_SIZE + 64]; /* for the picture (UTF-8), given again after
                                                a new window of it */
   OPEN_ENDING ending;                       /* the key that ended the view */
};
extern const VIEWER_KEY OPEN_KEYS[];
extern const int OPEN_KEY_COUNT;
extern const VIEWER_PROGRAM OPEN_PROGRAM;
/* The phrases of --help that tell of the keys, in their order, one space
 * apart; a ~ in them is a space that a line is not broken at. */
std::string key_phrases(void);

/* show_picture.cpp: a file read by its content, or a picture decoded into
 * memory, shown as a new image: its own window at the zoom the view carries,
 * its own palette, grey off. -1 when it cannot be (with the reason for a
 * file, which is then not fatal; no memory for a decoded one). */
int show_picture(CYCLE_STATE *state, const char *path, REASON *reason);
int show_decoded_picture(CYCLE_STATE *state, const DECODED_PICTURE *picture);

/* file_list.cpp: the files to step through. */
enum SOURCE_KIND {
   NAMED_FILE,      /* a file named among several: kept until it has gone */
   NAMED_FOLDER,    /* a folder named: its readable files, read again each time */
   FILE_AND_FOLDER, /* the one file named: it, and its folder's readable files */
};
struct LIST_SOURCE {
   SOURCE_KIND kind;
   char *path;  /* absolute, from malloc */
   char *given; /* as the user gave it, for messages; from malloc */
};
struct FILE_LIST {
   LIST_SOURCE *sources;
   int source_count;
   char **paths; /* absolute, each from malloc */
   char **names; /* beside each path, the name as given: a folder's file under
                    the folder as given, or bare where a FILE had no folder */
   int count;
};
int make_absolute_path(const char *path, char *out);
int natural_compare(const char *a, const char *b);
int is_listed_picture(const char *path);
int make_file_list(FILE_LIST *list, char *const *paths, const char *const *given, int count);
int read_file_list(FILE_LIST *list);
int find_in_list(const FILE_LIST *list, const char *path);
void free_file_list(FILE_LIST *list);

/* decode_ahead.cpp: the next file decoded while a picture is shown. */
struct DECODE_AHEAD {
   std::thread worker;
   std::mutex lock; /* over all below */
   std::condition_variable wake, done;
   char path[PATH_BUFFER_SIZE]; /* the file asked for */
   unsigned generation;         /* counts the askings and drops */
   int asked, busy, ready, ending;
   DECODED_PICTURE picture; /* when ready */
   struct stat identity;    /* of the stream picture was decoded from */
};
void start_decode_ahead(DECODE_AHEAD *ahead);
void decode_ahead(DECODE_AHEAD *ahead, const char *path);
void drop_decoded_ahead(DECODE_AHEAD *ahead);
int take_decoded_ahead(DECODE_AHEAD *ahead, const char *path, DECODED_PICTURE *picture);
void end_decode_ahead(DECODE_AHEAD *ahead);

/* browse.cpp: the viewer on the list, until it ends; the exit status. */
int browse(FILE_LIST *list, int first, const PICTURE_VIEW *view);

#endif
