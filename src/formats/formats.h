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
#include <cstdio>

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

/* The palette PNG of an 8-bit bitmap, through libpng: its indices at the
 * fewest bits (1, 2, 4 or 8) that hold the highest one used, and the palette
 * up to that index, each 6-bit component v stored as (v << 2) | (v >> 4), the
 * 8-bit value a screen shows for it. Where every colour used is grey, a grey
 * PNG of those values when it needs no more bits a pixel. */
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

/* index_rows.cpp: the pixels and palette of the plainest 8-bit BMP and PCX
 * files (for thumbnails and the converter) taken straight from their bytes, once those pass the
 * checks that stand before Allegro's readers, as those readers would give them: rows of indices,
 * top row first, and the palette in 6 bits (entries a file leaves out as they were). 0, or
 * INDEX_ROWS_UNSUITED for every other file (one of another form, one the checks refuse or find
 * damaged, or when memory runs out), which is then for the full reader. */
struct INDEX_ROWS {
   int w, h;
   const unsigned char **rows;
   unsigned char *bytes; /* what the rows lie in */
};
constexpr int INDEX_ROWS_UNSUITED = 2;
int read_bmp_index_rows(const char *filename, INDEX_ROWS *rows, RGB *pal);
int read_pcx_index_rows(const char *filename, INDEX_ROWS *rows, RGB *pal);
void destroy_index_rows(INDEX_ROWS *rows);
/* An 8-bit memory bitmap of the rows; NULL when memory runs out. */
BITMAP *bitmap_of_index_rows(const INDEX_ROWS *rows);

/* make_thumbnail's box filter over such rows. */
int make_index_thumbnail(const INDEX_ROWS *rows, const RGB *pal, int size, RGB_IMAGE *thumb,
                         REASON *reason);

/* The same box filter over an RGB picture, to exactly thumb_w x thumb_h
 * (from 1 to the picture's own size): nothing is reduced to a palette. 0, or
 * 1 with the reason. */
int scale_rgb_image(const RGB_IMAGE *image, int thumb_w, int thumb_h, RGB_IMAGE *thumb,
                    REASON *reason);

/* exif_orientation.cpp: the orientation (1 to 8, as EXIF numbers them; 1
 * when the data hold none, or none that makes sense) that an APP1 marker's
 * data give, "Exif\0\0" and a TIFF header of either byte order; only the
 * bytes given are read. orient_rgb_image turns and flips a picture so that
 * it stands as that orientation says: 0, or 1 when memory runs out (the
 * picture is then as it was). */
int exif_orientation(const unsigned char *data, size_t size);
int orient_rgb_image(RGB_IMAGE *image, int orientation);

/* jpeg_thumbnail.cpp: a JPEG decoded for a thumbnail of size: in R, G, B,
 * at the smallest of libjpeg's scales 1/8, 1/4, 1/2, 1 that still gives
 * at least that thumbnail's pixels, with the frame's full size and the
 * file's EXIF orientation. 0 with *image made (a damaged file's damage
 * noted), JPEG_THUMBNAIL_UNSCALED for a CMYK or YCCK file, which it leaves
 * to the full reader (only *orientation is then set), or 1 with the reason. */
constexpr int JPEG_THUMBNAIL_UNSCALED = 2;
int load_jpeg_for_thumbnail(const char *filename, int size, RGB_IMAGE *image, int *full_w,
                            int *full_h, int *orientation, REASON *reason);

/* A PNG of an RGB picture, through libpng: of at most 256 colours, written
 * as save_png writes a palette picture of them; of more, an RGB PNG of 8 bits
 * per sample. Every pixel keeps its colour. */
int save_rgb_png(const char *filename, const RGB_IMAGE *image, REASON *reason);
/* The same for a thumbnail, with less time spent on compression. */
int save_thumbnail_png(const char *filename, const RGB_IMAGE *image, REASON *reason);

/* grey_palette.cpp: the grey form of a palette, entry by entry, and the
 * grey level of one colour (each weighted term rounded on its own), which
 * the palette's entries and true-colour pixels share. */
void make_grey_palette(const RGB *image_pal, RGB *grey_pal);
int grey_level(int r, int g, int b);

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

/* A colour as a file holds it, 8 bits a component (Allegro's RGB holds 0..63). */
struct FILE_COLOUR {
   unsigned char r, g, b;
};

/* A file's picture in its own values, for the programs that hand on exactly
 * what a file holds. Either a palette picture, an 8-bit bitmap of indices
 * with the file's own 8-bit entries (RAW's bytes, BMP's and PCX's tables,
 * the PCX header's 16-colour map, a grey JPEG's 256 levels), or a true-colour
 * one: a 24-bit bitmap, or a 32-bit one whose alpha (Allegro's makeacol32
 * layout) is the file's where has_alpha. Channels narrower than 8 bits are
 * widened by one rule, round(v x 255 / (2^n - 1)). */
struct FILE_PICTURE {
   BITMAP *bmp;               /* owned; NULL when there is none */
   FILE_COLOUR pal[PAL_SIZE]; /* of an 8-bit bitmap; entries the file leaves out are black */
   int has_alpha;
};
typedef int (*PICTURE_READER_PROC)(const char *filename, FILE_PICTURE *picture, REASON *reason);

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
typedef int (*PICTURE_WRITER_PROC)(const char *filename, const FILE_PICTURE *picture,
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
   READER_PROC read;             /* NULL where the format is only written */
   READER_PROC read_own_colours; /* reads a true-colour file in true colour;
                                    NULL: read keeps the file's colours */
   SIZE_PROC read_size;          /* the header's size without the pixels; NULL: none */
   WRITER_PROC write;            /* NULL where it is only read */
   int writes_true_colour;       /* 1: write takes bitmaps of 15 to 32 bits too; 0: 8 bits only */
   int load_list_place;
   int file_command_list_place;
   int companions_only;               /* 1: an extension pixscope-convert and pixscope-open
                                         take, and the viewer does not */
   PICTURE_READER_PROC read_picture;  /* in the file's own values; NULL where not read */
   PICTURE_WRITER_PROC write_picture; /* a FILE_PICTURE in its own values: a palette
                                         picture's 8-bit entries as they are, true colour
                                         (and alpha where the format holds it) as it is;
                                         NULL where only read */
};

/* find_format and find_format_by_extension give the viewer's formats;
 * find_companion_format also the extensions only the companion programs take,
 * and so does find_format_by_content where it falls back to the extension. */
const IMAGE_FORMAT *find_format(const char *extension);
const IMAGE_FORMAT *find_companion_format(const char *extension);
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

/* A picture decoded into plain memory, as its reader decodes it at 8 bits:
 * pixels row after row, w bytes each, from malloc (the caller frees them). */
struct DECODED_PICTURE {
   int w, h;
   unsigned char *pixels;
   RGB pal[PAL_SIZE];
};
/* The file open on stream (at its start), read as the table's reader for its
 * content would read it at 8 bits, without a call into Allegro, so that a
 * thread other than the main one may run it. Only JPEG decodes so (the one
 * slow to read); -1 for the others, and for a file that fails, with the
 * reason. */
int decode_to_memory(FILE *stream, DECODED_PICTURE *picture, REASON *reason);

/* The most bytes an image file can need that the readers take: the largest
 * BMP or PCX the checks let through, more than any RAW or JPEG of the
 * largest size needs. For a program that holds a stream in memory. */
long long largest_image_file(void);

/* true_colour.cpp: a file in its own colours, for the programs that keep
 * them. An 8-bit file (RAW, 8-bit PCX and BMP, grey JPEG) comes back as the
 * viewer reads it, with its palette; a true-colour one as a bitmap of 24 or
 * 32 bits per pixel, the depth judged from the file's header, and pal is not
 * used. */
BITMAP *load_image_own_colours(const IMAGE_FORMAT *format, const char *path, RGB *pal,
                               REASON *reason);

/* The 8-bit R, G, B samples of a bitmap of any depth (8-bit pixels through
 * the palette, at screen values). 0, or 1 when it has no pixels or memory
 * runs out; destroy_rgb_image releases the image in either case. */
int bitmap_to_rgb_image(BITMAP *bmp, const RGB *pal, RGB_IMAGE *image);

/* thumbnail.cpp: make_thumbnail's box filter over a FILE_PICTURE: a
 * palette picture through its own entries, true colour by its samples. */
int make_picture_thumbnail(const FILE_PICTURE *picture, int size, RGB_IMAGE *thumb, REASON *reason);

/* file_picture.cpp: the picture of a file in its own values, by the format's
 * reader: 0 (a damaged file's damage noted), or 1 with the reason.
 * release_file_picture frees what it holds, and may be called on a picture
 * that holds nothing. */
int read_file_picture(const IMAGE_FORMAT *format, const char *path, FILE_PICTURE *picture,
                      REASON *reason);
void release_file_picture(FILE_PICTURE *picture);

/* Every pixel of a true-colour bitmap replaced by its grey_level. */
void turn_pixels_grey(BITMAP *bmp);
/* grey_palette.cpp: the same for a FILE_PICTURE, whose palette entries turn
 * grey where it has a palette. */
void turn_picture_grey(FILE_PICTURE *picture);

/* save_png for an 8-bit bitmap, an RGB PNG of the pixels for the others. */
int save_png_of_any_depth(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason);

#endif
