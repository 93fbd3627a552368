#include "raw_writer.h"

#include <cstdio>

static const int RAW_VERSION = 4;
static const int RAW_RESERVED_BYTES = 18; /* four words and ten bytes */

/* put_word:
 *  A 16-bit word, high byte first.
 */
static void put_word(FILE *f, int v)
{
   putc((v >> 8) & 0xFF, f);
   putc(v & 0xFF, f);
}

/* write_raw_screenshot:
 *  Writes bmp and pal as a RAW screenshot; 0 on success.
 */
int write_raw_screenshot(const char *path, BITMAP *bmp, const RGB *pal)
{
   FILE *f = fopen(path, "wb");
   if (!f)
      return 1;
   fwrite("mhwanh", 1, 6, f);
   put_word(f, RAW_VERSION);
   put_word(f, bmp->w);
   put_word(f, bmp->h);
   put_word(f, PAL_SIZE);
   for (int i = 0; i < RAW_RESERVED_BYTES; i++)
      putc(0, f);
   for (int i = 0; i < PAL_SIZE; i++) {
      putc(pal[i].r << 2, f);
      putc(pal[i].g << 2, f);
      putc(pal[i].b << 2, f);
   }
   for (int y = 0; y < bmp->h; y++)
      fwrite(bmp->line[y], 1, static_cast<size_t>(bmp->w), f);
   return fclose(f) != 0;
}
