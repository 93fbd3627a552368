/* The one reading of a BMP header, of every form its writers use: OS/2 1.x
 * (12 bytes) and 2.x (16 to 64 bytes), Windows 3.x (40 bytes), the 52- and
 * 56-byte forms, V4 (108) and V5 (124).
 *
 * A 40-byte OS/2 2.x header looks like a Windows one; the two differ only in
 * what compressions 3 and 4 mean, so the one OS/2 uses is taken where only
 * OS/2 allows it: compression 3 at 1 bit is Huffman 1D (bit fields need 16 or
 * 32 bits), compression 4 at 24 bits is RLE24 (a JPEG inside has 0 bits).
 */
#include <cstring>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"
#include "signatures.h"

static const int INFO_SIZE_FIELD = 4;
static const size_t MASKS_IN_HEADER_AT = WIN_INFO_SIZE;

/* Offsets in the information header of its fields. */
static const size_t WIDTH_AT = 4, HEIGHT_AT = 8, BITS_AT = 14, COMPRESSION_AT = 16,
                    IMAGE_SIZE_AT = 20;

int64_t bmp_row_bytes(int64_t width, int bits)
{
   return (width * bits + 31) / 32 * 4;
}

/* field32, field16:
 *  A field of an OS/2 2.x header that may be cut short: 0 when the header
 *  ends before it.
 */
static uint32_t field32(const unsigned char *info, uint32_t info_size, size_t at)
{
   return at + 4 <= info_size ? get_le32(info + at) : 0;
}

static unsigned field16(const unsigned char *info, uint32_t info_size, size_t at)
{
   return at + 2 <= info_size ? get_le16(info + at) : 0;
}

/* windows_coding:
 *  What a Windows compression value means at this bit count; a 40-byte
 *  header with a value only OS/2 gives it is taken as OS/2's.
 */
static int windows_coding(BMP_HEADER *header, REASON *reason)
{
   const uint32_t c = header->compression;
   const int plain_size = header->info_size == WIN_INFO_SIZE;
   if (c == BMP_RGB || c == BMP_RLE8 || c == BMP_RLE4) {
      header->coding = c == BMP_RGB ? CODING_RGB : c == BMP_RLE8 ? CODING_RLE8 : CODING_RLE4;
   } else if (c == BMP_BITFIELDS && plain_size && header->bits == 1) {
      header->os2 = 1;
      header->coding = CODING_HUFFMAN;
   } else if (c == BMP_BITFIELDS || c == BMP_ALPHABITFIELDS) {
      header->coding = CODING_BITFIELDS;
   } else if (c == BMP_JPEG && plain_size && header->bits == 24) {
      header->os2 = 1;
      header->coding = CODING_RLE24;
   } else if (c == BMP_JPEG || c == BMP_PNG) {
      header->coding = c == BMP_JPEG ? CODING_JPEG : CODING_PNG;
   } else {
      refuse_layout(reason, "BMP compression %u", c);
      return 0;
   }
   return 1;
}

static int os2_coding(BMP_HEADER *header, REASON *reason)
{
   static const BMP_CODING codings[] = {CODING_RGB, CODING_RLE8, CODING_RLE4, CODING_HUFFMAN,
                                        CODING_RLE24};
   if (header->compression >= sizeof codings / sizeof codings[0]) {
      refuse_layout(reason, "OS/2 BMP compression %u", header->compression);
      return 0;
   }
   header->coding = codings[header->compression];
   return 1;
}

/* read_masks:
 *  The bit-field masks: inside a header of 52 bytes or more, else after the
 *  header (the alpha mask too for compression 6).
 */
static int read_masks(const unsigned char *data, size_t size, BMP_HEADER *header, REASON *reason)
{
   const int inside = header->info_size >= V2_INFO_SIZE;
   const int count =
      header->info_size >= V3_INFO_SIZE || (!inside && header->compression == BMP_ALPHABITFIELDS)
         ? ALL_MASKS
         : MASK_COUNT;
   const size_t at = inside ? FILE_HEADER_SIZE + MASKS_IN_HEADER_AT : header->headers_end;
   if (!inside)
      header->headers_end += 4 * static_cast<size_t>(count);
   if (header->headers_end > size) {
      refuse_ends_in(reason, "bit-field masks");
      return 0;
   }
   header->masks_at = data + at;
   for (int i = 0; i < count; i++)
      header->masks[i] = get_le32(data + at + 4 * i);
   return 1;
}

int read_bmp_info_size(const unsigned char *data, size_t size, uint32_t *info_size, REASON *reason)
{
   if (size < BMP_SIGNATURE_SIZE || memcmp(data, BMP_SIGNATURE, BMP_SIGNATURE_SIZE) != 0) {
      refuse_not_format(reason, "BMP");
      return 0;
   }
   if (size < FILE_HEADER_SIZE + INFO_SIZE_FIELD) {
      refuse_ends_in(reason, "header");
      return 0;
   }
   *info_size = get_le32(data + FILE_HEADER_SIZE);
   return 1;
}

int bmp_info_is_whole(size_t size, uint32_t info_size, REASON *reason)
{
   if (size >= FILE_HEADER_SIZE + static_cast<size_t>(info_size))
      return 1;
   refuse_ends_in(reason, "header");
   return 0;
}

int bmp_data_offset_is_sound(int64_t data_offset, int64_t headers_end, int64_t file_size,
                             REASON *reason)
{
   if (data_offset >= headers_end && data_offset <= file_size)
      return 1;
   refuse(reason, "BMP pixel data at byte %lld, %s", static_cast<long long>(data_offset),
          data_offset > file_size ? "past the end of the file" : "inside its headers");
   return 0;
}

int read_bmp_header(const unsigned char *data, size_t size, BMP_HEADER *header, REASON *reason)
{
   memset(header, 0, sizeof *header);
   uint32_t info_size = 0;
   if (!read_bmp_info_size(data, size, &info_size, reason))
      return 0;
   const int windows = info_size == WIN_INFO_SIZE || info_size == V2_INFO_SIZE ||
                       info_size == V3_INFO_SIZE || info_size == V4_INFO_SIZE ||
                       info_size == V5_INFO_SIZE;
   const int os2v2 =
      !windows && info_size >= OS2V2_SHORTEST_INFO_SIZE && info_size <= OS2V2_INFO_SIZE;
   if (!windows && !os2v2 && info_size != OS2_INFO_SIZE) {
      refuse_layout(reason, "BMP header of %u bytes", info_size);
      return 0;
   }
   if (!bmp_info_is_whole(size, info_size, reason))
      return 0;
   const unsigned char *info = data + FILE_HEADER_SIZE;
   header->info_size = info_size;
   header->data_offset = get_le32(data + DATA_OFFSET_AT);
   header->headers_end = FILE_HEADER_SIZE + info_size;
   header->colour_bytes = 4;
   if (info_size == OS2_INFO_SIZE) {
      header->os2 = header->os2_short = 1;
      header->width = get_le16(info + 4);
      header->height = get_le16(info + 6);
      header->bits = static_cast<int>(get_le16(info + 10));
      header->colour_bytes = 3;
      header->coding = CODING_RGB;
      return 1;
   }
   header->width = static_cast<int32_t>(get_le32(info + WIDTH_AT));
   header->height = static_cast<int32_t>(get_le32(info + HEIGHT_AT));
   header->bits = static_cast<int>(field16(info, info_size, BITS_AT));
   header->compression = field32(info, info_size, COMPRESSION_AT);
   header->image_size = field32(info, info_size, IMAGE_SIZE_AT);
   if (os2v2) {
      header->os2 = 1;
      return os2_coding(header, reason);
   }
   if (!windows_coding(header, reason))
      return 0;
   return header->coding != CODING_BITFIELDS || read_masks(data, size, header, reason);
}

int bmp_sizes_are_sound(const BMP_HEADER *h, size_t size, REASON *reason)
{
   const int64_t rows = h->height < 0 ? -h->height : h->height;
   if (h->width <= 0 || rows == 0 || h->width * rows > MOST_IMAGE_PIXELS) {
      refuse_claimed_size(reason, h->width, rows);
      return 0;
   }
   return bmp_data_offset_is_sound(static_cast<int64_t>(h->data_offset),
                                   static_cast<int64_t>(h->headers_end), static_cast<int64_t>(size),
                                   reason);
}
