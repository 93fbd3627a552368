/* BMP pixels of 16 and 32 bits, and bit fields, in the file's own values for
 * the programs that hand them on: every channel widened by the one rule,
 * round(v x 255 / (2^n - 1)), alpha kept where the file has it. The viewer
 * reads these files through Allegro, whose 5-bit channels come out as
 * (v << 3) | (v >> 2); that is what it has always shown, so it keeps it, and
 * this reading goes straight from the file's bytes instead.
 *
 * A file's alpha is its alpha mask, where the header gives one (bit fields
 * with four masks, or the mask of a header of 56 bytes or more beside
 * uncompressed pixels); a 32-bit file without one whose fourth bytes are not
 * all 0 holds alpha there, as the writers that leave the mask out use them,
 * and one whose fourth bytes are all 0 is opaque. A 24-bit file with bit
 * fields of the plain masks is read as the plain 24-bit file it is.
 */
#include <cstdint>
#include <cstring>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"

static const int RGB_DEPTH = 24, ALPHA_DEPTH = 32;
static const uint32_t RGB555_MASKS[MASK_COUNT] = {0x7C00, 0x03E0, 0x001F};
static const uint32_t RGB888_MASKS[MASK_COUNT] = {0xFF0000, 0x00FF00, 0x0000FF};
static const uint32_t FOURTH_BYTE = 0xFF000000;
/* A 56-byte header and the later ones hold the alpha mask after the three
   colour masks, whatever the compression. */

/* is_fields_form:
 *  The files read here: uncompressed 16 and 32 bits, and bit fields at 16,
 *  24 and 32, of every header but OS/2 1.x's, which has no such form.
 */
static int is_fields_form(const BMP_HEADER *h)
{
   if (h->os2_short)
      return 0;
   if (h->coding == CODING_RGB)
      return h->bits == 16 || h->bits == 32;
   return h->coding == CODING_BITFIELDS && (h->bits == 16 || h->bits == 24 || h->bits == 32);
}

/* pixel_masks:
 *  The four masks the pixels are read by: the header's bit fields, or the
 *  fixed ones of uncompressed pixels. 0 with the reason for masks that
 *  cannot be read.
 */
static int pixel_masks(const BMP_HEADER *h, uint32_t *masks, REASON *reason)
{
   if (h->coding == CODING_BITFIELDS) {
      memcpy(masks, h->masks, sizeof h->masks);
      if (h->bits == 24 &&
          (memcmp(masks, RGB888_MASKS, sizeof RGB888_MASKS) != 0 || masks[ALPHA_MASK] != 0)) {
         refuse_layout(reason, "BMP with bit fields at %d bits per pixel", h->bits);
         return 0;
      }
      return masks_are_sound(h->bits, masks, reason);
   }
   /* Uncompressed pixels have no masks: a V4 or V5 header's alpha mask is
      left, as Windows leaves it, and the fourth bytes decide. */
   memcpy(masks, h->bits == 16 ? RGB555_MASKS : RGB888_MASKS, sizeof RGB555_MASKS);
   masks[ALPHA_MASK] = 0;
   return 1;
}

/* fourth_bytes_used:
 *  Whether any pixel of a 32-bit file has a bit set in its fourth byte.
 */
static int fourth_bytes_used(const BMP_SOURCE_ROWS *rows, int64_t width)
{
   for (int64_t y = 0; y < rows->height; y++) {
      const unsigned char *row = bmp_row_in_file(rows, y);
      for (int64_t x = 0; x < width; x++) {
         if (bmp_pixel_at(row, x, ALPHA_DEPTH) & FOURTH_BYTE)
            return 1;
      }
   }
   return 0;
}

/* fill_pixels:
 *  Every pixel into the bitmap, at 32 bits with its alpha where the masks
 *  have one, else at 24.
 */
static void fill_pixels(const BMP_SOURCE_ROWS *rows, int bits, const uint32_t *masks, BITMAP *bmp)
{
   const BMP_CHANNEL r = bmp_channel_of(masks[0]), g = bmp_channel_of(masks[1]),
                     b = bmp_channel_of(masks[2]), a = bmp_channel_of(masks[ALPHA_MASK]);
   const int alpha = masks[ALPHA_MASK] != 0;
   for (int y = 0; y < bmp->h; y++) {
      const unsigned char *row = bmp_row_in_file(rows, y);
      for (int x = 0; x < bmp->w; x++) {
         const uint32_t p = bmp_pixel_at(row, x, bits);
         const int cr = bmp_channel_value(p, r), cg = bmp_channel_value(p, g),
                   cb = bmp_channel_value(p, b);
         if (alpha)
            _putpixel32(bmp, x, y, makeacol32(cr, cg, cb, bmp_channel_value(p, a)));
         else
            _putpixel24(bmp, x, y, makecol24(cr, cg, cb));
      }
   }
}

int read_bmp_fields_picture(const unsigned char *data, size_t size, FILE_PICTURE *picture,
                            REASON *reason)
{
   BMP_HEADER h;
   if (!read_bmp_header(data, size, &h, nullptr) || !is_fields_form(&h))
      return -1;
   const int64_t height = h.height < 0 ? -h.height : h.height;
   uint32_t masks[ALL_MASKS];
   BMP_SOURCE_ROWS rows;
   if (!bmp_sizes_are_sound(&h, size, reason) || !pixel_masks(&h, masks, reason) ||
       !bmp_source_rows(data, size, &h, height, &rows, reason))
      return 1;
   if (h.bits == ALPHA_DEPTH && masks[ALPHA_MASK] == 0 &&
       ((masks[0] | masks[1] | masks[2]) & FOURTH_BYTE) == 0 && fourth_bytes_used(&rows, h.width))
      masks[ALPHA_MASK] = FOURTH_BYTE;
   picture->has_alpha = masks[ALPHA_MASK] != 0;
   picture->bmp = create_bitmap_ex(picture->has_alpha ? ALPHA_DEPTH : RGB_DEPTH,
                                   static_cast<int>(h.width), static_cast<int>(height));
   if (!picture->bmp) {
      refuse_no_memory(reason);
      return 1;
   }
   fill_pixels(&rows, h.bits, masks, picture->bmp);
   return 0;
}
