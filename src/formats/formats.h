/* The image formats: the readers and writers PIXSCOPE carries itself, the
 * checks that guard Allegro's own PCX and BMP readers, the checked and safe
 * ways of writing files, and the one table of formats that every program
 * chooses its reader and writer from. Everything else sees the formats through
 * this header only; nothing here knows of a screen.
 *
 * Readers take Allegro's calling form: a file name and a palette in, a new
 * bitmap owned by the caller (or NULL) out. They print nothing.
 */
#ifndef PIXSCOPE_FORMATS_H
#define PIXSCOPE_FORMATS_H

#include <allegro.h>

/* Room for any path a file selector can give back, plus an added extension. */
constexpr int PATH_BUFFER_SIZE = 4096;

/* Options of the JPEG reader. A flag acts only when it equals exactly 1. */
struct JPEG_LOAD_OPTIONS {
   int greyscale; /* 1: decode to grey whatever the file holds */
};

/* Options of the JPEG writer. */
struct JPEG_SAVE_OPTIONS {
   int quality;   /* libjpeg quality factor, clamped by libjpeg to 1..100 */
   int greyscale; /* 1: one-component grey file; anything else: colour */
};

/* RAW screenshot ("mhwanh" header). */
BITMAP *load_raw(const char *filename, RGB *pal);

/* JPEG, through libjpeg. */
BITMAP *load_jpeg(const char *filename, RGB *pal);
BITMAP *load_jpeg_ex(const char *filename, RGB *pal, const JPEG_LOAD_OPTIONS *options);
int save_jpeg(const char *filename, BITMAP *bmp, const RGB *pal);
int save_jpeg_ex(const char *filename, BITMAP *bmp, const RGB *pal,
                 const JPEG_SAVE_OPTIONS *options);

/* Checks run before Allegro's own BMP and PCX readers, which write outside
 * their bitmap on malformed files: 1 when load_bmp / load_pcx may read the
 * file, 0 when it must not be given to them. They only read the file. */
int bmp_file_is_safe(const char *filename);
int pcx_file_is_safe(const char *filename);

/* checked_stream.cpp: Allegro's PACKFILE writers (save_bmp_pf, save_pcx_pf)
 * over a stream that notices every failed write. */
typedef int (*PACKFILE_WRITER_PROC)(PACKFILE *f, BITMAP *bmp, const RGB *pal);
int save_image_checked(const char *filename, PACKFILE_WRITER_PROC write, BITMAP *bmp,
                       const RGB *pal);

/* safe_write.cpp: replacing a file without ever losing it nor what it is,
 * and the copy. Both return 0 or why they failed: an errno value, or
 * SAME_FILE_ERROR for a copy onto its own source; file_error_text says it in
 * words. abandon_unfinished_file is for a process on its way out: it removes
 * the file being written (never one being written in place) from any thread
 * or signal handler, and no write starts after it. */
typedef int (*WRITE_FILE_PROC)(const char *path, void *context);
constexpr int SAME_FILE_ERROR = -1;
int write_file_safely(const char *path, WRITE_FILE_PROC write_file, void *context);
int copy_file(const char *source, const char *destination);
const char *file_error_text(int error);
void abandon_unfinished_file(void);

/* format_table.cpp: every format, once. */

/* How an image is written. */
struct WRITE_OPTIONS {
   int jpeg_quality; /* handed to the JPEG writer as it is */
};

typedef BITMAP *(*READER_PROC)(const char *filename, RGB *pal);
typedef int (*WRITER_PROC)(const char *filename, BITMAP *bmp, const RGB *pal,
                           const WRITE_OPTIONS *options);

/* The type lists of the viewer's file selectors. */
enum FORMAT_LIST {
   LOAD_LIST,  /* the load selector: the images the viewer reads */
   IMAGE_LIST, /* the delete and copy selectors */
};

/* One row per format. A list place of 0 keeps the format out of that list;
 * the others give its place, from 1. */
struct IMAGE_FORMAT {
   const char *extension;          /* lower case; compared without regard to case */
   const unsigned char *signature; /* the first bytes of every such file */
   int signature_size;
   READER_PROC read;  /* NULL where the format is only written */
   WRITER_PROC write; /* NULL where it is only read */
   int load_list_place;
   int image_list_place;
};

const IMAGE_FORMAT *find_format(const char *extension);
const IMAGE_FORMAT *find_format_by_extension(const char *path);
const IMAGE_FORMAT *find_format_by_content(const char *path);
void format_type_list(FORMAT_LIST list, char *types, int size);
BITMAP *load_screenshot(const char *path, RGB *pal);
BITMAP *load_screenshot_by_content(const char *path, RGB *pal);

#endif
