/* A RAW screenshot writer for the sample images and the benchmark (the
 * viewer itself only reads RAW files). */
#ifndef PIXSCOPE_RAW_WRITER_H
#define PIXSCOPE_RAW_WRITER_H

#include <allegro.h>

/* The 32-byte "mhwanh" header, 256 palette entries of 8-bit components and
 * the pixel rows of an 8-bit bitmap. Returns 0 on success. */
int write_raw_screenshot(const char *path, BITMAP *bmp, const RGB *pal);

#endif
