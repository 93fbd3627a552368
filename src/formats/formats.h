/* The image formats that PIXSCOPE reads and writes itself, and the checks that
 * guard Allegro's own PCX and BMP readers. Everything else in the program sees
 * the formats through this header only.
 *
 * Readers take Allegro's calling form: a file name and a palette in, a new
 * bitmap owned by the caller (or NULL) out. They print nothing.
 */
#ifndef PIXSCOPE_FORMATS_H
#define PIXSCOPE_FORMATS_H

#include <allegro.h>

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

#endif
