/* The image formats: the readers and writers PIXSCOPE carries itself, the
 * checks that guard Allegro's own PCX and BMP readers, the checked way of
 * writing Allegro's files, and the one table of formats that every program
 * chooses its reader and writer from. Everything else sees the formats through
 * this header only; nothing here knows of a screen.
 *
 * Readers take Allegro's calling form: a file name and a palette in, a new
 * bitmap owned by the caller (or NULL) out. They print nothing.
 */
#ifndef PIXSCOPE_FORMATS_H
#define PIXSCOPE_FORMATS_H

#include <cstddef>

#include <allegro.h>

#include "files.h"

/* Options of the JPEG reader. A flag acts only when it equals exactly 1. */
struct JPEG_LOAD_OPTIONS {
   int greyscale; /* 1: decode to grey whatever the file holds */
};

/* The quality the viewer's J command saves at, and the converter's default. */
constexpr int JPEG_SAVE_QUALITY = 95;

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

/* The readers above with the reason of a refusal or of damage. A damaged
 * file (cut short, bad data) still gives its picture, as far as it goes: a
 * RAW file's missing pixels have index 255, a JPEG file's are libjpeg's
 * filling. Without a record (NULL) the JPEG reader writes libjpeg's first
 * warning to standard error, as load_jpeg_ex does; with one it notes it
 * there and writes nothing. */
BITMAP *load_raw_with_reason(const char *filename, RGB *pal, REASON *reason);
BITMAP *load_jpeg_with_reason(const char *filename, RGB *pal, const JPEG_LOAD_OPTIONS *options,
                              REASON *reason);

/* Writers of our own besides the JPEG one. Each returns 0 on success and 1 on
 * failure with the reason, and leaves whatever it wrote of a failed file to
 * the caller (write_file_safely removes it). They take 8-bit bitmaps with
 * pixels only. */

/* The 8-bit palette PNG of a bitmap, through libpng: its indices and all 256
 * palette entries, each 6-bit component v stored as (v << 2) | (v >> 4), the
 * 8-bit value a screen shows for it. */
int save_png(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason);

/* A RAW screenshot ("mhwanh" header, 256 palette entries of 8-bit components,
 * the pixel rows) that load_raw reads back to the same bitmap and palette.
 * Widths and heights from 1 to 32767. */
int save_raw(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason);

/* save_jpeg_ex with an error manager that recovers: a fatal libjpeg error
 * (a failed write, an oversized image, no memory) gives 1 with libjpeg's
 * message as the reason instead of ending the process. For programs that go
 * on after a failed file. */
int save_jpeg_recovering(const char *filename, BITMAP *bmp, const RGB *pal,
                         const JPEG_SAVE_OPTIONS *options, REASON *reason);

/* Samples of an RGB pixel: red, green and blue. */
constexpr int RGB_SAMPLES = 3;

/* A picture of 8-bit samples, RGB_SAMPLES (R, G, B) per pixel, rows top down. */
struct RGB_IMAGE {
   int w, h;
   unsigned char *samples; /* from malloc; released by destroy_rgb_image */
};

/* The size of a thumbnail whose longer side is size pixels, or the picture's
 * own longer side if that is smaller; the shorter side is scaled with it,
 * rounded to the nearest pixel, and at least 1. */
void thumbnail_size(int w, int h, int size, int *thumb_w, int *thumb_h);

/* The thumbnail of an 8-bit bitmap, as a screen shows it through the palette:
 * each pixel the rounded average of the source area it covers (a box filter,
 * no gamma). 0 on success, 1 with the reason when out of memory or size is
 * below 1. */
int make_thumbnail(BITMAP *bmp, const RGB *pal, int size, RGB_IMAGE *thumb, REASON *reason);
void destroy_rgb_image(RGB_IMAGE *image);

/* An RGB PNG of 8 bits per sample, through libpng. */
int save_rgb_png(const char *filename, const RGB_IMAGE *image, REASON *reason);

/* grey_palette.cpp: the grey form of a palette, entry by entry. */
void make_grey_palette(const RGB *image_pal, RGB *grey_pal);

/* A palette with each component limited to 63, for Allegro's calls that
 * take one: a RAW palette cut short holds 255, which Allegro's BMP and PCX
 * writers use as an index into a 64-entry table, and its X11 colour
 * conversion lets bleed into the next channel. */
void limit_palette(const RGB *in, RGB *out);

/* screen_component:
 *  The 8-bit value a screen shows for a 6-bit palette component.
 */
static inline int screen_component(int v)
{
   return (v << 2) | (v >> 4);
}

/* checked_stream.cpp: Allegro's PACKFILE writers (save_bmp_pf, save_pcx_pf)
 * over a stream that notices every failed write. An image without pixels is
 * refused before the file is made: nothing could read it back. */
typedef int (*PACKFILE_WRITER_PROC)(PACKFILE *f, BITMAP *bmp, const RGB *pal);
int save_image_checked(const char *filename, PACKFILE_WRITER_PROC write, BITMAP *bmp,
                       const RGB *pal, REASON *reason);

/* format_table.cpp: every format, once. */

/* How an image is written. */
struct WRITE_OPTIONS {
   int jpeg_quality; /* handed to the JPEG writer as it is */
   int recover;      /* 1: a fatal libjpeg error returns 1 (save_jpeg_recovering)
                        instead of ending the process (save_jpeg_ex) */
};

typedef BITMAP *(*READER_PROC)(const char *filename, RGB *pal, REASON *reason);
typedef int (*SIZE_PROC)(const char *filename, int *w, int *h, REASON *reason);
typedef int (*WRITER_PROC)(const char *filename, BITMAP *bmp, const RGB *pal,
                           const WRITE_OPTIONS *options, REASON *reason);

/* The type lists of the viewer's file selectors. */
enum FORMAT_LIST {
   LOAD_LIST,         /* the load selector: the images the viewer reads */
   FILE_COMMAND_LIST, /* the delete and copy selectors */
};

/* One row per format. A list place of 0 keeps the format out of that list;
 * the others give its place, from 1. */
struct IMAGE_FORMAT {
   const char *extension;          /* lower case; compared without regard to case */
   const unsigned char *signature; /* the first bytes of every such file */
   int signature_size;
   READER_PROC read;    /* NULL where the format is only written */
   SIZE_PROC read_size; /* the header's size without the pixels; NULL: none */
   WRITER_PROC write;   /* NULL where it is only read */
   int load_list_place;
   int file_command_list_place;
};

const IMAGE_FORMAT *find_format(const char *extension);
const IMAGE_FORMAT *find_format_by_extension(const char *path);
const IMAGE_FORMAT *find_format_by_content(const char *path);
/* Room for any selector's type list ("RAW;JPG;PCX;BMP" and the like). */
constexpr int FORMAT_TYPE_LIST_SIZE = 64;
void format_type_list(FORMAT_LIST list, char *types, int size);
/* A reader or size reader chosen from the table; NULL for format (or a
 * format without one) is refused as a file no reader takes. */
BITMAP *load_image_as(const IMAGE_FORMAT *format, const char *path, RGB *pal, REASON *reason);
int read_image_size_as(const IMAGE_FORMAT *format, const char *path, int *w, int *h,
                       REASON *reason);
BITMAP *load_screenshot(const char *path, RGB *pal);

#endif
