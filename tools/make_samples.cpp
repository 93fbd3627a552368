/* Writes the sample images into a folder:
 *
 *    make_samples DIR
 *
 * Every image is drawn here: a colourful palette and a pattern that uses all
 * 256 entries, in PCX and BMP (through Allegro) and RAW (through our writer), at every
 * screen size, at two sizes shorter than their screen, and at sizes that fit
 * no screen. Each is also written as a colour JPEG at quality 95, as the J key
 * saves it, and the 640x480 one once more as a grey JPEG.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <allegro.h>

#include "formats.h"
#include "hue_palette.h"

struct SAMPLE_SIZE {
   int w, h;
};

static const int SAMPLE_JPEG_QUALITY = 95;
static const SAMPLE_SIZE GREY_JPEG_SIZE = {640, 480};

static const SAMPLE_SIZE SAMPLE_SIZES[] = {
   {320, 200}, {320, 400}, {640, 480}, {800, 600}, {1024, 768}, /* the five screens */
   {320, 150}, {640, 400},                                      /* shorter than their screen */
   {600, 400}, {321, 200},                                      /* fit no screen */
};

/* sample_palette:
 *  The hue wheel; entry 0 is a dark blue that shows where the screen below a
 *  short image keeps colour 0.
 */
static void sample_palette(RGB *pal)
{
   hue_palette(pal);
   pal[0].r = 4;
   pal[0].g = 8;
   pal[0].b = 24;
}

/* sample_pixel:
 *  Diagonal bands of every index, with a checker of squares so that rows and
 *  columns can be told apart.
 */
static int sample_pixel(int x, int y)
{
   const int band = (x + 2 * y) / 3;
   const int checker = ((x / 16) + (y / 16)) & 1;
   return (band + checker * 128) & 255;
}

static BITMAP *sample_bitmap(int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return nullptr;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = static_cast<unsigned char>(sample_pixel(x, y));
   }
   return bmp;
}

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_samples DIR\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "make_samples: cannot start Allegro\n");
      return 1;
   }
   PALETTE pal;
   sample_palette(pal);
   int failures = 0;
   for (const SAMPLE_SIZE &size : SAMPLE_SIZES) {
      BITMAP *bmp = sample_bitmap(size.w, size.h);
      if (!bmp) {
         fprintf(stderr, "make_samples: out of memory\n");
         return 1;
      }
      const std::string base =
         std::string(argv[1]) + "/shot_" + std::to_string(size.w) + "x" + std::to_string(size.h);
      failures += save_pcx((base + ".pcx").c_str(), bmp, pal) != 0;
      failures += save_bmp((base + ".bmp").c_str(), bmp, pal) != 0;
      failures += save_raw((base + ".raw").c_str(), bmp, pal, nullptr) != 0;
      const JPEG_SAVE_OPTIONS colour = {SAMPLE_JPEG_QUALITY, 0};
      failures += save_jpeg_ex((base + ".jpg").c_str(), bmp, pal, &colour) != 0;
      if (size.w == GREY_JPEG_SIZE.w && size.h == GREY_JPEG_SIZE.h) {
         const JPEG_SAVE_OPTIONS grey = {SAMPLE_JPEG_QUALITY, 1};
         failures += save_jpeg_ex((base + "_grey.jpg").c_str(), bmp, pal, &grey) != 0;
      }
      destroy_bitmap(bmp);
   }
   if (failures) {
      fprintf(stderr, "make_samples: %d files could not be written in %s\n", failures, argv[1]);
      return 1;
   }
   return 0;
}
