/* BMP files of today's forms, rewritten for Allegro's reader.
 *
 * Allegro 4.4 reads the 40-byte Windows header (and the OS/2 one) with rows
 * stored bottom-up, nothing else. ImageMagick and GIMP write the 108-byte V4
 * and 124-byte V5 headers, which hold what Allegro reads at the same places
 * and add bit-field masks and colour-space fields after them; other programs
 * store the rows top-down, with a negative height. Neither form changes the
 * pixels: the same bytes are put under a 40-byte header (with the masks after
 * it where the compression is bit fields) and the rows in bottom-up order, and
 * Allegro decodes them. The result goes through the same check as any file.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bmp_layout.h"
#include "byte_order.h"
#include "formats_internal.h"
#include "signatures.h"

/* Offsets in the file of the information header's fields the rewriting
 * reads or writes. */
static const size_t INFO_SIZE_AT = 14;
static const size_t HEIGHT_AT = 22;
static const size_t BITS_AT = 28;
static const size_t COMPRESSION_AT = 30;
/* A V4 or V5 header holds the red, green and blue masks here. */
static const size_t HEADER_MASKS_AT = FILE_HEADER_SIZE + WIN_INFO_SIZE;

/* Where the parts of the file to rewrite lie. */
struct BMP_PARTS {
   size_t info_size;
   size_t data_offset;
   int64_t width, height;
   int bits;
   uint32_t compression;
   const unsigned char *masks;      /* the three masks, for bit fields; else NULL */
   size_t colours_at, colours_size; /* the colour table Allegro reads */
};

/* read_parts:
 *  Finds the parts of a V4 or V5 file, or of a top-down file with a 40-byte
 *  header. 0 for any other file, and for one whose parts do not lie inside
 *  it in their order: headers, masks, colour table, pixels.
 */
static int read_parts(const unsigned char *data, size_t size, BMP_PARTS *parts)
{
   if (size < FILE_HEADER_SIZE + WIN_INFO_SIZE ||
       memcmp(data, BMP_SIGNATURE, BMP_SIGNATURE_SIZE) != 0)
      return 0;
   parts->info_size = get_le32(data + INFO_SIZE_AT);
   parts->data_offset = get_le32(data + DATA_OFFSET_AT);
   parts->width = static_cast<int32_t>(get_le32(data + INFO_SIZE_AT + 4));
   parts->height = static_cast<int32_t>(get_le32(data + HEIGHT_AT));
   parts->bits = static_cast<int>(get_le16(data + BITS_AT));
   parts->compression = get_le32(data + COMPRESSION_AT);
   const size_t info_size = parts->info_size;
   const int modern = info_size == V4_INFO_SIZE || info_size == V5_INFO_SIZE;
   if (!modern && !(info_size == WIN_INFO_SIZE && parts->height < 0))
      return 0;
   size_t headers_end = FILE_HEADER_SIZE + info_size;
   parts->masks = nullptr;
   if (parts->compression == BMP_BITFIELDS) {
      parts->masks = data + (modern ? HEADER_MASKS_AT : headers_end);
      if (!modern)
         headers_end += MASKS_SIZE;
   }
   if (headers_end > size || parts->data_offset < headers_end || parts->data_offset > size)
      return 0;
   /* Allegro reads no colour table before bit-field pixels. */
   parts->colours_at = headers_end;
   parts->colours_size = parts->masks ? 0 : parts->data_offset - headers_end;
   return 1;
}

/* top_down_rows:
 *  The bytes of one padded row, when the rows are stored top-down and are in
 *  the file in full; 0 when they are stored bottom-up. -1 for top-down rows
 *  that cannot be turned over: compressed ones (which the format does not
 *  allow) or ones cut short.
 */
static int64_t top_down_rows(const BMP_PARTS *parts, size_t size)
{
   if (parts->height >= 0)
      return 0;
   if (parts->compression != BMP_RGB && parts->compression != BMP_BITFIELDS)
      return -1;
   if (parts->width <= 0 || parts->bits <= 0)
      return -1;
   const int64_t row_bytes = (parts->width * parts->bits + 31) / 32 * 4;
   const int64_t rows = -parts->height;
   const int64_t available = static_cast<int64_t>(size - parts->data_offset);
   return row_bytes <= available / rows ? row_bytes : -1;
}

/* write_headers:
 *  The file header and a 40-byte header for the output: the source's fields
 *  from the width on, the height made positive, the pixels at data_offset.
 */
static void write_headers(unsigned char *out, const unsigned char *data, const BMP_PARTS *parts,
                          size_t out_size, size_t data_offset)
{
   memcpy(out, data, FILE_HEADER_SIZE);
   memcpy(out + FILE_HEADER_SIZE, data + FILE_HEADER_SIZE, WIN_INFO_SIZE);
   set_le32(out + FILE_SIZE_AT, static_cast<uint32_t>(out_size));
   set_le32(out + DATA_OFFSET_AT, static_cast<uint32_t>(data_offset));
   set_le32(out + INFO_SIZE_AT, WIN_INFO_SIZE);
   if (parts->height < 0)
      set_le32(out + HEIGHT_AT, static_cast<uint32_t>(-parts->height));
}

/* rewrite_bmp_for_allegro:
 *  A V4 or V5 file, or a top-down one, as the 40-byte bottom-up file that
 *  Allegro reads. NULL when the bytes are of neither form or cannot be
 *  rewritten; the check then judges them as they are.
 */
unsigned char *rewrite_bmp_for_allegro(const unsigned char *data, size_t size, size_t *out_size)
{
   *out_size = 0;
   BMP_PARTS parts;
   if (!read_parts(data, size, &parts))
      return nullptr;
   const int64_t row_bytes = top_down_rows(&parts, size);
   if (row_bytes < 0)
      return nullptr;
   const size_t masks_size = parts.masks ? MASKS_SIZE : 0;
   const size_t data_offset = FILE_HEADER_SIZE + WIN_INFO_SIZE + masks_size + parts.colours_size;
   const size_t pixels_size = size - parts.data_offset;
   const size_t total = data_offset + pixels_size;
   unsigned char *out = static_cast<unsigned char *>(malloc(total));
   if (!out)
      return nullptr;
   write_headers(out, data, &parts, total, data_offset);
   unsigned char *at = out + FILE_HEADER_SIZE + WIN_INFO_SIZE;
   if (parts.masks)
      memcpy(at, parts.masks, MASKS_SIZE);
   memcpy(at + masks_size, data + parts.colours_at, parts.colours_size);
   const unsigned char *pixels = data + parts.data_offset;
   if (row_bytes == 0) {
      memcpy(out + data_offset, pixels, pixels_size);
   } else {
      /* Rows turned over; whatever follows the last row stays after them. */
      const int64_t rows = -parts.height;
      const size_t rows_size = static_cast<size_t>(row_bytes * rows);
      for (int64_t y = 0; y < rows; y++)
         memcpy(out + data_offset + (rows - 1 - y) * row_bytes, pixels + y * row_bytes,
                static_cast<size_t>(row_bytes));
      memcpy(out + data_offset + rows_size, pixels + rows_size, pixels_size - rows_size);
   }
   *out_size = total;
   return out;
}
