#include "bench_images.h"

#include "formats.h"

#include <cstdio>
#include <cstdlib>

/* bench_pixel:
 *  Smooth rings with a fine texture over them, so that the JPEG coder sees
 *  both flat and busy blocks, as in a screenshot.
 */
static int bench_pixel(int x, int y)
{
   const int rings = ((x - 200) * (x - 200) + (y - 150) * (y - 150)) / 512;
   const int texture = ((x ^ y) & 7) * ((x / 32 + y / 32) & 1);
   return (rings + texture) & 255;
}

/* bench_bitmap:
 *  A new 8-bit memory bitmap of the pattern, or NULL.
 */
BITMAP *bench_bitmap(int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   for (int y = 0; bmp && y < h; y++) {
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = static_cast<unsigned char>(bench_pixel(x, y));
   }
   return bmp;
}

/* write_bench_raw:
 *  The image as a RAW screenshot.
 */
int write_bench_raw(const char *path, BITMAP *bmp, const RGB *pal)
{
   return save_raw(path, bmp, pal, nullptr);
}

/* write_bench_ppm:
 *  The RGB samples of the bitmap (4 x each palette component), as a binary
 *  PPM for cjpeg.
 */
int write_bench_ppm(const char *path, BITMAP *bmp, const RGB *pal)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fprintf(f, "P6\n%d %d\n255\n", bmp->w, bmp->h);
   unsigned char *row = static_cast<unsigned char *>(malloc(3 * static_cast<size_t>(bmp->w)));
   if (!row) {
      fclose(f);
      return 1;
   }
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         const RGB &e = pal[bmp->line[y][x]];
         row[3 * x] = static_cast<unsigned char>(4 * e.r);
         row[3 * x + 1] = static_cast<unsigned char>(4 * e.g);
         row[3 * x + 2] = static_cast<unsigned char>(4 * e.b);
      }
      fwrite(row, 3, bmp->w, f);
   }
   free(row);
   return fclose(f) != 0;
}
