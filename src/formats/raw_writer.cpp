/* RAW screenshot writer: the counterpart of load_raw. Nothing else on the
 * system writes the "mhwanh" format, so the samples, the benchmarks and the
 * converter all write it here, in the one layout that load_raw reads back
 * unchanged: version 4, all 256 palette entries, components shifted left by 2
 * (load_raw shifts them back), the pixel rows without gaps.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats_internal.h"
#include "raw_layout.h"
#include "signatures.h"

static const int RAW_HEADER_SIZE = 32;
static const int RAW_MAX_SIDE = 0x7FFF; /* the header's words are signed */

static void put_word(unsigned char *header, int at, int v)
{
   header[at] = static_cast<unsigned char>((v >> 8) & 0xFF);
   header[at + 1] = static_cast<unsigned char>(v & 0xFF);
}

/* write_raw_stream:
 *  The header, the palette's bytes and the rows; 0 when every byte went out.
 */
static int write_raw_stream(FILE *file, BITMAP *bmp, const unsigned char *palette)
{
   unsigned char header[RAW_HEADER_SIZE] = {0};
   memcpy(header, RAW_SIGNATURE, sizeof RAW_SIGNATURE);
   put_word(header, 6, RAW_VERSION);
   put_word(header, 8, bmp->w);
   put_word(header, 10, bmp->h);
   put_word(header, 12, PAL_SIZE);

   const size_t palette_bytes = RAW_ENTRY_BYTES * PAL_SIZE;
   int failed = fwrite(header, 1, sizeof header, file) != sizeof header;
   failed |= fwrite(palette, 1, palette_bytes, file) != palette_bytes;
   const size_t row_bytes = static_cast<size_t>(bmp->w);
   for (int y = 0; y < bmp->h && !failed; y++)
      failed |= fwrite(bmp->line[y], 1, row_bytes, file) != row_bytes;
   return failed;
}

int write_raw_with_palette(const char *filename, BITMAP *bmp, const unsigned char *palette,
                           REASON *reason)
{
   if (bitmap_color_depth(bmp) != 8 || !is_memory_bitmap(bmp)) {
      refuse_not_memory_bitmap(reason);
      return 1;
   }
   if (bmp->w < 1 || bmp->h < 1) {
      refuse_no_pixels(reason, bmp->w, bmp->h);
      return 1;
   }
   if (bmp->w > RAW_MAX_SIDE || bmp->h > RAW_MAX_SIDE) {
      refuse(reason, "a RAW screenshot holds 1 to %d pixels a side", RAW_MAX_SIDE);
      return 1;
   }
   FILE *file = fopen(filename, "wb");
   if (!file) {
      refuse_errno(reason, errno);
      return 1;
   }
   errno = 0;
   int failed = write_raw_stream(file, bmp, palette);
   failed |= fflush(file) != 0;
   failed |= fclose(file) != 0;
   if (failed)
      refuse_errno(reason, errno ? errno : EIO);
   return failed;
}

int save_raw(const char *filename, BITMAP *bmp, const RGB *pal, REASON *reason)
{
   unsigned char palette[RAW_ENTRY_BYTES * PAL_SIZE];
   for (int i = 0; i < PAL_SIZE; i++) {
      palette[RAW_ENTRY_BYTES * i] = static_cast<unsigned char>(pal[i].r << PALETTE_SHIFT);
      palette[RAW_ENTRY_BYTES * i + 1] = static_cast<unsigned char>(pal[i].g << PALETTE_SHIFT);
      palette[RAW_ENTRY_BYTES * i + 2] = static_cast<unsigned char>(pal[i].b << PALETTE_SHIFT);
   }
   return write_raw_with_palette(filename, bmp, palette, reason);
}
