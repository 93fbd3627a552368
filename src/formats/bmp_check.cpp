/* The check that decides whether Allegro's load_bmp may read a file.
 *
 * Allegro 4.4 trusts the header's sizes and the RLE stream: a size that
 * overflows its arithmetic, a run past the end of a row or a stream cut short
 * makes it write outside its bitmap. The file's bytes are read here first,
 * the way load_bmp reads them, and only files whose every write lands inside
 * the image are let through, and every other gets a reason. Nothing is
 * allocated, and the time is bounded by the file's size whatever its header
 * declares.
 */
#include <cstdint>
#include <cstdio>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"

/* The most bytes a pixel takes in a file: 64-bit pixels; a 1-bit image one
   pixel wide, whose rows are padded to 4 bytes, and an RLE stream that a real
   encoder writes take less. */
static const long long MOST_BYTES_PER_PIXEL = 8;
/* Room for the headers, the masks, the palette and a gap before the pixels. */
static const long long HEADERS_ROOM = 1 << 20;
const long long LARGEST_BMP_FILE = MOST_IMAGE_PIXELS * MOST_BYTES_PER_PIXEL + HEADERS_ROOM;

/* The three masks of BI_BITFIELDS (red, green, blue) that Allegro reads. */
static const struct {
   int bits;
   uint32_t masks[MASK_COUNT];
} SUPPORTED_MASKS[] = {
   {16, {0x7C00, 0x03E0, 0x001F}},
   {16, {0xF800, 0x07E0, 0x001F}},
   {32, {0xFF0000, 0x00FF00, 0x0000FF}},
};

/* What the check needs of a BMP header. */
struct BMP_LAYOUT {
   int64_t width, height;
   int bits;
   uint32_t compression;
   uint32_t masks[MASK_COUNT];
   int64_t header_end;  /* first byte after the headers (and masks) */
   int64_t data_offset; /* the file header's offset of the pixel data */
   int os2;
};

/* The file header and the Windows or OS/2 1.x information header (and the
   bit-field masks, if any): the header forms Allegro reads. */
static int read_bmp_layout(const unsigned char *data, size_t size, BMP_LAYOUT *layout,
                           REASON *reason)
{
   uint32_t info_size = 0;
   if (!read_bmp_info_size(data, size, &info_size, reason))
      return 0;
   if (info_size != WIN_INFO_SIZE && info_size != OS2_INFO_SIZE) {
      refuse_allegro_layout(reason, "BMP header of %u bytes", info_size);
      return 0;
   }
   if (!bmp_info_is_whole(size, info_size, reason))
      return 0;
   layout->data_offset = get_le32(data + DATA_OFFSET_AT);
   const unsigned char *info = data + FILE_HEADER_SIZE;
   layout->os2 = info_size == OS2_INFO_SIZE;
   layout->header_end = FILE_HEADER_SIZE + info_size;
   if (layout->os2) {
      layout->width = get_le16(info + 4);
      layout->height = get_le16(info + 6);
      layout->bits = static_cast<int>(get_le16(info + 10));
      layout->compression = BMP_RGB;
      return 1;
   }
   layout->width = static_cast<int32_t>(get_le32(info + 4));
   layout->height = static_cast<int32_t>(get_le32(info + 8));
   layout->bits = static_cast<int>(get_le16(info + 14));
   layout->compression = get_le32(info + 16);
   if (layout->compression == BMP_BITFIELDS) {
      if (size < static_cast<size_t>(layout->header_end) + MASKS_SIZE) {
         refuse_ends_in(reason, "bit-field masks");
         return 0;
      }
      const unsigned char *masks = data + layout->header_end;
      for (int i = 0; i < MASK_COUNT; i++)
         layout->masks[i] = get_le32(masks + 4 * i);
      layout->header_end += MASKS_SIZE;
   }
   return 1;
}

/* masks_allegro_reads:
 *  Allegro looks at the red and blue masks only and would take any green
 *  mask for the one it expects, so all three are compared here.
 */
int masks_allegro_reads(int bits, const uint32_t *masks)
{
   for (const auto &entry : SUPPORTED_MASKS) {
      if (entry.bits == bits && entry.masks[0] == masks[0] && entry.masks[1] == masks[1] &&
          entry.masks[2] == masks[2])
         return 1;
   }
   return 0;
}

/* format_is_supported:
 *  Bit counts and compressions that load_bmp decodes as the format defines
 *  them. OS/2 1.x bitmaps are never compressed and have no 16 or 32-bit form.
 */
static int format_is_supported(const BMP_LAYOUT *layout, REASON *reason)
{
   const int bits = layout->bits;
   const uint32_t compression = layout->compression;
   int supported = 0;
   if (layout->os2)
      supported = bits == 1 || bits == 4 || bits == 8 || bits == 24;
   else if (compression == BMP_RGB)
      supported = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
   else if (compression == BMP_RLE8 || compression == BMP_RLE4)
      supported = bits == (compression == BMP_RLE8 ? 8 : 4);
   else if (compression == BMP_BITFIELDS)
      supported = masks_allegro_reads(bits, layout->masks);
   if (supported)
      return 1;
   if (compression == BMP_BITFIELDS && (bits == 16 || bits == 32))
      refuse_allegro_layout(reason, "BMP with bit fields %X-%X-%X at %d bits", layout->masks[0],
                            layout->masks[1], layout->masks[2], bits);
   else if (compression == BMP_BITFIELDS)
      refuse_layout(reason, "BMP with bit fields at %d bits per pixel", bits);
   else if (compression == BMP_RLE8 || compression == BMP_RLE4)
      refuse_layout(reason, "BMP with RLE%d at %d bits per pixel", compression == BMP_RLE8 ? 8 : 4,
                    bits);
   else if (compression != BMP_RGB)
      refuse_allegro_layout(reason, "BMP compression %u", compression);
   else
      refuse_layout(reason, "BMP with %d bits per pixel", bits);
   return 0;
}

static int is_rle(const BMP_LAYOUT *layout)
{
   return layout->compression == BMP_RLE8 || layout->compression == BMP_RLE4;
}

/* sizes_are_sound:
 *  Positive width and height (Allegro reads no top-down bitmap) of at most
 *  MOST_IMAGE_PIXELS, which Allegro's int arithmetic holds at any depth, RLE
 *  images within their own limit, and pixel data that starts after the
 *  headers and inside the file. Allegro reads bit-field pixels right after
 *  the masks whatever the offset says, so there the two must agree.
 */
static int sizes_are_sound(const BMP_LAYOUT *layout, int64_t file_size, REASON *reason)
{
   const long long w = layout->width, h = layout->height;
   if (w > 0 && h < 0) {
      refuse_allegro_layout(reason, "top-down BMP");
      return 0;
   }
   if (w <= 0 || h <= 0 || w * h > MOST_IMAGE_PIXELS) {
      refuse_claimed_size(reason, w, h);
      return 0;
   }
   if (is_rle(layout) && !rle_size_is_allowed(w, h, layout->bits, reason))
      return 0;
   if (!bmp_data_offset_is_sound(layout->data_offset, layout->header_end, file_size, reason))
      return 0;
   if (layout->compression == BMP_BITFIELDS && layout->data_offset != layout->header_end) {
      refuse(reason, "BMP bit-field pixels not right after the masks, where Allegro reads them");
      return 0;
   }
   return 1;
}

static int uncompressed_data_is_complete(const BMP_LAYOUT *layout, int64_t file_size,
                                         REASON *reason)
{
   const int64_t row_bytes = bmp_row_bytes(layout->width, layout->bits);
   const int64_t held = (file_size - layout->data_offset) / row_bytes;
   if (held >= layout->height)
      return 1;
   refuse_ends_in_row(reason, held + 1, layout->height);
   return 0;
}

/* bmp_data_is_safe:
 *  1 when Allegro's load_bmp_pf may be given these bytes: a Windows (40-byte)
 *  or OS/2 (12-byte) bitmap that it decodes in full without writing outside
 *  its bitmap. 0 for anything else.
 */
int bmp_data_is_safe(const unsigned char *data, size_t size, REASON *reason)
{
   const int64_t file_size = static_cast<int64_t>(size);
   BMP_LAYOUT layout;
   if (!read_bmp_layout(data, size, &layout, reason))
      return 0;
   if (!format_is_supported(&layout, reason) || !sizes_are_sound(&layout, file_size, reason))
      return 0;
   if (is_rle(&layout)) {
      const RLE_IMAGE image = {layout.width, layout.height,
                               layout.width, layout.compression == BMP_RLE8 ? 8 : 4,
                               nullptr,      0};
      return rle_stream_is_sound(data, size, static_cast<size_t>(layout.data_offset), &image,
                                 reason);
   }
   return uncompressed_data_is_complete(&layout, file_size, reason);
}
