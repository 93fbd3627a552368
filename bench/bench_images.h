/* The benchmark's images: an 8-bit bitmap with its palette, drawn here, and
 * the files made from it (RAW screenshot, PPM of the samples the JPEG writer
 * hands to libjpeg). */
#ifndef PIXSCOPE_BENCH_IMAGES_H
#define PIXSCOPE_BENCH_IMAGES_H

#include <allegro.h>

#include "hue_palette.h"

BITMAP *bench_bitmap(int w, int h);

/* Both return 0 on success. */
int write_bench_raw(const char *path, BITMAP *bmp, const RGB *pal);
int write_bench_ppm(const char *path, BITMAP *bmp, const RGB *pal);

#endif
