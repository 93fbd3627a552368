/* Fuzz target of the readers in the file's own values: each input read as a
 * RAW, JPEG, PCX and BMP file by read_file_picture. Where a palette picture
 * comes back for a BMP or PCX, its indices must be the viewer's and its
 * entries the viewer's 6-bit ones with their low bits; a difference aborts.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "formats_internal.h"
#include "fuzz_input.h"

/* expect_viewers_picture:
 *  The viewer's reader of the format gives the same indices, and entries
 *  that are the picture's without their low two bits.
 */
static void expect_viewers_picture(const IMAGE_FORMAT *format, const char *file,
                                   const FILE_PICTURE *picture)
{
   PALETTE pal = {};
   BITMAP *bmp = load_image_as(format, file, pal, nullptr);
   int same = bmp && bitmap_color_depth(bmp) == VIEWER_DEPTH && bmp->w == picture->bmp->w &&
              bmp->h == picture->bmp->h;
   for (int y = 0; same && y < bmp->h; y++)
      for (int x = 0; same && x < bmp->w; x++)
         same = bmp->line[y][x] == picture->bmp->line[y][x];
   for (int i = 0; same && i < PAL_SIZE; i++)
      same = pal[i].r == picture->pal[i].r >> 2 && pal[i].g == picture->pal[i].g >> 2 &&
             pal[i].b == picture->pal[i].b >> 2;
   if (bmp)
      destroy_bitmap(bmp);
   if (!same) {
      fprintf(stderr, "the .%s picture differs from the viewer's\n", format->extension);
      abort();
   }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   start_allegro();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const char *file = input_as_file(data, size);
   for (const char *extension : {"raw", "jpg", "pcx", "bmp"}) {
      const IMAGE_FORMAT *format = find_format(extension);
      FILE_PICTURE picture;
      if (read_file_picture(format, file, &picture, nullptr) != 0)
         continue;
      touch_bitmap(picture.bmp);
      const int is_checked = format->read == load_checked_bmp || format->read == load_checked_pcx;
      if (is_checked && bitmap_color_depth(picture.bmp) == VIEWER_DEPTH)
         expect_viewers_picture(format, file, &picture);
      release_file_picture(&picture);
   }
   return 0;
}
